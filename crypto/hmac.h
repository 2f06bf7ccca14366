// SPDX-License-Identifier: Apache-2.0
// HMAC (RFC 2104) over the hashes of crypto/digest.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/digest.h"

namespace ecpki::crypto {

class Hmac {
public:
    Hmac(HashAlg alg, const unsigned char* key, size_t key_len) : inner_(alg), outer_(alg) {
        init(alg, key, key_len);
    }
    ~Hmac() { clear(); }
    Hmac(const Hmac&) = default;
    Hmac& operator=(const Hmac&) = default;

    // Starts a MAC under `key` (any length; longer than a block is hashed).
    void init(HashAlg alg, const unsigned char* key, size_t key_len);
    void update(const unsigned char* data, size_t length) { inner_.update(data, length); }
    // Writes digest_size(alg) bytes and leaves the object unusable until
    // init() again (copy an initialised one to MAC several messages).
    void final(unsigned char* out);
    void clear();

    HashAlg alg() const { return inner_.alg(); }
    // The chaining values after the key's inner and outer pad blocks.
    const HashState& inner_start() const { return inner_start_; }
    const HashState& outer_start() const { return outer_start_; }

private:
    Hash inner_, outer_;
    HashState inner_start_, outer_start_;
};

void hmac(HashAlg alg, const unsigned char* key, size_t key_len, const unsigned char* data, size_t length,
          unsigned char* out);

}  // namespace ecpki::crypto
