// SPDX-License-Identifier: Apache-2.0
// Internals of certificate building shared by the one-call and three-call
// creation, the key encoder and the checks: curves, the public-key and
// signature encodings and the to-be-signed certificate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "x509/x509_read.h"

namespace ecpki::x509 {

enum class Curve { sm2, ecc192 };

// The curve a selector names: 0 SM2, 1 ECC-192; false for anything else.
bool curve_of(int selector, Curve& curve);
// Width w in bytes of the curve's values: 32 or 24.
constexpr size_t width(Curve c) { return c == Curve::sm2 ? 32 : 24; }

// Largest key the public-key encoder takes (the point is assembled in a
// 200-byte area with its 04 prefix and room to spare).
inline constexpr size_t kMaxPublicKey = 195;
// Largest to-be-signed certificate the builders make.
inline constexpr size_t kMaxTbs = 1024;
// Largest encoded signature (AlgorithmIdentifier and BIT STRING).
inline constexpr size_t kMaxEncodedSignature = 89;

// SubjectPublicKeyInfo of X || Y (at most kMaxPublicKey bytes) at *cursor;
// a null cursor only sizes. Returns the size.
int32_t put_public_key_info(Curve curve, std::span<const uint8_t> pub, uint8_t** cursor);

// The signature AlgorithmIdentifier SEQUENCE { OID, NULL } (14 bytes).
int32_t put_signature_algorithm(Curve curve, uint8_t** cursor);

// The pieces of a to-be-signed certificate. `extensions` absent means no
// extensions field; each other null piece is taken as empty.
struct TbsPieces {
    uint32_t version = 0;
    uint32_t serial = 0;
    std::span<const uint8_t> pub, issuer, subject, validity, extensions;
    bool has_extensions = false;
    Curve curve = Curve::sm2;
};

// Checks the C arguments of a to-be-signed certificate and gathers them:
// false when pub, issuer, subject and validity are all null, a null piece
// has a nonzero length, pub_len is above kMaxPublicKey or the selector is
// unknown.
bool gather_tbs(uint32_t version, uint32_t serial, const uint8_t* pub, uint32_t pub_len, const uint8_t* issuer,
                uint32_t issuer_len, const uint8_t* subject, uint32_t subject_len, const uint8_t* extensions,
                uint32_t extensions_len, const uint8_t* validity, uint32_t validity_len, int selector,
                TbsPieces& pieces);

// Writes the TBSCertificate into `out` (kMaxTbs bytes). Returns its size, or
// 0 when it would not fit (nothing written).
size_t build_tbs(const TbsPieces& pieces, uint8_t* out);

// Decodes a certificate's signature value (entry 9) as a check of a known
// curve reads it: both integers brought to width w (32 SM2, 24 ECC-192),
// whatever their own lengths up to w, or w + 1 with a sign octet; so the
// minimal integers written now and the full-width ones of certificates
// issued before both read. w = 0 does what decode_signature_value does.
// False (nothing written) when the entry is empty or an integer does not fit.
bool decode_signature_value_at(const DerField* table, uint32_t w, std::span<uint8_t, kMaxRawSignature> out,
                               uint32_t& length);

// The big-endian bytes of v without leading zero bytes (none for 0), as
// int_to_char gives them.
size_t minimal_bytes(uint32_t v, uint8_t out[4]);

}  // namespace ecpki::x509
