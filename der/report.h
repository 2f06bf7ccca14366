// SPDX-License-Identifier: Apache-2.0
// How the getters hand an element to their caller: its identifier octet,
// its content length and a copy of its content. Each output may be null
// and is then skipped; the getters decide beforehand which they require.
#pragma once

#include <cstdint>
#include <cstring>

#include "der/reader.h"
#include "ecpki.h"

namespace ecpki::der {

inline void report(const uint8_t* content, uint32_t length, unsigned char* out, uint32_t* out_len) {
    if (out_len != nullptr) *out_len = length;
    if (out != nullptr && length != 0) std::memcpy(out, content, length);
}

inline void report(const Element& e, unsigned char* out, uint32_t* out_len, unsigned char* tag = nullptr) {
    if (tag != nullptr) *tag = e.tag();
    report(e.content(), e.length, out, out_len);
}

inline void report(const DerContent& c, unsigned char* out, uint32_t* out_len) {
    report(c.start, c.length, out, out_len);
}

}  // namespace ecpki::der
