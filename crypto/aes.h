// SPDX-License-Identifier: Apache-2.0
// AES-128/192/256 in CBC mode for the companion library's PKCS#12 files.
// The portable code is bitsliced (no table lookups and no branches on key
// or data); the processor's AES instructions (x86 AES-NI, ARMv8 AES in
// 32-bit ARM state) are used instead where the processor has them, chosen
// once per process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ecpki::crypto {

inline constexpr size_t kAesBlockSize = 16;

// Which code does the work.
enum class AesImpl : uint32_t { portable = 0, x86_aesni = 1, armv8 = 2 };

// An expanded key, for both directions. Holds key material: wipe() it when
// done (aes_clear).
struct AesKey {
    // The FIPS-197 round keys as bytes, round 0 first; for the hardware
    // code also the decryption keys of the equivalent inverse cipher.
    alignas(16) unsigned char enc[15 * 16];
    alignas(16) unsigned char dec[15 * 16];
    // The round keys in the portable code's bit-plane form.
    uint32_t planes[15][8];
    uint32_t rounds;  // 10, 12 or 14
    AesImpl impl;     // the code chosen when the key was set
};

// Expands a key of 16, 24 or 32 bytes. False (and nothing set) for any
// other length.
bool aes_set_key(AesKey& key, const unsigned char* bytes, size_t length);
void aes_clear(AesKey& key);

// CBC over `blocks` whole 16-byte blocks; `iv` is updated to the last
// ciphertext block, so consecutive calls continue one message. in and out
// may be the same buffer.
void aes_cbc_encrypt(const AesKey& key, unsigned char iv[16], const unsigned char* in, unsigned char* out,
                     size_t blocks);
void aes_cbc_decrypt(const AesKey& key, unsigned char iv[16], const unsigned char* in, unsigned char* out,
                     size_t blocks);

// Single blocks (the known-answer tests of FIPS-197).
void aes_encrypt_block(const AesKey& key, const unsigned char in[16], unsigned char out[16]);
void aes_decrypt_block(const AesKey& key, const unsigned char in[16], unsigned char out[16]);

// The code the next aes_set_key chooses: the processor's instructions when
// it has them and this build has code for them, else the portable code.
// The first call decides (ECPKI_CPU_FEATURES=portable in the environment
// forces the portable code); later calls return the same.
AesImpl aes_impl();
// What the processor offers, asked afresh.
AesImpl aes_detect();
// For tests: the next keys use `wanted` when the processor has it, else the
// portable code. Returns the choice that was in force.
AesImpl aes_impl_override(AesImpl wanted);

// The portable S-box (bitsliced circuit) on one byte, for the tests.
unsigned char aes_sbox_portable(unsigned char x);
unsigned char aes_inv_sbox_portable(unsigned char x);

}  // namespace ecpki::crypto
