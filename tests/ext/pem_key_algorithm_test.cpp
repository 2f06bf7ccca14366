// SPDX-License-Identifier: Apache-2.0
// Naming the algorithm of a key the PEM readers refuse: keys of every
// algorithm openssl writes, in each of its forms, whatever their size.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "ecpki_ext.h"
#include "test_util.h"

namespace {

using namespace ecpki::test;

std::string text_of(const std::string& path) {
    const Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

struct Named {
    int result;
    std::string name;
};

Named algorithm_of(const std::string& text) {
    char name[128];
    memset(name, 0x5A, sizeof name);
    const int r = ecpki_pem_key_algorithm(text.data(), text.size(), name, sizeof name);
    return {r, r == ECPKI_OK ? std::string(name) : std::string()};
}

TEST(PemKeyAlgorithm, NamesEachAlgorithmInEachForm) {
    const std::string o = openssl(), dir = temp_path("key_algorithms");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string out = dir + "/out.pem";
    const struct {
        std::string command;  // writes `out`
        const char* name;
    } cases[] = {
        {o + " genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + out, "RSA"},  // 1.2 KB PKCS#8
        {o + " genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 | " + o + " rsa -traditional -out " + out, "RSA"},
        {o + " genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 | " + o + " pkey -pubout -out " + out, "RSA"},
        {o + " genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024 -out " + out, "RSA-PSS"},
        {o + " genpkey -algorithm ED25519 -out " + out, "Ed25519"},
        {o + " genpkey -algorithm ED448 | " + o + " pkey -pubout -out " + out, "Ed448"},
        {o + " genpkey -algorithm X25519 -out " + out, "X25519"},
        {o + " genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + out, "EC (1.2.840.10045.3.1.7)"},
        {o + " ecparam -name secp384r1 -genkey -noout -out " + out, "EC (1.3.132.0.34)"},
        {o + " ecparam -name secp521r1 -genkey -noout -out " + out, "EC (1.3.132.0.35)"},
        {o + " ecparam -name prime256v1 -genkey -noout | " + o + " ec -pubout -out " + out,
         "EC (1.2.840.10045.3.1.7)"},
        {o + " genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -pkeyopt ec_param_enc:explicit -out " + out,
         "EC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(run(c.command + " 2>/dev/null"), 0);
        const Named n = algorithm_of(text_of(out));
        EXPECT_EQ(n.result, ECPKI_OK);
        EXPECT_EQ(n.name, c.name);
    }
}

TEST(PemKeyAlgorithm, ResultsWithoutAKeyAndArguments) {
    const std::string cert = "-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n";
    EXPECT_EQ(algorithm_of(cert).result, ECPKI_E_PEM_OTHER_KIND);
    EXPECT_EQ(algorithm_of("no PEM here").result, ECPKI_E_PEM_NO_BLOCK);
    EXPECT_EQ(algorithm_of("-----BEGIN ENCRYPTED PRIVATE KEY-----\nMAA=\n-----END ENCRYPTED PRIVATE KEY-----\n").result,
              ECPKI_E_PEM_ENCRYPTED);
    EXPECT_EQ(algorithm_of("-----BEGIN PRIVATE KEY-----\nAgEA\n-----END PRIVATE KEY-----\n").result,
              ECPKI_E_PEM_BAD_DER);
    // A certificate before the key is passed over.
    EXPECT_EQ(algorithm_of(cert + "-----BEGIN RSA PRIVATE KEY-----\nMAA=\n-----END RSA PRIVATE KEY-----\n").name,
              "RSA");
    const std::string rsa = "-----BEGIN RSA PUBLIC KEY-----\nMAA=\n-----END RSA PUBLIC KEY-----\n";
    char small[3];
    EXPECT_EQ(ecpki_pem_key_algorithm(rsa.data(), rsa.size(), small, sizeof small), ECPKI_E_ROOM);
    char name[4];
    EXPECT_EQ(ecpki_pem_key_algorithm(rsa.data(), rsa.size(), name, sizeof name), ECPKI_OK);
    EXPECT_STREQ(name, "RSA");
    EXPECT_EQ(ecpki_pem_key_algorithm(rsa.data(), rsa.size(), nullptr, 4), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_pem_key_algorithm(rsa.data(), rsa.size(), name, 0), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_pem_key_algorithm(nullptr, 1, name, sizeof name), ECPKI_E_ARGUMENT);
}

}  // namespace
