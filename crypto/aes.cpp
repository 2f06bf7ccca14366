// SPDX-License-Identifier: Apache-2.0
// AES key expansion, the bitsliced portable cipher, and the run-time choice
// of the processor's AES instructions.
//
// The portable code keeps two blocks as eight 32-bit bit planes: bit p of
// plane b is bit b of the state byte at position p, where byte (row r,
// column c) of block k sits at p = 16k + 4r + c. SubBytes is a Boolean
// circuit over the planes, ShiftRows rotates the 4-bit row groups, and
// MixColumns rotates rows within each 16-bit half, so nothing indexes memory
// or branches by key or data.
#include "crypto/aes.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "crypto/aes_hw.h"
#include "crypto/bytes.h"

#if ECPKI_AES_X86
#include <cpuid.h>
#elif ECPKI_AES_ARM
#include <sys/auxv.h>
#endif

namespace ecpki::crypto {
namespace {

// ---- the S-box as a circuit (the 113-gate circuit of Boyar and Peralta:
// a linear layer, the GF(2^8) inversion in a shared non-linear core, and an
// output layer that folds in the affine map). U0 and S0 are the most
// significant bits, that is planes 7.

void sub_bytes(uint32_t q[8]) {
    const uint32_t U0 = q[7], U1 = q[6], U2 = q[5], U3 = q[4], U4 = q[3], U5 = q[2], U6 = q[1], U7 = q[0];

    const uint32_t T1 = U0 ^ U3, T2 = U0 ^ U5, T3 = U0 ^ U6, T4 = U3 ^ U5, T5 = U4 ^ U6, T6 = T1 ^ T5,
                   T7 = U1 ^ U2, T8 = U7 ^ T6, T9 = U7 ^ T7, T10 = T6 ^ T7, T11 = U1 ^ U5, T12 = U2 ^ U5,
                   T13 = T3 ^ T4, T14 = T6 ^ T11, T15 = T5 ^ T11, T16 = T5 ^ T12, T17 = T9 ^ T16,
                   T18 = U3 ^ U7, T19 = T7 ^ T18, T20 = T1 ^ T19, T21 = U6 ^ U7, T22 = T7 ^ T21,
                   T23 = T2 ^ T22, T24 = T2 ^ T10, T25 = T20 ^ T17, T26 = T3 ^ T16, T27 = T1 ^ T12;

    const uint32_t M1 = T13 & T6, M2 = T23 & T8, M3 = T14 ^ M1, M4 = T19 & U7, M5 = M4 ^ M1, M6 = T3 & T16,
                   M7 = T22 & T9, M8 = T26 ^ M6, M9 = T20 & T17, M10 = M9 ^ M6, M11 = T1 & T15,
                   M12 = T4 & T27, M13 = M12 ^ M11, M14 = T2 & T10, M15 = M14 ^ M11, M16 = M3 ^ M2,
                   M17 = M5 ^ T24, M18 = M8 ^ M7, M19 = M10 ^ M15, M20 = M16 ^ M13, M21 = M17 ^ M15,
                   M22 = M18 ^ M13, M23 = M19 ^ T25, M24 = M22 ^ M23, M25 = M22 & M20, M26 = M21 ^ M25,
                   M27 = M20 ^ M21, M28 = M23 ^ M25, M29 = M28 & M27, M30 = M26 & M24, M31 = M20 & M23,
                   M32 = M27 & M31, M33 = M27 ^ M25, M34 = M21 & M22, M35 = M24 & M34, M36 = M24 ^ M25,
                   M37 = M21 ^ M29, M38 = M32 ^ M33, M39 = M23 ^ M30, M40 = M35 ^ M36, M41 = M38 ^ M40,
                   M42 = M37 ^ M39, M43 = M37 ^ M38, M44 = M39 ^ M40, M45 = M42 ^ M41, M46 = M44 & T6,
                   M47 = M40 & T8, M48 = M39 & U7, M49 = M43 & T16, M50 = M38 & T9, M51 = M37 & T17,
                   M52 = M42 & T15, M53 = M45 & T27, M54 = M41 & T10, M55 = M44 & T13, M56 = M40 & T23,
                   M57 = M39 & T19, M58 = M43 & T3, M59 = M38 & T22, M60 = M37 & T20, M61 = M42 & T1,
                   M62 = M45 & T4, M63 = M41 & T2;

    const uint32_t L0 = M61 ^ M62, L1 = M50 ^ M56, L2 = M46 ^ M48, L3 = M47 ^ M55, L4 = M54 ^ M58,
                   L5 = M49 ^ M61, L6 = M62 ^ L5, L7 = M46 ^ L3, L8 = M51 ^ M59, L9 = M52 ^ M53,
                   L10 = M53 ^ L4, L11 = M60 ^ L2, L12 = M48 ^ M51, L13 = M50 ^ L0, L14 = M52 ^ M61,
                   L15 = M55 ^ L1, L16 = M56 ^ L0, L17 = M57 ^ L1, L18 = M58 ^ L8, L19 = M63 ^ L4,
                   L20 = L0 ^ L1, L21 = L1 ^ L7, L22 = L3 ^ L12, L23 = L18 ^ L2, L24 = L15 ^ L9,
                   L25 = L6 ^ L10, L26 = L7 ^ L9, L27 = L8 ^ L10, L28 = L11 ^ L14, L29 = L11 ^ L17;

    q[7] = L6 ^ L24;
    q[6] = ~(L16 ^ L26);
    q[5] = ~(L19 ^ L28);
    q[4] = L6 ^ L21;
    q[3] = L20 ^ L22;
    q[2] = L25 ^ L29;
    q[1] = ~(L13 ^ L27);
    q[0] = ~(L6 ^ L23);
}

// The inverse affine map of the S-box, y -> A^-1(y ^ 0x63): bit i of the
// result is y(i+2) ^ y(i+5) ^ y(i+7) ^ bit i of 0x05. The inverse S-box is
// this map, the S-box, and this map again (the S-box is A(x^-1) ^ 0x63).
void inverse_affine(uint32_t q[8]) {
    uint32_t t[8];
    for (int i = 0; i < 8; ++i) t[i] = q[(i + 2) & 7] ^ q[(i + 5) & 7] ^ q[(i + 7) & 7];
    t[0] = ~t[0];
    t[2] = ~t[2];
    std::memcpy(q, t, sizeof t);
}

void inv_sub_bytes(uint32_t q[8]) {
    inverse_affine(q);
    sub_bytes(q);
    inverse_affine(q);
}

// Row r of each block is the 4-bit group at bits 4r of each 16-bit half.
inline uint32_t shift_rows_plane(uint32_t x) {
    return (x & 0x000F000Fu)                                                   // row 0 stays
           | ((x >> 1) & 0x00700070u) | ((x << 3) & 0x00800080u)               // row 1: column c takes c+1
           | ((x >> 2) & 0x03000300u) | ((x << 2) & 0x0C000C00u)               // row 2: c takes c+2
           | ((x >> 3) & 0x10001000u) | ((x << 1) & 0xE000E000u);              // row 3: c takes c+3
}

inline uint32_t inv_shift_rows_plane(uint32_t x) {
    return (x & 0x000F000Fu) | ((x << 1) & 0x00E000E0u) | ((x >> 3) & 0x00100010u) |
           ((x >> 2) & 0x03000300u) | ((x << 2) & 0x0C000C00u) | ((x << 3) & 0x80008000u) |
           ((x >> 1) & 0x70007000u);
}

// Row r takes row r+1 (r+2) of the same column: a rotation of each 16-bit
// half by 4 (8) bits.
inline uint32_t next_row(uint32_t x) { return ((x >> 4) & 0x0FFF0FFFu) | ((x << 12) & 0xF000F000u); }
inline uint32_t row_after_next(uint32_t x) { return ((x >> 8) & 0x00FF00FFu) | ((x << 8) & 0xFF00FF00u); }

void shift_rows(uint32_t q[8]) {
    for (int i = 0; i < 8; ++i) q[i] = shift_rows_plane(q[i]);
}
void inv_shift_rows(uint32_t q[8]) {
    for (int i = 0; i < 8; ++i) q[i] = inv_shift_rows_plane(q[i]);
}

// Multiplication by x in GF(2^8) mod x^8 + x^4 + x^3 + x + 1, on planes.
void times_x(const uint32_t a[8], uint32_t out[8]) {
    const uint32_t top = a[7];
    out[7] = a[6];
    out[6] = a[5];
    out[5] = a[4];
    out[4] = a[3] ^ top;
    out[3] = a[2] ^ top;
    out[2] = a[1];
    out[1] = a[0] ^ top;
    out[0] = top;
}

// b_r = 2 a_r ^ 3 a_(r+1) ^ a_(r+2) ^ a_(r+3)
//     = 2 (a_r ^ a_(r+1)) ^ a_(r+1) ^ a_(r+2) ^ a_(r+3).
void mix_columns(uint32_t q[8]) {
    uint32_t t[8], d[8];
    for (int i = 0; i < 8; ++i) t[i] = q[i] ^ next_row(q[i]);
    times_x(t, d);
    for (int i = 0; i < 8; ++i) q[i] = d[i] ^ next_row(q[i]) ^ row_after_next(t[i]);
}

// The inverse matrix {0e 0b 0d 09} is {02 03 01 01} times {05 00 04 00}:
// a_r ^= 4 (a_r ^ a_(r+2)), then MixColumns.
void inv_mix_columns(uint32_t q[8]) {
    uint32_t t[8], x2[8], x4[8];
    for (int i = 0; i < 8; ++i) t[i] = q[i] ^ row_after_next(q[i]);
    times_x(t, x2);
    times_x(x2, x4);
    for (int i = 0; i < 8; ++i) q[i] ^= x4[i];
    mix_columns(q);
}

inline void add_round_key(uint32_t q[8], const uint32_t k[8]) {
    for (int i = 0; i < 8; ++i) q[i] ^= k[i];
}

// Position of byte i (FIPS-197 order: column-major) of block k.
constexpr unsigned position(unsigned k, unsigned i) { return 16 * k + 4 * (i & 3) + (i >> 2); }

// Two blocks (32 bytes) to planes and back.
void to_planes(const unsigned char* in, uint32_t q[8]) {
    for (int b = 0; b < 8; ++b) q[b] = 0;
    for (unsigned k = 0; k < 2; ++k)
        for (unsigned i = 0; i < 16; ++i) {
            const uint32_t v = in[16 * k + i];
            const unsigned p = position(k, i);
            for (unsigned b = 0; b < 8; ++b) q[b] |= ((v >> b) & 1u) << p;
        }
}

void from_planes(const uint32_t q[8], unsigned char* out) {
    for (unsigned k = 0; k < 2; ++k)
        for (unsigned i = 0; i < 16; ++i) {
            const unsigned p = position(k, i);
            uint32_t v = 0;
            for (unsigned b = 0; b < 8; ++b) v |= ((q[b] >> p) & 1u) << b;
            out[16 * k + i] = static_cast<unsigned char>(v);
        }
}

// Two blocks through the cipher and its inverse.
void encrypt2(const AesKey& key, const unsigned char in[32], unsigned char out[32]) {
    uint32_t q[8];
    to_planes(in, q);
    add_round_key(q, key.planes[0]);
    for (uint32_t r = 1; r < key.rounds; ++r) {
        sub_bytes(q);
        shift_rows(q);
        mix_columns(q);
        add_round_key(q, key.planes[r]);
    }
    sub_bytes(q);
    shift_rows(q);
    add_round_key(q, key.planes[key.rounds]);
    from_planes(q, out);
    wipe(q, sizeof q);
}

void decrypt2(const AesKey& key, const unsigned char in[32], unsigned char out[32]) {
    uint32_t q[8];
    to_planes(in, q);
    add_round_key(q, key.planes[key.rounds]);
    for (uint32_t r = key.rounds - 1; r > 0; --r) {
        inv_shift_rows(q);
        inv_sub_bytes(q);
        add_round_key(q, key.planes[r]);
        inv_mix_columns(q);
    }
    inv_shift_rows(q);
    inv_sub_bytes(q);
    add_round_key(q, key.planes[0]);
    from_planes(q, out);
    wipe(q, sizeof q);
}

// SubWord of the key expansion: the four bytes of w through the circuit.
uint32_t sub_word(uint32_t w) {
    uint32_t q[8];
    for (unsigned b = 0; b < 8; ++b) {
        q[b] = 0;
        for (unsigned j = 0; j < 4; ++j) q[b] |= ((w >> (8 * j + b)) & 1u) << j;
    }
    sub_bytes(q);
    uint32_t r = 0;
    for (unsigned b = 0; b < 8; ++b)
        for (unsigned j = 0; j < 4; ++j) r |= ((q[b] >> j) & 1u) << (8 * j + b);
    wipe(q, sizeof q);
    return r;
}

// ---- the run-time choice

constexpr uint32_t kChosen = 0x80000000u;
// Every thread that finds no choice computes the same one, so the race on
// the first store is harmless and relaxed ordering suffices.
std::atomic<uint32_t> g_impl{0};

bool forced_portable() {
    const char* value = std::getenv("ECPKI_CPU_FEATURES");
    return value != nullptr && std::strcmp(value, "portable") == 0;
}

}  // namespace

AesImpl aes_detect() {
#if ECPKI_AES_X86
    unsigned int a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_AES) != 0 && (d & bit_SSE2) != 0)
        return AesImpl::x86_aesni;
#elif ECPKI_AES_ARM
    // The 32-bit ARM kernel's HWCAP_NEON and HWCAP2_AES bits.
    constexpr unsigned long kHwcapNeon = 1ul << 12;
    constexpr unsigned long kHwcap2Aes = 1ul << 0;
    if ((getauxval(AT_HWCAP) & kHwcapNeon) != 0 && (getauxval(AT_HWCAP2) & kHwcap2Aes) != 0)
        return AesImpl::armv8;
#endif
    return AesImpl::portable;
}

AesImpl aes_impl() {
    const uint32_t stored = g_impl.load(std::memory_order_relaxed);
    if ((stored & kChosen) != 0) return static_cast<AesImpl>(stored & ~kChosen);
    const AesImpl chosen = forced_portable() ? AesImpl::portable : aes_detect();
    g_impl.store(static_cast<uint32_t>(chosen) | kChosen, std::memory_order_relaxed);
    return chosen;
}

AesImpl aes_impl_override(AesImpl wanted) {
    const AesImpl before = aes_impl();
    const AesImpl use = wanted == aes_detect() ? wanted : AesImpl::portable;
    g_impl.store(static_cast<uint32_t>(use) | kChosen, std::memory_order_relaxed);
    return before;
}

bool aes_set_key(AesKey& key, const unsigned char* bytes, size_t length) {
    if (length != 16 && length != 24 && length != 32) return false;
    const uint32_t nk = static_cast<uint32_t>(length / 4), rounds = nk + 6, words = 4 * (rounds + 1);
    uint32_t w[60];
    for (uint32_t i = 0; i < nk; ++i) w[i] = load_be32(bytes + 4 * i);
    uint32_t rcon = 1;
    for (uint32_t i = nk; i < words; ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            t = sub_word(rotl32(t, 8)) ^ (rcon << 24);
            rcon = (rcon << 1) ^ (0x11Bu & (0u - (rcon >> 7)));
        } else if (nk > 6 && i % nk == 4) {
            t = sub_word(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    std::memset(&key, 0, sizeof key);
    key.rounds = rounds;
    for (uint32_t i = 0; i < words; ++i) store_be32(key.enc + 4 * i, w[i]);
    wipe(w, sizeof w);

    key.impl = aes_impl();
#if ECPKI_AES_X86
    if (key.impl == AesImpl::x86_aesni) aesni_decryption_keys(key.enc, rounds, key.dec);
#endif
#if ECPKI_AES_ARM
    if (key.impl == AesImpl::armv8) armv8_aes_decryption_keys(key.enc, rounds, key.dec);
#endif
    if (key.impl == AesImpl::portable) {
        // Both blocks of the planes take the same round key.
        unsigned char twice[32];
        for (uint32_t r = 0; r <= rounds; ++r) {
            std::memcpy(twice, key.enc + 16 * r, 16);
            std::memcpy(twice + 16, key.enc + 16 * r, 16);
            to_planes(twice, key.planes[r]);
        }
        wipe(twice, sizeof twice);
    }
    return true;
}

void aes_clear(AesKey& key) { wipe(&key, sizeof key); }

void aes_cbc_encrypt(const AesKey& key, unsigned char iv[16], const unsigned char* in, unsigned char* out,
                     size_t blocks) {
    if (blocks == 0) return;
#if ECPKI_AES_X86
    if (key.impl == AesImpl::x86_aesni) return aesni_cbc_encrypt(key.enc, key.rounds, iv, in, out, blocks);
#endif
#if ECPKI_AES_ARM
    if (key.impl == AesImpl::armv8) return armv8_aes_cbc_encrypt(key.enc, key.rounds, iv, in, out, blocks);
#endif
    // Each block needs the one before: the second half of the planes idles.
    unsigned char pair[32] = {};
    for (size_t n = 0; n < blocks; ++n, in += 16, out += 16) {
        for (int i = 0; i < 16; ++i) pair[i] = static_cast<unsigned char>(in[i] ^ iv[i]);
        encrypt2(key, pair, pair);
        std::memcpy(out, pair, 16);
        std::memcpy(iv, pair, 16);
    }
    wipe(pair, sizeof pair);
}

void aes_cbc_decrypt(const AesKey& key, unsigned char iv[16], const unsigned char* in, unsigned char* out,
                     size_t blocks) {
    if (blocks == 0) return;
#if ECPKI_AES_X86
    if (key.impl == AesImpl::x86_aesni) return aesni_cbc_decrypt(key.dec, key.rounds, iv, in, out, blocks);
#endif
#if ECPKI_AES_ARM
    if (key.impl == AesImpl::armv8) return armv8_aes_cbc_decrypt(key.dec, key.rounds, iv, in, out, blocks);
#endif
    unsigned char pair[32], cipher[32], plain[32];
    while (blocks > 0) {
        const size_t n = blocks >= 2 ? 2 : 1;
        std::memset(pair, 0, sizeof pair);
        std::memcpy(pair, in, 16 * n);
        std::memcpy(cipher, in, 16 * n);
        decrypt2(key, pair, plain);
        for (int i = 0; i < 16; ++i) plain[i] ^= iv[i];
        if (n == 2)
            for (int i = 0; i < 16; ++i) plain[16 + i] ^= cipher[i];
        std::memcpy(out, plain, 16 * n);
        std::memcpy(iv, cipher + 16 * (n - 1), 16);
        in += 16 * n;
        out += 16 * n;
        blocks -= n;
    }
    wipe(plain, sizeof plain);
    wipe(pair, sizeof pair);
}

void aes_encrypt_block(const AesKey& key, const unsigned char in[16], unsigned char out[16]) {
    unsigned char iv[16] = {};
    aes_cbc_encrypt(key, iv, in, out, 1);
}

void aes_decrypt_block(const AesKey& key, const unsigned char in[16], unsigned char out[16]) {
    unsigned char iv[16] = {};
    aes_cbc_decrypt(key, iv, in, out, 1);
}

unsigned char aes_sbox_portable(unsigned char x) {
    uint32_t q[8];
    for (unsigned b = 0; b < 8; ++b) q[b] = (x >> b) & 1u;
    sub_bytes(q);
    unsigned v = 0;
    for (unsigned b = 0; b < 8; ++b) v |= (q[b] & 1u) << b;
    return static_cast<unsigned char>(v);
}

unsigned char aes_inv_sbox_portable(unsigned char x) {
    uint32_t q[8];
    for (unsigned b = 0; b < 8; ++b) q[b] = (x >> b) & 1u;
    inv_sub_bytes(q);
    unsigned v = 0;
    for (unsigned b = 0; b < 8; ++b) v |= (q[b] & 1u) << b;
    return static_cast<unsigned char>(v);
}

}  // namespace ecpki::crypto
