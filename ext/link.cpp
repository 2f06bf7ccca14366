// SPDX-License-Identifier: Apache-2.0
// A certificate's signature checked with its issuer's key: the curve both
// sides name, and the core's verification on the device over the whole
// signed part.
#include "ext/link.h"

#include <cstring>

#include "der/reader.h"
#include "ecpki.h"
#include "ext/cert_view.h"
#include "ext/ec_key.h"

namespace ecpki::ext {
namespace {

using der::same;

// The curve of an issuer's key: an EC point 04 X Y on a curve the device
// serves, or null.
const eckey::Curve* issuer_curve(const ecpki_cert& issuer) {
    if (issuer.key_algorithm != ECPKI_KEY_EC) return nullptr;
    const eckey::Curve* c = eckey::curve_by_id(issuer.key_curve);
    if (c == nullptr || c->selector < 0 || eckey::point_form(*c, bytes(issuer.public_key)) != eckey::Point::ok)
        return nullptr;
    return c;
}

// The curve a signature algorithm { OID, NULL OPTIONAL } needs: 0 SM2,
// 1 ECC-192, -1 none the check serves.
int signature_curve(const Signed& s) {
    static constexpr uint8_t kNull[] = {0x05, 0x00};
    if (!s.parameters.empty() && !same(s.parameters, Bytes(kNull))) return -1;
    return s.algorithm == ECPKI_SIG_SM2_SM3 ? 0 : s.algorithm == ECPKI_SIG_ECC192 ? 1 : -1;
}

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

// SM2 takes the user ID's length in bits in two octets (ENTL).
constexpr size_t kMaxSm2IdOctets = 0xFFFF / 8;

// The signature over the certificate's signed part, verified by the
// core's device calls with the issuer's key: SM2 with the issuer's serial
// number as the user ID (also without its sign octet, as the core's own
// certificates are signed), ECC-192 without one. Any size of signed part.
int verify_with(const Signed& cert, const ecpki_cert& issuer, const eckey::Curve& curve) {
    const size_t w = curve.width;
    uint8_t raw[2 * 32] = {};  // r || s on the two curves the device serves
    if (w > sizeof raw / 2) return ECPKI_E_CHECK_UNSUPPORTED;
    der::Reader top(cert.signature_value), seq;
    der::Element e;
    if (!top.enter(seq, e) || e.tag() != 0x30 || !top.at_end() || !take_scalar(seq, w, raw) ||
        !take_scalar(seq, w, raw + w) || !seq.at_end())
        return ECPKI_E_CHECK_BAD_SIGNATURE;
    // A certificate's length has at most two octets, a revocation list's is
    // bounded by ECPKI_CRL_MAX_DER: the signed part's size fits the device's
    // 32-bit count.
    const Bytes tbs = cert.tbs, serial = bytes(issuer.serial);
    const auto tbs_len = static_cast<uint32_t>(tbs.size());
    const uint8_t* xy = issuer.public_key.data + 1;
    int verified = -1;
    if (curve.selector == 1) {
        verified = Vrfy_192_X509(xy, tbs.data(), tbs_len, raw);
    } else {
        if (serial.size() > kMaxSm2IdOctets) return ECPKI_E_CHECK_BAD_ISSUER_CERT;
        verified = Vrfy_X509(xy, tbs.data(), tbs_len, serial.data(), static_cast<uint32_t>(serial.size()), raw);
        if (verified != 0 && !serial.empty() && serial[0] == 0x00)
            verified = Vrfy_X509(xy, tbs.data(), tbs_len, serial.data() + 1,
                                 static_cast<uint32_t>(serial.size() - 1), raw);
    }
    return verified == 0 ? ECPKI_OK : ECPKI_E_CHECK_BAD_SIGNATURE;
}

}  // namespace

int verify_signed(const Signed& s, const ecpki_cert& issuer) {
    const eckey::Curve* curve = issuer_curve(issuer);
    if (curve == nullptr || signature_curve(s) != curve->selector) return ECPKI_E_CHECK_UNSUPPORTED;
    return verify_with(s, issuer, *curve);
}

int verify_signature(const ecpki_cert& cert, const ecpki_cert& issuer) {
    return verify_signed(Signed{bytes(cert.tbs), cert.signature_algorithm, bytes(cert.signature_parameters),
                                bytes(cert.signature_value)},
                         issuer);
}

}  // namespace ecpki::ext
