// SPDX-License-Identifier: Apache-2.0
// Inside the companion library: one certificate's signature checked with
// its issuer's key through the core and the device, for the one-link check
// and the path validator alike.
#pragma once

#include <cstdint>
#include <span>

#include "ecpki_ext.h"
#include "ext/ec_key.h"

namespace ecpki::ext {

// SM2 takes the user ID's length in bits in two octets (ENTL).
inline constexpr size_t kMaxSm2IdOctets = 0xFFFF / 8;

// The curve of a public key (ECPKI_KEY_*, ECPKI_CURVE_* and its point 04 X
// Y) when it is an uncompressed point on a curve the device serves; null
// otherwise.
const eckey::Curve* device_key_curve(int key_algorithm, int key_curve, std::span<const uint8_t> point);

// The curve selector a signature algorithm (ECPKI_SIG_*, with its
// parameters element) needs: 0 SM2, 1 ECC-192, -1 none the device serves.
// Its parameters must be NULL or absent.
int signature_selector(int signature_algorithm, std::span<const uint8_t> parameters);

// An ECDSA-Sig-Value { r, s } read for a curve: two positive INTEGERs
// within its width, held as r || s for the device.
class SignatureValue {
public:
    SignatureValue(const eckey::Curve& curve, std::span<const uint8_t> value);
    bool well_formed() const { return ok_; }
    // Whether it signs `signed_part` under the point 04 X Y of the curve:
    // SM2 with the user ID (at most kMaxSm2IdOctets), ECC-192 without one.
    bool verifies(std::span<const uint8_t> point, std::span<const uint8_t> signed_part,
                  std::span<const uint8_t> sm2_id) const;

private:
    const eckey::Curve& curve_;
    uint8_t raw_[2 * 32] = {};  // r || s on the two curves the device serves
    bool ok_ = false;
};

// What a signature covers and how it was made, of a certificate or a
// revocation list alike.
struct Signed {
    std::span<const uint8_t> tbs;              // the whole signed element
    int algorithm;                             // ECPKI_SIG_*
    std::span<const uint8_t> parameters;       // the AlgorithmIdentifier's parameters element; empty when none
    std::span<const uint8_t> signature_value;  // the BIT STRING's content after its unused-bits octet
};

// Whether `cert`'s signature verifies with `issuer`'s public key: SM2 with
// the issuer's serial number as the user ID (also without its sign octet,
// as the core's own certificates are signed), or ECC-192; any size of signed
// part, any version. ECPKI_OK; ECPKI_E_CHECK_UNSUPPORTED when the issuer's
// key or the signature algorithm is not one of the served curves, or the two
// differ; ECPKI_E_CHECK_BAD_ISSUER_CERT when the issuer's serial number is
// longer than an SM2 user ID can be; ECPKI_E_CHECK_BAD_SIGNATURE.
int verify_signature(const ecpki_cert& cert, const ecpki_cert& issuer);
// The same over any signed element.
int verify_signed(const Signed& s, const ecpki_cert& issuer);

}  // namespace ecpki::ext
