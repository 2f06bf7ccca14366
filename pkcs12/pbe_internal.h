// SPDX-License-Identifier: Apache-2.0
// Internals of the password-protection family that the PKCS#12 writer,
// the reader and the tests may use.
#pragma once

#include <cstddef>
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

// One SHA-1 PKCS#12 derivation, with the arguments of unicode_gen_key.
struct KeyJob {
    const unsigned char* bmp;
    uint32_t bmp_len;
    const unsigned char* salt;
    uint32_t salt_len;
    int32_t iterations;
    unsigned char id;
    unsigned char* out;
    int32_t out_len;
};

// Each job as unicode_gen_key derives it, byte for byte; the iterated
// hashing of up to four jobs of one count runs side by side on the
// processor's SHA-1 instructions. False when any job is refused (checked
// before anything is derived) or memory runs out (outputs may then hold
// part of a derivation, and are not to be used).
bool derive_keys(const KeyJob* jobs, size_t count);
// The same with every job's password part the BMP form of `password`, as
// pass_gen_key makes it (null: no password part); sets the jobs' bmp.
bool derive_keys(const char* password, KeyJob* jobs, size_t count);

// Fills `n` bytes from the operating system's random source: getrandom(),
// else /dev/urandom. False when neither can be read; the bytes are then
// not to be used.
bool os_random(uint8_t* out, size_t n);

// One seed block takes 24 draws, three per word.
constexpr int kSeedDraws = 24;

// The mixing of a seed block: word i is 1 | x0 | x1 << 11 | x2 << 22, where
// draw j gives x = (draws[j] ^ time_word) + 3c + (c >> 1) with the counter
// value c = first_count + j (arithmetic shift). Every word is odd.
void mix_seed(const uint32_t (&draws)[kSeedDraws], uint32_t time_word, int32_t first_count, uint32_t (&words)[8]);

// Fills eight seed words from 24 fresh draws of the operating system's
// source, mixed with the current time and the process-wide draw counter
// (which advances by 24). Returns 0; -1 with the words cleared, and the
// counter unchanged, when the source cannot be read.
int gen_seed_1(uint32_t words[8]);

// The draw counter: starts at 0, advances by one per draw.
int32_t seed_counter_value();

// Where the generator takes its seed blocks from: fills eight words and
// returns 0, or nonzero when it has none.
using SeedSource = int (*)(void* context, uint32_t words[8]);

// The generator over a given seed source (gen_random_1 uses gen_seed_1):
// V from the first block, then per 32 output bytes DT from the next block,
// I = H(DT), R = H(V ^ I), and V = H(R ^ I) after whole blocks only. Returns
// 0; -1 when out is null with a nonzero count (nothing written) or when the
// source fails (the `count` bytes at out are then cleared).
int generate(unsigned char* out, uint32_t count, SeedSource next, void* context);

}  // namespace ecpki::pkcs12
