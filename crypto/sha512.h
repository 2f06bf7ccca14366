// SPDX-License-Identifier: Apache-2.0
// SHA-384 and SHA-512 (FIPS 180-4): the constants and the block
// compression, for the companion library's HMAC and PBKDF2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ecpki::crypto {

inline constexpr uint64_t kSha512Init[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                                            0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                                            0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};
inline constexpr uint64_t kSha384Init[8] = {0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull,
                                            0x152fecd8f70e5939ull, 0x67332667ffc00b31ull, 0x8eb44a8768581511ull,
                                            0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull};

// Compresses `blocks` consecutive 128-byte blocks at `data` into `state`.
void sha512_blocks(uint64_t state[8], const unsigned char* data, size_t blocks);

}  // namespace ecpki::crypto
