// SHA-1 internals shared with other folders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ecpki.h"

namespace ecpki::crypto {

inline constexpr size_t kSha1DigestSize = 20;
inline constexpr size_t kSha1BlockSize = 64;

// Compresses `blocks` (at least 1) consecutive 64-byte blocks at `data` into
// ctx->state. Does not touch the bit count or the buffered block.
void sha1_compress(SHA1_CTX* ctx, const unsigned char* data, size_t blocks);

}  // namespace ecpki::crypto
