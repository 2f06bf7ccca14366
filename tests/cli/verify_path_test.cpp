// SPDX-License-Identifier: Apache-2.0
// verify over paths: intermediates given with --untrusted or after the
// target in its file, anchors of one name, the path shown and as JSON;
// chains on the ECC-192 curve, which only the tool can make.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "cli_harness.h"

namespace {

using ecpki::cli_test::Folder;
using ecpki::cli_test::make_ca;

// ca.pem -> inter.pem (pathLen 0) -> leaf.pem.
void make_chain(const Folder& f) {
    // The issuing order is fixed: ca.pem and ca.key must exist before inter.pem can be signed, and
    // inter.pem before leaf.pem.
    make_ca(f);
    f.ok("key new --out inter.key");
    // pathLen 0 still lets Inter issue leaf.pem, because the last certificate of a path is not
    // counted against it.
    f.ok("issue --ca ca.pem --ca-key ca.key --key inter.key --subject CN=Inter --serial 0x2002 --days 30 "
         "--profile ca --pathlen 0 --out inter.pem");
    f.ok("key new --out leaf.key");
    f.ok("issue --ca inter.pem --ca-key inter.key --key leaf.key --subject CN=Leaf --serial 7 --days 30 "
         "--profile server --san DNS:www.example.com --out leaf.pem");
    // The leaf has to come first: the tests expect the first certificate of the file to be the
    // target (depth 0: CN=Leaf) and the one after it to serve as an untrusted intermediate. That
    // lets chain.pem verify without --untrusted, where leaf.pem alone fails.
    f.shell("cat leaf.pem inter.pem > chain.pem");
}

TEST(CliVerifyPath, IntermediatesComeFromUntrustedFilesOrTheCertificatesFile) {
    Folder f;
    make_chain(f);
    struct Case {
        const char* args;
        // The whole of standard output, compared exactly. It stays empty when the arguments
        // themselves are refused, as with --purpose web.
        const char* out;
        // 0 when the target verifies, 1 when it fails, 2 when the arguments are refused before any
        // check.
        int status;
    } cases[] = {
        {"--ca ca.pem --untrusted inter.pem leaf.pem", "leaf.pem: OK\n", 0},
        {"--ca ca.pem chain.pem", "chain.pem: OK\n", 0},
        {"--ca ca.pem leaf.pem",
         "leaf.pem: FAILED: no trusted or given certificate is the certificate's issuer (depth 0: CN=Leaf)\n", 1},
        // An intermediate in --ca is an anchor: trusted as given.
        {"--ca inter.pem leaf.pem", "leaf.pem: OK\n", 0},
        {"--ca ca.pem chain.pem --purpose serverAuth --host WWW.example.com", "chain.pem: OK\n", 0},
        {"--ca ca.pem chain.pem --purpose clientAuth",
         "chain.pem: FAILED: the certificate's key usage or extended key usage does not allow the purpose (depth 0: "
         "CN=Leaf)\n",
         1},
        {"--ca ca.pem chain.pem --host example.com",
         "chain.pem: FAILED: the certificate is not for the host name or address given (depth 0: CN=Leaf)\n", 1},
        {"--ca ca.pem chain.pem --purpose web", "", 2},
        {"--ca ca.pem --untrusted inter.pem --at 20200101000000Z leaf.pem",
         "leaf.pem: FAILED: the certificate is not valid yet at the time of the check (depth 1: CN=Inter)\n", 1},
    };
    // Depth counts from the target, so 0 is the leaf and 1 its issuer. In the --at 2020 row both
    // certificates are not yet valid, and the expected text names depth 1: the CA's side of the
    // path is reported before the leaf.
    for (const Case& c : cases) {
        const auto r = f.ecpki(std::string("verify ") + c.args);
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.status, c.status) << c.args;
    }
}

TEST(CliVerifyPath, ShowsThePathAndWritesJson) {
    Folder f;
    make_chain(f);
    // The path runs from the target up to the anchor, and each step names its role and the file it
    // was read from.
    EXPECT_EQ(f.ok("verify --ca ca.pem --untrusted inter.pem --show-path leaf.pem"),
              "leaf.pem: OK\n"
              "  depth 0: CN=Leaf (target: leaf.pem)\n"
              "  depth 1: CN=Inter (untrusted: inter.pem)\n"
              "  depth 2: CN=Test Root CA,O=Example,C=CN (trusted: ca.pem)\n");
    // Two targets in one run. chain.pem brings its own intermediate and passes; leaf.pem has none
    // and must fail, so a certificate from one target's file does not help the next target. One
    // failure is enough to make the exit status 1.
    const auto r = f.ecpki("verify --ca ca.pem --json chain.pem leaf.pem");
    EXPECT_EQ(r.status, 1);
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["results"].size(), 2u);
    EXPECT_EQ(j["results"][0]["ok"], true);
    // The intermediate counts as untrusted although no --untrusted was given, and its file is the
    // target's own.
    EXPECT_EQ(j["results"][0]["path"][1]["source"], "untrusted");
    EXPECT_EQ(j["results"][0]["path"][1]["file"], "chain.pem");
    EXPECT_EQ(j["results"][0]["path"][2]["source"], "trusted");
    EXPECT_EQ(j["results"][1]["ok"], false);
    EXPECT_EQ(j["results"][1]["depth"], 0);
    EXPECT_EQ(j["results"][1]["subject"], "CN=Leaf");
}

TEST(CliVerifyPath, TwoAnchorsOfOneNameBothWorkInEitherOrder) {
    Folder f;
    make_ca(f);
    f.ok("key new --out new.key");
    // Same subject as ca.pem but another key and serial, so the name alone cannot tell the two
    // anchors apart.
    f.ok("ca new --key new.key --subject 'CN=Test Root CA,O=Example,C=CN' --serial 0x1002 --days 30 --out new.pem");
    f.ok("key new --out d.key");
    // Both leaves share d.key; what sets them apart for this test is which of the two anchors
    // signed them.
    f.ok("issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=old --serial 2 --days 30 --out old-leaf.pem");
    f.ok("issue --ca new.pem --ca-key new.key --key d.key --subject CN=new --serial 3 --days 30 --out new-leaf.pem");
    // A search that stopped at the first anchor of the right name would fail one leaf in either
    // order: with ca.pem first, new-leaf.pem would be checked against the wrong key.
    for (const char* anchors : {"--ca ca.pem --ca new.pem", "--ca new.pem --ca ca.pem"})
        EXPECT_EQ(f.ok(std::string("verify ") + anchors + " old-leaf.pem new-leaf.pem"),
                  "old-leaf.pem: OK\nnew-leaf.pem: OK\n")
            << anchors;
}

TEST(CliVerifyPath, AV1AnchorIsANameAndAKey) {
    Folder f;
    f.openssl_ok("genpkey -algorithm SM2 -out v1.key");
    f.openssl_ok("req -new -sm3 -key v1.key -subj /CN=V1Root -out v1.csr");
    // Without an extension file openssl writes a version 1 certificate, so the anchor has no
    // basicConstraints to say that it is a CA. The SM2 user ID given as hexdistid is the issuer's
    // serial number; here the certificate signs itself, so it must match -set_serial.
    f.openssl_ok("x509 -req -sm3 -in v1.csr -signkey v1.key -set_serial 0x1001 -sigopt hexdistid:1001 -days 30 "
                 "-out v1.pem");
    f.ok("key new --out d.key");
    f.ok("key pub --in d.key --out d.pub");
    f.openssl_ok("req -new -sm3 -key d.key -subj /CN=UnderV1 -out d.csr");
    f.shell("printf 'basicConstraints=CA:FALSE\\n' > d.ext");
    // The user ID is again 1001, the serial of the issuer v1.pem, not the 5 of the new
    // certificate. With any other ID the signature would not verify. The extension file makes
    // d.pem version 3, leaving the anchor as the one v1 certificate.
    f.openssl_ok("x509 -req -sm3 -in d.csr -CA v1.pem -CAkey v1.key -set_serial 5 -sigopt hexdistid:1001 -days 30 "
                 "-extfile d.ext -out d.pem");
    EXPECT_EQ(f.ok("verify --ca v1.pem d.pem"), "d.pem: OK\n");
    // A v1 certificate is named by its subject like any other, on the path
    // and where it fails.
    EXPECT_EQ(f.ok("verify --ca v1.pem --show-path d.pem"),
              "d.pem: OK\n  depth 0: CN=UnderV1 (target: d.pem)\n  depth 1: CN=V1Root (trusted: v1.pem)\n");
    // The roles are swapped: the self-signed v1.pem is now the target and does not vouch for
    // itself. Its issuer is CN=V1Root, while the one anchor given is CN=UnderV1.
    const auto failed = f.ecpki("verify --ca d.pem v1.pem");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "v1.pem: FAILED: no trusted or given certificate is the certificate's issuer (depth 0: "
                          "CN=V1Root)\n");
}

// An SM2 chain with policies, made by openssl: root.pem (pathLen 0) ->
// inter.pem (policy 1.2.3.1, mapped to 1.2.4.1 below) -> leaf.pem (1.2.4.1),
// and root.pem -> any.pem (anyPolicy) -> any-leaf.pem (1.2.5.1).
void make_policy_chain(const Folder& f) {
    for (const char* k : {"root", "inter", "any", "leaf"}) f.openssl_ok(std::string("genpkey -algorithm SM2 -out ") + k + ".key");
    // The root's pathLen 0 is at odds with the CAs issued below it on purpose: the chains pass as
    // long as the anchor's own constraints are left out, and --check-anchor makes them fail.
    f.openssl_ok("req -x509 -new -sm3 -key root.key -subj /CN=PolRoot -set_serial 0x1001 -days 30 "
                 "-sigopt hexdistid:1001 -addext basicConstraints=critical,CA:TRUE,pathlen:0 "
                 "-addext keyUsage=critical,keyCertSign -out root.pem");
    // The doubled backslashes leave \n for the shell's printf, which turns it into line breaks.
    // 2.5.29.32.0 is anyPolicy.
    f.shell("printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign\\n"
            "certificatePolicies=1.2.3.1\\npolicyMappings=1.2.3.1:1.2.4.1\\n' > inter.ext;"
            "printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign\\n"
            "certificatePolicies=2.5.29.32.0\\n' > any.ext;"
            "printf 'certificatePolicies=1.2.4.1\\n' > leaf.ext; printf 'certificatePolicies=1.2.5.1\\n' > any-leaf.ext");
    struct Made {
        // Serials are bare hex digits: the command adds 0x for -set_serial, while hexdistid takes
        // them as they are. issuer_serial must repeat the serial of the issuer's own row, or 1001
        // for the root, since it is the SM2 user ID of the signature. The leaf gets -set_serial
        // 0x7 with hexdistid:2002.
        const char *name, *key, *subject, *issuer, *issuer_key, *serial, *issuer_serial;
    } made[] = {
        {"inter", "inter", "/CN=Inter", "root", "root", "2002", "1001"},
        {"any", "any", "/CN=Any", "root", "root", "2003", "1001"},
        {"leaf", "leaf", "/CN=Leaf", "inter", "inter", "7", "2002"},
        {"any-leaf", "leaf", "/CN=AnyLeaf", "any", "any", "8", "2003"},
    };
    // Row order matters: inter.pem and any.pem must be written before the leaves they sign.
    for (const Made& m : made) {
        const std::string n = m.name;
        f.openssl_ok(std::string("req -new -sm3 -key ") + m.key + ".key -subj " + m.subject + " -out " + n + ".csr");
        f.openssl_ok("x509 -req -sm3 -in " + n + ".csr -CA " + m.issuer + ".pem -CAkey " + m.issuer_key +
                     ".key -set_serial 0x" + m.serial + " -sigopt hexdistid:" + m.issuer_serial + " -days 30 -extfile " +
                     n + ".ext -out " + n + ".pem");
    }
}

TEST(CliVerifyPath, PolicyInputsAndTheAnchorsOwnConstraintsAreTheCallersToSet) {
    Folder f;
    make_policy_chain(f);
    // Left open after "(depth " so that each row can add the depth and subject it expects.
    const std::string policy_failed =
        ": FAILED: no certificate policy acceptable to the caller holds along the path (depth ";
    struct Case {
        const char* args;
        std::string out;
        int status;
    } cases[] = {
        {"leaf.pem", "leaf.pem: OK\n", 0},
        {"--explicit-policy leaf.pem", "leaf.pem: OK\n", 0},
        // The initial set names the policy as the CA above the mapping knows it.
        {"--explicit-policy --policy 1.2.3.1 leaf.pem", "leaf.pem: OK\n", 0},
        {"--explicit-policy --policy 1.2.9.9 --policy 1.2.4.1 leaf.pem", "leaf.pem" + policy_failed + "0: CN=Leaf)\n",
         1},
        // Outside the initial set, but no policy is required.
        {"--policy 1.2.9.9 leaf.pem", "leaf.pem: OK\n", 0},
        {"--explicit-policy --inhibit-policy-mapping leaf.pem", "leaf.pem" + policy_failed + "0: CN=Leaf)\n", 1},
        {"--explicit-policy any-leaf.pem", "any-leaf.pem: OK\n", 0},
        {"--explicit-policy --inhibit-any-policy any-leaf.pem", "any-leaf.pem" + policy_failed + "1: CN=Any)\n", 1},
        // The anchor's pathLen 0 counts only when asked for.
        {"--check-anchor leaf.pem",
         "leaf.pem: FAILED: the path is longer than a path length constraint allows (depth 1: CN=Inter)\n", 1},
        {"--policy 1.2 leaf.pem", "", 2},
        {"--policy any leaf.pem", "", 2},
    };
    for (const Case& c : cases) {
        const auto r = f.ecpki(std::string("verify --ca root.pem --untrusted inter.pem --untrusted any.pem ") + c.args);
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    }
    // The table compares standard output, which is empty for refused arguments, so the reason is
    // looked for on standard error here.
    EXPECT_NE(f.ecpki("verify --ca root.pem --policy 1.2 leaf.pem").err.find("--policy: expected a dotted object "
                                                                           "identifier"),
              std::string::npos);

    // The inputs go into the JSON beside the results; anyPolicy when none is given.
    const auto given = nlohmann::json::parse(
        f.ecpki("verify --ca root.pem --untrusted inter.pem --json --policy 1.2.3.1 --policy 1.2.9.9 "
                "--explicit-policy --inhibit-any-policy --check-anchor leaf.pem")
            .out);
    // The whole object is compared, so an added or missing option fails too. The policies must
    // keep the order of the command line.
    EXPECT_EQ(given["options"],
              nlohmann::json::parse(R"({"policies": ["1.2.3.1", "1.2.9.9"], "explicit_policy": true,
                                        "inhibit_policy_mapping": false, "inhibit_any_policy": true,
                                        "check_anchor": true})"));
    EXPECT_EQ(given["results"][0]["depth"], 1);
    const auto plain = nlohmann::json::parse(f.ok("verify --ca root.pem --untrusted inter.pem --json leaf.pem"));
    EXPECT_EQ(plain["options"]["policies"], nlohmann::json::parse(R"(["2.5.29.32.0"])"));
    EXPECT_EQ(plain["options"]["explicit_policy"], false);
    EXPECT_EQ(plain["results"][0]["ok"], true);
}

// "YYYYMMDDHHMMSSZ" for `days` from now.
std::string days_from_now(int days) {
    const time_t t = time(nullptr) + static_cast<time_t>(days) * 86400;
    struct tm tm {};
    // The result ends in Z, so the time has to be broken down as UTC and not as local time.
    gmtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y%m%d%H%M%SZ", &tm);
    return buf;
}

// openssl knows no ECC-192 curve, so these rows of the SM2 table are judged
// by the tool alone, on chains the tool makes:
// ca.pem -> inter.pem (pathLen 0) -> leaf.pem, sub.pem -> deep.pem.
TEST(CliVerifyPath, Ecc192ChainsPassAndFailAsSm2Ones) {
    Folder f;
    make_ca(f, "ecc192");
    for (const char* k : {"inter", "leaf", "sub", "rogue"}) f.ok(std::string("key new --curve ecc192 --out ") + k + ".key");
    // Inter lasts 365 days and the leaf 30, so a check 60 days from now finds the leaf expired
    // under a valid issuer. Were Inter expired as well, the failure would not be the leaf's at
    // depth 0.
    f.ok("issue --ca ca.pem --ca-key ca.key --key inter.key --subject CN=Inter --serial 0x2002 --days 365 "
         "--profile ca --pathlen 0 --out inter.pem");
    f.ok("issue --ca inter.pem --ca-key inter.key --key leaf.key --subject CN=Leaf --serial 7 --days 30 "
         "--profile server --san DNS:www.example.com --out leaf.pem");
    // A CA under the pathLen 0 one, and a leaf under that.
    f.ok("issue --ca inter.pem --ca-key inter.key --key sub.key --subject CN=Sub --serial 8 --days 30 "
         "--profile ca --out sub.pem");
    f.ok("issue --ca sub.pem --ca-key sub.key --key leaf.key --subject CN=Deep --serial 9 --days 30 --out deep.pem");
    // A root named like the real one, with a key nobody trusts, and its leaf.
    f.ok("ca new --key rogue.key --subject 'CN=Test Root CA,O=Example,C=CN' --serial 0x1001 --days 30 "
         "--out rogue.pem");
    // The issuer name matches ca.pem but the signature was made with rogue.key. Verifying against
    // ca.pem therefore finds an issuer and fails on the signature, not for want of an issuer.
    f.ok("issue --ca rogue.pem --ca-key rogue.key --key leaf.key --subject CN=Rogue --serial 10 --days 30 "
         "--out rogue-leaf.pem");
    // The intermediate with the last bit of its signature flipped.
    f.ok("der --in inter.pem --out inter.der");
    ecpki::test::Bytes flipped = ecpki::test::read_file(f.file("inter.der"));
    // A certificate ends with its signature value, so the last byte can change while names, key
    // and DER lengths stay intact. Inter is still found as the leaf's issuer, and the failure
    // falls on Inter's own signature, at depth 1.
    flipped.back() ^= 1;
    ecpki::test::write_file(f.file("flip.der"), flipped);

    const std::string later = days_from_now(60);
    struct Case {
        const char* step;
        std::string args, out;
    } cases[] = {
        {"a valid chain", "--ca ca.pem --untrusted inter.pem leaf.pem", "leaf.pem: OK\n"},
        {"the intermediate's signature flipped", "--ca ca.pem --untrusted flip.der leaf.pem",
         "leaf.pem: FAILED: the certificate's signature does not verify with its issuer's key (depth 1: CN=Inter)\n"},
        {"the leaf expired", "--ca ca.pem --untrusted inter.pem --at " + later + " leaf.pem",
         "leaf.pem: FAILED: the certificate has expired by the time of the check (depth 0: CN=Leaf)\n"},
        {"issued by another key of the anchor's name", "--ca ca.pem rogue-leaf.pem",
         "rogue-leaf.pem: FAILED: the certificate's signature does not verify with its issuer's key (depth 0: "
         "CN=Rogue)\n"},
        {"its issuer not given", "--ca ca.pem leaf.pem",
         "leaf.pem: FAILED: no trusted or given certificate is the certificate's issuer (depth 0: CN=Leaf)\n"},
        {"a CA as the target under pathLen 0", "--ca ca.pem --untrusted inter.pem sub.pem", "sub.pem: OK\n"},
        {"pathLen 0 exceeded", "--ca ca.pem --untrusted inter.pem --untrusted sub.pem deep.pem",
         "deep.pem: FAILED: the path is longer than a path length constraint allows (depth 1: CN=Sub)\n"},
    };
    // sub.pem passes as a target because pathLen 0 does not count the last certificate, even a CA.
    // Under deep.pem the same Sub becomes an intermediate below Inter, one more than allowed, and
    // is named at depth 1.
    for (const Case& c : cases) {
        const auto r = f.ecpki("verify " + c.args);
        EXPECT_EQ(r.out, c.out) << c.step;
        // The status is derived from the expected text, which works because this table has no row
        // with refused arguments; such a row would need status 2.
        EXPECT_EQ(r.status, c.out.find(": OK") != std::string::npos ? 0 : 1) << c.step;
    }
}

}  // namespace
