// SPDX-License-Identifier: Apache-2.0
// HMAC-SHA-1 and the PKCS#12 integrity MAC built on it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "ecpki.h"
#include "pkcs12_kdf_reference.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::Guarded;
using ecpki::test::hex;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes hmac(const Bytes& data, const Bytes& key) {
    Guarded out(20);
    EXPECT_EQ(SHA1_HMAC(data.data(), static_cast<uint32_t>(data.size()), key.data(), static_cast<uint32_t>(key.size()),
                        out.data(), 20),
              0);
    EXPECT_TRUE(out.guards_intact());
    return out.contents();
}

Bytes reference_hmac(const Bytes& data, const Bytes& key) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    static const unsigned char kNone = 0;
    HMAC(EVP_sha1(), key.empty() ? &kNone : key.data(), static_cast<int>(key.size()),
         data.empty() ? &kNone : data.data(), data.size(), md, &len);
    return Bytes(md, md + len);
}

TEST(Sha1Hmac, MatchesTheRfc2202Cases) {
    struct Case {
        Bytes key, data, mac;
    };
    const Case cases[] = {
        {Bytes(20, 0x0b), text("Hi There"), hex("b617318655057264e28bc0b6fb378c8ef146be00")},
        {text("Jefe"), text("what do ya want for nothing?"), hex("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79")},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), hex("125d7342b9ac11cd91a39af48aa17b4f63f175d3")},
        {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         hex("4c9007f4026250c6bc8414f9bf50c86c2d7235da")},
        {Bytes(20, 0x0c), text("Test With Truncation"), hex("4c1a03424b55e07fe7f27be1d58bb9324a9a5a04")},
        {Bytes(80, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         hex("aa4ae5e15272d00e95705637ce8a3b55ed402112")},
        {Bytes(80, 0xaa), text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         hex("e8e99d0f45237d786d6bbaa7965c7808bbff1a91")},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(++n));
        EXPECT_EQ(hmac(c.data, c.key), c.mac);
    }
}

TEST(Sha1Hmac, MatchesTheReferenceAroundTheBlockSize) {
    // 64 bytes is the largest key used as it is; 65 is hashed first.
    const Bytes data = text("the authenticated safe");
    for (size_t key_len : {0u, 20u, 63u, 64u, 65u, 100u}) {
        Bytes key(key_len);
        for (size_t i = 0; i < key_len; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
        SCOPED_TRACE("key " + std::to_string(key_len));
        EXPECT_EQ(hmac(data, key), reference_hmac(data, key));
        EXPECT_EQ(hmac({}, key), reference_hmac({}, key));
    }
}

TEST(Sha1Hmac, ShorterOutputsArePrefixesAndLongerAreRefused) {
    const Bytes key = Bytes(20, 0x0b), data = text("Hi There");
    const Bytes full = hmac(data, key);
    for (uint32_t m = 0; m <= 20; ++m) {
        Guarded out(m);
        ASSERT_EQ(SHA1_HMAC(data.data(), 8, key.data(), 20, out.data(), m), 0);
        EXPECT_EQ(out.contents(), Bytes(full.begin(), full.begin() + m)) << m;
        EXPECT_TRUE(out.guards_intact()) << m;
    }
    Guarded out(21);
    EXPECT_EQ(SHA1_HMAC(data.data(), 8, key.data(), 20, out.data(), 21), -1);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(SHA1_HMAC(nullptr, 8, key.data(), 20, out.data(), 20), -1);
    EXPECT_EQ(SHA1_HMAC(data.data(), 8, nullptr, 20, out.data(), 20), -1);
    EXPECT_EQ(SHA1_HMAC(data.data(), 8, key.data(), 20, nullptr, 20), -1);
    EXPECT_TRUE(out.untouched());
}

struct MacFixture : ::testing::Test {
    const Bytes data = text("an authenticated safe, more or less");
    const Bytes salt = hex("a1 b2 c3 d4 e5 f6 07 18");

    Bytes mac(const char* password, int32_t len, int32_t iter) {
        Guarded out(20);
        uint32_t mac_len = 0;
        EXPECT_EQ(Gen_Mac_key(data.data(), static_cast<uint32_t>(data.size()), salt.data(), 8, password, len, iter,
                              out.data(), &mac_len),
                  1);
        EXPECT_EQ(mac_len, 20u);
        EXPECT_TRUE(out.guards_intact());
        return out.contents();
    }
    int verify(const Bytes& expected, const char* password, int32_t len, int32_t iter) {
        return Verify_Mac(expected.empty() ? nullptr : expected.data(), static_cast<uint32_t>(expected.size()),
                          data.data(), static_cast<uint32_t>(data.size()), salt.data(), 8, iter, password, len);
    }
};

TEST_F(MacFixture, GenMacKeyIsHmacUnderTheDerivedKey) {
    const Bytes key = ecpki::test::reference_pkcs12_kdf(hex("00 6b 00 65 00 79 00 00"), salt, 3, 2048, 20);
    EXPECT_EQ(mac("key", -1, 2048), reference_hmac(data, key));
    // A count of 0 is taken as 1.
    EXPECT_EQ(mac("key", -1, 0), mac("key", -1, 1));
    EXPECT_NE(mac("key", -1, 2), mac("key", -1, 1));
}

TEST_F(MacFixture, VerifyMacAcceptsOnlyTheExactMac) {
    const Bytes good = mac("key", -1, 2048);
    EXPECT_EQ(verify(good, "key", -1, 2048), 1);
    EXPECT_EQ(verify(good, "key", 3, 2048), 1);

    Bytes shorter(good.begin(), good.end() - 1), longer = good;
    longer.push_back(0);
    EXPECT_EQ(verify(shorter, "key", -1, 2048), 0);
    EXPECT_EQ(verify(longer, "key", -1, 2048), 0);
    EXPECT_EQ(verify({}, "key", -1, 2048), 0);
    EXPECT_EQ(Verify_Mac(good.data(), 0, data.data(), static_cast<uint32_t>(data.size()), salt.data(), 8, 2048, "key",
                         -1),
              0);
    Bytes flipped = good;
    flipped[19] ^= 1;
    EXPECT_EQ(verify(flipped, "key", -1, 2048), 0);
    EXPECT_EQ(verify(good, "kez", -1, 2048), 0);
    EXPECT_EQ(verify(good, "key", -1, 2047), 0);
}

TEST_F(MacFixture, NullAndEmptyPasswordsAreDifferentPasswords) {
    const Bytes with_null = mac(nullptr, 0, 1), with_empty = mac("", -1, 1);
    EXPECT_NE(with_null, with_empty);
    EXPECT_EQ(verify(with_null, nullptr, 0, 1), 1);
    EXPECT_EQ(verify(with_null, "", 0, 1), 0);
    EXPECT_EQ(verify(with_empty, "", 0, 1), 1);
    EXPECT_EQ(verify(with_empty, nullptr, 0, 1), 0);
    // Iteration counts 0 and 1 verify each other's MACs.
    EXPECT_EQ(verify(with_empty, "", -1, 0), 1);
}

TEST_F(MacFixture, GenMacKeyNeedsItsOutputs) {
    unsigned char out[20];
    uint32_t len = 7;
    EXPECT_EQ(Gen_Mac_key(data.data(), 4, salt.data(), 8, "key", -1, 1, nullptr, &len), 0);
    EXPECT_EQ(Gen_Mac_key(data.data(), 4, salt.data(), 8, "key", -1, 1, out, nullptr), 0);
    EXPECT_EQ(Gen_Mac_key(data.data(), 4, nullptr, 8, "key", -1, 1, out, &len), 0);
    EXPECT_EQ(len, 7u);
}

}  // namespace
