// SPDX-License-Identifier: Apache-2.0
// Internals of the elliptic-curve operations shared across ecc/ and with the
// certificate code: curve selectors, widths, parameter blocks and sessions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto_device.h"

namespace ecpki::ecc {

// Curve selectors as the public interface passes them.
inline constexpr int kSm2 = 0;
inline constexpr int kEcc192 = 1;

// Byte width w of the curve's values: 32 for SM2, 24 for ECC-192; 0 for an
// unknown selector.
constexpr size_t width(int selector) {
    return selector == kSm2 ? 32 : selector == kEcc192 ? 24 : 0;
}

// Fills `out` with the parameter block of the selected curve (all 392 bytes
// written). False, with `out` untouched, for an unknown selector.
bool curve_params(int selector, EccCurveParams& out);

// Opens a device session on the selected curve: 1 with the handle stored,
// -1 when the device refuses, -2 for an unknown selector (no device call).
int open_session(void** handle_out, int selector);

// The encoded signature that closes a certificate: the signature
// AlgorithmIdentifier of the selected curve (sm2-with-sm3 or
// ecc192-signature, with NULL parameters), then the BIT STRING holding
// SEQUENCE { INTEGER r, INTEGER s }; r and s are w-byte values, each written
// as a minimal DER INTEGER (leading zero octets dropped, a 00 octet in front
// of a top bit, zero as 02 01 00), which is what strict verifiers demand.
// Every signing path of the library encodes through here. Returns the size
// (at most 89 for SM2 and 73 for ECC-192; 87-89 and 71-73 unless r or s
// begins with a zero octet), or 0 for an unknown selector. With a
// null cursor (or one holding null) it only sizes; otherwise it writes at
// *cursor and advances *cursor by the size.
int32_t encode_signature(int selector, const uint8_t* r, const uint8_t* s, uint8_t** cursor);

}  // namespace ecpki::ecc
