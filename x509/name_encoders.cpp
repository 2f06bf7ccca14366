// SPDX-License-Identifier: Apache-2.0
// Encoders for the pieces a caller hands to the certificate builders: the
// five-attribute name, the validity, dotted object identifiers and
// text-valued extensions.
#include <cstdlib>
#include <cstring>

#include "der/der.h"
#include "der/oid.h"
#include "ecpki.h"

namespace ecpki::x509 {

namespace {

constexpr size_t kMaxNameValue = 34;
// A value of 34 bytes takes 36 with its header and the type 12, which makes 48; the SEQUENCE and
// SET headers add 2 each. This has to grow along with kMaxNameValue.
constexpr size_t kMaxRdn = 52;  // a domainComponent of 34 bytes
// With its 2-byte header a value of this length just fills the 100-byte area in Exten_Info_X509.
constexpr size_t kMaxExtensionValue = 98;
constexpr size_t kMaxExtensions = 508;
constexpr size_t kTimeText = 15;
// UTCTime keeps two digits of the year, read as 19YY from 50 up and 20YY
// below, so these are the only years a validity written here can carry.
constexpr int kEarliestYear = 1950;
constexpr int kLatestYear = 2049;

struct Attribute {
    std::span<const uint8_t> type;
    int32_t string_tag;
};

// The position is the index callers pass to SetName_Info_X509, and Total_Name_Info_X509 lines up
// its texts in the same order. Reordering the rows would put values under the wrong type.
constexpr Attribute kAttributes[5] = {
    {der::oid::domain_component, der::kIa5String},
    {der::oid::country_name, der::kPrintableString},
    {der::oid::organization_name, der::kPrintableString},
    {der::oid::organizational_unit_name, der::kPrintableString},
    {der::oid::common_name, der::kT61String},
};

bool writing(uint8_t** cursor) { return cursor != nullptr && *cursor != nullptr; }

std::span<const uint8_t> text_bytes(const char* text, size_t n) {
    return {reinterpret_cast<const uint8_t*>(text), n};
}

// SET { SEQUENCE { type, value } } for attribute `index` (value at most
// kMaxNameValue bytes). Returns its size; a null cursor only sizes.
int32_t put_rdn(uint32_t index, std::span<const uint8_t> value, uint8_t** cursor) {
    const Attribute& a = kAttributes[index];
    // Sizes are worked out from the inside. A two-letter country has a 5-byte type and a 4-byte
    // value, so pair is 9, the SEQUENCE 11 and the SET 13.
    const int32_t pair = der::put_oid(a.type, nullptr) + der::put_element(value, 0, a.string_tag, nullptr);
    const int32_t sequence = der::element_size(pair, der::kSequence, 1);
    if (writing(cursor)) {
        der::put_header(cursor, sequence, der::kSet, 1, 0);
        der::put_header(cursor, pair, der::kSequence, 1, 0);
        der::put_oid(a.type, cursor);
        der::put_element(value, 0, a.string_tag, cursor);
    }
    return der::element_size(sequence, der::kSet, 1);
}

// Reads one arc: "0" or a digit 1-9 followed by digits, at most 4294967294.
// Leaves p on the character after it.
bool read_arc(const char*& p, uint32_t& value) {
    if (*p < '0' || *p > '9') return false;
    // Reading p[1] is fine here, because *p is a digit and so not the end of the text.
    if (*p == '0' && p[1] >= '0' && p[1] <= '9') return false;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        // Testing after each digit keeps v small enough that the next multiplication by ten fits
        // in 64 bits, however long the text is.
        if (v > 4294967294u) return false;
        ++p;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

// Keeps unusable text apart from a real date that UTCTime cannot express; Time_Info_X509 returns
// -1 for the first and -2 for the second.
enum class TimeText { valid, malformed, beyond_utc_time };

// Checks a YYYYMMDDHHMMSSZ text: exactly 15 characters, a real date and
// time, and a year that UTCTime represents.
TimeText check_time(const char* t) {
    // Looks at no more than 16 characters, enough to tell a text that is too long from one of
    // exactly 15.
    if (strnlen(t, kTimeText + 1) != kTimeText || t[kTimeText - 1] != 'Z') return TimeText::malformed;
    // Covers the 14 characters before the Z. It must come before number, which takes every
    // character for a digit.
    for (size_t i = 0; i + 1 < kTimeText; ++i)
        if (t[i] < '0' || t[i] > '9') return TimeText::malformed;
    const auto number = [t](size_t at, size_t digits) {
        int v = 0;
        for (size_t i = at; i < at + digits; ++i) v = v * 10 + (t[i] - '0');
        return v;
    };
    const int year = number(0, 4), month = number(4, 2), day = number(6, 2);
    const int hour = number(8, 2), minute = number(10, 2), second = number(12, 2);
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Must precede the table lookup, which uses month - 1 as its index.
    if (month < 1 || month > 12) return TimeText::malformed;
    // 20240229 passes, while 20230229 is malformed because February then has 28 days.
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day < 1 || day > days || hour > 23 || minute > 59 || second > 59) return TimeText::malformed;
    // Tested last, so an impossible date is malformed whatever its year: 30 February 2050 is
    // malformed, 28 February 2050 is beyond UTCTime.
    if (year < kEarliestYear || year > kLatestYear) return TimeText::beyond_utc_time;
    return TimeText::valid;
}

// Counts the 7-bit groups of v. Zero still takes one, and 113549 takes three.
size_t base128_size(uint32_t v) {
    size_t n = 1;
    while (v >>= 7) ++n;
    return n;
}

}  // namespace

// Encodes a dotted identifier of at least three arcs. 1.2.840.113549 becomes 06 06 2A 86 48 86 F7
// 0D. Returns 0 on success, -1 for bad arguments, -2 for bad text and -3 when the result does not
// fit.
int oid_to_asn1(const char* text, int capacity, uint8_t* out) {
    if (text == nullptr || out == nullptr || capacity <= 2) return -1;
    // The length is one octet, so the content never exceeds 127 octets.
    const size_t room = capacity > 129 ? 129 : static_cast<size_t>(capacity);
    // Bytes further on may already be written when a later arc is refused; the zero in front keeps
    // them from passing for an encoding.
    const auto refuse = [out](int code) {
        out[0] = 0;
        return code;
    };
    const char* p = text;
    uint32_t first = 0, second = 0;
    if (!read_arc(p, first) || first > 2 || *p++ != '.') return refuse(-2);
    if (!read_arc(p, second) || second > 39) return refuse(-2);
    if (*p != '.') return refuse(-2);
    size_t used = 3;  // 06, the length octet, the first content octet
    // The first two arcs share one octet: 1.2 gives 42, or 2A. The limits above keep the sum at
    // 119 or less, so it needs no continuation.
    out[2] = static_cast<uint8_t>(40 * first + second);
    while (*p == '.') {
        ++p;
        uint32_t arc = 0;
        if (!read_arc(p, arc)) return refuse(-2);
        const size_t n = base128_size(arc);
        // The whole arc is checked before its first octet is written, so out is not overrun.
        if (used + n > room) return refuse(-3);
        // Writes the highest group first and sets the top bit on all but the last. For 840 the
        // groups are 6 and 72, giving 86 48.
        for (size_t i = n; i-- > 0;) out[used++] = static_cast<uint8_t>(((arc >> (7 * i)) & 0x7F) | (i != 0 ? 0x80 : 0));
    }
    if (*p != '\0') return refuse(-2);
    // The tag and length come last, since the length is known only after all arcs are encoded.
    out[0] = 0x06;
    out[1] = static_cast<uint8_t>(used - 2);
    return 0;
}

}  // namespace ecpki::x509

using namespace ecpki;

// Encodes one attribute into a block from malloc and stores it in the table, which then holds the
// only pointer to it. Whatever the entry held before is overwritten without being freed. An index
// above 4 gives 0, other refusals give -1, and neither changes the table.
extern "C" ECPKI_API int SetName_Info_X509(NameInfoTable table, uint32_t index, const unsigned char* value,
                                           uint32_t value_len) {
    if (index > 4) return 0;
    if (table == nullptr || value_len > x509::kMaxNameValue || (value == nullptr && value_len != 0)) return -1;
    const std::span<const uint8_t> v(value, value_len);
    // The sizing call and the writing call get the same index and value, so the block is filled
    // exactly.
    const size_t size = static_cast<size_t>(x509::put_rdn(index, v, nullptr));
    auto* block = static_cast<uint8_t*>(malloc(size));
    if (block == nullptr) return -1;
    uint8_t* at = block;
    x509::put_rdn(index, v, &at);
    table[index].length = static_cast<uint32_t>(size);
    table[index].bytes = block;
    return 1;
}

// Encodes all five attributes in fixed order into one SEQUENCE. Each text must be present, but an
// empty one is accepted and gives an attribute with an empty value.
extern "C" ECPKI_API int Total_Name_Info_X509(const char* dc, const char* country, const char* org,
                                              const char* org_unit, const char* common_name, unsigned char* out,
                                              uint32_t* out_len) {
    const char* texts[5] = {dc, country, org, org_unit, common_name};
    size_t lengths[5];
    if (out == nullptr || out_len == nullptr) return -1;
    for (int i = 0; i < 5; ++i) {
        if (texts[i] == nullptr) return -1;
        lengths[i] = strnlen(texts[i], x509::kMaxNameValue + 1);
        if (lengths[i] > x509::kMaxNameValue) return -1;
    }
    // The attributes are encoded straight into a local area rather than
    // through heap blocks, so no attribute can go missing for lack of memory.
    uint8_t rdns[5 * x509::kMaxRdn];
    uint8_t* at = rdns;
    for (uint32_t i = 0; i < 5; ++i) x509::put_rdn(i, x509::text_bytes(texts[i], lengths[i]), &at);
    const std::span<const uint8_t> content(rdns, static_cast<size_t>(at - rdns));
    uint8_t* cursor = out;
    *out_len = static_cast<uint32_t>(der::put_element(content, 0, der::kSequence, &cursor));
    return 1;
}

extern "C" ECPKI_API int Time_Info_X509(const char* not_before, const char* not_after, unsigned char* out,
                                        uint32_t* out_len) {
    if (not_before == nullptr || not_after == nullptr || out == nullptr || out_len == nullptr) return -1;
    const x509::TimeText before_text = x509::check_time(not_before), after_text = x509::check_time(not_after);
    // Both texts are tested for form before either is tested for range, so one malformed text
    // gives -1 even if the other is merely beyond UTCTime.
    if (before_text == x509::TimeText::malformed || after_text == x509::TimeText::malformed) return -1;
    if (before_text != x509::TimeText::valid || after_text != x509::TimeText::valid) return -2;
    // Skips the two century digits: 20240131120000Z becomes 240131120000Z. Each 13-character time
    // takes 15 bytes encoded, so out receives 32 bytes in all.
    const auto before = x509::text_bytes(not_before + 2, x509::kTimeText - 2);
    const auto after = x509::text_bytes(not_after + 2, x509::kTimeText - 2);
    const int32_t content = der::put_element(before, 0, der::kUtcTime, nullptr) +
                            der::put_element(after, 0, der::kUtcTime, nullptr);
    uint8_t* cursor = out;
    der::put_header(&cursor, content, der::kSequence, 1, 0);
    der::put_element(before, 0, der::kUtcTime, &cursor);
    der::put_element(after, 0, der::kUtcTime, &cursor);
    *out_len = static_cast<uint32_t>(cursor - out);
    return 1;
}

extern "C" ECPKI_API int Oid_To_Asn1(const char* text, int capacity, unsigned char* out) {
    return x509::oid_to_asn1(text, capacity, out);
}

// Prepares an object for Exten_Info_X509. On a refused identifier oid_len is set to 0, but
// user_value has already been stored.
extern "C" ECPKI_API int Creat_Exten_Obj(ExtenObj* obj, const char* oid_text, uint32_t user_value) {
    if (obj == nullptr || oid_text == nullptr) return -1;
    obj->user_value = user_value;
    memset(obj->oid, 0, 20);
    if (x509::oid_to_asn1(oid_text, static_cast<int>(sizeof obj->oid), obj->oid) != 0) {
        obj->oid_len = 0;
        return -1;
    }
    obj->oid_len = obj->oid[1] + 2u;
    return 1;
}

// Writes a SEQUENCE of the identifier and an OCTET STRING, with the text inside that as an
// IA5String. The object's user_value does not enter the encoding.
extern "C" ECPKI_API int Exten_Info_X509(const ExtenObj* obj, const char* value, unsigned char* out,
                                         uint32_t* out_len) {
    if (obj == nullptr || value == nullptr || out == nullptr || out_len == nullptr) return -1;
    // The structure belongs to the caller and could hold any length, so it is tested before the
    // copy below relies on it.
    if (obj->oid_len > sizeof obj->oid) return -1;
    const size_t n = strnlen(value, x509::kMaxExtensionValue + 1);
    if (n > x509::kMaxExtensionValue) return -1;
    uint8_t ia5[100];
    uint8_t* at = ia5;
    const int32_t ia5_size = der::put_element(x509::text_bytes(value, n), 0, der::kIa5String, &at);
    const std::span<const uint8_t> inner(ia5, static_cast<size_t>(ia5_size));
    const std::span<const uint8_t> id(obj->oid, obj->oid_len);
    const int32_t content = static_cast<int32_t>(id.size()) + der::put_element(inner, 0, der::kOctetString, nullptr);
    uint8_t* cursor = out;
    der::put_header(&cursor, content, der::kSequence, 1, 0);
    // The identifier already carries its tag and length, so it is copied unchanged.
    memcpy(cursor, id.data(), id.size());
    cursor += id.size();
    der::put_element(inner, 0, der::kOctetString, &cursor);
    *out_len = static_cast<uint32_t>(cursor - out);
    return 1;
}

// Puts two headers around extensions that are already encoded and stand one after another. The
// result is in the form build_tbs copies unchanged behind the public key.
extern "C" ECPKI_API int Total_Exten_Info_X509(const unsigned char* exts, uint32_t exts_len, unsigned char* out,
                                               uint32_t* out_len) {
    if (exts == nullptr || out == nullptr || out_len == nullptr || exts_len > x509::kMaxExtensions) return -1;
    const std::span<const uint8_t> content(exts, exts_len);
    // This is the size with the inner header, which the outer header has to state. For 508 bytes
    // it is 512, and out receives 516.
    const int32_t sequence = der::put_element(content, 0, der::kSequence, nullptr);
    uint8_t* cursor = out;
    der::put_header(&cursor, sequence, 131, 1, 0);
    der::put_element(content, 0, der::kSequence, &cursor);
    *out_len = static_cast<uint32_t>(cursor - out);
    return 1;
}
