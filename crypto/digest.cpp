// SPDX-License-Identifier: Apache-2.0
// One streaming interface over the five hashes.
#include "crypto/digest.h"

#include <cstring>

#include "crypto/bytes.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"

namespace ecpki::crypto {
namespace {

// Sends five hash algorithms through three compression functions over one shared chaining value:
// SHA-1, SHA-224 and SHA-256 work in w32, SHA-384 and SHA-512 in w64. Hash buffers partial blocks,
// compresses whole ones straight from the caller's memory, and on final pads, writes the digest
// and wipes itself. The hash_state functions also serve callers that prepare their own blocks, in
// the order init, blocks, output.
constexpr uint32_t kSha224Init[8] = {0xc1059ed8u, 0x367cd507u, 0x3070dd17u, 0xf70e5939u,
                                     0xffc00b31u, 0x68581511u, 0x64f98fa7u, 0xbefa4fa4u};

bool wide(HashAlg alg) { return alg == HashAlg::sha384 || alg == HashAlg::sha512; }

}  // namespace

size_t digest_size(HashAlg alg) {
    switch (alg) {
        case HashAlg::sha1: return 20;
        case HashAlg::sha224: return 28;
        case HashAlg::sha256: return 32;
        case HashAlg::sha384: return 48;
        case HashAlg::sha512: return 64;
    }
    return 0;
}

size_t hash_block_size(HashAlg alg) { return wide(alg) ? 128 : 64; }

void hash_state_init(HashAlg alg, HashState& s) {
    // The 32-bit hashes fill at most half of the union, so zeroing first gives the remainder a
    // defined value.
    std::memset(&s, 0, sizeof s);
    switch (alg) {
        case HashAlg::sha1: std::memcpy(s.w32, kSha1Init, sizeof kSha1Init); break;
        case HashAlg::sha224: std::memcpy(s.w32, kSha224Init, sizeof kSha224Init); break;
        case HashAlg::sha256: std::memcpy(s.w32, kSha256Init, sizeof kSha256Init); break;
        case HashAlg::sha384: std::memcpy(s.w64, kSha384Init, sizeof kSha384Init); break;
        case HashAlg::sha512: std::memcpy(s.w64, kSha512Init, sizeof kSha512Init); break;
    }
}

void hash_state_blocks(HashAlg alg, HashState& s, const unsigned char* data, size_t blocks) {
    // Hash::update passes 0 here whenever less than a block remains.
    if (blocks == 0) return;
    // SHA-224 shares the SHA-256 compression, and SHA-384 that of SHA-512; they differ only in
    // initial value and output length.
    if (alg == HashAlg::sha1)
        sha1_blocks(s.w32, data, blocks);
    else if (wide(alg))
        sha512_blocks(s.w64, data, blocks);
    else
        sha256_blocks(s.w32, data, blocks);
}

void hash_state_output(HashAlg alg, const HashState& s, unsigned char* out) {
    const size_t n = digest_size(alg);
    if (wide(alg)) {
        // SHA-384 writes 48 / 8 = 6 of the 8 words, high half first.
        for (size_t i = 0; i < n / 8; ++i) {
            store_be32(out + 8 * i, static_cast<uint32_t>(s.w64[i] >> 32));
            store_be32(out + 8 * i + 4, static_cast<uint32_t>(s.w64[i]));
        }
    } else {
        for (size_t i = 0; i < n / 4; ++i) store_be32(out + 4 * i, s.w32[i]);
    }
}

void hash_pad_final_block(HashAlg alg, unsigned char* block, size_t used, uint64_t total) {
    const size_t size = hash_block_size(alg);
    block[used] = 0x80;
    // Needs used < size. The zeros also cover the length field, of which only the low 8 bytes are
    // set below. For SHA-256 with used 32 and total 96, the bytes from 33 on are cleared and the
    // length stored is 768 bits.
    std::memset(block + used + 1, 0, size - used - 1);
    const uint64_t bits = total * 8;  // the high word of a 128-bit length stays 0
    store_be32(block + size - 8, static_cast<uint32_t>(bits >> 32));
    store_be32(block + size - 4, static_cast<uint32_t>(bits));
}

void Hash::init(HashAlg alg) {
    alg_ = alg;
    hash_state_init(alg, state_);
    total_ = 0;
    used_ = 0;
}

void Hash::update(const unsigned char* data, size_t length) {
    if (length == 0) return;
    const size_t size = hash_block_size(alg_);
    total_ += length;
    if (used_ != 0) {
        // Tops up a partial block first, to keep the message in order. With 60 of 64 bytes held
        // and 10 arriving, 4 complete the block and 6 end up buffered below.
        const size_t take = length < size - used_ ? length : size - used_;
        std::memcpy(block_ + used_, data, take);
        used_ += take;
        data += take;
        length -= take;
        if (used_ < size) return;
        hash_state_blocks(alg_, state_, block_, 1);
        used_ = 0;
    }
    const size_t whole = length / size;
    hash_state_blocks(alg_, state_, data, whole);
    data += whole * size;
    length -= whole * size;
    if (length != 0) std::memcpy(block_, data, length);
    used_ = length;
}

void Hash::final(unsigned char* out) {
    const size_t size = hash_block_size(alg_), length_field = wide(alg_) ? 16 : 8;
    // The marker and length field must fit behind the buffered bytes. With 64-byte blocks, 55
    // bytes still fit (55 + 1 + 8 = 64), while 56 need an extra block.
    if (used_ + 1 + length_field > size) {
        // In bounds, since update compresses a block as soon as it is full and so leaves used_
        // below size.
        block_[used_] = 0x80;
        std::memset(block_ + used_ + 1, 0, size - used_ - 1);
        hash_state_blocks(alg_, state_, block_, 1);
        std::memset(block_, 0, size);
        // The marker went into the block just compressed.
        const uint64_t bits = total_ * 8;
        store_be32(block_ + size - 8, static_cast<uint32_t>(bits >> 32));
        store_be32(block_ + size - 4, static_cast<uint32_t>(bits));
    } else {
        hash_pad_final_block(alg_, block_, used_, total_);
    }
    hash_state_blocks(alg_, state_, block_, 1);
    hash_state_output(alg_, state_, out);
    clear();
}

// alg_ is kept, so alg() still answers afterwards, but the chaining value is gone and init must
// run before more data.
void Hash::clear() {
    wipe(&state_, sizeof state_);
    wipe(block_, sizeof block_);
    used_ = 0;
    total_ = 0;
}

void hash(HashAlg alg, const unsigned char* data, size_t length, unsigned char* out) {
    Hash h(alg);
    h.update(data, length);
    h.final(out);
}

}  // namespace ecpki::crypto
