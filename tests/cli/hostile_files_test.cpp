// SPDX-License-Identifier: Apache-2.0
// What is not a regular file, given to every command where it reads a file:
// a one-line refusal at once, never a hang on a FIFO or a read of an endless
// device. A write that fails (here: a file-size limit, as a full device
// would) is reported as that failure. Control characters from files and
// file names reach the terminal only as escapes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_harness.h"

namespace {

using ecpki::cli_test::Folder;
using ecpki::cli_test::make_ca;

// A CA, a device key with its certificate and PKCS#12 file, a directory and
// a FIFO that nobody writes to.
void make_files(const Folder& f) {
    make_ca(f);
    f.ok("key new --out d.key");
    f.ok("issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=d --serial 2 --days 30 --out d.pem");
    f.ok("p12 pack --cert d.pem --key d.key --pass pass:pw --out d.p12");
    ASSERT_EQ(f.shell("mkdir adir && mkfifo fifo").status, 0);
}

// Every way a command reads a file; @ is the file.
constexpr const char* kReads[] = {
    "key pub --in @ --out p.pem",
    "ca new --key @ --subject CN=x --serial 1 --days 1 --out c.pem",
    "issue --ca @ --ca-key ca.key --key d.key --subject CN=x --serial 3 --days 1 --out c.pem",
    "issue --ca ca.pem --ca-key @ --key d.key --subject CN=x --serial 3 --days 1 --out c.pem",
    "issue --ca ca.pem --ca-key ca.key --key @ --subject CN=x --serial 3 --days 1 --out c.pem",
    "issue --ca ca.pem --ca-key ca.key --pubkey @ --subject CN=x --serial 3 --days 1 --out c.pem",
    "issue --batch @ --ca ca.pem --ca-key ca.key --out-dir out --days 1",
    "verify --ca @ d.pem",
    "verify --ca ca.pem @",
    "show @",
    "show @ --pass pass:pw",
    "show d.p12 --pass file:@",
    "p12 pack --cert @ --key d.key --pass pass:pw --out x.p12",
    "p12 pack --cert d.pem --key @ --pass pass:pw --out x.p12",
    "p12 pack --cert d.pem --key d.key --ca @ --pass pass:pw --out x.p12",
    "p12 pack --profile modern --cert d.pem --key d.key --ca @ --pass pass:pw --out x.p12",
    "p12 pack --cert d.pem --key d.key --pass file:@ --out x.p12",
    "p12 unpack @ --pass pass:pw --out-dir out",
    "der --in @ --out g.der",
    "pem --in @ --out g.pem",
};

std::string with_file(std::string args, const std::string& file) {
    args.replace(args.find('@'), 1, file);
    return args;
}

TEST(CliHostileFiles, EveryReadRefusesDevicesFifosAndDirectoriesAtOnce) {
    Folder f;
    make_files(f);
    const auto before = f.names();
    for (const char* file : {"/dev/zero", "/dev/urandom", "fifo", "adir"}) {
        for (const char* read : kReads) {
            const std::string args = with_file(read, file);
            // A generous bound: a refusal takes milliseconds, a hang forever.
            const auto r = f.shell("timeout 10 " + Folder::tool() + " " + args);
            ASSERT_NE(r.status, 124) << args << ": no answer within 10 s";
            EXPECT_EQ(r.status, 1) << args << "\n" << r.err;
            // verify reports each certificate on its own line of standard output.
            const std::string said = r.err + r.out;
            EXPECT_NE(said.find(file), std::string::npos) << args << "\n" << said;
            const bool named = said.find("it is a directory") != std::string::npos ||
                               said.find("not a regular file") != std::string::npos;
            EXPECT_TRUE(named) << args << "\n" << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << args << "\n" << said;
            EXPECT_EQ(f.names(), before) << args;
        }
    }
}

// The tool under a file-size limit of 0 with SIGXFSZ ignored: each write
// fails with EFBIG. Messages go through a pipe, which the limit does not
// touch; the last line is the exit status.
ecpki::cli_test::Result limited(const Folder& f, const std::string& args) {
    auto r = f.shell("( trap '' XFSZ; ulimit -f 0; " + Folder::tool() + " " + args + " 2>&1; echo \"status $?\" ) | cat");
    const size_t last = r.out.rfind("status ");
    if (last != std::string::npos) {
        r.status = std::stoi(r.out.substr(last + 7));
        r.err = r.out.substr(0, last);
    }
    return r;
}

TEST(CliWriteErrors, AFailedWriteIsReportedAsTheWriteErrorAndLeavesNoFile) {
    Folder f;
    make_files(f);
    const auto before = f.names();
    // The record is written before the certificate: there the write fails first.
    const struct {
        const char* args;
        const char* file;
        const char* said = "cannot write";
    } cases[] = {
        {"key new --out k.pem", "k.pem"},
        {"ca new --key ca.key --subject CN=x --serial 1 --days 1 --out c.pem", "c.db", "disk I/O error"},
        {"issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=x --serial 3 --days 1 --out c.pem", "ca.db",
         "disk I/O error"},
        {"p12 pack --cert d.pem --key d.key --ca ca.pem --pass pass:pw --out x.p12", "x.p12"},
        {"p12 pack --profile modern --cert d.pem --key d.key --pass pass:pw --out x.p12", "x.p12"},
        {"p12 unpack d.p12 --pass pass:pw --out-dir . --force", "key.pem"},
        {"der --in d.pem --out d.der", "d.der"},
    };
    for (const auto& c : cases) {
        const auto r = limited(f, c.args);
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.out;
        std::string named = c.file;
        named += ": ";
        EXPECT_NE(r.err.find(named), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << c.args << "\n" << r.err;
        // The record's write-ahead log may stay beside it: it is the record's.
        auto names = f.names();
        std::erase_if(names, [](const std::string& n) { return n.ends_with(".db-wal") || n.ends_with(".db-shm"); });
        EXPECT_EQ(names, before) << c.args;
    }
}

TEST(CliWriteErrors, AFormThatDoesNotFitIsStillSaidToBeThat) {
    Folder f;
    make_files(f);
    // A CA certificate of about 2.3 KB: with the device's, more than the
    // core's PKCS#12 form holds.
    f.openssl_ok("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out big.key");
    std::string san = "subjectAltName=";
    for (int i = 0; i < 110; ++i) san += (i ? "," : "") + std::string("DNS:h") + std::to_string(1000 + i) + ".example.com";
    f.openssl_ok("req -x509 -new -key big.key -subj /CN=big -set_serial 0x1001 -days 30 -sm3 -sigopt hexdistid:1001 "
                 "-addext '" + san + "' -out big.pem");
    const auto r = f.ecpki("p12 pack --cert d.pem --key d.key --ca big.pem --pass pass:pw --out x.p12");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("x.p12: cannot write: the certificates and key do not fit"), std::string::npos) << r.err;
    EXPECT_FALSE(f.exists("x.p12"));
}

// Whether `text` holds a byte that a terminal takes as a control: C0 but
// the line end, DEL, C1 as UTF-8 (C2 80..9F) or raw.
bool has_control(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if ((b < 0x20 && b != '\n') || b == 0x7F || (b >= 0x80 && b <= 0x9F && (i == 0 || text[i - 1] != '\xC2')))
            return true;
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

TEST(CliControlCharacters, FriendlyNamesAndFileNamesArePrintedAsEscapes) {
    Folder f;
    make_files(f);
    // ESC [2J (clear), U+009B (CSI) as UTF-8, DEL; a name as openssl writes it.
    const std::string name = "n\x1b[2J\xc2\x9b" "1;2H\x7fz";
    ASSERT_EQ(f.shell(ecpki::test::openssl() + " pkcs12 -export -in d.pem -inkey d.key -passout pass:pw -out named.p12 "
                      "-name \"$(printf 'n\\033[2J\\302\\2331;2H\\177z')\"")
                  .status,
              0);
    const std::string shown = f.ok("show named.p12 --pass pass:pw");
    EXPECT_FALSE(has_control(shown)) << shown;
    EXPECT_NE(shown.find("friendly name \"n\\x1b[2J\\u009b1;2H\\x7fz\""), std::string::npos) << shown;
    const std::string json = f.ok("show named.p12 --pass pass:pw --json");
    EXPECT_FALSE(has_control(json)) << json;
    EXPECT_EQ(nlohmann::json::parse(json)["pkcs12"]["bags"][0]["friendly_name"], name);

    // A file name with ESC ] (retitle), BEL and a raw 0x9B byte that is not UTF-8.
    const std::string odd = "\"$(printf 'a\\033]0;x\\007\\233.pem')\"";
    const auto missing = f.ecpki("show " + odd);
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(has_control(missing.err)) << missing.err;
    EXPECT_NE(missing.err.find("a\\x1b]0;x\\x07\\x9b.pem: cannot read"), std::string::npos) << missing.err;
    ASSERT_EQ(f.shell("cp d.pem " + odd).status, 0);
    const auto verified = f.ecpki("verify --ca ca.pem " + odd);
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, "a\\x1b]0;x\\x07\\x9b.pem: OK\n");
    const std::string listed = f.ok("show --json " + odd);
    EXPECT_FALSE(has_control(listed)) << listed;
}

}  // namespace
