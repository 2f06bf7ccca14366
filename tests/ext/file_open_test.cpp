// SPDX-License-Identifier: Apache-2.0
// Every file reader of both libraries given what is not a regular file
// (endless devices, a FIFO nobody writes to, a directory) and files above
// its limit: a distinct result at once, never a hang or a read to the end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include "child_process.h"
#include "ecpki.h"
#include "ecpki_ext.h"
#include "test_util.h"

namespace {

using namespace ecpki::test;

// Each reader gives its result for a path; the core's conversion answers
// in its own terms (-1 when it opens no file, 0 for what it refuses).
struct Reader {
    const char* name;
    std::function<int(const char*)> read;
    int not_a_file;
    int too_large;
};

const Reader kReaders[] = {
    {"ecpki_pem_file_read_cert",
     [](const char* path) {
         unsigned char out[64];
         size_t len = 0;
         return ecpki_pem_file_read_cert(path, nullptr, out, sizeof out, &len);
     },
     ECPKI_E_NOT_REGULAR_FILE, ECPKI_E_PEM_TOO_LARGE},
    {"ecpki_pem_file_read_ec_key",
     [](const char* path) {
         unsigned char out[64];
         size_t len = 0;
         int curve = -1;
         return ecpki_pem_file_read_ec_key(path, nullptr, out, sizeof out, &len, &curve);
     },
     ECPKI_E_NOT_REGULAR_FILE, ECPKI_E_PEM_TOO_LARGE},
    {"ecpki_pem_file_read_public_key",
     [](const char* path) {
         unsigned char out[64];
         size_t len = 0;
         int curve = -1;
         return ecpki_pem_file_read_public_key(path, nullptr, out, sizeof out, &len, &curve);
     },
     ECPKI_E_NOT_REGULAR_FILE, ECPKI_E_PEM_TOO_LARGE},
    {"ecpki_p12_read_file",
     [](const char* path) {
         size_t len = 0;
         ecpki_p12_contents c;
         return ecpki_p12_read_file(path, "pw", nullptr, 0, &len, &c);
     },
     ECPKI_E_NOT_REGULAR_FILE, ECPKI_E_P12_LIMIT},
    {"ZEL_ParseP12ToX509",
     [](const char* path) {
         // Prefilled outputs: a refused file writes none of them.
         unsigned char cert[2048], key[300], ca[2048];
         std::memset(cert, 0xA5, sizeof cert);
         std::memset(key, 0xA5, sizeof key);
         std::memset(ca, 0xA5, sizeof ca);
         uint16_t cert_len = 7, key_len = 7, ca_len = 7;
         const int r = ZEL_ParseP12ToX509(path, "pw", cert, &cert_len, key, &key_len, ca, &ca_len);
         const bool untouched = cert_len == 7 && key_len == 7 && ca_len == 7 && cert[0] == 0xA5 &&
                                cert[2047] == 0xA5 && key[0] == 0xA5 && ca[0] == 0xA5;
         return untouched ? r : 99;
     },
     -1, 0},
};

// Runs one read in a child that an alarm ends after 10 s (a generous bound:
// a refusal takes microseconds); the child's status says whether the
// result was the one wanted.
void expect_result(const Reader& reader, const std::string& path, int want) {
    SCOPED_TRACE(std::string(reader.name) + " on " + path);
    const int status = run_in_child([&] {
        ::alarm(10);
        const int r = reader.read(path.c_str());
        if (r != want) std::fprintf(stderr, "%s on %s: %d, not %d\n", reader.name, path.c_str(), r, want);
        return r == want ? 0 : 1;
    });
    EXPECT_NE(status, 128 + SIGALRM) << "no result within 10 s";
    EXPECT_EQ(status, 0);
}

class HostileFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_path("hostile");
        ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
        fifo_ = dir_ + "/fifo";
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    }
    void TearDown() override {
        ::unlink(fifo_.c_str());
        for (const std::string& f : made_) ::unlink(f.c_str());
        ::rmdir(dir_.c_str());
    }
    // A sparse file of `size` bytes: large, yet cheap to make.
    std::string sparse(const char* name, off_t size) {
        const std::string path = dir_ + "/" + name;
        write_file(path, Bytes{0x30});
        EXPECT_EQ(::truncate(path.c_str(), size), 0);
        made_.push_back(path);
        return path;
    }
    std::string dir_, fifo_;
    std::vector<std::string> made_;
};

TEST_F(HostileFiles, EveryReaderRefusesWhatIsNoRegularFileAtOnce) {
    for (const Reader& reader : kReaders)
        for (const std::string& path : {std::string("/dev/zero"), std::string("/dev/urandom"), fifo_, dir_})
            expect_result(reader, path, reader.not_a_file);
}

TEST_F(HostileFiles, EveryReaderRefusesAFileAboveItsLimitWithoutReadingIt) {
    // Each limit plus one byte; the PEM limit's file is 8 MiB of zeros that
    // a reader walking it would take a while over.
    const std::string pem = sparse("big.pem", static_cast<off_t>(ECPKI_PEM_MAX_FILE) + 1);
    const std::string p12 = sparse("big.p12", static_cast<off_t>(ECPKI_P12_MAX_FILE) + 1);
    const std::string core = sparse("core.p12", 4097);
    for (const Reader& reader : kReaders) {
        const std::string& path = reader.too_large == ECPKI_E_PEM_TOO_LARGE ? pem
                                  : reader.too_large == ECPKI_E_P12_LIMIT    ? p12
                                                                             : core;
        expect_result(reader, path, reader.too_large);
    }
    // At the limit, the PEM file is read (and holds no block).
    const std::string at_limit = sparse("limit.pem", static_cast<off_t>(ECPKI_PEM_MAX_FILE));
    expect_result(kReaders[0], at_limit, ECPKI_E_PEM_NO_BLOCK);
}

TEST_F(HostileFiles, AMissingFileIsStillTheOpenFailure) {
    const std::string missing = dir_ + "/missing";
    const int want[] = {ECPKI_E_PEM_FILE, ECPKI_E_PEM_FILE, ECPKI_E_PEM_FILE, ECPKI_E_P12_FILE, -1};
    for (size_t i = 0; i < std::size(kReaders); ++i) expect_result(kReaders[i], missing, want[i]);
}

}  // namespace
