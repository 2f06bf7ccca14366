// SPDX-License-Identifier: Apache-2.0
// The multi-precision integers behind the key derivation's block additions.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rand.h>

#include <cstddef>

#include "ecpki.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::Guarded;
using ecpki::test::hex;
using ecpki::test::to_hex;

mint from_bytes(const Bytes& b) {
    mint m;
    std::memset(&m, 0xEE, sizeof m);  // stale limbs must not leak into the value
    EXPECT_EQ(octetstring_to_mint_c(b.data(), static_cast<uint32_t>(b.size()), &m), 0);
    return m;
}

Bytes to_bytes(const mint& m) {
    unsigned char buf[80];
    uint32_t n = 1234;
    EXPECT_EQ(mint_to_octetstring_c(&m, sizeof buf, buf, &n), 0);
    return Bytes(buf, buf + n);
}

TEST(Mint, HasTheDocumentedLayout) {
    EXPECT_EQ(offsetof(mint, limbs), 0u);
    EXPECT_EQ(offsetof(mint, used), 72u);
    EXPECT_EQ(sizeof(mint), 76u);
}

TEST(Mint, ReadsBigEndianBytesIntoLimbs) {
    mint m = from_bytes(hex("01 02 03 04 05 06"));
    EXPECT_EQ(m.limbs[0], 0x03040506u);
    EXPECT_EQ(m.limbs[1], 0x0102u);
    for (int i = 2; i < 18; ++i) EXPECT_EQ(m.limbs[i], 0u) << i;
    EXPECT_EQ(m.used, 2);
    EXPECT_EQ(get_mint_bit_len_c(&m), 41);

    m = from_bytes(hex("00 00 00 00 00 80"));  // leading zero bytes carry no weight
    EXPECT_EQ(m.used, 1);
    EXPECT_EQ(get_mint_bit_len_c(&m), 8);
    EXPECT_EQ(to_bytes(m), hex("80"));

    m = from_bytes({});
    EXPECT_EQ(m.used, 0);
    EXPECT_EQ(get_mint_bit_len_c(&m), 0);
    EXPECT_TRUE(to_bytes(m).empty());
}

TEST(Mint, AddsWithCarries) {
    struct Case {
        std::string a, b, sum;
        int32_t used;
    };
    const std::string ff64(128, 'f');
    const std::string ff72(144, 'f');
    const Case cases[] = {
        {"", "", "", 0},
        {"", "2a", "2a", 1},
        {"ffffffff", "01", "0100000000", 2},
        // The shorter operand's all-ones limbs pass an incoming carry on.
        {"ffffffffffffffff", "050000000000000001", "060000000000000000", 3},
        {"01", "ffffffffffffffffffffffff", "01000000000000000000000000", 4},
        // A 512-bit block plus one: the 65-byte sum of the derivation.
        {ff64, "01", "01" + std::string(128, '0'), 17},
        {ff64, ff64, "01" + std::string(126, 'f') + "fe", 17},
        // 576 bits without carry out still fit.
        {ff72, "", ff72, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " + " + c.b);
        const mint a = from_bytes(hex(c.a)), b = from_bytes(hex(c.b));
        mint sum;
        std::memset(&sum, 0x77, sizeof sum);
        ASSERT_EQ(mint_add_c(&a, &b, &sum), 0);
        EXPECT_EQ(sum.used, c.used);
        EXPECT_EQ(to_hex(to_bytes(sum)), to_hex(hex(c.sum)));
        ASSERT_EQ(mint_add_c(&b, &a, &sum), 0);
        EXPECT_EQ(to_hex(to_bytes(sum)), to_hex(hex(c.sum)));
    }
}

TEST(Mint, AdditionIgnoresStaleLimbsAndMayWriteIntoAnOperand) {
    mint a = from_bytes(hex("fffffffe"));
    a.limbs[1] = 0x12345678;  // above `used`: not part of the value
    mint b = from_bytes(hex("03"));
    ASSERT_EQ(mint_add_c(&a, &b, &a), 0);
    EXPECT_EQ(a.used, 2);
    EXPECT_EQ(to_bytes(a), hex("0100000001"));
}

TEST(Mint, AdditionMatchesBignumArithmetic) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *x = BN_new(), *y = BN_new(), *z = BN_new();
    for (int i = 0; i < 40; ++i) {
        unsigned char ra[64], rb[64];
        RAND_bytes(ra, sizeof ra);
        RAND_bytes(rb, sizeof rb);
        const size_t la = 1 + i % 64, lb = 64 - i % 17;
        if (i % 5 == 0) std::memset(ra, 0xFF, la);  // long carry chains
        const mint a = from_bytes(Bytes(ra, ra + la)), b = from_bytes(Bytes(rb, rb + lb));
        mint sum;
        ASSERT_EQ(mint_add_c(&a, &b, &sum), 0);
        BN_bin2bn(ra, static_cast<int>(la), x);
        BN_bin2bn(rb, static_cast<int>(lb), y);
        BN_add(z, x, y);
        Bytes expect(static_cast<size_t>(BN_num_bytes(z)));
        BN_bn2bin(z, expect.data());
        EXPECT_EQ(to_hex(to_bytes(sum)), to_hex(expect));
        EXPECT_EQ(get_mint_bit_len_c(&sum), BN_num_bits(z));
    }
    BN_free(x);
    BN_free(y);
    BN_free(z);
    BN_CTX_free(ctx);
}

TEST(Mint, RefusesWhatDoesNotFit) {
    // A carry out of the 18th limb has nowhere to go: the sum is left as it was.
    const mint a = from_bytes(Bytes(72, 0xFF)), one = from_bytes(hex("01"));
    mint sum = from_bytes(hex("05"));
    EXPECT_EQ(mint_add_c(&a, &one, &sum), 1);
    EXPECT_EQ(sum.used, 1);
    EXPECT_EQ(sum.limbs[0], 5u);

    mint m = from_bytes(hex("05"));
    EXPECT_EQ(octetstring_to_mint_c(Bytes(73, 1).data(), 73, &m), 1);
    EXPECT_EQ(m.used, 1);

    // More bytes than the maximum: nothing written, count kept.
    m = from_bytes(hex("01 02 03"));
    Guarded out(8);
    uint32_t count = 99;
    EXPECT_EQ(mint_to_octetstring_c(&m, 2, out.data(), &count), 1);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(mint_to_octetstring_c(&m, 3, out.data(), &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(Bytes(out.data(), out.data() + 3), hex("010203"));
    EXPECT_TRUE(out.guards_intact());

    // A malformed `used` is refused rather than read past the limbs.
    m.used = 19;
    mint copy;
    EXPECT_EQ(mint_copy_c(&copy, &m), 1);
    EXPECT_EQ(mint_add_c(&m, &one, &copy), 1);
    EXPECT_EQ(get_mint_bit_len_c(&m), -1);
    EXPECT_EQ(mint_adjust_len_c(&m, 19), 1);
    m.used = -1;
    EXPECT_EQ(mint_to_octetstring_c(&m, 80, out.data(), &count), 1);
}

TEST(Mint, CopiesAndAdjustsLength) {
    mint src = from_bytes(hex("0a 00000000 00000000"));
    mint dst;
    std::memset(&dst, 0, sizeof dst);
    ASSERT_EQ(mint_copy_c(&dst, &src), 0);
    EXPECT_EQ(dst.used, 3);
    EXPECT_EQ(dst.limbs[2], 0x0Au);

    // The length counts only the limbs it is told to look at.
    EXPECT_EQ(mint_adjust_len_c(&dst, 2), 0);
    EXPECT_EQ(dst.used, 0);
    EXPECT_EQ(mint_adjust_len_c(&dst, 18), 0);
    EXPECT_EQ(dst.used, 3);
    EXPECT_EQ(mint_adjust_len_c(&dst, 0), 0);
    EXPECT_EQ(dst.used, 0);
}

}  // namespace
