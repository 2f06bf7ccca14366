// SPDX-License-Identifier: Apache-2.0
// The Base64 alphabet (RFC 4648, standard, "=" padding) as one table of
// character classes, shared by the core's decoder and the companion
// library's PEM reader: one lookup per character, no branches on ranges.
#pragma once

#include <cstdint>

namespace ecpki::der::base64 {

inline constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A character's class: its value (0 to 63) for the alphabet, else one of these.
inline constexpr uint8_t kPad = 64;      // '='
inline constexpr uint8_t kBlank = 65;    // space or tab
inline constexpr uint8_t kLineEnd = 66;  // LF or CR
inline constexpr uint8_t kOther = 67;    // anything else

struct ClassTable {
    uint8_t of[256];
};

constexpr ClassTable make_class_table() {
    ClassTable t{};
    for (auto& c : t.of) c = kOther;
    for (int i = 0; i < 64; ++i) t.of[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    t.of[static_cast<uint8_t>('=')] = kPad;
    t.of[static_cast<uint8_t>(' ')] = kBlank;
    t.of[static_cast<uint8_t>('\t')] = kBlank;
    t.of[static_cast<uint8_t>('\n')] = kLineEnd;
    t.of[static_cast<uint8_t>('\r')] = kLineEnd;
    return t;
}

inline constexpr ClassTable kClasses = make_class_table();

inline uint8_t class_of(unsigned char c) { return kClasses.of[c]; }

}  // namespace ecpki::der::base64
