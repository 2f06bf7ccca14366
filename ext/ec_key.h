// SPDX-License-Identifier: Apache-2.0
// The one table of curves (identifier, names, width, order, the core's
// selector); the key forms that carry EC keys (RFC 5915 ECPrivateKey,
// PKCS#8 PrivateKeyInfo, SubjectPublicKeyInfo), read and written; and the
// EC private key check that every key reader of the companion library
// applies on them: d in range at the curve's width, the point's form, and,
// where the device serves the curve, that the point is d·G.
// Internal to the companion library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "der/reader.h"

namespace ecpki::ext {
class Sink;
}

namespace ecpki::ext::eckey {

using Bytes = std::span<const uint8_t>;

struct Curve {
    int id;           // ECPKI_CURVE_* of ecpki_ext.h
    const char* name; // as ecpki_curve_name gives it
    Bytes oid;        // the named curve's OBJECT IDENTIFIER, content octets (from der/oid.h)
    size_t width;     // octets of d and of each coordinate
    size_t bits;      // bits of the order n: the key's size
    Bytes d_limit;    // d must lie below this (width octets): n, or n - 1 for SM2; empty: keys on
                      // this curve are named, not read
    int selector;     // the core's curve selector (0 SM2, 1 ECC-192); -1: the device does not serve it
};

// Any named curve the library knows, by the content octets of its
// identifier, or null.
const Curve* named_curve(Bytes oid);

// The curve of an ECPKI_CURVE_* value, or null.
const Curve* curve_by_id(int id);

// The curve named by the content octets of a curve identifier, among those
// whose keys the readers check (d_limit given), or null.
const Curve* curve_by_oid(Bytes oid);

// The curve of the core's selector (0 or 1), or null.
const Curve* curve_by_selector(int selector);

// d, the content of ECPrivateKey's privateKey OCTET STRING: exactly the
// curve's width (RFC 5915: ceiling(log2(n) / 8) octets) and 1 <= d < limit.
bool scalar_ok(const Curve& curve, Bytes d);

enum class Point { ok, compressed, malformed };

// A point as a public key BIT STRING holds it, without the unused-bits
// octet: 04 X Y at the curve's width.
Point point_form(const Curve& curve, Bytes point);

enum class Pair { match, differ, unknown };

// Whether the point X || Y (2 * width octets) is d·G on the curve: d signs a fixed message on the device and the point verifies it,
// which also refuses a point off the curve. unknown: the device does not
// serve the curve, or it would not sign.
Pair pair_matches(const Curve& curve, Bytes d, Bytes xy);

// ---- The key forms --------------------------------------------------------
//
// The readers check structure only and hand back elements into the input
// (start null where an optional part is absent); what a caller does with a
// curve or a point it does not take is the caller's to say.

// RFC 5915 ECPrivateKey { version 1, privateKey OCTET STRING,
// [0] ECParameters OPTIONAL, [1] publicKey BIT STRING OPTIONAL }.
struct EcPrivateKey {
    der::Element version, d;
    der::Element params;       // the one element inside [0]
    der::Element public_bits;  // the BIT STRING inside [1]
    bool has_params() const { return params.start != nullptr; }
    bool has_public() const { return public_bits.start != nullptr; }
    // The point, without the unused-bits octet; empty when absent.
    Bytes point() const { return has_public() ? public_bits.body().subspan(1) : Bytes(); }
};

// Exactly one ECPrivateKey: version 1, a non-empty d, [0] holding one
// element, [1] holding one BIT STRING of no unused bits and a point, in
// that order and nothing else.
bool read_ec_private_key(Bytes der, EcPrivateKey& key);

// PKCS#8 PrivateKeyInfo / RFC 5958 OneAsymmetricKey { version 0 or 1,
// AlgorithmIdentifier { OID, parameters OPTIONAL }, privateKey OCTET
// STRING, [0] attributes OPTIONAL, [1] publicKey OPTIONAL }. public_key is
// the [1] element as found: primitive (0x81, an unused-bits octet and the
// key) or, as some writers tag it, constructed (0xA1).
struct PrivateKeyInfo {
    der::Element version, oid, params, private_key, attributes, public_key;
};
bool read_private_key_info(Bytes der, PrivateKeyInfo& info);

enum class EcFault { none, malformed, not_ec, no_curve, curve_mismatch };

// The EC key of a PrivateKeyInfo: id-ecPublicKey, its ECPrivateKey, and the
// curve, from the algorithm's parameters or the key's [0] (both given: the
// same element, else curve_mismatch). `curve` is that element.
EcFault read_ec_pkcs8(Bytes der, PrivateKeyInfo& info, EcPrivateKey& key, der::Element& curve);

// SubjectPublicKeyInfo { AlgorithmIdentifier { OID, parameters OPTIONAL },
// subjectPublicKey BIT STRING }.
struct PublicKeyInfo {
    der::Element oid, params, bits;
};
bool read_public_key_info(Bytes der, PublicKeyInfo& spki);

// PrivateKeyInfo { 0, { id-ecPublicKey, curve }, ECPrivateKey { 1, d,
// [1] publicKey when the key has one } }: the curve named once, in the
// algorithm, as `openssl pkcs8 -topk8` writes an EC key.
void write_ec_pkcs8(Sink& s, const EcPrivateKey& key, const der::Element& curve);

// ECPrivateKey { 1, d, [0] curve, [1] publicKey when the key has one }.
void write_ec_private_key(Sink& s, const EcPrivateKey& key, const der::Element& curve);

}  // namespace ecpki::ext::eckey
