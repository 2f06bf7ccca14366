// SPDX-License-Identifier: Apache-2.0
// Certificate creation in three calls around an outside signer, and the
// encoding of a generated key pair as an EC private key.
#include <cstring>

#include "der/der.h"
#include "der/oid.h"
#include "ecc/ecc.h"
#include "ecpki.h"
#include "x509/build.h"

using namespace ecpki;

// First of the three calls: returns the bytes the outside signer has to sign. It shares gather_tbs
// and build_tbs with ZEL_Create_X509, so equal arguments give equal bytes. The result must reach
// ZEL_Create_Com_X509 unchanged, or the signature will not match it.
extern "C" ECPKI_API int ZEL_Create_SignData_X509(uint32_t version, uint32_t serial, const unsigned char* pub,
                                                  uint32_t pub_len, const unsigned char* issuer, uint32_t issuer_len,
                                                  const unsigned char* subject, uint32_t subject_len,
                                                  const unsigned char* extensions, uint32_t extensions_len,
                                                  const unsigned char* validity, uint32_t validity_len,
                                                  int curve_selector, unsigned char* out, uint32_t* out_len) {
    x509::TbsPieces pieces;
    if (!x509::gather_tbs(version, serial, pub, pub_len, issuer, issuer_len, subject, subject_len, extensions,
                          extensions_len, validity, validity_len, curve_selector, pieces))
        return -1;
    if (out == nullptr || out_len == nullptr) return -1;
    // The pieces are views of the caller's memory, so building in a local area keeps the inputs
    // intact even if out overlaps them. It also leaves out untouched on failure.
    uint8_t tbs[x509::kMaxTbs];
    const size_t size = x509::build_tbs(pieces, tbs);
    if (size == 0) return -1;
    memcpy(out, tbs, size);
    *out_len = static_cast<uint32_t>(size);
    return 1;
}

// Second call: turns the signer's raw r and s into the encoded part that ZEL_Create_Com_X509
// appends.
extern "C" ECPKI_API int ZEL_Create_SignValue_X509(const unsigned char* sig, uint32_t sig_len, unsigned char* out,
                                                   uint32_t* out_len, int curve_selector) {
    x509::Curve curve;
    if (sig == nullptr || out == nullptr || out_len == nullptr || !x509::curve_of(curve_selector, curve)) return -1;
    // The length must match exactly: 64 bytes for a width of 32, 48 for a width of 24.
    if (sig_len != 2 * x509::width(curve)) return -1;
    // Splits the raw value in half. With a width of 32, r is bytes 0 to 31 and s starts at byte
    // 32.
    const size_t w = x509::width(curve);
    uint8_t* at = out;
    *out_len = static_cast<uint32_t>(ecc::encode_signature(curve_selector, sig, sig + w, &at));
    return 1;
}

// Third call: puts one SEQUENCE around the signed part and the signature part. Neither is parsed,
// so the order and content of the arguments are up to the caller. One of them may be null if its
// length is 0.
extern "C" ECPKI_API int ZEL_Create_Com_X509(const unsigned char* tbs, uint32_t tbs_len, const unsigned char* sig_part,
                                             uint32_t sig_part_len, unsigned char* out, uint32_t* out_len) {
    if (tbs == nullptr && sig_part == nullptr) return -1;
    if ((tbs == nullptr && tbs_len != 0) || (sig_part == nullptr && sig_part_len != 0)) return -1;
    if (out == nullptr || out_len == nullptr) return -1;
    // Lengths must stay below 2^31 for the DER length writer.
    const uint64_t content = uint64_t{tbs_len} + sig_part_len;
    if (content > 0x7FFFFFFF) return -1;
    uint8_t* at = out;
    der::put_header(&at, static_cast<int32_t>(content), der::kSequence, 1, 0);
    // The length test keeps a null pointer away from memmove.
    if (tbs_len != 0) memmove(at, tbs, tbs_len);
    at += tbs_len;
    if (sig_part_len != 0) memmove(at, sig_part, sig_part_len);
    at += sig_part_len;
    *out_len = static_cast<uint32_t>(at - out);
    return 1;
}

// Expects x, y and the private number one after another in key, which makes 96 bytes for a width
// of 32 and 72 for 24. The key length is not consulted, so the caller must supply that many. An
// unknown selector gives -2, null arguments -1.
extern "C" ECPKI_API int ZEL_Create_PK_X509(const unsigned char* key, uint32_t /*key_len*/, int curve_selector,
                                            unsigned char* out, uint32_t* out_len) {
    if (key == nullptr || out == nullptr || out_len == nullptr) return -1;
    x509::Curve curve;
    if (!x509::curve_of(curve_selector, curve)) return -2;
    const size_t w = x509::width(curve);
    const std::span<const uint8_t> curve_id = curve == x509::Curve::sm2 ? std::span<const uint8_t>(der::oid::sm2_key)
                                                                         : std::span<const uint8_t>(der::oid::ecc192_curve);
    static constexpr uint8_t one = 1;
    uint8_t point[1 + 2 * 32];
    // 04 marks an uncompressed point, with both coordinates following in full.
    point[0] = 0x04;
    memcpy(point + 1, key, 2 * w);
    const std::span<const uint8_t> point_bytes(point, 1 + 2 * w);
    const std::span<const uint8_t> d(key + 2 * w, w);

    const int32_t public_key = der::put_bit_string(point_bytes, nullptr);
    // Adds up the sizes of the same four parts that are written below. With a width of 32 the
    // INTEGER takes 3 bytes, the OCTET STRING 34, and the BIT STRING 68, or 70 with its wrapper;
    // the curve identifier comes on top.
    const int32_t content = der::put_integer({&one, 1}, nullptr) + der::put_element(d, 0, der::kOctetString, nullptr) +
                            der::put_explicit_oid(curve_id, nullptr) +
                            der::element_size(public_key, der::kSequence, 1);
    uint8_t* at = out;
    der::put_header(&at, content, der::kSequence, 1, 0);
    der::put_integer({&one, 1}, &at);
    der::put_element(d, 0, der::kOctetString, &at);
    der::put_explicit_oid(curve_id, &at);
    // The wrapper's length is the size of the whole BIT STRING, header included.
    der::put_header(&at, public_key, 129, 1, 0);
    der::put_bit_string(point_bytes, &at);
    *out_len = static_cast<uint32_t>(at - out);
    return 1;
}
