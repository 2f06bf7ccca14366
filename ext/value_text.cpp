// SPDX-License-Identifier: Apache-2.0
// Reading back what the builders write: a Name as text, and the values of
// basicConstraints, keyUsage, extendedKeyUsage, the alternative names and the
// key identifiers. Every walk goes through der::Reader; texts are written
// in two passes (count, then write) so a short room writes nothing.
#include <cstring>

#include "der/reader.h"
#include "ecpki_ext.h"
#include "ext/text_forms.h"

namespace ecpki::ext {

namespace {

using Bytes = std::span<const uint8_t>;

// Counts what a text would take, or writes it when given room for all of it.
class TextSink {
public:
    explicit TextSink(char* out) : out_(out) {}
    void put(char c) {
        if (out_ != nullptr) out_[n_] = c;
        ++n_;
    }
    void put(const char* s) {
        while (*s != '\0') put(*s++);
    }
    void put(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) put(static_cast<char>(p[i]));
    }
    void hex_byte(uint8_t b, bool upper) {
        const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        put(digits[b >> 4]);
        put(digits[b & 0x0F]);
    }
    void number(uint64_t v) {
        char buf[24];
        size_t i = 0;
        do {
            buf[i++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (i > 0) put(buf[--i]);
    }
    size_t size() const { return n_; }

private:
    char* out_;
    size_t n_ = 0;
};

// The (out, cap, out_len) contract for a zero-terminated text: `body(sink)`
// writes it; it runs once to count and once more to write when it fits.
template <class Body>
int emit_text(char* out, size_t cap, size_t* out_len, Body body) {
    if (out_len == nullptr || (out == nullptr && cap != 0)) return ECPKI_E_ARGUMENT;
    TextSink count(nullptr);
    if (!body(count)) return ECPKI_E_MALFORMED;
    *out_len = count.size();
    if (count.size() + 1 > cap) return ECPKI_E_ROOM;
    TextSink write(out);
    body(write);
    out[count.size()] = '\0';
    return ECPKI_OK;
}

bool take(der::Reader& r, uint8_t tag, der::Element& e) { return r.peek(e) && e.tag() == tag && r.next(e); }

// One element filling `bytes` exactly, of tag `tag`.
bool only(Bytes bytes, uint8_t tag, der::Element& e) {
    der::Reader r(bytes);
    return take(r, tag, e) && r.at_end();
}

// Dotted text of an OBJECT IDENTIFIER's content octets; false when they are
// not a well-formed identifier (arcs of up to 63 bits, minimal octets).
bool oid_text(Bytes oid, TextSink& sink) {
    if (oid.empty() || (oid.back() & 0x80) != 0) return false;
    uint64_t arc = 0;
    bool first = true, start = true;
    for (const uint8_t b : oid) {
        if (start && b == 0x80) return false;  // a leading zero octet
        if (arc > (UINT64_MAX >> 8)) return false;
        arc = (arc << 7) | (b & 0x7F);
        start = (b & 0x80) == 0;
        if (!start) continue;
        if (first) {
            const uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
            sink.number(top);
            sink.put('.');
            sink.number(arc - 40 * top);
            first = false;
        } else {
            sink.put('.');
            sink.number(arc);
        }
        arc = 0;
    }
    return true;
}

struct Keyword {
    const char* text;
    uint8_t oid[10];
    size_t oid_len;
};

// The keywords ecpki_name_parse reads, by attribute type.
constexpr Keyword kKeywords[] = {
    {"C", {0x55, 0x04, 0x06}, 3},
    {"ST", {0x55, 0x04, 0x08}, 3},
    {"L", {0x55, 0x04, 0x07}, 3},
    {"O", {0x55, 0x04, 0x0A}, 3},
    {"OU", {0x55, 0x04, 0x0B}, 3},
    {"CN", {0x55, 0x04, 0x03}, 3},
    {"DC", {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19}, 10},
    {"serialNumber", {0x55, 0x04, 0x05}, 3},
    {"emailAddress", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}, 9},
    {"title", {0x55, 0x04, 0x0C}, 3},
    {"SN", {0x55, 0x04, 0x04}, 3},
    {"GN", {0x55, 0x04, 0x2A}, 3},
};

const char* keyword_of(Bytes oid) {
    for (const Keyword& k : kKeywords)
        if (k.oid_len == oid.size() && memcmp(k.oid, oid.data(), oid.size()) == 0) return k.text;
    return nullptr;
}

void hex_element(const der::Element& e, TextSink& sink) {
    sink.put('#');
    for (const uint8_t b : e.whole()) sink.hex_byte(b, false);
}

// One attribute value as RFC 4514 writes it: the characters of a string
// type with , + " \ < > ; = escaped, and a leading '#' or space and a
// trailing space; control characters as \XX. A value of another type, a
// string that is not valid in its type or a BMPString (not turned into
// UTF-8 here) is '#' and the hex of its DER.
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
            text = n > 0;
            for (size_t i = 0; i < n && text; ++i) text = p[i] >= 0x20 && p[i] < 0x7F;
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
        if (strchr(",+\"\\<>;=", c) != nullptr || edge_space || (i == 0 && c == '#')) {
            sink.put('\\');
            sink.put(c);
        } else {
            sink.put(c);
        }
    }
}

bool attribute_text(der::Reader atv, TextSink& sink) {
    der::Element type, value;
    if (!take(atv, 0x06, type) || !atv.next(value) || !atv.at_end()) return false;
    if (const char* k = keyword_of(type.body())) {
        sink.put(k);
    } else if (!oid_text(type.body(), sink)) {
        return false;
    }
    sink.put('=');
    value_text(value, sink);
    return true;
}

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
    static constexpr uint8_t kKp[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03};
    static constexpr uint8_t kAny[] = {0x55, 0x1D, 0x25, 0x00};
    if (oid.size() == sizeof kKp + 1 && memcmp(oid.data(), kKp, sizeof kKp) == 0) {
        for (const Purpose& p : kPurposes)
            if (oid[sizeof kKp] == p.last) {
                sink.put(p.name);
                return true;
            }
    }
    if (oid.size() == sizeof kAny && memcmp(oid.data(), kAny, sizeof kAny) == 0) {
        sink.put("anyExtendedKeyUsage");
        return true;
    }
    return oid_text(oid, sink);
}

void ipv6_text(const uint8_t* a, TextSink& sink) {
    uint16_t g[8];
    for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>((a[2 * i] << 8) | a[2 * i + 1]);
    // RFC 5952: the longest run of two or more zero groups becomes "::".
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

bool alt_name_text(const der::Element& e, TextSink& sink) {
    const uint8_t* p = e.content();
    switch (e.tag()) {
        case 0x81:  // rfc822Name
        case 0x82:  // dNSName
        case 0x86:  // uniformResourceIdentifier
            // IA5String: printable ASCII only, so no text can move a terminal.
            if (e.length == 0) return false;
            for (size_t i = 0; i < e.length; ++i)
                if (!is_visible_ascii(p[i])) return false;
            sink.put(p, e.length);
            return true;
        case 0x87:  // iPAddress
            if (e.length == 4) {
                for (int i = 0; i < 4; ++i) {
                    if (i != 0) sink.put('.');
                    sink.number(p[i]);
                }
                return true;
            }
            if (e.length == 16) {
                ipv6_text(p, sink);
                return true;
            }
            return false;
        case 0xA4: {  // directoryName [4] EXPLICIT Name
            der::Element name;
            return only(e.body(), 0x30, name) && name_text(name.whole(), ECPKI_NAME_ORDER_RFC4514, sink);
        }
        default:
            hex_element(e, sink);
            return true;
    }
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
    if (ext::take(r, 0x01, flag)) {
        if (flag.length != 1) return ECPKI_E_MALFORMED;
        is_ca = flag.content()[0] != 0 ? 1 : 0;
    }
    if (ext::take(r, 0x02, len)) {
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
    const int r =
        ext::emit_text(out, cap, out_len, [&](ext::TextSink& s) { return ext::alt_name_text(entry, s); });
    if (r == ECPKI_OK) *type = entry.tag() & 0x1F;
    return r;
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
        present = ext::take(r, 0x80, id);
        const bool issuer = ext::take(r, 0xA1, e);
        const bool serial = ext::take(r, 0x82, e);
        if (issuer != serial) return ECPKI_E_MALFORMED;  // RFC 5280: both or neither
        if (!r.at_end()) return ECPKI_E_MALFORMED;
    }
    const size_t n = present ? id.length : 0;
    *out_len = n;
    if (n > cap) return ECPKI_E_ROOM;
    if (n > 0) memcpy(out, id.content(), n);
    return ECPKI_OK;
}
