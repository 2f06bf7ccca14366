// SPDX-License-Identifier: Apache-2.0
// scrypt (RFC 7914): PBKDF2-HMAC-SHA256 around ROMix over BlockMix of
// Salsa20/8. The large vector V is the caller's bound to set (the readers
// check N, r and p against their limits before calling).
#include <cstdlib>
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/password_kdf.h"

namespace ecpki::crypto {
namespace {

// Salsa20/8 core on 16 words, in place.
void salsa20_8(uint32_t b[16]) {
    uint32_t x[16];
    // The rounds run on a copy because `b` must keep the input for the addition at the end.
    std::memcpy(x, b, sizeof x);
    // `i` counts rounds and moves by 2, so four passes give the eight rounds: the first eight
    // lines of the body mix the columns of the 4x4 matrix, the next eight its rows. Each
    // assignment reads words changed just before it, so their order is fixed.
    for (int i = 0; i < 8; i += 2) {
        x[4] ^= rotl32(x[0] + x[12], 7), x[8] ^= rotl32(x[4] + x[0], 9);
        x[12] ^= rotl32(x[8] + x[4], 13), x[0] ^= rotl32(x[12] + x[8], 18);
        x[9] ^= rotl32(x[5] + x[1], 7), x[13] ^= rotl32(x[9] + x[5], 9);
        x[1] ^= rotl32(x[13] + x[9], 13), x[5] ^= rotl32(x[1] + x[13], 18);
        x[14] ^= rotl32(x[10] + x[6], 7), x[2] ^= rotl32(x[14] + x[10], 9);
        x[6] ^= rotl32(x[2] + x[14], 13), x[10] ^= rotl32(x[6] + x[2], 18);
        x[3] ^= rotl32(x[15] + x[11], 7), x[7] ^= rotl32(x[3] + x[15], 9);
        x[11] ^= rotl32(x[7] + x[3], 13), x[15] ^= rotl32(x[11] + x[7], 18);
        x[1] ^= rotl32(x[0] + x[3], 7), x[2] ^= rotl32(x[1] + x[0], 9);
        x[3] ^= rotl32(x[2] + x[1], 13), x[0] ^= rotl32(x[3] + x[2], 18);
        x[6] ^= rotl32(x[5] + x[4], 7), x[7] ^= rotl32(x[6] + x[5], 9);
        x[4] ^= rotl32(x[7] + x[6], 13), x[5] ^= rotl32(x[4] + x[7], 18);
        x[11] ^= rotl32(x[10] + x[9], 7), x[8] ^= rotl32(x[11] + x[10], 9);
        x[9] ^= rotl32(x[8] + x[11], 13), x[10] ^= rotl32(x[9] + x[8], 18);
        x[12] ^= rotl32(x[15] + x[14], 7), x[13] ^= rotl32(x[12] + x[15], 9);
        x[14] ^= rotl32(x[13] + x[12], 13), x[15] ^= rotl32(x[14] + x[13], 18);
    }
    // Adding the input back makes the core one-way; the rounds alone could be run backwards.
    for (int i = 0; i < 16; ++i) b[i] += x[i];
    wipe(x, sizeof x);
}

// BlockMix over 2r 64-byte blocks of words: `in` to `out` (distinct).
void block_mix(const uint32_t* in, uint32_t* out, uint32_t r) {
    uint32_t x[16];
    // The chain starts from the last input block; with r = 8 that is block 15, at word 240.
    std::memcpy(x, in + (2 * r - 1) * 16, sizeof x);
    // With r = 8, block 4 lands in slot 2 and block 5 in slot 8 + 2 = 10. Output slot r is written
    // at i = 1, before input block r is read, which is why the buffers must not overlap.
    for (uint32_t i = 0; i < 2 * r; ++i) {
        for (int k = 0; k < 16; ++k) x[k] ^= in[i * 16 + k];
        salsa20_8(x);
        // Even blocks to the first half, odd ones to the second.
        std::memcpy(out + ((i & 1) * r + i / 2) * 16, x, sizeof x);
    }
    wipe(x, sizeof x);
}

}  // namespace

bool scrypt(const unsigned char* password, size_t password_len, const unsigned char* salt, size_t salt_len,
            uint64_t n, uint32_t r, uint32_t p, unsigned char* out, size_t out_len) {
    // n & (n - 1) clears the lowest set bit, so it is zero just for powers of two: 16 & 15 = 0,
    // but 12 & 11 = 8.
    if (n < 2 || (n & (n - 1)) != 0 || r == 0 || p == 0 || out_len == 0) return false;
    const uint64_t words = 32ULL * r;  // one ROMix block
    // These products may wrap for huge arguments, but the limits on n, r and r * p below reject
    // those cases. Within the limits v_bytes is at most 2^62. For n = 16384 and r = 8 it is 16
    // MiB.
    const uint64_t v_bytes = n * words * 4, b_bytes = 128ULL * r * p;
    if (n > 0xFFFFFFFFULL || r > (1u << 24) || uint64_t{r} * p >= (1u << 30) || v_bytes > SIZE_MAX / 2 ||
        b_bytes > SIZE_MAX / 2)
        return false;
    auto* b = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(b_bytes)));
    auto* v = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(v_bytes)));
    auto* xy = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(words * 8)));
    // A failed allocation clears `ok`, which skips the derivation and the loops but still reaches
    // the cleanup.
    bool ok = b != nullptr && v != nullptr && xy != nullptr &&
              pbkdf2(HashAlg::sha256, password, password_len, salt, salt_len, 1, b, static_cast<size_t>(b_bytes));
    uint32_t* x = xy;
    uint32_t* y = xy + words;
    // The p blocks are independent and mixed in turn, so one V and one scratch pair serve them
    // all.
    for (uint32_t i = 0; ok && i < p; ++i) {
        unsigned char* block = b + 128ULL * r * i;
        for (uint64_t k = 0; k < words; ++k) x[k] = load_le32(block + 4 * k);
        for (uint64_t k = 0; k < n; ++k) {
            // Entry k of V is the state before mixing step k.
            std::memcpy(v + k * words, x, static_cast<size_t>(words * 4));
            block_mix(x, y, r);
            std::memcpy(x, y, static_cast<size_t>(words * 4));
        }
        for (uint64_t k = 0; k < n; ++k) {
            // Integerify: the last block's first word, modulo n (a power of two below 2^32).
            const uint64_t j = x[(2 * r - 1) * 16] & (n - 1);
            for (uint64_t w = 0; w < words; ++w) x[w] ^= v[j * words + w];
            block_mix(x, y, r);
            // The mix cannot run in place, so its result returns through `y`.
            std::memcpy(x, y, static_cast<size_t>(words * 4));
        }
        for (uint64_t k = 0; k < words; ++k) store_le32(block + 4 * k, x[k]);
    }
    // The mixed blocks are the salt of the final derivation.
    if (ok) ok = pbkdf2(HashAlg::sha256, password, password_len, b, static_cast<size_t>(b_bytes), 1, out, out_len);
    if (b != nullptr) wipe(b, static_cast<size_t>(b_bytes));
    if (v != nullptr) wipe(v, static_cast<size_t>(v_bytes));
    if (xy != nullptr) wipe(xy, static_cast<size_t>(words * 8));
    std::free(b);
    std::free(v);
    std::free(xy);
    return ok;
}

}  // namespace ecpki::crypto
