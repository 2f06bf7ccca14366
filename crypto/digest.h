// SPDX-License-Identifier: Apache-2.0
// The hashes of other systems' PKCS#12 files behind one streaming
// interface: SHA-1, SHA-224, SHA-256 (on the library's SHA-1 and SHA-256
// compressions, with their hardware forms), SHA-384 and SHA-512. Also the
// raw chaining values, so that HMAC and the password derivations can keep
// precomputed states and hash one prepared block per iteration.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ecpki::crypto {

enum class HashAlg : uint8_t { sha1, sha224, sha256, sha384, sha512 };

inline constexpr size_t kMaxDigestSize = 64;
inline constexpr size_t kMaxHashBlockSize = 128;

size_t digest_size(HashAlg alg);
size_t hash_block_size(HashAlg alg);

// A chaining value of any of the hashes.
struct HashState {
    union {
        uint32_t w32[8];
        uint64_t w64[8];
    };
};

// The initial chaining value.
void hash_state_init(HashAlg alg, HashState& s);
// Compresses `blocks` whole blocks of hash_block_size(alg) bytes into s.
void hash_state_blocks(HashAlg alg, HashState& s, const unsigned char* data, size_t blocks);
// Writes the digest that the chaining value stands for (digest_size bytes,
// big-endian, truncated for SHA-224 and SHA-384).
void hash_state_output(HashAlg alg, const HashState& s, unsigned char* out);
// Makes `block` (one hash block) the final block of a message whose last
// `used` bytes (already at the start of block, at most block size minus
// 9, or minus 17 for SHA-384/512) end a message of `total` bytes: appends
// the 0x80 marker, zeros and the bit length.
void hash_pad_final_block(HashAlg alg, unsigned char* block, size_t used, uint64_t total);

class Hash {
public:
    explicit Hash(HashAlg alg) { init(alg); }
    ~Hash() { clear(); }
    Hash(const Hash&) = default;
    Hash& operator=(const Hash&) = default;

    void init(HashAlg alg);
    void update(const unsigned char* data, size_t length);
    // Writes digest_size(alg()) bytes; the object must be init()ed again
    // before further use.
    void final(unsigned char* out);
    void clear();

    HashAlg alg() const { return alg_; }
    // The chaining value after whole blocks only (no bytes buffered).
    const HashState& state() const { return state_; }

private:
    HashState state_;
    unsigned char block_[kMaxHashBlockSize];
    uint64_t total_ = 0;
    size_t used_ = 0;
    HashAlg alg_ = HashAlg::sha256;
};

// One-shot digest.
void hash(HashAlg alg, const unsigned char* data, size_t length, unsigned char* out);

}  // namespace ecpki::crypto
