// SPDX-License-Identifier: Apache-2.0
// The work budget of the core's PKCS#12 reader: the derivations of a read
// (MAC, certificates' key and IV, key's key and IV, each a count times the
// SHA-1 outputs it needs, and the MAC again for the null password) are
// added up before the first one and held to the budget, here given below
// the build's so that files at the usual count show it.
#include <gtest/gtest.h>

#include <cstdint>

#include "p12_test_util.h"
#include "pkcs12/p12_read.h"

namespace {

using namespace ecpki::test;
using namespace ecpki::test::p12;

struct Outputs {
    Guarded cert{2048}, key{1024}, ca{2048};
    uint16_t cert_len = 0xFFFF, key_len = 0xFFFF, ca_len = 0xFFFF;

    int read(const Bytes& file, const char* password, uint64_t budget) {
        return ecpki::pkcs12::convert(file, password,
                                      {cert.data(), &cert_len, key.data(), &key_len, ca.data(), &ca_len}, budget);
    }
    bool untouched() const {
        return cert.untouched() && key.untouched() && ca.untouched() && cert_len == 0xFFFF && key_len == 0xFFFF &&
               ca_len == 0xFFFF;
    }
};

TEST(P12Budget, TheDerivationsOfAReadAreAddedUpBeforeTheFirst) {
    const Sm2Fixtures sm2;
    // Counts 2048 (MAC and both encryptions). With "pw" a read derives six
    // SHA-1 outputs: MAC key, RC2 key, its IV, two for the triple-DES key,
    // its IV; with the null password the MAC key twice (null, then empty).
    // Each costs its count and a few blocks more (D, salt, password, padding).
    const Bytes with_pw = write_p12(temp_path("budget-pw.p12"), sm2.cert, sm2.key, &sm2.ca, "pw", nullptr, 2048, 2048);
    const Bytes with_empty = write_p12(temp_path("budget-empty.p12"), sm2.cert, sm2.key, &sm2.ca, "", nullptr, 2048, 2048);
    ASSERT_FALSE(with_pw.empty() || with_empty.empty());
    const struct {
        const char* what;
        const Bytes& file;
        const char* password;
        uint64_t outputs;
    } cases[] = {
        {"a password", with_pw, "pw", 6},
        {"the null password", with_empty, nullptr, 7},
        {"the empty password", with_empty, "", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Outputs refused;
        EXPECT_EQ(refused.read(c.file, c.password, c.outputs * 2048), 0);
        EXPECT_TRUE(refused.untouched());
        EXPECT_TRUE(refused.cert.guards_intact() && refused.key.guards_intact() && refused.ca.guards_intact());

        Outputs read;
        ASSERT_EQ(read.read(c.file, c.password, c.outputs * (2048 + 8)), 1);
        EXPECT_EQ(Bytes(read.key.data(), read.key.data() + read.key_len), sm2.key);
        EXPECT_EQ(Bytes(read.cert.data(), read.cert.data() + read.cert_len), sm2.cert);
    }
}

}  // namespace
