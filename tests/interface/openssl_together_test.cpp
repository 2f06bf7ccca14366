// SPDX-License-Identifier: Apache-2.0
// A host file that includes OpenSSL's headers beside ecpki.h
// (openssl_together.c, built with ECPKI_NO_CRYPTO_PRIMITIVES) uses both
// libraries; and the version macros of the header are the project's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ecpki.h"
#include "test_util.h"

extern "C" int together_hmac_sha1_agrees(const unsigned char* key, uint32_t key_len, const unsigned char* data,
                                         uint32_t data_len);
extern "C" int together_serial_agrees(const unsigned char* cert, uint32_t cert_len);

namespace {

using ecpki::test::Bytes;

TEST(OpensslTogether, HmacFromBothLibrariesInOneFile) {
    const Bytes short_key(20, 0x0b);
    const std::string hi = "Hi There";
    EXPECT_TRUE(together_hmac_sha1_agrees(short_key.data(), 20, reinterpret_cast<const unsigned char*>(hi.data()),
                                          static_cast<uint32_t>(hi.size())));
    const Bytes long_key(80, 0xaa);  // longer than a block: hashed first
    const Bytes data(1000, 0x5c);
    EXPECT_TRUE(together_hmac_sha1_agrees(long_key.data(), 80, data.data(), 1000));
}

TEST(OpensslTogether, BothCertificateReadersInOneFile) {
    for (const char* name : {"sm2_user.der", "legacy_ecc192_ca.der"}) {
        const Bytes cert = ecpki::test::read_file(std::string(ECPKI_TEST_DATA_DIR) + "/x509/" + name);
        ASSERT_FALSE(cert.empty()) << name;
        EXPECT_TRUE(together_serial_agrees(cert.data(), static_cast<uint32_t>(cert.size()))) << name;
    }
}

// The header's version is the CMake project's (the package files and
// SONAME take theirs from the project).
TEST(Version, HeaderMacrosAreTheProjectVersion) {
    EXPECT_STREQ(ECPKI_VERSION_STRING, ECPKI_PROJECT_VERSION);
    const std::string parts = std::to_string(ECPKI_VERSION_MAJOR) + "." + std::to_string(ECPKI_VERSION_MINOR) + "." +
                              std::to_string(ECPKI_VERSION_PATCH);
    EXPECT_EQ(parts, ECPKI_VERSION_STRING);
}

}  // namespace
