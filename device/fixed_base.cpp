// SPDX-License-Identifier: Apache-2.0
// Fixed-base multiplication: field arithmetic in Montgomery form on limbs of
// the machine's word, mixed Jacobian-affine additions, and a table of
// multiples of G scanned whole at every step.
//
// k = sum of d_i * 16^i with d_i in 0..15, so k*G = sum of T[i][d_i] where
// T[i][d] = d * 16^i * G: one addition per window and no doubling. No
// addition meets its exceptional cases for k in [1, n - 1]: after windows
// 0..i-1 the sum is m*G with m < 16^i, the point added is t*G with
// t = d_i * 16^i, and 0 < m, t and m + t <= k < n, so the two points are
// never equal (m < t) nor opposite (m + t < n). What remains, a sum still at
// infinity and a zero digit, is taken care of by selection masks.
#include "fixed_base.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "curve.h"

namespace ecpki::device {
namespace {

#if defined(__SIZEOF_INT128__)
using Limb = uint64_t;
using Wide = unsigned __int128;
#else
using Limb = uint32_t;
using Wide = uint64_t;
#endif
constexpr unsigned kLimbBits = 8 * sizeof(Limb);
// Every value takes 256 bits: the widest curve. A 192-bit curve pays for
// the unused limb, which keeps the loops of a fixed length.
constexpr size_t kLimbs = 32 / sizeof(Limb);
constexpr unsigned kDigits = 15;  // nonzero digits of a window

struct Fe {
    Limb v[kLimbs];
};

// All ones when the condition bit b (0 or 1) is set, else zero.
inline Limb mask_of(Limb b) { return Limb{0} - b; }

// All ones when a == b, for small values (below 2^(kLimbBits - 1)).
inline Limb equal_mask(Limb a, Limb b) { return mask_of(((a ^ b) - 1) >> (kLimbBits - 1)); }

inline void select(Fe& r, const Fe& a, Limb take) {
    for (size_t i = 0; i < kLimbs; ++i) r.v[i] = (r.v[i] & ~take) | (a.v[i] & take);
}

void from_big_endian(Fe& r, const unsigned char* bytes, size_t w) {
    std::memset(&r, 0, sizeof r);
    for (size_t i = 0; i < w; ++i) {
        const size_t bit = 8 * (w - 1 - i);
        r.v[bit / kLimbBits] |= Limb{bytes[i]} << (bit % kLimbBits);
    }
}

void to_big_endian(unsigned char* bytes, size_t w, const Fe& a) {
    for (size_t i = 0; i < w; ++i) {
        const size_t bit = 8 * (w - 1 - i);
        bytes[i] = static_cast<unsigned char>(a.v[bit / kLimbBits] >> (bit % kLimbBits));
    }
}

// GF(p) for an odd prime p below 2^256, values in Montgomery form x*R mod p
// with R = 2^256, always fully reduced.
class Field {
public:
    bool init(const BIGNUM* p_bn, BN_CTX* ctx) {
        unsigned char bytes[32];
        if (BN_num_bytes(p_bn) > 32 || BN_bn2binpad(p_bn, bytes, 32) != 32) return false;
        from_big_endian(p_, bytes, 32);
        // -p^-1 mod 2^kLimbBits by Newton's iteration: p*p = 1 mod 8 for
        // odd p, and every step doubles the bits that are right.
        Limb inv = p_.v[0];
        for (int i = 0; i < 5; ++i) inv *= 2 - p_.v[0] * inv;
        n0_ = Limb{0} - inv;
        BnFrame f(ctx);
        BIGNUM* r2 = f.get();
        if (r2 == nullptr || !BN_set_bit(r2, 512) || !BN_mod(r2, r2, p_bn, ctx) || BN_bn2binpad(r2, bytes, 32) != 32)
            return false;
        from_big_endian(r2_, bytes, 32);
        Fe raw_one{};
        raw_one.v[0] = 1;
        mul(one_, raw_one, r2_);
        return true;
    }

    const Fe& one() const { return one_; }

    // r = a*b*R^-1 mod p (one pass of word-by-word Montgomery reduction).
    // Kept out of line: inlined into the point formulas, the many copies
    // spill to the stack and run several times slower.
    [[gnu::noinline]] void mul(Fe& r, const Fe& a, const Fe& b) const {
        Limb t[kLimbs + 2] = {};
        for (size_t i = 0; i < kLimbs; ++i) {
            Limb carry = 0;
            for (size_t j = 0; j < kLimbs; ++j) {
                const Wide s = static_cast<Wide>(a.v[i]) * b.v[j] + t[j] + carry;
                t[j] = static_cast<Limb>(s);
                carry = static_cast<Limb>(s >> kLimbBits);
            }
            Wide s = static_cast<Wide>(t[kLimbs]) + carry;
            t[kLimbs] = static_cast<Limb>(s);
            t[kLimbs + 1] = static_cast<Limb>(s >> kLimbBits);
            const Limb m = t[0] * n0_;
            s = static_cast<Wide>(m) * p_.v[0] + t[0];
            carry = static_cast<Limb>(s >> kLimbBits);
            for (size_t j = 1; j < kLimbs; ++j) {
                s = static_cast<Wide>(m) * p_.v[j] + t[j] + carry;
                t[j - 1] = static_cast<Limb>(s);
                carry = static_cast<Limb>(s >> kLimbBits);
            }
            s = static_cast<Wide>(t[kLimbs]) + carry;
            t[kLimbs - 1] = static_cast<Limb>(s);
            t[kLimbs] = t[kLimbs + 1] + static_cast<Limb>(s >> kLimbBits);
        }
        // t < 2p: take t - p unless that is negative.
        Fe u;
        Limb borrow = 0;
        for (size_t j = 0; j < kLimbs; ++j) {
            const Wide d = static_cast<Wide>(t[j]) - p_.v[j] - borrow;
            u.v[j] = static_cast<Limb>(d);
            borrow = static_cast<Limb>(d >> kLimbBits) & 1;
        }
        const Limb keep_t = mask_of(borrow & (t[kLimbs] ^ 1));
        for (size_t j = 0; j < kLimbs; ++j) r.v[j] = (t[j] & keep_t) | (u.v[j] & ~keep_t);
    }

    void sqr(Fe& r, const Fe& a) const { mul(r, a, a); }

    void add(Fe& r, const Fe& a, const Fe& b) const {
        Fe s, u;
        Limb carry = 0, borrow = 0;
        for (size_t j = 0; j < kLimbs; ++j) {
            const Wide t = static_cast<Wide>(a.v[j]) + b.v[j] + carry;
            s.v[j] = static_cast<Limb>(t);
            carry = static_cast<Limb>(t >> kLimbBits);
        }
        for (size_t j = 0; j < kLimbs; ++j) {
            const Wide d = static_cast<Wide>(s.v[j]) - p_.v[j] - borrow;
            u.v[j] = static_cast<Limb>(d);
            borrow = static_cast<Limb>(d >> kLimbBits) & 1;
        }
        // a + b - p is the answer unless it is negative: no carry out of the
        // sum and a borrow out of the subtraction.
        const Limb keep_s = mask_of(borrow & (carry ^ 1));
        for (size_t j = 0; j < kLimbs; ++j) r.v[j] = (s.v[j] & keep_s) | (u.v[j] & ~keep_s);
    }

    void sub(Fe& r, const Fe& a, const Fe& b) const {
        Limb borrow = 0;
        Fe d;
        for (size_t j = 0; j < kLimbs; ++j) {
            const Wide t = static_cast<Wide>(a.v[j]) - b.v[j] - borrow;
            d.v[j] = static_cast<Limb>(t);
            borrow = static_cast<Limb>(t >> kLimbBits) & 1;
        }
        const Limb add_p = mask_of(borrow);
        Limb carry = 0;
        for (size_t j = 0; j < kLimbs; ++j) {
            const Wide t = static_cast<Wide>(d.v[j]) + (p_.v[j] & add_p) + carry;
            r.v[j] = static_cast<Limb>(t);
            carry = static_cast<Limb>(t >> kLimbBits);
        }
    }

    // a^(p-2) = a^-1 for a != 0, by four-bit windows of the public exponent.
    void invert(Fe& r, const Fe& a) const {
        Fe e;
        Limb borrow = 2;
        for (size_t j = 0; j < kLimbs; ++j) {
            const Wide d = static_cast<Wide>(p_.v[j]) - borrow;
            e.v[j] = static_cast<Limb>(d);
            borrow = static_cast<Limb>(d >> kLimbBits) & 1;
        }
        Fe powers[16];
        powers[0] = one_;
        for (int i = 1; i < 16; ++i) mul(powers[i], powers[i - 1], a);
        Fe acc = one_;
        for (int nibble = 63; nibble >= 0; --nibble) {
            for (int s = 0; s < 4; ++s) sqr(acc, acc);
            const unsigned bit = 4 * static_cast<unsigned>(nibble);
            mul(acc, acc, powers[(e.v[bit / kLimbBits] >> (bit % kLimbBits)) & 15]);
        }
        r = acc;
    }

    void to_montgomery(Fe& r, const Fe& a) const { mul(r, a, r2_); }
    void from_montgomery(Fe& r, const Fe& a) const {
        Fe raw_one{};
        raw_one.v[0] = 1;
        mul(r, a, raw_one);
    }

private:
    Fe p_{};
    Fe r2_{};
    Fe one_{};
    Limb n0_ = 0;
};

struct Affine {
    Fe x, y;
};

struct Jacobian {
    Fe x, y, z;  // (x/z^2, y/z^3)
};

}  // namespace

class FixedBase {
public:
    size_t width = 0;
    size_t windows = 0;  // 2 * width
    Field field;
    Fe a{}, b{};                // the curve's coefficients, Montgomery form
    std::vector<Affine> table;  // windows * kDigits entries: [i * kDigits + d - 1] = d * 16^i * G

    // r = p + (x2, y2), p not at infinity and not +-(x2, y2).
    void add_affine(Jacobian& r, const Jacobian& p, const Fe& x2, const Fe& y2) const {
        Fe z1z1, u2, s2, h, rr, hh, hhh, v, t;
        field.sqr(z1z1, p.z);
        field.mul(u2, x2, z1z1);
        field.mul(s2, p.z, z1z1);
        field.mul(s2, y2, s2);
        field.sub(h, u2, p.x);
        field.sub(rr, s2, p.y);
        field.sqr(hh, h);
        field.mul(hhh, h, hh);
        field.mul(v, p.x, hh);
        // x3 = rr^2 - hhh - 2v; y3 = rr (v - x3) - y1 hhh; z3 = z1 h
        field.sqr(r.x, rr);
        field.sub(r.x, r.x, hhh);
        field.sub(r.x, r.x, v);
        field.sub(r.x, r.x, v);
        field.sub(t, v, r.x);
        field.mul(t, rr, t);
        field.mul(r.y, p.y, hhh);
        field.sub(r.y, t, r.y);
        field.mul(r.z, p.z, h);
    }

    // r = 2p for any a, p of odd order (so that y is never 0).
    void dbl(Jacobian& r, const Jacobian& p) const {
        Fe xx, yy, yyyy, zz, s, m, t;
        field.sqr(xx, p.x);
        field.sqr(yy, p.y);
        field.sqr(yyyy, yy);
        field.sqr(zz, p.z);
        // s = 2((x + yy)^2 - xx - yyyy) = 4 x yy
        field.add(s, p.x, yy);
        field.sqr(s, s);
        field.sub(s, s, xx);
        field.sub(s, s, yyyy);
        field.add(s, s, s);
        // m = 3 xx + a zz^2
        field.sqr(t, zz);
        field.mul(t, a, t);
        field.add(m, xx, xx);
        field.add(m, m, xx);
        field.add(m, m, t);
        // z3 = (y + z)^2 - yy - zz = 2 y z, before y is overwritten
        field.add(t, p.y, p.z);
        field.sqr(t, t);
        field.sub(t, t, yy);
        field.sub(r.z, t, zz);
        // x3 = m^2 - 2s; y3 = m (s - x3) - 8 yyyy
        field.sqr(t, m);
        field.sub(t, t, s);
        field.sub(r.x, t, s);
        field.sub(t, s, r.x);
        field.mul(t, m, t);
        field.add(yyyy, yyyy, yyyy);
        field.add(yyyy, yyyy, yyyy);
        field.add(yyyy, yyyy, yyyy);
        field.sub(r.y, t, yyyy);
    }

    // The affine forms of points none of which is at infinity, with one
    // inversion for all (each z^-1 from the running products).
    void to_affine(const std::vector<Jacobian>& in, Affine* out, size_t stride, size_t run) const {
        std::vector<Fe> prefix(in.size());
        Fe acc = field.one();
        for (size_t i = 0; i < in.size(); ++i) {
            prefix[i] = acc;
            field.mul(acc, acc, in[i].z);
        }
        Fe inv;
        field.invert(inv, acc);  // (z_0 ... z_{m-1})^-1
        for (size_t i = in.size(); i-- > 0;) {
            Fe zinv, zinv2;
            field.mul(zinv, inv, prefix[i]);
            field.mul(inv, inv, in[i].z);
            field.sqr(zinv2, zinv);
            // Entry i goes to out[(i / run) * stride + i % run].
            Affine& e = out[(i / run) * stride + i % run];
            field.mul(e.x, in[i].x, zinv2);
            field.mul(zinv2, zinv2, zinv);
            field.mul(e.y, in[i].y, zinv2);
        }
    }

    bool on_curve(const Fe& x, const Fe& y) const {
        Fe lhs, rhs;
        field.sqr(lhs, y);
        field.sqr(rhs, x);
        field.add(rhs, rhs, a);
        field.mul(rhs, rhs, x);
        field.add(rhs, rhs, b);
        Limb diff = 0;
        for (size_t i = 0; i < kLimbs; ++i) diff |= lhs.v[i] ^ rhs.v[i];
        return diff == 0;
    }
};

void FixedBaseFree::operator()(FixedBase* t) const { delete t; }

namespace {

void load_fe(const Field& f, Fe& out, const unsigned char* bytes, size_t w) {
    Fe raw;
    from_big_endian(raw, bytes, w);
    f.to_montgomery(out, raw);
}

FixedBasePtr build(const Curve& c) {
    const size_t w = c.width;
    if (w > 32) return nullptr;
    // The formulas below never meet their exceptional cases on a curve of
    // prime order n > 16 (d*B = +-B would need n to divide d -+ 1 for some
    // d in 2..14, 2B = O would need n = 2); a toy curve of smaller order
    // keeps libcrypto's ladder.
    if (BN_num_bits(c.order()) <= 4) return nullptr;
    FixedBasePtr t(new (std::nothrow) FixedBase);
    BnCtxPtr ctx(BN_CTX_new());
    if (!t || !ctx) return nullptr;
    BnFrame f(ctx.get());
    BIGNUM* p = f.get();
    if (p == nullptr || !load(p, c.block.p, w) || !t->field.init(p, ctx.get())) return nullptr;
    t->width = w;
    t->windows = 2 * w;
    load_fe(t->field, t->a, c.block.a, w);
    load_fe(t->field, t->b, c.block.b, w);

    // B_i = 16^i * G for every window, by doublings, then affine.
    std::vector<Jacobian> bases(t->windows);
    load_fe(t->field, bases[0].x, c.block.gx, w);
    load_fe(t->field, bases[0].y, c.block.gy, w);
    bases[0].z = t->field.one();
    for (size_t i = 1; i < t->windows; ++i) {
        t->dbl(bases[i], bases[i - 1]);
        for (int k = 0; k < 3; ++k) t->dbl(bases[i], bases[i]);
    }
    t->table.resize(t->windows * kDigits);
    t->to_affine(bases, t->table.data(), kDigits, 1);  // 1 * B_i: entry [i * kDigits]

    // d * B_i for d = 2..15: 2B by a doubling, then one addition of B each.
    constexpr size_t kRun = kDigits - 1;
    std::vector<Jacobian> multiples(t->windows * kRun);
    for (size_t i = 0; i < t->windows; ++i) {
        const Affine& base = t->table[i * kDigits];
        Jacobian* m = &multiples[i * kRun];
        const Jacobian b1{base.x, base.y, t->field.one()};
        t->dbl(m[0], b1);
        for (size_t d = 1; d < kRun; ++d) t->add_affine(m[d], m[d - 1], base.x, base.y);
    }
    t->to_affine(multiples, t->table.data() + 1, kDigits, kRun);
    // Every entry is checked once: a fault here would sign with wrong nonces.
    for (const Affine& e : t->table) {
        if (!t->on_curve(e.x, e.y)) return nullptr;
    }
    return t;
}

}  // namespace

FixedBasePtr build_fixed_base(const Curve& c) {
    // Out of memory, the curve keeps the ladder.
    try {
        return build(c);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool fixed_base_multiple(const FixedBase& t, const unsigned char* k, unsigned char* x_out, unsigned char* y_out) {
    const Field& f = t.field;
    Jacobian acc{};
    Limb acc_infinity = ~Limb{0};
    Fe tx, ty;
    Jacobian sum;
    for (size_t i = 0; i < t.windows; ++i) {
        // Window i: the low nibble of byte w-1-i/2 for even i, its high one for odd.
        const Limb digit = (k[t.width - 1 - i / 2] >> (4 * (i & 1))) & 15;
        std::memset(&tx, 0, sizeof tx);
        std::memset(&ty, 0, sizeof ty);
        const Limb zero_digit = equal_mask(digit, 0);
        const Affine* row = &t.table[i * kDigits];
        for (unsigned d = 1; d <= kDigits; ++d) {
            const Limb m = equal_mask(digit, d);
            const Affine& e = row[d - 1];
            for (size_t l = 0; l < kLimbs; ++l) {
                tx.v[l] |= e.x.v[l] & m;
                ty.v[l] |= e.y.v[l] & m;
            }
        }
        t.add_affine(sum, acc, tx, ty);
        const Limb take_point = acc_infinity & ~zero_digit;  // the sum was O: it becomes the point
        const Limb take_sum = ~acc_infinity & ~zero_digit;
        select(acc.x, sum.x, take_sum);
        select(acc.y, sum.y, take_sum);
        select(acc.z, sum.z, take_sum);
        select(acc.x, tx, take_point);
        select(acc.y, ty, take_point);
        select(acc.z, f.one(), take_point);
        acc_infinity &= zero_digit;
    }
    bool ok = acc_infinity == 0;
    Fe zinv, zinv2, x, y;
    f.invert(zinv, acc.z);
    f.sqr(zinv2, zinv);
    f.mul(x, acc.x, zinv2);
    f.mul(zinv2, zinv2, zinv);
    f.mul(y, acc.y, zinv2);
    ok = ok && t.on_curve(x, y);
    if (ok) {
        f.from_montgomery(x, x);
        to_big_endian(x_out, t.width, x);
        if (y_out != nullptr) {
            f.from_montgomery(y, y);
            to_big_endian(y_out, t.width, y);
        }
    }
    OPENSSL_cleanse(&acc, sizeof acc);
    OPENSSL_cleanse(&sum, sizeof sum);
    OPENSSL_cleanse(&tx, sizeof tx);
    OPENSSL_cleanse(&ty, sizeof ty);
    OPENSSL_cleanse(&zinv, sizeof zinv);
    OPENSSL_cleanse(&zinv2, sizeof zinv2);
    OPENSSL_cleanse(&x, sizeof x);
    OPENSSL_cleanse(&y, sizeof y);
    return ok;
}

}  // namespace ecpki::device
