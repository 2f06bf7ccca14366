// SPDX-License-Identifier: Apache-2.0
// RC2: the published known answers, the key schedule's rules and its
// precondition checks.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "ecpki.h"
#include "openssl_cipher.h"
#include "test_util.h"
#include "vectors.h"

using namespace ecpki::test;

namespace {

struct Schedule {
    uint16_t k[64];
    bool operator==(const Schedule& o) const { return std::memcmp(k, o.k, sizeof k) == 0; }
};

Schedule schedule(const Bytes& key, int bits) {
    Schedule s;
    rc2_keyschedule(s.k, key.data(), static_cast<unsigned>(key.size()), bits);
    return s;
}

// Death tests run the statement in a forked child; some user-mode
// emulators (qemu-arm for the armhf stage) cannot run forked children.
bool forked_children_run() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(Rc2KnownAnswers, EncryptMatchesAndDecryptInverts) {
    for (const auto& r : read_vectors("rc2.txt")) {
        const Bytes key = hex(r.at("key"));
        const int bits = std::stoi(r.at("bits"));
        SCOPED_TRACE(r.at("key") + " / " + r.at("bits"));
        const Schedule s = schedule(key, bits);
        const Bytes plain = hex(r.at("plain"));
        uint8_t out[8];
        rc2_encrypt(s.k, plain.data(), out);
        EXPECT_EQ(to_hex(out, 8), to_hex(hex(r.at("cipher"))));
        uint8_t back[8];
        rc2_decrypt(s.k, back, out);
        EXPECT_EQ(to_hex(back, 8), to_hex(plain));
        // In place, both ways.
        rc2_encrypt(s.k, back, back);
        EXPECT_EQ(to_hex(back, 8), to_hex(out, 8));
        rc2_decrypt(s.k, back, back);
        EXPECT_EQ(to_hex(back, 8), to_hex(plain));
    }
}

// Against libcrypto over key lengths and effective bits: a 1-byte key
// expands from that byte alone, 128-byte keys skip the expansion, and many
// random keys between them reach every entry of the permutation table.
TEST(Rc2KeySchedule, MatchesLibcryptoForKeyLengthsAndBits) {
    std::mt19937 gen(5);
    const struct {
        size_t len;
        int bits;
    } cases[] = {{1, 8}, {5, 40}, {5, 1}, {8, 63}, {16, 128}, {33, 129}, {127, 1000}, {128, 1024}, {128, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.len) + " bytes, " + std::to_string(c.bits) + " bits");
        for (int trial = 0; trial < 8; ++trial) {
            Bytes key(c.len), block(8);
            for (auto& b : key) b = static_cast<uint8_t>(gen());
            for (auto& b : block) b = static_cast<uint8_t>(gen());
            const Schedule s = schedule(key, c.bits);
            uint8_t out[8];
            rc2_encrypt(s.k, block.data(), out);
            const Bytes ref = openssl_cbc({"RC2-CBC", c.bits}, key, Bytes(8, 0), block, true);
            ASSERT_EQ(to_hex(out, 8), to_hex(ref));
        }
    }
}

TEST(Rc2KeySchedule, ZeroBitsMeans1024) {
    for (size_t len : {1u, 5u, 64u, 128u}) {
        Bytes key(len);
        for (size_t i = 0; i < len; ++i) key[i] = static_cast<uint8_t>(i * 37 + 11);
        EXPECT_TRUE(schedule(key, 0) == schedule(key, 1024)) << len;
        EXPECT_FALSE(schedule(key, 0) == schedule(key, 1016)) << len;
    }
}

// The wrappers always use a 5-byte key at 40 effective bits.
TEST(Rc2KeySchedule, FortyBitScheduleOfAFiveByteKey) {
    const Bytes key = hex("0102030405");
    const Schedule s = schedule(key, 40);
    uint8_t out[8];
    const Bytes block = hex("0000000000000000");
    rc2_encrypt(s.k, block.data(), out);
    EXPECT_EQ(to_hex(out, 8), to_hex(openssl_cbc({"RC2-CBC", 40}, key, Bytes(8, 0), block, true)));
    EXPECT_FALSE(s == schedule(key, 1024));
}

TEST(Rc2KeyScheduleDeathTest, PreconditionsStopTheProcessWithTheirMessage) {
    if (!forked_children_run()) GTEST_SKIP() << "forked children do not run here";
    uint16_t k[64];
    const Bytes key(129, 0x5A);
    EXPECT_DEATH(rc2_keyschedule(k, key.data(), 0, 40), "Assertion `len > 0 && len <= 128' failed");
    EXPECT_DEATH(rc2_keyschedule(k, key.data(), 129, 40), "Assertion `len > 0 && len <= 128' failed");
    EXPECT_DEATH(rc2_keyschedule(k, key.data(), 5, 1025), "Assertion `bits <= 1024' failed");
    EXPECT_DEATH(rc2_keyschedule(k, key.data(), 5, -8), "Assertion `bits >= 0' failed");
}
