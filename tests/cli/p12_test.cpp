// SPDX-License-Identifier: Apache-2.0
// PKCS#12 files: what the tool packs, openssl -legacy reads; what openssl
// -legacy writes, the tool unpacks; the other failures each have their own
// message, and nothing is written for them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_harness.h"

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
    f.ok("der --in " + pem_file + " --out " + pem_file + ".der");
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

TEST(CliP12, OpensslLegacyFilesUnpackAndItsNewFormGetsItsOwnMessage) {
    Folder f;
    make_device(f);
    f.openssl_ok("pkcs12 -export -legacy -in d.pem -inkey d.key -certfile ca.pem -passout pass:pw1 -out legacy.p12");
    f.ok("p12 unpack legacy.p12 --pass pass:pw1 --out-dir leg");
    EXPECT_EQ(f.text("leg/cert.pem"), f.text("d.pem"));
    EXPECT_EQ(f.text("leg/ca.pem"), f.text("ca.pem"));
    EXPECT_EQ(f.text("leg/key.pem"), f.text("d.key"));
    EXPECT_NE(f.ok("show legacy.p12 --pass pass:pw1").find("CN=device-1,O=Example,C=CN"), std::string::npos);

    f.openssl_ok("pkcs12 -export -in d.pem -inkey d.key -passout pass:pw1 -out aes.p12");
    const auto r = f.ecpki("p12 unpack aes.p12 --pass pass:pw1 --out-dir aes");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("aes.p12: a PKCS#12 form this library does not read"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("-legacy"), std::string::npos) << r.err;
    EXPECT_FALSE(f.exists("aes"));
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

    struct Case {
        const char* file;
        const char* pass;
        const char* message;
    } cases[] = {
        {"d.p12", "pass:wrong", "d.p12: wrong password"},
        {"flipped.p12", "pass:right", "flipped.p12: wrong password (or the file was changed"},
        {"cut.p12", "pass:right", "cut.p12: damaged or not a PKCS#12 file"},
        {"d.pem", "pass:right", "d.pem: damaged or not a PKCS#12 file"},
    };
    for (const Case& c : cases) {
        const auto r = f.ecpki(std::string("p12 unpack ") + c.file + " --pass " + c.pass + " --out-dir out");
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(f.exists("out")) << c.file;
    }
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

}  // namespace
