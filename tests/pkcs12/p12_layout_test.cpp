// SPDX-License-Identifier: Apache-2.0
// The exported layers of the PKCS#12 writer: certificate bags, the
// encrypted certificate ContentInfo, the PKCS#8 key and its shrouded bag,
// the MacData, and a file assembled from them alone.
#include <gtest/gtest.h>

#include "p12_test_util.h"

namespace {

using namespace ecpki::test;
using namespace ecpki::test::p12;

// The whole element, tag 06 and length 09 included, so it can be compared with whole() and spliced
// into assemble() as it stands.
const Bytes kIdData = hex("06 09 2A 86 48 86 F7 0D 01 07 01");

// Calls a layer function writing at *out into a guarded area; returns
// what it wrote (empty unless the result is `ok`), checking the guards and
// that the pointer stays where it was.
template <typename F>
Bytes layer(int ok, F&& call, int* result = nullptr) {
    // The area and the length start fresh on each call, so the untouched() check below speaks for
    // this call alone.
    Guarded out(4096);
    unsigned char* p = out.data();
    uint32_t len = 0;
    const int r = call(&p, &len);
    // Stored before any check, so a caller expecting a refusal gets the code. A result other than
    // `ok` fails nothing here: it only yields empty bytes, and the caller has to check the code or
    // the content.
    if (result != nullptr) *result = r;
    EXPECT_TRUE(out.guards_intact());
    EXPECT_EQ(p, out.data());
    if (r != ok) {
        // A refusal must come before the first output byte; a layer that wrote half a structure
        // and then gave up would fail here.
        EXPECT_TRUE(out.untouched());
        return {};
    }
    return Bytes(out.data(), out.data() + len);
}

uint32_t size32(const Bytes& b) { return static_cast<uint32_t>(b.size()); }

// The wrappers pass the success code of their function to layer(): 0 for pack_cert,
// pack_usercert_cacert, pack_key and set_hash_mac, but 1 for pack_en_cert and pack_en_key. With
// the wrong one a good structure would be taken for a refusal. A null `ca` is handed on as a null
// pointer with length 0.
Bytes safe_contents(const Bytes& cert, const Bytes* ca, const char* name) {
    return layer(0, [&](unsigned char** p, uint32_t* n) {
        return pack_usercert_cacert(cert.data(), size32(cert), ca ? ca->data() : nullptr, ca ? size32(*ca) : 0, name,
                                    p, n);
    });
}
Bytes en_cert(const Bytes& safe, const char* password, uint32_t iterations) {
    return layer(1, [&](unsigned char** p, uint32_t* n) {
        return pack_en_cert(safe.data(), size32(safe), password, iterations, p, n);
    });
}
Bytes p8_of(const Bytes& key, int* result = nullptr) {
    return layer(0, [&](unsigned char** p, uint32_t* n) { return pack_key(key.data(), size32(key), p, n); }, result);
}
Bytes en_key(const Bytes& p8, const char* password, uint32_t iterations) {
    return layer(1, [&](unsigned char** p, uint32_t* n) {
        return pack_en_key(p8.data(), size32(p8), password, iterations, p, n);
    });
}
// `count` is signed so that the tests can also pass a negative one; `result` then receives the
// refusal code.
Bytes mac_data(const Bytes& safe, const char* password, int32_t count, int* result = nullptr) {
    return layer(
        0, [&](unsigned char** p, uint32_t* n) { return set_hash_mac(safe.data(), size32(safe), password, count, p, n); },
        result);
}

// Decrypts the ciphertext of a PBE structure with its salt and count.
Bytes decrypt(bool rc2, const Bytes& b, const Node& algorithm, const Node& ciphertext, const char* password,
              int32_t count_override = -1) {
    // The algorithm is { OID, { salt, count } }, so its second child holds the parameters.
    const auto params = children(b, children(b, algorithm).at(1));
    const Bytes salt = content(b, params.at(0));
    const Bytes count = content(b, params.at(1));
    // The count comes from the structure unless the caller overrides it. The override serves a
    // structure that states 0 but was derived with 1; -1 means no override, since 0 is itself a
    // possible count.
    const int32_t iterations =
        count_override >= 0 ? count_override
                            : static_cast<int32_t>(chart_to_int(count.data(), static_cast<int32_t>(count.size())));
    uint8_t key[24], iv[8];
    // Certificates use 40-bit RC2, hence 5 key bytes; the key bag uses three-key 3DES with 24. The
    // IV is 8 bytes for both, the block size of either cipher.
    const int32_t key_len = rc2 ? 5 : 24;
    // In the PKCS#12 derivation the number after the iterations says what is derived: 1 for the
    // key, 2 for the IV. Both calls must use the same password, salt and count as the writer, or
    // the decryption gives other bytes.
    EXPECT_EQ(pass_gen_key(password, -1, salt.data(), size32(salt), iterations, 1, key, key_len), 1);
    EXPECT_EQ(pass_gen_key(password, -1, salt.data(), size32(salt), iterations, 2, iv, 8), 1);
    const Bytes c = content(b, ciphertext);
    // Room for the full ciphertext is enough, because removing the padding only shortens it; the
    // resize to `n` then leaves the bare plaintext for comparison.
    Bytes plain(c.size());
    uint32_t n = 0;
    EXPECT_EQ((rc2 ? p12_rc2_cbc_decrypt : p12_3des_cbc_decrypt)(c.data(), size32(c), iv, 8, key,
                                                                static_cast<uint32_t>(key_len), plain.data(), &n),
              1u);
    plain.resize(n);
    return plain;
}

TEST(P12Layout, CertificateBag) {
    const Bytes cert = hex("30 03 01 02 03");
    // pack_cert writes the bag type and the [0] value side by side, without a SEQUENCE around
    // them. The lengths nest from the inside: 04 05 holds the 5 bytes, A0 07 that element, 30 15
    // adds the 12-byte type OID (12 + 9 = 21), and A0 17 wraps those 23 bytes.
    const Bytes bag = layer(0, [&](unsigned char** p, uint32_t* n) { return pack_cert(cert.data(), 5, p, n); });
    EXPECT_EQ(to_hex(bag),
              "06 0B 2A 86 48 86 F7 0D 01 0C 0A 01 03 A0 17 30 15 06 0A 2A 86 48 86 F7 0D 01 09 16 01 A0 07 04 05 30 "
              "03 01 02 03");
    // The four stages of a bag hold a certificate of 996 bytes and no more.
    const Bytes fits(996, 0x30), too_big(997, 0x30);
    // The 41 extra bytes are the 13-byte bag OID, the 12-byte certificate type OID and four
    // headers of 4 bytes each. The [0] element without the bag OID is then exactly 1024 bytes
    // long.
    EXPECT_EQ(layer(0, [&](unsigned char** p, uint32_t* n) { return pack_cert(fits.data(), 996, p, n); }).size(),
              996u + 41);
    int r = 0;
    // The returned bytes are dropped because only the code matters; layer() overwrites `r` on each
    // call, so the -1 of an earlier call cannot satisfy a later check.
    layer(0, [&](unsigned char** p, uint32_t* n) { return pack_cert(too_big.data(), 997, p, n); }, &r);
    EXPECT_EQ(r, -1);
    layer(0, [&](unsigned char** p, uint32_t* n) { return pack_cert(nullptr, 5, p, n); }, &r);
    EXPECT_EQ(r, -1);
    layer(0, [&](unsigned char** p, uint32_t* n) { return pack_usercert_cacert(nullptr, 5, nullptr, 0, nullptr, p, n); },
          &r);
    EXPECT_EQ(r, -1);
}

TEST(P12Layout, SafeContentsBags) {
    const Bytes user(500, 0x30), ca = hex("30 02 05 00");
    // Without a name and a CA: one bag whose attributes are the 37-byte localKeyId.
    const Bytes alone = safe_contents(user, nullptr, nullptr);
    const auto bags = children(alone, node_at(alone, 0));
    ASSERT_EQ(bags.size(), 1u);
    const auto user_bag = children(alone, bags[0]);
    // The three parts are the bag type, the [0] value and the SET of attributes.
    ASSERT_EQ(user_bag.size(), 3u);
    const Bytes attributes = whole(alone, user_bag[2]);
    // The closing 04 14 announces the 20 bytes of key_id_of(user).
    EXPECT_EQ(attributes, concat({hex("31 25 30 23 06 09 2A 86 48 86 F7 0D 01 09 15 31 16 04 14"), key_id_of(user)}));

    // With a CA the CA bag comes second and ends after its bagValue.
    const Bytes both = safe_contents(user, &ca, nullptr);
    const auto two = children(both, node_at(both, 0));
    ASSERT_EQ(two.size(), 2u);
    const auto ca_bag = children(both, two[1]);
    ASSERT_EQ(ca_bag.size(), 2u);
    // pack_cert gives the two elements without the bag's SEQUENCE, so the two children of the CA
    // bag joined together must equal it.
    const Bytes ca_value = layer(0, [&](unsigned char** p, uint32_t* n) { return pack_cert(ca.data(), 4, p, n); });
    EXPECT_EQ(concat({whole(both, ca_bag[0]), whole(both, ca_bag[1])}), ca_value);
    // Adding a CA must leave the user bag as it was, byte for byte.
    EXPECT_EQ(whole(both, two[0]), whole(alone, bags[0]));

    // Names: "" gives an empty BMPString; 8-bit characters become U+0080..U+00FF.
    const struct {
        const char* name;
        const char* bmp_element;
    } names[] = {{"", "1E 00"}, {"A\x80\xFF", "1E 06 00 41 00 80 00 FF"}};
    for (const auto& n : names) {
        const Bytes named = safe_contents(user, nullptr, n.name);
        // From the inside out: the SafeContents, its first bag, that bag's third child (the
        // attribute SET), and the attributes in it.
        const auto attrs = children(named, children(named, children(named, node_at(named, 0))[0])[2]);
        ASSERT_EQ(attrs.size(), 2u);
        // The name is appended after the localKeyId, which stays the same as in the unnamed bag.
        EXPECT_EQ(whole(named, attrs[0]), whole(alone, children(alone, user_bag[2])[0]));
        const auto name_attr = children(named, attrs[1]);
        EXPECT_EQ(whole(named, name_attr[0]), hex("06 09 2A 86 48 86 F7 0D 01 09 14"));
        // An attribute is { type, SET of values }, so the string sits one level below the second
        // child. Three characters give 6 bytes, two for each, high byte first.
        EXPECT_EQ(to_hex(whole(named, children(named, name_attr[1]).at(0))), n.bmp_element);
    }
}

TEST(P12Layout, EncryptedCertificates) {
    const Bytes safe = safe_contents(Bytes(500, 0x30), nullptr, "n");
    const Bytes a = en_cert(safe, "pw", 2048);
    // The same input a second time, to show below that two calls do not share a salt.
    const Bytes b = en_cert(safe, "pw", 2048);
    ASSERT_FALSE(a.empty());
    // ContentInfo { id-encryptedData, [0] { { 0, { id-data, alg, [0] ciphertext } } } }
    const auto info = children(a, node_at(a, 0));
    EXPECT_EQ(whole(a, info.at(0)), hex("06 09 2A 86 48 86 F7 0D 01 07 06"));
    const auto encrypted = children(a, children(a, info.at(1)).at(0));
    EXPECT_EQ(whole(a, encrypted.at(0)), hex("02 01 00"));
    const auto eci = children(a, encrypted.at(1));
    EXPECT_EQ(whole(a, eci.at(0)), kIdData);
    // The x places stand for the 8 salt bytes, which differ from call to call; 02 02 08 00 is the
    // count 2048.
    EXPECT_TRUE(starts_with_pattern(whole(a, eci.at(1)),
                                    "30 1C 06 0A 2A 86 48 86 F7 0D 01 0C 01 06 30 0E 04 08 x x x x x x x x 02 02 08 00"));
    // The tag is primitive, so the ciphertext follows directly, with no OCTET STRING inside the
    // [0].
    EXPECT_EQ(eci.at(2).tag, 0x80);
    EXPECT_EQ(eci.at(2).length % 8, 0u);
    EXPECT_EQ(decrypt(true, a, eci.at(1), eci.at(2), "pw"), safe);
    // The algorithm elements have the same OID and the same count, so only the salt can make them
    // differ.
    EXPECT_NE(whole(a, eci.at(1)), whole(b, children(b, children(b, children(b, children(b, node_at(b, 0))[1])[0])[1])[1]))
        << "a fresh salt per call";

    // A count of 0 is written as INTEGER 0 and derives as a count of 1.
    const Bytes zero = en_cert(safe, "pw", 0);
    const auto zeci = children(zero, children(zero, children(zero, children(zero, node_at(zero, 0))[1])[0])[1]);
    EXPECT_EQ(to_hex(whole(zero, children(zero, children(zero, zeci[1])[1])[1])), "02 01 00");
    EXPECT_EQ(decrypt(true, zero, zeci[1], zeci[2], "pw", 1), safe);
    // A SafeContents whose length is a multiple of 8 gains a whole block.
    Bytes safe_of_8;
    // Each step of n lengthens the SafeContents by one byte, as the headers keep their size in
    // this range, so a multiple of 8 turns up within eight steps.
    for (size_t n = 500; safe_of_8.empty() || safe_of_8.size() % 8 != 0; ++n) safe_of_8 = safe_contents(Bytes(n, 0x30), nullptr, "n");
    ASSERT_EQ(safe_of_8.size() % 8, 0u);
    const Bytes padded = en_cert(safe_of_8, "pw", 1);
    const auto peci = children(padded, children(padded, children(padded, children(padded, node_at(padded, 0))[1])[0])[1]);
    EXPECT_EQ(peci[2].length, safe_of_8.size() + 8);
}

TEST(P12Layout, PrivateKeyInfoAndShroudedBag) {
    const Sm2Fixtures sm2;
    const Ecc192Fixtures ecc;
    const Bytes sm2_p8 = p8_of(sm2.key), ecc_p8 = p8_of(ecc.key);
    ASSERT_EQ(sm2_p8.size(), 138u);
    ASSERT_EQ(ecc_p8.size(), 114u);
    EXPECT_TRUE(starts_with_pattern(sm2_p8, "30 81 87 02 01 00 30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 81 1C CF 55 01 82 2D 04 6D 30 6B 02 01 01"));
    EXPECT_TRUE(starts_with_pattern(ecc_p8, "30 70 02 01 00 30 14 06 07 2A 86 48 CE 3D 02 01 06 09 2A 81 1C D7 63 01 01 02 01 04 55 30 53 02 01 01"));
    int r = 0;
    // The key itself is valid; only the extra byte after it is the reason for the refusal.
    Bytes longer = sm2.key;
    longer.push_back(0x00);
    p8_of(longer, &r);
    EXPECT_EQ(r, -1) << "a trailing byte";
    // Well-formed DER, but it holds a version and no private key.
    p8_of(hex("30 03 02 01 01"), &r);
    EXPECT_EQ(r, -1);

    const Bytes bag = en_key(sm2_p8, "pw", 2048);
    // pkcs8ShroudedKeyBag, [0] { { alg, OCTET STRING ciphertext } }
    EXPECT_TRUE(starts_with_pattern(bag, "06 0B 2A 86 48 86 F7 0D 01 0C 0A 01 02 A0"));
    // Offset 13 skips the bag type: 2 bytes of header and 11 of OID.
    const Node wrapper = node_at(bag, 13);
    const auto epki = children(bag, children(bag, wrapper).at(0));
    EXPECT_TRUE(starts_with_pattern(whole(bag, epki.at(0)),
                                    "30 1C 06 0A 2A 86 48 86 F7 0D 01 0C 01 03 30 0E 04 08 x x x x x x x x 02 02 08 00"));
    EXPECT_EQ(epki.at(1).tag, 0x04);
    // The 138 bytes are padded with 6 to the next multiple of 8.
    EXPECT_EQ(epki.at(1).length, 144u);
    EXPECT_EQ(decrypt(false, bag, epki[0], epki[1], "pw"), sm2_p8);
    // The salt is drawn anew, so the same key and password give another bag.
    EXPECT_NE(en_key(sm2_p8, "pw", 2048), bag);
}

// The largest plaintexts whose encrypted structures fit their work areas.
TEST(P12Layout, EncryptionAreas) {
    // Padding always adds 1 to 8 bytes, so one more plaintext byte can cost a whole block. 1967
    // bytes encrypt to 1968 and make 2043 in all, while 1968 would encrypt to 1976 and need 2051.
    // Likewise 255 bytes encrypt to 256 and make 311, while 256 would need 264 and 319.
    const struct {
        const char* what;
        bool certificates;
        size_t length;
        int expected;
        size_t written;  // the structure's size when written
    } cases[] = {
        {"certificate SafeContents", true, 1967, 1, 2043},
        {"certificate SafeContents", true, 1968, 0, 0},
        {"PrivateKeyInfo", false, 255, 1, 311},
        {"PrivateKeyInfo", false, 256, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << " of " << c.length);
        const Bytes plain(c.length, 0x30);
        // -2 is neither of the expected results.
        int r = -2;
        const Bytes written = layer(
            1,
            [&](unsigned char** p, uint32_t* n) {
                return c.certificates ? pack_en_cert(plain.data(), size32(plain), "pw", 2048, p, n)
                                      : pack_en_key(plain.data(), size32(plain), "pw", 2048, p, n);
            },
            &r);
        EXPECT_EQ(r, c.expected);
        // A refused case comes back from layer() as empty bytes, which matches the 0 in the table.
        EXPECT_EQ(written.size(), c.written);
    }
}

TEST(P12Layout, MacData) {
    const Bytes safe = hex("30 03 02 01 05");
    const Bytes one = mac_data(safe, "pw", 1), zero = mac_data(safe, "pw", 0), many = mac_data(safe, "pw", 2048);
    // A count of 1 is the DEFAULT and is left out in DER, which gives 47 bytes. A count of 0 gives
    // the same form and verifies with 1 as well. The MAC starts at offset 17, the salt's header at
    // 37 and the salt itself at 39.
    for (const Bytes* m : {&one, &zero}) {
        ASSERT_EQ(m->size(), 47u);
        EXPECT_TRUE(starts_with_pattern(*m, "30 2D 30 21 30 09 06 05 2B 0E 03 02 1A 05 00 04 14"));
        EXPECT_EQ((*m)[37], 0x04);
        EXPECT_EQ((*m)[38], 0x08);
        EXPECT_EQ(Verify_Mac(m->data() + 17, 20, safe.data(), 5, m->data() + 39, 8, 1, "pw", -1), 1);
    }
    // The four more bytes are the INTEGER for 2048 at the very end.
    ASSERT_EQ(many.size(), 51u);
    EXPECT_EQ(to_hex(Bytes(many.end() - 4, many.end())), "02 02 08 00");
    EXPECT_EQ(Verify_Mac(many.data() + 17, 20, safe.data(), 5, many.data() + 39, 8, 2048, "pw", -1), 1);
    int r = 0;
    mac_data(safe, "pw", -1, &r);
    EXPECT_EQ(r, -1) << "a negative count would make a file without MacData";
}

// A whole file from the layer functions, with any password, null included.
// `p8` (when given) is shrouded in place of the key's PrivateKeyInfo.
Bytes assemble(const Bytes& cert, const Bytes& key, const char* password, int32_t mac_count = 1,
               const Bytes* p8 = nullptr) {
    // No CA and no name, so the file has one certificate bag and one key bag, each with a
    // localKeyId only.
    const Bytes safe = safe_contents(cert, nullptr, nullptr);
    const Bytes cert_info = en_cert(safe, password, 16);
    // en_key encrypts whatever bytes it is given, so a damaged `p8` ends up in a file that is
    // otherwise consistent.
    const Bytes key_bag = en_key(p8 != nullptr ? *p8 : p8_of(key), password, 16);
    // The same localKeyId that safe_contents() puts on the certificate, so the two bags belong
    // together.
    const Bytes attributes = tlv(0x31, concat({hex("30 23 06 09 2A 86 48 86 F7 0D 01 09 15 31 16 04 14"), key_id_of(cert)}));
    // From the inside out: the bag, the SafeContents, the OCTET STRING and the [0] of an id-data
    // ContentInfo. en_key leaves out the bag's SEQUENCE, so the attributes can be joined to it
    // here.
    const Bytes key_info = tlv(0x30, concat({kIdData, tlv(0xA0, tlv(0x04, tlv(0x30, tlv(0x30, concat({key_bag, attributes})))))}));
    const Bytes auth_safe = tlv(0x30, concat({cert_info, key_info}));
    // The MAC comes last because it covers the finished AuthenticatedSafe: the content of the
    // OCTET STRING, without that string's own header.
    const Bytes mac = mac_data(auth_safe, password, mac_count);
    return tlv(0x30, concat({hex("02 01 03"), tlv(0x30, concat({kIdData, tlv(0xA0, tlv(0x04, auth_safe))})), mac}));
}

TEST(P12Layout, AssembledFilesAndTheNullPassword) {
    const Sm2Fixtures sm2;
    // Null password: the first MAC attempt of a null or empty password matches.
    const std::string null_file = temp_path("null.p12");
    write_file(null_file, assemble(sm2.cert, sm2.key, nullptr));
    // The cast gives both list elements the type const char*; a bare nullptr beside "" would leave
    // the list without a common type.
    for (const char* password : {static_cast<const char*>(nullptr), ""}) {
        const ReadBack r = read_p12(null_file, password);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.cert, sm2.cert);
        EXPECT_EQ(r.key, sm2.key);
    }
    EXPECT_EQ(read_p12(null_file, "pw").result, 0);

    // The same assembly with a password reads like a written file.
    const std::string pw_file = temp_path("pw.p12");
    // A count other than the default 1, so the reader has to take it from the MacData.
    write_file(pw_file, assemble(sm2.cert, sm2.key, "pw", 3));
    const ReadBack r = read_p12(pw_file, "pw");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.key, sm2.key);

    // A null or empty password matching neither MAC: refused, nothing written.
    for (const char* password : {static_cast<const char*>(nullptr), ""}) {
        const ReadBack wrong = read_p12(pw_file, password);
        EXPECT_EQ(wrong.result, 0);
        EXPECT_TRUE(wrong.outputs_untouched);
    }
}

// A key bag whose PrivateKeyInfo does not unpack fails after the
// certificates were taken: those stay written, the key outputs untouched.
TEST(P12Layout, KeyStepFailureAfterTheCertificates) {
    const Sm2Fixtures sm2;
    // The 139 bytes still encrypt to 144, and the MAC is computed over the result, so the password
    // check and the decryption succeed and only the unpacking of the key can fail.
    Bytes longer = p8_of(sm2.key);
    longer.push_back(0x00);
    const std::string file = temp_path("bad-key.p12");
    write_file(file, assemble(sm2.cert, sm2.key, "pw", 1, &longer));
    const ReadBack r = read_p12(file, "pw");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.cert, sm2.cert);
    EXPECT_TRUE(r.ca.empty()) << "no CA bag: CA length 0";
    EXPECT_TRUE(r.key.empty()) << "key length untouched";
    EXPECT_TRUE(r.guards_intact);
}

}  // namespace
