// SPDX-License-Identifier: Apache-2.0
// A certificate as the path validator reads it: its version, validity and
// every extension it knows, each parsed whether critical or not.
#include <cstring>

#include "der/reader.h"
#include "ext/ext_parse.h"
#include "ext/path.h"

namespace ecpki::ext {
namespace {

using der::same;

// Certificate ::= SEQUENCE { TBSCertificate ::= SEQUENCE { [0] EXPLICIT
// INTEGER DEFAULT v1, ... } }: 1, 2 or 3, 0 when the field is not one of them.
int read_version(Bytes cert) {
    der::Reader top(cert), certificate, tbs, explicit_version;
    der::Element e;
    if (!top.enter(certificate) || !certificate.enter(tbs) || !tbs.peek(e)) return 0;
    if (e.tag() != 0xA0) return 1;
    if (!tbs.enter(explicit_version) || !explicit_version.next(e) || !explicit_version.at_end() || e.tag() != 0x02 ||
        e.length != 1 || e.content()[0] > 2)
        return 0;
    return e.content()[0] + 1;
}

constexpr size_t kMaxExtensions = 64;

bool well_formed_name(Bytes name) { return ecpki_name_equal(name.data(), name.size(), name.data(), name.size()) == ECPKI_OK; }

enum Known : uint8_t {
    kSubjectKeyId = 0x0E, kKeyUsageExt = 0x0F, kSubjectAltName = 0x11, kIssuerAltName = 0x12,
    kBasicConstraintsExt = 0x13, kNameConstraints = 0x1E, kCertificatePolicies = 0x20,
    kPolicyMappings = 0x21, kAuthorityKeyId = 0x23, kPolicyConstraints = 0x24, kExtendedKeyUsage = 0x25,
    kInhibitAnyPolicy = 0x36
};

// One extension the validator knows, parsed into `out`; -1 unknown, 0
// malformed, 1 read.
int read_known(const Extension& ext, PathCert& out) {
    if (ext.oid.size() != 3 || ext.oid[0] != 0x55 || ext.oid[1] != 0x1D) return -1;
    const Bytes v = ext.value;
    switch (ext.oid[2]) {
        case kSubjectKeyId: return read_subject_key_id(v, out.subject_key_id) ? 1 : 0;
        case kAuthorityKeyId: return read_authority_key_id(v, out.authority_key_id) ? 1 : 0;
        case kKeyUsageExt:
            out.has_key_usage = true;
            return ecpki_read_key_usage(v.data(), v.size(), &out.key_usage) == ECPKI_OK ? 1 : 0;
        case kBasicConstraintsExt: {
            int ca = 0;
            out.has_basic = true;
            if (ecpki_read_basic_constraints(v.data(), v.size(), &ca, &out.path_len) != ECPKI_OK) return 0;
            out.ca = ca != 0;
            return 1;
        }
        case kSubjectAltName:
        case kIssuerAltName: {
            GeneralNames names;
            if (!names.open(v)) return 0;
            if (ext.oid[2] == kSubjectAltName) {
                out.has_alt_names = true;
                out.alt_names = v;
            }
            return 1;
        }
        case kNameConstraints: {
            NameConstraints constraints;
            out.name_constraints = v;
            return constraints.open(v) ? 1 : 0;
        }
        case kCertificatePolicies: {
            CertificatePolicies policies;
            out.policies = v;
            return policies.open(v) ? 1 : 0;
        }
        case kPolicyMappings: {
            PolicyMappings mappings;
            out.policy_mappings = v;
            return mappings.open(v) ? 1 : 0;
        }
        case kPolicyConstraints: return read_policy_constraints(v, out.require_explicit, out.inhibit_mapping) ? 1 : 0;
        case kInhibitAnyPolicy: return read_inhibit_any_policy(v, out.inhibit_any) ? 1 : 0;
        case kExtendedKeyUsage: {
            KeyPurposes purposes;
            out.has_purposes = true;
            out.purposes = v;
            return purposes.open(v) ? 1 : 0;
        }
        default: return -1;
    }
}

// The signature AlgorithmIdentifier inside the signed part and the one
// after it, by a walk of their own (the core's parser takes no v1
// certificate).
bool signature_algorithms(Bytes cert, Bytes& inner, Bytes& outer) {
    der::Reader top(cert), certificate, tbs;
    der::Element e;
    if (!top.enter(certificate) || !certificate.enter(tbs) || !certificate.next(e)) return false;
    outer = e.whole();
    if (tbs.peek(e) && e.tag() == 0xA0) tbs.next(e);
    if (!tbs.next(e) || !tbs.next(e)) return false;
    inner = e.whole();
    return true;
}

}  // namespace

int read_path_cert(Bytes der, PathCert& out) {
    out = PathCert();
    out.der = der;
    if (!view_cert(der, out.view)) return ECPKI_E_PATH_BAD_CERT;
    out.viewed = true;
    out.version = read_version(der);
    out.core_parsed = out.parsed.parse(der.data(), der.size());
    // The core reads v3 certificates alone; a v1 certificate is read here
    // by the view (which refuses extensions before v3).
    if (out.version == 0 || (!out.core_parsed && out.version != 1)) return ECPKI_E_PATH_BAD_CERT;
    Bytes inner, outer;
    if (!signature_algorithms(der, inner, outer) || !same(inner, outer)) return ECPKI_E_PATH_BAD_CERT;
    if (!well_formed_name(out.view.issuer) || !well_formed_name(out.view.subject) ||
        ecpki_validity_decode(out.view.validity.data(), out.view.validity.size(), &out.not_before, &out.not_after) !=
            ECPKI_OK)
        return ECPKI_E_PATH_BAD_CERT;

    // Every pair compared: a certificate with more extensions than any real
    // one has is refused before the walk can cost more than that.
    const size_t count = out.parsed.extension_count();
    if (count > kMaxExtensions) return ECPKI_E_PATH_BAD_CERT;
    Bytes oids[kMaxExtensions];
    size_t n = 0;
    out.parsed.for_each([&](const Extension& ext) { oids[n++] = ext.oid; });
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (same(oids[i], oids[j])) return ECPKI_E_PATH_DUPLICATE_EXTENSION;
    int fault = ECPKI_OK;
    out.parsed.for_each([&](const Extension& ext) {
        if (fault != ECPKI_OK) return;
        const int known = read_known(ext, out);
        if (known == 0) fault = ECPKI_E_PATH_BAD_EXTENSION;
        else if (known < 0 && ext.critical) fault = ECPKI_E_PATH_UNKNOWN_CRITICAL;
    });
    return fault;
}

}  // namespace ecpki::ext
