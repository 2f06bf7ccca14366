// SPDX-License-Identifier: Apache-2.0
// libcrypto as a reference for the block ciphers.
#include "openssl_cipher.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <stdexcept>

namespace ecpki::test {

// Runs one complete CBC operation through libcrypto's EVP interface, in either direction, and
// throws when a provider, the cipher or a step of the operation fails. The providers are loaded on
// the first call and kept for later ones.
Bytes openssl_cbc(const OpensslCipher& c, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt) {
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider explicitly turns off libcrypto's automatic loading of the default one, so
    // ciphers outside the legacy provider need this second load.
    static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
    if (legacy == nullptr || deflt == nullptr) throw std::runtime_error("cannot load libcrypto providers");
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, c.name.c_str(), nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (cipher == nullptr || ctx == nullptr) throw std::runtime_error("cannot fetch " + c.name);
    const int enc = encrypt ? 1 : 0;
    // The first init sets only the cipher, since key length and RC2 effective bits must be settled
    // before the second init expands the key.
    bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, enc) == 1 &&
              EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1 &&
              (c.rc2_bits == 0 || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, c.rc2_bits, nullptr) == 1) &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.data(), enc) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    Bytes out(data.size() + 16);
    int n = 0, m = 0;
    // With padding off, the final call fails if a partial block is left over.
    ok = ok && EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
         EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    if (!ok) throw std::runtime_error(c.name + " failed in libcrypto");
    out.resize(static_cast<size_t>(n + m));
    return out;
}

}  // namespace ecpki::test
