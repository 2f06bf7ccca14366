// SPDX-License-Identifier: Apache-2.0
// The encoders of certificate pieces: public key info, names, validity,
// dotted identifiers and extensions.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "ecpki.h"
#include "byte_runs.h"
#include "test_util.h"
#include "x509_peer.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::concat;
using ecpki::test::counting;
using ecpki::test::Guarded;
using ecpki::test::hex;
using ecpki::test::to_hex;

using SetPubkey = int32_t (*)(const unsigned char*, uint32_t, unsigned char**);

// The first call passes a null output and gets back the encoded size; the second writes through
// at, a copy of the buffer pointer, so out.data() still names the start even if the encoder moves
// at. The buffer is cut to exactly the reported size, so a single octet too many lands in a guard.
Bytes spki(SetPubkey f, const Bytes& key) {
    const int32_t size = f(key.data(), static_cast<uint32_t>(key.size()), nullptr);
    Guarded out(static_cast<size_t>(size > 0 ? size : 1));
    unsigned char* at = out.data();
    EXPECT_EQ(f(key.data(), static_cast<uint32_t>(key.size()), &at), size);
    EXPECT_TRUE(out.guards_intact());
    return Bytes(out.data(), out.data() + size);
}

TEST(PublicKeyInfo, Layouts) {
    // SM2 lengths: the bit string holds 00, 04 and 64 key octets, 66 = 42 hex. The algorithm part
    // takes 21 octets, so the outer length is 21 + 68 = 89 = 59 hex.
    const Bytes sm2_head = hex("30 59 30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 81 1C CF 55 01 82 2D 03 42 00 04");
    // The curve identifier is one octet longer here, hence 14 where SM2 has 13. With 48 key octets
    // the bit string holds 50 = 32 hex, and the whole 22 + 52 = 74 = 4A hex.
    const Bytes ecc_head = hex("30 4A 30 14 06 07 2A 86 48 CE 3D 02 01 06 09 2A 81 1C D7 63 01 01 02 01 03 32 00 04");
    const Bytes k64 = counting(0x10, 64), k48 = counting(0x10, 48);
    EXPECT_EQ(spki(Set_Pubkey_X509, k64), concat({sm2_head, k64}));
    EXPECT_EQ(spki(Set_Pubkey_192_X509, k48), concat({ecc_head, k48}));
    // An empty key is encoded, not refused: the bit string shrinks to 00 04 and the outer length
    // to 21 + 4 = 25 = 19 hex.
    EXPECT_EQ(spki(Set_Pubkey_X509, {}),
              hex("30 19 30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 81 1C CF 55 01 82 2D 03 02 00 04"));
    // A key that already has its 04 keeps it behind the added one.
    const Bytes k65 = concat({hex("04"), k64});
    const Bytes with_prefix = spki(Set_Pubkey_X509, k65);
    // 2 + 21 octets come before the bit string, which is 2 + 67 long: 92 in all, with the bit
    // string starting at offset 23.
    EXPECT_EQ(with_prefix.size(), 92u);
    EXPECT_EQ(to_hex(Bytes(with_prefix.begin() + 23, with_prefix.begin() + 29)), "03 43 00 04 04 10");

    // libcrypto reads it as an EC key on the named SM2 curve.
    EXPECT_TRUE(ecpki::test::peer_reads_public_key_info(spki(Set_Pubkey_X509, k64)));
}

TEST(PublicKeyInfo, RefusesKeysBeyondTheWorkArea) {
    const Bytes k195 = counting(0, 195), k196 = counting(0, 196);
    // Beyond 127 octets a DER length needs a second octet. The bit string holds 197 and takes 200
    // with its header; 21 for the algorithm makes 221, and the outer header of three gives 224.
    // One key octet more is refused.
    EXPECT_EQ(Set_Pubkey_X509(k195.data(), 195, nullptr), 224);
    Guarded out(300);
    unsigned char* at = out.data();
    EXPECT_EQ(Set_Pubkey_X509(k196.data(), 196, &at), -1);
    // A null key with a nonzero length is refused as well, and neither failure may touch the
    // output.
    EXPECT_EQ(Set_Pubkey_192_X509(nullptr, 5, &at), -1);
    EXPECT_TRUE(out.untouched());
}

// Builds a name and checks the contract around it: success reports the length, failure leaves both
// the buffer and len as they were. 0xDEAD is a start value far above what the 300 octet buffer
// could hold, so a stray write to len shows.
Bytes name(const char* dc, const char* c, const char* o, const char* ou, const char* cn, int expect = 1) {
    Guarded out(300);
    uint32_t len = 0xDEAD;
    EXPECT_EQ(Total_Name_Info_X509(dc, c, o, ou, cn, out.data(), &len), expect);
    EXPECT_TRUE(out.guards_intact());
    if (expect != 1) {
        EXPECT_TRUE(out.untouched());
        EXPECT_EQ(len, 0xDEADu);
        return {};
    }
    return Bytes(out.data(), out.data() + len);
}

TEST(Names, FiveAttributesInOrder) {
    const Bytes n = name("dc1", "CN", "Org", "Unit", "Common Name");
    // An attribute costs its value plus 11 octets of framing, or 18 for DC with its longer
    // identifier: 21 + 13 + 14 + 15 + 22 = 85 = 55 hex, and two more for the outer header.
    ASSERT_EQ(n.size(), 87u);
    const Bytes head = hex("30 55 31 13 30 11 06 0A 09 92 26 89 93 F2 2C 64 01 19 16 03 64 63 31 "
                           "31 0B 30 09 06 03 55 04 06 13 02 43 4E");
    EXPECT_EQ(Bytes(n.begin(), n.begin() + static_cast<long>(head.size())), head);
    const Bytes tail = concat({hex("31 14 30 12 06 03 55 04 03 14 0B"), Bytes{'C', 'o', 'm', 'm', 'o', 'n', ' ', 'N', 'a', 'm', 'e'}});
    EXPECT_EQ(Bytes(n.end() - static_cast<long>(tail.size()), n.end()), tail);

    EXPECT_EQ(ecpki::test::peer_name_line(n), "/DC=dc1/C=CN/O=Org/OU=Unit/CN=Common Name");
}

TEST(Names, EmptyAndLongestValues) {
    const Bytes empty = name("", "", "", "", "");
    // Framing alone: 18 + 4 * 11 + 2. An empty string still yields its attribute, with a value of
    // length zero.
    ASSERT_EQ(empty.size(), 64u);
    const std::string text = to_hex(empty);
    for (const char* s : {"16 00", "13 00", "14 00"}) EXPECT_NE(text.find(s), std::string::npos) << s;

    const std::string v34(34, 'x'), v35(35, 'x');
    // Zeroed first, so that a null pointer in a slot afterwards proves that the call left it
    // unfilled.
    NameInfoTable table = {};
    const auto* value = reinterpret_cast<const unsigned char*>(v34.data());
    ASSERT_EQ(SetName_Info_X509(table, 0, value, 34), 1);
    ASSERT_EQ(SetName_Info_X509(table, 4, value, 34), 1);
    // The lengths are framing plus value: 18 + 34 for DC in slot 0, 11 + 34 for CN in slot 4.
    EXPECT_EQ(table[0].length, 52u);
    EXPECT_EQ(table[4].length, 45u);
    EXPECT_EQ(to_hex(table[4].bytes, 11), "31 2B 30 29 06 03 55 04 03 14 22");
    EXPECT_EQ(Bytes(table[4].bytes + 11, table[4].bytes + 45), Bytes(v34.begin(), v34.end()));
    // The slot's buffer is allocated by SetName_Info_X509 and belongs to the caller, who releases
    // it with free.
    free(table[0].bytes);
    free(table[4].bytes);

    // One character over the limit fails and leaves the slot null, so there is nothing to free.
    EXPECT_EQ(SetName_Info_X509(table, 1, reinterpret_cast<const unsigned char*>(v35.data()), 35), -1);
    EXPECT_EQ(table[1].bytes, nullptr);
    // A single overlong value fails the whole name, even with the other four acceptable.
    name(v35.c_str(), "", "", "", "", -1);
}

TEST(Names, RefusedArguments) {
    NameInfoTable table = {};
    // Index 5 is the first past the table. A bad index gives 0, while an overlong value in a good
    // slot gives -1; callers can tell them apart.
    EXPECT_EQ(SetName_Info_X509(table, 5, reinterpret_cast<const unsigned char*>("x"), 1), 0);
    // The largest index would become -1 if it were ever compared as a signed number, and so pass a
    // plain upper bound test.
    EXPECT_EQ(SetName_Info_X509(table, 0xFFFFFFFFu, nullptr, 0), 0);
    for (const auto& slot : table) {
        EXPECT_EQ(slot.length, 0u);
        EXPECT_EQ(slot.bytes, nullptr);
    }
    name(nullptr, nullptr, nullptr, nullptr, nullptr, -1);
    // One null among the five is enough to refuse, unlike an empty string, which is encoded.
    name("dc", "CN", nullptr, "Unit", "cn", -1);
}

TEST(Validity, TwoUtcTimes) {
    // 32 octets for the result and two to spare; the spare ones must still hold the fill value A5
    // at the end.
    Guarded out(34);
    uint32_t len = 0;
    ASSERT_EQ(Time_Info_X509("20230101000000Z", "20491231235959Z", out.data(), &len), 1);
    // Each time is 17 0D and 13 characters, 15 octets. Two make 30 = 1E hex, plus the outer header
    // of two. The second time therefore starts at offset 17 and its text at 19.
    ASSERT_EQ(len, 32u);
    const std::string b(reinterpret_cast<char*>(out.data()), 32);
    EXPECT_EQ(to_hex(out.data(), 4), "30 1E 17 0D");
    EXPECT_EQ(b.substr(4, 13), "230101000000Z");
    EXPECT_EQ(to_hex(out.data() + 17, 2), "17 0D");
    EXPECT_EQ(b.substr(19, 13), "491231235959Z");
    EXPECT_EQ(to_hex(out.data() + 32, 2), "A5 A5");
    EXPECT_TRUE(out.guards_intact());
}

// A time text is written only when it is exactly YYYYMMDDHHMMSSZ, a real
// date and time, in a year UTCTime can carry (its two digits read as 1950
// to 2049); anything else gives the failure result with nothing written,
// whichever of the two times it is.
TEST(Validity, TimeTextsAreRealDatesUtcTimeCanCarry) {
    // The two failure codes differ: -2 is a well-formed, real date whose year UTCTime cannot
    // carry, -1 is a text of the wrong form or a date or time that does not exist.
    const struct {
        const char* text;
        int result;
    } cases[] = {
        {"20230101000000Z", 1},
        {"19500101000000Z", 1},  // the earliest year UTCTime carries
        {"19991231235959Z", 1},
        {"20491231235959Z", 1},  // the latest
        {"20000229120000Z", 1},  // 2000 is a leap year
        {"20240229000000Z", 1},
        {"20230131000000Z", 1},
        {"20230430235959Z", 1},
        {"19491231235959Z", -2},  // would read back as 2049
        {"19000101000000Z", -2},  // would read back as 2000
        {"00000101000000Z", -2},
        {"20500101000000Z", -2},
        {"99991231235959Z", -2},
        {"20231301000000Z", -1},
        {"20230001000000Z", -1},
        {"20230100000000Z", -1},
        {"20230132000000Z", -1},
        {"20230229000000Z", -1},  // 2023 is not a leap year
        {"19000229000000Z", -1},  // nor is 1900
        {"20230431000000Z", -1},
        {"20230101240000Z", -1},
        {"20230101006000Z", -1},
        {"20230101000060Z", -1},
        {"2023010100000aZ", -1},
        {"2023-101000000Z", -1},
        {"+0230101000000Z", -1},
        {" 0230101000000Z", -1},
        {"20230101000000z", -1},
        {"202301010000000", -1},
        {"2023010100000Z", -1},
        {"20230101000000ZZ", -1},
        {"230101000000Z", -1},  // already the UTCTime form
        {"", -1},
    };
    const char* const valid = "20230601120000Z";
    for (const auto& c : cases) {
        for (const bool as_not_after : {false, true}) {
            SCOPED_TRACE(std::string(c.text) + (as_not_after ? " as notAfter" : " as notBefore"));
            // The other time is a fixed good one, so the result depends on the text under test.
            // The two are not compared with each other: 2049 as notBefore with 2023 as notAfter
            // still gives 1.
            const char* before = as_not_after ? valid : c.text;
            const char* after = as_not_after ? c.text : valid;
            Guarded out(40);
            uint32_t len = 7;
            ASSERT_EQ(Time_Info_X509(before, after, out.data(), &len), c.result);
            if (c.result != 1) {
                // With a bad notAfter this also shows that the good notBefore was not written
                // ahead of the failure.
                EXPECT_TRUE(out.untouched());
                EXPECT_EQ(len, 7u);
                continue;
            }
            ASSERT_EQ(len, 32u);
            const std::string b(reinterpret_cast<char*>(out.data()), 32);
            EXPECT_EQ(to_hex(out.data(), 4), "30 1E 17 0D");
            // UTCTime drops the century, so the expected text is the input from its third
            // character: 20230101000000Z becomes 230101000000Z.
            EXPECT_EQ(b.substr(4, 13), before + 2);
            EXPECT_EQ(b.substr(19, 13), after + 2);
            EXPECT_TRUE(out.guards_intact());
        }
    }
}

TEST(Validity, NullArgumentsWriteNothing) {
    Guarded out(40);
    uint32_t len = 7;
    EXPECT_EQ(Time_Info_X509(nullptr, "20230101000000Z", out.data(), &len), -1);
    EXPECT_EQ(Time_Info_X509("20230101000000Z", nullptr, out.data(), &len), -1);
    // With a null output the length must stay unwritten too, which the check of len below covers.
    EXPECT_EQ(Time_Info_X509("20230101000000Z", "20230101000000Z", nullptr, &len), -1);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(len, 7u);
}

TEST(ObjectIdentifierText, Conversions) {
    // Results: 0 is success, -1 a null pointer or a capacity too small to try, -2 a text that is
    // not an accepted identifier, -3 an element that does not fit. At least three arcs are needed,
    // and the largest arc taken is 4294967294. In the first octet 1.2 becomes 40 + 2 = 2A hex and
    // 2.39 becomes 80 + 39 = 77 hex; 128 then needs two octets, 81 00.
    const struct {
        const char* text;
        int capacity;
        int result;
        const char* element;
    } cases[] = {
        {"1.3.6.1.5.5.7.3.8", 100, 0, "06 08 2B 06 01 05 05 07 03 08"},
        {"1.2.0", 100, 0, "06 02 2A 00"},
        {"1.2.4294967294", 100, 0, "06 06 2A 8F FF FF FF 7E"},
        {"2.5.29.37", 100, 0, "06 03 55 1D 25"},
        {"0.9.2342.19200300.100.1.25", 100, 0, "06 0A 09 92 26 89 93 F2 2C 64 01 19"},
        {"2.39.127.128", 100, 0, "06 04 77 7F 81 00"},
        {"1.2.3.4", 5, 0, "06 03 2A 03 04"},
        {"2.999.1", 100, -2, nullptr},
        {"3.1.1", 100, -2, nullptr},
        {"1.40.1", 100, -2, nullptr},
        {"1.2", 100, -2, nullptr},
        {"1.02.3", 100, -2, nullptr},
        {"1..2", 100, -2, nullptr},
        {"1.2.", 100, -2, nullptr},
        {"1.2.3 ", 100, -2, nullptr},
        {"1.2.+3", 100, -2, nullptr},
        {"1.2.a", 100, -2, nullptr},
        {"", 100, -2, nullptr},
        {"1.2.4294967295", 100, -2, nullptr},
        {"1.2.99999999999", 100, -2, nullptr},
        {"1.2.840.113549.1.9.14", 8, -3, nullptr},
        {"1.2.3.4", 4, -3, nullptr},
        {"1.2.3.4", 2, -1, nullptr},
        {"1.2.3.4", -5, -1, nullptr},
    };
    for (const auto& c : cases) {
        Guarded out(140);
        EXPECT_EQ(Oid_To_Asn1(c.text, c.capacity, out.data()), c.result) << c.text << " / " << c.capacity;
        EXPECT_TRUE(out.guards_intact());
        if (c.element != nullptr) {
            const Bytes want = hex(c.element);
            EXPECT_EQ(Bytes(out.data(), out.data() + want.size()), want) << c.text;
            // The octet right behind the element keeps its fill, so success writes no terminator
            // or padding there.
            EXPECT_EQ(out.data()[want.size()], 0xA5) << c.text;
        } else if (c.result == -1) {
            // -1 comes before any write, whereas -2 and -3 clear the first octet, so a caller who
            // ignores the result does not find an identifier tag there.
            EXPECT_TRUE(out.untouched());
        } else {
            EXPECT_EQ(out.data()[0], 0) << c.text;
        }
    }
    EXPECT_EQ(Oid_To_Asn1(nullptr, 100, hex("00").data()), -1);
    EXPECT_EQ(Oid_To_Asn1("1.2.3", 100, nullptr), -1);
}

TEST(ObjectIdentifierText, ContentNeverOutgrowsItsOneLengthOctet) {
    // 1.2 followed by 127 one-octet arcs is the longest element one length
    // octet can describe; one arc more cannot fit, whatever the capacity.
    std::string text = "1.2";
    // 1.2 folds into the single octet 2A, so 126 arcs of one octet each bring the content to 127 =
    // 7F hex. The element is 129 octets long, and index 129 is the first one behind it.
    for (int i = 0; i < 126; ++i) text += ".5";
    Guarded out(1000);
    ASSERT_EQ(Oid_To_Asn1(text.c_str(), 1000, out.data()), 0);
    EXPECT_EQ(to_hex(out.data(), 2), "06 7F");
    EXPECT_EQ(out.data()[129], 0xA5);
    text += ".5";
    // Content of 128 would need the two-octet length 81 80, so this is -3 although the capacity of
    // 1000 is ample.
    EXPECT_EQ(Oid_To_Asn1(text.c_str(), 1000, out.data()), -3);
    EXPECT_EQ(out.data()[0], 0);
}

TEST(Records, LayoutOfNameTableAndExtensionIdentifier) {
    // Callers fill and read these records directly, so the offsets are part of the interface.
    // length is padded up to pointer size, which makes the table 80 octets with 8-octet pointers
    // and 40 with 4-octet ones.
    EXPECT_EQ(offsetof(NameInfo, length), 0u);
    EXPECT_EQ(offsetof(NameInfo, bytes), sizeof(void*));
    EXPECT_EQ(sizeof(NameInfoTable), 5 * 2 * sizeof(void*));
    EXPECT_EQ(offsetof(ExtenObj, user_value), 0u);
    EXPECT_EQ(offsetof(ExtenObj, oid_len), 4u);
    EXPECT_EQ(offsetof(ExtenObj, oid), 8u);
    // 8 octets of header leave 100 for the encoded identifier.
    EXPECT_EQ(sizeof(ExtenObj), 108u);
    EXPECT_EQ(sizeof(CheckFields), 2 * sizeof(DerField));
}

TEST(Extensions, IdentifierValueAndField) {
    ExtenObj obj;
    // Filled with EE so that the fields checked below must have been set by the call. oid_len
    // counts the tag and length octets too: 5 for 06 03 55 1D 25.
    memset(&obj, 0xEE, sizeof obj);
    ASSERT_EQ(Creat_Exten_Obj(&obj, "2.5.29.37", 77), 1);
    EXPECT_EQ(obj.user_value, 77u);
    EXPECT_EQ(obj.oid_len, 5u);
    EXPECT_EQ(to_hex(obj.oid, 5), "06 03 55 1D 25");

    Guarded ext(20);
    uint32_t ext_len = 0;
    ASSERT_EQ(Exten_Info_X509(&obj, "abc", ext.data(), &ext_len), 1);
    ASSERT_EQ(ext_len, 14u);
    // The text becomes an IA5String inside the OCTET STRING: 16 03 and three letters are 5 octets,
    // 04 05 adds two, the identifier five, so the sequence holds 12 = 0C hex.
    EXPECT_EQ(to_hex(ext.data(), 14), "30 0C 06 03 55 1D 25 04 05 16 03 61 62 63");
    EXPECT_TRUE(ext.guards_intact());

    Guarded field(20);
    uint32_t field_len = 0;
    ASSERT_EQ(Total_Exten_Info_X509(ext.data(), 14, field.data(), &field_len), 1);
    ASSERT_EQ(field_len, 18u);
    // Two wrappers of two octets each go round the extension: 30 0E for the list and A3 10 for the
    // field, 14 + 4 = 18.
    EXPECT_EQ(to_hex(field.data(), 18), "A3 10 30 0E " + to_hex(ext.data(), 14));
    EXPECT_TRUE(field.guards_intact());
}

TEST(Extensions, LongestValuesAndRefusals) {
    ExtenObj obj;
    ASSERT_EQ(Creat_Exten_Obj(&obj, "1.3.6.1.5.5.7.3.8", 0), 1);
    const std::string v98(98, 'v'), v99(99, 'v');
    Bytes ext(300, 0);
    uint32_t len = 0;
    ASSERT_EQ(Exten_Info_X509(&obj, v98.c_str(), ext.data(), &len), 1);
    // 98 characters and their two header octets make 100, the most the OCTET STRING is given here;
    // 10 + 2 + 100 = 112 = 70 hex. 99 characters are refused, though every length would still fit
    // one octet.
    EXPECT_EQ(len, 2 + 10 + 2 + 100u);
    EXPECT_EQ(to_hex(ext.data(), 3), "30 70 06");

    Guarded out(600);
    uint32_t out_len = 9;
    EXPECT_EQ(Exten_Info_X509(&obj, v99.c_str(), out.data(), &out_len), -1);
    EXPECT_EQ(Exten_Info_X509(nullptr, "abc", out.data(), &out_len), -1);
    EXPECT_EQ(Exten_Info_X509(&obj, nullptr, out.data(), &out_len), -1);
    // Just filler, not a list of real extensions: 508 octets of it are accepted below, so the
    // encoder wraps the content without parsing it.
    const Bytes exts(509, 0x30);
    EXPECT_EQ(Total_Exten_Info_X509(exts.data(), 509, out.data(), &out_len), -1);
    EXPECT_EQ(Total_Exten_Info_X509(nullptr, 0, out.data(), &out_len), -1);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(out_len, 9u);

    ASSERT_EQ(Total_Exten_Info_X509(exts.data(), 508, out.data(), &out_len), 1);
    EXPECT_EQ(out_len, 516u);
    // 508 = 01FC hex needs a four-octet header, giving 512 = 0200 hex, and the outer header adds
    // four more: 516.
    EXPECT_EQ(to_hex(out.data(), 8), "A3 82 02 00 30 82 01 FC");

    // obj held a good identifier until now. A failed call resets oid_len to 0, so the old one
    // cannot be used by mistake.
    EXPECT_EQ(Creat_Exten_Obj(&obj, "1.2", 5), -1);
    EXPECT_EQ(obj.oid_len, 0u);
    EXPECT_EQ(Creat_Exten_Obj(nullptr, "1.2.3", 5), -1);
}

}  // namespace
