// SPDX-License-Identifier: Apache-2.0
// The shell session of the README, run as it stands: if the tool or
// openssl stop doing what the README says, this fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli_harness.h"

namespace {

using ecpki::cli_test::Folder;

std::string session_block() {
    const auto bytes = ecpki::test::read_file(ECPKI_README);
    const std::string readme(bytes.begin(), bytes.end());
    const std::string begin = "<!-- session: begin -->", end = "<!-- session: end -->";
    const size_t b = readme.find(begin), e = readme.find(end);
    if (b == std::string::npos || e == std::string::npos || e < b) return "";
    std::string block = readme.substr(b + begin.size(), e - b - begin.size());
    const size_t open = block.find("```sh\n"), close = block.rfind("```");
    if (open == std::string::npos || close == std::string::npos || close <= open) return "";
    return block.substr(open + 6, close - open - 6);
}

TEST(CliReadme, TheSessionRunsAsWritten) {
    const std::string script = session_block();
    ASSERT_NE(script.find("ecpki ca new"), std::string::npos) << "no session block in " << ECPKI_README;
    Folder f;
    // `ecpki` on the PATH is the built tool (through the emulator in a cross-build).
    ecpki::test::write_file(f.file("session.sh"), ecpki::test::Bytes(script.begin(), script.end()));
    const std::string wrapper = "#!/bin/sh\nexec " + Folder::tool() + " \"$@\"\n";
    ASSERT_EQ(::mkdir(f.file("bin").c_str(), 0755), 0);
    ecpki::test::write_file(f.file("bin/ecpki"), ecpki::test::Bytes(wrapper.begin(), wrapper.end()));
    ASSERT_EQ(::chmod(f.file("bin/ecpki").c_str(), 0755), 0);
    const std::string openssl_dir = ecpki::test::openssl().substr(0, ecpki::test::openssl().rfind('/'));
    const auto r = f.shell("PATH=\"$PWD/bin:" + openssl_dir + ":$PATH\" bash -euo pipefail session.sh");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* line : {"ca.pem: OK\nserver.pem: OK\ndevice.pem: OK\n", "server.pem: OK", "device.pem: OK",
                             "Subject: CN=device-0001,O=Example,C=CN", "URI:urn:example:device:0001"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_NE(r.err.find("MAC: sha1"), std::string::npos) << r.err;  // openssl pkcs12 -info reports on stderr
    EXPECT_EQ(f.mode("device.p12"), 0600u);
    EXPECT_EQ(f.mode("unpacked/key.pem"), 0600u);
}

}  // namespace
