// SPDX-License-Identifier: Apache-2.0
// k*G by a table of multiples of a curve's base point, for the signers'
// nonces and for public keys: one addition per four bits of k, in constant
// time, instead of a ladder of doublings and additions.
#pragma once

#include <cstddef>
#include <memory>

namespace ecpki::device {

struct Curve;
class FixedBase;

struct FixedBaseFree {
    void operator()(FixedBase* t) const;
};
using FixedBasePtr = std::unique_ptr<FixedBase, FixedBaseFree>;

// The table for c's base point: for each four-bit window i of a scalar of
// c.width bytes, the multiples d * 16^i * G for d = 1..15 (about 60 KiB for
// SM2), computed with the arithmetic below and each entry checked to lie on
// the curve. Null for a curve of an order below 16 (a toy one) and when
// memory runs out.
FixedBasePtr build_fixed_base(const Curve& c);

// k*G for k, c.width big-endian bytes, in [1, n - 1]: its affine
// coordinates, c.width big-endian bytes each (y skipped when null). The
// time and the memory touched depend on the width only, never on k. False
// when k is 0 or the result fails its check of lying on the curve (which a
// k in range never gives); nothing is written then.
bool fixed_base_multiple(const FixedBase& t, const unsigned char* k, unsigned char* x, unsigned char* y);

}  // namespace ecpki::device
