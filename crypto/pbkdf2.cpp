// SPDX-License-Identifier: Apache-2.0
// PBKDF2-HMAC. Each iteration is two compressions of prepared blocks from
// the key's precomputed inner and outer chaining values: no per-iteration
// HMAC set-up, no copying beyond the digest itself.
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/hmac.h"
#include "crypto/password_kdf.h"
#include "crypto/sha256.h"

namespace ecpki::crypto {

namespace {

// PBKDF2-HMAC-SHA256 of every job: each output block of each job is a
// chain of its own, and up to four chains of one count run side by side,
// their state in registers for the whole chain.
void pbkdf2_sha256_many(const Pbkdf2Job* jobs, size_t count) {
    constexpr size_t kLanes = 4, d = 32;
    uint32_t inner[kLanes][8], outer[kLanes][8];
    unsigned char u[kLanes][d], t[kLanes][d];
    unsigned char* out[kLanes];
    size_t take[kLanes];
    size_t n = 0;
    uint32_t iterations = 0;
    auto flush = [&] {
        pbkdf2_sha256_lanes(inner, outer, u, t, n, iterations - 1);
        for (size_t l = 0; l < n; ++l) std::memcpy(out[l], t[l], take[l]);
        n = 0;
    };
    for (size_t j = 0; j < count; ++j) {
        const Pbkdf2Job& job = jobs[j];
        const Hmac keyed(HashAlg::sha256, job.password, job.password_len);
        unsigned char* at = job.out;
        size_t left = job.out_len;
        for (uint32_t index = 1; left > 0; ++index) {
            if (n == kLanes || (n > 0 && iterations != job.iterations)) flush();
            Hmac first = keyed;
            unsigned char be[4];
            store_be32(be, index);
            first.update(job.salt, job.salt_len);
            first.update(be, 4);
            first.final(u[n]);  // U1
            std::memcpy(t[n], u[n], d);
            std::memcpy(inner[n], keyed.inner_start().w32, sizeof inner[n]);
            std::memcpy(outer[n], keyed.outer_start().w32, sizeof outer[n]);
            out[n] = at;
            take[n] = left < d ? left : d;
            at += take[n];
            left -= take[n];
            iterations = job.iterations;
            ++n;
        }
    }
    if (n > 0) flush();
    wipe(inner, sizeof inner);
    wipe(outer, sizeof outer);
    wipe(u, sizeof u);
    wipe(t, sizeof t);
}

}  // namespace

bool pbkdf2_many(HashAlg prf, const Pbkdf2Job* jobs, size_t count) {
    for (size_t j = 0; j < count; ++j)
        if (jobs[j].iterations == 0 || jobs[j].out_len == 0) return false;
    if (prf == HashAlg::sha256) {
        pbkdf2_sha256_many(jobs, count);
        return true;
    }
    for (size_t j = 0; j < count; ++j) {
        const Pbkdf2Job& job = jobs[j];
        if (!pbkdf2(prf, job.password, job.password_len, job.salt, job.salt_len, job.iterations, job.out, job.out_len))
            return false;
    }
    return true;
}

bool pbkdf2(HashAlg prf, const unsigned char* password, size_t password_len, const unsigned char* salt,
            size_t salt_len, uint32_t iterations, unsigned char* out, size_t out_len) {
    if (iterations == 0 || out_len == 0) return false;
    if (prf == HashAlg::sha256) {
        const Pbkdf2Job job{password, password_len, salt, salt_len, iterations, out, out_len};
        pbkdf2_sha256_many(&job, 1);
        return true;
    }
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
