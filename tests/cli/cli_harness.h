// SPDX-License-Identifier: Apache-2.0
// Running the built ecpki tool in a fresh folder per test, and the openssl
// tool beside it on the files it writes.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "test_util.h"

namespace ecpki::cli_test {

struct Result {
    int status = -1;
    std::string out, err;
};

// A folder of its own for one test; commands run inside it.
class Folder {
public:
    Folder() {
        // A folder an earlier run left under a reused process id is not ours:
        // take the next name.
        for (;;) {
            path_ = ecpki::test::temp_path("cli");
            if (::mkdir(path_.c_str(), 0755) == 0) break;
            if (errno != EEXIST) throw std::runtime_error("mkdir " + path_);
        }
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // The tool with `args` (shell words, quoted by the caller); `input` goes
    // to its standard input.
    Result ecpki(const std::string& args, const std::string& input = "") const {
        return shell(tool() + " " + args, input);
    }
    // Any shell command in the folder, its output captured.
    Result shell(const std::string& command, const std::string& input = "") const {
        const std::string in = file(".stdin"), out = file(".stdout"), err = file(".stderr");
        ecpki::test::write_file(in, ecpki::test::Bytes(input.begin(), input.end()));
        Result r;
        r.status = ecpki::test::run("cd '" + path_ + "' && ( " + command + " ) <'" + in + "' >'" + out + "' 2>'" + err +
                                    "'");
        const auto o = ecpki::test::read_file(out), e = ecpki::test::read_file(err);
        r.out.assign(o.begin(), o.end());
        r.err.assign(e.begin(), e.end());
        return r;
    }
    // Runs and expects success; returns standard output.
    std::string ok(const std::string& args, const std::string& input = "") const {
        const Result r = ecpki(args, input);
        EXPECT_EQ(r.status, 0) << "ecpki " << args << "\n" << r.err;
        return r.out;
    }
    std::string openssl_ok(const std::string& args) const {
        const Result r = shell(ecpki::test::openssl() + " " + args);
        EXPECT_EQ(r.status, 0) << "openssl " << args << "\n" << r.out << r.err;
        return r.out + r.err;
    }
    bool exists(const std::string& name) const {
        struct stat st;
        return ::stat(file(name).c_str(), &st) == 0;
    }
    mode_t mode(const std::string& name) const {
        struct stat st;
        if (::stat(file(name).c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }
    std::string text(const std::string& name) const {
        const auto b = ecpki::test::read_file(file(name));
        return std::string(b.begin(), b.end());
    }
    // Every name in the folder (the harness's own files left out).
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        DIR* d = ::opendir(path_.c_str());
        if (d == nullptr) return out;
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != ".." && n != ".stdin" && n != ".stdout" && n != ".stderr") out.push_back(n);
        }
        ::closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }

    // The command that runs the tool: through the emulator in a cross-build.
    static std::string tool() {
        const std::string emulator = ECPKI_CLI_EMULATOR;
        return emulator.empty() ? std::string(ECPKI_CLI_BIN) : emulator + " " + ECPKI_CLI_BIN;
    }

private:
    std::string path_;
};

// A CA and its key made with the tool: ca.key, ca.pem (serial 0x1001).
inline void make_ca(const Folder& f, const std::string& curve = "sm2") {
    f.ok("key new --curve " + curve + " --out ca.key");
    f.ok("ca new --key ca.key --subject 'CN=Test Root CA,O=Example,C=CN' --serial 0x1001 --days 3650 --out ca.pem");
}

// openssl verify's option for the SM2 user ID the library signs with: the
// issuing certificate's serial number.
inline std::string distid(const std::string& hex_serial) { return "-vfyopt hexdistid:" + hex_serial; }

}  // namespace ecpki::cli_test
