// SPDX-License-Identifier: Apache-2.0
// Revocation in the tool: crl makes a CA's list from its record, verify
// checks paths against lists (revoked leaf, revoked intermediate, no list,
// an expired list), show shows a list, issue --crl-url points to it.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "cli_harness.h"

namespace {

using ecpki::cli_test::Folder;
using ecpki::cli_test::make_ca;

// ca.pem (0x1001) -> inter.pem (0x2002) -> leaf7.pem, leaf8.pem.
void make_chain(const Folder& f) {
    // Each step reads files that an earlier one wrote, so the order is fixed. A failed step is
    // only recorded by ok, which goes on, so one broken command here shows up again as failures in
    // the test that called it.
    make_ca(f);
    f.ok("key new --out inter.key");
    f.ok("issue --ca ca.pem --ca-key ca.key --key inter.key --subject CN=Inter --serial 0x2002 --days 365 "
         "--profile ca --out inter.pem");
    f.ok("key new --out leaf.key");
    // Both leaves share leaf.key and differ in serial. The serial also ends the subject, giving
    // CN=Leaf7 and CN=Leaf8, the names that the expected failure texts quote.
    for (const char* serial : {"7", "8"})
        f.ok(std::string("issue --ca inter.pem --ca-key inter.key --key leaf.key --subject CN=Leaf") + serial +
             " --serial " + serial + " --days 60 --crl-url http://crl.example/inter.crl --out leaf" + serial + ".pem");
}

// UTC as YYYYMMDDHHMMSSZ, the form given to --at: 0 becomes 19700101000000Z. The 15 characters and
// their terminator fit the buffer with room to spare.
std::string time_text(time_t t) {
    char s[32];
    struct tm tm;
    gmtime_r(&t, &tm);
    strftime(s, sizeof s, "%Y%m%d%H%M%SZ", &tm);
    return s;
}

TEST(CliCrl, RevokedLeafAndIntermediateFailTheirPathsAndAListIsNeededWhereAsked) {
    Folder f;
    make_chain(f);
    // Revoking takes no CA key because it only changes the CA's record; nothing is signed until
    // crl turns that record into a list.
    f.ok("revoke --ca inter.pem 7 --reason keyCompromise");
    f.ok("crl --ca inter.pem --ca-key inter.key --days 7 --out inter.crl");
    f.ok("crl --ca ca.pem --ca-key ca.key --out ca.crl");
    // Ten days on is past the 7 days inter.crl lasts, but within the leaf's 60 days and the
    // intermediate's 365. The list is then the one thing out of date, so the failure can only be
    // about it.
    const std::string later = time_text(::time(nullptr) + 10 * 86400);
    // Status 0 is a good path, 1 a failed one and 2 a command line that is refused, as with the
    // value "some". Giving --crl without --crl-check checks the leaf alone: inter.crl is enough
    // for leaf8.pem until "all" also asks for a list from the root.
    struct Case {
        std::string args, out;
        int status;
    } cases[] = {
        {"--crl inter.crl leaf7.pem", "leaf7.pem: FAILED: revoked (keyCompromise, ", 1},
        {"--crl inter.crl leaf8.pem", "leaf8.pem: OK\n", 0},
        {"--crl inter.crl --crl-check all leaf8.pem",
         "leaf8.pem: FAILED: no current CRL (none of those given is from its issuer) (depth 1: CN=Inter)\n", 1},
        {"--crl inter.crl --crl ca.crl --crl-check all leaf8.pem", "leaf8.pem: OK\n", 0},
        {"--crl ca.crl leaf8.pem",
         "leaf8.pem: FAILED: no current CRL (none of those given is from its issuer) (depth 0: CN=Leaf8)\n", 1},
        {"--crl-check leaf leaf8.pem", "leaf8.pem: FAILED: no current CRL (none given) (depth 0: CN=Leaf8)\n", 1},
        {"--crl inter.crl --at " + later + " leaf8.pem", "leaf8.pem: FAILED: no current CRL (inter.crl expired ", 1},
        {"--crl inter.crl --crl-check some leaf8.pem", "", 2},
    };
    for (const Case& c : cases) {
        const auto r = f.ecpki("verify --ca ca.pem --untrusted inter.pem " + c.args);
        // Only the start of the output is compared, because a revocation or expiry time that
        // changes with each run follows it. An empty expected text matches any output and leaves
        // the status to decide.
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.args << "\n" << r.out << r.err;
        EXPECT_EQ(r.status, c.status) << c.args;
    }

    // The intermediate revoked: its leaves fail at depth 1, when all are checked.
    f.ok("revoke --ca ca.pem 0x2002 --reason cACompromise");
    // The earlier ca.crl was made before this revocation and does not name 0x2002, so it has to be
    // made again; the new list replaces the file.
    f.ok("crl --ca ca.pem --ca-key ca.key --out ca.crl");
    const auto r = f.ecpki("verify --ca ca.pem --untrusted inter.pem --crl inter.crl --crl ca.crl --crl-check all "
                           "leaf8.pem");
    // leaf8.pem itself is still not revoked, so this failure must come from the certificate above
    // it. Reason and depth are searched for separately because the time of revocation stands
    // between them.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("leaf8.pem: FAILED: revoked (cACompromise, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(depth 1: CN=Inter)"), std::string::npos) << r.out;
}

TEST(CliCrl, ListsNumberedFromTheRecordReadByOpensslAndShown) {
    Folder f;
    make_chain(f);
    // Serial 8 is revoked before 7 on purpose, so that a list kept in order of revocation would
    // fail the order check below.
    f.ok("revoke --ca inter.pem 8 --reason superseded");
    f.ok("revoke --ca inter.pem 7 --reason keyCompromise");
    EXPECT_NE(f.ok("crl --ca inter.pem --ca-key inter.key --out inter.crl").find("CRL number 1, 2 revoked"),
              std::string::npos);
    // The number goes up although the same file is overwritten, so it comes from the record and
    // not from the old list. A fixed next update gives a date that can be compared exactly here
    // and in openssl's text.
    EXPECT_NE(f.ok("crl --ca inter.pem --ca-key inter.key --next-update 20991231000000Z --out inter.crl")
                  .find("CRL number 2, 2 revoked, next update 2099-12-31T00:00:00Z"),
              std::string::npos);
    // A version 2 list carries the value 1 in its encoding, hence "Version 2 (0x1)".
    const std::string text = f.openssl_ok("crl -in inter.crl -text -noout");
    for (const char* want : {"Version 2 (0x1)", "Issuer: CN = Inter", "Last Update:", "Next Update: Dec 31 00:00:00 2099",
                             "X509v3 Authority Key Identifier:", "X509v3 CRL Number:", "Serial Number: 07",
                             "Key Compromise", "Serial Number: 08", "Superseded"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    // Entries in serial order, whatever the order of revocation.
    EXPECT_LT(text.find("Serial Number: 07"), text.find("Serial Number: 08"));

    const std::string shown = f.ok("show inter.crl");
    for (const char* want : {"Certificate Revocation List (CRL):", "X509v3 CRL Number:\n                2",
                             "Serial Number: 07", "X509v3 CRL Reason Code:\n                Key Compromise"})
        EXPECT_NE(shown.find(want), std::string::npos) << want << "\n" << shown;
    // The JSON gives the list number and the serials as strings, the serial in two hex digits.
    // Entry 0 is serial 7 and entry 1 is serial 8, again in serial order.
    const auto j = nlohmann::json::parse(f.ok("show --json inter.crl"));
    EXPECT_EQ(j["type"], "crl");
    EXPECT_EQ(j["crls"][0]["crl_number"], "2");
    EXPECT_EQ(j["crls"][0]["revoked"][0]["serial"], "07");
    EXPECT_EQ(j["crls"][0]["revoked"][1]["reason"], "superseded");

    // issue --crl-url, alone and in a batch: where the list is, as openssl reads it.
    f.shell("printf 'CN=dev9,9\\n' > devs.csv");
    // The batch row is a subject and a serial, and the serial names the output: 9 gives
    // out/9-cert.pem.
    f.ok("issue --batch devs.csv --ca inter.pem --ca-key inter.key --out-dir out --days 30 "
         "--crl-url http://crl.example/inter.crl");
    for (const char* file : {"leaf7.pem", "out/9-cert.pem"}) {
        const std::string cert = f.openssl_ok(std::string("x509 -in ") + file + " -text -noout");
        EXPECT_NE(cert.find("X509v3 CRL Distribution Points:"), std::string::npos) << file << "\n" << cert;
        EXPECT_NE(cert.find("URI:http://crl.example/inter.crl"), std::string::npos) << file << "\n" << cert;
    }
}

TEST(CliCrl, RefusesWhatCannotMakeAList) {
    Folder f;
    make_chain(f);
    // A sound key of the default curve that is not the intermediate's, so the refusal is about the
    // pair not matching and not about a bad key file.
    f.ok("key new --out other.key");
    struct Case {
        const char* args;
        const char* err;
        int status;
    } cases[] = {
        {"crl --ca inter.pem --ca-key inter.key --days 3 --next-update 20991231000000Z --out x.crl", "give one of", 2},
        {"crl --ca inter.pem --ca-key inter.key --next-update 20200101000000Z --out x.crl", "not in the future", 2},
        {"crl --ca inter.pem --ca-key other.key --out x.crl", "does not belong to the CA certificate", 1},
        {"crl --ca inter.pem --ca-key inter.key --db none.db --out x.crl", "none.db: no record there", 1},
        {"issue --ca inter.pem --ca-key inter.key --key leaf.key --subject CN=x --days 3 --crl-url 'not a url' "
         "--out x.pem",
         "cRLDistributionPoints", 1},
    };
    // Options that contradict each other or make no sense end with 2; commands that are well
    // formed but cannot be carried out end with 1.
    for (const Case& c : cases) {
        const auto r = f.ecpki(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\n" << r.err;
    }
    // All the crl cases name the same output, so one look after the loop shows that none of them
    // left a file behind.
    EXPECT_FALSE(f.exists("x.crl"));
}

}  // namespace
