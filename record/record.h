// SPDX-License-Identifier: Apache-2.0
// The CA's record: every certificate the tool issued under a CA, its serial,
// status and revocation, and the CA's CRL number, behind one interface with
// two backends (an SQLite file, the embedded default, and a PostgreSQL
// server shared by several stations). Only the tool links it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace ecpki::record {

// Every failure of the record (cannot open, schema too new, a query
// refused): a one-line message naming the record.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The version of the schema this build writes; `init` creates it or
// migrates an older one up to it, and a newer one is refused.
inline constexpr int kSchemaVersion = 1;

enum class Status {
    issued,         // signed, and its file written
    not_delivered,  // signed (or its serial reserved) but its file not yet written
    revoked,
};
const char* status_name(Status s);  // "issued", "not-delivered", "revoked"
std::optional<Status> parse_status(const std::string& text);

// CRLReason codes (RFC 5280, 5.3.1); 7 is unused.
enum class Reason : int {
    unspecified = 0,
    key_compromise = 1,
    ca_compromise = 2,
    affiliation_changed = 3,
    superseded = 4,
    cessation_of_operation = 5,
    certificate_hold = 6,
    remove_from_crl = 8,
    privilege_withdrawn = 9,
    aa_compromise = 10,
};
const char* reason_name(Reason r);  // "keyCompromise", ...; "unknown" for a code outside the list
// The reason of its RFC name (case-blind) or its code in decimal.
std::optional<Reason> parse_reason(const std::string& text);
// Every reason name, in code order, for messages and help.
std::string reason_names();

// A CA is named by an id of the caller's making (the tool uses the hex
// SHA-256 of the CA's subject Name and public key); every entry, the CRL
// counter and the revocations belong to one CA.

// One issued certificate (or a reserved serial: not_delivered, no certificate yet).
struct Entry {
    uint32_t serial = 0;
    std::string subject;   // RFC 4514 text
    std::string sans;      // "DNS:a.example,IP:192.0.2.1"
    int64_t not_before = 0, not_after = 0;  // seconds since 1970
    std::string cert_sha256, key_sha256;    // lowercase hex; empty while reserved
    std::string profile;
    std::optional<std::string> request_sha256;  // of the certificate request, when one was given
    std::string batch;      // empty for a single issue
    std::string batch_row;  // which row of the batch: the batch's own key for it
    std::string station;
    int64_t issued_at = 0;
    Status status = Status::not_delivered;
    std::optional<Reason> reason;     // when revoked
    std::optional<int64_t> revoked_at;
    std::vector<uint8_t> certificate;  // DER; empty while reserved
};

// A revoked certificate as a CRL lists it.
struct Revoked {
    uint32_t serial = 0;
    std::vector<uint8_t> serial_bytes;  // the INTEGER's content octets (big-endian, minimal, positive)
    int64_t revoked_at = 0;
    Reason reason = Reason::unspecified;
};

enum class RevokeResult { revoked, unknown_serial, already_revoked };
enum class UnholdResult { released, unknown_serial, not_on_hold };

class Record {
public:
    virtual ~Record() = default;

    // Where the record is, for messages (a path, or the URI without secrets).
    virtual std::string where() const = 0;
    // Creates the schema, or migrates an older one; refuses a newer one.
    virtual void init() = 0;
    // The schema version found (0 when there is none yet).
    virtual int schema_version() = 0;

    // Adds the CA (its id and subject text) when the record lacks it.
    virtual void add_ca(const std::string& ca, const std::string& subject) = 0;
    virtual bool has_ca(const std::string& ca) = 0;

    // Adds an entry; false, with nothing changed, when the CA already has
    // that serial (the database's own constraint decides, so two processes
    // or stations never both win) or the batch already has that row.
    virtual bool insert(const std::string& ca, const Entry& e) = 0;
    // Adds a serial drawn from the system's random source, retrying on a
    // clash; the serial is written into `e` and returned.
    uint32_t insert_drawn(const std::string& ca, Entry& e);
    // Sets the certificate of an entry: every field but the serial, the
    // batch and its row; false for an unknown serial.
    virtual bool update(const std::string& ca, const Entry& e) = 0;
    // Sets the status of entries that are not revoked.
    virtual void set_status(const std::string& ca, std::span<const uint32_t> serials, Status s) = 0;

    virtual std::optional<Entry> find(const std::string& ca, uint32_t serial) = 0;
    virtual std::optional<Entry> find_row(const std::string& ca, const std::string& batch,
                                          const std::string& row) = 0;
    // Entries sorted by serial, all or those of one status.
    virtual std::vector<Entry> list(const std::string& ca, std::optional<Status> only = std::nullopt) = 0;
    virtual std::vector<Entry> batch_entries(const std::string& ca, const std::string& batch) = 0;

    // Revokes a certificate; one on certificateHold may be revoked for good
    // with another reason (its time becomes `at`).
    virtual RevokeResult revoke(const std::string& ca, uint32_t serial, Reason reason, int64_t at) = 0;
    // Takes a certificate off hold (back to issued); only certificateHold is undone.
    virtual UnholdResult unhold(const std::string& ca, uint32_t serial) = 0;
    // What a CRL of the CA lists, sorted by serial.
    virtual std::vector<Revoked> revoked(const std::string& ca) = 0;
    // The CA's next CRL number: 1, 2, ...; one atomic step of a counter kept
    // in the record, so no two CRLs of a CA get the same number.
    virtual uint64_t next_crl_number(const std::string& ca) = 0;

    // Runs several writes as one transaction (all or nothing).
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
};

// Rolls back unless committed.
class Transaction {
public:
    explicit Transaction(Record& r) : r_(r) { r_.begin(); }
    ~Transaction() {
        if (!done_) try {
                r_.rollback();
            } catch (...) {
            }
    }
    void commit() {
        r_.commit();
        done_ = true;
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    Record& r_;
    bool done_ = false;
};

// Whether the location names a PostgreSQL server (a libpq connection URI,
// postgresql:// or postgres://) rather than an SQLite file.
bool is_server_location(const std::string& location);
// Opens the record. An SQLite file is created when `create` is set and it
// is missing (else its absence is an error); either way the schema is
// checked (created with `create`). A URI that carries a password is
// refused: libpq takes it from the service file, the password file or the
// environment instead.
std::unique_ptr<Record> open(const std::string& location, bool create);
std::unique_ptr<Record> open_sqlite(const std::string& path, bool create);
// Null when the build has no PostgreSQL backend.
std::unique_ptr<Record> open_postgres(const std::string& uri);
bool have_postgres();

// A serial from the system's random source: 1 to 2^32-1.
uint32_t draw_serial();
// The content octets of the serial as a DER INTEGER.
std::vector<uint8_t> serial_bytes(uint32_t serial);
std::string hex(std::span<const uint8_t> bytes);

}  // namespace ecpki::record
