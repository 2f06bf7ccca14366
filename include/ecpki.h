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
