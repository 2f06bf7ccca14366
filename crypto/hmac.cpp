// SPDX-License-Identifier: Apache-2.0
// HMAC with the pad blocks hashed once per key.
#include "crypto/hmac.h"

#include "crypto/bytes.h"

namespace ecpki::crypto {

// Keys two hashes at once: init feeds the inner pad block to one and the outer pad block to the
// other, update extends only the inner, and final passes the inner digest through the outer. The
// chaining values saved after the pads let a caller restart from the key without hashing it again.
void Hmac::init(HashAlg alg, const unsigned char* key, size_t key_len) {
    const size_t block = hash_block_size(alg);
    unsigned char pad[kMaxHashBlockSize] = {};
    if (key_len > block) {
        hash(alg, key, key_len, pad);
    } else if (key_len != 0) {
        for (size_t i = 0; i < key_len; ++i) pad[i] = key[i];
    }
    for (size_t i = 0; i < block; ++i) pad[i] ^= 0x36;
    inner_.init(alg);
    inner_.update(pad, block);
    // One XOR with both constants cancels the 0x36 and leaves key ^ 0x5C.
    for (size_t i = 0; i < block; ++i) pad[i] ^= 0x36 ^ 0x5C;
    outer_.init(alg);
    outer_.update(pad, block);
    // Exactly one block has gone in, so nothing is buffered and the state is complete.
    inner_start_ = inner_.state();
    outer_start_ = outer_.state();
    wipe(pad, sizeof pad);
}

void Hmac::final(unsigned char* out) {
    unsigned char inner[kMaxDigestSize];
    inner_.final(inner);
    outer_.update(inner, digest_size(outer_.alg()));
    outer_.final(out);
    wipe(inner, sizeof inner);
}

void Hmac::clear() {
    inner_.clear();
    outer_.clear();
    wipe(&inner_start_, sizeof inner_start_);
    wipe(&outer_start_, sizeof outer_start_);
}

void hmac(HashAlg alg, const unsigned char* key, size_t key_len, const unsigned char* data, size_t length,
          unsigned char* out) {
    Hmac h(alg, key, key_len);
    h.update(data, length);
    h.final(out);
}

}  // namespace ecpki::crypto
