// SPDX-License-Identifier: Apache-2.0
// verify: one line per certificate and exit 0 only when all pass; show:
// the same facts openssl sees, every extension decoded, JSON for scripts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_harness.h"

namespace {

using ecpki::cli_test::distid;
using ecpki::cli_test::Folder;
using ecpki::cli_test::make_ca;

// Drives the ecpki command line through a Folder, whose files carry keys and certificates from one
// command to the next. The verify tests compare whole output lines and the exit status. The show
// tests parse the JSON form and hold it against the issue arguments and openssl's own output, or
// convert an object and show it again. Commands inside a test are ordered: a key must exist before
// the certificate made with it, and a CA before what it issues.
TEST(CliVerify, EachCertificateGetsItsLineAndTheStatusSaysIfAllPassed) {
    Folder f;
    make_ca(f);
    f.ok("key new --out d.key");
    // The fixed validity, the calendar year 2030, lets the cases below pick moments before, inside
    // and after it with --at, whatever the day the test runs.
    f.ok("issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=good --serial 2 --not-before 20300101000000Z "
         "--not-after 20301231235959Z --out good.pem");
    // Another CA of the same name: its certificates do not verify under ca.pem.
    f.ok("key new --out other.key");
    // With ca.pem's subject but another key, this CA makes forged.pem look like ca.pem's work
    // until the signature is checked. Under a different name the result would be the
    // missing-issuer line that x.pem gets.
    f.ok("ca new --key other.key --subject 'CN=Test Root CA,O=Example,C=CN' --serial 0x1001 --days 30 --out other.pem");
    f.ok("issue --ca other.pem --ca-key other.key --key d.key --subject CN=forged --serial 3 --days 30 --out forged.pem");
    // Same key as other.pem under a different name, so x.pem has no issuer in ca.pem alone but
    // does have one in the bundle further down.
    f.ok("ca new --key other.key --subject CN=Elsewhere --serial 5 --days 30 --out elsewhere.pem");
    f.ok("issue --ca elsewhere.pem --ca-key other.key --key d.key --subject CN=x --serial 6 --days 30 --out x.pem");

    // An empty `at` leaves --at out, so the check uses the present time. `line` is the expected
    // output without its newline, and the expected exit status is derived from it too.
    struct Case {
        const char* cert;
        const char* at;
        const char* line;
    } cases[] = {
        {"good.pem", "20300601000000Z", "good.pem: OK"},
        {"good.pem", "20290601000000Z", "good.pem: FAILED: the certificate is not valid yet at the time of the check (depth 0: CN=good)"},
        {"good.pem", "20310101000000Z", "good.pem: FAILED: the certificate has expired by the time of the check (depth 0: CN=good)"},
        {"forged.pem", "", "forged.pem: FAILED: the certificate's signature does not verify with its issuer's key "
                           "(depth 0: CN=forged)"},
        {"x.pem", "", "x.pem: FAILED: no trusted or given certificate is the certificate's issuer (depth 0: CN=x)"},
        {"missing.pem", "", "missing.pem: FAILED: cannot read: No such file or directory"},
        {"d.key", "", "d.key: FAILED: holds no certificate"},
    };
    for (const Case& c : cases) {
        // The option brings its own leading space, so both forms join cleanly: "verify --ca ca.pem
        // --at 20300601000000Z good.pem" or "verify --ca ca.pem forged.pem".
        const std::string at = *c.at ? std::string(" --at ") + c.at : "";
        const auto r = f.ecpki("verify --ca ca.pem" + at + " " + c.cert);
        EXPECT_EQ(r.out, std::string(c.line) + "\n");
        // A line with ": OK" means status 0 and any other means 1, so an unreadable file or one
        // without a certificate gives the same status as a failed check.
        EXPECT_EQ(r.status, std::string(c.line).find(": OK") != std::string::npos ? 0 : 1) << c.line;
    }
    // Several at once: every line, and failure when one fails. A bundle of CAs
    // finds each certificate's issuer by name.
    f.shell("cat elsewhere.pem ca.pem > bundle.pem");
    // The failing certificate stands in the middle, so the line for ca.pem shows that a failure
    // does not end the run.
    const auto all = f.ecpki("verify --ca bundle.pem x.pem forged.pem ca.pem");
    EXPECT_EQ(all.out, "x.pem: OK\nforged.pem: FAILED: the certificate's signature does not verify with its issuer's "
                       "key (depth 0: CN=forged)\nca.pem: OK\n");
    EXPECT_EQ(all.status, 1);
    // The same command without forged.pem gives 0, which ties the status 1 above to that one
    // certificate.
    EXPECT_EQ(f.ecpki("verify --ca bundle.pem x.pem ca.pem").status, 0);
}

// The self-signed certificate is both the trusted CA and the one being checked. Being trusted does
// not excuse its unknown critical extension, so verify fails it at depth 0, while show still
// succeeds on the same file.
TEST(CliVerify, CriticalExtensionsItDoesNotKnowFail) {
    Folder f;
    f.openssl_ok("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out o.key");
    // The comment extension is not marked critical, so it is not what fails the check. DER:0500
    // puts the two raw bytes 05 00 in the value, and show must print them as 05:00.
    f.openssl_ok("req -x509 -new -key o.key -subj /CN=ca -set_serial 0x1001 -days 30 -sm3 -sigopt hexdistid:1001 "
                 "-addext basicConstraints=critical,CA:TRUE -addext 'nsComment=made by openssl' "
                 "-addext 1.2.3.4=critical,DER:0500 -out odd.pem");
    EXPECT_EQ(f.ecpki("verify --ca odd.pem odd.pem").out,
              "odd.pem: FAILED: the certificate has a critical extension that the validator does not know (depth 0: "
              "CN=ca)\n");
    // A known extension appears under its name with its text decoded; the unknown one falls back
    // to its OID and a hex dump.
    const std::string shown = f.ok("show odd.pem");
    EXPECT_NE(shown.find("Netscape Comment:\n                made by openssl\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("1.2.3.4: critical\n                05:00\n"), std::string::npos) << shown;
}

TEST(CliShow, ShowsWhatOpensslSeesAndEveryExtensionDecoded) {
    Folder f;
    make_ca(f);
    f.ok("key new --out d.key");
    // The shell's single quotes pass `\,` through, which keeps the comma inside the CN value, and
    // `+` joins two attributes into one name component. The serial is 0xEE6B2800: its top bit is
    // set, so DER puts a zero byte in front, which must not show up in the printed hex.
    f.ok("issue --ca ca.pem --ca-key ca.key --key d.key --subject 'CN=dev\\, one+serialNumber=SN1,O=Example,C=CN' "
         "--serial 4000000000 --not-before 20260102030405Z --not-after 20510102030405Z --profile server "
         "--san DNS:dev.example.com --san IP:2001:db8::1 --out d.pem");
    const auto j = nlohmann::json::parse(f.ok("show d.pem --json"));
    ASSERT_EQ(j["certificates"].size(), 1u);
    const auto& c = j["certificates"][0];
    // The joined attributes come back in the other order because DER sorts a SET by encoding:
    // serialNumber=SN1 has length byte 0x0A and the longer CN has 0x0F, so serialNumber goes
    // first.
    EXPECT_EQ(c["subject"], "serialNumber=SN1+CN=dev\\, one,O=Example,C=CN");
    EXPECT_EQ(c["issuer"], "CN=Test Root CA,O=Example,C=CN");
    EXPECT_EQ(c["serial"], "ee6b2800");
    EXPECT_EQ(c["serial_decimal"], "4000000000");
    // X.509 writes years through 2049 as UTCTime and later ones as GeneralizedTime; both must come
    // out in the same ISO form.
    EXPECT_EQ(c["not_before"], "2026-01-02T03:04:05Z");
    EXPECT_EQ(c["not_after"], "2051-01-02T03:04:05Z");  // a GeneralizedTime
    EXPECT_EQ(c["signature_algorithm"], "SM2-with-SM3");
    EXPECT_EQ(c["public_key"]["curve"], "SM2");

    // openssl's fingerprint, serial and key identifiers are the same.
    const std::string o = f.openssl_ok("x509 -in d.pem -noout -fingerprint -sha256 -serial -ext subjectKeyIdentifier");
    // The fingerprint is searched for unchanged, so the JSON must use openssl's case and colons.
    // The serial differs in case: lower in the JSON, upper in openssl's output.
    const std::string fp = c["sha256_fingerprint"];
    EXPECT_NE(o.find("Fingerprint=" + fp), std::string::npos) << o;
    EXPECT_NE(o.find("serial=EE6B2800"), std::string::npos) << o;

    // Each extension: its name, flag and items, as the companion library
    // decodes them.
    std::map<std::string, nlohmann::json> ext;
    for (const auto& x : c["extensions"]) {
        EXPECT_FALSE(x.contains("value_hex")) << x.dump();
        // A repeated name would overwrite the earlier entry and leave fewer than the six asserted
        // next.
        ext[x["name"]] = x;
    }
    ASSERT_EQ(ext.size(), 6u);
    // Gives item i of an extension as label and value; the label is empty for items such as key
    // usages. The name must be present, since operator[] on the map would insert a null entry for
    // a missing one.
    auto item = [&](const char* name, size_t i) {
        const auto& e = ext[name];
        return std::pair<std::string, std::string>(e["items"].at(i)["label"], e["items"].at(i)["value"]);
    };
    using Item = std::pair<std::string, std::string>;
    EXPECT_EQ(ext["basicConstraints"]["critical"], true);
    EXPECT_EQ(item("basicConstraints", 0), Item("CA", "FALSE"));
    EXPECT_EQ(item("keyUsage", 0), Item("", "Digital Signature"));
    EXPECT_EQ(item("extendedKeyUsage", 0), Item("", "TLS Web Server Authentication"));
    // Index 1 because the names keep the order of the --san options: the DNS name is item 0.
    EXPECT_EQ(item("subjectAltName", 1), Item("IP Address", "2001:db8::1"));
    const std::string ski = item("subjectKeyIdentifier", 0).second;
    EXPECT_NE(o.find(ski), std::string::npos) << o;
    const auto ca = nlohmann::json::parse(f.ok("show ca.pem --json"));
    std::string ca_key_id = ca["certificates"][0]["public_key"]["key_id"];
    // key_id is printed in lower case and the extension's item in upper case. toupper changes
    // letters alone, so any separators must already agree.
    std::transform(ca_key_id.begin(), ca_key_id.end(), ca_key_id.begin(), ::toupper);
    EXPECT_EQ(item("authorityKeyIdentifier", 0), Item("keyid", ca_key_id));

    // The text form carries the same, laid out as openssl x509 -text lays it out.
    const std::string text = f.ok("show d.pem");
    // The indentation and line ends are part of each fragment, so a change of layout fails here;
    // the order of the fragments is not checked.
    for (const char* line :
         {"        Serial Number: 4000000000 (0xee6b2800)\n", "            X509v3 Basic Constraints: critical\n"
                                                               "                CA:FALSE\n",
          "            X509v3 Extended Key Usage:\n                TLS Web Server Authentication\n",
          "                DNS:dev.example.com, IP Address:2001:db8::1\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// Takes a certificate, a private key and a public key from PEM to DER and back. The PEM must
// return byte for byte, and show must print the same for either form, so its output cannot depend
// on the file's name or encoding.
TEST(CliShow, DerInputAndPemConversionsRoundTrip) {
    Folder f;
    make_ca(f);
    f.ok("key pub --in ca.key --out ca.pub");
    for (const char* name : {"ca.pem", "ca.key", "ca.pub"}) {
        const std::string n = name;
        f.ok("der --in " + n + " --out " + n + ".der");
        f.ok("pem --in " + n + ".der --out " + n + ".again");
        EXPECT_EQ(f.text(n + ".again"), f.text(n)) << n;
        EXPECT_EQ(f.ok("show " + n + ".der"), f.ok("show " + n)) << n;
    }
    // Converting a private key must leave it readable and writable by its owner alone, in both
    // directions.
    EXPECT_EQ(f.mode("ca.key.der"), 0600u);
    EXPECT_EQ(f.mode("ca.key.again"), 0600u);
    // openssl reads the DER forms.
    f.openssl_ok("x509 -inform DER -in ca.pem.der -noout");
    // Without -pubin openssl expects a private key here, so the two pkey calls also tell the key
    // types apart.
    f.openssl_ok("pkey -inform DER -in ca.key.der -noout");
    f.openssl_ok("pkey -pubin -inform DER -in ca.pub.der -noout");
}

}  // namespace
