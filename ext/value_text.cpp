// SPDX-License-Identifier: Apache-2.0
// Reading back what the builders write: a Name as text, general names,
// serial numbers, and the values of basicConstraints, keyUsage,
// extendedKeyUsage, the alternative names and the key identifiers. Every
// walk goes through der::Reader; texts are written in two passes (count,
// then write) so a short room writes nothing.
#include <cstring>

#include "der/reader.h"
#include "ecpki_ext.h"
#include "ext/name_attributes.h"
#include "ext/text_forms.h"
#include "ext/value_text.h"

namespace ecpki::ext {

namespace {

// The longest arc shown: 585 octets, 4095 bits. Nothing real comes near it;
// the bound keeps the decimal work area on the stack small.
constexpr size_t kMaxArcOctets = 585;
constexpr uint32_t kLimbBase = 1000000000;  // decimal limbs of nine digits
constexpr size_t kMaxLimbs = 137;           // 2^4095 has 1233 digits

// One arc's base-128 octets (minimal, the last with its top bit clear) as
// decimal text; `first` for the octets that carry the first two arcs.
void arc_text(Bytes octets, bool first, TextSink& sink) {
    if (octets.size() <= 9) {  // 63 bits: a machine word
        uint64_t arc = 0;
        for (const uint8_t b : octets) arc = (arc << 7) | (b & 0x7F);
        if (first) {
            const uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
            sink.number(top);
            sink.put('.');
            arc -= 40 * top;
        }
        sink.number(arc);
        return;
    }
    uint32_t limb[kMaxLimbs] = {0};  // least significant first
    size_t n = 1;
    for (const uint8_t b : octets) {
        uint64_t carry = b & 0x7F;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t t = uint64_t{limb[i]} * 128 + carry;
            limb[i] = static_cast<uint32_t>(t % kLimbBase);
            carry = t / kLimbBase;
        }
        if (carry != 0) limb[n++] = static_cast<uint32_t>(carry);
    }
    if (first) {  // ten octets are far above 80: the top arc is 2
        sink.put("2.");
        uint32_t take = 80;
        for (size_t i = 0; take != 0; ++i) {
            if (limb[i] >= take) {
                limb[i] -= take;
                take = 0;
            } else {
                limb[i] += kLimbBase - take;
                take = 1;
            }
        }
        while (n > 1 && limb[n - 1] == 0) --n;
    }
    sink.number(limb[n - 1]);
    for (size_t i = n - 1; i-- > 0;) {
        char digits[9];
        uint32_t v = limb[i];
        for (size_t d = 9; d-- > 0; v /= 10) digits[d] = static_cast<char>('0' + v % 10);
        for (const char c : digits) sink.put(c);
    }
}

}  // namespace

int oid_check(Bytes oid) {
    if (oid.empty() || (oid.back() & 0x80) != 0) return ECPKI_E_MALFORMED;
    size_t octets = 0;
    for (const uint8_t b : oid) {
        if (octets == 0 && b == 0x80) return ECPKI_E_MALFORMED;  // a leading zero octet
        ++octets;
        if ((b & 0x80) != 0) continue;
        if (octets > kMaxArcOctets) return ECPKI_E_VALUE_SIZE;
        octets = 0;
    }
    return ECPKI_OK;
}

bool oid_text(Bytes oid, TextSink& sink) {
    if (oid_check(oid) != ECPKI_OK) return false;
    size_t start = 0;
    for (size_t i = 0; i < oid.size(); ++i) {
        if ((oid[i] & 0x80) != 0) continue;
        if (start != 0) sink.put('.');
        arc_text(oid.subspan(start, i + 1 - start), start == 0, sink);
        start = i + 1;
    }
    return true;
}

void hex_element(const der::Element& e, TextSink& sink) {
    sink.put('#');
    for (const uint8_t b : e.whole()) sink.hex_byte(b, false);
}

namespace {

void put_code_point(uint32_t cp, TextSink& sink) {
    if (cp < 0x80) {
        sink.put(static_cast<char>(cp));
    } else if (cp < 0x800) {
        sink.put(static_cast<char>(0xC0 | (cp >> 6)));
        sink.put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        sink.put(static_cast<char>(0xE0 | (cp >> 12)));
        sink.put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        sink.put(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A BMPString's UCS-2 as UTF-8; false for an odd length, a surrogate or a
// control character.
bool bmp_text(Bytes b, TextSink* sink) {
    if (b.size() % 2 != 0) return false;
    for (size_t i = 0; i < b.size(); i += 2) {
        const uint32_t cp = static_cast<uint32_t>(b[i] << 8 | b[i + 1]);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (sink != nullptr) put_code_point(cp, *sink);
    }
    return true;
}

bool ascii_text(Bytes b) {
    for (const uint8_t c : b)
        if (!is_visible_ascii(c)) return false;
    return true;
}

}  // namespace

void display_text(const der::Element& e, TextSink& sink) {
    const Bytes b = e.body();
    size_t chars = 0;
    switch (e.tag()) {
        case 0x0C:  // UTF8String
            if (utf8_count(b.data(), b.size(), chars) != ECPKI_OK) break;
            sink.put(b.data(), b.size());
            return;
        case 0x13:  // PrintableString
        case 0x16:  // IA5String
        case 0x1A:  // VisibleString
            if (!ascii_text(b)) break;
            sink.put(b.data(), b.size());
            return;
        case 0x1E:  // BMPString
            if (!bmp_text(b, nullptr)) break;
            bmp_text(b, &sink);
            return;
        default:
            break;
    }
    hex_element(e, sink);
}

namespace {

// One attribute value as RFC 4514 writes it: the characters of a string
// type with , + " \ < > ; escaped, and a leading '#' or space and a
// trailing space; control characters as \XX. A value of another type, a
// string that is not valid in its type or a BMPString (not turned into
// UTF-8 here, so that the text reads back to the same type) is '#' and the
// hex of its DER.
void value_text(const der::Element& v, TextSink& sink) {
    const uint8_t* p = v.content();
    const size_t n = v.length;
    size_t chars = 0;
    bool text = false;
    switch (v.tag()) {
        case 0x0C:  // UTF8String
            text = n > 0 && utf8_count(p, n, chars) == ECPKI_OK;
            break;
        case 0x13:  // PrintableString
        case 0x16:  // IA5String
        case 0x14:  // TeletexString, read as ASCII
            text = n > 0 && ascii_text(v.body());
            break;
        default:
            break;
    }
    if (!text) {
        hex_element(v, sink);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(p[i]);
        const bool edge_space = c == ' ' && (i == 0 || i + 1 == n);
        if (strchr(",+\"\\<>;", c) != nullptr || edge_space || (i == 0 && c == '#')) sink.put('\\');
        sink.put(c);
    }
}

// A type of no keyword is written dotted, and its value in the '#' form
// (RFC 4514 2.4): a reader of the text cannot know the value's string type.
bool attribute_text(der::Reader atv, TextSink& sink) {
    der::Element type, value;
    if (!atv.take(0x06, type) || !atv.next(value) || !atv.at_end()) return false;
    if (const Attribute* a = attribute_by_oid(type.body())) {
        sink.put(a->keyword);
        sink.put('=');
        value_text(value, sink);
        return true;
    }
    if (!oid_text(type.body(), sink)) return false;
    sink.put('=');
    hex_element(value, sink);
    return true;
}

}  // namespace

bool rdn_text(der::Reader set, TextSink& sink) {
    bool first = true;
    while (!set.at_end()) {
        der::Reader atv;
        der::Element e;
        if (!set.enter(atv, e) || e.tag() != 0x30) return false;
        if (!first) sink.put('+');
        first = false;
        if (!attribute_text(atv, sink)) return false;
    }
    return !first;  // an RDN holds at least one attribute
}

bool name_text(Bytes name, int order, TextSink& sink) {
    der::Element whole;
    if (!only(name, 0x30, whole)) return false;
    const der::Reader rdns(whole.content(), whole.content() + whole.length);
    size_t count = 0;
    for (der::Reader walk = rdns; !walk.at_end(); ++count) {
        der::Element e;
        if (!walk.next(e) || e.tag() != 0x31) return false;
    }
    for (size_t k = 0; k < count; ++k) {
        const size_t index = order == ECPKI_NAME_ORDER_RFC4514 ? count - 1 - k : k;
        der::Reader walk = rdns, set;
        der::Element e;
        for (size_t i = 0; i <= index; ++i) walk.enter(set, e);
        if (k != 0) sink.put(',');
        if (!rdn_text(set, sink)) return false;
    }
    return true;
}

namespace {

// The `index`-th element of a SEQUENCE OF filling `value`; *count gets the
// number of elements. False when malformed (or empty: the lists read here
// all hold at least one).
bool list_entry(Bytes value, size_t index, der::Element& entry, size_t& count) {
    der::Element seq;
    if (!only(value, 0x30, seq)) return false;
    der::Reader r(seq.content(), seq.content() + seq.length);
    count = 0;
    while (!r.at_end()) {
        der::Element e;
        if (!r.next(e)) return false;
        if (count == index) entry = e;
        ++count;
    }
    return count > 0;
}

struct Purpose {
    const char* name;
    uint8_t last;  // id-kp arc under 1.3.6.1.5.5.7.3
};
constexpr Purpose kPurposes[] = {{"serverAuth", 1},   {"clientAuth", 2},    {"codeSigning", 3},
                                 {"emailProtection", 4}, {"timeStamping", 8}, {"OCSPSigning", 9}};

bool purpose_text(Bytes oid, TextSink& sink) {
    const Bytes kp = der::oid::text::key_purpose;
    if (oid.size() == kp.size() + 1 && same(oid.first(kp.size()), kp)) {
        for (const Purpose& p : kPurposes)
            if (oid[kp.size()] == p.last) {
                sink.put(p.name);
                return true;
            }
    }
    if (same(oid, der::oid::text::any_extended_key_usage)) {
        sink.put("anyExtendedKeyUsage");
        return true;
    }
    return oid_text(oid, sink);
}

void ipv4_text(const uint8_t* p, TextSink& sink) {
    for (int i = 0; i < 4; ++i) {
        if (i != 0) sink.put('.');
        sink.number(p[i]);
    }
}

void ipv6_text(const uint8_t* a, TextSink& sink) {
    uint16_t g[8];
    for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>((a[2 * i] << 8) | a[2 * i + 1]);
    // RFC 5952 5: an IPv4-mapped address keeps its IPv4 part dotted.
    if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xFFFF) {
        sink.put("::ffff:");
        ipv4_text(a + 12, sink);
        return;
    }
    // RFC 5952 4.2: the longest run of two or more zero groups (the first
    // of equal ones) becomes "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            sink.put("::");
            i += best_len - 1;
            continue;
        }
        if (i != 0 && i != best + best_len) sink.put(':');
        bool lead = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int d = (g[i] >> shift) & 0xF;
            if (lead && d == 0 && shift != 0) continue;
            lead = false;
            sink.put("0123456789abcdef"[d]);
        }
    }
}

bool ip_text(Bytes p, TextSink& sink) {
    if (p.size() == 4) {
        ipv4_text(p.data(), sink);
    } else if (p.size() == 16) {
        ipv6_text(p.data(), sink);
    } else {
        return false;
    }
    return true;
}

// otherName { type-id, [0] EXPLICIT value }: UPN and RFC 4108's
// hardwareModuleName { hwType, hwSerialNum } decoded; others as the hex of
// their value.
bool other_name_text(const der::Element& e, TextSink& sink) {
    der::Reader r(e.body());
    der::Element type, wrap, value;
    if (!r.take(0x06, type) || !r.take(0xA0, wrap) || !r.at_end() || wrap.length == 0 ||
        !only(wrap.body(), *wrap.content(), value))
        return false;
    if (same(type.body(), der::oid::text::user_principal_name) && value.tag() == 0x0C) {
        sink.put("UPN::");
        display_text(value, sink);
        return true;
    }
    if (same(type.body(), der::oid::text::hardware_module_name) && value.tag() == 0x30) {
        der::Reader hw(value.body());
        der::Element hw_type, serial;
        if (!hw.take(0x06, hw_type) || !hw.take(0x04, serial) || !hw.at_end()) return false;
        sink.put("hardwareModuleName::");
        if (!oid_text(hw_type.body(), sink)) return false;
        sink.put(", ");
        sink.hex_colons(serial.body(), true);
        return true;
    }
    if (!oid_text(type.body(), sink)) return false;
    sink.put("::");
    hex_element(value, sink);
    return true;
}

}  // namespace

const char* general_name_label(uint8_t tag, bool constraint) {
    switch (tag) {
        case 0xA0: return "othername";
        case 0x81: return "email";
        case 0x82: return "DNS";
        case 0xA3: return "X400Name";
        case 0xA4: return "DirName";
        case 0xA5: return "EdiPartyName";
        case 0x86: return "URI";
        case 0x87: return constraint ? "IP" : "IP Address";
        case 0x88: return "Registered ID";
        default: return nullptr;
    }
}

const char* general_name_separator(uint8_t tag) { return tag == 0xA0 ? ": " : ":"; }

bool general_name_value(const der::Element& e, bool constraint, TextSink& sink) {
    const Bytes b = e.body();
    switch (e.tag()) {
        case 0x81:  // rfc822Name
        case 0x82:  // dNSName
        case 0x86:  // uniformResourceIdentifier
            // IA5String: printable ASCII only, so no text can move a terminal.
            // A constraint may be empty (RFC 5280 4.2.1.10: every name).
            if ((b.empty() && !constraint) || !ascii_text(b)) return false;
            sink.put(b.data(), b.size());
            return true;
        case 0x87:  // iPAddress; in a constraint the address and its mask
            if (!constraint) return ip_text(b, sink);
            if (b.size() != 8 && b.size() != 32) return false;
            ip_text(b.first(b.size() / 2), sink);
            sink.put('/');
            return ip_text(b.last(b.size() / 2), sink);
        case 0xA4: {  // directoryName [4] EXPLICIT Name
            der::Element name;
            return only(b, 0x30, name) && name_text(name.whole(), ECPKI_NAME_ORDER_RFC4514, sink);
        }
        case 0x88:  // registeredID
            return oid_text(b, sink);
        case 0xA0:
            return other_name_text(e, sink);
        case 0xA3:  // x400Address, ediPartyName: shown as their DER
        case 0xA5:
            hex_element(e, sink);
            return true;
        default:
            return false;
    }
}

namespace {

// A serial number's text as `openssl x509 -text` gives it.
bool serial_text(Bytes s, TextSink& sink) {
    if (s.empty()) return false;
    if (s.size() > 1 && ((s[0] == 0x00 && (s[1] & 0x80) == 0) || (s[0] == 0xFF && (s[1] & 0x80) != 0)))
        return false;
    const bool negative = (s[0] & 0x80) != 0;
    // The magnitude, big-endian, into at most s.size() octets: two's
    // complement negated, octet by octet from the end.
    uint8_t mag[64];
    if (s.size() > sizeof mag) return false;
    const size_t n = s.size();
    unsigned carry = 1;
    for (size_t i = n; i-- > 0;) {
        unsigned v = negative ? static_cast<unsigned>(static_cast<uint8_t>(~s[i])) + carry : s[i];
        if (negative) carry = v >> 8;
        mag[i] = static_cast<uint8_t>(v);
    }
    Bytes m(mag, n);
    while (m.size() > 1 && m[0] == 0) m = m.subspan(1);
    if (m.size() < 8 || (m.size() == 8 && (m[0] & 0x80) == 0)) {
        uint64_t v = 0;
        for (const uint8_t b : m) v = v << 8 | b;
        if (negative) sink.put('-');
        sink.number(v);
        sink.put(negative ? " (-0x" : " (0x");
        bool lead = true;
        for (int shift = 60; shift >= 0; shift -= 4) {
            const unsigned d = static_cast<unsigned>(v >> shift) & 0xF;
            if (lead && d == 0 && shift != 0) continue;
            lead = false;
            sink.put("0123456789abcdef"[d]);
        }
        sink.put(')');
        return true;
    }
    if (negative) sink.put("(Negative)");
    sink.hex_colons(m, false);
    return true;
}

}  // namespace

}  // namespace ecpki::ext

using namespace ecpki;
using ecpki::ext::Bytes;

extern "C" int ecpki_name_text(const unsigned char* name, size_t name_len, int order, char* out, size_t cap,
                               size_t* out_len) {
    if (name == nullptr || (order != ECPKI_NAME_ORDER_WRITTEN && order != ECPKI_NAME_ORDER_RFC4514))
        return ECPKI_E_ARGUMENT;
    return ext::emit_text(out, cap, out_len,
                          [&](ext::TextSink& s) { return ext::name_text(Bytes(name, name_len), order, s); });
}

extern "C" int ecpki_read_basic_constraints(const unsigned char* value, size_t value_len, int* ca, int* path_len) {
    if (value == nullptr || ca == nullptr || path_len == nullptr) return ECPKI_E_ARGUMENT;
    der::Element seq, flag, len;
    if (!ext::only(Bytes(value, value_len), 0x30, seq)) return ECPKI_E_MALFORMED;
    der::Reader r(seq.content(), seq.content() + seq.length);
    int is_ca = 0, limit = -1;
    if (r.take(0x01, flag)) {
        if (flag.length != 1) return ECPKI_E_MALFORMED;
        is_ca = flag.content()[0] != 0 ? 1 : 0;
    }
    if (r.take(0x02, len)) {
        // A non-negative INTEGER that fits an int.
        const uint8_t* p = len.content();
        if (len.length == 0 || len.length > 4 || (p[0] & 0x80) != 0 || (len.length == 4 && p[0] > 0x7F))
            return ECPKI_E_MALFORMED;
        uint32_t v = 0;
        for (uint32_t i = 0; i < len.length; ++i) v = (v << 8) | p[i];
        limit = static_cast<int>(v);
    }
    if (!r.at_end()) return ECPKI_E_MALFORMED;
    *ca = is_ca;
    *path_len = limit;
    return ECPKI_OK;
}

extern "C" int ecpki_read_key_usage(const unsigned char* value, size_t value_len, unsigned* bits) {
    if (value == nullptr || bits == nullptr) return ECPKI_E_ARGUMENT;
    der::Element bs;
    if (!ext::only(Bytes(value, value_len), 0x03, bs) || bs.length < 1) return ECPKI_E_MALFORMED;
    const uint8_t* p = bs.content();
    const uint8_t unused = p[0];
    if (unused > 7 || (bs.length == 1 && unused != 0)) return ECPKI_E_MALFORMED;
    unsigned out = 0;
    for (uint32_t byte = 1; byte < bs.length; ++byte)
        for (int bit = 0; bit < 8; ++bit) {
            const unsigned index = (byte - 1) * 8 + static_cast<unsigned>(bit);
            if ((p[byte] & (0x80 >> bit)) != 0 && index <= 8) out |= 1u << index;
        }
    *bits = out;
    return ECPKI_OK;
}

extern "C" int ecpki_read_purpose(const unsigned char* value, size_t value_len, size_t index, char* out, size_t cap,
                                  size_t* out_len, size_t* count) {
    if (value == nullptr || count == nullptr) return ECPKI_E_ARGUMENT;
    der::Element entry{};
    size_t n = 0;
    if (!ext::list_entry(Bytes(value, value_len), index, entry, n)) return ECPKI_E_MALFORMED;
    // Every entry must be an identifier, so the count means the same for every index.
    der::Element seq;
    ext::only(Bytes(value, value_len), 0x30, seq);
    for (der::Reader r(seq.content(), seq.content() + seq.length); !r.at_end();) {
        der::Element e;
        if (!r.next(e) || e.tag() != 0x06) return ECPKI_E_MALFORMED;
    }
    *count = n;
    if (index >= n) return ECPKI_E_ARGUMENT;
    return ext::emit_text(out, cap, out_len, [&](ext::TextSink& s) { return ext::purpose_text(entry.body(), s); });
}

extern "C" int ecpki_read_alt_name(const unsigned char* value, size_t value_len, size_t index, int* type, char* out,
                                   size_t cap, size_t* out_len, size_t* count) {
    if (value == nullptr || type == nullptr || count == nullptr) return ECPKI_E_ARGUMENT;
    der::Element entry{};
    size_t n = 0;
    if (!ext::list_entry(Bytes(value, value_len), index, entry, n)) return ECPKI_E_MALFORMED;
    *count = n;
    if (index >= n) return ECPKI_E_ARGUMENT;
    // GeneralName choices are context tags; a private tag's number is not a choice's.
    if ((entry.tag() & 0xC0) != 0x80) return ECPKI_E_MALFORMED;
    const int r = ext::emit_text(out, cap, out_len,
                                 [&](ext::TextSink& s) { return ext::general_name_value(entry, false, s); });
    if (r == ECPKI_OK) *type = entry.tag() & 0x1F;
    return r;
}

extern "C" int ecpki_alt_name_walk(const unsigned char* value, size_t value_len, ecpki_list_walker* walker) {
    if (value == nullptr || walker == nullptr) return ECPKI_E_ARGUMENT;
    der::Element seq, entry;
    size_t n = 0;
    if (!ext::list_entry(Bytes(value, value_len), 0, entry, n)) return ECPKI_E_MALFORMED;
    ext::only(Bytes(value, value_len), 0x30, seq);
    *walker = {seq.content(), seq.content() + seq.length, n, 0};
    return ECPKI_OK;
}

extern "C" int ecpki_alt_name_next(ecpki_list_walker* walker, int* type, char* out, size_t cap, size_t* out_len) {
    if (walker == nullptr || type == nullptr || walker->index >= walker->count) return ECPKI_E_ARGUMENT;
    der::Reader r(walker->next, walker->end);
    der::Element entry;
    if (!r.next(entry)) {
        walker->index = walker->count;
        return ECPKI_E_MALFORMED;
    }
    const int result = (entry.tag() & 0xC0) != 0x80
                           ? ECPKI_E_MALFORMED
                           : ext::emit_text(out, cap, out_len, [&](ext::TextSink& s) {
                                 return ext::general_name_value(entry, false, s);
                             });
    if (result == ECPKI_E_ROOM) return result;
    if (result == ECPKI_OK) *type = entry.tag() & 0x1F;
    walker->next = r.pos();
    ++walker->index;
    return result;
}

extern "C" int ecpki_read_key_id(const unsigned char* value, size_t value_len, int authority, unsigned char* out,
                                 size_t cap, size_t* out_len) {
    if (value == nullptr || out_len == nullptr || (out == nullptr && cap != 0) || (authority != 0 && authority != 1))
        return ECPKI_E_ARGUMENT;
    der::Element id{};
    bool present = false;
    if (authority == 0) {
        if (!ext::only(Bytes(value, value_len), 0x04, id)) return ECPKI_E_MALFORMED;
        present = true;
    } else {
        // AuthorityKeyIdentifier { [0] keyIdentifier, [1] issuer, [2] serial }, each optional.
        der::Element seq, e;
        if (!ext::only(Bytes(value, value_len), 0x30, seq)) return ECPKI_E_MALFORMED;
        der::Reader r(seq.content(), seq.content() + seq.length);
        present = r.take(0x80, id);
        const bool issuer = r.take(0xA1, e);
        const bool serial = r.take(0x82, e);
        if (issuer != serial) return ECPKI_E_MALFORMED;  // RFC 5280: both or neither
        if (!r.at_end()) return ECPKI_E_MALFORMED;
    }
    const size_t n = present ? id.length : 0;
    *out_len = n;
    if (n > cap) return ECPKI_E_ROOM;
    if (n > 0) memcpy(out, id.content(), n);
    return ECPKI_OK;
}

extern "C" int ecpki_oid_text(const unsigned char* oid, size_t oid_len, char* out, size_t cap, size_t* out_len) {
    if (oid == nullptr || out_len == nullptr || (out == nullptr && cap != 0)) return ECPKI_E_ARGUMENT;
    const int checked = ext::oid_check(Bytes(oid, oid_len));
    if (checked != ECPKI_OK) return checked;
    return ext::emit_text(out, cap, out_len, [&](ext::TextSink& s) { return ext::oid_text(Bytes(oid, oid_len), s); });
}

extern "C" int ecpki_serial_text(const unsigned char* serial, size_t serial_len, char* out, size_t cap,
                                 size_t* out_len) {
    if (serial == nullptr) return ECPKI_E_ARGUMENT;
    return ext::emit_text(out, cap, out_len,
                          [&](ext::TextSink& s) { return ext::serial_text(Bytes(serial, serial_len), s); });
}
