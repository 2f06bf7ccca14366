// SPDX-License-Identifier: Apache-2.0
// Reference CBC encryption and decryption through libcrypto, with the legacy
// provider loaded for RC2. No padding: inputs are whole blocks.
#pragma once

#include <string>

#include "test_util.h"

namespace ecpki::test {

struct OpensslCipher {
    std::string name;  // "RC2-CBC", "DES-EDE3-CBC", ...
    int rc2_bits = 0;  // effective key bits for RC2, 0 otherwise
};

// Encrypts (encrypt = true) or decrypts whole blocks with libcrypto.
Bytes openssl_cbc(const OpensslCipher& c, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt);

}  // namespace ecpki::test
