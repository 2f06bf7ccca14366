// SPDX-License-Identifier: Apache-2.0
// Certificate requests through the tool: made by `csr new` and checked by
// openssl, made by openssl and issued from, refused when their signature
// does not prove their key, held to the profile, and given per row in a
// batch.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_harness.h"
#include "ecpki_ext.h"

namespace {

using ecpki::cli_test::distid;
using ecpki::cli_test::Folder;
using ecpki::cli_test::make_ca;
using ecpki::test::Bytes;

// Whether openssl's req -verify accepts the request (it exits 0 either
// way: its verdict is what it prints).
bool openssl_verifies(const Folder& f, const std::string& csr, const std::string& options = "") {
    // Both streams are searched, so it does not matter which of them openssl prints its verdict
    // on.
    const auto r = f.shell(ecpki::test::openssl() + " req -in " + csr + " -verify -noout " + options);
    return (r.out + r.err).find("verify OK") != std::string::npos;
}

// An SM2 request made by openssl from a new key in key_file.
void openssl_request(const Folder& f, const std::string& key_file, const std::string& out,
                     const std::string& options) {
    // An existing key file is used again, so calls that name the same file give several requests
    // for one key.
    if (!f.exists(key_file)) f.openssl_ok("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out " + key_file);
    f.openssl_ok("req -new -key " + key_file + " -sm3 -subj '/C=CN/O=Example/CN=peer-1' " + options + " -out " + out);
}

// Converts through openssl and leaves the result beside the request: a.csr becomes a.csr.der.
Bytes request_der(const Folder& f, const std::string& name) {
    f.openssl_ok("req -in " + name + " -outform DER -out " + name + ".der");
    return ecpki::test::read_file(f.file(name + ".der"));
}

// The request `info_of` with the signature of `signature_of` under it.
Bytes swapped(const Bytes& info_of, const Bytes& signature_of) {
    // Both parsed requests are read through pointers into the callers' buffers, so info_of and
    // signature_of must stay unchanged until the body has been copied.
    ecpki_csr a{}, b{};
    EXPECT_EQ(ecpki_csr_parse(info_of.data(), info_of.size(), &a), ECPKI_OK);
    EXPECT_EQ(ecpki_csr_parse(signature_of.data(), signature_of.size(), &b), ECPKI_OK);
    Bytes body(a.info.data, a.info.data + a.info.len);
    // This range runs from the signature algorithm to the end of the second request, taking in the
    // algorithm and the signature value together. It relies on both pointers lying in the same
    // buffer.
    body.insert(body.end(), b.signature_algorithm_id.data, b.der.data + b.der.len);
    Bytes out = {0x30};
    // The outer SEQUENCE needs a new length, since the two requests may differ in size. Below 0x80
    // the length is a single byte; up to 0xFF it follows 0x81; above that 0x82 and two bytes are
    // used. A body of 200 bytes starts 30 81 C8, one of 300 starts 30 82 01 2C. Bodies over 0xFFFF
    // bytes do not fit this form.
    if (body.size() >= 0x100) out.push_back(0x82), out.push_back(static_cast<uint8_t>(body.size() >> 8));
    else if (body.size() >= 0x80) out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(CliCsr, CsrNewMakesRequestsThatOpensslVerifies) {
    Folder f;
    f.ok("key new --out d.key");
    f.ok("csr new --key d.key --subject 'CN=dev-1,O=Example,C=CN' --san DNS:dev-1.example --san IP:192.0.2.7 "
         "--ku digitalSignature,keyAgreement --eku clientAuth --out d.csr");
    // Searching backwards from position 0 can only match at the very start, so this checks how the
    // file begins.
    EXPECT_EQ(f.text("d.csr").rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u);
    // No --sm2-id was given to csr new, so this also fixes the user ID it signs with by default.
    // SM2 hashes the ID into what is signed, and the verifier has to name the same one.
    EXPECT_TRUE(openssl_verifies(f, "d.csr", "-vfyopt distid:1234567812345678"));
    const std::string text = f.openssl_ok("req -in d.csr -noout -text");
    for (const char* part : {"Subject: C = CN, O = Example, CN = dev-1", "DNS:dev-1.example, IP Address:192.0.2.7",
                             "Digital Signature, Key Agreement", "TLS Web Client Authentication"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    // Another user ID, given to openssl as well.
    f.ok("csr new --key d.key --subject CN=dev-2 --sm2-id device-2 --out d2.csr");
    EXPECT_TRUE(openssl_verifies(f, "d2.csr", "-vfyopt distid:device-2"));
    // The wrong ID must fail; without this check, the success above could mean that the ID was
    // ignored.
    EXPECT_FALSE(openssl_verifies(f, "d2.csr", "-vfyopt distid:1234567812345678"));

    // ECC-192, which openssl does not know: the tool's own show checks it.
    f.ok("key new --curve ecc192 --out e.key");
    // The request is written as DER this time, and show reads it without being told the form.
    f.ok("csr new --key e.key --subject CN=e --der --out e.der");
    const auto shown = nlohmann::json::parse(f.ok("show e.der --json"));
    EXPECT_EQ(shown["type"], "certificate_request");
    EXPECT_EQ(shown["requests"][0]["public_key"]["curve"], "ECC-192");
    EXPECT_EQ(shown["requests"][0]["signature"], "valid");
}

TEST(CliCsr, ShowLaysARequestOutAndNamesItsExtensions) {
    Folder f;
    f.ok("key new --out d.key");
    // --ca adds the basic constraints to the request, which makes two extensions with the subject
    // alternative name.
    f.ok("csr new --key d.key --subject 'CN=dev-1,O=Example,C=CN' --san DNS:dev-1.example --ca --out d.csr");
    // The expected lines keep their leading spaces and most their line ends, so the indentation is
    // tested as well as the words.
    const std::string text = f.ok("show d.csr");
    for (const char* line : {"Certificate Request:\n", "        Subject: CN=dev-1,O=Example,C=CN\n",
                             "            Requested Extensions:\n", "                X509v3 Basic Constraints: critical\n",
                             "                    CA:TRUE\n", "                    DNS:dev-1.example\n",
                             "    Signature: valid"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    const auto json = nlohmann::json::parse(f.ok("show d.csr --json"));
    const auto& r = json["requests"][0];
    EXPECT_EQ(r["subject"], "CN=dev-1,O=Example,C=CN");
    // The size has to be settled before entry 1 is read: indexing a constant JSON array past its
    // end is undefined, so a mere EXPECT would not do here.
    ASSERT_EQ(r["extensions"].size(), 2u);
    EXPECT_EQ(r["extensions"][1]["name"], "subjectAltName");
    EXPECT_EQ(r["attributes"][0]["name"], "extensionRequest");
}

TEST(CliCsr, IssuesFromOpensslRequestsWithAndWithoutAUserId) {
    Folder f;
    make_ca(f);
    // The first call makes p.key and the next two use it again. The requests differ in how they
    // are signed, and only this one asks for a name.
    openssl_request(f, "p.key", "plain.csr", "-addext subjectAltName=DNS:peer-1.example");
    openssl_request(f, "p.key", "default.csr", "-sigopt distid:1234567812345678");
    openssl_request(f, "p.key", "own.csr", "-sigopt distid:line-4");
    // Only own.csr needs its ID given on the command line; the tool must accept the other two
    // without any hint.
    const struct {
        const char* csr;
        std::string extra;
    } kCases[] = {{"plain.csr", ""}, {"default.csr", ""}, {"own.csr", "--csr-id line-4"}};
    int serial = 10;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.csr);
        // The name is built before serial is raised below, so file and certificate agree:
        // plain.csr gives 10.pem, default.csr 11.pem and own.csr 12.pem.
        const std::string out = std::to_string(serial) + ".pem";
        f.ok("issue --ca ca.pem --ca-key ca.key --csr " + std::string(c.csr) + " " + c.extra + " --serial " +
             std::to_string(serial++) + " --days 30 --out " + out);
        EXPECT_NE(f.openssl_ok("x509 -in " + out + " -noout -subject").find("C = CN, O = Example, CN = peer-1"),
                  std::string::npos);
        // The ID here belongs to the CA's signature on the certificate, not to the request's. It
        // is the serial of ca.pem, 0x1001, so it is the same for every case whatever ID the
        // request was signed with.
        f.openssl_ok("verify " + distid("1001") + " -CAfile ca.pem " + out);
        // The certificate is for the request's key.
        EXPECT_EQ(f.openssl_ok("x509 -in " + out + " -noout -pubkey"), f.openssl_ok("pkey -in p.key -pubout"));
    }
    // 10.pem came from plain.csr, the request with the -addext option.
    EXPECT_NE(f.openssl_ok("x509 -in 10.pem -noout -ext subjectAltName").find("DNS:peer-1.example"),
              std::string::npos);
    // The command line's subject and names win over the request's.
    f.ok("issue --ca ca.pem --ca-key ca.key --csr plain.csr --subject CN=chosen --san DNS:chosen.example --serial 20 "
         "--days 30 --out 20.pem");
    const std::string chosen = f.openssl_ok("x509 -in 20.pem -noout -subject -ext subjectAltName");
    EXPECT_NE(chosen.find("subject=CN = chosen"), std::string::npos) << chosen;
    // "peer-1" is part of both the request's common name and its DNS name, so one search shows
    // that both were replaced and not added to.
    EXPECT_EQ(chosen.find("peer-1"), std::string::npos) << chosen;
}

TEST(CliCsr, RefusesARequestThatDoesNotProveItsKey) {
    Folder f;
    make_ca(f);
    openssl_request(f, "a.key", "a.csr", "");
    openssl_request(f, "b.key", "b.csr", "");
    Bytes flipped = request_der(f, "a.csr");
    // The second last byte lies inside the last number of the signature. Changing one bit there
    // leaves all DER lengths as they were, so the request still parses and is refused for its
    // signature, not its form.
    flipped[flipped.size() - 2] ^= 0x01;
    ecpki::test::write_file(f.file("flipped.der"), flipped);
    // Both halves are genuine and well formed: the contents and public key of b.csr over the
    // signature made with a.key. Only checking the signature against the key carried can tell.
    ecpki::test::write_file(f.file("swapped.der"), swapped(request_der(f, "b.csr"), request_der(f, "a.csr")));
    f.openssl_ok("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.key");
    f.openssl_ok("req -new -key p256.key -subj /CN=p -out p256.csr");
    f.ok("key new --out c.key");
    // The signature is good, but under an ID the tool is not told, so the message must point to
    // the missing option.
    f.ok("csr new --key c.key --subject CN=c --sm2-id mine --out c.csr");
    const struct {
        const char* csr;
        std::string message;
    } kCases[] = {
        {"flipped.der", "flipped.der: its signature does not verify with the key it carries"},
        {"swapped.der", "swapped.der: its signature does not verify with the key it carries"},
        {"c.csr", "needs --csr-id"},
        {"p256.csr", "p256.csr: a request for a EC P-256 (256 bit) key signed with ecdsa-with-SHA256: only SM2 and "
                     "ECC-192 requests can be issued from"},
        {"ca.pem", "ca.pem: not a certificate request"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.csr);
        const auto r = f.ecpki("issue --ca ca.pem --ca-key ca.key --csr " + std::string(c.csr) +
                               " --serial 5 --days 30 --out out.pem");
        // The message is looked for as well as the status, because all these refusals end with 1
        // and a request turned down for the wrong reason would otherwise pass.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(f.exists("out.pem"));
    }
    // The same c.csr goes through once its ID is named. Serial 5 and out.pem are used again, so
    // the refusals before must not have taken either.
    f.ok("issue --ca ca.pem --ca-key ca.key --csr c.csr --csr-id mine --serial 5 --days 30 --out out.pem");
}

TEST(CliCsr, WhatARequestAsksForPassesOnlyWhereTheProfileAllows) {
    Folder f;
    make_ca(f);
    // The request mixes rights a device may have, digitalSignature and clientAuth, with ones it
    // may not, so the test can tell dropping single values from dropping whole extensions.
    openssl_request(f, "a.key", "ca.csr",
                    "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,digitalSignature "
                    "-addext extendedKeyUsage=codeSigning,clientAuth");
    // Run through ecpki and not ok, since the warnings are on standard error, which ok does not
    // return. The status stays 0: what is not allowed is left out, and the certificate is still
    // issued.
    const auto r = f.ecpki("issue --ca ca.pem --ca-key ca.key --csr ca.csr --serial 7 --days 30 --out leaf.pem");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* warning : {"asks to be a CA; a request never makes itself one: issued as a device certificate",
                                "key usage keyCertSign is not for a device certificate",
                                "purpose codeSigning is not for a device certificate"})
        EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    const std::string exts = f.openssl_ok("x509 -in leaf.pem -noout -ext basicConstraints,keyUsage,extendedKeyUsage");
    EXPECT_NE(exts.find("CA:FALSE"), std::string::npos) << exts;
    // The line end right after the value shows that it is the last in its list; the client
    // authentication check below works the same way.
    EXPECT_NE(exts.find("Digital Signature\n"), std::string::npos) << exts;
    EXPECT_EQ(exts.find("Certificate Sign"), std::string::npos) << exts;
    EXPECT_NE(exts.find("TLS Web Client Authentication\n"), std::string::npos) << exts;
    EXPECT_EQ(exts.find("Code Signing"), std::string::npos) << exts;
    // The narrowed certificate must still form a good path to the CA.
    const auto path = f.ecpki("verify --ca ca.pem leaf.pem");
    EXPECT_EQ(path.status, 0) << path.out << path.err;
}

TEST(CliCsr, BatchRowsGiveRequestsInPlaceOfKeys) {
    Folder f;
    make_ca(f);
    f.ok("key new --out r.key");
    // The request goes into a folder with the CSV file, while the commands run one level up. The
    // row names just r.csr, so this works only if the name is taken relative to the CSV file.
    ASSERT_EQ(::mkdir(f.file("rows").c_str(), 0755), 0);
    f.ok("csr new --key r.key --subject 'CN=from-request,C=CN' --san DNS:r.example --out rows/r.csr");
    ecpki::test::write_file(f.file("rows/devs.csv"),
                            [] {
                                // The header names the columns. Row 100 leaves subject and san
                                // empty, so both come from its request; row 101 has no request and
                                // gets a new key. Its subject is quoted because it contains a
                                // comma.
                                const std::string csv = "subject,serial,csr,san\n"
                                                        ",100,r.csr,\n"
                                                        "\"CN=keyed,C=CN\",101,,DNS:k.example\n";
                                return Bytes(csv.begin(), csv.end());
                            }());
    // Kept in a string because the same command runs three times, and the later runs must differ
    // only in what is on disk.
    const std::string run = "issue --ca ca.pem --ca-key ca.key --batch rows/devs.csv --out-dir out --days 30 --pass pass:x";
    const std::string first = f.ok(run);
    EXPECT_NE(first.find("2 issued"), std::string::npos) << first;
    EXPECT_NE(first.find("1 from requests (no PKCS#12 file: the devices hold their keys)"), std::string::npos) << first;
    // The tool never sees the private key behind a request, so row 100 can have neither a key file
    // nor a PKCS#12 file; row 101 has the latter.
    EXPECT_FALSE(f.exists("out/100-key.pem"));
    EXPECT_FALSE(f.exists("out/100.p12"));
    EXPECT_TRUE(f.exists("out/101.p12"));
    const std::string cert = f.openssl_ok("x509 -in out/100-cert.pem -noout -subject -ext subjectAltName");
    EXPECT_NE(cert.find("subject=C = CN, CN = from-request"), std::string::npos) << cert;
    EXPECT_NE(cert.find("DNS:r.example"), std::string::npos) << cert;
    // Comparing public keys shows that the certificate is for r.key and not for a key made during
    // the batch.
    EXPECT_EQ(f.openssl_ok("x509 -in out/100-cert.pem -noout -pubkey"), f.openssl_ok("pkey -in r.key -pubout"));
    // A re-run keeps both; a request swapped for another key's is refused.
    EXPECT_NE(f.ok(run).find("2 kept"), std::string::npos);
    f.ok("key new --out other.key");
    // Subject and names are the same as before and only the key differs, so a re-run that compared
    // just the names would wrongly keep the old certificate. --force is there because rows/r.csr
    // already exists.
    f.ok("csr new --key other.key --subject 'CN=from-request,C=CN' --san DNS:r.example --out rows/r.csr --force");
    const auto again = f.ecpki(run);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("out/100-cert.pem is for another key than the request"), std::string::npos) << again.err;
}

}  // namespace
