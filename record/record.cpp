// SPDX-License-Identifier: Apache-2.0
// What both backends of the record share: names of statuses and reasons,
// serials drawn from the system's random source, and choosing the backend.
#include "record/record.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

namespace ecpki::record {

namespace {

// Both directions of the lookup and the help text read this one table. It is kept in code order
// because reason_names() lists it as it stands; a new Reason needs a row here, or it is shown as
// "unknown" and cannot be parsed.
constexpr struct {
    Reason reason;
    const char* name;
} kReasons[] = {
    {Reason::unspecified, "unspecified"},
    {Reason::key_compromise, "keyCompromise"},
    {Reason::ca_compromise, "cACompromise"},
    {Reason::affiliation_changed, "affiliationChanged"},
    {Reason::superseded, "superseded"},
    {Reason::cessation_of_operation, "cessationOfOperation"},
    {Reason::certificate_hold, "certificateHold"},
    {Reason::remove_from_crl, "removeFromCRL"},
    {Reason::privilege_withdrawn, "privilegeWithdrawn"},
    {Reason::aa_compromise, "aACompromise"},
};

}  // namespace

// These texts are stored in the database and repeated in the schema's CHECK and in the backends'
// queries, so a changed spelling would no longer match existing records.
const char* status_name(Status s) {
    switch (s) {
        case Status::issued:
            return "issued";
        case Status::not_delivered:
            return "not-delivered";
        case Status::revoked:
            return "revoked";
    }
    // Reached just for a value outside the enum; the schema's CHECK refuses this text.
    return "?";
}

// Compares with the output of status_name(), so the two cannot drift apart. The match is exact,
// including case.
std::optional<Status> parse_status(const std::string& text) {
    for (Status s : {Status::issued, Status::not_delivered, Status::revoked})
        if (text == status_name(s)) return s;
    return std::nullopt;
}

const char* reason_name(Reason r) {
    for (const auto& k : kReasons)
        if (k.reason == r) return k.name;
    return "unknown";
}

// "keycompromise" and "1" both give key_compromise. The number must be written as to_string writes
// it, so "01" matches nothing, and neither does the unused code "7".
std::optional<Reason> parse_reason(const std::string& text) {
    for (const auto& k : kReasons) {
        if (strcasecmp(text.c_str(), k.name) == 0 || text == std::to_string(static_cast<int>(k.reason)))
            return k.reason;
    }
    return std::nullopt;
}

std::string reason_names() {
    std::string out;
    for (const auto& k : kReasons) out += (out.empty() ? "" : ", ") + std::string(k.name);
    return out;
}

uint32_t draw_serial() {
    for (;;) {
        uint32_t v = 0;
        // With flags 0 the call waits until the kernel's random source is initialised.
        const ssize_t got = ::getrandom(&v, sizeof v, 0);
        if (got == static_cast<ssize_t>(sizeof v)) {
            // Zero is drawn again, because the schema accepts serials from 1 up.
            if (v != 0) return v;
            continue;
        }
        // A signal interrupted the call before it gave any bytes; this is no failure, so it is
        // tried again.
        if (got < 0 && errno == EINTR) continue;
        throw Error(std::string("cannot draw a serial from the system's random source: ") +
                    (got < 0 ? strerror(errno) : "short read"));
    }
}

uint32_t Record::insert_drawn(const std::string& ca, Entry& e) {
    // 2^32 - 1 serials: a clash is rare until a CA has issued hundreds of
    // millions; a run of clashes this long means something else is wrong.
    for (int attempt = 0; attempt < 64; ++attempt) {
        // The serial is written into the entry before the insert, so after an exception the entry
        // still holds the last one tried.
        e.serial = draw_serial();
        if (insert(ca, e)) return e.serial;
        // insert() gives false for a taken serial and for a taken batch row. A new serial cures
        // the first but not the second, so the row is looked up to stop at once with a clear
        // message.
        if (!e.batch.empty() && find_row(ca, e.batch, e.batch_row))
            throw Error(where() + ": the batch already has an entry for row " + e.batch_row);
    }
    throw Error(where() + ": no free serial found in 64 draws");
}

// Goes from the highest byte down and drops leading zeros: 300 (0x0000012c) gives 01 2c.
std::vector<uint8_t> serial_bytes(uint32_t serial) {
    std::vector<uint8_t> out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t b = static_cast<uint8_t>(serial >> shift);
        if (out.empty() && b == 0) continue;
        // A first byte with its top bit set would read as a negative INTEGER, so a zero goes
        // before it: 128 gives 00 80.
        if (out.empty() && (b & 0x80) != 0) out.push_back(0);
        out.push_back(b);
    }
    // Zero still needs one content byte.
    if (out.empty()) out.push_back(0);
    return out;
}

std::string hex(std::span<const uint8_t> bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Searching backwards from position 0 can match just at the start, so this is a prefix test. It is
// case-sensitive; anything else is taken as an SQLite path.
bool is_server_location(const std::string& location) {
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

// For a server the schema is checked here, and without create it must already have the right
// version. The SQLite backend makes its own check while opening.
std::unique_ptr<Record> open(const std::string& location, bool create) {
    if (is_server_location(location)) {
        auto r = open_postgres(location);
        // The URI is not repeated: it might carry a password.
        if (!r) throw Error("--db: a PostgreSQL URI, but this build of ecpki has no PostgreSQL backend");
        if (create)
            r->init();
        else if (r->schema_version() == 0)
            throw Error(r->where() + ": holds no record yet; make it with 'ecpki db init --db URI'");
        else if (r->schema_version() < kSchemaVersion)
            throw Error(r->where() + ": the record's schema is version " + std::to_string(r->schema_version()) +
                        "; migrate it with 'ecpki db init --db URI'");
        else if (r->schema_version() > kSchemaVersion)
            throw Error(r->where() + ": the record's schema (version " + std::to_string(r->schema_version()) +
                        ") is newer than this ecpki knows (" + std::to_string(kSchemaVersion) + ")");
        return r;
    }
    return open_sqlite(location, create);
}

}  // namespace ecpki::record

#ifndef ECPKI_RECORD_POSTGRES
namespace ecpki::record {
// The null pointer tells open() that the backend is absent, and open() turns it into an error.
std::unique_ptr<Record> open_postgres(const std::string&) { return nullptr; }
bool have_postgres() { return false; }
}  // namespace ecpki::record
#endif
