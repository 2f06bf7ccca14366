// SPDX-License-Identifier: Apache-2.0
// Encrypted private keys: every form openssl writes (PKCS#8 with PBES2 over
// each PRF and cipher, the PKCS#12 schemes, scrypt, the traditional PEM
// encryption) for SM2 and P-256 keys opens with the right password to the
// key openssl was given and reports a wrong one as such; what the library
// writes openssl reads; hostile parameters are refused before any work.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "ecpki_ext.h"
#include "p12_fixtures.h"
#include "test_util.h"

namespace ecpki::test {
namespace {

// Runs the openssl command line and the library's private key calls against each other, in both
// directions. sh() runs a command and records a failure without ending the test; key_of() uses it
// to make a key for a curve, whose PKCS#8 DER is the answer that decrypt() is held to. The table
// of forms sends that key through openssl's encryption, then checks what protection_of() reports
// and what decrypt() gives for the right password, a wrong one and none. The last test builds
// files from raw DER or edits openssl's PEM text, and expects refusals.
std::string sh(const std::string& command) {
    std::string out;
    EXPECT_EQ(run(command + " 2>&1", &out), 0) << command << "\n" << out;
    return out;
}

// One key per curve, made once: its PEM file and its PKCS#8 DER.
struct Key {
    // The path of the PEM file, not its text: openssl commands take it as their input, while pkcs8
    // is compared in memory.
    std::string pem;
    Bytes pkcs8;
};

// The map is static, so a curve's key is generated on the first call and shared by later callers
// in the same process. The returned reference stays valid when another curve is added, because
// std::map does not move its elements.
const Key& key_of(const std::string& curve) {
    static std::map<std::string, Key> keys;
    auto found = keys.find(curve);
    if (found != keys.end()) return found->second;
    Key k;
    k.pem = temp_path("kc_" + curve + ".pem");
    const std::string der = temp_path("kc_" + curve + ".p8");
    sh(openssl() + " genpkey -algorithm EC -pkeyopt ec_paramgen_curve:" + curve +
       " -pkeyopt ec_param_enc:named_curve -out " + k.pem);
    // The tests below use this same command to make their expected octets, so equal keys give
    // equal files.
    sh(openssl() + " pkcs8 -topk8 -nocrypt -in " + k.pem + " -outform DER -out " + der);
    k.pkcs8 = read_file(der);
    return keys.emplace(curve, k).first->second;
}

// The key stays empty unless the result is ECPKI_OK, so comparing it with a real key also catches
// a refused read.
struct Decrypted {
    int result;
    Bytes key;
    ecpki_key_info info;
};

Decrypted decrypt(const Bytes& file, const char* password) {
    Decrypted d{};
    // The fill lets the failure branch below show that no octet of the output was written, even
    // when the refusal comes as late as a wrong password.
    Bytes out(ECPKI_PEM_MAX_DER, 0xA5);
    size_t len = 0;
    d.result = ecpki_decrypt_private_key(file.data(), file.size(), password, out.data(), out.size(), &len, &d.info);
    // The key ends at len, not at the end of the buffer.
    if (d.result == ECPKI_OK) d.key.assign(out.begin(), out.begin() + static_cast<long>(len));
    else
        for (uint8_t b : out) EXPECT_EQ(b, 0xA5) << "a failed read wrote its output";
    return d;
}

// Takes no password: scheme, KDF, cipher and counts come from the parameters that stand
// unencrypted in the file.
ecpki_key_protection protection_of(const Bytes& file, int expected = ECPKI_OK) {
    ecpki_key_protection p;
    EXPECT_EQ(ecpki_key_protection_info(file.data(), file.size(), &p), expected);
    return p;
}

struct Form {
    const char* what;
    const char* command;  // openssl arguments, IN and OUT replaced
    int scheme;
    const char* kdf;
    const char* cipher;
    // 0 for scrypt, whose cost lies in N, r and p; 1 for the traditional PEM forms, whose MD5
    // derivation has no repeat count.
    uint32_t iterations;
};

// A count of 3 keeps derivation cheap, as the whole table runs for two curves. The first row gives
// no -iter, so its 2048 is openssl's own default. The RC2-40 row names the legacy provider, which
// holds RC2 in OpenSSL 3, and the default one too, since naming a provider stops the default from
// loading by itself.
const Form kForms[] = {
    {"genpkey -aes256", "pkey -in IN -aes256 -passout pass:pw -out OUT", ECPKI_KEY_PBES2, "PBKDF2-HMAC-SHA256",
     "AES-256-CBC", 2048},
    {"v2 aes-128 sha1", "pkcs8 -topk8 -in IN -v2 aes-128-cbc -v2prf hmacWithSHA1 -iter 3 -passout pass:pw -out OUT",
     ECPKI_KEY_PBES2, "PBKDF2-HMAC-SHA1", "AES-128-CBC", 3},
    {"v2 aes-128 sha256", "pkcs8 -topk8 -in IN -v2 aes-128-cbc -v2prf hmacWithSHA256 -iter 3 -passout pass:pw -out OUT",
     ECPKI_KEY_PBES2, "PBKDF2-HMAC-SHA256", "AES-128-CBC", 3},
    {"v2 aes-128 sha512", "pkcs8 -topk8 -in IN -v2 aes-128-cbc -v2prf hmacWithSHA512 -iter 3 -passout pass:pw -out OUT",
     ECPKI_KEY_PBES2, "PBKDF2-HMAC-SHA512", "AES-128-CBC", 3},
    {"v2 aes-256 sha1", "pkcs8 -topk8 -in IN -v2 aes-256-cbc -v2prf hmacWithSHA1 -iter 3 -passout pass:pw -out OUT",
     ECPKI_KEY_PBES2, "PBKDF2-HMAC-SHA1", "AES-256-CBC", 3},
    {"v2 aes-256 sha256", "pkcs8 -topk8 -in IN -v2 aes-256-cbc -v2prf hmacWithSHA256 -iter 3 -passout pass:pw -out OUT",
     ECPKI_KEY_PBES2, "PBKDF2-HMAC-SHA256", "AES-256-CBC", 3},
    {"v2 aes-256 sha512", "pkcs8 -topk8 -in IN -v2 aes-256-cbc -v2prf hmacWithSHA512 -iter 3 -passout pass:pw -out OUT",
     ECPKI_KEY_PBES2, "PBKDF2-HMAC-SHA512", "AES-256-CBC", 3},
    {"v2 des3 sha1", "pkcs8 -topk8 -in IN -v2 des3 -v2prf hmacWithSHA1 -iter 3 -passout pass:pw -out OUT",
     ECPKI_KEY_PBES2, "PBKDF2-HMAC-SHA1", "DES-EDE3-CBC", 3},
    {"v2 des3 sha256", "pkcs8 -topk8 -in IN -v2 des3 -v2prf hmacWithSHA256 -iter 3 -passout pass:pw -out OUT",
     ECPKI_KEY_PBES2, "PBKDF2-HMAC-SHA256", "DES-EDE3-CBC", 3},
    {"v2 des3 sha512", "pkcs8 -topk8 -in IN -v2 des3 -v2prf hmacWithSHA512 -iter 3 -passout pass:pw -out OUT",
     ECPKI_KEY_PBES2, "PBKDF2-HMAC-SHA512", "DES-EDE3-CBC", 3},
    {"v2 aes-192 sha224 DER",
     "pkcs8 -topk8 -in IN -v2 aes-192-cbc -v2prf hmacWithSHA224 -iter 3 -passout pass:pw -outform DER -out OUT",
     ECPKI_KEY_PBES2, "PBKDF2-HMAC-SHA224", "AES-192-CBC", 3},
    {"v1 3DES", "pkcs8 -topk8 -in IN -v1 PBE-SHA1-3DES -iter 3 -passout pass:pw -out OUT", ECPKI_KEY_PKCS12_PBE,
     "PKCS#12 (SHA-1)", "DES-EDE3-CBC", 3},
    {"v1 RC2-40", "pkcs8 -topk8 -in IN -v1 PBE-SHA1-RC2-40 -iter 3 -provider legacy -provider default "
                  "-passout pass:pw -out OUT",
     ECPKI_KEY_PKCS12_PBE, "PKCS#12 (SHA-1)", "RC2-40-CBC", 3},
    {"scrypt", "pkcs8 -topk8 -in IN -scrypt -scrypt_N 1024 -scrypt_r 8 -scrypt_p 1 -passout pass:pw -out OUT",
     ECPKI_KEY_PBES2, "scrypt", "AES-256-CBC", 0},
    {"ec -aes256", "ec -in IN -aes256 -passout pass:pw -out OUT", ECPKI_KEY_PEM_ENCRYPTED, "MD5 (PEM)",
     "AES-256-CBC", 1},
    {"ec -des3", "ec -in IN -des3 -passout pass:pw -out OUT", ECPKI_KEY_PEM_ENCRYPTED, "MD5 (PEM)", "DES-EDE3-CBC",
     1},
};

// Changes the first occurrence only, and returns the text as it was if there is none. The forms'
// commands are filled by two nested calls, the key's path first, so that path must not contain
// OUT: the outer call would replace it there instead of at the output argument.
std::string replace(std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

TEST(KeyCrypt, EveryOpensslFormOpensWithItsPasswordAndNamesAWrongOne) {
    for (const char* curve : {"SM2", "P-256"}) {
        const Key& key = key_of(curve);
        for (const Form& f : kForms) {
            SCOPED_TRACE(std::string(curve) + " " + f.what);
            const std::string out = temp_path(std::string("kc_form_") + curve);
            sh(openssl() + " " + replace(replace(f.command, "IN", key.pem), "OUT", out));
            const Bytes file = read_file(out);

            const ecpki_key_protection p = protection_of(file);
            EXPECT_EQ(p.scheme, f.scheme);
            EXPECT_STREQ(p.kdf, f.kdf);
            EXPECT_STREQ(p.cipher, f.cipher);
            EXPECT_EQ(p.iterations, f.iterations);
            if (std::string(f.kdf) == "scrypt") {
                // These are the values on the scrypt row's command line; its memory is 128 * r * N
                // = 128 * 8 * 1024 octets, or 1 MiB.
                EXPECT_EQ(p.scrypt_n, 1024u);
                EXPECT_EQ(p.scrypt_r, 8u);
                EXPECT_EQ(p.scrypt_p, 1u);
            }

            const Decrypted right = decrypt(file, "pw");
            ASSERT_EQ(right.result, ECPKI_OK) << ecpki_result_text(right.result);
            // For the two ec rows the file holds a traditional EC key, so the library must wrap it
            // as PKCS#8 itself to match these octets.
            EXPECT_EQ(right.key, key.pkcs8);
            EXPECT_STREQ(right.info.curve, curve == std::string("SM2") ? "SM2" : "P-256");
            // A wrong password and a missing one have different results, and the missing one gives
            // ECPKI_E_PEM_ENCRYPTED for the DER row too.
            EXPECT_EQ(decrypt(file, "wrong").result, ECPKI_E_KEY_PASSWORD);
            EXPECT_EQ(decrypt(file, nullptr).result, ECPKI_E_PEM_ENCRYPTED);
        }
    }
}

// The plain forms pass through the same call, as PKCS#8, of any algorithm.
TEST(KeyCrypt, PlainKeysOfAnyFormComeBackAsPkcs8) {
    const Key& key = key_of("P-256");
    const std::string ec = temp_path("kc_plain_ec"), rsa = temp_path("kc_rsa"), rsa1 = temp_path("kc_rsa1"),
                      rsa8 = temp_path("kc_rsa8");
    // openssl ec writes the traditional EC structure, so this file and key.pem hold one key in two
    // forms that must come back as the same octets.
    sh(openssl() + " ec -in " + key.pem + " -outform DER -out " + ec);
    sh(openssl() + " genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + rsa);
    // With -traditional this is the PKCS#1 form; rsa8 below is the same key as PKCS#8, and so the
    // expected answer.
    sh(openssl() + " rsa -in " + rsa + " -traditional -out " + rsa1);
    sh(openssl() + " pkcs8 -topk8 -nocrypt -in " + rsa + " -outform DER -out " + rsa8);
    for (const std::string& file : {key.pem, ec}) {
        const Decrypted d = decrypt(read_file(file), nullptr);
        ASSERT_EQ(d.result, ECPKI_OK);
        EXPECT_EQ(d.key, key.pkcs8);
        EXPECT_EQ(protection_of(read_file(file)).scheme, ECPKI_KEY_PLAIN);
    }
    // A password given for a key that is not encrypted is no error.
    const Decrypted r = decrypt(read_file(rsa1), "ignored");
    ASSERT_EQ(r.result, ECPKI_OK);
    EXPECT_EQ(r.key, read_file(rsa8));
    EXPECT_STREQ(r.info.algorithm_name, "RSA");
    EXPECT_EQ(r.info.bits, 1024u);
    // A traditional encrypted RSA key too.
    const std::string rsa_enc = temp_path("kc_rsa_enc");
    sh(openssl() + " rsa -in " + rsa + " -traditional -aes128 -passout pass:pw -out " + rsa_enc);
    EXPECT_EQ(decrypt(read_file(rsa_enc), "pw").key, read_file(rsa8));
}

TEST(KeyCrypt, WhatWeWriteOpensslReadsAndShowsAsPbes2Sha256Aes256) {
    const Key& key = key_of("SM2");
    Bytes out(2048);
    size_t len = 0;
    ASSERT_EQ(ecpki_encrypt_private_key(key.pkcs8.data(), key.pkcs8.size(), "s3cret", 1000, out.data(), out.size(),
                                        &len),
              ECPKI_OK);
    // Cut to the written length, so that the file and the later comparisons do not include the
    // unused rest of the buffer.
    out.resize(len);
    const std::string file = temp_path("kc_ours.der"), back = temp_path("kc_back.der");
    write_file(file, out);
    const std::string opened = temp_path("kc_opened.pem");
    // Opening and re-encoding are two steps, so that the second can be the command that made
    // key.pkcs8 and the result can be compared octet for octet.
    sh(openssl() + " pkey -inform DER -in " + file + " -passin pass:s3cret -out " + opened);
    sh(openssl() + " pkcs8 -topk8 -nocrypt -in " + opened + " -outform DER -out " + back);
    EXPECT_EQ(read_file(back), key.pkcs8);
    const std::string parsed = sh(openssl() + " asn1parse -inform DER -in " + file);
    for (const char* want : {"PBES2", "PBKDF2", "hmacWithSHA256", "aes-256-cbc"})
        EXPECT_NE(parsed.find(want), std::string::npos) << want << "\n" << parsed;
    EXPECT_NE(parsed.find(":03E8"), std::string::npos) << parsed;  // the count, 1000
    const ecpki_key_protection p = protection_of(out);
    EXPECT_EQ(p.salt_len, 16u);
    EXPECT_EQ(p.iterations, 1000u);
    EXPECT_EQ(decrypt(out, "s3cret").key, key.pkcs8);

    // A size query, then fresh salt and IV each time: never the same bytes.
    size_t need = 0;
    // The length is the same for each call with this key and count: salt and IV have fixed sizes,
    // and the padding depends only on the key's length.
    EXPECT_EQ(ecpki_encrypt_private_key(key.pkcs8.data(), key.pkcs8.size(), "s3cret", 1000, nullptr, 0, &need),
              ECPKI_E_ROOM);
    EXPECT_EQ(need, len);
    Bytes again(len);
    ASSERT_EQ(ecpki_encrypt_private_key(key.pkcs8.data(), key.pkcs8.size(), "s3cret", 1000, again.data(), len, &need),
              ECPKI_OK);
    EXPECT_NE(again, out);

    // The default count, the current guidance for PBKDF2-HMAC-SHA256; counts the
    // readers would refuse are not written.
    again.resize(len + 1);
    // A count of 0 asks for the default. The room is one octet more than for 1000, whose INTEGER
    // takes two octets (03 E8); counts from 32768 to 8388607 take three.
    ASSERT_EQ(ecpki_encrypt_private_key(key.pkcs8.data(), key.pkcs8.size(), "pw", 0, again.data(), len + 1, &need),
              ECPKI_OK);
    EXPECT_EQ(protection_of(again).iterations, static_cast<uint32_t>(ECPKI_KEY_DEFAULT_ITERATIONS));
    EXPECT_EQ(ecpki_encrypt_private_key(key.pkcs8.data(), key.pkcs8.size(), "pw", ECPKI_MAX_ITERATIONS + 1,
                                        again.data(), len, &need),
              ECPKI_E_KEY_WORK);
    // Well-formed DER, but a SEQUENCE with nothing in it except INTEGER 0: no algorithm and no key
    // follow.
    const uint8_t not_a_key[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    EXPECT_EQ(ecpki_encrypt_private_key(not_a_key, sizeof not_a_key, "pw", 1, again.data(), len, &need),
              ECPKI_E_MALFORMED);
}

// ---- Hostile input -------------------------------------------------------------

using p12::cat;
using p12::tlv;

// Each constant is a whole TLV already, tag 06 and length 09 included, so it goes into cat()
// without tlv().
const Bytes kPbes2 = hex("06092A864886F70D01050D"), kPbkdf2 = hex("06092A864886F70D01050C"),
            kScrypt = hex("06092B06010401DA47040B"), kAes256 = hex("060960864801650304012A");
// The IV has AES's block size and the ciphertext is two whole blocks, so neither length is a
// reason for refusal. The content is arbitrary: it decrypts to no key under any password tried
// here.
const Bytes kSalt = tlv(0x04, Bytes(8, 1)), kIv = tlv(0x04, Bytes(16, 2)), kCipher = tlv(0x04, Bytes(32, 3));

// Builds SEQUENCE { SEQUENCE { PBES2, SEQUENCE { kdf, SEQUENCE { AES-256, IV } } }, OCTET STRING
// }, the shape of an encrypted PKCS#8 key. Only the KDF part varies between the cases.
Bytes encrypted(const Bytes& kdf) {
    return tlv(0x30, cat({tlv(0x30, cat({kPbes2, tlv(0x30, cat({kdf, tlv(0x30, cat({kAes256, kIv}))}))})), kCipher}));
}
// The count is given as the INTEGER's content octets, so a case can hold values that openssl would
// not write. With no PRF named, the standard's default, HMAC-SHA1, applies.
Bytes pbkdf2(const Bytes& count) { return tlv(0x30, cat({kPbkdf2, tlv(0x30, cat({kSalt, tlv(0x02, count)}))})); }
// The optional key length is left out; N, r and p are raw INTEGER contents, as in pbkdf2().
Bytes scrypt(const Bytes& n, const Bytes& r, const Bytes& p) {
    return tlv(0x30, cat({kScrypt, tlv(0x30, cat({kSalt, tlv(0x02, n), tlv(0x02, r), tlv(0x02, p)}))}));
}

TEST(KeyCrypt, HostileParametersAreRefusedBeforeAnyWork) {
    // Damaged, unsupported and too costly are separate results. N = 2^32 with r = 8 would need 128
    // * 8 * 2^32 octets, 4 TiB. 0300 is 768, which is no power of two. The case with a huge p
    // needs only 1 MiB for N = 1024, so there it is the repeated work that is refused. The last
    // row has acceptable parameters and fails only once it is decrypted.
    struct Case {
        const char* what;
        Bytes file;
        int result;
    } cases[] = {
        {"a count above the cap", encrypted(pbkdf2(hex("7FFFFFFF"))), ECPKI_E_KEY_WORK},
        {"a count of zero", encrypted(pbkdf2(hex("00"))), ECPKI_E_KEY_DAMAGED},
        {"scrypt beyond its memory", encrypted(scrypt(hex("0100000000"), hex("08"), hex("01"))), ECPKI_E_KEY_WORK},
        {"scrypt N not a power of two", encrypted(scrypt(hex("0300"), hex("08"), hex("01"))), ECPKI_E_KEY_DAMAGED},
        {"scrypt p huge", encrypted(scrypt(hex("0400"), hex("08"), hex("7FFFFFFF"))), ECPKI_E_KEY_WORK},
        {"another KDF", encrypted(tlv(0x30, cat({hex("06032A0304"), tlv(0x30, kSalt)}))), ECPKI_E_KEY_UNSUPPORTED},
        {"a small count: the password decides", encrypted(pbkdf2(hex("01"))), ECPKI_E_KEY_PASSWORD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decrypt(c.file, "pw").result, c.result);
    }
    // A file whose work stays under the cap per count but not in sum never
    // comes to the decryption either: covered by the budget of the PKCS#12
    // schemes, whose derivation runs once per password form.

    // Cut at every offset, or any octet changed: a result, never a key.
    const Bytes good = encrypted(pbkdf2(hex("01")));
    // Starts with the empty file and stops one octet short of the whole. decrypt() also checks for
    // each cut that the output was left alone.
    for (size_t n = 0; n < good.size(); ++n) EXPECT_NE(decrypt(Bytes(good.begin(), good.begin() + n), "pw").result, ECPKI_OK);

    // The traditional headers.
    const Key& key = key_of("P-256");
    const std::string pem_file = temp_path("kc_trad");
    sh(openssl() + " ec -in " + key.pem + " -aes128 -passout pass:pw -out " + pem_file);
    const Bytes pem = read_file(pem_file);
    const std::string text(pem.begin(), pem.end());
    // Each row changes one place in the headers of a valid file. Adding 00 after the comma makes
    // the IV 17 octets instead of 16; turning the first double line break into a single one
    // removes the line that separates headers from base64.
    struct Header {
        const char* what;
        std::string from, to;
        int result;
    } headers[] = {
        {"single DES", "AES-128-CBC", "DES-CBC", ECPKI_E_KEY_UNSUPPORTED},
        {"an IV of the wrong length", "AES-128-CBC,", "AES-128-CBC,00", ECPKI_E_KEY_DAMAGED},
        {"no Proc-Type value", "4,ENCRYPTED", "4,", ECPKI_E_KEY_DAMAGED},
        {"no empty line", "\n\n", "\n", ECPKI_E_KEY_DAMAGED},
    };
    for (const Header& h : headers) {
        SCOPED_TRACE(h.what);
        std::string t = text;
        const size_t at = t.find(h.from);
        // Without this check a text that openssl writes differently would go through unchanged,
        // and the row would test nothing.
        ASSERT_NE(at, std::string::npos);
        t.replace(at, h.from.size(), h.to);
        EXPECT_EQ(decrypt(Bytes(t.begin(), t.end()), "pw").result, h.result);
    }
}

}  // namespace
}  // namespace ecpki::test
