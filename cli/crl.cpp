// SPDX-License-Identifier: Apache-2.0
// `ecpki crl`: the CA's revocation list, made from its record (the revoked
// certificates and the next CRL number) and signed with the CA's key; and
// the lists `verify --crl` reads.
#include "crl.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <ctime>

#include "ca_record.h"
#include "ecpki_ext.h"
#include "record/record.h"

namespace ecpki::cli {

// Reads lists one after another, each in two calls: the first with no buffer, which answers
// ECPKI_E_ROOM and the size, the second into a buffer of that size. An empty result means the
// input holds no list, and the caller decides whether that is an error; damage goes to fail()
// under the name in path.
std::vector<Bytes> crls_in(const std::string& path, std::span<const uint8_t> raw) {
    std::vector<Bytes> crls;
    size_t offset = 0;
    for (;;) {
        // The size query works on a copy of offset, so the second call starts at the same list;
        // only that one may move offset on.
        size_t len = 0, at = offset;
        int r = ecpki_read_crl(raw.data(), raw.size(), &at, nullptr, 0, &len);
        if (r == ECPKI_E_ROOM) {
            Bytes der(len);
            r = ecpki_read_crl(raw.data(), raw.size(), &offset, der.data(), der.size(), &len);
            if (r == ECPKI_OK) {
                der.resize(len);
                crls.push_back(std::move(der));
                continue;
            }
        }
        // Text that is no list, or DER of something else.
        if (r == ECPKI_E_PEM_NO_BLOCK || r == ECPKI_E_PEM_OTHER_KIND || (r == ECPKI_E_MALFORMED && crls.empty() && offset == 0))
            break;
        // Reached for a list that cannot be read, and for malformed data after a good one: a file
        // with two sound lists and a broken third is refused whole, not cut to two.
        fail(path + ": damaged revocation list: " + ecpki_result_text(r));
    }
    return crls;
}

// Unlike crls_in, treats a file without a list as an error, so callers get at least one.
std::vector<Bytes> load_crls(const std::string& path) {
    const Bytes raw = read_file(path, kCrlFileLimit);
    std::vector<Bytes> crls = crls_in(path, raw);
    if (crls.empty()) fail(path + ": holds no revocation list (a DER list or PEM \"X509 CRL\" blocks)");
    return crls;
}

// Keeps der_ and files_ in step: a file of three lists adds its path three times, so files_[i]
// names the source of der_[i].
void CrlSet::add(const std::string& path) {
    for (Bytes& der : load_crls(path)) {
        der_.push_back(std::move(der));
        files_.push_back(path);
    }
}

// Parses and indexes on first use, then reuses the result. The returned store only borrows: its
// pointers lead into this object's vectors and to target, so use it while both live, and call
// again after add().
ecpki_crl_store CrlSet::store(bool leaf_only, const unsigned char* target) {
    // add() grows der_ but leaves views_ alone, so differing sizes mean lists have come in since
    // the last build; all are then rebuilt.
    if (views_.size() != der_.size()) {
        views_.assign(der_.size(), ecpki_crl{});
        indexes_.assign(der_.size(), {});
        index_pointers_.assign(der_.size(), nullptr);
        for (size_t i = 0; i < der_.size(); ++i) {
            const int r = ecpki_crl_parse(der_[i].data(), der_[i].size(), &views_[i]);
            if (r != ECPKI_OK) fail(files_[i] + ": not a revocation list this library reads: " + ecpki_result_text(r));
            // One index slot per entry, sized before its data pointer is taken below, since a
            // later resize could move the storage.
            indexes_[i].resize(views_[i].entry_count);
            if (ecpki_crl_index(&views_[i], indexes_[i].data(), indexes_[i].size()) != ECPKI_OK)
                fail(files_[i] + ": its entries cannot be indexed");
            index_pointers_[i] = indexes_[i].data();
        }
    }
    ecpki_crl_store s{};
    s.crls = views_.data();
    s.indexes = index_pointers_.data();
    s.count = views_.size();
    s.leaf_only = leaf_only ? 1 : 0;
    s.target = target;
    return s;
}

// Expects the store that store() gave and the check then filled in, as s.list indexes views_ and
// files_. Returns an empty string for a code it has no words for.
std::string CrlSet::reason(int code, const ecpki_crl_store& s) const {
    // An s.list at or past the number of lists means no list is named, so neither files_ nor
    // views_ may be indexed with it.
    const bool named = s.list < views_.size();
    const std::string file = named ? files_[s.list] : "";
    if (code == ECPKI_E_PATH_REVOKED && named) {
        const char* why = ecpki_crl_reason_name(s.entry.reason, 0);
        return std::string("revoked (") + (why != nullptr ? why : "no reason given") + ", " +
               time_text(s.entry.revoked_at) + "; " + file + ")";
    }
    if (code == ECPKI_E_CRL_NONE)
        return views_.empty() ? "no current CRL (none given)" : "no current CRL (none of those given is from its issuer)";
    // The CRL codes form one numeric range, from OUT_OF_SCOPE up to LIMIT; a code added outside it
    // would get no text here.
    if (code > ECPKI_E_CRL_LIMIT || code < ECPKI_E_CRL_OUT_OF_SCOPE || !named) return "";
    const ecpki_crl& v = views_[s.list];
    switch (code) {
        case ECPKI_E_CRL_EXPIRED:
            return "no current CRL (" + file + " expired " + time_text(v.next_update) + ")";
        case ECPKI_E_CRL_NOT_YET_VALID:
            return "no current CRL (" + file + " is not valid before " + time_text(v.this_update) + ")";
        default:
            return "no current CRL (" + file + ": " + ecpki_result_text(code) + ")";
    }
}

namespace {

// Times stay as text so that an empty string can mean the option was not given.
struct CrlArgs {
    std::string ca, ca_key, ca_key_pass, days, next_update, out;
    RecordArgs record;
};

int make_crl(const CrlArgs& a) {
    if (!a.days.empty() && !a.next_update.empty()) usage("give one of --days N and --next-update T");
    // Read once, so the CA validity check, the list's own time and its end all count from the same
    // instant.
    const int64_t now = static_cast<int64_t>(time(nullptr));
    int64_t next = now + 30 * 86400LL;
    // With --days 7 the list ends 604800 seconds from now. The 64-bit factor matters: 36500 days
    // is 3153600000 seconds, too many for a 32-bit int.
    if (!a.days.empty()) next = now + 86400LL * parse_whole(a.days, "--days", "days", 1, 36500);
    if (!a.next_update.empty()) {
        ecpki_time t = 0;
        const int r = ecpki_time_from_text(a.next_update.c_str(), &t);
        if (r != ECPKI_OK) usage("--next-update '" + printable(a.next_update) + "': " + ecpki_result_text(r));
        if (t <= now) usage("--next-update " + a.next_update + " is not in the future");
        next = t;
    }
    Bytes ca_cert = load_one_certificate(a.ca, "--ca takes the CA's certificate alone");
    const PrivateKey key = load_private_key(a.ca_key, {a.ca_key_pass, "--ca-key-pass"});
    const Signer signer = make_signer(a.ca, ca_cert, a.ca_key, key);
    check_ca_validity_at(signer.cert, static_cast<time_t>(now), a.ca + ": ");
    // The list comes from the record: a missing one is named, never made.
    const std::string location = record_location(a.ca, a.record.db);
    // A server location has no file to look for, so only a file path is checked.
    if (!record::is_server_location(location) && !file_exists(location))
        fail(location + ": no record there; 'ecpki ca new' makes one beside the CA, or give --db");
    CaRecord r(a.ca, signer.cert, a.record, false);
    // Must outlive entries, which point at the serial bytes held here; for the same reason the
    // loop takes each element by reference.
    const std::vector<record::Revoked> revoked = r.db().revoked(r.ca());
    std::vector<ecpki_crl_revoked> entries;
    for (const record::Revoked& e : revoked) {
        // removeFromCRL belongs in delta lists; unspecified is left out, as
        // RFC 5280 5.3.1 asks.
        if (e.reason == record::Reason::remove_from_crl) continue;
        // The cast relies on record::Reason having the same numbers as the library's reason codes.
        const int reason =
            e.reason == record::Reason::unspecified ? ECPKI_CRL_REASON_NONE : static_cast<int>(e.reason);
        entries.push_back({e.serial_bytes.data(), e.serial_bytes.size(), e.revoked_at, reason, 0});
    }
    // Asked for only after the options, key and record have passed, so a mistake there ends the
    // command before a number is requested.
    const uint64_t number = r.db().next_crl_number(r.ca());
    // Holds pointers into signer, key and entries, which must stay unchanged until ecpki_crl_make
    // returns. With nothing revoked it passes null and a count of 0.
    ecpki_crl_params p{signer.cert.data(), signer.cert.size(), key.d.data(), key.d.size(), now, next, number,
                       entries.empty() ? nullptr : entries.data(), entries.size()};
    Bytes der(ecpki_crl_make_room(&p));
    if (der.empty()) fail(a.ca + ": the revocation list cannot be made from this CA and record");
    size_t len = 0;
    const int made = ecpki_crl_make(&p, der.data(), der.size(), &len);
    if (made != ECPKI_OK) fail("the revocation list was not made: " + std::string(ecpki_result_text(made)));
    // The room asked for may exceed the finished list, so the tail is cut before armouring.
    der.resize(len);
    write_text_atomic(a.out, pem_armour("X509 CRL", der), kPublicMode);
    std::printf("%s: CRL number %llu, %zu revoked, next update %s\n", printable(a.out).c_str(),
                static_cast<unsigned long long>(number), entries.size(), time_text(next).c_str());
    return 0;
}

}  // namespace

void add_crl_command(CLI::App& app) {
    // Shared with the callback, because the parser fills these fields after this function has
    // returned.
    auto c = std::make_shared<CrlArgs>();
    CLI::App* cmd = app.add_subcommand(
        "crl", "Make the CA's certificate revocation list (X.509 v2) from its record: every revoked certificate "
               "with its reason and date, the next CRL number, signed with the CA's key; an existing --out is "
               "replaced, as each new list supersedes the last");
    cmd->add_option("--ca", c->ca, "The CA certificate")->required();
    cmd->add_option("--ca-key", c->ca_key, "The CA's private key")->required();
    cmd->add_option("--ca-key-pass", c->ca_key_pass, "Password source of an encrypted --ca-key");
    cmd->add_option("--days", c->days, "The list's nextUpdate: N days from now (default 30)");
    cmd->add_option("--next-update", c->next_update, "The list's nextUpdate as a time, YYYYMMDDHHMMSSZ");
    cmd->add_option("--out", c->out, "The list to write (PEM)")->required();
    add_record_options(*cmd, c->record, false);
    cmd->callback([c] {
        const int status = make_crl(*c);
        if (status != 0) throw Failure(status, "");
    });
}

}  // namespace ecpki::cli
