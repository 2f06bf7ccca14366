// SPDX-License-Identifier: Apache-2.0
// Conversions between unsigned 32-bit numbers and their big-endian bytes,
// and the length reader that walkers step with.
#include "der/reader.h"
#include "ecpki.h"

extern "C" ECPKI_API uint32_t chart_to_int(const unsigned char* bytes, int32_t count) {
    if (bytes == nullptr || count < 1) return 0;
    uint32_t value = 0;
    for (int32_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

extern "C" ECPKI_API int int_to_char(uint32_t value, unsigned char** out, uint32_t* count) {
    if (value == 0 || out == nullptr || *out == nullptr || count == nullptr) return 0;
    uint32_t n = 4;
    while ((value >> (8 * (n - 1))) == 0) --n;
    unsigned char* p = *out;
    for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(value >> (8 * (n - 1 - i)));
    *count = n;
    return 1;
}

extern "C" ECPKI_API uint32_t GetInfoLength(const unsigned char* p, unsigned char* count) {
    if (p == nullptr) return 0;
    // The first octet tells how many follow; never look past them.
    const size_t avail = p[0] == 0x81 ? 2 : p[0] == 0x82 ? 3 : 1;
    uint32_t length = 0, octets = 0;
    if (!ecpki::der::read_length(p, avail, length, octets)) return 0;
    if (count != nullptr) *count = static_cast<unsigned char>(octets);
    return length;
}
