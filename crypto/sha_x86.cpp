// SPDX-License-Identifier: Apache-2.0
// SHA-1 and SHA-256 on the x86 SHA extensions. Compiled into every x86
// build through per-function target attributes, so the rest of the library
// keeps the baseline instruction set; run only where cpu_detect() finds
// the extensions.
#include "crypto/sha_hw.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>
#include <utility>

#include "crypto/bytes.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"

#define ECPKI_SHA_X86 __attribute__((target("sha,sse4.1"), always_inline)) inline

namespace ecpki::crypto {
namespace {

// ---- SHA-1. A vector holds four message words with the first in the
// high lane, as the instructions take them; `abcd` holds a in the high
// lane, and `e` holds e in the high lane and zeros below it.

ECPKI_SHA_X86 __m128i sha1_load(const unsigned char* p) {
    const __m128i reverse_bytes = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse_bytes);
}

// Rounds 4i..4i+3 (i >= 1). m[i % 4] holds words 4(i-4).. until it is
// replaced by words 4i..; `previous` is abcd as it was before the last
// group, whose a becomes this group's e.
template <int i>
ECPKI_SHA_X86 void sha1_group(__m128i& abcd, __m128i& previous, __m128i (&m)[4]) {
    if constexpr (i >= 4) {
        m[i & 3] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(m[i & 3], m[(i + 1) & 3]), m[(i + 2) & 3]),
                                      m[(i + 3) & 3]);
    }
    const __m128i wk = _mm_sha1nexte_epu32(previous, m[i & 3]);
    previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, wk, i / 5);
}

template <int... i>
ECPKI_SHA_X86 void sha1_groups(__m128i& abcd, __m128i& previous, __m128i (&m)[4], std::integer_sequence<int, i...>) {
    (sha1_group<i + 1>(abcd, previous, m), ...);
}

// One block (its words in m) into the chaining value abcd, e.
ECPKI_SHA_X86 void sha1_block(__m128i& abcd, __m128i& e, __m128i (&m)[4]) {
    const __m128i abcd_in = abcd, e_in = e;
    __m128i previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e, m[0]), 0);
    sha1_groups(abcd, previous, m, std::make_integer_sequence<int, 19>{});
    e = _mm_sha1nexte_epu32(previous, e_in);
    abcd = _mm_add_epi32(abcd, abcd_in);
}

// ---- SHA-256. The chaining value is kept as (a, b, e, f) and (c, d, g, h),
// the pairs the instructions update; message vectors hold words in order,
// the first in the low lane.

template <int i>
ECPKI_SHA_X86 void sha256_group(__m128i& abef, __m128i& cdgh, __m128i (&m)[4]) {
    if constexpr (i >= 4) {
        const __m128i w7 = _mm_alignr_epi8(m[(i + 3) & 3], m[(i + 2) & 3], 4);
        m[i & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(m[i & 3], m[(i + 1) & 3]), w7),
                                        m[(i + 3) & 3]);
    }
    const __m128i wk =
        _mm_add_epi32(m[i & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * i)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
}

template <int... i>
ECPKI_SHA_X86 void sha256_groups(__m128i& abef, __m128i& cdgh, __m128i (&m)[4], std::integer_sequence<int, i...>) {
    (sha256_group<i>(abef, cdgh, m), ...);
}

// The chaining value as (a, b, e, f), (c, d, g, h) from eight words.
ECPKI_SHA_X86 void sha256_load_state(const uint32_t* state, __m128i& abef, __m128i& cdgh) {
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i badc = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    abef = _mm_alignr_epi8(badc, efgh, 8);
    cdgh = _mm_blend_epi16(efgh, badc, 0xF0);
}

// The chaining value as the words a..d and e..h in order, the first in the
// low lane: the form of message vectors, and of the state in memory.
ECPKI_SHA_X86 void sha256_words(__m128i abef, __m128i cdgh, __m128i& abcd, __m128i& efgh) {
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    abcd = _mm_blend_epi16(feba, dchg, 0xF0);
    efgh = _mm_alignr_epi8(dchg, feba, 8);
}

// A digest's words as message vectors: big-endian bytes to words in order.
ECPKI_SHA_X86 __m128i sha256_load(const unsigned char* p) {
    const __m128i swap_words = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), swap_words);
}
ECPKI_SHA_X86 void sha256_store(unsigned char* p, __m128i words) {
    const __m128i swap_words = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(words, swap_words));
}

// ---- Several independent chains at once. Each lane's rounds depend on
// the round before, so one chain keeps the SHA units waiting on their
// latency; the lanes' instructions interleave and fill those waits. The
// lane loops are unrolled, so every lane keeps its state in registers.

// One block for each lane (its words in m[lane]) into its chaining value.
template <int g, size_t N>
ECPKI_SHA_X86 void sha1_group_lanes(__m128i (&abcd)[N], __m128i (&previous)[N], __m128i (&m)[N][4]) {
#pragma GCC unroll 4
    for (size_t l = 0; l < N; ++l) sha1_group<g>(abcd[l], previous[l], m[l]);
}

template <size_t N, int... i>
ECPKI_SHA_X86 void sha1_groups_lanes(__m128i (&abcd)[N], __m128i (&previous)[N], __m128i (&m)[N][4],
                                     std::integer_sequence<int, i...>) {
    (sha1_group_lanes<i + 1, N>(abcd, previous, m), ...);
}

template <size_t N>
ECPKI_SHA_X86 void sha1_block_lanes(__m128i (&abcd)[N], __m128i (&e)[N], __m128i (&m)[N][4]) {
    __m128i abcd_in[N], e_in[N], previous[N];
#pragma GCC unroll 4
    for (size_t l = 0; l < N; ++l) {
        abcd_in[l] = abcd[l];
        e_in[l] = e[l];
        previous[l] = abcd[l];
        abcd[l] = _mm_sha1rnds4_epu32(abcd[l], _mm_add_epi32(e[l], m[l][0]), 0);
    }
    sha1_groups_lanes<N>(abcd, previous, m, std::make_integer_sequence<int, 19>{});
#pragma GCC unroll 4
    for (size_t l = 0; l < N; ++l) {
        e[l] = _mm_sha1nexte_epu32(previous[l], e_in[l]);
        abcd[l] = _mm_add_epi32(abcd[l], abcd_in[l]);
    }
}

template <size_t N>
ECPKI_SHA_X86 void sha1_rehash_lanes(unsigned char (*digests)[20], uint32_t times) {
    const __m128i init_abcd = _mm_set_epi32(static_cast<int>(kSha1Init[0]), static_cast<int>(kSha1Init[1]),
                                            static_cast<int>(kSha1Init[2]), static_cast<int>(kSha1Init[3]));
    const __m128i init_e = _mm_set_epi32(static_cast<int>(kSha1Init[4]), 0, 0, 0);
    const __m128i pad = _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0);
    const __m128i length = _mm_set_epi32(0, 0, 0, static_cast<int>(8 * kSha1DigestSize));
    __m128i abcd[N], e[N];
    for (size_t l = 0; l < N; ++l) {
        abcd[l] = sha1_load(digests[l]);
        e[l] = _mm_set_epi32(static_cast<int>(load_be32(digests[l] + 16)), 0, 0, 0);
    }
    for (; times > 0; --times) {
        __m128i m[N][4];
#pragma GCC unroll 4
        for (size_t l = 0; l < N; ++l) {
            m[l][0] = abcd[l];
            m[l][1] = _mm_or_si128(e[l], pad);
            m[l][2] = _mm_setzero_si128();
            m[l][3] = length;
            abcd[l] = init_abcd;
            e[l] = init_e;
        }
        sha1_block_lanes<N>(abcd, e, m);
    }
    const __m128i reverse_bytes = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    for (size_t l = 0; l < N; ++l) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(digests[l]), _mm_shuffle_epi8(abcd[l], reverse_bytes));
        store_be32(digests[l] + 16, static_cast<uint32_t>(_mm_extract_epi32(e[l], 3)));
    }
}

template <int g, size_t N>
ECPKI_SHA_X86 void sha256_group_lanes(__m128i (&abef)[N], __m128i (&cdgh)[N], __m128i (&m)[N][4]) {
#pragma GCC unroll 4
    for (size_t l = 0; l < N; ++l) sha256_group<g>(abef[l], cdgh[l], m[l]);
}

template <size_t N, int... i>
ECPKI_SHA_X86 void sha256_groups_lanes(__m128i (&abef)[N], __m128i (&cdgh)[N], __m128i (&m)[N][4],
                                       std::integer_sequence<int, i...>) {
    (sha256_group_lanes<i, N>(abef, cdgh, m), ...);
}

// One block per lane from the chaining values `from` (added in at the end).
template <size_t N>
ECPKI_SHA_X86 void sha256_block_lanes(const __m128i (&from_abef)[N], const __m128i (&from_cdgh)[N],
                                      __m128i (&abef)[N], __m128i (&cdgh)[N], __m128i (&m)[N][4]) {
    for (size_t l = 0; l < N; ++l) {
        abef[l] = from_abef[l];
        cdgh[l] = from_cdgh[l];
    }
    sha256_groups_lanes<N>(abef, cdgh, m, std::make_integer_sequence<int, 16>{});
    for (size_t l = 0; l < N; ++l) {
        abef[l] = _mm_add_epi32(abef[l], from_abef[l]);
        cdgh[l] = _mm_add_epi32(cdgh[l], from_cdgh[l]);
    }
}

// The message of a 32-byte digest after `prefix_blocks` whole blocks: its
// words, the padding and the bit length.
template <size_t N>
ECPKI_SHA_X86 void sha256_digest_message(const __m128i (&abef)[N], const __m128i (&cdgh)[N], uint32_t bits,
                                         __m128i (&m)[N][4]) {
    for (size_t l = 0; l < N; ++l) {
        sha256_words(abef[l], cdgh[l], m[l][0], m[l][1]);
        m[l][2] = _mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000u));
        m[l][3] = _mm_set_epi32(static_cast<int>(bits), 0, 0, 0);
    }
}

template <size_t N>
ECPKI_SHA_X86 void sha256_rehash_lanes(unsigned char (*digests)[32], uint32_t times) {
    __m128i init_abef[N], init_cdgh[N], abef[N], cdgh[N];
    for (size_t l = 0; l < N; ++l) {
        sha256_load_state(kSha256Init, init_abef[l], init_cdgh[l]);
        // The digest as a chaining value, so that the first message comes
        // from it as every later one does.
        uint32_t words[8];
        for (int k = 0; k < 8; ++k) words[k] = load_be32(digests[l] + 4 * k);
        sha256_load_state(words, abef[l], cdgh[l]);
    }
    for (; times > 0; --times) {
        __m128i m[N][4];
        sha256_digest_message<N>(abef, cdgh, 256, m);
        sha256_block_lanes<N>(init_abef, init_cdgh, abef, cdgh, m);
    }
    for (size_t l = 0; l < N; ++l) {
        __m128i abcd, efgh;
        sha256_words(abef[l], cdgh[l], abcd, efgh);
        sha256_store(digests[l], abcd);
        sha256_store(digests[l] + 16, efgh);
    }
}

template <size_t N>
ECPKI_SHA_X86 void pbkdf2_sha256_lanes(const uint32_t (*inner)[8], const uint32_t (*outer)[8],
                                       unsigned char (*u)[32], unsigned char (*t)[32], uint32_t times) {
    __m128i in_abef[N], in_cdgh[N], out_abef[N], out_cdgh[N], abef[N], cdgh[N], t_lo[N], t_hi[N];
    for (size_t l = 0; l < N; ++l) {
        sha256_load_state(inner[l], in_abef[l], in_cdgh[l]);
        sha256_load_state(outer[l], out_abef[l], out_cdgh[l]);
        uint32_t words[8];
        for (int k = 0; k < 8; ++k) words[k] = load_be32(u[l] + 4 * k);
        sha256_load_state(words, abef[l], cdgh[l]);
        t_lo[l] = sha256_load(t[l]);
        t_hi[l] = sha256_load(t[l] + 16);
    }
    // Both HMAC messages are one block: a digest after the pad block.
    constexpr uint32_t kBits = 8 * (64 + 32);
    for (; times > 0; --times) {
        __m128i m[N][4];
        sha256_digest_message<N>(abef, cdgh, kBits, m);
        sha256_block_lanes<N>(in_abef, in_cdgh, abef, cdgh, m);
        sha256_digest_message<N>(abef, cdgh, kBits, m);
        sha256_block_lanes<N>(out_abef, out_cdgh, abef, cdgh, m);
        for (size_t l = 0; l < N; ++l) {
            __m128i abcd, efgh;
            sha256_words(abef[l], cdgh[l], abcd, efgh);
            t_lo[l] = _mm_xor_si128(t_lo[l], abcd);
            t_hi[l] = _mm_xor_si128(t_hi[l], efgh);
        }
    }
    for (size_t l = 0; l < N; ++l) {
        __m128i abcd, efgh;
        sha256_words(abef[l], cdgh[l], abcd, efgh);
        sha256_store(u[l], abcd);
        sha256_store(u[l] + 16, efgh);
        sha256_store(t[l], t_lo[l]);
        sha256_store(t[l] + 16, t_hi[l]);
    }
}

}  // namespace

// Up to four lanes at once: the SHA units' latency is about four times
// their issue interval, so more lanes gain nothing while their state no
// longer fits the sixteen vector registers.
__attribute__((target("sha,sse4.1"))) void sha1_rehash_lanes_hw(unsigned char (*digests)[20], size_t lanes,
                                                                 uint32_t times) {
    for (; lanes >= 4; lanes -= 4, digests += 4) sha1_rehash_lanes<4>(digests, times);
    if (lanes == 3) sha1_rehash_lanes<3>(digests, times);
    if (lanes == 2) sha1_rehash_lanes<2>(digests, times);
    if (lanes == 1) sha1_rehash_lanes<1>(digests, times);
}

__attribute__((target("sha,sse4.1"))) void sha256_rehash_lanes_hw(unsigned char (*digests)[32], size_t lanes,
                                                                   uint32_t times) {
    for (; lanes >= 4; lanes -= 4, digests += 4) sha256_rehash_lanes<4>(digests, times);
    if (lanes == 3) sha256_rehash_lanes<3>(digests, times);
    if (lanes == 2) sha256_rehash_lanes<2>(digests, times);
    if (lanes == 1) sha256_rehash_lanes<1>(digests, times);
}

__attribute__((target("sha,sse4.1"))) void pbkdf2_sha256_lanes_hw(const uint32_t (*inner)[8],
                                                                   const uint32_t (*outer)[8],
                                                                   unsigned char (*u)[32], unsigned char (*t)[32],
                                                                   size_t lanes, uint32_t times) {
    for (; lanes >= 4; lanes -= 4, inner += 4, outer += 4, u += 4, t += 4)
        pbkdf2_sha256_lanes<4>(inner, outer, u, t, times);
    if (lanes == 3) pbkdf2_sha256_lanes<3>(inner, outer, u, t, times);
    if (lanes == 2) pbkdf2_sha256_lanes<2>(inner, outer, u, t, times);
    if (lanes == 1) pbkdf2_sha256_lanes<1>(inner, outer, u, t, times);
}

__attribute__((target("sha,sse4.1"))) void sha1_blocks_hw(uint32_t state[5], const unsigned char* data,
                                                           size_t blocks) {
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks > 0; --blocks, data += kSha1BlockSize) {
        __m128i m[4] = {sha1_load(data), sha1_load(data + 16), sha1_load(data + 32), sha1_load(data + 48)};
        sha1_block(abcd, e, m);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

// The message of every round is the last digest: its first four words are
// abcd as it stands, the fifth is e, and the padding and the length of a
// 20-byte message fill the rest. Nothing leaves the registers.
__attribute__((target("sha,sse4.1"))) void sha1_rehash_hw(unsigned char digest[20], uint32_t times) {
    if (times == 0) return;
    const __m128i init_abcd = _mm_set_epi32(static_cast<int>(kSha1Init[0]), static_cast<int>(kSha1Init[1]),
                                            static_cast<int>(kSha1Init[2]), static_cast<int>(kSha1Init[3]));
    const __m128i init_e = _mm_set_epi32(static_cast<int>(kSha1Init[4]), 0, 0, 0);
    const __m128i pad = _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0);
    const __m128i length = _mm_set_epi32(0, 0, 0, static_cast<int>(8 * kSha1DigestSize));
    __m128i abcd = sha1_load(digest);
    __m128i e = _mm_set_epi32(static_cast<int>(load_be32(digest + 16)), 0, 0, 0);
    for (; times > 0; --times) {
        __m128i m[4] = {abcd, _mm_or_si128(e, pad), _mm_setzero_si128(), length};
        abcd = init_abcd;
        e = init_e;
        sha1_block(abcd, e, m);
    }
    const __m128i reverse_bytes = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digest), _mm_shuffle_epi8(abcd, reverse_bytes));
    store_be32(digest + 16, static_cast<uint32_t>(_mm_extract_epi32(e, 3)));
}

__attribute__((target("sha,sse4.1"))) void sha256_blocks_hw(uint32_t state[8], const unsigned char* data,
                                                             size_t blocks) {
    const __m128i swap_words = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i badc = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(badc, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, badc, 0xF0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        __m128i m[4];
        for (int k = 0; k < 4; ++k)
            m[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k)), swap_words);
        sha256_groups(abef, cdgh, m, std::make_integer_sequence<int, 16>{});
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

}  // namespace ecpki::crypto

#endif
