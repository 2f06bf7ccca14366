// SPDX-License-Identifier: Apache-2.0
// Both EC private key readers: the 121-octet SM2 key made by the openssl
// tool, the 98-octet ECC-192 form, extra bytes, cleared tables and hostile
// input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "asn1parse.h"
#include "byte_runs.h"
#include "der_tree.h"
#include "ecpki.h"
#include "test_util.h"
#include "x509_fixtures.h"

namespace {

using namespace ecpki::test;

using Getter = int (*)(const DerField*, unsigned char*, uint32_t*);
using ContentGetter = int (*)(const DerContent*, unsigned char*, uint32_t*);

// Runs one getter and returns its result with the bytes it wrote. For a result other than 1 the
// bytes are empty, since the length is then not to be relied on. The getter must write at most 200
// octets.
template <typename Table, typename G>
std::pair<int, Bytes> get(G g, const Table* t) {
    unsigned char buf[200];
    uint32_t length = 0;
    const int result = g(t, buf, &length);
    return {result, result == 1 ? Bytes(buf, buf + length) : Bytes{}};
}

// The caller must keep from + n within the buffer, as the iterators are not checked.
Bytes slice(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

TEST(EcPrivateKey, Sm2KeyFromOpensslReadsAsAsn1parseShows) {
    const Bytes key = x509_fixture(kSm2UserKey);
    ASSERT_EQ(key.size(), 121u);
    const auto items = asn1parse(x509_fixture_path(kSm2UserKey));
    // version, privateKey, [0], OBJECT, [1], BIT STRING
    ASSERT_EQ(items.size(), 7u);
    // Adding 2 skips the tag and the one-octet length. The private key element starts at 5, after
    // the outer header (2) and the version (3), so its content starts at 7.
    const Bytes d = slice(key, items[2].offset + 2, 32);
    EXPECT_EQ(items[2].offset + 2, 7u);
    std::string d_digits = to_hex(d);
    // The tool's value has no spaces between octets, while to_hex puts them in.
    std::erase(d_digits, ' ');
    EXPECT_EQ(d_digits, items[2].value);

    P12PrivateKeyFields p = {};
    ASSERT_EQ(Unpack_P12_PrivateKey(key.data(), 121, p), 1);
    EXPECT_EQ(to_hex(get(Get_P12_PK_Version, p).second), "01");
    EXPECT_EQ(get(Get_P12_PK_PriKey, p).second, d);
    EXPECT_EQ(to_hex(get(Get_P12_PK_AlgorithmPARAM, p).second), "2A 81 1C CF 55 01 82 2D");
    EXPECT_EQ(to_hex(get(Get_P12_PK_AlgorithmPARAM, p).second), to_hex(oid_content(items[4].value)));
    const Bytes bits = get(Get_P12_PK_PubKey, p).second;
    // The BIT STRING starts at 7 + 32 + 12 + 2 = 53: after d, the 12-octet curve element and the
    // header of [1]. Its content starts at 55 and runs to the end, 66 octets with the unused-bits
    // octet.
    EXPECT_EQ(bits, slice(key, 55, 66));
    EXPECT_EQ(to_hex(bits.data(), 2), "00 04");
    const Bytes der_bits = get(Get_P12_PK_Der_PubKey, p).second;
    // This getter also returns the tag and length, so it starts two octets earlier and gives 68.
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
    // With no bytes after the structure the getter has a result of its own, and leaves both the
    // buffer and the length alone.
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
    // Room for the whole BIT STRING element: two octets of header and 66 of content.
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
    // With a 24-octet d and a nine-octet curve identifier the BIT STRING starts at 46 and its
    // content at 48: 00, 04 and 48 octets of point.
    EXPECT_EQ(get(Get_X509_PK_PublicKey, x).second, slice(key, 48, 50));
    EXPECT_EQ(get(Get_X509_PK_PrivateKey, x).second, slice(key, 7, 24));
    P12PrivateKeyFields p = {};
    ASSERT_EQ(Unpack_P12_PrivateKey(key.data(), 98, p), 1);
    EXPECT_EQ(get(Get_P12_PK_Der_PubKey, p).second, slice(key, 46, 52));
    EXPECT_EQ(to_hex(get(Get_P12_PK_AlgorithmPARAM, p).second), "2A 81 1C D7 63 01 01 02 01");
}

TEST(EcPrivateKey, GivenLengthAgainstTheStructure) {
    Bytes buffer = x509_fixture(kSm2UserKey);
    // Two extra bytes follow the 121-octet key, so lengths up to 123 stay inside the buffer and
    // only the length argument varies.
    buffer.insert(buffer.end(), {0xAB, 0xCD});
    struct Case {
        // Signed, because the X509 reader takes a signed length and must refuse -1; the P12 reader
        // takes an unsigned one and is not called for that case.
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
        // A refused key has no reserve to compare.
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
    // The [0] header is at 39 (7 + 32), so its length octet is at 40 and the new 81 goes right
    // before it.
    key.insert(key.begin() + 40, 0x81);  // A0 0A -> A0 81 0A
    // The outer length must count the added octet: 0x77 becomes 0x78, which still fits one octet.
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
    // Both tables were filled just before, so the zero entries checked below come from the End
    // calls and not from the initializers.
    End_P12_PrivateKey(p);
    End_X509_PrivateKey(x);
    for (const auto& f : p) EXPECT_TRUE(f.length == 0 && f.start == nullptr);
    for (const auto& f : x) EXPECT_TRUE(f.length == 0 && f.start == nullptr);
    const Getter p12[] = {Get_P12_PK_Version, Get_P12_PK_PriKey, Get_P12_PK_AlgorithmPARAM, Get_P12_PK_PubKey,
                          Get_P12_PK_Der_PubKey};
    // Each getter is paired with its result for a cleared table. The reserve getter reports that
    // there is no reserve, where the others return 0.
    const std::pair<ContentGetter, int> x509[] = {{Get_X509_PK_Version, 0},     {Get_X509_PK_PrivateKey, 0},
                                                  {Get_X509_PK_AlgorithmID, 0}, {Get_X509_PK_PublicKey, 0},
                                                  {Get_X509_PK_Reserve, ECPKI_PK_NO_RESERVE}};
    for (Getter g : p12) {
        Guarded out(70);
        uint32_t length = 4;
        EXPECT_EQ(g(p, out.data(), &length), 0);
        // No table at all gives 0 from these getters, the same as a cleared one.
        EXPECT_EQ(g(nullptr, out.data(), &length), 0);
        EXPECT_TRUE(out.untouched() && length == 4);
    }
    for (auto [g, absent] : x509) {
        Guarded out(70);
        uint32_t length = 4;
        EXPECT_EQ(g(x, out.data(), &length), absent);
        // A null table gives 0 even from the reserve getter, so that result differs from the one
        // for a cleared table.
        EXPECT_EQ(g(nullptr, out.data(), &length), 0);
        EXPECT_TRUE(out.untouched() && length == 4);
    }
}

// Every truncation and length variant: refused, nothing read past the
// exactly-sized input, nothing written past 68 octets.
TEST(EcPrivateKey, HostileInputIsRefusedWithinBounds) {
    for (const Bytes& key : {x509_fixture(kSm2UserKey), ecc192_key()}) {
        std::vector<Variant> variants;
        // The count stops one short of the full size, so the complete key is not among the
        // truncations.
        for (size_t n = 0; n < key.size(); ++n)
            variants.push_back({"truncated to " + std::to_string(n), Bytes(key.begin(), key.begin() + static_cast<long>(n))});
        for (auto& v : hostile_length_variants(key)) variants.push_back(std::move(v));
        for (const auto& v : variants) {
            std::unique_ptr<unsigned char[]> exact(new unsigned char[v.der.size() + 1]);
            // The data pointer of an empty vector may be null, which memcpy does not allow even
            // for a length of 0.
            if (!v.der.empty()) std::memcpy(exact.get(), v.der.data(), v.der.size());
            P12PrivateKeyFields p = {};
            X509PrivateKeyFields x = {};
            const int p12 = Unpack_P12_PrivateKey(exact.get(), static_cast<uint32_t>(v.der.size()), p);
            const int x509 = Unpack_X509_PrivateKey(exact.get(), static_cast<int32_t>(v.der.size()), x);
            // A changed length can still leave well-formed DER, which a reader may accept or
            // refuse. Just the variants that do not parse have a fixed result; the getters below
            // run on both kinds.
            if (!parses_as_der(v.der)) {
                EXPECT_EQ(p12, 0) << v.what;
                EXPECT_EQ(x509, 0) << v.what;
            }
            for (Getter g : {Get_P12_PK_Version, Get_P12_PK_PriKey, Get_P12_PK_AlgorithmPARAM, Get_P12_PK_PubKey,
                             Get_P12_PK_Der_PubKey}) {
                // 68 is the most any of these P12 getters may write: the whole public key element.
                // Their results are ignored, since the point here is where they write.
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

namespace {

using namespace ecpki::test;

// The most each getter writes, as the header states it.
constexpr size_t kVersionRoom = 1, kScalarRoom = 32, kCurveRoom = 9, kPointRoom = 66, kPointElementRoom = 68;

// Two near-identical structs are needed because the readers' tables have different entry types, so
// the function pointers differ too. The room becomes the size of the guarded buffer, and the name
// appears in failure messages.
struct P12Getter {
    const char* name;
    int (*get)(const DerField*, unsigned char*, uint32_t*);
    size_t room;
};
constexpr P12Getter kP12Getters[] = {
    {"Get_P12_PK_Version", Get_P12_PK_Version, kVersionRoom},
    {"Get_P12_PK_PriKey", Get_P12_PK_PriKey, kScalarRoom},
    {"Get_P12_PK_AlgorithmPARAM", Get_P12_PK_AlgorithmPARAM, kCurveRoom},
    {"Get_P12_PK_PubKey", Get_P12_PK_PubKey, kPointRoom},
    {"Get_P12_PK_Der_PubKey", Get_P12_PK_Der_PubKey, kPointElementRoom},
};
struct X509Getter {
    const char* name;
    int (*get)(const DerContent*, unsigned char*, uint32_t*);
    size_t room;
};
// The reserve getter is left out: its size depends on the bytes after the key, so it has no fixed
// room.
constexpr X509Getter kX509Getters[] = {
    {"Get_X509_PK_Version", Get_X509_PK_Version, kVersionRoom},
    {"Get_X509_PK_PrivateKey", Get_X509_PK_PrivateKey, kScalarRoom},
    {"Get_X509_PK_AlgorithmID", Get_X509_PK_AlgorithmID, kCurveRoom},
    {"Get_X509_PK_PublicKey", Get_X509_PK_PublicKey, kPointRoom},
};

// Every getter on outputs of exactly its documented room between guards:
// nothing written outside, no length above the room.
template <typename Table, typename Getters>
void expect_getters_stay_in_room(const Table& table, const Getters& getters, const std::string& what) {
    // Also used on the tables of refused keys, so any result is allowed; the length is compared
    // just when the getter reports success.
    for (const auto& g : getters) {
        Guarded out(g.room);
        uint32_t length = 0;
        const int result = g.get(table, out.data(), &length);
        EXPECT_TRUE(out.guards_intact()) << g.name << ", " << what;
        if (result == 1) EXPECT_LE(length, g.room) << g.name << ", " << what;
    }
}

// The size counts the unused-bits octet: 66 gives 00, 04 and 64 filler octets. It must be at least
// 1, because the first octet is written without a check.
Bytes point_of(size_t content) {
    Bytes bits(content, 0x5A);
    bits[0] = 0x00;
    if (content > 1) bits[1] = 0x04;
    return bits;
}

// The SM2 key of the fixture with one field resized (or re-encoded).
struct SizeCase {
    const char* what;
    // Content sizes in octets, without tag and length. The point includes its unused-bits octet,
    // hence 66 for SM2 and 50 for ECC-192.
    size_t version, scalar, curve, point;
    bool long_header;  // the BIT STRING length as 81 nn
    int p12, x509;                // expected unpack results
};

// Replaces the contents in the parsed fixture and encodes it again, so the lengths around them
// follow. The filler is not a real curve identifier or point; only the sizes matter to these
// tests.
Bytes key_with(const SizeCase& c) {
    DerNode k = parse_der(x509_fixture(kSm2UserKey));
    k[0].content = Bytes(c.version, 0x01);
    k[1].content = counting(0x80, c.scalar);
    k[2][0].content = counting(0x2A, c.curve);
    k[3][0].content = point_of(c.point);
    Bytes key = encode_der(k);
    if (!c.long_header) return key;
    // 30 L { version, d, [0] { OID }, A1 L' { 03 nn ... } }, all lengths in
    // one octet: put 81 before the BIT STRING's length, and count it in the
    // two lengths around it.
    const size_t wrapper = 2 + (2 + c.version) + (2 + c.scalar) + (4 + c.curve);
    key.insert(key.begin() + static_cast<long>(wrapper + 3), 0x81);
    // Both lengths lie before the inserted octet, so their positions have not moved. In the
    // 66-octet case they go from 0x77 to 0x78 and from 0x44 to 0x45, still one octet each.
    ++key[1];
    ++key[wrapper + 1];
    return key;
}

// Both readers refuse, when unpacking, any field larger than its getter's
// documented room, so no getter can write past it; everything up to those
// sizes still reads.
TEST(EcPrivateKeyBounds, FieldsAboveTheirRoomAreRefusedAtUnpack) {
    // Refused sizes start one above the room: 33 for d, 2 for the version, 10 for the curve, 67
    // for the point. In the last row the element is 3 + 65 = 68 octets, which just fits the P12
    // getter.
    const SizeCase cases[] = {
        {"the library's SM2 form", 1, 32, 8, 66, false, 1, 1},
        {"ECC-192 sized fields", 1, 24, 9, 50, false, 1, 1},
        {"short d", 1, 31, 8, 66, false, 1, 1},
        {"d of 33 octets", 1, 33, 8, 66, false, 0, 0},
        {"d of 64 octets", 1, 64, 8, 66, false, 0, 0},
        {"version of two octets", 2, 32, 8, 66, false, 0, 0},
        {"curve identifier of 10 octets", 1, 32, 10, 66, false, 0, 0},
        {"curve identifier of 40 octets", 1, 32, 40, 66, false, 0, 0},
        {"public key of 67 octets", 1, 32, 8, 67, false, 0, 0},
        {"public key of 68 octets", 1, 32, 8, 68, false, 0, 0},
        {"public key of 130 octets", 1, 32, 8, 130, false, 0, 0},
        // The whole BIT STRING would be 69 octets: only its content fits.
        {"public key with a long-form header", 1, 32, 8, 66, true, 0, 1},
        {"65-octet public key with a long-form header", 1, 32, 8, 65, true, 1, 1},
    };
    for (const auto& c : cases) {
        const Bytes key = key_with(c);
        // (81 before a length below 128 is not minimal DER, but the readers
        // take any length in that form.)
        if (!c.long_header) ASSERT_TRUE(parses_as_der(key)) << c.what;
        P12PrivateKeyFields p;
        X509PrivateKeyFields x;
        // The tables start full of junk, not zeros, so a refusing reader that failed to clear them
        // would be noticed.
        std::memset(p, 0x5A, sizeof p);
        std::memset(x, 0x5A, sizeof x);
        EXPECT_EQ(Unpack_P12_PrivateKey(key.data(), static_cast<uint32_t>(key.size()), p), c.p12) << c.what;
        EXPECT_EQ(Unpack_X509_PrivateKey(key.data(), static_cast<int32_t>(key.size()), x), c.x509) << c.what;
        // A refused key leaves a cleared table behind, never a partial one.
        if (c.p12 == 0)
            for (const auto& f : p) EXPECT_TRUE(f.length == 0 && f.start == nullptr) << c.what;
        if (c.x509 == 0)
            for (const auto& f : x) EXPECT_TRUE(f.length == 0 && f.start == nullptr) << c.what;
        // Run for refused keys as well: a cleared table must not make a getter write outside its
        // room either.
        expect_getters_stay_in_room(p, kP12Getters, c.what);
        expect_getters_stay_in_room(x, kX509Getters, c.what);
        if (c.p12 == 1) {
            // The buffer is exactly the stated room, which is enough because a longer d was
            // refused above. Reading it back shows that an accepted field is returned whole.
            unsigned char d[kScalarRoom];
            uint32_t length = 0;
            ASSERT_EQ(Get_P12_PK_PriKey(p, d, &length), 1) << c.what;
            EXPECT_EQ(Bytes(d, d + length), counting(0x80, c.scalar)) << c.what;
        }
        if (c.x509 == 1) {
            unsigned char point[kPointRoom];
            uint32_t length = 0;
            ASSERT_EQ(Get_X509_PK_PublicKey(x, point, &length), 1) << c.what;
            EXPECT_EQ(Bytes(point, point + length), point_of(c.point)) << c.what;
        }
    }
}

// The getters check the size themselves too, so a table that did not come
// from a successful unpack cannot make them overrun either.
TEST(EcPrivateKeyBounds, GettersRefuseOversizedEntriesOfAHandMadeTable) {
    // Entries of this table are whole elements, tag and length included, and hold plain pointers.
    // The buffers are therefore named variables that outlive the getter calls.
    const Bytes big_scalar = encode_der(der_prim(0x04, Bytes(64, 0x11)));
    const Bytes big_curve = encode_der(der_prim(0x06, Bytes(10, 0x2A)));
    const Bytes big_public = encode_der(der_cons(0xA1, {der_prim(0x03, point_of(67))}));
    auto field = [](const Bytes& b) { return DerField{static_cast<uint32_t>(b.size()), const_cast<uint8_t*>(b.data())}; };
    // The 64-octet element also stands in for the version. Both public key getters face the same
    // last entry, whose BIT STRING content is one octet over the room.
    const P12PrivateKeyFields p = {field(big_scalar), field(big_scalar), field(big_curve), field(big_public)};
    for (const auto& g : kP12Getters) {
        Guarded out(g.room);
        uint32_t length = 7;
        EXPECT_EQ(g.get(p, out.data(), &length), 0) << g.name;
        EXPECT_TRUE(out.untouched() && out.guards_intact() && length == 7) << g.name;
    }
    // One buffer backs every entry of the second table; it must be at least as long as the largest
    // size used, 67.
    Bytes bytes(100, 0x33);
    auto content = [&bytes](uint32_t n) { return DerContent{n, bytes.data()}; };
    // These entries describe contents without a header. The first four are one octet over their
    // rooms of 1, 32, 9 and 66; the reserve stays empty, as no getter in the list reads it.
    const X509PrivateKeyFields x = {content(2), content(33), content(10), content(67), content(0)};
    for (const auto& g : kX509Getters) {
        Guarded out(g.room);
        uint32_t length = 7;
        EXPECT_EQ(g.get(x, out.data(), &length), 0) << g.name;
        EXPECT_TRUE(out.untouched() && out.guards_intact() && length == 7) << g.name;
    }
}

// The reserve is every byte after the structure, so it is at most the given
// length less the structure's size.
TEST(EcPrivateKeyBounds, ReserveIsTheBytesAfterTheStructure) {
    Bytes key = x509_fixture(kSm2UserKey);
    const Bytes tail = counting(0x01, 300);
    key.insert(key.end(), tail.begin(), tail.end());
    X509PrivateKeyFields x = {};
    ASSERT_EQ(Unpack_X509_PrivateKey(key.data(), static_cast<int32_t>(key.size()), x), 1);
    // The structure takes 121 octets, so the guarded room is exactly the 300 appended ones and a
    // single octet more would hit the guard.
    Guarded out(key.size() - 121);
    uint32_t length = 0;
    ASSERT_EQ(Get_X509_PK_Reserve(x, out.data(), &length), 1);
    EXPECT_EQ(length, 300u);
    EXPECT_EQ(out.contents(), tail);
    EXPECT_TRUE(out.guards_intact());
}

}  // namespace
