// SPDX-License-Identifier: Apache-2.0
// Inside the companion library: one certificate's signature checked with
// its issuer's key through the core and the device, for the one-link check
// and the path validator alike.
#pragma once

#include "ext/ext_reader.h"

namespace ecpki::ext {

// Whether `cert`'s signature verifies with `issuer`'s public key (SM2 with
// the issuer's serial number as the user ID, or ECC-192), both parsed from
// the bytes given. ECPKI_OK; ECPKI_E_CHECK_UNSUPPORTED when the issuer's key
// or the signature algorithm is not one of the served curves, or the two
// differ; ECPKI_E_CHECK_BAD_ISSUER_CERT when the issuer's serial number is
// longer than the core takes as an ID; ECPKI_E_CHECK_BAD_SIGNATURE;
// ECPKI_E_CHECK_BAD_CERT when the core cannot read the certificate.
int verify_signature(const ParsedCert& cert, std::span<const uint8_t> cert_der, const ParsedCert& issuer,
                     std::span<const uint8_t> issuer_der);

}  // namespace ecpki::ext
