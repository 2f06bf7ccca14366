// SPDX-License-Identifier: Apache-2.0
// A revocation list checked against its issuer (name, key identifier,
// cRLSign, what kind of list it is, signature, times), and a certificate's
// status on a list that passed.
#include "der/oid.h"
#include "ecpki_ext.h"
#include "ext/crl.h"
#include "ext/link.h"

namespace {

using Bytes = std::span<const uint8_t>;
namespace oid = ecpki::der::oid::text;

// A null pointer gives an empty span whatever its length field says, so an absent field can be
// handed to the comparison and signature code without a separate test.
Bytes bytes(const ecpki_bytes& b) { return b.data != nullptr ? Bytes(b.data, b.len) : Bytes(); }

// The issuer's keyUsage bits; all of them when it has none.
bool allows_crl_sign(const ecpki_cert& issuer) {
    ecpki_extension ku;
    // No keyUsage extension means no restriction, so the issuer may sign lists. One that is
    // present but does not decode falls to the return below and refuses.
    if (ecpki_cert_find_extension_view(&issuer, oid::key_usage.data(), oid::key_usage.size(), &ku) != ECPKI_OK)
        return true;
    unsigned bits = 0;
    return ecpki_read_key_usage(ku.value, ku.value_len, &bits) == ECPKI_OK && (bits & ECPKI_KU_CRL_SIGN) != 0;
}

// Whether the certificate is a CA's (basicConstraints cA TRUE).
bool is_ca(const ecpki_cert& cert) {
    ecpki_extension bc;
    int ca = 0, path_len = -1;
    // A certificate without basicConstraints, or with one that cannot be read, counts as not a CA.
    // The path length is received only because the reader delivers it.
    return ecpki_cert_find_extension_view(&cert, oid::basic_constraints.data(), oid::basic_constraints.size(), &bc) ==
               ECPKI_OK &&
           ecpki_read_basic_constraints(bc.value, bc.value_len, &ca, &path_len) == ECPKI_OK && ca == 1;
}

}  // namespace

// The first failing test decides the code, and the times come last: a time error therefore means
// that issuer, key, kind and signature all passed, which nearness relies on when it ranks such
// lists highest. ECPKI_OK speaks for the list only; ecpki_crl_cert_status looks up the
// certificate.
extern "C" int ecpki_crl_check(const ecpki_crl* crl, const ecpki_cert* issuer, ecpki_time at, unsigned flags) {
    if (crl == nullptr || issuer == nullptr || (flags & ~ECPKI_CRL_NO_TIME) != 0) return ECPKI_E_ARGUMENT;
    if (ecpki_name_equal(crl->issuer.data, crl->issuer.len, issuer->subject.data, issuer->subject.len) != ECPKI_OK)
        return ECPKI_E_CRL_ISSUER_MISMATCH;
    // The key identifier is optional in the list, but once given it must match. An issuer whose
    // identifier cannot be obtained counts as a mismatch.
    if (crl->authority_key_id.data != nullptr) {
        unsigned char id[64];
        size_t len = 0;
        if (ecpki_cert_key_identifier_view(issuer, id, sizeof id, &len) != ECPKI_OK ||
            !ecpki::der::same(Bytes(id, len), bytes(crl->authority_key_id)))
            return ECPKI_E_CRL_KEY_MISMATCH;
    }
    if (!allows_crl_sign(*issuer)) return ECPKI_E_CRL_NOT_CRL_SIGNER;
    // The parser leaves this pointer null unless the list has a delta indicator. A delta holds
    // only changes to a base list, so a serial missing from it would prove nothing.
    if (crl->delta_base.data != nullptr) return ECPKI_E_CRL_DELTA;
    if (crl->indirect) return ECPKI_E_CRL_INDIRECT;
    if (crl->only_some_reasons || crl->only_attribute_certs) return ECPKI_E_CRL_SCOPE;
    // The parser sets this for an unrecognised critical extension of the list or of any single
    // entry.
    if (crl->unknown_critical) return ECPKI_E_CRL_UNKNOWN_CRITICAL;
    const ecpki::ext::Signed s{bytes(crl->tbs), crl->signature_algorithm, bytes(crl->signature_parameters),
                               bytes(crl->signature_value)};
    switch (ecpki::ext::verify_signed(s, *issuer)) {
        case ECPKI_OK: break;
        case ECPKI_E_CHECK_UNSUPPORTED: return ECPKI_E_CRL_UNSUPPORTED;
        case ECPKI_E_CHECK_BAD_ISSUER_CERT: return ECPKI_E_CHECK_BAD_ISSUER_CERT;
        default: return ECPKI_E_CRL_BAD_SIGNATURE;
    }
    // The validity window includes its start and excludes its end: with this_update 1000 and
    // next_update 2000, the times 1000 to 1999 pass and 2000 is expired.
    if ((flags & ECPKI_CRL_NO_TIME) != 0) return ECPKI_OK;
    if (crl->this_update > at) return ECPKI_E_CRL_NOT_YET_VALID;
    if (!crl->has_next_update) return ECPKI_E_CRL_NO_NEXT_UPDATE;
    if (at >= crl->next_update) return ECPKI_E_CRL_EXPIRED;
    return ECPKI_OK;
}

// The list itself is not checked here, so ecpki_crl_check must have passed first. The entry is
// written only together with ECPKI_E_CRL_REVOKED.
extern "C" int ecpki_crl_cert_status(const ecpki_crl* crl, const size_t* index, size_t count, const ecpki_cert* cert,
                                     ecpki_crl_entry* entry) {
    if (crl == nullptr || cert == nullptr) return ECPKI_E_ARGUMENT;
    if (ecpki_name_equal(crl->issuer.data, crl->issuer.len, cert->issuer.data, cert->issuer.len) != ECPKI_OK)
        return ECPKI_E_CRL_ISSUER_MISMATCH;
    if (crl->only_user_certs || crl->only_ca_certs) {
        // The parser admits at most one of the two flags, so only_ca_certs alone tells which
        // applies. A CA certificate on a users-only list compares false with true and is out of
        // scope.
        if ((crl->only_ca_certs != 0) != is_ca(*cert)) return ECPKI_E_CRL_OUT_OF_SCOPE;
    }
    ecpki_crl_entry found;
    const int rc = ecpki_crl_find(crl, index, count, cert->serial.data, cert->serial.len, &found);
    if (rc == ECPKI_E_CRL_NO_ENTRY) return ECPKI_OK;
    // A lookup that fails is passed on as an error and never taken for "not listed".
    if (rc != ECPKI_OK) return rc;
    // removeFromCRL belongs in delta lists: in a whole list it revokes nothing.
    if (found.reason == ECPKI_CRL_REASON_REMOVE_FROM_CRL) return ECPKI_OK;
    if (entry != nullptr) *entry = found;
    return ECPKI_E_CRL_REVOKED;
}

namespace {

// How near a list came to being current: higher is nearer. A list of
// another issuer is not a candidate at all.
int nearness(int rc) {
    switch (rc) {
        case ECPKI_E_CRL_ISSUER_MISMATCH: return 0;
        case ECPKI_E_CRL_KEY_MISMATCH: return 1;
        case ECPKI_E_CRL_NOT_YET_VALID:
        case ECPKI_E_CRL_EXPIRED:
        case ECPKI_E_CRL_NO_NEXT_UPDATE: return 4;
        // This code arises only after ecpki_crl_check passed, hence its rank above a bad
        // signature.
        case ECPKI_E_CRL_OUT_OF_SCOPE: return 3;
        default: return 2;
    }
}

}  // namespace

// A revoking entry in any list ends the search; otherwise one passing list is enough, and failing
// that the code of the nearest list is returned. When no list names the issuer the result is
// ECPKI_E_CRL_NONE and store->list equals store->count.
extern "C" int ecpki_crl_revocation(void* context, const unsigned char* cert, size_t cert_len,
                                    const unsigned char* issuer, size_t issuer_len, ecpki_time at) {
    auto* store = static_cast<ecpki_crl_store*>(context);
    if (store == nullptr || cert == nullptr || issuer == nullptr || (store->crls == nullptr && store->count != 0))
        return ECPKI_E_ARGUMENT;
    // The target is recognised by its address, so store->target must be the very pointer handed in
    // as cert.
    if (store->leaf_only && cert != store->target) return ECPKI_OK;
    ecpki_cert c, i;
    if (ecpki_cert_parse(cert, cert_len, &c) != ECPKI_OK) return ECPKI_E_PATH_BAD_CERT;
    if (ecpki_cert_parse(issuer, issuer_len, &i) != ECPKI_OK) return ECPKI_E_PATH_BAD_CERT;
    bool covered = false;
    int best = ECPKI_E_CRL_NONE, best_nearness = 0;
    size_t best_list = store->count;
    for (size_t k = 0; k < store->count; ++k) {
        const ecpki_crl& crl = store->crls[k];
        const size_t* index = store->indexes != nullptr ? store->indexes[k] : nullptr;
        int rc = ecpki_crl_check(&crl, &i, at, store->flags & ECPKI_CRL_NO_TIME);
        ecpki_crl_entry entry;
        if (rc == ECPKI_OK) rc = ecpki_crl_cert_status(&crl, index, index != nullptr ? crl.entry_count : 0, &c, &entry);
        if (rc == ECPKI_E_CRL_REVOKED) {
            store->list = k;
            store->entry = entry;
            return ECPKI_E_PATH_REVOKED;
        }
        // The loop goes on after a clean answer because a later list may still revoke the
        // certificate.
        if (rc == ECPKI_OK) {
            covered = true;
            continue;
        }
        // The strict comparison keeps the first of equally near lists, and a score of 0 never
        // replaces the initial result. An issuer mismatch, a bad signature and an expired list
        // score 0, 2 and 4, so the expired one is reported.
        if (nearness(rc) > best_nearness) {
            best = rc;
            best_nearness = nearness(rc);
            best_list = k;
        }
    }
    if (covered) return ECPKI_OK;
    store->list = best_list;
    return best;
}
