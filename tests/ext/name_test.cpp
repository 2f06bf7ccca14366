// SPDX-License-Identifier: Apache-2.0
// Names: the encoder against libcrypto's own Name encoder (same attributes,
// same string types, same DER order inside multi-valued RDNs), the value
// rules, the room contract, and the text parser.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "ecpki_ext.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::Guarded;
using ecpki::test::hex;
using ecpki::test::to_hex;

// Checks name encoding and name parsing from three sides: against the DER that libcrypto builds
// from the same entries, against fixed octets, and against the result code expected for a refused
// input. Lists of Entry link the helpers: to_list() lends them to the library, openssl_encode()
// feeds them to libcrypto, and parse() turns text into them for show() to print. Room is tested by
// asking for the size with no buffer, then calling with areas that are one too small or exactly
// right. The fault test follows refusals back to the place in the text that caused them.
struct Attr {
    int id;
    const char* openssl_name;
};
// The names are the ones X509_NAME_add_entry_by_txt looks up, and show() prints them too. SN is
// libcrypto's short name for surname, not for serialNumber, so the two must not be swapped.
constexpr Attr kAttrs[] = {{ECPKI_ATTR_C, "C"},
                           {ECPKI_ATTR_ST, "ST"},
                           {ECPKI_ATTR_L, "L"},
                           {ECPKI_ATTR_O, "O"},
                           {ECPKI_ATTR_OU, "OU"},
                           {ECPKI_ATTR_CN, "CN"},
                           {ECPKI_ATTR_DC, "DC"},
                           {ECPKI_ATTR_SERIAL_NUMBER, "serialNumber"},
                           {ECPKI_ATTR_EMAIL, "emailAddress"},
                           {ECPKI_ATTR_TITLE, "title"},
                           {ECPKI_ATTR_SURNAME, "SN"},
                           {ECPKI_ATTR_GIVEN_NAME, "GN"},
                           {ECPKI_ATTR_STREET, "street"},
                           {ECPKI_ATTR_POSTAL_CODE, "postalCode"},
                           {ECPKI_ATTR_UID, "UID"},
                           {ECPKI_ATTR_BUSINESS_CATEGORY, "businessCategory"},
                           {ECPKI_ATTR_ORGANIZATION_IDENTIFIER, "organizationIdentifier"},
                           {ECPKI_ATTR_JURISDICTION_C, "jurisdictionC"},
                           {ECPKI_ATTR_JURISDICTION_ST, "jurisdictionST"},
                           {ECPKI_ATTR_JURISDICTION_L, "jurisdictionL"}};

// Gives null for an id that is not in the table; show() prints such an entry as "?".
const char* openssl_name_of(int id) {
    for (const Attr& a : kAttrs)
        if (a.id == id) return a.openssl_name;
    return nullptr;
}

// Owns its value, unlike ecpki_name_entry, which holds a pointer and a length. same_rdn joins the
// entry to the RDN of the one before it, so it has no meaning on a first entry.
struct Entry {
    int attr;
    std::string value;
    bool same_rdn = false;
};

// The list points into the strings of entries and copies nothing, so entries must outlive it and
// stay unchanged. Lengths are passed explicitly, which lets a value with a NUL inside reach the
// encoder whole.
std::vector<ecpki_name_entry> to_list(const std::vector<Entry>& entries) {
    std::vector<ecpki_name_entry> list;
    for (const Entry& e : entries) list.push_back({e.attr, e.value.data(), e.value.size(), e.same_rdn ? 1 : 0});
    return list;
}

int encode(const std::vector<Entry>& entries, Bytes& out) {
    const auto list = to_list(entries);
    out.assign(4096, 0);
    size_t len = 0;
    const int r = ecpki_name_encode(list.data(), list.size(), out.data(), out.size(), &len);
    // Emptied on failure, so no caller can mistake the zero fill for a name.
    out.resize(r == ECPKI_OK ? len : 0);
    return r;
}

// The same name as libcrypto encodes it: its string table gives C,
// serialNumber PrintableString, DC and emailAddress IA5String, the rest
// UTF8String, and it sorts multi-valued RDNs as DER requires.
Bytes openssl_encode(const std::vector<Entry>& entries) {
    X509_NAME* name = X509_NAME_new();
    for (const Entry& e : entries) {
        // Position -1 appends. The last argument is libcrypto's set: -1 puts the entry into the
        // RDN of the previous one, 0 starts a new RDN.
        const bool ok = X509_NAME_add_entry_by_txt(name, openssl_name_of(e.attr), MBSTRING_UTF8,
                                                   reinterpret_cast<const unsigned char*>(e.value.data()),
                                                   static_cast<int>(e.value.size()), -1, e.same_rdn ? -1 : 0);
        EXPECT_TRUE(ok) << e.value;
    }
    // With a null pointer i2d_X509_NAME allocates the buffer itself, so it has to be released with
    // OPENSSL_free. A failure gives n of 0 or less and thus an empty result, which matches no
    // encoded name.
    unsigned char* der = nullptr;
    const int n = i2d_X509_NAME(name, &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    X509_NAME_free(name);
    return out;
}

TEST(NameEncode, MatchesLibcryptoInTheCallersOrder) {
    // The address in the last case has 116 + 12 = 128 characters, the most that libcrypto's table
    // takes; longer ones are tested without libcrypto further down.
    const std::vector<std::vector<Entry>> cases = {
        {{ECPKI_ATTR_C, "CN"}, {ECPKI_ATTR_O, "Example Org"}, {ECPKI_ATTR_CN, "设备01"}},
        // The caller's order, not a canonical one; every attribute once.
        {{ECPKI_ATTR_CN, "last first"}, {ECPKI_ATTR_DC, "example"}, {ECPKI_ATTR_DC, "com"},
         {ECPKI_ATTR_ST, "Zhejiang"}, {ECPKI_ATTR_L, "Hangzhou"}, {ECPKI_ATTR_OU, "Devices"},
         {ECPKI_ATTR_SERIAL_NUMBER, "SN-0001 (A)"}, {ECPKI_ATTR_EMAIL, "ops@example.com"},
         {ECPKI_ATTR_TITLE, "Gateway"}, {ECPKI_ATTR_SURNAME, "Müller"}, {ECPKI_ATTR_GIVEN_NAME, "Zoë"},
         {ECPKI_ATTR_C, "DE"}},
        // The attributes of extended-validation subjects.
        {{ECPKI_ATTR_JURISDICTION_C, "DE"}, {ECPKI_ATTR_JURISDICTION_ST, "Bayern"},
         {ECPKI_ATTR_JURISDICTION_L, "München"}, {ECPKI_ATTR_BUSINESS_CATEGORY, "Private Organization"},
         {ECPKI_ATTR_ORGANIZATION_IDENTIFIER, "VATDE-123456789"}, {ECPKI_ATTR_STREET, "Hauptstraße 1"},
         {ECPKI_ATTR_POSTAL_CODE, "80331"}, {ECPKI_ATTR_UID, "jdoe"}, {ECPKI_ATTR_CN, "example.de"}},
        // Multi-valued RDNs, given out of DER order: by length, then by type.
        {{ECPKI_ATTR_C, "CN"}, {ECPKI_ATTR_O, "a much longer organisation"}, {ECPKI_ATTR_CN, "dev", true}},
        {{ECPKI_ATTR_O, "a"}, {ECPKI_ATTR_CN, "a", true}, {ECPKI_ATTR_OU, "a", true}},
        // Values at their upper bounds, in characters: 64 three-byte ones.
        {{ECPKI_ATTR_CN, [] {
              std::string s;
              // This character takes three bytes in UTF-8, so the value is 192 bytes long and
              // would be refused if the bound of 64 counted bytes.
              for (int i = 0; i < 64; ++i) s += "设";
              return s;
          }()},
         {ECPKI_ATTR_ST, std::string(128, 's')}, {ECPKI_ATTR_EMAIL, std::string(116, 'x') + "@example.com"}},
    };
    for (const auto& c : cases) {
        Bytes ours;
        ASSERT_EQ(encode(c, ours), ECPKI_OK) << c[0].value;
        EXPECT_EQ(to_hex(ours), to_hex(openssl_encode(c))) << c[0].value;
    }
}

TEST(NameEncode, KnownBytesOfOneMultiValuedRdn) {
    // O "a" + CN "a": equal lengths, so the types decide: 2.5.4.3 before 2.5.4.10.
    Bytes a, b;
    // Both calls name the same two attributes in opposite orders and must give the same octets,
    // because DER sorts the members of a SET.
    ASSERT_EQ(encode({{ECPKI_ATTR_O, "a"}, {ECPKI_ATTR_CN, "a", true}}, a), ECPKI_OK);
    ASSERT_EQ(encode({{ECPKI_ATTR_CN, "a"}, {ECPKI_ATTR_O, "a", true}}, b), ECPKI_OK);
    // Each attribute is 30 08 and eight octets: five for the type, three for the value. Two of
    // them make the SET's 0x14 = 20, and its header brings the SEQUENCE to 0x16 = 22.
    const Bytes want = hex("30 16 31 14 30 08 06 03 55 04 03 0C 01 61 30 08 06 03 55 04 0A 0C 01 61");
    EXPECT_EQ(to_hex(a), to_hex(want));
    EXPECT_EQ(to_hex(b), to_hex(want));
    Bytes empty;
    // A list without entries is a valid name, the empty SEQUENCE, and not an argument error.
    ASSERT_EQ(encode({}, empty), ECPKI_OK);
    EXPECT_EQ(to_hex(empty), "30 00");
}

TEST(NameEncode, RefusesValuesThatBreakTheirAttributesRules) {
    const std::string cn65(65, 'x');
    struct Case {
        int attr;
        std::string value;
        int want;
    };
    // Lengths sit one past their bounds: 65 for CN and O, 129 for ST, 64 for DC, and 244 + 12 =
    // 256 for the address. The value with a NUL is built with its length, 14, since a plain
    // literal would end at the NUL and pass as "good". Bytes that are no valid UTF-8 give
    // ECPKI_E_UTF8, while C2 85 is valid UTF-8 for a character that is not allowed, hence
    // ECPKI_E_CHARSET.
    const Case cases[] = {
        {ECPKI_ATTR_C, "cn", ECPKI_E_CHARSET},
        {ECPKI_ATTR_C, "C1", ECPKI_E_CHARSET},
        {ECPKI_ATTR_C, "CHN", ECPKI_E_VALUE_SIZE},
        {ECPKI_ATTR_C, "", ECPKI_E_VALUE_SIZE},
        {ECPKI_ATTR_CN, "", ECPKI_E_VALUE_SIZE},
        {ECPKI_ATTR_CN, cn65, ECPKI_E_VALUE_SIZE},
        {ECPKI_ATTR_O, std::string(65, 'o'), ECPKI_E_VALUE_SIZE},
        {ECPKI_ATTR_ST, std::string(129, 's'), ECPKI_E_VALUE_SIZE},
        {ECPKI_ATTR_DC, std::string(64, 'd'), ECPKI_E_VALUE_SIZE},
        {ECPKI_ATTR_EMAIL, std::string(244, 'x') + "@example.com", ECPKI_E_VALUE_SIZE},
        {ECPKI_ATTR_CN, "\xC0\x80", ECPKI_E_UTF8},          // overlong NUL
        {ECPKI_ATTR_CN, "\xE0\x80\xAF", ECPKI_E_UTF8},      // overlong '/'
        {ECPKI_ATTR_CN, "\xED\xA0\x80", ECPKI_E_UTF8},      // a surrogate
        {ECPKI_ATTR_CN, "\xF4\x90\x80\x80", ECPKI_E_UTF8},  // above U+10FFFF
        {ECPKI_ATTR_CN, "ab\xE8\xAE", ECPKI_E_UTF8},        // cut short
        {ECPKI_ATTR_CN, "\x80", ECPKI_E_UTF8},
        {ECPKI_ATTR_CN, std::string("good\0.evil.com", 14), ECPKI_E_CHARSET},
        {ECPKI_ATTR_CN, "tab\there", ECPKI_E_CHARSET},
        {ECPKI_ATTR_CN, "\xC2\x85", ECPKI_E_CHARSET},  // C1 control NEL
        {ECPKI_ATTR_SERIAL_NUMBER, "SN_1", ECPKI_E_CHARSET},
        {ECPKI_ATTR_SERIAL_NUMBER, "设备", ECPKI_E_CHARSET},
        {ECPKI_ATTR_DC, "exämple", ECPKI_E_CHARSET},
        {ECPKI_ATTR_EMAIL, "nobody", ECPKI_E_ALT_NAME},
        {ECPKI_ATTR_EMAIL, "a@b@example.com", ECPKI_E_ALT_NAME},
        {ECPKI_ATTR_EMAIL, "a b@example.com", ECPKI_E_ALT_NAME},
        {0, "x", ECPKI_E_NAME_ATTRIBUTE},
        {99, "x", ECPKI_E_NAME_ATTRIBUTE},
    };
    for (const Case& c : cases) {
        Bytes out;
        // A good entry comes first, so the encoder has to refuse the whole name for a later entry
        // as well.
        EXPECT_EQ(encode({{ECPKI_ATTR_O, "fine"}, {c.attr, c.value}}, out), c.want) << c.attr << " " << c.value;
    }
    // The same attribute twice in one RDN; twice in separate RDNs is fine.
    Bytes out;
    EXPECT_EQ(encode({{ECPKI_ATTR_CN, "a"}, {ECPKI_ATTR_CN, "b", true}}, out), ECPKI_E_NAME_ATTRIBUTE);
    EXPECT_EQ(encode({{ECPKI_ATTR_CN, "a"}, {ECPKI_ATTR_CN, "b"}}, out), ECPKI_OK);
    // The first entry has no RDN before it to join.
    EXPECT_EQ(encode({{ECPKI_ATTR_CN, "a", true}}, out), ECPKI_E_ARGUMENT);
    // RFC 5280 bounds emailAddress at 255 (libcrypto's table still says 128).
    EXPECT_EQ(encode({{ECPKI_ATTR_EMAIL, std::string(243, 'x') + "@example.com"}}, out), ECPKI_OK);
}

TEST(NameEncode, RoomSizeQueryAndArguments) {
    const std::vector<Entry> entries = {{ECPKI_ATTR_C, "CN"}, {ECPKI_ATTR_CN, "device"}};
    const auto list = to_list(entries);
    size_t need = 0;
    ASSERT_EQ(ecpki_name_encode(list.data(), list.size(), nullptr, 0, &need), ECPKI_E_ROOM);
    // C is 2 (SET) + 2 (SEQUENCE) + 5 (type) + 2 + 2 (value) = 13; CN with the six letters of
    // "device" is 2 + 2 + 5 + 2 + 6 = 17; the outer header adds 2.
    ASSERT_EQ(need, 2u + 13 + 17);  // SEQUENCE { SET { C }, SET { CN } }
    // One byte short: the call must report the full need again and write nothing, not even the
    // part that would fit.
    Guarded small(need - 1);
    size_t len = 0;
    EXPECT_EQ(ecpki_name_encode(list.data(), list.size(), small.data(), small.size(), &len), ECPKI_E_ROOM);
    EXPECT_EQ(len, need);
    EXPECT_TRUE(small.untouched());
    EXPECT_TRUE(small.guards_intact());
    Guarded exact(need);
    EXPECT_EQ(ecpki_name_encode(list.data(), list.size(), exact.data(), exact.size(), &len), ECPKI_OK);
    EXPECT_TRUE(exact.guards_intact());
    EXPECT_EQ(exact.data()[0], 0x30);

    EXPECT_EQ(ecpki_name_encode(list.data(), list.size(), exact.data(), exact.size(), nullptr), ECPKI_E_ARGUMENT);
    // A null buffer is a size query only when its size is 0; with a size of 10 it is a caller's
    // mistake.
    EXPECT_EQ(ecpki_name_encode(list.data(), list.size(), nullptr, 10, &len), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_name_encode(nullptr, 1, exact.data(), exact.size(), &len), ECPKI_E_ARGUMENT);
    const ecpki_name_entry null_value = {ECPKI_ATTR_CN, nullptr, 3, 0};
    EXPECT_EQ(ecpki_name_encode(&null_value, 1, exact.data(), exact.size(), &len), ECPKI_E_ARGUMENT);
    // The limit on entries applies to size queries too. With one entry fewer the same query gets
    // as far as ECPKI_E_ROOM, so the maximum itself is allowed.
    std::vector<ecpki_name_entry> many(ECPKI_NAME_MAX_ENTRIES + 1, ecpki_name_entry{ECPKI_ATTR_O, "o", 1, 0});
    EXPECT_EQ(ecpki_name_encode(many.data(), many.size(), nullptr, 0, &len), ECPKI_E_NAME_LIMIT);
    many.pop_back();
    EXPECT_EQ(ecpki_name_encode(many.data(), many.size(), nullptr, 0, &len), ECPKI_E_ROOM);
}

// ---- the text form ----------------------------------------------------------

struct Parsed {
    int result;
    // Filled only when the result is ECPKI_OK.
    std::vector<Entry> entries;
};

// Works with areas large enough for the texts used here: 16 entries and 1024 value bytes. The
// entries point into the local values area, so their strings are copied out before it goes away.
Parsed parse(const char* text, int order = ECPKI_NAME_ORDER_WRITTEN) {
    std::vector<ecpki_name_entry> list(16);
    std::vector<char> values(1024);
    size_t count = 0, used = 0;
    Parsed p{ecpki_name_parse(text, order, list.data(), list.size(), &count, values.data(), values.size(), &used),
             {}};
    if (p.result == ECPKI_OK) {
        for (size_t i = 0; i < count; ++i) {
            p.entries.push_back({list[i].attribute, std::string(list[i].value, list[i].value_len),
                                 list[i].same_rdn != 0});
            // A zero follows each value, though value_len does not count it.
            EXPECT_EQ(list[i].value[list[i].value_len], '\0') << text;
        }
        // The length of the text plus one is thus enough room for the values. Escapes only shrink,
        // and an entry's '=' makes up for its zero: "CN=abc,O=de" has 11 characters and needs 4 +
        // 3 = 7 bytes.
        EXPECT_LE(used, strlen(text) + 1) << text;
    }
    return p;
}

// Makes entries comparable as one string in which the grouping into RDNs shows: "CN=a+OU=b,O=c"
// becomes "|CN=a+OU=b|O=c".
std::string show(const std::vector<Entry>& entries) {
    std::string s;
    for (const Entry& e : entries)
        s += (e.same_rdn ? "+" : "|") + std::string(openssl_name_of(e.attr) ? openssl_name_of(e.attr) : "?") + "=" +
             e.value;
    return s;
}

TEST(NameParse, TextsGiveTheirEntries) {
    // Spaces around keywords and values are dropped unless escaped. A hex escape takes exactly two
    // digits, so "\8701" is the byte 87 followed by the characters "01". Only the first '='
    // separates, so "CN=x=y" has the value "x=y". An empty value parses; refusing it is left to
    // the encoder.
    const struct {
        const char* text;
        const char* want;  // '|' starts an RDN, '+' joins one
    } cases[] = {
        {"CN=device,O=Example,C=CN", "|CN=device|O=Example|C=CN"},
        {"", ""},
        {"   ", ""},
        {" cn = device 01 , o=Example  ", "|CN=device 01|O=Example"},
        {"CN=a\\,b\\+c\\=d\\\\e", "|CN=a,b+c=d\\e"},
        {"CN=\\ lead and trail\\ ", "|CN= lead and trail "},
        {"CN=\\E8\\AE\\BE\\E5\\A4\\8701", "|CN=设备01"},
        {"CN=设备01", "|CN=设备01"},
        {"CN=x=y", "|CN=x=y"},
        {"CN=\\#1\\;\\<\\>\\\"", "|CN=#1;<>\""},
        {"serialNumber=42,EMAILADDRESS=a@b.c,dc=example,title=t,SN=s,GN=g,ST=s,L=l,OU=u",
         "|serialNumber=42|emailAddress=a@b.c|DC=example|title=t|SN=s|GN=g|ST=s|L=l|OU=u"},
        {"CN=a+OU=b,O=c", "|CN=a+OU=b|O=c"},
        {"CN=", "|CN="},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.text);
        ASSERT_EQ(p.result, ECPKI_OK) << c.text;
        EXPECT_EQ(show(p.entries), c.want) << c.text;
    }
}

// RFC 4514 writes the last RDN first, so this order turns the list round. Entries joined by '+'
// must keep their sequence, or a joined entry could come before the one that starts its RDN.
TEST(NameParse, Rfc4514OrderReversesTheRdnsOnly) {
    const Parsed p = parse("CN=a+OU=b,O=c,C=CN", ECPKI_NAME_ORDER_RFC4514);
    ASSERT_EQ(p.result, ECPKI_OK);
    EXPECT_EQ(show(p.entries), "|C=CN|O=c|CN=a+OU=b");
    const Parsed q = parse("O=x,CN=a+OU=b+L=c", ECPKI_NAME_ORDER_RFC4514);
    ASSERT_EQ(q.result, ECPKI_OK);
    EXPECT_EQ(show(q.entries), "|CN=a+OU=b+L=c|O=x");

    // Both orders of one name encode the same Name.
    Bytes a(256), b(256);
    size_t la = 0, lb = 0;
    ASSERT_EQ(ecpki_name_encode_text("C=CN,O=Example,CN=device", ECPKI_NAME_ORDER_WRITTEN, a.data(), a.size(), &la),
              ECPKI_OK);
    ASSERT_EQ(ecpki_name_encode_text("CN=device,O=Example,C=CN", ECPKI_NAME_ORDER_RFC4514, b.data(), b.size(), &lb),
              ECPKI_OK);
    a.resize(la);
    b.resize(lb);
    // The buffers were cut to their lengths, so this compares whole names; the check after it
    // holds them to libcrypto's, which rules out both being wrong in the same way.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, openssl_encode({{ECPKI_ATTR_C, "CN"}, {ECPKI_ATTR_O, "Example"}, {ECPKI_ATTR_CN, "device"}}));
}

TEST(NameParse, RefusesMalformedTexts) {
    // A text whose form is broken gives ECPKI_E_NAME_SYNTAX, while a well-formed keyword that is
    // not known, such as "commonName", gives ECPKI_E_NAME_ATTRIBUTE. After '#' only whole pairs of
    // hex digits are taken, at least one of them: "#", "#040" and "#0g00" all fail.
    const struct {
        const char* text;
        int want;
    } cases[] = {
        {"CN", ECPKI_E_NAME_SYNTAX},         {"=a", ECPKI_E_NAME_SYNTAX},
        {"CN=a,", ECPKI_E_NAME_SYNTAX},      {"CN=a+", ECPKI_E_NAME_SYNTAX},
        {"CN=a,,O=b", ECPKI_E_NAME_SYNTAX},  {"CN=\\q", ECPKI_E_NAME_SYNTAX},
        {"CN=\\4", ECPKI_E_NAME_SYNTAX},     {"CN=a\\", ECPKI_E_NAME_SYNTAX},
        {"CN=#040", ECPKI_E_NAME_SYNTAX},    {"CN=\"quoted\"", ECPKI_E_NAME_SYNTAX},
        {"C N=a", ECPKI_E_NAME_SYNTAX},      {"CN=#", ECPKI_E_NAME_SYNTAX},
        {"CN=#0g00", ECPKI_E_NAME_SYNTAX},   {"CN=#0400 x", ECPKI_E_NAME_SYNTAX},
        {"1.2.x=#0400", ECPKI_E_NAME_SYNTAX}, {"1..2=#0400", ECPKI_E_NAME_SYNTAX},
        {"XX=a", ECPKI_E_NAME_ATTRIBUTE},    {"CN=a,commonName=b", ECPKI_E_NAME_ATTRIBUTE},
        // A dotted type of no keyword has no known string type: '#' only.
        {"1.2.3.4=a", ECPKI_E_NAME_ATTRIBUTE},
        // RFC 4514 3: these three must be escaped.
        {"CN=a;b", ECPKI_E_NAME_UNESCAPED},  {"CN=<a", ECPKI_E_NAME_UNESCAPED},
        {"O=x,CN=a>", ECPKI_E_NAME_UNESCAPED},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.text).result, c.want) << c.text;
    std::vector<ecpki_name_entry> list(4);
    char values[64];
    size_t count = 0, used = 0;
    EXPECT_EQ(ecpki_name_parse(nullptr, 0, list.data(), 4, &count, values, sizeof values, &used), ECPKI_E_ARGUMENT);
    // 2 is not one of the defined orders, and it is refused rather than read as one of them.
    EXPECT_EQ(ecpki_name_parse("CN=a", 2, list.data(), 4, &count, values, sizeof values, &used), ECPKI_E_ARGUMENT);
}

TEST(NameParse, TooSmallAreasAreRefusedWholeWithTheirNeeds) {
    const char* text = "CN=abc,O=de,C=CN";
    ecpki_name_entry list[3];
    // The pattern shows up any write to either area by the two refused calls below.
    memset(list, 0x5A, sizeof list);
    char values[32];
    memset(values, 0x5A, sizeof values);
    size_t count = 0, used = 0;
    // Only the list is short here, by one entry, yet both needs are reported, so a caller can size
    // both areas after one failed call.
    EXPECT_EQ(ecpki_name_parse(text, 0, list, 2, &count, values, sizeof values, &used), ECPKI_E_ROOM);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(used, 10u);  // "abc" "de" "CN", each with its zero
    // Now the value area is the short one, 9 bytes where 10 are needed.
    EXPECT_EQ(ecpki_name_parse(text, 0, list, 3, &count, values, 9, &used), ECPKI_E_ROOM);
    // Looks at both areas after both refusals: an area that was large enough must be left alone
    // too.
    for (char c : values) EXPECT_EQ(c, 0x5A);
    for (size_t i = 0; i < sizeof list; ++i) EXPECT_EQ(reinterpret_cast<unsigned char*>(list)[i], 0x5A);
    EXPECT_EQ(ecpki_name_parse(text, 0, nullptr, 0, &count, nullptr, 0, &used), ECPKI_E_ROOM);
    EXPECT_EQ(ecpki_name_parse(text, 0, list, 3, &count, values, 10, &used), ECPKI_OK);

    // Trailing spaces are dropped, never written: an area of exactly the
    // size asked for holds the values (the sanitizer build sees any overrun).
    const char* spaced = "CN=a      ,O=b   ";
    ASSERT_EQ(ecpki_name_parse(spaced, 0, list, 3, &count, nullptr, 0, &used), ECPKI_E_ROOM);
    ASSERT_EQ(used, 4u);
    std::vector<char> exact(used);
    ASSERT_EQ(ecpki_name_parse(spaced, 0, list, 3, &count, exact.data(), exact.size(), &used), ECPKI_OK);
    // Built with its length of 4, because the expected bytes contain zeros and a plain literal
    // would stop at the first.
    EXPECT_EQ(std::string(exact.data(), exact.size()), std::string("a\0b\0", 4));
}

// Goes through the parser and the encoder in one call, so an escaped value is judged by what it
// decodes to: "\C0\80" as bad UTF-8, and "\00" as a control character that must not end the value
// early.
TEST(NameEncodeText, ValueRulesAndLimitsApply) {
    Bytes out(512);
    size_t len = 0;
    EXPECT_EQ(ecpki_name_encode_text("C=CHN", 0, out.data(), out.size(), &len), ECPKI_E_VALUE_SIZE);
    EXPECT_EQ(ecpki_name_encode_text("CN=\\C0\\80", 0, out.data(), out.size(), &len), ECPKI_E_UTF8);
    EXPECT_EQ(ecpki_name_encode_text("CN=good\\00.evil", 0, out.data(), out.size(), &len), ECPKI_E_CHARSET);
    EXPECT_EQ(ecpki_name_encode_text("CN=a+CN=b", 0, out.data(), out.size(), &len), ECPKI_E_NAME_ATTRIBUTE);
    // The keyword and '=' take 3 characters, so the text is one character longer than the maximum.
    const std::string long_text = "CN=" + std::string(ECPKI_NAME_TEXT_MAX - 2, 'x');
    EXPECT_EQ(ecpki_name_encode_text(long_text.c_str(), 0, out.data(), out.size(), &len), ECPKI_E_NAME_LIMIT);
    std::string many;
    // The loop includes the maximum itself, which makes one entry too many.
    for (int i = 0; i <= ECPKI_NAME_MAX_ENTRIES; ++i) many += i ? ",O=o" : "O=o";
    EXPECT_EQ(ecpki_name_encode_text(many.c_str(), 0, out.data(), out.size(), &len), ECPKI_E_NAME_LIMIT);
    EXPECT_EQ(ecpki_name_encode_text("CN=device", 0, nullptr, 0, &len), ECPKI_E_ROOM);
    EXPECT_EQ(len, 2u + 17);
}

}  // namespace

namespace {

// What ecpki_name_encode's header promises as room for a list of entries.
size_t stated_room(const std::vector<Entry>& entries) {
    size_t room = 0;
    for (const Entry& e : entries) {
        // The fixed octets of an entry in an RDN of its own: SET, SEQUENCE and value headers of 2
        // each, plus the type. A type under 2.5.4 takes 5 octets, giving 11; emailAddress takes
        // 11, giving 17; DC takes 12, giving 18.
        room += e.attr == ECPKI_ATTR_DC ? 18 : e.attr == ECPKI_ATTR_EMAIL ? 17 : 11;
        room += e.value.size();
        // Three headers surround a value, and each can grow: by up to 2 octets for lengths to
        // 65535, so 6 in all, and by 3 beyond that, so 9. The thresholds lie below 128 and 65536
        // because the SET and SEQUENCE hold more than the value and pass those marks earlier.
        if (e.value.size() > 65000)
            room += 9;
        else if (e.value.size() > 100)
            room += 6;
    }
    // The outer SEQUENCE's header: tag, 82 and two length octets, or tag, 83 and three of them.
    return room + (room > 65535 ? 5 : 4);
}

std::string repeat(const char* s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(NameEncode, StatedRoomSufficesAtEveryLengthItTakes) {
    // Each length where a length octet grows: past 127, 255 and 65535 bytes,
    // for the value and for the SEQUENCE and SET around it.
    std::vector<std::vector<Entry>> cases;
    // With a 5-octet type, 120 is where the SEQUENCE holds 127 octets and the SET 129, so one
    // header grows while the other does not.
    for (size_t n : {1u, 100u, 101u, 116u, 117u, 120u, 127u, 128u, 200u, 255u, 256u})
        cases.push_back({{ECPKI_ATTR_SURNAME, std::string(n, 's')}});
    // Chosen around 65535 bytes for the different widths: 16383 * 4 = 65532 and 16384 * 4 = 65536,
    // 21845 * 3 = 65535 and 21846 * 3 = 65538, 32768 * 2 = 65536.
    for (size_t chars : {16380u, 16383u, 16384u, 21845u, 21846u, 32768u}) {
        cases.push_back({{ECPKI_ATTR_SURNAME, repeat("\xC3\xA9", chars)}});          // 2 bytes each
        cases.push_back({{ECPKI_ATTR_GIVEN_NAME, repeat("\xE8\xAE\xBE", chars)}});   // 3 bytes each
        cases.push_back({{ECPKI_ATTR_SURNAME, repeat("\xF0\x9F\x98\x80", chars)}});  // 4 bytes each
    }
    // 65535-byte values just under, at and over where their SEQUENCE passes 65535.
    for (size_t extra : {0u, 1u})
        cases.push_back({{ECPKI_ATTR_SURNAME, repeat("\xC3\xA9", 32760) + std::string(extra + 6, 'x')}});
    // Several large entries, in one RDN and in several; small ones beside them.
    cases.push_back({{ECPKI_ATTR_C, "CN"},
                     {ECPKI_ATTR_SURNAME, repeat("\xF0\x9F\x98\x80", 32768)},
                     {ECPKI_ATTR_GIVEN_NAME, repeat("\xF0\x9F\x98\x80", 32768), true},
                     {ECPKI_ATTR_DC, std::string(63, 'd')}});
    // Each value stays at 40000 bytes, under the upper threshold, but together they pass 65535, so
    // only the outer header takes its longest form. The stated room, 2 * (11 + 40000 + 6) + 5 =
    // 80039, is exactly what is needed.
    cases.push_back({{ECPKI_ATTR_SURNAME, repeat("\xC3\xA9", 20000)}, {ECPKI_ATTR_GIVEN_NAME, repeat("\xC3\xA9", 20000)}});
    // No value is above 100 bytes, so nothing is added for growth, yet the shared SET is longer
    // than 127. The room holds because a SET header is counted for each of its three entries: 346
    // stated, 343 needed.
    cases.push_back({{ECPKI_ATTR_O, std::string(64, 'o')}, {ECPKI_ATTR_OU, std::string(64, 'u'), true},
                     {ECPKI_ATTR_CN, std::string(64, 'c'), true}, {ECPKI_ATTR_EMAIL, std::string(90, 'e') + "@x.example"}});
    for (const auto& c : cases) {
        const auto list = to_list(c);
        size_t need = 0;
        ASSERT_EQ(ecpki_name_encode(list.data(), list.size(), nullptr, 0, &need), ECPKI_E_ROOM) << c[0].value.size();
        EXPECT_LE(need, stated_room(c)) << c.size() << " entries, the first of " << c[0].value.size() << " bytes";
        // Allocated at the stated size, not the queried one, to show that a caller who only does
        // the sum can encode in a single call.
        Bytes out(stated_room(c));
        size_t len = 0;
        EXPECT_EQ(ecpki_name_encode(list.data(), list.size(), out.data(), out.size(), &len), ECPKI_OK);
        EXPECT_EQ(len, need);
    }
}

struct FaultCase {
    const char* text;
    int result, rule, attribute;
    const char* at;  // the bytes of the text the fault points at
    // Counts from 0 in the order of the text, also when the RDNs are reversed for encoding.
    size_t entry;
    const char* keyword;  // the keyword of the entry at fault, as written
};

TEST(NameEncodeText, EachRefusalSaysWhichRuleAndWhere) {
    // The place is given in the text as written, escapes included: "\C0\80" is six characters
    // there, not two bytes. "#0403" has good digits but announces three octets that do not follow,
    // so the whole value is at fault; in "#04g3" the fault ends at the bad digit. An empty value
    // gives a place of length 0, and an entry that is missing after a separator points at the
    // separator.
    const FaultCase cases[] = {
        {"CN=device,FOO=bar", ECPKI_E_NAME_ATTRIBUTE, ECPKI_NAME_FAULT_UNKNOWN_KEYWORD, 0, "FOO", 1, "FOO"},
        {"CN=a+O=b+CN=c", ECPKI_E_NAME_ATTRIBUTE, ECPKI_NAME_FAULT_TWICE, ECPKI_ATTR_CN, "CN", 2, "CN"},
        {"CN=x, c=CHN", ECPKI_E_VALUE_SIZE, ECPKI_NAME_FAULT_COUNTRY, ECPKI_ATTR_C, "CHN", 1, "c"},
        {"C=cn", ECPKI_E_CHARSET, ECPKI_NAME_FAULT_COUNTRY, ECPKI_ATTR_C, "cn", 0, "C"},
        {"O=ok,CN=  ", ECPKI_E_VALUE_SIZE, ECPKI_NAME_FAULT_EMPTY, ECPKI_ATTR_CN, "", 1, "CN"},
        {"serialNumber=SN_1 ", ECPKI_E_CHARSET, ECPKI_NAME_FAULT_CHARSET, ECPKI_ATTR_SERIAL_NUMBER, "SN_1", 0,
         "serialNumber"},
        {"CN=good\\00evil", ECPKI_E_CHARSET, ECPKI_NAME_FAULT_CONTROL, ECPKI_ATTR_CN, "good\\00evil", 0, "CN"},
        {"CN=\\C0\\80", ECPKI_E_UTF8, ECPKI_NAME_FAULT_UTF8, ECPKI_ATTR_CN, "\\C0\\80", 0, "CN"},
        {"emailAddress=nobody", ECPKI_E_ALT_NAME, ECPKI_NAME_FAULT_EMAIL, ECPKI_ATTR_EMAIL, "nobody", 0,
         "emailAddress"},
        {"CN=a,,O=b", ECPKI_E_NAME_SYNTAX, ECPKI_NAME_FAULT_NO_KEYWORD, 0, ",", 1, ""},
        {"CN", ECPKI_E_NAME_SYNTAX, ECPKI_NAME_FAULT_NO_EQUALS, 0, "CN", 0, "CN"},
        {"CN=#0403", ECPKI_E_MALFORMED, ECPKI_NAME_FAULT_HEX_FORM, ECPKI_ATTR_OTHER, "#0403", 0, "CN"},
        {"CN=#04g3", ECPKI_E_NAME_SYNTAX, ECPKI_NAME_FAULT_HEX_FORM, ECPKI_ATTR_CN, "#04g", 0, "CN"},
        {"O=x,2.5.4.3x=a", ECPKI_E_NAME_SYNTAX, ECPKI_NAME_FAULT_UNKNOWN_KEYWORD, 0, "2.5.4.3x", 1, "2.5.4.3x"},
        {"CN=a;b", ECPKI_E_NAME_UNESCAPED, ECPKI_NAME_FAULT_UNESCAPED, ECPKI_ATTR_CN, ";", 0, "CN"},
        {"CN=a\\q", ECPKI_E_NAME_SYNTAX, ECPKI_NAME_FAULT_ESCAPE, ECPKI_ATTR_CN, "\\q", 0, "CN"},
        {"CN=\"a\"", ECPKI_E_NAME_SYNTAX, ECPKI_NAME_FAULT_QUOTE, ECPKI_ATTR_CN, "\"", 0, "CN"},
        {"CN=a,O=b+", ECPKI_E_NAME_SYNTAX, ECPKI_NAME_FAULT_TRAILING, 0, "+", 2, ""},
    };
    for (const FaultCase& c : cases)
        for (int order : {ECPKI_NAME_ORDER_WRITTEN, ECPKI_NAME_ORDER_RFC4514}) {
            ecpki_name_fault f;
            // Filled with a pattern first, so that a field the call leaves unwritten does not pass
            // by chance.
            memset(&f, 0x5A, sizeof f);
            size_t len = 0;
            EXPECT_EQ(ecpki_name_encode_text_fault(c.text, order, nullptr, 0, &len, &f), c.result) << c.text;
            EXPECT_EQ(f.rule, c.rule) << c.text;
            EXPECT_EQ(f.attribute, c.attribute) << c.text;
            EXPECT_EQ(f.entry, c.entry) << c.text;
            // Must come before the next line, and must end the test if it fails: a wrong offset
            // would make the string read past the end of the text.
            ASSERT_LE(f.offset + f.length, strlen(c.text)) << c.text;
            EXPECT_EQ(std::string(c.text + f.offset, f.length), c.at) << c.text;
            ASSERT_LE(f.keyword + f.keyword_len, strlen(c.text)) << c.text;
            EXPECT_EQ(std::string(c.text + f.keyword, f.keyword_len), c.keyword) << c.text;
            // The plain form gives the same result.
            EXPECT_EQ(ecpki_name_encode_text(c.text, order, nullptr, 0, &len), c.result) << c.text;
        }
    ecpki_name_fault f{};
    size_t len = 0;
    // What was refused, and its bound.
    ASSERT_EQ(ecpki_name_encode_text_fault(("CN=" + std::string(65, 'x')).c_str(), 0, nullptr, 0, &len, &f),
              ECPKI_E_VALUE_SIZE);
    EXPECT_EQ(f.rule, ECPKI_NAME_FAULT_TOO_LONG);
    // Bound and found are in the same unit, characters, so a message can put them side by side.
    EXPECT_EQ(f.bound, 64u);
    EXPECT_EQ(f.found, 65u);
    ASSERT_EQ(ecpki_name_encode_text_fault("serialNumber=a_b", 0, nullptr, 0, &len, &f), ECPKI_E_CHARSET);
    EXPECT_EQ(f.character, uint32_t('_'));
    ASSERT_EQ(ecpki_name_encode_text_fault("CN=a\xC2\x85", 0, nullptr, 0, &len, &f), ECPKI_E_CHARSET);
    // The character is reported as its code point, not as a byte: C2 85 decodes to 2 * 64 + 5 =
    // 0x85.
    EXPECT_EQ(f.character, 0x85u);
    std::string many;
    for (int i = 0; i <= ECPKI_NAME_MAX_ENTRIES; ++i) many += i ? ",O=o" : "O=o";
    ASSERT_EQ(ecpki_name_encode_text_fault(many.c_str(), 0, nullptr, 0, &len, &f), ECPKI_E_NAME_LIMIT);
    EXPECT_EQ(f.rule, ECPKI_NAME_FAULT_ENTRIES);
    EXPECT_EQ(f.found, size_t{ECPKI_NAME_MAX_ENTRIES + 1});
    const std::string long_text = "CN=" + std::string(ECPKI_NAME_TEXT_MAX, 'x');
    ASSERT_EQ(ecpki_name_encode_text_fault(long_text.c_str(), 0, nullptr, 0, &len, &f), ECPKI_E_NAME_LIMIT);
    EXPECT_EQ(f.rule, ECPKI_NAME_FAULT_TEXT_LENGTH);
    EXPECT_EQ(f.bound, size_t{ECPKI_NAME_TEXT_MAX});
    // A text that encodes leaves no fault behind, and the bytes are the plain form's.
    Bytes a(64), b(64);
    size_t la = 0, lb = 0;
    // f still holds the fault of the refused text above, so the check of its rule proves that a
    // success resets it.
    EXPECT_EQ(ecpki_name_encode_text_fault("CN=d,C=CN", 1, a.data(), a.size(), &la, &f), ECPKI_OK);
    EXPECT_EQ(f.rule, ECPKI_NAME_FAULT_NONE);
    EXPECT_EQ(ecpki_name_encode_text("CN=d,C=CN", 1, b.data(), b.size(), &lb), ECPKI_OK);
    // Compares only the written lengths; the rest of both buffers is not part of the result.
    EXPECT_EQ(Bytes(a.begin(), a.begin() + la), Bytes(b.begin(), b.begin() + lb));
    // The fault pointer may be null when only the result code is wanted.
    EXPECT_EQ(ecpki_name_encode_text_fault("CN=d", 1, nullptr, 0, &len, nullptr), ECPKI_E_ROOM);
}

}  // namespace
