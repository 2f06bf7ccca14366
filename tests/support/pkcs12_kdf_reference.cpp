// SPDX-License-Identifier: Apache-2.0
// libcrypto's PKCS#12 key derivation as a reference for the tests.
#include "pkcs12_kdf_reference.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <stdexcept>

namespace ecpki::test {

Bytes reference_pkcs12_kdf(const Bytes& bmp, const Bytes& salt, int id, int iterations, int n) {
    // The reference refuses negative counts; like 0 and 1 they mean one hash.
    if (iterations < 1) iterations = 1;
    Bytes out(static_cast<size_t>(n));
    if (bmp.empty() && salt.empty()) {
        // libcrypto cannot allocate an empty I. Then every output block is the
        // same: A = SHA-1 iterated over the 64 ID bytes alone.
        Bytes a(64, static_cast<uint8_t>(id));
        unsigned int len = 0;
        unsigned char digest[20];
        EVP_Digest(a.data(), a.size(), digest, &len, EVP_sha1(), nullptr);
        for (int r = 1; r < iterations; ++r) EVP_Digest(digest, 20, digest, &len, EVP_sha1(), nullptr);
        for (size_t i = 0; i < out.size(); ++i) out[i] = digest[i % 20];
        return out;
    }
    // Non-const, and never null: the reference refuses a null salt even when empty.
    Bytes p = bmp, s = salt;
    p.reserve(1);
    s.reserve(1);
    if (PKCS12_key_gen_uni(p.data(), static_cast<int>(p.size()), s.data(), static_cast<int>(s.size()), id, iterations,
                           n, out.data(), EVP_sha1()) != 1)
        throw std::runtime_error("PKCS12_key_gen_uni failed");
    return out;
}

}  // namespace ecpki::test
