// SPDX-License-Identifier: Apache-2.0
// Signing and verification through the device interface: what the device is
// handed, the encoding of what it answers, and the failure paths.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "crypto_device.h"
#include "ecpki.h"
#include "byte_runs.h"
#include "fake_device.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::concat;
using ecpki::test::DeviceCall;
using ecpki::test::fake_device;
using ecpki::test::fill_pattern;
using ecpki::test::Guarded;
using ecpki::test::hex;
using ecpki::test::to_hex;

// r = first, 01, 02, ... and s = first, 65, 66, ... (w bytes each).
Bytes r_value(size_t w, uint8_t first) {
    // The pattern counts up from 00 and the first byte is then replaced. r_value(32, 0x81) is 81
    // 01 02 up to 1F; the first byte decides whether DER needs a sign octet.
    Bytes r(w);
    fill_pattern(r.data(), w, 0x00);
    r[0] = first;
    return r;
}
// Starts at 64 so that s differs from r at each position after the first, and swapped halves would
// show. For w = 32 it ends in 83.
Bytes s_value(size_t w, uint8_t first) {
    Bytes s(w);
    fill_pattern(s.data(), w, 0x64);
    s[0] = first;
    return s;
}

// Sets what the fake device will answer to the next signing. Each value must be shorter than its
// 64-byte field, because a marker byte is written right after it.
void set_device_signature(const Bytes& r, const Bytes& s) {
    auto& sig = fake_device().signature;
    // Clears the whole record first, so a 24-byte value doesn't leave the tail of an earlier
    // 32-byte one behind it.
    std::memset(&sig, 0, sizeof sig);
    std::memcpy(sig.r, r.data(), r.size());
    std::memcpy(sig.s, s.data(), s.size());
    // Bytes past w must not reach the outputs.
    sig.r[r.size()] = 0xEE;
    // The marker sits at index w, the first byte that a copy of too great a length would pick up.
    sig.s[s.size()] = 0xEE;
}

// The outcome of one signing call. raw and der stay empty when the call fails; on success result
// is the length of der.
struct Signed {
    int result;
    Bytes raw;
    uint32_t raw_len;
    Bytes der;
};

// Runs the signing call for the selected curve on guarded buffers and checks what holds for any
// outcome. The ID is used for selector 0 alone, since the 192-bit call has no parameter for it.
Signed sign_with(int selector, const Bytes& priv, const Bytes& data, const Bytes& id) {
    Guarded raw(64), der(96);
    unsigned char* raw_at = raw.data();
    unsigned char* der_at = der.data();
    uint32_t raw_len = 0;
    const int result = selector == 0 ? Sign_X509(priv.data(), data.data(), static_cast<uint32_t>(data.size()),
                                                 id.data(), static_cast<uint32_t>(id.size()), &raw_at, &raw_len, &der_at)
                                     : Sign_192_X509(priv.data(), data.data(), static_cast<uint32_t>(data.size()),
                                                     &raw_at, &raw_len, &der_at);
    // The functions receive the address of the pointer and could advance it past the output, as
    // OpenSSL's i2d functions do. These must leave it at the start of the buffer.
    EXPECT_EQ(raw_at, raw.data()) << "raw output pointer moved";
    EXPECT_EQ(der_at, der.data()) << "encoding output pointer moved";
    EXPECT_TRUE(raw.guards_intact());
    EXPECT_TRUE(der.guards_intact());
    Signed out{result, {}, raw_len, {}};
    // On failure the lengths say nothing about the buffers, so the bytes are copied out for a
    // positive result alone.
    if (result > 0) {
        out.raw.assign(raw.data(), raw.data() + raw_len);
        out.der.assign(der.data(), der.data() + result);
        // Nothing past the returned length.
        for (size_t i = static_cast<size_t>(result); i < der.size(); ++i) EXPECT_EQ(der.data()[i], 0xA5) << i;
    }
    return out;
}

class SignFake : public ::testing::Test {
protected:
    void SetUp() override { fake_device().reset(); }
};

// A w-byte value: `head`, then 11 12 13 ... up to the width.
Bytes value(size_t w, const Bytes& head) {
    Bytes v = head;
    // Appends until the width is reached: a head of 7F with w = 32 gives 7F, 11, 12 up to 2F. A
    // head that already has the full width, as in the zero cases, comes back unchanged.
    for (uint8_t next = 0x11; v.size() < w; ++next) v.push_back(next);
    return v;
}

// The INTEGER expected for a value: `header` (02 and the length, with the
// 00 sign octet when there is one), then the value from octet `from` on.
struct Integer {
    Bytes head;
    const char* header;
    // How many leading octets the encoding drops. For zero it equals the width: nothing of the
    // value is left, and the one content octet 00 comes from the header.
    size_t from;
};

// Every signing path encodes r and s as minimal DER INTEGERs: leading zero
// octets dropped, a sign octet before a top bit, zero as 02 01 00.
TEST_F(SignFake, WritesMinimalIntegersByteForByte) {
    // 81 has its top bit set and would read as negative, so a 00 goes in front and the length
    // becomes 33, hex 21. In 00 9A the value's own zero already serves as the sign octet, so all
    // 32 bytes stay. 00 7F loses its zero and has 31 left, hex 1F.
    const Integer top_bit{hex("81"), "02 21 00", 0}, plain{hex("7F"), "02 20", 0},
        one_zero{hex("00 7F"), "02 1F", 1}, zero_then_top{hex("00 9A"), "02 20", 0},
        two_zeros{hex("00 00 05"), "02 1E", 2}, zero{Bytes(32, 0), "02 01 00", 32},
        one{concat({Bytes(31, 0), hex("01")}), "02 01", 31}, low_top{concat({Bytes(31, 0), hex("80")}), "02 02 00", 31};
    // The same rules at 24 bytes: 18 is the full width, 19 has an added sign octet, and 17 has
    // lost one zero.
    const Integer plain24{hex("7F"), "02 18", 0}, top_bit24{hex("C0"), "02 19 00", 0},
        one_zero24{hex("00 01"), "02 17", 1}, zero24{Bytes(24, 0), "02 01 00", 24},
        zero_then_top24{hex("00 80"), "02 18", 0};
    // Pairs the shapes so that r and s often differ in length, which catches an s written at a
    // fixed offset instead of right after r.
    const struct {
        const char* name;
        int selector;
        Integer r, s;
    } cases[] = {
        {"sm2 top bit and plain", 0, top_bit, plain},
        {"sm2 r with a zero octet", 0, one_zero, top_bit},
        {"sm2 s with a zero octet", 0, plain, one_zero},
        {"sm2 zero then top bit", 0, zero_then_top, zero_then_top},
        {"sm2 two zero octets", 0, two_zeros, one_zero},
        {"sm2 zero and one", 0, zero, one},
        {"sm2 a low top bit", 0, low_top, plain},
        {"ecc192 top bit and plain", 1, top_bit24, plain24},
        {"ecc192 s with a zero octet", 1, plain24, one_zero24},
        {"ecc192 zero and zero then top bit", 1, zero24, zero_then_top24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_device().reset();
        const size_t w = c.selector == 0 ? 32 : 24;
        const Bytes r = value(w, c.r.head), s = value(w, c.s.head);
        set_device_signature(r, s);
        // The signature comes from the record set above, so the key, message and ID bytes have no
        // influence on the expected output.
        const Signed got = sign_with(c.selector, Bytes(w, 0x42), hex("30 03 02 01 05"), hex("01 02"));
        ASSERT_GT(got.result, 0);
        // The raw form keeps the full width of both numbers; leading zeros are dropped in the DER
        // form alone.
        EXPECT_EQ(got.raw_len, 2 * w);
        EXPECT_EQ(to_hex(got.raw), to_hex(concat({r, s})));

        // The content of the inner SEQUENCE: each header followed by the octets kept from its
        // value.
        const Bytes sequence = concat({hex(c.r.header), Bytes(r.begin() + static_cast<long>(c.r.from), r.end()),
                                       hex(c.s.header), Bytes(s.begin() + static_cast<long>(c.s.from), s.end())});
        // An algorithm identifier of 14 bytes, then a BIT STRING around the SEQUENCE. Its length
        // counts three more octets: the 00 for no unused bits, the 30 and the SEQUENCE length. For
        // a top-bit r and a plain s the content is 35 + 34 = 69 bytes, hex 45, and the BIT STRING
        // length is 72, hex 48. Both stay below 128, so one length octet is enough.
        const Bytes expected =
            concat({c.selector == 0 ? hex("30 0C 06 08 2A 81 1C CF 55 01 83 75 05 00")
                                    : hex("30 0C 06 08 2A 81 1C D7 63 01 01 01 05 00"),
                    Bytes{0x03, static_cast<uint8_t>(sequence.size() + 3), 0x00, 0x30,
                          static_cast<uint8_t>(sequence.size())},
                    sequence});
        EXPECT_EQ(to_hex(got.der), to_hex(expected));
        EXPECT_EQ(got.result, static_cast<int>(expected.size()));

        // The three-call form encodes the same raw signature the same way.
        Guarded encoded(96);
        uint32_t encoded_len = 0;
        // This function returns 1 for success and gives the length through a pointer, unlike the
        // signing calls, whose result is the length itself.
        ASSERT_EQ(ZEL_Create_SignValue_X509(got.raw.data(), static_cast<uint32_t>(2 * w), encoded.data(), &encoded_len,
                                            c.selector),
                  1);
        EXPECT_EQ(to_hex(encoded.data(), encoded_len), to_hex(expected));
        EXPECT_TRUE(encoded.guards_intact());
    }
}

TEST_F(SignFake, TheWorkedExamplesHold) {
    // SM2, r = 81 01 02 ..., s = 7F 65 66 ...: 88 bytes.
    set_device_signature(r_value(32, 0x81), s_value(32, 0x7F));
    Signed sm2 = sign_with(0, Bytes(32, 1), hex("00"), hex("00"));
    // 14 bytes of algorithm identifier, 3 of BIT STRING header, 2 of SEQUENCE header, 35 for r
    // with its sign octet and 34 for s: 88.
    ASSERT_EQ(sm2.result, 88);
    EXPECT_EQ(to_hex(Bytes(sm2.der.begin(), sm2.der.begin() + 23)),
              to_hex(hex("30 0C 06 08 2A 81 1C CF 55 01 83 75 05 00 03 48 00 30 45 02 21 00 81")));
    // r starts at offset 19 and takes 35 bytes, so the header of s is at 54.
    EXPECT_EQ(to_hex(Bytes(sm2.der.begin() + 54, sm2.der.begin() + 58)), to_hex(hex("02 20 7F 65")));

    // SM2, r = 32 zero bytes: INTEGER r is 02 01 00, the minimal zero.
    set_device_signature(Bytes(32, 0), s_value(32, 0x7F));
    sm2 = sign_with(0, Bytes(32, 1), hex("00"), hex("00"));
    // A zero r takes 3 bytes instead of 35, so the total falls by 32 from 88 to 56. The SEQUENCE
    // length is 3 + 34 = 37, hex 25.
    ASSERT_EQ(sm2.result, 56);
    EXPECT_EQ(to_hex(Bytes(sm2.der.begin() + 14, sm2.der.begin() + 24)),
              to_hex(hex("03 28 00 30 25 02 01 00 02 20")));

    // ECC-192 with the same kind of r and s: 72 bytes.
    set_device_signature(r_value(24, 0x81), s_value(24, 0x7F));
    const Signed ecc = sign_with(1, Bytes(24, 1), hex("00"), {});
    // 19 bytes in front as before, then 27 for r and 26 for s: 72. The SEQUENCE length is 53, hex
    // 35, and the BIT STRING length 56, hex 38.
    ASSERT_EQ(ecc.result, 72);
    EXPECT_EQ(to_hex(Bytes(ecc.der.begin() + 14, ecc.der.begin() + 22)), to_hex(hex("03 38 00 30 35 02 19 00")));
}

// The device gets the key in a zeroed record, the whole message and the ID
// as given, a zeroed signature record, inside one session that is closed
// afterwards.
TEST_F(SignFake, HandsTheDeviceKeyDataAndIdInOneSession) {
    struct Case {
        int selector;
        uint32_t algorithm;
        uint32_t bits;
        uint32_t type;
    };
    for (const Case& c : {Case{0, 0x00020100, 256, 6}, Case{1, 0x00040100, 192, 2}}) {
        SCOPED_TRACE(c.selector);
        fake_device().reset();
        const size_t w = c.bits / 8;
        Bytes priv(w);
        // Rising bytes instead of one repeated value, so a shifted or reversed copy of the key
        // would be noticed.
        fill_pattern(priv.data(), w, 0xC0);
        // The first four bytes announce 256 bytes of DER content, but three follow. The device
        // must get the seven bytes the caller stated, not a length read from the data.
        const Bytes data = hex("30 82 01 00 AA BB CC");
        // Starts with a zero byte, so an ID handled as a C string would arrive empty.
        const Bytes id = hex("00 C8");
        ASSERT_GT(sign_with(c.selector, priv, data, id).result, 0);

        const auto calls = fake_device().calls();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].call, DeviceCall::open);
        EXPECT_EQ(calls[0].params.type, c.type);
        EXPECT_EQ(calls[1].call, DeviceCall::sign);
        EXPECT_EQ(calls[2].call, DeviceCall::close);
        EXPECT_EQ(calls[1].handle, fake_device().handle);
        EXPECT_EQ(calls[2].handle, fake_device().handle);

        const auto& sign = calls[1];
        EXPECT_EQ(sign.algorithm, c.algorithm);
        EXPECT_EQ(sign.priv.bits, c.bits);
        EXPECT_EQ(to_hex(Bytes(sign.priv.k, sign.priv.k + w)), to_hex(priv));
        // The key takes w bytes of the 64-byte field; the rest must be zero, 32 bytes for SM2 and
        // 40 for the 192-bit curve.
        EXPECT_EQ(Bytes(sign.priv.k + w, sign.priv.k + 64), Bytes(64 - w, 0));
        EXPECT_EQ(sign.data, data);
        EXPECT_EQ(sign.data_len, data.size());
        EXPECT_TRUE(sign.out_records_zeroed);
        if (c.selector == 0) {
            EXPECT_EQ(sign.id, id);
            EXPECT_EQ(sign.id_len, 2u);
        } else {
            // Without an ID the device gets a null pointer and length 0, even though the helper
            // was given one.
            EXPECT_EQ(sign.id_ptr, nullptr);
            EXPECT_EQ(sign.id_len, 0u);
        }
    }
}

TEST_F(SignFake, EmptyIdPassesThePointerAndLengthZero) {
    const Bytes priv(32, 0x11), data = hex("01 02 03");
    const unsigned char id[1] = {0x99};
    unsigned char raw[64], der[96];
    unsigned char* raw_at = raw;
    unsigned char* der_at = der;
    uint32_t raw_len = 0;
    ASSERT_GT(Sign_X509(priv.data(), data.data(), 3, id, 0, &raw_at, &raw_len, &der_at), 0);
    const auto sign = fake_device().last(DeviceCall::sign);
    // Compares the addresses: an empty ID keeps the caller's pointer and isn't replaced by null.
    EXPECT_EQ(sign.id_ptr, id);
    EXPECT_EQ(sign.id_len, 0u);
}

// A failed device call leaves every output as it was, and the session is
// closed all the same.
TEST_F(SignFake, DeviceFailureWritesNothing) {
    for (int selector : {0, 1}) {
        SCOPED_TRACE(selector);
        fake_device().reset();
        fake_device().answer(DeviceCall::sign, 5);
        // One 32-byte key serves both curves; the 192-bit call needs 24 bytes of it.
        const Bytes priv(32, 0x11), data = hex("01 02 03"), id = hex("31 32");
        Guarded raw(64), der(96);
        unsigned char* raw_at = raw.data();
        unsigned char* der_at = der.data();
        // A marker value, so that any store to the length, including 0, is noticed after the
        // failure.
        uint32_t raw_len = 0xDEADBEEF;
        const int result = selector == 0 ? Sign_X509(priv.data(), data.data(), 3, id.data(), 2, &raw_at, &raw_len, &der_at)
                                         : Sign_192_X509(priv.data(), data.data(), 3, &raw_at, &raw_len, &der_at);
        // The device's 5 becomes -1 here as well.
        EXPECT_EQ(result, -1);
        EXPECT_EQ(raw_len, 0xDEADBEEF);
        EXPECT_TRUE(raw.untouched());
        EXPECT_TRUE(der.untouched());
        EXPECT_TRUE(raw.guards_intact() && der.guards_intact());
        EXPECT_EQ(fake_device().count(DeviceCall::close), 1u);
    }
}

// A refused open is not reported by itself: the device call gets the null
// handle, and its refusal fails the public call.
TEST_F(SignFake, RefusedOpenReachesTheDeviceAsANullHandle) {
    fake_device().answer(DeviceCall::open, 1);
    fake_device().answer(DeviceCall::sign, 2);
    fake_device().answer(DeviceCall::verify, 2);
    // The 64 bytes of key serve as a private key for signing, which needs 32, and as the X and Y
    // of a public key for verifying.
    const Bytes key(64, 0x11), data = hex("01"), sig(64, 0x22);
    Guarded raw(64), der(96);
    unsigned char* raw_at = raw.data();
    unsigned char* der_at = der.data();
    uint32_t raw_len = 7;
    // A null ID with length 0 is passed on purpose, and the result still has to come from the
    // device's refusal.
    EXPECT_EQ(Sign_X509(key.data(), data.data(), 1, nullptr, 0, &raw_at, &raw_len, &der_at), -1);
    EXPECT_EQ(Vrfy_X509(key.data(), data.data(), 1, nullptr, 0, sig.data()), -1);
    EXPECT_TRUE(raw.untouched() && der.untouched());
    EXPECT_EQ(raw_len, 7u);
    // Open is skipped because it receives no handle; the sign, verify and close calls must all
    // have seen null.
    for (const auto& call : fake_device().calls()) {
        if (call.call != DeviceCall::open) {
            EXPECT_EQ(call.handle, nullptr);
        }
    }
    // Each of the two public calls runs its own session, so there is one close for each, even
    // though neither open succeeded.
    EXPECT_EQ(fake_device().count(DeviceCall::close), 2u);
}

TEST_F(SignFake, VerifyHandsTheDeviceKeySignatureAndId) {
    struct Case {
        int selector;
        uint32_t algorithm;
        uint32_t bits;
    };
    for (const Case& c : {Case{0, 0x00020100, 256}, Case{1, 0x00040100, 192}}) {
        SCOPED_TRACE(c.selector);
        fake_device().reset();
        const size_t w = c.bits / 8;
        Bytes pub(2 * w), sig(2 * w);
        // Key and signature count up from different starts, so their halves can't be confused. For
        // w = 24, X begins with 10, Y with 28, r with 80 and s with 98.
        fill_pattern(pub.data(), pub.size(), 0x10);
        fill_pattern(sig.data(), sig.size(), 0x80);
        const Bytes data = hex("AA BB CC DD"), id = hex("12 34 56 78");
        const int result = c.selector == 0 ? Vrfy_X509(pub.data(), data.data(), 4, id.data(), 4, sig.data())
                                           : Vrfy_192_X509(pub.data(), data.data(), 4, sig.data());
        EXPECT_EQ(result, 0);
        // One open, one verify and one close.
        ASSERT_EQ(fake_device().count(), 3u);
        const auto v = fake_device().last(DeviceCall::verify);
        EXPECT_EQ(v.algorithm, c.algorithm);
        EXPECT_EQ(v.handle, fake_device().handle);
        EXPECT_EQ(v.pub.bits, c.bits);
        EXPECT_EQ(Bytes(v.pub.x, v.pub.x + w), Bytes(pub.begin(), pub.begin() + w));
        EXPECT_EQ(Bytes(v.pub.y, v.pub.y + w), Bytes(pub.begin() + w, pub.end()));
        EXPECT_EQ(Bytes(v.sig.r, v.sig.r + w), Bytes(sig.begin(), sig.begin() + w));
        EXPECT_EQ(Bytes(v.sig.s, v.sig.s + w), Bytes(sig.begin() + w, sig.end()));
        // In each of the four 64-byte fields the bytes after the value must be zero, so nothing of
        // the neighbouring half or of the stack reaches the device.
        for (const unsigned char* tail : {v.pub.x, v.pub.y, v.sig.r, v.sig.s}) {
            EXPECT_EQ(Bytes(tail + w, tail + 64), Bytes(64 - w, 0));
        }
        EXPECT_EQ(v.data, data);
        EXPECT_EQ(v.id_len, c.selector == 0 ? 4u : 0u);
        if (c.selector == 0) EXPECT_EQ(v.id, id);
        if (c.selector == 1) EXPECT_EQ(v.id_ptr, nullptr);
        EXPECT_EQ(fake_device().last(DeviceCall::close).handle, fake_device().handle);
    }
}

TEST_F(SignFake, AnyNonzeroVerifyAnswerIsMinusOne) {
    const Bytes pub(64, 0x10), sig(64, 0x20), data = hex("01");
    // Covers positive and negative answers, including 1, which means success for some of the other
    // calls. Each round replaces the answer set before, so no reset is needed.
    for (int answer : {3, 1, -1}) {
        fake_device().answer(DeviceCall::verify, answer);
        EXPECT_EQ(Vrfy_192_X509(pub.data(), data.data(), 1, sig.data()), -1) << answer;
        EXPECT_EQ(Vrfy_X509(pub.data(), data.data(), 1, nullptr, 0, sig.data()), -1) << answer;
    }
    // Back to 0 with the same arguments, which shows that the -1 results came from the device's
    // answer and not from the inputs.
    fake_device().answer(DeviceCall::verify, 0);
    EXPECT_EQ(Vrfy_192_X509(pub.data(), data.data(), 1, sig.data()), 0);
}

}  // namespace
