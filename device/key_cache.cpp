// SPDX-License-Identifier: Apache-2.0
// The cache of signers' public keys: a few entries found by HMAC-SHA256 of
// (parameter block, d) under a per-process random key.
#include "key_cache.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace ecpki::device {
namespace {

constexpr size_t kTagBytes = 32;
constexpr size_t kEntries = 8;

struct Entry {
    unsigned char tag[kTagBytes];
    unsigned char x[ECC_DEVICE_VALUE_BYTES];
    unsigned char y[ECC_DEVICE_VALUE_BYTES];
    uint64_t used;  // 0: empty; else the time of its last use on the cache's clock
};

class KeyCache {
public:
    // libcrypto is set up first, so that its clean-up at exit runs after
    // this cache has let go of its MAC.
    KeyCache() {
        OPENSSL_init_crypto(0, nullptr);
        std::memset(entries_.data(), 0, sizeof entries_);
        unsigned char key[kTagBytes];
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        keyed_ = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
        if (keyed_ != nullptr &&
            (RAND_priv_bytes(key, sizeof key) != 1 || EVP_MAC_init(keyed_, key, sizeof key, params) != 1)) {
            EVP_MAC_CTX_free(keyed_);
            keyed_ = nullptr;  // no cache: every signature derives its key
        }
        OPENSSL_cleanse(key, sizeof key);
        EVP_MAC_free(mac);
    }
    ~KeyCache() {
        OPENSSL_cleanse(entries_.data(), sizeof entries_);
        EVP_MAC_CTX_free(keyed_);
    }
    KeyCache(const KeyCache&) = delete;
    KeyCache& operator=(const KeyCache&) = delete;

    // The tag of (block, d); false when there is no cache.
    bool tag(const EccCurveParams& block, const unsigned char* d, size_t w, unsigned char out[kTagBytes]) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (keyed_ == nullptr) return false;
        EVP_MAC_CTX* m = EVP_MAC_CTX_dup(keyed_);
        size_t len = 0;
        const bool ok = m != nullptr && EVP_MAC_update(m, reinterpret_cast<const unsigned char*>(&block), sizeof block) &&
                        EVP_MAC_update(m, d, w) && EVP_MAC_final(m, out, &len, kTagBytes) && len == kTagBytes;
        EVP_MAC_CTX_free(m);
        return ok;
    }

    bool find(const unsigned char tag[kTagBytes], unsigned char* x, unsigned char* y, size_t w) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Entry& e : entries_) {
            if (e.used != 0 && CRYPTO_memcmp(e.tag, tag, kTagBytes) == 0) {
                e.used = ++clock_;
                std::memcpy(x, e.x, w);
                std::memcpy(y, e.y, w);
                return true;
            }
        }
        return false;
    }

    void keep(const unsigned char tag[kTagBytes], const unsigned char* x, const unsigned char* y, size_t w) {
        std::lock_guard<std::mutex> lock(mutex_);
        Entry* oldest = &entries_[0];
        for (Entry& e : entries_) {
            if (e.used != 0 && CRYPTO_memcmp(e.tag, tag, kTagBytes) == 0) return;  // another thread was first
            if (e.used < oldest->used) oldest = &e;
        }
        std::memset(oldest, 0, sizeof *oldest);
        std::memcpy(oldest->tag, tag, kTagBytes);
        std::memcpy(oldest->x, x, w);
        std::memcpy(oldest->y, y, w);
        oldest->used = ++clock_;
    }

private:
    std::mutex mutex_;
    EVP_MAC_CTX* keyed_ = nullptr;
    std::array<Entry, kEntries> entries_;
    uint64_t clock_ = 0;
};

KeyCache& cache() {
    static KeyCache c;
    return c;
}

bool store(const BIGNUM* v, unsigned char* out, size_t w) {
    return BN_bn2binpad(v, out, static_cast<int>(w)) == static_cast<int>(w);
}

}  // namespace

bool signer_public_key(const Curve& c, const BIGNUM* d, const unsigned char* d_bytes, unsigned char* x,
                       unsigned char* y, BN_CTX* ctx) {
    unsigned char tag[kTagBytes];
    const bool tagged = cache().tag(c.block, d_bytes, c.width, tag);
    if (tagged && cache().find(tag, x, y, c.width)) return true;

    BnFrame f(ctx);
    BIGNUM* bx = f.get();
    BIGNUM* by = f.get();
    if (by == nullptr || !multiple_of_base(c, d, bx, by, ctx) || !store(bx, x, c.width) || !store(by, y, c.width)) {
        return false;
    }
    if (tagged) cache().keep(tag, x, y, c.width);
    return true;
}

}  // namespace ecpki::device
