// SPDX-License-Identifier: Apache-2.0
// The five device calls of the software device, and its session table.
//
// A handle is a session number, never a pointer: a closed or forged handle
// finds no session and is refused, and numbers are not reused while the
// process runs (until the counter wraps, skipping numbers still open).
// The table is guarded by one mutex; a call takes a shared reference to its
// session's curve and works outside the lock, so sessions run in parallel
// and a close while another thread still uses the session is safe.
//
// Checking a parameter block takes two primality tests, more than the one
// signature a session is usually opened for, so the curves built for the
// last few blocks are kept and shared by later sessions on the same block.
#include <openssl/crypto.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "curve.h"

namespace ecpki::device {
namespace {

class SessionTable {
public:
    void* open(std::shared_ptr<const Curve> curve) {
        std::lock_guard<std::mutex> lock(mutex_);
        uintptr_t id;
        do {
            id = next_++;
        } while (id == 0 || sessions_.count(id) != 0);
        sessions_.emplace(id, std::move(curve));
        return reinterpret_cast<void*>(id);
    }
    bool close(void* handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        return sessions_.erase(reinterpret_cast<uintptr_t>(handle)) == 1;
    }
    std::shared_ptr<const Curve> find(void* handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = sessions_.find(reinterpret_cast<uintptr_t>(handle));
        return it == sessions_.end() ? nullptr : it->second;
    }

private:
    std::mutex mutex_;
    std::unordered_map<uintptr_t, std::shared_ptr<const Curve>> sessions_;
    uintptr_t next_ = 1;
};

SessionTable& sessions() {
    static SessionTable table;
    return table;
}

class CurveCache {
public:
    // libcrypto is set up first, so that its clean-up at exit runs after
    // this cache has released its curves.
    CurveCache() { OPENSSL_init_crypto(0, nullptr); }

    std::shared_ptr<const Curve> find(const EccCurveParams& block) {
        std::lock_guard<std::mutex> lock(mutex_);
        return find_locked(block);
    }
    void keep(const std::shared_ptr<const Curve>& curve) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (find_locked(curve->block)) return;
        curves_[next_] = curve;
        next_ = (next_ + 1) % curves_.size();
    }

private:
    std::shared_ptr<const Curve> find_locked(const EccCurveParams& block) const {
        for (const auto& c : curves_) {
            if (c && std::memcmp(&c->block, &block, sizeof block) == 0) return c;
        }
        return nullptr;
    }

    std::mutex mutex_;
    std::array<std::shared_ptr<const Curve>, 4> curves_;
    size_t next_ = 0;
};

CurveCache& curves() {
    static CurveCache cache;
    return cache;
}

// Result codes of this device (any nonzero value is a failure to callers).
constexpr int kOk = 0;
constexpr int kBadArgument = 1;
constexpr int kBadHandle = 2;
constexpr int kBadAlgorithm = 3;
constexpr int kBadKey = 4;
constexpr int kFailed = 5;  // refused key or signature, or an invalid signature

// The checks shared by signing and verification: a live session, the
// signing algorithm of its family, key and signature records present, key
// bits matching the curve, data and ID present for their lengths, and no ID
// for ECDSA. Returns the session's curve, or null with `error` set.
std::shared_ptr<const Curve> curve_for_message(void* handle, uint32_t algorithm, const void* key, uint32_t key_bits,
                                               const void* sig, const unsigned char* data, uint32_t data_len,
                                               const unsigned char* id, uint32_t id_len, int& error) {
    auto curve = sessions().find(handle);
    error = kBadHandle;
    if (!curve) return nullptr;
    const uint32_t expected = curve->family == Family::sm2 ? ECC_DEVICE_ALG_SM2_SIGN : ECC_DEVICE_ALG_ECC192_SIGN;
    error = kBadAlgorithm;
    if (algorithm != expected) return nullptr;
    error = kBadArgument;
    if (key == nullptr || sig == nullptr || (data == nullptr && data_len != 0) || (id == nullptr && id_len != 0) ||
        (curve->family == Family::ecc192 && id_len != 0)) {
        return nullptr;
    }
    error = kBadKey;
    if (key_bits != curve->bits) return nullptr;
    error = kOk;
    return curve;
}

}  // namespace
}  // namespace ecpki::device

using namespace ecpki::device;

extern "C" CRYPTO_DEVICE_API int ZEL_OpenSession(void** handle_out, const EccCurveParams* params, uint32_t mode) {
    if (handle_out == nullptr || params == nullptr || mode != ECC_DEVICE_SESSION_MODE) return kBadArgument;
    std::shared_ptr<const Curve> curve = curves().find(*params);
    if (!curve) {
        curve = build_curve(*params);
        if (!curve) return kBadArgument;
        curves().keep(curve);
    }
    *handle_out = sessions().open(std::move(curve));
    return kOk;
}

extern "C" CRYPTO_DEVICE_API int ZEL_CloseSession(void* handle) {
    return sessions().close(handle) ? kOk : kBadHandle;
}

extern "C" CRYPTO_DEVICE_API int ZEL_ExternalSignHash_ECC(void* handle, uint32_t algorithm,
                                                          const EccDevicePrivateKey* key, const unsigned char* data,
                                                          uint32_t data_len, const unsigned char* id,
                                                          uint32_t id_len, EccDeviceSignature* sig) {
    int error = kOk;
    auto curve = curve_for_message(handle, algorithm, key, key ? key->bits : 0, sig, data, data_len, id, id_len, error);
    if (!curve) return error;

    EccDeviceSignature out;
    std::memset(&out, 0, sizeof out);
    const bool signed_ok = curve->family == Family::sm2
                               ? sm2_sign(*curve, key->k, data, data_len, id, id_len, out.r, out.s)
                               : ecdsa_sign(*curve, key->k, data, data_len, out.r, out.s);
    if (!signed_ok) return kFailed;
    *sig = out;
    return kOk;
}

extern "C" CRYPTO_DEVICE_API int ZEL_ExternalVerifyHash_ECC(void* handle, uint32_t algorithm,
                                                            const EccDevicePublicKey* key,
                                                            const unsigned char* data, uint32_t data_len,
                                                            const unsigned char* id, uint32_t id_len,
                                                            const EccDeviceSignature* sig) {
    int error = kOk;
    auto curve = curve_for_message(handle, algorithm, key, key ? key->bits : 0, sig, data, data_len, id, id_len, error);
    if (!curve) return error;

    const bool valid = curve->family == Family::sm2
                           ? sm2_verify(*curve, key->x, key->y, data, data_len, id, id_len, sig->r, sig->s)
                           : ecdsa_verify(*curve, key->x, key->y, data, data_len, sig->r, sig->s);
    return valid ? kOk : kFailed;
}

extern "C" CRYPTO_DEVICE_API int SDF_GenerateKeyPair_ECC(void* handle, uint32_t algorithm, uint32_t key_bits,
                                                         EccDevicePublicKey* pub, EccDevicePrivateKey* priv) {
    auto curve = sessions().find(handle);
    if (!curve) return kBadHandle;
    const uint32_t expected =
        curve->family == Family::sm2 ? ECC_DEVICE_ALG_SM2_KEYGEN : ECC_DEVICE_ALG_ECC192_KEYGEN;
    if (algorithm != expected) return kBadAlgorithm;
    if (key_bits != curve->bits) return kBadKey;
    if (pub == nullptr || priv == nullptr) return kBadArgument;

    EccDevicePublicKey new_pub;
    EccDevicePrivateKey new_priv;
    std::memset(&new_pub, 0, sizeof new_pub);
    std::memset(&new_priv, 0, sizeof new_priv);
    new_pub.bits = new_priv.bits = curve->bits;
    const bool made = generate_key_pair(*curve, &new_pub, &new_priv);
    if (made) {
        *pub = new_pub;
        *priv = new_priv;
    }
    OPENSSL_cleanse(&new_priv, sizeof new_priv);
    return made ? kOk : kFailed;
}
