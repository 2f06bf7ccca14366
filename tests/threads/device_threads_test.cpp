// SPDX-License-Identifier: Apache-2.0
// The software device under eight threads: sessions opened and closed on
// both curves at once (its session table and curve cache), each used for
// key pairs, signatures and checks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "crypto_device.h"
#include "ecc/ecc.h"

namespace {

constexpr uint32_t kSign[2] = {ECC_DEVICE_ALG_SM2_SIGN, ECC_DEVICE_ALG_ECC192_SIGN};
constexpr uint32_t kKeygen[2] = {ECC_DEVICE_ALG_SM2_KEYGEN, ECC_DEVICE_ALG_ECC192_KEYGEN};
constexpr uint32_t kBits[2] = {256, 192};

TEST(DeviceThreads, SessionsOfBothCurvesOpenSignAndCloseAtOnce) {
    constexpr int kThreads = 8, kRounds = 10;
    EccCurveParams blocks[2];
    ASSERT_TRUE(ecpki::ecc::curve_params(0, blocks[0]));
    ASSERT_TRUE(ecpki::ecc::curve_params(1, blocks[1]));
    std::atomic<int> failures{0}, done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const int c = (t + round) % 2;
                void* h = nullptr;
                if (ZEL_OpenSession(&h, &blocks[c], ECC_DEVICE_SESSION_MODE) != 0 || h == nullptr) {
                    ++failures;
                    continue;
                }
                EccDevicePublicKey pub{};
                EccDevicePrivateKey priv{};
                EccDeviceSignature sig{};
                unsigned char message[24];
                for (size_t i = 0; i < sizeof message; ++i) message[i] = static_cast<unsigned char>(t + round + i);
                const unsigned char id[2] = {static_cast<unsigned char>(t), 0x5A};
                const uint32_t id_len = c == 0 ? 2 : 0;
                const bool ok =
                    SDF_GenerateKeyPair_ECC(h, kKeygen[c], kBits[c], &pub, &priv) == 0 &&
                    ZEL_ExternalSignHash_ECC(h, kSign[c], &priv, message, sizeof message, id, id_len, &sig) == 0 &&
                    ZEL_ExternalVerifyHash_ECC(h, kSign[c], &pub, message, sizeof message, id, id_len, &sig) == 0;
                message[0] ^= 1;
                const bool wrong_refused =
                    ZEL_ExternalVerifyHash_ECC(h, kSign[c], &pub, message, sizeof message, id, id_len, &sig) != 0;
                // (A closed handle is not tried again here: another thread's
                // new session may have its address by then.)
                if (!ok || !wrong_refused || ZEL_CloseSession(h) != 0) ++failures;
                ++done;
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(done.load(), kThreads * kRounds);
}

}  // namespace
