// Internals of the password-protection family that the PKCS#12 writer,
// the reader and the tests may use.
#pragma once

#include <cstdint>

// The largest iteration count a derivation runs with; the build sets it
// (CMake cache variable ECPKI_MAX_ITERATIONS). A file's counts are read
// before anything is authenticated, so without a bound one file could keep
// a device deriving for hours.
#ifndef ECPKI_MAX_ITERATIONS
#define ECPKI_MAX_ITERATIONS 1048576
#endif
static_assert(ECPKI_MAX_ITERATIONS >= 2048 && ECPKI_MAX_ITERATIONS <= 2147483647LL,
              "ECPKI_MAX_ITERATIONS must hold the default count 2048 and fit a signed 32-bit count");

namespace ecpki::pkcs12 {

inline constexpr int32_t kMaxIterations = ECPKI_MAX_ITERATIONS;

// Fills eight seed words from the C library generator, reseeded with the
// current time, mixed with the process-wide draw counter (3 draws per word,
// each word odd). Returns 0.
int gen_seed_1(uint32_t words[8]);

// The draw counter: starts at 0, advances by one per value drawn from rand.
int32_t seed_counter_value();

}  // namespace ecpki::pkcs12
