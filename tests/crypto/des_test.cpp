// SPDX-License-Identifier: Apache-2.0
// DES and triple DES: known answers, the schedule rules and the relation
// between the three-key form and single DES.
#include <gtest/gtest.h>

#include <random>

#include "crypto/des.h"
#include "ecpki.h"
#include "test_util.h"
#include "vectors.h"

using namespace ecpki::test;

namespace {

struct Schedules {
    uint32_t a[32], b[32], c[32];
};

Schedules triple_schedules(const Bytes& key24, int mode) {
    Schedules s;
    des3key(key24.data(), mode, s.a, s.b, s.c);
    return s;
}

Bytes ddes_ecb(const Schedules& s, const Bytes& in) {
    Bytes out(in.size());
    for (size_t i = 0; i < in.size(); i += 8) Ddes(in.data() + i, out.data() + i, s.a, s.b, s.c);
    return out;
}

Bytes single_des(const Bytes& key8, int mode, const Bytes& block) {
    uint32_t k[32];
    deskey(key8.data(), mode, k);
    uint32_t w[2] = {uint32_t(block[0]) << 24 | uint32_t(block[1]) << 16 | uint32_t(block[2]) << 8 | block[3],
                     uint32_t(block[4]) << 24 | uint32_t(block[5]) << 16 | uint32_t(block[6]) << 8 | block[7]};
    ecpki::crypto::des_core(w, k);
    Bytes out(8);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(w[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

Bytes tripled(const Bytes& k8) {
    Bytes k;
    for (int i = 0; i < 3; ++i) k.insert(k.end(), k8.begin(), k8.end());
    return k;
}

}  // namespace

TEST(DesKnownAnswers, SingleAndTripleKeys) {
    for (const auto& r : read_vectors("des.txt")) {
        const Bytes key = hex(r.at("key")), plain = hex(r.at("plain")), cipher = hex(r.at("cipher"));
        SCOPED_TRACE(r.at("key"));
        if (key.size() == 8) {
            EXPECT_EQ(to_hex(single_des(key, 0, plain)), to_hex(cipher));
            EXPECT_EQ(to_hex(single_des(key, 1, cipher)), to_hex(plain));
        }
        // Single DES also through the three-key form with K1 = K2 = K3.
        const Bytes key24 = key.size() == 8 ? tripled(key) : key;
        EXPECT_EQ(to_hex(ddes_ecb(triple_schedules(key24, 0), plain)), to_hex(cipher));
        EXPECT_EQ(to_hex(ddes_ecb(triple_schedules(key24, 1), cipher)), to_hex(plain));
    }
}

TEST(DesKnownAnswers, DdesWorksInPlace) {
    const Bytes key = hex("0123456789abcdef23456789abcdef01456789abcdef0123");
    const Schedules s = triple_schedules(key, 0);
    uint8_t buf[8];
    std::memcpy(buf, hex("5468652071756663").data(), 8);
    Ddes(buf, buf, s.a, s.b, s.c);
    EXPECT_EQ(to_hex(buf, 8), to_hex(hex("a826fd8ce53b855f")));
}

// The schedules are E(K1), D(K2), E(K3) for encryption and D(K3), E(K2),
// D(K1) for decryption, whatever the keys.
TEST(DesSchedules, TripleScheduleOrderAndInverse) {
    std::mt19937 gen(17);
    for (int trial = 0; trial < 20; ++trial) {
        Bytes key(24), block(8);
        for (auto& b : key) b = static_cast<uint8_t>(gen());
        for (auto& b : block) b = static_cast<uint8_t>(gen());
        const Bytes k1(key.begin(), key.begin() + 8), k2(key.begin() + 8, key.begin() + 16),
            k3(key.begin() + 16, key.end());
        const Bytes expected = single_des(k3, 0, single_des(k2, 1, single_des(k1, 0, block)));
        const Bytes c = ddes_ecb(triple_schedules(key, 0), block);
        EXPECT_EQ(to_hex(c), to_hex(expected));
        EXPECT_EQ(to_hex(ddes_ecb(triple_schedules(key, 1), c)), to_hex(block));
    }
}

TEST(DesSchedules, ParityBitsAreIgnored) {
    const Bytes key = hex("133457799bbcdff1");
    Bytes flipped = key;
    for (auto& b : flipped) b ^= 1;
    for (int mode : {0, 1}) {
        uint32_t a[32], b[32];
        deskey(key.data(), mode, a);
        deskey(flipped.data(), mode, b);
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << mode;
    }
    Bytes changed = key;
    changed[0] ^= 2;  // a key bit, not a parity bit
    uint32_t a[32], b[32];
    deskey(key.data(), 0, a);
    deskey(changed.data(), 0, b);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

// Decryption order is the encryption rounds reversed, any mode but 1 is
// encryption order, and every byte of a schedule word keeps its top two
// bits clear.
TEST(DesSchedules, LayoutOfTheScheduleWords) {
    const Bytes key = hex("0123456789abcdef");
    uint32_t enc[32], dec[32], other[32];
    deskey(key.data(), 0, enc);
    deskey(key.data(), 7, other);
    EXPECT_EQ(std::memcmp(enc, other, sizeof enc), 0);
    deskey(key.data(), 1, dec);
    for (int r = 0; r < 16; ++r) {
        EXPECT_EQ(dec[2 * r], enc[2 * (15 - r)]);
        EXPECT_EQ(dec[2 * r + 1], enc[2 * (15 - r) + 1]);
    }
    for (uint32_t w : enc) EXPECT_EQ(w & 0xC0C0C0C0u, 0u);

    // The worked example key of the DES standard: its first subkey is
    // 000110 110000 001011 101111 111111 000111 000001 110010 and its last
    // 110010 110011 110110 001011 000011 100001 011111 110101. Word A holds
    // the six bits of S-boxes 1, 3, 5, 7 in bytes 3 to 0, word B those of 2,
    // 4, 6, 8.
    uint32_t example[32];
    deskey(hex("133457799bbcdff1").data(), 0, example);
    EXPECT_EQ(example[0], 0x060B3F01u);
    EXPECT_EQ(example[1], 0x302F0732u);
    EXPECT_EQ(example[30], 0x3236031Fu);
    EXPECT_EQ(example[31], 0x330B2135u);
}

TEST(DesSchedules, UsekeyAndCpkeyCopyInOppositeArgumentOrder) {
    uint32_t a[32], b[32], c[32];
    deskey(hex("0123456789abcdef").data(), 0, a);
    std::memset(b, 0, sizeof b);
    std::memset(c, 0, sizeof c);
    usekey(a, b);
    cpkey(c, a);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(std::memcmp(a, c, sizeof a), 0);
}
