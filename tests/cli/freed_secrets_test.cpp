// SPDX-License-Identifier: Apache-2.0
// The commands that write keys and read passwords, run under a hook that
// keeps every block the tool frees and its whole heap at exit
// (freed_memory_hook.c): neither may hold the password, or any 16
// consecutive bytes of a private key that cover its private scalar, as DER,
// as Base64 or as the lines of its PEM file.
#include <deque>
#include <unordered_map>

#include "cli_harness.h"
#include "ecpki.h"

namespace ecpki::cli_test {
namespace {

constexpr size_t kWindow = 16;
// Longer than a short string's own room, and than the 30 bytes a growing
// reader once left behind.
const std::string kPassword = "correct-horse-battery-staple-0123456789-xyz";

// Every 16-byte piece of the secrets, and what it is a piece of.
class Secrets {
public:
    void add(const std::string& what, std::string_view bytes) {
        for (size_t i = 0; i + kWindow <= bytes.size(); ++i) keep(bytes.substr(i, kWindow), what);
    }
    void add_password(std::string_view pw) {
        add("the password", pw);
        std::string bmp;
        for (const char c : pw) bmp += std::string{'\0', c};
        add("the password as BMP", bmp);
    }
    // An "EC PRIVATE KEY" PEM file: the windows that touch d.
    void add_key(const std::string& what, const std::string& pem) {
        const size_t begin = pem.find("-----\n") + 6, end = pem.find("-----END");
        ASSERT_TRUE(begin != std::string::npos + 6 && end != std::string::npos && begin < end) << what;
        const std::string body = pem.substr(begin, end - begin);
        std::string b64;
        std::vector<int> index;  // per character of body: its place in b64, or -1
        for (const char c : body) {
            index.push_back(c == '\n' ? -1 : static_cast<int>(b64.size()));
            if (c != '\n') b64 += c;
        }
        test::Bytes der(b64.size());
        int32_t len = static_cast<int32_t>(der.size());
        ASSERT_GE(DecodeBase64(b64.data(), static_cast<int32_t>(b64.size()), der.data(), &len), 0) << what;
        der.resize(static_cast<size_t>(len));
        // SEQUENCE { INTEGER 1, OCTET STRING d, ... }, lengths below 128.
        ASSERT_TRUE(der.size() > 7 && der[0] == 0x30 && der[2] == 0x02 && der[3] == 0x01 && der[5] == 0x04) << what;
        const size_t d_begin = 7, d_end = 7 + der[6];
        ASSERT_LE(d_end, der.size());
        const auto touches_d = [&](size_t first_byte, size_t last_byte) { return first_byte < d_end && last_byte >= d_begin; };
        for (size_t s = 0; s + kWindow <= der.size(); ++s)
            if (touches_d(s, s + kWindow - 1))
                keep(std::string_view(reinterpret_cast<const char*>(der.data()) + s, kWindow), what + " (DER)");
        // A Base64 character at i carries bits 6i to 6i+5 of the DER.
        const auto chars_touch_d = [&](const std::vector<int>& at, size_t s) {
            for (size_t k = s; k < s + kWindow; ++k)
                if (at[k] >= 0 && touches_d(6 * static_cast<size_t>(at[k]) / 8, (6 * static_cast<size_t>(at[k]) + 5) / 8))
                    return true;
            return false;
        };
        std::vector<int> plain(b64.size());
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<int>(i);
        for (size_t s = 0; s + kWindow <= b64.size(); ++s)
            if (chars_touch_d(plain, s)) keep(std::string_view(b64).substr(s, kWindow), what + " (Base64)");
        for (size_t s = 0; s + kWindow <= body.size(); ++s)
            if (chars_touch_d(index, s)) keep(std::string_view(body).substr(s, kWindow), what + " (PEM lines)");
    }
    // "" when the dump holds none of the secrets; else each secret found
    // and where it was first.
    std::string find(const test::Bytes& dump) const {
        std::string found;
        for (size_t i = 0; i + kWindow <= dump.size(); ++i) {
            const auto it = windows_.find(std::string_view(reinterpret_cast<const char*>(dump.data()) + i, kWindow));
            if (it != windows_.end() && found.find(it->second + " at") == std::string::npos)
                found += (found.empty() ? "" : "; ") + it->second + " at byte " + std::to_string(i);
        }
        return found;
    }
    bool empty() const { return windows_.empty(); }

private:
    void keep(std::string_view window, const std::string& what) {
        if (windows_.count(window) == 0) windows_.emplace(pieces_.emplace_back(window), what);
    }
    std::deque<std::string> pieces_;  // the windows' bytes, which never move
    std::unordered_map<std::string_view, std::string> windows_;
};

struct Dumps {
    Result result;
    test::Bytes freed, at_exit;
};

// The tool under the hook; `env` is "NAME=value ..." for the tool.
Dumps run_hooked(const Folder& f, const std::string& args, const std::string& input, const std::string& env = "") {
    const std::string dump = f.file(".heap");
    const std::string emulator = ECPKI_CLI_EMULATOR;
    const std::string hook = ECPKI_FREED_MEMORY_HOOK;
    // Under the emulator the hook is preloaded into the program it runs,
    // not into the emulator.
    const std::string preload = emulator.empty() ? "LD_PRELOAD=" + hook + " " + ECPKI_CLI_BIN
                                                 : emulator + " -E LD_PRELOAD=" + hook + " " + ECPKI_CLI_BIN;
    Dumps d;
    d.result = f.shell("ECPKI_HEAP_DUMP='" + dump + "' " + env + " " + preload + " " + args, input);
    d.freed = test::read_file(dump);
    d.at_exit = test::read_file(dump + ".exit");
    return d;
}

#ifdef ECPKI_SANITIZED
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "the sanitizer's allocator cannot be hooked; the release stage runs this"
#else
#define SKIP_UNDER_SANITIZER() (void)0
#endif

// One CA, a device key and certificate, and PKCS#12 files of both forms,
// made once for every case.
class FreedSecrets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
#ifndef ECPKI_SANITIZED
        folder_ = new Folder;
        const Folder& f = *folder_;
        make_ca(f);
        f.ok("key new --out d.key");
        f.ok("issue --ca ca.pem --ca-key ca.key --key d.key --subject 'CN=device' --serial 7 --days 30 --out d.pem");
        f.ok("p12 pack --cert d.pem --key d.key --ca ca.pem --pass pass:" + kPassword + " --out legacy.p12");
        f.ok("p12 pack --profile modern --cert d.pem --key d.key --pass pass:" + kPassword + " --out modern.p12");
        f.ok("der --in d.key --out d.der");
        test::write_file(f.file("pw.txt"), test::Bytes(kPassword.begin(), kPassword.end()));
        std::string csv;
        for (int i = 1; i <= 3; ++i) csv += "\"CN=dev-" + std::to_string(i) + ",O=Example,C=CN\"," + std::to_string(5000 + i) + "\n";
        test::write_file(f.file("devs.csv"), test::Bytes(csv.begin(), csv.end()));
        f.ok("db init --db b2.db");
#endif
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static Folder* folder_;
};
Folder* FreedSecrets::folder_ = nullptr;

TEST_F(FreedSecrets, TheHookSeesFreedBlocksAndTheHeapAtExit) {
    SKIP_UNDER_SANITIZER();
    const Folder& f = *folder_;
    // The argument parser copies every option value and frees its copies.
    const std::string marker = "hook-check-0123456789-abcdefghij";
    Secrets s;
    s.add("the marker", marker);
    const std::string args = "key pub --in d.key --out " + marker + ".pub";
    const Dumps frees = run_hooked(f, args, "");
    ASSERT_EQ(frees.result.status, 0) << frees.result.err;
    EXPECT_NE(s.find(frees.freed), "");
    ASSERT_EQ(::unlink(f.file(marker + ".pub").c_str()), 0);
    // Without the copies at free, the freed copies are still in the heap at exit.
    const Dumps heap = run_hooked(f, args, "", "ECPKI_HEAP_DUMP_FREES=0");
    ASSERT_EQ(heap.result.status, 0) << heap.result.err;
    EXPECT_TRUE(heap.freed.empty());
    EXPECT_NE(s.find(heap.at_exit), "");
    ::unlink(f.file(marker + ".pub").c_str());
}

struct Case {
    const char* name;
    std::string args, input, env;
    std::vector<std::string> keys;  // key files whose d must not be left behind
    bool password;
};

TEST_F(FreedSecrets, KeyAndPasswordCommandsLeaveNoSecretBehind) {
    SKIP_UNDER_SANITIZER();
    const Folder& f = *folder_;
    const std::string pw = "'pass:" + kPassword + "'";
    const Case cases[] = {
        {"key new", "key new --out new.key", "", "", {"new.key"}, false},
        {"p12 pack, legacy, pass:TEXT", "p12 pack --cert d.pem --key d.key --pass " + pw + " --out p1.p12", "", "",
         {"d.key"}, true},
        {"p12 pack, modern, --pass=env:", "p12 pack --profile modern --cert d.pem --key d.key --pass=env:ECPKI_PW --out p2.p12",
         "", "ECPKI_PW='" + kPassword + "'", {"d.key"}, true},
        {"p12 unpack, legacy, stdin", "p12 unpack legacy.p12 --pass stdin --out-dir u1", kPassword + "\n", "",
         {"u1/key.pem"}, true},
        {"p12 unpack, modern, --pass=pass:TEXT", "p12 unpack modern.p12 --pass=" + pw + " --out-dir u2", "", "",
         {"u2/key.pem"}, true},
        {"issue --batch --pass pass:TEXT",
         "issue --batch devs.csv --ca ca.pem --ca-key ca.key --out-dir b1 --days 30 --pass " + pw, "", "",
         {"ca.key", "b1/5001-key.pem", "b1/5002-key.pem", "b1/5003-key.pem"}, true},
        {"issue --batch --pass file:", "issue --batch devs.csv --ca ca.pem --ca-key ca.key --out-dir b2 --days 30 --pass file:pw.txt "
         "--db b2.db",  // the same serials again: a record of their own
         "", "", {"ca.key", "b2/5001-key.pem", "b2/5002-key.pem", "b2/5003-key.pem"}, true},
        {"show of a PKCS#12 file, stdin", "show modern.p12 --pass stdin", kPassword + "\n", "", {"d.key"}, true},
        {"der of a key", "der --in d.key --out d2.der", "", "", {"d.key"}, false},
        {"pem of a key", "pem --in d.der --out d2.key", "", "", {"d.key"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Dumps d = run_hooked(f, c.args, c.input, c.env);
        ASSERT_EQ(d.result.status, 0) << d.result.err;
        ASSERT_FALSE(d.freed.empty());
        ASSERT_FALSE(d.at_exit.empty());
        Secrets s;
        if (c.password) s.add_password(kPassword);
        for (const std::string& key : c.keys) s.add_key(key, f.text(key));
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s.find(d.freed), "") << "in a freed block";
        EXPECT_EQ(s.find(d.at_exit), "") << "in the heap at exit";
    }
}

}  // namespace
}  // namespace ecpki::cli_test
