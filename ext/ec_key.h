// SPDX-License-Identifier: Apache-2.0
// The one table of curves (identifier, names, width, order, the core's
// selector), and the EC private key check that every key reader of the
// companion library applies on it: d in range at the curve's width, the point's form, and,
// where the device serves the curve, that the point is d·G.
// Internal to the companion library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

}  // namespace ecpki::ext::eckey
