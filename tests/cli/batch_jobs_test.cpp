// SPDX-License-Identifier: Apache-2.0
// issue --batch on several workers: the same devices and record as on one,
// a stop signal in the middle that leaves every file whole and a re-run that
// completes, and a CSV of any size read a line at a time and checked whole
// before the first key.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "batch_files.h"

namespace {

using namespace ecpki::cli_test;

void write(const Folder& f, const std::string& name, const std::string& text) {
    ecpki::test::write_file(f.file(name), ecpki::test::Bytes(text.begin(), text.end()));
}

std::string rows_csv(size_t n, uint32_t first_serial) {
    std::string csv = "subject,serial,san\n";
    for (size_t i = 1; i <= n; ++i)
        csv += "\"CN=dev-" + std::to_string(i) + ",O=Example,C=CN\"," + std::to_string(first_serial + i) + ",DNS:dev-" +
               std::to_string(i) + ".example.com" + (i % 3 ? "" : ",IP:10." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ".1") + "\n";
    return csv;
}

const std::string kBatch = "issue --batch devs.csv --ca ca.pem --ca-key ca.key --days 365";

std::string hex_sha256(const std::string& bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : d) (out += kHex[b >> 4]) += kHex[b & 15];
    return out;
}

// What a certificate says apart from its key and signature: issuer, serial,
// subject, validity length and every extension but the subject key
// identifier (which follows the key).
std::string certified(const std::string& der) {
    ecpki_cert v{};
    if (ecpki_cert_parse(reinterpret_cast<const unsigned char*>(der.data()), der.size(), &v) != ECPKI_OK)
        return "(not a certificate)";
    const auto text = [](const ecpki_bytes& b) { return std::string(reinterpret_cast<const char*>(b.data), b.len); };
    std::string out = text(v.issuer) + "|" + text(v.serial) + "|" + text(v.subject) + "|" +
                      std::to_string(v.not_after - v.not_before);
    size_t n = 0;
    ecpki_cert_extension_count_view(&v, &n);
    for (size_t i = 0; i < n; ++i) {
        ecpki_extension e{};
        if (ecpki_cert_extension_view(&v, i, &e) != ECPKI_OK) return "(a bad extension)";
        const std::string oid(reinterpret_cast<const char*>(e.oid), e.oid_len);
        if (oid == "\x55\x1d\x0e") continue;
        out += "|" + oid + std::to_string(e.critical) + std::string(reinterpret_cast<const char*>(e.value), e.value_len);
    }
    return out;
}

// The record's entries by serial, without what differs from run to run
// (hashes of the key and certificate, the batch, the time); each entry's
// certificate hash checked against its file on the way.
std::map<uint32_t, std::string> recorded(const Folder& f, const std::string& db, const std::string& out) {
    std::map<uint32_t, std::string> entries;
    const auto all = nlohmann::json::parse(f.ok("ca list --ca ca.pem --json --db " + db));
    for (const auto& e : all) {
        const uint32_t serial = e["serial"];
        const std::string cert = der_of(f.text(out + "/" + std::to_string(serial) + "-cert.pem"), true);
        EXPECT_EQ(e["cert_sha256"], hex_sha256(cert)) << db << ": serial " << serial;
        entries[serial] = e["status"].get<std::string>() + "|" + e["subject"].get<std::string>() + "|" +
                          e["sans"].get<std::string>() + "|" + e["profile"].get<std::string>() + "|" +
                          e["not_after"].get<std::string>().substr(0, 10);
    }
    return entries;
}

TEST(CliBatchJobs, FourJobsWriteTheSameDevicesAndRecordAsOne) {
    constexpr size_t kRows = 16;
    Folder f;
    make_ca(f);
    write(f, "devs.csv", rows_csv(kRows, 6000));
    std::map<std::string, std::map<std::string, std::string>> certs;  // by run, then file name
    for (const char* jobs : {"1", "4"}) {
        const std::string out = std::string("out") + jobs, db = std::string("jobs") + jobs + ".db";
        f.ok("db init --db " + db);
        const std::string summary =
            f.ok(kBatch + " --pass pass:lot9 --out-dir " + out + " --db " + db + " --jobs " + jobs);
        EXPECT_EQ(summary.rfind("16 devices in " + out + ": 16 issued, 0 completed, 0 kept, 0 differ;", 0), 0u)
            << summary;
        for (const std::string& name : names_in(f.file(out))) {
            if (name == "." || name == ".." || name == ".ecpki-batch.lock" || name == ".ecpki-batch-id") continue;
            certs[jobs][name] = ends_with(name, "-cert.pem") ? certified(der_of(f.text(out + "/" + name), true)) : "";
        }
        for (size_t i = 1; i <= kRows; ++i) expect_device_whole(f.file(out + "/" + std::to_string(6000 + i)), "lot9");
    }
    EXPECT_EQ(certs["1"].size(), 3 * kRows);
    EXPECT_EQ(certs["4"], certs["1"]);
    const auto one = recorded(f, "jobs1.db", "out1"), four = recorded(f, "jobs4.db", "out4");
    EXPECT_EQ(one.size(), kRows);
    EXPECT_EQ(four, one);
    EXPECT_EQ(one.begin()->second.rfind("issued|", 0), 0u) << one.begin()->second;

    // The number of workers is a whole number the tool can start.
    for (const char* bad : {"0", "-2", "many", "100000"}) {
        const Result r = f.ecpki(kBatch + " --out-dir out1 --db jobs1.db --jobs " + bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--jobs '" + std::string(bad) + "': "), std::string::npos) << r.err;
    }
}

TEST(CliBatchJobs, ASigtermAmongFourJobsLeavesEveryFileWholeAndARerunCompletes) {
    const size_t n = device_count(240, 40);
    Folder f;
    make_ca(f);
    write(f, "devs.csv", rows_csv(n, 80000));
    const std::string args = kBatch + " --out-dir out --pass pass:lot9 --jobs 4";
    const pid_t pid = start(f, args, "first");
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    // A quarter of the certificates in, the run is stopped.
    for (;;) {
        size_t certs = 0;
        for (const std::string& name : names_in(f.file("out"))) certs += ends_with(name, "-cert.pem");
        if (certs >= n / 4 || (ended = ::waitpid(pid, &status, WNOHANG) == pid)) break;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ASSERT_FALSE(ended) << "the run ended before the signal: " << f.text("first.err");
    ::kill(pid, SIGTERM);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_NE(f.text("first.err").find("interrupted; every file written is whole"), std::string::npos);
    EXPECT_TRUE(temporaries_in(f.file("out")).empty());
    EXPECT_EQ(f.text("first.out"), "");  // no summary: the run did not end

    const std::string last = f.ok(args);
    EXPECT_EQ(last.rfind(std::to_string(n) + " devices in out: ", 0), 0u) << last;
    EXPECT_NE(last.find(", 0 differ;"), std::string::npos) << last;
    EXPECT_EQ(last.find(" 0 kept"), std::string::npos) << last;  // what the first run made is kept
    for (size_t i = 1; i <= n; ++i) expect_device_whole(f.file("out/" + std::to_string(80000 + i)), "lot9");
    const auto all = nlohmann::json::parse(f.ok("ca list --ca ca.pem --json --status issued"));
    EXPECT_EQ(all.size(), n + 1);  // and the CA's own certificate
}

// The rows are read as they go, whatever the file's size, and every one is
// checked before the first key is made.
TEST(CliBatchJobs, ACsvOverAMebibyteIsTakenAndABadRowFarDownStopsItFirst) {
    Folder f;
    make_ca(f);
    // 20 devices among 1.2 MiB of comments.
    std::string padded = "subject,serial,san\n";
    for (int i = 1; i <= 20; ++i) {
        padded += "\"CN=dev-" + std::to_string(i) + ",O=Example,C=CN\"," + std::to_string(3000 + i) + "\n";
        for (int c = 0; c < 1000; ++c) padded += "# provisioning lot 12, line of padding to make the file large\n";
    }
    ASSERT_GT(padded.size(), size_t{1} << 20);
    write(f, "devs.csv", padded);
    const std::string summary = f.ok(kBatch + " --out-dir out --jobs 4");
    EXPECT_EQ(summary.rfind("20 devices in out: 20 issued,", 0), 0u) << summary;

    // 18 000 small rows (1.2 MiB) with one bad row, then a row too long to
    // be one: each stops the run with its line number, nothing made.
    const std::string rows = rows_csv(18000, 100000);
    ASSERT_GT(rows.size(), size_t{1} << 20);
    struct Case {
        std::string tail, message;
    } cases[] = {
        {"CN=x,0\n", "devs.csv:18002: serial '0': a serial number is a whole number from 1 to 4294967295"},
        {"CN=x,5," + std::string(70000, 'a') + "\n", "devs.csv:18002: longer than 65536 bytes: not a row"},
    };
    for (const Case& c : cases) {
        write(f, "devs.csv", rows + c.tail + "CN=y,7\n");
        const Result r = f.ecpki(kBatch + " --out-dir fresh --jobs 4");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("ecpki: " + c.message, 0), 0u) << r.err.substr(0, 300);
        EXPECT_FALSE(f.exists("fresh"));
    }
}

}  // namespace
