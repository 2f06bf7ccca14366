// SPDX-License-Identifier: Apache-2.0
// The tool's side of the CA's record: where a CA's record is, the station
// that writes it, and the entry of a certificate just built.
#pragma once

#include <memory>
#include <string>

#include "record/record.h"
#include "tool.h"

namespace ecpki::cli {

void add_record_options(CLI::App& cmd, RecordArgs& args, bool station);

// The record's location: --db, else ECPKI_DB, else the CA certificate's
// path with its extension (.pem, .der, .crt, .cer) replaced by ".db".
std::string record_location(const std::string& ca_path, const std::string& db);

// The record of one CA, open.
class CaRecord {
public:
    // Opens the record of the CA certificate at `ca_path` (DER `ca_cert`) and
    // adds the CA to it when missing. An SQLite file beside the CA is made
    // when missing; one named by --db or ECPKI_DB must exist unless `create`.
    CaRecord(const std::string& ca_path, const Bytes& ca_cert, const RecordArgs& args, bool create);

    record::Record& db() { return *db_; }
    const std::string& ca() const { return ca_; }
    const std::string& station() const { return station_; }
    std::string where() const { return db_->where(); }

    // The entry of a certificate just built for `req`, not delivered yet.
    record::Entry entry(const CertRequest& req, const Bytes& cert, const std::string& batch = "",
                        const std::string& row = "") const;
    // Fails with "serial N is already recorded under this CA (...)" naming
    // who issued it, for a serial given twice.
    [[noreturn]] void refuse_serial(uint32_t serial, const std::string& where);

private:
    std::unique_ptr<record::Record> db_;
    std::string ca_, station_;
};

// "DNS:a.example,IP:192.0.2.1".
std::string alt_names_text(const std::vector<AltName>& names);
// Lowercase hex SHA-256.
std::string sha256_hex(std::span<const uint8_t> bytes);
const char* profile_name(Profile p);

void add_record_commands(CLI::App& app);  // ca list, ca show, ca export, db init, revoke

}  // namespace ecpki::cli
