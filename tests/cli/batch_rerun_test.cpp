// SPDX-License-Identifier: Apache-2.0
// issue --batch run again on a folder it wrote: what exists is never re-keyed,
// a missing .p12 is made from what is there, a device that differs from its
// row is reported and left alone, half-written devices are completed or
// reported, and the folder is one run's at a time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "cli_harness.h"

namespace {

using ecpki::cli_test::Folder;
using ecpki::cli_test::make_ca;
using ecpki::cli_test::Result;

const std::string kRows =
    "subject,serial,san\n\"CN=dev-1,O=Example,C=CN\",5001,DNS:dev-1.example.com\n"
    "\"CN=dev-2,O=Example,C=CN\",5002,IP:10.0.0.2\n";
const std::string kBatch = "issue --batch devs.csv --ca ca.pem --ca-key ca.key --out-dir out --days 365";

void write(const Folder& f, const std::string& name, const std::string& text) {
    ecpki::test::write_file(f.file(name), ecpki::test::Bytes(text.begin(), text.end()));
}

// A folder with a CA and a finished two-device batch (no .p12 files).
struct Lot {
    Folder f;
    Lot() {
        make_ca(f);
        write(f, "devs.csv", kRows);
        f.ok(kBatch);
    }
    std::string cert_pub(const std::string& path) const { return f.openssl_ok("x509 -in " + path + " -noout -pubkey"); }
    std::string key_pub(const std::string& path) const { return f.openssl_ok("pkey -in " + path + " -pubout"); }
    std::string p12_pub(const std::string& path, const std::string& pass) const {
        f.openssl_ok("pkcs12 -legacy -in " + path + " -passin pass:" + pass + " -nodes -nocerts -out p12-key.pem");
        return key_pub("p12-key.pem");
    }
    // The bytes of every device file, to show that a run changed nothing.
    std::string files() const {
        std::string all;
        for (const char* p : {"out/5001-key.pem", "out/5001-cert.pem", "out/5002-key.pem", "out/5002-cert.pem"})
            all += f.exists(p) ? f.text(p) : std::string("(none)");
        return all;
    }
};

// A run that left devices alone: exit 1, its summary, and one line per device.
void expect_reported(const Result& r, const std::string& summary, const std::string& line) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind(summary, 0), 0u) << r.out;
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
}

// One row per way the tool lost or misreported a device; each failed before
// the batch kept what it made.
TEST(CliBatchRerun, EachFindingHolds) {
    struct Case {
        const char* what;
        std::function<void(Lot&)> check;
    } cases[] = {
        {"--pass added: the .p12 is made from the existing key and certificate, nothing re-keyed",
         [](Lot& l) {
             const std::string before = l.files();
             const Result r = l.f.ecpki(kBatch + " --pass pass:lot7");
             EXPECT_EQ(r.status, 0) << r.err;
             EXPECT_EQ(r.out.rfind("2 devices in out: 0 issued, 2 completed, 0 kept, 0 differ;", 0), 0u) << r.out;
             EXPECT_EQ(l.files(), before);
             EXPECT_EQ(l.p12_pub("out/5001.p12", "lot7"), l.cert_pub("out/5001-cert.pem"));
         }},
        {"temporaries of killed runs are swept, other names left",
         [](Lot& l) {
             for (const char* n : {"out/5001.p12.Ab12Cd", "out/5002-key.pem.zzzzzz", "out/77-cert.pem.A1b2C3",
                                   "out/notes.txt.Ab12Cd", "out/5001-cert.pem.bak", "out/5001.p12.toolong1"})
                 write(l.f, n, "x");
             const Result r = l.f.ecpki(kBatch);
             EXPECT_EQ(r.status, 0) << r.err;
             EXPECT_NE(r.err.find("removed 3 temporary files that an interrupted run left in out"), std::string::npos)
                 << r.err;
             for (const char* gone : {"out/5001.p12.Ab12Cd", "out/5002-key.pem.zzzzzz", "out/77-cert.pem.A1b2C3"})
                 EXPECT_FALSE(l.f.exists(gone)) << gone;
             for (const char* kept : {"out/notes.txt.Ab12Cd", "out/5001-cert.pem.bak", "out/5001.p12.toolong1"})
                 EXPECT_TRUE(l.f.exists(kept)) << kept;
         }},
        {"a fixed subject is reported, the device left as it is, exit 1",
         [](Lot& l) {
             const std::string before = l.files();
             std::string rows = kRows;
             rows.replace(rows.find("CN=dev-2"), 8, "CN=dev-2b");
             write(l.f, "devs.csv", rows);
             const Result r = l.f.ecpki(kBatch + " --pass pass:lot7");
             expect_reported(r, "2 devices in out: 0 issued, 1 completed, 0 kept, 1 differ;",
                             "devs.csv:3: out/5002-cert.pem differs from what the row and options ask: it has "
                             "subject 'CN=dev-2,O=Example,C=CN', the row asks 'CN=dev-2b,O=Example,C=CN'");
             EXPECT_NE(r.err.find("give the row a new serial"), std::string::npos) << r.err;
             EXPECT_EQ(l.files(), before);
             EXPECT_FALSE(l.f.exists("out/5002.p12"));  // nothing is made for a device that differs
         }},
        {"a changed --profile is reported for every device",
         [](Lot& l) {
             const std::string before = l.files();
             expect_reported(l.f.ecpki(kBatch + " --profile server"),
                             "2 devices in out: 0 issued, 0 completed, 0 kept, 2 differ;",
                             "out/5001-cert.pem differs from what the row and options ask: it has other "
                             "extensions (key usage or purpose: another --profile)");
             EXPECT_EQ(l.files(), before);
         }},
        {"a CSV with a UTF-8 byte order mark reads as without",
         [](Lot& l) {
             // Serials of their own: the CA's record holds 5001 and 5002.
             std::string rows = kRows;
             for (size_t at; (at = rows.find(",500")) != std::string::npos;) rows.replace(at, 4, ",600");
             write(l.f, "bom.csv", "\xEF\xBB\xBF" + rows);
             const Result r = l.f.ecpki("issue --batch bom.csv --ca ca.pem --ca-key ca.key --out-dir bom --days 365");
             EXPECT_EQ(r.status, 0) << r.err;
             EXPECT_EQ(l.f.openssl_ok("x509 -in bom/6001-cert.pem -noout -subject"),
                       "subject=C = CN, O = Example, CN = dev-1\n");
         }},
        {"a second run on a folder in use is refused at once",
         [](Lot& l) {
             const std::string before = l.files();
             ::unlink(l.f.file("out/5002-cert.pem").c_str());
             const Result r = l.f.shell("flock -n out/.ecpki-batch.lock " + Folder::tool() + " " + kBatch);
             EXPECT_EQ(r.status, 1);
             EXPECT_NE(r.err.find("ecpki: out: another ecpki run is writing this folder (it holds "
                                  "out/.ecpki-batch.lock); wait for it to end, or use another --out-dir"),
                       std::string::npos)
                 << r.err;
             EXPECT_FALSE(l.f.exists("out/5002-cert.pem"));  // refused before it made anything
         }},
        {"links at a device's paths are refused, not counted as there",
         [](Lot& l) {
             // The same serials again: under a record of their own.
             l.f.ok("db init --db elsewhere.db");
             l.f.ok("issue --batch devs.csv --ca ca.pem --ca-key ca.key --out-dir elsewhere --days 365 --db elsewhere.db");
             for (const char* n : {"5002-key.pem", "5002-cert.pem", "5002.p12"}) {
                 ::unlink(l.f.file(std::string("out/") + n).c_str());
                 ASSERT_EQ(::symlink((std::string("../elsewhere/") + n).c_str(), l.f.file(std::string("out/") + n).c_str()), 0);
             }
             const Result r = l.f.ecpki(kBatch);
             EXPECT_EQ(r.status, 1);
             EXPECT_NE(r.err.find("ecpki: out/5002-key.pem: not a regular file (a link, a folder, ...)"),
                       std::string::npos)
                 << r.err;
             EXPECT_EQ(r.out, "");
         }},
        {"a bad DN in a row exits as it does in --subject",
         [](Lot& l) {
             write(l.f, "bad.csv", "\"CN=x,C=CHN\",9\n");
             const Result row = l.f.ecpki("issue --batch bad.csv --ca ca.pem --ca-key ca.key --out-dir bad --days 1");
             const Result option = l.f.ecpki("issue --ca ca.pem --ca-key ca.key --key ca.key --subject 'CN=x,C=CHN' "
                                             "--serial 9 --days 1 --out bad.pem");
             EXPECT_EQ(row.status, 2) << row.err;
             EXPECT_EQ(option.status, row.status) << option.err;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lot lot;
        c.check(lot);
    }
}

// What a killed run or a hand can leave of one device, and what a re-run
// makes of it: completed from what is there, or reported and left alone.
TEST(CliBatchRerun, APartialDeviceIsCompletedOrReported) {
    struct Case {
        const char* what;
        std::vector<const char*> remove;
        int status;
        const char* message;  // on standard error; "" for none
    } cases[] = {
        {"a key without certificate is certified, not replaced", {"out/5001-cert.pem"}, 0, ""},
        {"a certificate without key is reported", {"out/5001-key.pem"}, 1,
         "devs.csv:2: serial 5001: out/5001-cert.pem has no key beside it (out/5001-key.pem): the key is lost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lot l;
        const std::string key = l.f.text("out/5001-key.pem"), cert = l.f.text("out/5001-cert.pem");
        for (const char* p : c.remove) ASSERT_EQ(::unlink(l.f.file(p).c_str()), 0);
        const Result r = l.f.ecpki(kBatch);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (*c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_NE(r.out.find(", 1 unusable;"), std::string::npos) << r.out;
        }
        if (l.f.exists("out/5001-key.pem")) EXPECT_EQ(l.f.text("out/5001-key.pem"), key);
        if (c.status == 0) EXPECT_EQ(l.key_pub("out/5001-key.pem"), l.cert_pub("out/5001-cert.pem"));
        else EXPECT_FALSE(l.f.exists("out/5001-key.pem"));
    }

    // Files that do not belong together: left as they are, and said so.
    struct Mismatch {
        const char* what;
        std::function<void(Lot&)> make;
        const char* message;
    } mismatches[] = {
        {"another device's key",
         [](Lot& l) { write(l.f, "out/5001-key.pem", l.f.text("out/5002-key.pem")); },
         "serial 5001: out/5001-key.pem is not the key of out/5001-cert.pem"},
        {"a .p12 without certificate",
         [](Lot& l) {
             l.f.ok("p12 pack --cert out/5001-cert.pem --key out/5001-key.pem --pass pass:lot7 --out out/5001.p12");
             ::unlink(l.f.file("out/5001-cert.pem").c_str());
         },
         "serial 5001: out/5001.p12 is there without out/5001-cert.pem"},
        {"a .p12 of another device",
         [](Lot& l) {
             l.f.ok("p12 pack --cert out/5002-cert.pem --key out/5002-key.pem --pass pass:lot7 --out out/5001.p12");
         },
         "serial 5001: out/5001.p12 holds another key or certificate than out/5001-key.pem and out/5001-cert.pem"},
        {"a damaged key", [](Lot& l) { write(l.f, "out/5001-key.pem", "-----BEGIN EC PRIVATE KEY-----\n"); },
         "serial 5001: out/5001-key.pem: "},
    };
    for (const Mismatch& m : mismatches) {
        SCOPED_TRACE(m.what);
        Lot l;
        m.make(l);
        const std::string before = l.files();
        const Result r = l.f.ecpki(kBatch + " --pass pass:lot7");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("devs.csv:2: ") + m.message), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(", 1 unusable;"), std::string::npos) << r.out;
        EXPECT_EQ(l.files(), before);
        EXPECT_EQ(l.p12_pub("out/5002.p12", "lot7"), l.cert_pub("out/5002-cert.pem"));  // the other device completes
    }
}

// What "differs" means: the subject, names, profile and CA always; of the
// validity its length, and its start or end where they were given.
TEST(CliBatchRerun, OnlyWhatWasAskedCountsAsDiffering) {
    struct Case {
        const char* first;
        const char* again;
        const char* differs;  // "" when the re-run keeps both devices
    } cases[] = {
        {"--days 365", "--days 365", ""},
        {"--days 365", "--days 366", "a validity of 365 days, the options ask 366 days"},
        {"--not-before 20300101000000Z --days 30", "--days 30", ""},
        {"--not-before 20300101000000Z --days 30", "--not-before 20300102000000Z --days 30",
         "another validity period than --not-before/--not-after"},
        {"--not-before 20300101000000Z --not-after 20310101000000Z",
         "--not-before 20300101000000Z --not-after 20310101000000Z", ""},
        {"--days 365", "--days 365 --profile client", "other extensions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.again);
        Folder f;
        make_ca(f);
        write(f, "devs.csv", kRows);
        const std::string run = "issue --batch devs.csv --ca ca.pem --ca-key ca.key --out-dir out ";
        f.ok(run + c.first);
        const std::string cert = f.text("out/5001-cert.pem");
        const Result r = f.ecpki(run + c.again);
        EXPECT_EQ(r.status, *c.differs ? 1 : 0) << r.err;
        if (*c.differs) EXPECT_NE(r.err.find(c.differs), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(*c.differs ? "0 kept, 2 differ" : "2 kept, 0 differ"), std::string::npos) << r.out;
        EXPECT_EQ(f.text("out/5001-cert.pem"), cert);
    }

    // Another CA under the same name: its key identifier tells it apart.
    Folder f;
    make_ca(f);
    write(f, "devs.csv", kRows);
    f.ok(kBatch);
    f.ok("key new --out ca2.key");
    f.ok("ca new --key ca2.key --subject 'CN=Test Root CA,O=Example,C=CN' --serial 0x1001 --days 3650 --out ca2.pem");
    const Result r = f.ecpki("issue --batch devs.csv --ca ca2.pem --ca-key ca2.key --out-dir out --days 365");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it has another CA key's identifier"), std::string::npos) << r.err;
}

}  // namespace
