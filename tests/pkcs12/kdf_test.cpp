// SPDX-License-Identifier: Apache-2.0
// The PKCS#12 password-to-key derivation, checked against libcrypto's
// implementation of the same derivation on the same BMP bytes.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "ecpki.h"
#include "pkcs12/pbe_internal.h"
#include "pkcs12_kdf_reference.h"
#include "tests/crypto/hash_paths.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::Guarded;
using ecpki::test::hex;

struct Password {
    const char* name;
    const char* text;  // null: no password at all
    int32_t len;       // as handed to pass_gen_key
    Bytes bmp;         // what the derivation must see
};

Bytes bmp_of(const std::string& s) {
    Bytes b;
    for (unsigned char c : s) {
        b.push_back(0);
        b.push_back(c);
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

const std::string kLong = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s.push_back(static_cast<char>('!' + i % 90));
    return s;
}();

const std::vector<Password>& passwords() {
    static const std::vector<Password> list = {
        {"null", nullptr, -1, {}},
        {"empty", "", -1, bmp_of("")},
        {"a", "a", -1, bmp_of("a")},
        {"high bytes", "\x80\xA9\xC4\xFF", -1, bmp_of("\x80\xA9\xC4\xFF")},
        {"explicit length", "secretXYZ", 6, bmp_of("secret")},
        {"1000 characters", kLong.c_str(), -1, bmp_of(kLong)},
    };
    return list;
}

Bytes salt_of(size_t n) {
    Bytes s(n);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<uint8_t>(0x31 * i + 7);
    return s;
}

Bytes reference(const Bytes& bmp, const Bytes& salt, int id, int iter, int n) {
    return ecpki::test::reference_pkcs12_kdf(bmp, salt, id, iter, n);
}

Bytes derive(const Password& pw, const Bytes& salt, int id, int iter, int n) {
    Guarded out(static_cast<size_t>(n));
    EXPECT_EQ(pass_gen_key(pw.text, pw.len, salt.data(), static_cast<uint32_t>(salt.size()), iter, id, out.data(), n),
              1);
    EXPECT_TRUE(out.guards_intact());
    return out.contents();
}

TEST(PassGenKey, MatchesTheReferenceDerivation) {
    const int lengths[] = {1, 5, 8, 20, 21, 24, 40, 64};
    const int iterations[] = {-1, 0, 1, 2};
    const size_t salts[] = {0, 8, 64, 65};
    int k = 0;
    for (const auto& pw : passwords())
        for (size_t s : salts)
            for (int n : lengths) {
                const int id = 1 + k % 3, iter = iterations[k % 4];
                ++k;
                SCOPED_TRACE(std::string(pw.name) + " salt " + std::to_string(s) + " id " + std::to_string(id) +
                             " iter " + std::to_string(iter) + " n " + std::to_string(n));
                const Bytes salt = salt_of(s);
                EXPECT_EQ(derive(pw, salt, id, iter, n), reference(pw.bmp, salt, id, iter, n));
            }
}

TEST(PassGenKey, MatchesTheReferenceAtTheWritersIterationCount) {
    const Bytes salt = salt_of(8);
    for (const auto& pw : passwords())
        for (int id = 1; id <= 3; ++id) {
            SCOPED_TRACE(std::string(pw.name) + " id " + std::to_string(id));
            EXPECT_EQ(derive(pw, salt, id, 2048, 40), reference(pw.bmp, salt, id, 2048, 40));
        }
}

// Each hashing path (the processor's SHA-1 instructions where there are
// any, and the portable code) derives the reference's bytes, also where I
// is updated for a second and third A: a salt block of all ones plus B + 1
// wraps around and must lose its carry.
TEST(PassGenKey, EveryHashingPathMatchesTheReference) {
    const Bytes all_ones(64, 0xFF);
    const Bytes salts[] = {salt_of(8), salt_of(65), all_ones};
    const Password& pw = passwords()[2];
    for (const auto& path : ecpki::test::hash_paths()) {
        ecpki::test::UseHashPath use(path);
        for (const Bytes& salt : salts)
            for (int iter : {1, 2, 3, 2048})
                for (int n : {8, 24, 60}) {
                    const int id = 1 + (iter + n) % 3;
                    SCOPED_TRACE(path.name + " salt " + std::to_string(salt.size()) + " iter " +
                                 std::to_string(iter) + " n " + std::to_string(n));
                    EXPECT_EQ(derive(pw, salt, id, iter, n), reference(pw.bmp, salt, id, iter, n));
                }
    }
}

// The writer's and reader's derivations made together (mixed counts, more
// jobs than run side by side, outputs of one and two hash outputs) give
// each job's reference bytes, on every hashing path.
TEST(DeriveKeys, TogetherEachAsItsReference) {
    const Password& pw = passwords()[2];
    const int counts[] = {2048, 2048, 2048, 2048, 7, 2048};
    const int lengths[] = {5, 8, 24, 8, 40, 20};
    for (const auto& path : ecpki::test::hash_paths()) {
        SCOPED_TRACE(path.name);
        ecpki::test::UseHashPath use(path);
        std::vector<Bytes> salts, outs;
        std::vector<ecpki::pkcs12::KeyJob> jobs;
        for (size_t j = 0; j < 6; ++j) {
            salts.push_back(salt_of(8 + j));
            outs.emplace_back(static_cast<size_t>(lengths[j]), 0);
        }
        for (size_t j = 0; j < 6; ++j)
            jobs.push_back({nullptr, 0, salts[j].data(), static_cast<uint32_t>(salts[j].size()), counts[j],
                            static_cast<unsigned char>(1 + j % 3), outs[j].data(), lengths[j]});
        ASSERT_TRUE(ecpki::pkcs12::derive_keys(pw.text, jobs.data(), jobs.size()));
        for (size_t j = 0; j < 6; ++j)
            EXPECT_EQ(outs[j], reference(pw.bmp, salts[j], static_cast<int>(1 + j % 3), counts[j], lengths[j])) << j;
    }
    ecpki::pkcs12::KeyJob too_many{nullptr, 0, nullptr, 0, ecpki::pkcs12::kMaxIterations + 1, 1, nullptr, 8};
    unsigned char out[8];
    too_many.out = out;
    EXPECT_FALSE(ecpki::pkcs12::derive_keys(static_cast<const ecpki::pkcs12::KeyJob*>(&too_many), 1));
}

TEST(PassGenKey, TellsPasswordsApartThatLookAlike) {
    const Bytes salt = salt_of(8);
    const Password none{"null", nullptr, -1, {}}, empty{"empty", "", -1, {}}, empty0{"empty", "", 0, {}};
    EXPECT_NE(derive(none, salt, 1, 1, 20), derive(empty, salt, 1, 1, 20));
    EXPECT_EQ(derive(empty, salt, 1, 1, 20), derive(empty0, salt, 1, 1, 20));
    // Counts below 2 all mean one hash.
    const Password a{"a", "a", -1, {}};
    EXPECT_EQ(derive(a, salt, 2, -5, 24), derive(a, salt, 2, 1, 24));
    EXPECT_NE(derive(a, salt, 2, 2, 24), derive(a, salt, 2, 1, 24));
}

TEST(PassGenKey, RefusesBuffersItCannotUse) {
    const Bytes salt = salt_of(8);
    Guarded out(24);
    EXPECT_EQ(pass_gen_key("pw", -1, salt.data(), 8, 1, 1, out.data(), 0), 0);
    EXPECT_EQ(pass_gen_key("pw", -1, salt.data(), 8, 1, 1, out.data(), -3), 0);
    EXPECT_EQ(pass_gen_key("pw", -1, salt.data(), 8, 1, 1, nullptr, 24), 0);
    EXPECT_EQ(pass_gen_key("pw", -1, nullptr, 8, 1, 1, out.data(), 24), 0);
    EXPECT_EQ(pass_gen_key("pw", -7, salt.data(), 8, 1, 1, out.data(), 24), 0);
    EXPECT_EQ(unicode_gen_key(nullptr, 4, salt.data(), 8, 1, 1, out.data(), 24), 0);
    EXPECT_TRUE(out.untouched());
    EXPECT_TRUE(out.guards_intact());
}

TEST(UnicodeGenKey, DerivesFromTheBmpBytesAsGiven) {
    const Bytes salt = salt_of(65);
    const Bytes bmp = hex("00 70 00 77 00 00");  // "pw" with its terminator
    Guarded out(21);
    ASSERT_EQ(unicode_gen_key(bmp.data(), static_cast<uint32_t>(bmp.size()), salt.data(), 65, 3, 3, out.data(), 21),
              1);
    EXPECT_EQ(out.contents(), reference(bmp, salt, 3, 3, 21));
    EXPECT_TRUE(out.guards_intact());
}

TEST(AsciiToUnicode, WritesBigEndianBmpWithTerminator) {
    struct Case {
        const char* text;
        int32_t len;
        Bytes bmp;
    };
    const Case cases[] = {
        {"", -1, hex("00 00")},
        {"abc", 0, hex("00 00")},
        {"ab", -1, hex("00 61 00 62 00 00")},
        {"abcdef", 3, hex("00 61 00 62 00 63 00 00")},
        {"\xE9\x80\xFF", -1, hex("00 E9 00 80 00 FF 00 00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char* stored = nullptr;
        uint32_t len = 0;
        unsigned char* bmp = ascii_to_unicode(c.text, c.len, &stored, &len);
        ASSERT_NE(bmp, nullptr);
        EXPECT_EQ(stored, bmp);
        EXPECT_EQ(Bytes(bmp, bmp + len), c.bmp);
        std::free(bmp);
    }
    // Either place to store may be left out.
    unsigned char* bmp = ascii_to_unicode("xy", -1, nullptr, nullptr);
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(Bytes(bmp, bmp + 6), hex("00 78 00 79 00 00"));
    std::free(bmp);
    EXPECT_EQ(ascii_to_unicode(nullptr, -1, nullptr, nullptr), nullptr);
    EXPECT_EQ(ascii_to_unicode("x", -2, nullptr, nullptr), nullptr);
}

}  // namespace
