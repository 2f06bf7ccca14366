// SPDX-License-Identifier: Apache-2.0
// Batch issuance per device, as `issue --batch` does it, without the CA's
// record and with it: an SQLite file, and a PostgreSQL server when
// ECPKI_BENCH_POSTGRES names one (scripts/bench starts one). One iteration
// is one device: a key pair on the device, its certificate, both files
// written and synced; with the record also the batch's share of reserving
// serials (2000 in one transaction), the entry with its certificate before
// the file, and the mark once delivered (64 in one transaction).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "bench/operations.h"
#include "bench/ratio.h"
#include "ecpki.h"
#include "ecpki_ext.h"

#ifdef ECPKI_BENCH_RECORD
#include "record/record.h"
#endif

namespace ecpki::bench {

#ifdef ECPKI_BENCH_RECORD
namespace {

constexpr int kSm2 = 0;
// The size of one reservation and also the number of iterations, so a run reserves serials once,
// in its first iteration, and uses up the last one in its final iteration.
constexpr int kLot = 1000;

// What stays the same for every device, built once by lot() so that the timed loop pays only for
// work done per device.
struct Lot {
    Bytes ca_pair;  // X || Y || d
    Bytes ca_name, user_name, validity, extensions;
    std::string dir;
};

// Runs an encoder twice: with no buffer and capacity 0 to learn the size, then into a buffer of
// that size. The first result is not checked, because a failure shows again in the second call,
// which ends the run. `f` must therefore give the same output both times.
template <class F>
Bytes produce(F f, const std::string& what) {
    size_t need = 0;
    f(nullptr, 0, &need);
    Bytes out(need);
    size_t len = 0;
    if (f(out.data(), out.size(), &len) != ECPKI_OK) fail(what);
    out.resize(len);
    return out;
}

// Built on the first call and shared by the three backends. Batch_Device calls it ahead of its
// loop, which keeps the CA key and the encodings out of the measured time.
const Lot& lot() {
    static const Lot l = [] {
        Lot x;
        // Three 32-byte values: the public key in bytes 0 to 63, the private key from byte 64. The
        // issuing call further down relies on that offset.
        x.ca_pair.resize(96);
        if (create_sm2key_bin(x.ca_pair.data()) != 96) fail("cannot make the CA key on the device");
        using Out = unsigned char*;
        x.ca_name = produce([](Out o, size_t c, size_t* n) {
            return ecpki_name_encode_text("CN=Bench CA,O=Example,C=CN", ECPKI_NAME_ORDER_RFC4514, o, c, n);
        }, "CA name");
        x.user_name = produce([](Out o, size_t c, size_t* n) {
            return ecpki_name_encode_text("CN=dev-000001,O=Example,C=CN", ECPKI_NAME_ORDER_RFC4514, o, c, n);
        }, "device name");
        // Start and end in seconds, 31536000 apart, which is 365 days. The record entries below
        // repeat the same two values and must change with them.
        x.validity = produce([](Out o, size_t c, size_t* n) { return ecpki_validity(1767225600, 1798761600, o, c, n); },
                             "validity");
        const Bytes bc = produce([](Out o, size_t c, size_t* n) { return ecpki_ext_basic_constraints(1, 0, -1, o, c, n); },
                                 "basicConstraints");
        const Bytes ku = produce([](Out o, size_t c, size_t* n) {
            return ecpki_ext_key_usage(1, ECPKI_KU_DIGITAL_SIGNATURE | ECPKI_KU_KEY_AGREEMENT, o, c, n);
        }, "keyUsage");
        // The encoded extensions are laid end to end, and the join call takes that run of bytes as
        // its input.
        Bytes all = bc;
        all.insert(all.end(), ku.begin(), ku.end());
        x.extensions = produce([&](Out o, size_t c, size_t* n) { return ecpki_extensions_join(all.data(), all.size(), o, c, n); },
                               "extensions");
        const char* dir = std::getenv("ECPKI_BENCH_DIR");
        // An empty variable counts as unset. The default is normally backed by memory, so a sync
        // there costs far less than on a disk; point the variable at a disk to measure real syncs.
        x.dir = dir != nullptr && *dir != '\0' ? dir : "/dev/shm";
        return x;
    }();
    return l;
}

// As the tool writes a device's file: whole, synced.
void write_synced(const std::string& path, const unsigned char* data, size_t len) {
    // Each device overwrites the file of the one before. A short write counts as a failure, and so
    // does an error from close.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, data, len) != static_cast<ssize_t>(len) || ::fsync(fd) != 0 || ::close(fd) != 0)
        fail(path + ": cannot write");
}

std::string sha256_hex(const unsigned char* data, size_t len) {
    unsigned char d[32];
    mhash_sha256_1(data, static_cast<uint32_t>(len), d);
    return record::hex(d);
}

enum Backend { kNone = 0, kSqlite = 1, kPostgres = 2 };

// Opening the record and adding the CA happen before the loop and are not timed. Each iteration
// then makes the key, writes it, issues the certificate, records it and writes it. With kNone
// `rec` stays null and every record step is skipped, which gives the baseline.
void Batch_Device(benchmark::State& state, Backend backend) {
    const Lot& l = lot();
    std::unique_ptr<record::Record> rec;
    const std::string db = l.dir + "/ecpki-bench-record.db";
    if (backend == kSqlite) {
        // SQLite keeps its write-ahead log and shared memory index beside the database. All three
        // go, so that an earlier run's rows cannot slow this one or clash with it.
        for (const char* s : {"", "-wal", "-shm"}) ::unlink((db + s).c_str());
        rec = record::open_sqlite(db, true);
    } else if (backend == kPostgres) {
        const char* uri = std::getenv("ECPKI_BENCH_POSTGRES");
        if (uri == nullptr || *uri == '\0' || !record::have_postgres()) {
            // Returning before the loop leaves this benchmark without a time; the other two
            // backends still run.
            state.SkipWithError("no PostgreSQL server: set ECPKI_BENCH_POSTGRES (scripts/bench does)");
            return;
        }
        rec = record::open(uri, true);
    }
    // The server's tables are not emptied here, so a drawn number in the CA's name and another as
    // the batch keep this run's rows apart from those of earlier runs.
    const std::string ca = "bench-" + std::to_string(record::draw_serial());
    const std::string batch = std::to_string(record::draw_serial());
    if (rec) rec->add_ca(ca, "CN=Bench CA,O=Example,C=CN");
    std::vector<uint32_t> reserved, delivered;
    uint64_t rows = 0;
    uint32_t plain_serial = 0;
    const std::string key_path = l.dir + "/ecpki-bench-key.der", cert_path = l.dir + "/ecpki-bench-cert.der";
    QuietStdout quiet;
    for (auto _ : state) {
        // The iteration that finds no serial left pays for the whole reservation, and the average
        // spreads that over kLot devices.
        if (rec && reserved.empty()) {
            record::Transaction t(*rec);
            for (int i = 0; i < kLot; ++i) {
                record::Entry e;
                e.subject = "CN=dev,O=Example,C=CN";
                e.profile = "device";
                e.batch = batch;
                // The counter never restarts within a run, so every reserved row has its own key
                // in the batch: "row 1", "row 2" and so on.
                e.batch_row = "row " + std::to_string(++rows);
                e.station = "bench";
                reserved.push_back(rec->insert_drawn(ca, e));
            }
            t.commit();
        }
        // Without a record the serials simply count up from 1; with one, the reserved serial
        // replaces this value.
        uint32_t serial = ++plain_serial;
        if (rec) {
            serial = reserved.back();
            reserved.pop_back();
        }
        unsigned char pair[96], key[128], cert[1200];
        uint32_t key_len = 0, cert_len = 0;
        if (create_sm2key_bin(pair) != 96 || ZEL_Create_PK_X509(pair, 96, kSm2, key, &key_len) != 1)
            fail("cannot make a device key");
        write_synced(key_path, key, key_len);
        // Only the first 64 bytes of the device's pair go in, its public key; the signing key is
        // the CA's private part, at offset 64 of its pair.
        if (ZEL_Create_X509(2, serial, pair, 64, l.ca_name.data(), static_cast<uint32_t>(l.ca_name.size()),
                            l.user_name.data(), static_cast<uint32_t>(l.user_name.size()), l.extensions.data(),
                            static_cast<uint32_t>(l.extensions.size()), l.validity.data(),
                            static_cast<uint32_t>(l.validity.size()), kSm2, l.ca_pair.data() + 64, 0x1001, cert,
                            &cert_len) != 1)
            fail("cannot issue a device certificate");
        // The entry is updated before the certificate's file is written, as the batch command does
        // it, so no file exists that the record does not know. A false result means that the
        // serial's row is missing.
        if (rec) {
            record::Entry e;
            e.serial = serial;
            e.subject = "CN=dev-000001,O=Example,C=CN";
            e.not_before = 1767225600;
            e.not_after = 1798761600;
            e.cert_sha256 = sha256_hex(cert, cert_len);
            // Covers X and Y only; the private part is left out of the digest.
            e.key_sha256 = sha256_hex(pair, 64);
            e.profile = "device";
            e.station = "bench";
            e.issued_at = 1767225600;
            e.certificate.assign(cert, cert + cert_len);
            if (!rec->update(ca, e)) fail("a reserved serial is gone");
        }
        write_synced(cert_path, cert, cert_len);
        if (rec) {
            delivered.push_back(serial);
            // Marks are gathered so that one call covers 64 devices: 1000 devices make 15 such
            // calls.
            if (delivered.size() >= 64) {
                rec->set_status(ca, delivered, record::Status::issued);
                delivered.clear();
            }
        }
    }
    ::unlink(key_path.c_str());
    ::unlink(cert_path.c_str());
    if (backend == kSqlite)
        for (const char* s : {"", "-wal", "-shm"}) ::unlink((db + s).c_str());
}

}  // namespace

// Registers the same function once per backend, each with a fixed number of iterations, so that
// every backend does an equal amount of work and the reservation is shared out over a full lot.
void register_record_benchmarks() {
    // Wall time: the database server's work and the syncs count.
    for (const auto& [name, backend] : {std::pair{"Batch_Device/without_record", kNone},
                                        std::pair{"Batch_Device/sqlite_record", kSqlite},
                                        std::pair{"Batch_Device/postgres_record", kPostgres}})
        benchmark::RegisterBenchmark(name, Batch_Device, backend)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(kLot);
    // Google Benchmark appends these settings to the reported name, here
    // "/iterations:1000/real_time". The comparisons look results up by name, so this suffix must
    // follow the settings above.
    const std::string run = "/iterations:" + std::to_string(kLot) + "/real_time";
    add_comparison({"batch issuance per device, SQLite record", "Batch_Device/sqlite_record" + run,
                    "Batch_Device/without_record" + run, Report::kCost});
    add_comparison({"batch issuance per device, PostgreSQL record", "Batch_Device/postgres_record" + run,
                    "Batch_Device/without_record" + run, Report::kCost});
}
#else
// Keeps the function defined in a build without the record, so its caller needs no condition of
// its own.
void register_record_benchmarks() {}
#endif

}  // namespace ecpki::bench
