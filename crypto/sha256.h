// SPDX-License-Identifier: Apache-2.0
// SHA-256 internals: the constants and the block compression, shared by
// the one-shot function, its hardware forms and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ecpki::crypto {

inline constexpr uint32_t kSha256Init[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                            0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};

// The 64 step constants; aligned so that the vector code loads four at once.
alignas(16) inline constexpr uint32_t kSha256K[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u};

// Compresses `blocks` consecutive 64-byte blocks at `data` into `state`, on
// the processor's SHA-256 instructions when it has them. blocks may be 0.
void sha256_blocks(uint32_t state[8], const unsigned char* data, size_t blocks);

// The portable form, whatever the processor has.
void sha256_blocks_portable(uint32_t state[8], const unsigned char* data, size_t blocks);

// Replaces each of `lanes` 32-byte digests `times` times by the SHA-256
// digest of itself: the iterated hashing of the PKCS#12 derivation over
// SHA-256, the lanes interleaved on the processor's SHA-256 instructions
// when it has them, and the chain kept in registers.
void sha256_rehash_lanes(unsigned char (*digests)[32], size_t lanes, uint32_t times);

// `times` further PBKDF2-HMAC-SHA256 iterations of `lanes` independent
// chains: each lane's u is replaced by HMAC(u) under the key whose
// chaining values after its inner and outer pad blocks are given, and t is
// XORed with each new u.
void pbkdf2_sha256_lanes(const uint32_t (*inner)[8], const uint32_t (*outer)[8], unsigned char (*u)[32],
                         unsigned char (*t)[32], size_t lanes, uint32_t times);

// The portable forms of the two, whatever the processor has (the tests
// compare them with the hardware forms).
void sha256_rehash_portable(unsigned char digest[32], uint32_t times);
void pbkdf2_sha256_portable(const uint32_t inner[8], const uint32_t outer[8], unsigned char u[32],
                            unsigned char t[32], uint32_t times);

}  // namespace ecpki::crypto
