// SPDX-License-Identifier: Apache-2.0
// Signature value decoding on hostile input: malformed and truncated values
// write nothing and nothing is read past the entry. (The width table is
// covered beside the other getters.)
#include <gtest/gtest.h>

#include "der_tree.h"
#include "ecpki.h"
#include "test_util.h"
#include "x509_fixtures.h"

namespace {

using namespace ecpki::test;

// Values count up from first and wrap past 0xFF. run_of(33, 0x01) starts with 01, so it has no
// leading zero to serve as a sign octet.
Bytes run_of(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The signature BIT STRING element around SEQUENCE { r, s }.
Bytes signature_value(const Bytes& r, const Bytes& s) {
    // With two 32-octet integers this gives 03 47 00 30 44 02 20 r 02 20 s, 73 octets. The
    // malformed cases patch by these offsets: index 4 is the SEQUENCE length, index 6 the length
    // of r.
    return encode_der(der_prim(0x03, cat({0x00}, encode_der(der_cons(0x30, {der_prim(0x02, r), der_prim(0x02, s)})))));
}

struct Decoded {
    int result;
    uint32_t length;
    uint8_t tag;
    Bytes out;
    bool guards;
    bool untouched;
};
Decoded decode(const Bytes& element) {
    // The element alone, in a buffer of exactly its size, as entry 9.
    std::vector<unsigned char> exact(element);
    X509Fields t = {};
    t[9] = {static_cast<uint32_t>(exact.size()), exact.data()};
    Guarded out(130);
    uint32_t length = 0xEEEE;
    unsigned char tag = 0xEE;
    // Braces evaluate their items left to right, so length and tag are read after the call has set
    // them. Constructor-style parentheses would not promise that order.
    Decoded d{GetsignatureValue_X509(t, out.data(), &length, &tag), length, tag, {}, false, false};
    // On failure length still holds 0xEEEE, far beyond the 130 bytes of out, so it may bound a
    // copy only when the result is 1.
    if (d.result == 1) d.out.assign(out.data(), out.data() + length);
    d.guards = out.guards_intact();
    d.untouched = out.untouched();
    return d;
}

TEST(SignatureValue, MalformedValuesWriteNothing) {
    const Bytes good = signature_value(run_of(32, 0x01), run_of(32, 0x02));
    Bytes r_overruns = good;
    r_overruns[6] = 0x7F;  // r's length
    Bytes sequence_overruns = good;
    sequence_overruns[4] = 0x45;  // the SEQUENCE one octet longer than the BIT STRING holds
    struct Case {
        const char* name;
        Bytes element;
    } cases[] = {
        {"r of 30 octets", signature_value(run_of(30, 0x01), run_of(32, 0x02))},
        {"s of 34 octets", signature_value(run_of(32, 0x01), run_of(34, 0x02))},
        {"r of 33 without a sign octet", signature_value(run_of(33, 0x01), run_of(32, 0x02))},
        {"r of 67 octets", signature_value(cat({0x00}, run_of(66, 0x01)), run_of(32, 0x02))},
        {"no s", encode_der(der_prim(0x03, cat({0x00}, encode_der(der_cons(0x30, {der_prim(0x02, run_of(32, 1))})))))},
        {"empty bit string", hex("03 00")},
        {"pad octet only", hex("03 01 00")},
        {"r overruns the sequence", r_overruns},
        {"sequence overruns the bit string", sequence_overruns},
        {"bit string overruns the entry", Bytes(good.begin(), good.end() - 1)},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(c.element);
        EXPECT_EQ(d.result, 0) << c.name;
        EXPECT_TRUE(d.untouched && d.guards) << c.name;
        EXPECT_EQ(d.length, 0xEEEEu) << c.name;
        EXPECT_EQ(d.tag, 0xEE) << c.name;
    }
}

TEST(SignatureValue, EveryTruncationOfAnOpensslSignatureWithinBounds) {
    const Bytes der = x509_fixture(kSm2UserCert);
    X509Fields t = {};
    ASSERT_EQ(UnPack_X509(der.data(), static_cast<uint32_t>(der.size()), t), 1);
    const Bytes element(t[9].start, t[9].start + t[9].length);
    // The complete element must decode first, or the refusals below would prove nothing about
    // truncation.
    ASSERT_EQ(decode(element).result, 1);
    for (size_t n = 0; n < element.size(); ++n) {
        const Decoded d = decode(Bytes(element.begin(), element.begin() + static_cast<long>(n)));
        EXPECT_EQ(d.result, 0) << n;
        EXPECT_TRUE(d.untouched && d.guards) << n;
    }
    // Lengths inside the BIT STRING raised or maximal: never out of bounds.
    const Bytes inner(element.begin() + 3, element.end());  // past 03 len 00
    // Offsets are relative to inner, hence the 3 added when patching the element. That 3 holds
    // only while the BIT STRING length fits one octet, below 128.
    for (const auto& l : length_octets(inner)) {
        // One more than the real length, the longest short form, the indefinite form that DER
        // forbids, and a long form announcing three length octets.
        for (uint8_t v : {static_cast<uint8_t>(inner[l.offset] + 1), uint8_t{0x7F}, uint8_t{0x80}, uint8_t{0x83}}) {
            Bytes e = element;
            e[3 + l.offset] = v;
            const Decoded d = decode(e);
            EXPECT_TRUE(d.guards) << l.offset;
            // A changed length may still leave a decodable value, so success is allowed here and
            // only the output size is limited.
            if (d.result == 1) EXPECT_LE(d.length, 130u);
        }
    }
}

TEST(SignatureValue, EmptyEntryLeavesOutputsUntouched) {
    X509Fields t = {};
    Guarded out(130);
    uint32_t length = 5;
    unsigned char tag = 5;
    EXPECT_EQ(GetsignatureValue_X509(t, out.data(), &length, &tag), 0);
    // Both calls share the outputs, so the 5s must survive an empty entry 9 and a null table
    // alike.
    EXPECT_EQ(GetsignatureValue_X509(nullptr, out.data(), &length, &tag), 0);
    EXPECT_TRUE(out.untouched() && length == 5 && tag == 5);
}

}  // namespace
