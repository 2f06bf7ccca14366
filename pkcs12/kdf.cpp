// SPDX-License-Identifier: Apache-2.0
// PKCS#12 password-to-key derivation (SHA-1) and the multi-precision
// integers it uses to add 512-bit blocks.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ecpki.h"
#include "crypto/bytes.h"
#include "crypto/chain_rounds.h"
#include "crypto/sha1.h"
#include "pkcs12/pbe_internal.h"

namespace {

constexpr int32_t kLimbs = 18;
constexpr uint32_t kMaxBytes = kLimbs * 4;

bool well_formed(const mint* m) { return m != nullptr && m->used >= 0 && m->used <= kLimbs; }

int32_t bit_length(uint32_t word) {
    int32_t bits = 0;
    while (word != 0) {
        ++bits;
        word >>= 1;
    }
    return bits;
}

}  // namespace

extern "C" ECPKI_API int mint_adjust_len_c(mint* m, int32_t k) {
    if (m == nullptr || k < 0 || k > kLimbs) return 1;
    int32_t used = k;
    while (used > 0 && m->limbs[used - 1] == 0) --used;
    m->used = used;
    return 0;
}

extern "C" ECPKI_API int octetstring_to_mint_c(const unsigned char* bytes, uint32_t count, mint* m) {
    if (m == nullptr || count > kMaxBytes || (bytes == nullptr && count != 0)) return 1;
    for (auto& limb : m->limbs) limb = 0;
    m->used = 0;
    // Byte i counted from the end is bits 8i..8i+7 of the value.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t byte = bytes[count - 1 - i];
        m->limbs[i / 4] |= byte << (8 * (i % 4));
    }
    return mint_adjust_len_c(m, static_cast<int32_t>((count + 3) / 4));
}

extern "C" ECPKI_API int32_t get_mint_bit_len_c(const mint* m) {
    if (!well_formed(m)) return -1;
    if (m->used == 0) return 0;
    return 32 * (m->used - 1) + bit_length(m->limbs[m->used - 1]);
}

extern "C" ECPKI_API int mint_to_octetstring_c(const mint* m, uint32_t max, unsigned char* out, uint32_t* count) {
    if (!well_formed(m) || count == nullptr) return 1;
    const uint32_t bytes = (static_cast<uint32_t>(get_mint_bit_len_c(m)) + 7) / 8;
    if (bytes > max || (out == nullptr && bytes != 0)) return 1;
    for (uint32_t j = 0; j < bytes; ++j) {
        const uint32_t i = bytes - 1 - j;  // significance of the byte written at j
        out[j] = static_cast<unsigned char>(m->limbs[i / 4] >> (8 * (i % 4)));
    }
    *count = bytes;
    return 0;
}

extern "C" ECPKI_API int mint_copy_c(mint* dst, const mint* src) {
    if (dst == nullptr || !well_formed(src)) return 1;
    for (int32_t i = 0; i < src->used; ++i) dst->limbs[i] = src->limbs[i];
    dst->used = src->used;
    return 0;
}

extern "C" ECPKI_API int mint_add_c(const mint* a, const mint* b, mint* sum) {
    if (!well_formed(a) || !well_formed(b) || sum == nullptr) return 1;
    const int32_t n = a->used > b->used ? a->used : b->used;
    // Built aside first: sum may be a or b, and a refused sum leaves it as it was.
    uint32_t limbs[kLimbs + 1] = {};
    uint64_t carry = 0;
    for (int32_t i = 0; i < n; ++i) {
        // Limbs at or above `used` may be stale: they count as zero.
        const uint64_t x = i < a->used ? a->limbs[i] : 0;
        const uint64_t y = i < b->used ? b->limbs[i] : 0;
        const uint64_t s = x + y + carry;
        limbs[i] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    int32_t used = n;
    if (carry != 0) {
        if (n == kLimbs) return 1;
        limbs[used++] = 1;
    }
    for (int32_t i = 0; i < used; ++i) sum->limbs[i] = limbs[i];
    sum->used = used;
    return 0;
}

namespace {

constexpr uint32_t kHashLen = 20;   // u: SHA-1 output
constexpr uint32_t kBlockLen = 64;  // v: SHA-1 input block

// Room for `len` bytes repeated cyclically up to a whole number of blocks.
uint64_t cyclic_len(uint32_t len) { return (static_cast<uint64_t>(len) + kBlockLen - 1) / kBlockLen * kBlockLen; }

void fill_cyclic(unsigned char* dst, uint64_t dst_len, const unsigned char* src, uint32_t src_len) {
    for (uint64_t i = 0; i < dst_len; ++i) dst[i] = src[i % src_len];
}

// Ij = (Ij + B + 1) mod 2^512 for every 64-byte block of I, B being A
// repeated to 64 bytes: added byte by byte from the low end, the carry out
// of the top byte dropped, so every block stays exactly 64 bytes.
void add_to_blocks(unsigned char* I, uint64_t I_len, const unsigned char (&A)[kHashLen]) {
    unsigned char B[kBlockLen];
    fill_cyclic(B, kBlockLen, A, kHashLen);
    for (uint64_t off = 0; off < I_len; off += kBlockLen) {
        unsigned char* block = I + off;
        uint32_t carry = 1;
        for (uint32_t k = kBlockLen; k-- > 0;) {
            const uint32_t sum = uint32_t{block[k]} + B[k] + carry;
            block[k] = static_cast<unsigned char>(sum);
            carry = sum >> 8;
        }
    }
    ecpki::crypto::wipe(B, sizeof B);
}

// A = SHA-1(D || I), from the chaining value after D's one block: I is
// compressed straight from its buffer (a whole number of blocks), then the
// final block, which holds only the padding and the bit length.
void hash_d_and_i(const uint32_t (&after_d)[5], const unsigned char* I, uint64_t I_len, unsigned char (&A)[kHashLen]) {
    using ecpki::crypto::store_be32;
    uint32_t state[5];
    std::memcpy(state, after_d, sizeof state);
    ecpki::crypto::sha1_blocks(state, I, static_cast<size_t>(I_len / kBlockLen));
    unsigned char last[kBlockLen] = {0x80};
    const uint64_t bits = (kBlockLen + I_len) * 8;
    store_be32(last + kBlockLen - 8, static_cast<uint32_t>(bits >> 32));
    store_be32(last + kBlockLen - 4, static_cast<uint32_t>(bits));
    ecpki::crypto::sha1_blocks(state, last, 1);
    for (int i = 0; i < 5; ++i) store_be32(A + 4 * i, state[i]);
    ecpki::crypto::wipe(state, sizeof state);
}


// One derivation under way: its I (owned), D's chaining value and what is
// left of its output.
struct Chain {
    const ecpki::pkcs12::KeyJob* job = nullptr;
    unsigned char* I = nullptr;
    uint64_t I_len = 0;
    uint32_t after_d[5] = {};
    unsigned char* out = nullptr;
    uint32_t left = 0;
    ~Chain() {
        ecpki::crypto::wipe(after_d, sizeof after_d);
        if (I != nullptr) {
            ecpki::crypto::wipe(I, static_cast<size_t>(I_len));
            std::free(I);
        }
    }
};

bool start(const ecpki::pkcs12::KeyJob& j, Chain& c) {
    const uint64_t S_len = cyclic_len(j.salt_len), P_len = cyclic_len(j.bmp_len), I_len = S_len + P_len;
    if (I_len > SIZE_MAX) return false;
    c.job = &j;
    c.I_len = I_len;
    if (I_len != 0) {
        c.I = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(I_len)));
        if (c.I == nullptr) return false;
        fill_cyclic(c.I, S_len, j.salt, j.salt_len);
        fill_cyclic(c.I + S_len, P_len, j.bmp, j.bmp_len);
    }
    // D is the same 64 bytes for every A of this derivation: its block is
    // compressed once.
    unsigned char D[kBlockLen];
    std::memset(D, j.id, sizeof D);
    std::memcpy(c.after_d, ecpki::crypto::kSha1Init, sizeof c.after_d);
    ecpki::crypto::sha1_blocks(c.after_d, D, 1);
    c.out = j.out;
    c.left = static_cast<uint32_t>(j.out_len);
    return true;
}

// One output block of each of `lanes` chains of one iteration count: each
// further hash is of the 20-byte A alone, one fixed-form block, and the
// lanes' hashing runs side by side.
void step(Chain* const* lane, size_t lanes) {
    unsigned char A[4][kHashLen];
    for (size_t l = 0; l < lanes; ++l) hash_d_and_i(lane[l]->after_d, lane[l]->I, lane[l]->I_len, A[l]);
    const int32_t iterations = lane[0]->job->iterations;
    if (iterations > 1) ecpki::crypto::sha1_rehash_lanes(A, lanes, static_cast<uint32_t>(iterations - 1));
    for (size_t l = 0; l < lanes; ++l) {
        Chain& c = *lane[l];
        const uint32_t take = c.left < kHashLen ? c.left : kHashLen;
        std::memcpy(c.out, A[l], take);
        c.out += take;
        c.left -= take;
        if (c.left != 0) add_to_blocks(c.I, c.I_len, A[l]);
    }
    ecpki::crypto::wipe(A, sizeof A);
}

}  // namespace

namespace ecpki::pkcs12 {

bool derive_keys(const KeyJob* jobs, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const KeyJob& j = jobs[i];
        if (j.out == nullptr || j.out_len < 1 || (j.bmp == nullptr && j.bmp_len != 0) ||
            (j.salt == nullptr && j.salt_len != 0) || j.iterations > kMaxIterations)
            return false;
    }
    constexpr size_t kLanes = 4;
    for (size_t at = 0; at < count; at += kLanes) {
        const size_t n = count - at < kLanes ? count - at : kLanes;
        Chain chains[kLanes];
        for (size_t c = 0; c < n; ++c)
            if (!start(jobs[at + c], chains[c])) return false;
        ecpki::crypto::run_chain_rounds<kLanes>(chains, n, step);
    }
    return true;
}

bool derive_keys(const char* password, KeyJob* jobs, size_t count) {
    // A null password derives with an empty password part; "" is the BMP terminator alone.
    unsigned char* bmp = nullptr;
    uint32_t bmp_len = 0;
    if (password != nullptr && (bmp = ascii_to_unicode(password, -1, nullptr, &bmp_len)) == nullptr) return false;
    for (size_t i = 0; i < count; ++i) {
        jobs[i].bmp = bmp;
        jobs[i].bmp_len = bmp_len;
    }
    const bool ok = derive_keys(static_cast<const KeyJob*>(jobs), count);
    if (bmp != nullptr) {
        ecpki::crypto::wipe(bmp, bmp_len);
        std::free(bmp);
    }
    return ok;
}

}  // namespace ecpki::pkcs12

extern "C" ECPKI_API int unicode_gen_key(const unsigned char* bmp, uint32_t bmp_len, const unsigned char* salt,
                                         uint32_t salt_len, int32_t iterations, unsigned char id,
                                         unsigned char* out, int32_t out_len) {
    // The counts come from files, where nothing vouches for them yet.
    const ecpki::pkcs12::KeyJob job{bmp, bmp_len, salt, salt_len, iterations, id, out, out_len};
    return ecpki::pkcs12::derive_keys(&job, 1) ? 1 : 0;
}

extern "C" ECPKI_API unsigned char* ascii_to_unicode(const char* text, int32_t len, unsigned char** out,
                                                     uint32_t* out_len) {
    if (text == nullptr || len < -1) return nullptr;
    const uint64_t chars = len == -1 ? std::strlen(text) : static_cast<uint64_t>(len);
    const uint64_t bytes = 2 * (chars + 1);
    if (bytes > UINT32_MAX || bytes > SIZE_MAX) return nullptr;
    auto* bmp = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(bytes)));
    if (bmp == nullptr) return nullptr;
    for (uint64_t i = 0; i < chars; ++i) {
        bmp[2 * i] = 0x00;
        bmp[2 * i + 1] = static_cast<unsigned char>(text[i]);  // 0x80..0xFF stay U+0080..U+00FF
    }
    bmp[bytes - 2] = 0x00;
    bmp[bytes - 1] = 0x00;
    if (out != nullptr) *out = bmp;
    if (out_len != nullptr) *out_len = static_cast<uint32_t>(bytes);
    return bmp;
}

extern "C" ECPKI_API int pass_gen_key(const char* password, int32_t password_len, const unsigned char* salt,
                                      uint32_t salt_len, int32_t iterations, int32_t id, unsigned char* out,
                                      int32_t out_len) {
    if (iterations > ecpki::pkcs12::kMaxIterations) return 0;
    // A null password derives with an empty password part; "" is the BMP terminator alone.
    if (password == nullptr)
        return unicode_gen_key(nullptr, 0, salt, salt_len, iterations, static_cast<unsigned char>(id), out, out_len);
    uint32_t bmp_len = 0;
    unsigned char* bmp = ascii_to_unicode(password, password_len, nullptr, &bmp_len);
    if (bmp == nullptr) return 0;
    const int result =
        unicode_gen_key(bmp, bmp_len, salt, salt_len, iterations, static_cast<unsigned char>(id), out, out_len);
    ecpki::crypto::wipe(bmp, bmp_len);
    std::free(bmp);
    return result;
}
