// SPDX-License-Identifier: Apache-2.0
// The software device called directly: which sessions, keys and signatures
// it refuses, and that it keeps working for what it accepts.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto_device.h"
#include "ecc/ecc.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::hex;

constexpr uint32_t kSign[2] = {ECC_DEVICE_ALG_SM2_SIGN, ECC_DEVICE_ALG_ECC192_SIGN};
constexpr uint32_t kKeygen[2] = {ECC_DEVICE_ALG_SM2_KEYGEN, ECC_DEVICE_ALG_ECC192_KEYGEN};

EccCurveParams block_of(int selector) {
    EccCurveParams block;
    EXPECT_TRUE(ecpki::ecc::curve_params(selector, block));
    return block;
}

// A session that is closed when the test is done with it.
class Session {
public:
    explicit Session(int selector) : selector_(selector) {
        const EccCurveParams block = block_of(selector);
        EXPECT_EQ(ZEL_OpenSession(&handle_, &block, 1), 0);
    }
    ~Session() {
        if (handle_ != nullptr) ZEL_CloseSession(handle_);
    }
    void* handle() const { return handle_; }
    // For a session the test closed itself.
    void forget() { handle_ = nullptr; }
    size_t w() const { return selector_ == 0 ? 32 : 24; }
    uint32_t bits() const { return static_cast<uint32_t>(8 * w()); }

private:
    int selector_;
    void* handle_ = nullptr;
};

// A key pair and a valid signature of `message` on the session's curve.
struct Fixture {
    EccDevicePublicKey pub{};
    EccDevicePrivateKey priv{};
    EccDeviceSignature sig{};
    Bytes message = hex("30 05 02 03 01 00 01");
    Bytes id = hex("00 C8");
};

Fixture make_fixture(const Session& s, int selector) {
    Fixture f;
    EXPECT_EQ(SDF_GenerateKeyPair_ECC(s.handle(), kKeygen[selector], s.bits(), &f.pub, &f.priv), 0);
    const uint32_t id_len = selector == 0 ? static_cast<uint32_t>(f.id.size()) : 0;
    EXPECT_EQ(ZEL_ExternalSignHash_ECC(s.handle(), kSign[selector], &f.priv, f.message.data(),
                                       static_cast<uint32_t>(f.message.size()), f.id.data(), id_len, &f.sig),
              0);
    return f;
}

int verify(const Session& s, int selector, const Fixture& f) {
    const uint32_t id_len = selector == 0 ? static_cast<uint32_t>(f.id.size()) : 0;
    return ZEL_ExternalVerifyHash_ECC(s.handle(), kSign[selector], &f.pub, f.message.data(),
                                      static_cast<uint32_t>(f.message.size()), f.id.data(), id_len, &f.sig);
}

// Sets a w-byte big-endian field to the value v + delta (v given as a field).
void set_value(unsigned char* field, const unsigned char* v, size_t w, int delta) {
    std::memcpy(field, v, w);
    int carry = delta;
    for (size_t i = w; i-- > 0 && carry != 0;) {
        const int x = field[i] + carry;
        field[i] = static_cast<unsigned char>(x & 0xFF);
        carry = x < 0 ? -1 : x >> 8;
    }
}

TEST(SoftDeviceOpen, RefusesBadBlocksAndArguments) {
    struct Case {
        const char* name;
        std::function<void(EccCurveParams&)> spoil;
    };
    const Case cases[] = {
        {"unknown words", [](EccCurveParams& b) { b.subtype = 1; }},
        {"swapped words", [](EccCurveParams& b) { b.type = 0; }},
        {"base point off the curve", [](EccCurveParams& b) { b.gy[31] ^= 1; }},
        {"byte past the width", [](EccCurveParams& b) { b.n[40] = 1; }},
        {"even p", [](EccCurveParams& b) { b.p[31] = 0xFE; }},
        {"coordinate not below p", [](EccCurveParams& b) { std::memcpy(b.gx, b.p, 32); }},
        {"singular curve", [](EccCurveParams& b) {
             std::memset(b.a, 0, 32);
             std::memset(b.b, 0, 32);
         }},
        {"order zero", [](EccCurveParams& b) { std::memset(b.n, 0, 32); }},
        {"order one", [](EccCurveParams& b) {
             std::memset(b.n, 0, 32);
             b.n[31] = 1;
         }},
    };
    for (const auto& c : cases) {
        EccCurveParams block = block_of(0);
        c.spoil(block);
        void* handle = reinterpret_cast<void*>(uintptr_t{0x99});
        EXPECT_NE(ZEL_OpenSession(&handle, &block, 1), 0) << c.name;
        EXPECT_EQ(handle, reinterpret_cast<void*>(uintptr_t{0x99})) << c.name;
    }
    const EccCurveParams good = block_of(1);
    void* handle = nullptr;
    EXPECT_NE(ZEL_OpenSession(nullptr, &good, 1), 0);
    EXPECT_NE(ZEL_OpenSession(&handle, nullptr, 1), 0);
    EXPECT_NE(ZEL_OpenSession(&handle, &good, 0), 0);
    EXPECT_EQ(handle, nullptr);
}

// Toy curves small enough to reason about by hand; every value sits in the
// last byte of its w-byte field.
struct Toy {
    unsigned p, a, b, gx, gy, n;
};
// y^2 = x^3 + x + 2 over GF(23): G = (3, 3) has order 3, and 2G = (3, 20).
constexpr Toy kToy = {23, 1, 2, 3, 3, 3};

EccCurveParams toy_block(int selector, const Toy& t) {
    EccCurveParams block{};
    const size_t w = selector == 0 ? 32 : 24;
    const unsigned Toy::*fields[] = {&Toy::p, &Toy::a, &Toy::b, &Toy::gx, &Toy::gy, &Toy::n};
    unsigned char* values[] = {block.p, block.a, block.b, block.gx, block.gy, block.n};
    for (size_t i = 0; i < 6; ++i) values[i][w - 1] = static_cast<unsigned char>(t.*fields[i]);
    block.type = selector == 0 ? ECC_CURVE_TYPE_SM2 : ECC_CURVE_TYPE_ECC192;
    block.subtype = selector == 0 ? ECC_CURVE_SUBTYPE_SM2 : ECC_CURVE_SUBTYPE_ECC192;
    return block;
}

Toy with_n(unsigned n) {
    Toy t = kToy;
    t.n = n;
    return t;
}

// The order must be a prime n with n*G the point at infinity; anything else
// would leave the signers working modulo a number that is not the order.
TEST(SoftDeviceOpen, RefusesAnOrderThatIsNotThePrimeOrderOfTheBasePoint) {
    for (int selector : {0, 1}) {
        SCOPED_TRACE(selector);
        const size_t w = selector == 0 ? 32 : 24;
        const EccCurveParams real = block_of(selector);
        struct Case {
            const char* name;
            EccCurveParams block;
        };
        Case cases[] = {
            {"n = 3", real},
            {"n - 1 (even)", real},
            {"n - 2", real},
            {"toy curve, n = 9: composite although 9G = O", toy_block(selector, with_n(9))},
            {"toy curve, n = 5: prime but 5G is not O", toy_block(selector, with_n(5))},
            {"toy curve, n = 2", toy_block(selector, with_n(2))},
            // Over Z/35, which is no field, 3G = O modulo 5 and modulo 7 alike
            // for this G, so only the primality of p tells it apart.
            {"composite p = 35", toy_block(selector, {35, 1, 24, 13, 8, 3})},
        };
        std::memset(cases[0].block.n, 0, w);
        cases[0].block.n[w - 1] = 3;
        set_value(cases[1].block.n, real.n, w, -1);
        set_value(cases[2].block.n, real.n, w, -2);
        for (const auto& c : cases) {
            void* handle = reinterpret_cast<void*>(uintptr_t{0x99});
            EXPECT_NE(ZEL_OpenSession(&handle, &c.block, 1), 0) << c.name;
            EXPECT_EQ(handle, reinterpret_cast<void*>(uintptr_t{0x99})) << c.name;
        }
        // The toy curve itself, with its true order, is a curve the device
        // can use.
        const EccCurveParams toy = toy_block(selector, kToy);
        void* handle = nullptr;
        ASSERT_EQ(ZEL_OpenSession(&handle, &toy, 1), 0);
        EXPECT_EQ(ZEL_CloseSession(handle), 0);
    }
}

// Opened curves are kept for later sessions: only a block equal in every
// byte may be served from them, and sessions sharing one stay independent.
TEST(SoftDeviceOpen, AKeptCurveServesOnlyItsOwnBlock) {
    for (int selector : {0, 1}) {
        SCOPED_TRACE(selector);
        const size_t w = selector == 0 ? 32 : 24;
        Session first(selector), second(selector);
        ASSERT_NE(first.handle(), second.handle());
        EccCurveParams near = block_of(selector);
        set_value(near.n, block_of(selector).n, w, -2);
        void* handle = nullptr;
        EXPECT_NE(ZEL_OpenSession(&handle, &near, 1), 0);
        near = block_of(selector);
        near.subtype ^= 1;
        EXPECT_NE(ZEL_OpenSession(&handle, &near, 1), 0);
        EXPECT_EQ(handle, nullptr);
        // A signature made in one session verifies in the other, and closing
        // one leaves the other working.
        Fixture f = make_fixture(first, selector);
        EXPECT_EQ(verify(second, selector, f), 0);
        ASSERT_EQ(ZEL_CloseSession(first.handle()), 0);
        EXPECT_EQ(verify(second, selector, f), 0);
        EXPECT_NE(verify(first, selector, f), 0);
        first.forget();
    }
}

// On the toy curve every nonce fails: for ECDSA r = x(kG) mod 3 = 0 for both
// k; for SM2 with d = 1 each k gives s = 0 or r + k = n. The signers give up
// after a bounded number of draws instead of looping for ever.
TEST(SoftDeviceSign, GivesUpWhenEveryNonceFails) {
    for (int selector : {0, 1}) {
        SCOPED_TRACE(selector);
        const EccCurveParams toy = toy_block(selector, kToy);
        void* handle = nullptr;
        ASSERT_EQ(ZEL_OpenSession(&handle, &toy, 1), 0);
        const uint32_t bits = selector == 0 ? 256 : 192;
        EccDevicePublicKey pub{};
        EccDevicePrivateKey priv{};
        ASSERT_EQ(SDF_GenerateKeyPair_ECC(handle, kKeygen[selector], bits, &pub, &priv), 0);
        EXPECT_EQ(priv.k[bits / 8 - 1], 1);  // the only key in [1, n - 2]
        const unsigned char data[3] = {1, 2, 3};
        EccDeviceSignature sig;
        std::memset(&sig, 0x77, sizeof sig);
        const EccDeviceSignature before = sig;
        EXPECT_NE(ZEL_ExternalSignHash_ECC(handle, kSign[selector], &priv, data, 3, nullptr, 0, &sig), 0);
        EXPECT_EQ(std::memcmp(&sig, &before, sizeof sig), 0);
        EXPECT_EQ(ZEL_CloseSession(handle), 0);
    }
}

TEST(SoftDeviceSessions, NullUnknownOrClosedHandlesAreRefused) {
    const EccCurveParams block = block_of(0);
    void* handle = nullptr;
    ASSERT_EQ(ZEL_OpenSession(&handle, &block, 1), 0);
    EccDevicePublicKey pub{};
    EccDevicePrivateKey priv{};
    ASSERT_EQ(SDF_GenerateKeyPair_ECC(handle, kKeygen[0], 256, &pub, &priv), 0);
    ASSERT_EQ(ZEL_CloseSession(handle), 0);
    EXPECT_NE(ZEL_CloseSession(handle), 0);
    EXPECT_NE(ZEL_CloseSession(nullptr), 0);
    const unsigned char data[1] = {1};
    EccDeviceSignature sig{};
    for (void* h : {handle, static_cast<void*>(nullptr), reinterpret_cast<void*>(uintptr_t{0xBAD0})}) {
        EXPECT_NE(SDF_GenerateKeyPair_ECC(h, kKeygen[0], 256, &pub, &priv), 0);
        EXPECT_NE(ZEL_ExternalSignHash_ECC(h, kSign[0], &priv, data, 1, nullptr, 0, &sig), 0);
        EXPECT_NE(ZEL_ExternalVerifyHash_ECC(h, kSign[0], &pub, data, 1, nullptr, 0, &sig), 0);
    }
    // Handles are not reused: a new session does not revive the closed one.
    void* next = nullptr;
    ASSERT_EQ(ZEL_OpenSession(&next, &block, 1), 0);
    EXPECT_NE(next, handle);
    EXPECT_EQ(ZEL_CloseSession(next), 0);
}

TEST(SoftDeviceSessions, AlgorithmsAndKeyBitsMustMatchTheCurve) {
    for (int selector : {0, 1}) {
        SCOPED_TRACE(selector);
        Session s(selector);
        Fixture f = make_fixture(s, selector);
        ASSERT_EQ(verify(s, selector, f), 0);
        EccDevicePublicKey pub{};
        EccDevicePrivateKey priv{};
        EccDeviceSignature sig{};
        const int other = 1 - selector;
        const uint32_t other_bits = selector == 0 ? 192 : 256;
        EXPECT_NE(SDF_GenerateKeyPair_ECC(s.handle(), kKeygen[other], s.bits(), &pub, &priv), 0);
        EXPECT_NE(SDF_GenerateKeyPair_ECC(s.handle(), kKeygen[selector], other_bits, &pub, &priv), 0);
        EXPECT_NE(SDF_GenerateKeyPair_ECC(s.handle(), kSign[selector], s.bits(), &pub, &priv), 0);
        const auto* m = f.message.data();
        const uint32_t ml = static_cast<uint32_t>(f.message.size());
        EXPECT_NE(ZEL_ExternalSignHash_ECC(s.handle(), kSign[other], &f.priv, m, ml, nullptr, 0, &sig), 0);
        EXPECT_NE(ZEL_ExternalSignHash_ECC(s.handle(), kKeygen[selector], &f.priv, m, ml, nullptr, 0, &sig), 0);
        EXPECT_NE(ZEL_ExternalVerifyHash_ECC(s.handle(), kSign[other], &f.pub, m, ml, nullptr, 0, &f.sig), 0);
        f.priv.bits = other_bits;
        EXPECT_NE(ZEL_ExternalSignHash_ECC(s.handle(), kSign[selector], &f.priv, m, ml, nullptr, 0, &sig), 0);
        f.pub.bits = other_bits;
        EXPECT_NE(verify(s, selector, f), 0);
        // Nothing was written by the refused calls.
        EXPECT_EQ(Bytes(sig.r, sig.r + 64), Bytes(64, 0));
        EXPECT_EQ(Bytes(pub.x, pub.x + 64), Bytes(64, 0));
    }
}

TEST(SoftDeviceVerify, RefusesOutOfRangeSignaturesAndForeignPoints) {
    for (int selector : {0, 1}) {
        SCOPED_TRACE(selector);
        Session s(selector);
        const Fixture good = make_fixture(s, selector);
        ASSERT_EQ(verify(s, selector, good), 0);
        const EccCurveParams block = block_of(selector);
        const size_t w = s.w();
        struct Case {
            const char* name;
            std::function<void(Fixture&)> spoil;
        };
        const Case cases[] = {
            {"r = 0", [&](Fixture& f) { std::memset(f.sig.r, 0, w); }},
            {"s = 0", [&](Fixture& f) { std::memset(f.sig.s, 0, w); }},
            {"r = n", [&](Fixture& f) { std::memcpy(f.sig.r, block.n, w); }},
            {"s = n", [&](Fixture& f) { std::memcpy(f.sig.s, block.n, w); }},
            {"public point off the curve", [&](Fixture& f) { f.pub.y[w - 1] ^= 1; }},
            {"public x not below p", [&](Fixture& f) { std::memcpy(f.pub.x, block.p, w); }},
            {"other message", [&](Fixture& f) { f.message.push_back(0); }},
        };
        for (const auto& c : cases) {
            Fixture f = good;
            c.spoil(f);
            EXPECT_NE(verify(s, selector, f), 0) << c.name;
        }
    }
}

// s + n is congruent to s, so a verifier that reduced s before checking its
// range would accept it. It fits in w bytes only when s < 2^(8w) - n: on the
// 192-bit curve about a third of all signatures, so signatures are drawn
// until one fits; the SM2 order is too close to 2^256 for any to.
TEST(SoftDeviceVerify, RefusesSPlusTheOrder) {
    Session s(1);
    const EccCurveParams block = block_of(1);
    const size_t w = s.w();
    for (int attempt = 0; attempt < 64; ++attempt) {
        Fixture f = make_fixture(s, 1);
        ASSERT_EQ(verify(s, 1, f), 0);
        unsigned char sum[24];
        unsigned carry = 0;
        for (size_t i = w; i-- > 0;) {
            const unsigned x = f.sig.s[i] + block.n[i] + carry;
            sum[i] = static_cast<unsigned char>(x);
            carry = x >> 8;
        }
        if (carry != 0) continue;
        std::memcpy(f.sig.s, sum, w);
        EXPECT_NE(verify(s, 1, f), 0);
        return;
    }
    FAIL() << "no signature with s + n below 2^192 in 64 draws";
}

TEST(SoftDeviceSign, RefusesPrivateKeysOutOfRange) {
    for (int selector : {0, 1}) {
        SCOPED_TRACE(selector);
        Session s(selector);
        const EccCurveParams block = block_of(selector);
        const size_t w = s.w();
        const unsigned char data[3] = {1, 2, 3};
        struct Case {
            const char* name;
            int delta;  // d = n + delta; 0 below means d = 0
            bool valid;
        };
        // SM2 needs 1 + d invertible, so d = n - 1 is refused; ECDSA takes it.
        const Case cases[] = {{"n", 0, false}, {"n - 1", -1, selector == 1}, {"n - 2", -2, true}};
        for (const auto& c : cases) {
            EccDevicePrivateKey priv{};
            priv.bits = s.bits();
            set_value(priv.k, block.n, w, c.delta);
            EccDeviceSignature sig{};
            EXPECT_EQ(ZEL_ExternalSignHash_ECC(s.handle(), kSign[selector], &priv, data, 3, nullptr, 0, &sig) == 0,
                      c.valid)
                << c.name;
        }
        EccDevicePrivateKey zero{};
        zero.bits = s.bits();
        EccDeviceSignature sig{};
        EXPECT_NE(ZEL_ExternalSignHash_ECC(s.handle(), kSign[selector], &zero, data, 3, nullptr, 0, &sig), 0);
        // Data or ID missing while their length says otherwise.
        EccDevicePrivateKey one{};
        one.bits = s.bits();
        one.k[w - 1] = 1;
        EXPECT_NE(ZEL_ExternalSignHash_ECC(s.handle(), kSign[selector], &one, nullptr, 3, nullptr, 0, &sig), 0);
        EXPECT_NE(ZEL_ExternalSignHash_ECC(s.handle(), kSign[selector], &one, data, 3, nullptr, 2, &sig), 0);
        EXPECT_EQ(ZEL_ExternalSignHash_ECC(s.handle(), kSign[selector], &one, nullptr, 0, nullptr, 0, &sig), 0);
    }
}

TEST(SoftDeviceSign, Sm2RefusesAnIdTooLongForItsBitLength) {
    Session s(0);
    Fixture f = make_fixture(s, 0);
    const Bytes longest(8191, 0x41), too_long(8192, 0x41);
    EccDeviceSignature sig{};
    const auto* m = f.message.data();
    const uint32_t ml = static_cast<uint32_t>(f.message.size());
    ASSERT_EQ(ZEL_ExternalSignHash_ECC(s.handle(), kSign[0], &f.priv, m, ml, longest.data(), 8191, &sig), 0);
    EXPECT_EQ(ZEL_ExternalVerifyHash_ECC(s.handle(), kSign[0], &f.pub, m, ml, longest.data(), 8191, &sig), 0);
    EXPECT_NE(ZEL_ExternalSignHash_ECC(s.handle(), kSign[0], &f.priv, m, ml, too_long.data(), 8192, &sig), 0);
}

// The signer's public key is remembered for the keys signed with lately:
// more keys than it keeps, signed with in turn and again, each give
// signatures of their own key only; and one d on two parameter blocks (the
// same curve with another generator, a key pair's public point Q) is two
// keys, d*G and d*Q.
TEST(SoftDeviceSign, RememberedPublicKeysBelongToTheirKeyAndBlock) {
    Session s(0);
    std::vector<Fixture> keys;
    for (int i = 0; i < 12; ++i) keys.push_back(make_fixture(s, 0));
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < keys.size(); ++i) {
            Fixture& f = keys[i];
            f.message[0] = static_cast<unsigned char>(round);
            ASSERT_EQ(ZEL_ExternalSignHash_ECC(s.handle(), kSign[0], &f.priv, f.message.data(),
                                               static_cast<uint32_t>(f.message.size()), f.id.data(),
                                               static_cast<uint32_t>(f.id.size()), &f.sig),
                      0);
            EXPECT_EQ(verify(s, 0, f), 0) << "key " << i << ", round " << round;
            Fixture other = f;
            other.pub = keys[(i + 1) % keys.size()].pub;
            EXPECT_NE(verify(s, 0, other), 0);
        }
    }

    EccCurveParams moved = block_of(0);
    std::memcpy(moved.gx, keys[0].pub.x, 32);
    std::memcpy(moved.gy, keys[0].pub.y, 32);
    void* handle = nullptr;
    ASSERT_EQ(ZEL_OpenSession(&handle, &moved, 1), 0);
    for (int round = 0; round < 2; ++round) {
        Fixture one;
        one.priv.bits = one.pub.bits = 256;
        one.priv.k[31] = 1;  // public key: the block's generator
        std::memcpy(one.pub.x, round == 0 ? block_of(0).gx : moved.gx, 32);
        std::memcpy(one.pub.y, round == 0 ? block_of(0).gy : moved.gy, 32);
        void* h = round == 0 ? s.handle() : handle;
        ASSERT_EQ(ZEL_ExternalSignHash_ECC(h, kSign[0], &one.priv, one.message.data(),
                                           static_cast<uint32_t>(one.message.size()), one.id.data(),
                                           static_cast<uint32_t>(one.id.size()), &one.sig),
                  0);
        EXPECT_EQ(ZEL_ExternalVerifyHash_ECC(h, kSign[0], &one.pub, one.message.data(),
                                             static_cast<uint32_t>(one.message.size()), one.id.data(),
                                             static_cast<uint32_t>(one.id.size()), &one.sig),
                  0)
            << "block " << round;
    }
    EXPECT_EQ(ZEL_CloseSession(handle), 0);
}

// libcrypto's own d*G on a block's curve, as w-byte x || y.
Bytes libcrypto_multiple(const EccCurveParams& block, size_t w, const unsigned char* d_bytes) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* v[7];
    const unsigned char* fields[6] = {block.p, block.a, block.b, block.gx, block.gy, block.n};
    for (int i = 0; i < 6; ++i) v[i] = BN_bin2bn(fields[i], static_cast<int>(w), nullptr);
    v[6] = BN_bin2bn(d_bytes, static_cast<int>(w), nullptr);
    EC_GROUP* g = EC_GROUP_new_curve_GFp(v[0], v[1], v[2], ctx);
    EC_POINT* gen = EC_POINT_new(g);
    EC_POINT* q = EC_POINT_new(g);
    BIGNUM* x = BN_new();
    BIGNUM* y = BN_new();
    Bytes out(2 * w);
    const bool ok = EC_POINT_set_affine_coordinates(g, gen, v[3], v[4], ctx) == 1 &&
                    EC_GROUP_set_generator(g, gen, v[5], BN_value_one()) == 1 &&
                    EC_POINT_mul(g, q, v[6], nullptr, nullptr, ctx) == 1 &&
                    EC_POINT_get_affine_coordinates(g, q, x, y, ctx) == 1 &&
                    BN_bn2binpad(x, out.data(), static_cast<int>(w)) == static_cast<int>(w) &&
                    BN_bn2binpad(y, out.data() + w, static_cast<int>(w)) == static_cast<int>(w);
    EXPECT_TRUE(ok);
    BN_free(x);
    BN_free(y);
    EC_POINT_free(q);
    EC_POINT_free(gen);
    EC_GROUP_free(g);
    for (BIGNUM* b : v) BN_free(b);
    BN_CTX_free(ctx);
    return out;
}

// The device's multiples of G, past the first few (from when it has a
// table of them): every public key it makes is libcrypto's d*G, and it
// signs with private keys chosen to end, start or be made of every window
// of four bits (so that d*G, which enters the SM2 digest and is the
// verifier's key, must come out right for them) signatures that verify
// under libcrypto's d*G. The nonces of those signatures go through the
// same multiplication.
TEST(SoftDeviceSign, MultiplesOfTheBasePointAgreeWithLibcrypto) {
    for (int selector : {0, 1}) {
        SCOPED_TRACE(selector == 0 ? "SM2" : "ECC-192");
        Session s(selector);
        const EccCurveParams block = block_of(selector);
        const size_t w = s.w();
        for (int i = 0; i < 24; ++i) {
            Fixture f;
            ASSERT_EQ(SDF_GenerateKeyPair_ECC(s.handle(), kKeygen[selector], s.bits(), &f.pub, &f.priv), 0);
            const Bytes q = libcrypto_multiple(block, w, f.priv.k);
            EXPECT_EQ(Bytes(f.pub.x, f.pub.x + w), Bytes(q.begin(), q.begin() + w)) << "key " << i;
            EXPECT_EQ(Bytes(f.pub.y, f.pub.y + w), Bytes(q.begin() + w, q.end())) << "key " << i;
        }
        std::vector<Bytes> keys;
        for (unsigned small : {1u, 2u, 15u, 16u, 17u, 255u, 256u, 0x1234u}) {
            Bytes d(w, 0);
            d[w - 2] = static_cast<unsigned char>(small >> 8);
            d[w - 1] = static_cast<unsigned char>(small);
            keys.push_back(d);
        }
        for (size_t byte = 1; byte < w; byte += 7) {  // 16^j * 1 and * 0xF for windows across the width
            Bytes d(w, 0);
            d[byte] = 0x10;
            keys.push_back(d);
            d[byte] = 0xF0;
            keys.push_back(d);
        }
        Bytes every_digit(w);
        for (size_t i = 0; i < w; ++i) every_digit[i] = static_cast<unsigned char>(0x10 * ((2 * i) % 16) + (2 * i + 1) % 16);
        every_digit[0] &= 0x7F;  // below n
        keys.push_back(every_digit);
        Bytes top(block.n, block.n + w);
        set_value(top.data(), block.n, w, -2);  // n - 2, the largest SM2 key
        keys.push_back(top);
        for (const Bytes& d : keys) {
            Fixture f;
            f.priv.bits = f.pub.bits = s.bits();
            std::memcpy(f.priv.k, d.data(), w);
            const Bytes q = libcrypto_multiple(block, w, d.data());
            std::memcpy(f.pub.x, q.data(), w);
            std::memcpy(f.pub.y, q.data() + w, w);
            const uint32_t id_len = selector == 0 ? static_cast<uint32_t>(f.id.size()) : 0;
            for (int round = 0; round < 3; ++round) {
                f.message[0] = static_cast<unsigned char>(round);
                ASSERT_EQ(ZEL_ExternalSignHash_ECC(s.handle(), kSign[selector], &f.priv, f.message.data(),
                                                   static_cast<uint32_t>(f.message.size()), f.id.data(), id_len,
                                                   &f.sig),
                          0);
                EXPECT_EQ(verify(s, selector, f), 0) << "d = " << ecpki::test::to_hex(d) << ", round " << round;
            }
        }
    }
}

}  // namespace
