// SPDX-License-Identifier: Apache-2.0
// issue --batch killed at random instants (SIGKILL, SIGINT, SIGTERM) and run
// again each time: every device ends complete, with one key per serial for
// as long as the folder was watched, and no temporary file left.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <random>
#include <thread>

#include "cli_harness.h"
#include "ecpki_ext.h"

namespace {

using ecpki::cli_test::Folder;
using ecpki::cli_test::make_ca;

// Under an emulator or the sanitizers each device costs many times more.
size_t device_count() {
#ifdef ECPKI_SANITIZED
    return 60;
#else
    return std::string(ECPKI_CLI_EMULATOR).empty() ? 300 : 60;
#endif
}

bool read_whole(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return n == 0;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
bool is_output(const std::string& n) { return ends_with(n, "-key.pem") || ends_with(n, "-cert.pem") || ends_with(n, ".p12"); }
bool is_temporary(const std::string& n) {
    return n.find("-key.pem.") != std::string::npos || n.find("-cert.pem.") != std::string::npos ||
           n.find(".p12.") != std::string::npos;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) out.emplace_back(e->d_name);
        ::closedir(d);
    }
    return out;
}
std::set<std::string> temporaries_in(const std::string& dir) {
    std::set<std::string> out;
    for (const std::string& n : names_in(dir))
        if (is_temporary(n)) out.insert(n);
    return out;
}

// Every output file of the folder as first seen. A file once there must stay
// there with the same bytes: a certificate, key or .p12 is written once.
class Watch {
public:
    explicit Watch(std::string dir) : dir_(std::move(dir)) {}
    // Reads the files not seen before; returns the number of certificates.
    size_t poll() {
        size_t certs = 0;
        for (const std::string& n : names_in(dir_)) {
            if (!is_output(n)) continue;
            certs += ends_with(n, "-cert.pem");
            if (seen_.count(n)) continue;
            std::string bytes;
            if (read_whole(dir_ + "/" + n, bytes)) seen_[n] = bytes;
        }
        return certs;
    }
    // Checks every file seen so far against its first bytes.
    void check_all() const {
        for (const auto& [name, bytes] : seen_) {
            std::string now;
            ASSERT_TRUE(read_whole(dir_ + "/" + name, now)) << name << " was there and is gone";
            ASSERT_EQ(now, bytes) << name << " changed after it was written";
        }
    }

private:
    std::string dir_;
    std::map<std::string, std::string> seen_;
};

// The tool started in the folder, its own pid (exec'd by the shell).
pid_t start(const Folder& f, const std::string& args, const std::string& log) {
    const std::string command = "exec " + Folder::tool() + " " + args + " >" + log + ".out 2>" + log + ".err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Stop signals act as in a terminal, whatever the test runner ignores.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        if (::chdir(f.path().c_str()) != 0) ::_exit(126);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

std::string public_key_of(EVP_PKEY* key) {
    unsigned char* point = nullptr;
    const size_t n = key ? EVP_PKEY_get1_encoded_public_key(key, &point) : 0;
    std::string out(reinterpret_cast<char*>(point), n);
    OPENSSL_free(point);
    return out;
}

// The key file's public key and the certificate's, as OpenSSL reads them.
void expect_key_matches_cert(const std::string& key_pem, const std::string& cert_pem, const std::string& stem) {
    BIO* kb = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    BIO* cb = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    ASSERT_TRUE(key != nullptr && cert != nullptr) << stem;
    const std::string from_key = public_key_of(key), from_cert = public_key_of(X509_get0_pubkey(cert));
    EXPECT_FALSE(from_key.empty()) << stem;
    EXPECT_EQ(from_key, from_cert) << stem << ": the key is not the certificate's";
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cb);
    BIO_free(kb);
}

std::string der_of(const std::string& pem, bool cert) {
    unsigned char out[1024];
    size_t len = 0;
    int curve = 0;
    const int r = cert ? ecpki_pem_read_cert(pem.data(), pem.size(), nullptr, out, sizeof out, &len)
                       : ecpki_pem_read_ec_key(pem.data(), pem.size(), nullptr, out, sizeof out, &len, &curve);
    return r == ECPKI_OK ? std::string(reinterpret_cast<char*>(out), len) : std::string();
}

TEST(CliBatchCrash, KilledAtRandomInstantsAndRunAgainEveryDeviceEndsWhole) {
    const size_t n = device_count();
    constexpr int kKills = 20;
    Folder f;
    make_ca(f);
    std::string csv = "subject,serial,san\n";
    for (size_t i = 1; i <= n; ++i)
        csv += "\"CN=dev-" + std::to_string(i) + ",O=Example,C=CN\"," + std::to_string(70000 + i) + ",DNS:dev-" +
               std::to_string(i) + ".example.com\n";
    ecpki::test::write_file(f.file("devs.csv"), ecpki::test::Bytes(csv.begin(), csv.end()));
    const std::string args =
        "issue --batch devs.csv --ca ca.pem --ca-key ca.key --out-dir out --days 365 --pass pass:lot7";

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Watch watch(f.file("out"));
    constexpr int kSignals[] = {SIGKILL, SIGINT, SIGTERM};
    int interrupted = 0;
    for (int k = 0; k < kKills; ++k) {
        const int sig = kSignals[k % 3];
        // The kills are spread over the lot: the k-th waits for about k/20 of
        // the certificates, then a random part of one device's time more.
        const size_t target = k * n / kKills + rng() % (n / kKills + 1);
        const auto extra = std::chrono::microseconds(rng() % 6000);
        const std::string log = "run" + std::to_string(k);
        const std::set<std::string> stale = temporaries_in(f.file("out"));  // a SIGKILL's, until a run sweeps them
        const pid_t pid = start(f, args, log);
        ASSERT_GT(pid, 0);
        int status = 0;
        bool ended = false;
        while (!ended && watch.poll() < target) {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        if (!ended) {
            std::this_thread::sleep_for(extra);
            ::kill(pid, sig);
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        }
        watch.poll();
        ASSERT_NO_FATAL_FAILURE(watch.check_all());
        if (WIFSIGNALED(status)) {
            ++interrupted;
            EXPECT_EQ(WTERMSIG(status), sig);
            if (sig != SIGKILL) {
                // SIGINT and SIGTERM leave no temporary behind.
                for (const std::string& name : temporaries_in(f.file("out")))
                    EXPECT_TRUE(stale.count(name)) << name << " left by run " << k << " (signal " << sig << ")";
            }
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << f.text(log + ".err");
        }
    }
    // Most kills landed inside a run, not after it had ended.
    EXPECT_GE(interrupted, kKills / 2);

    const auto last = f.ecpki(args);
    ASSERT_EQ(last.status, 0) << last.err;
    EXPECT_NE(last.out.find(std::to_string(n) + " devices in out: "), std::string::npos) << last.out;
    EXPECT_NE(last.out.find(", 0 differ;"), std::string::npos) << last.out;
    watch.poll();
    ASSERT_NO_FATAL_FAILURE(watch.check_all());

    for (const std::string& name : names_in(f.file("out")))
        EXPECT_TRUE(name == "." || name == ".." || name == ".ecpki-batch.lock" || name == ".ecpki-batch-id" || is_output(name)) << name;
    for (size_t i = 1; i <= n; ++i) {
        const std::string stem = f.file("out/" + std::to_string(70000 + i));
        std::string key, cert;
        ASSERT_TRUE(read_whole(stem + "-key.pem", key) && read_whole(stem + "-cert.pem", cert)) << stem;
        expect_key_matches_cert(key, cert, stem);
        std::vector<unsigned char> area(8192);
        size_t len = 0;
        ecpki_p12_contents c{};
        ASSERT_EQ(ecpki_p12_read_file((stem + ".p12").c_str(), "lot7", area.data(), area.size(), &len, &c), ECPKI_OK)
            << stem;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.key.der), c.key.der_len), der_of(key, false)) << stem;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.cert.der), c.cert.der_len), der_of(cert, true)) << stem;
    }
}

}  // namespace
