// SPDX-License-Identifier: Apache-2.0
// One-call certificate creation driven through the scriptable device: what
// the device is handed, the trace, and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ecpki.h"
#include "fake_device.h"
#include "byte_runs.h"
#include "reference_pieces.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::counting;
using ecpki::test::DeviceCall;
using ecpki::test::fake_device;
using ecpki::test::Guarded;
using ecpki::test::hex;
using ecpki::test::to_hex;

using namespace ecpki::test::reference;
const Bytes kPriv = counting(0xA0, 32);

class CreateX509 : public testing::Test {
protected:
    void SetUp() override { fake_device().reset(); }

    // Creates the reference certificate; returns the result, with the
    // certificate in `cert` and the trace in `trace`.
    int create(int selector, uint32_t signer_serial, const unsigned char* extensions = kExtensions.data()) {
        Guarded out(1200);
        // The value is a marker: on failure the length must still be 0xEEEE and the buffer
        // untouched, so a caller never sees a half-written certificate. Both are checked below for
        // each failing call made through this helper.
        uint32_t len = 0xEEEE;
        testing::internal::CaptureStdout();
        // The result is kept and checked only after the capture has ended, because a failure
        // message printed during the capture would end up in the trace.
        const int r = ZEL_Create_X509(2, 0x1234, kKey.data(), selector == 1 ? 48 : 64, kIssuer.data(), 5,
                                      kSubject.data(), 6, extensions, 4, kValidity.data(), 4, selector, kPriv.data(),
                                      signer_serial, out.data(), &len);
        trace = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(out.guards_intact());
        if (r == 1) {
            cert.assign(out.data(), out.data() + len);
        } else {
            EXPECT_TRUE(out.untouched());
            EXPECT_EQ(len, 0xEEEEu);
            cert.clear();
        }
        return r;
    }

    // Builds the signed part with the separate call from the same inputs that create() uses. The
    // two argument lists have to stay in step, since tests compare this output with what the
    // device was given.
    Bytes tbs(int selector, const unsigned char* extensions = kExtensions.data()) {
        Bytes out(1100);
        uint32_t len = 0;
        EXPECT_EQ(ZEL_Create_SignData_X509(2, 0x1234, kKey.data(), selector == 1 ? 48 : 64, kIssuer.data(), 5,
                                           kSubject.data(), 6, extensions, 4, kValidity.data(), 4, selector,
                                           out.data(), &len),
                  1);
        out.resize(len);
        return out;
    }

    Bytes cert;
    std::string trace;
};

TEST_F(CreateX509, SignsTheToBeSignedPartAndJoinsLikeTheThreeCallForm) {
    ASSERT_EQ(create(0, 0x1234), 1);
    const Bytes expected_tbs = tbs(0);
    ASSERT_EQ(expected_tbs.size(), 136u);
    ASSERT_EQ(fake_device().count(DeviceCall::sign), 1u);
    const auto sign = fake_device().last(DeviceCall::sign);
    EXPECT_EQ(sign.algorithm, 0x00020100u);
    EXPECT_EQ(sign.data, expected_tbs);
    EXPECT_EQ(to_hex(sign.id), "12 34");
    EXPECT_EQ(sign.priv.bits, 256u);
    EXPECT_EQ(Bytes(sign.priv.k, sign.priv.k + 32), kPriv);

    // The fake's r = 01 02 ... and s = 41 42 ... need no sign octets: 87 bytes.
    Bytes raw = counting(0x01, 32), s = counting(0x41, 32);
    raw.insert(raw.end(), s.begin(), s.end());
    Bytes sig_part(100), joined(1200);
    uint32_t sig_len = 0, joined_len = 0;
    ASSERT_EQ(ZEL_Create_SignValue_X509(raw.data(), 64, sig_part.data(), &sig_len, 0), 1);
    ASSERT_EQ(ZEL_Create_Com_X509(expected_tbs.data(), 136, sig_part.data(), sig_len, joined.data(), &joined_len), 1);
    joined.resize(joined_len);
    EXPECT_EQ(sig_len, 87u);
    // The total content is 136 bytes of signed part plus 87 of signature, 223 = 0xDF. That is over
    // 127, so the length needs the 81 prefix.
    EXPECT_EQ(to_hex(cert.data(), 3), "30 81 DF");
    EXPECT_EQ(cert, joined);
}

TEST_F(CreateX509, UserIdIsTheSignersSerialWithoutLeadingZeros) {
    const struct {
        uint32_t serial;
        const char* id;
    } cases[] = {{0x31323334, "31 32 33 34"}, {0, ""}, {200, "C8"}, {0x8000, "80 00"}, {0x00800000, "80 00 00"}};
    for (const auto& c : cases) {
        fake_device().reset();
        ASSERT_EQ(create(0, c.serial), 1);
        const auto sign = fake_device().last(DeviceCall::sign);
        EXPECT_EQ(to_hex(sign.id), c.id) << c.serial;
        EXPECT_EQ(sign.id_len, sign.id.size());
    }
}

TEST_F(CreateX509, TheOtherCurveUsesItsIdentifiersAndNoUserId) {
    ASSERT_EQ(create(1, 0x1234), 1);
    const auto sign = fake_device().last(DeviceCall::sign);
    EXPECT_EQ(sign.algorithm, 0x00040100u);
    EXPECT_EQ(sign.id_len, 0u);
    EXPECT_EQ(sign.priv.bits, 192u);
    EXPECT_EQ(sign.data, tbs(1));
    const std::string text = to_hex(cert);
    const std::string sig_alg = "30 0C 06 08 2A 81 1C D7 63 01 01 01 05 00";
    const size_t first = text.find(sig_alg);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find(sig_alg, first + 1), std::string::npos);  // inside and outside the signed part
    // The bit string length 0x32 is 50: one unused-bits octet, the point prefix 04 and the 48
    // bytes of X || Y.
    EXPECT_NE(text.find("06 09 2A 81 1C D7 63 01 01 02 01 03 32 00 04"), std::string::npos);
    // No identifier that starts with these bytes, as the other curve's signature algorithm does,
    // may remain anywhere in the certificate.
    EXPECT_EQ(text.find("2A 81 1C CF 55"), std::string::npos);
}

TEST_F(CreateX509, TraceIsTheHexDumpOfTheSignedPart) {
    ASSERT_EQ(create(0, 1), 1);
    if (!kTraceBuilt) {
        EXPECT_EQ(trace, "");
        return;
    }
    const Bytes signed_part = tbs(0);
    std::string want = "sign_data(136) :\n";
    testing::internal::CaptureStdout();
    // A null label leaves out the heading line, so the expected heading is written by hand above
    // and only the hex lines come from the printer.
    print_str_array(nullptr, signed_part.data(), 136);
    want += testing::internal::GetCapturedStdout();
    EXPECT_EQ(trace, want);
    // The heading takes 17 characters, so the dump starts at index 17. The first group holds the
    // signed part's own header: 0x85 = 133 is the content of 136 bytes less the 3 header bytes.
    EXPECT_EQ(trace.substr(17, 9), "308185A0 ");
}

// Threads creating certificates at the same time each get their dump
// printed whole: what reaches standard output is a run of complete dumps,
// each the trace of a certificate made, as many as were made.
TEST_F(CreateX509, ConcurrentCreationsPrintWholeDumps) {
    constexpr int kThreads = 8, kEach = 40;
    std::vector<std::string> dumps(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        Bytes signed_part(1100);
        uint32_t len = 0;
        // Each thread has its own serial, 0x100 to 0x107, so the dumps differ and a piece of
        // output can be traced back to one thread. They are printed one after another before any
        // thread starts, which gives an undisturbed reference.
        ASSERT_EQ(ZEL_Create_SignData_X509(2, 0x100 + static_cast<uint32_t>(t), kKey.data(), 64, kIssuer.data(), 5,
                                           kSubject.data(), 6, kExtensions.data(), 4, kValidity.data(), 4, 0,
                                           signed_part.data(), &len),
                  1);
        testing::internal::CaptureStdout();
        print_str_array("sign_data", signed_part.data(), static_cast<int>(len));
        dumps[static_cast<size_t>(t)] = testing::internal::GetCapturedStdout();
    }

    std::atomic<int> failures{0};
    // Standard output belongs to the whole process, so one capture spans all the threads, and they
    // have to be joined before it is read.
    testing::internal::CaptureStdout();
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &failures] {
                unsigned char out[1200];
                uint32_t len = 0;
                for (int i = 0; i < kEach; ++i) {
                    if (ZEL_Create_X509(2, 0x100 + static_cast<uint32_t>(t), kKey.data(), 64, kIssuer.data(), 5,
                                        kSubject.data(), 6, kExtensions.data(), 4, kValidity.data(), 4, 0,
                                        kPriv.data(), 1, out, &len) != 1)
                        ++failures;
                }
            });
        }
        for (auto& thread : threads) thread.join();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(failures.load(), 0);
    if (!kTraceBuilt) {
        EXPECT_EQ(out, "");
        return;
    }
    std::vector<int> seen(kThreads, 0);
    // Walks through the output one dump at a time: some reference dump must match exactly at the
    // current offset, then the offset moves on by its size. Lines mixed between two threads match
    // none of them and stop the test, which also keeps the index -1 from being used.
    for (size_t at = 0; at < out.size();) {
        int which = -1;
        for (int t = 0; t < kThreads && which < 0; ++t)
            if (out.compare(at, dumps[static_cast<size_t>(t)].size(), dumps[static_cast<size_t>(t)]) == 0) which = t;
        ASSERT_GE(which, 0) << "not a whole dump at offset " << at << ":\n" << out.substr(at, 300);
        ++seen[static_cast<size_t>(which)];
        at += dumps[static_cast<size_t>(which)].size();
    }
    // Forty dumps for each of the eight threads, so a dump that was lost or printed twice is
    // noticed as well.
    EXPECT_EQ(seen, std::vector<int>(kThreads, kEach));
}

TEST(PrintStrArray, LineLayout) {
    const Bytes data = counting(0, 136);
    // A full line holds 32 bytes in groups of four, with a space after each complete group, the
    // last one included.
    const std::string full = "00010203 04050607 08090A0B 0C0D0E0F 10111213 14151617 18191A1B 1C1D1E1F \n";
    const struct {
        const char* label;
        int count;
        std::string head;
        std::string tail;
        size_t lines;
    } cases[] = {
        {"sign_data", 136, "sign_data(136) :\n" + full, "80818283 84858687 \n", 6},
        {"sign_data", 135, "sign_data(135) :\n" + full, "80818283 848586\n", 6},
        {"x", 32, "x(32) :\n" + full, full, 2},
        {nullptr, 5, "00010203 04", "00010203 04\n", 1},
        {"empty", 0, "empty(0) :\n", "empty(0) :\n", 1},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        print_str_array(c.label, data.data(), c.count);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.substr(0, c.head.size()), c.head) << c.count;
        ASSERT_GE(out.size(), c.tail.size());
        EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail) << c.count;
        EXPECT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')), c.lines) << c.count;
    }
}

TEST_F(CreateX509, RefusalsPrintNothingAndCallNoDevice) {
    const Bytes big(1000, 0x30);
    Guarded out(1200);
    uint32_t len = 3;
    const auto attempt = [&](const unsigned char* pub, uint32_t pub_len, const unsigned char* issuer,
                             uint32_t issuer_len, const unsigned char* subject, const unsigned char* validity,
                             int selector, const unsigned char* priv) {
        testing::internal::CaptureStdout();
        // The lengths of the subject and validity fall to 0 when their pointers are null, so the
        // first attempt is refused for missing input and not for a length that contradicts it.
        const int r = ZEL_Create_X509(2, 1, pub, pub_len, issuer, issuer_len, subject, subject ? 6 : 0, nullptr, 0,
                                      validity, validity ? 4 : 0, selector, priv, 1, out.data(), &len);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        return r;
    };
    EXPECT_EQ(attempt(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, kPriv.data()), -1);
    EXPECT_EQ(attempt(kKey.data(), 64, kIssuer.data(), 5, kSubject.data(), kValidity.data(), 2, kPriv.data()), -1);
    EXPECT_EQ(attempt(kKey.data(), 196, kIssuer.data(), 5, kSubject.data(), kValidity.data(), 0, kPriv.data()), -1);
    EXPECT_EQ(attempt(kKey.data(), 64, big.data(), 1000, kSubject.data(), kValidity.data(), 0, kPriv.data()), -1);
    // A missing private key is noticed before the trace is printed, although the signed part
    // itself could be built without it.
    EXPECT_EQ(attempt(kKey.data(), 64, kIssuer.data(), 5, kSubject.data(), kValidity.data(), 0, nullptr), -1);
    EXPECT_EQ(fake_device().count(), 0u);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(len, 3u);
}

TEST_F(CreateX509, DeviceRefusalWritesNoCertificate) {
    // By the time the device refuses, the signed part has already been built and dumped, so the
    // trace is present where tracing is built in, unlike after a refused argument. create() itself
    // checks that the output buffer and length are untouched.
    fake_device().answer(DeviceCall::sign, 5);
    EXPECT_EQ(create(0, 0x1234), -1);
    EXPECT_EQ(fake_device().count(DeviceCall::sign), 1u);
    EXPECT_EQ(trace.rfind("sign_data(136) :\n", 0) == 0, kTraceBuilt);
}

}  // namespace
