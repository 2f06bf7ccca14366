// SPDX-License-Identifier: Apache-2.0
// The two key files the library writes (the PEM file with its unencrypted
// key, the PKCS#12 file): private whatever the umask, replaced only by a
// complete file, and every failure to write reported with the old file kept.
#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include "child_process.h"
#include "ecpki.h"
#include "test_util.h"
#include "tests/pkcs12/p12_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace ecpki::test;
using namespace ecpki::test::p12;

const Sm2Fixtures& sm2() {
    static const Sm2Fixtures f;
    return f;
}

struct Writer {
    const char* name;
    int success;
    int (*write)(const std::string& path);
    // Whether the file at the path holds what this writer makes of the fixtures.
    bool (*reads_back)(const std::string& path);
};

int write_pem(const std::string& path) {
    const auto& f = sm2();
    return Write_Cert_Key_Pem(path.c_str(), f.cert.data(), static_cast<uint32_t>(f.cert.size()), f.key.data(),
                              static_cast<uint32_t>(f.key.size()));
}

bool pem_reads_back(const std::string& path) {
    const Bytes b = read_file(path);
    const std::string text(b.begin(), b.end());
    return text.rfind("-----BEGIN CERTIFICATE-----\n", 0) == 0 &&
           text.size() > 30 && text.substr(text.size() - 29) == "-----END EC PRIVATE KEY-----\n";
}

int write_pkcs12(const std::string& path) {
    const auto& f = sm2();
    return ZEL_ParseX509ToP12(f.cert.data(), static_cast<uint32_t>(f.cert.size()), f.key.data(),
                              static_cast<uint32_t>(f.key.size()), nullptr, 0, path.c_str(), "pw", nullptr, 0, 0);
}

bool pkcs12_reads_back(const std::string& path) {
    const ReadBack r = read_p12(path, "pw", false);
    return r.result == 1 && r.cert == sm2().cert && r.key == sm2().key;
}

const Writer kWriters[] = {
    {"PEM", 0, write_pem, pem_reads_back},
    {"PKCS#12", 1, write_pkcs12, pkcs12_reads_back},
};

constexpr int kFailed = -1;

std::string fresh_dir() {
    const std::string dir = temp_path("keyfiles");
    fs::create_directories(dir);
    return dir;
}

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
    return st.st_mode & 07777;
}

// An existing file with content and mode that a failed write must not touch.
const Bytes kOld(300, 0x6F);

std::string old_file(const std::string& dir) {
    const std::string path = dir + "/key.out";
    write_file(path, kOld);
    ::chmod(path.c_str(), 0640);
    return path;
}

TEST(KeyFiles, CreatedWithMode0600WhateverTheUmask) {
    for (const Writer& w : kWriters) {
        for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0777}}) {
            SCOPED_TRACE(std::string(w.name) + " umask " + std::to_string(mask));
            const std::string dir = fresh_dir(), path = dir + "/key.out";
            const mode_t saved = ::umask(mask);
            const int r = w.write(path);
            ::umask(saved);
            ASSERT_EQ(r, w.success);
            EXPECT_EQ(mode_of(path), 0600u);
            EXPECT_EQ(entries(dir), std::set<std::string>{"key.out"});
            EXPECT_TRUE(w.reads_back(path));
            fs::remove_all(dir);
        }
    }
}

TEST(KeyFiles, ReplaceAnExistingFileWhollyAndMakeItPrivate) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        const std::string dir = fresh_dir(), path = dir + "/key.out";
        const Bytes longer(5000, 0x55);  // nothing of it may survive past the new end
        write_file(path, longer);
        ::chmod(path.c_str(), 0644);
        ASSERT_EQ(w.write(path), w.success);
        EXPECT_EQ(mode_of(path), 0600u);
        EXPECT_LT(read_file(path).size(), longer.size());
        EXPECT_TRUE(w.reads_back(path));
        EXPECT_EQ(entries(dir), std::set<std::string>{"key.out"});
        fs::remove_all(dir);
    }
}

TEST(KeyFiles, ASymbolicLinkAtThePathIsReplacedNotWrittenThrough) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        const std::string dir = fresh_dir(), path = dir + "/key.out", elsewhere = dir + "/elsewhere";
        write_file(elsewhere, kOld);
        fs::create_symlink(elsewhere, path);
        ASSERT_EQ(w.write(path), w.success);
        EXPECT_FALSE(fs::is_symlink(path));
        EXPECT_EQ(mode_of(path), 0600u);
        EXPECT_TRUE(w.reads_back(path));
        EXPECT_EQ(read_file(elsewhere), kOld);
        fs::remove_all(dir);
    }
}

TEST(KeyFiles, AFileSizeLimitFailsTheWriteAndKeepsTheOldFile) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        (void)sm2();  // loaded before the fork
        const std::string dir = fresh_dir(), path = old_file(dir);
        const int code = run_in_child([&] {
            std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
            const rlimit limit{100, 100};     // the first write is cut short, the next refused
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
            return w.write(path) == kFailed ? 0 : 1;
        });
        EXPECT_EQ(code, 0) << "1: the failed write was reported as success";
        EXPECT_EQ(read_file(path), kOld);
        EXPECT_EQ(mode_of(path), 0640u);
        EXPECT_EQ(entries(dir), std::set<std::string>{"key.out"}) << "no temporary file is left";
        fs::remove_all(dir);
    }
}

// A full device: a tiny file system of its own in a private mount namespace
// (needs root; skipped elsewhere). Everything is checked in the child, which
// alone sees the mount.
enum FullDevice { kOk, kNotReported, kOldChanged, kLeftovers, kCannotFill, kRetryFailed };

int fill(const std::string& path) {
    const Bytes page(4096, 0xEE);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    while (std::fwrite(page.data(), 1, page.size(), f) == page.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);  // fails too: the last buffer found no room
    return 0;
}

TEST(KeyFiles, AFullDeviceFailsTheWriteAndKeepsTheOldFile) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        (void)sm2();  // loaded before the fork
        const std::string dir = fresh_dir();
        const int code = run_in_child([&]() -> int {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
                return kChildSkipped;
            const std::string path = old_file(dir), filler = dir + "/filler";
            if (fill(filler) != 0) return kCannotFill;
            if (w.write(path) != kFailed) return kNotReported;
            if (read_file(path) != kOld || mode_of(path) != 0640) return kOldChanged;
            if (entries(dir) != std::set<std::string>{"key.out", "filler"}) return kLeftovers;
            // With room again the same call succeeds: it was the device.
            fs::remove(filler);
            if (w.write(path) != w.success || mode_of(path) != 0600 || !w.reads_back(path)) return kRetryFailed;
            return kOk;
        });
        fs::remove_all(dir);
        if (code == kChildSkipped) GTEST_SKIP() << "a private tmpfs mount needs root and mount namespaces";
        EXPECT_EQ(code, kOk) << "see enum FullDevice";
    }
}

TEST(KeyFiles, AnUnwritableDirectoryFailsAndKeepsTheOldFile) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        (void)sm2();  // loaded before the fork, while the fixtures are readable
        const std::string dir = fresh_dir(), path = old_file(dir);
        ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
        // Root writes anywhere: the child gives up root first.
        const int code = run_in_child([&] {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                return 2;
            return w.write(path) == kFailed ? 0 : 1;
        });
        ::chmod(dir.c_str(), 0755);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(read_file(path), kOld);
        EXPECT_EQ(entries(dir), std::set<std::string>{"key.out"});
        fs::remove_all(dir);
    }
}

TEST(KeyFiles, PathsThatCannotBeReplacedFailWithoutLeftovers) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        const std::string dir = fresh_dir();
        // A missing directory: nothing is created anywhere.
        EXPECT_EQ(w.write(dir + "/missing/key.out"), kFailed);
        EXPECT_TRUE(entries(dir).empty());
        // A directory in the file's place: the rename fails after the whole
        // file was written, and the temporary file goes.
        fs::create_directory(dir + "/key.out");
        EXPECT_EQ(w.write(dir + "/key.out"), kFailed);
        EXPECT_EQ(entries(dir), std::set<std::string>{"key.out"});
        EXPECT_TRUE(fs::is_empty(dir + "/key.out"));
        EXPECT_EQ(w.write(""), kFailed);
        fs::remove_all(dir);
    }
}

}  // namespace
