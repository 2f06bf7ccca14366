// SPDX-License-Identifier: Apache-2.0
// Certificates and keys that the library itself builds read back: one-call
// creation with the software device for both curves, with and without
// extensions, and the EC private key encoder's output through both readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ecpki.h"
#include "test_util.h"
#include "x509_fixtures.h"

namespace {

using namespace ecpki::test;

// Feeds byte patterns and encoded names, times and extensions to the library's creation calls,
// then parses the result with the library's own readers and compares the fields with the inputs.
// Keys are ascending runs, not real key pairs, so a slice taken from the wrong offset or a swapped
// half changes the bytes compared. The certificate test first assembles validity, names and
// extensions, passes them to ZEL_Create_X509 and unpacks its output. The key test encodes one run
// and unpacks it with both private key readers. Each loop pass starts from fresh tables and
// buffers.
Bytes run_of(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

Bytes name(const char* cn) {
    unsigned char out[300];
    uint32_t len = 0;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so compiles
    // only in functions returning void.
    EXPECT_EQ(Total_Name_Info_X509("", "CN", "Maker", "Unit", cn, out, &len), 1);
    return Bytes(out, out + len);
}

// Gives extension i an identifier ending in i + 1, so three extensions end in .1, .2 and .3. The
// single encodings are joined first and wrapped as a whole afterwards; the result is what table
// entry 7 must later span, starting with A3.
Bytes extensions(size_t count) {
    Bytes all;
    for (size_t i = 0; i < count; ++i) {
        ExtenObj obj;
        EXPECT_EQ(Creat_Exten_Obj(&obj, ("1.2.156.11235.9." + std::to_string(i + 1)).c_str(), 0), 1);
        unsigned char out[210];
        uint32_t len = 0;
        EXPECT_EQ(Exten_Info_X509(&obj, "value", out, &len), 1);
        all.insert(all.end(), out, out + len);
    }
    unsigned char out[520];
    uint32_t len = 0;
    EXPECT_EQ(Total_Exten_Info_X509(all.data(), static_cast<uint32_t>(all.size()), out, &len), 1);
    return Bytes(out, out + len);
}

TEST(ParseBuilt, CertificatesFromOneCallCreation) {
    struct Case {
        int selector;
        // Selector 0 goes with 32-octet numbers and selector 1 with 24-octet ones. The two columns
        // must agree, since the key lengths passed to the library come from the width.
        size_t key_width, extension_count;
    } cases[] = {{0, 32, 3}, {0, 32, 0}, {1, 24, 2}, {1, 24, 0}};
    unsigned char validity[32];
    uint32_t validity_len = 0;
    ASSERT_EQ(Time_Info_X509("20260101000000Z", "20360101000000Z", validity, &validity_len), 1);
    const Bytes issuer = name("issuer"), subject = name("subject");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        SCOPED_TRACE(c.extension_count);
        const Bytes pub = run_of(2 * c.key_width, 0x21);
        const Bytes priv = run_of(c.key_width, 0x01);
        const Bytes exts = c.extension_count ? extensions(c.extension_count) : Bytes{};
        unsigned char cert[1200];
        uint32_t cert_len = 0;
        // Keeps whatever creation prints out of the test log. The result is held in a variable so
        // that the capture ends before the assertion, which could otherwise leave the test with
        // stdout still redirected.
        testing::internal::CaptureStdout();
        const int created = ZEL_Create_X509(2, 0x80000001, pub.data(), static_cast<uint32_t>(pub.size()), issuer.data(),
                                            static_cast<uint32_t>(issuer.size()), subject.data(),
                                            static_cast<uint32_t>(subject.size()), exts.empty() ? nullptr : exts.data(),
                                            static_cast<uint32_t>(exts.size()), validity, validity_len, c.selector,
                                            priv.data(), 0x1234, cert, &cert_len);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(created, 1);

        X509Fields t = {};
        ASSERT_EQ(UnPack_X509(cert, cert_len, t), 1);
        uint32_t count = 0;
        if (c.extension_count) {
            EXPECT_EQ(*t[7].start, 0xA3);
            EXPECT_EQ(t[7].length, exts.size());
            EXPECT_EQ(Get_Sets_Count_X509(t, 7, &count), 1);
            EXPECT_EQ(count, c.extension_count);
        } else {
            EXPECT_EQ(t[7].start, nullptr);
            EXPECT_EQ(Get_Sets_Count_X509(t, 7, &count), ECPKI_X509_NO_EXTENSIONS);
        }
        unsigned char out[200];
        uint32_t len = 0;
        unsigned char tag = 0;
        ASSERT_EQ(GetSerialnumber_X509(t, out, &len, &tag), 1);
        // 0x80000001 has its top bit set, so DER puts a 00 in front to keep the INTEGER positive:
        // five octets for a four-octet number.
        EXPECT_EQ(to_hex(out, len), "00 80 00 00 01");
        ASSERT_EQ(GetPubkey_Info_X509(t, out, &len, &tag), 1);
        // The first two octets are the BIT STRING's unused-bits count and the point format; X || Y
        // follows.
        EXPECT_EQ(Bytes(out + 2, out + len), pub);
        // Type and value share one buffer, the value from offset 100, and count is reused as the
        // value's length.
        ASSERT_EQ(GetName_Sets_TypeAndValue_X509(t, 5, 4, out, &len, &tag, out + 100, &count, &tag), 1);
        EXPECT_EQ(std::string(out + 100, out + 100 + count), "subject");
        ASSERT_EQ(GetsignatureValue_X509(t, out, &len, &tag), 1);
        EXPECT_EQ(len, 2 * c.key_width);  // r || s at the curve's width
    }
}

TEST(ParseBuilt, KeysFromTheEncoderReadByBothReaders) {
    for (int selector : {0, 1}) {
        const size_t w = selector == 0 ? 32 : 24;
        const Bytes pair = run_of(3 * w, 0x40);  // X || Y || d
        unsigned char key[130];
        uint32_t key_len = 0;
        ASSERT_EQ(ZEL_Create_PK_X509(pair.data(), static_cast<uint32_t>(pair.size()), selector, key, &key_len), 1);
        // For selector 0: version 3, private key 2 + 32, curve identifier 2 + 10, public key 2 +
        // 68, together 119, plus a 2-octet outer header gives 121. For selector 1: 3 + 26 + 13 +
        // 54 = 96, plus 2 gives 98.
        ASSERT_EQ(key_len, selector == 0 ? 121u : 98u);
        P12PrivateKeyFields p = {};
        X509PrivateKeyFields x = {};
        ASSERT_EQ(Unpack_P12_PrivateKey(key, key_len, p), 1);
        ASSERT_EQ(Unpack_X509_PrivateKey(key, static_cast<int32_t>(key_len), x), 1);
        unsigned char out[70];
        uint32_t len = 0;
        ASSERT_EQ(Get_P12_PK_PriKey(p, out, &len), 1);
        // The private number is the last third of the run: it starts at 0x80 for width 32 and at
        // 0x70 for width 24.
        EXPECT_EQ(Bytes(out, out + len), Bytes(pair.begin() + static_cast<long>(2 * w), pair.end()));
        ASSERT_EQ(Get_X509_PK_PublicKey(x, out, &len), 1);
        EXPECT_EQ(Bytes(out + 2, out + len), Bytes(pair.begin(), pair.begin() + static_cast<long>(2 * w)));
    }
}

}  // namespace
