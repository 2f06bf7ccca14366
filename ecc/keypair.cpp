// SPDX-License-Identifier: Apache-2.0
// Key pair generation through the crypto device: X || Y || d as one string.
#include <cstring>

#include "crypto/bytes.h"
#include "ecc/ecc.h"
#include "ecpki.h"

namespace ecpki::ecc {
namespace {

int generate_key_pair(int selector, uint32_t algorithm, unsigned char* out) {
    // Refused before the device makes a key that would have nowhere to go.
    if (out == nullptr) return -1;
    const size_t w = width(selector);
    EccDevicePublicKey pub;
    EccDevicePrivateKey priv;
    std::memset(&pub, 0, sizeof pub);
    std::memset(&priv, 0, sizeof priv);

    // A failed open leaves the handle null; the device call then fails.
    void* handle = nullptr;
    cryplib_init(&handle, selector);
    const int answer = SDF_GenerateKeyPair_ECC(handle, algorithm, static_cast<uint32_t>(w * 8), &pub, &priv);
    cryplib_exit(handle);

    int result = -1;
    if (answer == 0) {
        std::memcpy(out, pub.x, w);
        std::memcpy(out + w, pub.y, w);
        std::memcpy(out + 2 * w, priv.k, w);
        result = static_cast<int>(3 * w);
    }
    crypto::wipe(&priv, sizeof priv);
    return result;
}

}  // namespace
}  // namespace ecpki::ecc

extern "C" ECPKI_API int create_sm2key_bin(unsigned char* out) {
    return ecpki::ecc::generate_key_pair(ecpki::ecc::kSm2, ECC_DEVICE_ALG_SM2_KEYGEN, out);
}

extern "C" ECPKI_API int create_ecc192key_bin(unsigned char* out) {
    return ecpki::ecc::generate_key_pair(ecpki::ecc::kEcc192, ECC_DEVICE_ALG_ECC192_KEYGEN, out);
}
