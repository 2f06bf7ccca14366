// SPDX-License-Identifier: Apache-2.0
// Structural check of DER runs: every length fits its parent exactly.
#include "der/der.h"
#include "der/reader.h"

namespace ecpki::der {

bool well_formed(std::span<const uint8_t> elements, unsigned max_depth) {
    Reader r(elements);
    while (!r.at_end()) {
        Element e;
        if (!r.next(e)) return false;
        const bool constructed = (e.tag() & 0x20) != 0;
        if (constructed && (max_depth == 0 || !well_formed(e.body(), max_depth - 1))) return false;
    }
    return true;
}

}  // namespace ecpki::der
