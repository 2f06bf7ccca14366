// SPDX-License-Identifier: Apache-2.0
// A certificate's signature checked with its issuer's key: the curve both
// sides name, and the core's check on the device.
#include "ext/link.h"

#include <cstring>

#include "der/reader.h"
#include "ecpki.h"
#include "ecpki_ext.h"

namespace ecpki::ext {
namespace {

bool same(Bytes a, Bytes b) { return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size()) == 0); }

constexpr uint8_t kEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr uint8_t kSm2Curve[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
constexpr uint8_t kEcc192Curve[] = {0x2A, 0x81, 0x1C, 0xD7, 0x63, 0x01, 0x01, 0x02, 0x01};
constexpr uint8_t kSm2WithSm3[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x75};
constexpr uint8_t kEcc192Signature[] = {0x2A, 0x81, 0x1C, 0xD7, 0x63, 0x01, 0x01, 0x01};

// The curve of an issuer's SubjectPublicKeyInfo { { id-ecPublicKey, curve },
// BIT STRING 00 04 X Y }: 0 SM2, 1 ECC-192, -1 none the check serves.
int issuer_curve(Bytes spki) {
    der::Reader outer(spki), r, alg;
    der::Element e, oid, curve, bits;
    if (!outer.enter(r, e) || !r.enter(alg, e) || !alg.next(oid) || !alg.next(curve) || !alg.at_end() ||
        !r.next(bits) || !r.at_end())
        return -1;
    if (oid.tag() != 0x06 || !same(oid.body(), kEcPublicKey) || curve.tag() != 0x06 || bits.tag() != 0x03)
        return -1;
    const int selector = same(curve.body(), kSm2Curve) ? 0 : same(curve.body(), kEcc192Curve) ? 1 : -1;
    const size_t point = selector == 0 ? 66 : 50;
    if (selector < 0 || bits.length != point || bits.content()[0] != 0x00 || bits.content()[1] != 0x04) return -1;
    return selector;
}

// The curve a signature AlgorithmIdentifier { OID, NULL OPTIONAL } needs.
int signature_curve(Bytes alg_id) {
    der::Reader outer(alg_id), r;
    der::Element e, oid, params;
    if (!outer.enter(r, e) || !r.next(oid) || oid.tag() != 0x06) return -1;
    if (!r.at_end() && (!r.next(params) || params.tag() != 0x05 || params.length != 0 || !r.at_end())) return -1;
    return same(oid.body(), kSm2WithSm3) ? 0 : same(oid.body(), kEcc192Signature) ? 1 : -1;
}

// Table entries of a parsed certificate.
constexpr size_t kSerial = 1, kPublicKey = 6, kOuterSignature = 8;

// ZEL_Check_UserCert_by_CACert copies the issuer's serial number (the SM2
// ID) into a work area of this many octets (ecpki.h), and refuses a longer
// one as it refuses a certificate it cannot read. RFC 5280 allows 20.
constexpr uint32_t kCoreSerialLimit = 30;

uint32_t content_length(Bytes element) {
    der::Reader r(element);
    der::Element e;
    return r.next(e) ? e.length : 0;
}

}  // namespace

int verify_signature(const ParsedCert& cert, Bytes cert_der, const ParsedCert& issuer, Bytes issuer_der) {
    const int selector = issuer_curve(issuer.entry(kPublicKey));
    if (selector < 0 || signature_curve(cert.entry(kOuterSignature)) != selector) return ECPKI_E_CHECK_UNSUPPORTED;
    // Refused here, so that the core's refusal below is the certificate's.
    if (content_length(issuer.entry(kSerial)) > kCoreSerialLimit) return ECPKI_E_CHECK_BAD_ISSUER_CERT;
    const int verified =
        ZEL_Check_UserCert_by_CACert(cert_der.data(), static_cast<uint32_t>(cert_der.size()), issuer_der.data(),
                                     static_cast<uint32_t>(issuer_der.size()), selector);
    if (verified == -2) return ECPKI_E_CHECK_BAD_SIGNATURE;
    if (verified != 1) return ECPKI_E_CHECK_BAD_CERT;
    return ECPKI_OK;
}

}  // namespace ecpki::ext
