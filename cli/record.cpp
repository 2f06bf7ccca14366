// SPDX-License-Identifier: Apache-2.0
// The CA's record in the tool: finding a CA's record, the entries of what
// it issues, and the commands that read and change it (ca list, ca show,
// ca export, db init, revoke).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "ca_record.h"
#include "ecpki.h"
#include "ecpki_ext.h"

namespace ecpki::cli {

// Links the command line to the CA's record. Building a CaRecord settles the location and the
// station, works out an identifier for the CA from its certificate and opens the database; lookups
// and changes after that name that identifier with a serial. The list, show, export and revoke
// commands reach it through open_for_reading, which turns away a missing file before the
// constructor could create one. The init command opens the location itself, because the tables
// have to exist before a CA can be added. Refusals leave through fail or usage, while revoke
// gathers a status over its serials and turns it into a Failure at the end.
std::string sha256_hex(std::span<const uint8_t> bytes) {
    uint8_t digest[32];
    mhash_sha256_1(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
    return record::hex(digest);
}

// The words go into the profile field of new entries and come out again in the JSON and CSV, so
// changing one makes new entries differ from those already recorded.
const char* profile_name(Profile p) {
    switch (p) {
        case Profile::server:
            return "server";
        case Profile::client:
            return "client";
        case Profile::device:
            return "device";
        case Profile::ca:
            return "ca";
    }
    return "?";
}

// The options write straight into the given struct, so it has to outlive the parse; the commands
// below keep it in a shared_ptr that their callback holds.
void add_record_options(CLI::App& cmd, RecordArgs& a, bool station) {
    cmd.add_option("--db", a.db,
                   "The CA's record: an SQLite file or a PostgreSQL URI (postgresql:///ecpki?host=/run/pg); default "
                   "ECPKI_DB, else the file beside the CA certificate (ca.pem: ca.db)");
    if (station)
        cmd.add_option("--station", a.station, "The station named in the record (default ECPKI_STATION, else the host name)");
}

// An explicit location wins, then a non-empty ECPKI_DB, then a name derived from the certificate's
// path. The CaRecord constructor repeats the first two tests to learn whether the location was
// derived, so a change of order or condition here has to be made there too.
std::string record_location(const std::string& ca_path, const std::string& db) {
    if (!db.empty()) return db;
    if (const char* env = std::getenv("ECPKI_DB"); env != nullptr && env[0] != '\0') return env;
    const size_t slash = ca_path.find_last_of('/');
    const size_t dot = ca_path.find_last_of('.');
    std::string stem = ca_path;
    // When the path has a slash, the dot must lie past the first character of the file name. In
    // pki.d/root the last dot is at 3 and the slash at 5, so nothing is cut and the record is
    // pki.d/root.db.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
        const std::string ext = ca_path.substr(dot);
        // Only these endings, in lower case, are cut: ca.crt gives ca.db, but ca.v2 gives
        // ca.v2.db. ca.pem and ca.der in one folder therefore share ca.db, where the CA identifier
        // keeps the entries of different CAs apart.
        if (ext == ".pem" || ext == ".der" || ext == ".crt" || ext == ".cer") stem = ca_path.substr(0, dot);
    }
    return stem + ".db";
}

namespace {

// The result is never empty: an empty option or variable counts as not given, and a host name that
// cannot be read becomes "unknown".
std::string station_of(const std::string& option) {
    if (!option.empty()) return option;
    if (const char* env = std::getenv("ECPKI_STATION"); env != nullptr && env[0] != '\0') return env;
    // The buffer starts as zeros and its last byte is withheld from the call, because gethostname
    // need not terminate a name it had to cut.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "unknown";
    return host;
}

}  // namespace

// Gives for example "DNS:a.example,DNS:b.example", in the order of the input. No names give an
// empty string, which ca_show takes as the sign to leave its line out.
std::string alt_names_text(const std::vector<AltName>& names) {
    std::string out;
    for (const AltName& n : names) {
        const char* kind = n.type == ECPKI_SAN_DNS ? "DNS:" : n.type == ECPKI_SAN_IP ? "IP:" : n.type == ECPKI_SAN_URI ? "URI:" : "email:";
        if (!out.empty()) out += ',';
        out += kind + n.value;
    }
    return out;
}

// With create false, a missing record is still made when its location was derived from the CA's
// path, but not when --db or ECPKI_DB named it.
CaRecord::CaRecord(const std::string& ca_path, const Bytes& ca_cert, const RecordArgs& args, bool create)
    : station_(station_of(args.station)) {
    ecpki_cert view;
    PublicKey key;
    if (ecpki_cert_parse(ca_cert.data(), ca_cert.size(), &view) != ECPKI_OK || !certificate_public_key(ca_cert, key))
        fail(ca_path + ": not a CA certificate of this tool's curves");
    const std::span<const uint8_t> subject(view.subject.data, view.subject.len);
    // The identifier is the SHA-256 of the subject's bytes followed by the encoded public key. A
    // CA certificate renewed with the same name and key therefore finds its earlier entries, while
    // a new key or name starts a separate set.
    Bytes id_input(subject.begin(), subject.end());
    const Bytes spki = public_key_info(key.curve, key.pub);
    id_input.insert(id_input.end(), spki.begin(), spki.end());
    ca_ = sha256_hex(id_input);

    const std::string location = record_location(ca_path, args.db);
    // True only when record_location fell through to the path beside the certificate; an empty
    // ECPKI_DB counts as unset in both places.
    const bool beside = args.db.empty() && (std::getenv("ECPKI_DB") == nullptr || std::getenv("ECPKI_DB")[0] == '\0');
    const bool make = create || (beside && !file_exists(location));
    // The notice goes to standard error, so that output such as a JSON listing is not mixed with
    // it, and is left out when the caller asked for the record to be created.
    if (make && beside && !create)
        std::fprintf(stderr, "ecpki: %s had no record yet; it is kept in %s from now on\n", printable(ca_path).c_str(),
                     printable(location).c_str());
    db_ = record::open(location, make);
    // This runs on every construction, for reading commands too, so add_ca has to accept a CA the
    // record already holds.
    db_->add_ca(ca_, name_text(subject));
}

// Only fills in the entry; storing it is left to the caller. The reason, the revocation time and
// the request's hash are not set here.
record::Entry CaRecord::entry(const CertRequest& req, const Bytes& cert, const std::string& batch,
                              const std::string& row) const {
    record::Entry e;
    e.serial = req.serial;
    e.subject = name_text(req.subject);
    e.sans = alt_names_text(req.alt_names);
    ecpki_time from = 0, to = 0;
    // The dates are read from the signed certificate and not from the request, so the entry shows
    // what was issued.
    ecpki_cert_validity(cert.data(), cert.size(), &from, &to);
    e.not_before = from;
    e.not_after = to;
    e.cert_sha256 = sha256_hex(cert);
    e.key_sha256 = sha256_hex(public_key_info(req.subject_key.curve, req.subject_key.pub));
    e.profile = profile_name(req.profile);
    e.batch = batch;
    e.batch_row = row;
    e.station = station_;
    e.issued_at = static_cast<int64_t>(time(nullptr));
    // An entry starts as not delivered even though its certificate exists. Code that needs to tell
    // a signed serial from a reserved one therefore tests whether the certificate is empty, not
    // the status.
    e.status = record::Status::not_delivered;
    e.certificate = cert;
    return e;
}

// Does not return. The lookup only adds detail to the message: if no entry is found, the refusal
// still stands, without the part in parentheses. The text in where is put directly before
// "serial", so it has to bring its own separator.
void CaRecord::refuse_serial(uint32_t serial, const std::string& where) {
    const auto held = db_->find(ca_, serial);
    std::string who;
    if (held) {
        who = " (" + std::string(record::status_name(held->status)) + ", '" + held->subject + "', station " +
              held->station + (held->batch.empty() ? "" : ", batch " + held->batch) + ", " + time_text(held->issued_at) +
              ")";
    }
    fail(where + "serial " + std::to_string(serial) + " is already recorded under this CA" + who + " in " +
         db_->where() + "; a serial is issued once: give another, or leave --serial out to have one drawn");
}

namespace {

// ---- Reading the record -------------------------------------------------------

struct ListArgs {
    // Shared by several commands: status serves list and export, out only export, serial only
    // show. revoke fills in just ca and record to open the record the same way.
    std::string ca, status, out, serial;
    bool json = false;
    RecordArgs record;
};

// An empty text means no filter. The callers run this before opening the record, so a mistyped
// status is refused without touching the database.
std::optional<record::Status> status_filter(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const auto s = record::parse_status(text);
    if (!s) usage("--status: expected issued, not-delivered or revoked, not '" + text + "'");
    return s;
}

CaRecord open_for_reading(const ListArgs& a) {
    const Bytes cert = load_one_certificate(a.ca, "--ca takes the CA's certificate alone");
    // Reading never makes a record: a missing one is named.
    const std::string location = record_location(a.ca, a.record.db);
    // Passing create as false is not enough, since the constructor would still make a file at a
    // derived location. A server location is exempt because there is no file to look for.
    if (!record::is_server_location(location) && !file_exists(location))
        fail(location + ": no record there; 'ecpki ca new' makes one beside the CA, or give --db");
    return CaRecord(a.ca, cert, a.record, false);
}

nlohmann::ordered_json entry_json(const record::Entry& e) {
    nlohmann::ordered_json j;
    j["serial"] = e.serial;
    j["serial_hex"] = record::hex(record::serial_bytes(e.serial));
    j["status"] = record::status_name(e.status);
    // A certificate on hold carries a reason as well, so these two keys also appear for a
    // revocation that can still be undone.
    if (e.reason) {
        j["reason"] = record::reason_name(*e.reason);
        j["revoked_at"] = time_text(e.revoked_at.value_or(0));
    }
    j["subject"] = e.subject;
    j["sans"] = e.sans;
    // For a reserved serial these four keys are absent, not empty, so a consumer has to test for
    // them.
    if (!e.certificate.empty()) {
        j["not_before"] = time_text(e.not_before);
        j["not_after"] = time_text(e.not_after);
        j["cert_sha256"] = e.cert_sha256;
        j["key_sha256"] = e.key_sha256;
    }
    j["profile"] = e.profile;
    // Unlike the dates, this key is always present: a default-constructed JSON value is null,
    // which stands for an entry without a request hash.
    j["request_sha256"] = e.request_sha256 ? nlohmann::ordered_json(*e.request_sha256) : nlohmann::ordered_json();
    j["batch"] = e.batch;
    j["station"] = e.station;
    j["issued_at"] = time_text(e.issued_at);
    return j;
}

std::string status_text(const record::Entry& e) {
    std::string s = record::status_name(e.status);
    if (e.reason) s += " (" + std::string(record::reason_name(*e.reason)) + ", " + time_text(e.revoked_at.value_or(0)) + ")";
    return s;
}

void ca_list(const ListArgs& a) {
    const auto only = status_filter(a.status);
    CaRecord r = open_for_reading(a);
    const auto entries = r.db().list(r.ca(), only);
    if (a.json) {
        // Made an array from the start, so that a record with no matching entries prints [] and
        // not null.
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        for (const auto& e : entries) all.push_back(entry_json(e));
        std::printf("%s\n", json_for_terminal(all.dump(2)).c_str());
        return;
    }
    std::printf("%-10s  %-13s  %-20s  %s\n", "serial", "status", "not after", "subject");
    // A reserved serial has no validity yet and shows "-" in place of a date. It is still counted
    // in the total below.
    for (const auto& e : entries)
        std::printf("%-10u  %-13s  %-20s  %s\n", e.serial, record::status_name(e.status),
                    e.certificate.empty() ? "-" : time_text(e.not_after).c_str(), printable(e.subject).c_str());
    std::printf("%zu certificate%s\n", entries.size(), entries.size() == 1 ? "" : "s");
}

// A serial that is not in the record is a failure, not empty output, so a script can rely on the
// exit status.
void ca_show(const ListArgs& a) {
    const uint32_t serial = parse_serial(a.serial, "SERIAL");
    CaRecord r = open_for_reading(a);
    const auto e = r.db().find(r.ca(), serial);
    if (!e) fail("serial " + std::to_string(serial) + " is not in the record of " + a.ca + " (" + r.where() + ")");
    if (a.json) {
        std::printf("%s\n", json_for_terminal(entry_json(*e).dump(2)).c_str());
        return;
    }
    // Every value passes through printable here, because subjects and names come from certificates
    // and requests and could hold control characters.
    auto line = [](const char* what, const std::string& value) {
        std::printf("%-16s %s\n", what, printable(value).c_str());
    };
    line("serial:", std::to_string(e->serial) + " (0x" + record::hex(record::serial_bytes(e->serial)) + ")");
    line("status:", status_text(*e));
    line("subject:", e->subject);
    if (!e->sans.empty()) line("alt names:", e->sans);
    if (!e->certificate.empty()) {
        line("not before:", time_text(e->not_before));
        line("not after:", time_text(e->not_after));
        line("certificate:", "SHA-256 " + e->cert_sha256);
        line("public key:", "SHA-256 " + e->key_sha256);
    } else {
        line("certificate:", "none yet (the serial is reserved)");
    }
    line("profile:", e->profile);
    if (e->request_sha256) line("request:", "SHA-256 " + *e->request_sha256);
    if (!e->batch.empty()) line("batch:", e->batch);
    line("station:", e->station);
    line("recorded:", time_text(e->issued_at));
}

// A CSV field, quoted when it holds a comma, quote or line break.
std::string csv_field(const std::string& s) {
    // A field that needs no quotes is returned unchanged. Two alternative names, as in
    // DNS:a,DNS:b, already bring a comma and so come out quoted.
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        // A quote inside a quoted field is doubled: a"b,c becomes "a""b,c".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

void ca_export(const ListArgs& a) {
    const auto only = status_filter(a.status);
    CaRecord r = open_for_reading(a);
    // The 15 column names have to stay in the same order as the fields array below, as nothing
    // ties the two together.
    std::string csv = "serial,status,reason,revoked_at,subject,sans,not_before,not_after,cert_sha256,key_sha256,"
                      "profile,request_sha256,batch,station,issued_at\n";
    const auto entries = r.db().list(r.ca(), only);
    for (const auto& e : entries) {
        // The dates of a reserved serial are left blank, since formatting their unset values would
        // show a date that no certificate has.
        const bool signed_ = !e.certificate.empty();
        const std::string fields[] = {
            std::to_string(e.serial),
            record::status_name(e.status),
            e.reason ? record::reason_name(*e.reason) : "",
            e.revoked_at ? time_text(*e.revoked_at) : "",
            e.subject,
            e.sans,
            signed_ ? time_text(e.not_before) : "",
            signed_ ? time_text(e.not_after) : "",
            e.cert_sha256,
            e.key_sha256,
            e.profile,
            e.request_sha256.value_or(""),
            e.batch,
            e.station,
            time_text(e.issued_at),
        };
        for (size_t i = 0; i < std::size(fields); ++i) {
            if (i > 0) csv += ',';
            csv += csv_field(fields[i]);
        }
        csv += '\n';
    }
    if (a.out.empty() || a.out == "-")
        std::fwrite(csv.data(), 1, csv.size(), stdout);
    else
        write_text_atomic(a.out, csv, kPublicMode);
}

// ---- Changing it -----------------------------------------------------------------

struct DbInitArgs {
    std::string ca;
    RecordArgs record;
};

void db_init(const DbInitArgs& a) {
    // With none of the three given, record_location would work on an empty path and yield a file
    // named just ".db".
    if (a.ca.empty() && a.record.db.empty() && (std::getenv("ECPKI_DB") == nullptr || !*std::getenv("ECPKI_DB")))
        usage("give --db LOCATION (or ECPKI_DB), or --ca CA for the record beside it");
    const std::string location = record_location(a.ca, a.record.db);
    auto r = record::open(location, true);
    // This has to come before the CaRecord below, whose constructor adds the CA and needs the
    // tables to be there.
    r->init();
    // The object is built only for the effect of its constructor, which registers the CA, and is
    // gone at the end of the statement.
    if (!a.ca.empty()) CaRecord(a.ca, load_one_certificate(a.ca, "--ca takes the CA's certificate alone"), a.record, true);
    std::printf("%s: schema version %d\n", printable(r->where()).c_str(), r->schema_version());
}

// The reasons a revocation takes: all but removeFromCRL, which only a delta CRL carries.
std::string revocation_reasons() {
    std::string names = record::reason_names();
    // The separator is removed along with the name, so "a, removeFromCRL, b" becomes "a, b". This
    // relies on the name not being first in the list.
    const std::string remove = ", removeFromCRL";
    if (const size_t at = names.find(remove); at != std::string::npos) names.erase(at, remove.size());
    return names;
}

struct RevokeArgs {
    std::string ca, reason, at;
    std::vector<std::string> serials;
    bool remove_hold = false;
    RecordArgs record;
};

// Arguments are all checked before the record is opened, so a usage error changes nothing. After
// that, a serial that fails is reported and the loop goes on; changes made for other serials stay,
// and the result is kFailed if at least one failed.
int revoke(const RevokeArgs& a) {
    std::vector<uint32_t> serials;
    for (const std::string& s : a.serials) serials.push_back(parse_serial(s, "SERIAL"));
    std::optional<record::Reason> reason;
    if (a.remove_hold) {
        if (!a.reason.empty() || !a.at.empty()) usage("--remove-hold takes serials alone: no --reason, no --at");
    } else {
        if (a.reason.empty()) usage("--reason is required: " + revocation_reasons());
        reason = record::parse_reason(a.reason);
        if (!reason) usage("--reason '" + a.reason + "': expected one of " + revocation_reasons());
        // parse_reason knows this word, so it has to be turned away separately from an unknown
        // one.
        if (*reason == record::Reason::remove_from_crl)
            usage("--reason removeFromCRL belongs to delta CRLs; take a certificate off hold with --remove-hold");
    }
    // Taken once, so all serials of one call get the same revocation time.
    int64_t at = static_cast<int64_t>(time(nullptr));
    if (!a.at.empty()) {
        ecpki_time t = 0;
        const int r = ecpki_time_from_text(a.at.c_str(), &t);
        if (r != ECPKI_OK) usage("--at '" + a.at + "': " + ecpki_result_text(r));
        at = t;
    }
    ListArgs open_args;
    open_args.ca = a.ca;
    open_args.record = a.record;
    CaRecord r = open_for_reading(open_args);

    int status = 0;
    for (uint32_t serial : serials) {
        const std::string name = "serial " + std::to_string(serial);
        // Read before the change, so the messages below can tell what state the certificate was
        // in.
        const auto held = r.db().find(r.ca(), serial);
        // A serial that is only reserved counts as not issued: there is no certificate to revoke.
        if (!held || held->certificate.empty()) {
            std::fprintf(stderr, "ecpki: %s: not issued under this CA (%s has no certificate of that serial)\n",
                         name.c_str(), printable(r.where()).c_str());
            status = kFailed;
            continue;
        }
        if (a.remove_hold) {
            switch (r.db().unhold(r.ca(), serial)) {
                case record::UnholdResult::released:
                    std::printf("%s: taken off hold\n", name.c_str());
                    break;
                case record::UnholdResult::unknown_serial:
                    std::fprintf(stderr, "ecpki: %s: not issued under this CA\n", name.c_str());
                    status = kFailed;
                    break;
                case record::UnholdResult::not_on_hold:
                    // The same result covers two cases, told apart by the earlier status: a
                    // revocation that is final, and a certificate that was not revoked at all.
                    std::fprintf(stderr, "ecpki: %s: %s; only certificateHold is undone\n", name.c_str(),
                                 held->status == record::Status::revoked ? ("revoked for good: " + status_text(*held)).c_str()
                                                                         : "not on hold");
                    status = kFailed;
                    break;
            }
            continue;
        }
        // The reason is certain to be set here, because the branch without one has already gone on
        // to the next serial. A success on an entry that was already revoked means a hold became a
        // lasting revocation, which the message adds.
        switch (r.db().revoke(r.ca(), serial, *reason, at)) {
            case record::RevokeResult::revoked:
                std::printf("%s: revoked (%s, %s)%s\n", name.c_str(), record::reason_name(*reason), time_text(at).c_str(),
                            held->status == record::Status::revoked ? ", no longer on hold" : "");
                break;
            case record::RevokeResult::unknown_serial:
                std::fprintf(stderr, "ecpki: %s: not issued under this CA\n", name.c_str());
                status = kFailed;
                break;
            case record::RevokeResult::already_revoked:
                std::fprintf(stderr, "ecpki: %s: already %s\n", name.c_str(), status_text(*held).c_str());
                status = kFailed;
                break;
        }
    }
    return status;
}

}  // namespace

void add_record_commands(CLI::App& app) {
    // CLI11 throws if the subcommand is unknown, so the ca command has to be added to the app
    // before this function runs.
    CLI::App* ca = app.get_subcommand("ca");
    // The options refer to members of this object and the callback runs after this function has
    // returned; the copy of the pointer in the lambda keeps it alive.
    auto l = std::make_shared<ListArgs>();
    CLI::App* list = ca->add_subcommand("list", "List what the CA's record holds, sorted by serial");
    list->add_option("--ca", l->ca, "The CA certificate")->required();
    list->add_option("--status", l->status, "Only issued, not-delivered or revoked certificates");
    list->add_flag("--json", l->json, "JSON output");
    add_record_options(*list, l->record, false);
    list->callback([l] { ca_list(*l); });

    auto s = std::make_shared<ListArgs>();
    CLI::App* show = ca->add_subcommand("show", "Show the record of one serial");
    show->add_option("SERIAL", s->serial, "The serial number (decimal or 0x hex)")->required();
    show->add_option("--ca", s->ca, "The CA certificate")->required();
    show->add_flag("--json", s->json, "JSON output");
    add_record_options(*show, s->record, false);
    show->callback([s] { ca_show(*s); });

    auto x = std::make_shared<ListArgs>();
    CLI::App* exp = ca->add_subcommand("export", "Write the CA's record as CSV");
    exp->add_option("--ca", x->ca, "The CA certificate")->required();
    exp->add_option("--status", x->status, "Only issued, not-delivered or revoked certificates");
    exp->add_option("--out", x->out, "The CSV file to write (default: standard output)");
    add_record_options(*exp, x->record, false);
    exp->callback([x] { ca_export(*x); });

    auto d = std::make_shared<DbInitArgs>();
    CLI::App* db = app.add_subcommand("db", "The CA's record");
    db->require_subcommand(1);
    CLI::App* init = db->add_subcommand("init", "Create the record's tables, or migrate them to this version");
    // Not marked as required, because db_init itself judges which combinations of --ca, --db and
    // ECPKI_DB are enough.
    init->add_option("--ca", d->ca, "A CA to add to the record (and whose record is beside it without --db)");
    add_record_options(*init, d->record, false);
    init->callback([d] { db_init(*d); });

    auto r = std::make_shared<RevokeArgs>();
    CLI::App* rev = app.add_subcommand(
        "revoke", "Mark certificates in the CA's record as revoked (the next CRL lists them), or take them off hold");
    rev->add_option("SERIAL", r->serials, "Serial numbers (decimal or 0x hex)")->required();
    rev->add_option("--ca", r->ca, "The CA certificate")->required();
    // Left optional for the parser, since --remove-hold goes without a reason; revoke asks for it
    // in the other case.
    rev->add_option("--reason", r->reason, "Why: " + revocation_reasons());
    rev->add_option("--at", r->at, "When the certificate stopped being trusted, YYYYMMDDHHMMSSZ (default: now)");
    rev->add_flag("--remove-hold", r->remove_hold, "Take certificates on certificateHold off hold");
    add_record_options(*rev, r->record, false);
    rev->callback([r] {
        const int status = revoke(*r);
        // A callback returns nothing, so the status travels as an exception. Its message is empty
        // because each failed serial has already had its own line.
        if (status != 0) throw Failure(status, "");
    });
}

}  // namespace ecpki::cli
