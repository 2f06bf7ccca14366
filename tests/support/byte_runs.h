// SPDX-License-Identifier: Apache-2.0
// Building byte strings for fixtures: counting runs and concatenation.
#pragma once

#include <initializer_list>

#include "test_util.h"

namespace ecpki::test {

// first, first + 1, ... (mod 256), n bytes.
inline Bytes counting(uint8_t first, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace ecpki::test
