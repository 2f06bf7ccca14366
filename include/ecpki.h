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

/* end: Hashes and block ciphers */

/* ===================================================================== */
/* Password-based protection: key derivation, MAC, salts, PBE            */
/* ===================================================================== */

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
