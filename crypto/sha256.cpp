// SPDX-License-Identifier: Apache-2.0
// One-shot SHA-256: whole blocks straight from the caller's buffer, the
// tail and the padding on the stack; the compression on the processor's
// SHA-256 instructions when it has them.
#include "crypto/sha256.h"

#include <cstring>

#include "crypto/bytes.h"
#include "crypto/cpu.h"
#include "crypto/sha_hw.h"
#include "ecpki.h"

namespace ecpki::crypto {
namespace {

constexpr size_t kBlockSize = 64;

// Takes one block into `state`. `block` is read only while the first sixteen schedule words are
// loaded.
void compress(uint32_t* state, const unsigned char* block) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = load_be32(block + 4 * t);
    for (int t = 16; t < 64; ++t) {
        const uint32_t x = w[t - 15], y = w[t - 2];
        const uint32_t sigma0 = rotr32(x, 7) ^ rotr32(x, 18) ^ (x >> 3);
        const uint32_t sigma1 = rotr32(y, 17) ^ rotr32(y, 19) ^ (y >> 10);
        // Each later word depends on words 2, 7, 15 and 16 places back, so the schedule has to be
        // filled in ascending order.
        w[t] = sigma1 + w[t - 7] + sigma0 + w[t - 16];
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
             h = state[7];
    for (int t = 0; t < 64; ++t) {
        const uint32_t t1 = h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + ((e & f) ^ (~e & g)) +
                            kSha256K[t] + w[t];
        const uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The variables shift from the bottom up so that each old value is copied before it is
        // overwritten; `e` must take the old `d` before `d` changes.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the old state, instead of replacing it, chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    // The schedule holds the message words themselves, which may be key material, so it does not
    // stay on the stack.
    wipe(w, sizeof w);
}

}  // namespace

void sha256_blocks_portable(uint32_t state[8], const unsigned char* data, size_t blocks) {
    for (; blocks > 0; --blocks, data += kBlockSize) compress(state, data);
}

void sha256_blocks(uint32_t state[8], const unsigned char* data, size_t blocks) {
    if (blocks == 0) return;
#if ECPKI_SHA_HW
    if ((cpu_features() & kCpuSha256) != 0) {
        sha256_blocks_hw(state, data, blocks);
        return;
    }
#endif
    sha256_blocks_portable(state, data, blocks);
}

namespace {

// A 32-byte message after `prefix` bytes of whole blocks, as its one final
// block: the digest, the padding and the bit length.
void digest_block(unsigned char (&block)[kBlockSize], const unsigned char* digest, uint32_t prefix) {
    // Clearing comes first: it supplies the zero padding and the upper half of the 64-bit length,
    // of which just the low word is stored below.
    std::memset(block, 0, sizeof block);
    std::memcpy(block, digest, 32);
    block[32] = 0x80;
    // The length counts the prefix too: 256 bits for prefix 0, 768 for a prefix of 64 bytes.
    store_be32(block + kBlockSize - 4, 8 * (prefix + 32));
}

void output(const uint32_t (&state)[8], unsigned char* digest) {
    for (int i = 0; i < 8; ++i) store_be32(digest + 4 * i, state[i]);
}

}  // namespace

void sha256_rehash_portable(unsigned char digest[32], uint32_t times) {
    unsigned char block[kBlockSize];
    uint32_t state[8];
    // `digest` is both the message and the result of each round, so 0 rounds leave it unchanged.
    for (; times > 0; --times) {
        digest_block(block, digest, 0);
        std::memcpy(state, kSha256Init, sizeof state);
        compress(state, block);
        output(state, digest);
    }
    wipe(block, sizeof block);
    wipe(state, sizeof state);
}

// Runs `times` further PBKDF2 iterations. `inner` and `outer` are the HMAC states after the padded
// key block, so each HMAC costs two compressions instead of four. On entry `u` is the previous
// HMAC output and `t` the XOR so far; both are updated in place.
void pbkdf2_sha256_portable(const uint32_t inner[8], const uint32_t outer[8], unsigned char u[32],
                            unsigned char t[32], uint32_t times) {
    unsigned char block[kBlockSize];
    uint32_t state[8];
    for (; times > 0; --times) {
        digest_block(block, u, kBlockSize);
        std::memcpy(state, inner, sizeof state);
        compress(state, block);
        // This replaces just the first 32 bytes. The padding and the 768-bit length still fit,
        // because the outer message is also 32 bytes after one 64-byte block.
        output(state, block);
        std::memcpy(state, outer, sizeof state);
        compress(state, block);
        output(state, u);
        for (int i = 0; i < 32; ++i) t[i] ^= u[i];
    }
    wipe(block, sizeof block);
    wipe(state, sizeof state);
}

void sha256_rehash_lanes(unsigned char (*digests)[32], size_t lanes, uint32_t times) {
    if (times == 0) return;
#if ECPKI_SHA_HW
    if ((cpu_features() & kCpuSha256) != 0) {
        sha256_rehash_lanes_hw(digests, lanes, times);
        return;
    }
#endif
    // Lanes share no data, so running them one after another gives each its own full result.
    for (size_t l = 0; l < lanes; ++l) sha256_rehash_portable(digests[l], times);
}

void pbkdf2_sha256_lanes(const uint32_t (*inner)[8], const uint32_t (*outer)[8], unsigned char (*u)[32],
                         unsigned char (*t)[32], size_t lanes, uint32_t times) {
    if (times == 0) return;
#if ECPKI_SHA_HW
    if ((cpu_features() & kCpuSha256) != 0) {
        pbkdf2_sha256_lanes_hw(inner, outer, u, t, lanes, times);
        return;
    }
#endif
    // Entry l of the four arrays belongs to lane l; `u` and `t` advance in place.
    for (size_t l = 0; l < lanes; ++l) pbkdf2_sha256_portable(inner[l], outer[l], u[l], t[l], times);
}

}  // namespace ecpki::crypto

// A 32-bit byte count cannot overflow the 64-bit bit length, so every
// message is hashed in full.
extern "C" ECPKI_API int mhash_sha256_1(const unsigned char* data, uint32_t len, unsigned char* out) {
    using namespace ecpki::crypto;
    if (out == nullptr) return 0;
    if (data == nullptr) len = 0;  // hashes the empty message
    uint32_t state[8];
    std::memcpy(state, kSha256Init, sizeof state);
    // For len = 150 this gives two whole blocks and a tail of 22 bytes.
    const size_t whole = len / kBlockSize, tail = len % kBlockSize;
    // With a null `data` the block count is 0, and the call returns before reading anything.
    sha256_blocks(state, data, whole);
    unsigned char last[2 * kBlockSize] = {};
    if (tail != 0) std::memcpy(last, data + whole * kBlockSize, tail);
    last[tail] = 0x80;
    // The 0x80 byte and the 8-byte length must fit after the tail. A tail of 55 just fits in one
    // block; with 56 the marker takes the first length byte, so a second block is needed.
    const size_t last_len = tail < kBlockSize - 8 ? kBlockSize : 2 * kBlockSize;
    const uint64_t bits = uint64_t{len} * 8;
    // The high word is nonzero from len = 2^29 upwards.
    store_be32(last + last_len - 8, static_cast<uint32_t>(bits >> 32));
    store_be32(last + last_len - 4, static_cast<uint32_t>(bits));
    sha256_blocks(state, last, last_len / kBlockSize);
    // The input has been fully read by now, so `out` may overlap `data`.
    for (int i = 0; i < 8; ++i) store_be32(out + 4 * i, state[i]);
    wipe(last, sizeof last);
    wipe(state, sizeof state);
    return 0;
}
