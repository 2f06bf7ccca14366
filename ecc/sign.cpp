// SPDX-License-Identifier: Apache-2.0
// Signing and verification through the crypto device, and the encoding of a
// signature as it closes a certificate.
#include <cstring>
#include <span>

#include "der/der.h"
#include "der/oid.h"
#include "crypto/bytes.h"
#include "ecc/ecc.h"
#include "ecpki.h"

namespace ecpki::ecc {

namespace {

// DER wants the shortest two's-complement form, so the leading zero octets
// of a fixed-width value go; put_integer adds the sign octet a top bit needs
// and writes an empty magnitude as the single octet 00.
std::span<const uint8_t> magnitude(std::span<const uint8_t> value) {
    // A leading octet of 00 is dropped even when the next one has its top bit set, so 00 80 01
    // becomes 80 01. The span returned points into the caller's value; nothing is copied.
    size_t zeros = 0;
    while (zeros < value.size() && value[zeros] == 0) ++zeros;
    return value.subspan(zeros);
}

}  // namespace

// Builds the encoding from the inside out, because each DER header needs the size of what it
// encloses: the INTEGERs, the SEQUENCE around them, then the BIT STRING around that. r and s must
// each have w readable bytes, even when the call only asks for the size.
int32_t encode_signature(int selector, const uint8_t* r, const uint8_t* s, uint8_t** cursor) {
    const size_t w = width(selector);
    if (w == 0) return 0;
    const std::span<const uint8_t> algorithm =
        selector == kSm2 ? std::span<const uint8_t>(der::oid::sm2_signature_algorithm)
                         : std::span<const uint8_t>(der::oid::ecc192_signature_algorithm);

    // SEQUENCE { INTEGER r, INTEGER s }: at most 2 + 2 * (2 + 33) octets.
    uint8_t sequence[2 + 2 * (2 + 1 + 32)];
    // Sized for the wider curve: each INTEGER takes at most 2 header octets, a sign octet and 32
    // value octets, 70 for the pair. ECC-192 needs at most 2 * (2 + 1 + 24) = 54.
    uint8_t integers[2 * (2 + 1 + 32)];
    uint8_t* at = integers;
    const int32_t integers_size = der::put_integer(magnitude({r, w}), &at) + der::put_integer(magnitude({s, w}), &at);
    uint8_t* seq_at = sequence;
    const int32_t sequence_size =
        der::put_element({integers, static_cast<size_t>(integers_size)}, 0, der::kSequence, &seq_at);
    const std::span<const uint8_t> sequence_bytes(sequence, static_cast<size_t>(sequence_size));

    // The size is taken with null cursors first, so sizing and writing calls return the same
    // number. The largest SM2 case is 14 octets of algorithm plus 75 of BIT STRING, 89 in all.
    const int32_t total = der::put_element(algorithm, 0, der::kSequence, nullptr) +
                          der::put_bit_string(sequence_bytes, nullptr);
    // There is no capacity argument: the buffer behind the cursor must have room for the whole
    // encoding.
    if (cursor != nullptr && *cursor != nullptr) {
        der::put_element(algorithm, 0, der::kSequence, cursor);
        der::put_bit_string(sequence_bytes, cursor);
    }
    return total;
}

namespace {

// Returns the size of the DER encoding, or -1 with the output buffers and the length untouched. On
// success *raw_out receives r || s, 64 bytes for SM2 or 48 for ECC-192, and *der_out the encoding
// that closes a certificate.
int sign(int selector, uint32_t algorithm, const unsigned char* priv, const unsigned char* data, uint32_t data_len,
         const unsigned char* id, uint32_t id_len, unsigned char** raw_out, uint32_t* raw_len_out,
         unsigned char** der_out) {
    // Checked before a session is opened: the device would sign in vain.
    if (priv == nullptr || (data == nullptr && data_len != 0) || (id == nullptr && id_len != 0) || raw_out == nullptr ||
        *raw_out == nullptr || raw_len_out == nullptr || der_out == nullptr || *der_out == nullptr)
        return -1;
    const size_t w = width(selector);
    EccDevicePrivateKey key;
    EccDeviceSignature sig;
    // Only the first w bytes of each 64-byte array are filled below, and the device interface
    // wants the rest to be zero.
    std::memset(&key, 0, sizeof key);
    std::memset(&sig, 0, sizeof sig);
    key.bits = static_cast<uint32_t>(8 * w);
    std::memcpy(key.k, priv, w);

    // A failed open leaves the handle null; the device call then fails.
    void* handle = nullptr;
    cryplib_init(&handle, selector);
    const int answer = ZEL_ExternalSignHash_ECC(handle, algorithm, &key, data, data_len, id, id_len, &sig);
    cryplib_exit(handle);
    // Wiped before the answer is looked at, so the copy of the private scalar is cleared on
    // failure as well as on success.
    crypto::wipe(&key, sizeof key);
    if (answer != 0) return -1;

    std::memcpy(*raw_out, sig.r, w);
    std::memcpy(*raw_out + w, sig.s, w);
    *raw_len_out = static_cast<uint32_t>(2 * w);
    // A local copy of the pointer is advanced by the encoder, so the caller's *der_out still
    // points at the start of the encoding.
    uint8_t* cursor = *der_out;
    return encode_signature(selector, sig.r, sig.s, &cursor);
}

// pub is X || Y and raw_sig is r || s, each 2 * w bytes with no prefix octet or DER around them.
// The first 2 * w bytes of a generated key pair have the form of pub.
int verify(int selector, uint32_t algorithm, const unsigned char* pub, const unsigned char* data, uint32_t data_len,
           const unsigned char* id, uint32_t id_len, const unsigned char* raw_sig) {
    if (pub == nullptr || (data == nullptr && data_len != 0) || (id == nullptr && id_len != 0) || raw_sig == nullptr)
        return -1;
    const size_t w = width(selector);
    EccDevicePublicKey key;
    EccDeviceSignature sig;
    std::memset(&key, 0, sizeof key);
    std::memset(&sig, 0, sizeof sig);
    key.bits = static_cast<uint32_t>(8 * w);
    std::memcpy(key.x, pub, w);
    std::memcpy(key.y, pub + w, w);
    std::memcpy(sig.r, raw_sig, w);
    std::memcpy(sig.s, raw_sig + w, w);

    void* handle = nullptr;
    cryplib_init(&handle, selector);
    const int answer = ZEL_ExternalVerifyHash_ECC(handle, algorithm, &key, data, data_len, id, id_len, &sig);
    cryplib_exit(handle);
    // Every failure becomes -1, so a caller cannot tell a wrong signature from a refused input or
    // a session that did not open.
    return answer == 0 ? 0 : -1;
}

}  // namespace
}  // namespace ecpki::ecc

using namespace ecpki::ecc;

extern "C" ECPKI_API int Sign_X509(const unsigned char* priv, const unsigned char* data, uint32_t data_len,
                                   const unsigned char* id, uint32_t id_len, unsigned char** raw_out,
                                   uint32_t* raw_len_out, unsigned char** der_out) {
    return sign(kSm2, ECC_DEVICE_ALG_SM2_SIGN, priv, data, data_len, id, id_len, raw_out, raw_len_out, der_out);
}

// The 192-bit curve takes no user ID, so null with length 0 is passed on, which the argument check
// in sign accepts.
extern "C" ECPKI_API int Sign_192_X509(const unsigned char* priv, const unsigned char* data, uint32_t data_len,
                                       unsigned char** raw_out, uint32_t* raw_len_out, unsigned char** der_out) {
    return sign(kEcc192, ECC_DEVICE_ALG_ECC192_SIGN, priv, data, data_len, nullptr, 0, raw_out, raw_len_out,
                der_out);
}

extern "C" ECPKI_API int Vrfy_X509(const unsigned char* pub, const unsigned char* data, uint32_t data_len,
                                   const unsigned char* id, uint32_t id_len, const unsigned char* sig) {
    return verify(kSm2, ECC_DEVICE_ALG_SM2_SIGN, pub, data, data_len, id, id_len, sig);
}

extern "C" ECPKI_API int Vrfy_192_X509(const unsigned char* pub, const unsigned char* data, uint32_t data_len,
                                       const unsigned char* sig) {
    return verify(kEcc192, ECC_DEVICE_ALG_ECC192_SIGN, pub, data, data_len, nullptr, 0, sig);
}
