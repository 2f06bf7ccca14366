// SPDX-License-Identifier: Apache-2.0
// Reading names and extension values back: what the builders write reads
// back as what they were given, the texts escape what RFC 4514 escapes,
// and malformed values and short rooms are refused with nothing written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecpki_ext.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::hex;

template <class F>
Bytes out_of(F f) {
    size_t need = 0;
    f(nullptr, 0, &need);
    Bytes out(need);
    size_t len = 0;
    EXPECT_EQ(f(out.data(), out.size(), &len), ECPKI_OK);
    out.resize(len);
    return out;
}

Bytes name_of(const char* text) {
    return out_of([&](auto o, auto c, auto l) { return ecpki_name_encode_text(text, ECPKI_NAME_ORDER_RFC4514, o, c, l); });
}

std::string text_of(const Bytes& name, int order = ECPKI_NAME_ORDER_RFC4514) {
    size_t need = 0;
    EXPECT_EQ(ecpki_name_text(name.data(), name.size(), order, nullptr, 0, &need), ECPKI_E_ROOM);
    std::string out(need + 1, '\0');
    size_t len = 0;
    EXPECT_EQ(ecpki_name_text(name.data(), name.size(), order, out.data(), out.size(), &len), ECPKI_OK);
    EXPECT_EQ(len, need);
    out.resize(len);
    return out;
}

// The value of an Extension element a builder wrote: the content of its extnValue.
Bytes value_of(const Bytes& ext) {
    // SEQUENCE { OID, [BOOLEAN], OCTET STRING }: the OCTET STRING is last and
    // its content runs to the end.
    size_t i = 2;
    if (ext[1] & 0x80) i += ext[1] & 0x7F;
    i += 2 + ext[i + 1];                           // the OID
    if (ext[i] == 0x01) i += 3;                     // critical
    size_t header = 2;
    if (ext[i + 1] & 0x80) header += ext[i + 1] & 0x7F;
    return Bytes(ext.begin() + static_cast<long>(i + header), ext.end());
}

TEST(ValueText, NamesReadBackInEitherOrderWithTheirEscapes) {
    struct Case {
        const char* given;
        const char* rfc4514;
        const char* written;
    } cases[] = {
        {"CN=device-0001,O=Example,C=CN", "CN=device-0001,O=Example,C=CN", "C=CN,O=Example,CN=device-0001"},
        // A multi-valued RDN is encoded (and so read back) in DER order.
        {"CN=a\\,b+serialNumber=7,O=x\\+y", "serialNumber=7+CN=a\\,b,O=x\\+y", "O=x\\+y,serialNumber=7+CN=a\\,b"},
        {"CN=\\ lead and trail\\ ,DC=example", "CN=\\ lead and trail\\ ,DC=example", "DC=example,CN=\\ lead and trail\\ "},
        {"CN=\\#hash\\=\\;\\\"q\\\"\\<\\>\\\\", "CN=\\#hash\\=\\;\\\"q\\\"\\<\\>\\\\", nullptr},
        {"CN=\xE8\xAE\xBE\xE5\xA4\x87,emailAddress=a@b.example", "CN=\xE8\xAE\xBE\xE5\xA4\x87,emailAddress=a@b.example",
         nullptr},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const Bytes name = name_of(c.given);
        EXPECT_EQ(text_of(name), c.rfc4514) << c.given;
        if (c.written != nullptr) EXPECT_EQ(text_of(name, ECPKI_NAME_ORDER_WRITTEN), c.written) << c.given;
        // What is written parses back to the same Name.
        EXPECT_EQ(name_of(text_of(name).c_str()), name) << c.given;
    }
}

TEST(ValueText, NameValuesItCannotShowAreHexAndUnknownTypesDotted) {
    // SET { SEQUENCE { 2.5.4.65 (pseudonym), BMPString "A" } } and a CN
    // holding a control character.
    const Bytes name = hex("30 1D 31 0C 30 0A 06 03 55 04 41 1E 03 00 41 00"
                           "31 0D 30 0B 06 03 55 04 03 0C 04 61 0A 62 63");
    EXPECT_EQ(text_of(name, ECPKI_NAME_ORDER_WRITTEN), "2.5.4.65=#1e03004100,CN=#0c04610a6263");
}

TEST(ValueText, NameRefusals) {
    const Bytes name = name_of("CN=device,C=CN");
    char out[64];
    std::memset(out, 'x', sizeof out);
    size_t len = 0;
    EXPECT_EQ(ecpki_name_text(name.data(), name.size(), ECPKI_NAME_ORDER_RFC4514, out, 12, &len), ECPKI_E_ROOM);
    EXPECT_EQ(len, 14u);
    EXPECT_EQ(out[0], 'x');
    for (size_t cut = 0; cut < name.size(); ++cut)
        EXPECT_EQ(ecpki_name_text(name.data(), cut, ECPKI_NAME_ORDER_RFC4514, out, sizeof out, &len), ECPKI_E_MALFORMED)
            << cut;
    EXPECT_EQ(ecpki_name_text(hex("30 02 31 00").data(), 4, 0, out, sizeof out, &len), ECPKI_E_MALFORMED);
    EXPECT_EQ(ecpki_name_text(name.data(), name.size(), 7, out, sizeof out, &len), ECPKI_E_ARGUMENT);
}

TEST(ValueText, BasicConstraintsAndKeyUsageReadBack) {
    for (int ca : {0, 1})
        for (int path : {-1, 0, 3, 200}) {
            if (!ca && path != -1) continue;
            const Bytes ext =
                out_of([&](auto o, auto c, auto l) { return ecpki_ext_basic_constraints(1, ca, path, o, c, l); });
            const Bytes v = value_of(ext);
            int got_ca = -5, got_path = -5;
            ASSERT_EQ(ecpki_read_basic_constraints(v.data(), v.size(), &got_ca, &got_path), ECPKI_OK);
            EXPECT_EQ(got_ca, ca);
            EXPECT_EQ(got_path, path);
        }
    for (unsigned bits : {ECPKI_KU_DIGITAL_SIGNATURE, ECPKI_KU_KEY_CERT_SIGN | ECPKI_KU_CRL_SIGN,
                          ECPKI_KU_DIGITAL_SIGNATURE | ECPKI_KU_KEY_AGREEMENT, ECPKI_KU_DECIPHER_ONLY | 1u}) {
        const Bytes v = value_of(out_of([&](auto o, auto c, auto l) { return ecpki_ext_key_usage(1, bits, o, c, l); }));
        unsigned got = 0;
        ASSERT_EQ(ecpki_read_key_usage(v.data(), v.size(), &got), ECPKI_OK);
        EXPECT_EQ(got, bits);
    }
    int ca = 0, path = 0;
    unsigned bits = 0;
    for (const char* bad : {"30 03 01 01 FF 00", "30 03 02 01 80", "31 00", "30 05 02 03 00 00 01 00"})
        EXPECT_EQ(ecpki_read_basic_constraints(hex(bad).data(), hex(bad).size(), &ca, &path), ECPKI_E_MALFORMED) << bad;
    for (const char* bad : {"03 00", "03 02 08 80", "04 02 00 80", "03 01 01"})
        EXPECT_EQ(ecpki_read_key_usage(hex(bad).data(), hex(bad).size(), &bits), ECPKI_E_MALFORMED) << bad;
}

TEST(ValueText, PurposesAndAltNamesReadBackInOrder) {
    const char* purposes[] = {"serverAuth", "clientAuth", "OCSPSigning", "1.3.6.1.4.1.99999.1", "anyExtendedKeyUsage"};
    const Bytes eku = value_of(
        out_of([&](auto o, auto c, auto l) { return ecpki_ext_extended_key_usage(0, purposes, 5, o, c, l); }));
    for (size_t i = 0; i < 5; ++i) {
        char text[64];
        size_t len = 0, count = 0;
        ASSERT_EQ(ecpki_read_purpose(eku.data(), eku.size(), i, text, sizeof text, &len, &count), ECPKI_OK);
        EXPECT_EQ(count, 5u);
        EXPECT_STREQ(text, purposes[i]);
    }
    char text[64];
    size_t len = 0, count = 0;
    EXPECT_EQ(ecpki_read_purpose(eku.data(), eku.size(), 5, text, sizeof text, &len, &count), ECPKI_E_ARGUMENT);

    const ecpki_alt_name names[] = {{ECPKI_SAN_DNS, "dev.example.com"}, {ECPKI_SAN_IP, "10.0.0.1"},
                                    {ECPKI_SAN_IP, "2001:db8:0:0:1:0:0:1"}, {ECPKI_SAN_IP, "::"},
                                    {ECPKI_SAN_IP, "fe80::1:0:0:0"}, {ECPKI_SAN_URI, "urn:dev:1"},
                                    {ECPKI_SAN_EMAIL, "ops@example.com"}};
    const char* expect[] = {"dev.example.com", "10.0.0.1", "2001:db8::1:0:0:1", "::", "fe80::1:0:0:0",
                            "urn:dev:1", "ops@example.com"};
    const Bytes san =
        value_of(out_of([&](auto o, auto c, auto l) { return ecpki_ext_subject_alt_name(0, names, 7, o, c, l); }));
    for (size_t i = 0; i < 7; ++i) {
        int type = 0;
        ASSERT_EQ(ecpki_read_alt_name(san.data(), san.size(), i, &type, text, sizeof text, &len, &count), ECPKI_OK);
        EXPECT_EQ(type, names[i].type);
        EXPECT_STREQ(text, expect[i]) << i;
        EXPECT_EQ(count, 7u);
    }
    int type = -1;
    // A DNS name with a control character, an IP address of 5 octets, a
    // universal tag, and a private tag, whose number 2 is not dNSName's.
    for (const char* bad : {"30 05 82 03 61 0A 62", "30 07 87 05 01 02 03 04 05", "30 03 04 01 00", "30 00",
                            "30 03 C2 01 61"})
        EXPECT_EQ(ecpki_read_alt_name(hex(bad).data(), hex(bad).size(), 0, &type, text, sizeof text, &len, &count),
                  ECPKI_E_MALFORMED)
            << bad;
    EXPECT_EQ(type, -1);
}

TEST(ValueText, KeyIdentifiersReadBack) {
    Bytes pub(64);
    for (size_t i = 0; i < pub.size(); ++i) pub[i] = static_cast<uint8_t>(i * 7 + 1);
    Bytes id(20);
    ASSERT_EQ(ecpki_key_identifier(pub.data(), pub.size(), id.data()), ECPKI_OK);
    const Bytes ski =
        value_of(out_of([&](auto o, auto c, auto l) { return ecpki_ext_subject_key_id(pub.data(), 64, o, c, l); }));
    const Bytes aki = value_of(
        out_of([&](auto o, auto c, auto l) { return ecpki_ext_authority_key_id_from_key(pub.data(), 64, o, c, l); }));
    for (auto [value, authority] : {std::pair{ski, 0}, std::pair{aki, 1}}) {
        uint8_t got[20];
        size_t len = 0;
        EXPECT_EQ(ecpki_read_key_id(value.data(), value.size(), authority, got, 19, &len), ECPKI_E_ROOM);
        ASSERT_EQ(ecpki_read_key_id(value.data(), value.size(), authority, got, sizeof got, &len), ECPKI_OK);
        EXPECT_EQ(Bytes(got, got + len), id);
    }
    size_t len = 9;
    EXPECT_EQ(ecpki_read_key_id(hex("30 00").data(), 2, 1, nullptr, 0, &len), ECPKI_OK);
    EXPECT_EQ(len, 0u);
    // An issuer without its serial number, and a subject key identifier that is no OCTET STRING.
    EXPECT_EQ(ecpki_read_key_id(hex("30 02 A1 00").data(), 4, 1, nullptr, 0, &len), ECPKI_E_MALFORMED);
    EXPECT_EQ(ecpki_read_key_id(hex("03 02 00 01").data(), 4, 0, nullptr, 0, &len), ECPKI_E_MALFORMED);
}

TEST(ValueText, EveryCutOfAValueIsRefused) {
    // Each reader on every strict prefix of a value it reads (copied to a
    // block of exactly that size, so the sanitizer build sees any read past
    // the cut): malformed. The empty value too.
    Bytes pub(64, 0x11);
    const char* purposes[] = {"serverAuth", "1.3.6.1.4.1.99999.1"};
    const ecpki_alt_name names[] = {{ECPKI_SAN_DNS, "dev.example.com"}, {ECPKI_SAN_IP, "2001:db8::1"}};
    const Bytes bc = value_of(out_of([&](auto o, auto c, auto l) { return ecpki_ext_basic_constraints(1, 1, 3, o, c, l); }));
    const Bytes ku = value_of(out_of([&](auto o, auto c, auto l) { return ecpki_ext_key_usage(1, 0x1FF, o, c, l); }));
    const Bytes eku = value_of(
        out_of([&](auto o, auto c, auto l) { return ecpki_ext_extended_key_usage(0, purposes, 2, o, c, l); }));
    const Bytes san =
        value_of(out_of([&](auto o, auto c, auto l) { return ecpki_ext_subject_alt_name(0, names, 2, o, c, l); }));
    const Bytes aki = value_of(
        out_of([&](auto o, auto c, auto l) { return ecpki_ext_authority_key_id_from_key(pub.data(), 64, o, c, l); }));
    for (size_t cut = 1; cut < bc.size(); ++cut) {
        Bytes v(bc.begin(), bc.begin() + static_cast<long>(cut));
        int ca = 0, path = 0;
        EXPECT_EQ(ecpki_read_basic_constraints(v.data(), v.size(), &ca, &path), ECPKI_E_MALFORMED) << cut;
    }
    for (size_t cut = 1; cut < ku.size(); ++cut) {
        Bytes v(ku.begin(), ku.begin() + static_cast<long>(cut));
        unsigned bits = 0;
        EXPECT_EQ(ecpki_read_key_usage(v.data(), v.size(), &bits), ECPKI_E_MALFORMED) << cut;
    }
    {
        int ca = 0, path = 0;
        unsigned bits = 0;
        EXPECT_EQ(ecpki_read_basic_constraints(bc.data(), 0, &ca, &path), ECPKI_E_MALFORMED);
        EXPECT_EQ(ecpki_read_key_usage(ku.data(), 0, &bits), ECPKI_E_MALFORMED);
    }
    char text[128];
    size_t len = 0, count = 0;
    int type = 0;
    for (size_t cut = 1; cut < eku.size(); ++cut) {
        Bytes v(eku.begin(), eku.begin() + static_cast<long>(cut));
        EXPECT_EQ(ecpki_read_purpose(v.data(), v.size(), 0, text, sizeof text, &len, &count), ECPKI_E_MALFORMED) << cut;
    }
    for (size_t cut = 1; cut < san.size(); ++cut) {
        Bytes v(san.begin(), san.begin() + static_cast<long>(cut));
        EXPECT_EQ(ecpki_read_alt_name(v.data(), v.size(), 0, &type, text, sizeof text, &len, &count), ECPKI_E_MALFORMED)
            << cut;
    }
    for (size_t cut = 1; cut < aki.size(); ++cut) {
        Bytes v(aki.begin(), aki.begin() + static_cast<long>(cut));
        uint8_t id[32];
        EXPECT_EQ(ecpki_read_key_id(v.data(), v.size(), 1, id, sizeof id, &len), ECPKI_E_MALFORMED) << cut;
    }
}

}  // namespace
