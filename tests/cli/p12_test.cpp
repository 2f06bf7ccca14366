// SPDX-License-Identifier: Apache-2.0
// PKCS#12 files: what the tool packs in either profile, openssl reads; what
// openssl writes in its forms, the tool unpacks byte for byte; show names how
// each bag is kept; each refusal has its own message, and nothing is written
// for it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../ext/p12_fixtures.h"
#include "cli_harness.h"
#include "ecpki_ext.h"

namespace {

using ecpki::cli_test::Folder;
using ecpki::cli_test::make_ca;

// A CA, a device key and its certificate: ca.pem, ca.key, d.key, d.pem.
void make_device(const Folder& f) {
    make_ca(f);
    f.ok("key new --out d.key");
    f.ok("issue --ca ca.pem --ca-key ca.key --key d.key --subject 'CN=device-1,O=Example,C=CN' --serial 42 "
         "--days 30 --out d.pem");
}

std::string der_of(const Folder& f, const std::string& pem_file) {
    f.ok("der --in " + pem_file + " --out " + pem_file + ".der --force");
    return f.text(pem_file + ".der");
}

TEST(CliP12, PackedFilesReadInOpensslAndBackInTheTool) {
    Folder f;
    make_device(f);
    // env: reads the variable the shell sets.
    const auto packed = f.shell("P12PW=s3cret-pw " + Folder::tool() +
                                " p12 pack --cert d.pem --key d.key --ca ca.pem --name 'device 1' --pass env:P12PW "
                                "--iter 4096 --mac-iter 3000 --out d.p12");
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(f.mode("d.p12"), 0600u);
    const std::string info = f.openssl_ok("pkcs12 -legacy -in d.p12 -passin pass:s3cret-pw -info -nodes -out all.pem");
    EXPECT_NE(info.find("MAC: sha1, Iteration 3000"), std::string::npos) << info;
    EXPECT_NE(info.find("pbeWithSHA1And40BitRC2-CBC, Iteration 4096"), std::string::npos) << info;
    EXPECT_NE(f.text("all.pem").find("friendlyName: device 1"), std::string::npos);
    // openssl's view of the key and certificates is the originals.
    f.openssl_ok("pkey -in all.pem -out from-p12.key");
    f.openssl_ok("pkey -in d.key -out d-openssl.key");
    EXPECT_EQ(f.text("from-p12.key"), f.text("d-openssl.key"));
    f.openssl_ok("pkcs12 -legacy -in d.p12 -passin pass:s3cret-pw -clcerts -nokeys -out user.pem");
    f.openssl_ok("x509 -in user.pem -outform DER -out user.der");
    EXPECT_EQ(f.text("user.der"), der_of(f, "d.pem"));

    f.ok("p12 unpack d.p12 --pass stdin --out-dir out", "s3cret-pw\n");
    EXPECT_EQ(f.text("out/cert.pem"), f.text("d.pem"));
    EXPECT_EQ(f.text("out/ca.pem"), f.text("ca.pem"));
    EXPECT_EQ(f.text("out/key.pem"), f.text("d.key"));
    EXPECT_EQ(f.mode("out/key.pem"), 0600u);
    // show reads it too, and never prints the private scalar.
    ecpki::test::write_file(f.file("pw.txt"), {'s', '3', 'c', 'r', 'e', 't', '-', 'p', 'w', '\n'});
    const auto json = nlohmann::json::parse(f.ok("show d.p12 --pass file:pw.txt --json"));
    EXPECT_EQ(json["type"], "pkcs12");
    ASSERT_EQ(json["certificates"].size(), 2u);
    EXPECT_EQ(json["certificates"][0]["subject"], "CN=device-1,O=Example,C=CN");
    EXPECT_EQ(json["certificates"][1]["subject"], "CN=Test Root CA,O=Example,C=CN");
    EXPECT_EQ(json["private_key"]["curve"], "sm2");
    const std::string key_der = der_of(f, "d.key");
    const std::string d = ecpki::test::to_hex(reinterpret_cast<const uint8_t*>(key_der.data()) + 7, 32);
    for (const std::string& out : {json.dump(), f.ok("show d.p12 --pass file:pw.txt"), f.ok("show d.key")}) {
        std::string lower = out;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        std::string dl = d;
        std::transform(dl.begin(), dl.end(), dl.begin(), ::tolower);
        EXPECT_EQ(lower.find(dl), std::string::npos);
    }
}

// A device under an intermediate CA: ca.pem, sub.pem (and keys), d.key,
// d.pem, and chain.pem = sub.pem then ca.pem.
void make_chain(const Folder& f) {
    make_ca(f);
    f.ok("key new --out sub.key");
    f.ok("issue --ca ca.pem --ca-key ca.key --key sub.key --profile ca --subject 'CN=Sub CA,O=Example,C=CN' "
         "--serial 0x2001 --days 60 --out sub.pem");
    f.ok("key new --out d.key");
    f.ok("issue --ca sub.pem --ca-key sub.key --key d.key --subject 'CN=device-1,O=Example,C=CN' --serial 42 "
         "--days 30 --out d.pem");
    ASSERT_EQ(f.shell("cat sub.pem ca.pem > chain.pem").status, 0);
}

TEST(CliP12, OpensslFilesOfEachFormUnpackToWhatWentIn) {
    Folder f;
    make_chain(f);
    struct Case {
        const char* name;
        const char* options;
        bool warns;  // no MAC
    } cases[] = {
        {"default", "", false},  // PBES2/AES-256, HMAC-SHA256
        {"legacy", "-legacy", false},
        {"nomac", "-nomac", true},
    };
    for (const Case& c : cases) {
        const std::string file = std::string(c.name) + ".p12", dir = std::string("out-") + c.name;
        f.openssl_ok(std::string("pkcs12 -export ") + c.options +
                     " -in d.pem -inkey d.key -certfile chain.pem -passout pass:pw1 -out " + file);
        const auto r = f.ecpki("p12 unpack " + file + " --pass pass:pw1 --out-dir " + dir);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.find("warning: the file has no MAC") != std::string::npos, c.warns) << c.name << ": " << r.err;
        EXPECT_EQ(der_of(f, dir + "/cert.pem"), der_of(f, "d.pem")) << c.name;
        EXPECT_EQ(der_of(f, dir + "/key.pem"), der_of(f, "d.key")) << c.name;
        EXPECT_EQ(f.mode(dir + "/key.pem"), 0600u) << c.name;
        // The chain in file order, each certificate as it went in.
        EXPECT_EQ(f.text(dir + "/ca.pem"), f.text("chain.pem")) << c.name;
    }
}

TEST(CliP12, ModernProfileOpensInOpensslWithoutLegacy) {
    Folder f;
    make_chain(f);
    f.ok("p12 pack --profile modern --cert d.pem --key d.key --ca sub.pem --ca ca.pem --name 'устройство 1' "
         "--iter 3000 --mac-iter 2500 --pass pass:pw2 --out m.p12");
    EXPECT_EQ(f.mode("m.p12"), 0600u);
    const std::string info = f.openssl_ok("pkcs12 -in m.p12 -info -noout -passin pass:pw2");
    EXPECT_NE(info.find("MAC: sha256, Iteration 2500"), std::string::npos) << info;
    EXPECT_NE(info.find("PKCS7 Encrypted data: PBES2, PBKDF2, AES-256-CBC, Iteration 3000, PRF hmacWithSHA256"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC, Iteration 3000, PRF hmacWithSHA256"),
              std::string::npos)
        << info;
    f.openssl_ok("pkcs12 -in m.p12 -passin pass:pw2 -nodes -out all.pem");
    // openssl prints a BMP name's characters by their low bytes; the tool's
    // reader gives back the UTF-8.
    EXPECT_NE(f.text("all.pem").find("friendlyName: CAB@>9AB2> 1"), std::string::npos) << f.text("all.pem");
    const auto shown = nlohmann::json::parse(f.ok("show m.p12 --pass pass:pw2 --json"));
    EXPECT_EQ(shown["pkcs12"]["bags"][0]["friendly_name"], "устройство 1");
    f.openssl_ok("pkcs12 -in m.p12 -passin pass:pw2 -cacerts -nokeys -out cas.pem");
    const std::string cas = f.text("cas.pem");
    EXPECT_NE(cas.find("CN = Sub CA"), std::string::npos) << cas;
    EXPECT_NE(cas.find("subject=C = CN, O = Example, CN = Test Root CA"), std::string::npos) << cas;
    // And back through the tool, unchanged.
    f.ok("p12 unpack m.p12 --pass pass:pw2 --out-dir out");
    EXPECT_EQ(der_of(f, "out/key.pem"), der_of(f, "d.key"));
    EXPECT_EQ(f.text("out/cert.pem"), f.text("d.pem"));
    EXPECT_EQ(f.text("out/ca.pem"), f.text("chain.pem"));
}

TEST(CliP12, ShowNamesEachBagsProtectionAndTheMac) {
    Folder f;
    make_chain(f);
    f.ok("p12 pack --cert d.pem --key d.key --ca ca.pem --name dev1 --iter 4096 --mac-iter 3000 --pass pass:pw "
         "--out legacy.p12");
    f.ok("p12 pack --profile modern --cert d.pem --key d.key --ca sub.pem --ca ca.pem --iter 3000 --mac-iter 2500 "
         "--pass pass:pw --out modern.p12");
    f.openssl_ok("pkcs12 -export -nomac -in d.pem -inkey d.key -passout pass:pw -out nomac.p12");
    struct Case {
        const char* file;
        const char* mac;  // null: none
        unsigned mac_iterations;
        const char* key_protection;
        const char* cert_protection;
        unsigned iterations;
        size_t chain;
    } cases[] = {
        {"legacy.p12", "HMAC-SHA1", 3000, "pbeWithSHAAnd3-KeyTripleDES-CBC", "pbeWithSHAAnd40BitRC2-CBC", 4096, 1},
        {"modern.p12", "HMAC-SHA256", 2500, "PBES2 (PBKDF2 HMAC-SHA256, AES-256-CBC)",
         "PBES2 (PBKDF2 HMAC-SHA256, AES-256-CBC)", 3000, 2},
        // openssl -nomac leaves the certificates unencrypted too.
        {"nomac.p12", nullptr, 0, "PBES2 (PBKDF2 HMAC-SHA256, AES-256-CBC)", "none", 2048, 0},
    };
    for (const Case& c : cases) {
        const auto j = nlohmann::json::parse(f.ok(std::string("show ") + c.file + " --pass pass:pw --json"));
        const auto& p = j["pkcs12"];
        if (c.mac == nullptr) {
            EXPECT_TRUE(p["mac"].is_null()) << c.file;
        } else {
            EXPECT_EQ(p["mac"], c.mac) << c.file;
        }
        EXPECT_EQ(p["mac_iterations"], c.mac_iterations) << c.file;
        ASSERT_EQ(p["bags"].size(), 2 + c.chain) << c.file;
        EXPECT_EQ(p["bags"][0]["content"], "private_key");
        EXPECT_EQ(p["bags"][0]["protection"], c.key_protection) << c.file;
        EXPECT_EQ(p["bags"][1]["protection"], c.cert_protection) << c.file;
        EXPECT_EQ(p["bags"][0]["iterations"], c.iterations) << c.file;
        EXPECT_EQ(p["bags"][1]["iterations"], std::string(c.cert_protection) == "none" ? 0 : c.iterations) << c.file;
        EXPECT_EQ(j["certificates"].size(), 1 + c.chain) << c.file;
        const std::string text = f.ok(std::string("show ") + c.file + " --pass pass:pw");
        EXPECT_NE(text.find(std::string(c.key_protection) + ", " + std::to_string(c.iterations) + " iterations"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(c.mac == nullptr ? std::string("MAC:         none")
                                             : std::string(c.mac) + ", " + std::to_string(c.mac_iterations)),
                  std::string::npos)
            << text;
    }
    const auto legacy = nlohmann::json::parse(f.ok("show legacy.p12 --pass pass:pw --json"));
    EXPECT_EQ(legacy["pkcs12"]["bags"][0]["friendly_name"], "dev1");
    EXPECT_FALSE(legacy["pkcs12"]["bags"][0]["local_key_id"].is_null());
}

TEST(CliP12, WrongPasswordDamageAndEmptyPasswordEachSayWhat) {
    Folder f;
    make_device(f);
    f.ok("p12 pack --cert d.pem --key d.key --pass pass:right --out d.p12");
    // Flip one byte inside the encrypted certificates: the MAC no longer matches.
    auto bytes = ecpki::test::read_file(f.file("d.p12"));
    auto flipped = bytes;
    flipped[flipped.size() / 2] ^= 0x01;
    ecpki::test::write_file(f.file("flipped.p12"), flipped);
    ecpki::test::write_file(f.file("cut.p12"), ecpki::test::Bytes(bytes.begin(), bytes.begin() + 300));
    const std::string out = " -in d.pem -inkey d.key -passout pass:right -out ";
    f.openssl_ok("pkcs12 -export -legacy -certpbe PBE-SHA1-RC4-128" + out + "rc4.p12");
    f.openssl_ok("pkcs12 -export -certpbe NONE -keypbe NONE -iter 1048577" + out + "iter.p12");
    f.openssl_ok("pkcs12 -export -nokeys -in d.pem -passout pass:right -out nokey.p12");
    f.openssl_ok("pkcs12 -export -nocerts -inkey d.key -passout pass:right -out nocert.p12");

    struct Case {
        const char* file;
        const char* pass;
        const char* message;
    } cases[] = {
        {"d.p12", "pass:wrong", "d.p12: the password is wrong"},
        {"flipped.p12", "pass:right", "flipped.p12: the file's MAC does not match although the password decrypts it"},
        {"cut.p12", "pass:right", "cut.p12: the file is not a well-formed PKCS#12 file, or part of it is damaged"},
        {"d.pem", "pass:right", "d.pem: the file is not a well-formed PKCS#12 file"},
        {"rc4.p12", "pass:right", "rc4.p12: the file uses an algorithm or mode that the reader does not support: "
                                  "pbeWithSHAAnd128BitRC4"},
        {"iter.p12", "pass:right", "iter.p12: an iteration count in the file is above the limit"},
        {"nokey.p12", "pass:right", "nokey.p12: the file holds no private key"},
        {"nocert.p12", "pass:right", "nocert.p12: no certificate in the file belongs to its private key"},
        {"missing.p12", "pass:right", "missing.p12: the PKCS#12 file cannot be opened, read or written"},
    };
    for (const Case& c : cases) {
        const auto r = f.ecpki(std::string("p12 unpack ") + c.file + " --pass " + c.pass + " --out-dir out");
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(f.exists("out")) << c.file;
    }
    // A name the modern profile cannot write is a usage error, and nothing is written.
    const auto control = f.ecpki("p12 pack --profile modern --cert d.pem --key d.key --name \"$(printf 'a\\tb')\" --pass pass:x "
                                 "--out c.p12");
    EXPECT_EQ(control.status, 2);
    EXPECT_NE(control.err.find("--name or --pass: not UTF-8, or the name holds a control character"), std::string::npos)
        << control.err;
    EXPECT_FALSE(f.exists("c.p12"));
    const auto empty = f.ecpki("p12 pack --cert d.pem --key d.key --pass pass: --out e.p12");
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("the password is empty"), std::string::npos);
    EXPECT_FALSE(f.exists("e.p12"));
    // The key must be the certificate's.
    f.ok("key new --out other.key");
    const auto other = f.ecpki("p12 pack --cert d.pem --key other.key --pass pass:x --out o.p12");
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("other.key: this key does not belong to the certificate d.pem"), std::string::npos);
    EXPECT_FALSE(f.exists("o.p12"));
}

// Files whose bags are not what they claim: the reader's refusal is the
// message, and unpack writes nothing.
TEST(CliP12, CraftedBagsAreRefusedAndNothingIsUnpacked) {
    using namespace ecpki::test::p12;
    using ecpki::test::Bytes;
    using ecpki::test::hex;
    Folder f;
    make_device(f);
    f.ok("key new --out other.key");
    const std::string key = der_of(f, "d.key"), other = der_of(f, "other.key"), cert = der_of(f, "d.pem");
    const Bytes key_der(key.begin(), key.end()), cert_der(cert.begin(), cert.end());
    const std::vector<Bytes> parts = children(key_der), other_parts = children(Bytes(other.begin(), other.end()));
    const Bytes ec_public_key = hex("06072A8648CE3D0201"), sm2 = hex("06082A811CCF5501822D"),
                p256 = hex("06082A8648CE3D030107"), id = hex("0102");
    auto pkcs8 = [&](const Bytes& curve, const Bytes& ec) {
        return tlv(0x30, cat({integer(0), tlv(0x30, cat({ec_public_key, curve})), tlv(0x04, ec)}));
    };
    auto file = [&](const Bytes& key_info, const Bytes& first_cert) {
        return pfx(tlv(0x30, data_info(tlv(0x30, cat({key_bag(key_info, local_key_id(id)),
                                                       cert_bag(first_cert, local_key_id(id)), cert_bag(cert_der)})))),
                   nullptr);
    };
    // { version, d, [0] curve, [1] public key } with another key's public key.
    const Bytes foreign = tlv(0x30, cat({parts[0], parts[1], parts[2], other_parts[3]}));
    ecpki::test::write_file(f.file("key-as-cert.p12"), file(pkcs8(sm2, key_der), key_der));
    ecpki::test::write_file(f.file("foreign.p12"), file(pkcs8(sm2, foreign), cert_der));
    ecpki::test::write_file(f.file("p256.p12"), file(pkcs8(p256, key_der), cert_der));
    const std::pair<const char*, int> cases[] = {{"key-as-cert.p12", ECPKI_E_P12_NOT_CERT},
                                                 {"foreign.p12", ECPKI_E_P12_BAD_PUBLIC_KEY},
                                                 {"p256.p12", ECPKI_E_P12_CURVE_MISMATCH}};
    for (const auto& [name, result] : cases) {
        const auto r = f.ecpki(std::string("p12 unpack ") + name + " --pass pass:pw --out-dir out");
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, "ecpki: " + std::string(name) + ": " + ecpki_result_text(result) + "\n");
        EXPECT_FALSE(f.exists("out")) << name;
    }
}

}  // namespace
