// SPDX-License-Identifier: Apache-2.0
// AES-CBC on x86 AES-NI. The functions carry their own target attribute, so
// the rest of the library keeps the baseline instruction set; aes.cpp calls
// them only where cpuid reports AES-NI.
#include "crypto/aes_hw.h"

#if ECPKI_AES_X86

#include <emmintrin.h>
#include <wmmintrin.h>

// Prepares round keys for decryption and runs CBC in both directions on whole blocks. The
// decrypting function takes the keys that aesni_decryption_keys makes, so that must run first,
// while the encrypting one uses the plain round keys. Each CBC call copies its keys into a local
// array, carries the previous ciphertext block in `chain`, and clears the array before returning.
#define ECPKI_AESNI __attribute__((target("aes,sse2")))

namespace ecpki::crypto {
namespace {

// Callers pass plain byte pointers, so the unaligned load is needed.
ECPKI_AESNI inline __m128i load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
ECPKI_AESNI inline void store(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

ECPKI_AESNI void aesni_decryption_keys(const unsigned char* enc, uint32_t rounds, unsigned char* dec) {
    store(dec, load(enc + 16 * rounds));
    // The order reverses: with 10 rounds, slot 1 comes from key 9 and slot 9 from key 1. AESDEC
    // applies InvMixColumns before adding the key, so these middle keys need it too; the two end
    // keys do not. enc and dec must not overlap.
    for (uint32_t i = 1; i < rounds; ++i) store(dec + 16 * i, _mm_aesimc_si128(load(enc + 16 * (rounds - i))));
    store(dec + 16 * rounds, load(enc));
}

ECPKI_AESNI void aesni_cbc_encrypt(const unsigned char* enc, uint32_t rounds, unsigned char iv[16],
                                   const unsigned char* in, unsigned char* out, size_t blocks) {
    // Room for 14 rounds plus the initial key; a larger `rounds` would overrun it.
    __m128i k[15];
    for (uint32_t i = 0; i <= rounds; ++i) k[i] = load(enc + 16 * i);
    __m128i chain = load(iv);
    for (; blocks > 0; --blocks, in += 16, out += 16) {
        // AESENC adds its key at the end of a round, so key 0 goes in here.
        __m128i s = _mm_xor_si128(_mm_xor_si128(load(in), chain), k[0]);
        for (uint32_t r = 1; r < rounds; ++r) s = _mm_aesenc_si128(s, k[r]);
        chain = _mm_aesenclast_si128(s, k[rounds]);
        store(out, chain);
    }
    store(iv, chain);
    for (auto& v : k) v = _mm_setzero_si128();
    __asm__ __volatile__("" : : "r"(k) : "memory");
}

// Decryption has no chain between blocks, so four run side by side.
ECPKI_AESNI void aesni_cbc_decrypt(const unsigned char* dec, uint32_t rounds, unsigned char iv[16],
                                   const unsigned char* in, unsigned char* out, size_t blocks) {
    __m128i k[15];
    for (uint32_t i = 0; i <= rounds; ++i) k[i] = load(dec + 16 * i);
    __m128i chain = load(iv);
    for (; blocks >= 4; blocks -= 4, in += 64, out += 64) {
        // Keeping the ciphertext in locals lets out equal in: the stores below overwrite blocks
        // still needed for chaining.
        const __m128i c0 = load(in), c1 = load(in + 16), c2 = load(in + 32), c3 = load(in + 48);
        __m128i s0 = _mm_xor_si128(c0, k[0]), s1 = _mm_xor_si128(c1, k[0]), s2 = _mm_xor_si128(c2, k[0]),
                s3 = _mm_xor_si128(c3, k[0]);
        for (uint32_t r = 1; r < rounds; ++r) {
            s0 = _mm_aesdec_si128(s0, k[r]);
            s1 = _mm_aesdec_si128(s1, k[r]);
            s2 = _mm_aesdec_si128(s2, k[r]);
            s3 = _mm_aesdec_si128(s3, k[r]);
        }
        s0 = _mm_aesdeclast_si128(s0, k[rounds]);
        s1 = _mm_aesdeclast_si128(s1, k[rounds]);
        s2 = _mm_aesdeclast_si128(s2, k[rounds]);
        s3 = _mm_aesdeclast_si128(s3, k[rounds]);
        store(out, _mm_xor_si128(s0, chain));
        store(out + 16, _mm_xor_si128(s1, c0));
        store(out + 32, _mm_xor_si128(s2, c1));
        store(out + 48, _mm_xor_si128(s3, c2));
        chain = c3;
    }
    // Takes the zero to three blocks left over; 7 blocks make one pass of four and three here.
    for (; blocks > 0; --blocks, in += 16, out += 16) {
        const __m128i c = load(in);
        __m128i s = _mm_xor_si128(c, k[0]);
        for (uint32_t r = 1; r < rounds; ++r) s = _mm_aesdec_si128(s, k[r]);
        store(out, _mm_xor_si128(_mm_aesdeclast_si128(s, k[rounds]), chain));
        chain = c;
    }
    // With zero blocks, iv is written back unchanged.
    store(iv, chain);
    // The empty asm below takes k's address and clobbers memory, so this clearing is not dropped
    // as a dead store.
    for (auto& v : k) v = _mm_setzero_si128();
    __asm__ __volatile__("" : : "r"(k) : "memory");
}

}  // namespace ecpki::crypto

#endif
