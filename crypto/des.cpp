// SPDX-License-Identifier: Apache-2.0
// DES and three-key triple DES (encrypt-decrypt-encrypt) with CBC.
// Table-driven: each key becomes a 32-word schedule laid out for direct use
// against eight combined tables that fold each S-box together with the
// permutation P, working on half-blocks rotated left by one bit.
#include "crypto/des.h"

#include <array>
#include <cstring>

#include "crypto/bytes.h"
#include "ecpki.h"

namespace ecpki::crypto {
namespace {

// Bit numbers are 0-based from the most significant bit of key byte 0.
constexpr unsigned char kPc1[56] = {
    56, 48, 40, 32, 24, 16, 8,  0,  57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42,
    34, 26, 18, 10, 2,  59, 51, 43, 35, 62, 54, 46, 38, 30, 22, 14, 6,  61, 53,
    45, 37, 29, 21, 13, 5,  60, 52, 44, 36, 28, 20, 12, 4,  27, 19, 11, 3};

constexpr unsigned char kPc2[48] = {
    13, 16, 10, 23, 0,  4,  2,  27, 14, 5,  20, 9,  22, 18, 11, 3,
    25, 7,  15, 6,  26, 19, 12, 1,  40, 51, 30, 36, 46, 54, 29, 39,
    50, 44, 32, 47, 43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31};

// Left rotation of each 28-bit key half before round i, counted from the start.
constexpr unsigned char kTotalRotations[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};

constexpr unsigned char kByteBit[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

constexpr uint32_t kBigByte[24] = {
    0x800000, 0x400000, 0x200000, 0x100000, 0x080000, 0x040000, 0x020000, 0x010000,
    0x008000, 0x004000, 0x002000, 0x001000, 0x000800, 0x000400, 0x000200, 0x000100,
    0x000080, 0x000040, 0x000020, 0x000010, 0x000008, 0x000004, 0x000002, 0x000001};

// The S-boxes, each as four rows of sixteen.
constexpr unsigned char kSBox[8][64] = {
    {14, 4,  13, 1,  2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6,  12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0,  15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// The permutation P: output bit i (1-based, from the most significant) is
// input bit kP[i-1].
constexpr unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                  2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Combined table of S-box `box` (0-based): for each 6-bit input (its first
// bit most significant), the S-box output placed in its nibble, sent
// through P, and rotated left by one bit to match the rotated halves.
constexpr std::array<uint32_t, 64> combined_table(int box) {
    std::array<uint32_t, 64> t{};
    for (unsigned x = 0; x < 64; ++x) {
        const unsigned row = ((x >> 4) & 2) | (x & 1);
        const unsigned col = (x >> 1) & 15;
        const uint32_t s = uint32_t{kSBox[box][row * 16 + col]} << (28 - 4 * box);
        uint32_t p = 0;
        for (int i = 0; i < 32; ++i) {
            if (s & (0x80000000u >> (kP[i] - 1))) p |= 0x80000000u >> i;
        }
        t[x] = rotl32(p, 1);
    }
    return t;
}

constexpr std::array<std::array<uint32_t, 64>, 8> kCombined = {
    combined_table(0), combined_table(1), combined_table(2), combined_table(3),
    combined_table(4), combined_table(5), combined_table(6), combined_table(7)};

// Initial permutation in five swap-and-mask steps; leaves both halves
// rotated left by one bit.
inline void initial_permutation(uint32_t& left, uint32_t& right) {
    uint32_t work = ((left >> 4) ^ right) & 0x0f0f0f0fu;
    right ^= work;
    left ^= work << 4;
    work = ((left >> 16) ^ right) & 0x0000ffffu;
    right ^= work;
    left ^= work << 16;
    work = ((right >> 2) ^ left) & 0x33333333u;
    left ^= work;
    right ^= work << 2;
    work = ((right >> 8) ^ left) & 0x00ff00ffu;
    left ^= work;
    right ^= work << 8;
    right = rotl32(right, 1);
    work = (left ^ right) & 0xaaaaaaaau;
    left ^= work;
    right ^= work;
    left = rotl32(left, 1);
}

// The inverse of initial_permutation applied to (right, left): the halves
// come out exchanged, as the cipher's output requires.
inline void final_permutation(uint32_t& left, uint32_t& right) {
    right = rotr32(right, 1);
    uint32_t work = (left ^ right) & 0xaaaaaaaau;
    left ^= work;
    right ^= work;
    left = rotr32(left, 1);
    work = ((left >> 8) ^ right) & 0x00ff00ffu;
    right ^= work;
    left ^= work << 8;
    work = ((left >> 2) ^ right) & 0x33333333u;
    right ^= work;
    left ^= work << 2;
    work = ((right >> 16) ^ left) & 0x0000ffffu;
    left ^= work;
    right ^= work << 16;
    work = ((right >> 4) ^ left) & 0x0f0f0f0fu;
    left ^= work;
    right ^= work << 4;
}

inline uint32_t feistel(uint32_t r, const uint32_t* k) {
    const auto& t = kCombined;
    const uint32_t a = rotr32(r, 4) ^ k[0];
    const uint32_t b = r ^ k[1];
    return t[6][a & 0x3f] | t[4][(a >> 8) & 0x3f] | t[2][(a >> 16) & 0x3f] | t[0][(a >> 24) & 0x3f] |
           t[7][b & 0x3f] | t[5][(b >> 8) & 0x3f] | t[3][(b >> 16) & 0x3f] | t[1][(b >> 24) & 0x3f];
}

// The 16 rounds of one schedule on rotated halves; on return `left` holds
// L16 and `right` R16.
inline void rounds(uint32_t& left, uint32_t& right, const uint32_t* k) {
    for (int i = 0; i < 8; ++i, k += 4) {
        left ^= feistel(right, k);
        right ^= feistel(left, k + 2);
    }
}

// E(K3, D(K2, E(K1, x))) or its inverse, depending on the schedules, with
// one initial and one final permutation: between two passes the final
// permutation and the next initial one cancel, leaving the halves swapped.
inline void triple(uint32_t& left, uint32_t& right, const uint32_t* first, const uint32_t* second,
                   const uint32_t* third) {
    initial_permutation(left, right);
    rounds(left, right, first);
    rounds(right, left, second);
    rounds(left, right, third);
    final_permutation(left, right);
}

}  // namespace

void des_core(uint32_t block[2], const uint32_t schedule[32]) {
    uint32_t left = block[0], right = block[1];
    initial_permutation(left, right);
    rounds(left, right, schedule);
    final_permutation(left, right);
    block[0] = right;
    block[1] = left;
}

}  // namespace ecpki::crypto

using namespace ecpki::crypto;

extern "C" ECPKI_API void usekey(const uint32_t from[32], uint32_t to[32]) {
    if (from == nullptr || to == nullptr) return;
    std::memmove(to, from, 32 * sizeof(uint32_t));
}

extern "C" ECPKI_API void cpkey(uint32_t to[32], const uint32_t from[32]) {
    if (to == nullptr || from == nullptr) return;
    std::memmove(to, from, 32 * sizeof(uint32_t));
}

extern "C" ECPKI_API void deskey(const unsigned char key[8], int mode, uint32_t schedule[32]) {
    if (key == nullptr || schedule == nullptr) return;
    unsigned char pc1m[56], pcr[56];
    uint32_t raw[32], words[32];
    for (int j = 0; j < 56; ++j) {
        const unsigned n = kPc1[j];
        pc1m[j] = (key[n >> 3] & kByteBit[n & 7]) ? 1 : 0;
    }
    for (int i = 0; i < 16; ++i) {
        const int slot = mode == 1 ? 15 - i : i;
        for (int j = 0; j < 56; ++j) {
            // Each 28-bit half rotates on its own.
            const int half = j < 28 ? 0 : 28;
            const int l = j + kTotalRotations[i];
            pcr[j] = pc1m[l < half + 28 ? l : l - 28];
        }
        uint32_t r0 = 0, r1 = 0;
        for (int j = 0; j < 24; ++j) {
            if (pcr[kPc2[j]]) r0 |= kBigByte[j];
            if (pcr[kPc2[j + 24]]) r1 |= kBigByte[j];
        }
        raw[2 * slot] = r0;
        raw[2 * slot + 1] = r1;
    }
    // Regroup each pair so that every byte holds the six subkey bits of one
    // S-box: word A for boxes 1, 3, 5, 7 and word B for 2, 4, 6, 8.
    for (int i = 0; i < 16; ++i) {
        const uint32_t r0 = raw[2 * i], r1 = raw[2 * i + 1];
        words[2 * i] = ((r0 & 0x00fc0000u) << 6) | ((r0 & 0x00000fc0u) << 10) | ((r1 & 0x00fc0000u) >> 10) |
                       ((r1 & 0x00000fc0u) >> 6);
        words[2 * i + 1] = ((r0 & 0x0003f000u) << 12) | ((r0 & 0x0000003fu) << 16) |
                           ((r1 & 0x0003f000u) >> 4) | (r1 & 0x0000003fu);
    }
    usekey(words, schedule);
    wipe(pc1m, sizeof pc1m);
    wipe(pcr, sizeof pcr);
    wipe(raw, sizeof raw);
    wipe(words, sizeof words);
}

// Any mode other than 1 builds the encryption schedules, as deskey does.
extern "C" ECPKI_API void des3key(const unsigned char key[24], int mode, uint32_t first[32], uint32_t second[32],
                                  uint32_t third[32]) {
    if (key == nullptr || first == nullptr || second == nullptr || third == nullptr) return;
    const bool decrypt = mode == 1;
    const unsigned char* k1 = key;
    const unsigned char* k2 = key + 8;
    const unsigned char* k3 = key + 16;
    deskey(k2, decrypt ? 0 : 1, first);
    cpkey(second, first);
    deskey(decrypt ? k1 : k3, decrypt ? 1 : 0, first);
    cpkey(third, first);
    deskey(decrypt ? k3 : k1, decrypt ? 1 : 0, first);
}

extern "C" ECPKI_API void Ddes(const unsigned char in[8], unsigned char out[8], const uint32_t first[32],
                               const uint32_t second[32], const uint32_t third[32]) {
    if (in == nullptr || out == nullptr || first == nullptr || second == nullptr || third == nullptr) return;
    uint32_t left = load_be32(in), right = load_be32(in + 4);
    triple(left, right, first, second, third);
    store_be32(out, right);
    store_be32(out + 4, left);
}

// A negative length is treated like 0: nothing is read or written.
extern "C" ECPKI_API void des_3key_encrypt_cbc(const unsigned char* in, int len, const unsigned char* iv,
                                               unsigned char* out, const uint32_t first[32],
                                               const uint32_t second[32], const uint32_t third[32]) {
    if (len <= 0 || in == nullptr || iv == nullptr || out == nullptr || first == nullptr || second == nullptr ||
        third == nullptr)
        return;
    uint32_t c0 = load_be32(iv), c1 = load_be32(iv + 4);
    for (int off = 0; off < len; off += 8) {
        uint32_t left, right;
        if (len - off >= 8) {
            left = load_be32(in + off);
            right = load_be32(in + off + 4);
        } else {
            // A short final block is encrypted as if its missing plaintext
            // bytes were zero.
            unsigned char last[8] = {};
            std::memcpy(last, in + off, static_cast<size_t>(len - off));
            left = load_be32(last);
            right = load_be32(last + 4);
            wipe(last, sizeof last);
        }
        left ^= c0;
        right ^= c1;
        triple(left, right, first, second, third);
        c0 = right;
        c1 = left;
        store_be32(out + off, c0);
        store_be32(out + off + 4, c1);
    }
}

extern "C" ECPKI_API void des_3key_decrypt_cbc(const unsigned char* in, int len, unsigned char* iv,
                                               unsigned char* out, const uint32_t first[32],
                                               const uint32_t second[32], const uint32_t third[32]) {
    if (len <= 0 || in == nullptr || iv == nullptr || out == nullptr || first == nullptr || second == nullptr ||
        third == nullptr)
        return;
    uint32_t c0 = load_be32(iv), c1 = load_be32(iv + 4);
    for (int off = 0; off < len; off += 8) {
        // The ciphertext block is held before any output is written, so `in`
        // and `out` may be the same buffer.
        const uint32_t x0 = load_be32(in + off), x1 = load_be32(in + off + 4);
        uint32_t left = x0, right = x1;
        triple(left, right, first, second, third);
        const uint32_t p0 = right ^ c0, p1 = left ^ c1;
        c0 = x0;
        c1 = x1;
        if (len - off >= 8) {
            store_be32(out + off, p0);
            store_be32(out + off + 4, p1);
        } else {
            unsigned char last[8];
            store_be32(last, p0);
            store_be32(last + 4, p1);
            std::memcpy(out + off, last, static_cast<size_t>(len - off));
            wipe(last, sizeof last);
        }
    }
    store_be32(iv, c0);
    store_be32(iv + 4, c1);
}
