// SPDX-License-Identifier: Apache-2.0
// AES-CBC on the ARMv8 AES instructions in 32-bit ARM state. Compiled into
// every 32-bit ARM build through a target pragma, so the rest of the
// library keeps the baseline instruction set; aes.cpp calls it only where
// the kernel reports the instructions.
#include "crypto/aes_hw.h"

#if ECPKI_AES_ARM

#include <arm_neon.h>

#pragma GCC push_options
#pragma GCC target("arch=armv8-a+crypto")

namespace ecpki::crypto {

// AESE and AESD add the round key before SubBytes and ShiftRows, so the
// x86 order shifts by one key: rounds - 1 full rounds, one without
// MixColumns, and the last key added alone.

void armv8_aes_decryption_keys(const unsigned char* enc, uint32_t rounds, unsigned char* dec) {
    vst1q_u8(dec, vld1q_u8(enc + 16 * rounds));
    for (uint32_t i = 1; i < rounds; ++i) vst1q_u8(dec + 16 * i, vaesimcq_u8(vld1q_u8(enc + 16 * (rounds - i))));
    vst1q_u8(dec + 16 * rounds, vld1q_u8(enc));
}

void armv8_aes_cbc_encrypt(const unsigned char* enc, uint32_t rounds, unsigned char iv[16],
                           const unsigned char* in, unsigned char* out, size_t blocks) {
    uint8x16_t k[15];
    for (uint32_t i = 0; i <= rounds; ++i) k[i] = vld1q_u8(enc + 16 * i);
    uint8x16_t chain = vld1q_u8(iv);
    for (; blocks > 0; --blocks, in += 16, out += 16) {
        uint8x16_t s = veorq_u8(vld1q_u8(in), chain);
        for (uint32_t r = 0; r + 1 < rounds; ++r) s = vaesmcq_u8(vaeseq_u8(s, k[r]));
        chain = veorq_u8(vaeseq_u8(s, k[rounds - 1]), k[rounds]);
        vst1q_u8(out, chain);
    }
    vst1q_u8(iv, chain);
    for (auto& v : k) v = vdupq_n_u8(0);
    __asm__ __volatile__("" : : "r"(k) : "memory");
}

void armv8_aes_cbc_decrypt(const unsigned char* dec, uint32_t rounds, unsigned char iv[16],
                           const unsigned char* in, unsigned char* out, size_t blocks) {
    uint8x16_t k[15];
    for (uint32_t i = 0; i <= rounds; ++i) k[i] = vld1q_u8(dec + 16 * i);
    uint8x16_t chain = vld1q_u8(iv);
    for (; blocks >= 2; blocks -= 2, in += 32, out += 32) {
        const uint8x16_t c0 = vld1q_u8(in), c1 = vld1q_u8(in + 16);
        uint8x16_t s0 = c0, s1 = c1;
        for (uint32_t r = 0; r + 1 < rounds; ++r) {
            s0 = vaesimcq_u8(vaesdq_u8(s0, k[r]));
            s1 = vaesimcq_u8(vaesdq_u8(s1, k[r]));
        }
        s0 = veorq_u8(vaesdq_u8(s0, k[rounds - 1]), k[rounds]);
        s1 = veorq_u8(vaesdq_u8(s1, k[rounds - 1]), k[rounds]);
        vst1q_u8(out, veorq_u8(s0, chain));
        vst1q_u8(out + 16, veorq_u8(s1, c0));
        chain = c1;
    }
    for (; blocks > 0; --blocks, in += 16, out += 16) {
        const uint8x16_t c = vld1q_u8(in);
        uint8x16_t s = c;
        for (uint32_t r = 0; r + 1 < rounds; ++r) s = vaesimcq_u8(vaesdq_u8(s, k[r]));
        vst1q_u8(out, veorq_u8(veorq_u8(vaesdq_u8(s, k[rounds - 1]), k[rounds]), chain));
        chain = c;
    }
    vst1q_u8(iv, chain);
    for (auto& v : k) v = vdupq_n_u8(0);
    __asm__ __volatile__("" : : "r"(k) : "memory");
}

}  // namespace ecpki::crypto

#pragma GCC pop_options

#endif
