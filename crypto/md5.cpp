// SPDX-License-Identifier: Apache-2.0
// MD5 (RFC 1321) and the encrypted-PEM key derivation over it.
#include "crypto/md5.h"

#include <cstring>

#include "crypto/bytes.h"

namespace ecpki::crypto {
namespace {

// The sines of RFC 1321 section 3.4, and each step's shift.
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Row is the round, column the step modulo 4: step 17 takes row 1, column 1, a shift of 9.
constexpr unsigned kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Folds one 64-byte block into the state: 64 steps on a working copy, which is then added to the
// old state.
void compress(uint32_t state[4], const unsigned char* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (unsigned i = 0; i < 64; ++i) {
        const unsigned round = i / 16;
        uint32_t f;
        unsigned k;
        switch (round) {
            case 0: f = (b & c) | (~b & d), k = i; break;
            // Each round reads all 16 words once in its own order; here steps 16, 17 and 18 take
            // words 1, 6 and 11.
            case 1: f = (d & b) | (~d & c), k = (5 * i + 1) % 16; break;
            case 2: f = b ^ c ^ d, k = (3 * i + 5) % 16; break;
            default: f = c ^ (b | ~d), k = (7 * i) % 16; break;
        }
        // The four variables shift along by one each step, and only b gets a newly computed value.
        // The old d must be saved before c overwrites it, as it becomes the next a.
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl32(a + f + kT[i] + x[k], kShift[round][i % 4]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    // The message words can hold password bytes when called for pem_key_derive.
    wipe(x, sizeof x);
}

}  // namespace

void Md5::init() {
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    total_ = 0;
    used_ = 0;
}

void Md5::update(const unsigned char* data, size_t length) {
    total_ += length;
    while (length > 0) {
        // used_ is below 64 at this point because a full block is compressed and reset at once, so
        // take is at least 1 and the loop ends.
        const size_t take = length < 64 - used_ ? length : 64 - used_;
        std::memcpy(block_ + used_, data, take);
        used_ += take;
        data += take;
        length -= take;
        if (used_ == 64) {
            compress(state_, block_);
            used_ = 0;
        }
    }
}

void Md5::final(unsigned char* out) {
    const uint64_t bits = total_ * 8;
    block_[used_++] = 0x80;
    // The length needs the last 8 bytes. A 55-byte tail plus marker makes 56 and fits; a 56-byte
    // tail makes 57, so this block is zero-filled and compressed, and the length goes into a fresh
    // one.
    if (used_ > 56) {
        std::memset(block_ + used_, 0, 64 - used_);
        compress(state_, block_);
        used_ = 0;
    }
    std::memset(block_ + used_, 0, 56 - used_);
    // MD5 stores the length low word first, unlike the big-endian SHA padding.
    store_le32(block_ + 56, static_cast<uint32_t>(bits));
    store_le32(block_ + 60, static_cast<uint32_t>(bits >> 32));
    compress(state_, block_);
    for (int i = 0; i < 4; ++i) store_le32(out + 4 * i, state_[i]);
    clear();
}

void Md5::clear() {
    wipe(state_, sizeof state_);
    wipe(block_, sizeof block_);
    total_ = 0;
    used_ = 0;
}

// Generates the key 16 bytes per turn: for key_len 24 the first digest is copied whole and the
// second gives 8 bytes. A key_len of 0 writes nothing.
void pem_key_derive(const unsigned char* password, size_t password_len, const unsigned char salt[8],
                    unsigned char* key, size_t key_len) {
    unsigned char d[kMd5Size];
    Md5 md;
    for (size_t done = 0; done < key_len;) {
        // Needed on each turn, since final wipes the state.
        md.init();
        // On the first turn d holds no digest yet, so it is left out; later it chains in the
        // previous digest before final overwrites it.
        if (done != 0) md.update(d, sizeof d);
        md.update(password, password_len);
        md.update(salt, 8);
        md.final(d);
        const size_t take = key_len - done < sizeof d ? key_len - done : sizeof d;
        std::memcpy(key + done, d, take);
        done += take;
    }
    wipe(d, sizeof d);
}

}  // namespace ecpki::crypto
