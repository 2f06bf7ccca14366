// SPDX-License-Identifier: Apache-2.0
// The walkers of the reader over written files: the PFX and its
// AuthenticatedSafe with their getters, and the bag extraction from the
// decrypted PrivateKeyInfo and certificate SafeContents.
#include <gtest/gtest.h>

#include "der_tree.h"
#include "p12_test_util.h"

namespace {

using namespace ecpki::test;
using namespace ecpki::test::p12;

// What one getter call gave back. `content` stays empty both when the getter wrote a length of 0
// and when it wrote none, so a test that cares also looks at `result`.
struct Got {
    uint32_t result = 0;
    uint8_t tag = 0;
    Bytes content;
};

template <typename Getter>
Got get(Getter getter, const DerField* table) {
    Guarded out(4096);
    // A marker no getter would write as a length. If it is still there after the call, nothing was
    // delivered and `content` is not filled from the area.
    uint32_t len = 0xFFFFFFFF;
    Got g;
    g.result = getter(table, out.data(), &len, &g.tag);
    EXPECT_TRUE(out.guards_intact());
    if (len != 0xFFFFFFFF) g.content.assign(out.data(), out.data() + len);
    return g;
}

// A file written once per test suite, and the pieces the walks found.
class P12Parse : public testing::Test {
protected:
    // The writer runs once and the tests share its two files, so a test must copy a file before
    // altering it, as SizesThatDoNotAddUp does.
    static void SetUpTestSuite() {
        const Sm2Fixtures sm2;
        // Without a CA and a name, and with the MAC count left out of the MacData. The second file
        // has a CA, the name "Ab" and a MAC count of 2048, so the optional parts are present
        // there.
        plain_file = new Bytes(write_p12(temp_path("plain.p12"), sm2.cert, sm2.key, nullptr, "pw", nullptr));
        named_file = new Bytes(write_p12(temp_path("named.p12"), sm2.cert, sm2.key, &sm2.ca, "pw", "Ab", 0, 2048));
    }
    static void TearDownTestSuite() {
        delete plain_file;
        delete named_file;
    }
    // Pointers, because the bytes exist only between set-up and tear-down of the suite.
    static Bytes* plain_file;
    static Bytes* named_file;

    // Unpacks `file` into the tables; the AuthenticatedSafe copy is `safe`.
    void unpack(const Bytes& file) {
        // These three areas are compared and dropped. `safe` is a member instead, so the copy
        // outlives this call together with the `auth` table that was built from it.
        Guarded version(10), type(32), mac(1024);
        safe = Guarded(3072);
        uint32_t lens[4] = {};
        // The ASSERT macros return from the function they stand in, which is why this helper is
        // void. A failure ends unpack() but not the test that called it.
        ASSERT_EQ(UnPack_P12(file.data(), static_cast<uint32_t>(file.size()), version.data(), &lens[0], type.data(),
                             &lens[1], safe.data(), &lens[2], mac.data(), &lens[3], pfx),
                  1u);
        EXPECT_TRUE(version.guards_intact() && type.guards_intact() && safe.guards_intact() && mac.guards_intact());
        EXPECT_EQ(to_hex(version.data(), lens[0]), "02 01 03");
        EXPECT_EQ(to_hex(type.data(), lens[1]), "06 09 2A 86 48 86 F7 0D 01 07 01");
        // Entry 2 of the table is the AuthenticatedSafe and entry 3 the MacData; each copy must
        // equal the stretch its entry describes.
        EXPECT_EQ(Bytes(safe.data(), safe.data() + lens[2]), Bytes(pfx[2].start, pfx[2].start + pfx[2].length));
        EXPECT_EQ(Bytes(mac.data(), mac.data() + lens[3]), Bytes(pfx[3].start, pfx[3].start + pfx[3].length));
        // The second walk starts from the copy and its reported length, as the AuthenticatedSafe
        // is a structure of its own inside the OCTET STRING.
        ASSERT_EQ(UnPack_AUTH_SAFE_BAG(safe.data(), lens[2], auth), 1u);
    }

    // Both tables start zeroed, so their entries have null pointers until a walk fills them.
    PfxFields pfx{};
    AuthSafeFields auth{};
    // A placeholder of one byte; unpack() replaces it with the 3072-byte area.
    Guarded safe{1};
};
Bytes* P12Parse::plain_file = nullptr;
Bytes* P12Parse::named_file = nullptr;

TEST_F(P12Parse, ValueGetters) {
    // An empty file means that the writer already failed in the set-up, and the walks below would
    // say nothing about the reader.
    ASSERT_FALSE(plain_file->empty());
    unpack(*plain_file);
    // Each row names the table its getter reads: `pfx` for the outer file and its MacData, `auth`
    // for the two ContentInfos. The expected content is the bare value, so the OIDs lack their 06
    // and length.
    const struct {
        const char* what;
        uint32_t (*getter)(const DerField*, unsigned char*, uint32_t*, unsigned char*);
        const DerField* table;
        uint8_t tag;
        const char* content;  // nullptr: only the length below is checked
        // 0 means that the length is not compared. The certificate ciphertext has such a row and
        // is only required to be a multiple of 8 below.
        size_t length;
    } cases[] = {
        {"version", GetVersion_P12, pfx, 0x02, "03", 1},
        {"authSafe type", GetP7DataID_P12, pfx, 0x06, "2A 86 48 86 F7 0D 01 07 01", 9},
        {"encrypted data type", GetP7EnDataID_P12, auth, 0x06, "2A 86 48 86 F7 0D 01 07 06", 9},
        {"encrypted content type", GetP7DataID_1_P12, auth, 0x06, "2A 86 48 86 F7 0D 01 07 01", 9},
        {"RC2 algorithm", GetRc2Alg_P12, auth, 0x06, "2A 86 48 86 F7 0D 01 0C 01 06", 10},
        {"RC2 salt", GetRc2Salt_P12, auth, 0x04, nullptr, 8},
        {"RC2 count", GetRc2Iter_P12, auth, 0x02, "08 00", 2},
        {"certificate ciphertext", GetCertData_P12, auth, 0x80, nullptr, 0},
        {"key content type", GetP7DataID_2_P12, auth, 0x06, "2A 86 48 86 F7 0D 01 07 01", 9},
        {"key bag type", Get8ShroudedKeyBagID_P12, auth, 0x06, "2A 86 48 86 F7 0D 01 0C 0A 01 02", 11},
        {"3DES algorithm", Get3DesAlg_P12, auth, 0x06, "2A 86 48 86 F7 0D 01 0C 01 03", 10},
        {"3DES salt", Get3DesSalt_P12, auth, 0x04, nullptr, 8},
        {"3DES count", Get3DesIter_P12, auth, 0x02, "08 00", 2},
        {"key ciphertext", GetPrikeyData_P12, auth, 0x04, nullptr, 144},
        {"MAC algorithm", GetMacAlg_P12, pfx, 0x06, "2B 0E 03 02 1A", 5},
        {"MAC", GetMacValue_P12, pfx, 0x04, nullptr, 20},
        {"MAC salt", GetMacSalt_P12, pfx, 0x04, nullptr, 8},
        {"MAC count left out", GetMacIter_P12, pfx, 0x02, "01", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Got g = get(c.getter, c.table);
        EXPECT_EQ(g.result, 1u);
        EXPECT_EQ(g.tag, c.tag);
        if (c.content != nullptr) EXPECT_EQ(to_hex(g.content), c.content);
        if (c.length != 0) EXPECT_EQ(g.content.size(), c.length);
    }
    // The two encryptions draw their salts separately.
    EXPECT_NE(get(GetRc2Salt_P12, auth).content, get(Get3DesSalt_P12, auth).content);
    EXPECT_EQ(get(GetCertData_P12, auth).content.size() % 8, 0u);

    // From here on the tables are cleared. The loop runs the same getters once more, and each must
    // now report 0 instead of old content.
    End_AUTH_SAFE_BAG(auth);
    End_P12(pfx);
    for (const auto& c : cases) EXPECT_EQ(get(c.getter, c.table).result, 0u) << c.what;
}

TEST_F(P12Parse, MacCountAndAttributes) {
    ASSERT_FALSE(named_file->empty());
    unpack(*named_file);
    // The count differs from the default, so it is read from the file here, whereas the plain file
    // yields 1 with no INTEGER present.
    EXPECT_EQ(to_hex(get(GetMacIter_P12, pfx).content), "08 00");

    uint32_t count = 0;
    ASSERT_EQ(Get_Attr_Count_P12(auth, &count), 1u);
    // These are the attributes of the key bag, localKeyId first and friendlyName second. Those of
    // the certificate bags lie inside the ciphertext, where this walk cannot see them.
    EXPECT_EQ(count, 2u);
    const Sm2Fixtures sm2;
    EXPECT_EQ(get(GetLocalKeyID_P12, auth).content, hex("2A 86 48 86 F7 0D 01 09 15"));
    // The key bag carries the id of the user certificate, which ties the two together.
    EXPECT_EQ(get(GetLocalKeyData_P12, auth).content, key_id_of(sm2.cert));
    EXPECT_EQ(get(GetFriendNameID_P12, auth).content, hex("2A 86 48 86 F7 0D 01 09 14"));
    const Got name = get(GetFriendNameData_P12, auth);
    EXPECT_EQ(name.tag, 0x1E);
    EXPECT_EQ(to_hex(name.content), "00 41 00 62");

    // 16 bytes hold the 9-byte types and the 4-byte name but not the 20-byte key id. With the
    // table filled, attribute 0 may therefore only be asked for with a null value pointer.
    uint8_t type[16], value[16], type_tag = 0, value_tag = 0;
    uint32_t type_len = 0, value_len = 0;
    ASSERT_EQ(GetName_Attr_TypeAndValue_P12(auth, 1, type, &type_len, &type_tag, value, &value_len, &value_tag), 1u);
    EXPECT_EQ(Bytes(type, type + type_len), hex("2A 86 48 86 F7 0D 01 09 14"));
    EXPECT_EQ(value_tag, 0x1E);
    EXPECT_EQ(value_len, 4u);
    // Null outputs are skipped; an index past the last attribute finds none.
    EXPECT_EQ(GetName_Attr_TypeAndValue_P12(auth, 0, nullptr, nullptr, nullptr, nullptr, &value_len, nullptr), 1u);
    // The length is delivered even though the value itself was not asked for.
    EXPECT_EQ(value_len, 20u);
    EXPECT_EQ(GetName_Attr_TypeAndValue_P12(auth, 2, type, &type_len, &type_tag, value, &value_len, &value_tag), 0u);

    End_AUTH_SAFE_BAG(auth);
    // With the table cleared, these getters return a code of their own instead of 0: one for the
    // count, one for both localKeyId getters and one for the name. Callers must test for 1, since
    // any non-zero test would take the codes for success. The lookup by index returns plain 0.
    EXPECT_EQ(Get_Attr_Count_P12(auth, &count), 0x11000006u);
    EXPECT_EQ(get(GetLocalKeyID_P12, auth).result, 0x11000007u);
    EXPECT_EQ(get(GetLocalKeyData_P12, auth).result, 0x11000007u);
    EXPECT_EQ(get(GetFriendNameID_P12, auth).result, 0x11000008u);
    EXPECT_EQ(GetName_Attr_TypeAndValue_P12(auth, 0, type, &type_len, &type_tag, value, &value_len, &value_tag), 0u);
}

TEST_F(P12Parse, OneAttribute) {
    unpack(*plain_file);
    uint32_t count = 0;
    ASSERT_EQ(Get_Attr_Count_P12(auth, &count), 1u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(get(GetLocalKeyData_P12, auth).content.size(), 20u);
    // A missing name gives the same code as a cleared table, so the code alone does not tell the
    // two apart.
    EXPECT_EQ(get(GetFriendNameData_P12, auth).result, 0x11000008u);
    EXPECT_EQ(get(GetFriendNameID_P12, auth).result, 0x11000008u);
}

TEST_F(P12Parse, SizesThatDoNotAddUp) {
    // The outer lengths still describe the file without this byte, so the walk itself goes through
    // and only the comparison with the given size fails.
    Bytes longer = *plain_file;
    longer.push_back(0x00);
    Guarded version(10), type(32), safe_copy(3072), mac(1024);
    uint32_t lens[4] = {};
    EXPECT_EQ(UnPack_P12(longer.data(), static_cast<uint32_t>(longer.size()), version.data(), &lens[0], type.data(),
                         &lens[1], safe_copy.data(), &lens[2], mac.data(), &lens[3], pfx),
              0u);
    EXPECT_NE(pfx[3].start, nullptr) << "the table is filled all the same";
    // This uses entry 2 after the refused call above, which works because that refusal leaves the
    // table filled.
    Bytes safe_longer(pfx[2].start, pfx[2].start + pfx[2].length);
    safe_longer.push_back(0x00);
    EXPECT_EQ(UnPack_AUTH_SAFE_BAG(safe_longer.data(), static_cast<uint32_t>(safe_longer.size()), auth), 0u);
    EXPECT_NE(auth[8].start, nullptr);

    // An AuthenticatedSafe larger than its 3072-byte copy: refused, nothing
    // copied, table cleared.
    const Bytes id_data = hex("06 09 2A 86 48 86 F7 0D 01 07 01");
    // The inner SEQUENCE has 3070 bytes of content and a 4-byte header, 3074 in all and so 2 more
    // than the copy can take. The lengths are consistent, so size is the only reason to refuse.
    const Bytes big = tlv(0x30, concat({hex("02 01 03"),
                                        tlv(0x30, concat({id_data, tlv(0xA0, tlv(0x04, tlv(0x30, Bytes(3070, 0))))})),
                                        tlv(0x30, Bytes(10, 0))}));
    // New areas, because the refused call above may have written to the others and untouched()
    // needs areas no call has used.
    Guarded big_version(10), big_type(32), big_safe(3072), big_mac(1024);
    EXPECT_EQ(UnPack_P12(big.data(), static_cast<uint32_t>(big.size()), big_version.data(), &lens[0], big_type.data(),
                         &lens[1], big_safe.data(), &lens[2], big_mac.data(), &lens[3], pfx),
              0u);
    EXPECT_TRUE(big_safe.untouched() && big_safe.guards_intact() && big_version.untouched() && big_mac.untouched());
    // Unlike the trailing byte, this refusal clears the table, so its entries must not be used
    // afterwards.
    EXPECT_EQ(pfx[0].start, nullptr);
}

TEST(P12Bags, PrivateKeyInfoBackToTheEcPrivateKey) {
    const Sm2Fixtures sm2;
    const Ecc192Fixtures ecc;
    // Both keys run through the same steps; comparing the pointer with &sm2.key picks the expected
    // values of the curve.
    for (const Bytes* key : {&sm2.key, &ecc.key}) {
        uint8_t area[400];
        unsigned char* p = area;
        uint32_t len = 0;
        // pack_key reports success with 0, the unpacking functions below with 1.
        ASSERT_EQ(pack_key(key->data(), static_cast<uint32_t>(key->size()), &p, &len), 0);
        const Bytes p8(area, area + len);

        P8KeyFields table{};
        ASSERT_EQ(Unpack_P8_PrivateKey(p8.data(), len, table), 1u);
        uint8_t out[300];
        uint32_t n = 0;
        ASSERT_EQ(Get_P8_PK_Version(table, out, &n), 1u);
        EXPECT_EQ(to_hex(out, n), "00");
        ASSERT_EQ(Get_P8_PK_AlgorithmID(table, out, &n), 1u);
        EXPECT_EQ(to_hex(out, n), "2A 86 48 CE 3D 02 01");
        ASSERT_EQ(Get_P8_PK_AlgorithmPARAM(table, out, &n), 1u);
        // The curve is read from the AlgorithmIdentifier, the one place that still names it once
        // the inner key has lost its [0].
        EXPECT_EQ(Bytes(out, out + n), key == &sm2.key ? hex("2A 81 1C CF 55 01 82 2D") : hex("2A 81 1C D7 63 01 01 02 01"));
        ASSERT_EQ(Get_P8_PK_Key(table, out, &n), 1u);
        // The dropped element is A0, a length and the curve OID: 2 + 2 + 8 = 12 bytes for the
        // 8-byte OID, 13 for the 9-byte one. The header of the inner SEQUENCE keeps its 2 bytes,
        // as its content is below 128 bytes either way.
        EXPECT_EQ(n, key->size() - (key == &sm2.key ? 12 : 13)) << "the inner key has no [0] parameters";
        End_P8_PrivateKey(table);
        EXPECT_EQ(Get_P8_PK_Version(table, out, &n), 0u);
        EXPECT_EQ(Get_P8_PK_AlgorithmPARAM(table, out, &n), 0u);

        Guarded ec(300);
        uint32_t ec_len = 0;
        // The conversion puts the curve back as [0], so the result must equal the key that went
        // into pack_key, byte for byte.
        ASSERT_EQ(P8toP12_PriKey(p8.data(), len, ec.data(), &ec_len), 1u);
        EXPECT_EQ(Bytes(ec.data(), ec.data() + ec_len), *key);
        EXPECT_TRUE(ec.guards_intact());

        // One byte appended.
        Bytes longer = p8;
        longer.push_back(0x00);
        EXPECT_EQ(Unpack_P8_PrivateKey(longer.data(), len + 1, table), 0u);
        // A new area, as `ec` already holds the converted key and could not show that nothing was
        // written.
        Guarded refused(300);
        EXPECT_EQ(P8toP12_PriKey(longer.data(), len + 1, refused.data(), &ec_len), 0u);
        EXPECT_TRUE(refused.untouched() && refused.guards_intact());
    }
}

TEST(P12Bags, CertificatesOfTheSafeContents) {
    const Sm2Fixtures sm2;
    // Builds a plaintext SafeContents with the writer's own function, so the extraction can be
    // tested without encryption and password.
    auto safe_of = [](const Bytes& cert, const Bytes* ca) {
        uint8_t area[2048];
        unsigned char* p = area;
        uint32_t len = 0;
        EXPECT_EQ(pack_usercert_cacert(cert.data(), static_cast<uint32_t>(cert.size()), ca ? ca->data() : nullptr,
                                       ca ? static_cast<uint32_t>(ca->size()) : 0, "x", &p, &len),
                  0);
        return Bytes(area, area + len);
    };
    struct Out {
        uint32_t result;
        Bytes first, second;
        bool second_untouched, guards;
    };
    // Runs the extraction once, with or without the second output. Without it both the pointer and
    // the length are null, and the local area and 0xFFFF marker must stay as they were.
    auto bag_info = [](const Bytes& safe, bool two) {
        Guarded first(2048), second(2048);
        uint32_t l1 = 0, l2 = 0xFFFF;
        Out o;
        o.result = Cert_BagInfo(safe.data(), static_cast<uint32_t>(safe.size()), first.data(), &l1,
                                two ? second.data() : nullptr, two ? &l2 : nullptr);
        // A result of 0 still counts here, because the certificates are copied before the sizes
        // are compared. Anything above 1 is taken as an error code, and `first` stays empty.
        o.first.assign(first.data(), first.data() + (o.result <= 1 ? l1 : 0));
        // Both the area and the length have to be unused; a length of 0 written for a missing CA
        // already counts as touched.
        o.second_untouched = second.untouched() && l2 == 0xFFFF;
        if (l2 != 0xFFFF) o.second.assign(second.data(), second.data() + l2);
        o.guards = first.guards_intact() && second.guards_intact();
        return o;
    };
    const Bytes both = safe_of(sm2.cert, &sm2.ca), alone = safe_of(sm2.cert, nullptr);

    Out o = bag_info(both, true);
    EXPECT_EQ(o.result, 1u);
    EXPECT_EQ(o.first, sm2.cert);
    EXPECT_EQ(o.second, sm2.ca);
    o = bag_info(both, false);
    EXPECT_EQ(o.result, 1u);
    EXPECT_EQ(o.first, sm2.cert);
    EXPECT_TRUE(o.second_untouched);
    o = bag_info(alone, true);
    EXPECT_EQ(o.result, 1u);
    EXPECT_EQ(o.first, sm2.cert);
    // The length was written, as 0, so a caller can tell that there is no CA without presetting
    // it.
    EXPECT_FALSE(o.second_untouched);
    EXPECT_TRUE(o.second.empty()) << "no CA bag: second length 0";

    // One byte appended: 0, the certificates copied all the same.
    Bytes longer = both;
    // The byte lies after the outer SEQUENCE, so both bags can still be read in full.
    longer.push_back(0x00);
    o = bag_info(longer, true);
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.first, sm2.cert);
    // A certificate above the 2048-byte outputs: nothing copied.
    const Bytes cert_bag_oid = hex("06 0B 2A 86 48 86 F7 0D 01 0C 0A 01 03");
    const Bytes x509_oid = hex("06 0A 2A 86 48 86 F7 0D 01 09 16 01");
    // One bag built by hand with the nesting pack_cert produces, around 2049 bytes. Writing it by
    // hand is necessary because pack_cert itself stops at 996.
    const Bytes huge = tlv(0x30, tlv(0x30, concat({cert_bag_oid, tlv(0xA0, tlv(0x30, concat({x509_oid, tlv(0xA0, tlv(0x04, Bytes(2049, 0x30)))})))})));
    Guarded first(2048);
    uint32_t l1 = 0;
    EXPECT_EQ(Cert_BagInfo(huge.data(), static_cast<uint32_t>(huge.size()), first.data(), &l1, nullptr, nullptr), 0u);
    EXPECT_TRUE(first.untouched() && first.guards_intact());
}

TEST(P12Bags, InnerEcPrivateKeyReadByStructure) {
    // The inner ECPrivateKey of a PrivateKeyInfo is { version, privateKey,
    // [0] parameters OPTIONAL, [1] publicKey OPTIONAL }. Other writers keep
    // the [0]; the public key is found by its [1] tag, and a key without one
    // cannot become the library's EC private key.
    const Sm2Fixtures sm2;
    const Ecc192Fixtures ecc;
    const Bytes id_ec_public_key = hex("2A 86 48 CE 3D 02 01");
    for (const Bytes* key : {&sm2.key, &ecc.key}) {
        const DerNode whole_key = parse_der(*key);  // version, d, [0] { curve }, [1] { BIT STRING }
        // The curve OID without tag and length, taken from the [0] of the key, so that the
        // AlgorithmIdentifier below names the same curve.
        const Bytes curve = whole_key.children.at(2).children.at(0).content;
        // The curve of the other fixture: a valid OID, but the wrong one for this key.
        const Bytes other_curve = parse_der(key == &sm2.key ? ecc.key : sm2.key)[2][0].content;
        auto without = [&](std::initializer_list<size_t> drop) {
            DerNode k = whole_key;
            // Erases from the last index to the first, so the remaining indices stay right. For
            // {2, 3} element 3 goes first; the other way round, removing 2 would move the public
            // key to index 2 and leave nothing at 3. The list must therefore be in ascending
            // order.
            for (auto it = std::rbegin(drop); it != std::rend(drop); ++it)
                k.children.erase(k.children.begin() + static_cast<long>(*it));
            return k;
        };
        struct Case {
            const char* what;
            DerNode inner;
            bool converts;
        };
        // The second row is the form pack_key writes. The first must convert to the same key,
        // while the last two have no public key to carry over.
        std::vector<Case> cases = {
            {"with [0] parameters", whole_key, true},
            {"without [0] parameters", without({2}), true},
            {"without [1] public key", without({3}), false},
            {"version and privateKey only", without({2, 3}), false},
        };
        // Each further case starts as a copy and is then altered through back(), so `whole_key`
        // stays intact for the next one.
        cases.push_back({"[0] naming another curve", whole_key, false});
        cases.back().inner[2][0].content = other_curve;
        cases.push_back({"an element after [1]", whole_key, false});
        cases.back().inner.children.push_back(der_prim(0x04, {0x01}));
        cases.push_back({"[1] without a BIT STRING", whole_key, false});
        // Only the tag changes, from BIT STRING to OCTET STRING; the content stays, so the refusal
        // must come from checking the tag.
        cases.back().inner[3][0].tag = 0x04;
        cases.push_back({"privateKey not an OCTET STRING", without({2}), false});
        // Built without the [0], a form that otherwise converts, so the INTEGER tag on the private
        // key is the only difference.
        cases.back().inner[1].tag = 0x02;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // A PrivateKeyInfo by hand: version 0, { id-ecPublicKey, curve } and the inner key in
            // an OCTET STRING. The lengths are computed from the altered tree, so each case is
            // consistent DER and fails, if at all, by its structure.
            const Bytes p8 = encode_der(der_cons(0x30, {der_prim(0x02, {0x00}),
                                                        der_cons(0x30, {der_prim(0x06, id_ec_public_key), der_prim(0x06, curve)}),
                                                        der_prim(0x04, encode_der(c.inner))}));
            Guarded out(300);
            // The marker shows in the refused cases that the length, too, was left alone.
            uint32_t len = 0xFFFF;
            EXPECT_EQ(P8toP12_PriKey(p8.data(), static_cast<uint32_t>(p8.size()), out.data(), &len), c.converts ? 1u : 0u);
            EXPECT_TRUE(out.guards_intact());
            if (c.converts) {
                // Fatal, because the next line reads `len` bytes from an area of 300.
                ASSERT_LE(len, 300u);
                const Bytes ec(out.data(), out.data() + len);
                // Both accepted forms give the same bytes, with the [0] present whether or not the
                // inner key had one.
                EXPECT_EQ(ec, *key);
                P12PrivateKeyFields fields{};
                EXPECT_EQ(Unpack_P12_PrivateKey(ec.data(), len, fields), 1);
            } else {
                EXPECT_TRUE(out.untouched());
                EXPECT_EQ(len, 0xFFFFu);
            }
        }
    }
}

}  // namespace
