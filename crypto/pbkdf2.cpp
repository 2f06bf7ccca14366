// SPDX-License-Identifier: Apache-2.0
// PBKDF2-HMAC. Each iteration is two compressions of prepared blocks from
// the key's precomputed inner and outer chaining values: no per-iteration
// HMAC set-up, no copying beyond the digest itself.
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/hmac.h"
#include "crypto/password_kdf.h"

namespace ecpki::crypto {

bool pbkdf2(HashAlg prf, const unsigned char* password, size_t password_len, const unsigned char* salt,
            size_t salt_len, uint32_t iterations, unsigned char* out, size_t out_len) {
    if (iterations == 0 || out_len == 0) return false;
    const size_t d = digest_size(prf), b = hash_block_size(prf);
    const Hmac keyed(prf, password, password_len);

    // Both HMAC messages of an iteration are one block: a digest after the
    // pad block, so the length is always b + d bytes.
    unsigned char inner[kMaxHashBlockSize], outer[kMaxHashBlockSize];
    hash_pad_final_block(prf, inner, d, b + d);
    hash_pad_final_block(prf, outer, d, b + d);
    unsigned char t[kMaxDigestSize];
    HashState s;

    for (uint32_t index = 1; out_len > 0; ++index) {
        Hmac first = keyed;
        unsigned char be[4];
        store_be32(be, index);
        first.update(salt, salt_len);
        first.update(be, 4);
        first.final(inner);  // U1, the message of the next inner hash
        std::memcpy(t, inner, d);
        for (uint32_t i = 1; i < iterations; ++i) {
            s = keyed.inner_start();
            hash_state_blocks(prf, s, inner, 1);
            hash_state_output(prf, s, outer);
            s = keyed.outer_start();
            hash_state_blocks(prf, s, outer, 1);
            hash_state_output(prf, s, inner);
            for (size_t j = 0; j < d; ++j) t[j] ^= inner[j];
        }
        const size_t take = out_len < d ? out_len : d;
        std::memcpy(out, t, take);
        out += take;
        out_len -= take;
    }
    wipe(inner, sizeof inner);
    wipe(outer, sizeof outer);
    wipe(t, sizeof t);
    wipe(&s, sizeof s);
    return true;
}

}  // namespace ecpki::crypto
