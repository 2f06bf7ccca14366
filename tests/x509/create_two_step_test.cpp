// SPDX-License-Identifier: Apache-2.0
// Certificate creation in three calls, and the EC private key encoder.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <cstdio>
#include <string>

#include "ecpki.h"
#include "byte_runs.h"
#include "reference_pieces.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::concat;
using ecpki::test::counting;
using ecpki::test::Guarded;
using ecpki::test::hex;
using ecpki::test::to_hex;

using namespace ecpki::test::reference;

// Builds the expected bytes without calling the encoder, for version 2, serial 0x1234 and the SM2
// curve. The fixed 30 81 header is right only for a body of 128 to 255 octets. Here the body has
// 129, or 133 with extensions, so the cast to one octet loses nothing.
Bytes expected_tbs(bool with_extensions) {
    // 0x59 is 89: 21 octets of algorithm identifier plus a 68-octet BIT STRING. Its 0x42 (66)
    // counts the unused-bits octet, the 04 point marker and the 64 key octets.
    const Bytes spki = concat({hex("30 59 30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 81 1C CF 55 01 82 2D 03 42 00 04"), kKey});
    const Bytes body = concat({hex("A0 03 02 01 02 02 02 12 34 30 0C 06 08 2A 81 1C CF 55 01 83 75 05 00"), kIssuer,
                               kValidity, kSubject, spki, with_extensions ? kExtensions : Bytes{}});
    return concat({hex("30 81"), Bytes{static_cast<uint8_t>(body.size())}, body});
}

TEST(CreateSignData, WritesTheToBeSignedCertificateSilently) {
    for (bool with_extensions : {true, false}) {
        Guarded out(200);
        uint32_t len = 0;
        // Standard output is held during the call, so anything the encoder prints shows up as a
        // non-empty capture.
        testing::internal::CaptureStdout();
        // The extensions length stays 4 even when the pointer is null, and the expected bytes then
        // hold no extensions: for this piece a null pointer alone means absent.
        ASSERT_EQ(ZEL_Create_SignData_X509(2, 0x1234, kKey.data(), 64, kIssuer.data(), 5, kSubject.data(), 6,
                                           with_extensions ? kExtensions.data() : nullptr, 4, kValidity.data(), 4, 0,
                                           out.data(), &len),
                  1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        const Bytes want = expected_tbs(with_extensions);
        // Fixed fields 23, issuer 5, validity 4, subject 6 and key element 91 make 129; the
        // three-octet header brings that to 132, and four octets of extensions to 136.
        EXPECT_EQ(want.size(), with_extensions ? 136u : 132u);
        ASSERT_EQ(len, want.size());
        EXPECT_EQ(Bytes(out.data(), out.data() + len), want);
        EXPECT_TRUE(out.guards_intact());
    }
}

TEST(CreateSignData, SmallIntegersAndTheOtherCurve) {
    Guarded out(200);
    uint32_t len = 0;
    // Version 0 and serial 0 must each still give a one-octet INTEGER, and selector 1 takes a
    // 48-octet key.
    ASSERT_EQ(ZEL_Create_SignData_X509(0, 0, kKey.data(), 48, kIssuer.data(), 5, kSubject.data(), 6, nullptr, 0,
                                       kValidity.data(), 4, 1, out.data(), &len),
              1);
    const std::string t = to_hex(out.data(), len);
    // Thirty octets print as 30 digit pairs with 29 spaces, hence 3 * 30 - 1 characters. The last
    // 30 compared is the first octet of the validity.
    EXPECT_EQ(t.substr(0, 3 * 30 - 1), "30 71 A0 03 02 01 00 02 01 00 30 0C 06 08 2A 81 1C D7 63 01 01 01 05 00 30 03 AA BB CC 30");
    EXPECT_NE(t.find("30 4A 30 14 06 07 2A 86 48 CE 3D 02 01 06 09 2A 81 1C D7 63 01 01 02 01 03 32 00 04"),
              std::string::npos);
    // The content is 113 octets (0x71), below 128, so the header shrinks to two octets.
    EXPECT_EQ(len, 2 + 5 + 3 + 14 + 5 + 4 + 6 + 76u);

    // A serial with only its top bit set gets its sign octet.
    ASSERT_EQ(ZEL_Create_SignData_X509(2, 0x80000000u, kKey.data(), 64, kIssuer.data(), 5, kSubject.data(), 6,
                                       nullptr, 0, kValidity.data(), 4, 0, out.data(), &len),
              1);
    // Offset 8 is the serial: the content is now 132 octets, so a three-octet header comes first,
    // then the five-octet version field.
    EXPECT_EQ(to_hex(out.data() + 8, 7), "02 05 00 80 00 00 00");
}

TEST(CreateSignData, RefusedArgumentsWriteNothing) {
    const Bytes big(1000, 0x30);
    const struct {
        const unsigned char* pub;
        uint32_t pub_len;
        const unsigned char* issuer;
        uint32_t issuer_len;
        int selector;
    } cases[] = {
        {nullptr, 0, nullptr, 0, 0},           // every piece absent (subject and validity too, below)
        {kKey.data(), 64, kIssuer.data(), 5, 2},
        {kKey.data(), 64, kIssuer.data(), 5, -1},
        {kKey.data(), 196, kIssuer.data(), 5, 0},
        {nullptr, 64, kIssuer.data(), 5, 0},
        {kKey.data(), 64, big.data(), 1000, 0},  // the to-be-signed part would exceed 1024 bytes
    };
    // Case 0 is told apart by its index because subject and validity are not columns of the table;
    // the other cases pass valid ones, so just the listed argument can cause the refusal.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const bool all_absent = i == 0;
        Guarded out(1100);
        // A non-zero start value makes a stray write to the length visible, even a write of 0.
        uint32_t len = 7;
        EXPECT_EQ(ZEL_Create_SignData_X509(2, 1, c.pub, c.pub_len, c.issuer, c.issuer_len,
                                           all_absent ? nullptr : kSubject.data(), all_absent ? 0 : 6, nullptr, 0,
                                           all_absent ? nullptr : kValidity.data(), all_absent ? 0 : 4, c.selector,
                                           out.data(), &len),
                  -1)
            << i;
        EXPECT_TRUE(out.untouched()) << i;
        EXPECT_EQ(len, 7u) << i;
    }
    // Null pieces with length 0 are empty: only the public key is given.
    Guarded out(200);
    uint32_t len = 0;
    EXPECT_EQ(ZEL_Create_SignData_X509(2, 1, kKey.data(), 64, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0,
                                       out.data(), &len),
              1);
    // Issuer, validity and subject add no octets at all, not even an empty SEQUENCE: 5 + 3 + 14 +
    // 91 is 113 octets of content behind a two-octet header.
    EXPECT_EQ(len, 2 + 5 + 3 + 14 + 91u);
}

// Encodes r followed by s, given as one run of octets. With another expected result it also checks
// that neither the output nor the length was written, and returns no bytes, so refusal tests can
// ignore the return value.
Bytes sign_value(const Bytes& raw, int selector, int expect = 1) {
    Guarded out(100);
    uint32_t len = 5;
    EXPECT_EQ(ZEL_Create_SignValue_X509(raw.data(), static_cast<uint32_t>(raw.size()), out.data(), &len, selector),
              expect);
    EXPECT_TRUE(out.guards_intact());
    if (expect != 1) {
        EXPECT_TRUE(out.untouched());
        EXPECT_EQ(len, 5u);
        return {};
    }
    return Bytes(out.data(), out.data() + len);
}

// r and s as libcrypto reads the SEQUENCE inside the BIT STRING.
std::string integers_of(const Bytes& encoded) {
    // The signature SEQUENCE starts at 17: 14 octets of algorithm identifier, then the BIT
    // STRING's tag, length and unused-bits octet. This holds while the BIT STRING length fits one
    // octet.
    const unsigned char* p = encoded.data() + 17;
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(encoded.size() - 17));
    if (sig == nullptr) return "unreadable";
    // The numbers from the get0 calls still belong to sig and go with it; the two strings are
    // separate allocations, so they need OPENSSL_free.
    char* r = BN_bn2hex(ECDSA_SIG_get0_r(sig));
    char* s = BN_bn2hex(ECDSA_SIG_get0_s(sig));
    std::string out = std::string(r) + ":" + s;
    OPENSSL_free(r);
    OPENSSL_free(s);
    ECDSA_SIG_free(sig);
    return out;
}

TEST(CreateSignValue, EncodesLikeTheSigner) {
    Bytes r = concat({hex("81"), counting(0x01, 31)}), s = concat({hex("7F"), counting(0x65, 31)});
    const Bytes sm2 = sign_value(concat({r, s}), 0);
    // r starts with 81, so it takes a sign octet and 33 octets; s needs 32. The SEQUENCE content
    // is 2 + 33 + 2 + 32 = 69 (0x45), the BIT STRING content 72 (0x48), and the total 14 + 2 + 72
    // = 88.
    ASSERT_EQ(sm2.size(), 88u);
    EXPECT_EQ(to_hex(sm2.data(), 23), "30 0C 06 08 2A 81 1C CF 55 01 83 75 05 00 03 48 00 30 45 02 21 00 81");
    // The second INTEGER begins at 19 + 2 + 33 = 54; 7F has its top bit clear, so no sign octet is
    // added.
    EXPECT_EQ(to_hex(sm2.data() + 54, 4), "02 20 7F 65");
    {
        // Joined octet by octet because to_hex puts spaces between octets and BN_bn2hex does not.
        std::string want_r, want_s;
        for (uint8_t b : r) want_r += to_hex(&b, 1);
        for (uint8_t b : s) want_s += to_hex(&b, 1);
        EXPECT_EQ(integers_of(sm2), want_r + ":" + want_s);
    }

    // A leading zero octet goes: DER wants the minimal INTEGER, and libcrypto
    // reads the same value back.
    r[0] = 0x00;
    const Bytes short_r = sign_value(concat({r, s}), 0);
    // r falls from 33 octets to 31, so the total and both inner lengths drop by two.
    ASSERT_EQ(short_r.size(), 86u);
    EXPECT_EQ(to_hex(short_r.data() + 14, 8), "03 46 00 30 43 02 1F 01");
    {
        std::string want_r, want_s;
        for (size_t i = 1; i < r.size(); ++i) want_r += to_hex(&r[i], 1);
        for (uint8_t b : s) want_s += to_hex(&b, 1);
        EXPECT_EQ(integers_of(short_r), want_r + ":" + want_s);
    }

    const Bytes ecc = sign_value(concat({hex("81"), counting(1, 23), hex("7F"), counting(0x65, 23)}), 1);
    // The same sum with 24-octet halves: 25 for r and 24 for s give 53 (0x35), then 56 (0x38),
    // then 72 in total.
    ASSERT_EQ(ecc.size(), 72u);
    EXPECT_EQ(to_hex(ecc.data(), 22), "30 0C 06 08 2A 81 1C D7 63 01 01 01 05 00 03 38 00 30 35 02 19 00");
}

TEST(CreateSignValue, LengthMustMatchTheCurve) {
    // Each curve is given the other's length, then a selector of 2 is tried; sign_value checks
    // that nothing was written.
    sign_value(counting(1, 48), 0, -1);
    sign_value(counting(1, 64), 1, -1);
    sign_value(counting(1, 64), 2, -1);
    Guarded out(10);
    uint32_t len = 5;
    EXPECT_EQ(ZEL_Create_SignValue_X509(nullptr, 64, out.data(), &len, 0), -1);
    EXPECT_TRUE(out.untouched());
}

TEST(CreateCom, JoinsTheTwoParts) {
    // The 05 lies outside the empty SEQUENCE before it, yet it is expected in the result: the
    // parts are joined as given.
    const Bytes tbs = hex("30 03 01 02 03"), sig = hex("30 00 05");
    Guarded out(20);
    uint32_t len = 0;
    ASSERT_EQ(ZEL_Create_Com_X509(tbs.data(), 5, sig.data(), 3, out.data(), &len), 1);
    EXPECT_EQ(to_hex(out.data(), len), "30 08 30 03 01 02 03 30 00 05");
    EXPECT_TRUE(out.guards_intact());

    const Bytes long_tbs(200, 0x11);
    Bytes big(210);
    ASSERT_EQ(ZEL_Create_Com_X509(long_tbs.data(), 200, sig.data(), 3, big.data(), &len), 1);
    // 203 octets of content (0xCB) no longer fit the short form, so the header is three octets.
    EXPECT_EQ(len, 206u);
    EXPECT_EQ(to_hex(big.data(), 3), "30 81 CB");

    // From 65536 octets of content on, the header takes a third length octet.
    const Bytes huge_tbs(70000, 0x22);
    Guarded huge(70000 + 3 + 6);
    ASSERT_EQ(ZEL_Create_Com_X509(huge_tbs.data(), 70000, sig.data(), 3, huge.data(), &len), 1);
    EXPECT_EQ(len, 70003u + 5);
    // 70003 is 0x011173, so 83 announces three length octets and the content starts at offset 5.
    EXPECT_EQ(to_hex(huge.data(), 5), "30 83 01 11 73");
    EXPECT_EQ(Bytes(huge.data() + 5, huge.data() + 70005), huge_tbs);
    EXPECT_TRUE(huge.guards_intact());

    Guarded untouched(20);
    len = 9;
    EXPECT_EQ(ZEL_Create_Com_X509(nullptr, 0, nullptr, 0, untouched.data(), &len), -1);
    EXPECT_EQ(ZEL_Create_Com_X509(nullptr, 5, sig.data(), 3, untouched.data(), &len), -1);
    EXPECT_TRUE(untouched.untouched());
    EXPECT_EQ(len, 9u);
}

TEST(CreatePrivateKey, LayoutForBothCurves) {
    const Bytes x = counting(0x10, 32), y = counting(0x30, 32), d = counting(0xA0, 32);
    Guarded out(130);
    uint32_t len = 0;
    // The input order is x, y, d, but the output puts d before the point. The temporary buffer
    // lives until the call has returned.
    ASSERT_EQ(ZEL_Create_PK_X509(concat({x, y, d}).data(), 96, 0, out.data(), &len), 1);
    EXPECT_EQ(Bytes(out.data(), out.data() + len),
              concat({hex("30 77 02 01 01 04 20"), d, hex("A0 0A 06 08 2A 81 1C CF 55 01 82 2D A1 44 03 42 00 04"), x, y}));
    EXPECT_TRUE(out.guards_intact());

    const Bytes x24(x.begin(), x.begin() + 24), y24(y.begin(), y.begin() + 24), d24(d.begin(), d.begin() + 24);
    // The call succeeds with a length of 0, so here the selector decides the size; 72 octets are
    // supplied, 24 for each part.
    ASSERT_EQ(ZEL_Create_PK_X509(concat({x24, y24, d24}).data(), 0, 1, out.data(), &len), 1);
    EXPECT_EQ(Bytes(out.data(), out.data() + len),
              concat({hex("30 60 02 01 01 04 18"), d24, hex("A0 0B 06 09 2A 81 1C D7 63 01 01 02 01 A1 34 03 32 00 04"),
                      x24, y24}));
}

TEST(CreatePrivateKey, RefusedArguments) {
    const Bytes key = counting(1, 96);
    Guarded out(130);
    uint32_t len = 3;
    // An unknown selector has its own result, -2, while a missing key gives -1.
    EXPECT_EQ(ZEL_Create_PK_X509(key.data(), 96, 2, out.data(), &len), -2);
    EXPECT_EQ(ZEL_Create_PK_X509(nullptr, 96, 0, out.data(), &len), -1);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(len, 3u);
}

}  // namespace
