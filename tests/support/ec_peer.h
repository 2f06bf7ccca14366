// SPDX-License-Identifier: Apache-2.0
// libcrypto as the peer of the library's signatures: SM2 (SM3, with a user
// ID) and ECC-192 (ECDSA with SHA-256 on the explicit 192-bit curve). Keys
// and signatures are the library's fixed-width forms: d (w bytes), X || Y
// (2w bytes), r || s (2w bytes); w = 32 for SM2, 24 for ECC-192.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "test_util.h"

namespace ecpki::test {

// The 192-bit curve as hex texts (24 bytes each), from its definition.
struct Ecc192CurveHex {
    const char *p, *a, *b, *gx, *gy, *n;
};
extern const Ecc192CurveHex kEcc192CurveHex;

// An EVP_PKEY for the selected family (0 SM2, 1 ECC-192) holding the public
// key X || Y and, when `d` is not empty, the private key. Null on failure.
// Free with EVP_PKEY_free.
EVP_PKEY* peer_key(int selector, const Bytes& pub, const Bytes& d = {});

// Signs `msg` with libcrypto: SM2 with SM3 and `id`, or ECDSA-SHA256.
// Returns r || s (2w bytes), empty on failure.
Bytes peer_sign(int selector, const Bytes& pub, const Bytes& d, const Bytes& msg, const Bytes& id = {});
// Verifies r || s with libcrypto; for SM2 with `id`.
bool peer_verify(int selector, const Bytes& pub, const Bytes& msg, const Bytes& raw_sig, const Bytes& id = {});

// r || s as a DER ECDSA-Sig-Value, and back (each w bytes).
Bytes raw_to_der_sig(const Bytes& raw_sig);
Bytes der_sig_to_raw(const Bytes& der, size_t w);

// The public key as a PEM SubjectPublicKeyInfo file, for the openssl tool.
std::string write_public_pem(EVP_PKEY* key);

}  // namespace ecpki::test
