// SPDX-License-Identifier: Apache-2.0
// The tool on a PKCS#12 file whose derivations add up beyond the library's
// work budget (27 at the iteration cap, each count allowed): show and
// p12 unpack say so in one line, at once, with any password, and write
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "cli_harness.h"

namespace {

using ecpki::cli_test::Folder;

TEST(CliP12Budget, AFileAboveTheWorkBudgetIsRefusedAtOnce) {
    Folder f;
    ecpki::test::write_file(f.file("heavy.p12"),
                            ecpki::test::read_file(std::string(ECPKI_TEST_DATA_DIR) +
                                                   "/../fuzz/regressions/p12_ext/27_derivations_at_the_cap.p12"));
    for (const char* command : {"show heavy.p12 --pass pass:any", "show heavy.p12 --pass pass:",
                                "p12 unpack heavy.p12 --pass pass:any --out-dir out"}) {
        SCOPED_TRACE(command);
        const auto start = std::chrono::steady_clock::now();
        const auto r = f.ecpki(command);
        // Deriving what the file asks for takes minutes under an emulator.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("heavy.p12: the file asks for more key-derivation work than this library was built to do"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(f.exists("out"));
    }
}

}  // namespace
