// SPDX-License-Identifier: Apache-2.0
// Inside the companion library: one certificate's signature checked with
// its issuer's key through the core and the device, for the one-link check
// and the path validator alike.
#pragma once

#include <cstdint>
#include <span>

#include "ecpki_ext.h"

namespace ecpki::ext {

// What a signature covers and how it was made, of a certificate or a
// revocation list alike.
struct Signed {
    std::span<const uint8_t> tbs;         // the whole signed element
    int algorithm;                        // ECPKI_SIG_*
    std::span<const uint8_t> parameters;  // the AlgorithmIdentifier's parameters element; empty when none
    std::span<const uint8_t> signature_value;  // the BIT STRING's content after its unused-bits octet
};

// Whether `cert`'s signature verifies with `issuer`'s public key: SM2 with
// the issuer's serial number as the user ID (also without its sign octet,
// as the core's own certificates are signed), or ECC-192; any size of signed
// part, any version. ECPKI_OK; ECPKI_E_CHECK_UNSUPPORTED when the issuer's
// key or the signature algorithm is not one of the served curves, or the two
// differ; ECPKI_E_CHECK_BAD_ISSUER_CERT when the issuer's serial number is
// longer than an SM2 user ID can be; ECPKI_E_CHECK_BAD_SIGNATURE.
int verify_signature(const ecpki_cert& cert, const ecpki_cert& issuer);
// The same over any signed element.
int verify_signed(const Signed& s, const ecpki_cert& issuer);

}  // namespace ecpki::ext
