// SPDX-License-Identifier: Apache-2.0
// Curve parameter blocks and device sessions as the device sees them, and the
// layout of the device records.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "crypto_device.h"
#include "ecpki.h"
#include "fake_device.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::DeviceCall;
using ecpki::test::fake_device;
using ecpki::test::hex;
using ecpki::test::to_hex;

class Sessions : public ::testing::Test {
protected:
    void SetUp() override { fake_device().reset(); }

    // Reads by offset instead of by member name, so a test sees the bytes as they lie in memory.
    // The range must stay within the 392 bytes of the block.
    static Bytes bytes_of(const EccCurveParams& block, size_t offset, size_t n) {
        const auto* p = reinterpret_cast<const unsigned char*>(&block);
        return Bytes(p + offset, p + offset + n);
    }
    // Copies the word out with memcpy, which needs no alignment and breaks no aliasing rule. The
    // value is in the host's byte order.
    static uint32_t word_at(const EccCurveParams& block, size_t offset) {
        uint32_t w;
        std::memcpy(&w, reinterpret_cast<const unsigned char*>(&block) + offset, sizeof w);
        return w;
    }
};

TEST(DeviceRecords, HaveTheDocumentedLayout) {
    // Six fields of 64 bytes make 384, and two 4-byte words follow: 392 in all, without padding.
    EXPECT_EQ(sizeof(EccCurveParams), 392u);
    EXPECT_EQ(offsetof(EccCurveParams, p), 0u);
    EXPECT_EQ(offsetof(EccCurveParams, a), 64u);
    EXPECT_EQ(offsetof(EccCurveParams, b), 128u);
    EXPECT_EQ(offsetof(EccCurveParams, gx), 192u);
    EXPECT_EQ(offsetof(EccCurveParams, gy), 256u);
    EXPECT_EQ(offsetof(EccCurveParams, n), 320u);
    EXPECT_EQ(offsetof(EccCurveParams, type), 384u);
    EXPECT_EQ(offsetof(EccCurveParams, subtype), 388u);
    // The key records start with a 4-byte bit count: 4 + 64 = 68 for the private key and 4 + 2 *
    // 64 = 132 for the public one.
    EXPECT_EQ(sizeof(EccDevicePrivateKey), 68u);
    EXPECT_EQ(offsetof(EccDevicePrivateKey, k), 4u);
    EXPECT_EQ(sizeof(EccDevicePublicKey), 132u);
    EXPECT_EQ(offsetof(EccDevicePublicKey, x), 4u);
    EXPECT_EQ(offsetof(EccDevicePublicKey, y), 68u);
    // The signature record has no leading word, so s follows directly after the 64 bytes of r.
    EXPECT_EQ(sizeof(EccDeviceSignature), 128u);
    EXPECT_EQ(offsetof(EccDeviceSignature, s), 64u);
}

TEST_F(Sessions, UnknownSelectorIsRefusedWithoutADeviceCall) {
    for (int selector : {2, -1, 100}) {
        // A recognisable nonnull value, so that clearing the handle would be noticed as well as
        // setting it. It is never dereferenced here.
        void* handle = reinterpret_cast<void*>(uintptr_t{0x1234});
        // An unknown selector gives -2, which sets it apart from the -1 of a refused open.
        EXPECT_EQ(cryplib_init(&handle, selector), -2) << selector;
        EXPECT_EQ(handle, reinterpret_cast<void*>(uintptr_t{0x1234}));
    }
    EXPECT_EQ(fake_device().count(), 0u);
}

TEST_F(Sessions, Sm2BlockHasThePrimeLeftAlignedAndWordsSixZero) {
    void* handle = nullptr;
    ASSERT_EQ(cryplib_init(&handle, 0), 1);
    EXPECT_EQ(handle, fake_device().handle);
    ASSERT_EQ(fake_device().count(DeviceCall::open), 1u);
    // The block is checked as recorded at the open call, so these are the bytes that reached the
    // device.
    const auto open = fake_device().last(DeviceCall::open);
    EXPECT_EQ(open.mode, 1u);
    EXPECT_EQ(to_hex(bytes_of(open.params, 0, 32)),
              to_hex(hex("FFFFFFFE FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 00000000 FFFFFFFF FFFFFFFF")));
    EXPECT_EQ(bytes_of(open.params, 32, 32), Bytes(32, 0));
    EXPECT_EQ(word_at(open.params, 384), 6u);
    EXPECT_EQ(word_at(open.params, 388), 0u);
    // Every field is w bytes followed by zeros.
    for (size_t field = 0; field < 6; ++field) {
        // Covers the upper half of each 64-byte field; for the last field, n, that is offsets 352
        // to 383.
        EXPECT_EQ(bytes_of(open.params, field * 64 + 32, 32), Bytes(32, 0)) << field;
    }
}

TEST_F(Sessions, Ecc192BlockHasTheOrderAtItsOffsetAndWordsTwoOne) {
    void* handle = nullptr;
    ASSERT_EQ(cryplib_init(&handle, 1), 1);
    const auto open = fake_device().last(DeviceCall::open);
    // n is the sixth field, so it starts at 5 * 64 = 320. Its 24 bytes are compared in the order
    // in which they lie there.
    EXPECT_EQ(to_hex(bytes_of(open.params, 320, 24)),
              to_hex(hex("BDB6F4FE 3E8B1D9E 0DA8C0D4 0FC96219 5DFAE76F 56564677")));
    EXPECT_EQ(word_at(open.params, 384), 2u);
    EXPECT_EQ(word_at(open.params, 388), 1u);
    for (size_t field = 0; field < 6; ++field) {
        // 24 value bytes plus 40 zero bytes fill the field. A value aligned to the right would
        // fail here.
        EXPECT_EQ(bytes_of(open.params, field * 64 + 24, 40), Bytes(40, 0)) << field;
    }
}

TEST_F(Sessions, RefusedOpenGivesMinusOneAndNoHandle) {
    // The answer stays in force for both rounds, as the loop doesn't reset the device; the final
    // count of two opens relies on that too.
    fake_device().answer(DeviceCall::open, 7);
    for (int selector : {0, 1}) {
        void* handle = reinterpret_cast<void*>(uintptr_t{0x1234});
        EXPECT_EQ(cryplib_init(&handle, selector), -1);
        // A refused open must leave the caller's variable as it was, not set it to null.
        EXPECT_EQ(handle, reinterpret_cast<void*>(uintptr_t{0x1234}));
    }
    EXPECT_EQ(fake_device().count(DeviceCall::open), 2u);
}

TEST_F(Sessions, NullHandleAddressIsRefusedWithoutOpening) {
    // With nowhere to store the handle, an opened session could not be closed again, so the call
    // has to fail before it reaches the device.
    EXPECT_EQ(cryplib_init(nullptr, 0), -1);
    EXPECT_EQ(fake_device().count(), 0u);
}

TEST_F(Sessions, ExitPassesTheCloseResultUp) {
    // An arbitrary value, not one handed out by an open: cryplib_exit has to forward it unchanged.
    void* handle = reinterpret_cast<void*>(uintptr_t{0x77});
    EXPECT_EQ(cryplib_exit(handle), 0);
    fake_device().answer(DeviceCall::close, 9);
    // The close result comes through as it is, 9 for 9, whereas cryplib_init turns a refused open
    // into -1.
    EXPECT_EQ(cryplib_exit(handle), 9);
    ASSERT_EQ(fake_device().count(DeviceCall::close), 2u);
    EXPECT_EQ(fake_device().last(DeviceCall::close).handle, handle);
}

}  // namespace
