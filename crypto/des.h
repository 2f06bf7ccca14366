// SPDX-License-Identifier: Apache-2.0
// DES internals shared with the tests: one DES pass with one schedule.
#pragma once

#include <cstdint>

namespace ecpki::crypto {

// One DES pass over a block held as two big-endian words (bytes 0-3, 4-7):
// initial permutation, the 16 rounds of `schedule` (from deskey) and the
// final permutation, in place.
void des_core(uint32_t block[2], const uint32_t schedule[32]);

}  // namespace ecpki::crypto
