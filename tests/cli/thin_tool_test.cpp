// SPDX-License-Identifier: Apache-2.0
// The tool reads what the companion library reads and says what it says:
// DER whose text holds a PEM boundary is still DER, a PKCS#12 key without
// its public key gets the library's answer, and the iteration bound is the
// one the library was built with.
#include <gtest/gtest.h>

#include <string>

#include "cli_harness.h"
#include "ecpki_ext.h"

namespace {

using ecpki::cli_test::distid;
using ecpki::cli_test::Folder;
using ecpki::cli_test::make_ca;

// The DER of a PEM certificate file, as openssl writes it.
std::string der_of(const Folder& f, const std::string& pem) {
    f.openssl_ok("x509 -in " + pem + " -outform DER -out " + pem + ".der");
    return f.text(pem + ".der");
}

TEST(CliThin, ADerCertificateWhoseSubjectHoldsAPemBoundaryIsReadByEveryCommand) {
    Folder f;
    f.ok("key new --out b.key");
    f.ok("ca new --key b.key --subject 'CN=-----BEGIN X,O=Example' --serial 0x80 --days 3650 --out b.pem");
    f.ok("der --in b.pem --out b.der");
    const std::string der = f.text("b.der");
    ASSERT_NE(der.find("-----BEGIN X"), std::string::npos);
    ASSERT_EQ(der, der_of(f, "b.pem"));

    // show and verify take it as the certificate it is.
    EXPECT_NE(f.ok("show b.der").find("-----BEGIN X"), std::string::npos);
    f.ok("verify --ca b.der b.der");
    // issue signs with it as the CA certificate; the result verifies under
    // it here and in openssl (SM2 user ID: the CA's serial without its sign
    // octet, 80).
    f.ok("key new --out d.key");
    f.ok("issue --ca b.der --ca-key b.key --key d.key --subject CN=dev --serial 9 --days 30 --out d.pem");
    f.ok("verify --ca b.der d.pem");
    f.openssl_ok("verify -x509_strict -CAfile b.pem " + distid("80") + " d.pem");
    // pem and der give it back byte for byte.
    f.ok("pem --in b.der --out back.pem");
    f.ok("der --in back.pem --out back.der");
    EXPECT_EQ(f.text("back.der"), der);
    // p12 pack takes it as --cert (legacy) and as --ca (modern); unpack
    // gives it back.
    f.ok("p12 pack --cert b.der --key b.key --pass pass:pw --out b.p12");
    f.ok("p12 unpack b.p12 --pass pass:pw --out-dir b");
    EXPECT_EQ(der_of(f, "b/cert.pem"), der);
    f.ok("p12 pack --profile modern --cert d.pem --key d.key --ca b.der --pass pass:pw --out d.p12");
    f.ok("p12 unpack d.p12 --pass pass:pw --out-dir d");
    EXPECT_EQ(der_of(f, "d/ca.pem"), der);
}

TEST(CliThin, APkcs12KeyWithoutItsPublicKeyIsProvedOrRefusedWithItsOwnReason) {
    Folder f;
    make_ca(f);
    f.ok("key new --out o.key");
    f.ok("ca new --key o.key --subject CN=Other --serial 7 --days 30 --out other.pem");
    f.openssl_ok("ec -in ca.key -no_public -out bare.key");

    // With its certificate: the library proves the pair and hands back the
    // key with the certificate's public key.
    f.openssl_ok("pkcs12 -export -inkey bare.key -in ca.pem -passout pass:pw -out with.p12");
    f.ok("p12 unpack with.p12 --pass pass:pw --out-dir with");
    f.ok("key pub --in with/key.pem --out with.pub");
    f.openssl_ok("pkey -pubin -in with.pub -outform DER -out with.pub.der");
    f.openssl_ok("x509 -in ca.pem -pubkey -noout -out ca.pub");
    f.openssl_ok("pkey -pubin -in ca.pub -outform DER -out ca.pub.der");
    EXPECT_EQ(f.text("with.pub.der"), f.text("ca.pub.der"));

    // Without it, and the bare key itself: each refusal says why.
    f.openssl_ok("pkcs12 -export -nocerts -inkey bare.key -passout pass:pw -out alone.p12");
    f.openssl_ok("pkcs12 -export -nocerts -inkey bare.key -certfile other.pem -passout pass:pw -out others.p12");
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"p12 unpack alone.p12 --pass pass:pw --out-dir out", "alone.p12: no certificate in the file belongs to its private key"},
        {"p12 unpack others.p12 --pass pass:pw --out-dir out", "others.p12: no certificate in the file belongs to its private key"},
        {"key pub --in bare.key --out out.pub", "bare.key: the private key does not carry its public key"},
    };
    for (const Case& c : cases) {
        const auto r = f.ecpki(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err.find("curve"), std::string::npos) << r.err;
        EXPECT_FALSE(f.exists("out") || f.exists("out.pub")) << c.args;
    }
}

TEST(CliThin, TheIterationBoundIsTheLibrarys) {
    Folder f;
    make_ca(f);
    const uint32_t cap = ecpki_max_iterations();
    ASSERT_GE(cap, 2048u);
    ASSERT_EQ(ecpki_p12_max_work(), ECPKI_P12_MAX_WORK);
    for (const char* option : {"--iter", "--mac-iter"}) {
        const auto r = f.ecpki("p12 pack --cert ca.pem --key ca.key --pass pass:pw " + std::string(option) + " " +
                               std::to_string(cap + 1ull) + " --out x.p12");
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_NE(r.err.find(std::string(option) + " takes a whole number of iterations from 1 to " +
                             std::to_string(cap) + ", got '" + std::to_string(cap + 1ull) + "'"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(f.exists("x.p12"));
    }
}

}  // namespace
