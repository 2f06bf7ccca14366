// SPDX-License-Identifier: Apache-2.0
// libcrypto's PKCS#12 key derivation, kept in its own unit because its
// headers declare SHA-1 names that the library's header declares too.
#pragma once

#include "test_util.h"

namespace ecpki::test {

// The SHA-1 PKCS#12 derivation of `n` bytes for purpose `id` from a password
// already in BMP form (empty: no password part) and a salt.
Bytes reference_pkcs12_kdf(const Bytes& bmp, const Bytes& salt, int id, int iterations, int n);

}  // namespace ecpki::test
