// SPDX-License-Identifier: Apache-2.0
// The two curve parameter blocks, checked with OpenSSL's own arithmetic: the
// values, the base point on its curve, and n times the base point.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <memory>

#include "ec_peer.h"
#include "ecc/ecc.h"
#include "ecpki.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::hex;
using ecpki::test::to_hex;

// Deleter for Bn, so a BIGNUM is released with BN_free even when an ASSERT leaves the test early.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Reads w bytes as a big-endian number. The null last argument makes BN_bin2bn allocate the
// result, which the returned Bn then owns. Block fields are left-aligned and zero-filled behind
// the value, so w has to be the curve's width: reading a longer run would multiply the value by
// 256 for each extra byte.
Bn bn_of(const unsigned char* p, size_t w) { return Bn(BN_bin2bn(p, static_cast<int>(w), nullptr)); }
// Writes the number big-endian at a fixed width, padding with zeros on the left. Without the
// padding a coordinate with a leading zero byte would come out shorter than the block's field and
// the comparison would fail.
Bytes bytes_of(const BIGNUM* b, size_t w) {
    Bytes out(w);
    BN_bn2binpad(b, out.data(), static_cast<int>(w));
    return out;
}

// The check is EXPECT and not ASSERT because ASSERT returns without a value, which a function
// returning a block can't do.
EccCurveParams block_of(int selector) {
    EccCurveParams block;
    EXPECT_TRUE(ecpki::ecc::curve_params(selector, block));
    return block;
}

// The SM2 block holds the values of OpenSSL's own SM2 curve.
TEST(CurveBlocks, Sm2MatchesTheRecommendedCurve) {
    const EccCurveParams block = block_of(0);
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_sm2), EC_GROUP_free);
    ASSERT_TRUE(group);
    Bn p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
    ASSERT_EQ(EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), nullptr), 1);
    ASSERT_EQ(EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()), x.get(), y.get(),
                                              nullptr),
              1);
    // Comparing hex strings instead of byte vectors makes a failure print both numbers in readable
    // form. Just the first 32 bytes of each field are compared here.
    EXPECT_EQ(to_hex(Bytes(block.p, block.p + 32)), to_hex(bytes_of(p.get(), 32)));
    EXPECT_EQ(to_hex(Bytes(block.a, block.a + 32)), to_hex(bytes_of(a.get(), 32)));
    EXPECT_EQ(to_hex(Bytes(block.b, block.b + 32)), to_hex(bytes_of(b.get(), 32)));
    EXPECT_EQ(to_hex(Bytes(block.gx, block.gx + 32)), to_hex(bytes_of(x.get(), 32)));
    EXPECT_EQ(to_hex(Bytes(block.gy, block.gy + 32)), to_hex(bytes_of(y.get(), 32)));
    EXPECT_EQ(to_hex(Bytes(block.n, block.n + 32)), to_hex(bytes_of(EC_GROUP_get0_order(group.get()), 32)));
    EXPECT_EQ(block.type, 6u);
    EXPECT_EQ(block.subtype, 0u);
}

TEST(CurveBlocks, Ecc192HoldsItsDefinedValues) {
    // Selector 1 is the 192-bit curve, so each number fills 24 bytes of its field.
    const EccCurveParams block = block_of(1);
    const auto& c = ecpki::test::kEcc192CurveHex;
    EXPECT_EQ(to_hex(Bytes(block.p, block.p + 24)), to_hex(hex(c.p)));
    EXPECT_EQ(to_hex(Bytes(block.a, block.a + 24)), to_hex(hex(c.a)));
    EXPECT_EQ(to_hex(Bytes(block.b, block.b + 24)), to_hex(hex(c.b)));
    EXPECT_EQ(to_hex(Bytes(block.gx, block.gx + 24)), to_hex(hex(c.gx)));
    EXPECT_EQ(to_hex(Bytes(block.gy, block.gy + 24)), to_hex(hex(c.gy)));
    EXPECT_EQ(to_hex(Bytes(block.n, block.n + 24)), to_hex(hex(c.n)));
    EXPECT_EQ(block.type, 2u);
    EXPECT_EQ(block.subtype, 1u);
}

TEST(CurveBlocks, UnknownSelectorLeavesTheBlockAlone) {
    EccCurveParams block;
    // A nonzero fill makes a write to the checked word visible, including a write of zero.
    std::memset(&block, 0x5A, sizeof block);
    EXPECT_FALSE(ecpki::ecc::curve_params(2, block));
    // The four bytes of the word are equal, so the expected value is the same in either byte
    // order.
    EXPECT_EQ(block.type, 0x5A5A5A5Au);
}

// y^2 = x^3 + ax + b at G, with plain modular arithmetic; and n*G = O by
// double-and-add with point addition alone (OpenSSL's scalar multiplication
// reduces the scalar by the order, which would make the check circular).
TEST(CurveBlocks, BasePointIsOnTheCurveAndHasOrderN) {
    for (int selector : {0, 1}) {
        SCOPED_TRACE(selector);
        const size_t w = ecpki::ecc::width(selector);
        const EccCurveParams block = block_of(selector);
        std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
        Bn p = bn_of(block.p, w), a = bn_of(block.a, w), b = bn_of(block.b, w);
        Bn x = bn_of(block.gx, w), y = bn_of(block.gy, w), n = bn_of(block.n, w);
        Bn lhs(BN_new()), rhs(BN_new()), t(BN_new());
        // The left side is y squared. The right side is built in Horner form, ((x^2 + a) * x) + b,
        // which needs one squaring and one multiplication and reuses rhs as the accumulator; the
        // order of the next four steps matters for that reason.
        ASSERT_TRUE(BN_mod_sqr(lhs.get(), y.get(), p.get(), ctx.get()));
        ASSERT_TRUE(BN_mod_sqr(rhs.get(), x.get(), p.get(), ctx.get()));
        ASSERT_TRUE(BN_mod_add(rhs.get(), rhs.get(), a.get(), p.get(), ctx.get()));
        ASSERT_TRUE(BN_mod_mul(rhs.get(), rhs.get(), x.get(), p.get(), ctx.get()));
        ASSERT_TRUE(BN_mod_add(rhs.get(), rhs.get(), b.get(), p.get(), ctx.get()));
        EXPECT_EQ(BN_cmp(lhs.get(), rhs.get()), 0);
        if (selector == 1) {
            // a is not p - 3 on this curve.
            ASSERT_TRUE(BN_sub(t.get(), p.get(), a.get()));
            EXPECT_FALSE(BN_is_word(t.get(), 3));
        }

        // The group gets just p, a and b. No generator or order is set, so the additions and
        // doublings below can't lean on the order that is being checked.
        std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(
            EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx.get()), EC_GROUP_free);
        ASSERT_TRUE(group);
        // Allocates a new point of this group. The lambda refers to the group by reference, so it
        // must be used while the group is alive.
        auto point = [&] { return std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)>(EC_POINT_new(group.get()), EC_POINT_free); };
        auto g = point(), acc = point();
        ASSERT_EQ(EC_POINT_set_affine_coordinates(group.get(), g.get(), x.get(), y.get(), ctx.get()), 1);
        ASSERT_EQ(EC_POINT_is_on_curve(group.get(), g.get(), ctx.get()), 1);
        // Infinity is the neutral element: at the top bit the doubling leaves it unchanged, and
        // the addition then makes acc equal to G.
        ASSERT_EQ(EC_POINT_set_to_infinity(group.get(), acc.get()), 1);
        // Goes through n from its top bit down. After bit i, acc holds (n >> i) * G. With n = 13,
        // binary 1101, acc would run through G, 3G, 6G and 13G.
        for (int bit = BN_num_bits(n.get()) - 1; bit >= 0; --bit) {
            ASSERT_EQ(EC_POINT_dbl(group.get(), acc.get(), acc.get(), ctx.get()), 1);
            if (BN_is_bit_set(n.get(), bit)) ASSERT_EQ(EC_POINT_add(group.get(), acc.get(), acc.get(), g.get(), ctx.get()), 1);
            // Only the full n reaches infinity.
            if (bit > 0) ASSERT_FALSE(EC_POINT_is_at_infinity(group.get(), acc.get())) << bit;
        }
        // After bit 0 the whole of n has been used, so acc is n*G.
        EXPECT_TRUE(EC_POINT_is_at_infinity(group.get(), acc.get()));
    }
}

TEST(CurveSessions, TheSoftwareDeviceAcceptsBothBlocks) {
    for (int selector : {0, 1}) {
        void* handle = nullptr;
        // The two calls report success differently: cryplib_init gives 1, cryplib_exit gives 0.
        ASSERT_EQ(cryplib_init(&handle, selector), 1) << selector;
        EXPECT_NE(handle, nullptr);
        EXPECT_EQ(cryplib_exit(handle), 0);
        // A closed handle is unknown to the device.
        EXPECT_NE(cryplib_exit(handle), 0);
    }
}

}  // namespace
