// SPDX-License-Identifier: Apache-2.0
// What the text readers share: a sink that counts or writes text, and the
// texts of identifiers, names and general names. Internal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "der/reader.h"
#include "ecpki_ext.h"

namespace ecpki::ext {

using Bytes = std::span<const uint8_t>;

// Counts what a text would take, or writes it when given room; it never
// writes past its room, whatever it is asked to put.
class TextSink {
public:
    TextSink() = default;  // counts only
    TextSink(char* out, size_t cap) : out_(out), cap_(cap) {}
    void put(char c) {
        if (out_ != nullptr && n_ < cap_) out_[n_] = c;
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
    // "AB:CD:EF" (or lower case) of the bytes.
    void hex_colons(Bytes b, bool upper) {
        for (size_t i = 0; i < b.size(); ++i) {
            if (i != 0) put(':');
            hex_byte(b[i], upper);
        }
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
    char* out_ = nullptr;
    size_t cap_ = 0;
    size_t n_ = 0;
};

// The (out, cap, out_len) contract for a zero-terminated text: `body(sink)`
// writes it; it runs once to count and once more to write when it fits.
template <class Body>
int emit_text(char* out, size_t cap, size_t* out_len, Body body) {
    if (out_len == nullptr || (out == nullptr && cap != 0)) return ECPKI_E_ARGUMENT;
    TextSink count;
    if (!body(count)) return ECPKI_E_MALFORMED;
    *out_len = count.size();
    if (count.size() + 1 > cap) return ECPKI_E_ROOM;
    TextSink write(out, cap);
    body(write);
    out[count.size()] = '\0';
    return ECPKI_OK;
}

// One element filling `bytes` exactly, of tag `tag`.
inline bool only(Bytes bytes, uint8_t tag, der::Element& e) {
    der::Reader r(bytes);
    return r.take(tag, e) && r.at_end();
}

using der::same;

// Whether an OBJECT IDENTIFIER's content octets can be shown: ECPKI_OK;
// ECPKI_E_MALFORMED (empty, cut short, or an arc with a leading zero
// octet); ECPKI_E_VALUE_SIZE for an arc longer than the text takes.
int oid_check(Bytes oid);
// Their dotted text, every arc exact; false when oid_check refuses them.
bool oid_text(Bytes oid, TextSink& sink);
// '#' and the lower-case hex of an element's DER.
void hex_element(const der::Element& e, TextSink& sink);
// A DER Name (the whole SEQUENCE) in ECPKI_NAME_ORDER_* order.
bool name_text(Bytes name, int order, TextSink& sink);
// The attributes of one RDN (the SET's content), joined by '+'.
bool rdn_text(der::Reader set, TextSink& sink);
// The characters of a display string (UTF8String, IA5String,
// VisibleString, PrintableString, BMPString) as UTF-8, when it is one and
// holds no control character; else '#' and the hex of its DER.
void display_text(const der::Element& e, TextSink& sink);

// A GeneralName as `openssl x509 -text` shows it: its label ("DNS", "IP
// Address", "othername"), the separator after the label, and its value.
// `constraint`: an iPAddress is an address and its mask (nameConstraints).
const char* general_name_label(uint8_t tag, bool constraint);
const char* general_name_separator(uint8_t tag);
bool general_name_value(const der::Element& e, bool constraint, TextSink& sink);

}  // namespace ecpki::ext
