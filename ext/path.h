// SPDX-License-Identifier: Apache-2.0
// Inside the companion library: a certificate as the path validator reads
// it, and the checks of one path once it is built.
#pragma once

#include <cstdint>
#include <span>

#include "ecpki_ext.h"
#include "ext/cert_view.h"
#include "ext/ext_reader.h"

namespace ecpki::ext {

// ASCII texts equal but for the case of letters: host names and mail
// domains, as RFC 5280 compares them in constraints and RFC 6125 in names.
inline bool same_text(Bytes a, Bytes b) {
    const auto lower = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The pathLenConstraint rule (RFC 5280 6.1.4 (l), (m)): how many more
// non-self-issued intermediate certificates may follow down the path. The
// target is not an intermediate and never counts, so a CA certificate as the
// target under a pathLen 0 CA is valid. One rule for the one-link check and
// the path validator.
class PathLength {
public:
    explicit PathLength(size_t most) : left_(most) {}
    // `count` more intermediates below those taken: false when the
    // constraints above allow fewer.
    bool take(size_t count = 1) {
        if (count > left_) return false;
        left_ -= count;
        return true;
    }
    // A certificate's pathLenConstraint (-1 none) bounds what follows it.
    void limit(int path_len) {
        if (path_len >= 0 && static_cast<size_t>(path_len) < left_) left_ = static_cast<size_t>(path_len);
    }

private:
    size_t left_;
};

struct PathCert {
    Bytes der;
    ParsedCert parsed;
    CertView view;
    bool viewed = false;       // parsed and view hold the certificate (its fields can be read)
    int version = 1;
    ecpki_time not_before = 0, not_after = 0;
    bool has_basic = false, ca = false;
    int path_len = -1;  // pathLenConstraint, -1 none
    bool has_key_usage = false;
    unsigned key_usage = 0;
    Bytes subject_key_id, authority_key_id;  // empty when absent
    bool has_alt_names = false;
    Bytes alt_names;  // subjectAltName value
    Bytes name_constraints;  // nameConstraints value; empty when absent
    Bytes policies, policy_mappings;  // certificatePolicies, policyMappings values; empty when absent
    int require_explicit = -1, inhibit_mapping = -1, inhibit_any = -1;  // -1: not given
    bool has_purposes = false;
    Bytes purposes;  // extendedKeyUsage value
};

// Reads the certificate and every extension the validator knows. ECPKI_OK,
// or the ECPKI_E_PATH_* code of the first fault: a malformed certificate,
// a duplicate extension, a malformed known extension, an unknown critical
// one. `out.viewed` tells whether the names and key identifiers could be
// read even so (the path builder still follows a faulty certificate, so
// that the fault is reported where it is).
int read_path_cert(Bytes der, PathCert& out);

// The inputs of one call and the path being built: refs[0] the target,
// refs[length - 1] the top.
struct PathInputs {
    const unsigned char* const* anchors;
    const size_t* anchor_lens;
    size_t anchor_count;
    const unsigned char* const* untrusted;
    const size_t* untrusted_lens;
    size_t untrusted_count;
    Bytes target;
    ecpki_time at;
    ecpki_path_options options;

    Bytes bytes(const ecpki_path_ref& ref) const {
        if (ref.source == ECPKI_PATH_ANCHOR) return {anchors[ref.index], anchor_lens[ref.index]};
        if (ref.source == ECPKI_PATH_UNTRUSTED) return {untrusted[ref.index], untrusted_lens[ref.index]};
        return target;
    }
};

struct PathFault {
    int code = ECPKI_OK;
    unsigned depth = 0;
};

// What the target alone must satisfy: the purpose and host of the options.
int check_target(const PathCert& c, const ecpki_path_options& options);

// The certificate's names (subject, its email addresses, subjectAltName)
// against the nameConstraints values of the certificates above it.
// ECPKI_OK or ECPKI_E_PATH_NAME_CONSTRAINTS.
int check_name_constraints(const PathCert& c, const Bytes* constraints, size_t count);

// Policy processing (RFC 5280 6.1.2 to 6.1.5) along a path of n
// certificates below the anchor, one certificate at a time from the top.
class PolicyCheck {
public:
    PolicyCheck(size_t n, const ecpki_path_options& options);
    // ECPKI_OK, ECPKI_E_PATH_POLICY or ECPKI_E_PATH_POLICY_LIMIT.
    int next(const PathCert& c, bool last, bool self_issued);

private:
    static constexpr size_t kMaxNodes = 64;
    struct Node {
        Bytes policy;  // the valid policy (anyPolicy's identifier for it)
        Bytes root;    // the first policy on its branch that is not anyPolicy; empty when none is
        bool mapped;   // its expected policies are those the last mappings map it to
    };
    bool expects(const Node& node, Bytes policy) const;
    bool add(Node* level, size_t& count, const Node& node);

    const ecpki_path_options& options_;
    Node level_[kMaxNodes];
    size_t count_ = 1;
    bool empty_ = false;  // the valid policy tree is NULL
    Bytes mappings_;      // the last certificate's policyMappings value
    size_t explicit_, mapping_, any_;
};

// Validates a built path (its last certificate an anchor) as RFC 5280 6.1
// does; ECPKI_OK or the first fault from the top down.
PathFault validate_path(const PathInputs& in, const ecpki_path_ref* path, size_t length);

}  // namespace ecpki::ext
