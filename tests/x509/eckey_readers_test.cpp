// Both EC private key readers: the 121-octet SM2 key made by the openssl
// tool, the 98-octet ECC-192 form, extra bytes, cleared tables and hostile
// input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "asn1parse.h"
#include "der_tree.h"
#include "ecpki.h"
#include "test_util.h"
#include "x509_fixtures.h"

namespace {

using namespace ecpki::test;

using Getter = int (*)(const DerField*, unsigned char*, uint32_t*);
using ContentGetter = int (*)(const DerContent*, unsigned char*, uint32_t*);

template <typename Table, typename G>
std::pair<int, Bytes> get(G g, const Table* t) {
    unsigned char buf[200];
    uint32_t length = 0;
    const int result = g(t, buf, &length);
    return {result, result == 1 ? Bytes(buf, buf + length) : Bytes{}};
}

Bytes slice(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

TEST(EcPrivateKey, Sm2KeyFromOpensslReadsAsAsn1parseShows) {
    const Bytes key = x509_fixture(kSm2UserKey);
    ASSERT_EQ(key.size(), 121u);
    const auto items = asn1parse(x509_fixture_path(kSm2UserKey));
    // version, privateKey, [0], OBJECT, [1], BIT STRING
    ASSERT_EQ(items.size(), 7u);
    const Bytes d = slice(key, items[2].offset + 2, 32);
    EXPECT_EQ(items[2].offset + 2, 7u);
    std::string d_digits = to_hex(d);
    std::erase(d_digits, ' ');
    EXPECT_EQ(d_digits, items[2].value);

    P12PrivateKeyFields p = {};
    ASSERT_EQ(Unpack_P12_PrivateKey(key.data(), 121, p), 1);
    EXPECT_EQ(to_hex(get(Get_P12_PK_Version, p).second), "01");
    EXPECT_EQ(get(Get_P12_PK_PriKey, p).second, d);
    EXPECT_EQ(to_hex(get(Get_P12_PK_AlgorithmPARAM, p).second), "2A 81 1C CF 55 01 82 2D");
    EXPECT_EQ(to_hex(get(Get_P12_PK_AlgorithmPARAM, p).second), to_hex(oid_content(items[4].value)));
    const Bytes bits = get(Get_P12_PK_PubKey, p).second;
    EXPECT_EQ(bits, slice(key, 55, 66));
    EXPECT_EQ(to_hex(bits.data(), 2), "00 04");
    const Bytes der_bits = get(Get_P12_PK_Der_PubKey, p).second;
    EXPECT_EQ(der_bits, slice(key, 53, 68));
    EXPECT_EQ(to_hex(der_bits.data(), 4), "03 42 00 04");

    X509PrivateKeyFields x = {};
    ASSERT_EQ(Unpack_X509_PrivateKey(key.data(), 121, x), 1);
    EXPECT_EQ(to_hex(get(Get_X509_PK_Version, x).second), "01");
    EXPECT_EQ(get(Get_X509_PK_PrivateKey, x).second, d);
    EXPECT_EQ(to_hex(get(Get_X509_PK_AlgorithmID, x).second), "2A 81 1C CF 55 01 82 2D");
    EXPECT_EQ(get(Get_X509_PK_PublicKey, x).second, bits);
    Guarded reserve(8);
    uint32_t length = 9;
    EXPECT_EQ(Get_X509_PK_Reserve(x, reserve.data(), &length), ECPKI_PK_NO_RESERVE);
    EXPECT_TRUE(reserve.untouched() && length == 9);
}

// The key's public point is the certificate's, in the whole-element form
// that the key check compares byte for byte.
TEST(EcPrivateKey, PublicKeyElementMatchesTheCertificates) {
    const Bytes key = x509_fixture(kSm2UserKey), cert = x509_fixture(kSm2UserCert);
    P12PrivateKeyFields p = {};
    X509Fields t = {};
    ASSERT_EQ(Unpack_P12_PrivateKey(key.data(), static_cast<uint32_t>(key.size()), p), 1);
    ASSERT_EQ(UnPack_X509(cert.data(), static_cast<uint32_t>(cert.size()), t), 1);
    unsigned char from_cert[68];
    uint32_t length = 0;
    unsigned char tag = 0;
    ASSERT_EQ(GetPubkey_Der_Info_X509(t, from_cert, &length, &tag), 1);
    EXPECT_EQ(get(Get_P12_PK_Der_PubKey, p).second, Bytes(from_cert, from_cert + length));
}

TEST(EcPrivateKey, Ecc192Key) {
    const Bytes key = ecc192_key();
    ASSERT_EQ(key.size(), 98u);
    X509PrivateKeyFields x = {};
    ASSERT_EQ(Unpack_X509_PrivateKey(key.data(), 98, x), 1);
    EXPECT_EQ(to_hex(get(Get_X509_PK_AlgorithmID, x).second), "2A 81 1C D7 63 01 01 02 01");
    EXPECT_EQ(get(Get_X509_PK_PublicKey, x).second, slice(key, 48, 50));
    EXPECT_EQ(get(Get_X509_PK_PrivateKey, x).second, slice(key, 7, 24));
    P12PrivateKeyFields p = {};
    ASSERT_EQ(Unpack_P12_PrivateKey(key.data(), 98, p), 1);
    EXPECT_EQ(get(Get_P12_PK_Der_PubKey, p).second, slice(key, 46, 52));
    EXPECT_EQ(to_hex(get(Get_P12_PK_AlgorithmPARAM, p).second), "2A 81 1C D7 63 01 01 02 01");
}

TEST(EcPrivateKey, GivenLengthAgainstTheStructure) {
    Bytes buffer = x509_fixture(kSm2UserKey);
    buffer.insert(buffer.end(), {0xAB, 0xCD});
    struct Case {
        int32_t length;
        int p12, x509;
        const char* reserve;  // null: no reserve
    } cases[] = {
        {121, 1, 1, nullptr}, {122, 0, 1, "AB"}, {123, 0, 1, "AB CD"}, {120, 0, 0, nullptr}, {0, 0, 0, nullptr},
        {-1, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        P12PrivateKeyFields p = {};
        X509PrivateKeyFields x = {};
        if (c.length >= 0) EXPECT_EQ(Unpack_P12_PrivateKey(buffer.data(), static_cast<uint32_t>(c.length), p), c.p12) << c.length;
        EXPECT_EQ(Unpack_X509_PrivateKey(buffer.data(), c.length, x), c.x509) << c.length;
        if (c.x509 != 1) continue;
        const auto reserve = get(Get_X509_PK_Reserve, x);
        if (c.reserve) {
            EXPECT_EQ(reserve.first, 1);
            EXPECT_EQ(to_hex(reserve.second), c.reserve);
        } else {
            EXPECT_EQ(reserve.first, ECPKI_PK_NO_RESERVE);
        }
    }
}

TEST(EcPrivateKey, CurveHeaderOfThreeOctetsIsOnlyForTheX509Reader) {
    // [0] with a long-form length: a valid encoding the P12 reader does not take.
    DerNode k = parse_der(x509_fixture(kSm2UserKey));
    Bytes key = encode_der(k);
    key.insert(key.begin() + 40, 0x81);  // A0 0A -> A0 81 0A
    key[1] = static_cast<uint8_t>(key[1] + 1);
    ASSERT_TRUE(parses_as_der(key));
    P12PrivateKeyFields p = {};
    X509PrivateKeyFields x = {};
    EXPECT_EQ(Unpack_P12_PrivateKey(key.data(), static_cast<uint32_t>(key.size()), p), 0);
    EXPECT_EQ(Unpack_X509_PrivateKey(key.data(), static_cast<int32_t>(key.size()), x), 1);
    EXPECT_EQ(to_hex(get(Get_X509_PK_AlgorithmID, x).second), "2A 81 1C CF 55 01 82 2D");
}

TEST(EcPrivateKey, ClearedTablesGiveNothing) {
    const Bytes key = x509_fixture(kSm2UserKey);
    P12PrivateKeyFields p = {};
    X509PrivateKeyFields x = {};
    ASSERT_EQ(Unpack_P12_PrivateKey(key.data(), 121, p), 1);
    ASSERT_EQ(Unpack_X509_PrivateKey(key.data(), 121, x), 1);
    End_P12_PrivateKey(p);
    End_X509_PrivateKey(x);
    for (const auto& f : p) EXPECT_TRUE(f.length == 0 && f.start == nullptr);
    for (const auto& f : x) EXPECT_TRUE(f.length == 0 && f.start == nullptr);
    const Getter p12[] = {Get_P12_PK_Version, Get_P12_PK_PriKey, Get_P12_PK_AlgorithmPARAM, Get_P12_PK_PubKey,
                          Get_P12_PK_Der_PubKey};
    const std::pair<ContentGetter, int> x509[] = {{Get_X509_PK_Version, 0},     {Get_X509_PK_PrivateKey, 0},
                                                  {Get_X509_PK_AlgorithmID, 0}, {Get_X509_PK_PublicKey, 0},
                                                  {Get_X509_PK_Reserve, ECPKI_PK_NO_RESERVE}};
    for (Getter g : p12) {
        Guarded out(70);
        uint32_t length = 4;
        EXPECT_EQ(g(p, out.data(), &length), 0);
        EXPECT_EQ(g(nullptr, out.data(), &length), 0);
        EXPECT_TRUE(out.untouched() && length == 4);
    }
    for (auto [g, absent] : x509) {
        Guarded out(70);
        uint32_t length = 4;
        EXPECT_EQ(g(x, out.data(), &length), absent);
        EXPECT_EQ(g(nullptr, out.data(), &length), 0);
        EXPECT_TRUE(out.untouched() && length == 4);
    }
}

// Every truncation and length variant: refused, nothing read past the
// exactly-sized input, nothing written past 68 octets.
TEST(EcPrivateKey, HostileInputIsRefusedWithinBounds) {
    for (const Bytes& key : {x509_fixture(kSm2UserKey), ecc192_key()}) {
        std::vector<Variant> variants;
        for (size_t n = 0; n < key.size(); ++n)
            variants.push_back({"truncated to " + std::to_string(n), Bytes(key.begin(), key.begin() + static_cast<long>(n))});
        for (auto& v : hostile_length_variants(key)) variants.push_back(std::move(v));
        for (const auto& v : variants) {
            std::unique_ptr<unsigned char[]> exact(new unsigned char[v.der.size() + 1]);
            if (!v.der.empty()) std::memcpy(exact.get(), v.der.data(), v.der.size());
            P12PrivateKeyFields p = {};
            X509PrivateKeyFields x = {};
            const int p12 = Unpack_P12_PrivateKey(exact.get(), static_cast<uint32_t>(v.der.size()), p);
            const int x509 = Unpack_X509_PrivateKey(exact.get(), static_cast<int32_t>(v.der.size()), x);
            if (!parses_as_der(v.der)) {
                EXPECT_EQ(p12, 0) << v.what;
                EXPECT_EQ(x509, 0) << v.what;
            }
            for (Getter g : {Get_P12_PK_Version, Get_P12_PK_PriKey, Get_P12_PK_AlgorithmPARAM, Get_P12_PK_PubKey,
                             Get_P12_PK_Der_PubKey}) {
                Guarded out(68);
                uint32_t length = 0;
                g(p, out.data(), &length);
                EXPECT_TRUE(out.guards_intact()) << v.what;
            }
            for (ContentGetter g : {Get_X509_PK_Version, Get_X509_PK_PrivateKey, Get_X509_PK_AlgorithmID,
                                    Get_X509_PK_PublicKey, Get_X509_PK_Reserve}) {
                Guarded out(68);
                uint32_t length = 0;
                g(x, out.data(), &length);
                EXPECT_TRUE(out.guards_intact()) << v.what;
            }
        }
    }
}

}  // namespace
