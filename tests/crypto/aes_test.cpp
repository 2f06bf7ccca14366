// SPDX-License-Identifier: Apache-2.0
// AES-128/192/256 CBC: the FIPS-197 and SP 800-38A known answers, the
// bitsliced S-box against the field inversion it stands for, and random
// comparisons with libcrypto, each on the portable code and on the
// processor's instructions where this machine has them.
#include "crypto/aes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "test_util.h"
#include "vectors.h"

using namespace ecpki::test;
using ecpki::crypto::AesImpl;
using ecpki::crypto::AesKey;

namespace {

// Runs the same AES checks on the portable code and, where aes_detect names something else, on
// that as well; otherwise the loops over impls() run once. A UsingImpl must be alive before
// make_key is called, because the key records the implementation at the time it is set and the
// later block and CBC calls take that key. The override outlives any one test's objects, so the
// guard puts the previous choice back when its scope ends. Expected values come from the vector
// file, from evp_cbc and from reference_sbox.
std::vector<AesImpl> impls() {
    std::vector<AesImpl> v{AesImpl::portable};
    if (ecpki::crypto::aes_detect() != AesImpl::portable) v.push_back(ecpki::crypto::aes_detect());
    return v;
}

// Whatever is neither portable nor x86_aesni is called ARMv8, so a further AesImpl value needs its
// own branch.
const char* impl_name(AesImpl i) {
    return i == AesImpl::portable ? "portable" : i == AesImpl::x86_aesni ? "AES-NI" : "ARMv8 AES";
}

// Keys set while the override is in force use `impl`.
class UsingImpl {
public:
    // The override call returns the choice it replaces, which is kept for the destructor; nested
    // guards therefore unwind in the right order.
    explicit UsingImpl(AesImpl impl) : before_(ecpki::crypto::aes_impl_override(impl)) {}
    ~UsingImpl() { ecpki::crypto::aes_impl_override(before_); }

private:
    AesImpl before_;
};

// EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. A
// refused key is thus recorded as a failure and still returned.
AesKey make_key(const Bytes& k) {
    AesKey key;
    EXPECT_TRUE(ecpki::crypto::aes_set_key(key, k.data(), k.size()));
    return key;
}

// Input must be whole 16-byte blocks, as padding is off and the final call fails on a partial one.
// A key that is neither 16 nor 24 bytes long is taken as AES-256.
Bytes evp_cbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
    const EVP_CIPHER* c = key.size() == 16 ? EVP_aes_128_cbc() : key.size() == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx, c, nullptr, key.data(), iv.data(), encrypt ? 1 : 0), 1);
    // With padding on, encryption would append a block that the CBC code under test does not
    // produce, and the results could not be compared.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &m), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// The S-box from its definition: inversion in GF(2^8), then the affine map.
uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t p = 0;
    // Shift-and-add: p gathers a for each set bit of b while a doubles every round. Doubling 0x80
    // overflows and is reduced to 0x1B, so gf_mul(0x02, 0x80) doubles 0x02 seven times and returns
    // 0x1B.
    for (int i = 0; i < 8; ++i) {
        if (b & 1) p ^= a;
        // Read before the shift, which drops this bit.
        const bool hi = a & 0x80;
        a = static_cast<uint8_t>(a << 1);
        if (hi) a ^= 0x1B;
        b >>= 1;
    }
    return p;
}
uint8_t reference_sbox(uint8_t x) {
    uint8_t inv = 0;
    // Zero has no inverse, so the loop is skipped, inv stays 0 and the result is 0x63. A nonzero x
    // has exactly one inverse, so searching on after the match changes nothing.
    for (int c = 1; c < 256 && x != 0; ++c)
        if (gf_mul(x, static_cast<uint8_t>(c)) == 1) inv = static_cast<uint8_t>(c);
    uint8_t s = 0x63;
    for (int i = 0; i < 8; ++i) {
        // Bit i is the XOR of inverse bits i, i+4, i+5, i+6 and i+7, modulo 8. For x = 1 the
        // inverse is 1, which sets bits 0 to 4, so s = 0x63 ^ 0x1F = 0x7C.
        const int bit = ((inv >> i) ^ (inv >> ((i + 4) % 8)) ^ (inv >> ((i + 5) % 8)) ^ (inv >> ((i + 6) % 8)) ^
                         (inv >> ((i + 7) % 8))) & 1;
        s ^= static_cast<uint8_t>(bit << i);
    }
    return s;
}

}  // namespace

TEST(AesSbox, CircuitIsTheFieldInversionAndAffineMap) {
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = reference_sbox(static_cast<uint8_t>(x));
        ASSERT_EQ(ecpki::crypto::aes_sbox_portable(static_cast<uint8_t>(x)), s) << x;
        // The S-box is a permutation, so feeding back s takes the inverse through all 256 inputs
        // too.
        ASSERT_EQ(ecpki::crypto::aes_inv_sbox_portable(s), x) << x;
    }
}

TEST(AesKnownAnswers, Fips197AndSp800_38a) {
    for (const AesImpl impl : impls()) {
        SCOPED_TRACE(impl_name(impl));
        UsingImpl use(impl);
        for (const auto& r : read_vectors("aes.txt")) {
            const Bytes key = hex(r.at("key")), plain = hex(r.at("plain")), cipher = hex(r.at("cipher"));
            SCOPED_TRACE(r.at("key"));
            AesKey k = make_key(key);
            // Without this check a key that ignored the override would test the same code twice
            // unnoticed.
            EXPECT_EQ(k.impl, impl);
            Bytes out(plain.size());
            // A vector without an iv is a single block for the block functions; the others go
            // through CBC.
            if (!r.count("iv")) {
                ecpki::crypto::aes_encrypt_block(k, plain.data(), out.data());
                EXPECT_EQ(to_hex(out), to_hex(cipher));
                ecpki::crypto::aes_decrypt_block(k, cipher.data(), out.data());
                EXPECT_EQ(to_hex(out), to_hex(plain));
                continue;
            }
            Bytes iv = hex(r.at("iv"));
            // The last argument counts blocks, not bytes, and the call overwrites iv.
            ecpki::crypto::aes_cbc_encrypt(k, iv.data(), plain.data(), out.data(), plain.size() / 16);
            EXPECT_EQ(to_hex(out), to_hex(cipher));
            EXPECT_EQ(to_hex(iv), to_hex(Bytes(cipher.end() - 16, cipher.end())));  // the chaining value
            // Encryption left the last ciphertext block in iv, so decryption needs the starting
            // value again.
            iv = hex(r.at("iv"));
            ecpki::crypto::aes_cbc_decrypt(k, iv.data(), cipher.data(), out.data(), cipher.size() / 16);
            EXPECT_EQ(to_hex(out), to_hex(plain));
            ecpki::crypto::aes_clear(k);
        }
    }
}

TEST(AesKnownAnswers, RefusesOtherKeyLengths) {
    AesKey k;
    // As long as the largest length tried, so even a call that wrongly accepted it would stay
    // inside the buffer.
    const Bytes key(33, 1);
    for (size_t n : {0, 8, 15, 17, 20, 31, 33}) EXPECT_FALSE(ecpki::crypto::aes_set_key(k, key.data(), n)) << n;
}

// Random keys, IVs and lengths of 1 to 9 blocks, against libcrypto; also in
// place, and a message split over two calls (the IV carries the chain).
TEST(AesAgainstLibcrypto, RandomCbcAllKeySizes) {
    // A fixed seed repeats the same keys and messages in each run, so a failure can be reproduced.
    std::mt19937 gen(1997);
    auto random = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<uint8_t>(gen());
        return b;
    };
    for (const AesImpl impl : impls()) {
        SCOPED_TRACE(impl_name(impl));
        UsingImpl use(impl);
        for (size_t key_len : {16, 24, 32})
            for (int trial = 0; trial < 40; ++trial) {
                const Bytes key = random(key_len), iv = random(16);
                // Trials 0 to 8 give 1 to 9 blocks, and trial 9 starts again at 1.
                const size_t blocks = 1 + trial % 9;
                const Bytes plain = random(16 * blocks);
                SCOPED_TRACE(to_hex(key) + " " + std::to_string(blocks));
                AesKey k = make_key(key);
                const Bytes want = evp_cbc(key, iv, plain, true);

                Bytes out(plain.size()), chain = iv;
                // One block gives first = 0, so the first call gets no blocks and must leave the
                // chain alone; nine blocks split into 4 and 5.
                const size_t first = blocks / 2;
                ecpki::crypto::aes_cbc_encrypt(k, chain.data(), plain.data(), out.data(), first);
                ecpki::crypto::aes_cbc_encrypt(k, chain.data(), plain.data() + 16 * first, out.data() + 16 * first,
                                               blocks - first);
                ASSERT_EQ(to_hex(out), to_hex(want));

                // In place, each ciphertext block is overwritten by its plaintext although the
                // next block still needs it for chaining, so the code must keep a copy.
                Bytes in_place = want;
                chain = iv;
                ecpki::crypto::aes_cbc_decrypt(k, chain.data(), in_place.data(), in_place.data(), blocks);
                ASSERT_EQ(to_hex(in_place), to_hex(plain));
                EXPECT_EQ(to_hex(evp_cbc(key, iv, want, false)), to_hex(plain));
            }
    }
}

TEST(AesChoice, FollowsTheProcessorOnceChosen) {
    const char* forced = std::getenv("ECPKI_CPU_FEATURES");
    // The exact value "portable" is what this test counts as forcing; anything else is treated
    // like an unset variable.
    const bool portable = forced != nullptr && std::string(forced) == "portable";
    // The suite's own overrides restore the choice, so it is still the first one.
    EXPECT_EQ(ecpki::crypto::aes_impl(), portable ? AesImpl::portable : ecpki::crypto::aes_detect());
    EXPECT_EQ(ecpki::crypto::aes_impl(), ecpki::crypto::aes_impl());
    // Asking for code the processor lacks gives the portable code.
    const AesImpl missing = ecpki::crypto::aes_detect() == AesImpl::x86_aesni ? AesImpl::armv8 : AesImpl::x86_aesni;
    const AesImpl before = ecpki::crypto::aes_impl_override(missing);
    EXPECT_EQ(ecpki::crypto::aes_impl(), AesImpl::portable);
    // The EXPECT above does not leave the test on failure, so this restore is reached either way.
    ecpki::crypto::aes_impl_override(before);
    EXPECT_EQ(ecpki::crypto::aes_impl(), before);
}
