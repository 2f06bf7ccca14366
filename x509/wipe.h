// Wiping of secret working memory in a way the compiler cannot drop.
#pragma once

#include <cstddef>

namespace ecpki {

inline void wipe(void* p, size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--) *v++ = 0;
}

}  // namespace ecpki
