// SPDX-License-Identifier: Apache-2.0
// Signatures checked through the core and the device: a certificate's
// with its issuer's key, and the pieces a request's self-signature shares
// with it (the curve both sides name, the ECDSA-Sig-Value, the device call).
#include "ext/link.h"

#include <cstring>

#include "der/reader.h"
#include "ecpki.h"
#include "ext/cert_view.h"
#include "ext/ec_key.h"

namespace ecpki::ext {
namespace {

using der::same;

// One INTEGER of an ECDSA-Sig-Value, positive and at most `width` octets
// once its sign octet is dropped, written right-aligned at `out`.
bool take_scalar(der::Reader& r, size_t width, uint8_t* out) {
    der::Element e;
    if (!r.next(e) || e.tag() != 0x02 || e.length == 0 || (e.content()[0] & 0x80) != 0) return false;
    Bytes v = e.body();
    while (!v.empty() && v[0] == 0) v = v.subspan(1);
    if (v.size() > width) return false;
    memset(out, 0, width - v.size());
    if (!v.empty()) memcpy(out + (width - v.size()), v.data(), v.size());
    return true;
}

}  // namespace

const eckey::Curve* device_key_curve(int key_algorithm, int key_curve, Bytes point) {
    if (key_algorithm != ECPKI_KEY_EC) return nullptr;
    const eckey::Curve* c = eckey::curve_by_id(key_curve);
    if (c == nullptr || c->selector < 0 || eckey::point_form(*c, point) != eckey::Point::ok) return nullptr;
    return c;
}

int signature_selector(int signature_algorithm, Bytes parameters) {
    static constexpr uint8_t kNull[] = {0x05, 0x00};
    if (!parameters.empty() && !same(parameters, Bytes(kNull))) return -1;
    return signature_algorithm == ECPKI_SIG_SM2_SM3 ? 0 : signature_algorithm == ECPKI_SIG_ECC192 ? 1 : -1;
}

SignatureValue::SignatureValue(const eckey::Curve& curve, Bytes value) : curve_(curve) {
    const size_t w = curve.width;
    if (w > sizeof raw_ / 2) return;
    der::Reader top(value), seq;
    der::Element e;
    ok_ = top.enter(seq, e) && e.tag() == 0x30 && top.at_end() && take_scalar(seq, w, raw_) &&
          take_scalar(seq, w, raw_ + w) && seq.at_end();
}

bool SignatureValue::verifies(Bytes point, Bytes signed_part, Bytes sm2_id) const {
    // A certificate's length has at most two octets, a revocation list's
    // is bounded by ECPKI_CRL_MAX_DER, and an ID by its caller: all fit the
    // device's 32-bit counts.
    if (!ok_ || point.size() != 1 + 2 * curve_.width) return false;
    const uint8_t* xy = point.data() + 1;
    const auto len = static_cast<uint32_t>(signed_part.size());
    if (curve_.selector == 1) return Vrfy_192_X509(xy, signed_part.data(), len, raw_) == 0;
    return Vrfy_X509(xy, signed_part.data(), len, sm2_id.data(), static_cast<uint32_t>(sm2_id.size()), raw_) == 0;
}

namespace {

// The signature over the signed part, verified by the core's device calls
// with the issuer's key: SM2 with the issuer's serial number as the user ID
// (also without its sign octet, as the core's own certificates are signed),
// ECC-192 without one. Any size of signed part.
int verify_with(const Signed& s, const ecpki_cert& issuer, const eckey::Curve& curve) {
    const SignatureValue value(curve, s.signature_value);
    if (!value.well_formed()) return ECPKI_E_CHECK_BAD_SIGNATURE;
    const Bytes tbs = s.tbs, serial = bytes(issuer.serial), point = bytes(issuer.public_key);
    if (curve.selector == 1) return value.verifies(point, tbs, {}) ? ECPKI_OK : ECPKI_E_CHECK_BAD_SIGNATURE;
    if (serial.size() > kMaxSm2IdOctets) return ECPKI_E_CHECK_BAD_ISSUER_CERT;
    bool verified = value.verifies(point, tbs, serial);
    if (!verified && !serial.empty() && serial[0] == 0x00) verified = value.verifies(point, tbs, serial.subspan(1));
    return verified ? ECPKI_OK : ECPKI_E_CHECK_BAD_SIGNATURE;
}

}  // namespace

int verify_signed(const Signed& s, const ecpki_cert& issuer) {
    const eckey::Curve* curve = device_key_curve(issuer.key_algorithm, issuer.key_curve, bytes(issuer.public_key));
    if (curve == nullptr || signature_selector(s.algorithm, s.parameters) != curve->selector)
        return ECPKI_E_CHECK_UNSUPPORTED;
    return verify_with(s, issuer, *curve);
}

int verify_signature(const ecpki_cert& cert, const ecpki_cert& issuer) {
    return verify_signed(Signed{bytes(cert.tbs), cert.signature_algorithm, bytes(cert.signature_parameters),
                                bytes(cert.signature_value)},
                         issuer);
}

}  // namespace ecpki::ext
