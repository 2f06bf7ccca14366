// SPDX-License-Identifier: Apache-2.0
// Key pairs from the software device: on their curve, X || Y = d*G, d in
// range, all distinct, and each one signs and verifies.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <memory>
#include <set>
#include <string>

#include "ecc/ecc.h"
#include "ecpki.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;

TEST(KeyPairs, TwoHundredPerCurveAreValidDistinctAndUsable) {
    constexpr int kPairs = 200;
    for (int selector : {0, 1}) {
        SCOPED_TRACE(selector);
        const size_t w = ecpki::ecc::width(selector);
        EccCurveParams block;
        ASSERT_TRUE(ecpki::ecc::curve_params(selector, block));
        std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
        // Takes its BIGNUM from the context's pool, so the result belongs to ctx and must not be
        // freed on its own. Calls are valid between BN_CTX_start and BN_CTX_end.
        auto bn = [&](const unsigned char* p) { return BN_bin2bn(p, static_cast<int>(w), BN_CTX_get(ctx.get())); };
        BN_CTX_start(ctx.get());
        BIGNUM* p = bn(block.p);
        BIGNUM* a = bn(block.a);
        BIGNUM* b = bn(block.b);
        BIGNUM* n = bn(block.n);
        BIGNUM* n_minus_2 = BN_CTX_get(ctx.get());
        BIGNUM* x = BN_CTX_get(ctx.get());
        BIGNUM* y = BN_CTX_get(ctx.get());
        BIGNUM* d = BN_CTX_get(ctx.get());
        // Once BN_CTX_get fails, the calls after it fail too, so testing the last one taken covers
        // those before it.
        ASSERT_NE(d, nullptr);
        // The upper limit for d is n - 2. SM2 signing needs the inverse of 1 + d modulo n, and for
        // d = n - 1 that sum is 0 and has no inverse. The same limit is applied to both curves.
        ASSERT_TRUE(BN_copy(n_minus_2, n) && BN_sub_word(n_minus_2, 2));
        std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_curve_GFp(p, a, b, ctx.get()),
                                                                  EC_GROUP_free);
        ASSERT_TRUE(group);
        std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> g(EC_POINT_new(group.get()), EC_POINT_free);
        std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> q(EC_POINT_new(group.get()), EC_POINT_free);
        std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> dg(EC_POINT_new(group.get()), EC_POINT_free);
        ASSERT_EQ(EC_POINT_set_affine_coordinates(group.get(), g.get(), bn(block.gx), bn(block.gy), ctx.get()), 1);
        // The generator, its order and cofactor 1 must be set before EC_POINT_mul below, which
        // multiplies the group's own generator.
        ASSERT_EQ(EC_GROUP_set_generator(group.get(), g.get(), n, BN_value_one()), 1);

        // Hex strings serve as set keys, so a repeated key shows up as a set smaller than the
        // number of pairs.
        std::set<std::string> publics, privates;
        const Bytes message = ecpki::test::hex("30 03 02 01 07");
        for (int i = 0; i < kPairs; ++i) {
            unsigned char out[96];
            const int len = selector == 0 ? create_sm2key_bin(out) : create_ecc192key_bin(out);
            ASSERT_EQ(len, static_cast<int>(3 * w));
            // Splits the output into x, y and d, each w bytes. The three BIGNUMs are overwritten
            // on each round instead of taking new ones from the pool.
            ASSERT_TRUE(BN_bin2bn(out, static_cast<int>(w), x) && BN_bin2bn(out + w, static_cast<int>(w), y) &&
                        BN_bin2bn(out + 2 * w, static_cast<int>(w), d));
            ASSERT_EQ(EC_POINT_set_affine_coordinates(group.get(), q.get(), x, y, ctx.get()), 1) << i;
            ASSERT_EQ(EC_POINT_is_on_curve(group.get(), q.get(), ctx.get()), 1) << i;
            ASSERT_FALSE(BN_is_zero(d)) << i;
            ASSERT_LE(BN_cmp(d, n_minus_2), 0) << i;
            // With no second point and scalar, this computes d times the generator alone.
            ASSERT_EQ(EC_POINT_mul(group.get(), dg.get(), d, nullptr, nullptr, ctx.get()), 1);
            // EC_POINT_cmp gives 0 for equal points, so this ties the private part to the public
            // part of the same output.
            ASSERT_EQ(EC_POINT_cmp(group.get(), dg.get(), q.get(), ctx.get()), 0) << i;
            publics.insert(ecpki::test::to_hex(out, 2 * w));
            privates.insert(ecpki::test::to_hex(out + 2 * w, w));

            // Sized for the larger curve: a raw SM2 signature is 2 * 32 = 64 bytes, and its
            // longest encoding is 89, with a sign octet in both integers.
            unsigned char raw[64], der[96];
            // The signing functions take the address of a pointer, which an array can't supply,
            // hence the two pointer variables.
            unsigned char* raw_at = raw;
            unsigned char* der_at = der;
            uint32_t raw_len = 0;
            const uint32_t mlen = static_cast<uint32_t>(message.size());
            if (selector == 0) {
                // The first four bytes of the public key serve as the signer's ID. Signing and
                // verifying must be given the same ID, since it goes into the SM2 hash. Signing
                // reports a positive length, verification 0 for a match.
                ASSERT_GT(Sign_X509(out + 2 * w, message.data(), mlen, out, 4, &raw_at, &raw_len, &der_at), 0);
                ASSERT_EQ(Vrfy_X509(out, message.data(), mlen, out, 4, raw), 0) << i;
            } else {
                // The 192-bit calls take no ID; the rest of the sequence is the same.
                ASSERT_GT(Sign_192_X509(out + 2 * w, message.data(), mlen, &raw_at, &raw_len, &der_at), 0);
                ASSERT_EQ(Vrfy_192_X509(out, message.data(), mlen, raw), 0) << i;
            }
        }
        EXPECT_EQ(publics.size(), static_cast<size_t>(kPairs));
        EXPECT_EQ(privates.size(), static_cast<size_t>(kPairs));
        // Gives the pooled BIGNUMs back to the context, so none of the raw pointers may be used
        // after this.
        BN_CTX_end(ctx.get());
    }
}

}  // namespace
