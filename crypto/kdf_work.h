// SPDX-License-Identifier: Apache-2.0
// What a password-based key derivation costs, in the unit the PKCS#12
// readers budget their work in: one compression of a 64-byte hash block
// (SHA-1, SHA-224, SHA-256); a compression of SHA-384 or SHA-512, whose
// block is 128 bytes, counts as two. Each figure is an upper bound of what
// the derivations of password_kdf.h and the core's SHA-1 derivation do.
// Header only, so that the core and the companion library count alike.
#pragma once

#include <cstddef>
#include <cstdint>

// The derivation work one PKCS#12 read may do, summed over every derivation
// it may make; the build sets it (CMake cache variable ECPKI_P12_MAX_WORK,
// by default eight times the iteration cap). A file's counts are read
// before anything in it is authenticated: the cap bounds each, this the sum.
#ifndef ECPKI_P12_MAX_WORK
#ifndef ECPKI_MAX_ITERATIONS
#define ECPKI_MAX_ITERATIONS 1048576
#endif
#define ECPKI_P12_MAX_WORK (8ULL * ECPKI_MAX_ITERATIONS)
#endif

namespace ecpki::crypto {

inline constexpr uint64_t kMaxKdfWork = ECPKI_P12_MAX_WORK;

namespace kdf_work_detail {
constexpr uint64_t blocks(uint64_t bytes, uint64_t block) { return (bytes + block - 1) / block; }
}  // namespace kdf_work_detail

// The PKCS#12 derivation (RFC 7292 appendix B.2) of out_len bytes, over a
// hash of `digest` output and `block` input bytes, with a BMP password of
// bmp_len bytes: per output block of the hash, D || I once (D, I's salt and
// password blocks, the padding block), then count - 1 rehashes of one block.
constexpr uint64_t pkcs12_derive_work(size_t digest, size_t block, size_t bmp_len, size_t salt_len,
                                      uint32_t iterations, size_t out_len) {
    using kdf_work_detail::blocks;
    const uint64_t per_output = uint64_t{iterations > 1 ? iterations : 1} + 1 + blocks(salt_len, block) +
                                blocks(bmp_len, block);
    return blocks(out_len, digest) * per_output * (block / 64);
}

// PBKDF2 with HMAC over the same kind of hash: the HMAC key (a password
// longer than a block is hashed first) and its two pad blocks once; per
// output block, U1 (salt, block index and padding, then the outer hash)
// and two compressions for each further iteration.
// Lengths are 64-bit: scrypt's salt and output (128 * r * p bytes) may
// exceed what a 32-bit size holds, and the count must not wrap.
constexpr uint64_t pbkdf2_work(size_t digest, size_t block, uint64_t password_len, uint64_t salt_len,
                               uint32_t iterations, uint64_t out_len) {
    using kdf_work_detail::blocks;
    const uint64_t key = 2 + (password_len > block ? blocks(password_len + 17, block) : 0);
    const uint64_t first = blocks(salt_len + 4 + 17, block) + 1;
    const uint64_t per_output = first + 2 * (uint64_t{iterations > 1 ? iterations : 1} - 1);
    return (key + blocks(out_len, digest) * per_output) * (block / 64);
}

// scrypt: each of the p ROMix runs is 2n BlockMix calls of 2r Salsa20/8
// cores, a core counted as one unit (it costs less than a SHA-256
// compression); the two one-round PBKDF2-HMAC-SHA256 passes beside it.
constexpr uint64_t scrypt_work(size_t password_len, size_t salt_len, uint64_t n, uint32_t r, uint32_t p,
                               size_t out_len) {
    const uint64_t b_len = 128ULL * r * p;
    return uint64_t{p} * 2 * n * 2 * r + pbkdf2_work(32, 64, password_len, salt_len, 1, b_len) +
           pbkdf2_work(32, 64, password_len, b_len, 1, out_len);
}

}  // namespace ecpki::crypto
