// SPDX-License-Identifier: Apache-2.0
// The RC2 block cipher (64-bit blocks, 1 to 128 key bytes, an effective key
// length in bits) with its two CBC operations. Self-contained: it needs the
// C library's byte copy and, for its preconditions, stderr and abort().
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ecpki.h"

namespace ecpki::crypto {
namespace {

// The permutation of the digits of pi used by the key expansion.
constexpr unsigned char kPiTable[256] = {
    0xd9, 0x78, 0xf9, 0xc4, 0x19, 0xdd, 0xb5, 0xed, 0x28, 0xe9, 0xfd, 0x79, 0x4a, 0xa0, 0xd8, 0x9d,
    0xc6, 0x7e, 0x37, 0x83, 0x2b, 0x76, 0x53, 0x8e, 0x62, 0x4c, 0x64, 0x88, 0x44, 0x8b, 0xfb, 0xa2,
    0x17, 0x9a, 0x59, 0xf5, 0x87, 0xb3, 0x4f, 0x13, 0x61, 0x45, 0x6d, 0x8d, 0x09, 0x81, 0x7d, 0x32,
    0xbd, 0x8f, 0x40, 0xeb, 0x86, 0xb7, 0x7b, 0x0b, 0xf0, 0x95, 0x21, 0x22, 0x5c, 0x6b, 0x4e, 0x82,
    0x54, 0xd6, 0x65, 0x93, 0xce, 0x60, 0xb2, 0x1c, 0x73, 0x56, 0xc0, 0x14, 0xa7, 0x8c, 0xf1, 0xdc,
    0x12, 0x75, 0xca, 0x1f, 0x3b, 0xbe, 0xe4, 0xd1, 0x42, 0x3d, 0xd4, 0x30, 0xa3, 0x3c, 0xb6, 0x26,
    0x6f, 0xbf, 0x0e, 0xda, 0x46, 0x69, 0x07, 0x57, 0x27, 0xf2, 0x1d, 0x9b, 0xbc, 0x94, 0x43, 0x03,
    0xf8, 0x11, 0xc7, 0xf6, 0x90, 0xef, 0x3e, 0xe7, 0x06, 0xc3, 0xd5, 0x2f, 0xc8, 0x66, 0x1e, 0xd7,
    0x08, 0xe8, 0xea, 0xde, 0x80, 0x52, 0xee, 0xf7, 0x84, 0xaa, 0x72, 0xac, 0x35, 0x4d, 0x6a, 0x2a,
    0x96, 0x1a, 0xd2, 0x71, 0x5a, 0x15, 0x49, 0x74, 0x4b, 0x9f, 0xd0, 0x5e, 0x04, 0x18, 0xa4, 0xec,
    0xc2, 0xe0, 0x41, 0x6e, 0x0f, 0x51, 0xcb, 0xcc, 0x24, 0x91, 0xaf, 0x50, 0xa1, 0xf4, 0x70, 0x39,
    0x99, 0x7c, 0x3a, 0x85, 0x23, 0xb8, 0xb4, 0x7a, 0xfc, 0x02, 0x36, 0x5b, 0x25, 0x55, 0x97, 0x31,
    0x2d, 0x5d, 0xfa, 0x98, 0xe3, 0x8a, 0x92, 0xae, 0x05, 0xdf, 0x29, 0x10, 0x67, 0x6c, 0xba, 0xc9,
    0xd3, 0x00, 0xe6, 0xcf, 0xe1, 0x9e, 0xa8, 0x2c, 0x63, 0x16, 0x01, 0x3f, 0x58, 0xe2, 0x89, 0xa9,
    0x0d, 0x38, 0x34, 0x1b, 0xab, 0x33, 0xff, 0xb0, 0xbb, 0x48, 0x0c, 0x5f, 0xb9, 0xb1, 0xcd, 0x2e,
    0xc5, 0xf3, 0xdb, 0x47, 0xe5, 0xa5, 0x9c, 0x77, 0x0a, 0xa6, 0x20, 0x68, 0xfe, 0x7f, 0xc1, 0xad};

// A broken precondition is a programming error: say which and stop, in
// every build type, with nothing but the C library.
#define RC2_REQUIRE(cond)                                                                     \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", __FILE__, __LINE__,  \
                         __func__, #cond);                                                    \
            std::fflush(stderr);                                                              \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

struct Block {
    uint16_t r0, r1, r2, r3;
};

inline uint16_t word_at(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline Block load(const unsigned char* p) { return {word_at(p), word_at(p + 2), word_at(p + 4), word_at(p + 6)}; }

inline void store(unsigned char* p, const Block& b) {
    p[0] = static_cast<unsigned char>(b.r0);
    p[1] = static_cast<unsigned char>(b.r0 >> 8);
    p[2] = static_cast<unsigned char>(b.r1);
    p[3] = static_cast<unsigned char>(b.r1 >> 8);
    p[4] = static_cast<unsigned char>(b.r2);
    p[5] = static_cast<unsigned char>(b.r2 >> 8);
    p[6] = static_cast<unsigned char>(b.r3);
    p[7] = static_cast<unsigned char>(b.r3 >> 8);
}

// Sums are taken in int and cut back to 16 bits, which is arithmetic modulo
// 2^16; written on 16-bit values the rotations compile to the processor's
// 16-bit rotate where it has one.
inline uint16_t rotl16(int x, unsigned n) {
    const uint16_t v = static_cast<uint16_t>(x);
    return static_cast<uint16_t>((v << n) | (v >> (16 - n)));
}

inline uint16_t rotr16(uint16_t v, unsigned n) { return static_cast<uint16_t>((v >> n) | (v << (16 - n))); }

// (m AND one) + (NOT m AND zero): the two terms share no bit, so this is a
// bitwise choice between `one` and `zero` by `m`.
inline uint16_t choose(uint16_t m, uint16_t one, uint16_t zero) {
    return static_cast<uint16_t>(zero ^ (m & (zero ^ one)));
}

inline Block encrypt_block(const uint16_t* key, Block b) {
    uint16_t r0 = b.r0, r1 = b.r1, r2 = b.r2, r3 = b.r3;
    const uint16_t* k = key;
    for (int round = 0; round < 16; ++round, k += 4) {
        r0 = rotl16(r0 + k[0] + choose(r3, r2, r1), 1);
        r1 = rotl16(r1 + k[1] + choose(r0, r3, r2), 2);
        r2 = rotl16(r2 + k[2] + choose(r1, r0, r3), 3);
        r3 = rotl16(r3 + k[3] + choose(r2, r1, r0), 5);
        if (round == 4 || round == 10) {
            r0 = static_cast<uint16_t>(r0 + key[r3 & 63]);
            r1 = static_cast<uint16_t>(r1 + key[r0 & 63]);
            r2 = static_cast<uint16_t>(r2 + key[r1 & 63]);
            r3 = static_cast<uint16_t>(r3 + key[r2 & 63]);
        }
    }
    return {r0, r1, r2, r3};
}

inline Block decrypt_block(const uint16_t* key, Block b) {
    uint16_t r0 = b.r0, r1 = b.r1, r2 = b.r2, r3 = b.r3;
    const uint16_t* k = key + 60;
    for (int round = 15; round >= 0; --round, k -= 4) {
        r3 = static_cast<uint16_t>(rotr16(r3, 5) - k[3] - choose(r2, r1, r0));
        r2 = static_cast<uint16_t>(rotr16(r2, 3) - k[2] - choose(r1, r0, r3));
        r1 = static_cast<uint16_t>(rotr16(r1, 2) - k[1] - choose(r0, r3, r2));
        r0 = static_cast<uint16_t>(rotr16(r0, 1) - k[0] - choose(r3, r2, r1));
        if (round == 11 || round == 5) {
            r3 = static_cast<uint16_t>(r3 - key[r2 & 63]);
            r2 = static_cast<uint16_t>(r2 - key[r1 & 63]);
            r1 = static_cast<uint16_t>(r1 - key[r0 & 63]);
            r0 = static_cast<uint16_t>(r0 - key[r3 & 63]);
        }
    }
    return {r0, r1, r2, r3};
}

inline Block xor_blocks(const Block& a, const Block& b) {
    return {static_cast<uint16_t>(a.r0 ^ b.r0), static_cast<uint16_t>(a.r1 ^ b.r1), static_cast<uint16_t>(a.r2 ^ b.r2),
            static_cast<uint16_t>(a.r3 ^ b.r3)};
}

}  // namespace
}  // namespace ecpki::crypto

using namespace ecpki::crypto;

extern "C" ECPKI_API void rc2_keyschedule(uint16_t xkey[64], const unsigned char* key, unsigned int len, int bits) {
    if (xkey == nullptr || key == nullptr) return;
    RC2_REQUIRE(len > 0 && len <= 128);
    RC2_REQUIRE(bits <= 1024);
    // A negative count would index outside the schedule.
    RC2_REQUIRE(bits >= 0);
    if (bits == 0) bits = 1024;

    // The schedule's own 128 bytes serve as the expansion buffer L.
    unsigned char* l = reinterpret_cast<unsigned char*>(xkey);
    std::memcpy(l, key, len);
    for (unsigned i = len; i < 128; ++i) l[i] = kPiTable[(l[i - 1] + l[i - len]) & 0xFF];

    const int t8 = (bits + 7) / 8;
    const unsigned tm = 0xFFu >> ((8 - (bits & 7)) & 7);
    l[128 - t8] = kPiTable[l[128 - t8] & tm];
    for (int i = 127 - t8; i >= 0; --i) l[i] = kPiTable[l[i + 1] ^ l[i + t8]];

    // Word i is L[2i] + 256 * L[2i+1]; both bytes are read before the word
    // that covers them is written, so this holds on any byte order.
    for (int i = 0; i < 64; ++i) {
        const uint16_t w = static_cast<uint16_t>(l[2 * i] | (l[2 * i + 1] << 8));
        xkey[i] = w;
    }
}

extern "C" ECPKI_API void rc2_encrypt(const uint16_t xkey[64], const unsigned char* in, unsigned char* out) {
    if (xkey == nullptr || in == nullptr || out == nullptr) return;
    store(out, encrypt_block(xkey, load(in)));
}

extern "C" ECPKI_API void rc2_decrypt(const uint16_t xkey[64], unsigned char* out, const unsigned char* in) {
    if (xkey == nullptr || out == nullptr || in == nullptr) return;
    store(out, decrypt_block(xkey, load(in)));
}

// A negative length is treated like 0: nothing is read or written.
extern "C" ECPKI_API void rc2_encrypt_cbc(const uint16_t xkey[64], const unsigned char* in, int len,
                                          const unsigned char* iv, unsigned char* out) {
    if (len <= 0 || xkey == nullptr || in == nullptr || iv == nullptr || out == nullptr) return;
    Block chain = load(iv);
    for (int off = 0; off < len; off += 8) {
        const int n = len - off;
        Block plain;
        if (n >= 8) {
            plain = load(in + off);
        } else {
            // A short final block is encrypted as if its missing plaintext
            // bytes were zero.
            unsigned char last[8] = {};
            std::memcpy(last, in + off, static_cast<size_t>(n));
            plain = load(last);
        }
        chain = encrypt_block(xkey, xor_blocks(plain, chain));
        store(out + off, chain);
    }
}

extern "C" ECPKI_API void rc2_decrypt_cbc(const uint16_t xkey[64], const unsigned char* in, int len,
                                          unsigned char* iv, unsigned char* out) {
    if (len <= 0 || xkey == nullptr || in == nullptr || iv == nullptr || out == nullptr) return;
    Block chain = load(iv);
    for (int off = 0; off < len; off += 8) {
        // The ciphertext block is held before any output is written, so `in`
        // and `out` may be the same buffer.
        const Block cipher = load(in + off);
        const Block plain = xor_blocks(decrypt_block(xkey, cipher), chain);
        chain = cipher;
        if (len - off >= 8) {
            store(out + off, plain);
        } else {
            unsigned char last[8];
            store(last, plain);
            std::memcpy(out + off, last, static_cast<size_t>(len - off));
        }
    }
    store(iv, chain);
}
