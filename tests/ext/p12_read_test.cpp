// SPDX-License-Identifier: Apache-2.0
// The reader of other systems' PKCS#12 files against files the openssl tool
// makes at test time: every form a user meets (the default of OpenSSL 3,
// -legacy, mixed schemes, plain bags, other MACs, no MAC) with SM2 and
// P-256 keys, chains of one to three CA certificates and names beyond
// ASCII; the key, certificate and chain come back byte for byte, and a
// wrong password is told as such. Then the refusals, each with its result.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ecpki_ext.h"
#include "p12_fixtures.h"
#include "test_util.h"

using namespace ecpki::test;
using namespace ecpki::test::p12;

namespace {

struct Read {
    int result = 0;
    Bytes area;
    ecpki_p12_contents contents{};
};

Read read(const Bytes& file, const char* password) {
    Read r;
    r.area.resize(2 * file.size() + 64);
    size_t len = 0;
    r.result = ecpki_p12_read(file.data(), file.size(), password, r.area.data(), r.area.size(), &len, &r.contents);
    return r;
}

Bytes bytes_of(const unsigned char* p, size_t n) { return Bytes(p, p + n); }

// ---- the table

struct Form {
    const char* what;
    const char* options;
    const char* key_protection;   // expected text
    const char* cert_protection;  // null: not checked
    const char* mac;              // null: no MAC
    bool named;                   // -name given: friendlyName on key and certificate
};

constexpr const char* kPbes2Aes256 = "PBES2 (PBKDF2 HMAC-SHA256, AES-256-CBC)";
constexpr const char* k3Des = "pbeWithSHAAnd3-KeyTripleDES-CBC";
constexpr const char* kRc2_40 = "pbeWithSHAAnd40BitRC2-CBC";

const Form kForms[] = {
    {"legacy", "-legacy", k3Des, kRc2_40, "HMAC-SHA1", false},
    {"legacy, named", "-legacy -name 'Schlüssel 鍵'", k3Des, kRc2_40, "HMAC-SHA1", true},
    {"OpenSSL 3 default", "", kPbes2Aes256, kPbes2Aes256, "HMAC-SHA256", false},
    {"OpenSSL 3 default, named", "-name 'Schlüssel 鍵'", kPbes2Aes256, kPbes2Aes256, "HMAC-SHA256", true},
    {"AES certificates, 3DES key", "-certpbe AES-256-CBC -keypbe PBE-SHA1-3DES", k3Des, kPbes2Aes256, "HMAC-SHA256",
     false},
    {"3DES certificates, as Windows writes", "-legacy -certpbe PBE-SHA1-3DES", k3Des, k3Des, "HMAC-SHA1", false},
    {"certificates not encrypted", "-legacy -certpbe NONE", k3Des, "none", "HMAC-SHA1", false},
    {"key not encrypted", "-keypbe NONE", "none", kPbes2Aes256, "HMAC-SHA256", false},
    {"legacy with a SHA-256 MAC", "-legacy -macalg sha256", k3Des, kRc2_40, "HMAC-SHA256", false},
    // Whether openssl still encrypts the certificates without a MAC depends
    // on its version (3.0 does not); the rows after it encrypt them for sure.
    {"legacy without MAC", "-legacy -nomac", k3Des, nullptr, nullptr, false},
    {"legacy without MAC, RC2-40 certificates", "-legacy -nomac -certpbe PBE-SHA1-RC2-40", k3Des, kRc2_40, nullptr,
     false},
    {"default without MAC, AES certificates", "-nomac -certpbe AES-256-CBC", kPbes2Aes256, kPbes2Aes256, nullptr,
     false},
    {"RC2-128 certificates, 2-key 3DES key", "-legacy -certpbe PBE-SHA1-RC2-128 -keypbe PBE-SHA1-2DES",
     "pbeWithSHAAnd2-KeyTripleDES-CBC", "pbeWithSHAAnd128BitRC2-CBC", "HMAC-SHA1", false},
    {"AES-128 and AES-192", "-certpbe AES-128-CBC -keypbe AES-192-CBC", "PBES2 (PBKDF2 HMAC-SHA256, AES-192-CBC)",
     "PBES2 (PBKDF2 HMAC-SHA256, AES-128-CBC)", "HMAC-SHA256", false},
    {"DES-EDE3-CBC in PBES2", "-certpbe DES-EDE3-CBC -keypbe DES-EDE3-CBC",
     "PBES2 (PBKDF2 HMAC-SHA256, DES-EDE3-CBC)", "PBES2 (PBKDF2 HMAC-SHA256, DES-EDE3-CBC)", "HMAC-SHA256", false},
    {"SHA-1 MAC", "-macalg sha1", kPbes2Aes256, kPbes2Aes256, "HMAC-SHA1", false},
    {"SHA-224 MAC", "-macalg sha224", kPbes2Aes256, kPbes2Aes256, "HMAC-SHA224", false},
    {"SHA-384 MAC", "-macalg sha384", kPbes2Aes256, kPbes2Aes256, "HMAC-SHA384", false},
    {"SHA-512 MAC, other counts", "-macalg sha512 -iter 3000 -maciter", kPbes2Aes256, kPbes2Aes256, "HMAC-SHA512",
     false},
};

// Passwords: ASCII, beyond ASCII (the BMP form of its characters), empty.
const char* const kPasswords[] = {"p12-test-password", "pässwörd 密码", ""};

class P12Read : public ::testing::TestWithParam<std::tuple<std::string, size_t>> {};

TEST_P(P12Read, KeyCertificateAndChainComeBackAsTheyWentIn) {
    const auto& [curve, form_index] = GetParam();
    const Form& form = kForms[form_index];
    const Pki& p = pki(curve);
    const size_t chain = 1 + form_index % 3;  // 1 to 3 CA certificates, row by row
    const char* password = kPasswords[form_index % 3];
    const Bytes file = export_p12(p, form.options, chain, password);
    SCOPED_TRACE(std::string(form.what) + ", " + curve + ", chain " + std::to_string(chain));

    const Read r = read(file, password);
    ASSERT_EQ(r.result, ECPKI_OK) << ecpki_result_text(r.result) << " " << r.contents.unsupported;
    const ecpki_p12_contents& c = r.contents;
    EXPECT_EQ(bytes_of(c.key.der, c.key.der_len), p.key_der);
    EXPECT_EQ(bytes_of(c.cert.der, c.cert.der_len), p.user_der);
    ASSERT_EQ(c.chain_count, chain);
    for (size_t i = 0; i < chain; ++i) {
        EXPECT_EQ(bytes_of(c.chain[i].der, c.chain[i].der_len), p.ca_der[i]) << i;
        EXPECT_EQ(c.chain[i].friendly_name, nullptr);
        EXPECT_EQ(c.chain[i].local_key_id, nullptr);
    }
    // openssl writes the certificate's SHA-1 as localKeyID of both bags.
    EXPECT_EQ(bytes_of(c.key.local_key_id, c.key.local_key_id_len), sha1_of(p.user_der));
    EXPECT_EQ(bytes_of(c.cert.local_key_id, c.cert.local_key_id_len), sha1_of(p.user_der));
    if (form.named) {
        ASSERT_NE(c.key.friendly_name, nullptr);
        ASSERT_NE(c.cert.friendly_name, nullptr);
        EXPECT_STREQ(c.key.friendly_name, kFriendly);
        EXPECT_STREQ(c.cert.friendly_name, kFriendly);
    } else {
        EXPECT_EQ(c.key.friendly_name, nullptr);
        EXPECT_EQ(c.cert.friendly_name, nullptr);
    }
    EXPECT_STREQ(c.key.protection, form.key_protection);
    if (form.cert_protection != nullptr) {
        EXPECT_STREQ(c.cert.protection, form.cert_protection);
        EXPECT_STREQ(c.chain[0].protection, form.cert_protection);
    }
    const uint32_t iterations = std::string(form.options).find("-iter 3000") != std::string::npos ? 3000 : 2048;
    EXPECT_EQ(c.key.iterations, std::string(form.key_protection) == "none" ? 0 : iterations);
    if (form.mac != nullptr) {
        EXPECT_STREQ(c.mac, form.mac);
        EXPECT_EQ(c.mac_iterations, iterations);
    } else {
        EXPECT_EQ(c.mac, nullptr);
    }

    const Read wrong = read(file, "not the password");
    EXPECT_EQ(wrong.result, ECPKI_E_P12_PASSWORD) << ecpki_result_text(wrong.result);
}

INSTANTIATE_TEST_SUITE_P(OpensslForms, P12Read,
                         ::testing::Combine(::testing::Values(std::string("SM2"), std::string("P-256")),
                                            ::testing::Range(size_t{0}, std::size(kForms))),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == "SM2" ? "Sm2" : "P256") + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// ---- refusals

struct Refusal {
    const char* what;
    Bytes file;
    const char* password;
    int result;
    const char* named = nullptr;  // contents.unsupported
};

std::vector<Refusal> refusals() {
    const Pki& sm2 = pki("SM2");
    const Pki& p256 = pki("P-256");
    const Bytes modern = export_p12(p256, "", 1, "pw");
    const std::vector<Bytes> top = children(modern);  // version, authSafe, macData
    const Bytes auth_safe = content_of(content_of(children(top[1])[1]));  // inside [0] and the OCTET STRING
    const std::vector<Bytes> safes = children(auth_safe);  // encrypted certificates, key data

    std::vector<Refusal> r;
    // The modes and algorithms the reader leaves to others, named.
    r.push_back({"public-key integrity mode",
                 tlv(0x30, cat({integer(3), tlv(0x30, cat({kOidSignedData, tlv(0xA0, tlv(0x30, {}))})), top[2]})), "pw",
                 ECPKI_E_P12_UNSUPPORTED, "signedData (public-key integrity mode)"});
    r.push_back({"RC4 certificates", export_p12(sm2, "-legacy -certpbe PBE-SHA1-RC4-128", 1, "pw"), "pw",
                 ECPKI_E_P12_UNSUPPORTED, "pbeWithSHAAnd128BitRC4"});
    r.push_back({"MD5 MAC", export_p12(sm2, "-legacy -macalg md5", 0, "pw"), "pw", ECPKI_E_P12_UNSUPPORTED, "MD5"});
    // Counts above the cap, refused before any derivation.
    r.push_back({"MAC count above the cap", pfx(auth_safe, "pw", ECPKI_MAX_ITERATIONS + 1u), "pw",
                 ECPKI_E_P12_ITERATIONS});
    {
        // PBES2 { PBKDF2 { salt, cap + 1 }, AES-256-CBC { iv } } over a ciphertext never opened.
        const Bytes alg = tlv(0x30, cat({hex("06092A864886F70D01050D"),
                                         tlv(0x30, cat({tlv(0x30, cat({hex("06092A864886F70D01050C"),
                                                                       tlv(0x30, cat({tlv(0x04, Bytes(8, 1)),
                                                                                      integer(ECPKI_MAX_ITERATIONS + 1u)}))})),
                                                        tlv(0x30, cat({hex("060960864801650304012A"),
                                                                       tlv(0x04, Bytes(16, 2))}))}))}));
        const Bytes shrouded = tlv(0x30, cat({kOidShroudedKeyBag, tlv(0xA0, tlv(0x30, cat({alg, tlv(0x04, Bytes(48, 3))})))}));
        r.push_back({"PBKDF2 count above the cap", pfx(tlv(0x30, data_info(tlv(0x30, shrouded))), nullptr), "pw",
                     ECPKI_E_P12_ITERATIONS});
    }
    // A changed byte behind a valid structure: the key bag's localKeyID.
    {
        Bytes changed = modern;
        const Bytes id = sha1_of(p256.user_der);
        auto at = std::search(changed.begin(), changed.end(), id.begin(), id.end());
        EXPECT_NE(at, changed.end());
        *at ^= 1;
        r.push_back({"changed after the MAC", changed, "pw", ECPKI_E_P12_MAC});
    }
    // What the bags hold.
    r.push_back({"no key", export_p12(sm2, "-nokeys", 2, "pw"), "pw", ECPKI_E_P12_NO_KEY});
    r.push_back({"key without certificate", export_p12(sm2, "-nocerts", 0, "pw"), "pw", ECPKI_E_P12_KEY_WITHOUT_CERT});
    r.push_back({"two keys", pfx(tlv(0x30, cat({safes[0], safes[1], safes[1]})), "pw"), "pw",
                 ECPKI_E_P12_SEVERAL_KEYS});
    {
        const Bytes id = hex("0102030405");
        const Bytes plain = tlv(0x30, cat({key_bag(private_key_info(p256), local_key_id(id)),
                                           cert_bag(sm2.user_der, local_key_id(id))}));
        r.push_back({"localKeyID on another key's certificate", pfx(tlv(0x30, data_info(plain)), nullptr), nullptr,
                     ECPKI_E_P12_KEY_MISMATCH});
        const Bytes unnamed = tlv(0x30, cat({key_bag(private_key_info(p256)), cert_bag(sm2.user_der),
                                             cert_bag(sm2.ca_der[0])}));
        r.push_back({"only other keys' certificates", pfx(tlv(0x30, data_info(unnamed)), nullptr), nullptr,
                     ECPKI_E_P12_KEY_WITHOUT_CERT});
    }
    // Limits.
    {
        const size_t chain = 16;  // with the user's certificate one more than the reader takes
        const std::string certfile = temp_path("many.pem");
        std::string c = "cat";
        for (size_t i = 0; i < chain; ++i) c += " " + sm2.ca_pem[i % 3];
        sh(c + " > " + certfile);
        const std::string out = temp_path("many.p12");
        sh(openssl() + " pkcs12 -export -inkey " + sm2.key_pem + " -in " + sm2.dir + "/user.pem -certfile " + certfile +
           " -passout pass:pw -out " + out);
        r.push_back({"17 certificates", read_file(out), "pw", ECPKI_E_P12_LIMIT});
    }
    r.push_back({"larger than the reader takes", Bytes(ECPKI_P12_MAX_FILE + 1, 0x30), "pw", ECPKI_E_P12_LIMIT});
    r.push_back({"a byte appended", cat({modern, Bytes{0}}), "pw", ECPKI_E_P12_DAMAGED});
    r.push_back({"version 2", cat({tlv(0x30, cat({integer(2), top[1], top[2]}))}), "pw", ECPKI_E_P12_DAMAGED});
    return r;
}

// openssl pkcs12 always takes HMAC-SHA256 for PBKDF2; openssl pkcs8 takes
// any PRF. Its encrypted keys, in a file assembled around them (the key
// bag, the certificate in a plain safe, a MAC), give every PRF and cipher.
TEST(P12ReadPbes2, EveryPrfAndCipherOfOpensslPkcs8) {
    const Pki& p = pki("P-256");
    const struct {
        const char* prf;
        const char* cipher;
        const char* named;
    } cases[] = {
        {"hmacWithSHA1", "aes-128-cbc", "PBES2 (PBKDF2 HMAC-SHA1, AES-128-CBC)"},
        {"hmacWithSHA224", "aes-192-cbc", "PBES2 (PBKDF2 HMAC-SHA224, AES-192-CBC)"},
        {"hmacWithSHA256", "des3", "PBES2 (PBKDF2 HMAC-SHA256, DES-EDE3-CBC)"},
        {"hmacWithSHA384", "aes-256-cbc", "PBES2 (PBKDF2 HMAC-SHA384, AES-256-CBC)"},
        {"hmacWithSHA512", "aes-256-cbc", "PBES2 (PBKDF2 HMAC-SHA512, AES-256-CBC)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prf);
        const std::string epki = temp_path("epki.der");
        sh(openssl() + " pkcs8 -topk8 -in " + p.key_pem + " -v2 " + c.cipher + " -v2prf " + c.prf +
           " -iter 999 -passout pass:pw -outform DER -out " + epki);
        const Bytes shrouded = tlv(0x30, cat({kOidShroudedKeyBag, tlv(0xA0, read_file(epki))}));
        const Bytes safe = tlv(0x30, cat({data_info(tlv(0x30, cert_bag(p.user_der))), data_info(tlv(0x30, shrouded))}));
        const Read r = read(pfx(safe, "pw"), "pw");
        ASSERT_EQ(r.result, ECPKI_OK) << ecpki_result_text(r.result) << " " << r.contents.unsupported;
        EXPECT_EQ(bytes_of(r.contents.key.der, r.contents.key.der_len), p.key_der);
        EXPECT_EQ(bytes_of(r.contents.cert.der, r.contents.cert.der_len), p.user_der);  // by its public key
        EXPECT_STREQ(r.contents.key.protection, c.named);
        EXPECT_EQ(r.contents.key.iterations, 999u);
        EXPECT_EQ(read(pfx(safe, "pw"), "wrong").result, ECPKI_E_P12_PASSWORD);
    }
}

// libcrypto puts any bags into one safe: here the shrouded key goes into
// the encrypted safe with the certificate, so the key is decrypted from
// decrypted bytes.
TEST(P12ReadNested, KeyShroudedInsideTheEncryptedSafe) {
    const Pki& p = pki("SM2");
    FILE* f = std::fopen(p.key_pem.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    const unsigned char* at = p.user_der.data();
    X509* cert = d2i_X509(nullptr, &at, static_cast<long>(p.user_der.size()));
    ASSERT_TRUE(key != nullptr && cert != nullptr);
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    STACK_OF(PKCS7)* safes = nullptr;
    ASSERT_NE(PKCS12_add_cert(&bags, cert), nullptr);
    ASSERT_NE(PKCS12_add_key(&bags, key, 0, 2048, NID_aes_256_cbc, "pw"), nullptr);
    ASSERT_EQ(PKCS12_add_safe(&safes, bags, NID_aes_128_cbc, 2048, "pw"), 1);
    PKCS12* p12 = PKCS12_add_safes(safes, 0);
    ASSERT_NE(p12, nullptr);
    ASSERT_EQ(PKCS12_set_mac(p12, "pw", -1, nullptr, 0, 2048, EVP_sha256()), 1);
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p12, &der);
    ASSERT_GT(n, 0);
    const Bytes file(der, der + n);
    OPENSSL_free(der);
    PKCS12_free(p12);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    X509_free(cert);
    EVP_PKEY_free(key);

    const Read r = read(file, "pw");
    ASSERT_EQ(r.result, ECPKI_OK) << ecpki_result_text(r.result);
    EXPECT_EQ(bytes_of(r.contents.key.der, r.contents.key.der_len), p.key_der);
    EXPECT_EQ(bytes_of(r.contents.cert.der, r.contents.cert.der_len), p.user_der);
    EXPECT_STREQ(r.contents.key.protection, "PBES2 (PBKDF2 HMAC-SHA256, AES-256-CBC)");
    EXPECT_STREQ(r.contents.cert.protection, "PBES2 (PBKDF2 HMAC-SHA256, AES-128-CBC)");
}

TEST(P12ReadRefusals, EachGivesItsOwnResultAndWritesNothing) {
    for (const Refusal& c : refusals()) {
        SCOPED_TRACE(c.what);
        Guarded area(2 * c.file.size() + 64);
        ecpki_p12_contents contents;
        std::memset(&contents, 0xA5, sizeof contents);
        size_t len = 7;
        const int r = ecpki_p12_read(c.file.data(), c.file.size(), c.password, area.data(), area.size(), &len, &contents);
        EXPECT_EQ(r, c.result) << ecpki_result_text(r);
        EXPECT_TRUE(area.untouched());
        EXPECT_EQ(len, 7u);
        if (c.named != nullptr) {
            EXPECT_STREQ(contents.unsupported, c.named);
        } else {
            EXPECT_EQ(static_cast<unsigned char>(contents.unsupported[0]), 0xA5);
        }
        EXPECT_EQ(reinterpret_cast<const unsigned char*>(&contents)[0], 0xA5);
        EXPECT_NE(std::string(ecpki_result_text(r)), "unknown result");
    }
}

// Every prefix of a real file is damaged, never read, and costs no derivation.
TEST(P12ReadRefusals, EveryTruncationIsDamaged) {
    const Bytes file = export_p12(pki("P-256"), "-name 'Schlüssel 鍵'", 2, "pw");
    for (size_t n = 0; n < file.size(); ++n) {
        Guarded area(2 * file.size() + 64);
        ecpki_p12_contents contents;
        size_t len = 0;
        // An exact-size copy, so that a read past the prefix is a sanitizer error.
        const Bytes prefix(file.begin(), file.begin() + static_cast<long>(n));
        std::vector<unsigned char> exact(prefix.begin(), prefix.end());
        const int r = ecpki_p12_read(n == 0 ? file.data() : exact.data(), n, "pw", area.data(), area.size(), &len,
                                     &contents);
        ASSERT_EQ(r, ECPKI_E_P12_DAMAGED) << n;
        ASSERT_TRUE(area.untouched() && area.guards_intact()) << n;
    }
}

TEST(P12ReadArguments, RoomNullsFilesAndPasswords) {
    const Pki& p = pki("SM2");
    const Bytes file = export_p12(p, "", 1, "");
    ecpki_p12_contents contents;
    size_t need = 0;
    // The size alone, then a room one byte short, then the exact room.
    ASSERT_EQ(ecpki_p12_read(file.data(), file.size(), nullptr, nullptr, 0, &need, &contents), ECPKI_E_ROOM);
    EXPECT_GT(need, p.key_der.size() + p.user_der.size() + p.ca_der[0].size());
    Guarded short_area(need - 1);
    size_t len = 0;
    EXPECT_EQ(ecpki_p12_read(file.data(), file.size(), "", short_area.data(), need - 1, &len, &contents), ECPKI_E_ROOM);
    EXPECT_EQ(len, need);
    EXPECT_TRUE(short_area.untouched() && short_area.guards_intact());
    Guarded exact(need);
    ASSERT_EQ(ecpki_p12_read(file.data(), file.size(), nullptr, exact.data(), need, &len, &contents), ECPKI_OK);
    EXPECT_TRUE(exact.guards_intact());
    EXPECT_EQ(bytes_of(contents.key.der, contents.key.der_len), p.key_der);
    EXPECT_EQ(contents.key.der, exact.data());

    // The file readers: the same from a file; a missing file.
    const std::string path = temp_path("read.p12");
    write_file(path, file);
    Bytes area(need);
    EXPECT_EQ(ecpki_p12_read_file(path.c_str(), "", area.data(), area.size(), &len, &contents), ECPKI_OK);
    EXPECT_EQ(bytes_of(contents.cert.der, contents.cert.der_len), p.user_der);
    EXPECT_EQ(ecpki_p12_read_file((path + ".missing").c_str(), "", area.data(), area.size(), &len, &contents),
              ECPKI_E_P12_FILE);

    const std::string long_password(256, 'x');
    EXPECT_EQ(ecpki_p12_read(file.data(), file.size(), long_password.c_str(), area.data(), area.size(), &len, &contents),
              ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_p12_read(nullptr, 0, "", area.data(), area.size(), &len, &contents), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_p12_read(file.data(), file.size(), "", area.data(), area.size(), nullptr, &contents),
              ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_p12_read(file.data(), file.size(), "", area.data(), area.size(), &len, nullptr), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_p12_read(file.data(), file.size(), "", nullptr, 5, &len, &contents), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_p12_read_file(nullptr, "", area.data(), area.size(), &len, &contents), ECPKI_E_ARGUMENT);
}

}  // namespace
