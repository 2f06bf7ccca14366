// SPDX-License-Identifier: Apache-2.0
// The companion library's PKCS#12 reader on the core's own files: the form
// devices read, which ZEL_ParseX509ToP12 writes with each password byte as
// one BMP character. (Kept apart from libcrypto's headers, whose hash names
// the core's header also declares.)
#include <gtest/gtest.h>

#include <string>

#include "ecpki.h"
#include "ecpki_ext.h"
#include "test_util.h"

using namespace ecpki::test;

namespace {

Bytes fixture(const char* name) { return read_file(std::string(ECPKI_TEST_DATA_DIR) + "/pkcs12/" + name); }

// The core writes, the companion library reads back what the core's own
// reader does, with an ASCII password, one beyond ASCII (which only the
// byte-per-character form opens) and a friendly name.
TEST(P12CoreForm, ReadsWhatTheCoreWritesAsTheCoreReadsIt) {
    const Bytes cert = fixture("user.der"), key = fixture("user.key.der"), ca = fixture("ca.der");
    for (const char* password : {"core-password", "pässwörd"}) {
        SCOPED_TRACE(password);
        const std::string path = temp_path("core.p12");
        ASSERT_EQ(ZEL_ParseX509ToP12(cert.data(), static_cast<uint32_t>(cert.size()), key.data(),
                                     static_cast<uint32_t>(key.size()), ca.data(), static_cast<uint16_t>(ca.size()),
                                     path.c_str(), password, "device key", 2048, 2048),
                  1);
        unsigned char core_cert[2048], core_key[1024], core_ca[2048];
        uint16_t cert_len = 0, key_len = 0, ca_len = 0;
        ASSERT_EQ(ZEL_ParseP12ToX509(path.c_str(), password, core_cert, &cert_len, core_key, &key_len, core_ca,
                                     &ca_len),
                  1);

        Bytes area(8192);
        size_t len = 0;
        ecpki_p12_contents c;
        ASSERT_EQ(ecpki_p12_read_file(path.c_str(), password, area.data(), area.size(), &len, &c), ECPKI_OK);
        EXPECT_EQ(Bytes(c.key.der, c.key.der + c.key.der_len), Bytes(core_key, core_key + key_len));
        EXPECT_EQ(Bytes(c.key.der, c.key.der + c.key.der_len), key);
        EXPECT_EQ(Bytes(c.cert.der, c.cert.der + c.cert.der_len), cert);
        ASSERT_EQ(c.chain_count, 1u);
        EXPECT_EQ(Bytes(c.chain[0].der, c.chain[0].der + c.chain[0].der_len), ca);
        EXPECT_STREQ(c.cert.friendly_name, "device key");
        EXPECT_STREQ(c.key.protection, "pbeWithSHAAnd3-KeyTripleDES-CBC");
        EXPECT_STREQ(c.cert.protection, "pbeWithSHAAnd40BitRC2-CBC");
        EXPECT_STREQ(c.mac, "HMAC-SHA1");

        EXPECT_EQ(ecpki_p12_read_file(path.c_str(), "wrong", area.data(), area.size(), &len, &c),
                  ECPKI_E_P12_PASSWORD);
    }
}

}  // namespace
