// SPDX-License-Identifier: Apache-2.0
// The text forms that names and subjectAltName share: string-type character
// sets, UTF-8, DNS names, email addresses, URIs and IP addresses. Each
// check reads only the bytes it is given. Internal, header-only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ecpki_ext.h"

namespace ecpki::ext {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// X.680's PrintableString set.
inline bool is_printable_string_char(uint8_t c) {
    if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c))) return true;
    switch (c) {
        case ' ': case '\'': case '(': case ')': case '+': case ',': case '-': case '.': case '/': case ':':
        case '=': case '?':
            return true;
        default:
            return false;
    }
}

// Printable ASCII: IA5String without its control characters.
inline bool is_visible_ascii(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// Checks UTF-8 and counts its code points. ECPKI_E_UTF8 for overlong
// forms, surrogates, code points above U+10FFFF and cut sequences;
// ECPKI_E_CHARSET for C0 and C1 control characters and DEL, which have no
// place in a name and let a NUL cut the value short in a C-string reader.
// On a refusal *stop (when given) receives the offset of the sequence
// refused, and *refused its code point where it has one.
inline int utf8_count(const uint8_t* s, size_t n, size_t& chars, size_t* stop = nullptr, uint32_t* refused = nullptr) {
    chars = 0;
    for (size_t i = 0; i < n;) {
        if (stop != nullptr) *stop = i;
        const uint8_t b = s[i];
        uint32_t cp = 0;
        size_t k = 0;
        if (b < 0x80) {
            cp = b;
            k = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1Fu;
            k = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0Fu;
            k = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07u;
            k = 4;
        } else {
            return ECPKI_E_UTF8;
        }
        if (n - i < k) return ECPKI_E_UTF8;
        for (size_t j = 1; j < k; ++j) {
            if ((s[i + j] & 0xC0) != 0x80) return ECPKI_E_UTF8;
            cp = (cp << 6) | (s[i + j] & 0x3Fu);
        }
        if ((k == 3 && cp < 0x800) || (k == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return ECPKI_E_UTF8;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            if (refused != nullptr) *refused = cp;
            return ECPKI_E_CHARSET;
        }
        ++chars;
        i += k;
    }
    return ECPKI_OK;
}

// A DNS name in the preferred syntax (RFC 1034 3.5, RFC 5280 4.2.1.6):
// labels of letters, digits and hyphens, 1 to 63 long, not starting or
// ending with a hyphen, 253 in all, no trailing dot. With `wildcard` the
// first label may be "*" when at least two labels follow it.
inline bool dns_name_ok(const char* s, size_t n, bool wildcard) {
    if (n == 0 || n > 253) return false;
    size_t i = 0, labels = 0;
    bool starred = false;
    if (wildcard && n >= 2 && s[0] == '*' && s[1] == '.') {
        starred = true;
        i = 2;
    }
    while (true) {
        const size_t start = i;
        while (i < n && s[i] != '.') {
            if (!is_alpha(s[i]) && !is_digit(s[i]) && s[i] != '-') return false;
            ++i;
        }
        const size_t len = i - start;
        if (len == 0 || len > 63 || s[start] == '-' || s[i - 1] == '-') return false;
        ++labels;
        if (i == n) break;
        ++i;  // the dot; a trailing one leaves an empty label and fails above
    }
    return !starred || labels >= 2;
}

// local@domain: printable ASCII without spaces, one '@', a local part and
// a domain that is a DNS name.
inline bool email_ok(const char* s, size_t n) {
    size_t at = n;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<uint8_t>(s[i]);
        if (c <= 0x20 || c > 0x7E) return false;
        if (c == '@') {
            if (at != n) return false;
            at = i;
        }
    }
    return at != n && at > 0 && dns_name_ok(s + at + 1, n - at - 1, false);
}

// An absolute URI: scheme ":" and something after it, printable ASCII
// without spaces (RFC 3986 3.1; RFC 5280 forbids relative references).
inline bool uri_ok(const char* s, size_t n) {
    size_t i = 0;
    if (n == 0 || !is_alpha(s[0])) return false;
    while (i < n && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
    if (i == n || s[i] != ':' || i + 1 == n) return false;
    for (size_t j = i + 1; j < n; ++j) {
        const auto c = static_cast<uint8_t>(s[j]);
        if (c <= 0x20 || c > 0x7E) return false;
    }
    return true;
}

// Dotted-quad IPv4: four decimal parts 0-255, no leading zeros (a leading
// zero reads as octal in some parsers, so "010" is refused rather than
// guessed), the whole text consumed.
inline bool parse_ipv4(const char* s, size_t n, uint8_t out[4]) {
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i == n || s[i] != '.') return false;
            ++i;
        }
        const size_t start = i;
        unsigned v = 0;
        while (i < n && is_digit(s[i]) && i - start < 3) v = v * 10 + static_cast<unsigned>(s[i++] - '0');
        const size_t len = i - start;
        if (len == 0 || v > 255 || (len > 1 && s[start] == '0')) return false;
        out[part] = static_cast<uint8_t>(v);
    }
    return i == n;
}

// IPv6 text (RFC 4291 2.2): eight groups of 1-4 hex digits, one "::"
// standing for one or more zero groups, and a dotted IPv4 address in place
// of the last two groups.
inline bool parse_ipv6(const char* s, size_t n, uint8_t out[16]) {
    uint16_t groups[8] = {};
    size_t count = 0, gap = SIZE_MAX, i = 0;
    if (n >= 2 && s[0] == ':' && s[1] == ':') {
        gap = 0;
        i = 2;
        if (i == n) {
            for (int k = 0; k < 16; ++k) out[k] = 0;
            return true;
        }
    }
    while (true) {
        // A dotted tail before the next colon?
        size_t j = i;
        while (j < n && s[j] != ':' && s[j] != '.') ++j;
        if (j < n && s[j] == '.') {
            uint8_t v4[4];
            if (count + 2 > 8 || !parse_ipv4(s + i, n - i, v4)) return false;
            groups[count++] = static_cast<uint16_t>(v4[0] << 8 | v4[1]);
            groups[count++] = static_cast<uint16_t>(v4[2] << 8 | v4[3]);
            break;
        }
        const size_t start = i;
        unsigned v = 0;
        while (i < n && hex_value(s[i]) >= 0 && i - start < 5) v = (v << 4) | static_cast<unsigned>(hex_value(s[i++]));
        if (i == start || i - start > 4 || count == 8) return false;
        groups[count++] = static_cast<uint16_t>(v);
        if (i == n) break;
        if (s[i] != ':') return false;
        ++i;
        if (i < n && s[i] == ':') {
            if (gap != SIZE_MAX) return false;
            gap = count;
            ++i;
            if (i == n) break;
        } else if (i == n) {
            return false;  // a single trailing colon
        }
    }
    if (gap == SIZE_MAX ? count != 8 : count > 7) return false;
    uint16_t full[8] = {};
    if (gap == SIZE_MAX) {
        for (size_t k = 0; k < 8; ++k) full[k] = groups[k];
    } else {
        for (size_t k = 0; k < gap; ++k) full[k] = groups[k];
        const size_t tail = count - gap;
        for (size_t k = 0; k < tail; ++k) full[8 - tail + k] = groups[gap + k];
    }
    for (size_t k = 0; k < 8; ++k) {
        out[2 * k] = static_cast<uint8_t>(full[k] >> 8);
        out[2 * k + 1] = static_cast<uint8_t>(full[k]);
    }
    return true;
}

}  // namespace ecpki::ext
