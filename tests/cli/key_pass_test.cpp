// SPDX-License-Identifier: Apache-2.0
// Encrypted keys through the tool: key new --pass, key encrypt / decrypt,
// --key-pass and --ca-key-pass wherever a key is read, a batch that
// encrypts each device key, show naming a key's protection; a CA whose key
// is encrypted issues and packs without its key ever on disk in the clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli_harness.h"

namespace {

using ecpki::cli_test::distid;
using ecpki::cli_test::Folder;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every file of the folder (and of its folders) but `plain` holds no key in
// the clear.
void expect_no_plain_key(const Folder& f, const std::vector<std::string>& plain = {}) {
    std::vector<std::string> files;
    std::istringstream found(f.shell("cd " + f.path() + " && find . -type f ! -name '.std*' | sort").out);
    for (std::string line; std::getline(found, line);) files.push_back(line.substr(2));
    EXPECT_FALSE(files.empty());
    for (const std::string& name : files) {
        if (std::find(plain.begin(), plain.end(), name) != plain.end()) continue;
        const std::string t = f.text(name);
        EXPECT_FALSE(has(t, "BEGIN EC PRIVATE KEY") || has(t, "BEGIN PRIVATE KEY")) << name;
    }
}

TEST(CliKeyPass, KeyNewEncryptsAndEveryReaderTakesTheKeyPassword) {
    Folder f;
    f.ok("key new --out k.pem --pass pass:s3cret --iter 1000");
    EXPECT_EQ(f.mode("k.pem"), 0600u);
    EXPECT_EQ(f.text("k.pem").rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
    // openssl opens it, and sees the scheme we wrote.
    f.openssl_ok("pkey -in k.pem -passin pass:s3cret -pubout -out openssl.pub");
    const std::string parsed = f.openssl_ok("asn1parse -in k.pem");
    for (const char* want : {"PBES2", "PBKDF2", "hmacWithSHA256", "aes-256-cbc"}) EXPECT_TRUE(has(parsed, want)) << want;

    f.ok("key pub --in k.pem --key-pass pass:s3cret --out k.pub");
    EXPECT_EQ(f.text("k.pub"), f.text("openssl.pub"));

    // Without the password, or with a wrong one: said so, the file named.
    const auto none = f.ecpki("key pub --in k.pem --out x.pub");
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(has(none.err, "k.pem: the key is encrypted (PBES2 (PBKDF2 HMAC-SHA256, AES-256-CBC)); give its "
                              "password with --key-pass SRC"))
        << none.err;
    const auto wrong = f.ecpki("key pub --in k.pem --key-pass pass:nope --out x.pub");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(has(wrong.err, "k.pem: wrong password")) << wrong.err;
    EXPECT_FALSE(f.exists("x.pub"));

    // show names the protection, never the password, and the key only with it.
    const std::string text = f.ok("show k.pem");
    for (const char* want : {"Protection:  PBES2 (PBKDF2 HMAC-SHA256, AES-256-CBC)",
                             "KDF:         PBKDF2-HMAC-SHA256, 1000 iterations", "Cipher:      AES-256-CBC",
                             "encrypted (give --key-pass to show the key)"})
        EXPECT_TRUE(has(text, want)) << want << "\n" << text;
    const auto shown = nlohmann::json::parse(f.ok("show k.pem --json"));
    EXPECT_EQ(shown["private_key"]["encrypted"], true);
    EXPECT_EQ(shown["private_key"]["protection"]["iterations"], 1000);
    EXPECT_FALSE(shown["private_key"].contains("x"));
    const auto opened = nlohmann::json::parse(f.ok("show k.pem --key-pass pass:s3cret --json"));
    EXPECT_EQ(opened["private_key"]["curve"], "sm2");
    EXPECT_EQ(opened["private_key"]["protection"]["kdf"], "PBKDF2-HMAC-SHA256");
    EXPECT_TRUE(has(f.ecpki("show k.pem --key-pass pass:nope").err, "k.pem: wrong password"));

    // The count is a setting; the default is the current guidance.
    f.ok("key new --curve ecc192 --out d.pem --pass pass:pw");
    EXPECT_EQ(nlohmann::json::parse(f.ok("show d.pem --json"))["private_key"]["protection"]["iterations"], 600000);
    EXPECT_EQ(f.ecpki("key new --out e.pem --pass pass:pw --iter 0").status, 2);
    EXPECT_EQ(f.ecpki("key new --out e.pem --pass pass:").status, 1);
    expect_no_plain_key(f);
}

TEST(CliKeyPass, EncryptAndDecryptConvertKeysOfAnyAlgorithmAndForm) {
    Folder f;
    f.openssl_ok("genpkey -algorithm ED25519 -out ed.pem");
    f.ok("key encrypt --in ed.pem --pass pass:pw --iter 100 --out ed.enc");
    EXPECT_EQ(f.mode("ed.enc"), 0600u);
    f.openssl_ok("pkey -in ed.enc -passin pass:pw -out ed.back");
    EXPECT_EQ(f.text("ed.back"), f.text("ed.pem"));
    // Re-encrypted under a new password, then decrypted to the PKCS#8 it was.
    f.ok("key encrypt --in ed.enc --key-pass pass:pw --pass pass:other --iter 100 --out ed.enc2");
    f.ok("key decrypt --in ed.enc2 --key-pass pass:other --out ed.plain");
    EXPECT_EQ(f.text("ed.plain"), f.text("ed.pem"));
    EXPECT_EQ(f.mode("ed.plain"), 0600u);
    EXPECT_TRUE(has(f.ecpki("key decrypt --in ed.enc2 --key-pass pass:pw --out x").err, "ed.enc2: wrong password"));

    // openssl's traditional form, an SM2 key: decrypted to its PKCS#8.
    f.openssl_ok("genpkey -algorithm SM2 -out sm2.pem");
    f.openssl_ok("ec -in sm2.pem -aes256 -passout pass:pw -out sm2.trad");
    f.openssl_ok("pkcs8 -topk8 -nocrypt -in sm2.pem -out sm2.p8");
    f.ok("key decrypt --in sm2.trad --key-pass pass:pw --out sm2.plain");
    EXPECT_EQ(f.text("sm2.plain"), f.text("sm2.p8"));
    // The converters leave an encrypted key as it is.
    EXPECT_TRUE(has(f.ecpki("der --in sm2.trad --out x.der").err, "decrypt it with ecpki key decrypt first"));
}

TEST(CliKeyPass, ACaWithAnEncryptedKeyIssuesAndPacks) {
    Folder f;
    // The CA's key as openssl encrypts it; the subject's as the tool does.
    f.openssl_ok("genpkey -algorithm SM2 -out ca.plain");
    f.openssl_ok("pkcs8 -topk8 -in ca.plain -v2 aes-256-cbc -iter 100 -passout pass:capw -out ca.key");
    f.shell("rm ca.plain");
    f.ok("ca new --key ca.key --key-pass pass:capw --subject CN=Root --serial 0x1001 --days 30 --out ca.pem");
    f.ok("key new --out user.key --pass pass:upw --iter 100");
    const auto no_pass = f.ecpki("issue --ca ca.pem --ca-key ca.key --key user.key --key-pass pass:upw "
                                 "--subject CN=user --serial 2 --days 10 --out user.pem");
    EXPECT_TRUE(has(no_pass.err, "ca.key: the key is encrypted")) << no_pass.err;
    EXPECT_TRUE(has(no_pass.err, "--ca-key-pass")) << no_pass.err;
    f.ok("issue --ca ca.pem --ca-key ca.key --ca-key-pass pass:capw --key user.key --key-pass pass:upw "
         "--subject CN=user --serial 2 --days 10 --out user.pem");
    f.openssl_ok("verify " + distid("1001") + " -CAfile ca.pem user.pem");
    for (const char* profile : {"legacy", "modern"}) {
        SCOPED_TRACE(profile);
        const std::string out = std::string(profile) + ".p12";
        f.ok("p12 pack --profile " + std::string(profile) + " --cert user.pem --key user.key --key-pass pass:upw "
             "--ca ca.pem --pass pass:p12 --out " + out);
        f.openssl_ok(std::string("pkcs12 ") + (profile == std::string("legacy") ? "-legacy " : "") + "-in " + out +
                     " -passin pass:p12 -nodes -nocerts -out " + profile + ".pk");
    }
    EXPECT_EQ(f.text("legacy.pk").empty(), false);

    // Its revocation list, signed with the encrypted key, read back by openssl.
    f.ok("revoke --ca ca.pem 2 --reason keyCompromise");
    const auto list_no_pass = f.ecpki("crl --ca ca.pem --ca-key ca.key --out ca.crl");
    EXPECT_TRUE(has(list_no_pass.err, "ca.key: the key is encrypted")) << list_no_pass.err;
    f.ok("crl --ca ca.pem --ca-key ca.key --ca-key-pass pass:capw --out ca.crl");
    EXPECT_TRUE(has(f.openssl_ok("crl -in ca.crl -noout -text"), "Key Compromise"));
    EXPECT_TRUE(has(f.ecpki("verify --ca ca.pem --crl ca.crl user.pem").out, "revoked (keyCompromise"));

    // A batch: each device key written encrypted, and read back so on a rerun.
    f.shell("printf 'CN=d1,11\\nCN=d2,12\\n' > rows.csv");
    f.ok("issue --ca ca.pem --ca-key ca.key --ca-key-pass pass:capw --batch rows.csv --out-dir out --days 5 "
         "--key-pass pass:dk --key-iter 100 --pass pass:p12");
    const std::string key = f.text("out/11-key.pem");
    EXPECT_EQ(key.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
    f.openssl_ok("pkey -in out/11-key.pem -passin pass:dk -noout");
    f.openssl_ok("pkcs12 -legacy -in out/12.p12 -passin pass:p12 -noout");
    EXPECT_TRUE(has(f.ok("issue --ca ca.pem --ca-key ca.key --ca-key-pass pass:capw --batch rows.csv --out-dir out "
                         "--days 5 --key-pass pass:dk --key-iter 100 --pass pass:p12"),
                    "2 kept"));
    const auto rerun = f.ecpki("issue --ca ca.pem --ca-key ca.key --ca-key-pass pass:capw --batch rows.csv "
                               "--out-dir out --days 5 --key-pass pass:wrong");
    EXPECT_NE(rerun.status, 0);
    EXPECT_TRUE(has(rerun.err, "out/11-key.pem: wrong password")) << rerun.err;

    // Nothing decrypted was left behind: the only keys are encrypted ones
    // (and openssl's plain export of the PKCS#12 files).
    expect_no_plain_key(f, {"legacy.pk", "modern.pk"});
    for (const std::string& dir : {std::string("."), std::string("out")})
        EXPECT_EQ(f.shell("cd " + f.path() + "/" + dir + " && ls -A | grep -c tmp").out, "0\n");
}

}  // namespace
