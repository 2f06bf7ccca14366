// SPDX-License-Identifier: Apache-2.0
// SHA-1 internals shared with other folders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ecpki.h"

namespace ecpki::crypto {

inline constexpr size_t kSha1DigestSize = 20;
inline constexpr size_t kSha1BlockSize = 64;

// The FIPS 180-4 initial chaining value.
inline constexpr uint32_t kSha1Init[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// Compresses `blocks` consecutive 64-byte blocks at `data` into `state`,
// on the processor's SHA-1 instructions when it has them. blocks may be 0.
void sha1_blocks(uint32_t state[5], const unsigned char* data, size_t blocks);

// Compresses `blocks` (at least 1) consecutive 64-byte blocks at `data` into
// ctx->state. Does not touch the bit count or the buffered block.
void sha1_compress(SHA1_CTX* ctx, const unsigned char* data, size_t blocks);

// Replaces a 20-byte digest `times` times by the SHA-1 digest of itself
// (times 0 leaves it as it is): the iterated hashing of the PKCS#12
// derivation, where every message is the one 20-byte block.
void sha1_rehash(unsigned char digest[20], uint32_t times);

// sha1_rehash of `lanes` independent digests, interleaved on the
// processor's SHA-1 instructions when it has them.
void sha1_rehash_lanes(unsigned char (*digests)[20], size_t lanes, uint32_t times);

// The portable forms of the two above, whatever the processor has (the
// tests compare them with the hardware forms).
void sha1_blocks_portable(uint32_t state[5], const unsigned char* data, size_t blocks);
void sha1_rehash_portable(unsigned char digest[20], uint32_t times);

}  // namespace ecpki::crypto
