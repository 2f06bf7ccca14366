// SPDX-License-Identifier: Apache-2.0
// The path validator: building candidate paths from the target up to a
// trust anchor through untrusted certificates, within a work bound, and
// the checks of RFC 5280 6.1 on each path built.
#include <cstring>

#include "der/reader.h"
#include "ecpki_ext.h"
#include "ext/ext_parse.h"
#include "ext/link.h"
#include "ext/path.h"

namespace ecpki::ext {
namespace {

using der::same;

bool names_equal(Bytes a, Bytes b) { return ecpki_name_equal(a.data(), a.size(), b.data(), b.size()) == ECPKI_OK; }

bool self_issued(const PathCert& c) { return names_equal(c.view.issuer, c.view.subject); }

PathFault fault(int code, size_t depth) { return {code, static_cast<unsigned>(depth)}; }

// What an issuing certificate must be (RFC 5280 6.1.4 (k) to (n)), with
// the path length left for those below it.
int check_issuer(const PathCert& c, bool counts, PathLength& length) {
    if (c.version != 3 || !c.has_basic || !c.ca) return ECPKI_E_PATH_NOT_CA;
    if (counts && !length.take()) return ECPKI_E_PATH_LENGTH;
    length.limit(c.path_len);
    if (c.has_key_usage && (c.key_usage & ECPKI_KU_KEY_CERT_SIGN) == 0) return ECPKI_E_PATH_NO_KEY_CERT_SIGN;
    return ECPKI_OK;
}

int check_time(const PathCert& c, const PathInputs& in) {
    if ((in.options.flags & ECPKI_PATH_NO_TIME) != 0) return ECPKI_OK;
    if (in.at < c.not_before) return ECPKI_E_PATH_NOT_YET_VALID;
    if (in.at > c.not_after) return ECPKI_E_PATH_EXPIRED;
    return ECPKI_OK;
}

}  // namespace

PathFault validate_path(const PathInputs& in, const ecpki_path_ref* path, size_t length) {
    const size_t top = length - 1;  // the anchor's depth
    PathLength path_length(top);
    // The nameConstraints of the certificates above the one being checked.
    Bytes constraints[ECPKI_PATH_MAX_DEPTH];
    size_t constraint_count = 0;
    if ((in.options.flags & ECPKI_PATH_CHECK_ANCHOR) != 0 && top > 0) {
        PathCert anchor;
        int code = read_path_cert(in.bytes(path[top]), anchor);
        if (code == ECPKI_OK) code = check_time(anchor, in);
        // The anchor's own certificate does not count towards the length.
        if (code == ECPKI_OK) code = check_issuer(anchor, false, path_length);
        if (code != ECPKI_OK) return fault(code, top);
        if (!anchor.name_constraints.empty()) constraints[constraint_count++] = anchor.name_constraints;
    }
    PolicyCheck policies(top, in.options);
    for (size_t depth = top; depth-- > 0;) {
        PathCert c;
        int code = read_path_cert(in.bytes(path[depth]), c);
        if (code == ECPKI_OK) code = check_time(c, in);
        // A self-issued CA certificate is exempt (RFC 5280 6.1.3 (b)).
        const bool exempt = depth > 0 && code == ECPKI_OK && self_issued(c);
        if (code == ECPKI_OK && !exempt) code = check_name_constraints(c, constraints, constraint_count);
        if (code == ECPKI_OK && depth > 0) code = check_issuer(c, !self_issued(c), path_length);
        if (code == ECPKI_OK) code = policies.next(c, depth == 0, self_issued(c));
        if (code == ECPKI_OK && depth == 0) code = check_target(c, in.options);
        if (code != ECPKI_OK) return fault(code, depth);
        if (!c.name_constraints.empty() && depth > 0) constraints[constraint_count++] = c.name_constraints;
    }
    if (in.options.revocation != nullptr) {
        for (size_t depth = 0; depth < top; ++depth) {
            const Bytes cert = in.bytes(path[depth]), issuer = in.bytes(path[depth + 1]);
            const int code = in.options.revocation(in.options.revocation_context, cert.data(), cert.size(),
                                                   issuer.data(), issuer.size(), in.at);
            if (code != ECPKI_OK) return fault(code < 0 ? code : ECPKI_E_PATH_REVOKED, depth);
        }
    }
    return {};
}

namespace {

constexpr uint8_t kSubjectKeyIdOid[] = {0x55, 0x1D, 0x0E};

// How good a failure is as the one to report: one of a whole path first,
// then a signature that did not verify, then a path too long, then no
// issuer found at all.
enum class Kind { none, no_issuer, too_long, signature, whole_path };

class Search {
public:
    Search(const PathInputs& in, uint32_t max_signatures) : in_(in), max_signatures_(max_signatures) {
        path_[0] = {ECPKI_PATH_TARGET, 0};
        length_ = 1;
    }

    // True when a path passed; false otherwise, the failure to report in
    // best(), ECPKI_E_PATH_WORK when the bound was met.
    bool run() {
        const bool found = extend() && !out_of_work_;
        if (!found && out_of_work_) best_ = {Kind::whole_path, fault(ECPKI_E_PATH_WORK, 0), path_[0]};
        return found;
    }

    const ecpki_path_ref* path() const { return path_; }
    size_t length() const { return length_; }
    uint32_t signatures() const { return signatures_; }
    PathFault best_fault() const { return best_.fault; }
    ecpki_path_ref best_cert() const { return best_.cert; }

private:
    struct Failure {
        Kind kind = Kind::none;
        PathFault fault;
        ecpki_path_ref cert{ECPKI_PATH_TARGET, 0};
    };

    void record(Kind kind, PathFault f, const ecpki_path_ref* path) {
        if (kind > best_.kind || (kind == Kind::no_issuer && best_.kind == kind && f.depth > best_.fault.depth))
            best_ = {kind, f, path[f.depth]};
    }

    // Whether the untrusted certificate may join the path: not on it yet,
    // and not the same bytes as the target, a certificate on it or an
    // anchor (which is tried as the anchor).
    bool may_join(size_t index) const {
        const Bytes b = in_.bytes({ECPKI_PATH_UNTRUSTED, index});
        for (size_t i = 0; i < length_; ++i)
            if ((path_[i].source == ECPKI_PATH_UNTRUSTED && path_[i].index == index) || same(b, in_.bytes(path_[i])))
                return false;
        for (size_t i = 0; i < in_.anchor_count; ++i)
            if (same(b, in_.bytes({ECPKI_PATH_ANCHOR, i}))) return false;
        return true;
    }

    // Whether the certificate may have issued the top one, read no further
    // than that needs: -1 its subject is not the top's issuer; else 0 its
    // subjectKeyIdentifier is the top's authorityKeyIdentifier, 1 either is
    // missing, 2 they differ.
    static int candidate_rank(const PathCert& top, Bytes candidate) {
        CertView v;
        if (!view_cert(candidate, v)) return -1;
        if (!same(top.view.issuer, v.subject) && !names_equal(top.view.issuer, v.subject)) return -1;
        ExtensionList list;
        Extension ski;
        Bytes id;
        if (top.authority_key_id.empty() || !list.open(v.extensions) || list.find(kSubjectKeyIdOid, ski) != 1 ||
            !read_subject_key_id(ski.value, id) || id.empty())
            return 1;
        return same(top.authority_key_id, id) ? 0 : 2;
    }

    // Tries every issuer of the top certificate; true when done (a path
    // passed, or the work bound was met).
    bool extend() {
        const size_t depth = length_ - 1;
        PathCert top;
        read_path_cert(in_.bytes(path_[depth]), top);
        if (!top.viewed) {
            record(Kind::whole_path, fault(ECPKI_E_PATH_BAD_CERT, depth), path_);
            return false;
        }
        // A certificate that issues others must be a CA: no path goes on
        // from one that is not.
        if (depth > 0 && (top.version != 3 || !top.has_basic || !top.ca)) {
            record(Kind::whole_path, fault(ECPKI_E_PATH_NOT_CA, depth), path_);
            return false;
        }
        bool any = false;
        for (int rank = 0; rank < 3; ++rank) {
            for (const int source : {ECPKI_PATH_ANCHOR, ECPKI_PATH_UNTRUSTED}) {
                const size_t count = source == ECPKI_PATH_ANCHOR ? in_.anchor_count : in_.untrusted_count;
                for (size_t i = 0; i < count; ++i) {
                    const ecpki_path_ref ref{source, i};
                    if (source == ECPKI_PATH_UNTRUSTED && !may_join(i)) continue;
                    if (candidate_rank(top, in_.bytes(ref)) != rank) continue;
                    any = true;
                    PathCert candidate;
                    read_path_cert(in_.bytes(ref), candidate);
                    if (try_issuer(top, ref, candidate)) return true;
                }
            }
        }
        if (!any) record(Kind::no_issuer, fault(ECPKI_E_PATH_NO_ISSUER, depth), path_);
        return false;
    }

    // The top certificate's signature with the candidate's key, of any
    // version: both are read as the companion library's view.
    static int check_signature(const PathCert& top, const PathCert& candidate) {
        if (!top.viewed) return ECPKI_E_CHECK_BAD_CERT;
        if (!candidate.viewed) return ECPKI_E_CHECK_BAD_ISSUER_CERT;
        return verify_signature(top.parsed.view(), candidate.parsed.view());
    }

    bool try_issuer(const PathCert& top, const ecpki_path_ref& ref, const PathCert& candidate) {
        const size_t depth = length_ - 1;
        if (length_ == ECPKI_PATH_MAX_DEPTH) {
            record(Kind::too_long, fault(ECPKI_E_PATH_TOO_LONG, depth), path_);
            return false;
        }
        if (signatures_ >= max_signatures_) {
            out_of_work_ = true;
            return true;
        }
        ++signatures_;
        const int signature = check_signature(top, candidate);
        if (signature != ECPKI_OK) {
            const int code = signature == ECPKI_E_CHECK_BAD_SIGNATURE ? ECPKI_E_PATH_BAD_SIGNATURE
                             : signature == ECPKI_E_CHECK_UNSUPPORTED ? ECPKI_E_PATH_UNSUPPORTED
                                                                       : ECPKI_E_PATH_BAD_CERT;
            // A serial number the core cannot take as an ID is the issuer's fault.
            path_[length_] = ref;
            const size_t at = signature == ECPKI_E_CHECK_BAD_ISSUER_CERT ? depth + 1 : depth;
            record(Kind::signature, fault(code, at), path_);
            return false;
        }
        path_[length_++] = ref;
        if (ref.source == ECPKI_PATH_ANCHOR) {
            const PathFault f = validate_path(in_, path_, length_);
            if (f.code == ECPKI_OK) return true;
            record(Kind::whole_path, f, path_);
        } else if (extend()) {
            return true;
        }
        --length_;
        return false;
    }

    const PathInputs& in_;
    uint32_t max_signatures_;
    ecpki_path_ref path_[ECPKI_PATH_MAX_DEPTH + 1];
    size_t length_ = 0;
    uint32_t signatures_ = 0;
    bool out_of_work_ = false;
    Failure best_;
};

bool valid_list(const unsigned char* const* certs, const size_t* lens, size_t count) {
    if (count == 0) return true;
    if (certs == nullptr || lens == nullptr) return false;
    for (size_t i = 0; i < count; ++i)
        if (certs[i] == nullptr) return false;
    return true;
}

}  // namespace
}  // namespace ecpki::ext

using namespace ecpki::ext;

extern "C" ECPKI_EXT_API int ecpki_verify_path(const unsigned char* const* anchors, const size_t* anchor_lens,
                                               size_t anchor_count, const unsigned char* const* untrusted,
                                               const size_t* untrusted_lens, size_t untrusted_count,
                                               const unsigned char* target, size_t target_len, ecpki_time at,
                                               const ecpki_path_options* options, ecpki_path_result* result) {
    constexpr unsigned kFlags = ECPKI_PATH_CHECK_ANCHOR | ECPKI_PATH_NO_TIME;
    if (target == nullptr || result == nullptr || !valid_list(anchors, anchor_lens, anchor_count) ||
        !valid_list(untrusted, untrusted_lens, untrusted_count) ||
        (options != nullptr && (!valid_list(options->initial_policies, options->initial_policy_lens,
                                            options->initial_policy_count) ||
                                (options->flags & ~kFlags) != 0 || options->purpose < ECPKI_PURPOSE_ANY ||
                                options->purpose > ECPKI_PURPOSE_OCSP_SIGNING)))
        return ECPKI_E_ARGUMENT;
    PathInputs in{anchors, anchor_lens, anchor_count, untrusted, untrusted_lens, untrusted_count,
                  {target, target_len}, at, {}};
    if (options != nullptr) in.options = *options;
    *result = ecpki_path_result();

    // A target that is itself an anchor: a path of one certificate, whose
    // own validity still counts.
    for (size_t i = 0; i < anchor_count; ++i) {
        if (!same(in.target, {anchors[i], anchor_lens[i]})) continue;
        PathCert c;
        int code = read_path_cert(in.target, c);
        if (code == ECPKI_OK && (in.options.flags & ECPKI_PATH_NO_TIME) == 0)
            code = at < c.not_before ? ECPKI_E_PATH_NOT_YET_VALID : at > c.not_after ? ECPKI_E_PATH_EXPIRED : ECPKI_OK;
        if (code == ECPKI_OK) code = check_target(c, in.options);
        result->code = code;
        result->cert = {ECPKI_PATH_ANCHOR, i};
        if (code == ECPKI_OK) {
            result->length = 1;
            result->path[0] = result->cert;
        }
        return code;
    }

    Search search(in, in.options.max_signatures != 0 ? in.options.max_signatures : ECPKI_PATH_MAX_SIGNATURES);
    const bool found = search.run();
    result->signatures = search.signatures();
    if (found) {
        result->length = search.length();
        for (size_t i = 0; i < search.length(); ++i) result->path[i] = search.path()[i];
        return ECPKI_OK;
    }
    const PathFault f = search.best_fault();
    result->code = f.code;
    result->depth = f.depth;
    result->cert = search.best_cert();
    return f.code;
}
