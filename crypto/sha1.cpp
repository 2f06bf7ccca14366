// SPDX-License-Identifier: Apache-2.0
// SHA-1: streaming context, one-shot form, the portable unrolled compression
// that takes whole runs of blocks straight from the caller's buffer, the
// iterated rehash of a digest, and the choice of the hardware forms.
#include "crypto/sha1.h"

#include <cstring>

#include "crypto/bytes.h"
#include "crypto/cpu.h"
#include "crypto/sha_hw.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ecpki::crypto {
namespace {

constexpr uint32_t round_constant(int t) {
    return t < 20 ? 0x5A827999u : t < 40 ? 0x6ED9EBA1u : t < 60 ? 0x8F1BBCDCu : 0xCA62C1D6u;
}

template <int t>
inline uint32_t round_function(uint32_t b, uint32_t c, uint32_t d) {
    if constexpr (t < 20) return d ^ (b & (c ^ d));
    else if constexpr (t >= 40 && t < 60) return (b & c) + (d & (b ^ c));
    else return b ^ c ^ d;
}

// The 80 steps in straight-line code; the five working variables change
// roles from one step to the next instead of being moved.
#define SHA1_STEPS \
    STEP(a, b, c, d, e, 0) \
    STEP(e, a, b, c, d, 1) \
    STEP(d, e, a, b, c, 2) \
    STEP(c, d, e, a, b, 3) \
    STEP(b, c, d, e, a, 4) \
    STEP(a, b, c, d, e, 5) \
    STEP(e, a, b, c, d, 6) \
    STEP(d, e, a, b, c, 7) \
    STEP(c, d, e, a, b, 8) \
    STEP(b, c, d, e, a, 9) \
    STEP(a, b, c, d, e, 10) \
    STEP(e, a, b, c, d, 11) \
    STEP(d, e, a, b, c, 12) \
    STEP(c, d, e, a, b, 13) \
    STEP(b, c, d, e, a, 14) \
    STEP(a, b, c, d, e, 15) \
    STEP(e, a, b, c, d, 16) \
    STEP(d, e, a, b, c, 17) \
    STEP(c, d, e, a, b, 18) \
    STEP(b, c, d, e, a, 19) \
    STEP(a, b, c, d, e, 20) \
    STEP(e, a, b, c, d, 21) \
    STEP(d, e, a, b, c, 22) \
    STEP(c, d, e, a, b, 23) \
    STEP(b, c, d, e, a, 24) \
    STEP(a, b, c, d, e, 25) \
    STEP(e, a, b, c, d, 26) \
    STEP(d, e, a, b, c, 27) \
    STEP(c, d, e, a, b, 28) \
    STEP(b, c, d, e, a, 29) \
    STEP(a, b, c, d, e, 30) \
    STEP(e, a, b, c, d, 31) \
    STEP(d, e, a, b, c, 32) \
    STEP(c, d, e, a, b, 33) \
    STEP(b, c, d, e, a, 34) \
    STEP(a, b, c, d, e, 35) \
    STEP(e, a, b, c, d, 36) \
    STEP(d, e, a, b, c, 37) \
    STEP(c, d, e, a, b, 38) \
    STEP(b, c, d, e, a, 39) \
    STEP(a, b, c, d, e, 40) \
    STEP(e, a, b, c, d, 41) \
    STEP(d, e, a, b, c, 42) \
    STEP(c, d, e, a, b, 43) \
    STEP(b, c, d, e, a, 44) \
    STEP(a, b, c, d, e, 45) \
    STEP(e, a, b, c, d, 46) \
    STEP(d, e, a, b, c, 47) \
    STEP(c, d, e, a, b, 48) \
    STEP(b, c, d, e, a, 49) \
    STEP(a, b, c, d, e, 50) \
    STEP(e, a, b, c, d, 51) \
    STEP(d, e, a, b, c, 52) \
    STEP(c, d, e, a, b, 53) \
    STEP(b, c, d, e, a, 54) \
    STEP(a, b, c, d, e, 55) \
    STEP(e, a, b, c, d, 56) \
    STEP(d, e, a, b, c, 57) \
    STEP(c, d, e, a, b, 58) \
    STEP(b, c, d, e, a, 59) \
    STEP(a, b, c, d, e, 60) \
    STEP(e, a, b, c, d, 61) \
    STEP(d, e, a, b, c, 62) \
    STEP(c, d, e, a, b, 63) \
    STEP(b, c, d, e, a, 64) \
    STEP(a, b, c, d, e, 65) \
    STEP(e, a, b, c, d, 66) \
    STEP(d, e, a, b, c, 67) \
    STEP(c, d, e, a, b, 68) \
    STEP(b, c, d, e, a, 69) \
    STEP(a, b, c, d, e, 70) \
    STEP(e, a, b, c, d, 71) \
    STEP(d, e, a, b, c, 72) \
    STEP(c, d, e, a, b, 73) \
    STEP(b, c, d, e, a, 74) \
    STEP(a, b, c, d, e, 75) \
    STEP(e, a, b, c, d, 76) \
    STEP(d, e, a, b, c, 77) \
    STEP(c, d, e, a, b, 78) \
    STEP(b, c, d, e, a, 79)

#if defined(__SSE2__)

// With SSE2 (every x86-64) the message schedule is expanded four words at a
// time in vector registers, interleaved with the steps: the group of words
// needed 16 steps later is made during the current four steps, and W + K
// goes through a small table that the steps read from.
inline __m128i rotl_lanes(__m128i x, int n) {
    return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

inline __m128i load_be_lanes(const unsigned char* p) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

// Stores W + K for words t..t+3. The empty asm keeps the compiler from
// turning the table into lane extractions, which cost more than the loads.
inline void store_wk(uint32_t* wk, int t, __m128i w) {
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + t),
                    _mm_add_epi32(w, _mm_set1_epi32(static_cast<int>(round_constant(t)))));
    __asm__("" : : "r"(wk) : "memory");
}

// After step t, words t+13..t+16 are made from the sixteen before them
// (v0 oldest). The fourth word needs the first of the same group, which is
// folded in afterwards.
template <int t>
inline void expand_after(__m128i& v0, __m128i& v1, __m128i& v2, __m128i& v3, uint32_t* wk) {
    if constexpr (t % 4 == 3 && t + 13 < 80) {
        const __m128i w3 = _mm_srli_si128(v3, 4);  // W[i-3], W[i-2], W[i-1], 0
        const __m128i w14 =                        // W[i-14] .. W[i-11]
            _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(v0), _mm_castsi128_pd(v1), 1));
        const __m128i m = _mm_xor_si128(_mm_xor_si128(w3, v2), _mm_xor_si128(w14, v0));
        const __m128i fix = rotl_lanes(_mm_slli_si128(m, 12), 2);
        const __m128i w = _mm_xor_si128(rotl_lanes(m, 1), fix);
        store_wk(wk, t + 13, w);
        v0 = v1;
        v1 = v2;
        v2 = v3;
        v3 = w;
    }
}

// Out of line, so that its two callers share one copy of the 80 steps.
__attribute__((noinline)) void compress(uint32_t* state, const unsigned char* data, size_t blocks) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    alignas(16) uint32_t wk[80];
    for (; blocks > 0; --blocks, data += kSha1BlockSize) {
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
        __m128i v0 = load_be_lanes(data), v1 = load_be_lanes(data + 16), v2 = load_be_lanes(data + 32),
                v3 = load_be_lanes(data + 48);
        store_wk(wk, 0, v0);
        store_wk(wk, 4, v1);
        store_wk(wk, 8, v2);
        store_wk(wk, 12, v3);
#define STEP(a, b, c, d, e, t)                                          \
    e += rotl32(a, 5) + round_function<t>(b, c, d) + wk[t];            \
    b = rotl32(b, 30);                                                  \
    expand_after<t>(v0, v1, v2, v3, wk);
        SHA1_STEPS
#undef STEP
        a += a0;
        b += b0;
        c += c0;
        d += d0;
        e += e0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
    state[4] = e;
    wipe(wk, sizeof wk);
}

#else

// The schedule as a ring of sixteen words: word t >= 16 replaces word t-16.
template <int t>
inline uint32_t schedule_word(uint32_t (&w)[16], const unsigned char* block) {
    if constexpr (t < 16) {
        w[t] = load_be32(block + 4 * t);
    } else {
        w[t & 15] = rotl32(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    }
    return w[t & 15];
}

// Out of line, so that its two callers share one copy of the 80 steps.
__attribute__((noinline)) void compress(uint32_t* state, const unsigned char* data, size_t blocks) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    uint32_t w[16];
    for (; blocks > 0; --blocks, data += kSha1BlockSize) {
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
#define STEP(a, b, c, d, e, t)                                                                   \
    e += rotl32(a, 5) + round_function<t>(b, c, d) + schedule_word<t>(w, data) + round_constant(t); \
    b = rotl32(b, 30);
        SHA1_STEPS
#undef STEP
        a += a0;
        b += b0;
        c += c0;
        d += d0;
        e += e0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
    state[4] = e;
    wipe(w, sizeof w);
}

#endif

#undef SHA1_STEPS

}  // namespace

void sha1_blocks_portable(uint32_t state[5], const unsigned char* data, size_t blocks) {
    if (blocks != 0) compress(state, data, blocks);
}

void sha1_rehash_portable(unsigned char digest[20], uint32_t times) {
    if (times == 0) return;
    // The one block of a 20-byte message: the digest, then padding and the
    // length (160 bits), which stay the same for every round.
    unsigned char block[kSha1BlockSize] = {};
    std::memcpy(block, digest, kSha1DigestSize);
    block[kSha1DigestSize] = 0x80;
    block[kSha1BlockSize - 1] = 8 * kSha1DigestSize;
    uint32_t state[5];
    for (; times > 0; --times) {
        std::memcpy(state, kSha1Init, sizeof state);
        compress(state, block, 1);
        for (int i = 0; i < 5; ++i) store_be32(block + 4 * i, state[i]);
    }
    std::memcpy(digest, block, kSha1DigestSize);
    wipe(block, sizeof block);
    wipe(state, sizeof state);
}

void sha1_blocks(uint32_t state[5], const unsigned char* data, size_t blocks) {
    if (blocks == 0) return;
#if ECPKI_SHA_HW
    if ((cpu_features() & kCpuSha1) != 0) {
        sha1_blocks_hw(state, data, blocks);
        return;
    }
#endif
    compress(state, data, blocks);
}

void sha1_compress(SHA1_CTX* ctx, const unsigned char* data, size_t blocks) { sha1_blocks(ctx->state, data, blocks); }

void sha1_rehash(unsigned char digest[20], uint32_t times) {
#if ECPKI_SHA_HW
    if ((cpu_features() & kCpuSha1) != 0) {
        sha1_rehash_hw(digest, times);
        return;
    }
#endif
    sha1_rehash_portable(digest, times);
}

void sha1_rehash_lanes(unsigned char (*digests)[20], size_t lanes, uint32_t times) {
    if (times == 0) return;
#if ECPKI_SHA_HW
    if ((cpu_features() & kCpuSha1) != 0) {
        sha1_rehash_lanes_hw(digests, lanes, times);
        return;
    }
#endif
    for (size_t l = 0; l < lanes; ++l) sha1_rehash_portable(digests[l], times);
}

}  // namespace ecpki::crypto

using ecpki::crypto::kSha1BlockSize;
using ecpki::crypto::sha1_compress;

extern "C" ECPKI_API int SHA1_Init(SHA1_CTX* ctx) {
    if (ctx == nullptr) return 0;
    std::memset(ctx, 0, sizeof *ctx);
    std::memcpy(ctx->state, ecpki::crypto::kSha1Init, sizeof ctx->state);
    return 1;
}

extern "C" ECPKI_API int SHA1_UPDATE(SHA1_CTX* ctx, const unsigned char* data, uint32_t len) {
    if (ctx == nullptr || (data == nullptr && len != 0)) return 0;
    if (len == 0) return 1;
    const uint32_t low = ctx->bit_count_low + (len << 3);
    if (low < ctx->bit_count_low) ++ctx->bit_count_high;
    ctx->bit_count_low = low;
    ctx->bit_count_high += len >> 29;

    if (ctx->block_used != 0) {
        const uint32_t room = 64u - ctx->block_used;
        if (len < room) {
            std::memcpy(ctx->block + ctx->block_used, data, len);
            ctx->block_used += len;
            return 1;
        }
        std::memcpy(ctx->block + ctx->block_used, data, room);
        sha1_compress(ctx, ctx->block, 1);
        ctx->block_used = 0;
        std::memset(ctx->block, 0, sizeof ctx->block);
        data += room;
        len -= room;
        if (len == 0) return 1;
    }
    const uint32_t whole = len / 64u;
    if (whole > 0) {
        sha1_compress(ctx, data, whole);
        data += size_t{whole} * 64u;
        len %= 64u;
    }
    std::memcpy(ctx->block, data, len);
    ctx->block_used = len;
    return 1;
}

extern "C" ECPKI_API int SHA1_FINAL(unsigned char* out, SHA1_CTX* ctx) {
    if (out == nullptr || ctx == nullptr) return 0;
    using ecpki::crypto::store_be32;
    uint32_t used = ctx->block_used;
    ctx->block[used++] = 0x80;
    if (used > 56) {
        std::memset(ctx->block + used, 0, kSha1BlockSize - used);
        sha1_compress(ctx, ctx->block, 1);
        used = 0;
    }
    std::memset(ctx->block + used, 0, 56 - used);
    store_be32(ctx->block + 56, ctx->bit_count_high);
    store_be32(ctx->block + 60, ctx->bit_count_low);
    sha1_compress(ctx, ctx->block, 1);
    ctx->block_used = 0;
    std::memset(ctx->block, 0, sizeof ctx->block);
    for (int i = 0; i < 5; ++i) store_be32(out + 4 * i, ctx->state[i]);
    return 1;
}

// The one-shot form skips the context: whole blocks straight from `data`,
// then the tail and the padding in one or two blocks on the stack.
extern "C" ECPKI_API unsigned char* sha1(const unsigned char* data, uint32_t len, unsigned char* out) {
    if ((data == nullptr && len != 0) || out == nullptr) return nullptr;
    using namespace ecpki::crypto;
    uint32_t state[5];
    std::memcpy(state, kSha1Init, sizeof state);
    const size_t whole = len / kSha1BlockSize, tail = len % kSha1BlockSize;
    sha1_blocks(state, data, whole);
    unsigned char last[2 * kSha1BlockSize] = {};
    if (tail != 0) std::memcpy(last, data + whole * kSha1BlockSize, tail);
    last[tail] = 0x80;
    const size_t last_len = tail < kSha1BlockSize - 8 ? kSha1BlockSize : 2 * kSha1BlockSize;
    const uint64_t bits = uint64_t{len} * 8;
    store_be32(last + last_len - 8, static_cast<uint32_t>(bits >> 32));
    store_be32(last + last_len - 4, static_cast<uint32_t>(bits));
    sha1_blocks(state, last, last_len / kSha1BlockSize);
    // Only now is the digest written: `out` may be `data`.
    for (int i = 0; i < 5; ++i) store_be32(out + 4 * i, state[i]);
    wipe(last, sizeof last);
    wipe(state, sizeof state);
    return out;
}
