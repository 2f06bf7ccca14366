// SPDX-License-Identifier: Apache-2.0
// issue --batch: one key, certificate and PKCS#12 file per row, progress on
// standard error, a re-run that keeps what is written and completes what is
// missing, and a bad row that stops the run before anything is made.
#include <gtest/gtest.h>

#include "cli_harness.h"

namespace {

using ecpki::cli_test::distid;
using ecpki::cli_test::Folder;
using ecpki::cli_test::make_ca;

constexpr int kRows = 25;

std::string rows_csv() {
    std::string csv = "subject,serial,san\n# provisioning lot 7\r\n";
    for (int i = 1; i <= kRows; ++i)
        csv += "\"CN=dev-" + std::to_string(i) + ",O=Example,C=CN\"," + std::to_string(5000 + i) + ",DNS:dev-" +
               std::to_string(i) + ".example.com,IP:10.0.0." + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    return csv;
}

void write(const Folder& f, const std::string& name, const std::string& text) {
    ecpki::test::write_file(f.file(name), ecpki::test::Bytes(text.begin(), text.end()));
}

const std::string kBatch = "issue --batch devs.csv --ca ca.pem --ca-key ca.key --out-dir out --days 365";

TEST(CliBatch, WritesEveryDeviceAndARerunKeepsThoseWritten) {
    Folder f;
    make_ca(f);
    write(f, "devs.csv", rows_csv());
    const auto r = f.ecpki(kBatch + " --pass env:LOT_PASSWORD");
    EXPECT_EQ(r.status, 1);  // the variable is not set: nothing is made
    EXPECT_FALSE(f.exists("out"));

    const auto run = f.shell("LOT_PASSWORD=lot7 " + Folder::tool() + " " + kBatch + " --pass env:LOT_PASSWORD");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("25 devices in out: 25 issued, 0 completed, 0 kept, 0 differ;", 0), 0u) << run.out;
    // Not a terminal: plain progress lines, the last one complete.
    EXPECT_NE(run.err.find("issue: 25/25 devices"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    for (int i = 1; i <= kRows; ++i) {
        const std::string stem = "out/" + std::to_string(5000 + i);
        ASSERT_TRUE(f.exists(stem + "-cert.pem") && f.exists(stem + "-key.pem") && f.exists(stem + ".p12")) << stem;
        EXPECT_EQ(f.mode(stem + "-key.pem"), 0600u);
        EXPECT_EQ(f.mode(stem + ".p12"), 0600u);
    }
    // Each device's files are what openssl expects of a device.
    for (int i : {1, 13, kRows}) {
        const std::string stem = "out/" + std::to_string(5000 + i);
        f.openssl_ok("verify -x509_strict -purpose sslclient -CAfile ca.pem " + distid("1001") + " " + stem + "-cert.pem");
        const std::string text = f.openssl_ok("x509 -in " + stem + "-cert.pem -noout -subject -ext subjectAltName");
        EXPECT_NE(text.find("CN = dev-" + std::to_string(i)), std::string::npos) << text;
        EXPECT_NE(text.find("IP Address:10.0.0." + std::to_string(i)), std::string::npos) << text;
        f.openssl_ok("pkcs12 -legacy -in " + stem + ".p12 -passin pass:lot7 -nodes -out " + stem + "-all.pem");
        f.openssl_ok("pkey -in " + stem + "-all.pem -out " + stem + "-from-p12.key");
        f.openssl_ok("pkey -in " + stem + "-key.pem -out " + stem + "-openssl.key");
        EXPECT_EQ(f.text(stem + "-from-p12.key"), f.text(stem + "-openssl.key"));
    }

    // A re-run writes nothing new; a device whose .p12 is missing gets one
    // from the key and certificate it has.
    const std::string kept = f.text("out/5002-cert.pem");
    const auto again = f.shell("LOT_PASSWORD=lot7 " + Folder::tool() + " " + kBatch + " --pass env:LOT_PASSWORD");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.rfind("25 devices in out: 0 issued, 0 completed, 25 kept, 0 differ;", 0), 0u) << again.out;
    ::unlink(f.file("out/5007.p12").c_str());
    const std::string old_cert = f.text("out/5007-cert.pem"), old_key = f.text("out/5007-key.pem");
    const auto redo = f.shell("LOT_PASSWORD=lot7 " + Folder::tool() + " " + kBatch + " --pass env:LOT_PASSWORD");
    EXPECT_EQ(redo.out.rfind("25 devices in out: 0 issued, 1 completed, 24 kept, 0 differ;", 0), 0u) << redo.out;
    EXPECT_EQ(f.text("out/5007-cert.pem"), old_cert);
    EXPECT_EQ(f.text("out/5007-key.pem"), old_key);
    EXPECT_EQ(f.text("out/5002-cert.pem"), kept);
    f.openssl_ok("pkcs12 -legacy -in out/5007.p12 -passin pass:lot7 -nodes -nocerts -out p12.key");
    EXPECT_EQ(f.openssl_ok("pkey -in p12.key -pubout"), f.openssl_ok("x509 -in out/5007-cert.pem -noout -pubkey"));
}

TEST(CliBatch, ATerminalGetsABarWithCountRateAndTimeLeft) {
    Folder f;
    make_ca(f);
    write(f, "devs.csv", rows_csv());
    // script(1) gives the tool a terminal; its output is the terminal's.
    const auto r = f.shell("script -qec \"" + Folder::tool() + " " + kBatch + " --profile client\" /dev/null");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\r[##############################] 25/25"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/s, "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("issue: "), std::string::npos) << r.out;
}

// A bad row is a usage error (status 2), as the same text is in an option.
TEST(CliBatch, TheFirstBadRowStopsTheRunWithItsLineNumber) {
    struct Case {
        const char* row;
        const char* message;
    } cases[] = {
        {"\"CN=x,C=CHN\",9", "devs.csv:5: subject 'CN=x,C=CHN': C must be two letters, got 'CHN'"},
        {"\"CN=x,XX=1\",9", "devs.csv:5: subject 'CN=x,XX=1': 'XX' is not a name attribute"},
        {"CN=x,0", "devs.csv:5: serial '0': a serial number is a whole number from 1 to 4294967295"},
        {"CN=x,9,DNS:bad_name", "devs.csv:5: name 'DNS:bad_name': a DNS name is labels of letters, digits and '-'"},
        {"CN=x,9,IP:10.0.0.256", "devs.csv:5: name 'IP:10.0.0.256'"},
        {"CN=x,9,mail:x@y", "devs.csv:5: name 'mail:x@y': expected DNS:name"},
        {"CN=x,5001", "devs.csv:5: serial 5001 appears on an earlier row"},
        {"\"CN=x,9", "devs.csv:5: a quoted field has no closing quote"},
        {"CN=x", "devs.csv:5: expected subject,serial[,san...]"},
    };
    for (const Case& c : cases) {
        Folder f;
        make_ca(f);
        write(f, "devs.csv", "subject,serial\nCN=a,5001\nCN=b,5002\nCN=c,5003\n" + std::string(c.row) + "\nCN=d,5004\n");
        const auto r = f.ecpki(kBatch);
        EXPECT_EQ(r.status, 2) << c.row;
        EXPECT_EQ(r.err.rfind(std::string("ecpki: ") + c.message, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(f.exists("out")) << c.row;  // every row is checked before the first device is made
    }
}

}  // namespace
