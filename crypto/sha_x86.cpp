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

}  // namespace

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
