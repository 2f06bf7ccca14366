// SPDX-License-Identifier: Apache-2.0
// The length reader, the number conversions and the object identifier
// catalogue.
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include "der/oid.h"
#include "ecpki.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::Guarded;
using ecpki::test::hex;
using ecpki::test::to_hex;

// A length of 0 is ambiguous on its own: "00" really encodes it, while "80" and forms with three
// or more length octets are refused with the same result. The count tells them apart, being 1 for
// "00" and left alone on refusal. "81 05" shows that a longer form than necessary is still
// accepted.
TEST(GetInfoLength, ReadsTheDefiniteForms) {
    struct Case {
        const char* octets;
        uint32_t length;
        int count;  // -1: count left as it was
    } cases[] = {
        {"00", 0, 1},          {"05", 5, 1},           {"7F", 127, 1},     {"81 80", 128, 2},
        {"81 05", 5, 2},       {"82 01 00", 256, 3},   {"82 FF FF", 65535, 3},
        {"80", 0, -1},         {"83 01 00 00", 0, -1}, {"84 00 00 01 00", 0, -1}, {"FF", 0, -1},
    };
    for (const auto& c : cases) {
        const Bytes in = hex(c.octets);
        // A marker that matches none of the expected counts (1 to 3), so a refused form that wrote
        // the count would show.
        unsigned char count = 0x5A;
        EXPECT_EQ(GetInfoLength(in.data(), &count), c.length) << c.octets;
        EXPECT_EQ(count, c.count < 0 ? 0x5A : c.count) << c.octets;
    }
    EXPECT_EQ(GetInfoLength(nullptr, nullptr), 0u);
}

// Octets are taken as big-endian and older ones shift out of the 32-bit result: 01 02 03 04 05
// gives 0x02030405. A zero or negative count gives 0 even though the input holds a byte.
TEST(ChartToInt, AccumulatesTheLastFourBytes) {
    struct Case {
        const char* octets;
        int32_t count;
        uint32_t value;
    } cases[] = {
        {"01 02 03 04 05", 5, 0x02030405}, {"FF FF FF FF", 4, 0xFFFFFFFF}, {"08 00", 2, 2048},
        {"00 00 01", 3, 1},                {"7A", 1, 0x7A},                {"7A", 0, 0},
        {"7A", -3, 0},
    };
    for (const auto& c : cases) {
        const Bytes in = hex(c.octets);
        EXPECT_EQ(chart_to_int(in.data(), c.count), c.value) << c.octets;
    }
    EXPECT_EQ(chart_to_int(nullptr, 4), 0u);
}

TEST(IntToChar, WritesMinimalBigEndianBytes) {
    struct Case {
        uint32_t value;
        const char* octets;
    } cases[] = {
        {0x00800000, "80 00 00"}, {2048, "08 00"}, {1, "01"}, {0xFF, "FF"}, {0x01000000, "01 00 00 00"},
        {0xFFFFFFFF, "FF FF FF FF"},
    };
    for (const auto& c : cases) {
        // Four bytes are the most a 32-bit value needs, so the buffer leaves no slack for a write
        // too many.
        Guarded out(4);
        unsigned char* p = out.data();
        uint32_t count = 99;
        EXPECT_EQ(int_to_char(c.value, &p, &count), 1);
        EXPECT_EQ(p, out.data()) << "output pointer must not move";
        // Only the reported bytes are compared. 0x00800000 drops its zero top byte and becomes 80
        // 00 00; no 00 is put in front although 80 has its top bit set, since the sign octet is
        // left to Der_Integer.
        EXPECT_EQ(to_hex(out.data(), count), c.octets);
        EXPECT_TRUE(out.guards_intact());
        // Reading the bytes back gives the value again, which ties the two conversions to the same
        // byte order.
        EXPECT_EQ(chart_to_int(out.data(), static_cast<int32_t>(count)), c.value);
    }
}

// Zero has no significant byte, so it is reported as 0 like a null argument, not written as a
// single 00. The count keeps its marker 99 in each case, so callers must check the result before
// using it.
TEST(IntToChar, ZeroAndNullsWriteNothing) {
    Guarded out(4);
    unsigned char* p = out.data();
    unsigned char* null_position = nullptr;
    uint32_t count = 99;
    EXPECT_EQ(int_to_char(0, &p, &count), 0);
    EXPECT_EQ(int_to_char(5, nullptr, &count), 0);
    EXPECT_EQ(int_to_char(5, &null_position, &count), 0);
    EXPECT_EQ(int_to_char(5, &p, nullptr), 0);
    EXPECT_EQ(count, 99u);
    EXPECT_TRUE(out.untouched());
}

// Passes the count from one call straight to the next: 2048 becomes 08 00, and as 08 has its top
// bit clear Der_Integer adds no 00, giving tag, length and two content octets, 4 in all.
TEST(IntToChar, FeedsDerIntegerWithASignOctet) {
    unsigned char bytes[4];
    unsigned char* p = bytes;
    uint32_t count = 0;
    ASSERT_EQ(int_to_char(2048, &p, &count), 1);
    unsigned char out[8];
    unsigned char* cursor = out;
    EXPECT_EQ(Der_Integer(bytes, static_cast<int32_t>(count), &cursor), 4);
    EXPECT_EQ(to_hex(out, 4), "02 02 08 00");
}

// Every catalogue entry against its dotted form, encoded independently.
TEST(OidCatalogue, MatchesDottedForms) {
    namespace oid = ecpki::der::oid;
    struct Case {
        const char* dotted;
        std::span<const uint8_t> octets;
    } cases[] = {
        {"1.2.156.10197.1.301", oid::sm2_key},
        {"1.2.156.10197.1.501", oid::sm2_with_sm3},
        {"1.2.156.11235.1.1.2.1", oid::ecc192_curve},
        {"1.2.156.11235.1.1.1", oid::ecc192_signature},
        {"1.2.840.10045.2.1", oid::ec_public_key},
        {"0.9.2342.19200300.100.1.25", oid::domain_component},
        {"2.5.4.6", oid::country_name},
        {"2.5.4.10", oid::organization_name},
        {"2.5.4.11", oid::organizational_unit_name},
        {"2.5.4.3", oid::common_name},
        {"1.2.840.113549.1.7.1", oid::data},
        {"1.2.840.113549.1.7.6", oid::encrypted_data},
        {"1.2.840.113549.1.12.10.1.3", oid::cert_bag},
        {"1.2.840.113549.1.12.10.1.2", oid::pkcs8_shrouded_key_bag},
        {"1.2.840.113549.1.9.22.1", oid::x509_certificate},
        {"1.2.840.113549.1.9.21", oid::local_key_id},
        {"1.2.840.113549.1.9.20", oid::friendly_name},
        {"1.2.840.113549.1.12.1.6", oid::pbe_sha1_rc2_40},
        {"1.2.840.113549.1.12.1.3", oid::pbe_sha1_3des},
        {"1.3.14.3.2.26", oid::sha1},
    };
    for (const auto& c : cases) {
        // The flag 1 makes libcrypto accept only the numerical form, so the expected octets come
        // from encoding the numbers, not from looking up a name.
        ASN1_OBJECT* obj = OBJ_txt2obj(c.dotted, 1);
        ASSERT_NE(obj, nullptr) << c.dotted;
        // Copied before the free below, because OBJ_get0_data returns a pointer into the object.
        const Bytes expected(OBJ_get0_data(obj), OBJ_get0_data(obj) + OBJ_length(obj));
        ASN1_OBJECT_free(obj);
        EXPECT_EQ(to_hex(c.octets.data(), c.octets.size()), to_hex(expected)) << c.dotted;
    }
}

// Rebuilds the stored contents from the plain identifier: tag and length, eight identifier octets,
// then the NULL element 05 00, which makes the 12 octets compared.
TEST(OidCatalogue, SignatureAlgorithmContentsAreOidThenNull) {
    namespace oid = ecpki::der::oid;
    unsigned char out[16];
    unsigned char* p = out;
    Der_Obj(oid::sm2_with_sm3.data(), oid::size(oid::sm2_with_sm3), &p);
    *p++ = 0x05;
    *p++ = 0x00;
    EXPECT_EQ(to_hex(out, 12), to_hex(oid::sm2_signature_algorithm.data(), 12));
    // Rewinds to reuse the buffer; the second identifier has eight octets too, so all 12 compared
    // are written anew.
    p = out;
    Der_Obj(oid::ecc192_signature.data(), oid::size(oid::ecc192_signature), &p);
    *p++ = 0x05;
    *p++ = 0x00;
    EXPECT_EQ(to_hex(out, 12), to_hex(oid::ecc192_signature_algorithm.data(), 12));
}

}  // namespace
