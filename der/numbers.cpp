// Conversions between unsigned 32-bit numbers and their big-endian bytes.
#include "ecpki.h"

extern "C" ECPKI_API uint32_t chart_to_int(const unsigned char* bytes, int32_t count) {
    if (bytes == nullptr || count < 1) return 0;
    uint32_t value = 0;
    for (int32_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}
