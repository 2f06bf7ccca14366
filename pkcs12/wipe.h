// Wiping of secrets (derived keys, IVs, BMP passwords, plaintext key
// material) in a way the optimiser cannot drop as a dead store.
#pragma once

#include <cstddef>
#include <cstring>

namespace ecpki::pkcs12 {

inline void wipe(void* p, size_t n) {
    if (p == nullptr || n == 0) return;
    std::memset(p, 0, n);
    // The empty asm claims to read the memory, so the stores above must happen.
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

template <typename T>
inline void wipe_object(T& object) {
    wipe(&object, sizeof object);
}

}  // namespace ecpki::pkcs12
