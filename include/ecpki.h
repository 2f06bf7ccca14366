/*
 * ecpki: elliptic-curve PKI for embedded Linux. SM2 and ECC-192 X.509
 * certificates, EC private keys, password-protected PKCS#12 and PEM files.
 *
 * The one public header: every exported function, type and data object.
 * Plain C99, usable from C and C++. Results are integers chosen per function;
 * each declaration says what it returns. Output buffers belong to the caller
 * and carry no capacity: each declaration says how much room it needs.
 * Elliptic-curve arithmetic is done by the host's crypto device
 * (see crypto_device.h).
 */
#ifndef ECPKI_H
#define ECPKI_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#if defined(__GNUC__)
#define ECPKI_API __attribute__((visibility("default")))
#else
#define ECPKI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ===================================================================== */
/* Shared types                                                          */
/* ===================================================================== */

/* One DER element inside a caller's buffer: the size of the whole element
 * (identifier, length and content octets) and the address of its identifier
 * octet. Empty when length is 0 and start is null. Owns nothing. */
typedef struct DerField {
    uint32_t length;
    unsigned char *start;
} DerField;

/* One DER element described by its contents: the number of content octets
 * and the address of the first one. Empty when zero. Owns nothing. */
typedef struct DerContent {
    uint32_t length;
    unsigned char *start;
} DerContent;

/* ===================================================================== */
/* DER primitives and object identifiers                                 */
/* ===================================================================== */

/* DER writers. Every writer takes the output position as a cursor: it
 * writes at *cursor and advances *cursor past what it wrote. A null cursor
 * (or a cursor holding null) asks for the size alone and writes nothing.
 * The writers do not know how much room is left: size the output from the
 * sizes they report. Lengths and counts are non-negative and below 2^31. */

/* Size of a whole element (identifier, length and content octets) with
 * `length` content octets, tag code `tag` and constructed flag
 * `constructed`; the flag 2 with length 0 sizes the indefinite form with
 * its end-of-contents octets. Size context-tagged elements with tag 16. */
ECPKI_API int32_t Der_Obj_Len(int32_t length, int32_t tag, int32_t constructed);

/* Writes the definite length octets of `length` (1 to 5 octets). */
ECPKI_API void Der_Put_Len(unsigned char **cursor, int32_t length);

/* Writes the identifier and length octets of an element, no content.
 * `tag` 0..30 is a universal tag number; 128, 129 and 131 are the context
 * tags [0], [1], [3]; 160 is [0] with the constructed bit inverted; other
 * codes above 30 use the high-tag-number form. `constructed` non-zero sets
 * the constructed bit; 2 with length 0 writes the indefinite length octet
 * 0x80. Bits 0x80 and 0x40 of `cls` are copied into the identifier. */
ECPKI_API void Der_Put_Obj(unsigned char **cursor, int32_t length, int32_t tag, int32_t constructed,
                           int32_t cls);

/* OBJECT IDENTIFIER element of the `count` content octets at `oid`.
 * Returns its size, or 0 for a null `oid` or a negative count. */
ECPKI_API int32_t Der_Obj(const unsigned char *oid, int32_t count, unsigned char **cursor);

/* The element [0] EXPLICIT OBJECT IDENTIFIER (A0 len 06 len oid), the form
 * of an EC private key's curve parameters. Returns its size, or 0 for a
 * null `oid` or a negative count. */
ECPKI_API int32_t Der_Alg(const unsigned char *oid, int32_t count, unsigned char **cursor);

/* BIT STRING element of `count` bytes with no unused bits (03 len 00 ...).
 * Returns its size, or 0 for null `bytes` or a negative count. */
ECPKI_API int32_t Der_Bit_String(const unsigned char *bytes, int32_t count, unsigned char **cursor);

/* Element with tag code `tag` (as Der_Put_Obj), class bits `cls` and the
 * `count` bytes as content; constructed for tags 16 and 17; tag 3 is
 * Der_Bit_String. Returns its size, or 0 for null `bytes` or a negative
 * count. */
ECPKI_API int32_t Der_Bytes(const unsigned char *bytes, int32_t count, int32_t cls, int32_t tag,
                            unsigned char **cursor);

/* INTEGER element of the unsigned big-endian magnitude at `bytes`: the
 * bytes unchanged (leading zeros kept), after a 00 octet when the first is
 * 0x80 or above; zero bytes give 02 01 00. Returns its size, or 0 for null
 * `bytes` or a negative count. */
ECPKI_API int32_t Der_Integer(const unsigned char *bytes, int32_t count, unsigned char **cursor);

/* Reads the length octets at `p`: forms 00-7F, 81 nn and 82 nn nn. Stores
 * the number of length octets (1 to 3) in *count and returns the content
 * length. Any other form (indefinite, more than two length octets) returns
 * 0 and leaves *count unchanged. Reads at most three octets. */
ECPKI_API uint32_t GetInfoLength(const unsigned char *p, unsigned char *count);

/* Big-endian value of the `count` bytes at `bytes` in 32 bits (only the
 * last four bytes count). 0 for null `bytes` or a count below 1. */
ECPKI_API uint32_t chart_to_int(const unsigned char *bytes, int32_t count);

/* Writes the big-endian bytes of `value` without leading zero bytes (1 to
 * 4 bytes, no sign octet) at *out (which is not moved) and stores their
 * number in *count. Returns 1; returns 0 and writes nothing for the value 0
 * or a null pointer. */
ECPKI_API int int_to_char(uint32_t value, unsigned char **out, uint32_t *count);

/* end: DER primitives and object identifiers */

/* ===================================================================== */
/* Certificate parser, signature values, EC private keys, utilities      */
/* ===================================================================== */

/* end: Certificate parser, signature values, EC private keys, utilities */

/* ===================================================================== */
/* Curve sessions, signing, verification, key pairs                      */
/* ===================================================================== */

/* end: Curve sessions, signing, verification, key pairs */

/* ===================================================================== */
/* Certificate building                                                  */
/* ===================================================================== */

/* end: Certificate building */

/* ===================================================================== */
/* Base64 and PEM files                                                  */
/* ===================================================================== */

/* end: Base64 and PEM files */

/* ===================================================================== */
/* Certificate checks                                                    */
/* ===================================================================== */

/* end: Certificate checks */

/* ===================================================================== */
/* Hashes and block ciphers                                              */
/* ===================================================================== */

/* Streaming SHA-1 context. Lives on the caller's stack; SHA1_Init zeroes it
 * whole, so `block` is all zeros whenever `block_used` is 0. */
typedef struct SHA1_CTX {
    uint32_t state[5];        /* chaining value H0..H4 */
    uint32_t bit_count_low;   /* low 32 bits of the message bits hashed so far */
    uint32_t bit_count_high;  /* high 32 bits of that count */
    unsigned char block[64];  /* input bytes not yet compressed */
    uint32_t block_used;      /* valid bytes in `block`, 0..63 between calls */
} SHA1_CTX;

/* Zeroes the whole context and loads the SHA-1 initial hash value. Returns 1. */
ECPKI_API int SHA1_Init(SHA1_CTX *ctx);

/* Hashes `len` bytes at `data` (which may be null only when len is 0).
 * Runs of whole 64-byte blocks are compressed straight from `data`.
 * Returns 1; a length of 0 returns 1 and leaves the context untouched. */
ECPKI_API int SHA1_UPDATE(SHA1_CTX *ctx, const unsigned char *data, uint32_t len);

/* Completes the hash and writes the 20-byte digest to `out`. The chaining
 * value and bit count stay in the context; hashing another message needs a
 * new SHA1_Init. Returns 1. */
ECPKI_API int SHA1_FINAL(unsigned char *out, SHA1_CTX *ctx);

/* One-shot SHA-1 of `len` bytes at `data` into the 20 bytes at `out`.
 * `out` may be `data` itself: all input is consumed before the digest is
 * written. Returns `out`. */
ECPKI_API unsigned char *sha1(const unsigned char *data, uint32_t len, unsigned char *out);

/* One-shot SHA-256 of `len` bytes at `data` into the 32 bytes at `out`.
 * A null `data` or a zero `len` hashes the empty message; a null `out`
 * writes nothing. Returns 0 in every case. */
ECPKI_API int mhash_sha256_1(const unsigned char *data, uint32_t len, unsigned char *out);

/* Builds an RC2 key schedule (64 little-endian 16-bit words) from `len` key
 * bytes and `bits` effective key bits (0 means 1024). Requires
 * 0 < len <= 128 and bits <= 1024: a violation is a programming error that
 * prints the failed condition and aborts the process. */
ECPKI_API void rc2_keyschedule(uint16_t xkey[64], const unsigned char *key, unsigned int len, int bits);

/* Encrypts one 8-byte block with an RC2 schedule; `in` and `out` may be the
 * same buffer. */
ECPKI_API void rc2_encrypt(const uint16_t xkey[64], const unsigned char *in, unsigned char *out);

/* Decrypts one 8-byte block with an RC2 schedule; note the output comes
 * before the input. `in` and `out` may be the same buffer. */
ECPKI_API void rc2_decrypt(const uint16_t xkey[64], unsigned char *out, const unsigned char *in);

/* RC2-CBC encryption of `len` bytes from `in` to `out`, chaining from the 8
 * bytes at `iv` (only read). A final partial block is padded with zero
 * plaintext bytes, so `out` needs 8 * ceil(len / 8) bytes. `in` and `out`
 * may be the same buffer. len <= 0 writes nothing. */
ECPKI_API void rc2_encrypt_cbc(const uint16_t xkey[64], const unsigned char *in, int len,
                               const unsigned char *iv, unsigned char *out);

/* RC2-CBC decryption: `in` holds 8 * ceil(len / 8) bytes of whole blocks,
 * exactly `len` bytes are written to `out`, and `iv` (the chaining register)
 * ends holding the last ciphertext block read. len <= 0 does nothing. */
ECPKI_API void rc2_decrypt_cbc(const uint16_t xkey[64], const unsigned char *in, int len,
                               unsigned char *iv, unsigned char *out);

/* Builds one DES key schedule (32 words, two per round, in the order the
 * rounds are applied) from the 8-byte key; parity bits are ignored.
 * mode 1 gives the decryption order, any other value the encryption order. */
ECPKI_API void deskey(const unsigned char key[8], int mode, uint32_t schedule[32]);

/* Copies the 32-word schedule `from` into `to`. */
ECPKI_API void usekey(const uint32_t from[32], uint32_t to[32]);

/* Copies the 32-word schedule `from` into `to` (argument order opposite to
 * usekey). */
ECPKI_API void cpkey(uint32_t to[32], const uint32_t from[32]);

/* Builds the three triple-DES schedules from a 24-byte key K1 | K2 | K3.
 * mode 0 makes Ddes compute E(K3, D(K2, E(K1, x))), mode 1 the inverse
 * D(K1, E(K2, D(K3, x))). Other modes are not supported. */
ECPKI_API void des3key(const unsigned char key[24], int mode, uint32_t first[32],
                       uint32_t second[32], uint32_t third[32]);

/* Runs one 8-byte block through the first, second and third schedule in that
 * order; `in` and `out` may be the same buffer. */
ECPKI_API void Ddes(const unsigned char in[8], unsigned char out[8], const uint32_t first[32],
                    const uint32_t second[32], const uint32_t third[32]);

/* Triple-DES CBC encryption of `len` bytes, same rules as rc2_encrypt_cbc:
 * `iv` only read, a final partial block padded with zero plaintext bytes,
 * 8 * ceil(len / 8) bytes written, len <= 0 writes nothing. Schedules from
 * des3key mode 0. */
ECPKI_API void des_3key_encrypt_cbc(const unsigned char *in, int len, const unsigned char *iv,
                                    unsigned char *out, const uint32_t first[32],
                                    const uint32_t second[32], const uint32_t third[32]);

/* Triple-DES CBC decryption, same rules as rc2_decrypt_cbc: `in` holds whole
 * blocks, exactly `len` bytes are written, `iv` ends holding the last
 * ciphertext block. len <= 0 does nothing. Schedules from des3key mode 1. */
ECPKI_API void des_3key_decrypt_cbc(const unsigned char *in, int len, unsigned char *iv,
                                    unsigned char *out, const uint32_t first[32],
                                    const uint32_t second[32], const uint32_t third[32]);

/* end: Hashes and block ciphers */

/* ===================================================================== */
/* Password-based protection: key derivation, MAC, salts, PBE            */
/* ===================================================================== */

/* --- Key derivation (PKCS#12 password-to-key, SHA-1, u = 20, v = 64) --- */

/* Multi-precision unsigned integer: 18 limbs (576 bits), limb 0 least
 * significant. `used` is the number of significant limbs (0 for zero);
 * limbs at or above `used` may hold stale values. */
typedef struct mint {
    uint32_t limbs[18];
    int32_t used;
} mint;

/* Derives `out_len` bytes for the purpose `id` (1 cipher key, 2 IV, 3 MAC
 * key) from a password and salt. `password` is an 8-bit text of
 * `password_len` characters (-1: up to its terminating zero); it is turned
 * into a big-endian BMPString with a two-byte zero terminator. A null
 * password derives with an empty password part, which differs from the
 * empty text "". Iteration counts below 2 mean one hash. Passwords and salts
 * of any length are accepted. Needs `out_len` >= 1 bytes at `out`.
 * Returns 1 on success, 0 on failure (no memory, a null buffer with a
 * nonzero length, or `out_len` < 1). */
ECPKI_API int pass_gen_key(const char *password, int32_t password_len,
                           const unsigned char *salt, uint32_t salt_len,
                           int32_t iterations, int32_t id,
                           unsigned char *out, int32_t out_len);

/* The derivation of pass_gen_key on a password already in BMP form:
 * `bmp_len` bytes at `bmp` (null allowed when `bmp_len` is 0), used as
 * given. Returns 1 on success, 0 on failure (no memory, a null buffer with
 * a nonzero length, or `out_len` < 1); on failure `out` may hold part of
 * the derived bytes. */
ECPKI_API int unicode_gen_key(const unsigned char *bmp, uint32_t bmp_len,
                              const unsigned char *salt, uint32_t salt_len,
                              int32_t iterations, unsigned char id,
                              unsigned char *out, int32_t out_len);

/* Converts `len` characters of `text` (-1: up to its terminating zero) into
 * a big-endian BMPString: each character c becomes 0x00, c, followed by
 * 0x00, 0x00. Returns a new buffer of 2 * (len + 1) bytes that the caller
 * releases with free(), and stores it and its length through `out` and
 * `out_len` where those are not null. Returns null, storing nothing, when
 * memory runs out, `text` is null or `len` is below -1. */
ECPKI_API unsigned char *ascii_to_unicode(const char *text, int32_t len,
                                          unsigned char **out, uint32_t *out_len);

/* Reads `count` big-endian bytes into `m` (all limbs cleared first, `used`
 * set). Returns 0; 1 without touching `m` when `count` exceeds 72 bytes or
 * a pointer is null. */
ECPKI_API int octetstring_to_mint_c(const unsigned char *bytes, uint32_t count, mint *m);

/* Writes the value of `m` big-endian without leading zero bytes (nothing for
 * zero) and stores the byte count. Returns 0; 1 writing nothing when the
 * value needs more than `max` bytes, `m` is malformed or a pointer is null. */
ECPKI_API int mint_to_octetstring_c(const mint *m, uint32_t max,
                                    unsigned char *out, uint32_t *count);

/* Copies the first `used` limbs and `used` of `src` into `dst`. Returns 0;
 * 1 when `src` is malformed or a pointer is null. */
ECPKI_API int mint_copy_c(mint *dst, const mint *src);

/* Sets `used` from the highest nonzero limb among limbs 0 to k - 1 (0 when
 * all are zero). Returns 0; 1 when k is outside 0..18 or `m` is null. */
ECPKI_API int mint_adjust_len_c(mint *m, int32_t k);

/* sum = a + b exactly; `sum` may be `a` or `b`. The sum's `used` is the
 * larger `used` of the two, plus one when a carry leaves the top limb.
 * Returns 0; 1 leaving `sum` untouched when the sum would not fit in 18
 * limbs, an operand is malformed or a pointer is null. */
ECPKI_API int mint_add_c(const mint *a, const mint *b, mint *sum);

/* The number of significant bits of `m`: 32 * (used - 1) plus the bit
 * length of the top limb; 0 for zero; -1 when `m` is malformed or null. */
ECPKI_API int32_t get_mint_bit_len_c(const mint *m);

/* --- Integrity MAC (HMAC-SHA-1 under a password-derived key) --- */

/* HMAC-SHA-1 of `data_len` bytes under a key of `key_len` bytes (a key
 * longer than 64 bytes is hashed first); writes the first `out_len` bytes
 * of the 20-byte MAC to `out`. Returns 0 on success; -1 writing nothing
 * when `out_len` exceeds 20 or a buffer is null with a nonzero length. */
ECPKI_API int SHA1_HMAC(const unsigned char *data, uint32_t data_len,
                        const unsigned char *key, uint32_t key_len,
                        unsigned char *out, uint32_t out_len);

/* The PKCS#12 MAC of `data_len` bytes: a 20-byte key derived from the
 * password (see pass_gen_key; `password_len` -1 means up to its zero), the
 * salt and the iteration count (0 taken as 1) with purpose 3, then
 * HMAC-SHA-1. Needs 20 bytes at `mac`. Returns 1 with the MAC written and
 * 20 stored through `mac_len`; 0 on failure, storing nothing. */
ECPKI_API int Gen_Mac_key(const unsigned char *data, uint32_t data_len,
                          const unsigned char *salt, uint32_t salt_len,
                          const char *password, int32_t password_len,
                          int32_t iterations, unsigned char *mac, uint32_t *mac_len);

/* Recomputes the PKCS#12 MAC of `data_len` bytes (as Gen_Mac_key) and
 * compares it with the `expected_len` bytes at `expected`. Returns 1 when
 * they match, 0 otherwise (null or empty expected MAC, a length other than
 * 20, a failed computation or a mismatch). */
ECPKI_API int Verify_Mac(const unsigned char *expected, uint32_t expected_len,
                         const unsigned char *data, uint32_t data_len,
                         const unsigned char *salt, uint32_t salt_len,
                         int32_t iterations, const char *password, int32_t password_len);

/* --- Salts --- */

/* A hash request for hash_byte_1. */
typedef struct HashDesc {
    uint32_t type;         /* 1: SHA-256; nothing else is served */
    unsigned char *data;   /* the bytes to hash */
    uint32_t reserved;     /* set to 0; not read */
    uint32_t length;       /* number of bytes at data */
} HashDesc;

/* Fills `count` bytes at `out` from the salt generator (a time- and
 * counter-seeded generator with SHA-256 mixing; for salts, not for keys).
 * Returns 0; -1 writing nothing when `out` is null and `count` is not 0. */
ECPKI_API int gen_random_1(unsigned char *out, uint32_t count);

/* With desc->type 1: writes the SHA-256 of desc->length bytes at desc->data
 * to the 32 bytes at `out` and returns 32. Any other type, a null pointer,
 * or null data with a nonzero length: writes nothing and returns 0. */
ECPKI_API int hash_byte_1(const HashDesc *desc, unsigned char *out);

/* The current calendar time in seconds, also stored through `t` when it is
 * not null. */
ECPKI_API time_t ecc_time_1(time_t *t);

/* --- Password-based encryption: CBC with PKCS#5 padding --- */
/* All four take (in, in_len, iv, iv_len, key, key_len, out, out_len); iv is
 * 8 bytes and iv_len is not read. The encrypting pair needs in_len + 8
 * bytes at `out`, stores in_len + p (p = 1..8 pad bytes) and leaves iv as
 * it was. The decrypting pair needs in_len bytes at `out`, stores in_len - p
 * where p is the last decrypted byte (0 keeps the whole last block) and
 * leaves the last ciphertext block in iv. Each returns 1 on success and 0,
 * writing nothing (not even iv), when no memory is left, an argument is
 * refused (encrypting: in_len above 2^31 - 9; decrypting: in_len not a
 * positive multiple of 8 or above 2^31 - 1, or a last decrypted byte above
 * 8) or a buffer is null. */

/* RC2 with `key_len` key bytes (1 to 128) and 8 * key_len effective bits;
 * pbeWithSHAAnd40BitRC2-CBC uses a 5-byte key. */
ECPKI_API uint32_t p12_rc2_cbc_encrypt(const unsigned char *in, uint32_t in_len,
                                       const unsigned char *iv, uint32_t iv_len,
                                       const unsigned char *key, uint32_t key_len,
                                       unsigned char *out, uint32_t *out_len);
ECPKI_API uint32_t p12_rc2_cbc_decrypt(const unsigned char *in, uint32_t in_len,
                                       unsigned char *iv, uint32_t iv_len,
                                       const unsigned char *key, uint32_t key_len,
                                       unsigned char *out, uint32_t *out_len);

/* Three-key triple DES (EDE) with a 24-byte key; key_len is not read. */
ECPKI_API uint32_t p12_3des_cbc_encrypt(const unsigned char *in, uint32_t in_len,
                                        const unsigned char *iv, uint32_t iv_len,
                                        const unsigned char *key, uint32_t key_len,
                                        unsigned char *out, uint32_t *out_len);
ECPKI_API uint32_t p12_3des_cbc_decrypt(const unsigned char *in, uint32_t in_len,
                                        unsigned char *iv, uint32_t iv_len,
                                        const unsigned char *key, uint32_t key_len,
                                        unsigned char *out, uint32_t *out_len);

/* end: Password-based protection: key derivation, MAC, salts, PBE */

/* ===================================================================== */
/* PKCS#12 writer                                                        */
/* ===================================================================== */

/* end: PKCS#12 writer */

/* ===================================================================== */
/* PKCS#12 reader                                                        */
/* ===================================================================== */

/* end: PKCS#12 reader */

#ifdef __cplusplus
}
#endif

#endif /* ECPKI_H */
