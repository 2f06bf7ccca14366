// SPDX-License-Identifier: Apache-2.0
// The record on a PostgreSQL server over libpq, for several stations
// issuing under one CA. Every value travels as a query parameter; the
// password never: libpq takes it from the service file, the password file or
// the environment, and a URI that carries one is refused.
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>

#include "record/record.h"
#include "record/schema.h"

namespace ecpki::record {

namespace {

// The query parameters of one statement, in text form but for byte strings.
class Params {
public:
    // The three vectors grow in step, one slot per parameter, and the other overloads all end up
    // here. The order of the calls fixes the numbers: the first add fills $1, the second $2.
    Params& add(const std::string& v) {
        values_.push_back(v);
        nulls_.push_back(false);
        formats_.push_back(0);
        return *this;
    }
    Params& add(int64_t v) { return add(std::to_string(v)); }
    Params& add(const std::optional<std::string>& v) { return v ? add(*v) : add_null(); }
    Params& add(const std::optional<int64_t>& v) { return v ? add(*v) : add_null(); }
    // The bytes are held in a std::string like the rest, but their format is switched to 1
    // (binary), so they go out raw, zero bytes included, with the length that arrays() reports.
    Params& add_bytes(const std::vector<uint8_t>& v) {
        add(std::string(v.begin(), v.end()));
        formats_.back() = 1;
        return *this;
    }
    // A null still takes a slot with an empty string in it, so that later parameters keep their
    // numbers; the flag set here makes arrays() hand out a null pointer, which libpq sends as SQL
    // NULL.
    Params& add_null() {
        add(std::string());
        nulls_.back() = true;
        return *this;
    }
    int count() const { return static_cast<int>(values_.size()); }
    // The pointers lead into values_, so they hold while this object lives and gets no further
    // add. libpq needs the lengths for binary parameters; text ones it reads up to their
    // terminating zero.
    void arrays(std::vector<const char*>& ptrs, std::vector<int>& lengths) const {
        ptrs.clear();
        lengths.clear();
        for (size_t i = 0; i < values_.size(); ++i) {
            ptrs.push_back(nulls_[i] ? nullptr : values_[i].data());
            lengths.push_back(static_cast<int>(values_[i].size()));
        }
    }
    const int* formats() const { return formats_.data(); }

private:
    std::vector<std::string> values_;
    std::vector<bool> nulls_;
    std::vector<int> formats_;
};

// Owns one PGresult and frees it on destruction; copying is deleted because two owners would clear
// it twice. The accessors rely on results in text format, which run() asks for.
class Result {
public:
    explicit Result(PGresult* r) : r_(r) {}
    ~Result() { PQclear(r_); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    int rows() const { return PQntuples(r_); }
    // Ask this before text() or integer() on a nullable column: libpq gives an empty string for
    // NULL, which text() returns as it is and integer() turns into 0.
    bool null(int row, int col) const { return PQgetisnull(r_, row, col) == 1; }
    std::string text(int row, int col) const { return std::string(PQgetvalue(r_, row, col), PQgetlength(r_, row, col)); }
    int64_t integer(int row, int col) const { return std::strtoll(PQgetvalue(r_, row, col), nullptr, 10); }
    // PQcmdTuples gives the count as text, and an empty string for a command that has none, which
    // atoi reads as 0.
    int affected() const { return std::atoi(PQcmdTuples(r_)); }
    // A bytea in its text form: "\x" and hex digits.
    std::vector<uint8_t> bytes(int row, int col) const {
        const std::string t = text(row, col);
        std::vector<uint8_t> out;
        // Text without the "\x" prefix gives an empty vector.
        if (t.rfind("\\x", 0) != 0) return out;
        // Setting bit 0x20 turns 'A' to 'F' into lower case, so both cases work: 'a' and 'A' each
        // give 10.
        auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        // Starts after the two prefix characters and takes the digits in pairs: "\x3af0" gives 3
        // << 4 | 10 = 0x3a, then 0xf0.
        for (size_t i = 2; i + 1 < t.size(); i += 2)
            out.push_back(static_cast<uint8_t>(digit(t[i]) << 4 | digit(t[i + 1])));
        return out;
    }

private:
    PGresult* r_;
};

// The column numbers follow kEntryColumns, so a change to that list must be made here too. The
// nullable columns 8, 14 and 15 are tested first, so that NULL stays an empty optional and does
// not become "" or 0.
Entry read_entry(const Result& r, int row) {
    Entry e;
    e.serial = static_cast<uint32_t>(r.integer(row, 0));
    e.subject = r.text(row, 1);
    e.sans = r.text(row, 2);
    e.not_before = r.integer(row, 3);
    e.not_after = r.integer(row, 4);
    e.cert_sha256 = r.text(row, 5);
    e.key_sha256 = r.text(row, 6);
    e.profile = r.text(row, 7);
    if (!r.null(row, 8)) e.request_sha256 = r.text(row, 8);
    e.batch = r.text(row, 9);
    e.batch_row = r.text(row, 10);
    e.station = r.text(row, 11);
    e.issued_at = r.integer(row, 12);
    // A status text that parse_status does not know is read as not_delivered.
    e.status = parse_status(r.text(row, 13)).value_or(Status::not_delivered);
    if (!r.null(row, 14)) e.reason = static_cast<Reason>(r.integer(row, 14));
    if (!r.null(row, 15)) e.revoked_at = r.integer(row, 15);
    e.certificate = r.bytes(row, 16);
    return e;
}

// Lets libpq parse the URI, so a password is found both in the user part and as a query option.
// The parse fills in no defaults, so one set in the environment is not seen here and does not
// cause a refusal.
void refuse_password(const std::string& uri) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (options == nullptr) {
        // libpq's message may quote the URI, and so a password in it.
        PQfreemem(error);
        throw Error("--db: not a PostgreSQL connection URI that libpq reads (postgresql://[user@]host/db?...)");
    }
    bool has_password = false;
    // The option array ends with an entry whose keyword is null. An option that was not given has
    // a null value, and an empty password counts as none.
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && o->val[0] != '\0') has_password = true;
    // Freed before the throw below, which would otherwise leak the array.
    PQconninfoFree(options);
    if (has_password)
        throw Error("--db: the URI carries a password; leave it out and give it in ~/.pgpass (PGPASSFILE), a "
                    "service file (PGSERVICEFILE) or PGPASSWORD, so that it appears on no command line");
}

// One connection and one transaction depth for each object. Queries go through run() or exec(),
// both of which pass their result to checked(), so a failed statement surfaces as an Error that
// names the record.
class PostgresRecord final : public Record {
public:
    explicit PostgresRecord(const std::string& uri) : uri_(uri) {
        // Must come before connecting and before any message that contains uri_, since those
        // messages, like where(), repeat the URI in full.
        refuse_password(uri);
        conn_ = PQconnectdb(uri.c_str());
        if (PQstatus(conn_) != CONNECTION_OK) {
            // The message belongs to the connection, so it is copied before PQfinish. libpq ends
            // it with a newline, which is trimmed to keep the error on one line.
            std::string why = PQerrorMessage(conn_);
            while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
            PQfinish(conn_);
            conn_ = nullptr;
            throw Error(uri_ + ": cannot connect: " + why);
        }
        try {
            // Keeps notices below the warning level from being sent; libpq would print them to
            // stderr by default.
            exec("SET client_min_messages = warning");
        } catch (...) {
            // The destructor does not run when the constructor throws, so the connection is closed
            // here.
            PQfinish(conn_);
            throw;
        }
    }
    ~PostgresRecord() override { PQfinish(conn_); }

    std::string where() const override { return uri_; }

    // Runs all missing steps in one transaction, so a failure half way leaves the old schema and
    // version in place. The advisory lock is held until that transaction ends.
    void init() override {
        Transaction t(*this);
        // One station migrates at a time; the others then find it done.
        exec("SELECT pg_advisory_xact_lock(7291050461)");
        // The version is read after the lock is held, so a station that had to wait sees what the
        // other one committed. From version 0, step 0 creates the tables and the update then sets
        // the version to 1; at version 1 the loop does not run.
        for (int v = schema_version(); v < kSchemaVersion; ++v) {
            exec(schema_step(v, "BYTEA").c_str());
            exec(("UPDATE ecpki_schema SET version = " + std::to_string(v + 1)).c_str());
        }
        t.commit();
    }

    int schema_version() override {
        // to_regclass gives NULL for a missing table. Selecting from the table directly would
        // raise an error, and in PostgreSQL that aborts the transaction init() has open.
        Result has(run("SELECT to_regclass('ecpki_schema') IS NOT NULL", Params()));
        if (has.text(0, 0) != "t") return 0;
        Result r(run("SELECT version FROM ecpki_schema", Params()));
        return r.rows() > 0 ? static_cast<int>(r.integer(0, 0)) : 0;
    }

    // A CA that is already there keeps its subject and its CRL counter.
    void add_ca(const std::string& ca, const std::string& subject) override {
        Result r(run("INSERT INTO ecpki_ca (id, subject) VALUES ($1, $2) ON CONFLICT (id) DO NOTHING",
                     Params().add(ca).add(subject)));
    }

    bool has_ca(const std::string& ca) override {
        return Result(run("SELECT 1 FROM ecpki_ca WHERE id = $1", Params().add(ca))).rows() > 0;
    }

    // ON CONFLICT names no target, so it covers the primary key (ca, serial) as well as the unique
    // batch row; either clash affects 0 rows and gives false. It raises no error, so a caller's
    // open transaction stays usable for another try. A broken CHECK or an unknown CA still throws.
    bool insert(const std::string& ca, const Entry& e) override {
        Params p;
        p.add(ca).add(static_cast<int64_t>(e.serial));
        // These 16 values become $3 to $18, after the CA and the serial.
        add_fields(p, e, true);
        return Result(run("INSERT INTO ecpki_cert (ca, serial, subject, sans, not_before, not_after, cert_sha256, "
                          "key_sha256, profile, request_sha256, batch, batch_row, station, issued_at, status, reason, "
                          "revoked_at, certificate) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, "
                          "$14, $15, $16, $17, $18) ON CONFLICT DO NOTHING",
                          p))
                   .affected() == 1;
    }

    bool update(const std::string& ca, const Entry& e) override {
        Params p;
        // Without the batch and its row there are 14 values, $1 to $14, which leaves $15 and $16
        // for the key in the WHERE clause.
        add_fields(p, e, false);
        p.add(ca).add(static_cast<int64_t>(e.serial));
        return Result(run("UPDATE ecpki_cert SET subject = $1, sans = $2, not_before = $3, not_after = $4, "
                          "cert_sha256 = $5, key_sha256 = $6, profile = $7, request_sha256 = $8, station = $9, "
                          "issued_at = $10, status = $11, reason = $12, revoked_at = $13, certificate = $14 "
                          "WHERE ca = $15 AND serial = $16",
                          p))
                   .affected() == 1;
    }

    // Entries already revoked are left alone. Status::revoked does not fit here: the table's CHECK
    // wants a reason and a time with it, so revocations go through revoke().
    void set_status(const std::string& ca, std::span<const uint32_t> serials, Status s) override {
        if (serials.empty()) return;
        // One statement for the lot: a PostgreSQL array of the serials.
        std::string list = "{";
        for (uint32_t serial : serials) {
            // The list starts as "{", so a size above 1 means a serial is already in it: 5 and 9
            // give "{5,9}".
            if (list.size() > 1) list += ',';
            list += std::to_string(serial);
        }
        list += '}';
        // The array is cast to bigint because a serial can reach 4294967295, beyond PostgreSQL's
        // 32-bit integer.
        Result r(run("UPDATE ecpki_cert SET status = $1 WHERE ca = $2 AND serial = ANY ($3::bigint[]) "
                     "AND status <> 'revoked'",
                     Params().add(std::string(status_name(s))).add(ca).add(list)));
    }

    std::optional<Entry> find(const std::string& ca, uint32_t serial) override {
        Result r(run(select("WHERE ca = $1 AND serial = $2"), Params().add(ca).add(static_cast<int64_t>(serial))));
        if (r.rows() == 0) return std::nullopt;
        return read_entry(r, 0);
    }

    // An empty batch finds nothing: single issues have an empty batch name, which the unique index
    // leaves out, so several of them may share the same key.
    std::optional<Entry> find_row(const std::string& ca, const std::string& batch, const std::string& row) override {
        Result r(run(select("WHERE ca = $1 AND batch = $2 AND batch_row = $3 AND batch <> ''"),
                     Params().add(ca).add(batch).add(row)));
        if (r.rows() == 0) return std::nullopt;
        return read_entry(r, 0);
    }

    std::vector<Entry> list(const std::string& ca, std::optional<Status> only) override {
        Params p;
        p.add(ca);
        if (only) p.add(std::string(status_name(*only)));
        // The text with $2 is chosen on the same condition that added the second parameter; the
        // two must agree, or the server refuses the query.
        return entries(run(select(only ? "WHERE ca = $1 AND status = $2 ORDER BY serial" : "WHERE ca = $1 ORDER BY serial"), p));
    }

    std::vector<Entry> batch_entries(const std::string& ca, const std::string& batch) override {
        return entries(run(select("WHERE ca = $1 AND batch = $2 ORDER BY serial"), Params().add(ca).add(batch)));
    }

    // An entry that is not revoked can be revoked with any reason, and one on hold with any reason
    // but hold. So going from certificateHold (6) to keyCompromise (1) succeeds, while 6 to 6 and
    // 1 to 4 give already_revoked. The early returns leave the Transaction to roll back.
    RevokeResult revoke(const std::string& ca, uint32_t serial, Reason reason, int64_t at) override {
        Transaction t(*this);
        // FOR UPDATE locks the row until the transaction ends. A second station revoking the same
        // serial waits here and then decides on the new status, not on a stale one.
        Result r(run("SELECT status, reason FROM ecpki_cert WHERE ca = $1 AND serial = $2 FOR UPDATE",
                     Params().add(ca).add(static_cast<int64_t>(serial))));
        if (r.rows() == 0) return RevokeResult::unknown_serial;
        const bool revoked = r.text(0, 0) == "revoked";
        // The reason is NULL unless the entry is revoked, so the status is tested first.
        const bool on_hold = revoked && r.integer(0, 1) == static_cast<int64_t>(Reason::certificate_hold);
        if (revoked && !(on_hold && reason != Reason::certificate_hold)) return RevokeResult::already_revoked;
        Result u(run("UPDATE ecpki_cert SET status = 'revoked', reason = $1, revoked_at = $2 WHERE ca = $3 AND serial = $4",
                     Params().add(static_cast<int64_t>(reason)).add(at).add(ca).add(static_cast<int64_t>(serial))));
        t.commit();
        return RevokeResult::revoked;
    }

    UnholdResult unhold(const std::string& ca, uint32_t serial) override {
        Transaction t(*this);
        Result r(run("SELECT status, reason FROM ecpki_cert WHERE ca = $1 AND serial = $2 FOR UPDATE",
                     Params().add(ca).add(static_cast<int64_t>(serial))));
        if (r.rows() == 0) return UnholdResult::unknown_serial;
        if (r.text(0, 0) != "revoked" || r.integer(0, 1) != static_cast<int64_t>(Reason::certificate_hold))
            return UnholdResult::not_on_hold;
        // Reason and time are cleared together with the status, as the table's CHECK allows both
        // to be set only on a revoked entry.
        Result u(run("UPDATE ecpki_cert SET status = 'issued', reason = NULL, revoked_at = NULL "
                     "WHERE ca = $1 AND serial = $2",
                     Params().add(ca).add(static_cast<int64_t>(serial))));
        t.commit();
        return UnholdResult::released;
    }

    std::vector<Revoked> revoked(const std::string& ca) override {
        Result r(run("SELECT serial, revoked_at, reason FROM ecpki_cert WHERE ca = $1 AND status = 'revoked' "
                     "ORDER BY serial",
                     Params().add(ca)));
        std::vector<Revoked> out;
        for (int i = 0; i < r.rows(); ++i) {
            const auto serial = static_cast<uint32_t>(r.integer(i, 0));
            // No NULL test is needed: the CHECK guarantees a reason and a time on every revoked
            // row.
            out.push_back({serial, serial_bytes(serial), r.integer(i, 1), static_cast<Reason>(r.integer(i, 2))});
        }
        return out;
    }

    uint64_t next_crl_number(const std::string& ca) override {
        // Step and read are one statement, and the row stays locked until its transaction ends, so
        // two stations get different numbers. The counter starts at 0, so the first number is 1. A
        // rollback of a surrounding transaction takes the step back too.
        Result r(run("UPDATE ecpki_ca SET crl_number = crl_number + 1 WHERE id = $1 RETURNING crl_number",
                     Params().add(ca)));
        if (r.rows() == 0) throw Error(uri_ + ": the record has no such CA");
        return static_cast<uint64_t>(r.integer(0, 0));
    }

    // Transactions nest by counting: just the outermost begin and the matching last commit reach
    // the server, so init(), revoke() and unhold() can run inside a caller's transaction.
    void begin() override {
        if (depth_++ == 0) exec("BEGIN");
    }
    void commit() override {
        if (depth_ > 0 && --depth_ == 0) exec("COMMIT");
    }
    // There are no savepoints, so a rollback at any depth undoes the whole nest. The depth is then
    // 0, and a rollback from an outer level sends nothing.
    void rollback() override {
        if (depth_ > 0) {
            depth_ = 0;
            exec("ROLLBACK");
        }
    }

private:
    // Statements without parameters, several at a time (the schema's steps).
    void exec(const char* sql) { Result r(checked(PQexec(conn_, sql))); }

    // The caller owns the result returned and must wrap it in a Result or pass it to entries().
    // PQexecParams takes a single statement, so scripts of several go through exec().
    PGresult* run(const std::string& sql, const Params& p) {
        std::vector<const char*> values;
        std::vector<int> lengths;
        p.arrays(values, lengths);
        // No parameter types are given, so the server infers them from the columns; that is why
        // numbers can travel as text. The final 0 asks for text results, which Result parses.
        return checked(PQexecParams(conn_, sql.c_str(), p.count(), nullptr, values.data(), lengths.data(),
                                    p.formats(), 0));
    }
    PGresult* checked(PGresult* r) {
        // A null result, as libpq gives when out of memory, also counts as a fatal error here; its
        // message then comes from the connection.
        const ExecStatusType st = PQresultStatus(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            std::string why = r ? PQresultErrorMessage(r) : PQerrorMessage(conn_);
            while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
            // The message is already copied into why, since clearing the result frees the
            // original.
            PQclear(r);
            throw Error(uri_ + ": " + why);
        }
        return r;
    }
    static std::string select(const char* rest) {
        return std::string("SELECT ") + kEntryColumns + " FROM ecpki_cert " + rest;
    }
    // Takes ownership of the raw result, so it is freed even if reading a row throws.
    static std::vector<Entry> entries(PGresult* raw) {
        const Result r(raw);
        std::vector<Entry> out;
        for (int i = 0; i < r.rows(); ++i) out.push_back(read_entry(r, i));
        return out;
    }
    // The order here must match the column lists in insert() and update(). The batch columns are
    // left out for an update, which keeps an entry tied to its batch row.
    static void add_fields(Params& p, const Entry& e, bool with_batch) {
        p.add(e.subject).add(e.sans).add(e.not_before).add(e.not_after).add(e.cert_sha256).add(e.key_sha256);
        p.add(e.profile).add(e.request_sha256);
        if (with_batch) p.add(e.batch).add(e.batch_row);
        p.add(e.station).add(e.issued_at);
        p.add(std::string(status_name(e.status)));
        // The enum is turned into an optional integer, so that a missing reason is sent as NULL.
        p.add(e.reason ? std::optional<int64_t>(static_cast<int64_t>(*e.reason)) : std::nullopt);
        p.add(e.revoked_at);
        p.add_bytes(e.certificate);
    }

    std::string uri_;
    PGconn* conn_ = nullptr;
    // Number of begin() calls not yet matched by a commit; 0 means no transaction is open.
    int depth_ = 0;
};

}  // namespace

// Throws an Error when the URI is refused or the connection fails; a null pointer comes just from
// the stand-alone definition for builds without PostgreSQL.
std::unique_ptr<Record> open_postgres(const std::string& uri) { return std::make_unique<PostgresRecord>(uri); }
// record.cpp defines this function and open_postgres too unless ECPKI_RECORD_POSTGRES is set, so
// that macro must be set when this source is linked, or the names clash.
bool have_postgres() { return true; }

}  // namespace ecpki::record
