// SPDX-License-Identifier: Apache-2.0
// RFC 5280 Names: the encoder of attribute lists and the parser of their
// text form.
#include <cstring>

#include "der/reader.h"
#include "ecpki.h"
#include "ecpki_ext.h"
#include "ext/der_out.h"
#include "ext/name_attributes.h"
#include "ext/text_forms.h"
#include "ext/value_text.h"

namespace ecpki::ext {
namespace {

// What an ECPKI_ATTR_OTHER entry stands for: its value is its own DER.
constexpr Attribute kOther = {ECPKI_ATTR_OTHER, nullptr, {}, 0, Kind::utf8, 0};

const Attribute* attribute_of(int id) {
    if (id == ECPKI_ATTR_OTHER) return &kOther;
    for (const Attribute& a : kAttributes)
        if (a.id == id) return &a;
    return nullptr;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const Attribute* attribute_of(const char* keyword, size_t n) {
    for (const Attribute& a : kAttributes) {
        if (a.keyword == nullptr || strlen(a.keyword) != n) continue;
        size_t i = 0;
        while (i < n && lower(a.keyword[i]) == lower(keyword[i])) ++i;
        if (i == n) return &a;
    }
    return nullptr;
}

// An ECPKI_ATTR_OTHER value: an OBJECT IDENTIFIER element, then one element.
bool other_value_ok(const uint8_t* v, size_t n) {
    der::Reader r(v, v + n);
    der::Element type, value;
    TextSink count;
    return take(r, 0x06, type) && oid_text(type.body(), count) && r.next(value) && r.at_end();
}

int check_value(const Attribute& a, const uint8_t* v, size_t n) {
    if (n == 0) return ECPKI_E_VALUE_SIZE;
    if (&a == &kOther) return other_value_ok(v, n) ? ECPKI_OK : ECPKI_E_MALFORMED;
    size_t chars = n;
    switch (a.kind) {
        case Kind::utf8: {
            const int r = utf8_count(v, n, chars);
            if (r != ECPKI_OK) return r;
            break;
        }
        case Kind::printable:
            for (size_t i = 0; i < n; ++i)
                if (!is_printable_string_char(v[i])) return ECPKI_E_CHARSET;
            break;
        case Kind::country:
            for (size_t i = 0; i < n; ++i)
                if (v[i] < 'A' || v[i] > 'Z') return ECPKI_E_CHARSET;
            if (n != 2) return ECPKI_E_VALUE_SIZE;
            break;
        case Kind::ia5:
            for (size_t i = 0; i < n; ++i)
                if (!is_visible_ascii(v[i])) return ECPKI_E_CHARSET;
            break;
        case Kind::email:
            for (size_t i = 0; i < n; ++i)
                if (!is_visible_ascii(v[i])) return ECPKI_E_CHARSET;
            if (n <= a.max_chars && !email_ok(reinterpret_cast<const char*>(v), n)) return ECPKI_E_ALT_NAME;
            break;
    }
    return chars > a.max_chars ? ECPKI_E_VALUE_SIZE : ECPKI_OK;
}

struct Ava {
    const Attribute* attr;
    const uint8_t* value;
    size_t len;
};

void put_ava(Sink& s, const Ava& a) {
    tlv(s, 0x30, [&](Sink& seq) {
        if (a.attr == &kOther) {
            seq.bytes(a.value, a.len);
            return;
        }
        seq.element(0x06, a.attr->oid.data(), a.attr->oid.size());
        seq.element(a.attr->tag, a.value, a.len);
    });
}

// Two entries of one RDN with the same type; an ECPKI_ATTR_OTHER entry's
// type is its OBJECT IDENTIFIER element.
bool same_type(const Ava& a, const Ava& b) {
    const auto type = [](const Ava& x) {
        if (x.attr != &kOther) return Bytes(x.attr->oid);
        der::Reader r(x.value, x.value + x.len);
        der::Element e;
        r.next(e);
        return e.body();
    };
    return same(type(a), type(b));
}

// X.690 11.6: the members of a SET OF in ascending order of their
// encodings, the shorter one padded with zero octets for the comparison.
// An AVA's encoding is a short header and the value, so it is compared in
// two parts and never copied whole.
bool ava_less(const Ava& a, const Ava& b) {
    uint8_t ha[32], hb[32];
    Sink sa(ha, sizeof ha), sb(hb, sizeof hb);
    // Everything put_ava writes before the value bytes.
    const auto header = [](Sink& s, const Ava& x) {
        if (x.attr == &kOther) {
            s.byte(0x30);
            s.length(x.len);
            return;
        }
        Sink inner;
        inner.element(0x06, x.attr->oid.data(), x.attr->oid.size());
        inner.byte(x.attr->tag);
        inner.length(x.len);
        s.byte(0x30);
        s.length(inner.size() + x.len);
        s.element(0x06, x.attr->oid.data(), x.attr->oid.size());
        s.byte(x.attr->tag);
        s.length(x.len);
    };
    header(sa, a);
    header(sb, b);
    const size_t na = sa.size() + a.len, nb = sb.size() + b.len;
    const size_t n = na > nb ? na : nb;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t x = i < sa.size() ? ha[i] : i < na ? a.value[i - sa.size()] : 0;
        const uint8_t y = i < sb.size() ? hb[i] : i < nb ? b.value[i - sb.size()] : 0;
        if (x != y) return x < y;
    }
    return false;
}

}  // namespace
}  // namespace ecpki::ext

using namespace ecpki::ext;

extern "C" int ecpki_name_encode(const ecpki_name_entry* entries, size_t count, unsigned char* out, size_t cap,
                                 size_t* out_len) {
    if (!output_arguments_ok(out, cap, out_len) || (entries == nullptr && count != 0)) return ECPKI_E_ARGUMENT;
    if (count > ECPKI_NAME_MAX_ENTRIES) return ECPKI_E_NAME_LIMIT;
    Ava avas[ECPKI_NAME_MAX_ENTRIES];
    for (size_t i = 0; i < count; ++i) {
        const ecpki_name_entry& e = entries[i];
        if ((e.value == nullptr && e.value_len != 0) || (i == 0 && e.same_rdn != 0)) return ECPKI_E_ARGUMENT;
        const Attribute* a = attribute_of(e.attribute);
        if (a == nullptr) return ECPKI_E_NAME_ATTRIBUTE;
        const auto* v = reinterpret_cast<const uint8_t*>(e.value);
        const int r = check_value(*a, v, e.value_len);
        if (r != ECPKI_OK) return r;
        avas[i] = Ava{a, v, e.value_len};
    }
    // Emission order: list order across RDNs, DER order within one.
    uint8_t order[ECPKI_NAME_MAX_ENTRIES];
    for (size_t start = 0; start < count;) {
        size_t end = start + 1;
        while (end < count && entries[end].same_rdn != 0) ++end;
        for (size_t i = start; i < end; ++i) {
            size_t rank = 0;
            for (size_t j = start; j < end; ++j) {
                if (j != i && same_type(avas[j], avas[i])) return ECPKI_E_NAME_ATTRIBUTE;
                if (ava_less(avas[j], avas[i])) ++rank;
            }
            order[start + rank] = static_cast<uint8_t>(i);
        }
        start = end;
    }
    const auto body = [&](Sink& s) {
        tlv(s, 0x30, [&](Sink& name) {
            for (size_t start = 0; start < count;) {
                size_t end = start + 1;
                while (end < count && entries[end].same_rdn != 0) ++end;
                tlv(name, 0x31, [&](Sink& set) {
                    for (size_t k = start; k < end; ++k) put_ava(set, avas[order[k]]);
                });
                start = end;
            }
        });
    };
    return emit(body, out, cap, out_len);
}

namespace {

bool is_special(char c) {
    switch (c) {
        case ',': case '=': case '+': case '\\': case '"': case '<': case '>': case ';': case '#': case ' ':
            return true;
        default:
            return false;
    }
}

void skip_spaces(const char*& p) {
    while (*p == ' ') ++p;
}

// One pass over the text. With `write` false it only counts; with it true
// the areas have been checked to hold what the counting pass found.
struct ParseArea {
    ecpki_name_entry* entries;
    size_t max_entries;
    char* values;
    size_t values_cap;
    bool write;
    size_t entry_count = 0;
    size_t used = 0;

    void value_byte(char c) {
        if (write && used < values_cap) values[used] = c;
        ++used;
    }
    void entry(const ecpki_name_entry& e) {
        if (write && entry_count < max_entries) entries[entry_count] = e;
        ++entry_count;
    }
    // Where a value starting at `start` lies; the counting pass has no area,
    // and an offset from a null pointer is undefined even if never read.
    const char* value_at(size_t start) const { return write ? values + start : nullptr; }
};

// Longest OBJECT IDENTIFIER element Oid_To_Asn1 writes (one length octet).
constexpr int kMaxOidElement = 129;

// A dotted type's OBJECT IDENTIFIER element, into `element`.
bool dotted_type(const char* text, size_t n, uint8_t (&element)[kMaxOidElement]) {
    char dotted[kMaxOidElement * 4];
    if (n >= sizeof dotted) return false;
    for (size_t i = 0; i < n; ++i)
        if (!is_digit(text[i]) && text[i] != '.') return false;
    memcpy(dotted, text, n);
    dotted[n] = '\0';
    return Oid_To_Asn1(dotted, kMaxOidElement, element) == 0;
}

int string_value(const char*& p, const Attribute* a, bool same_rdn, ParseArea& area);

int parse_pass(const char* text, ParseArea& area) {
    const char* p = text;
    skip_spaces(p);
    if (*p == '\0') return ECPKI_OK;
    bool same_rdn = false;
    while (true) {
        const char* keyword = p;
        while (is_alpha(*p) || is_digit(*p) || *p == '-' || *p == '.') ++p;
        if (p == keyword) return ECPKI_E_NAME_SYNTAX;
        const size_t keyword_len = static_cast<size_t>(p - keyword);
        skip_spaces(p);
        if (*p != '=') return ECPKI_E_NAME_SYNTAX;
        // A type is a keyword or a dotted identifier (RFC 4514 3).
        uint8_t type[kMaxOidElement];
        const Attribute* a = nullptr;
        if (is_digit(keyword[0])) {
            if (!dotted_type(keyword, keyword_len, type)) return ECPKI_E_NAME_SYNTAX;
            a = attribute_by_oid(Bytes(type + 2, type[1]));
        } else {
            a = attribute_of(keyword, keyword_len);
            if (a == nullptr) return ECPKI_E_NAME_ATTRIBUTE;
            type[0] = 0x06;
            type[1] = static_cast<uint8_t>(a->oid.size());
            memcpy(type + 2, a->oid.data(), a->oid.size());
        }
        ++p;
        skip_spaces(p);
        if (*p == '#') {
            // The value's DER in hex (RFC 4514 2.4), after the type's element.
            ++p;
            const size_t start = area.used;
            for (size_t i = 0; i < type[1] + 2u; ++i) area.value_byte(static_cast<char>(type[i]));
            size_t digits = 0;
            while (hex_value(p[0]) >= 0 && hex_value(p[1]) >= 0) {
                area.value_byte(static_cast<char>(hex_value(p[0]) << 4 | hex_value(p[1])));
                p += 2;
                ++digits;
            }
            skip_spaces(p);
            if (digits == 0 || (*p != '\0' && *p != ',' && *p != '+')) return ECPKI_E_NAME_SYNTAX;
            const size_t value_len = area.used - start;
            area.value_byte('\0');
            area.entry(ecpki_name_entry{ECPKI_ATTR_OTHER, area.value_at(start), value_len, same_rdn ? 1 : 0});
        } else {
            // A string value needs a type whose string type is known.
            if (a == nullptr) return ECPKI_E_NAME_ATTRIBUTE;
            const int r = string_value(p, a, same_rdn, area);
            if (r != ECPKI_OK) return r;
        }

        if (*p == '\0') return ECPKI_OK;
        same_rdn = *p == '+';
        ++p;
        skip_spaces(p);
        if (*p == '\0') return ECPKI_E_NAME_SYNTAX;  // a separator with nothing after it
    }
}

// A string value up to the next unescaped ',' or '+' or the end; p is left there.
int string_value(const char*& p, const Attribute* a, bool same_rdn, ParseArea& area) {
    const size_t start = area.used;
    // Unescaped spaces are held back until something follows them, so
    // trailing ones are dropped without ever being written.
    size_t spaces = 0;
    while (*p != '\0' && *p != ',' && *p != '+') {
        char c = *p;
        bool escaped = false;
        if (c == '\\') {
            if (is_special(p[1])) {
                c = p[1];
                p += 2;
            } else if (hex_value(p[1]) >= 0 && hex_value(p[2]) >= 0) {
                c = static_cast<char>(hex_value(p[1]) << 4 | hex_value(p[2]));
                p += 3;
            } else {
                return ECPKI_E_NAME_SYNTAX;
            }
            escaped = true;
        } else if (c == '"') {
            return ECPKI_E_NAME_SYNTAX;
        } else if (c == ';' || c == '<' || c == '>') {
            return ECPKI_E_NAME_UNESCAPED;
        } else {
            ++p;
        }
        if (c == ' ' && !escaped) {
            ++spaces;
            continue;
        }
        for (; spaces != 0; --spaces) area.value_byte(' ');
        area.value_byte(c);
    }
    const size_t value_len = area.used - start;
    area.value_byte('\0');
    area.entry(ecpki_name_entry{a->id, area.value_at(start), value_len, same_rdn ? 1 : 0});
    return ECPKI_OK;
}

void reverse(ecpki_name_entry* e, size_t n) {
    for (size_t i = 0, j = n; i + 1 < j; ++i, --j) {
        const ecpki_name_entry t = e[i];
        e[i] = e[j - 1];
        e[j - 1] = t;
    }
}

// Reverses the order of the RDNs, keeping each RDN's entries in text order.
void reverse_rdns(ecpki_name_entry* e, size_t n) {
    if (n == 0) return;
    reverse(e, n);
    // After the reversal an entry that joined its predecessor joins its
    // successor: each flag moves one place on.
    for (size_t i = n; i-- > 1;) e[i].same_rdn = e[i - 1].same_rdn;
    e[0].same_rdn = 0;
    for (size_t start = 0; start < n;) {
        size_t end = start + 1;
        while (end < n && e[end].same_rdn != 0) ++end;
        reverse(e + start, end - start);
        for (size_t i = start; i < end; ++i) e[i].same_rdn = i == start ? 0 : 1;
        start = end;
    }
}

}  // namespace

extern "C" int ecpki_name_parse(const char* text, int order, ecpki_name_entry* entries, size_t max_entries,
                                size_t* entry_count, char* values, size_t values_cap, size_t* values_len) {
    if (text == nullptr || entry_count == nullptr || values_len == nullptr ||
        (order != ECPKI_NAME_ORDER_WRITTEN && order != ECPKI_NAME_ORDER_RFC4514) ||
        (entries == nullptr && max_entries != 0) || (values == nullptr && values_cap != 0))
        return ECPKI_E_ARGUMENT;
    ParseArea count{nullptr, 0, nullptr, 0, false};
    const int r = parse_pass(text, count);
    if (r != ECPKI_OK) return r;
    *entry_count = count.entry_count;
    *values_len = count.used;
    if (count.entry_count > max_entries || count.used > values_cap) return ECPKI_E_ROOM;
    ParseArea write{entries, max_entries, values, values_cap, true};
    parse_pass(text, write);
    if (order == ECPKI_NAME_ORDER_RFC4514) reverse_rdns(entries, write.entry_count);
    return ECPKI_OK;
}

extern "C" int ecpki_name_encode_text(const char* text, int order, unsigned char* out, size_t cap,
                                      size_t* out_len) {
    if (text == nullptr || !output_arguments_ok(out, cap, out_len)) return ECPKI_E_ARGUMENT;
    if (strnlen(text, ECPKI_NAME_TEXT_MAX + 1) > ECPKI_NAME_TEXT_MAX) return ECPKI_E_NAME_LIMIT;
    ecpki_name_entry entries[ECPKI_NAME_MAX_ENTRIES];
    // A '#' value takes its type's element besides its bytes: at most
    // twice the text's size.
    char values[2 * (ECPKI_NAME_TEXT_MAX + 1)];
    size_t count = 0, used = 0;
    const int r = ecpki_name_parse(text, order, entries, ECPKI_NAME_MAX_ENTRIES, &count, values, sizeof values, &used);
    if (r == ECPKI_E_ROOM) return ECPKI_E_NAME_LIMIT;
    if (r != ECPKI_OK) return r;
    return ecpki_name_encode(entries, count, out, cap, out_len);
}
