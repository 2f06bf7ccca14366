// SPDX-License-Identifier: Apache-2.0
// What the PKCS#12 reader and writer of the companion library share: the
// forms a password takes, the password-based encryption schemes of other
// systems' files (their AlgorithmIdentifier, decryption and, for PBES2,
// encryption), and BMPString text. Internal to the companion library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/digest.h"
#include "der/reader.h"

// The iteration cap of the core's PKCS#12 reader, passed by the build to
// the companion library as well.
#ifndef ECPKI_MAX_ITERATIONS
#define ECPKI_MAX_ITERATIONS 1048576
#endif

namespace ecpki::ext {
class Sink;
}

namespace ecpki::ext::p12 {

using Bytes = std::span<const uint8_t>;

inline constexpr uint32_t kMaxIterations = ECPKI_MAX_ITERATIONS;
// Password bytes taken (as UTF-8 they give at most as many UTF-16 units).
inline constexpr size_t kMaxPassword = 255;

// The forms of one password. PBKDF2 takes the bytes as given; the PKCS#12
// derivation a BMPString with its terminator, and a file may have been
// made with either of two: the text's characters as UTF-8 (OpenSSL 1.1 and
// later, Windows, Java) or each byte as one character (older writers and
// the core's). A null or empty password is both the null password (no
// BMP bytes) and the empty one (the terminator alone).
struct Password {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    uint8_t bmp[2][2 * kMaxPassword + 2];
    size_t bmp_length[2] = {0, 0};
    int forms = 0;
};

// ECPKI_OK, or ECPKI_E_ARGUMENT when the text is longer than kMaxPassword.
int make_password(const char* text, Password& pw);
void clear_password(Password& pw);

// UTF-8 text to UTF-16BE (surrogate pairs above U+FFFF). False when the text
// is not valid UTF-8 or does not fit `cap` bytes; `length` gets the bytes.
bool utf8_to_bmp(const uint8_t* text, size_t text_len, uint8_t* out, size_t cap, size_t& length);
// UTF-16BE to UTF-8, one trailing U+0000 dropped. False for an odd length,
// an unpaired surrogate or another U+0000; `length` gets the size needed
// even when it exceeds cap (nothing is written then).
bool bmp_to_utf8(Bytes bmp, uint8_t* out, size_t cap, size_t& length);

enum class Cipher : uint8_t { rc2_40, rc2_128, des_ede3, des_ede2, aes128, aes192, aes256 };

// One parsed encryption AlgorithmIdentifier.
struct Pbe {
    bool pbes2 = false;       // else a PKCS#12 scheme (SHA-1 derivation)
    bool scrypt = false;      // PBES2 with scrypt in place of PBKDF2
    uint64_t scrypt_n = 0;
    uint32_t scrypt_r = 0, scrypt_p = 0;
    Cipher cipher = Cipher::des_ede3;
    crypto::HashAlg prf = crypto::HashAlg::sha1;  // PBKDF2's HMAC
    Bytes salt;
    Bytes iv;  // PBES2 only
    uint32_t iterations = 0;
    const char* name = nullptr;  // e.g. "PBES2 (PBKDF2 HMAC-SHA256, AES-256-CBC)"
};

// Reads the AlgorithmIdentifier element `alg` (whole). ECPKI_OK;
// ECPKI_E_P12_UNSUPPORTED with the algorithm named in `what`;
// ECPKI_E_P12_ITERATIONS for a count above the cap; ECPKI_E_P12_WORK for
// scrypt parameters above ECPKI_SCRYPT_MAX_MEMORY; ECPKI_E_P12_DAMAGED.
int parse_pbe(Bytes alg, Pbe& pbe, char* what, size_t what_cap);

// Decrypts `cipher` (whole blocks) into `out` (room for cipher.size()) with
// BMP form `form` of the password (PKCS#12 schemes) or its bytes (PBES2),
// and removes the padding. ECPKI_OK; ECPKI_E_P12_PASSWORD when the padding
// is not what the right key gives; ECPKI_E_P12_DAMAGED when the length is
// no whole number of blocks.
int pbe_decrypt(const Pbe& pbe, const Password& pw, int form, Bytes cipher, uint8_t* out, size_t& out_len);

// CBC decryption of whole blocks with a key and IV of the cipher's sizes,
// the padding checked and removed: what pbe_decrypt does after its
// derivation, for schemes that derive otherwise.
int cbc_decrypt(Cipher c, const uint8_t* key, const uint8_t* iv, Bytes cipher, uint8_t* out, size_t& out_len);

// The key and block sizes of a cipher.
size_t cipher_key_size(Cipher c);
size_t cipher_block_size(Cipher c);

// A non-negative INTEGER element.
void put_integer(Sink& s, uint32_t v);

// The AlgorithmIdentifier that pbes2_encrypt's output needs: PBES2 {
// PBKDF2 { salt, count, HMAC-SHA256 }, AES-256-CBC { iv } }.
void pbes2_algorithm(Sink& s, Bytes salt, Bytes iv, uint32_t iterations);
// The PBES2 keys of up to four schemes of one PRF derived side by side
// (keys[i] for pbes[i], its cipher's key size), so that a reader can
// derive those it will need at once. False (keys not to be used) for
// another scheme, mixed PRFs or a refused derivation.
bool pbes2_derive_many(const Pbe* const* pbes, size_t count, const Password& pw, uint8_t (*keys)[32]);

// pbe_decrypt for a PBES2 scheme whose key was derived already.
int pbe_decrypt_with_key(const Pbe& pbe, const uint8_t (&key)[32], Bytes cipher, uint8_t* out, size_t& out_len);

// PBES2 encryption with PBKDF2-HMAC-SHA256 and AES-256-CBC: `in` padded
// and encrypted in place in `buf` (which holds in_len bytes and has room
// for the padding). Returns the ciphertext length.
size_t pbes2_encrypt(const uint8_t* password, size_t password_len, Bytes salt, Bytes iv, uint32_t iterations,
                     uint8_t* buf, size_t in_len);

// The PKCS#12 derivation's MAC key and the MAC over `data`.
bool p12_mac(crypto::HashAlg alg, const uint8_t* bmp, size_t bmp_len, Bytes salt, uint32_t iterations, Bytes data,
             uint8_t* mac);

// The derivation work (crypto/kdf_work.h) of pbe_decrypt with BMP form
// `form`, and of p12_mac with a BMP password of bmp_len bytes.
uint64_t pbe_work(const Pbe& pbe, const Password& pw, int form);
uint64_t mac_work(crypto::HashAlg alg, size_t bmp_len, size_t salt_len, uint32_t iterations);

// Reads a positive INTEGER element's content as an iteration count.
// ECPKI_OK; ECPKI_E_P12_ITERATIONS above the cap; ECPKI_E_P12_DAMAGED for
// zero, a negative number or a malformed integer.
int read_count(const der::Element& e, uint32_t& count);

// Takes the next element when it has `tag` (the reader's own step).
inline bool take(der::Reader& r, uint8_t tag, der::Element& e) { return r.take(tag, e); }

}  // namespace ecpki::ext::p12
