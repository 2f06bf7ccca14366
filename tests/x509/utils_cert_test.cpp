// SPDX-License-Identifier: Apache-2.0
// Certificate utilities: whole-element access, object identifier arcs,
// marker search and line-break removal.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ecpki.h"
#include "test_util.h"
#include "x509_fixtures.h"

namespace {

using namespace ecpki::test;

TEST(GetX509InfoAsn1, CopiesWholeElementsAndAnswersSizeQueries) {
    const Bytes der = x509_fixture(kSm2UserCert);
    X509Fields t = {};
    ASSERT_EQ(UnPack_X509(der.data(), static_cast<uint32_t>(der.size()), t), 1);
    // The serial element takes 11 bytes: tag, length and nine content octets, the leading 00
    // keeping C1 from reading as negative.
    Guarded out(16);
    uint32_t length = 0;
    ASSERT_EQ(GetX509Info_ASN1(t, 1, out.data(), &length), 1);
    EXPECT_EQ(to_hex(out.data(), length), "02 09 00 C1 02 03 04 05 06 07 AA");
    EXPECT_TRUE(out.guards_intact());

    length = 0;
    // A null out is a size query: the length is stored yet the result is 0, so 0 alone does not
    // mean failure. The 91 are 2 header octets, 21 of AlgorithmIdentifier and 68 of BIT STRING
    // around the 65-octet point.
    EXPECT_EQ(GetX509Info_ASN1(t, 6, nullptr, &length), 0);
    EXPECT_EQ(length, 91u);  // the SubjectPublicKeyInfo

    // Index 10 is the first past the ten entries. These refusals come before the length is stored,
    // which is why 1234 survives, unlike in the case without extensions below.
    struct Case {
        const DerField* table;
        uint32_t index;
    } refused[] = {{t, 10}, {t, 0xFFFFFFFF}, {nullptr, 1}};
    for (const auto& c : refused) {
        Guarded o(16);
        uint32_t l = 1234;
        EXPECT_EQ(GetX509Info_ASN1(c.table, c.index, o.data(), &l), 0);
        EXPECT_EQ(l, 1234u);
        EXPECT_TRUE(o.untouched());
    }

    const Bytes bare = cert_without_extensions(true);
    // Unpacking clears the table first, so entry 7 of the earlier certificate does not linger.
    // From here t points into bare.
    ASSERT_EQ(UnPack_X509(bare.data(), static_cast<uint32_t>(bare.size()), t), 1);
    Guarded o(16);
    length = 99;
    EXPECT_EQ(GetX509Info_ASN1(t, 7, o.data(), &length), ECPKI_X509_NO_EXTENSIONS);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(o.untouched());
    End_X509(t);
    // A cleared entry 1 gives plain 0; the special code belongs to entry 7 alone.
    EXPECT_EQ(GetX509Info_ASN1(t, 1, o.data(), &length), 0);
    EXPECT_TRUE(o.untouched());
}

TEST(ChangeIdentifyToString, DecodesArcs) {
    // The first octet gives two arcs by division: 2A is 42, so 42 / 40 = 1 and 42 % 40 = 2. Later
    // arcs are base 128: 86 48 is 6 * 128 + 72 = 840. Sums are kept in 32 bits, so 90 80 80 80 00
    // is 16 * 2^28, which wraps to 0.
    struct Case {
        const char* octets;
        std::vector<uint32_t> arcs;
    } cases[] = {
        {"2A 86 48 CE 3D 02 01", {1, 2, 840, 10045, 2, 1}},
        {"55", {2, 5}},
        {"2A 81 1C CF 55 01 82 2D", {1, 2, 156, 10197, 1, 301}},
        {"2A 81 1C D7 63 01 01 02 01", {1, 2, 156, 11235, 1, 1, 2, 1}},
        {"09 92 26 89 93 F2 2C 64 01 19", {0, 9, 2342, 19200300, 100, 1, 25}},
        {"78 05", {3, 0, 5}},                        // first octet 120: first arc 3
        {"2A 86", {1, 2, 6}},                        // unterminated last arc: the data ends it
        {"2A 8F FF FF FF 7F", {1, 2, 0xFFFFFFFF}},   // 2^32 - 1
        {"2A 90 80 80 80 00", {1, 2, 0}},            // modulo 2^32
        {"2A 81 80 80 80 80 80 80 80 80 01", {1, 2, 1}},  // ten octets: the limit
        {"2A 01 02 03 04 05 06 07 08", {1, 2, 1, 2, 3, 4, 5, 6, 7, 8}},  // ten arcs: the limit
    };
    for (const auto& c : cases) {
        const Bytes oid = hex(c.octets);
        Guarded out(40);
        uint32_t count = 0;
        ASSERT_EQ(ChangeIdentifyToString_X509(oid.data(), static_cast<int32_t>(oid.size()),
                                              reinterpret_cast<uint32_t*>(out.data()), &count),
                  1)
            << c.octets;
        std::vector<uint32_t> arcs(count);
        std::memcpy(arcs.data(), out.data(), count * 4);
        EXPECT_EQ(arcs, c.arcs) << c.octets;
        EXPECT_TRUE(out.guards_intact());
    }
}

TEST(ChangeIdentifyToString, RefusesWhatIsBeyondItsLimits) {
    // Arcs are gathered in a work array and copied out only at the end, so a refusal found midway,
    // such as at the eleventh arc, still leaves the arcs and count as they were.
    struct Case {
        const char* name;
        Bytes oid;
        int32_t count;
    } cases[] = {
        {"eleven arcs", hex("2A 01 02 03 04 05 06 07 08 09"), 10},
        {"arc of eleven octets", hex("2A 81 80 80 80 80 80 80 80 80 80 01"), 12},
        {"empty", hex("2A"), 0},
        {"negative count", hex("2A"), -1},
    };
    for (const auto& c : cases) {
        // Only the given octets exist, so a read past them is caught.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[c.oid.size()]);
        std::memcpy(exact.get(), c.oid.data(), c.oid.size());
        Guarded out(40);
        uint32_t count = 77;
        EXPECT_EQ(ChangeIdentifyToString_X509(exact.get(), c.count,
                                              reinterpret_cast<uint32_t*>(out.data()), &count),
                  0)
            << c.name;
        EXPECT_EQ(count, 77u) << c.name;
        EXPECT_TRUE(out.untouched() && out.guards_intact()) << c.name;
    }
    uint32_t arcs[10], count = 0;
    EXPECT_EQ(ChangeIdentifyToString_X509(nullptr, 3, arcs, &count), 0);
}

TEST(Get128NthPower, PowersIn32Bits) {
    // 128^4 is 2^28 and still fits; 128^5 is 2^35, whose low 32 bits are 0. Zero and negative
    // exponents skip the loop and leave 1.
    const std::pair<int32_t, uint32_t> cases[] = {{-3, 1}, {0, 1}, {1, 128}, {2, 16384}, {4, 268435456}, {5, 0}, {40, 0}};
    for (auto [n, value] : cases) EXPECT_EQ(Get128_NthPower(n), value) << n;
}

TEST(CertSearch, FindsMarkersFromAnOffset) {
    const char* begin = "-----BEGIN CERTIFICATE-----";
    const std::string text = std::string(begin) + "\nMIIB\n-----END CERTIFICATE-----\n";
    // Results count from the start of text, not from the offset. The begin marker has 27
    // characters and a line break follows, so MIIB is at 28 and the end marker at 33; an empty
    // marker matches at the offset itself.
    struct Case {
        const char* marker;
        uint32_t offset;
        int found;
    } cases[] = {
        {begin, 0, 0},
        {begin, 1, -1},
        {"-----END CERTIFICATE-----", 0, 33},
        {"-----END CERTIFICATE-----", 33, 33},
        {"-----END CERTIFICATE-----", 34, -1},
        {"MIIB", 5, 28},
        {"", 4, 4},
        {"MIIB", static_cast<uint32_t>(text.size()), -1},
        {"MIIB", static_cast<uint32_t>(text.size() + 100), -1},  // past the end: not searched
    };
    for (const auto& c : cases) EXPECT_EQ(cert_search(text.c_str(), c.marker, c.offset), c.found) << c.marker << " " << c.offset;
    EXPECT_EQ(cert_search(nullptr, begin, 0), -1);
    EXPECT_EQ(cert_search(text.c_str(), nullptr, 0), -1);
}

TEST(StrFilter, RemovesLineBreaksAndTerminates) {
    struct Case {
        std::string in;
        int32_t length;
        std::string expected;  // the first length + 1 bytes afterwards
    } cases[] = {
        {"A\r\nB\nC", 6, std::string("ABC\0\0\0\x5A", 7)},
        {"ABC", 3, std::string("ABC\0", 4)},           // nothing removed: zero at text[length]
        {"\r\n\r\n", 4, std::string("\0\0\0\0\x5A", 5)},
        {"AB\nCD", 3, std::string("AB\0C", 4)},  // only the first length bytes count
        {"ABC", 0, std::string("\0", 1)},
        {"ABC", -2, std::string("\0", 1)},
    };
    for (const auto& c : cases) {
        // The 0x5A fill shows where writing stops: in the first case three letters are kept, bytes
        // 3 to 5 become zero and byte 6 stays 0x5A. With nothing removed the terminator goes to
        // text[length], so the buffer needs length + 1 bytes.
        Guarded buf(16, 0x5A);
        std::memcpy(buf.data(), c.in.data(), c.in.size());
        str_filter(reinterpret_cast<char*>(buf.data()), c.length);
        const size_t n = c.expected.size();
        // The length is passed explicitly because the expected bytes hold zeros, where a C string
        // comparison would stop.
        EXPECT_EQ(to_hex(buf.data(), n), to_hex(reinterpret_cast<const uint8_t*>(c.expected.data()), n)) << c.length;
        EXPECT_TRUE(buf.guards_intact());
    }
    str_filter(nullptr, 5);
}

}  // namespace
