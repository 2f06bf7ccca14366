// SPDX-License-Identifier: Apache-2.0
// Bad input to every command: one line on standard error naming the file
// (or argument) and the problem, exit status 1 (a failed operation) or 2
// (a wrong command line), and no output file, not even a temporary one.
#include <gtest/gtest.h>

#include "cli_harness.h"
#include "ecpki.h"

namespace {

using ecpki::cli_test::Folder;
using ecpki::cli_test::make_ca;

struct Case {
    const char* args;
    int status;
    const char* message;  // a part of the one line
};

constexpr Case kCases[] = {
    // key new / key pub
    {"key new --out nodir/k.pem", 1, "nodir/k.pem: cannot write: No such file or directory"},
    {"key new --curve p256 --out k.pem", 2, "--curve: expected sm2 or ecc192"},
    {"key pub --in missing.key --out p.pem", 1, "missing.key: cannot read: No such file or directory"},
    {"key pub --in adir --out p.pem", 1, "adir: cannot read: it is a directory"},
    {"key pub --in damaged.pem --out p.pem", 1, "damaged.pem: damaged: the PEM block's body is not valid Base64"},
    {"key pub --in garbage.bin --out p.pem", 1, "garbage.bin: not an EC private key (neither PEM nor DER of one)"},
    {"key pub --in d.pem --out p.pem", 1, "d.pem: holds no EC private key"},
    {"key pub --in enc.key --out p.pem", 1, "enc.key: the key is encrypted (PBES2 (PBKDF2 HMAC-SHA256, AES-256-CBC)); give its password with "
     "--key-pass SRC"},
    {"key pub --in ca.key --out adir", 1, "adir: cannot write: Is a directory"},
    // ca new
    {"ca new --key ca.key --subject 'CN=x,Q=1' --serial 1 --days 1 --out c.pem", 2,
     "--subject 'CN=x,Q=1': 'Q' is not a name attribute"},
    {"ca new --key ca.key --subject 'CN=x' --serial 1 --not-before 20261301000000Z --not-after 20271301000000Z "
     "--out c.pem",
     2, "--not-before '20261301000000Z': a time is not of the form YYYYMMDDHHMMSSZ or is no real date"},
    {"ca new --key ca.key --subject CN=x --serial 1 --not-before 20270101000000Z --not-after 20260101000000Z "
     "--out c.pem",
     2, "--not-before 20270101000000Z lies after --not-after 20260101000000Z: the validity would end before it begins"},
    {"ca new --key ca.key --subject CN=x --serial 1 --days 3 --not-after 20300101000000Z --out c.pem", 2,
     "--days and --not-after exclude each other"},
    {"ca new --key ca.key --subject CN=x --serial abc --days 1 --out c.pem", 2,
     "--serial 'abc': a serial number is a whole number from 1 to 4294967295"},
    {"ca new --key ca.key --subject CN=x --days 1 --out c.pem", 2, "'ecpki ca new' needs --serial"},
    {"ca new --key damaged.pem --subject CN=x --serial 1 --days 1 --out c.pem", 1, "damaged.pem: damaged"},
    {"ca new --key ca.key --subject CN=x --serial 1 --days 1 --out nodir/c.pem", 1, "nodir/c.db: cannot open the record"},
    // issue
    {"issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=x --serial 1 --days 1 --san DNS:-bad --out c.pem", 2,
     "--san 'DNS:-bad': a DNS name is labels of letters, digits and '-' (1 to 63 each, no '-' at either end"},
    {"issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=x --serial 1 --days 1 --san host:x --out c.pem", 2,
     "--san 'host:x': expected DNS:name, IP:address, URI:uri or email:address"},
    {"issue --ca ca.pem --ca-key d.key --key d.key --subject CN=x --serial 1 --days 1 --out c.pem", 1,
     "d.key: this key does not belong to the CA certificate ca.pem"},
    {"issue --ca missing.pem --ca-key ca.key --key d.key --subject CN=x --serial 1 --days 1 --out c.pem", 1,
     "missing.pem: cannot read: No such file or directory"},
    {"issue --ca garbage.bin --ca-key ca.key --key d.key --subject CN=x --serial 1 --days 1 --out c.pem", 1,
     "garbage.bin: not a certificate (neither PEM nor DER of one)"},
    {"issue --ca ca.pem --ca-key ca.key --key d.key --pubkey d.key --subject CN=x --serial 1 --days 1 --out c.pem", 2,
     "give one of --key FILE, --pubkey FILE and --csr FILE"},
    {"issue --ca ca.pem --ca-key ca.key --pubkey d.key --subject CN=x --serial 1 --days 1 --out c.pem", 1,
     "d.key: holds no public key"},
    {"issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=x --serial 1 --days 1 --out adir", 1,
     "adir: cannot write: Is a directory"},
    {"issue --batch missing.csv --ca ca.pem --ca-key ca.key --out-dir out --days 1", 1,
     "missing.csv: cannot read: No such file or directory"},
    {"issue --batch devs.csv --ca ca.pem --ca-key ca.key --days 1", 2, "--batch needs --out-dir"},
    // verify
    {"verify --ca missing.pem d.pem", 1, "missing.pem: cannot read: No such file or directory"},
    {"verify --ca ca.pem --at 2026 d.pem", 2, "--at '2026': a time is not of the form YYYYMMDDHHMMSSZ"},
    {"verify --ca damaged.pem d.pem", 1, "damaged.pem: damaged: the PEM block's body is not valid Base64"},
    // show
    {"show missing.pem", 1, "missing.pem: cannot read: No such file or directory"},
    {"show garbage.bin", 1,
     "garbage.bin: not a certificate, certificate request, key, public key or PKCS#12 file this library reads"},
    {"show damaged.pem", 1, "damaged.pem: damaged: the PEM block's body is not valid Base64"},
    {"show d.p12", 2, "d.p12: a PKCS#12 file: give --pass SRC to show it"},
    {"show d.p12 --pass pass:wrong", 1, "d.p12: the password is wrong"},
    // p12 pack / unpack; a password is never a plain argument, and never printed
    {"p12 pack --cert d.pem --key d.key --pass hunter2 --out x.p12", 2,
     "--pass: expected pass:TEXT, env:VAR, file:PATH or stdin"},
    {"p12 pack --cert d.pem --key d.key --pass file:missing.txt --out x.p12", 1, "missing.txt: cannot read"},
    {"p12 pack --cert d.pem --key d.key --pass env:NO_SUCH_VARIABLE_H10 --out x.p12", 1,
     "--pass: the environment variable 'NO_SUCH_VARIABLE_H10' is not set"},
    {"p12 pack --cert d.pem --key d.key --pass pass:pw --out nodir/x.p12", 1, "nodir/x.p12: cannot write"},
    {"p12 pack --cert damaged.pem --key d.key --pass pass:pw --out x.p12", 1, "damaged.pem: damaged"},
    {"p12 pack --cert d.pem --key d.key --pass pass:pw --iter 0 --out x.p12", 2, "--iter takes a whole number of iterations from 1 to 1048576, got '0'"},
    {"p12 pack --cert d.pem --key d.key --pass pass:pw --name '\xE8\xAE\xBE' --out x.p12", 2,
     "--name: printable ASCII only"},
    {"p12 unpack d.p12 --pass pass:hunter2 --out-dir out", 1, "d.p12: the password is wrong"},
    {"p12 unpack garbage.bin --pass pass:pw --out-dir out", 1, "garbage.bin: the file is not a well-formed PKCS#12"},
    {"p12 pack --profile new --cert d.pem --key d.key --pass pass:pw --out x.p12", 2,
     "--profile: expected legacy or modern, not 'new'"},
    {"p12 pack --cert d.pem --key d.key --ca d.pem --ca d.pem --pass pass:pw --out x.p12", 2,
     "--ca: the legacy profile takes one CA certificate"},
    {"p12 pack --profile modern --cert d.pem --key d.key --pass pass:pw --out nodir/x.p12", 1,
     "nodir/x.p12: cannot write: No such file or directory"},
    {"p12 unpack d.p12 --pass pass:pw --out-dir d.pem", 1, "d.pem: cannot use as output directory: not a directory"},
    // conversions
    {"der --in garbage.bin --out g.der", 1, "garbage.bin: not a certificate, EC private key or public key"},
    {"pem --in missing.der --out g.pem", 1, "missing.der: cannot read: No such file or directory"},
    {"der --in d.pem --out nodir/d.der", 1, "nodir/d.der: cannot write"},
    // the command line itself
    {"", 2, "'ecpki' needs a command: key, ca, issue, db, revoke, verify, crl, show, p12, der, pem or csr"},
    {"key frob", 2, "unknown command 'frob'; 'ecpki key' takes new, pub, encrypt or decrypt"},
    {"show d.pem --no-such-option", 2, "unknown option '--no-such-option' for 'ecpki show'"},
};

TEST(CliBadInput, EachGetsOneLineAStatusAndNoOutputFile) {
    Folder f;
    make_ca(f);
    f.ok("key new --out d.key");
    f.ok("issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=d --serial 2 --days 30 --out d.pem");
    f.ok("p12 pack --cert d.pem --key d.key --pass pass:pw --out d.p12");
    ASSERT_EQ(f.shell("mkdir adir && printf 'CN=a,1\\n' > devs.csv && head -c 700 /dev/urandom > garbage.bin && "
                      "printf -- '-----BEGIN CERTIFICATE-----\\nMII*broken*\\n-----END CERTIFICATE-----\\n"
                      "-----BEGIN EC PRIVATE KEY-----\\nMII*broken*\\n-----END EC PRIVATE KEY-----\\n' > damaged.pem")
                  .status,
              0);
    f.openssl_ok("pkcs8 -topk8 -in d.key -passout pass:x -out enc.key");
    const auto before = f.names();
    for (const Case& c : kCases) {
        const auto r = f.ecpki(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("ecpki: ", 0), 0u) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << c.args;
        EXPECT_EQ(f.names(), before) << c.args;
    }
}

}  // namespace

namespace {

TEST(CliHelp, EveryLevelHasHelp) {
    ecpki::cli_test::Folder f;
    for (const char* path : {"", "key", "key new", "key pub", "ca", "ca new", "issue", "verify", "show", "p12",
                             "p12 pack", "p12 unpack", "der", "pem"}) {
        const auto r = f.ecpki(std::string(path) + " --help");
        EXPECT_EQ(r.status, 0) << path;
        EXPECT_NE(r.out.find("Usage: ecpki" + std::string(*path ? " " : "") + path), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Exit status: 0 success, 1 a failed operation or check, 2 a usage error"),
                  std::string::npos)
            << path;
    }
}

// --version prints the version of the library the tool was built with.
TEST(CliHelp, VersionIsTheLibrarys) {
    ecpki::cli_test::Folder f;
    const auto r = f.ecpki("--version");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(ECPKI_VERSION_STRING) + "\n");
}

}  // namespace
