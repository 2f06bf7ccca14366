// SPDX-License-Identifier: Apache-2.0
// DER writers: sizes, exact octets, the sizing pass against the writing pass,
// and the refused inputs.
#include <gtest/gtest.h>

#include <functional>

#include "ecpki.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::Guarded;
using ecpki::test::hex;
using ecpki::test::to_hex;

// Runs a writer into a guarded buffer; checks the cursor moved by exactly
// the returned size (when a size is returned) and nothing spilled over.
struct Written {
    // The writer's own return value, kept apart from the text so that callers can compare the two.
    // Wrappers around writers without a result put 0 here.
    int32_t size;
    std::string bytes;
};
// The text covers only the octets the cursor passed, so a writer that stores data but leaves the
// cursor in place yields an empty string. The room must hold the whole element, since the writers
// are given no buffer size.
Written write_with(const std::function<int32_t(unsigned char**)>& writer, size_t room = 600) {
    Guarded out(room);
    unsigned char* cursor = out.data();
    const int32_t size = writer(&cursor);
    const size_t moved = static_cast<size_t>(cursor - out.data());
    EXPECT_TRUE(out.guards_intact());
    return {size, to_hex(out.data(), moved)};
}

// The size counts identifier, length and content: 128 octets with a low tag need 1 + 2 + 128 =
// 131. Tag numbers from 31 take extra identifier octets, one for each seven bits, so 127 needs two
// in all and 128 three. Flag 2 with no content gives 4: identifier, 80 and the two end octets;
// with content it counts as definite, 5 giving 7.
TEST(DerObjLen, SizesElements) {
    struct Case {
        int32_t length, tag, constructed, size;
    } cases[] = {
        {0, 5, 0, 2},        {127, 4, 0, 129},     {128, 4, 0, 131},       {255, 4, 0, 258},
        {256, 16, 1, 260},   {65535, 4, 0, 65539}, {65536, 4, 0, 65541},   {0x1000000, 4, 0, 0x1000006},
        {0, 16, 2, 4},       {5, 16, 2, 7},        {10, 31, 0, 13},        {10, 127, 0, 13},
        {10, 128, 1, 14},    {10, 16383, 0, 14},   {10, 16384, 0, 15},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Der_Obj_Len(c.length, c.tag, c.constructed), c.size)
            << c.length << " tag " << c.tag << " constructed " << c.constructed;
}

// The cases sit on both sides of each change of form: 127 is the last length in a single octet,
// 128 needs 81 in front, and 65536 needs three length octets. The last one is the largest int32_t.
TEST(DerPutLen, WritesShortestDefiniteForm) {
    struct Case {
        int32_t length;
        const char* octets;
    } cases[] = {
        {0, "00"},          {127, "7F"},          {128, "81 80"},           {255, "81 FF"},
        {256, "82 01 00"},  {65535, "82 FF FF"},  {65536, "83 01 00 00"}, {0x7FFFFFFF, "84 7F FF FF FF"},
    };
    for (const auto& c : cases) {
        auto w = write_with([&](unsigned char** p) { Der_Put_Len(p, c.length); return 0; });
        EXPECT_EQ(w.bytes, c.octets) << c.length;
    }
}

// For the context codes 128 to 160 shown here, flag 1 flips bit 0x20 of the code: 128 becomes A0,
// while 160, which already has the bit, becomes 80. From 31 up, universal numbers use the long
// form: 200 is 1 * 128 + 72, hence 81 48 after the leading octet.
TEST(DerPutObj, WritesIdentifierAndLength) {
    struct Case {
        int32_t length, tag, constructed, cls;
        const char* octets;
    } cases[] = {
        {300, 16, 1, 0, "30 82 01 2C"},
        {3, 17, 1, 0, "31 03"},
        {5, 2, 0, 0, "02 05"},
        {24, 160, 1, 0, "80 18"},        // primitive [0] of an encrypted content
        {24, 160, 0, 0, "A0 18"},
        {24, 160, 1, 0x40, "C0 18"},
        {3, 128, 1, 0, "A0 03"},
        {3, 129, 1, 0, "A1 03"},
        {3, 131, 1, 0, "A3 03"},
        {3, 128, 0, 0, "80 03"},
        {2, 0, 0, 0x80, "80 02"},        // class bits on a universal number
        {2, 0, 1, 0xFF, "E0 02"},        // only 0xC0 of the class bits count
        {0, 16, 2, 0, "30 80"},          // indefinite form
        {4, 16, 2, 0, "30 04"},          // flag 2 with content is definite
        {1, 31, 0, 0, "1F 1F 01"},
        {1, 200, 0, 0x80, "9F 81 48 01"},
    };
    for (const auto& c : cases) {
        // Der_Put_Obj is called for its octets alone, so the wrapper returns 0 and only the text
        // is checked.
        auto w = write_with([&](unsigned char** p) { Der_Put_Obj(p, c.length, c.tag, c.constructed, c.cls); return 0; });
        EXPECT_EQ(w.bytes, c.octets) << "tag " << c.tag << " constructed " << c.constructed;
    }
}

// Null can occur at two levels, the cursor argument itself and the position it points to. These
// functions are checked here only by returning normally and by the position staying null.
TEST(DerPutObj, NullCursorWritesNothing) {
    Der_Put_Obj(nullptr, 3, 16, 1, 0);
    Der_Put_Len(nullptr, 300);
    unsigned char* null_position = nullptr;
    Der_Put_Obj(&null_position, 3, 16, 1, 0);
    EXPECT_EQ(null_position, nullptr);
}

// Each case is a callable that takes only the cursor, so one and the same call can be run for
// writing and for sizing. The integer cases show that 00 is added only before a set top bit: 80
// gets one, 7F FF does not, and a given 00 01 is kept as it is. An empty integer is written as a
// single zero octet.
TEST(DerElements, WriteExactOctets) {
    const Bytes ecc192_curve = hex("2A 81 1C D7 63 01 01 02 01");
    // A bit string adds one octet for the unused bits: 65 + 1 = 66 is length 42 in the short form,
    // while 200 + 1 = 201 passes 127 and needs 81 C9.
    const Bytes b65(65, 0x11);
    const Bytes b200(200, 0x22);
    struct Case {
        const char* name;
        std::function<int32_t(unsigned char**)> writer;
        std::string octets;
    } cases[] = {
        {"integer 80", [](unsigned char** p) { const unsigned char v[] = {0x80}; return Der_Integer(v, 1, p); }, "02 02 00 80"},
        {"integer 00 01", [](unsigned char** p) { const unsigned char v[] = {0, 1}; return Der_Integer(v, 2, p); }, "02 02 00 01"},
        {"integer empty", [](unsigned char** p) { const unsigned char v[] = {0x55}; return Der_Integer(v, 0, p); }, "02 01 00"},
        {"integer 7F", [](unsigned char** p) { const unsigned char v[] = {0x7F, 0xFF}; return Der_Integer(v, 2, p); }, "02 02 7F FF"},
        {"oid", [&](unsigned char** p) { return Der_Obj(ecc192_curve.data(), 9, p); }, "06 09 " + to_hex(ecc192_curve)},
        {"explicit oid", [&](unsigned char** p) { return Der_Alg(ecc192_curve.data(), 9, p); }, "A0 0B 06 09 " + to_hex(ecc192_curve)},
        {"bit string 65", [&](unsigned char** p) { return Der_Bit_String(b65.data(), 65, p); }, "03 42 00 " + to_hex(b65)},
        {"bit string 200", [&](unsigned char** p) { return Der_Bit_String(b200.data(), 200, p); }, "03 81 C9 00 " + to_hex(b200)},
        {"bit string empty", [&](unsigned char** p) { return Der_Bit_String(b65.data(), 0, p); }, "03 01 00"},
        {"bytes as bit string", [&](unsigned char** p) { return Der_Bytes(b65.data(), 65, 0xC0, 3, p); }, "03 42 00 " + to_hex(b65)},
        {"octet string", [](unsigned char** p) { const unsigned char v[] = {1, 2}; return Der_Bytes(v, 2, 0, 4, p); }, "04 02 01 02"},
        {"printable", [](unsigned char** p) { return Der_Bytes(reinterpret_cast<const unsigned char*>("CN"), 2, 0, 19, p); }, "13 02 43 4E"},
        {"sequence", [](unsigned char** p) { const unsigned char v[] = {5, 0}; return Der_Bytes(v, 2, 0, 16, p); }, "30 02 05 00"},
        {"set", [](unsigned char** p) { const unsigned char v[] = {5, 0}; return Der_Bytes(v, 2, 0, 17, p); }, "31 02 05 00"},
        {"context primitive", [](unsigned char** p) { const unsigned char v[] = {9}; return Der_Bytes(v, 1, 0x80, 1, p); }, "81 01 09"},
        {"context code 160", [](unsigned char** p) { const unsigned char v[] = {9}; return Der_Bytes(v, 1, 0, 160, p); }, "A0 01 09"},
        {"high tag", [](unsigned char** p) { const unsigned char v[] = {9}; return Der_Bytes(v, 1, 0, 200, p); }, "1F 81 48 01 09"},
        {"empty sequence", [](unsigned char** p) { const unsigned char v[] = {0}; return Der_Bytes(v, 0, 0, 16, p); }, "30 00"},
    };
    for (const auto& c : cases) {
        // The text has two digits per octet and a space between octets, so n octets make 3n - 1
        // characters. "02 02 00 80" has 11, and 4 * 3 = 11 + 1, the relation used below.
        auto w = write_with(c.writer);
        EXPECT_EQ(w.bytes, c.octets) << c.name;
        // The cursor moved by exactly the size, and the sizing pass agrees.
        EXPECT_EQ(static_cast<size_t>(w.size) * 3, w.bytes.size() + 1) << c.name;
        // Both null forms must return the same size as real writing, or parents sized in a first
        // pass would get a wrong length.
        EXPECT_EQ(c.writer(nullptr), w.size) << c.name;
        unsigned char* null_position = nullptr;
        EXPECT_EQ(c.writer(&null_position), w.size) << c.name;
        EXPECT_EQ(null_position, nullptr) << c.name;
    }
}

// The first octet is 00, so no sign octet is added even though FF follows: 1 + 1 + 32 = 34.
TEST(DerElements, LeadingZerosOfFixedWidthIntegersStay) {
    Bytes v(32, 0x00);
    v[1] = 0xFF;
    auto w = write_with([&](unsigned char** p) { return Der_Integer(v.data(), 32, p); });
    EXPECT_EQ(w.size, 34);
    EXPECT_EQ(w.bytes, "02 20 " + to_hex(v));
}

// 300 is 0x012C, so the length takes three octets: 1 + 3 + 300 = 304. Der_Obj_Len must agree with
// the writer, since parents are sized with it.
TEST(DerElements, LongContentGetsLongLength) {
    const Bytes big(300, 0xAB);
    auto w = write_with([&](unsigned char** p) { return Der_Bytes(big.data(), 300, 0, 4, p); }, 400);
    EXPECT_EQ(w.size, 304);
    EXPECT_EQ(w.bytes, "04 82 01 2C " + to_hex(big));
    EXPECT_EQ(Der_Obj_Len(300, 4, 0), 304);
}

TEST(DerElements, RefusedInputsWriteNothing) {
    const unsigned char v[] = {1};
    const std::function<int32_t(const unsigned char*, int32_t, unsigned char**)> writers[] = {
        Der_Obj, Der_Alg, Der_Bit_String, Der_Integer,
        [](const unsigned char* b, int32_t n, unsigned char** p) { return Der_Bytes(b, n, 0, 4, p); },
        [](const unsigned char* b, int32_t n, unsigned char** p) { return Der_Bytes(b, n, 0, 3, p); },
    };
    // The refusals return 0 and leave both cursor and buffer alone, so a refused part adds nothing
    // to a sum of sizes; the caller has to look for the 0 itself.
    for (const auto& writer : writers) {
        Guarded out(16);
        unsigned char* cursor = out.data();
        EXPECT_EQ(writer(nullptr, 1, &cursor), 0);
        EXPECT_EQ(writer(nullptr, 1, nullptr), 0);
        EXPECT_EQ(writer(v, -1, &cursor), 0);
        // A count whose element would be 2^31 bytes or more has no size the
        // result can carry (asked with a null cursor: nothing is read).
        EXPECT_EQ(writer(v, INT32_MAX, nullptr), 0);
        // Der_Alg fixes this bound: its two headers take six octets each at this size, so
        // INT32_MAX - 11 + 12 would be 2^31, while one less fits exactly. The other writers refuse
        // the same count although they add fewer octets.
        EXPECT_EQ(writer(v, INT32_MAX - 11, nullptr), 0);
        EXPECT_EQ(cursor, out.data());
        EXPECT_TRUE(out.untouched());
        EXPECT_TRUE(out.guards_intact());
    }
    // The largest count taken: its element, with a five-octet length, is
    // still below 2^31.
    EXPECT_EQ(Der_Bytes(v, INT32_MAX - 12, 0, 4, nullptr), INT32_MAX - 6);
    // One more than the octet string above, for the unused-bits octet: 1 + 5 + 1 + INT32_MAX - 12
    // = INT32_MAX - 5.
    EXPECT_EQ(Der_Bit_String(v, INT32_MAX - 12, nullptr), INT32_MAX - 5);
}

// The two-pass style: size the parts, write the parent header, write the parts.
TEST(DerElements, TwoPassSequence) {
    const unsigned char serial[] = {0x01, 0x00};
    const unsigned char key[] = {0xDE, 0xAD};
    // The integer takes 4 octets and the bit string 5, one of them for the unused bits, so inner
    // is 9.
    const int32_t inner = Der_Integer(serial, 2, nullptr) + Der_Bit_String(key, 2, nullptr);
    const int32_t total = Der_Obj_Len(inner, 16, 1);
    // Allocated to the exact total, 2 + 9 = 11, so a sizing pass that came out too small would
    // make the writes below run into the guards.
    Guarded out(static_cast<size_t>(total));
    unsigned char* p = out.data();
    // The header takes the content size, inner, and not total, which already includes the header.
    // It must come first, as each call writes where the previous one left the cursor.
    Der_Put_Obj(&p, inner, 16, 1, 0);
    Der_Integer(serial, 2, &p);
    Der_Bit_String(key, 2, &p);
    EXPECT_EQ(p - out.data(), total);
    EXPECT_TRUE(out.guards_intact());
    EXPECT_EQ(to_hex(out.contents()), "30 09 02 02 01 00 03 03 00 DE AD");
}

}  // namespace
