// SPDX-License-Identifier: Apache-2.0
// The tool run on libraries built at a reduced PKCS#12 iteration cap (ctest
// builds them as a fixture and names the command in ECPKI_REDUCED_CAP_CLI):
// it refuses counts above that cap, in what it writes and in what it reads,
// and names the cap. A
// program of its own, which ctest runs after its fixture only.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli_harness.h"

namespace {

using ecpki::cli_test::Folder;
using ecpki::cli_test::make_ca;

TEST(CliReducedCap, RefusesAndNamesTheCap) {
    const char* tool = std::getenv("ECPKI_REDUCED_CAP_CLI");
    const char* cap_text = std::getenv("ECPKI_REDUCED_CAP");
    ASSERT_NE(tool, nullptr) << "ECPKI_REDUCED_CAP_CLI names the tool on the libraries built at the reduced cap";
    ASSERT_NE(cap_text, nullptr);
    const std::string capped = tool, cap = cap_text, above = std::to_string(std::stoul(cap) + 1);
    Folder f;
    make_ca(f);
    for (const char* option : {"--iter", "--mac-iter"}) {
        const auto r = f.shell(capped + " p12 pack --cert ca.pem --key ca.key --pass pass:pw " + option + " " + above +
                               " --out x.p12");
        EXPECT_EQ(r.status, 2) << option << r.err;
        EXPECT_EQ(r.err, "ecpki: " + std::string(option) + " takes a whole number of iterations from 1 to " + cap +
                             ", got '" + above + "'\n");
        EXPECT_FALSE(f.exists("x.p12"));
    }
    // At the cap it packs.
    const auto at_cap = f.shell(capped + " p12 pack --cert ca.pem --key ca.key --pass pass:pw --iter " + cap +
                                " --mac-iter " + cap + " --out cap.p12");
    EXPECT_EQ(at_cap.status, 0) << at_cap.err;
    // A file openssl writes above the cap, which the ordinary build reads.
    f.openssl_ok("pkcs12 -export -in ca.pem -inkey ca.key -iter 5000 -maciter -passout pass:pw -out big.p12");
    f.ok("show big.p12 --pass pass:pw");
    for (const std::string command : {"show big.p12 --pass pass:pw", "p12 unpack big.p12 --pass pass:pw --out-dir out"}) {
        const auto r = f.shell(capped + " " + command);
        EXPECT_EQ(r.status, 1) << command << r.err;
        EXPECT_NE(r.err.find("(" + cap + ")"), std::string::npos) << command << r.err;
        EXPECT_EQ(r.err.rfind("ecpki: big.p12: ", 0), 0u) << r.err;
    }
    EXPECT_FALSE(f.exists("out/key.pem"));
}

}  // namespace
