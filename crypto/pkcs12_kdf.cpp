// SPDX-License-Identifier: Apache-2.0
// The PKCS#12 derivation over any of the hashes, one derivation or several
// at once. Each output block is a chain of iterated hashing on one prepared
// block; the chains of independent derivations run side by side, which is
// where the time goes.
#include <algorithm>
#include <utility>
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/chain_rounds.h"
#include "crypto/password_kdf.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"

namespace ecpki::crypto {
namespace {

// Fills `n` bytes (a multiple of the block) with `src` repeated.
void repeat(unsigned char* dst, size_t n, const unsigned char* src, size_t src_len) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i % src_len];
}

// Chains run this many at a time.
constexpr size_t kLanes = 4;

// One derivation under way: its I, and how much of its output is left.
struct Chain {
    const Pkcs12Job* job = nullptr;
    unsigned char I[kPkcs12KdfMaxInput];
    size_t i_len = 0;
    unsigned char* out = nullptr;
    size_t left = 0;
    ~Chain() { wipe(I, sizeof I); }
};

bool accepted(HashAlg alg, const Pkcs12Job& j, size_t& s_len, size_t& p_len) {
    const size_t v = hash_block_size(alg);
    s_len = v * ((j.salt_len + v - 1) / v);
    p_len = v * ((j.bmp_len + v - 1) / v);
    return j.out_len != 0 && s_len + p_len <= kPkcs12KdfMaxInput;
}

// The lanes' rehashing on the SHA instructions, which take digest-sized rows.
template <size_t kDigest, void (*Lanes)(unsigned char (*)[kDigest], size_t, uint32_t)>
void rehash_on_lanes(unsigned char (*a)[kMaxHashBlockSize], size_t lanes, uint32_t times) {
    unsigned char d[kLanes][kDigest];
    for (size_t l = 0; l < lanes; ++l) std::memcpy(d[l], a[l], kDigest);
    Lanes(d, lanes, times);
    for (size_t l = 0; l < lanes; ++l) std::memcpy(a[l], d[l], kDigest);
    wipe(d, sizeof d);
}

// Iterates `lanes` first hashes A (digest-sized, at a[l]) `times` times.
void rehash(HashAlg alg, unsigned char (*a)[kMaxHashBlockSize], size_t lanes, uint32_t times) {
    if (alg == HashAlg::sha1) return rehash_on_lanes<20, sha1_rehash_lanes>(a, lanes, times);
    if (alg == HashAlg::sha256) return rehash_on_lanes<32, sha256_rehash_lanes>(a, lanes, times);
    const size_t u = digest_size(alg);
    HashState s;
    for (size_t l = 0; l < lanes; ++l) {
        hash_pad_final_block(alg, a[l], u, u);
        for (uint32_t n = 0; n < times; ++n) {
            hash_state_init(alg, s);
            hash_state_blocks(alg, s, a[l], 1);
            hash_state_output(alg, s, a[l]);
        }
    }
    wipe(&s, sizeof s);
}

// One output block of each of `lanes` chains of one iteration count.
void step(HashAlg alg, Chain* const* lane, size_t lanes) {
    const size_t u = digest_size(alg), v = hash_block_size(alg);
    unsigned char a[kLanes][kMaxHashBlockSize];  // A, then room for its padding as one block
    unsigned char D[kMaxHashBlockSize];
    for (size_t l = 0; l < lanes; ++l) {
        std::memset(D, lane[l]->job->id, v);
        Hash h(alg);
        h.update(D, v);
        h.update(lane[l]->I, lane[l]->i_len);
        h.final(a[l]);
    }
    const uint32_t iterations = lane[0]->job->iterations;
    if (iterations > 1) rehash(alg, a, lanes, iterations - 1);
    unsigned char b[kMaxHashBlockSize];
    for (size_t l = 0; l < lanes; ++l) {
        Chain& c = *lane[l];
        const size_t take = c.left < u ? c.left : u;
        std::memcpy(c.out, a[l], take);
        c.out += take;
        c.left -= take;
        if (c.left == 0) continue;
        // I_j = (I_j + B + 1) mod 2^(8v) for every v-byte block of I.
        repeat(b, v, a[l], u);
        for (size_t j = 0; j < c.i_len; j += v) {
            unsigned carry = 1;
            for (size_t k = v; k-- > 0;) {
                carry += unsigned{c.I[j + k]} + b[k];
                c.I[j + k] = static_cast<unsigned char>(carry);
                carry >>= 8;
            }
        }
    }
    wipe(a, sizeof a);
    wipe(b, sizeof b);
}

}  // namespace

bool pkcs12_derive_many(HashAlg alg, const Pkcs12Job* jobs, size_t count) {
    size_t s_len = 0, p_len = 0;
    for (size_t i = 0; i < count; ++i)
        if (!accepted(alg, jobs[i], s_len, p_len)) return false;
    // The jobs with the most output blocks first, so that the longest
    // chains of blocks start in the first round.
    const Pkcs12Job* order[64];
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(count - done, sizeof order / sizeof order[0]);
        for (size_t i = 0; i < n; ++i) order[i] = &jobs[done + i];
        // Insertion sort, stable, on a handful of jobs (no buffer to allocate).
        for (size_t i = 1; i < n; ++i)
            for (size_t j = i; j > 0 && order[j - 1]->out_len < order[j]->out_len; --j) std::swap(order[j - 1], order[j]);
        for (size_t at = 0; at < n; at += kLanes) {
            Chain chains[kLanes];
            const size_t k = std::min(kLanes, n - at);
            for (size_t c = 0; c < k; ++c) {
                const Pkcs12Job& j = *order[at + c];
                accepted(alg, j, s_len, p_len);
                chains[c].job = &j;
                chains[c].i_len = s_len + p_len;
                repeat(chains[c].I, s_len, j.salt, j.salt_len);
                repeat(chains[c].I + s_len, p_len, j.bmp, j.bmp_len);
                chains[c].out = j.out;
                chains[c].left = j.out_len;
            }
            run_chain_rounds<kLanes>(chains, k, [alg](Chain* const* group, size_t g) { step(alg, group, g); });
        }
        done += n;
    }
    return true;
}

bool pkcs12_derive(HashAlg alg, const unsigned char* bmp, size_t bmp_len, const unsigned char* salt,
                   size_t salt_len, uint32_t iterations, uint8_t id, unsigned char* out, size_t out_len) {
    const Pkcs12Job job{bmp, bmp_len, salt, salt_len, iterations, id, out, out_len};
    return pkcs12_derive_many(alg, &job, 1);
}

}  // namespace ecpki::crypto
