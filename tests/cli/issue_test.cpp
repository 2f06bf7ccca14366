// SPDX-License-Identifier: Apache-2.0
// Keys, CAs and certificates made by the tool, read and verified by the
// openssl tool; keys and certificates made by openssl, used by the tool.
#include <gtest/gtest.h>

#include "cli_harness.h"

namespace {

using ecpki::cli_test::distid;
using ecpki::cli_test::Folder;
using ecpki::cli_test::make_ca;

TEST(CliKeys, KeyNewWritesAPrivateKeyFileThatOpensslReads) {
    Folder f;
    f.ok("key new --curve sm2 --out k.pem");
    EXPECT_EQ(f.mode("k.pem"), 0600u);
    EXPECT_EQ(f.text("k.pem").rfind("-----BEGIN EC PRIVATE KEY-----\n", 0), 0u);
    EXPECT_NE(f.openssl_ok("pkey -in k.pem -noout -text").find("ASN1 OID: SM2"), std::string::npos);
    // The public key the tool writes is the one openssl derives from the key.
    f.ok("key pub --in k.pem --out k.pub");
    f.openssl_ok("pkey -in k.pem -pubout -out openssl.pub");
    EXPECT_EQ(f.text("k.pub"), f.text("openssl.pub"));
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(f.mode("k.pub"), 0644u & ~mask);

    // A key file is not replaced unless asked.
    const std::string before = f.text("k.pem");
    const auto again = f.ecpki("key new --out k.pem");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("k.pem: exists"), std::string::npos) << again.err;
    EXPECT_EQ(f.text("k.pem"), before);
    f.ok("key new --out k.pem --force");
    EXPECT_NE(f.text("k.pem"), before);
    EXPECT_EQ(f.mode("k.pem"), 0600u);
}

TEST(CliKeys, Ecc192KeysAndCertificatesWorkEndToEnd) {
    // openssl does not know the ECC-192 curve, so the tool checks itself.
    Folder f;
    make_ca(f, "ecc192");
    f.ok("key new --curve ecc192 --out d.key");
    f.ok("issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=dev --serial 7 --days 30 --out d.pem");
    EXPECT_EQ(f.ok("verify --ca ca.pem d.pem ca.pem"), "d.pem: OK\nca.pem: OK\n");
    const std::string shown = f.ok("show d.pem");
    EXPECT_NE(shown.find("ecc192 (192 bit)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("ecc192-signature"), std::string::npos) << shown;
    // A key of the other curve cannot be certified by this CA.
    f.ok("key new --curve sm2 --out s.key");
    const auto r = f.ecpki("issue --ca ca.pem --ca-key ca.key --key s.key --subject CN=x --serial 8 --days 1 --out s.pem");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(f.exists("s.pem"));
}

TEST(CliIssue, EveryProfilePassesOpensslStrictVerification) {
    Folder f;
    make_ca(f);
    const std::string ca_text = f.openssl_ok("x509 -in ca.pem -noout -text");
    EXPECT_NE(ca_text.find("CA:TRUE"), std::string::npos);
    EXPECT_NE(ca_text.find("Certificate Sign, CRL Sign"), std::string::npos);
    EXPECT_NE(ca_text.find("Subject Key Identifier"), std::string::npos);
    f.openssl_ok("verify -x509_strict -CAfile ca.pem " + distid("1001") + " ca.pem");

    struct Case {
        const char* profile;
        const char* purpose;
        const char* eku;
    } cases[] = {{"server", "sslserver", "TLS Web Server Authentication"},
                 {"client", "sslclient", "TLS Web Client Authentication"},
                 {"device", "sslclient", "TLS Web Client Authentication"}};
    int serial = 100;
    for (const Case& c : cases) {
        const std::string p = c.profile;
        f.ok("key new --out " + p + ".key");
        f.ok("issue --ca ca.pem --ca-key ca.key --key " + p + ".key --subject 'CN=" + p +
             " \xE8\xAE\xBE\xE5\xA4\x87,O=Example,C=CN' --serial " + std::to_string(serial++) +
             " --days 365 --profile " + p + " --san DNS:" + p + ".example.com --san IP:192.0.2.7 --san IP:2001:db8::7" +
             " --san email:ops@example.com --san URI:urn:example:" + p + " --out " + p + ".pem");
        EXPECT_NE(f.openssl_ok("verify -x509_strict -purpose " + std::string(c.purpose) + " -CAfile ca.pem " +
                               distid("1001") + " " + p + ".pem")
                      .find(p + ".pem: OK"),
                  std::string::npos);
        const std::string text = f.openssl_ok("x509 -in " + p + ".pem -noout -text -nameopt utf8");
        EXPECT_NE(text.find(c.eku), std::string::npos) << p;
        EXPECT_NE(text.find("DNS:" + p + ".example.com, IP Address:192.0.2.7, IP Address:2001:DB8:0:0:0:0:0:7, "
                            "email:ops@example.com, URI:urn:example:" + p),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("CN=" + p + " \xE8\xAE\xBE\xE5\xA4\x87"), std::string::npos) << text;
        EXPECT_NE(text.find("CA:FALSE"), std::string::npos);
        EXPECT_NE(text.find("Authority Key Identifier"), std::string::npos);
    }
}

TEST(CliIssue, SubordinateCaChainsVerifyAndItsPathLengthHolds) {
    Folder f;
    make_ca(f);
    // openssl verify gives its user ID to the certificate it checks alone,
    // so each link is checked on its own: the sub-CA under the root, the
    // leaf under the sub-CA taken as the anchor. The sub-CA's serial has its
    // top bit set: DER stores it after a 00 sign octet, the ID is without it.
    f.ok("key new --out sub.key");
    f.ok("issue --ca ca.pem --ca-key ca.key --key sub.key --subject 'CN=Sub CA,O=Example,C=CN' --serial 0x8002 "
         "--days 365 --profile ca --pathlen 0 --out sub.pem");
    f.ok("key new --out leaf.key");
    f.ok("key pub --in leaf.key --out leaf.pub");
    f.ok("issue --ca sub.pem --ca-key sub.key --pubkey leaf.pub --subject CN=leaf --serial 9 --days 30 "
         "--profile server --san DNS:leaf.example.com --out leaf.pem");
    f.openssl_ok("verify -x509_strict -CAfile ca.pem " + distid("1001") + " sub.pem");
    f.openssl_ok("verify -x509_strict -partial_chain -purpose sslserver -CAfile sub.pem " + distid("8002") +
                 " leaf.pem");
    EXPECT_NE(f.openssl_ok("x509 -in sub.pem -noout -text").find("CA:TRUE, pathlen:0"), std::string::npos);
    EXPECT_EQ(f.ok("verify --ca sub.pem leaf.pem"), "leaf.pem: OK\n");
    // pathlen 0: the sub-CA may not make another CA, and the tool says so
    // rather than write a certificate that fails its check.
    f.ok("key new --out sub2.key");
    const auto r = f.ecpki("issue --ca sub.pem --ca-key sub.key --key sub2.key --subject CN=sub2 --serial 10 --days 3 "
                           "--profile ca --out sub2.pem");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("path length"), std::string::npos) << r.err;
    EXPECT_FALSE(f.exists("sub2.pem"));
    // A leaf cannot issue at all.
    const auto leaf = f.ecpki("issue --ca leaf.pem --ca-key leaf.key --key sub2.key --subject CN=x --serial 11 "
                              "--days 3 --out x.pem");
    EXPECT_EQ(leaf.status, 1);
    EXPECT_NE(leaf.err.find("not a CA"), std::string::npos) << leaf.err;
}

TEST(CliIssue, KeysAndCertificatesOpensslWroteAreUsed) {
    Folder f;
    // PKCS#8 PEM and DER, and the SM2 form of `openssl ec`.
    f.openssl_ok("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out o.key");
    f.openssl_ok("pkey -in o.key -outform DER -out o.der");
    f.openssl_ok("ec -in o.key -out o-ec.key");
    f.openssl_ok("pkey -in o.key -pubout -outform DER -out o.pub.der");
    f.openssl_ok("req -x509 -new -key o.key -subj '/C=CN/O=OpenSSL/CN=OpenSSL SM2 CA' -set_serial 0x1001 -days 30 "
                 "-sm3 -sigopt hexdistid:1001 -addext basicConstraints=critical,CA:TRUE "
                 "-addext keyUsage=critical,keyCertSign,cRLSign -out o-ca.pem");
    f.openssl_ok("x509 -in o-ca.pem -outform DER -out o-ca.der");
    EXPECT_EQ(f.ok("verify --ca o-ca.der o-ca.pem"), "o-ca.pem: OK\n");
    int serial = 20;
    for (const char* ca_key : {"o.key", "o.der", "o-ec.key"})
        for (const char* subject_key : {"--key o-ec.key", "--pubkey o.pub.der"}) {
            const std::string out = "c" + std::to_string(serial) + ".pem";
            f.ok(std::string("issue --ca o-ca.der --ca-key ") + ca_key + " " + subject_key + " --subject CN=d --serial " +
                 std::to_string(serial++) + " --days 3 --out " + out);
            f.openssl_ok("verify -x509_strict -CAfile o-ca.pem " + distid("1001") + " " + out);
        }
}

}  // namespace
