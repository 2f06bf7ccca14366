// SPDX-License-Identifier: Apache-2.0
// Eight threads signing and verifying on both curves at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ecpki.h"

namespace {

// Runs key generation, signing and verification from eight threads at once, each with its own keys
// and buffers, so what they share is the library and two atomic counters. Threads count failures
// instead of asserting, and the main thread judges the totals after joining them.
TEST(Concurrency, EightThreadsSignAndVerifyOnBothCurves) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 12;
    std::atomic<int> failures{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures, &done] {
            unsigned char sm2[96], ecc[72];
            // Leaving early also keeps done below its target, so both final checks notice it.
            if (create_sm2key_bin(sm2) != 96 || create_ecc192key_bin(ecc) != 72) {
                ++failures;
                return;
            }
            for (int round = 0; round < kRounds; ++round) {
                unsigned char message[40];
                // The first octet is t * 31 + round, from 0 to 228 and different for each pair, so
                // no two rounds sign the same message.
                for (size_t i = 0; i < sizeof message; ++i) message[i] = static_cast<unsigned char>(t * 31 + round + i);
                const unsigned char id[2] = {static_cast<unsigned char>(t), static_cast<unsigned char>(round)};
                unsigned char raw[64], der[96];
                unsigned char* raw_at = raw;
                unsigned char* der_at = der;
                uint32_t raw_len = 0;
                // Minimal integers: shorter than 87 (71) when r or s has a zero top octet.
                if (Sign_X509(sm2 + 64, message, sizeof message, id, 2, &raw_at, &raw_len, &der_at) <= 0 ||
                    Vrfy_X509(sm2, message, sizeof message, id, 2, raw) != 0) {
                    ++failures;
                }
                // A wrong message must still fail under load.
                message[0] ^= 1;
                // Expects exactly -1, so another error code under load counts as a failure too.
                if (Vrfy_X509(sm2, message, sizeof message, id, 2, raw) != -1) ++failures;
                // Signs the message as changed above; private parts start after the public ones,
                // at 48 here and at 64 for SM2.
                if (Sign_192_X509(ecc + 48, message, sizeof message, &raw_at, &raw_len, &der_at) <= 0 ||
                    Vrfy_192_X509(ecc, message, sizeof message, raw) != 0) {
                    ++failures;
                }
                // Counts failed rounds as well, so 8 * 12 = 96 means that no thread stopped early.
                ++done;
            }
        });
    }
    // The threads hold references to failures and done, so they must end before the counters are
    // read or go out of scope.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(done.load(), kThreads * kRounds);
}

}  // namespace
