// SPDX-License-Identifier: Apache-2.0
// The PKCS#12 derivation over any of the hashes (the MAC keys of files
// whose MAC uses SHA-256 or wider; the core's own derivation serves SHA-1
// files of its own form). The iterated hashing runs on one prepared block.
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/password_kdf.h"
#include "crypto/sha1.h"

namespace ecpki::crypto {
namespace {

// Fills `n` bytes (a multiple of the block) with `src` repeated.
void repeat(unsigned char* dst, size_t n, const unsigned char* src, size_t src_len) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i % src_len];
}

}  // namespace

bool pkcs12_derive(HashAlg alg, const unsigned char* bmp, size_t bmp_len, const unsigned char* salt,
                   size_t salt_len, uint32_t iterations, uint8_t id, unsigned char* out, size_t out_len) {
    const size_t u = digest_size(alg), v = hash_block_size(alg);
    const size_t s_len = v * ((salt_len + v - 1) / v), p_len = v * ((bmp_len + v - 1) / v);
    if (out_len == 0 || s_len + p_len > kPkcs12KdfMaxInput) return false;

    unsigned char I[kPkcs12KdfMaxInput];
    const size_t i_len = s_len + p_len;
    repeat(I, s_len, salt, salt_len);
    repeat(I + s_len, p_len, bmp, bmp_len);
    unsigned char D[kMaxHashBlockSize];
    std::memset(D, id, v);

    unsigned char a[kMaxHashBlockSize];  // A, followed by its padding as one block
    unsigned char b[kMaxHashBlockSize];
    HashState s;
    for (;;) {
        Hash h(alg);
        h.update(D, v);
        h.update(I, i_len);
        h.final(a);
        if (iterations > 1) {
            if (alg == HashAlg::sha1) {
                sha1_rehash(a, iterations - 1);
            } else {
                hash_pad_final_block(alg, a, u, u);
                for (uint32_t n = 1; n < iterations; ++n) {
                    hash_state_init(alg, s);
                    hash_state_blocks(alg, s, a, 1);
                    hash_state_output(alg, s, a);
                }
            }
        }
        const size_t take = out_len < u ? out_len : u;
        std::memcpy(out, a, take);
        out += take;
        out_len -= take;
        if (out_len == 0) break;
        // I_j = (I_j + B + 1) mod 2^(8v) for every v-byte block of I.
        repeat(b, v, a, u);
        for (size_t j = 0; j < i_len; j += v) {
            unsigned carry = 1;
            for (size_t k = v; k-- > 0;) {
                carry += unsigned{I[j + k]} + b[k];
                I[j + k] = static_cast<unsigned char>(carry);
                carry >>= 8;
            }
        }
    }
    wipe(I, sizeof I);
    wipe(a, sizeof a);
    wipe(b, sizeof b);
    wipe(&s, sizeof s);
    return true;
}

}  // namespace ecpki::crypto
