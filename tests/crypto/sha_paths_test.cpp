// SPDX-License-Identifier: Apache-2.0
// The hashing code chosen at run time: on every path this machine can take,
// the digests are libcrypto's for every length from 0 to 1000 and for the
// standard messages, the block functions agree from any chaining value, and
// the rehash of the PKCS#12 derivation equals hashing over and over.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "ecpki.h"
#include "hash_paths.h"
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

Bytes libcrypto_digest(const EVP_MD* md, const uint8_t* p, size_t n) {
    Bytes d(static_cast<size_t>(EVP_MD_get_size(md)));
    EXPECT_EQ(EVP_Digest(p, n, d.data(), nullptr, md, nullptr), 1);
    return d;
}

Bytes our_sha1(const uint8_t* p, size_t n) {
    Bytes d(20);
    EXPECT_EQ(sha1(p, static_cast<uint32_t>(n), d.data()), d.data());
    return d;
}

Bytes our_sha256(const uint8_t* p, size_t n) {
    Bytes d(32);
    EXPECT_EQ(mhash_sha256_1(p, static_cast<uint32_t>(n), d.data()), 0);
    return d;
}

void note_paths() {
    if (hash_paths().size() == 1) std::printf("note: no SHA instructions on this processor; portable code only\n");
}

}  // namespace

// Starting at shifting offsets, so that loads from unaligned input are met.
TEST(HashPaths, EveryLengthUpTo1000MatchesLibcrypto) {
    note_paths();
    const Bytes data = random_bytes(1008, 99);
    for (const auto& path : hash_paths()) {
        SCOPED_TRACE(path.name);
        UseHashPath use(path);
        for (size_t n = 0; n <= 1000; ++n) {
            SCOPED_TRACE(n);
            const uint8_t* p = data.data() + n % 7;
            ASSERT_EQ(to_hex(our_sha1(p, n)), to_hex(libcrypto_digest(EVP_sha1(), p, n)));
            ASSERT_EQ(to_hex(our_sha256(p, n)), to_hex(libcrypto_digest(EVP_sha256(), p, n)));
        }
    }
}

TEST(HashPaths, StandardMessagesOneShotAndStreamed) {
    for (const auto& path : hash_paths()) {
        UseHashPath use(path);
        for (const auto& r : read_vectors("sha.txt")) {
            SCOPED_TRACE(path.name + " " + r.at("name"));
            const Bytes unit = hex(r.at("msg"));
            const size_t repeat = r.count("repeat") ? std::stoul(r.at("repeat")) : 1;
            Bytes m;
            for (size_t i = 0; i < repeat; ++i) m.insert(m.end(), unit.begin(), unit.end());
            EXPECT_EQ(to_hex(our_sha1(m.data(), m.size())), to_hex(hex(r.at("sha1"))));
            EXPECT_EQ(to_hex(our_sha256(m.data(), m.size())), to_hex(hex(r.at("sha256"))));

            // Pieces of 1 to 200 bytes through the streaming context.
            SHA1_CTX ctx;
            ASSERT_EQ(SHA1_Init(&ctx), 1);
            std::mt19937 gen(5);
            for (size_t off = 0; off < m.size();) {
                const size_t piece = std::min<size_t>(1 + gen() % 200, m.size() - off);
                ASSERT_EQ(SHA1_UPDATE(&ctx, m.data() + off, static_cast<uint32_t>(piece)), 1);
                off += piece;
            }
            uint8_t d[20];
            ASSERT_EQ(SHA1_FINAL(d, &ctx), 1);
            EXPECT_EQ(to_hex(d, 20), to_hex(hex(r.at("sha1"))));
        }
    }
}

// From random chaining values, not only the initial one, and over runs of
// several blocks: each path's block functions give the portable result.
TEST(HashPaths, BlockFunctionsAgreeFromAnyChainingValue) {
    std::mt19937 gen(17);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const size_t blocks = 1 + gen() % 8;
        const Bytes data = random_bytes(64 * blocks, static_cast<uint32_t>(round));
        uint32_t start1[5], start256[8];
        for (auto& w : start1) w = static_cast<uint32_t>(gen());
        for (auto& w : start256) w = static_cast<uint32_t>(gen());

        uint32_t want1[5], want256[8];
        std::memcpy(want1, start1, sizeof want1);
        std::memcpy(want256, start256, sizeof want256);
        ecpki::crypto::sha1_blocks_portable(want1, data.data(), blocks);
        ecpki::crypto::sha256_blocks_portable(want256, data.data(), blocks);
        for (const auto& path : hash_paths()) {
            SCOPED_TRACE(path.name);
            UseHashPath use(path);
            uint32_t got1[5], got256[8];
            std::memcpy(got1, start1, sizeof got1);
            std::memcpy(got256, start256, sizeof got256);
            ecpki::crypto::sha1_blocks(got1, data.data(), blocks);
            ecpki::crypto::sha256_blocks(got256, data.data(), blocks);
            ASSERT_EQ(0, std::memcmp(got1, want1, sizeof got1));
            ASSERT_EQ(0, std::memcmp(got256, want256, sizeof got256));
        }
    }
}

TEST(HashPaths, RehashEqualsHashingTheDigestOverAndOver) {
    const Bytes start = random_bytes(20, 3);
    for (uint32_t times : {0u, 1u, 2u, 3u, 64u, 2047u}) {
        Bytes want = start;
        for (uint32_t i = 0; i < times; ++i) want = libcrypto_digest(EVP_sha1(), want.data(), want.size());
        for (const auto& path : hash_paths()) {
            SCOPED_TRACE(path.name + " " + std::to_string(times));
            UseHashPath use(path);
            Bytes got = start;
            ecpki::crypto::sha1_rehash(got.data(), times);
            EXPECT_EQ(to_hex(got), to_hex(want));
        }
    }
}

// Chains side by side give what each chain gives alone, for any number of
// lanes (more than run at once among them) and on every path.
TEST(HashPaths, RehashLanesEqualOneChainEach) {
    for (size_t lanes : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{6}}) {
        unsigned char one[6][20], two[6][32];
        std::vector<Bytes> want1, want2;
        for (size_t l = 0; l < lanes; ++l) {
            const Bytes a = random_bytes(20, static_cast<uint32_t>(10 + l)), b = random_bytes(32, static_cast<uint32_t>(30 + l));
            Bytes w1 = a, w2 = b;
            for (int i = 0; i < 37; ++i) {
                w1 = libcrypto_digest(EVP_sha1(), w1.data(), w1.size());
                w2 = libcrypto_digest(EVP_sha256(), w2.data(), w2.size());
            }
            want1.push_back(w1);
            want2.push_back(w2);
        }
        for (const auto& path : hash_paths()) {
            SCOPED_TRACE(path.name + " " + std::to_string(lanes));
            UseHashPath use(path);
            for (size_t l = 0; l < lanes; ++l) {
                const Bytes a = random_bytes(20, static_cast<uint32_t>(10 + l)),
                            b = random_bytes(32, static_cast<uint32_t>(30 + l));
                std::memcpy(one[l], a.data(), 20);
                std::memcpy(two[l], b.data(), 32);
            }
            ecpki::crypto::sha1_rehash_lanes(one, lanes, 37);
            ecpki::crypto::sha256_rehash_lanes(two, lanes, 37);
            for (size_t l = 0; l < lanes; ++l) {
                EXPECT_EQ(to_hex(Bytes(one[l], one[l] + 20)), to_hex(want1[l])) << l;
                EXPECT_EQ(to_hex(Bytes(two[l], two[l] + 32)), to_hex(want2[l])) << l;
            }
        }
    }
}

// The suite runs once as it stands and once more with the portable code
// forced through the environment; either way the first choice holds.
TEST(HashPaths, EnvironmentCanForceThePortableCode) {
    const char* forced = std::getenv("ECPKI_CPU_FEATURES");
    const bool portable = forced != nullptr && std::strcmp(forced, "portable") == 0;
    EXPECT_EQ(ecpki::crypto::cpu_features(), portable ? 0u : ecpki::crypto::cpu_detect());
    // A test's choice is undone when its scope ends.
    {
        UseHashPath use(hash_paths().front());
        EXPECT_EQ(ecpki::crypto::cpu_features(), 0u);
    }
    EXPECT_EQ(ecpki::crypto::cpu_features(), portable ? 0u : ecpki::crypto::cpu_detect());
}
