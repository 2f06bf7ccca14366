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
    EXPECT_NE(shown.find("Public-Key: (192 bit)\n                Curve: ECC-192\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Signature Algorithm: ECC-192\n"), std::string::npos) << shown;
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
    // pathlen 0: a CA certificate under the sub-CA is valid itself (the
    // target of a path does not count), and the tool writes it with a
    // warning; what it issues in turn fails on the path length.
    f.ok("key new --out sub2.key");
    const auto r = f.ecpki("issue --ca sub.pem --ca-key sub.key --key sub2.key --subject CN=sub2 --serial 10 --days 3 "
                           "--profile ca --out sub2.pem");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: the CA's path length is 0"), std::string::npos) << r.err;
    EXPECT_EQ(f.ok("verify --ca ca.pem --untrusted sub.pem sub2.pem"), "sub2.pem: OK\n");
    f.ok("issue --ca sub2.pem --ca-key sub2.key --key leaf.key --subject CN=deep --serial 12 --days 3 --out deep.pem");
    const auto deep = f.ecpki("verify --ca ca.pem --untrusted sub.pem --untrusted sub2.pem deep.pem");
    EXPECT_EQ(deep.status, 1);
    EXPECT_NE(deep.out.find("longer than a path length constraint allows (depth 1: CN=sub2)"), std::string::npos) << deep.out;
    // A new key of the sub-CA itself (self-issued) does not count: no warning.
    const auto rekey = f.ecpki("issue --ca sub.pem --ca-key sub.key --key sub2.key --subject 'CN=Sub CA,O=Example,C=CN' "
                               "--serial 13 --days 3 --profile ca --out sub-new.pem");
    EXPECT_EQ(rekey.status, 0) << rekey.err;
    EXPECT_EQ(rekey.err.find("warning"), std::string::npos) << rekey.err;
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

namespace {

using ecpki::cli_test::Folder;
using ecpki::cli_test::make_ca;

// Everyday moves that once replaced, dropped or misled: each is refused
// with a message that names what is wrong, or done and said.
struct Move {
    const char* args;
    int status;
    const char* message;            // a part of what the tool says (standard error, or verify's line)
    const char* unchanged = nullptr;  // a file that keeps its bytes
    const char* absent = nullptr;     // a file that is not written
};

const Move kMoves[] = {
    // a CA outside its validity issues nothing; a certificate outside the CA's is issued with a warning
    {"issue --ca old-ca.pem --ca-key ca.key --key d.key --subject CN=x --serial 50 --days 1 --out x.pem", 1,
     "old-ca.pem: the CA certificate expired on 2021-01-01T00:00:00Z (valid from 2020-01-01T00:00:00Z)", nullptr,
     "x.pem"},
    {"issue --ca new-ca.pem --ca-key ca.key --key d.key --subject CN=x --serial 50 --days 1 --profile ca --out x.pem",
     1, "new-ca.pem: the CA certificate is not valid before 2090-01-01T00:00:00Z", nullptr, "x.pem"},
    {"issue --batch rows.csv --ca old-ca.pem --ca-key ca.key --out-dir b --days 1", 1,
     "old-ca.pem: the CA certificate expired on 2021-01-01T00:00:00Z", nullptr, "b"},
    {"issue --batch rows.csv --ca new-ca.pem --ca-key ca.key --out-dir b --days 1", 1,
     "new-ca.pem: the CA certificate is not valid before 2090-01-01T00:00:00Z", nullptr, "b"},
    {"issue --batch rows.csv --ca ca.pem --ca-key ca.key --out-dir long --days 5000", 0,
     "rows.csv: warning: the certificate's validity ends"},
    {"issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=x --serial 51 --days 5000 --out long.pem", 0,
     "long.pem: warning: the certificate's validity ends"},
    {"issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=x --serial 52 --not-before 20200101000000Z "
     "--not-after 20300101000000Z --out back.pem",
     0, "back.pem: warning: the certificate's validity begins 2020-01-01T00:00:00Z, before its CA's"},
    // no command replaces a file without --force
    {"issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=x --serial 53 --days 1 --out keep.pem", 1,
     "keep.pem: exists; give --force to replace it", "keep.pem"},
    {"ca new --key ca.key --subject CN=x --serial 54 --days 1 --out keep.pem", 1, "keep.pem: exists", "keep.pem"},
    {"p12 pack --cert d.pem --key d.key --pass pass:pw --out keep.pem", 1, "keep.pem: exists", "keep.pem"},
    {"p12 pack --profile modern --cert d.pem --key d.key --pass pass:pw --out keep.pem", 1, "keep.pem: exists",
     "keep.pem"},
    {"key pub --in d.key --out keep.pem", 1, "keep.pem: exists", "keep.pem"},
    {"der --in d.pem --out keep.pem", 1, "keep.pem: exists", "keep.pem"},
    {"pem --in d.pem --out keep.pem", 1, "keep.pem: exists", "keep.pem"},
    {"p12 unpack noca.p12 --pass pass:pw --out-dir used", 1,
     "used: holds ca.pem already; give --force to replace what unpack writes there", "used/ca.pem", "used/cert.pem"},
    // several certificates where one is expected
    {"p12 pack --cert d.pem --key d.key --ca chain.pem --pass pass:pw --out l.p12", 1,
     "chain.pem: holds 2 certificates; the legacy profile carries one CA certificate: use --profile modern", nullptr,
     "l.p12"},
    {"p12 pack --cert full.pem --key e.key --pass pass:pw --out l.p12", 1,
     "full.pem: holds 3 certificates, so with --ca there are 2 CA certificates; the legacy profile carries one",
     nullptr, "l.p12"},
    {"der --in chain.pem --out c.der", 1, "chain.pem: holds 2 certificates; a DER file holds one", nullptr, "c.der"},
    {"issue --ca chain.pem --ca-key sub.key --key d.key --subject CN=x --serial 55 --days 1 --out x.pem", 1,
     "chain.pem: holds 2 certificates where one is expected; --ca takes the issuing CA's certificate alone", nullptr,
     "x.pem"},
    // The certificates after the first are untrusted ones for its path.
    {"verify --ca ca.pem chain.pem", 0, "chain.pem: OK"},
    {"p12 pack --profile modern --cert full.pem --key e.key --pass pass:pw --out full.p12", 0,
     "full.pem: holds 3 certificates: the first is packed as the certificate, the other 2 as CA certificates"},
    // messages that name the value and the rule, never CLI11's own text
    {"key pub --in rsa.pem --out r.pub", 1, "rsa.pem: an RSA key; ecpki signs with SM2 or ECC-192 keys", nullptr,
     "r.pub"},
    {"issue --ca ca.pem --ca-key ca.key --pubkey ed.pub --subject CN=x --serial 56 --days 1 --out x.pem", 1,
     "ed.pub: an Ed25519 public key", nullptr, "x.pem"},
    {"ca new --key ca.key --subject 'CN=x,FOO=bar' --serial 1 --days 1 --out x.pem", 2,
     "--subject 'CN=x,FOO=bar': 'FOO' is not a name attribute; use C, ST, L, O, OU, CN"},
    {"ca new --key ca.key --subject 'CN=x,C=CHN' --serial 1 --days 1 --out x.pem", 2,
     "--subject 'CN=x,C=CHN': C must be two letters, got 'CHN'"},
    {"ca new --key ca.key --subject 'CN=a;b' --serial 1 --days 1 --out x.pem", 2,
     "--subject 'CN=a;b': CN: a ';' must be escaped as '\\;'"},
    {"ca new --key ca.key --subject 'CN=x+cn=y' --serial 1 --days 1 --out x.pem", 2,
     "cn appears twice in one RDN"},
    {"ca new --key ca.key --subject 'CN=x,serialNumber=a_b' --serial 1 --days 1 --out x.pem", 2,
     "serialNumber takes A-Z a-z 0-9 space ' ( ) + , - . / : = ? only, got '_'"},
    {"ca new --key ca.key --subject CN=x --serial 1 --days 1y --out x.pem", 2,
     "--days takes a whole number of days from 1 to 3000000, got '1y'"},
    {"issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=x --serial 57 --days 1 --san IP:10.0.0.256 "
     "--out x.pem",
     2, "--san 'IP:10.0.0.256': an IP address is IPv4 (192.0.2.1, parts 0 to 255 without leading zeros) or IPv6"},
    {"verfy --ca ca.pem d.pem", 2, "unknown command 'verfy'; did you mean 'verify'?"},
    {"ca new --key ca.key --subject CN=x --serial 1 --days 1 --pathlen -1 --out x.pem", 2,
     "--pathlen takes a whole number from 0 to 255 (leave it out for no limit), got '-1'"},
    {"ca new --key ca.key --subject CN=x --serial 1 --days 1 --pathlen -7 --out x.pem", 2,
     "--pathlen takes a whole number from 0 to 255 (leave it out for no limit), got '-7'"},
    {"p12 pack --cert d.pem --key d.key --pass pass:pw --iter many --out x.p12", 2,
     "--iter takes a whole number of iterations from 1 to 1048576, got 'many'"},
    {"issue --ca", 2, "--ca needs a value (see 'ecpki issue --help')"},
    {"issue --ca ca.pem --ca-key ca.key --subjct CN=x", 2,
     "unknown option '--subjct' for 'ecpki issue'; did you mean '--subject'?"},
    {"show", 2, "'ecpki show' needs its FILE argument"},
    {"show d.pem ca.pem", 2, "'ecpki show' takes 1 argument besides its options; 'ca.pem' is one too many"},
    {"key new --out a.key --out b.key", 2, "--out is given twice; it takes one value", nullptr, "a.key"},
};

TEST(CliMoves, EachIsRefusedWithItsReasonOrDoneAndSaid) {
    Folder f;
    make_ca(f);
    f.ok("key new --out d.key");
    f.ok("issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=d --serial 2 --days 30 --out d.pem");
    f.ok("ca new --key ca.key --subject 'CN=Old CA' --serial 0x3001 --not-before 20200101000000Z "
         "--not-after 20210101000000Z --out old-ca.pem");
    f.ok("ca new --key ca.key --subject 'CN=New CA' --serial 0x3002 --not-before 20900101000000Z "
         "--not-after 20910101000000Z --out new-ca.pem");
    f.ok("key new --out sub.key");
    f.ok("issue --ca ca.pem --ca-key ca.key --key sub.key --profile ca --subject 'CN=Sub CA' --serial 0x2001 "
         "--days 60 --out sub.pem");
    f.ok("key new --out e.key");
    f.ok("issue --ca sub.pem --ca-key sub.key --key e.key --subject CN=e --serial 3 --days 30 --out e.pem");
    f.ok("p12 pack --cert d.pem --key d.key --pass pass:pw --out noca.p12");
    f.openssl_ok("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem");
    f.openssl_ok("genpkey -algorithm ED25519 -out ed.key");
    f.openssl_ok("pkey -in ed.key -pubout -out ed.pub");
    ASSERT_EQ(f.shell("cat sub.pem ca.pem > chain.pem && cat e.pem sub.pem ca.pem > full.pem && "
                      "printf 'keep\\n' > keep.pem && printf 'subject,serial\\nCN=b1,7001\\n' > rows.csv && mkdir used && printf 'old\\n' > used/ca.pem")
                  .status,
              0);
    for (const Move& m : kMoves) {
        const std::string before = m.unchanged ? f.text(m.unchanged) : "";
        const auto r = f.ecpki(m.args);
        EXPECT_EQ(r.status, m.status) << m.args << "\n" << r.err;
        EXPECT_NE((r.err + r.out).find(m.message), std::string::npos) << m.args << "\n" << r.err << r.out;
        if (!r.err.empty()) EXPECT_EQ(r.err.rfind("ecpki: ", 0), 0u) << m.args << "\n" << r.err;
        if (m.unchanged) EXPECT_EQ(f.text(m.unchanged), before) << m.args;
        if (m.absent) EXPECT_FALSE(f.exists(m.absent)) << m.args;
    }
    // What was issued with a warning verifies in its CA's time, and a chain
    // given as --cert comes back as the certificate and its CA certificates.
    EXPECT_EQ(f.ok("verify --ca ca.pem back.pem --at 20270101000000Z"), "back.pem: OK\n");
    f.ok("p12 unpack full.p12 --pass pass:pw --out-dir full");
    EXPECT_EQ(f.text("full/cert.pem"), f.text("e.pem"));
    EXPECT_EQ(f.text("full/ca.pem"), f.text("chain.pem"));
}

TEST(CliMoves, ForceReplacesAndAnUnpackReplacesAllItWrote) {
    Folder f;
    make_ca(f);
    f.ok("key new --out d.key");
    const std::string issue = "issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=d --days 30 --out d.pem";
    f.ok(issue + " --serial 2");
    const std::string first = f.text("d.pem");
    f.ok(issue + " --serial 3 --force");
    EXPECT_NE(f.text("d.pem"), first);
    for (const char* args : {"key pub --in d.key --out d.pub", "der --in d.pem --out d.der",
                             "p12 pack --cert d.pem --key d.key --pass pass:pw --out d.p12",
                             "ca new --key ca.key --subject CN=y --serial 9 --days 1 --out y.pem"}) {
        f.ok(args);
        f.ok(std::string(args) + " --force");
    }
    EXPECT_EQ(f.mode("d.p12"), 0600u);
    // A folder that held a chain: without --force nothing changes, with it
    // every file is the new one and the chain it no longer has is gone.
    f.ok("p12 pack --profile modern --cert d.pem --key d.key --ca ca.pem --pass pass:pw --out chain.p12");
    f.ok("p12 unpack chain.p12 --pass pass:pw --out-dir out");
    ASSERT_TRUE(f.exists("out/ca.pem"));
    f.ok("key new --out e.key --force");
    f.ok("issue --ca ca.pem --ca-key ca.key --key e.key --subject CN=e --serial 4 --days 3 --out e.pem");
    f.ok("p12 pack --cert e.pem --key e.key --pass pass:pw --out e.p12");
    const auto refused = f.ecpki("p12 unpack e.p12 --pass pass:pw --out-dir out");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("out: holds key.pem, cert.pem, ca.pem already"), std::string::npos) << refused.err;
    EXPECT_EQ(f.text("out/cert.pem"), f.text("d.pem"));
    f.ok("p12 unpack e.p12 --pass pass:pw --out-dir out --force");
    EXPECT_EQ(f.text("out/cert.pem"), f.text("e.pem"));
    EXPECT_EQ(f.text("out/key.pem"), f.text("e.key"));
    EXPECT_FALSE(f.exists("out/ca.pem"));
    // A link at the target counts as a file there, even one to nowhere.
    ASSERT_EQ(f.shell("ln -s nowhere link.pem").status, 0);
    EXPECT_EQ(f.ecpki("der --in d.pem --out link.pem").status, 1);
    EXPECT_FALSE(f.exists("nowhere"));
}

}  // namespace
