// SPDX-License-Identifier: Apache-2.0
// The password-based encryption wrappers against libcrypto's CBC mode with
// PKCS#5 padding: RC2 with a 40-bit key and three-key triple DES.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <string>

#include "ecpki.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::Guarded;
using ecpki::test::hex;

using Wrapper = uint32_t (*)(const unsigned char*, uint32_t, unsigned char*, uint32_t, const unsigned char*, uint32_t,
                             unsigned char*, uint32_t*);

// Passes its arguments on unchanged under exactly the Wrapper signature, so the encrypting call
// can sit in the scheme table beside the decrypting one, which is stored directly.
uint32_t rc2_encrypt(const unsigned char* in, uint32_t n, unsigned char* iv, uint32_t ivl, const unsigned char* k,
                     uint32_t kl, unsigned char* out, uint32_t* ol) {
    return p12_rc2_cbc_encrypt(in, n, iv, ivl, k, kl, out, ol);
}
uint32_t des3_encrypt(const unsigned char* in, uint32_t n, unsigned char* iv, uint32_t ivl, const unsigned char* k,
                      uint32_t kl, unsigned char* out, uint32_t* ol) {
    return p12_3des_cbc_encrypt(in, n, iv, ivl, k, kl, out, ol);
}

struct Scheme {
    const char* name;
    const char* evp_name;
    // Its length goes to the wrapper and to libcrypto alike, and it is what separates the two RC2
    // entries: 5 bytes against 16.
    Bytes key;
    Wrapper encrypt, decrypt;
};

// Built on first use and then shared. The order is part of the contract: some tests take
// schemes()[2] and rely on it being triple DES.
const std::vector<Scheme>& schemes() {
    static const std::vector<Scheme> list = {
        {"RC2-40", "RC2-40-CBC", hex("1f 2e 3d 4c 5b"), rc2_encrypt, p12_rc2_cbc_decrypt},
        {"RC2-128", "RC2-CBC", hex("00112233445566778899aabbccddeeff"), rc2_encrypt, p12_rc2_cbc_decrypt},
        {"3DES", "DES-EDE3-CBC", hex("0123456789abcdef 23456789abcdef01 456789abcdef0123"), des3_encrypt,
         p12_3des_cbc_decrypt},
    };
    return list;
}

class Pbe : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // RC2 lives in the legacy provider; naming one provider drops the implicit default.
        legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
        // Triple DES is fetched from this provider, so both have to be loaded before reference()
        // can serve the whole table.
        default_ = OSSL_PROVIDER_load(nullptr, "default");
        ASSERT_NE(legacy_, nullptr);
    }
    // Runs once after the last test of the suite, when the ciphers and contexts made by
    // reference() have already been freed.
    static void TearDownTestSuite() {
        OSSL_PROVIDER_unload(legacy_);
        OSSL_PROVIDER_unload(default_);
    }

    // CBC through libcrypto, with or without PKCS#5 padding.
    static Bytes reference(const Scheme& s, bool encrypt, const Bytes& iv, const Bytes& in, bool pad = true) {
        EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, s.evp_name, nullptr);
        EXPECT_NE(cipher, nullptr) << s.evp_name;
        if (cipher == nullptr) return {};
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        // The first call sets only the cipher and the direction. RC2 has a variable key length,
        // which must be set before the key is handed over, so key and IV follow in a second call,
        // where -1 keeps the direction.
        EXPECT_EQ(EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr), 1);
        EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(s.key.size())), 1);
        EXPECT_EQ(EVP_CipherInit_ex2(ctx, nullptr, s.key.data(), iv.data(), -1, nullptr), 1);
        // With padding off, the input must be a multiple of 8 bytes or the final step fails. Tests
        // use this mode to choose the last plaintext block themselves.
        EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
        Bytes out(in.size() + 16);
        int len = 0, tail = 0;
        EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())), 1);
        EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + len, &tail), 1);
        // The output comes in two parts. Encrypting 13 bytes with padding gives 8 from the update
        // and 8 from the final step, 16 in all.
        out.resize(static_cast<size_t>(len + tail));
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
        return out;
    }

    static OSSL_PROVIDER* legacy_;
    static OSSL_PROVIDER* default_;
    // Tests work on a copy, because decrypting overwrites the IV it is given.
    const Bytes iv_ = hex("f0 e1 d2 c3 b4 a5 96 87");
};
OSSL_PROVIDER* Pbe::legacy_ = nullptr;
OSSL_PROVIDER* Pbe::default_ = nullptr;

// A fixed pattern (5, 18, 31, ...) in which neighbouring bytes differ, so shifted or repeated
// output does not pass for the right one.
Bytes message(size_t n) {
    Bytes m(n);
    for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i * 13 + 5);
    return m;
}

// Lengths 0 to 64 meet every remainder modulo 8 several times, including the empty message and
// whole blocks.
TEST_F(Pbe, BothDirectionsMatchCbcWithPkcs5Padding) {
    for (const auto& s : schemes())
        for (size_t n = 0; n <= 64; ++n) {
            SCOPED_TRACE(std::string(s.name) + " length " + std::to_string(n));
            const Bytes msg = message(n), expect = reference(s, true, iv_, msg);
            // Padding is always added: 0 bytes become 8, 13 become 16, and 8 become 16 because a
            // full block gets another one.
            ASSERT_EQ(expect.size(), n + 8 - n % 8);

            Bytes iv = iv_;
            Guarded ct(n + 8);
            uint32_t ct_len = 0;
            ASSERT_EQ(s.encrypt(msg.data(), static_cast<uint32_t>(n), iv.data(), 8, s.key.data(),
                                static_cast<uint32_t>(s.key.size()), ct.data(), &ct_len),
                      1u);
            EXPECT_EQ(ct_len, expect.size());
            EXPECT_EQ(Bytes(ct.data(), ct.data() + ct_len), expect);
            EXPECT_EQ(iv, iv_);  // encrypting leaves the IV alone
            EXPECT_TRUE(ct.guards_intact());

            // Their ciphertext back through ours; the IV ends as the last ciphertext block.
            Guarded pt(expect.size());
            uint32_t pt_len = 0;
            ASSERT_EQ(s.decrypt(expect.data(), static_cast<uint32_t>(expect.size()), iv.data(), 8, s.key.data(),
                                static_cast<uint32_t>(s.key.size()), pt.data(), &pt_len),
                      1u);
            EXPECT_EQ(pt_len, n);
            EXPECT_EQ(Bytes(pt.data(), pt.data() + pt_len), msg);
            EXPECT_EQ(iv, Bytes(expect.end() - 8, expect.end()));
            EXPECT_TRUE(pt.guards_intact());
        }
}

// The key length is 24 in one call and 0 in the other, and the IV length is 0 in both. Both calls
// can share the IV since encrypting does not change it. The 13 bytes pad to 16, which fit the
// 24-byte arrays.
TEST_F(Pbe, TripleDesIgnoresTheKeyLengthArgument) {
    const Scheme& s = schemes()[2];
    const Bytes msg = message(13);
    Bytes iv = iv_;
    unsigned char a[24], b[24];
    uint32_t la = 0, lb = 0;
    ASSERT_EQ(p12_3des_cbc_encrypt(msg.data(), 13, iv.data(), 0, s.key.data(), 24, a, &la), 1u);
    ASSERT_EQ(p12_3des_cbc_encrypt(msg.data(), 13, iv.data(), 0, s.key.data(), 0, b, &lb), 1u);
    EXPECT_EQ(Bytes(a, a + la), Bytes(b, b + lb));
}

// The kept length is 16 minus the last plaintext byte: 03 leaves 13, 08 leaves 8 and 00 leaves all
// 16.
TEST_F(Pbe, DecryptingUsesOnlyTheLastPadByte) {
    struct Case {
        const char* last_block;
        uint32_t kept;  // of 16 plaintext bytes
    };
    const Case cases[] = {
        {"00 00 00 00 00 00 00 00", 16},  // 0: the whole block stays
        {"11 22 33 44 55 66 77 03", 13},  // other pad bytes are not compared
        {"08 08 08 08 08 08 08 08", 8},
    };
    for (const auto& s : schemes())
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(s.name) + " " + c.last_block);
            Bytes plain = message(8), last = hex(c.last_block);
            plain.insert(plain.end(), last.begin(), last.end());
            // Encrypted without padding, so that the chosen block is really the last one the
            // wrapper sees.
            const Bytes ct = reference(s, true, iv_, plain, false);
            Bytes iv = iv_;
            Guarded out(16);
            uint32_t len = 0;
            ASSERT_EQ(s.decrypt(ct.data(), 16, iv.data(), 8, s.key.data(), static_cast<uint32_t>(s.key.size()),
                                out.data(), &len),
                      1u);
            EXPECT_EQ(len, c.kept);
            EXPECT_EQ(Bytes(out.data(), out.data() + len), Bytes(plain.begin(), plain.begin() + c.kept));
            EXPECT_TRUE(out.guards_intact());
        }
}

// Covers lengths that are zero or not a multiple of 8, and whole blocks whose last byte decrypts
// to more than 8. The bad padding is known only after decryption, yet output, length and IV must
// all stay as they were.
TEST_F(Pbe, RefusedCiphertextsWriteNothing) {
    for (const auto& s : schemes()) {
        SCOPED_TRACE(s.name);
        Bytes bad_pad = message(16);
        // 9 is the smallest pad value that exceeds a block, so it tests the limit itself; 0xFF
        // below is the largest a byte can hold.
        bad_pad[15] = 9;
        Bytes worse_pad = message(8);
        worse_pad[7] = 0xFF;
        const Bytes cases[] = {
            {},
            message(7),
            message(9),
            message(15),
            reference(s, true, iv_, bad_pad, false),
            reference(s, true, iv_, worse_pad, false),
        };
        for (const auto& ct : cases) {
            SCOPED_TRACE(ct.size());
            Bytes iv = iv_;
            // The extra 8 bytes give the empty ciphertext a real output area to check as well.
            Guarded out(ct.size() + 8);
            // An arbitrary start value that shows whether a refused call stores a length.
            uint32_t len = 12345;
            EXPECT_EQ(s.decrypt(ct.empty() ? nullptr : ct.data(), static_cast<uint32_t>(ct.size()), iv.data(), 8,
                                s.key.data(), static_cast<uint32_t>(s.key.size()), out.data(), &len),
                      0u);
            EXPECT_TRUE(out.untouched());
            EXPECT_TRUE(out.guards_intact());
            EXPECT_EQ(len, 12345u);
            EXPECT_EQ(iv, iv_);
        }
    }
}

// All calls share one output area, length and IV, which are checked once at the end, so a write by
// a single refused call is enough to fail the test. The 24 bytes would hold the padded 16-byte
// message, so lack of room is not the reason for a refusal.
TEST_F(Pbe, RefusesArgumentsItCannotUse) {
    const Bytes msg = message(16), key = hex("01 02 03 04 05");
    Bytes iv = iv_;
    Guarded out(24);
    uint32_t len = 7;
    // RC2 keys are 1 to 128 bytes.
    EXPECT_EQ(p12_rc2_cbc_encrypt(msg.data(), 16, iv.data(), 8, key.data(), 0, out.data(), &len), 0u);
    EXPECT_EQ(p12_rc2_cbc_encrypt(msg.data(), 16, iv.data(), 8, Bytes(129, 1).data(), 129, out.data(), &len), 0u);
    EXPECT_EQ(p12_rc2_cbc_decrypt(msg.data(), 16, iv.data(), 8, key.data(), 0, out.data(), &len), 0u);
    // Missing buffers.
    EXPECT_EQ(p12_rc2_cbc_encrypt(nullptr, 16, iv.data(), 8, key.data(), 5, out.data(), &len), 0u);
    EXPECT_EQ(p12_rc2_cbc_encrypt(msg.data(), 16, nullptr, 8, key.data(), 5, out.data(), &len), 0u);
    EXPECT_EQ(p12_3des_cbc_encrypt(msg.data(), 16, iv.data(), 8, nullptr, 24, out.data(), &len), 0u);
    EXPECT_EQ(p12_3des_cbc_encrypt(msg.data(), 16, iv.data(), 8, schemes()[2].key.data(), 24, nullptr, &len), 0u);
    EXPECT_EQ(p12_3des_cbc_decrypt(msg.data(), 16, iv.data(), 8, schemes()[2].key.data(), 24, out.data(), nullptr),
              0u);
    // A length whose padded form the cipher cannot take.
    EXPECT_EQ(p12_3des_cbc_encrypt(msg.data(), 0x7FFFFFF8u, iv.data(), 8, schemes()[2].key.data(), 24, out.data(),
                                   &len),
              0u);
    // The oversized call above must be refused before any data is read, as msg holds only 16
    // bytes. Its length 0x7FFFFFF8 would pad to 0x80000000, one more than a signed 32-bit integer
    // can hold.
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(iv, iv_);
}

}  // namespace
