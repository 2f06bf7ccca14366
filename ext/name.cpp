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
    return r.take(0x06, type) && oid_text(type.body(), count) && r.next(value) && r.at_end();
}

// The value rules of an attribute; `fault`, when given, receives the rule
// broken and what it met (its place is the caller's to fill in).
int check_value(const Attribute& a, const uint8_t* v, size_t n, ecpki_name_fault* fault) {
    const auto refuse = [&](int result, int rule, uint32_t character = 0) {
        if (fault != nullptr) {
            fault->rule = rule;
            fault->character = character;
        }
        return result;
    };
    if (n == 0) return refuse(ECPKI_E_VALUE_SIZE, ECPKI_NAME_FAULT_EMPTY);
    if (&a == &kOther) return other_value_ok(v, n) ? ECPKI_OK : refuse(ECPKI_E_MALFORMED, ECPKI_NAME_FAULT_HEX_FORM);
    size_t chars = n;
    switch (a.kind) {
        case Kind::utf8: {
            uint32_t cp = 0;
            const int r = utf8_count(v, n, chars, nullptr, &cp);
            if (r == ECPKI_E_CHARSET) return refuse(r, ECPKI_NAME_FAULT_CONTROL, cp);
            if (r != ECPKI_OK) return refuse(r, ECPKI_NAME_FAULT_UTF8);
            break;
        }
        case Kind::printable:
            for (size_t i = 0; i < n; ++i)
                if (!is_printable_string_char(v[i])) return refuse(ECPKI_E_CHARSET, ECPKI_NAME_FAULT_CHARSET, v[i]);
            break;
        case Kind::country:
            for (size_t i = 0; i < n; ++i)
                if (v[i] < 'A' || v[i] > 'Z') return refuse(ECPKI_E_CHARSET, ECPKI_NAME_FAULT_COUNTRY, v[i]);
            if (n != 2) return refuse(ECPKI_E_VALUE_SIZE, ECPKI_NAME_FAULT_COUNTRY);
            break;
        case Kind::ia5:
        case Kind::email:
            for (size_t i = 0; i < n; ++i)
                if (!is_visible_ascii(v[i]))
                    return refuse(ECPKI_E_CHARSET,
                                  v[i] < 0x20 || v[i] == 0x7F ? ECPKI_NAME_FAULT_CONTROL : ECPKI_NAME_FAULT_CHARSET,
                                  v[i]);
            if (a.kind == Kind::email && n <= a.max_chars && !email_ok(reinterpret_cast<const char*>(v), n))
                return refuse(ECPKI_E_ALT_NAME, ECPKI_NAME_FAULT_EMAIL);
            break;
    }
    if (chars > a.max_chars) {
        if (fault != nullptr) {
            fault->bound = a.max_chars;
            fault->found = chars;
        }
        return refuse(ECPKI_E_VALUE_SIZE, ECPKI_NAME_FAULT_TOO_LONG);
    }
    return ECPKI_OK;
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

// The same for two parsed entries.
bool same_entry_type(const ecpki_name_entry& a, const ecpki_name_entry& b) {
    const auto ava = [](const ecpki_name_entry& e) {
        return Ava{attribute_of(e.attribute), reinterpret_cast<const uint8_t*>(e.value), e.value_len};
    };
    return same_type(ava(a), ava(b));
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
        const int r = check_value(*a, v, e.value_len, nullptr);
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

// Where an entry lies in its text: its keyword and its value as written
// (without the spaces around it).
struct TextSpan {
    size_t keyword, keyword_len, value, value_len;
};

// One pass over the text. With `write` false it only counts; with it true
// the areas have been checked to hold what the counting pass found. The
// counting pass says why it refused a text in `fault`, when there is one;
// the writing pass records where each entry lies in `spans`, when given.
struct ParseArea {
    ecpki_name_entry* entries;
    size_t max_entries;
    char* values;
    size_t values_cap;
    bool write;
    ecpki_name_fault* fault = nullptr;
    TextSpan* spans = nullptr;
    size_t entry_count = 0;
    size_t used = 0;

    void value_byte(char c) {
        if (write && used < values_cap) values[used] = c;
        ++used;
    }
    void entry(const ecpki_name_entry& e, const TextSpan& span) {
        if (write && entry_count < max_entries) {
            entries[entry_count] = e;
            if (spans != nullptr) spans[entry_count] = span;
        }
        ++entry_count;
    }
    // Where a value starting at `start` lies; the counting pass has no area,
    // and an offset from a null pointer is undefined even if never read.
    const char* value_at(size_t start) const { return write ? values + start : nullptr; }
    int refuse(int result, int rule, size_t offset, size_t length, int attribute = 0, size_t keyword = 0,
               size_t keyword_len = 0) {
        if (fault != nullptr) {
            fault->rule = rule;
            fault->attribute = attribute;
            fault->entry = entry_count;
            fault->offset = offset;
            fault->length = length;
            fault->keyword = keyword;
            fault->keyword_len = keyword_len;
        }
        return result;
    }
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

int parse_pass(const char* text, ParseArea& area) {
    const char* p = text;
    const auto at = [&](const char* q) { return static_cast<size_t>(q - text); };
    const auto one = [](const char* q) { return *q == '\0' ? size_t{0} : size_t{1}; };
    skip_spaces(p);
    if (*p == '\0') return ECPKI_OK;
    bool same_rdn = false;
    while (true) {
        const char* keyword = p;
        while (is_alpha(*p) || is_digit(*p) || *p == '-' || *p == '.') ++p;
        if (p == keyword) return area.refuse(ECPKI_E_NAME_SYNTAX, ECPKI_NAME_FAULT_NO_KEYWORD, at(p), one(p));
        const size_t keyword_len = static_cast<size_t>(p - keyword);
        skip_spaces(p);
        if (*p != '=')
            return area.refuse(ECPKI_E_NAME_SYNTAX, ECPKI_NAME_FAULT_NO_EQUALS, at(keyword), keyword_len, 0,
                               at(keyword), keyword_len);
        // A type is a keyword or a dotted identifier (RFC 4514 3).
        uint8_t type[kMaxOidElement];
        const Attribute* a = nullptr;
        if (is_digit(keyword[0])) {
            if (!dotted_type(keyword, keyword_len, type))
                return area.refuse(ECPKI_E_NAME_SYNTAX, ECPKI_NAME_FAULT_UNKNOWN_KEYWORD, at(keyword), keyword_len,
                                   0, at(keyword), keyword_len);
            a = attribute_by_oid(Bytes(type + 2, type[1]));
        } else {
            a = attribute_of(keyword, keyword_len);
            if (a == nullptr)
                return area.refuse(ECPKI_E_NAME_ATTRIBUTE, ECPKI_NAME_FAULT_UNKNOWN_KEYWORD, at(keyword),
                                   keyword_len, 0, at(keyword), keyword_len);
            type[0] = 0x06;
            type[1] = static_cast<uint8_t>(a->oid.size());
            memcpy(type + 2, a->oid.data(), a->oid.size());
        }
        ++p;
        skip_spaces(p);
        const int id = a != nullptr ? a->id : ECPKI_ATTR_OTHER;
        if (*p == '#') {
            // The value's DER in hex (RFC 4514 2.4), after the type's element.
            const char* value = p++;
            const size_t start = area.used;
            for (size_t i = 0; i < type[1] + 2u; ++i) area.value_byte(static_cast<char>(type[i]));
            size_t digits = 0;
            while (hex_value(p[0]) >= 0 && hex_value(p[1]) >= 0) {
                area.value_byte(static_cast<char>(hex_value(p[0]) << 4 | hex_value(p[1])));
                p += 2;
                ++digits;
            }
            const char* value_end = p;
            skip_spaces(p);
            if (digits == 0 || (*p != '\0' && *p != ',' && *p != '+'))
                return area.refuse(ECPKI_E_NAME_SYNTAX, ECPKI_NAME_FAULT_HEX_FORM, at(value),
                                   static_cast<size_t>(p - value) + one(p), id, at(keyword), keyword_len);
            const size_t value_len = area.used - start;
            area.value_byte('\0');
            area.entry(ecpki_name_entry{ECPKI_ATTR_OTHER, area.value_at(start), value_len, same_rdn ? 1 : 0},
                       TextSpan{at(keyword), keyword_len, at(value), static_cast<size_t>(value_end - value)});
        } else {
            // A string value needs a type whose string type is known.
            if (a == nullptr)
                return area.refuse(ECPKI_E_NAME_ATTRIBUTE, ECPKI_NAME_FAULT_UNKNOWN_KEYWORD, at(keyword),
                                   keyword_len, 0, at(keyword), keyword_len);
            const char* value = p;
            const char* value_end = p;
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
                        return area.refuse(ECPKI_E_NAME_SYNTAX, ECPKI_NAME_FAULT_ESCAPE, at(p), p[1] == '\0' ? 1 : 2,
                                           a->id, at(keyword), keyword_len);
                    }
                    escaped = true;
                } else if (c == '"') {
                    return area.refuse(ECPKI_E_NAME_SYNTAX, ECPKI_NAME_FAULT_QUOTE, at(p), 1, a->id, at(keyword),
                                       keyword_len);
                } else if (c == ';' || c == '<' || c == '>') {
                    return area.refuse(ECPKI_E_NAME_UNESCAPED, ECPKI_NAME_FAULT_UNESCAPED, at(p), 1, a->id,
                                       at(keyword), keyword_len);
                } else {
                    ++p;
                }
                if (c == ' ' && !escaped) {
                    ++spaces;
                    continue;
                }
                for (; spaces != 0; --spaces) area.value_byte(' ');
                area.value_byte(c);
                value_end = p;
            }
            const size_t value_len = area.used - start;
            area.value_byte('\0');
            area.entry(ecpki_name_entry{a->id, area.value_at(start), value_len, same_rdn ? 1 : 0},
                       TextSpan{at(keyword), keyword_len, at(value), static_cast<size_t>(value_end - value)});
        }

        if (*p == '\0') return ECPKI_OK;
        const char* separator = p;
        same_rdn = *p == '+';
        ++p;
        skip_spaces(p);
        // a separator with nothing after it
        if (*p == '\0') return area.refuse(ECPKI_E_NAME_SYNTAX, ECPKI_NAME_FAULT_TRAILING, at(separator), 1);
    }
}

// A string value up to the next unescaped ',' or '+' or the end; p is left there.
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

extern "C" int ecpki_name_encode_text_fault(const char* text, int order, unsigned char* out, size_t cap,
                                            size_t* out_len, ecpki_name_fault* fault) {
    ecpki_name_fault none{};
    ecpki_name_fault& f = fault != nullptr ? *fault : none;
    f = ecpki_name_fault{};
    if (text == nullptr || !output_arguments_ok(out, cap, out_len) ||
        (order != ECPKI_NAME_ORDER_WRITTEN && order != ECPKI_NAME_ORDER_RFC4514))
        return ECPKI_E_ARGUMENT;
    const size_t text_len = strnlen(text, ECPKI_NAME_TEXT_MAX + 1);
    if (text_len > ECPKI_NAME_TEXT_MAX) {
        f.rule = ECPKI_NAME_FAULT_TEXT_LENGTH;
        f.bound = ECPKI_NAME_TEXT_MAX;
        f.found = strlen(text);
        return ECPKI_E_NAME_LIMIT;
    }
    // The text is read in its written order, so that each fault is found
    // where the reader of the text sees it; the RDNs are reversed after.
    ParseArea count{nullptr, 0, nullptr, 0, false, &f};
    const int r = parse_pass(text, count);
    if (r != ECPKI_OK) return r;
    if (count.entry_count > ECPKI_NAME_MAX_ENTRIES) {
        f.rule = ECPKI_NAME_FAULT_ENTRIES;
        f.bound = ECPKI_NAME_MAX_ENTRIES;
        f.found = count.entry_count;
        return ECPKI_E_NAME_LIMIT;
    }
    ecpki_name_entry entries[ECPKI_NAME_MAX_ENTRIES];
    TextSpan spans[ECPKI_NAME_MAX_ENTRIES];
    // A '#' value takes its type's element besides its bytes: at most
    // twice the text's size.
    char values[2 * (ECPKI_NAME_TEXT_MAX + 1)];
    ParseArea write{entries, ECPKI_NAME_MAX_ENTRIES, values, sizeof values, true, nullptr, spans};
    parse_pass(text, write);
    const size_t n = write.entry_count;
    for (size_t rdn = 0, i = 0; i < n; ++i) {
        if (entries[i].same_rdn == 0) rdn = i;
        const Attribute* a = attribute_of(entries[i].attribute);
        f.attribute = a->id;
        f.entry = i;
        f.keyword = spans[i].keyword;
        f.keyword_len = spans[i].keyword_len;
        for (size_t j = rdn; j < i; ++j)
            if (same_entry_type(entries[j], entries[i])) {
                f.rule = ECPKI_NAME_FAULT_TWICE;
                f.offset = spans[i].keyword;
                f.length = spans[i].keyword_len;
                return ECPKI_E_NAME_ATTRIBUTE;
            }
        const int v = check_value(*a, reinterpret_cast<const uint8_t*>(entries[i].value), entries[i].value_len, &f);
        if (v != ECPKI_OK) {
            f.offset = spans[i].value;
            f.length = spans[i].value_len;
            return v;
        }
    }
    f = ecpki_name_fault{};
    if (order == ECPKI_NAME_ORDER_RFC4514) reverse_rdns(entries, n);
    return ecpki_name_encode(entries, n, out, cap, out_len);
}

extern "C" int ecpki_name_encode_text(const char* text, int order, unsigned char* out, size_t cap,
                                      size_t* out_len) {
    return ecpki_name_encode_text_fault(text, order, out, cap, out_len, nullptr);
}
