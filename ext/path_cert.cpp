// SPDX-License-Identifier: Apache-2.0
// A certificate as the path validator reads it: one parse, and every
// extension it knows, each parsed whether critical or not.
#include <cstring>

#include "der/reader.h"
#include "ext/ext_parse.h"
#include "ext/path.h"

namespace ecpki::ext {
namespace {

using der::same;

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

}  // namespace

int read_path_cert(Bytes der, PathCert& out) {
    out = PathCert();
    out.der = der;
    // One parse serves the names, the signature check and the extensions.
    if (!out.parsed.parse(der.data(), der.size()) || !view_of(out.parsed.view(), out.view))
        return ECPKI_E_PATH_BAD_CERT;
    out.viewed = true;
    // The parse checked the version, the two signature algorithms' match
    // and the times.
    out.version = out.parsed.view().version;
    out.not_before = out.parsed.view().not_before;
    out.not_after = out.parsed.view().not_after;
    if (!well_formed_name(out.view.issuer) || !well_formed_name(out.view.subject)) return ECPKI_E_PATH_BAD_CERT;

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
