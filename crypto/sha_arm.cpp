// SPDX-License-Identifier: Apache-2.0
// SHA-1 and SHA-256 on the ARMv8 SHA instructions in 32-bit ARM state.
// Compiled into every 32-bit ARM build for ARMv8-A with its cryptographic
// extension through a target pragma, so the rest of the library keeps the
// baseline instruction set; run only where the kernel reports the
// instructions (cpu_detect()).
#include "crypto/sha_hw.h"

#if defined(__arm__) && defined(__linux__)

#include <arm_neon.h>

#include <cstring>
#include <utility>

#include "crypto/bytes.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"

#pragma GCC push_options
#pragma GCC target("arch=armv8-a+crypto")

#define ECPKI_SHA_ARM __attribute__((always_inline)) inline

namespace ecpki::crypto {
namespace {

// Message vectors hold four words in order, the first in lane 0, and so
// does abcd (a in lane 0).
ECPKI_SHA_ARM uint32x4_t load_words(const unsigned char* p) {
    return vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p)));
}

// ---- SHA-1

constexpr uint32_t kSha1K[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};

// Rounds 4i..4i+3. m[i % 4] holds words 4(i-4).. until it is replaced by
// words 4i..; e is this group's e, and the next group's is the rotated a
// of the abcd this group starts from.
template <int i>
ECPKI_SHA_ARM void sha1_group(uint32x4_t& abcd, uint32_t& e, uint32x4_t (&m)[4]) {
    if constexpr (i >= 4) m[i & 3] = vsha1su1q_u32(vsha1su0q_u32(m[i & 3], m[(i + 1) & 3], m[(i + 2) & 3]), m[(i + 3) & 3]);
    const uint32x4_t wk = vaddq_u32(m[i & 3], vdupq_n_u32(kSha1K[i / 5]));
    const uint32_t next_e = vsha1h_u32(vgetq_lane_u32(abcd, 0));
    if constexpr (i < 5) abcd = vsha1cq_u32(abcd, e, wk);
    else if constexpr (i >= 10 && i < 15) abcd = vsha1mq_u32(abcd, e, wk);
    else abcd = vsha1pq_u32(abcd, e, wk);
    e = next_e;
}

template <int... i>
ECPKI_SHA_ARM void sha1_groups(uint32x4_t& abcd, uint32_t& e, uint32x4_t (&m)[4], std::integer_sequence<int, i...>) {
    (sha1_group<i>(abcd, e, m), ...);
}

ECPKI_SHA_ARM void sha1_block(uint32x4_t& abcd, uint32_t& e, uint32x4_t (&m)[4]) {
    const uint32x4_t abcd_in = abcd;
    const uint32_t e_in = e;
    sha1_groups(abcd, e, m, std::make_integer_sequence<int, 20>{});
    abcd = vaddq_u32(abcd, abcd_in);
    e += e_in;
}

// ---- SHA-256: the chaining value as (a, b, c, d) and (e, f, g, h).

template <int i>
ECPKI_SHA_ARM void sha256_group(uint32x4_t& abcd, uint32x4_t& efgh, uint32x4_t (&m)[4]) {
    if constexpr (i >= 4)
        m[i & 3] = vsha256su1q_u32(vsha256su0q_u32(m[i & 3], m[(i + 1) & 3]), m[(i + 2) & 3], m[(i + 3) & 3]);
    const uint32x4_t wk = vaddq_u32(m[i & 3], vld1q_u32(kSha256K + 4 * i));
    const uint32x4_t abcd_before = abcd;
    abcd = vsha256hq_u32(abcd, efgh, wk);
    efgh = vsha256h2q_u32(efgh, abcd_before, wk);
}

template <int... i>
ECPKI_SHA_ARM void sha256_groups(uint32x4_t& abcd, uint32x4_t& efgh, uint32x4_t (&m)[4],
                                 std::integer_sequence<int, i...>) {
    (sha256_group<i>(abcd, efgh, m), ...);
}

// ---- Several independent chains at once, their rounds interleaved so
// that each lane's instructions fill the others' latency (see sha_x86.cpp).

template <int i, size_t N>
ECPKI_SHA_ARM void sha1_group_lanes(uint32x4_t (&abcd)[N], uint32_t (&e)[N], uint32x4_t (&m)[N][4]) {
#pragma GCC unroll 4
    for (size_t l = 0; l < N; ++l) sha1_group<i>(abcd[l], e[l], m[l]);
}

template <size_t N, int... i>
ECPKI_SHA_ARM void sha1_groups_lanes(uint32x4_t (&abcd)[N], uint32_t (&e)[N], uint32x4_t (&m)[N][4],
                                     std::integer_sequence<int, i...>) {
    (sha1_group_lanes<i, N>(abcd, e, m), ...);
}

template <size_t N>
ECPKI_SHA_ARM void sha1_rehash_lanes(unsigned char (*digests)[20], uint32_t times) {
    const uint32x4_t init_abcd = vld1q_u32(kSha1Init);
    const uint32x4_t length = vsetq_lane_u32(static_cast<uint32_t>(8 * kSha1DigestSize), vdupq_n_u32(0), 3);
    uint32x4_t abcd[N];
    uint32_t e[N];
    for (size_t l = 0; l < N; ++l) {
        abcd[l] = load_words(digests[l]);
        e[l] = load_be32(digests[l] + 16);
    }
    for (; times > 0; --times) {
        uint32x4_t m[N][4];
        uint32x4_t abcd_in[N];
        uint32_t e_in[N];
#pragma GCC unroll 4
        for (size_t l = 0; l < N; ++l) {
            m[l][0] = abcd[l];
            m[l][1] = vsetq_lane_u32(0x80000000u, vsetq_lane_u32(e[l], vdupq_n_u32(0), 0), 1);
            m[l][2] = vdupq_n_u32(0);
            m[l][3] = length;
            abcd[l] = abcd_in[l] = init_abcd;
            e[l] = e_in[l] = kSha1Init[4];
        }
        sha1_groups_lanes<N>(abcd, e, m, std::make_integer_sequence<int, 20>{});
#pragma GCC unroll 4
        for (size_t l = 0; l < N; ++l) {
            abcd[l] = vaddq_u32(abcd[l], abcd_in[l]);
            e[l] += e_in[l];
        }
    }
    for (size_t l = 0; l < N; ++l) {
        vst1q_u8(digests[l], vrev32q_u8(vreinterpretq_u8_u32(abcd[l])));
        store_be32(digests[l] + 16, e[l]);
    }
}

template <int i, size_t N>
ECPKI_SHA_ARM void sha256_group_lanes(uint32x4_t (&abcd)[N], uint32x4_t (&efgh)[N], uint32x4_t (&m)[N][4]) {
#pragma GCC unroll 4
    for (size_t l = 0; l < N; ++l) sha256_group<i>(abcd[l], efgh[l], m[l]);
}

template <size_t N, int... i>
ECPKI_SHA_ARM void sha256_groups_lanes(uint32x4_t (&abcd)[N], uint32x4_t (&efgh)[N], uint32x4_t (&m)[N][4],
                                       std::integer_sequence<int, i...>) {
    (sha256_group_lanes<i, N>(abcd, efgh, m), ...);
}

// One block per lane: the message of a 32-byte digest (the lane's state
// as it stands, the padding and `bits`) from the chaining values `from`.
template <size_t N>
ECPKI_SHA_ARM void sha256_digest_block_lanes(const uint32x4_t* from_abcd, const uint32x4_t* from_efgh,
                                             uint32x4_t (&abcd)[N], uint32x4_t (&efgh)[N], uint32_t bits) {
    uint32x4_t m[N][4];
#pragma GCC unroll 4
    for (size_t l = 0; l < N; ++l) {
        m[l][0] = abcd[l];
        m[l][1] = efgh[l];
        m[l][2] = vsetq_lane_u32(0x80000000u, vdupq_n_u32(0), 0);
        m[l][3] = vsetq_lane_u32(bits, vdupq_n_u32(0), 3);
        abcd[l] = from_abcd[l];
        efgh[l] = from_efgh[l];
    }
    sha256_groups_lanes<N>(abcd, efgh, m, std::make_integer_sequence<int, 16>{});
#pragma GCC unroll 4
    for (size_t l = 0; l < N; ++l) {
        abcd[l] = vaddq_u32(abcd[l], from_abcd[l]);
        efgh[l] = vaddq_u32(efgh[l], from_efgh[l]);
    }
}

template <size_t N>
ECPKI_SHA_ARM void sha256_rehash_lanes(unsigned char (*digests)[32], uint32_t times) {
    uint32x4_t init_abcd[N], init_efgh[N], abcd[N], efgh[N];
    for (size_t l = 0; l < N; ++l) {
        init_abcd[l] = vld1q_u32(kSha256Init);
        init_efgh[l] = vld1q_u32(kSha256Init + 4);
        abcd[l] = load_words(digests[l]);
        efgh[l] = load_words(digests[l] + 16);
    }
    for (; times > 0; --times) sha256_digest_block_lanes<N>(init_abcd, init_efgh, abcd, efgh, 256);
    for (size_t l = 0; l < N; ++l) {
        vst1q_u8(digests[l], vrev32q_u8(vreinterpretq_u8_u32(abcd[l])));
        vst1q_u8(digests[l] + 16, vrev32q_u8(vreinterpretq_u8_u32(efgh[l])));
    }
}

template <size_t N>
ECPKI_SHA_ARM void pbkdf2_sha256_lanes(const uint32_t (*inner)[8], const uint32_t (*outer)[8],
                                       unsigned char (*u)[32], unsigned char (*t)[32], uint32_t times) {
    uint32x4_t in_abcd[N], in_efgh[N], out_abcd[N], out_efgh[N], abcd[N], efgh[N], t_lo[N], t_hi[N];
    for (size_t l = 0; l < N; ++l) {
        in_abcd[l] = vld1q_u32(inner[l]);
        in_efgh[l] = vld1q_u32(inner[l] + 4);
        out_abcd[l] = vld1q_u32(outer[l]);
        out_efgh[l] = vld1q_u32(outer[l] + 4);
        abcd[l] = load_words(u[l]);
        efgh[l] = load_words(u[l] + 16);
        t_lo[l] = load_words(t[l]);
        t_hi[l] = load_words(t[l] + 16);
    }
    // Both HMAC messages are one block: a digest after the pad block.
    constexpr uint32_t kBits = 8 * (64 + 32);
    for (; times > 0; --times) {
        sha256_digest_block_lanes<N>(in_abcd, in_efgh, abcd, efgh, kBits);
        sha256_digest_block_lanes<N>(out_abcd, out_efgh, abcd, efgh, kBits);
#pragma GCC unroll 4
        for (size_t l = 0; l < N; ++l) {
            t_lo[l] = veorq_u32(t_lo[l], abcd[l]);
            t_hi[l] = veorq_u32(t_hi[l], efgh[l]);
        }
    }
    for (size_t l = 0; l < N; ++l) {
        vst1q_u8(u[l], vrev32q_u8(vreinterpretq_u8_u32(abcd[l])));
        vst1q_u8(u[l] + 16, vrev32q_u8(vreinterpretq_u8_u32(efgh[l])));
        vst1q_u8(t[l], vrev32q_u8(vreinterpretq_u8_u32(t_lo[l])));
        vst1q_u8(t[l] + 16, vrev32q_u8(vreinterpretq_u8_u32(t_hi[l])));
    }
}

}  // namespace

// Up to four lanes at once (see sha_x86.cpp).
void sha1_rehash_lanes_hw(unsigned char (*digests)[20], size_t lanes, uint32_t times) {
    for (; lanes >= 4; lanes -= 4, digests += 4) sha1_rehash_lanes<4>(digests, times);
    if (lanes == 3) sha1_rehash_lanes<3>(digests, times);
    if (lanes == 2) sha1_rehash_lanes<2>(digests, times);
    if (lanes == 1) sha1_rehash_lanes<1>(digests, times);
}

void sha256_rehash_lanes_hw(unsigned char (*digests)[32], size_t lanes, uint32_t times) {
    for (; lanes >= 4; lanes -= 4, digests += 4) sha256_rehash_lanes<4>(digests, times);
    if (lanes == 3) sha256_rehash_lanes<3>(digests, times);
    if (lanes == 2) sha256_rehash_lanes<2>(digests, times);
    if (lanes == 1) sha256_rehash_lanes<1>(digests, times);
}

void pbkdf2_sha256_lanes_hw(const uint32_t (*inner)[8], const uint32_t (*outer)[8], unsigned char (*u)[32],
                            unsigned char (*t)[32], size_t lanes, uint32_t times) {
    for (; lanes >= 4; lanes -= 4, inner += 4, outer += 4, u += 4, t += 4)
        pbkdf2_sha256_lanes<4>(inner, outer, u, t, times);
    if (lanes == 3) pbkdf2_sha256_lanes<3>(inner, outer, u, t, times);
    if (lanes == 2) pbkdf2_sha256_lanes<2>(inner, outer, u, t, times);
    if (lanes == 1) pbkdf2_sha256_lanes<1>(inner, outer, u, t, times);
}

void sha1_blocks_hw(uint32_t state[5], const unsigned char* data, size_t blocks) {
    uint32x4_t abcd = vld1q_u32(state);
    uint32_t e = state[4];
    for (; blocks > 0; --blocks, data += kSha1BlockSize) {
        uint32x4_t m[4] = {load_words(data), load_words(data + 16), load_words(data + 32), load_words(data + 48)};
        sha1_block(abcd, e, m);
    }
    vst1q_u32(state, abcd);
    state[4] = e;
}

// The message of every round is the last digest: its first four words are
// abcd as it stands, the fifth is e, and the padding and the length of a
// 20-byte message fill the rest. Nothing leaves the registers.
void sha1_rehash_hw(unsigned char digest[20], uint32_t times) {
    if (times == 0) return;
    const uint32x4_t init_abcd = vld1q_u32(kSha1Init);
    const uint32x4_t length = vsetq_lane_u32(static_cast<uint32_t>(8 * kSha1DigestSize), vdupq_n_u32(0), 3);
    uint32x4_t abcd = load_words(digest);
    uint32_t e = load_be32(digest + 16);
    for (; times > 0; --times) {
        const uint32x4_t fifth = vsetq_lane_u32(0x80000000u, vsetq_lane_u32(e, vdupq_n_u32(0), 0), 1);
        uint32x4_t m[4] = {abcd, fifth, vdupq_n_u32(0), length};
        abcd = init_abcd;
        e = kSha1Init[4];
        sha1_block(abcd, e, m);
    }
    vst1q_u8(digest, vrev32q_u8(vreinterpretq_u8_u32(abcd)));
    store_be32(digest + 16, e);
}

void sha256_blocks_hw(uint32_t state[8], const unsigned char* data, size_t blocks) {
    uint32x4_t abcd = vld1q_u32(state), efgh = vld1q_u32(state + 4);
    for (; blocks > 0; --blocks, data += 64) {
        const uint32x4_t abcd_in = abcd, efgh_in = efgh;
        uint32x4_t m[4] = {load_words(data), load_words(data + 16), load_words(data + 32), load_words(data + 48)};
        sha256_groups(abcd, efgh, m, std::make_integer_sequence<int, 16>{});
        abcd = vaddq_u32(abcd, abcd_in);
        efgh = vaddq_u32(efgh, efgh_in);
    }
    vst1q_u32(state, abcd);
    vst1q_u32(state + 4, efgh);
}

}  // namespace ecpki::crypto

#pragma GCC pop_options

#endif
