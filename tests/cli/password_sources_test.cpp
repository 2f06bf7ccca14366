// SPDX-License-Identifier: Apache-2.0
// Where a password comes from: every source gives the same password, its
// line end is no part of it, a line too long for stdin is refused, and only
// the values of password options are taken out of the command line.
#include <nlohmann/json.hpp>

#include "cli_harness.h"

namespace ecpki::cli_test {
namespace {

TEST(CliPasswords, EverySourceGivesThePasswordOfThePack) {
    Folder f;
    make_ca(f);
    // A name that looks like a password source is a name: --name is no
    // password option.
    f.ok("p12 pack --cert ca.pem --key ca.key --name pass:label --pass 'pass:p w:1' --out a.p12");
    test::write_file(f.file("pw.txt"), {'p', ' ', 'w', ':', '1', '\r', '\n', 'x', '\n'});
    struct Source {
        std::string option, input;
    };
    const Source sources[] = {
        {"--pass 'pass:p w:1'", ""},
        {"'--pass=pass:p w:1'", ""},
        {"--pass env:PW", ""},
        {"--pass file:pw.txt", ""},
        {"--pass stdin", "p w:1\r\nnext line\n"},
        {"--pass stdin", "p w:1"},
    };
    for (const Source& s : sources) {
        SCOPED_TRACE(s.option);
        const Result r = f.shell("PW='p w:1' " + Folder::tool() + " show a.p12 --json " + s.option, s.input);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["pkcs12"]["bags"][0]["friendly_name"], "pass:label");
    }
    const Result wrong = f.ecpki("show a.p12 --pass stdin", "p w:2\n");
    EXPECT_EQ(wrong.status, 1);
    // The longest line stdin takes is read (and is too long for a PKCS#12
    // password); one byte more is refused as such, never cut to fit.
    const Result longest = f.ecpki("show a.p12 --pass stdin", std::string(4096, 'x') + "\n");
    EXPECT_EQ(longest.status, 1);
    EXPECT_EQ(longest.err.find("standard input"), std::string::npos) << longest.err;
    const Result too_long = f.ecpki("show a.p12 --pass stdin", std::string(4097, 'x') + "\n");
    EXPECT_EQ(too_long.status, 1);
    EXPECT_NE(too_long.err.find("--pass: the password on standard input is longer than 4096 bytes"), std::string::npos)
        << too_long.err;
}

}  // namespace
}  // namespace ecpki::cli_test
