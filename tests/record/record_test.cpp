// SPDX-License-Identifier: Apache-2.0
// The CA's record on each backend: entries, the per-CA uniqueness of
// serials under concurrent writers, revocation and holds, the CRL counter,
// and the schema checks. The PostgreSQL cases run against the server named
// by ECPKI_TEST_POSTGRES (a libpq URI) and are skipped without it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "record/record.h"

namespace {

using namespace ecpki::record;

// The process id keeps test runs going on at the same time out of each other's files.
std::string temp_path(const std::string& name) {
    return std::string(ECPKI_TEST_TMP_DIR) + "/record-" + std::to_string(getpid()) + "-" + name + ".db";
}

void remove_db(const std::string& path) {
    // In WAL mode SQLite keeps two side files next to the database. Left behind, they could be
    // taken up by a new database of the same name. Files that do not exist are simply passed over.
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}

// A CA id of its own for each test, so tests may share one server.
std::string fresh_ca() { return "test-ca-" + std::to_string(getpid()) + "-" + std::to_string(draw_serial()); }

// Entries built here differ only in serial, subject and the name derived from it; "dev-7" gives
// "DNS:dev-7.example". The two digests are the same filler every time, so these tests also need a
// record that accepts equal digests under different serials.
Entry entry(uint32_t serial, const std::string& subject) {
    Entry e;
    e.serial = serial;
    e.subject = subject;
    e.sans = "DNS:" + subject + ".example";
    e.not_before = 1700000000;
    e.not_after = 1800000000;
    e.cert_sha256 = std::string(64, 'a');
    e.key_sha256 = std::string(64, 'b');
    e.profile = "device";
    e.station = "line-1";
    e.issued_at = 1700000001;
    e.status = Status::issued;
    e.certificate = {0x30, 0x03, 0x02, 0x01, 0x05};
    return e;
}

struct Backend {
    const char* name;
    // Opens the record (a new one per test for SQLite, the shared server
    // for PostgreSQL); empty when the backend is not at hand.
    std::string (*location)(const std::string& test);
};

const Backend kBackends[] = {
    {"sqlite", [](const std::string& test) { return temp_path(test); }},
    {"postgres",
     [](const std::string&) {
         // An unset variable and a build without PostgreSQL both end as an empty location, which
         // SetUp turns into a skip.
         const char* uri = std::getenv("ECPKI_TEST_POSTGRES");
         return std::string(uri && have_postgres() ? uri : "");
     }},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Backend.
// Without it, failure messages would show the struct's raw bytes.
void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

class RecordTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A parameterized test's name holds a slash, which would act as a directory separator in
        // the file name: "CrlNumbersCountPerCa/sqlite" becomes "CrlNumbersCountPerCa-sqlite".
        location_ = GetParam().location(std::string(test).replace(test.find('/'), 1, "-"));
        if (location_.empty())
            GTEST_SKIP() << (have_postgres() ? "no PostgreSQL server: set ECPKI_TEST_POSTGRES to a libpq URI (scripts/test does)"
                                             : "this build has no PostgreSQL backend (no libpq for its target)");
        // Clears what an aborted run with the same process id may have left, so that `open` starts
        // from nothing. A server location is left alone, because other tests may be using it.
        if (!is_server_location(location_)) remove_db(location_);
        record_ = open(location_, true);
        ca_ = fresh_ca();
        record_->add_ca(ca_, "CN=Test CA");
    }
    void TearDown() override {
        // The connection is closed before its files are removed. This also runs after a skip in
        // SetUp, when `record_` is null and `location_` is empty. Rows on a server stay there,
        // which is why each test uses a CA id of its own.
        record_.reset();
        if (!location_.empty() && !is_server_location(location_)) remove_db(location_);
    }

    std::string location_, ca_;
    std::unique_ptr<Record> record_;
};

TEST_P(RecordTest, EntriesRoundTripAndSerialsAreUniquePerCa) {
    Entry a = entry(7, "dev-7");
    a.request_sha256 = std::string(64, 'c');
    a.batch = "b1";
    a.batch_row = "row-1";
    ASSERT_TRUE(record_->insert(ca_, a));
    const auto got = record_->find(ca_, 7);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->subject, "dev-7");
    EXPECT_EQ(got->sans, a.sans);
    EXPECT_EQ(got->not_before, a.not_before);
    EXPECT_EQ(got->not_after, a.not_after);
    EXPECT_EQ(got->request_sha256, a.request_sha256);
    EXPECT_EQ(got->batch_row, "row-1");
    EXPECT_EQ(got->station, "line-1");
    EXPECT_EQ(got->status, Status::issued);
    EXPECT_FALSE(got->reason);
    EXPECT_EQ(got->certificate, a.certificate);

    // The same serial under the same CA is refused, under another accepted;
    // a batch row holds one serial.
    EXPECT_FALSE(record_->insert(ca_, entry(7, "other")));
    EXPECT_EQ(record_->find(ca_, 7)->subject, "dev-7");
    const std::string other = fresh_ca();
    record_->add_ca(other, "CN=Other CA");
    EXPECT_TRUE(record_->insert(other, entry(7, "other")));
    Entry same_row = entry(8, "dev-8");
    same_row.batch = "b1";
    same_row.batch_row = "row-1";
    // Serial 8 is free, but the batch row already belongs to serial 7. The insert must fail as a
    // whole, which the lookup of serial 8 further down confirms.
    EXPECT_FALSE(record_->insert(ca_, same_row));
    EXPECT_EQ(record_->find_row(ca_, "b1", "row-1")->serial, 7u);
    EXPECT_FALSE(record_->find_row(ca_, "b1", "row-2"));
    EXPECT_FALSE(record_->find(ca_, 8));

    // A reservation (no certificate yet) is completed by update.
    Entry reserved;
    reserved.batch = "b1";
    reserved.batch_row = "row-2";
    reserved.station = "line-1";
    // The record picks the serial itself here and returns it. The row is then held as
    // not_delivered before any certificate exists, so the serial can be used in the certificate
    // made afterwards.
    const uint32_t drawn = record_->insert_drawn(ca_, reserved);
    EXPECT_NE(drawn, 0u);
    EXPECT_EQ(record_->find_row(ca_, "b1", "row-2")->status, Status::not_delivered);
    EXPECT_TRUE(record_->find_row(ca_, "b1", "row-2")->certificate.empty());
    Entry done = entry(drawn, "dev-drawn");
    done.batch = "b1";
    done.batch_row = "row-2";
    done.status = Status::not_delivered;
    // The update finds its row by the serial in the entry. The certificate is stored while the
    // status is still not_delivered, and a separate set_status call then marks it issued.
    EXPECT_TRUE(record_->update(ca_, done));
    // Picks a serial that is surely absent: this CA holds only 7 and `drawn`, so 1 will do unless
    // `drawn` is 1 itself. Updating an unknown serial must return false and not create an entry.
    EXPECT_FALSE(record_->update(ca_, entry(drawn == 1 ? 2 : 1, "nobody")));
    const uint32_t ids[] = {drawn};
    record_->set_status(ca_, ids, Status::issued);
    EXPECT_EQ(record_->find(ca_, drawn)->certificate, done.certificate);
    EXPECT_EQ(record_->find(ca_, drawn)->status, Status::issued);
    EXPECT_EQ(record_->batch_entries(ca_, "b1").size(), 2u);
}

TEST_P(RecordTest, ListsAreSortedAndFiltered) {
    // The serials go in unsorted to show that `list` does the ordering. 4000000000 does not fit a
    // signed 32-bit integer, where it would turn into -294967296 and come first; sorted as text,
    // 17 and 300 would come before 5.
    for (uint32_t s : {300u, 5u, 4000000000u, 17u}) ASSERT_TRUE(record_->insert(ca_, entry(s, "d" + std::to_string(s))));
    Entry pending = entry(9, "d9");
    pending.status = Status::not_delivered;
    ASSERT_TRUE(record_->insert(ca_, pending));
    ASSERT_EQ(record_->revoke(ca_, 17, Reason::superseded, 1750000000), RevokeResult::revoked);

    std::vector<uint32_t> all, issued;
    for (const Entry& e : record_->list(ca_)) all.push_back(e.serial);
    for (const Entry& e : record_->list(ca_, Status::issued)) issued.push_back(e.serial);
    EXPECT_EQ(all, (std::vector<uint32_t>{5, 9, 17, 300, 4000000000u}));
    // 9 is still undelivered and 17 is revoked, so neither belongs among the issued.
    EXPECT_EQ(issued, (std::vector<uint32_t>{5, 300, 4000000000u}));
    ASSERT_EQ(record_->list(ca_, Status::not_delivered).size(), 1u);
    EXPECT_EQ(record_->list(ca_, Status::revoked).at(0).reason, Reason::superseded);
    // set_status never takes a certificate out of revocation.
    const uint32_t ids[] = {17};
    record_->set_status(ca_, ids, Status::issued);
    EXPECT_EQ(record_->find(ca_, 17)->status, Status::revoked);
}

TEST_P(RecordTest, RevocationHoldsAndTheRevokedList) {
    for (uint32_t s : {0x80u, 2u, 0x12345678u, 0xFFFFFFFFu, 50u}) ASSERT_TRUE(record_->insert(ca_, entry(s, "d")));
    EXPECT_EQ(record_->revoke(ca_, 99, Reason::key_compromise, 10), RevokeResult::unknown_serial);
    EXPECT_EQ(record_->revoke(ca_, 0xFFFFFFFFu, Reason::key_compromise, 10), RevokeResult::revoked);
    // The second attempt must change nothing; the list at the end still shows the first time, 10,
    // and not 20.
    EXPECT_EQ(record_->revoke(ca_, 0xFFFFFFFFu, Reason::unspecified, 20), RevokeResult::already_revoked);
    EXPECT_EQ(record_->revoke(ca_, 0x80, Reason::certificate_hold, 30), RevokeResult::revoked);
    // Placing a hold on a held certificate counts as already revoked, while giving a final reason
    // for it, further down, succeeds.
    EXPECT_EQ(record_->revoke(ca_, 0x80, Reason::certificate_hold, 31), RevokeResult::already_revoked);
    EXPECT_EQ(record_->revoke(ca_, 2, Reason::certificate_hold, 40), RevokeResult::revoked);
    EXPECT_EQ(record_->revoke(ca_, 0x12345678u, Reason::cessation_of_operation, 50), RevokeResult::revoked);

    // Only a hold is undone; a held certificate may be revoked for good.
    EXPECT_EQ(record_->unhold(ca_, 99), UnholdResult::unknown_serial);
    EXPECT_EQ(record_->unhold(ca_, 50), UnholdResult::not_on_hold);
    EXPECT_EQ(record_->unhold(ca_, 0xFFFFFFFFu), UnholdResult::not_on_hold);
    EXPECT_EQ(record_->unhold(ca_, 2), UnholdResult::released);
    EXPECT_EQ(record_->find(ca_, 2)->status, Status::issued);
    // Releasing a hold clears the reason as well as the status.
    EXPECT_FALSE(record_->find(ca_, 2)->reason);
    // The final revocation replaces both the hold's reason and its time, so the list shows
    // key_compromise at 60 instead of certificate_hold at 30.
    EXPECT_EQ(record_->revoke(ca_, 0x80, Reason::key_compromise, 60), RevokeResult::revoked);

    const auto list = record_->revoked(ca_);
    // Of the five serials, 2 was released and 50 was never revoked. The other three come back in
    // numeric order.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].serial, 0x80u);
    // The bytes are those of a DER INTEGER, which is signed: a first byte of 0x80 or more needs a
    // zero in front, or the serial would read as negative. 0x12345678 needs none.
    EXPECT_EQ(list[0].serial_bytes, (std::vector<uint8_t>{0x00, 0x80}));
    EXPECT_EQ(list[0].reason, Reason::key_compromise);
    EXPECT_EQ(list[0].revoked_at, 60);
    EXPECT_EQ(list[1].serial_bytes, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(list[1].reason, Reason::cessation_of_operation);
    EXPECT_EQ(list[2].serial_bytes, (std::vector<uint8_t>{0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(list[2].revoked_at, 10);
}

TEST_P(RecordTest, CrlNumbersCountPerCa) {
    const std::string other = fresh_ca();
    record_->add_ca(other, "CN=Other");
    // Numbering starts at 1 and moves on separately for each CA. An unknown CA throws instead of
    // starting a counter.
    EXPECT_EQ(record_->next_crl_number(ca_), 1u);
    EXPECT_EQ(record_->next_crl_number(ca_), 2u);
    EXPECT_EQ(record_->next_crl_number(other), 1u);
    EXPECT_EQ(record_->next_crl_number(ca_), 3u);
    EXPECT_THROW(record_->next_crl_number("no-such-ca"), Error);
}

// Writers with connections of their own, as separate processes have: every
// drawn serial lands once, every CRL number is handed out once.
TEST_P(RecordTest, ConcurrentWritersNeverShareASerial) {
    constexpr int kWriters = 4, kEach = 100;
    // Each thread writes only to the element at its own index, and the outer vectors are never
    // resized while threads run, so no lock is needed.
    std::vector<std::vector<uint32_t>> drawn(kWriters);
    std::vector<std::vector<uint64_t>> numbers(kWriters);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            // The record already exists, so it is opened without leave to create it.
            auto r = open(location_, false);
            for (int i = 0; i < kEach; ++i) {
                Entry e = entry(0, "w");
                // A small range forces clashes, which the database must settle.
                e.serial = 1 + static_cast<uint32_t>(i * kWriters + w) % (kWriters * kEach);
                // A serial is noted only if the insert succeeded; a refused one belongs to another
                // entry and would spoil the count.
                if (r->insert(ca_, e)) drawn[w].push_back(e.serial);
                // insert_drawn also puts the serial it settled on into `e`, so the next line notes
                // the new serial and not the one tried above.
                r->insert_drawn(ca_, e);
                drawn[w].push_back(e.serial);
                if (i % 10 == 0) numbers[w].push_back(r->next_crl_number(ca_));
            }
        });
    for (auto& t : threads) t.join();
    std::set<uint32_t> serials;
    std::set<uint64_t> crl;
    size_t total = 0, total_numbers = 0;
    for (int w = 0; w < kWriters; ++w) {
        serials.insert(drawn[w].begin(), drawn[w].end());
        crl.insert(numbers[w].begin(), numbers[w].end());
        total += drawn[w].size();
        total_numbers += numbers[w].size();
    }
    // A serial handed out twice would make the set smaller than the total. The comparison with
    // `list` then shows that every success reported to a writer is a stored row.
    EXPECT_EQ(serials.size(), total);
    EXPECT_EQ(record_->list(ca_).size(), total);
    EXPECT_EQ(crl.size(), total_numbers);
    // Each writer takes a number at i = 0, 10, ..., 90, so 40 in all. Distinct numbers with a
    // highest value of 40 mean 1 to 40 without a gap.
    EXPECT_EQ(*crl.rbegin(), total_numbers);
}

TEST_P(RecordTest, TransactionsAreAllOrNothing) {
    {
        // Leaving the scope without commit() rolls both inserts back. The second block uses the
        // same serials again, which would be refused if anything had stayed behind.
        Transaction t(*record_);
        ASSERT_TRUE(record_->insert(ca_, entry(1, "a")));
        ASSERT_TRUE(record_->insert(ca_, entry(2, "b")));
    }  // not committed
    EXPECT_TRUE(record_->list(ca_).empty());
    {
        Transaction t(*record_);
        ASSERT_TRUE(record_->insert(ca_, entry(1, "a")));
        // PostgreSQL aborts the whole transaction when a statement in it fails, so `insert` has to
        // settle a clash without raising such an error.
        EXPECT_FALSE(record_->insert(ca_, entry(1, "again")));  // a clash leaves the transaction usable
        ASSERT_TRUE(record_->insert(ca_, entry(2, "b")));
        t.commit();
    }
    EXPECT_EQ(record_->list(ca_).size(), 2u);
}

// The backend's name becomes the last part of the test name, and through SetUp also part of the
// SQLite file name.
INSTANTIATE_TEST_SUITE_P(Backends, RecordTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordSqlite, RefusesWhatIsNotItsRecord) {
    const std::string path = temp_path("foreign");
    remove_db(path);
    EXPECT_THROW(open(path, false), Error);  // missing, and not to be made
    // The refused open must not leave an empty file behind.
    EXPECT_EQ(::access(path.c_str(), F_OK), -1);

    // This plain SQLite connection stays open to the end and is used to change the database behind
    // the record's back.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    try {
        open(path, true);
        // Reached only if `open` returned; ADD_FAILURE notes the failure without throwing, so the
        // handler does not run.
        ADD_FAILURE() << "a foreign database was taken for a record";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("not an ecpki record"), std::string::npos) << e.what();
    }
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE t", nullptr, nullptr, nullptr), SQLITE_OK);
    // With its only table dropped, the same file is empty and may become a record. reset() closes
    // the connection at once, before the version is changed.
    open(path, true).reset();
    // The version is set far above the real one; opening must then fail with its own message and
    // not go on with tables it may not understand.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE ecpki_schema SET version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    try {
        open(path, false);
        ADD_FAILURE() << "a newer schema was taken";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("newer than this ecpki knows"), std::string::npos) << e.what();
    }
    sqlite3_close(db);
    remove_db(path);
}

TEST(RecordNames, ReasonsStatusesAndSerials) {
    // Names match in any letter case, and the CRL reason code is accepted as a number too. Code 7
    // is refused because the X.509 list of reasons leaves it unassigned.
    EXPECT_EQ(parse_reason("keyCompromise"), Reason::key_compromise);
    EXPECT_EQ(parse_reason("KEYCOMPROMISE"), Reason::key_compromise);
    EXPECT_EQ(parse_reason("6"), Reason::certificate_hold);
    EXPECT_FALSE(parse_reason("7"));
    EXPECT_FALSE(parse_reason("stolen"));
    EXPECT_STREQ(reason_name(Reason::aa_compromise), "aACompromise");
    EXPECT_EQ(parse_status("not-delivered"), Status::not_delivered);
    EXPECT_FALSE(parse_status("lost"));
    // The bytes are big-endian and as few as possible, with a zero in front only when the top bit
    // is set: 0x7F stays one byte, 0x80 becomes 00 80, and 0x800000 becomes 00 80 00 00.
    const struct {
        uint32_t serial;
        std::vector<uint8_t> bytes;
    } kSerials[] = {{1, {1}}, {0x7F, {0x7F}}, {0x80, {0, 0x80}}, {0x100, {1, 0}}, {0x800000, {0, 0x80, 0, 0}}};
    for (const auto& c : kSerials) EXPECT_EQ(serial_bytes(c.serial), c.bytes) << c.serial;
}

}  // namespace
