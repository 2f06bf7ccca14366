// SPDX-License-Identifier: Apache-2.0
// Keys of any algorithm through the tool's PKCS#12 commands: files openssl
// makes with P-256, P-384, RSA-2048 and Ed25519 keys, and EC keys on
// secp256k1, brainpoolP256r1 and explicit parameters, and a chain unpack to
// the key (as PKCS#8), certificate and chain openssl was given; the modern
// profile packs them back so that openssl opens them without -legacy; show
// names the key without its secret; a v1 certificate packs in the modern
// profile and is refused by the legacy one with its reason.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_harness.h"

namespace {

using ecpki::cli_test::Folder;

struct Algorithm {
    const char* label;
    const char* genpkey;
    const char* shown;  // show's description of the key
};

const Algorithm kAlgorithms[] = {
    {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", "EC P-256 (256 bit)"},
    {"p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", "EC P-384 (384 bit)"},
    {"rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", "RSA (2048 bit)"},
    {"ed25519", "-algorithm ED25519", "Ed25519"},
    // EC keys on curves the device does not sign with.
    {"secp256k1", "-algorithm EC -pkeyopt ec_paramgen_curve:secp256k1", "EC secp256k1 (256 bit)"},
    {"brainpool", "-algorithm EC -pkeyopt ec_paramgen_curve:brainpoolP256r1", "EC brainpoolP256r1 (256 bit)"},
    {"explicit", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256 -pkeyopt ec_param_enc:explicit", "EC"},
};

// root.pem > inter.pem > user.pem with user.key, chain.pem (inter, root),
// and the PEM forms the tool should give back: user.p8.pem, the PKCS#8.
void make_set(const Folder& f, const Algorithm& a) {
    for (const char* name : {"root", "inter", "user"})
        f.openssl_ok(std::string("genpkey ") + a.genpkey + " -out " + name + ".key");
    f.shell("printf 'basicConstraints=critical,CA:TRUE\\n' > ca.ext");
    f.openssl_ok("req -x509 -new -key root.key -subj /CN=root -days 30 -out root.pem");
    f.openssl_ok("req -new -key inter.key -subj /CN=inter -out inter.csr");
    f.openssl_ok("x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 2 -days 30 -extfile ca.ext "
                 "-out inter.pem");
    f.openssl_ok("req -new -key user.key -subj /CN=user -out user.csr");
    f.openssl_ok("x509 -req -in user.csr -CA inter.pem -CAkey inter.key -set_serial 3 -days 30 -out user.pem");
    f.shell("cat inter.pem root.pem > chain.pem");
    f.openssl_ok("pkcs8 -topk8 -nocrypt -in user.key -out user.p8.pem");
}

TEST(CliPassthrough, OpensslFilesUnpackAndPackBackForEveryAlgorithm) {
    for (const Algorithm& a : kAlgorithms) {
        SCOPED_TRACE(a.label);
        Folder f;
        make_set(f, a);
        for (const char* form : {"", "-legacy "}) {
            SCOPED_TRACE(form);
            f.openssl_ok(std::string("pkcs12 -export ") + form +
                         "-inkey user.key -in user.pem -certfile chain.pem -passout pass:pw -out in.p12");
            f.ok("p12 unpack in.p12 --pass pass:pw --out-dir out --force");
            EXPECT_EQ(f.text("out/key.pem"), f.text("user.p8.pem"));
            EXPECT_EQ(f.mode("out/key.pem"), 0600u);
            EXPECT_EQ(f.text("out/cert.pem"), f.text("user.pem"));
            EXPECT_EQ(f.text("out/ca.pem"), f.text("chain.pem"));
        }
        // Only the Ed25519 key, written without its public key, is paired by
        // localKeyID alone, and the tool says so.
        const auto unpacked = f.ecpki("p12 unpack in.p12 --pass pass:pw --out-dir out --force");
        EXPECT_EQ(unpacked.err.find("nothing proves they belong together") != std::string::npos,
                  std::string(a.label) == "ed25519")
            << unpacked.err;
        const auto key_shown = nlohmann::json::parse(f.ok("show user.p8.pem --json"));
        EXPECT_EQ(key_shown["type"], "private_key");
        EXPECT_EQ(key_shown["private_key"]["description"], a.shown);
        const auto shown = nlohmann::json::parse(f.ok("show in.p12 --pass pass:pw --json"));
        EXPECT_EQ(shown["private_key"]["description"], a.shown);
        EXPECT_EQ(shown["certificates"].size(), 3u);
        const std::string text = f.ok("show in.p12 --pass pass:pw");
        EXPECT_NE(text.find(std::string("Algorithm:   ") + a.shown), std::string::npos) << text;
        EXPECT_NE(text.find("present (not shown)"), std::string::npos) << text;

        // The modern profile packs what was unpacked; openssl opens it without -legacy.
        f.ok("p12 pack --profile modern --cert out/cert.pem --key out/key.pem --ca out/ca.pem --pass pass:pw2 "
             "--out m.p12");
        f.openssl_ok("pkcs12 -in m.p12 -passin pass:pw2 -nodes -nocerts -out k.pem");
        f.openssl_ok("pkcs8 -topk8 -nocrypt -in k.pem -out k.p8.pem");
        EXPECT_EQ(f.text("k.p8.pem"), f.text("user.p8.pem"));
        f.openssl_ok("pkcs12 -in m.p12 -passin pass:pw2 -nokeys -clcerts -out c.pem");
        f.openssl_ok("x509 -in c.pem -out c1.pem");
        EXPECT_EQ(f.text("c1.pem"), f.text("user.pem"));
        f.openssl_ok("pkcs12 -in m.p12 -passin pass:pw2 -nokeys -cacerts -out cas.pem");
        EXPECT_NE(f.text("cas.pem").find("CN = inter"), std::string::npos);
        EXPECT_NE(f.text("cas.pem").find("CN = root"), std::string::npos);

        // Only the commands that sign need the device's curves; the legacy
        // profile carries only those keys.
        const auto legacy = f.ecpki("p12 pack --cert out/cert.pem --key out/key.pem --pass pass:pw2 --out l.p12");
        EXPECT_NE(legacy.status, 0);
        EXPECT_NE(legacy.err.find("the legacy profile carries SM2 and ECC-192 keys only: use --profile modern"),
                  std::string::npos)
            << legacy.err;
        EXPECT_FALSE(f.exists("l.p12"));
        const auto sign = f.ecpki("ca new --key out/key.pem --subject CN=x --serial 1 --days 1 --out x.pem");
        EXPECT_NE(sign.status, 0);
        EXPECT_NE(sign.err.find("ecpki signs with SM2 or ECC-192 keys"), std::string::npos) << sign.err;
    }
}

// `openssl ecparam -genkey` and `openssl ec` write EC PRIVATE KEY: on a
// curve the device does not serve it packs as its PKCS#8.
TEST(CliPassthrough, EcPrivateKeyOfAnotherCurvePacksModern) {
    Folder f;
    make_set(f, kAlgorithms[0]);
    f.openssl_ok("ec -in user.key -out user.ec.pem");
    f.ok("p12 pack --profile modern --cert user.pem --key user.ec.pem --pass pass:pw --out m.p12");
    f.ok("p12 unpack m.p12 --pass pass:pw --out-dir out");
    EXPECT_EQ(f.text("out/key.pem"), f.text("user.p8.pem"));
    const auto shown = nlohmann::json::parse(f.ok("show user.ec.pem --json"));
    EXPECT_EQ(shown["private_key"]["description"], "EC P-256 (256 bit)");
}

TEST(CliPassthrough, KeyOfAnotherCertificateIsRefused) {
    Folder f;
    make_set(f, kAlgorithms[2]);
    const auto r = f.ecpki("p12 pack --profile modern --cert user.pem --key inter.key --pass pass:pw --out m.p12");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("inter.key: this key does not belong to the certificate user.pem"), std::string::npos)
        << r.err;
    EXPECT_FALSE(f.exists("m.p12"));
}

// OpenSSL 3.0's `x509 -req` without extensions writes a v1 certificate.
TEST(CliPassthrough, V1CertificatePacksModernAndShows) {
    Folder f;
    f.ok("key new --out d.key");
    f.openssl_ok("req -new -key d.key -subj /CN=v1 -out d.csr");
    f.openssl_ok("x509 -req -in d.csr -key d.key -days 30 -out d.pem");
    EXPECT_NE(f.openssl_ok("x509 -in d.pem -noout -text").find("Version: 1 (0x0)"), std::string::npos);
    f.ok("p12 pack --profile modern --cert d.pem --key d.key --pass pass:pw --out m.p12");
    f.openssl_ok("pkcs12 -in m.p12 -passin pass:pw -nodes -out all.pem");
    f.ok("p12 unpack m.p12 --pass pass:pw --out-dir out");
    EXPECT_EQ(f.text("out/cert.pem"), f.text("d.pem"));
    const auto legacy = f.ecpki("p12 pack --cert d.pem --key d.key --pass pass:pw --out l.p12");
    EXPECT_NE(legacy.status, 0);
    EXPECT_NE(legacy.err.find("d.pem: the legacy profile carries certificates of the core's profile (X.509 v3) only"),
              std::string::npos)
        << legacy.err;
    const auto shown = nlohmann::json::parse(f.ok("show d.pem --json"));
    EXPECT_EQ(shown["type"], "certificate");
    EXPECT_TRUE(shown["certificates"][0].contains("not_after"));
    EXPECT_EQ(shown["certificates"][0]["version"], 1);
    // A v1 certificate is shown in full, as any other.
    const std::string text = f.ok("show d.pem");
    EXPECT_NE(text.find("Version: 1 (0x0)"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject: CN=v1"), std::string::npos) << text;
    // And converted both ways, byte for byte as openssl converts it.
    f.ok("der --in d.pem --out d.der");
    f.openssl_ok("x509 -in d.pem -outform DER -out theirs.der");
    EXPECT_EQ(f.text("d.der"), f.text("theirs.der"));
    f.ok("pem --in d.der --out back.pem");
    EXPECT_EQ(f.text("back.pem"), f.text("d.pem"));
}

}  // namespace
