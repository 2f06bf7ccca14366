// SPDX-License-Identifier: Apache-2.0
// SHA-224/384/512, HMAC over the five hashes, PBKDF2 and the PKCS#12
// derivation over the five hashes: known answers from FIPS 180-4, RFC 4231,
// RFC 2202, RFC 6070 and RFC 7914, and random comparisons with libcrypto.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <random>

#include "crypto/digest.h"
#include "crypto/hmac.h"
#include "crypto/password_kdf.h"
#include "hash_paths.h"
#include "test_util.h"
#include "vectors.h"

using namespace ecpki::test;
using ecpki::crypto::HashAlg;

namespace {

// Checks digests, HMAC, PBKDF2 and the PKCS#12 derivation in two ways: against records of hex
// fields read from vector files, and against libcrypto on random input. The kAlgs table pairs each
// HashAlg with a name libcrypto can look up, so one loop entry drives both sides of a comparison.
// The evp_ helpers produce the reference bytes, and outputs are mostly compared as hex text, which
// keeps failures readable. Generators have fixed seeds, so the inputs repeat from run to run as
// long as the order and number of draws stay the same.
struct Alg {
    HashAlg ours;
    const char* name;
};
// The order matters: the many-jobs test picks entries 0, 2 and 4 by index to get SHA1, SHA256 and
// SHA512, so an insertion here changes what it covers.
constexpr Alg kAlgs[] = {{HashAlg::sha1, "SHA1"},
                         {HashAlg::sha224, "SHA224"},
                         {HashAlg::sha256, "SHA256"},
                         {HashAlg::sha384, "SHA384"},
                         {HashAlg::sha512, "SHA512"}};

HashAlg alg_of(const std::string& name) {
    // Each entry matches in two spellings: replacing the first three characters turns "SHA256"
    // into "sha256", so vector records may use either.
    for (const auto& a : kAlgs)
        if (name == a.name || name == std::string(a.name).replace(0, 3, "sha")) return a.ours;
    // An unknown name marks the test as failed but does not stop it. The caller goes on with
    // SHA-1, because a function with a result has to return something.
    ADD_FAILURE() << "unknown hash " << name;
    return HashAlg::sha1;
}

Bytes random_bytes(std::mt19937& gen, size_t n) {
    Bytes b(n);
    // One draw per byte, of which the low eight bits are kept. Changing a length therefore shifts
    // all later inputs taken from the same generator.
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
}

Bytes ours_hash(HashAlg alg, const Bytes& m) {
    Bytes d(ecpki::crypto::digest_size(alg));
    ecpki::crypto::hash(alg, m.data(), m.size(), d.data());
    return d;
}

Bytes evp_hash(const char* name, const Bytes& m) {
    // Sized for the longest digest libcrypto can give, then cut to the length reported in n.
    // Checks in these helpers are EXPECT, since a fatal ASSERT returns without a value and does
    // not compile in a function that returns one.
    Bytes d(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EXPECT_EQ(EVP_Digest(m.data(), m.size(), d.data(), &n, EVP_get_digestbyname(name), nullptr), 1);
    d.resize(n);
    return d;
}

Bytes evp_hmac(const char* name, const Bytes& key, const Bytes& m) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // A length of 0 makes libcrypto measure the name with strlen. The parameter keeps the pointer,
    // not a copy, so the name has to outlive the init call.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(name), 0),
                           OSSL_PARAM_construct_end()};
    // An empty vector may give a null data pointer, and EVP_MAC_init takes a null key as no key
    // supplied. The address of a real byte with length 0 says that the key is present and empty.
    static const uint8_t empty = 0;
    EXPECT_EQ(EVP_MAC_init(ctx, key.empty() ? &empty : key.data(), key.size(), params), 1);
    EXPECT_EQ(EVP_MAC_update(ctx, m.data(), m.size()), 1);
    Bytes out(EVP_MAX_MD_SIZE);
    size_t n = 0;
    EXPECT_EQ(EVP_MAC_final(ctx, out.data(), &n, out.size()), 1);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    out.resize(n);
    return out;
}

// The password is passed on as raw bytes, with no text conversion here. The parameter array holds
// the addresses of iter and id, which are this function's own copies and so stay valid until the
// derive call has read them.
Bytes evp_pkcs12_kdf(const char* name, const Bytes& bmp, const Bytes& salt, int id, unsigned iter, size_t n) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "PKCS12KDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    static uint8_t empty = 0;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(name), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                          bmp.empty() ? &empty : const_cast<uint8_t*>(bmp.data()), bmp.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                          salt.empty() ? &empty : const_cast<uint8_t*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iter),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS12_ID, &id),
        OSSL_PARAM_construct_end()};
    Bytes out(n);
    EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), n, params), 1);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

}  // namespace

TEST(Sha2KnownAnswers, Fips180Examples) {
    for (const auto& r : read_vectors("sha2.txt")) {
        SCOPED_TRACE(r.at("alg") + " " + r.at("msg"));
        // The expected digest goes through hex and back, so both sides have the spelling of to_hex
        // and letter case in the vector file does not matter.
        EXPECT_EQ(to_hex(ours_hash(alg_of(r.at("alg")), hex(r.at("msg")))), to_hex(hex(r.at("digest"))));
    }
}

// Every length around the padding boundaries of both block sizes, and a
// message fed in uneven pieces.
TEST(Sha2AgainstLibcrypto, LengthsAndPieces) {
    std::mt19937 gen(180);
    const Bytes m = random_bytes(gen, 700);
    for (const auto& a : kAlgs) {
        SCOPED_TRACE(a.name);
        // With 64-byte blocks, 55 bytes are the most that fit in one block beside the 0x80 byte
        // and the 8-byte length, and 56 need a second. With 128-byte blocks and a 16-byte length
        // the edge is 111 to 112. The range to 300 passes both edges more than once.
        for (size_t n = 0; n <= 300; ++n) {
            const Bytes part(m.begin(), m.begin() + static_cast<long>(n));
            ASSERT_EQ(to_hex(ours_hash(a.ours, part)), to_hex(evp_hash(a.name, part))) << n;
        }
        ecpki::crypto::Hash h(a.ours);
        // The offset advances by the piece just fed before the next size is computed. Pieces run
        // 1, 4, 13, 40, 121, 102, 45 and so on, so they start at offsets 0, 1, 5, 18, 58, 179 and
        // 281. The last one is cut to end exactly at 700.
        for (size_t at = 0, step = 1; at < m.size(); at += step, step = step * 3 % 131 + 1)
            h.update(m.data() + at, std::min(step, m.size() - at));
        Bytes d(ecpki::crypto::digest_size(a.ours));
        h.final(d.data());
        EXPECT_EQ(to_hex(d), to_hex(evp_hash(a.name, m)));
    }
}

TEST(HmacKnownAnswers, Rfc4231AndRfc2202) {
    for (const auto& r : read_vectors("hmac.txt")) {
        SCOPED_TRACE(r.at("alg") + " " + r.at("key"));
        const HashAlg alg = alg_of(r.at("alg"));
        const Bytes key = hex(r.at("key")), data = hex(r.at("data"));
        Bytes mac(ecpki::crypto::digest_size(alg));
        ecpki::crypto::hmac(alg, key.data(), key.size(), data.data(), data.size(), mac.data());
        EXPECT_EQ(to_hex(mac), to_hex(hex(r.at("mac"))));
    }
}

// Keys of 0 bytes, one block, one block plus one (hashed first), and data
// across block boundaries.
TEST(HmacAgainstLibcrypto, KeyLengthsAroundTheBlock) {
    std::mt19937 gen(2104);
    for (const auto& a : kAlgs) {
        SCOPED_TRACE(a.name);
        const size_t b = ecpki::crypto::hash_block_size(a.ours);
        // For a 64-byte block the keys have 0, 1, 63, 64, 65 and 192 bytes. The inner hash starts
        // with one full block of padded key, so 55 data bytes still finish within one more block,
        // while 2 * 64 + 17 = 145 need three.
        for (size_t key_len : {size_t{0}, size_t{1}, b - 1, b, b + 1, 3 * b})
            for (size_t data_len : {size_t{0}, size_t{55}, b, 2 * b + 17}) {
                const Bytes key = random_bytes(gen, key_len), data = random_bytes(gen, data_len);
                Bytes mac(ecpki::crypto::digest_size(a.ours));
                ecpki::crypto::hmac(a.ours, key.data(), key.size(), data.data(), data.size(), mac.data());
                ASSERT_EQ(to_hex(mac), to_hex(evp_hmac(a.name, key, data))) << key_len << " " << data_len;
            }
    }
}

TEST(Pbkdf2KnownAnswers, Rfc6070AndRfc7914) {
    for (const auto& r : read_vectors("pbkdf2.txt")) {
        SCOPED_TRACE(r.at("prf") + " " + r.at("iterations"));
        const Bytes pw = hex(r.at("password")), salt = hex(r.at("salt")), want = hex(r.at("dk"));
        // The length of the expected key decides how much output is requested, so a record needs
        // no separate length field.
        Bytes dk(want.size());
        ASSERT_TRUE(ecpki::crypto::pbkdf2(alg_of(r.at("prf")), pw.data(), pw.size(), salt.data(), salt.size(),
                                          static_cast<uint32_t>(std::stoul(r.at("iterations"))), dk.data(),
                                          dk.size()));
        EXPECT_EQ(to_hex(dk), to_hex(want));
    }
}

// Output lengths of one block, a partial second block and several blocks.
TEST(Pbkdf2AgainstLibcrypto, EveryPrfAndOutputLength) {
    std::mt19937 gen(8018);
    for (const auto& a : kAlgs) {
        SCOPED_TRACE(a.name);
        const size_t d = ecpki::crypto::digest_size(a.ours);
        // For SHA-1, with 20-byte digests, the lengths are 1, 20, 21 and 92; the last takes five
        // blocks, of which the fifth gives only 12 bytes.
        for (size_t out_len : {size_t{1}, d, d + 1, 32 + 3 * d}) {
            // The other shapes follow from the output length. For 92 bytes the password has 12,
            // the salt 8 + 7 = 15, and the count is 93.
            const Bytes pw = random_bytes(gen, out_len % 40), salt = random_bytes(gen, 8 + out_len % 17);
            const uint32_t iter = 1 + static_cast<uint32_t>(out_len % 300);
            Bytes ours(out_len), theirs(out_len);
            ASSERT_TRUE(ecpki::crypto::pbkdf2(a.ours, pw.data(), pw.size(), salt.data(), salt.size(), iter,
                                              ours.data(), out_len));
            ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pw.data()), static_cast<int>(pw.size()),
                                        salt.data(), static_cast<int>(salt.size()), static_cast<int>(iter),
                                        EVP_get_digestbyname(a.name), static_cast<int>(out_len), theirs.data()),
                      1);
            EXPECT_EQ(to_hex(ours), to_hex(theirs)) << out_len;
        }
    }
    uint8_t out[4] = {7, 7, 7, 7};
    // A count of 0 is refused. The buffer serves as password, salt and output at once, and its
    // fill of 7 shows whether the first byte was written.
    EXPECT_FALSE(ecpki::crypto::pbkdf2(HashAlg::sha256, out, 1, out, 1, 0, out, sizeof out));
    EXPECT_EQ(out[0], 7);
}

// Salts and passwords of 0, a partial, exactly one and more than one hash
// block (the I blocks the derivation adds B + 1 to), outputs across several
// hash outputs, counts 1 and above, and the three purposes.
TEST(Pkcs12KdfAgainstLibcrypto, EveryHashAndShape) {
    std::mt19937 gen(7292);
    for (const auto& a : kAlgs) {
        SCOPED_TRACE(a.name);
        const size_t v = ecpki::crypto::hash_block_size(a.ours), u = ecpki::crypto::digest_size(a.ours);
        for (size_t salt_len : {size_t{0}, size_t{8}, v, v + 1})
            for (size_t bmp_len : {size_t{0}, size_t{2}, size_t{18}, v + 2}) {
                if (salt_len == 0 && bmp_len == 0) continue;  // libcrypto refuses an empty I
                const Bytes salt = random_bytes(gen, salt_len), bmp = random_bytes(gen, bmp_len);
                // Purposes are 1 to 3, chosen by the lengths: a salt of 8 and a password of 18
                // give 26 % 3 = 2, so purpose 3.
                const int id = 1 + static_cast<int>((salt_len + bmp_len) % 3);
                const unsigned iter = 1 + static_cast<unsigned>(gen() % 40);
                // Only the salt of v + 1 bytes has an odd length, so only it gets the long output.
                // For SHA-1 that is 65 bytes, or four hash outputs; the usual 24 bytes take two
                // from SHA-1 and one from the longer hashes.
                const size_t n = salt_len % 2 ? 3 * u + 5 : 24;
                Bytes ours(n);
                ASSERT_TRUE(ecpki::crypto::pkcs12_derive(a.ours, bmp.data(), bmp.size(), salt.data(), salt.size(),
                                                         iter, static_cast<uint8_t>(id), ours.data(), n));
                EXPECT_EQ(to_hex(ours), to_hex(evp_pkcs12_kdf(a.name, bmp, salt, id, iter, n)))
                    << salt_len << " " << bmp_len << " " << iter;
            }
    }
    // Counts of 0 and 1 hash once; inputs beyond the work area are refused.
    Bytes zero(20), one(20);
    // The password alone has kPkcs12KdfMaxInput bytes, so the 8-byte salt takes the total past
    // that number.
    const Bytes salt(8, 1), big(ecpki::crypto::kPkcs12KdfMaxInput, 2);
    ASSERT_TRUE(ecpki::crypto::pkcs12_derive(HashAlg::sha1, salt.data(), 2, salt.data(), 8, 0, 3, zero.data(), 20));
    ASSERT_TRUE(ecpki::crypto::pkcs12_derive(HashAlg::sha1, salt.data(), 2, salt.data(), 8, 1, 3, one.data(), 20));
    EXPECT_EQ(zero, one);
    EXPECT_FALSE(
        ecpki::crypto::pkcs12_derive(HashAlg::sha256, big.data(), big.size(), salt.data(), 8, 1, 1, one.data(), 20));
}

// Several derivations at once, on every hashing path: more jobs than run
// side by side, counts that differ (so lanes of one count group), outputs
// of one and of several sequential blocks; each job's bytes are those of
// libcrypto for it alone.
TEST(ManyDerivationsAgainstLibcrypto, EachJobAsItsOwnCall) {
    std::mt19937 gen(4242);
    // Jobs 2, 3, 4 and 6 share the count 700, with job 5 at 2048 between them, so equal counts are
    // not all adjacent. The job total comes from this array and also bounds the index into
    // lengths, so the two must stay equally long.
    const unsigned counts[] = {1, 2, 700, 700, 700, 2048, 700};
    const size_t lengths[] = {20, 5, 8, 24, 70, 32, 40};
    constexpr size_t kJobs = sizeof counts / sizeof counts[0];
    std::vector<Bytes> salts, bmps;
    for (size_t j = 0; j < kJobs; ++j) {
        salts.push_back(random_bytes(gen, 8 + j));
        bmps.push_back(random_bytes(gen, 2 + 2 * j));
    }
    for (const auto& path : hash_paths()) {
        // The chosen path holds for this pass of the loop; the destructor puts the former choice
        // back before the next path is set.
        UseHashPath use(path);
        for (const auto& a : {kAlgs[0], kAlgs[2], kAlgs[4]}) {
            SCOPED_TRACE(path.name + " " + a.name);
            std::vector<Bytes> ours(kJobs);
            std::vector<ecpki::crypto::Pkcs12Job> jobs;
            std::vector<ecpki::crypto::Pbkdf2Job> pbkdf2_jobs;
            for (size_t j = 0; j < kJobs; ++j) {
                // The buffer gets its size before its address goes into the job, since resizing it
                // afterwards could move the memory the job writes to.
                ours[j].assign(lengths[j], 0);
                jobs.push_back({bmps[j].data(), bmps[j].size(), salts[j].data(), salts[j].size(), counts[j],
                                static_cast<uint8_t>(1 + j % 3), ours[j].data(), lengths[j]});
            }
            ASSERT_TRUE(ecpki::crypto::pkcs12_derive_many(a.ours, jobs.data(), jobs.size()));
            for (size_t j = 0; j < kJobs; ++j)
                EXPECT_EQ(to_hex(ours[j]), to_hex(evp_pkcs12_kdf(a.name, bmps[j], salts[j],
                                                                 static_cast<int>(1 + j % 3), counts[j], lengths[j])))
                    << "PKCS#12 job " << j;
            // The same passwords, salts, counts and lengths serve again for PBKDF2, which takes no
            // purpose byte, with output buffers of their own.
            std::vector<Bytes> derived(kJobs);
            for (size_t j = 0; j < kJobs; ++j) {
                derived[j].assign(lengths[j], 0);
                pbkdf2_jobs.push_back({bmps[j].data(), bmps[j].size(), salts[j].data(), salts[j].size(), counts[j],
                                       derived[j].data(), lengths[j]});
            }
            ASSERT_TRUE(ecpki::crypto::pbkdf2_many(a.ours, pbkdf2_jobs.data(), pbkdf2_jobs.size()));
            for (size_t j = 0; j < kJobs; ++j) {
                Bytes theirs(lengths[j]);
                ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(bmps[j].data()),
                                            static_cast<int>(bmps[j].size()), salts[j].data(),
                                            static_cast<int>(salts[j].size()), static_cast<int>(counts[j]),
                                            EVP_get_digestbyname(a.name), static_cast<int>(lengths[j]),
                                            theirs.data()),
                          1);
                EXPECT_EQ(to_hex(derived[j]), to_hex(theirs)) << "PBKDF2 job " << j;
            }
        }
    }
    // One refused job refuses the call before anything is derived.
    uint8_t out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    // The two jobs differ only in the output length, and the 0 in the second causes the refusal.
    // The valid job comes first, so the 7 left in out shows that it did not run either.
    const ecpki::crypto::Pkcs12Job refused[2] = {{out, 2, out, 2, 5, 1, out, 4}, {out, 2, out, 2, 5, 1, out, 0}};
    EXPECT_FALSE(ecpki::crypto::pkcs12_derive_many(HashAlg::sha256, refused, 2));
    // Here the second job has a count of 0, which PBKDF2 refuses although the PKCS#12 derivation
    // above accepts it.
    const ecpki::crypto::Pbkdf2Job none[2] = {{out, 2, out, 2, 5, out, 4}, {out, 2, out, 2, 0, out, 4}};
    EXPECT_FALSE(ecpki::crypto::pbkdf2_many(HashAlg::sha256, none, 2));
    EXPECT_EQ(out[0], 7);
}
