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

#include "batch_files.h"

namespace {

using namespace ecpki::cli_test;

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

TEST(CliBatchCrash, KilledAtRandomInstantsAndRunAgainEveryDeviceEndsWhole) {
    const size_t n = device_count(300, 60);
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
    for (size_t i = 1; i <= n; ++i) expect_device_whole(f.file("out/" + std::to_string(70000 + i)), "lot7");
}

}  // namespace
