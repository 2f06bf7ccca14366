// SPDX-License-Identifier: Apache-2.0
// The CBC operations of RC2 and triple DES share their rules: zero-padded
// final block on encryption, exactly len bytes on decryption, the iv as
// chaining register. Each rule runs for both ciphers, and both are checked
// against libcrypto.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "ecpki.h"
#include "openssl_cipher.h"
#include "test_util.h"

using namespace ecpki::test;

namespace {

// Puts the free RC2 and triple DES functions behind one interface, so each rule is written once
// and runs for both ciphers. A kCiphers entry joins a wrapper's factory to its key length and its
// libcrypto counterpart; the CbcRules fixture draws a key and iv and builds the wrapper from them.
// Encryption takes a const iv, while decryption writes the next chaining value into its own.
// Callers must give encryption an output of the length rounded up to 8 bytes, whereas decryption
// needs just the length itself.
class Cbc {
public:
    virtual ~Cbc() = default;
    virtual void encrypt(const uint8_t* in, int len, const uint8_t* iv, uint8_t* out) const = 0;
    virtual void decrypt(const uint8_t* in, int len, uint8_t* iv, uint8_t* out) const = 0;
    virtual void encrypt_block(const uint8_t* in, uint8_t* out) const = 0;
};

class Rc2Cbc : public Cbc {
public:
    // The 40 has to agree with the 40 in this cipher's kCiphers entry, or libcrypto would derive a
    // different key schedule.
    explicit Rc2Cbc(const Bytes& key) { rc2_keyschedule(k_, key.data(), static_cast<unsigned>(key.size()), 40); }
    void encrypt(const uint8_t* in, int len, const uint8_t* iv, uint8_t* out) const override {
        rc2_encrypt_cbc(k_, in, len, iv, out);
    }
    void decrypt(const uint8_t* in, int len, uint8_t* iv, uint8_t* out) const override {
        rc2_decrypt_cbc(k_, in, len, iv, out);
    }
    void encrypt_block(const uint8_t* in, uint8_t* out) const override { rc2_encrypt(k_, in, out); }

private:
    uint16_t k_[64];
};

class Des3Cbc : public Cbc {
public:
    // The 24 key bytes are expanded twice, because each direction needs its own three schedules:
    // those made with 0 serve encryption, those made with 1 decryption.
    explicit Des3Cbc(const Bytes& key) {
        des3key(key.data(), 0, e1_, e2_, e3_);
        des3key(key.data(), 1, d1_, d2_, d3_);
    }
    void encrypt(const uint8_t* in, int len, const uint8_t* iv, uint8_t* out) const override {
        des_3key_encrypt_cbc(in, len, iv, out, e1_, e2_, e3_);
    }
    void decrypt(const uint8_t* in, int len, uint8_t* iv, uint8_t* out) const override {
        des_3key_decrypt_cbc(in, len, iv, out, d1_, d2_, d3_);
    }
    void encrypt_block(const uint8_t* in, uint8_t* out) const override { Ddes(in, out, e1_, e2_, e3_); }

private:
    uint32_t e1_[32], e2_[32], e3_[32], d1_[32], d2_[32], d3_[32];
};

// key_len is in bytes. A plain function pointer as factory keeps the struct copyable, which a
// ready-made unique_ptr would not; it also means the lambdas below cannot capture.
struct CipherCase {
    const char* name;
    size_t key_len;
    OpensslCipher reference;
    std::unique_ptr<Cbc> (*make)(const Bytes& key);
};

const CipherCase kCiphers[] = {
    {"Rc2Cbc40", 5, {"RC2-CBC", 40}, [](const Bytes& k) -> std::unique_ptr<Cbc> { return std::make_unique<Rc2Cbc>(k); }},
    {"Des3Cbc", 24, {"DES-EDE3-CBC", 0},
     [](const Bytes& k) -> std::unique_ptr<Cbc> { return std::make_unique<Des3Cbc>(k); }},
};

// gtest finds this by argument lookup, so it must stay in CipherCase's namespace; without it a
// failure would print the struct as raw bytes.
void PrintTo(const CipherCase& c, std::ostream* os) { *os << c.name; }

Bytes random_bytes(std::mt19937& gen, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
}

// Rounds up to whole 8-byte blocks: 1 gives 8, 8 stays 8 and 13 gives 16.
size_t padded(size_t n) { return (n + 7) / 8 * 8; }

class CbcRules : public ::testing::TestWithParam<CipherCase> {
protected:
    // Members are initialised in this order and depend on it: key and iv draw from gen, and cbc is
    // built from key. The fixture is made anew for each test, so for a given cipher every test
    // starts from the same key and iv.
    std::mt19937 gen{29};
    Bytes key = random_bytes(gen, GetParam().key_len);
    Bytes iv = random_bytes(gen, 8);
    std::unique_ptr<Cbc> cbc = GetParam().make(key);
};

}  // namespace

TEST_P(CbcRules, MatchesLibcryptoForLengthsOneToHundred) {
    for (size_t len = 1; len <= 100; ++len) {
        SCOPED_TRACE(len);
        const Bytes key_n = random_bytes(gen, GetParam().key_len), iv_n = random_bytes(gen, 8);
        const auto c = GetParam().make(key_n);
        const Bytes plain = random_bytes(gen, len);
        Bytes zero_padded = plain;
        // libcrypto gets the zeros explicitly, while the code under test gets the bare len bytes
        // and must add them itself.
        zero_padded.resize(padded(len), 0);
        const Bytes expected = openssl_cbc(GetParam().reference, key_n, iv_n, zero_padded, true);

        Guarded out(padded(len));
        Bytes iv_copy = iv_n;
        c->encrypt(plain.data(), static_cast<int>(len), iv_copy.data(), out.data());
        ASSERT_EQ(to_hex(out.contents()), to_hex(expected));
        ASSERT_TRUE(out.guards_intact());
        ASSERT_EQ(iv_copy, iv_n);  // never written on encryption

        // Sized to len, not to the block: for 13 bytes the ciphertext has 16, and writing the last
        // 3 would hit the guard.
        Guarded back(len);
        c->decrypt(expected.data(), static_cast<int>(len), iv_copy.data(), back.data());
        ASSERT_EQ(to_hex(back.contents()), to_hex(plain));
        ASSERT_TRUE(back.guards_intact());
        // Even when len ends inside a block, the iv must become the last whole ciphertext block.
        ASSERT_EQ(iv_copy, Bytes(expected.end() - 8, expected.end()));
    }
}

TEST_P(CbcRules, OneByteGivesOneFullBlock) {
    const uint8_t byte = 0x3C;
    Guarded out(8);
    cbc->encrypt(&byte, 1, iv.data(), out.data());
    // A lone byte is padded with seven zeros, and zeros leave the iv unchanged under XOR, so the
    // cipher's input is the iv with its first byte altered.
    Bytes block = iv;
    block[0] ^= byte;
    uint8_t expected[8];
    cbc->encrypt_block(block.data(), expected);
    EXPECT_EQ(to_hex(out.contents()), to_hex(expected, 8));
    EXPECT_TRUE(out.guards_intact());
}

TEST_P(CbcRules, ZeroOrNegativeLengthDoesNothing) {
    const Bytes data = random_bytes(gen, 16);
    for (int len : {0, -1, -8}) {
        Bytes iv_copy = iv;
        Guarded out(16);
        // Both directions share one buffer and one iv, so a write by either shows in the checks
        // below.
        cbc->encrypt(data.data(), len, iv_copy.data(), out.data());
        cbc->decrypt(data.data(), len, iv_copy.data(), out.data());
        EXPECT_TRUE(out.untouched()) << len;
        EXPECT_TRUE(out.guards_intact()) << len;
        EXPECT_EQ(iv_copy, iv) << len;
    }
}

// The iv left by decryption chains the next call: two calls over the two
// halves of a message give what one call over all of it gives.
TEST_P(CbcRules, DecryptionChainsAcrossCalls) {
    const Bytes plain = random_bytes(gen, 48);
    Bytes cipher(48);
    cbc->encrypt(plain.data(), 48, iv.data(), cipher.data());

    Bytes iv_a = iv, whole(48);
    cbc->decrypt(cipher.data(), 48, iv_a.data(), whole.data());
    Bytes iv_b = iv, halves(48);
    // The split falls on a block boundary, 24 being three blocks; the iv carries whole blocks and
    // could not resume inside one.
    cbc->decrypt(cipher.data(), 24, iv_b.data(), halves.data());
    cbc->decrypt(cipher.data() + 24, 24, iv_b.data(), halves.data() + 24);
    EXPECT_EQ(whole, plain);
    EXPECT_EQ(halves, plain);
    EXPECT_EQ(iv_a, iv_b);
}

TEST_P(CbcRules, InPlaceEqualsSeparateBuffers) {
    // One full block, a partial last block and several blocks.
    for (size_t len : {8u, 13u, 40u}) {
        SCOPED_TRACE(len);
        const Bytes plain = random_bytes(gen, len);
        Bytes separate(padded(len));
        cbc->encrypt(plain.data(), static_cast<int>(len), iv.data(), separate.data());
        Bytes buf = plain;
        buf.resize(padded(len), 0xEE);  // bytes past len are not read
        // The buffer had to grow first, since 13 bytes of input give 16 of output. If the 0xEE
        // filling were read in place of zeros, the result would differ from `separate`.
        cbc->encrypt(buf.data(), static_cast<int>(len), iv.data(), buf.data());
        EXPECT_EQ(buf, separate);
        Bytes iv_copy = iv;
        cbc->decrypt(buf.data(), static_cast<int>(len), iv_copy.data(), buf.data());
        // Decryption writes len bytes, so for 13 the last 3 still hold ciphertext and are left out
        // of the comparison.
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), plain);
    }
}

// gtest allows only letters, digits and underscores in these names, and a repeated name is an
// error, so a new kCiphers entry needs a unique name of that form.
INSTANTIATE_TEST_SUITE_P(Ciphers, CbcRules, ::testing::ValuesIn(kCiphers),
                         [](const auto& info) { return std::string(info.param.name); });
