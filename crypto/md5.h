// SPDX-License-Identifier: Apache-2.0
// MD5 (RFC 1321), for one purpose only: the key derivation of encrypted PEM
// keys (RFC 1421 headers), which other systems still write. Never a digest
// of anything this library signs or checks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ecpki::crypto {

inline constexpr size_t kMd5Size = 16;

class Md5 {
public:
    Md5() { init(); }
    ~Md5() { clear(); }
    void init();
    void update(const unsigned char* data, size_t length);
    // Writes kMd5Size bytes; init() again before further use.
    void final(unsigned char* out);
    void clear();

private:
    uint32_t state_[4];
    unsigned char block_[64];
    uint64_t total_ = 0;
    size_t used_ = 0;
};

// The derivation of encrypted PEM keys: D1 = MD5(password || salt),
// Di = MD5(Di-1 || password || salt), the key the first key_len bytes of
// D1 || D2 || ... (one round each: the form's count is 1).
void pem_key_derive(const unsigned char* password, size_t password_len, const unsigned char salt[8],
                    unsigned char* key, size_t key_len);

}  // namespace ecpki::crypto
