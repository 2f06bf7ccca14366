// SPDX-License-Identifier: Apache-2.0
// Every PKCS#12 reader getter that copies into a caller buffer writes at
// most the room its declaration states: an element of exactly that size is
// copied between intact guards, one octet more is refused whole.
#include <gtest/gtest.h>

#include <functional>

#include "p12_test_util.h"

namespace {

using namespace ecpki::test;
using namespace ecpki::test::p12;

// Builds DER elements in which one field has a chosen length, and hands them to the PKCS#12 and
// PKCS#8 getters through zeroed tables with a single entry filled in. The sizes tried sit on
// either side of a getter's limit, and the output buffer is exactly that limit long between
// guards. Lengths and tags start at marker values, so a refused call can be shown to have left
// them alone. The small builders nest into one another, and the case tables choose which size
// varies while the others stay ordinary.
Bytes filled(size_t n, uint8_t fill) { return Bytes(n, fill); }
// The argument counts content octets, not the whole element: oid(32) is 34 octets once the tag and
// the length octet are added.
Bytes oid(size_t n) { return tlv(0x06, filled(n, 0x2A)); }

// AlgorithmIdentifier { OBJECT IDENTIFIER, SEQUENCE { salt, iterations } }.
Bytes pbe(size_t alg, size_t salt, size_t iterations) {
    // The three sizes are independent, so a case can stretch one and keep the rest small. pbe(10,
    // 8, 2) has a 12-octet identifier and a 16-octet inner SEQUENCE, 28 octets of content and 30
    // in all.
    return tlv(0x30, concat({oid(alg), tlv(0x30, concat({tlv(0x04, filled(salt, 0x5A)), tlv(0x02, filled(iterations, 0x01))}))}));
}
// MacData { DigestInfo { { OBJECT IDENTIFIER, NULL }, digest }, salt, iterations }.
Bytes mac_data(size_t alg, size_t value, size_t salt, size_t iterations) {
    // The digest sits one level deeper than the salt and iterations, beside the algorithm
    // SEQUENCE. A 5-octet identifier and a 20-octet value are the sizes of id-sha1 and its digest.
    const Bytes digest_info = tlv(0x30, concat({tlv(0x30, concat({oid(alg), hex("05 00")})), tlv(0x04, filled(value, 0x4D))}));
    return tlv(0x30, concat({digest_info, tlv(0x04, filled(salt, 0x5A)), tlv(0x02, filled(iterations, 0x01))}));
}
// SET { { localKeyId type, SET { OCTET STRING } }, { friendlyName type, SET { BMPString } } }.
Bytes attributes(size_t id_type, size_t id, size_t name_type, size_t name) {
    // The two attributes use different value tags, 0x04 and 0x1E, so a test can tell from the tag
    // which of them a getter reached.
    return tlv(0x31, concat({tlv(0x30, concat({oid(id_type), tlv(0x31, tlv(0x04, filled(id, 0x14)))})),
                             tlv(0x30, concat({oid(name_type), tlv(0x31, tlv(0x1E, filled(name, 0x41)))}))}));
}

using ValueGetter = uint32_t (*)(const DerField*, unsigned char*, uint32_t*, unsigned char*);

// One row of the table below: a getter, where its input goes, and how much it may write.
struct ValueCase {
    const char* name;
    ValueGetter getter;
    // Index into the nine-entry table. Some indexes serve unrelated getters, such as 3 for
    // GetCertData_P12 and the MAC getters, which works because a fresh table is built for each
    // call.
    int entry;
    // Both the size of the output buffer and the largest content the getter must accept, so it has
    // to match the getter's declared room.
    uint32_t room;
    std::function<Bytes(size_t)> element;  // with the reported content of n octets
};

TEST(P12Getters, EachWritesAtMostItsRoom) {
    // Only the field under test takes n. GetRc2Salt_P12, for example, gets pbe(10, n, 2), so a
    // refusal at 17 octets can be put down to the salt alone.
    const ValueCase cases[] = {
        {"GetVersion_P12", GetVersion_P12, 0, 8, [](size_t n) { return tlv(0x02, filled(n, 0x03)); }},
        {"GetP7DataID_P12", GetP7DataID_P12, 1, 32, oid},
        {"GetP7EnDataID_P12", GetP7EnDataID_P12, 0, 32, oid},
        {"GetP7DataID_1_P12", GetP7DataID_1_P12, 1, 32, oid},
        {"GetRc2Alg_P12", GetRc2Alg_P12, 2, 32, [](size_t n) { return pbe(n, 8, 2); }},
        {"GetRc2Salt_P12", GetRc2Salt_P12, 2, 16, [](size_t n) { return pbe(10, n, 2); }},
        {"GetRc2Iter_P12", GetRc2Iter_P12, 2, 12, [](size_t n) { return pbe(10, 8, n); }},
        {"GetCertData_P12", GetCertData_P12, 3, 3072, [](size_t n) { return tlv(0x80, filled(n, 0xCE)); }},
        {"GetP7DataID_2_P12", GetP7DataID_2_P12, 4, 32, oid},
        {"Get8ShroudedKeyBagID_P12", Get8ShroudedKeyBagID_P12, 5, 32, oid},
        {"Get3DesAlg_P12", Get3DesAlg_P12, 6, 32, [](size_t n) { return pbe(n, 8, 2); }},
        {"Get3DesSalt_P12", Get3DesSalt_P12, 6, 16, [](size_t n) { return pbe(10, n, 2); }},
        {"Get3DesIter_P12", Get3DesIter_P12, 6, 12, [](size_t n) { return pbe(10, 8, n); }},
        {"GetPrikeyData_P12", GetPrikeyData_P12, 7, 1024, [](size_t n) { return tlv(0x04, filled(n, 0xCE)); }},
        {"GetMacAlg_P12", GetMacAlg_P12, 3, 32, [](size_t n) { return mac_data(n, 20, 8, 2); }},
        {"GetMacValue_P12", GetMacValue_P12, 3, 64, [](size_t n) { return mac_data(5, n, 8, 2); }},
        {"GetMacSalt_P12", GetMacSalt_P12, 3, 16, [](size_t n) { return mac_data(5, 20, n, 2); }},
        {"GetMacIter_P12", GetMacIter_P12, 3, 12, [](size_t n) { return mac_data(5, 20, 8, n); }},
        {"GetLocalKeyID_P12", GetLocalKeyID_P12, 8, 32, [](size_t n) { return attributes(n, 20, 9, 4); }},
        {"GetLocalKeyData_P12", GetLocalKeyData_P12, 8, 64, [](size_t n) { return attributes(9, n, 9, 4); }},
        {"GetFriendNameID_P12", GetFriendNameID_P12, 8, 32, [](size_t n) { return attributes(9, 20, n, 4); }},
        {"GetFriendNameData_P12", GetFriendNameData_P12, 8, 256, [](size_t n) { return attributes(9, 20, 9, n); }},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t n : {c.room, c.room + 1}) {
            // The table entry points into this vector, so it has to stay alive until the getter
            // has returned.
            const Bytes element = c.element(n);
            DerField table[9] = {};
            // DerField holds a non-const pointer, hence the cast; the getters may only read
            // through it, because the vector is const.
            table[c.entry] = DerField{static_cast<uint32_t>(element.size()), const_cast<uint8_t*>(element.data())};
            // Sized by the room and not by n, so copying the longer element would run into the
            // guard.
            Guarded out(c.room);
            // Neither marker can pass for a result: no n is this large, and 0xEE is not a tag that
            // the builders use.
            uint32_t len = 0xFFFFFFFF;
            uint8_t tag = 0xEE;
            const uint32_t result = c.getter(table, out.data(), &len, &tag);
            EXPECT_TRUE(out.guards_intact()) << n;
            if (n == c.room) {
                EXPECT_EQ(result, 1u);
                EXPECT_EQ(len, n);
                // The expected tag differs between rows, so this only shows that one was written.
                EXPECT_NE(tag, 0xEE);
            } else {
                EXPECT_EQ(result, 0u) << "one octet more than the room";
                EXPECT_TRUE(out.untouched());
                EXPECT_EQ(len, 0xFFFFFFFFu);
                EXPECT_EQ(tag, 0xEE);
            }
        }
    }
}

TEST(P12Getters, AttributeTypeAndValue) {
    // Type at most 32 octets, value at most 256; either too large and
    // neither is written.
    const struct {
        size_t type, value;
        uint32_t result;
    } cases[] = {{32, 256, 1}, {33, 4, 0}, {9, 257, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.value);
        const Bytes set = attributes(9, 20, c.type, c.value);
        DerField table[9] = {};
        // Entry 8 is where the single-attribute getters above also find the attribute SET.
        table[8] = DerField{static_cast<uint32_t>(set.size()), const_cast<uint8_t*>(set.data())};
        Guarded type(32), value(256);
        uint32_t type_len = 0xFFFFFFFF, value_len = 0xFFFFFFFF;
        uint8_t type_tag = 0xEE, value_tag = 0xEE;
        // Index 1 counts from zero and picks the second attribute, the one built from c.type and
        // c.value.
        EXPECT_EQ(GetName_Attr_TypeAndValue_P12(table, 1, type.data(), &type_len, &type_tag, value.data(), &value_len,
                                                &value_tag),
                  c.result);
        EXPECT_TRUE(type.guards_intact() && value.guards_intact());
        if (c.result == 1) {
            EXPECT_EQ(type_len, c.type);
            EXPECT_EQ(value_len, c.value);
            // The BMPString tag; 0x04 here would mean the value came from the first attribute.
            EXPECT_EQ(value_tag, 0x1E);
        } else {
            // In the 9/257 case the type would fit, yet it must not appear either, so both sizes
            // have to be checked before the first copy.
            EXPECT_TRUE(type.untouched() && value.untouched());
            EXPECT_EQ(type_len, 0xFFFFFFFFu);
            EXPECT_EQ(value_len, 0xFFFFFFFFu);
            EXPECT_EQ(type_tag, 0xEE);
            EXPECT_EQ(value_tag, 0xEE);
        }
    }
}

// The same two-sided check for the getters that work on DerContent entries and report no tag.
TEST(P12Getters, PrivateKeyInfoGetters) {
    using P8Getter = uint32_t (*)(const DerContent*, unsigned char*, uint32_t*);
    const struct {
        const char* name;
        P8Getter getter;
        int entry;
        uint32_t room;
        // Entry 1 holds two elements in a row, identifier then parameters, so the parameter getter
        // has to step over the 7-octet identifier to reach the n octets it is measured on.
        std::function<Bytes(size_t)> contents;  // of the entry
    } cases[] = {
        {"Get_P8_PK_Version", Get_P8_PK_Version, 0, 8, [](size_t n) { return filled(n, 0x00); }},
        {"Get_P8_PK_AlgorithmID", Get_P8_PK_AlgorithmID, 1, 32, [](size_t n) { return concat({oid(n), oid(8)}); }},
        {"Get_P8_PK_AlgorithmPARAM", Get_P8_PK_AlgorithmPARAM, 1, 32, [](size_t n) { return concat({oid(7), oid(n)}); }},
        {"Get_P8_PK_Key", Get_P8_PK_Key, 2, 1024, [](size_t n) { return filled(n, 0x30); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t n : {c.room, c.room + 1}) {
            const Bytes contents = c.contents(n);
            DerContent table[3] = {};
            table[c.entry] = DerContent{static_cast<uint32_t>(contents.size()), const_cast<uint8_t*>(contents.data())};
            Guarded out(c.room);
            uint32_t len = 0xFFFFFFFF;
            const uint32_t result = c.getter(table, out.data(), &len);
            EXPECT_TRUE(out.guards_intact()) << n;
            if (n == c.room) {
                EXPECT_EQ(result, 1u);
                EXPECT_EQ(len, n);
            } else {
                EXPECT_EQ(result, 0u);
                EXPECT_TRUE(out.untouched());
                EXPECT_EQ(len, 0xFFFFFFFFu);
            }
        }
    }
}

}  // namespace
