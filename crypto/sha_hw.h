// SPDX-License-Identifier: Apache-2.0
// SHA-1 and SHA-256 on the processor's SHA instructions (x86 SHA
// extensions, ARMv8 SHA instructions in 32-bit ARM state). Each function
// may be called only when cpu_detect() reports its feature; sha1.cpp and
// sha256.cpp choose between these and the portable code.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__) || (defined(__arm__) && defined(__linux__))
#define ECPKI_SHA_HW 1
#else
#define ECPKI_SHA_HW 0
#endif

namespace ecpki::crypto {

#if ECPKI_SHA_HW
// Compresses `blocks` 64-byte blocks at `data` into the chaining value.
void sha1_blocks_hw(uint32_t state[5], const unsigned char* data, size_t blocks);
void sha256_blocks_hw(uint32_t state[8], const unsigned char* data, size_t blocks);

// Replaces a 20-byte SHA-1 digest `times` times by the SHA-1 digest of
// itself, the whole chain kept in registers.
void sha1_rehash_hw(unsigned char digest[20], uint32_t times);

// The same for `lanes` independent digests at once, their rounds
// interleaved: SHA-1 digests (20 bytes) and SHA-256 digests (32 bytes, each
// replaced by the SHA-256 digest of itself).
void sha1_rehash_lanes_hw(unsigned char (*digests)[20], size_t lanes, uint32_t times);
void sha256_rehash_lanes_hw(unsigned char (*digests)[32], size_t lanes, uint32_t times);

// `times` further PBKDF2-HMAC-SHA256 iterations of `lanes` independent
// chains: each lane's u is replaced `times` times by the HMAC of itself
// (under the key whose inner and outer chaining values are given) and t is
// XORed with each new u.
void pbkdf2_sha256_lanes_hw(const uint32_t (*inner)[8], const uint32_t (*outer)[8], unsigned char (*u)[32],
                            unsigned char (*t)[32], size_t lanes, uint32_t times);
#endif

}  // namespace ecpki::crypto
