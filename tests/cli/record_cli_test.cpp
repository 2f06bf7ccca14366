// SPDX-License-Identifier: Apache-2.0
// The CA's record as the tool keeps it: what issue and issue --batch record,
// drawn serials, a serial given twice, revocation, the listings, two
// stations issuing under one CA at once (on an SQLite file and on the
// PostgreSQL server ECPKI_TEST_POSTGRES names), and a station killed
// mid-batch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "cli_harness.h"
#include "ecpki.h"
#include "ecpki_ext.h"

namespace {

using ecpki::cli_test::Folder;
using ecpki::cli_test::make_ca;
using ecpki::cli_test::Result;
using json = nlohmann::json;

// Devices per station in the two-station run: the full lot where the build
// is quick, fewer under the sanitizers and the emulator.
size_t devices_per_station() {
#ifdef ECPKI_SANITIZED
    return 100;
#else
    return std::string(ECPKI_CLI_EMULATOR).empty() ? 2000 : 100;
#endif
}

std::string hex_sha256(const std::string& bytes) {
    unsigned char d[32];
    mhash_sha256_1(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), d);
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : d) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// The SHA-256 of the DER inside a PEM certificate file; empty when it is none.
std::string cert_file_sha256(const Folder& f, const std::string& name) {
    const std::string pem = f.text(name);
    unsigned char der[2048];
    size_t len = 0;
    if (ecpki_pem_read_cert(pem.data(), pem.size(), nullptr, der, sizeof der, &len) != ECPKI_OK) return "";
    return hex_sha256(std::string(reinterpret_cast<char*>(der), len));
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) out.emplace_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

json list(const Folder& f, const std::string& env, const std::string& more = "") {
    const Result r = f.shell(env + Folder::tool() + " ca list --ca ca.pem --json " + more);
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out.empty() ? "[]" : r.out);
}

// Every device file of `dir` checked against the record: each certificate
// file is recorded with its SHA-256, and each entry marked issued has its
// file. Returns the serials of the files.
std::set<uint32_t> check_files_against_record(const Folder& f, const std::string& env, const std::string& dir) {
    std::map<uint32_t, json> by_serial;
    for (const json& e : list(f, env)) by_serial[e["serial"].get<uint32_t>()] = e;
    std::set<uint32_t> serials;
    for (const std::string& name : names_in(f.file(dir))) {
        if (name.size() < 9 || name.substr(name.size() - 9) != "-cert.pem") continue;
        const uint32_t serial = static_cast<uint32_t>(std::stoul(name));
        serials.insert(serial);
        const auto it = by_serial.find(serial);
        if (it == by_serial.end()) {
            ADD_FAILURE() << dir << "/" << name << " is not in the record";
            continue;
        }
        EXPECT_EQ(it->second.value("cert_sha256", ""), cert_file_sha256(f, dir + "/" + name)) << name;
    }
    const std::string batch = f.text(dir + "/.ecpki-batch-id").substr(0, 16);
    for (const auto& [serial, e] : by_serial)
        if (e["batch"] == batch && e["status"] == "issued")
            EXPECT_TRUE(f.exists(dir + "/" + std::to_string(serial) + "-cert.pem"))
                << "serial " << serial << " is recorded as issued, but " << dir << " has no file";
    return serials;
}

std::string csv_rows(size_t n, size_t first_serial, const std::string& prefix) {
    std::string csv = "subject,serial,san\n";
    for (size_t i = 1; i <= n; ++i)
        csv += "\"CN=" + prefix + std::to_string(i) + ",O=Example,C=CN\"," +
               (first_serial ? std::to_string(first_serial + i) : "") + ",DNS:" + prefix + std::to_string(i) + ".example\n";
    return csv;
}

void write(const Folder& f, const std::string& name, const std::string& text) {
    ecpki::test::write_file(f.file(name), ecpki::test::Bytes(text.begin(), text.end()));
}

TEST(CliRecord, IssueRecordsEachCertificateDrawsSerialsAndRefusesOneTwice) {
    Folder f;
    make_ca(f);
    ASSERT_TRUE(f.exists("ca.db"));
    f.ok("key new --out d.key");
    const std::string issue = "issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=dev --san DNS:dev.example "
                              "--days 30 ";
    f.ok(issue + "--serial 7 --out a.pem --station line-3");
    const Result twice = f.ecpki(issue + "--serial 7 --out b.pem");
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("serial 7 is already recorded under this CA (issued, 'CN=dev', station line-3"),
              std::string::npos)
        << twice.err;
    EXPECT_FALSE(f.exists("b.pem"));
    // The CA's own serial is taken too.
    EXPECT_EQ(f.ecpki(issue + "--serial 0x1001 --out b.pem").status, 1);

    const std::string drawn_out = f.ok(issue + "--out c.pem");
    ASSERT_EQ(drawn_out.rfind("serial ", 0), 0u) << drawn_out;
    const uint32_t drawn = static_cast<uint32_t>(std::stoul(drawn_out.substr(7)));
    EXPECT_NE(drawn, 0u);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", drawn);
    const std::string shown = f.openssl_ok("x509 -in c.pem -noout -serial");
    EXPECT_EQ(shown.substr(shown.find('=') + 1).find_first_not_of('0'), shown.substr(shown.find('=') + 1).find(hex))
        << shown;

    const json one = json::parse(f.ok("ca show " + std::to_string(drawn) + " --ca ca.pem --json"));
    EXPECT_EQ(one["status"], "issued");
    EXPECT_EQ(one["subject"], "CN=dev");
    EXPECT_EQ(one["sans"], "DNS:dev.example");
    EXPECT_EQ(one["profile"], "device");
    EXPECT_EQ(one["cert_sha256"], cert_file_sha256(f, "c.pem"));
    EXPECT_EQ(one["key_sha256"].get<std::string>().size(), 64u);
    EXPECT_TRUE(one["request_sha256"].is_null());

    const json all = list(f, "");
    ASSERT_EQ(all.size(), 3u);  // the CA, 7 and the drawn one, by serial
    EXPECT_EQ(all[0]["serial"], 7);
    EXPECT_EQ(all[1]["serial"], 0x1001);
    EXPECT_EQ(all[1]["profile"], "ca");
    EXPECT_EQ(all[0]["station"], "line-3");
    f.ok("ca export --ca ca.pem --out all.csv");
    const std::string csv = f.text("all.csv");
    EXPECT_EQ(csv.rfind("serial,status,reason,revoked_at,subject,sans,", 0), 0u) << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);
    EXPECT_NE(csv.find("\n7,issued,,,CN=dev,DNS:dev.example,"), std::string::npos) << csv;
    EXPECT_NE(f.ok("ca list --ca ca.pem").find("3 certificates"), std::string::npos);
}

TEST(CliRecord, WhereTheRecordIsAndWhatIsRefused) {
    Folder f;
    make_ca(f);
    f.ok("key new --out d.key");
    const std::string issue = "issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=dev --days 30 --out d.pem ";
    const struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {issue + "--db missing.db", 1, "missing.db: no record there"},
        {"ca list --ca ca.pem --db missing.db", 1, "missing.db: no record there"},
        {"ca list --ca ca.pem --status lost", 2, "--status: expected issued, not-delivered or revoked"},
        {"ca show 99 --ca ca.pem", 1, "serial 99 is not in the record of ca.pem"},
        {"db init", 2, "give --db LOCATION"},
    };
    for (const auto& c : cases) {
        const Result r = f.ecpki(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_FALSE(f.exists("missing.db"));
    }
    // A password in a URI is refused, and not repeated.
    const Result pw = f.ecpki(issue + "--db 'postgresql://u:s3cr3t@localhost/ecpki'");
    EXPECT_EQ(pw.status, 1);
    EXPECT_EQ(pw.err.find("s3cr3t"), std::string::npos) << pw.err;
    EXPECT_TRUE(pw.err.find("carries a password") != std::string::npos ||
                pw.err.find("no PostgreSQL backend") != std::string::npos)
        << pw.err;
    EXPECT_EQ(f.ecpki(issue + "--db 'postgresql:///ecpki?host=/nowhere&password=s3cr3t'").err.find("s3cr3t"),
              std::string::npos);
    EXPECT_FALSE(f.exists("d.pem"));

    // A CA made elsewhere gets its record beside it on first use; --db and
    // ECPKI_DB name another.
    f.ok("der --in ca.pem --out other.der");
    f.ok(issue + "--serial 5");
    f.ok("db init --db shared.db");
    f.ok("issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=dev --days 30 --out e.pem --serial 5 --db shared.db");
    EXPECT_EQ(f.shell("ECPKI_DB=shared.db " + Folder::tool() + " ca show 5 --ca ca.pem").status, 0);
    EXPECT_EQ(f.shell("ECPKI_DB=shared.db " + Folder::tool() + " ca show 0x1001 --ca ca.pem").status, 1);
    EXPECT_NE(f.ecpki("ca list --ca other.der").err.find("other.db: no record there"), std::string::npos);
    const Result made = f.ecpki("issue --ca other.der --ca-key ca.key --key d.key --subject CN=dev --days 30 --out o.pem "
                                "--serial 5");
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.err.find("other.der had no record yet; it is kept in other.db from now on"), std::string::npos)
        << made.err;
}

TEST(CliRecord, RevokeMarksTheRecordAndSaysWhatItCannot) {
    Folder f;
    make_ca(f);
    f.ok("key new --out d.key");
    for (int s : {11, 12, 13})
        f.ok("issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=d --days 30 --out d" + std::to_string(s) +
             ".pem --serial " + std::to_string(s));
    const struct {
        std::string args;
        int status;
        std::string out, err;
    } steps[] = {
        {"11 --reason keyCompromise --at 20261201000000Z", 0, "serial 11: revoked (keyCompromise, 2026-12-01T00:00:00Z)",
         ""},
        {"11 --reason superseded", 1, "", "serial 11: already revoked (keyCompromise, 2026-12-01T00:00:00Z)"},
        {"99 12 --reason cACompromise", 1, "serial 12: revoked (cACompromise", "serial 99: not issued under this CA"},
        {"13 --reason certificateHold", 0, "serial 13: revoked (certificateHold", ""},
        {"13 --remove-hold", 0, "serial 13: taken off hold", ""},
        {"13 --remove-hold", 1, "", "serial 13: not on hold; only certificateHold is undone"},
        {"11 --remove-hold", 1, "", "revoked for good: revoked (keyCompromise"},
        {"13 --reason stolen", 2, "", "expected one of unspecified, keyCompromise, cACompromise"},
        {"13 --reason removeFromCRL", 2, "", "take a certificate off hold with --remove-hold"},
        {"13", 2, "", "--reason is required"},
        {"13 --reason 1 --at tomorrow", 2, "", "--at 'tomorrow'"},
    };
    for (const auto& s : steps) {
        const Result r = f.ecpki("revoke --ca ca.pem " + s.args);
        EXPECT_EQ(r.status, s.status) << s.args << "\n" << r.err;
        EXPECT_NE(r.out.find(s.out), std::string::npos) << s.args << "\n" << r.out;
        EXPECT_NE(r.err.find(s.err), std::string::npos) << s.args << "\n" << r.err;
    }
    const json revoked = list(f, "", "--status revoked");
    ASSERT_EQ(revoked.size(), 2u);
    EXPECT_EQ(revoked[0]["serial"], 11);
    EXPECT_EQ(revoked[0]["reason"], "keyCompromise");
    EXPECT_EQ(revoked[0]["revoked_at"], "2026-12-01T00:00:00Z");
    EXPECT_EQ(revoked[1]["reason"], "cACompromise");
    EXPECT_EQ(list(f, "", "--status issued").size(), 2u);  // 13 and the CA
}

TEST(CliRecord, BatchRowsWithoutASerialGetOneAndKeepItOnEveryRun) {
    Folder f;
    make_ca(f);
    write(f, "devs.csv", "subject,serial,san\n\"CN=dev-1,O=Example,C=CN\",,DNS:dev-1.example\n"
                         "\"CN=dev-2,O=Example,C=CN\",42\n\"CN=dev-1,O=Example,C=CN\",,DNS:dev-1.example\n");
    const std::string batch = "issue --batch devs.csv --ca ca.pem --ca-key ca.key --out-dir out --days 30";
    const std::string first = f.ok(batch);
    EXPECT_EQ(first.rfind("3 devices in out: 3 issued,", 0), 0u) << first;
    const std::string id = f.text("out/.ecpki-batch-id").substr(0, 16);
    EXPECT_NE(first.find("; batch " + id + " in ca.db"), std::string::npos) << first;
    const std::set<uint32_t> serials = check_files_against_record(f, "", "out");
    ASSERT_EQ(serials.size(), 3u);  // a repeated row is another device
    EXPECT_TRUE(serials.count(42));
    for (const json& e : list(f, "", "--status issued"))
        if (e["serial"] != 0x1001) EXPECT_EQ(e["batch"], id);

    // Again: the same serials, nothing made; a lost certificate file comes
    // back as the recorded certificate, not signed anew.
    const uint32_t some = *serials.begin() == 42 ? *serials.rbegin() : *serials.begin();
    const std::string name = "out/" + std::to_string(some) + "-cert.pem";
    const std::string cert = f.text(name);
    ASSERT_EQ(::unlink(f.file(name).c_str()), 0);
    const std::string again = f.ok(batch);
    EXPECT_EQ(again.rfind("3 devices in out: 0 issued, 1 completed, 2 kept, 0 differ;", 0), 0u) << again;
    EXPECT_EQ(f.text(name), cert);
    EXPECT_EQ(check_files_against_record(f, "", "out"), serials);
    EXPECT_EQ(list(f, "").size(), 4u);
}

// Two stations under one CA at once: one with serials of its own, one with
// drawn serials; while both run, a third is refused a serial the first holds.
void two_stations(const std::string& env) {
    const size_t n = devices_per_station();
    Folder f;
    f.ok("key new --out ca.key");
    ASSERT_EQ(f.shell(env + Folder::tool() +
                      " ca new --key ca.key --subject 'CN=Line CA,O=Example,C=CN' --serial 1 --days 3650 --out ca.pem")
                  .status,
              0);
    write(f, "a.csv", csv_rows(n, 100000, "a-"));
    write(f, "b.csv", csv_rows(n, 0, "b-"));
    f.ok("key new --out d.key");
    const std::string tool = env + Folder::tool();
    // One worker each: the stations are two processes, and the duplicate
    // below must come while both still run.
    const std::string run = tool + " issue --ca ca.pem --ca-key ca.key --days 30 --jobs 1 --batch ";
    // The duplicate waits until both stations have written a certificate and
    // is made while both still run.
    const Result r = f.shell(
        run + "a.csv --out-dir a --station line-a >a.log 2>&1 & A=$!; " + run +
        "b.csv --out-dir b --station line-b >b.log 2>&1 & B=$!; "
        "for i in $(seq 600); do ls a/*-cert.pem b/*-cert.pem >/dev/null 2>&1 && break; sleep 0.1; done; " +
        tool + " issue --ca ca.pem --ca-key ca.key --key d.key --subject CN=dup --days 1 --serial 100001 --out dup.pem"
               " >dup.log 2>&1; echo \"dup $?\"; kill -0 $A 2>/dev/null && kill -0 $B 2>/dev/null && echo both-running; "
               "wait $A; echo \"a $?\"; wait $B; echo \"b $?\"");
    EXPECT_NE(r.out.find("dup 1"), std::string::npos) << r.out << f.text("dup.log");
    EXPECT_NE(f.text("dup.log").find("serial 100001 is already recorded"), std::string::npos) << f.text("dup.log");
    EXPECT_NE(r.out.find("both-running"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a 0"), std::string::npos) << r.out << f.text("a.log");
    EXPECT_NE(r.out.find("b 0"), std::string::npos) << r.out << f.text("b.log");
    EXPECT_FALSE(f.exists("dup.pem"));

    const std::set<uint32_t> a = check_files_against_record(f, env, "a");
    const std::set<uint32_t> b = check_files_against_record(f, env, "b");
    EXPECT_EQ(a.size(), n);
    EXPECT_EQ(b.size(), n);
    std::set<uint32_t> all = a;
    all.insert(b.begin(), b.end());
    EXPECT_EQ(all.size(), 2 * n);
    const json issued = list(f, env, "--status issued");
    EXPECT_EQ(issued.size(), 2 * n + 1);  // and the CA's own
    EXPECT_TRUE(list(f, env, "--status not-delivered").empty());
}

TEST(CliRecord, TwoStationsAtOnceOnOneSqliteRecord) { two_stations(""); }

TEST(CliRecord, TwoStationsAtOnceOnAPostgresqlServer) {
#ifndef ECPKI_TOOL_HAS_POSTGRES
    GTEST_SKIP() << "this build of the tool has no PostgreSQL backend (no libpq for its target)";
#endif
    const char* uri = std::getenv("ECPKI_TEST_POSTGRES");
    if (uri == nullptr || *uri == '\0')
        GTEST_SKIP() << "no PostgreSQL server: set ECPKI_TEST_POSTGRES to a libpq URI (scripts/test does)";
    two_stations("ECPKI_DB='" + std::string(uri) + "' ");
}

TEST(CliRecord, AStationKilledMidBatchLeavesRecordAndFilesConsistent) {
    const size_t n = devices_per_station() / 10 + 40;
    Folder f;
    make_ca(f);
    write(f, "devs.csv", csv_rows(n, 0, "k-"));
    const std::string batch = "issue --batch devs.csv --ca ca.pem --ca-key ca.key --out-dir out --days 30";
    // Killed once a fifth of the certificates are there (whole files, not
    // the temporaries that workers have in flight).
    const std::string wait_for = std::to_string(n / 5);
    const Result killed = f.shell(Folder::tool() + " " + batch + " >run.log 2>&1 & P=$!; "
                                  "for i in $(seq 1000); do [ $(ls out 2>/dev/null | grep -c -- '-cert\\.pem$') -ge " +
                                  wait_for + " ] && break; sleep 0.01; done; kill -KILL $P; wait $P; echo \"status $?\"");
    ASSERT_NE(killed.out.find("status 137"), std::string::npos) << killed.out << f.text("run.log");

    // Every recorded certificate has its file or says it has none; every
    // file is recorded; the rest are reserved.
    const std::set<uint32_t> before = check_files_against_record(f, "", "out");
    EXPECT_GE(before.size(), n / 5);
    EXPECT_LT(before.size(), n);
    EXPECT_EQ(list(f, "").size(), n + 1);

    const std::string again = f.ok(batch);
    EXPECT_EQ(again.rfind(std::to_string(n) + " devices in out: ", 0), 0u) << again;
    EXPECT_NE(again.find(", 0 differ;"), std::string::npos) << again;
    const std::set<uint32_t> after = check_files_against_record(f, "", "out");
    EXPECT_EQ(after.size(), n);
    EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));
    EXPECT_TRUE(list(f, "", "--status not-delivered").empty());
    EXPECT_EQ(list(f, "", "--status issued").size(), n + 1);
}

}  // namespace
