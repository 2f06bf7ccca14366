// SPDX-License-Identifier: Apache-2.0
// Curves built from parameter blocks, and key pair generation on them.
#include "curve.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>

namespace ecpki::device {
namespace {

bool tail_is_zero(const unsigned char* value, size_t w) {
    for (size_t i = w; i < ECC_DEVICE_VALUE_BYTES; ++i) {
        if (value[i] != 0) return false;
    }
    return true;
}

// n*G by the group law alone, doubling and adding over the bits of n.
// libcrypto's scalar multiplication takes the group's order for granted and
// may reduce the scalar by it, which would hide the very fault sought here.
bool multiple_is_infinity(const EC_GROUP* group, const EC_POINT* g, const BIGNUM* n, BN_CTX* ctx) {
    PointPtr acc(EC_POINT_new(group));
    if (!acc || EC_POINT_set_to_infinity(group, acc.get()) != 1) return false;
    for (int i = BN_num_bits(n) - 1; i >= 0; --i) {
        if (EC_POINT_dbl(group, acc.get(), acc.get(), ctx) != 1) return false;
        if (BN_is_bit_set(n, i) && EC_POINT_add(group, acc.get(), acc.get(), g, ctx) != 1) return false;
    }
    return EC_POINT_is_at_infinity(group, acc.get()) == 1;
}

// The multiplications a curve serves by the ladder before its table is
// built with the next. Building it costs about three ladders, so a program
// that signs once or twice never pays for it, and one that signs many
// times has it from its fourth multiplication on.
constexpr unsigned kUsesBeforeTable = 4;

const FixedBase* base_table(const Curve& c) {
    if (const FixedBase* t = c.base_ready.load(std::memory_order_acquire)) return t;
    if (c.base_uses.fetch_add(1, std::memory_order_relaxed) + 1 < kUsesBeforeTable) return nullptr;
    std::call_once(c.base_once, [&c] {
        c.base_table = build_fixed_base(c);
        c.base_ready.store(c.base_table.get(), std::memory_order_release);
    });
    return c.base_ready.load(std::memory_order_acquire);
}

}  // namespace

bool multiple_of_base(const Curve& c, const BIGNUM* k, BIGNUM* x, BIGNUM* y, BN_CTX* ctx) {
    const int w = static_cast<int>(c.width);
    if (const FixedBase* t = base_table(c)) {
        unsigned char kb[32], xb[32], yb[32];
        const bool ok = BN_bn2binpad(k, kb, w) == w && fixed_base_multiple(*t, kb, xb, y != nullptr ? yb : nullptr) &&
                        BN_bin2bn(xb, w, x) != nullptr && (y == nullptr || BN_bin2bn(yb, w, y) != nullptr);
        OPENSSL_cleanse(kb, sizeof kb);
        return ok;
    }
    PointPtr q(EC_POINT_new(c.group.get()));
    return q && EC_POINT_mul(c.group.get(), q.get(), k, nullptr, nullptr, ctx) == 1 &&
           EC_POINT_get_affine_coordinates(c.group.get(), q.get(), x, y, ctx) == 1;
}

bool load(BIGNUM* out, const unsigned char* bytes, size_t w) {
    return BN_bin2bn(bytes, static_cast<int>(w), out) != nullptr;
}

bool load_point(const Curve& c, EC_POINT* out, const unsigned char* x, const unsigned char* y, BN_CTX* ctx) {
    BnFrame f(ctx);
    BIGNUM* bx = f.get();
    BIGNUM* by = f.get();
    if (by == nullptr || !load(bx, x, c.width) || !load(by, y, c.width)) return false;
    // Coordinates must be field elements, not merely congruent to one.
    BIGNUM* p = f.get();
    if (p == nullptr || !EC_GROUP_get_curve(c.group.get(), p, nullptr, nullptr, ctx)) return false;
    if (BN_cmp(bx, p) >= 0 || BN_cmp(by, p) >= 0) return false;
    return EC_POINT_set_affine_coordinates(c.group.get(), out, bx, by, ctx) == 1 &&
           EC_POINT_is_on_curve(c.group.get(), out, ctx) == 1;
}

std::unique_ptr<Curve> build_curve(const EccCurveParams& block) {
    auto curve = std::make_unique<Curve>();
    if (block.type == ECC_CURVE_TYPE_SM2 && block.subtype == ECC_CURVE_SUBTYPE_SM2) {
        curve->family = Family::sm2;
        curve->width = 32;
    } else if (block.type == ECC_CURVE_TYPE_ECC192 && block.subtype == ECC_CURVE_SUBTYPE_ECC192) {
        curve->family = Family::ecc192;
        curve->width = 24;
    } else {
        return nullptr;
    }
    const size_t w = curve->width;
    curve->bits = static_cast<uint32_t>(8 * w);
    for (const unsigned char* v : {block.p, block.a, block.b, block.gx, block.gy, block.n}) {
        if (!tail_is_zero(v, w)) return nullptr;
    }

    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) return nullptr;
    BnFrame f(ctx.get());
    BIGNUM* p = f.get();
    BIGNUM* a = f.get();
    BIGNUM* b = f.get();
    BIGNUM* n = f.get();
    BIGNUM* three = f.get();
    if (three == nullptr || !load(p, block.p, w) || !load(a, block.a, w) || !load(b, block.b, w) ||
        !load(n, block.n, w) || !BN_set_word(three, 3)) {
        return nullptr;
    }
    if (!BN_is_odd(p) || BN_cmp(p, three) <= 0) return nullptr;
    if (BN_cmp(a, p) >= 0 || BN_cmp(b, p) >= 0) return nullptr;
    if (BN_is_zero(n) || BN_is_one(n)) return nullptr;
    // Probabilistic tests (error below 2^-128): a composite p is no field,
    // and the signers need every nonzero number below n invertible.
    if (BN_check_prime(p, ctx.get(), nullptr) != 1 || BN_check_prime(n, ctx.get(), nullptr) != 1) return nullptr;

    curve->group.reset(EC_GROUP_new_curve_GFp(p, a, b, ctx.get()));
    if (!curve->group || EC_GROUP_check_discriminant(curve->group.get(), ctx.get()) != 1) return nullptr;
    PointPtr g(EC_POINT_new(curve->group.get()));
    if (!g || !load_point(*curve, g.get(), block.gx, block.gy, ctx.get())) return nullptr;
    // G is not the point at infinity (it has affine coordinates) and n is
    // prime, so n*G = O makes n exactly the order of G.
    if (!multiple_is_infinity(curve->group.get(), g.get(), n, ctx.get())) return nullptr;
    if (EC_GROUP_set_generator(curve->group.get(), g.get(), n, BN_value_one()) != 1) return nullptr;
    curve->block = block;
    return curve;
}

bool generate_key_pair(const Curve& c, EccDevicePublicKey* pub, EccDevicePrivateKey* priv) {
    BnCtxPtr ctx(BN_CTX_secure_new());
    if (!ctx) return false;
    BnFrame f(ctx.get());
    BIGNUM* d = f.get();
    BIGNUM* range = f.get();
    BIGNUM* x = f.get();
    BIGNUM* y = f.get();
    if (y == nullptr) return false;
    BN_set_flags(d, BN_FLG_CONSTTIME);
    // d = 1 + (uniform in [0, n - 3]) lies in [1, n - 2]: SM2 needs 1 + d
    // invertible, and the same range serves ECDSA.
    if (!BN_sub(range, c.order(), BN_value_one()) || !BN_sub_word(range, 1) || BN_is_zero(range) ||
        !BN_priv_rand_range_ex(d, range, 0, ctx.get()) || !BN_add_word(d, 1)) {
        return false;
    }
    if (!multiple_of_base(c, d, x, y, ctx.get())) return false;
    const int w = static_cast<int>(c.width);
    if (BN_bn2binpad(x, pub->x, w) != w || BN_bn2binpad(y, pub->y, w) != w || BN_bn2binpad(d, priv->k, w) != w) {
        OPENSSL_cleanse(priv->k, sizeof priv->k);
        return false;
    }
    return true;
}

}  // namespace ecpki::device
