// SPDX-License-Identifier: Apache-2.0
// Key pair generation through the device interface.
#include <gtest/gtest.h>

#include "crypto_device.h"
#include "ecpki.h"
#include "fake_device.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::DeviceCall;
using ecpki::test::fake_device;
using ecpki::test::fill_pattern;
using ecpki::test::Guarded;
using ecpki::test::to_hex;

// The tests share one fake device, whose set answers and call log outlive a single call. Resetting
// it before each test keeps one test's refusals and counts out of the next.
class KeyPairFake : public ::testing::Test {
protected:
    void SetUp() override { fake_device().reset(); }
};

// What one curve expects: the public function, the width w of a number in bytes, and the
// algorithm, bit count and block type the device should be given.
struct Case {
    const char* name;
    int (*create)(unsigned char*);
    size_t w;
    uint32_t algorithm;
    uint32_t bits;
    uint32_t type;
};
const Case kCases[] = {
    {"sm2", create_sm2key_bin, 32, 0x00020000, 256, 6},
    {"ecc192", create_ecc192key_bin, 24, 0x00040000, 192, 2},
};

// x = 10 11 ... 4F, y = 50 ... 8F, k = A0 ... DF: the first w bytes of each.
TEST_F(KeyPairFake, CopiesTheFirstWBytesOfEachField) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fake_device().reset();
        // 96 bytes is three 32-byte numbers, the larger of the two results. The 192-bit curve
        // fills 72 and leaves 24 to be checked below.
        Guarded out(96);
        ASSERT_EQ(c.create(out.data()), static_cast<int>(3 * c.w));
        Bytes expected(3 * c.w);
        // The device's fields are 64 bytes wide, but the output packs them at a stride of w. For w
        // = 24 that gives 10 to 27, then 50 to 67, then A0 to B7.
        fill_pattern(expected.data(), c.w, 0x10);
        fill_pattern(expected.data() + c.w, c.w, 0x50);
        fill_pattern(expected.data() + 2 * c.w, c.w, 0xA0);
        EXPECT_EQ(to_hex(Bytes(out.data(), out.data() + 3 * c.w)), to_hex(expected));
        // A5 is the fill the buffer starts with. For SM2 the result takes all 96 bytes and the
        // loop has nothing to check.
        for (size_t i = 3 * c.w; i < out.size(); ++i) EXPECT_EQ(out.data()[i], 0xA5) << i;
        EXPECT_TRUE(out.guards_intact());
    }
}

TEST_F(KeyPairFake, AsksForTheCurvesAlgorithmAndBitsInOneSession) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fake_device().reset();
        unsigned char out[96];
        ASSERT_GT(c.create(out), 0);
        const auto calls = fake_device().calls();
        // ASSERT, because the lines below index the three entries.
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].call, DeviceCall::open);
        EXPECT_EQ(calls[0].params.type, c.type);
        EXPECT_EQ(calls[1].call, DeviceCall::generate);
        EXPECT_EQ(calls[1].algorithm, c.algorithm);
        EXPECT_EQ(calls[1].key_bits, c.bits);
        EXPECT_EQ(calls[1].handle, fake_device().handle);
        // The record handed over for the answer must be cleared first, so no old stack content
        // travels to the device.
        EXPECT_TRUE(calls[1].out_records_zeroed);
        EXPECT_EQ(calls[2].call, DeviceCall::close);
        EXPECT_EQ(calls[2].handle, fake_device().handle);
    }
}

TEST_F(KeyPairFake, DeviceFailureLeavesTheOutputUntouched) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fake_device().reset();
        fake_device().answer(DeviceCall::generate, 7);
        Guarded out(96);
        // The device's own code, 7, isn't passed on: the caller sees -1.
        EXPECT_EQ(c.create(out.data()), -1);
        EXPECT_TRUE(out.untouched());
        EXPECT_TRUE(out.guards_intact());
        EXPECT_EQ(fake_device().count(DeviceCall::close), 1u);
    }
}

TEST_F(KeyPairFake, RefusedOpenFailsThroughTheNullHandle) {
    // Answers are set per kind of call, so the refusal of the open and that of the generation are
    // set separately.
    fake_device().answer(DeviceCall::open, 4);
    fake_device().answer(DeviceCall::generate, 1);
    Guarded out(96);
    EXPECT_EQ(create_sm2key_bin(out.data()), -1);
    EXPECT_TRUE(out.untouched());
    // The null handle seen by both later calls shows that the flow goes on after a refused open,
    // and that the failure comes from the generate call.
    EXPECT_EQ(fake_device().last(DeviceCall::generate).handle, nullptr);
    EXPECT_EQ(fake_device().last(DeviceCall::close).handle, nullptr);
}

}  // namespace
