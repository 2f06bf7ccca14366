/* SPDX-License-Identifier: Apache-2.0 */
/*
 * crypto_device.h: the crypto-device interface that ecpki calls for all
 * elliptic-curve arithmetic. ecpki declares these five functions and defines
 * none of them: the host process links a device that does (a hardware
 * device's library, or the software device built in device/).
 *
 * Plain C99, usable from C and C++, for the library and for anyone who
 * writes a device.
 *
 * Values. Every elliptic-curve value (field elements, coordinates, scalars,
 * r and s) travels big-endian and left-aligned in a 64-byte array: its w
 * bytes come first (w = 32 for the 256-bit SM2 curve, 24 for the 192-bit
 * curve) and the remaining bytes are zero.
 *
 * Results. Every call returns 0 for success; any other value is a failure.
 *
 * Sessions. A session is bound to one curve; its algorithm values are those
 * of the curve's family (the SM2 values on the 256-bit curve, the ECC-192
 * values on the 192-bit curve) and the `bits` of every key record, like the
 * key bits of generation, must equal the curve's width in bits. The software
 * device refuses anything else with a nonzero result.
 *
 * What the software device refuses, besides: at open, a parameter block
 * whose words name no family it serves, a value with nonzero bytes past the
 * width, a p that is not a prime above 3, a, b or a base point coordinate
 * not below p, a singular curve, a base point off the curve, or an n that is
 * not a prime with n*G the point at infinity (both primality tests are
 * probabilistic, error below 2^-128); in any call, a null or unknown handle
 * and null records; in signing, a d outside [1, n - 2] for SM2 or [1, n - 1]
 * for ECDSA, an SM2 ID of 8192 bytes or more, and a signature it cannot
 * complete within 64 nonce draws (never on a curve of cryptographic size);
 * in verification, a public point off the curve or coordinates not below p,
 * and r or s outside [1, n - 1].
 */
#ifndef ECPKI_CRYPTO_DEVICE_H
#define ECPKI_CRYPTO_DEVICE_H

#include <stdint.h>

#if defined(__GNUC__)
#define CRYPTO_DEVICE_API __attribute__((visibility("default")))
#else
#define CRYPTO_DEVICE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Size of every value array in the records below. */
#define ECC_DEVICE_VALUE_BYTES 64

/* Algorithm values for signing and verification: the device hashes the
 * whole message itself. SM2 signature with SM3 over Z || M (Z from the user
 * ID, the curve and the public key); ECDSA with SHA-256, the digest cut to the
 * bit length of the curve's order. */
#define ECC_DEVICE_ALG_SM2_SIGN 0x00020100u
#define ECC_DEVICE_ALG_ECC192_SIGN 0x00040100u
/* Algorithm values for key pair generation, with key bits 256 and 192. */
#define ECC_DEVICE_ALG_SM2_KEYGEN 0x00020000u
#define ECC_DEVICE_ALG_ECC192_KEYGEN 0x00040000u

/* The session mode that ecpki passes to ZEL_OpenSession. */
#define ECC_DEVICE_SESSION_MODE 1u

/* The curve words of EccCurveParams: (type, subtype) = (6, 0) names the
 * 256-bit SM2 curve family, (2, 1) the 192-bit curve family. They fix the
 * session's width w: 32 bytes for (6, 0), 24 bytes for (2, 1). */
#define ECC_CURVE_TYPE_SM2 6u
#define ECC_CURVE_SUBTYPE_SM2 0u
#define ECC_CURVE_TYPE_ECC192 2u
#define ECC_CURVE_SUBTYPE_ECC192 1u

/* A private key: bits (256 or 192, host byte order) and the scalar d. */
typedef struct EccDevicePrivateKey {
    uint32_t bits;
    unsigned char k[ECC_DEVICE_VALUE_BYTES];
} EccDevicePrivateKey;

/* A public key: bits (256 or 192, host byte order) and the affine point. */
typedef struct EccDevicePublicKey {
    uint32_t bits;
    unsigned char x[ECC_DEVICE_VALUE_BYTES];
    unsigned char y[ECC_DEVICE_VALUE_BYTES];
} EccDevicePublicKey;

/* A signature (r, s). */
typedef struct EccDeviceSignature {
    unsigned char r[ECC_DEVICE_VALUE_BYTES];
    unsigned char s[ECC_DEVICE_VALUE_BYTES];
} EccDeviceSignature;

/* The curve of a session, 392 bytes: y^2 = x^3 + ax + b over the prime field
 * of p, base point (gx, gy) of order n, cofactor 1. The two trailing words
 * (host byte order) name the curve family and so the width, as the
 * ECC_CURVE_* values above say. */
typedef struct EccCurveParams {
    unsigned char p[ECC_DEVICE_VALUE_BYTES];
    unsigned char a[ECC_DEVICE_VALUE_BYTES];
    unsigned char b[ECC_DEVICE_VALUE_BYTES];
    unsigned char gx[ECC_DEVICE_VALUE_BYTES];
    unsigned char gy[ECC_DEVICE_VALUE_BYTES];
    unsigned char n[ECC_DEVICE_VALUE_BYTES];
    uint32_t type;
    uint32_t subtype;
} EccCurveParams;

/* Opens a session bound to the curve of `params`; `mode` is
 * ECC_DEVICE_SESSION_MODE. On success stores an opaque pointer-sized handle
 * through `handle_out` and returns 0. A device refuses a block that does not
 * describe a curve it can use (for the software device: see above), and
 * stores nothing then. */
CRYPTO_DEVICE_API int ZEL_OpenSession(void **handle_out, const EccCurveParams *params, uint32_t mode);

/* Closes a session and releases it; the handle is invalid afterwards.
 * Returns 0, or nonzero for a null or unknown handle. */
CRYPTO_DEVICE_API int ZEL_CloseSession(void *handle);

/* Hashes and signs the whole message `data` (`data_len` bytes) with the
 * private key `key` under `algorithm` on the session's curve. For SM2 the
 * user ID `id` (`id_len` bytes; 0 allowed) enters the digest; for ECC-192
 * it is null with length 0. Returns 0 with r and s in the first w bytes of
 * sig->r and sig->s. */
CRYPTO_DEVICE_API int ZEL_ExternalSignHash_ECC(void *handle, uint32_t algorithm, const EccDevicePrivateKey *key,
                                               const unsigned char *data, uint32_t data_len,
                                               const unsigned char *id, uint32_t id_len,
                                               EccDeviceSignature *sig);

/* Hashes the whole message as signing does and checks `sig` against the
 * public key `key`. Returns 0 when the signature is valid, nonzero when it is
 * not or when any input is refused. */
CRYPTO_DEVICE_API int ZEL_ExternalVerifyHash_ECC(void *handle, uint32_t algorithm, const EccDevicePublicKey *key,
                                                 const unsigned char *data, uint32_t data_len,
                                                 const unsigned char *id, uint32_t id_len,
                                                 const EccDeviceSignature *sig);

/* Generates a new key pair on the session's curve: `algorithm` is
 * ECC_DEVICE_ALG_SM2_KEYGEN with `key_bits` 256 or ECC_DEVICE_ALG_ECC192_KEYGEN
 * with 192. Returns 0 with x, y and k holding the pair in their first w
 * bytes. */
CRYPTO_DEVICE_API int SDF_GenerateKeyPair_ECC(void *handle, uint32_t algorithm, uint32_t key_bits,
                                              EccDevicePublicKey *pub, EccDevicePrivateKey *priv);

#ifdef __cplusplus
}
#endif

#endif /* ECPKI_CRYPTO_DEVICE_H */
