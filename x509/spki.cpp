// SPDX-License-Identifier: Apache-2.0
// SubjectPublicKeyInfo of SM2 and ECC-192 public keys.
#include <cstring>

#include "der/der.h"
#include "der/oid.h"
#include "ecpki.h"
#include "x509/build.h"

namespace ecpki::x509 {

// Selector 0 picks sm2 and 1 picks ecc192. On any other value curve is left as it was, so check
// the result before using it.
bool curve_of(int selector, Curve& curve) {
    if (selector == 0) {
        curve = Curve::sm2;
        return true;
    }
    if (selector == 1) {
        curve = Curve::ecc192;
        return true;
    }
    return false;
}

// Returns the full encoded size whether or not it writes; a null cursor or null *cursor asks for
// the size only. The caller must keep pub to at most 199 octets, since point also holds the
// leading 04.
int32_t put_public_key_info(Curve curve, std::span<const uint8_t> pub, uint8_t** cursor) {
    const std::span<const uint8_t> curve_id =
        curve == Curve::sm2 ? std::span<const uint8_t>(der::oid::sm2_key) : std::span<const uint8_t>(der::oid::ecc192_curve);
    uint8_t point[200];
    point[0] = 0x04;
    if (!pub.empty()) memcpy(point + 1, pub.data(), pub.size());
    const std::span<const uint8_t> point_bytes(point, pub.size() + 1);

    // DER headers carry the length of what follows, so sizes are worked out from the inside out
    // before writing. A 64-octet key gives a 65-octet point and a 68-octet BIT STRING.
    const int32_t alg_content = der::put_oid(der::oid::ec_public_key, nullptr) + der::put_oid(curve_id, nullptr);
    const int32_t alg = der::element_size(alg_content, der::kSequence, 1);
    const int32_t content = alg + der::put_bit_string(point_bytes, nullptr);
    if (cursor != nullptr && *cursor != nullptr) {
        // The outer length already counts the inner SEQUENCE's header, through alg; the inner one
        // takes alg_content alone.
        der::put_header(cursor, content, der::kSequence, 1, 0);
        der::put_header(cursor, alg_content, der::kSequence, 1, 0);
        der::put_oid(der::oid::ec_public_key, cursor);
        der::put_oid(curve_id, cursor);
        der::put_bit_string(point_bytes, cursor);
    }
    return der::element_size(content, der::kSequence, 1);
}

}  // namespace ecpki::x509

namespace {

int32_t set_pubkey(ecpki::x509::Curve curve, const unsigned char* pub, uint32_t pub_len, unsigned char** out) {
    // The bound protects the fixed point buffer. Null with length 0 passes and encodes a point of
    // just 04.
    if (pub_len > ecpki::x509::kMaxPublicKey || (pub == nullptr && pub_len != 0)) return -1;
    return ecpki::x509::put_public_key_info(curve, {pub, pub_len}, out);
}

}  // namespace

extern "C" ECPKI_API int32_t Set_Pubkey_X509(const unsigned char* pub, uint32_t pub_len, unsigned char** out) {
    return set_pubkey(ecpki::x509::Curve::sm2, pub, pub_len, out);
}

extern "C" ECPKI_API int32_t Set_Pubkey_192_X509(const unsigned char* pub, uint32_t pub_len, unsigned char** out) {
    return set_pubkey(ecpki::x509::Curve::ecc192, pub, pub_len, out);
}
