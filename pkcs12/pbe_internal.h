// Internals of the password-protection family that the PKCS#12 writer,
// the reader and the tests may use.
#pragma once

#include <cstdint>

namespace ecpki::pkcs12 {

// Fills eight seed words from the C library generator, reseeded with the
// current time, mixed with the process-wide draw counter (3 draws per word,
// each word odd). Returns 0.
int gen_seed_1(uint32_t words[8]);

// The draw counter: starts at 0, advances by one per value drawn from rand.
int32_t seed_counter_value();

}  // namespace ecpki::pkcs12
