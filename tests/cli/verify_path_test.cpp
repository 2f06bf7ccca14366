// SPDX-License-Identifier: Apache-2.0
// verify over paths: intermediates given with --untrusted or after the
// target in its file, anchors of one name, the path shown and as JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_harness.h"

namespace {

using ecpki::cli_test::Folder;
using ecpki::cli_test::make_ca;

// ca.pem -> inter.pem (pathLen 0) -> leaf.pem.
void make_chain(const Folder& f) {
    make_ca(f);
    f.ok("key new --out inter.key");
    f.ok("issue --ca ca.pem --ca-key ca.key --key inter.key --subject CN=Inter --serial 0x2002 --days 30 "
         "--profile ca --pathlen 0 --out inter.pem");
    f.ok("key new --out leaf.key");
    f.ok("issue --ca inter.pem --ca-key inter.key --key leaf.key --subject CN=Leaf --serial 7 --days 30 "
         "--profile server --san DNS:www.example.com --out leaf.pem");
    f.shell("cat leaf.pem inter.pem > chain.pem");
}

TEST(CliVerifyPath, IntermediatesComeFromUntrustedFilesOrTheCertificatesFile) {
    Folder f;
    make_chain(f);
    struct Case {
        const char* args;
        const char* out;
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
    for (const Case& c : cases) {
        const auto r = f.ecpki(std::string("verify ") + c.args);
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.status, c.status) << c.args;
    }
}

TEST(CliVerifyPath, ShowsThePathAndWritesJson) {
    Folder f;
    make_chain(f);
    EXPECT_EQ(f.ok("verify --ca ca.pem --untrusted inter.pem --show-path leaf.pem"),
              "leaf.pem: OK\n"
              "  depth 0: CN=Leaf (target: leaf.pem)\n"
              "  depth 1: CN=Inter (untrusted: inter.pem)\n"
              "  depth 2: CN=Test Root CA,O=Example,C=CN (trusted: ca.pem)\n");
    const auto r = f.ecpki("verify --ca ca.pem --json chain.pem leaf.pem");
    EXPECT_EQ(r.status, 1);
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["results"].size(), 2u);
    EXPECT_EQ(j["results"][0]["ok"], true);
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
    f.ok("ca new --key new.key --subject 'CN=Test Root CA,O=Example,C=CN' --serial 0x1002 --days 30 --out new.pem");
    f.ok("key new --out d.key");
    f.ok("issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=old --serial 2 --days 30 --out old-leaf.pem");
    f.ok("issue --ca new.pem --ca-key new.key --key d.key --subject CN=new --serial 3 --days 30 --out new-leaf.pem");
    for (const char* anchors : {"--ca ca.pem --ca new.pem", "--ca new.pem --ca ca.pem"})
        EXPECT_EQ(f.ok(std::string("verify ") + anchors + " old-leaf.pem new-leaf.pem"),
                  "old-leaf.pem: OK\nnew-leaf.pem: OK\n")
            << anchors;
}

TEST(CliVerifyPath, AV1AnchorIsANameAndAKey) {
    Folder f;
    f.openssl_ok("genpkey -algorithm SM2 -out v1.key");
    f.openssl_ok("req -new -sm3 -key v1.key -subj /CN=V1Root -out v1.csr");
    f.openssl_ok("x509 -req -sm3 -in v1.csr -signkey v1.key -set_serial 0x1001 -sigopt hexdistid:1001 -days 30 "
                 "-out v1.pem");
    f.ok("key new --out d.key");
    f.ok("key pub --in d.key --out d.pub");
    f.openssl_ok("req -new -sm3 -key d.key -subj /CN=UnderV1 -out d.csr");
    f.shell("printf 'basicConstraints=CA:FALSE\\n' > d.ext");
    f.openssl_ok("x509 -req -sm3 -in d.csr -CA v1.pem -CAkey v1.key -set_serial 5 -sigopt hexdistid:1001 -days 30 "
                 "-extfile d.ext -out d.pem");
    EXPECT_EQ(f.ok("verify --ca v1.pem d.pem"), "d.pem: OK\n");
    // A v1 certificate is named by its subject like any other, on the path
    // and where it fails.
    EXPECT_EQ(f.ok("verify --ca v1.pem --show-path d.pem"),
              "d.pem: OK\n  depth 0: CN=UnderV1 (target: d.pem)\n  depth 1: CN=V1Root (trusted: v1.pem)\n");
    const auto failed = f.ecpki("verify --ca d.pem v1.pem");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "v1.pem: FAILED: no trusted or given certificate is the certificate's issuer (depth 0: "
                          "CN=V1Root)\n");
}

}  // namespace
