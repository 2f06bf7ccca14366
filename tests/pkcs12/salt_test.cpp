// The salt generator: output sizes, its seed words and draw counter, and
// the exact seed/date-vector construction it follows.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdlib>
#include <ctime>

#include "ecpki.h"
#include "pkcs12/pbe_internal.h"
#include "test_util.h"

namespace {

using ecpki::pkcs12::gen_seed_1;
using ecpki::pkcs12::seed_counter_value;
using ecpki::test::Bytes;
using ecpki::test::Guarded;

// The seed block the generator draws at time `t` with the counter at `c`.
Bytes model_seed(time_t t, int32_t c) {
    std::srand(static_cast<unsigned int>(t));
    uint32_t words[8];
    for (auto& w : words) {
        w = 1;
        for (uint32_t shift : {0u, 11u, 22u}) {
            const uint32_t r = static_cast<uint32_t>(std::rand());
            w |= (r + 3u * static_cast<uint32_t>(c) + static_cast<uint32_t>(c >> 1)) << shift;
            ++c;
        }
    }
    const auto* p = reinterpret_cast<const uint8_t*>(words);
    return Bytes(p, p + 32);
}

Bytes sha256(const Bytes& b) {
    Bytes out(32);
    unsigned int len = 0;
    EVP_Digest(b.data(), b.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

Bytes xor32(const Bytes& a, const Bytes& b) {
    Bytes out(32);
    for (size_t i = 0; i < 32; ++i) out[i] = a[i] ^ b[i];
    return out;
}

// V = seed; per block: I = H(DT), R = H(V ^ I), V = H(R ^ I) after whole blocks only.
Bytes model_random(time_t t, int32_t c, size_t n) {
    Bytes V = model_seed(t, c), out;
    c += 24;
    while (out.size() < n) {
        const Bytes I = sha256(model_seed(t, c));
        c += 24;
        const Bytes R = sha256(xor32(V, I));
        const size_t take = std::min<size_t>(32, n - out.size());
        out.insert(out.end(), R.begin(), R.begin() + static_cast<long>(take));
        V = sha256(xor32(R, I));
    }
    return out;
}

TEST(GenRandom, WritesExactlyTheBytesAskedFor) {
    for (uint32_t n : {0u, 1u, 8u, 31u, 32u, 33u, 64u, 100u}) {
        SCOPED_TRACE(n);
        Guarded out(n);
        ASSERT_EQ(gen_random_1(out.data(), n), 0);
        EXPECT_TRUE(out.guards_intact());
        if (n >= 8) EXPECT_FALSE(out.untouched());
    }
    EXPECT_EQ(gen_random_1(nullptr, 0), 0);
    EXPECT_EQ(gen_random_1(nullptr, 8), -1);
}

TEST(GenRandom, FollowsTheSeedAndDateVectorConstruction) {
    // Recomputed from the time and counter seen around the call; a call that
    // straddles a second boundary is simply tried again.
    for (uint32_t n : {8u, 32u, 33u, 70u}) {
        SCOPED_TRACE(n);
        bool checked = false;
        for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
            const int32_t c = seed_counter_value();
            const time_t before = std::time(nullptr);
            Bytes out(n);
            ASSERT_EQ(gen_random_1(out.data(), n), 0);
            if (std::time(nullptr) != before) continue;
            EXPECT_EQ(out, model_random(before, c, n));
            // One seed for V and one per (partial) block.
            EXPECT_EQ(seed_counter_value() - c, 24 * static_cast<int32_t>(1 + (n + 31) / 32));
            checked = true;
        }
        EXPECT_TRUE(checked);
    }
}

TEST(GenRandom, CallsWithinOneSecondDiffer) {
    Bytes a(8), b(8);
    const int32_t c = seed_counter_value();
    ASSERT_EQ(gen_random_1(a.data(), 8), 0);
    ASSERT_EQ(gen_random_1(b.data(), 8), 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(seed_counter_value() - c, 96);
    // An empty request still draws its seed.
    ASSERT_EQ(gen_random_1(a.data(), 0), 0);
    EXPECT_EQ(seed_counter_value() - c, 120);
}

TEST(GenSeed, WordsAreOddAndTheCounterAdvancesBy24) {
    for (int call = 0; call < 4; ++call) {
        const int32_t c = seed_counter_value();
        uint32_t words[8];
        ASSERT_EQ(gen_seed_1(words), 0);
        EXPECT_EQ(seed_counter_value() - c, 24);
        for (uint32_t w : words) EXPECT_EQ(w & 1u, 1u) << std::hex << w;
    }
}

TEST(HashByte, RequestHasTheDocumentedLayout) {
    const size_t ptr = sizeof(void*);
    EXPECT_EQ(offsetof(HashDesc, type), 0u);
    EXPECT_EQ(offsetof(HashDesc, data), ptr);
    EXPECT_EQ(offsetof(HashDesc, reserved), 2 * ptr);
    EXPECT_EQ(offsetof(HashDesc, length), 2 * ptr + 4);
    EXPECT_EQ(sizeof(HashDesc), ptr == 8 ? 24u : 16u);
}

TEST(HashByte, ServesSha256Only) {
    unsigned char data[40];
    for (int i = 0; i < 40; ++i) data[i] = static_cast<unsigned char>(i);
    HashDesc desc{1, data, 0, 40};
    Guarded out(32);
    EXPECT_EQ(hash_byte_1(&desc, out.data()), 32);
    EXPECT_EQ(out.contents(), sha256(Bytes(data, data + 40)));
    EXPECT_TRUE(out.guards_intact());

    HashDesc empty{1, nullptr, 0, 0};
    EXPECT_EQ(hash_byte_1(&empty, out.data()), 32);
    EXPECT_EQ(out.contents(), sha256({}));

    Guarded untouched(32);
    for (uint32_t type : {0u, 2u, 0xFFFFFFFFu}) {
        HashDesc other{type, data, 0, 40};
        EXPECT_EQ(hash_byte_1(&other, untouched.data()), 0);
    }
    HashDesc dangling{1, nullptr, 0, 40};
    EXPECT_EQ(hash_byte_1(&dangling, untouched.data()), 0);
    EXPECT_TRUE(untouched.untouched());
}

TEST(EccTime, ReturnsAndStoresTheCurrentTime) {
    const time_t before = std::time(nullptr);
    time_t stored = 0;
    const time_t now = ecc_time_1(&stored);
    EXPECT_EQ(stored, now);
    EXPECT_GE(now, before);
    EXPECT_LE(now, std::time(nullptr));
    EXPECT_GE(ecc_time_1(nullptr), now);
}

}  // namespace
