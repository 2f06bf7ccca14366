// SPDX-License-Identifier: Apache-2.0
// AES on the processor's instructions: x86 AES-NI, ARMv8 AES in 32-bit ARM
// state. Each function may run only where aes_detect() reports its code;
// aes.cpp chooses between these and the bitsliced code.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define ECPKI_AES_X86 1
#else
#define ECPKI_AES_X86 0
#endif
#if defined(__arm__) && defined(__linux__)
#define ECPKI_AES_ARM 1
#else
#define ECPKI_AES_ARM 0
#endif

namespace ecpki::crypto {

// `enc` holds rounds + 1 round keys of 16 bytes (FIPS-197 order); `dec`
// the keys of the equivalent inverse cipher that *_decryption_keys makes.
#if ECPKI_AES_X86
void aesni_decryption_keys(const unsigned char* enc, uint32_t rounds, unsigned char* dec);
void aesni_cbc_encrypt(const unsigned char* enc, uint32_t rounds, unsigned char iv[16], const unsigned char* in,
                       unsigned char* out, size_t blocks);
void aesni_cbc_decrypt(const unsigned char* dec, uint32_t rounds, unsigned char iv[16], const unsigned char* in,
                       unsigned char* out, size_t blocks);
#endif
#if ECPKI_AES_ARM
void armv8_aes_decryption_keys(const unsigned char* enc, uint32_t rounds, unsigned char* dec);
void armv8_aes_cbc_encrypt(const unsigned char* enc, uint32_t rounds, unsigned char iv[16],
                           const unsigned char* in, unsigned char* out, size_t blocks);
void armv8_aes_cbc_decrypt(const unsigned char* dec, uint32_t rounds, unsigned char iv[16],
                           const unsigned char* in, unsigned char* out, size_t blocks);
#endif

}  // namespace ecpki::crypto
