// SPDX-License-Identifier: Apache-2.0
// The PKCS#12 file ZEL_ParseX509ToP12 writes, taken apart byte by byte, and
// its refusals.
#include <gtest/gtest.h>

#include <set>

#include "p12_test_util.h"

namespace {

using namespace ecpki::test;
using namespace ecpki::test::p12;

// Each constant is a complete DER element, tag and length included, so it is compared with what
// whole() returns, not content().
const Bytes kIdData = hex("06 09 2A 86 48 86 F7 0D 01 07 01");
const Bytes kIdEncryptedData = hex("06 09 2A 86 48 86 F7 0D 01 07 06");
const Bytes kCertBag = hex("06 0B 2A 86 48 86 F7 0D 01 0C 0A 01 03");
const Bytes kShroudedKeyBag = hex("06 0B 2A 86 48 86 F7 0D 01 0C 0A 01 02");
const Bytes kX509Certificate = hex("06 0A 2A 86 48 86 F7 0D 01 09 16 01");
// Everything in a localKeyId attribute except the identifier itself: 2 header bytes, the 11-byte
// OID, the SET header and the OCTET STRING header make 17 bytes. The length 0x23 counts the 20
// bytes that follow, so the whole attribute is 37 bytes.
const Bytes kLocalKeyIdPrefix = hex("30 23 06 09 2A 86 48 86 F7 0D 01 09 15 31 16 04 14");
const Bytes kFriendlyName = hex("06 09 2A 86 48 86 F7 0D 01 09 14");
const Bytes kRc2Oid = hex("06 0A 2A 86 48 86 F7 0D 01 0C 01 06");
const Bytes kTripleDesOid = hex("06 0A 2A 86 48 86 F7 0D 01 0C 01 03");
// The DigestInfo up to its digest: SHA-1 with NULL parameters, then the header of a 20-byte OCTET
// STRING. These 15 bytes sit right behind the two-byte MacData header.
const Bytes kMacPrefix = hex("30 21 30 09 06 05 2B 0E 03 02 1A 05 00 04 14");

// A PBE AlgorithmIdentifier: its algorithm, salt and the INTEGER of its count.
struct Pbe {
    // The algorithm and the count are kept with their headers, so that the tests can compare exact
    // encodings. The salt is the bare bytes, ready for key derivation.
    Bytes algorithm, salt, count_integer;
};

// The size checks are not fatal, but at() throws when a part is missing, so a malformed element
// ends the test instead of being read out of range. Plain parts[0] relies on parts.at(1) having
// succeeded before it.
Pbe pbe_of(const Bytes& b, const Node& alg) {
    const auto parts = children(b, alg);
    EXPECT_EQ(parts.size(), 2u);
    const auto params = children(b, parts.at(1));
    EXPECT_EQ(params.size(), 2u);
    EXPECT_EQ(params.at(0).tag, 0x04);
    return Pbe{whole(b, parts[0]), content(b, params.at(0)), whole(b, params.at(1))};
}

// Undoes one PBE layer with the library's own primitives. Key and IV come from the same password,
// salt and count and differ only in the purpose number, 1 for the key and 2 for the IV. The salt
// length is fixed at 8, which decode() has checked through the size of the AlgorithmIdentifier.
Bytes decrypt(bool rc2, const Bytes& ciphertext, const Pbe& pbe, const char* password) {
    const Node count = node_at(pbe.count_integer, 0);
    // Only the value bytes are converted. For 02 02 08 00 the header is 2 bytes and the length 2,
    // leaving 08 00, which is 2048.
    const int32_t iterations = static_cast<int32_t>(
        chart_to_int(pbe.count_integer.data() + count.header, static_cast<int32_t>(count.length)));
    uint8_t key[24], iv[8];
    const int32_t key_len = rc2 ? 5 : 24;
    EXPECT_EQ(pass_gen_key(password, -1, pbe.salt.data(), 8, iterations, 1, key, key_len), 1);
    EXPECT_EQ(pass_gen_key(password, -1, pbe.salt.data(), 8, iterations, 2, iv, 8), 1);
    // Removing the padding can only shorten the data, so the ciphertext size is enough room. The
    // vector is cut to the real length afterwards.
    Bytes plain(ciphertext.size());
    uint32_t n = 0;
    const uint32_t ok = (rc2 ? p12_rc2_cbc_decrypt : p12_3des_cbc_decrypt)(
        ciphertext.data(), static_cast<uint32_t>(ciphertext.size()), iv, 8, key, static_cast<uint32_t>(key_len),
        plain.data(), &n);
    EXPECT_EQ(ok, 1u);
    plain.resize(n);
    return plain;
}

// Bag attributes: the localKeyId value and, when present, the BMP name.
struct Attributes {
    Bytes key_id;
    // Keeps an absent name apart from an empty one: the name "" gives has_name true with an empty
    // bmp_name, a null name gives false.
    bool has_name = false;
    Bytes bmp_name;
};

// Order matters here: localKeyId must come first, and a friendlyName, if there is one, second.
Attributes attributes_of(const Bytes& b, const Node& set) {
    EXPECT_EQ(set.tag, 0x31);
    const auto attrs = children(b, set);
    Attributes a;
    EXPECT_GE(attrs.size(), 1u);
    EXPECT_LE(attrs.size(), 2u);
    const Bytes local = whole(b, attrs.at(0));
    EXPECT_EQ(local.size(), 37u);
    EXPECT_EQ(Bytes(local.begin(), local.begin() + 17), kLocalKeyIdPrefix);
    a.key_id.assign(local.begin() + 17, local.end());
    if (attrs.size() == 2) {
        a.has_name = true;
        const auto parts = children(b, attrs[1]);
        EXPECT_EQ(whole(b, parts.at(0)), kFriendlyName);
        const auto values = children(b, parts.at(1));
        EXPECT_EQ(values.size(), 1u);
        // 0x1E is the BMPString tag, two bytes per character.
        EXPECT_EQ(values.at(0).tag, 0x1E);
        a.bmp_name = content(b, values.at(0));
    }
    return a;
}

// Everything inside one written file, checked against the fixed layout on
// the way.
struct Decoded {
    Bytes auth_safe, mac_data, mac, mac_salt, mac_count;  // mac_count: INTEGER, empty when absent
    Pbe cert_pbe, key_pbe;
    Bytes cert_ciphertext, key_ciphertext;
    Bytes safe_contents, user_cert, ca_cert;  // ca_cert empty: no CA bag
    Attributes cert_attributes, key_attributes;
    Bytes private_key_info;
};

// Works from the outside in: PFX, MAC, the two ContentInfos, then the decrypted contents. A Node
// holds only offsets, so it must be used with the buffer it was found in: file, as or sc. The
// password is needed only for the two decrypt() calls; the MAC is extracted here and left for the
// caller to verify.
Decoded decode(const Bytes& file, const char* password) {
    Decoded d;
    EXPECT_TRUE(starts_with_pattern(
        file, "30 82 x x 02 01 03 30 82 x x 06 09 2A 86 48 86 F7 0D 01 07 01 A0 82 x x 04 82 x x 30 82 x x"))
        << to_hex(Bytes(file.begin(), file.begin() + 35));
    const Node pfx = node_at(file, 0);
    EXPECT_EQ(pfx.size(), file.size()) << "the file is the PFX and nothing else";
    const auto top = children(file, pfx);
    EXPECT_EQ(top.size(), 3u);
    // The path leads from the PFX to its second child, the ContentInfo, then to the [0] wrapper
    // and the OCTET STRING in it. The header is dropped because the MAC covers only the content of
    // that string.
    d.auth_safe = content(file, path(file, {1, 1, 0}));
    d.mac_data = whole(file, top.at(2));

    const auto mac_parts = children(file, top[2]);
    EXPECT_EQ(Bytes(d.mac_data.begin() + 2, d.mac_data.begin() + 17), kMacPrefix);
    d.mac = content(file, children(file, mac_parts.at(0)).at(1));
    d.mac_salt = content(file, mac_parts.at(1));
    // The count has the default 1 and may be missing from MacData. In that case mac_count stays
    // empty.
    if (mac_parts.size() == 3) d.mac_count = whole(file, mac_parts[2]);

    const Bytes& as = d.auth_safe;
    const auto infos = children(as, node_at(as, 0));
    EXPECT_EQ(infos.size(), 2u);
    // Certificates: id-encryptedData, [0] { EncryptedData { 0, { id-data, RC2, [0] } } }
    const auto cert_info = children(as, infos.at(0));
    EXPECT_EQ(whole(as, cert_info.at(0)), kIdEncryptedData);
    const auto encrypted_data = children(as, children(as, cert_info.at(1)).at(0));
    EXPECT_EQ(whole(as, encrypted_data.at(0)), hex("02 01 00"));
    const auto eci = children(as, encrypted_data.at(1));
    EXPECT_EQ(eci.size(), 3u);
    EXPECT_EQ(whole(as, eci.at(0)), kIdData);
    d.cert_pbe = pbe_of(as, eci.at(1));
    // 26 is everything but the count: a 2-byte header, the 12-byte OID, a 2-byte parameter header
    // and a 10-byte salt element. This also pins the salt to 8 bytes.
    EXPECT_EQ(eci.at(1).size(), 26 + d.cert_pbe.count_integer.size());
    EXPECT_EQ(d.cert_pbe.algorithm, kRc2Oid);
    // The tag is 0x80, a primitive [0], because the ciphertext stands directly in the implicitly
    // tagged field with no OCTET STRING inside.
    EXPECT_EQ(eci.at(2).tag, 0x80);
    d.cert_ciphertext = content(as, eci.at(2));

    // Key: id-data, [0] { OCTET STRING { SafeContents { SafeBag } } }
    const auto key_info = children(as, infos.at(1));
    EXPECT_EQ(whole(as, key_info.at(0)), kIdData);
    // This ContentInfo is plain data: only the key inside its bag is encrypted, so the bag and its
    // attributes can be read without the password. children() does not look at the parent's tag,
    // which lets it step into an OCTET STRING as if it were constructed.
    const Node octets = children(as, key_info.at(1)).at(0);
    EXPECT_EQ(octets.tag, 0x04);
    const auto key_safe = children(as, octets);
    EXPECT_EQ(key_safe.size(), 1u);
    const auto key_bags = children(as, key_safe.at(0));
    EXPECT_EQ(key_bags.size(), 1u);
    const auto key_bag = children(as, key_bags.at(0));
    EXPECT_EQ(key_bag.size(), 3u);
    EXPECT_EQ(whole(as, key_bag.at(0)), kShroudedKeyBag);
    const auto epki = children(as, children(as, key_bag.at(1)).at(0));
    d.key_pbe = pbe_of(as, epki.at(0));
    EXPECT_EQ(epki.at(0).size(), 26 + d.key_pbe.count_integer.size());
    EXPECT_EQ(d.key_pbe.algorithm, kTripleDesOid);
    EXPECT_EQ(epki.at(1).tag, 0x04);
    d.key_ciphertext = content(as, epki.at(1));
    d.key_attributes = attributes_of(as, key_bag.at(2));

    // The certificate SafeContents and its bags.
    d.safe_contents = decrypt(true, d.cert_ciphertext, d.cert_pbe, password);
    const Bytes& sc = d.safe_contents;
    const auto bags = children(sc, node_at(sc, 0));
    // The SafeContents must fill the decrypted data exactly, which would fail if padding were left
    // behind or too much cut off.
    EXPECT_EQ(node_at(sc, 0).size(), sc.size());
    // Goes from the bag through its [0] wrapper to the CertBag, then through a second [0] to the
    // OCTET STRING whose content is the certificate as it was passed in.
    auto cert_of = [&](const Node& bag) {
        const auto parts = children(sc, bag);
        EXPECT_EQ(whole(sc, parts.at(0)), kCertBag);
        const auto cert_bag = children(sc, children(sc, parts.at(1)).at(0));
        EXPECT_EQ(whole(sc, cert_bag.at(0)), kX509Certificate);
        return content(sc, children(sc, cert_bag.at(1)).at(0));
    };
    // The user certificate is expected in the first bag and the CA certificate in the second, so
    // swapped bags show up as wrong certificates.
    d.user_cert = cert_of(bags.at(0));
    const auto user_bag = children(sc, bags.at(0));
    EXPECT_EQ(user_bag.size(), 3u);
    d.cert_attributes = attributes_of(sc, user_bag.at(2));
    if (bags.size() == 2) {
        EXPECT_EQ(children(sc, bags[1]).size(), 2u) << "the CA bag has no attributes";
        d.ca_cert = cert_of(bags[1]);
    }
    EXPECT_LE(bags.size(), 2u);

    d.private_key_info = decrypt(false, d.key_ciphertext, d.key_pbe, password);
    return d;
}

class P12Write : public testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the files are loaded again every
    // time and no test sees another's changes.
    Sm2Fixtures sm2;
};

// Leaves both counts at the helper's default of 0. The file must then carry 2048 for encryption
// and no MAC count, which means 1.
TEST_F(P12Write, MinimalCallLayout) {
    const std::string file = temp_path("minimal.p12");
    const Bytes p12 = write_p12(file, sm2.cert, sm2.key, nullptr, "secret", nullptr);
    // Fatal, because decode() must not be given the empty buffer that stands for a failed write.
    ASSERT_FALSE(p12.empty());
    EXPECT_LE(p12.size(), 3072u);
    const Decoded d = decode(p12, "secret");
    EXPECT_EQ(d.user_cert, sm2.cert);
    EXPECT_TRUE(d.ca_cert.empty());
    EXPECT_FALSE(d.cert_attributes.has_name);
    EXPECT_FALSE(d.key_attributes.has_name);
    // Both bags carry the SHA-1 of the certificate, which is how a reader pairs the key with its
    // certificate.
    EXPECT_EQ(d.cert_attributes.key_id, key_id_of(sm2.cert));
    EXPECT_EQ(d.key_attributes.key_id, key_id_of(sm2.cert));
    // Both PBE parameter sets 30 0E 04 08 <salt> 02 02 08 00; MacData 47 bytes without a count.
    EXPECT_EQ(d.cert_pbe.count_integer, hex("02 02 08 00"));
    EXPECT_EQ(d.key_pbe.count_integer, hex("02 02 08 00"));
    // 47 is a 2-byte header, a 35-byte DigestInfo and a 10-byte salt element.
    EXPECT_EQ(d.mac_data.size(), 47u);
    EXPECT_TRUE(d.mac_count.empty());
    EXPECT_EQ(Verify_Mac(d.mac.data(), 20, d.auth_safe.data(), static_cast<uint32_t>(d.auth_safe.size()),
                         d.mac_salt.data(), 8, 1, "secret", -1),
              1);
    // The PrivateKeyInfo: 0, { id-ecPublicKey, sm2-key }, OCTET STRING { 1, d, [1] public key }.
    ASSERT_EQ(d.private_key_info.size(), 138u);
    const Bytes& p8 = d.private_key_info;
    EXPECT_EQ(to_hex(Bytes(p8.begin(), p8.begin() + 35)),
              "30 81 87 02 01 00 30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 81 1C CF 55 01 82 2D 04 6D 30 6B 02 01 01 04");
    // Bytes 6 to 38 of the key file are the length byte and the 32 bytes of d; the OCTET STRING
    // tag is already the last byte of the prefix above.
    EXPECT_EQ(Bytes(p8.begin() + 35, p8.begin() + 68), Bytes(sm2.key.begin() + 6, sm2.key.begin() + 39));
    // Bytes 39 to 50 of the key file, the 12-byte [0] curve field, are skipped since the
    // AlgorithmIdentifier already names the curve. That turns the 121-byte key into 109 bytes, the
    // 6D in the prefix, and 35 + 33 + 70 gives 138.
    EXPECT_EQ(Bytes(p8.begin() + 68, p8.end()), Bytes(sm2.key.begin() + 51, sm2.key.end()));
}

TEST_F(P12Write, NamesCaCertificatesAndCounts) {
    struct Case {
        const char* name;
        bool with_ca;
        uint32_t iterations;
        int32_t mac_iterations;
        const char* count_integer;      // both PBE parameter sets
        const char* mac_count_integer;  // "" when left out
    };
    // The counts cover the INTEGER encodings: 300 is 01 2C, and 128 needs a leading zero byte
    // because 80 alone would be negative. A MAC count of 0 or 1 is left out of the file, while 2
    // is written. The names cover an empty one, a null one and bytes above 0x7F.
    const Case cases[] = {
        {"", false, 1, 1, "02 01 01", ""},
        {"Test User", true, 2048, 2048, "02 02 08 00", "02 02 08 00"},
        {"caf\xE9 \xFF", true, 300, 2, "02 02 01 2C", "02 01 02"},
        {nullptr, true, 128, 0, "02 02 00 80", ""},
        // Counts above the iteration cap, 2^31 among them, are refused
        // (p12_cap_test.cpp).
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(no name)");
        const std::string file = temp_path("case.p12");
        const Bytes p12 = write_p12(file, sm2.cert, sm2.key, c.with_ca ? &sm2.ca : nullptr, "pw", c.name,
                                    c.iterations, c.mac_iterations);
        ASSERT_FALSE(p12.empty());
        const Decoded d = decode(p12, "pw");
        EXPECT_EQ(d.user_cert, sm2.cert);
        EXPECT_EQ(d.ca_cert, c.with_ca ? sm2.ca : Bytes{});
        EXPECT_EQ(to_hex(d.cert_pbe.count_integer), c.count_integer);
        EXPECT_EQ(to_hex(d.key_pbe.count_integer), c.count_integer);
        EXPECT_EQ(to_hex(d.mac_count), c.mac_count_integer);
        // A written count adds its whole element: 02 02 08 00 makes 51 bytes, 02 01 02 makes 50.
        // The MacData header stays at two bytes for both.
        EXPECT_EQ(d.mac_data.size(), 47u + (*c.mac_count_integer ? d.mac_count.size() : 0));
        // Verify_Mac gets the effective count, so the 0 that asks for the default becomes 1.
        const int32_t mac_count = c.mac_iterations == 0 ? 1 : c.mac_iterations;
        EXPECT_EQ(Verify_Mac(d.mac.data(), 20, d.auth_safe.data(), static_cast<uint32_t>(d.auth_safe.size()),
                             d.mac_salt.data(), 8, mac_count, "pw", -1),
                  1);
        ASSERT_EQ(d.cert_attributes.has_name, c.name != nullptr);
        ASSERT_EQ(d.key_attributes.has_name, c.name != nullptr);
        if (c.name != nullptr) {
            Bytes bmp;
            // Each byte of the name becomes one 16-bit character with a zero high byte, so E9
            // turns into 00 E9. The cast to uint8_t keeps such bytes from going negative where
            // char is signed.
            for (const char* p = c.name; *p; ++p) bmp.insert(bmp.end(), {0x00, static_cast<uint8_t>(*p)});
            EXPECT_EQ(d.cert_attributes.bmp_name, bmp);
            EXPECT_EQ(d.key_attributes.bmp_name, bmp);
        }
        EXPECT_EQ(d.key_attributes.key_id, d.cert_attributes.key_id);
        // Reading the file back shows that the reader takes its counts from the file, since it is
        // given only the password.
        const ReadBack r = read_p12(file, "pw");
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.key, sm2.key);
    }
}

TEST_F(P12Write, EveryFileHasThreeFreshSalts) {
    const Bytes a = write_p12(temp_path("a.p12"), sm2.cert, sm2.key, &sm2.ca, "pw", "n");
    const Bytes b = write_p12(temp_path("b.p12"), sm2.cert, sm2.key, &sm2.ca, "pw", "n");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const Decoded da = decode(a, "pw"), db = decode(b, "pw");
    // The set drops duplicates, so six entries mean that no salt is shared within a file or
    // between the two.
    const std::set<Bytes> salts = {da.cert_pbe.salt, da.key_pbe.salt, da.mac_salt,
                                   db.cert_pbe.salt, db.key_pbe.salt, db.mac_salt};
    EXPECT_EQ(salts.size(), 6u);
    // Key and IV both depend on the salt, so equal inputs must still give different ciphertexts.
    EXPECT_NE(da.cert_ciphertext, db.cert_ciphertext);
    EXPECT_NE(da.key_ciphertext, db.key_ciphertext);
    EXPECT_NE(da.mac, db.mac);
    // Same plaintexts under different salts.
    EXPECT_EQ(da.safe_contents, db.safe_contents);
    EXPECT_EQ(da.private_key_info, db.private_key_info);
}

TEST_F(P12Write, Ecc192Key) {
    const Ecc192Fixtures ecc;
    ASSERT_EQ(ecc.key.size(), 98u);
    const Bytes p12 = write_p12(temp_path("ecc.p12"), ecc.cert, ecc.key, nullptr, "pw", "e");
    ASSERT_FALSE(p12.empty());
    const Decoded d = decode(p12, "pw");
    // The 98-byte key loses its 13-byte [0] curve field and 85 bytes remain. With 27 bytes before
    // the OCTET STRING and its 2-byte header that makes 114. The curve OID is one byte longer than
    // the SM2 one, hence 30 14 where the SM2 file has 30 13.
    ASSERT_EQ(d.private_key_info.size(), 114u);
    EXPECT_EQ(to_hex(Bytes(d.private_key_info.begin(), d.private_key_info.begin() + 28)),
              "30 70 02 01 00 30 14 06 07 2A 86 48 CE 3D 02 01 06 09 2A 81 1C D7 63 01 01 02 01 04");
}

// Two kinds of refusal are told apart: a required pointer that is null gives 0, and arguments that
// are present but unusable give -1. Success is 1.
TEST_F(P12Write, Refusals) {
    const Bytes big_name(126, 'n');
    const std::string name125(125, 'n');
    struct Case {
        const char* what;
        const unsigned char* cert;
        const unsigned char* key;
        // Supplies the key length separately from the pointer, so that in the null key case the
        // pointer is the only thing wrong.
        const Bytes* key_bytes;
        const char* password;
        bool with_path;
        const char* name;
        int32_t mac_iterations;
        int expected;
    };
    // The table keeps only the c_str() pointer, so this string has to outlive the loop.
    const std::string long_name(big_name.begin(), big_name.end());
    const Case cases[] = {
        {"null certificate", nullptr, sm2.key.data(), &sm2.key, "pw", true, nullptr, 0, 0},
        {"null key", sm2.cert.data(), nullptr, &sm2.key, "pw", true, nullptr, 0, 0},
        {"null password", sm2.cert.data(), sm2.key.data(), &sm2.key, nullptr, true, nullptr, 0, 0},
        {"null path", sm2.cert.data(), sm2.key.data(), &sm2.key, "pw", false, nullptr, 0, 0},
        {"key of another pair", sm2.cert.data(), sm2.other_key.data(), &sm2.other_key, "pw", true, nullptr, 0, -1},
        {"negative MAC count", sm2.cert.data(), sm2.key.data(), &sm2.key, "pw", true, nullptr, -1, -1},
        {"name of 126 characters", sm2.cert.data(), sm2.key.data(), &sm2.key, "pw", true, long_name.c_str(), 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = temp_path("refused.p12");
        EXPECT_EQ(ZEL_ParseX509ToP12(c.cert, static_cast<uint32_t>(sm2.cert.size()), c.key,
                                     static_cast<uint32_t>(c.key_bytes->size()), nullptr, 0,
                                     c.with_path ? file.c_str() : nullptr, c.password, c.name, 0, c.mac_iterations),
                  c.expected);
        EXPECT_FALSE(exists(file)) << "no file is created";
    }
    // The longest name still fits; an empty password is a password.
    EXPECT_FALSE(write_p12(temp_path("ok.p12"), sm2.cert, sm2.key, nullptr, "", name125.c_str()).empty());
    // A path in a directory that does not exist.
    EXPECT_EQ(ZEL_ParseX509ToP12(sm2.cert.data(), static_cast<uint32_t>(sm2.cert.size()), sm2.key.data(),
                                 static_cast<uint32_t>(sm2.key.size()), nullptr, 0,
                                 (temp_path("no-such-dir") + "/f.p12").c_str(), "pw", nullptr, 0, 0),
              -1);
}

TEST_F(P12Write, InputsBeyondTheWorkAreasAreRefused) {
    static const std::string name125(125, 'n');
    const char* const kName125 = name125.c_str();
    struct Case {
        size_t cert, ca;  // ca 0: none
        const char* name;
        // Here 0 is success and -1 a refusal, unlike ZEL_ParseX509ToP12, which returns 1 on
        // success.
        int expected;
    };
    // Each row holds the largest size that fits and the next one, which must fail. The name "a"
    // costs 19 bytes (940 - 921): two bytes of text, three 2-byte headers and an 11-byte OID. The
    // 125-character name costs 273, because 250 bytes of text also need longer headers. In the
    // last row each certificate is within its own limit, but together they are one byte too many.
    const Case cases[] = {
        {940, 0, nullptr, 0},   {941, 0, nullptr, -1},  // the user SafeBag area
        {921, 0, "a", 0},       {922, 0, "a", -1},      // a name takes room from it
        {667, 0, kName125, 0},  {668, 0, kName125, -1},  // the longest name
        {100, 979, nullptr, 0}, {100, 980, nullptr, -1},  // the CA SafeBag area
        {940, 975, nullptr, 0}, {940, 976, nullptr, -1},  // the SafeContents area
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cert << "/" << c.ca << "/" << (c.name ? c.name : "-"));
        // Filler is enough, because the sizes alone decide the result and the bytes are not parsed
        // as certificates.
        const Bytes cert(c.cert, 0x30), ca(c.ca, 0x31);
        Guarded out(2200);
        unsigned char* p = out.data();
        uint32_t len = 0;
        EXPECT_EQ(pack_usercert_cacert(cert.data(), static_cast<uint32_t>(cert.size()), c.ca ? ca.data() : nullptr,
                                       static_cast<uint32_t>(ca.size()), c.name, &p, &len),
                  c.expected);
        EXPECT_TRUE(out.guards_intact());
        EXPECT_EQ(p, out.data()) << "the output pointer is left where it was";
        if (c.expected != 0) EXPECT_TRUE(out.untouched());
    }
}

}  // namespace
