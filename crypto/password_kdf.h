// SPDX-License-Identifier: Apache-2.0
// Password-based key derivations of other systems' PKCS#12 files and
// encrypted keys: PBKDF2 (RFC 8018) with HMAC over any of the hashes, the
// PKCS#12 derivation (RFC 7292 appendix B.2) with any of them as its hash,
// and scrypt (RFC 7914).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/digest.h"

namespace ecpki::crypto {

// PBKDF2 with HMAC-`prf`. False (nothing written) when iterations is 0 or
// out_len is 0. The password is taken as the bytes given.
bool pbkdf2(HashAlg prf, const unsigned char* password, size_t password_len, const unsigned char* salt,
            size_t salt_len, uint32_t iterations, unsigned char* out, size_t out_len);

// The PKCS#12 derivation of `out_len` bytes for purpose `id` (1 key, 2 IV,
// 3 MAC key). `bmp` is the password already in its BMPString form with the
// two-byte terminator; bmp_len 0 is the null password (no password part).
// Counts of 0 and 1 both hash once. False (nothing written) when out_len
// is 0 or the salt and password blocks exceed kPkcs12KdfMaxInput.
inline constexpr size_t kPkcs12KdfMaxInput = 2048;
bool pkcs12_derive(HashAlg alg, const unsigned char* bmp, size_t bmp_len, const unsigned char* salt,
                   size_t salt_len, uint32_t iterations, uint8_t id, unsigned char* out, size_t out_len);

// scrypt (RFC 7914) with cost n (a power of two, 2 <= n < 2^32), block
// size r and parallelism p. It takes 128 * r * (n + p) bytes of memory
// (allocated, wiped and freed here): the caller bounds n, r and p first.
// False (nothing written) for parameters RFC 7914 does not allow, out_len 0,
// or memory that cannot be had.
bool scrypt(const unsigned char* password, size_t password_len, const unsigned char* salt, size_t salt_len,
            uint64_t n, uint32_t r, uint32_t p, unsigned char* out, size_t out_len);
// Several derivations that do not depend on each other, each with the
// arguments of one call above: the iterated hashing of up to four of them
// runs interleaved on the processor's SHA instructions (SHA-1 and SHA-256;
// the others one after another), the output of each the same bytes as its
// own call gives. False, with nothing derived, when any of them would be
// refused.
struct Pkcs12Job {
    const unsigned char* bmp;
    size_t bmp_len;
    const unsigned char* salt;
    size_t salt_len;
    uint32_t iterations;
    uint8_t id;
    unsigned char* out;
    size_t out_len;
};
bool pkcs12_derive_many(HashAlg alg, const Pkcs12Job* jobs, size_t count);

// The same for PBKDF2: every output block of every job is a chain of its
// own, and the chains of HMAC-SHA256 run four at a time.
struct Pbkdf2Job {
    const unsigned char* password;
    size_t password_len;
    const unsigned char* salt;
    size_t salt_len;
    uint32_t iterations;
    unsigned char* out;
    size_t out_len;
};
bool pbkdf2_many(HashAlg prf, const Pbkdf2Job* jobs, size_t count);

}  // namespace ecpki::crypto
