// SPDX-License-Identifier: Apache-2.0
// Password-based encryption of the PKCS#12 bags: whole messages in CBC mode
// with PKCS#5 padding, RC2 for the certificate bag and three-key triple DES
// for the shrouded key. Keys and IVs come ready-made from the caller.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ecpki.h"
#include "crypto/bytes.h"

namespace {

// Encrypts and decrypts whole messages with RC2 or triple DES in CBC mode, adding and stripping
// the padding. Each exported function checks its arguments, then hands a temporary cipher object
// to the shared encrypt_padded or decrypt_padded template, which works in a heap buffer of its
// own. The temporary lives until that call returns, and its destructor then wipes the key
// schedules. The result is 1 on success and 0 for refused arguments, a failed allocation or, when
// decrypting, a bad last pad byte.
constexpr uint32_t kBlock = 8;
constexpr uint32_t kMaxLen = 0x7FFFFFFF;  // the CBC functions take signed lengths

// The two ciphers with their schedules, built for one call and wiped after it.
class Rc2 {
public:
    // Effective bits are the full key length, so a 5-byte key gives 40 bits. rc2_key_ok has to
    // pass first; it keeps the bit count within 1024.
    Rc2(const unsigned char* key, uint32_t key_len) {
        rc2_keyschedule(schedule_, key, key_len, static_cast<int>(8 * key_len));
    }
    ~Rc2() { ecpki::crypto::wipe(schedule_, sizeof schedule_); }
    // Copying is disabled so that no second copy of the schedule exists outside the object that
    // wipes it.
    Rc2(const Rc2&) = delete;
    Rc2& operator=(const Rc2&) = delete;

    void encrypt(const unsigned char* in, int len, const unsigned char* iv, unsigned char* out) const {
        rc2_encrypt_cbc(schedule_, in, len, iv, out);
    }
    // The IV is writable here, unlike in encrypt, which is why decrypt_padded passes a copy of the
    // caller's.
    void decrypt(const unsigned char* in, int len, unsigned char* iv, unsigned char* out) const {
        rc2_decrypt_cbc(schedule_, in, len, iv, out);
    }

private:
    uint16_t schedule_[64] = {};
};

class TripleDes {
public:
    // The schedules fit one direction only: mode 0 is passed for encryption and 1 for decryption,
    // so an object must be used for the direction it was built for.
    TripleDes(const unsigned char* key, int mode) { des3key(key, mode, first_, second_, third_); }
    ~TripleDes() {
        ecpki::crypto::wipe(first_, sizeof first_);
        ecpki::crypto::wipe(second_, sizeof second_);
        ecpki::crypto::wipe(third_, sizeof third_);
    }
    TripleDes(const TripleDes&) = delete;
    TripleDes& operator=(const TripleDes&) = delete;

    void encrypt(const unsigned char* in, int len, const unsigned char* iv, unsigned char* out) const {
        des_3key_encrypt_cbc(in, len, iv, out, first_, second_, third_);
    }
    void decrypt(const unsigned char* in, int len, unsigned char* iv, unsigned char* out) const {
        des_3key_decrypt_cbc(in, len, iv, out, first_, second_, third_);
    }

private:
    // One 32-word schedule for each of the three DES keys.
    uint32_t first_[32] = {}, second_[32] = {}, third_[32] = {};
};

// Pads a private copy of the input, so in is not modified and may be the same buffer as out. The
// caller must give out room for in_len rounded up to the next multiple of 8, always at least one
// byte more than in_len.
template <typename Cipher>
uint32_t encrypt_padded(const Cipher& cipher, const unsigned char* in, uint32_t in_len, const unsigned char* iv,
                        unsigned char* out, uint32_t* out_len) {
    // A full block is added when the input is already aligned: 13 bytes give r = 5, p = 3, total
    // 16, while 16 bytes give r = 0, p = 8, total 24. Empty input becomes one block of padding.
    const uint32_t r = in_len % kBlock, p = kBlock - r, total = in_len + p;
    auto* work = static_cast<unsigned char*>(std::malloc(total));
    if (work == nullptr) return 0;
    // An empty message may come with a null in, which must not reach memcpy.
    if (in_len != 0) std::memcpy(work, in, in_len);
    std::memset(work + in_len, static_cast<int>(p), p);
    cipher.encrypt(work, static_cast<int>(total), iv, out);
    *out_len = total;
    // The buffer holds the plaintext, so it is cleared before going back to the heap.
    ecpki::crypto::wipe(work, total);
    std::free(work);
    return 1;
}

// Decrypts aside with a copy of the IV, so that a refused ciphertext leaves
// out, out_len and iv as they were.
template <typename Cipher>
uint32_t decrypt_padded(const Cipher& cipher, const unsigned char* in, uint32_t in_len, unsigned char* iv,
                        unsigned char* out, uint32_t* out_len) {
    // decrypt_args_ok must have passed: in_len is then a nonzero multiple of 8, which makes
    // work[in_len - 1] valid and keeps in_len - p from wrapping.
    auto* work = static_cast<unsigned char*>(std::malloc(in_len));
    if (work == nullptr) return 0;
    unsigned char chain[kBlock];
    std::memcpy(chain, iv, kBlock);
    cipher.decrypt(in, static_cast<int>(in_len), chain, work);
    const uint32_t p = work[in_len - 1];  // only the last pad byte counts; 0 keeps the whole block
    uint32_t result = 0;
    // For a 16-byte message, a last byte of 3 yields 13 bytes, 0 yields all 16, and 9 is refused.
    if (p <= kBlock) {
        // A pad byte of 0 copies everything, so out needs room for the full in_len bytes.
        std::memcpy(out, work, in_len - p);
        *out_len = in_len - p;
        std::memcpy(iv, chain, kBlock);
        result = 1;
    }
    ecpki::crypto::wipe(chain, sizeof chain);
    ecpki::crypto::wipe(work, in_len);
    std::free(work);
    return result;
}

bool encrypt_args_ok(const unsigned char* in, uint32_t in_len, const unsigned char* iv, const unsigned char* key,
                     const unsigned char* out, const uint32_t* out_len) {
    // Leaving kBlock below the limit keeps the padded total within a signed int.
    return (in != nullptr || in_len == 0) && in_len <= kMaxLen - kBlock && iv != nullptr && key != nullptr &&
           out != nullptr && out_len != nullptr;
}

bool decrypt_args_ok(const unsigned char* in, uint32_t in_len, const unsigned char* iv, const unsigned char* key,
                     const unsigned char* out, const uint32_t* out_len) {
    // Empty input is refused because even an empty message encrypts to one block.
    return in != nullptr && in_len != 0 && in_len % kBlock == 0 && in_len <= kMaxLen && iv != nullptr &&
           key != nullptr && out != nullptr && out_len != nullptr;
}

// RC2 takes 1 to 128 key bytes; the effective key bits follow the key length.
bool rc2_key_ok(uint32_t key_len) { return key_len >= 1 && key_len <= 128; }

}  // namespace

// The unnamed argument after iv is ignored; iv must point to a full 8-byte block.
extern "C" ECPKI_API uint32_t p12_rc2_cbc_encrypt(const unsigned char* in, uint32_t in_len, const unsigned char* iv,
                                                  uint32_t, const unsigned char* key, uint32_t key_len,
                                                  unsigned char* out, uint32_t* out_len) {
    if (!encrypt_args_ok(in, in_len, iv, key, out, out_len) || !rc2_key_ok(key_len)) return 0;
    return encrypt_padded(Rc2(key, key_len), in, in_len, iv, out, out_len);
}

// On success iv is overwritten with the chaining copy, so a caller that needs the original IV
// again must keep its own.
extern "C" ECPKI_API uint32_t p12_rc2_cbc_decrypt(const unsigned char* in, uint32_t in_len, unsigned char* iv,
                                                  uint32_t, const unsigned char* key, uint32_t key_len,
                                                  unsigned char* out, uint32_t* out_len) {
    if (!decrypt_args_ok(in, in_len, iv, key, out, out_len) || !rc2_key_ok(key_len)) return 0;
    return decrypt_padded(Rc2(key, key_len), in, in_len, iv, out, out_len);
}

// Neither unnamed length is checked: key must point to 24 bytes, three DES keys of 8, and iv to 8.
extern "C" ECPKI_API uint32_t p12_3des_cbc_encrypt(const unsigned char* in, uint32_t in_len, const unsigned char* iv,
                                                   uint32_t, const unsigned char* key, uint32_t,
                                                   unsigned char* out, uint32_t* out_len) {
    if (!encrypt_args_ok(in, in_len, iv, key, out, out_len)) return 0;
    return encrypt_padded(TripleDes(key, 0), in, in_len, iv, out, out_len);
}

extern "C" ECPKI_API uint32_t p12_3des_cbc_decrypt(const unsigned char* in, uint32_t in_len, unsigned char* iv,
                                                   uint32_t, const unsigned char* key, uint32_t,
                                                   unsigned char* out, uint32_t* out_len) {
    if (!decrypt_args_ok(in, in_len, iv, key, out, out_len)) return 0;
    return decrypt_padded(TripleDes(key, 1), in, in_len, iv, out, out_len);
}
