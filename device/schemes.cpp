// SPDX-License-Identifier: Apache-2.0
// The two signature schemes on a session's curve: SM2 with SM3 over Z || M,
// and ECDSA with SHA-256 cut to the order's bit length.
#include <openssl/evp.h>

#include <cstring>

#include "curve.h"
#include "key_cache.h"

namespace ecpki::device {
namespace {

constexpr size_t kDigestBytes = 32;  // SM3 and SHA-256 alike

// Fresh nonces a signer draws before it answers failure. On a curve of
// cryptographic size a draw has to be repeated with a probability near
// 2^-250, so the bound is never met there; on a degenerate curve (a tiny
// order) every draw may fail, and the signer must not loop for ever.
constexpr int kNonceDraws = 64;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA), ENTL the ID's
// length in bits as two big-endian octets.
bool sm2_z(const Curve& c, const unsigned char* xa, const unsigned char* ya, const unsigned char* id,
           size_t id_len, unsigned char z[kDigestBytes]) {
    if (id_len > 0xFFFF / 8) return false;
    const unsigned entl = static_cast<unsigned>(id_len * 8);
    const unsigned char entl_bytes[2] = {static_cast<unsigned char>(entl >> 8), static_cast<unsigned char>(entl)};
    MdCtxPtr md(EVP_MD_CTX_new());
    const size_t w = c.width;
    unsigned int out_len = 0;
    return md && EVP_DigestInit_ex(md.get(), EVP_sm3(), nullptr) &&
           EVP_DigestUpdate(md.get(), entl_bytes, 2) && (id_len == 0 || EVP_DigestUpdate(md.get(), id, id_len)) &&
           EVP_DigestUpdate(md.get(), c.block.a, w) && EVP_DigestUpdate(md.get(), c.block.b, w) &&
           EVP_DigestUpdate(md.get(), c.block.gx, w) && EVP_DigestUpdate(md.get(), c.block.gy, w) &&
           EVP_DigestUpdate(md.get(), xa, w) && EVP_DigestUpdate(md.get(), ya, w) &&
           EVP_DigestFinal_ex(md.get(), z, &out_len) && out_len == kDigestBytes;
}

// e = SM3(Z || M) as a number.
bool sm2_e(const unsigned char z[kDigestBytes], const unsigned char* data, size_t data_len, BIGNUM* e) {
    unsigned char digest[kDigestBytes];
    unsigned int out_len = 0;
    MdCtxPtr md(EVP_MD_CTX_new());
    return md && EVP_DigestInit_ex(md.get(), EVP_sm3(), nullptr) && EVP_DigestUpdate(md.get(), z, kDigestBytes) &&
           (data_len == 0 || EVP_DigestUpdate(md.get(), data, data_len)) &&
           EVP_DigestFinal_ex(md.get(), digest, &out_len) && out_len == kDigestBytes &&
           BN_bin2bn(digest, kDigestBytes, e) != nullptr;
}

// e = SHA-256(M), keeping its leftmost bits up to the order's bit length.
bool ecdsa_e(const Curve& c, const unsigned char* data, size_t data_len, BIGNUM* e) {
    unsigned char digest[kDigestBytes];
    unsigned int out_len = 0;
    if (EVP_Digest(data_len == 0 ? "" : static_cast<const void*>(data), data_len, digest, &out_len, EVP_sha256(),
                   nullptr) != 1 ||
        out_len != kDigestBytes || BN_bin2bn(digest, kDigestBytes, e) == nullptr) {
        return false;
    }
    const int order_bits = BN_num_bits(c.order());
    const int excess = static_cast<int>(8 * kDigestBytes) - order_bits;
    return excess <= 0 || BN_rshift(e, e, excess);
}

// A nonce k uniform in [1, n - 1]: 1 + (uniform in [0, n - 2]).
bool draw_nonce(const Curve& c, BIGNUM* k, BN_CTX* ctx) {
    BnFrame f(ctx);
    BIGNUM* range = f.get();
    return range != nullptr && BN_sub(range, c.order(), BN_value_one()) &&
           BN_priv_rand_range_ex(k, range, 0, ctx) && BN_add_word(k, 1);
}

// The x coordinate of k*G.
bool x_of_multiple(const Curve& c, const BIGNUM* k, BIGNUM* x, BN_CTX* ctx) {
    return multiple_of_base(c, k, x, nullptr, ctx);
}

// 1 <= v <= n - 1.
bool in_scalar_range(const Curve& c, const BIGNUM* v) { return !BN_is_zero(v) && BN_cmp(v, c.order()) < 0; }

bool store(const BIGNUM* v, unsigned char* out, size_t w) {
    return BN_bn2binpad(v, out, static_cast<int>(w)) == static_cast<int>(w);
}

// Loads a verifier's inputs: the public point, r and s in [1, n - 1].
bool load_verify_inputs(const Curve& c, const unsigned char* x, const unsigned char* y, const unsigned char* r_bytes,
                        const unsigned char* s_bytes, EC_POINT* q, BIGNUM* r, BIGNUM* s, BN_CTX* ctx) {
    return load_point(c, q, x, y, ctx) && load(r, r_bytes, c.width) && load(s, s_bytes, c.width) &&
           in_scalar_range(c, r) && in_scalar_range(c, s);
}

// u1*G + u2*Q, refused when it is the point at infinity; its x coordinate.
bool x_of_combination(const Curve& c, const BIGNUM* u1, const EC_POINT* q, const BIGNUM* u2, BIGNUM* x,
                      BN_CTX* ctx) {
    PointPtr point(EC_POINT_new(c.group.get()));
    return point && EC_POINT_mul(c.group.get(), point.get(), u1, q, u2, ctx) &&
           !EC_POINT_is_at_infinity(c.group.get(), point.get()) &&
           EC_POINT_get_affine_coordinates(c.group.get(), point.get(), x, nullptr, ctx);
}

// (1 + d)^-1 mod n, with d in [1, n - 2]. The inversion runs on the
// blinded value (1 + d) * b for a fresh random b in [1, n - 1], so the
// fast, variable-time inversion sees nothing of d; multiplying by b again
// unblinds it.
bool blinded_inverse_of_one_plus(const Curve& c, const BIGNUM* d, BIGNUM* out, BN_CTX* ctx) {
    BnFrame f(ctx);
    BIGNUM* b = f.get();
    BIGNUM* t = f.get();
    if (t == nullptr) return false;
    BN_set_flags(b, BN_FLG_CONSTTIME);
    BN_set_flags(t, BN_FLG_CONSTTIME);
    const BIGNUM* n = c.order();
    if (!draw_nonce(c, b, ctx) || !BN_add(t, d, BN_value_one()) || !BN_mod_mul(t, t, b, n, ctx)) return false;
    BIGNUM* u = f.get();
    if (u == nullptr || BN_copy(u, t) == nullptr || BN_mod_inverse(u, u, n, ctx) == nullptr) return false;
    return BN_mod_mul(out, u, b, n, ctx);
}

}  // namespace

bool sm2_sign(const Curve& c, const unsigned char* d_bytes, const unsigned char* data, size_t data_len,
              const unsigned char* id, size_t id_len, unsigned char* r_out, unsigned char* s_out) {
    BnCtxPtr ctx(BN_CTX_secure_new());
    if (!ctx) return false;
    BnFrame f(ctx.get());
    BIGNUM* d = f.get();
    BIGNUM* k = f.get();
    BIGNUM* e = f.get();
    BIGNUM* x = f.get();
    BIGNUM* r = f.get();
    BIGNUM* s = f.get();
    BIGNUM* t = f.get();
    BIGNUM* limit = f.get();
    if (limit == nullptr) return false;
    BN_set_flags(d, BN_FLG_CONSTTIME);
    BN_set_flags(k, BN_FLG_CONSTTIME);
    BN_set_flags(t, BN_FLG_CONSTTIME);
    const BIGNUM* n = c.order();
    // d must lie in [1, n - 2] so that 1 + d is invertible.
    if (!load(d, d_bytes, c.width) || BN_is_zero(d) || !BN_sub(limit, n, BN_value_one()) || BN_cmp(d, limit) >= 0) {
        return false;
    }

    // The signer's public key, which enters Z.
    unsigned char xa[ECC_DEVICE_VALUE_BYTES];
    unsigned char ya[ECC_DEVICE_VALUE_BYTES];
    unsigned char z[kDigestBytes];
    if (!signer_public_key(c, d, d_bytes, xa, ya, ctx.get()) || !sm2_z(c, xa, ya, id, id_len, z) ||
        !sm2_e(z, data, data_len, e)) {
        return false;
    }

    bool found = false;
    for (int draw = 0; draw < kNonceDraws && !found; ++draw) {
        if (!draw_nonce(c, k, ctx.get()) || !x_of_multiple(c, k, x, ctx.get())) return false;
        // r = (e + x1) mod n; retry when r = 0 or r + k = n.
        if (!BN_mod_add(r, e, x, n, ctx.get())) return false;
        if (BN_is_zero(r)) continue;
        if (!BN_add(t, r, k)) return false;
        if (BN_cmp(t, n) == 0) continue;
        // s = (1 + d)^-1 * (k - r*d) mod n; retry when s = 0.
        if (!BN_mod_mul(t, r, d, n, ctx.get()) || !BN_mod_sub(t, k, t, n, ctx.get())) return false;
        if (!blinded_inverse_of_one_plus(c, d, s, ctx.get()) || !BN_mod_mul(s, s, t, n, ctx.get())) return false;
        found = !BN_is_zero(s);
    }
    return found && store(r, r_out, c.width) && store(s, s_out, c.width);
}

bool sm2_verify(const Curve& c, const unsigned char* xa, const unsigned char* ya, const unsigned char* data,
                size_t data_len, const unsigned char* id, size_t id_len, const unsigned char* r_bytes,
                const unsigned char* s_bytes) {
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) return false;
    BnFrame f(ctx.get());
    BIGNUM* r = f.get();
    BIGNUM* s = f.get();
    BIGNUM* t = f.get();
    BIGNUM* e = f.get();
    BIGNUM* x = f.get();
    if (x == nullptr) return false;
    const BIGNUM* n = c.order();
    PointPtr pa(EC_POINT_new(c.group.get()));
    if (!pa || !load_verify_inputs(c, xa, ya, r_bytes, s_bytes, pa.get(), r, s, ctx.get())) return false;
    // t = (r + s) mod n must not be 0; (x1, y1) = s*G + t*PA; R = (e + x1) mod n.
    if (!BN_mod_add(t, r, s, n, ctx.get()) || BN_is_zero(t)) return false;
    unsigned char z[kDigestBytes];
    if (!sm2_z(c, xa, ya, id, id_len, z) || !sm2_e(z, data, data_len, e)) return false;
    if (!x_of_combination(c, s, pa.get(), t, x, ctx.get()) || !BN_mod_add(x, e, x, n, ctx.get())) return false;
    return BN_cmp(x, r) == 0;
}

bool ecdsa_sign(const Curve& c, const unsigned char* d_bytes, const unsigned char* data, size_t data_len,
                unsigned char* r_out, unsigned char* s_out) {
    BnCtxPtr ctx(BN_CTX_secure_new());
    if (!ctx) return false;
    BnFrame f(ctx.get());
    BIGNUM* d = f.get();
    BIGNUM* k = f.get();
    BIGNUM* e = f.get();
    BIGNUM* x = f.get();
    BIGNUM* r = f.get();
    BIGNUM* s = f.get();
    BIGNUM* kinv = f.get();
    if (kinv == nullptr) return false;
    BN_set_flags(d, BN_FLG_CONSTTIME);
    BN_set_flags(k, BN_FLG_CONSTTIME);
    const BIGNUM* n = c.order();
    if (!load(d, d_bytes, c.width) || !in_scalar_range(c, d) || !ecdsa_e(c, data, data_len, e)) return false;

    bool found = false;
    for (int draw = 0; draw < kNonceDraws && !found; ++draw) {
        // r = x1 mod n, s = k^-1 (e + r*d) mod n; retry when either is 0.
        if (!draw_nonce(c, k, ctx.get()) || !x_of_multiple(c, k, x, ctx.get()) || !BN_nnmod(r, x, n, ctx.get())) {
            return false;
        }
        if (BN_is_zero(r)) continue;
        if (!BN_mod_inverse(kinv, k, n, ctx.get()) || !BN_mod_mul(s, r, d, n, ctx.get()) ||
            !BN_mod_add(s, s, e, n, ctx.get()) || !BN_mod_mul(s, s, kinv, n, ctx.get())) {
            return false;
        }
        found = !BN_is_zero(s);
    }
    return found && store(r, r_out, c.width) && store(s, s_out, c.width);
}

bool ecdsa_verify(const Curve& c, const unsigned char* x_bytes, const unsigned char* y_bytes,
                  const unsigned char* data, size_t data_len, const unsigned char* r_bytes,
                  const unsigned char* s_bytes) {
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) return false;
    BnFrame f(ctx.get());
    BIGNUM* r = f.get();
    BIGNUM* s = f.get();
    BIGNUM* e = f.get();
    BIGNUM* u1 = f.get();
    BIGNUM* u2 = f.get();
    BIGNUM* x = f.get();
    if (x == nullptr) return false;
    const BIGNUM* n = c.order();
    PointPtr q(EC_POINT_new(c.group.get()));
    if (!q || !load_verify_inputs(c, x_bytes, y_bytes, r_bytes, s_bytes, q.get(), r, s, ctx.get()) ||
        !ecdsa_e(c, data, data_len, e)) {
        return false;
    }
    // u1 = e/s, u2 = r/s; X = u1*G + u2*Q; valid when X.x mod n = r.
    if (!BN_mod_inverse(u2, s, n, ctx.get()) || !BN_mod_mul(u1, e, u2, n, ctx.get()) ||
        !BN_mod_mul(u2, r, u2, n, ctx.get())) {
        return false;
    }
    if (!x_of_combination(c, u1, q.get(), u2, x, ctx.get()) || !BN_nnmod(x, x, n, ctx.get())) return false;
    return BN_cmp(x, r) == 0;
}

}  // namespace ecpki::device
