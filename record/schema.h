// SPDX-License-Identifier: Apache-2.0
// The record's tables, the same on every backend: only the type of a byte
// string differs (BLOB, BYTEA). Times are seconds since 1970.
#pragma once

#include <string>

namespace ecpki::record {

// Statements that take a record from version `from` to `from + 1`.
inline std::string schema_step(int from, const std::string& bytes_type) {
    if (from == 0)
        return "CREATE TABLE ecpki_schema (version INTEGER NOT NULL);"
               "INSERT INTO ecpki_schema (version) VALUES (0);"
               "CREATE TABLE ecpki_ca ("
               " id TEXT PRIMARY KEY,"
               " subject TEXT NOT NULL,"
               " crl_number BIGINT NOT NULL DEFAULT 0);"
               "CREATE TABLE ecpki_cert ("
               " ca TEXT NOT NULL REFERENCES ecpki_ca (id),"
               " serial BIGINT NOT NULL CHECK (serial BETWEEN 1 AND 4294967295),"
               " subject TEXT NOT NULL,"
               " sans TEXT NOT NULL,"
               " not_before BIGINT NOT NULL,"
               " not_after BIGINT NOT NULL,"
               " cert_sha256 TEXT NOT NULL,"
               " key_sha256 TEXT NOT NULL,"
               " profile TEXT NOT NULL,"
               " request_sha256 TEXT,"
               " batch TEXT NOT NULL,"
               " batch_row TEXT NOT NULL,"
               " station TEXT NOT NULL,"
               " issued_at BIGINT NOT NULL,"
               " status TEXT NOT NULL CHECK (status IN ('issued', 'not-delivered', 'revoked')),"
               " reason INTEGER CHECK (reason IS NULL OR reason BETWEEN 0 AND 10 AND reason <> 7),"
               " revoked_at BIGINT,"
               " certificate " + bytes_type + " NOT NULL,"
               " PRIMARY KEY (ca, serial),"
               " CHECK ((status = 'revoked') = (reason IS NOT NULL AND revoked_at IS NOT NULL)));"
               // A batch row has one serial; rows outside a batch have an empty key.
               "CREATE UNIQUE INDEX ecpki_cert_batch_row ON ecpki_cert (ca, batch, batch_row) WHERE batch <> '';"
               "CREATE INDEX ecpki_cert_status ON ecpki_cert (ca, status, serial);";
    return "";
}

// The columns of an entry in the order the backends read them.
inline constexpr const char* kEntryColumns =
    "serial, subject, sans, not_before, not_after, cert_sha256, key_sha256, profile, request_sha256, batch, "
    "batch_row, station, issued_at, status, reason, revoked_at, certificate";

}  // namespace ecpki::record
