// SPDX-License-Identifier: Apache-2.0
// SHA-1 and SHA-256: known answers, padding boundaries against libcrypto,
// streaming splits, and the context and argument rules of the interface.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstddef>
#include <random>

#include "ecpki.h"
#include "test_util.h"
#include "vectors.h"

using namespace ecpki::test;

namespace {

Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
}

std::string our_sha1(const Bytes& m) {
    uint8_t d[20];
    sha1(m.data(), static_cast<uint32_t>(m.size()), d);
    return to_hex(d, 20);
}

std::string our_sha256(const Bytes& m) {
    uint8_t d[32];
    EXPECT_EQ(mhash_sha256_1(m.data(), static_cast<uint32_t>(m.size()), d), 0);
    return to_hex(d, 32);
}

}  // namespace

TEST(ShaLayout, Sha1ContextHasTheDocumentedFields) {
    EXPECT_EQ(offsetof(SHA1_CTX, state), 0u);
    EXPECT_EQ(offsetof(SHA1_CTX, bit_count_low), 20u);
    EXPECT_EQ(offsetof(SHA1_CTX, bit_count_high), 24u);
    EXPECT_EQ(offsetof(SHA1_CTX, block), 28u);
    EXPECT_EQ(offsetof(SHA1_CTX, block_used), 92u);
    EXPECT_EQ(sizeof(SHA1_CTX), 96u);
}

TEST(ShaKnownAnswers, StandardMessages) {
    for (const auto& r : read_vectors("sha.txt")) {
        SCOPED_TRACE(r.at("name"));
        const Bytes unit = hex(r.at("msg"));
        const size_t repeat = r.count("repeat") ? std::stoul(r.at("repeat")) : 1;
        Bytes m;
        for (size_t i = 0; i < repeat; ++i) m.insert(m.end(), unit.begin(), unit.end());
        EXPECT_EQ(our_sha1(m), to_hex(hex(r.at("sha1"))));
        EXPECT_EQ(our_sha256(m), to_hex(hex(r.at("sha256"))));
    }
}

// 55 bytes fit the length in one final block, 56 need a second one; 63 to 65
// straddle a whole block.
TEST(ShaKnownAnswers, PaddingBoundariesMatchLibcrypto) {
    for (size_t n : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        SCOPED_TRACE(n);
        const Bytes m = random_bytes(n, static_cast<uint32_t>(n));
        uint8_t d1[20], d256[32];
        ASSERT_EQ(EVP_Digest(m.data(), m.size(), d1, nullptr, EVP_sha1(), nullptr), 1);
        ASSERT_EQ(EVP_Digest(m.data(), m.size(), d256, nullptr, EVP_sha256(), nullptr), 1);
        EXPECT_EQ(our_sha1(m), to_hex(d1, 20));
        EXPECT_EQ(our_sha256(m), to_hex(d256, 32));
    }
}

TEST(Sha1Streaming, AnySplitEqualsOneShot) {
    const Bytes m = random_bytes(1031, 7);
    const std::string expected = our_sha1(m);
    std::mt19937 gen(11);
    const std::vector<std::vector<size_t>> patterns = {
        {1},                  // byte by byte
        {64},                 // each piece ends on a block boundary
        {63, 1},              // the second piece completes the block
        {3, 61, 128, 64},     // fill the block exactly, then whole blocks
        {5, 200, 17, 300},    // pieces crossing several blocks from a partial block
        {0, 1000, 0, 31},     // empty pieces in between
    };
    for (size_t p = 0; p <= patterns.size(); ++p) {
        SCOPED_TRACE(p);
        SHA1_CTX ctx;
        ASSERT_EQ(SHA1_Init(&ctx), 1);
        size_t off = 0;
        for (size_t k = 0; off < m.size(); ++k) {
            // The last pattern is random piece sizes from 0 to 150.
            size_t piece = p < patterns.size() ? patterns[p][k % patterns[p].size()] : gen() % 151;
            piece = std::min(piece, m.size() - off);
            ASSERT_EQ(SHA1_UPDATE(&ctx, m.data() + off, static_cast<uint32_t>(piece)), 1);
            off += piece;
            ASSERT_LT(ctx.block_used, 64u);
        }
        uint8_t d[20];
        ASSERT_EQ(SHA1_FINAL(d, &ctx), 1);
        EXPECT_EQ(to_hex(d, 20), expected);
        EXPECT_EQ(ctx.block_used, 0u);
        EXPECT_EQ(ctx.bit_count_low, m.size() * 8);
    }
}

TEST(Sha1Streaming, InitZeroesTheWholeContext) {
    SHA1_CTX ctx;
    std::memset(&ctx, 0xEE, sizeof ctx);
    ASSERT_EQ(SHA1_Init(&ctx), 1);
    const uint32_t init[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    EXPECT_EQ(std::memcmp(ctx.state, init, sizeof init), 0);
    EXPECT_EQ(ctx.bit_count_low, 0u);
    EXPECT_EQ(ctx.bit_count_high, 0u);
    EXPECT_EQ(ctx.block_used, 0u);
    EXPECT_EQ(Bytes(ctx.block, ctx.block + 64), Bytes(64, 0));
}

TEST(Sha1Streaming, ZeroLengthUpdateChangesNothing) {
    const Bytes m = random_bytes(70, 3);
    SHA1_CTX ctx;
    SHA1_Init(&ctx);
    SHA1_UPDATE(&ctx, m.data(), 70);
    SHA1_CTX before;
    std::memcpy(&before, &ctx, sizeof ctx);
    EXPECT_EQ(SHA1_UPDATE(&ctx, m.data(), 0), 1);
    EXPECT_EQ(SHA1_UPDATE(&ctx, nullptr, 0), 1);
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
}

// The bit count is a 64-bit number split in two words: a carry out of the
// low word must reach the high word and end up in the final length block.
TEST(Sha1Streaming, BitCountCarriesIntoHighWord) {
    SHA1_CTX ctx;
    SHA1_Init(&ctx);
    ctx.bit_count_low = 0xFFFFFFF8u;
    const uint8_t byte = 0x61;
    SHA1_UPDATE(&ctx, &byte, 1);
    EXPECT_EQ(ctx.bit_count_low, 0u);
    EXPECT_EQ(ctx.bit_count_high, 1u);
    ctx.bit_count_low = 0xFFFFFFF0u;
    Bytes three(3, 0x62);
    SHA1_UPDATE(&ctx, three.data(), 3);
    EXPECT_EQ(ctx.bit_count_low, 8u);
    EXPECT_EQ(ctx.bit_count_high, 2u);
}

TEST(Sha1OneShot, InPlaceReplacesTheBufferWithItsDigest) {
    uint8_t buf[20];
    for (int i = 0; i < 20; ++i) buf[i] = static_cast<uint8_t>(i * 13 + 1);
    const Bytes copy(buf, buf + 20);
    EXPECT_EQ(sha1(buf, 20, buf), buf);
    EXPECT_EQ(to_hex(buf, 20), our_sha1(copy));
}

TEST(Sha256OneShot, NullArgumentsAndEmptyMessage) {
    const std::string empty = to_hex(hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    Guarded out(32);
    EXPECT_EQ(mhash_sha256_1(nullptr, 32, out.data()), 0);
    EXPECT_EQ(to_hex(out.contents()), empty);
    EXPECT_TRUE(out.guards_intact());

    Guarded out2(32);
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(mhash_sha256_1(data, 0, out2.data()), 0);
    EXPECT_EQ(to_hex(out2.contents()), empty);
    EXPECT_TRUE(out2.guards_intact());

    EXPECT_EQ(mhash_sha256_1(data, 4, nullptr), 0);
    EXPECT_EQ(mhash_sha256_1(nullptr, 0, nullptr), 0);
}
