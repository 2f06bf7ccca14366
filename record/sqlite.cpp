// SPDX-License-Identifier: Apache-2.0
// The record in an SQLite file: WAL mode and a busy timeout, so that several
// processes on one machine (parallel batch runs) share it; every write is a
// transaction that takes the write lock up front.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "record/record.h"
#include "record/schema.h"

namespace ecpki::record {

namespace {

// How long a writer waits for another process's transaction to end.
constexpr int kBusyTimeoutMs = 60000;

// SQLite's message, with the system's reason where a system call failed
// ("disk I/O error (File too large)").
std::string sqlite_error(sqlite3* db) {
    // Both values describe the latest failed call on this connection, so they must be read before
    // anything else is run on it.
    std::string why = sqlite3_errmsg(db);
    if (const int e = sqlite3_system_errno(db); e != 0) why += std::string(" (") + strerror(e) + ")";
    return why;
}

// A prepared statement that is finalized on destruction. It keeps a reference to the connection's
// path and the raw handle, so it must not outlive the record. Parameters are numbered from 1,
// result columns from 0.
class Statement {
public:
    Statement(sqlite3* db, const std::string& where, const char* sql) : db_(db), where_(where) {
        // SQLite leaves st_ null when preparing fails, so nothing leaks although the destructor
        // does not run after this throw.
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) raise("cannot prepare a query");
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, int64_t v) {
        check(sqlite3_bind_int64(st_, i, v));
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the text at once. Callers pass temporaries, such as the
    // string made from status_name(), which are gone before step() runs.
    Statement& bind(int i, const std::string& v) {
        check(sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // An empty optional is bound as NULL, while an optional holding "" stays an empty text.
    Statement& bind(int i, const std::optional<std::string>& v) {
        if (v) return bind(i, *v);
        check(sqlite3_bind_null(st_, i));
        return *this;
    }
    Statement& bind(int i, const std::optional<int64_t>& v) {
        if (v) return bind(i, *v);
        check(sqlite3_bind_null(st_, i));
        return *this;
    }
    Statement& bind_blob(int i, const std::vector<uint8_t>& v) {
        // An empty blob stays a blob, not NULL.
        check(v.empty() ? sqlite3_bind_zeroblob(st_, i, 0)
                        : sqlite3_bind_blob(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // True while there is a row; false at the end. A constraint failure
    // gives `constraint` instead of an error when it is asked for.
    bool step(bool* constraint = nullptr) {
        const int r = sqlite3_step(st_);
        if (r == SQLITE_ROW) return true;
        if (r == SQLITE_DONE) return false;
        if (constraint != nullptr && (r & 0xFF) == SQLITE_CONSTRAINT) {
            *constraint = true;
            return false;
        }
        raise("query failed");
    }
    // A statement that has been stepped must be reset before it accepts new bindings. Clearing
    // them as well keeps a value of one round from reaching the next.
    void reset() {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
    int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }
    // Ask for the type before reading the column, as SQLite leaves the type undefined after a
    // conversion; read_entry() keeps to this order.
    bool null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
    std::string text(int col) const {
        const auto* p = sqlite3_column_text(st_, col);
        // The length is asked for after the text, since fetching the text may convert the value
        // and change its size. Using it keeps zero bytes inside the text; NULL gives an empty
        // string.
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, col)))
                 : std::string();
    }
    std::vector<uint8_t> blob(int col) const {
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st_, col));
        // SQLite returns a null pointer for an empty blob as well as for NULL; both become an
        // empty vector.
        return p ? std::vector<uint8_t>(p, p + sqlite3_column_bytes(st_, col)) : std::vector<uint8_t>();
    }

private:
    void check(int r) {
        if (r != SQLITE_OK) raise("cannot bind a value");
    }
    // Being marked noreturn, it lets step() end without a return value after the call.
    [[noreturn]] void raise(const char* what) { throw Error(where_ + ": " + what + ": " + sqlite_error(db_)); }

    sqlite3* db_;
    const std::string& where_;
    sqlite3_stmt* st_ = nullptr;
};

// The columns come in the order of kEntryColumns, and the nullable 8, 14 and 15 are tested before
// they are read. Everything is copied out, because SQLite's own buffers end with the next step.
Entry read_entry(const Statement& s) {
    Entry e;
    e.serial = static_cast<uint32_t>(s.integer(0));
    e.subject = s.text(1);
    e.sans = s.text(2);
    e.not_before = s.integer(3);
    e.not_after = s.integer(4);
    e.cert_sha256 = s.text(5);
    e.key_sha256 = s.text(6);
    e.profile = s.text(7);
    if (!s.null(8)) e.request_sha256 = s.text(8);
    e.batch = s.text(9);
    e.batch_row = s.text(10);
    e.station = s.text(11);
    e.issued_at = s.integer(12);
    // A text that parse_status does not know is read as not_delivered.
    e.status = parse_status(s.text(13)).value_or(Status::not_delivered);
    if (!s.null(14)) e.reason = static_cast<Reason>(s.integer(14));
    if (!s.null(15)) e.revoked_at = s.integer(15);
    e.certificate = s.blob(16);
    return e;
}

// Holds one connection for its lifetime. Several processes coordinate through SQLite's file locks,
// while depth_ tracks the nesting of transactions within this object.
class SqliteRecord final : public Record {
public:
    SqliteRecord(const std::string& path, bool create) : path_(path) {
        struct stat st;
        // Tested beforehand so that the message can say how to make a record, where SQLite would
        // just report that it cannot open the file.
        if (!create && ::stat(path.c_str(), &st) != 0)
            throw Error(path + ": no record there (" + strerror(errno) +
                        "); 'ecpki ca new' makes one beside the CA, 'ecpki db init --db PATH' anywhere");
        // Without SQLITE_OPEN_CREATE a missing file is an error. NOMUTEX turns off SQLite's
        // locking of the connection, so one record object must not be used by two threads at once.
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            // SQLite usually gives a handle even when opening fails; it carries the message and
            // must still be closed. The handle is null just when there was no memory for it.
            const std::string why = db_ ? sqlite_error(db_) : "out of memory";
            sqlite3_close(db_);
            throw Error(path + ": cannot open the record: " + why);
        }
        try {
            // Set first, so that the statements below already wait for a lock another process
            // holds instead of failing at once.
            sqlite3_busy_timeout(db_, kBusyTimeoutMs);
            exec("PRAGMA journal_mode=WAL");
            // In WAL mode a commit survives a crash of the process at once and a
            // power cut once the log is checkpointed: what a station needs.
            exec("PRAGMA synchronous=NORMAL");
            // SQLite enforces foreign keys per connection and has them off by default; without
            // this an entry could name a CA that is not in the record.
            exec("PRAGMA foreign_keys=ON");
            const int version = schema_version();
            if (version > kSchemaVersion)
                throw Error(path + ": the record's schema (version " + std::to_string(version) +
                            ") is newer than this ecpki knows (" + std::to_string(kSchemaVersion) + ")");
            // Covers a new file (version 0) and an older schema alike, with or without create. The
            // virtual calls that init() makes through Transaction work inside the constructor,
            // since the class is final and its members are already set.
            if (version < kSchemaVersion) init();
        } catch (...) {
            // No destructor runs for an object that was never made.
            sqlite3_close(db_);
            throw;
        }
    }
    ~SqliteRecord() override { sqlite3_close(db_); }

    std::string where() const override { return path_; }

    // The transaction takes the write lock before the version is read. Of two processes opening a
    // new file, the second waits, then finds version 1 and skips the loop.
    void init() override {
        Transaction t(*this);
        for (int v = schema_version(); v < kSchemaVersion; ++v) {
            // Steps and version updates share the one transaction, so a failure leaves neither
            // half-made tables nor a wrong version.
            exec(schema_step(v, "BLOB").c_str());
            exec(("UPDATE ecpki_schema SET version = " + std::to_string(v + 1)).c_str());
        }
        t.commit();
    }

    // A database with the version table gives its version, one with nothing in it gives 0, and one
    // with other contents throws.
    int schema_version() override {
        Statement has(db_, path_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'ecpki_schema'");
        if (!has.step()) {
            // Without this test, init() would add its tables to a database that belongs to some
            // other program.
            Statement other(db_, path_, "SELECT count(*) FROM sqlite_master");
            if (other.step() && other.integer(0) > 0)
                throw Error(path_ + ": an SQLite database, but not an ecpki record");
            return 0;
        }
        Statement s(db_, path_, "SELECT version FROM ecpki_schema");
        return s.step() ? static_cast<int>(s.integer(0)) : 0;
    }

    // A CA already present keeps its subject and its CRL counter.
    void add_ca(const std::string& ca, const std::string& subject) override {
        Statement s(db_, path_, "INSERT INTO ecpki_ca (id, subject) VALUES (?, ?) ON CONFLICT (id) DO NOTHING");
        s.bind(1, ca).bind(2, subject).step();
    }

    bool has_ca(const std::string& ca) override {
        Statement s(db_, path_, "SELECT 1 FROM ecpki_ca WHERE id = ?");
        return s.bind(1, ca).step();
    }

    // A taken serial or a taken batch row makes the statement do nothing, which shows as 0 changed
    // rows and gives false. Other broken constraints, such as an unknown CA, still throw from
    // step().
    bool insert(const std::string& ca, const Entry& e) override {
        Statement s(db_, path_,
                    "INSERT INTO ecpki_cert (ca, serial, subject, sans, not_before, not_after, cert_sha256, "
                    "key_sha256, profile, request_sha256, batch, batch_row, station, issued_at, status, reason, "
                    "revoked_at, certificate) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                    "ON CONFLICT DO NOTHING");
        s.bind(1, ca).bind(2, static_cast<int64_t>(e.serial));
        // Fills placeholders 3 to 18, after the CA and the serial.
        bind_fields(s, e, 3, true);
        s.step();
        // Counts the rows of the statement just completed, so no other write may come between
        // step() and this line.
        return sqlite3_changes(db_) == 1;
    }

    bool update(const std::string& ca, const Entry& e) override {
        Statement s(db_, path_,
                    "UPDATE ecpki_cert SET subject = ?, sans = ?, not_before = ?, not_after = ?, cert_sha256 = ?, "
                    "key_sha256 = ?, profile = ?, request_sha256 = ?, station = ?, issued_at = ?, status = ?, "
                    "reason = ?, revoked_at = ?, certificate = ? WHERE ca = ? AND serial = ?");
        // Without the two batch fields this fills placeholders 1 to 14; the key follows as 15 and
        // 16.
        bind_fields(s, e, 1, false);
        s.bind(15, ca).bind(16, static_cast<int64_t>(e.serial));
        s.step();
        return sqlite3_changes(db_) == 1;
    }

    // One prepared statement serves all serials, and one transaction makes them change together
    // and spares a commit for each. Status::revoked does not fit here, because the CHECK also
    // wants a reason and a time; revoke() sets all three.
    void set_status(const std::string& ca, std::span<const uint32_t> serials, Status st) override {
        Transaction t(*this);
        Statement s(db_, path_, "UPDATE ecpki_cert SET status = ? WHERE ca = ? AND serial = ? AND status <> 'revoked'");
        for (uint32_t serial : serials) {
            s.bind(1, std::string(status_name(st))).bind(2, ca).bind(3, static_cast<int64_t>(serial));
            s.step();
            s.reset();
        }
        s.reset();
        t.commit();
    }

    std::optional<Entry> find(const std::string& ca, uint32_t serial) override {
        Statement s(db_, path_, select("WHERE ca = ? AND serial = ?").c_str());
        if (!s.bind(1, ca).bind(2, static_cast<int64_t>(serial)).step()) return std::nullopt;
        return read_entry(s);
    }

    // An empty batch finds nothing, since single issues all have that empty name and may share a
    // row key.
    std::optional<Entry> find_row(const std::string& ca, const std::string& batch, const std::string& row) override {
        Statement s(db_, path_, select("WHERE ca = ? AND batch = ? AND batch_row = ? AND batch <> ''").c_str());
        if (!s.bind(1, ca).bind(2, batch).bind(3, row).step()) return std::nullopt;
        return read_entry(s);
    }

    std::vector<Entry> list(const std::string& ca, std::optional<Status> only) override {
        Statement s(db_, path_,
                    select(only ? "WHERE ca = ? AND status = ? ORDER BY serial" : "WHERE ca = ? ORDER BY serial").c_str());
        s.bind(1, ca);
        // Bound on the same condition that put a second placeholder in the query.
        if (only) s.bind(2, std::string(status_name(*only)));
        std::vector<Entry> out;
        while (s.step()) out.push_back(read_entry(s));
        return out;
    }

    std::vector<Entry> batch_entries(const std::string& ca, const std::string& batch) override {
        Statement s(db_, path_, select("WHERE ca = ? AND batch = ? ORDER BY serial").c_str());
        s.bind(1, ca).bind(2, batch);
        std::vector<Entry> out;
        while (s.step()) out.push_back(read_entry(s));
        return out;
    }

    RevokeResult revoke(const std::string& ca, uint32_t serial, Reason reason, int64_t at) override {
        // Declared before the statements, so it is destroyed after them: on an early return or an
        // exception they are finalized first and the rollback follows. The write lock it takes
        // also means that a plain SELECT is enough here, as no other process can change the row
        // before the commit.
        Transaction t(*this);
        Statement s(db_, path_, "SELECT status, reason FROM ecpki_cert WHERE ca = ? AND serial = ?");
        if (!s.bind(1, ca).bind(2, static_cast<int64_t>(serial)).step()) return RevokeResult::unknown_serial;
        const bool revoked = s.text(0) == "revoked";
        const bool on_hold = revoked && s.integer(1) == static_cast<int64_t>(Reason::certificate_hold);
        // Going from hold to another reason is allowed; hold to hold, or any change to a final
        // revocation, is not. With certificateHold (6) stored, a new reason 1 passes and a new 6
        // gives already_revoked.
        if (revoked && !(on_hold && reason != Reason::certificate_hold)) return RevokeResult::already_revoked;
        {
            // The inner scope finalizes the update before the commit.
            Statement u(db_, path_,
                        "UPDATE ecpki_cert SET status = 'revoked', reason = ?, revoked_at = ? WHERE ca = ? AND serial = ?");
            u.bind(1, static_cast<int64_t>(reason)).bind(2, at).bind(3, ca).bind(4, static_cast<int64_t>(serial)).step();
        }
        // The SELECT was stepped to its first row and not to its end, so it is still open;
        // resetting it ends its read before the commit.
        s.reset();
        t.commit();
        return RevokeResult::revoked;
    }

    UnholdResult unhold(const std::string& ca, uint32_t serial) override {
        Transaction t(*this);
        Statement s(db_, path_, "SELECT status, reason FROM ecpki_cert WHERE ca = ? AND serial = ?");
        if (!s.bind(1, ca).bind(2, static_cast<int64_t>(serial)).step()) return UnholdResult::unknown_serial;
        // The status is tested first because the reason is NULL, read as 0, on an entry that is
        // not revoked.
        if (s.text(0) != "revoked" || s.integer(1) != static_cast<int64_t>(Reason::certificate_hold))
            return UnholdResult::not_on_hold;
        {
            // Reason and time must go together with the status, or the table's CHECK refuses the
            // row.
            Statement u(db_, path_,
                        "UPDATE ecpki_cert SET status = 'issued', reason = NULL, revoked_at = NULL "
                        "WHERE ca = ? AND serial = ?");
            u.bind(1, ca).bind(2, static_cast<int64_t>(serial)).step();
        }
        s.reset();
        t.commit();
        return UnholdResult::released;
    }

    std::vector<Revoked> revoked(const std::string& ca) override {
        Statement s(db_, path_,
                    "SELECT serial, revoked_at, reason FROM ecpki_cert WHERE ca = ? AND status = 'revoked' "
                    "ORDER BY serial");
        s.bind(1, ca);
        std::vector<Revoked> out;
        while (s.step()) {
            const auto serial = static_cast<uint32_t>(s.integer(0));
            // Reason and time cannot be NULL here, as the CHECK demands both on a revoked row.
            out.push_back({serial, serial_bytes(serial), s.integer(1), static_cast<Reason>(s.integer(2))});
        }
        return out;
    }

    // The counter starts at 0 and is raised before it is read, so the first number is 1. An
    // unknown CA updates no row and throws, and the transaction then rolls back. Inside a caller's
    // transaction, a later rollback takes the number back too.
    uint64_t next_crl_number(const std::string& ca) override {
        Transaction t(*this);
        uint64_t n = 0;
        {
            Statement u(db_, path_, "UPDATE ecpki_ca SET crl_number = crl_number + 1 WHERE id = ? RETURNING crl_number");
            if (!u.bind(1, ca).step()) throw Error(path_ + ": the record has no such CA");
            // Read before stepping on, as the next step discards the row.
            n = static_cast<uint64_t>(u.integer(0));
            // Runs the statement to its end, so that the update is complete before the commit.
            while (u.step()) {
            }
        }
        t.commit();
        return n;
    }

    // IMMEDIATE takes the write lock at the start, where the busy timeout applies. A transaction
    // that began by reading and asked for the lock later could be refused at once if another
    // process had written meanwhile.
    void begin() override {
        // A nested begin joins the transaction already open.
        if (depth_++ == 0) exec("BEGIN IMMEDIATE");
    }
    // Inner commits just lower the count; the work becomes permanent when the outermost one brings
    // it to 0.
    void commit() override {
        if (depth_ > 0 && --depth_ == 0) exec("COMMIT");
    }
    // Undoes the whole nest whatever the depth, as there are no savepoints; a rollback from an
    // outer level then finds depth 0 and does nothing.
    void rollback() override {
        if (depth_ > 0) {
            depth_ = 0;
            exec("ROLLBACK");
        }
    }

private:
    // sqlite3_exec runs every statement in the string, which the schema steps need. The message it
    // allocates is copied into why and then released with sqlite3_free, which accepts null.
    void exec(const char* sql) {
        char* msg = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
            std::string why = msg ? msg : sqlite3_errmsg(db_);
            if (const int e = sqlite3_system_errno(db_); e != 0) why += std::string(" (") + strerror(e) + ")";
            sqlite3_free(msg);
            throw Error(path_ + ": " + why);
        }
    }
    static std::string select(const char* rest) {
        return std::string("SELECT ") + kEntryColumns + " FROM ecpki_cert " + rest;
    }
    // Binds in the column order of insert() and update(), so the three must change together. It
    // uses 16 placeholders from first on, or 14 without the batch fields, which an update leaves
    // as they are.
    static void bind_fields(Statement& s, const Entry& e, int first, bool with_batch) {
        int i = first;
        auto next = [&i] { return i++; };
        s.bind(next(), e.subject);
        s.bind(next(), e.sans);
        s.bind(next(), e.not_before);
        s.bind(next(), e.not_after);
        s.bind(next(), e.cert_sha256);
        s.bind(next(), e.key_sha256);
        s.bind(next(), e.profile);
        s.bind(next(), e.request_sha256);
        if (with_batch) {
            s.bind(next(), e.batch);
            s.bind(next(), e.batch_row);
        }
        s.bind(next(), e.station);
        s.bind(next(), e.issued_at);
        s.bind(next(), std::string(status_name(e.status)));
        // The enum becomes an optional integer, so that a missing reason is bound as NULL.
        s.bind(next(), e.reason ? std::optional<int64_t>(static_cast<int64_t>(*e.reason)) : std::nullopt);
        s.bind(next(), e.revoked_at);
        s.bind_blob(next(), e.certificate);
    }

    // Each Statement keeps a reference to this string for its messages.
    std::string path_;
    sqlite3* db_ = nullptr;
    // Number of begin() calls still open; SQLite has no nested BEGIN, so the count stands in for
    // it.
    int depth_ = 0;
};

}  // namespace

// Returns a record whose schema is already checked and up to date, or throws an Error.
std::unique_ptr<Record> open_sqlite(const std::string& path, bool create) {
    return std::make_unique<SqliteRecord>(path, create);
}

}  // namespace ecpki::record
