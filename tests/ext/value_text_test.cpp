// SPDX-License-Identifier: Apache-2.0
// Reading names and extension values back: what the builders write reads
// back as what they were given, the texts escape what RFC 4514 escapes,
// and malformed values and short rooms are refused with nothing written.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ecpki_ext.h"
#include "der_tree.h"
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
        // '=' needs no escape (RFC 4514 2.4), and gets none.
        {"CN=\\#hash\\=\\;\\\"q\\\"\\<\\>\\\\", "CN=\\#hash=\\;\\\"q\\\"\\<\\>\\\\", nullptr},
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
                                    {ECPKI_SAN_EMAIL, "ops@example.com"}, {ECPKI_SAN_IP, "::FFFF:c000:201"}};
    // RFC 5952 5: an IPv4-mapped address keeps its IPv4 part dotted.
    const char* expect[] = {"dev.example.com", "10.0.0.1", "2001:db8::1:0:0:1", "::", "fe80::1:0:0:0",
                            "urn:dev:1", "ops@example.com", "::ffff:192.0.2.1"};
    const Bytes san =
        value_of(out_of([&](auto o, auto c, auto l) { return ecpki_ext_subject_alt_name(0, names, 8, o, c, l); }));
    for (size_t i = 0; i < 8; ++i) {
        int type = 0;
        ASSERT_EQ(ecpki_read_alt_name(san.data(), san.size(), i, &type, text, sizeof text, &len, &count), ECPKI_OK);
        EXPECT_EQ(type, names[i].type);
        EXPECT_STREQ(text, expect[i]) << i;
        EXPECT_EQ(count, 8u);
    }
    // otherName (UPN) and registeredID, decoded rather than dumped.
    const Bytes other = hex("30 1B A0 15 06 0A 2B 06 01 04 01 82 37 14 02 03 A0 07 0C 05 61 40 62 2E 63 88 02 2A 03");
    for (const auto& [index, want_type, want] : {std::tuple{0, 0, "UPN::a@b.c"}, std::tuple{1, 8, "1.2.3"}}) {
        int t = -1;
        ASSERT_EQ(ecpki_read_alt_name(other.data(), other.size(), index, &t, text, sizeof text, &len, &count), ECPKI_OK);
        EXPECT_EQ(t, want_type);
        EXPECT_STREQ(text, want);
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

// The walk over alternative names gives what the index form gives; out of
// room it stays where it is, past an entry of a wrong form it steps on.
TEST(ValueText, AltNameWalkGivesEachNameInTurn) {
    const ecpki_alt_name names[] = {{ECPKI_SAN_DNS, "dev.example.com"}, {ECPKI_SAN_IP, "10.0.0.1"},
                                    {ECPKI_SAN_URI, "urn:dev:1"}, {ECPKI_SAN_EMAIL, "ops@example.com"}};
    const Bytes san =
        value_of(out_of([&](auto o, auto c, auto l) { return ecpki_ext_subject_alt_name(0, names, 4, o, c, l); }));
    ecpki_list_walker w{};
    ASSERT_EQ(ecpki_alt_name_walk(san.data(), san.size(), &w), ECPKI_OK);
    ASSERT_EQ(w.count, 4u);
    char text[64], indexed[64];
    size_t len = 0, indexed_len = 0, count = 0;
    for (size_t i = 0; i < 4; ++i) {
        int type = -1, indexed_type = -2;
        EXPECT_EQ(ecpki_alt_name_next(&w, &type, text, 3, &len), ECPKI_E_ROOM);
        EXPECT_EQ(w.index, i);
        ASSERT_EQ(ecpki_alt_name_next(&w, &type, text, sizeof text, &len), ECPKI_OK);
        ASSERT_EQ(ecpki_read_alt_name(san.data(), san.size(), i, &indexed_type, indexed, sizeof indexed, &indexed_len,
                                      &count),
                  ECPKI_OK);
        EXPECT_EQ(type, indexed_type);
        EXPECT_EQ(std::string(text, len), std::string(indexed, indexed_len));
    }
    int type = -1;
    EXPECT_EQ(ecpki_alt_name_next(&w, &type, text, sizeof text, &len), ECPKI_E_ARGUMENT);

    // dNSName "a", an IP address of 5 octets, dNSName "b".
    const Bytes mixed = hex("30 0D 82 01 61 87 05 01 02 03 04 05 82 01 62");
    ASSERT_EQ(ecpki_alt_name_walk(mixed.data(), mixed.size(), &w), ECPKI_OK);
    EXPECT_EQ(ecpki_alt_name_next(&w, &type, text, sizeof text, &len), ECPKI_OK);
    type = -1;
    EXPECT_EQ(ecpki_alt_name_next(&w, &type, text, sizeof text, &len), ECPKI_E_MALFORMED);
    EXPECT_EQ(type, -1);
    EXPECT_EQ(ecpki_alt_name_next(&w, &type, text, sizeof text, &len), ECPKI_OK);
    EXPECT_EQ(std::string(text, len), "b");
    const ecpki_list_walker before = w;
    for (const char* bad : {"30 00", "30 03 82 05 61", "31 03 82 01 61", "30 03 82 01 61 00"}) {
        EXPECT_EQ(ecpki_alt_name_walk(hex(bad).data(), hex(bad).size(), &w), ECPKI_E_MALFORMED) << bad;
        EXPECT_EQ(w.next, before.next);
    }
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

// The attributes of extended-validation and address names read back as
// their keywords, and a type of no keyword as its dotted identifier with
// its value's DER, which the parser reads back to the same Name.
TEST(ValueText, NewAttributesAndDottedTypesRoundTrip) {
    const char* texts[] = {
        "CN=example.de,UID=jdoe,postalCode=80331,street=Main St 1,organizationIdentifier=VATDE-123,"
        "businessCategory=Private Organization,jurisdictionL=Munich,jurisdictionST=Bayern,jurisdictionC=DE,C=DE",
        "CN=a+2.5.4.45=#030200ff,1.2.3.4=#0c0176",
        // A value whose string type the keyword's default is not stays in
        // the '#' form: a BMPString CN.
        "CN=#1e020041,O=x",
    };
    for (const char* t : texts) {
        const Bytes name = name_of(t);
        EXPECT_EQ(text_of(name), t);
        EXPECT_EQ(name_of(text_of(name).c_str()), name) << t;
    }
    // A known type, dotted or with its value's DER, is that type.
    EXPECT_EQ(name_of("2.5.4.3=a"), name_of("CN=a"));
    EXPECT_EQ(name_of("CN=#0c0161"), name_of("CN=a"));
    EXPECT_EQ(name_of("1.2.3.4=#0c0176"), hex("30 0C 31 0A 30 08 06 03 2A 03 04 0C 01 76"));
    // An entry given as its DER must be a type and one value.
    Bytes out(64);
    size_t len = 0;
    for (const char* bad : {"1.2.3.4=#0c01", "1.2.3.4=#0c01760c0176", "CN=#0401"})
        EXPECT_EQ(ecpki_name_encode_text(bad, ECPKI_NAME_ORDER_RFC4514, out.data(), out.size(), &len),
                  ECPKI_E_MALFORMED)
            << bad;
    // The same type twice in one RDN, whatever form each is given in.
    EXPECT_EQ(ecpki_name_encode_text("CN=#0400+2.5.4.3=#040100", 1, out.data(), out.size(), &len),
              ECPKI_E_NAME_ATTRIBUTE);
    EXPECT_EQ(ecpki_name_encode_text("CN=#0400,CN=#040100", 1, out.data(), out.size(), &len), ECPKI_OK);
}

std::string run_openssl(const std::string& args) {
    std::string out;
    EXPECT_EQ(ecpki::test::run(ecpki::test::openssl() + " " + args, &out), 0) << args;
    return out;
}

std::string make_cert(const std::string& options) {
    const std::string key = ecpki::test::temp_path("name.key"), cert = ecpki::test::temp_path("name.der");
    run_openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -outform DER -keyout " + key +
                " -out " + cert + " " + options + " 2>/dev/null");
    return cert;
}

// The fields of a certificate's TBSCertificate, by the tests' own walker.
Bytes tbs_field(const std::string& cert, size_t index) {
    const auto tree = ecpki::test::parse_der(ecpki::test::read_file(cert));
    return ecpki::test::encode_der(tree.children.at(0).children.at(index));
}

// A subject openssl writes (EV attributes, characters that need escapes):
// our RFC 4514 text is openssl's RFC 2253 one. (In a multi-valued RDN
// openssl lists the attributes in reverse, we in their DER order.)
TEST(ValueText, NamesAsOpensslWritesThem) {
    const std::string cert = make_cert(
        "-subj '/C=DE/jurisdictionC=DE/jurisdictionST=Bayern/jurisdictionL=Munich/"
        "businessCategory=Private Organization/organizationIdentifier=VATDE-123/street=Main St 1/"
        "postalCode=80331/UID=jdoe/O=Ex, Inc/OU=a;b/CN=x<y>=\\#z'");
    std::string want = run_openssl("x509 -inform DER -in " + cert + " -noout -subject -nameopt RFC2253");
    want = want.substr(want.find('=') + 1);
    want.erase(want.find_last_not_of('\n') + 1);
    const Bytes subject = tbs_field(cert, 5);
    EXPECT_EQ(text_of(subject), want);
    EXPECT_EQ(name_of(want.c_str()), subject);
}

// Serial numbers as `openssl x509 -text` shows them; a serial of -1 is
// the one it shows as "(Negative)01", since its reader takes -1 for "too
// large", where the value is -1.
TEST(ValueText, SerialNumbersAsOpensslShowsThem) {
    const struct {
        const char* octets;
        const char* text;
    } cases[] = {
        {"01", "1 (0x1)"},
        {"00", "0 (0x0)"},
        {"00 FF", "255 (0xff)"},
        {"FF", "-1 (-0x1)"},
        {"FF 7F", "-129 (-0x81)"},
        {"80", "-128 (-0x80)"},
        {"7F FF FF FF FF FF FF FF", "9223372036854775807 (0x7fffffffffffffff)"},
        {"00 80 00 00 00 00 00 00 00", "80:00:00:00:00:00:00:00"},
        {"80 00 00 00 00 00 00 00", "(Negative)80:00:00:00:00:00:00:00"},
        {"4B 2F 6A 33 2F 4D 36 B5 C4 C4 BF 7E 2B E8 C9 EE FF 5E 4A FF",
         "4b:2f:6a:33:2f:4d:36:b5:c4:c4:bf:7e:2b:e8:c9:ee:ff:5e:4a:ff"},
        {"FE DC BA 98 76 54 32 10 00", "(Negative)01:23:45:67:89:ab:cd:f0:00"},
    };
    for (const auto& c : cases) {
        const Bytes serial = hex(c.octets);
        size_t need = 0;
        ASSERT_EQ(ecpki_serial_text(serial.data(), serial.size(), nullptr, 0, &need), ECPKI_E_ROOM) << c.octets;
        std::string text(need + 1, '\0');
        ASSERT_EQ(ecpki_serial_text(serial.data(), serial.size(), text.data(), text.size(), &need), ECPKI_OK);
        text.resize(need);
        EXPECT_EQ(text, c.text) << c.octets;
    }
    // And as openssl shows those of certificates it makes.
    for (const char* serial : {"4660", "-2", "-129", "0x8000000000000000", "-0x123456789abcdef0123"}) {
        const std::string cert = make_cert(std::string("-subj /CN=s -set_serial ") + serial);
        std::istringstream text(run_openssl("x509 -inform DER -in " + cert + " -noout -text"));
        std::string line, want;
        while (std::getline(text, line) && line.find("Serial Number:") == std::string::npos) {}
        want = line.substr(line.find(':') + 1);
        if (want.empty()) std::getline(text, want);
        want = want.substr(want.find_first_not_of(' '));
        const Bytes octets = ecpki::test::parse_der(tbs_field(cert, 1)).content;
        size_t need = 0;
        std::string ours(64, '\0');
        ASSERT_EQ(ecpki_serial_text(octets.data(), octets.size(), ours.data(), ours.size(), &need), ECPKI_OK);
        ours.resize(need);
        EXPECT_EQ(ours, want) << serial;
    }
    char out[8] = "x";
    size_t len = 0;
    for (const char* bad : {"", "00 01", "FF 80"}) {
        const Bytes b = hex(bad);
        EXPECT_EQ(ecpki_serial_text(b.empty() ? reinterpret_cast<const unsigned char*>("") : b.data(), b.size(), out,
                                    sizeof out, &len),
                  ECPKI_E_MALFORMED)
            << bad;
    }
    EXPECT_STREQ(out, "x");
    EXPECT_EQ(ecpki_serial_text(nullptr, 1, out, sizeof out, &len), ECPKI_E_ARGUMENT);
}

}  // namespace

namespace {

std::string oid_text_of(const Bytes& oid, int* result = nullptr) {
    size_t need = 0;
    const int counted = ecpki_oid_text(oid.data(), oid.size(), nullptr, 0, &need);
    if (result != nullptr) *result = counted;
    if (counted != ECPKI_E_ROOM) return "";
    std::string text(need + 1, '\0');
    size_t len = 0;
    EXPECT_EQ(ecpki_oid_text(oid.data(), oid.size(), text.data(), text.size(), &len), ECPKI_OK);
    EXPECT_EQ(len, need);
    text.resize(len);
    return text;
}

// 2^bits as decimal text.
std::string power_of_two(unsigned bits) {
    std::string digits = "1";
    for (unsigned i = 0; i < bits; ++i) {
        int carry = 0;
        for (size_t j = digits.size(); j-- > 0;) {
            const int d = (digits[j] - '0') * 2 + carry;
            digits[j] = static_cast<char>('0' + d % 10);
            carry = d / 10;
        }
        if (carry != 0) digits.insert(digits.begin(), '1');
    }
    return digits;
}

}  // namespace

// Every arc exact however long, as openssl encodes the identifiers; the
// first octets' split into two arcs at 40 and 80, also when the second arc
// is large.
TEST(ValueText, ObjectIdentifiersAsDottedText) {
    const std::string tail_4095 = power_of_two(4094);  // 4095 bits: 585 octets, the longest arc shown
    for (const std::string& dotted :
         {std::string("1.2.840.10045.2.1"), std::string("0.9.2342.19200300.100.1.1"), std::string("2.5.4.97"),
          std::string("2.999.3"), std::string("2.25.329800735698586629295641978511506172918"),
          std::string("1.3.6.1.4.1.18446744073709551615.4294967296"), "2." + power_of_two(200) + ".7",
          "1.2." + tail_4095}) {
        const std::string der = ecpki::test::temp_path("oid.der");
        run_openssl("asn1parse -genstr OID:" + dotted + " -noout -out " + der);
        const Bytes element = ecpki::test::read_file(der);
        ASSERT_GT(element.size(), 2u) << dotted;
        const Bytes content = ecpki::test::parse_der(element).content;
        EXPECT_EQ(oid_text_of(content), dotted);
    }

    Bytes longest = hex("2A");
    longest.insert(longest.end(), 584, 0x81);
    longest.push_back(0x01);
    int result = 0;
    EXPECT_FALSE(oid_text_of(longest, &result).empty());
    longest.insert(longest.begin() + 1, 0x81);
    oid_text_of(longest, &result);
    EXPECT_EQ(result, ECPKI_E_VALUE_SIZE);

    // Cut short, a leading zero octet in an arc (also the first), nothing.
    char out[16] = "x";
    size_t len = 0;
    for (const char* bad : {"2A 86", "2A 80 01", "80 01", "2A 86 48 86 F7 8D"}) {
        const Bytes b = hex(bad);
        EXPECT_EQ(ecpki_oid_text(b.data(), b.size(), out, sizeof out, &len), ECPKI_E_MALFORMED) << bad;
    }
    const uint8_t none = 0;
    EXPECT_EQ(ecpki_oid_text(&none, 0, out, sizeof out, &len), ECPKI_E_MALFORMED);
    // Short of room by the terminator: nothing written, the length told.
    const Bytes ec = hex("2A 86 48 CE 3D 02 01");
    EXPECT_EQ(ecpki_oid_text(ec.data(), ec.size(), out, 17, &len), ECPKI_E_ROOM);
    EXPECT_EQ(len, 17u);
    EXPECT_STREQ(out, "x");
    EXPECT_EQ(ecpki_oid_text(nullptr, 1, out, sizeof out, &len), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_oid_text(ec.data(), ec.size(), nullptr, 4, &len), ECPKI_E_ARGUMENT);
}
