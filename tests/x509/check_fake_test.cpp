// SPDX-License-Identifier: Apache-2.0
// Certificate checks driven through the scriptable device: which message,
// key and user ID reach the device, how its answers map to results, and the
// splitter of a certificate into signed part and signature.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ecpki.h"
#include "fake_device.h"
#include "byte_runs.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::concat;
using ecpki::test::counting;
using ecpki::test::DeviceCall;
using ecpki::test::fake_device;
using ecpki::test::Guarded;
using ecpki::test::hex;
using ecpki::test::to_hex;

// Small well-formed pieces: the name CN=CA, a validity, one extension.
const Bytes kName = hex("30 0D 31 0B 30 09 06 03 55 04 03 14 02 43 41");
// The lengths 15, 32 and 14 that make_cert passes are the full sizes of these three pieces, so a
// change here needs a change there. This one is a header of 2 bytes plus 0x1E = 30 bytes of
// content, which gives 32.
const Bytes kValidity = hex("30 1E 17 0D 32 33 30 31 30 31 30 30 30 30 30 30 5A 17 0D 34 39 31 32 33 31 32 33 35 39 35 39 5A");
const Bytes kExtensions = hex("A3 0C 30 0A 30 08 06 03 2A 03 04 04 01 00");

// Bytes in one coordinate, one private key or one of r and s: 32 for selector 0 and 24 for the
// rest. An X || Y public key is therefore 64 or 48 bytes. Selector 2, which the tests use as an
// invalid value, must not be sized through this function.
size_t width(int selector) { return selector == 0 ? 32 : 24; }

// A certificate made by ZEL_Create_X509 through the fake device.
Bytes make_cert(int selector, uint32_t serial, const Bytes& pub, uint32_t signer_serial, bool extensions = true) {
    // The buffer is larger than the certificates built here and is cut to the reported length
    // afterwards. The private key is a constant filler because the device is scripted: r and s
    // come from its settings, not from the key.
    Bytes out(1200);
    uint32_t len = 0;
    const Bytes priv(width(selector), 0x77);
    // Creation may print a dump of the signed part, so standard output is captured and thrown away
    // to keep it out of the test log. GoogleTest allows one capture at a time, so a caller must
    // not hold one while calling make_cert.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZEL_Create_X509(2, serial, pub.data(), static_cast<uint32_t>(pub.size()), kName.data(), 15, kName.data(),
                              15, extensions ? kExtensions.data() : nullptr, 14, kValidity.data(), 32, selector,
                              priv.data(), signer_serial, out.data(), &len),
              1);
    testing::internal::GetCapturedStdout();
    out.resize(len);
    return out;
}

// The EC private key of X || Y and d, as ZEL_Create_PK_X509 writes it.
Bytes make_key(int selector, const Bytes& pub, const Bytes& d) {
    Bytes out(130);
    uint32_t len = 0;
    // The temporary returned by concat lives until the end of the full expression, so the pointer
    // into it stays valid for the whole call. The function takes no length for X || Y || d; the
    // selector has to agree with the size of what is passed.
    EXPECT_EQ(ZEL_Create_PK_X509(concat({pub, d}).data(), 0, selector, out.data(), &len), 1);
    out.resize(len);
    return out;
}

// Replaces the serialNumber INTEGER of a certificate made by make_cert
// (it starts at offset 8 of the signed part) and rebuilds both headers.
Bytes with_serial_content(const Bytes& cert, const Bytes& content) {
    CheckFields parts = {};
    // The fields point into cert rather than holding copies, so both parts are copied out before
    // anything is rebuilt. parts[0] is the signed part with its header and parts[1] is the
    // signature algorithm together with the signature value.
    UnPack_CHECK_X509(cert.data(), static_cast<uint32_t>(cert.size()), parts);
    const Bytes tbs(parts[0].start, parts[0].start + parts[0].length);
    const Bytes sig(parts[1].start, parts[1].start + parts[1].length);
    // A length octet of 0x81 means that one more length octet follows, so the header is 3 bytes,
    // otherwise 2. The version field after it takes 5 bytes (A0 03 02 01 02), which puts the
    // serial at 3 + 5 = 8 for the longer header. A signed part of 256 bytes or more would need a
    // 4-byte header, which this does not handle.
    const size_t tbs_header = tbs[1] == 0x81 ? 3 : 2;
    const size_t serial_at = tbs_header + 5;
    const size_t old_serial = 2 + tbs[serial_at + 1];
    // The new serial gets a single length octet, so content must stay below 128 bytes. The bytes
    // before and after the serial are kept as they were. The old signature is reused although the
    // signed bytes have changed, which works because the scripted device does not compute
    // signatures.
    const Bytes body = concat({Bytes(tbs.begin() + static_cast<long>(tbs_header), tbs.begin() + static_cast<long>(serial_at)),
                               hex("02"), Bytes{static_cast<uint8_t>(content.size())}, content,
                               Bytes(tbs.begin() + static_cast<long>(serial_at + old_serial), tbs.end())});
    Bytes new_tbs(1200), out(1300);
    uint32_t tbs_len = 0, out_len = 0;
    // Re-wrap the body in a SEQUENCE header through the joiner (tbs + nothing).
    EXPECT_EQ(ZEL_Create_Com_X509(body.data(), static_cast<uint32_t>(body.size()), nullptr, 0, new_tbs.data(), &tbs_len), 1);
    EXPECT_EQ(ZEL_Create_Com_X509(new_tbs.data(), tbs_len, sig.data(), static_cast<uint32_t>(sig.size()), out.data(),
                                  &out_len),
              1);
    out.resize(out_len);
    return out;
}

// Results seen in these tests: 1 when the device accepts the signature, -2 when it refuses, and -1
// when the selector or one of the certificates is rejected before the device is asked.
int check(const Bytes& user, const Bytes& ca, int selector) {
    return ZEL_Check_UserCert_by_CACert(user.data(), static_cast<uint32_t>(user.size()), ca.data(),
                                        static_cast<uint32_t>(ca.size()), selector);
}

class Checks : public testing::Test {
protected:
    // The device is one shared object, so its recorded calls and scripted answers would otherwise
    // carry over from one test to the next.
    void SetUp() override { fake_device().reset(); }
    // The two keys cover separate ranges, 20..5F for the CA and 60..9F for the user, so a check
    // that picked up the wrong certificate's key would show in the comparison.
    const Bytes ca_pub = counting(0x20, 64);
    const Bytes user_pub = counting(0x60, 64);
};

TEST_F(Checks, DeviceGetsTheSignedPartTheCaKeyAndTheCaSerial) {
    const Bytes ca = make_cert(0, 0x1234, ca_pub, 0x1234);
    const Bytes user = make_cert(0, 7, user_pub, 0x1234);
    // The user certificate has to be created after the CA certificate, because last() returns the
    // latest signing call and it is the user's signed part that the check must hand to the device.
    const Bytes signed_part = fake_device().last(DeviceCall::sign).data;
    fake_device().reset();

    ASSERT_EQ(check(user, ca, 0), 1);
    ASSERT_EQ(fake_device().count(DeviceCall::verify), 1u);
    const auto v = fake_device().last(DeviceCall::verify);
    EXPECT_EQ(v.algorithm, 0x00020100u);
    EXPECT_EQ(v.data, signed_part);
    EXPECT_EQ(to_hex(v.id), "12 34");
    EXPECT_EQ(v.pub.bits, 256u);
    EXPECT_EQ(Bytes(v.pub.x, v.pub.x + 32), Bytes(ca_pub.begin(), ca_pub.begin() + 32));
    EXPECT_EQ(Bytes(v.pub.y, v.pub.y + 32), Bytes(ca_pub.begin() + 32, ca_pub.end()));
    EXPECT_EQ(Bytes(v.sig.r, v.sig.r + 32), counting(0x01, 32));
    EXPECT_EQ(Bytes(v.sig.s, v.sig.s + 32), counting(0x41, 32));

    fake_device().reset();
    // A nonzero answer from the device means that the signature is refused. The serial 12 34 has
    // no leading 00, so there is no second form of the ID to try and one call settles it.
    fake_device().answer(DeviceCall::verify, 1);
    EXPECT_EQ(check(user, ca, 0), -2);
    EXPECT_EQ(fake_device().count(DeviceCall::verify), 1u);
}

// The signature value as certificates issued before minimal integers were
// written carry it: r and s at full width, leading zero octets kept, a sign
// octet before a top bit.
Bytes full_width_signature(int selector, const Bytes& r, const Bytes& s) {
    const auto integer = [](const Bytes& v) {
        // An INTEGER whose first octet is 0x80 or more would read as negative, so a 00 goes in
        // front. The value 9A 9B ... of 32 bytes thus takes 33 content bytes, while 00 9A ...
        // stays at 32.
        const Bytes sign = v[0] >= 0x80 ? hex("00") : Bytes{};
        return concat({hex("02"), Bytes{static_cast<uint8_t>(v.size() + sign.size())}, sign, v});
    };
    const Bytes sequence = concat({integer(r), integer(s)});
    return concat({selector == 0 ? hex("30 0C 06 08 2A 81 1C CF 55 01 83 75 05 00")
                                 : hex("30 0C 06 08 2A 81 1C D7 63 01 01 01 05 00"),
                   Bytes{0x03, static_cast<uint8_t>(sequence.size() + 3), 0x00, 0x30,
                         static_cast<uint8_t>(sequence.size())},
                   sequence});
}

Bytes joined(const Bytes& tbs, const Bytes& sig) {
    Bytes out(1300);
    uint32_t len = 0;
    EXPECT_EQ(ZEL_Create_Com_X509(tbs.data(), static_cast<uint32_t>(tbs.size()), sig.data(),
                                  static_cast<uint32_t>(sig.size()), out.data(), &len),
              1);
    out.resize(len);
    return out;
}

// Whatever the number of leading zero octets, the check hands the device r
// and s at the curve's width, from the minimal integers written now and from
// the full-width ones of certificates issued before; the getter reads both
// alike.
TEST_F(Checks, SignatureIntegersOfEveryLengthReadInBothForms) {
    // A w-byte value with `zeros` leading zero octets (negative: counted
    // from the width, -1 the value 0, -2 the value 1), then 9A 9B ... or
    // (`low`) 1A 1B ....
    const auto value = [](size_t w, int zeros, bool low) {
        // A negative count is turned into a position from the end: with w = 32, -1 gives n = 32,
        // so nothing is filled and the value is 0, and -2 gives n = 31, so only the last byte is
        // filled and then overwritten with 01.
        const size_t n = zeros >= 0 ? static_cast<size_t>(zeros) : w + 1 - static_cast<size_t>(-zeros);
        Bytes v(w, 0);
        for (size_t i = n; i < w; ++i) v[i] = static_cast<uint8_t>((low ? 0x1A : 0x9A) + (i - n));
        if (zeros == -2) v[w - 1] = 0x01;
        return v;
    };
    const struct {
        const char* name;
        int r_zeros;
        bool r_low;
        int s_zeros;
        bool s_low;
        // True when the minimal encoding has the same bytes as the full-width one. For 00 9A ...
        // the leading zero has to stay as the sign octet, so both forms agree; for 00 1A ... the
        // minimal form drops it and is one byte shorter.
        bool same_in_both_forms;
    } kinds[] = {
        {"top bits", 0, false, 0, false, true},
        {"r one zero octet", 1, true, 0, true, false},
        {"s one zero octet", 0, true, 1, true, false},
        {"zero octets before top bits", 1, false, 1, false, true},
        {"two and three zero octets", 2, true, 3, true, false},
        {"r is one, s is zero", -2, true, -1, true, false},
    };
    for (int selector : {0, 1}) {
        const size_t w = width(selector);
        const Bytes ca = make_cert(selector, 0x1234, counting(0x20, 2 * w), 0x1234);
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(k.name) + (selector == 0 ? " sm2" : " ecc192"));
            const Bytes r = value(w, k.r_zeros, k.r_low), s = value(w, k.s_zeros, k.s_low);
            fake_device().reset();
            // The fake device returns this r and s when asked to sign, so they have to be set
            // after the reset and before make_cert runs.
            std::memcpy(fake_device().signature.r, r.data(), w);
            std::memcpy(fake_device().signature.s, s.data(), w);
            const Bytes minimal = make_cert(selector, 7, counting(0x60, 2 * w), 0x1234);
            // Built on the signed part of the certificate just made, so the two certificates can
            // differ only in how the signature is encoded.
            const Bytes legacy = joined(fake_device().last(DeviceCall::sign).data, full_width_signature(selector, r, s));
            EXPECT_EQ(minimal == legacy, k.same_in_both_forms);
            for (const Bytes* cert : {&minimal, &legacy}) {
                fake_device().reset();
                ASSERT_EQ(check(*cert, ca, selector), 1);
                const auto v = fake_device().last(DeviceCall::verify);
                EXPECT_EQ(to_hex(Bytes(v.sig.r, v.sig.r + w)), to_hex(r));
                EXPECT_EQ(to_hex(Bytes(v.sig.s, v.sig.s + w)), to_hex(s));

                X509Fields t = {};
                ASSERT_EQ(UnPack_X509(cert->data(), static_cast<uint32_t>(cert->size()), t), 1);
                Guarded raw(130);
                uint32_t raw_len = 0;
                unsigned char tag = 0;
                ASSERT_EQ(GetsignatureValue_X509(t, raw.data(), &raw_len, &tag), 1);
                // The getter returns r || s padded to the full width, 64 or 48 bytes, even where
                // the stored integers are shorter. A caller can therefore split the result in the
                // middle without looking at the encoding.
                EXPECT_EQ(to_hex(raw.data(), raw_len), to_hex(concat({r, s})));
                EXPECT_TRUE(raw.guards_intact());
            }
        }
    }
}

TEST_F(Checks, SerialWithSignOctetIsTriedAsStoredThenWithoutIt) {
    const struct {
        uint32_t serial;
        const char* stored;
        // The stored column is the INTEGER content in the CA certificate, and issued is the ID
        // used for signing, which has no leading zero octets. For serial 200 these are 00 C8 and
        // C8; for serial 0 the ID shrinks to nothing.
        const char* issued;
    } cases[] = {
        {200, "00 C8", "C8"},
        {0x8000, "00 80 00", "80 00"},
        {0x80000000u, "00 80 00 00 00", "80 00 00 00"},
        {0, "00", ""},
    };
    for (const auto& c : cases) {
        fake_device().reset();
        const Bytes ca = make_cert(0, c.serial, ca_pub, c.serial);
        const Bytes user = make_cert(0, 9, user_pub, c.serial);
        EXPECT_EQ(to_hex(fake_device().last(DeviceCall::sign).id), c.issued);

        // A device accepting the stored form needs one call.
        fake_device().reset();
        EXPECT_EQ(check(user, ca, 0), 1);
        ASSERT_EQ(fake_device().count(DeviceCall::verify), 1u);
        EXPECT_EQ(to_hex(fake_device().last(DeviceCall::verify).id), c.stored);

        // One accepting only the issued form is asked again without the 00.
        fake_device().reset();
        // answer_next covers a single call: the first verification is refused and the second gets
        // the default answer, which accepts. The answer() call further down stays in force, so
        // both forms are refused and the check gives -2 after two calls.
        fake_device().answer_next(DeviceCall::verify, 1);
        EXPECT_EQ(check(user, ca, 0), 1) << c.serial;
        ASSERT_EQ(fake_device().count(DeviceCall::verify), 2u);
        EXPECT_EQ(to_hex(fake_device().last(DeviceCall::verify).id), c.issued);

        fake_device().reset();
        fake_device().answer(DeviceCall::verify, 1);
        EXPECT_EQ(check(user, ca, 0), -2);
        EXPECT_EQ(fake_device().count(DeviceCall::verify), 2u);
    }
}

TEST_F(Checks, OtherCurveSelectorAndParseFailures) {
    const Bytes ca192 = make_cert(1, 5, counting(0x20, 48), 5);
    // Passing false hands over a null extensions pointer while the length argument stays 14, so
    // this also covers a certificate made without extensions.
    const Bytes user192 = make_cert(1, 6, counting(0x60, 48), 5, false);
    fake_device().reset();
    ASSERT_EQ(check(user192, ca192, 1), 1);
    const auto v = fake_device().last(DeviceCall::verify);
    EXPECT_EQ(v.algorithm, 0x00040100u);
    // The 192-bit curve is used without a user ID, so the CA serial 5 must not reach the device,
    // unlike with selector 0.
    EXPECT_EQ(v.id_len, 0u);
    EXPECT_EQ(v.pub.bits, 192u);
    EXPECT_EQ(Bytes(v.pub.x, v.pub.x + 24), counting(0x20, 24));

    fake_device().reset();
    Bytes trailing = user192;
    trailing.push_back(0);
    const Bytes truncated(user192.begin(), user192.end() - 1);
    EXPECT_EQ(check(user192, ca192, 2), -1);
    EXPECT_EQ(check(trailing, ca192, 1), -1);
    EXPECT_EQ(check(truncated, ca192, 1), -1);
    EXPECT_EQ(check(user192, trailing, 1), -1);
    EXPECT_EQ(ZEL_Check_UserCert_by_CACert(nullptr, 0, ca192.data(), static_cast<uint32_t>(ca192.size()), 1), -1);
    // This total covers the five refusals above: selector, structure and null input are rejected
    // before any device call. One extra byte after the certificate is as fatal as one missing
    // byte, for the user and the CA certificate alike.
    EXPECT_EQ(fake_device().count(), 0u);
}

TEST_F(Checks, SerialsBeyondTheWorkAreaAreRefused) {
    const Bytes ca = make_cert(0, 1, ca_pub, 1);
    const Bytes user = make_cert(0, 2, user_pub, 1);
    // Thirty content bytes is the longest CA serial accepted, and 31 is the first to be refused.
    // Only the CA certificate is altered, since its serial is the one that becomes the ID. The
    // content starts with 11, so no second form without a leading 00 comes into play.
    const Bytes ca30 = with_serial_content(ca, counting(0x11, 30));
    const Bytes ca31 = with_serial_content(ca, counting(0x11, 31));
    fake_device().reset();
    EXPECT_EQ(check(user, ca30, 0), 1);
    EXPECT_EQ(fake_device().last(DeviceCall::verify).id, counting(0x11, 30));
    fake_device().reset();
    EXPECT_EQ(check(user, ca31, 0), -1);
    EXPECT_EQ(fake_device().count(), 0u);
}

TEST_F(Checks, MatchSignsTheWholeCertificateWithItsOwnSerialAsId) {
    // The certificate's own serial 0x8001 and its signer's serial 3 differ on purpose: the ID 00
    // 80 01 shows that matching takes the certificate's own serial, in its stored form with the
    // sign octet.
    const Bytes cert = make_cert(0, 0x8001, user_pub, 3);
    const Bytes d = counting(0xA0, 32);
    const Bytes key = make_key(0, user_pub, d);
    const auto match = [&](int selector) {
        return ZEL_Match_Pub_Pri_key(cert.data(), static_cast<uint32_t>(cert.size()), key.data(),
                                     static_cast<uint32_t>(key.size()), selector);
    };
    fake_device().reset();
    ASSERT_EQ(match(0), 1);
    const auto s = fake_device().last(DeviceCall::sign);
    const auto v = fake_device().last(DeviceCall::verify);
    EXPECT_EQ(s.data, cert);
    EXPECT_EQ(v.data, cert);
    EXPECT_EQ(to_hex(s.id), "00 80 01");
    EXPECT_EQ(to_hex(v.id), "00 80 01");
    EXPECT_EQ(Bytes(s.priv.k, s.priv.k + 32), d);
    EXPECT_EQ(Bytes(v.pub.x, v.pub.x + 32), Bytes(user_pub.begin(), user_pub.begin() + 32));
    // The default r of the device comes back in the verify call, which shows that the signature
    // made with the private key is the one then checked against the certificate's public key.
    EXPECT_EQ(Bytes(v.sig.r, v.sig.r + 32), counting(0x01, 32));

    fake_device().reset();
    fake_device().answer(DeviceCall::verify, 1);
    EXPECT_EQ(match(0), -2);
    fake_device().reset();
    // A failure to sign gives -3 and ends the match, so there is no signature to verify. A refused
    // verification, which means that the keys do not belong together, gives -2.
    fake_device().answer(DeviceCall::sign, 4);
    EXPECT_EQ(match(0), -3);
    EXPECT_EQ(fake_device().count(DeviceCall::verify), 0u);

    fake_device().reset();
    EXPECT_EQ(match(2), -1);
    const Bytes short_key(key.begin(), key.end() - 1);
    EXPECT_EQ(ZEL_Match_Pub_Pri_key(cert.data(), static_cast<uint32_t>(cert.size()), short_key.data(),
                                    static_cast<uint32_t>(short_key.size()), 0),
              -1);
    EXPECT_EQ(ZEL_Match_Pub_Pri_key(cert.data(), static_cast<uint32_t>(cert.size() - 1), key.data(),
                                    static_cast<uint32_t>(key.size()), 0),
              -1);
    EXPECT_EQ(fake_device().count(), 0u);
}

TEST_F(Checks, CheckKeyComparesTheStoredPublicKeys) {
    const Bytes cert = make_cert(0, 4, user_pub, 3);
    const Bytes cert192 = make_cert(1, 4, counting(0x60, 48), 3);
    const auto check_key_of = [](const Bytes& c, const Bytes& k) {
        return check_key(c.data(), static_cast<uint32_t>(c.size()), k.data(), static_cast<uint32_t>(k.size()));
    };
    // check_key returns 0 for a match and -1 otherwise, unlike the functions that return 1 on
    // success. The private value plays no part: 01 02 ... is unrelated to the public key and the
    // result is still a match.
    EXPECT_EQ(check_key_of(cert, make_key(0, user_pub, counting(1, 32))), 0);
    EXPECT_EQ(check_key_of(cert192, make_key(1, counting(0x60, 48), counting(1, 24))), 0);
    EXPECT_EQ(check_key_of(cert, make_key(0, ca_pub, counting(1, 32))), -1);
    // The 48 key bytes here equal the first 48 of the certificate's 64, so a comparison over the
    // shorter length alone would wrongly report a match.
    EXPECT_EQ(check_key_of(cert, make_key(1, counting(0x60, 48), counting(1, 24))), -1);
    EXPECT_EQ(check_key_of(cert, hex("30 03 02 01 01")), -1);
    EXPECT_EQ(check_key_of(Bytes(cert.begin(), cert.end() - 2), make_key(0, user_pub, counting(1, 32))), -1);
}

TEST_F(Checks, SplitterSeparatesSignedPartAndSignature) {
    const Bytes cert = make_cert(0, 4, user_pub, 3);
    const Bytes signed_part = fake_device().last(DeviceCall::sign).data;
    CheckFields parts;
    // The fields are filled with junk so that the splitter has to set them itself and cannot pass
    // by relying on zeroed input.
    memset(parts, 0x5A, sizeof parts);
    ASSERT_EQ(UnPack_CHECK_X509(cert.data(), static_cast<uint32_t>(cert.size()), parts), 1);

    Guarded tbs(1100), sig(200);
    uint32_t tbs_len = 0, sig_len = 0;
    ASSERT_EQ(Get_X509_Check_Info(parts, tbs.data(), &tbs_len), 1);
    ASSERT_EQ(Get_X509_Check_Sig_Info(parts, sig.data(), &sig_len), 1);
    EXPECT_EQ(Bytes(tbs.data(), tbs.data() + tbs_len), signed_part);
    // The 87 bytes are 14 for the algorithm identifier plus 73 for the bit string, as the default
    // r and s need no sign octets.
    EXPECT_EQ(sig_len, 87u);
    EXPECT_EQ(Bytes(sig.data(), sig.data() + sig_len), Bytes(cert.end() - 87, cert.end()));

    // One byte too many: not a whole certificate, but the parts are found.
    Bytes longer = cert;
    longer.push_back(0);
    // A result of 0 does not mean that the fields are empty. They point into longer, which has to
    // stay alive and unchanged while they are read.
    EXPECT_EQ(UnPack_CHECK_X509(longer.data(), static_cast<uint32_t>(longer.size()), parts), 0);
    ASSERT_EQ(Get_X509_Check_Info(parts, tbs.data(), &tbs_len), 1);
    EXPECT_EQ(Bytes(tbs.data(), tbs.data() + tbs_len), signed_part);

    End_CHECK_X509(parts);
    EXPECT_EQ(parts[0].length, 0u);
    EXPECT_EQ(parts[1].start, nullptr);
    Guarded untouched(10);
    uint32_t len = 5;
    // With cleared fields both getters return 0 and leave the buffer and the length as they were,
    // so len keeps its 5.
    EXPECT_EQ(Get_X509_Check_Info(parts, untouched.data(), &len), 0);
    EXPECT_EQ(Get_X509_Check_Sig_Info(parts, untouched.data(), &len), 0);
    EXPECT_TRUE(untouched.untouched());
    EXPECT_EQ(len, 5u);
}

TEST_F(Checks, TruncatedCertificatesNeverPassAndStayInBounds) {
    const Bytes cert = make_cert(0, 4, user_pub, 3);
    const Bytes ca = make_cert(0, 3, ca_pub, 3);
    fake_device().reset();
    for (size_t n = 0; n < cert.size(); ++n) {
        // A copy of exactly n bytes, so the sanitizer sees any read past it.
        std::vector<uint8_t> part(cert.begin(), cert.begin() + static_cast<long>(n));
        CheckFields parts = {};
        EXPECT_EQ(UnPack_CHECK_X509(part.data(), static_cast<uint32_t>(n), parts), 0) << n;
        for (const DerField& f : parts) {
            // A field may stay unset when the cut falls before it. One that is set must end within
            // the n bytes given, even though the call reported failure.
            if (f.start == nullptr) continue;
            EXPECT_LE(f.start + f.length, part.data() + n) << n;
        }
        EXPECT_EQ(ZEL_Check_UserCert_by_CACert(part.data(), static_cast<uint32_t>(n), ca.data(),
                                               static_cast<uint32_t>(ca.size()), 0),
                  -1)
            << n;
        EXPECT_EQ(ZEL_Check_UserCert_by_CACert(cert.data(), static_cast<uint32_t>(cert.size()), part.data(),
                                               static_cast<uint32_t>(n), 0),
                  -1)
            << n;
    }
    // The device is not reset inside the loop, so this one count shows that no prefix, whether
    // given as the user or as the CA certificate, led to a device call.
    EXPECT_EQ(fake_device().count(), 0u);
}

}  // namespace
