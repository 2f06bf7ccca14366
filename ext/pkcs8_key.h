// SPDX-License-Identifier: Apache-2.0
// Private keys of any algorithm as PKCS#8 carries them (RFC 5208
// PrivateKeyInfo, RFC 5958 OneAsymmetricKey): the algorithm named and
// sized, and whether a certificate's public key is the key's. The PKCS#12
// reader and writer pass such keys through; only EC keys are checked
// further (ec_key.h). Internal to the companion library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ecpki_ext.h"
#include "ext/cert_view.h"
#include "ext/ec_key.h"

namespace ecpki::ext {
class Sink;
}

namespace ecpki::ext::pkcs8 {

using Bytes = std::span<const uint8_t>;

enum class Alg : uint8_t { ec, rsa, rsa_pss, dsa, ed25519, ed448, x25519, x448, other };

struct Key {
    Alg alg = Alg::other;
    Bytes oid;          // the algorithm's OBJECT IDENTIFIER, content octets
    Bytes curve;        // EC: the named curve's identifier (from the algorithm or the key), content octets
    bool explicit_curve = false;  // EC: explicit curve parameters in place of a name
    Bytes private_key;  // content of the privateKey OCTET STRING
    bool has_public = false;
    Bytes public_key;   // the public key as a certificate's BIT STRING holds it, without the unused-bits octet
    Bytes modulus, exponent;  // RSA: the INTEGER contents of n and e
};

// Reads one PrivateKeyInfo / OneAsymmetricKey { version 0 or 1,
// AlgorithmIdentifier, privateKey OCTET STRING, [0] attributes OPTIONAL,
// [1] publicKey OPTIONAL } filling `der`, and of the algorithms it knows
// the key inside as far as the pairing needs (RSA: n and e; EC: the curve
// and the ECPrivateKey's own public key). False when it is not one.
bool read(Bytes der, Key& key);

// The Key of an RFC 5915 key on the named curve `curve`, as read() gives
// it for the key's PKCS#8.
void from_ec(const eckey::EcPrivateKey& ec, const der::Element& curve, Key& key);

// The PKCS#8 form of a plain private key of `kind` (ECPKI_KIND_*): a
// PrivateKeyInfo as it is, an RFC 5915 key with a named curve (any curve)
// as `openssl pkcs8 -topk8` writes it, a PKCS#1 RSA key wrapped in
// { 0, { rsaEncryption, NULL }, key }. Written to `s` (only counted when
// the sink counts) and described in `key`. False, nothing described, when
// `der` is not such a key.
bool as_pkcs8(int kind, Bytes der, Sink& s, Key& key);

// The Key of a SubjectPublicKeyInfo (any algorithm): its algorithm, an EC
// key's curve, RSA's n and e, and the public key itself. False when `der`
// is not one SubjectPublicKeyInfo.
bool from_spki(Bytes der, Key& key);

// The Key of a plain private key of `kind` (ECPKI_KIND_PKCS8_KEY, _EC_KEY
// with any curve parameters, or _RSA_KEY), read in place. False when `der`
// is not such a key.
bool read_kind(int kind, Bytes der, Key& key);

// The algorithm an AlgorithmIdentifier's OBJECT IDENTIFIER (content octets)
// names.
Alg alg_of(Bytes oid);

// What the key is, as the companion library's callers are told it.
void fill_info(const Key& key, ecpki_key_info& info);

enum class Pair { match, differ, unknown };

// Whether the certificate's subject public key is the key's: RSA by n and
// e, EC and the Edwards and Montgomery keys by the public key the key
// carries. unknown: the algorithm is the certificate's, but the key holds
// nothing to compare (an Ed25519 key without its public key, DSA, an
// algorithm not known here); only a localKeyID can then pair them.
Pair pairs_with(const Key& key, const CertView& cert);

}  // namespace ecpki::ext::pkcs8
