// SPDX-License-Identifier: Apache-2.0
// `ecpki issue --batch`: factory provisioning. One row per device (subject,
// serial, alternative names); each gets a fresh key on the crypto device, its
// certificate and, with --pass, a PKCS#12 file, or, for a row that gives a
// certificate request, the certificate of the request's key alone. Every row is checked before
// the first device is made. A device's files are written key first, then
// certificate, then PKCS#12 file, each whole or not at all, so a re-run
// finds every device complete, absent or completable, and never re-keys a
// serial that has a certificate. The CA's record knows every row's serial
// before the first key is made (rows without one get one drawn), and each
// certificate before its file is written: not delivered until the file is
// there, so a re-run writes the recorded certificate rather than sign anew.
// With --jobs N, N worker threads make devices at once, each taking the
// next row; the rows are read a line at a time, so a CSV has no size cap.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <memory>
#include <mutex>

#include "ca_record.h"
#include "ecpki.h"
#include "ecpki_ext.h"
#include "tool.h"

namespace ecpki::cli {

namespace {

struct Row {
    size_t line = 0;
    uint32_t serial = 0;
    Bytes subject;
    std::vector<AltName> alt_names;
    std::string csr;                  // the row's request file, as the CSV names it; empty: a new key
    std::unique_ptr<CertRequest> asked;  // what the request gives, once read (held apart: most rows have none)
    std::string csr_sha256;           // of the request's DER, for the record
};

// The fields of one CSV line: comma-separated, double quotes around a field
// that holds commas (a DN does), "" for a quote inside one.
bool split_csv(const std::string& line, std::vector<std::string>& fields, std::string& error) {
    fields.clear();
    std::string field;
    size_t i = 0;
    for (;;) {
        field.clear();
        while (i < line.size() && line[i] == ' ') ++i;
        if (i < line.size() && line[i] == '"') {
            ++i;
            for (;;) {
                if (i >= line.size()) {
                    error = "a quoted field has no closing quote";
                    return false;
                }
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            while (i < line.size() && line[i] == ' ') ++i;
            if (i < line.size() && line[i] != ',') {
                error = "text after a quoted field";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ',') field += line[i++];
            while (!field.empty() && field.back() == ' ') field.pop_back();
        }
        fields.push_back(field);
        if (i >= line.size()) return true;
        ++i;  // the comma
    }
}

// The CSV file, read a line at a time: the rows are kept in their parsed
// form only, so a file of any size is taken. A line longer than this is
// no row of ours (a DN, a serial and a few names) and stops the run.
constexpr size_t kMaxLine = 64 * 1024;

class CsvLines {
public:
    explicit CsvLines(const std::string& path) : path_(path) {
        // A FIFO without a writer does not hang the open; only a regular
        // file is read.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) fail(path + ": cannot read: " + strerror(errno));
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            const int why = errno;
            ::close(fd);
            fail(path + ": cannot read: " + strerror(why));
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            fail(path + ": cannot read: " + (S_ISDIR(st.st_mode) ? "it is a directory" : "not a regular file"));
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || (file_ = ::fdopen(fd, "r")) == nullptr) {
            const int why = errno;
            ::close(fd);
            fail(path + ": cannot read: " + strerror(why));
        }
    }
    ~CsvLines() {
        if (file_ != nullptr) std::fclose(file_);
    }
    CsvLines(const CsvLines&) = delete;
    CsvLines& operator=(const CsvLines&) = delete;

    // The next line without its end of line; false at the end of the file.
    bool next(std::string& line) {
        line.clear();
        int c = 0;
        while ((c = getc_unlocked(file_)) != EOF && c != '\n') {
            if (line.size() == kMaxLine)
                usage(path_ + ":" + std::to_string(number_ + 1) + ": longer than " + std::to_string(kMaxLine) +
                      " bytes: not a row");
            line += static_cast<char>(c);
        }
        if (std::ferror(file_)) fail(path_ + ": cannot read: " + strerror(errno));
        if (c == EOF && line.empty()) return false;
        ++number_;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }
    size_t number() const { return number_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    size_t number_ = 0;
};

std::vector<Row> read_rows(const std::string& path) {
    CsvLines lines(path);
    std::vector<Row> rows;
    std::set<uint32_t> serials;
    std::vector<std::string> fields;
    bool first = true;
    size_t csr_column = 0;  // 0: none (the first two are the subject and the serial)
    std::string line;
    while (lines.next(line)) {
        const size_t line_no = lines.number();
        // A spreadsheet's "CSV UTF-8" starts with a byte order mark.
        if (line_no == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        const std::string where = path + ":" + std::to_string(line_no) + ": ";
        if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#') continue;
        std::string error;
        if (!split_csv(line, fields, error)) usage(where + error);
        // An optional header row names the columns; one named "csr" holds
        // the rows' request files.
        if (first && strcasecmp(fields[0].c_str(), "subject") == 0) {
            first = false;
            for (size_t f = 0; f < fields.size(); ++f) {
                if (strcasecmp(fields[f].c_str(), "csr") != 0) continue;
                if (f < 2 || csr_column != 0) usage(where + "one 'csr' column, after the subject and serial columns");
                csr_column = f;
            }
            continue;
        }
        first = false;
        if (fields.size() < 2) usage(where + "expected subject,serial[,san...]");
        Row row;
        row.line = line_no;
        try {
            if (csr_column != 0 && csr_column < fields.size()) row.csr = fields[csr_column];
            row.subject = parse_subject(fields[0], "subject");
            // An empty serial is drawn by the record.
            if (!fields[1].empty()) row.serial = parse_serial(fields[1], "serial");
            for (size_t f = 2; f < fields.size(); ++f) {
                if (f != csr_column && !fields[f].empty()) row.alt_names.push_back(parse_alt_name(fields[f], "name"));
            }
        } catch (const Failure& e) {
            // The same mistake as on the command line, with the same status.
            throw Failure(e.status, where + e.what());
        }
        if (row.csr.empty() && row.subject.size() <= 2 && row.alt_names.empty())
            usage(where + "an empty subject needs an alternative name");
        if (row.serial != 0 && !serials.insert(row.serial).second)
            usage(where + "serial " + fields[1] + " appears on an earlier row");
        rows.push_back(std::move(row));
    }
    if (rows.empty()) usage(path + ": holds no rows");
    return rows;
}

// Progress on standard error: a bar redrawn in place on a terminal, a line
// at every tenth otherwise.
class Progress {
public:
    explicit Progress(size_t total) : total_(total), tty_(isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}

    // One more device done, `made` of them issued so far.
    void advance(size_t made) {
        const std::lock_guard lock(mutex_);
        const size_t done = ++done_;
        const auto now = Clock::now();
        if (tty_) {
            if (done != total_ && now - last_ < std::chrono::milliseconds(100)) return;
            last_ = now;
            draw(done, made, now);
        } else {
            const size_t step = total_ >= 10 ? total_ / 10 : 1;
            if (done % step != 0 && done != total_) return;
            std::fprintf(stderr, "issue: %zu/%zu devices, %s\n", done, total_, rate_text(done, made, now).c_str());
        }
    }
    void finish() {
        if (tty_) std::fputc('\n', stderr);
    }
    // A line of its own, above the bar on a terminal.
    void note(const std::string& text) const {
        const std::lock_guard lock(mutex_);
        std::fprintf(stderr, "%secpki: %s\n", tty_ ? "\r\033[K" : "", printable(text).c_str());
    }
    size_t done() const {
        const std::lock_guard lock(mutex_);
        return done_;
    }
    double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

private:
    using Clock = std::chrono::steady_clock;

    std::string rate_text(size_t done, size_t made, Clock::time_point now) const {
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        const double rate = elapsed > 0 ? static_cast<double>(made) / elapsed : 0;
        char buf[96];
        if (rate <= 0 || done == total_) {
            std::snprintf(buf, sizeof buf, "%.0f/s, %s elapsed", rate, clock_text(elapsed).c_str());
        } else {
            const double left = static_cast<double>(total_ - done) / rate;
            std::snprintf(buf, sizeof buf, "%.0f/s, %s left", rate, clock_text(left).c_str());
        }
        return buf;
    }
    static std::string clock_text(double seconds) {
        const long s = static_cast<long>(seconds + 0.5);
        char buf[32];
        if (s >= 3600)
            std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
        else
            std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
        return buf;
    }
    void draw(size_t done, size_t made, Clock::time_point now) const {
        constexpr size_t kWidth = 30;
        const size_t filled = total_ == 0 ? kWidth : done * kWidth / total_;
        std::string bar(filled, '#');
        bar.append(kWidth - filled, '.');
        std::fprintf(stderr, "\r[%s] %zu/%zu  %s   ", bar.c_str(), done, total_, rate_text(done, made, now).c_str());
        std::fflush(stderr);
    }

    size_t total_, done_ = 0;
    bool tty_;
    Clock::time_point start_, last_{};
    mutable std::mutex mutex_;  // the workers' updates and notes, a line at a time
};

// The output folder is one run's at a time: a second run would make keys
// for the serials the first is making. The lock is the kernel's, so a run
// that dies lets go of it; the file itself stays.
class FolderLock {
public:
    explicit FolderLock(const std::string& dir) {
        const std::string path = join_path(dir, ".ecpki-batch.lock");
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) fail(path + ": cannot open the folder's lock file: " + strerror(errno));
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            ::close(fd_);
            if (why == EWOULDBLOCK)
                fail(dir + ": another ecpki run is writing this folder (it holds " + path +
                     "); wait for it to end, or use another --out-dir");
            fail(path + ": cannot lock the folder: " + strerror(why));
        }
    }
    ~FolderLock() { ::close(fd_); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

// Whether `name` is a temporary that a writer of this folder's outputs
// leaves behind when it is killed: "<serial>-key.pem.XXXXXX",
// "<serial>-cert.pem.XXXXXX" or "<serial>.p12.XXXXXX".
bool is_device_temporary(const std::string& name) {
    constexpr size_t kRandom = 6;
    if (name.size() < kRandom + 2 || name[name.size() - kRandom - 1] != '.') return false;
    for (size_t i = name.size() - kRandom; i < name.size(); ++i)
        if (!isalnum(static_cast<unsigned char>(name[i]))) return false;
    const std::string target = name.substr(0, name.size() - kRandom - 1);
    size_t digits = 0;
    while (digits < target.size() && isdigit(static_cast<unsigned char>(target[digits]))) ++digits;
    if (digits == 0) return false;
    const std::string rest = target.substr(digits);
    return rest == "-key.pem" || rest == "-cert.pem" || rest == ".p12";
}

// Removes what killed runs left; called with the folder locked, so no
// temporary it finds is still being written.
size_t sweep_temporaries(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) fail(dir + ": cannot read the folder: " + strerror(errno));
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d))
        if (is_device_temporary(e->d_name)) stale.emplace_back(e->d_name);
    ::closedir(d);
    size_t removed = 0;
    for (const std::string& name : stale) {
        const std::string path = join_path(dir, name);
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (::unlink(path.c_str()) != 0) fail(path + ": cannot remove this temporary file: " + strerror(errno));
        ++removed;
    }
    return removed;
}

enum class Found { none, file, other };

// What is at an output path, without following a link.
Found found_at(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Found::none;
        fail(path + ": cannot look at: " + strerror(errno));
    }
    return S_ISREG(st.st_mode) ? Found::file : Found::other;
}

// SIGINT, SIGTERM and SIGHUP stop a run between two files, never inside one.
// The workers run with them blocked; the run's own thread waits for them
// (StopSignals::wait) and, when one comes, lets no new file begin, waits for
// those being written and renamed to be in place, says what to do and ends
// the process as the signal would. So no temporary file is in flight when
// it ends.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

class StopSignals {
public:
    // Blocks the stop signals in the calling thread, and so in the threads
    // it starts afterwards.
    StopSignals() {
        sigemptyset(&set_);
        for (int s : kStopSignals) {
            struct sigaction old{};
            sigaction(s, nullptr, &old);
            // A signal the caller ignores (nohup) stays ignored.
            if (old.sa_handler != SIG_IGN) sigaddset(&set_, s);
        }
        pthread_sigmask(SIG_BLOCK, &set_, &old_mask_);
        after_bar = isatty(STDERR_FILENO) == 1;
    }
    ~StopSignals() {
        // One that came after the last wait still stops the run as a stop.
        poll(0);
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits up to `ms` milliseconds for a stop signal, and stops when one came.
    void poll(long ms) {
        const timespec t{ms / 1000, ms % 1000 * 1000000};
        const int sig = sigtimedwait(&set_, nullptr, &t);
        if (sig > 0) stop(sig);
    }

    // Holds a stop for its lifetime: one file's write and rename.
    class Hold {
    public:
        explicit Hold(StopSignals& s) : s_(s) {
            std::unique_lock lock(s_.mutex_);
            // Once stopping, no file begins: this thread waits for the end.
            s_.changed_.wait(lock, [&] { return !s_.stopping_; });
            ++s_.writing_;
        }
        ~Hold() {
            const std::lock_guard lock(s_.mutex_);
            --s_.writing_;
            s_.changed_.notify_all();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        StopSignals& s_;
    };

    // Whether standard error shows a progress bar, which the message follows.
    bool after_bar = false;

private:
    [[noreturn]] void stop(int sig) {
        {
            std::unique_lock lock(mutex_);
            stopping_ = true;
            changed_.wait(lock, [&] { return writing_ == 0; });
        }
        static const char kMessage[] = "\necpki: interrupted; every file written is whole: run the same command "
                                       "again to finish\n";
        const size_t skip = after_bar ? 0 : 1;
        ssize_t ignored = ::write(STDERR_FILENO, kMessage + skip, sizeof kMessage - 1 - skip);
        (void)ignored;
        // The signal's own action ends the process: raised again and let
        // through in this thread.
        std::signal(sig, SIG_DFL);
        ::raise(sig);
        sigset_t just;
        sigemptyset(&just);
        sigaddset(&just, sig);
        pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
        std::_Exit(128 + sig);  // not reached
    }

    sigset_t set_, old_mask_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    int writing_ = 0;
};

std::string days_text(ecpki_time seconds) {
    char buf[48];
    if (seconds % 86400 == 0)
        std::snprintf(buf, sizeof buf, "%lld days", static_cast<long long>(seconds / 86400));
    else
        std::snprintf(buf, sizeof buf, "%.2f days", static_cast<double>(seconds) / 86400.0);
    return buf;
}

// A certificate's extensions as the library names them (short names; an
// unknown one by its bytes), each with its criticality and value.
std::map<std::string, Bytes> extensions_of(const ecpki_cert& v) {
    std::map<std::string, Bytes> out;
    size_t n = 0;
    ecpki_cert_extension_count_view(&v, &n);
    for (size_t i = 0; i < n; ++i) {
        ecpki_extension e{};
        if (ecpki_cert_extension_view(&v, i, &e) != ECPKI_OK) continue;
        const char* name = ecpki_extension_name(e.oid, e.oid_len, ECPKI_EXT_NAME_SHORT);
        Bytes value(e.value, e.value + e.value_len);
        value.insert(value.begin(), static_cast<uint8_t>(e.critical));
        out[name != nullptr ? name : std::string(e.oid, e.oid + e.oid_len)] = std::move(value);
    }
    return out;
}

std::span<const uint8_t> span_of(const ecpki_bytes& b) { return {b.data, b.len}; }

// How an existing certificate differs from the one this run would issue for
// the same key (`wanted`): one phrase per difference, none when it is what
// the row and options ask for. Validity: the length always (--days counts
// from now, so only the length can match), the start when --not-before was
// given and the end when --not-after was.
std::vector<std::string> differences(const Bytes& have, const Bytes& wanted, const ValidityArgs& asked) {
    std::vector<std::string> out;
    ecpki_cert h, w;
    if (ecpki_cert_parse(have.data(), have.size(), &h) != ECPKI_OK) return {"it is not a certificate"};
    if (ecpki_cert_parse(wanted.data(), wanted.size(), &w) != ECPKI_OK)
        fail("cannot read back a certificate just built");
    const auto same = [](const ecpki_bytes& a, const ecpki_bytes& b) {
        return std::ranges::equal(span_of(a), span_of(b));
    };
    if (!same(h.issuer, w.issuer)) out.push_back("another issuer ('" + name_text(span_of(h.issuer)) + "')");
    if (!same(h.subject, w.subject))
        out.push_back("subject '" + name_text(span_of(h.subject)) + "', the row asks '" + name_text(span_of(w.subject)) +
                      "'");

    // Extensions: the names come from the row, the authority key identifier
    // from the CA, the subject key identifier from the key (the same here);
    // the rest (basic constraints, key usage, purposes) from the profile.
    std::map<std::string, Bytes> he = extensions_of(h), we = extensions_of(w);
    auto take_out = [](std::map<std::string, Bytes>& m, const char* name) {
        const auto it = m.find(name);
        Bytes v = it != m.end() ? it->second : Bytes();
        if (it != m.end()) m.erase(it);
        return v;
    };
    if (take_out(he, "subjectAltName") != take_out(we, "subjectAltName")) out.push_back("other alternative names");
    if (take_out(he, "authorityKeyIdentifier") != take_out(we, "authorityKeyIdentifier"))
        out.push_back("another CA key's identifier");
    if (he != we) out.push_back("other extensions (key usage or purpose: another --profile)");

    const ecpki_time hb = h.not_before, ha = h.not_after, wb = w.not_before, wa = w.not_after;
    if (ha - hb != wa - wb)
        out.push_back("a validity of " + days_text(ha - hb) + ", the options ask " + days_text(wa - wb));
    else if ((!asked.not_before.empty() && hb != wb) || (!asked.not_after.empty() && ha != wa))
        out.push_back("another validity period than --not-before/--not-after");
    return out;
}

// ---- The record ---------------------------------------------------------------

// The folder's batch: its id is drawn on the first run and kept in the
// folder, so that every re-run continues the same batch.
std::string folder_batch_id(const std::string& dir) {
    const std::string path = join_path(dir, ".ecpki-batch-id");
    if (file_exists(path)) {
        const Bytes held = read_file(path);
        std::string id(held.begin(), held.end());
        while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
        const bool ok = id.size() == 16 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
        if (!ok) fail(path + ": not a batch id (16 hex digits); it names this folder's batch in the CA's record");
        return id;
    }
    char id[17];
    std::snprintf(id, sizeof id, "%08x%08x", static_cast<unsigned>(record::draw_serial()),
                  static_cast<unsigned>(record::draw_serial()));
    write_text_atomic(path, std::string(id) + "\n", kPublicMode, false);
    return id;
}

// The key of a row in its batch: its serial when the row gives one, else
// what the row asks for (subject and names), counted when rows repeat.
std::vector<std::string> row_keys(const std::vector<Row>& rows) {
    std::vector<std::string> keys;
    std::map<std::string, int> seen;
    for (const Row& row : rows) {
        if (row.serial != 0) {
            keys.push_back("serial " + std::to_string(row.serial));
            continue;
        }
        Bytes asked = row.subject;
        for (const AltName& n : row.alt_names) {
            asked.push_back(0);
            asked.push_back(static_cast<uint8_t>(n.type));
            asked.insert(asked.end(), n.value.begin(), n.value.end());
        }
        const std::string digest = sha256_hex(asked).substr(0, 32);
        const int n = ++seen[digest];
        keys.push_back("row " + digest + (n > 1 ? "#" + std::to_string(n) : ""));
    }
    return keys;
}

// Gives every row its serial in the record, in one transaction: the one an
// earlier run of the batch recorded, the row's own, or one drawn. A serial
// that is recorded for anything else refuses the whole batch before any key
// is made. Returns the batch's entries, sorted by serial.
std::vector<record::Entry> reserve_serials(CaRecord& rec, const std::string& batch, std::vector<Row>& rows,
                                           const std::string& csv, Profile profile) {
    const std::vector<std::string> keys = row_keys(rows);
    record::Record& db = rec.db();
    record::Transaction t(db);
    // Rows with a serial of their own first, so that no drawn serial takes one.
    std::vector<size_t> order;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < rows.size(); ++i)
            if ((rows[i].serial != 0) == (pass == 0)) order.push_back(i);
    for (size_t i : order) {
        Row& row = rows[i];
        if (const auto held = db.find_row(rec.ca(), batch, keys[i])) {
            row.serial = held->serial;
            continue;
        }
        record::Entry e;
        e.subject = name_text(row.subject);
        e.sans = alt_names_text(row.alt_names);
        e.profile = profile_name(profile);
        e.batch = batch;
        e.batch_row = keys[i];
        e.station = rec.station();
        e.issued_at = static_cast<int64_t>(time(nullptr));
        e.status = record::Status::not_delivered;
        if (row.serial == 0) {
            row.serial = db.insert_drawn(rec.ca(), e);
        } else {
            e.serial = row.serial;
            if (!db.insert(rec.ca(), e)) rec.refuse_serial(row.serial, csv + ":" + std::to_string(row.line) + ": ");
        }
    }
    t.commit();
    std::vector<record::Entry> entries = db.batch_entries(rec.ca(), batch);
    std::ranges::sort(entries, {}, &record::Entry::serial);
    return entries;
}

// A device's files, and where its row is for messages.
struct Device {
    const Row& row;
    std::string key, cert, p12;
    std::string where;  // "devs.csv:17: "
    std::string name;   // the serial in decimal: the stem of its files and its .p12 friendly name
};

Device device_of(const Row& row, const std::string& dir, const std::string& csv) {
    const std::string name = std::to_string(row.serial);
    const std::string stem = join_path(dir, name);
    return {row, stem + "-key.pem", stem + "-cert.pem", stem + ".p12", csv + ":" + std::to_string(row.line) + ": ",
            name};
}

// The settings of one run over the rows.
struct Settings {
    const PrivateKey& ca_key;
    const Signer& signer;
    const SecretText& password;      // empty: no .p12 files
    const SecretText& key_password;  // empty: device keys written plain
    uint32_t key_iterations;          // 0: the library's default
    Profile profile;
    const Bytes& validity;
    const ValidityArgs& validity_args;
    std::string folder;
    CaRecord& record;
    std::string batch;
    std::vector<record::Entry>& entries;  // sorted by serial
    const std::vector<std::string>& crl_urls;
};

// One run over the rows: each device kept, completed, issued or reported.
class BatchRun {
public:
    BatchRun(const Settings& s, size_t rows) : s_(s), progress_(rows) {}

    // Every row, on `jobs` threads that each take the next row not taken.
    // The first failure (a device that cannot make a key, a CA that may not
    // issue) lets no worker begin another device, and is the run's.
    void run_all(const std::vector<Row>& rows, const std::string& out_dir, const std::string& csv, unsigned jobs) {
        // Each row's entry, found before the workers start: they then touch
        // their own entries only.
        std::vector<record::Entry*> entries;
        entries.reserve(rows.size());
        for (const Row& row : rows) entries.push_back(&entry_of(row.serial));
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        std::atomic<unsigned> running{0};
        std::exception_ptr error;
        std::mutex error_mutex;
        const auto keep_error = [&] {
            const std::lock_guard lock(error_mutex);
            if (!error) error = std::current_exception();
            failed = true;
        };
        const auto work = [&] {
            try {
                for (size_t i = 0; !failed && (i = next.fetch_add(1)) < rows.size();)
                    run(device_of(rows[i], out_dir, csv), *entries[i]);
            } catch (...) {
                keep_error();
            }
            --running;
        };
        std::vector<std::thread> workers;
        try {
            for (unsigned j = 0; j < jobs; ++j) {
                ++running;
                workers.emplace_back(work);
            }
        } catch (...) {
            --running;
            keep_error();
        }
        while (running > 0) stop_.poll(20);
        for (std::thread& w : workers) w.join();
        if (error) std::rethrow_exception(error);
    }

    ~BatchRun() {
        try {
            const std::lock_guard lock(record_mutex_);
            mark_delivered();
        } catch (...) {
            // Left not delivered: the next run finds the files and says so.
        }
    }

    void run(const Device& d, record::Entry& entry) {
        const Found key = found_at(d.key), cert = found_at(d.cert), p12 = found_at(d.p12);
        if (key == Found::other || cert == Found::other || p12 == Found::other)
            unusable(d, "a file of the device is no longer a regular file");
        else if (cert == Found::file)
            recheck(d, key, p12, entry);
        else if (entry.status == record::Status::revoked)
            unusable(d, "revoked (" + std::string(record::reason_name(entry.reason.value_or(record::Reason::unspecified))) +
                            "), and " + d.cert + " is gone: a revoked certificate is not written again");
        else if (p12 == Found::file)
            unusable(d, d.p12 + " is there without " + d.cert);
        else if (!entry.certificate.empty())
            deliver_recorded(d, key, entry);
        else
            issue(d, key, entry);
        // Done with: a lot of any size keeps only what its rows need.
        entry = record::Entry{};
        progress_.advance(issued_);
    }

    // The summary line; the exit status.
    int finish() {
        {
            const std::lock_guard lock(record_mutex_);
            mark_delivered();
        }
        progress_.finish();
        const double seconds = progress_.seconds();
        std::printf("%zu devices in %s: %zu issued, %zu completed, %zu kept, %zu differ", progress_.done(),
                    printable(s_.folder).c_str(), issued_.load(), completed_.load(), kept_.load(), differ_.load());
        if (unusable_ > 0) std::printf(", %zu unusable", unusable_.load());
        if (requested_ > 0)
            std::printf(", %zu from requests%s", requested_.load(),
                        s_.password.empty() ? "" : " (no PKCS#12 file: the devices hold their keys)");
        std::printf("; %.1f s", seconds);
        if (issued_ > 0) std::printf(" (%.2f ms per device)", 1000.0 * seconds / static_cast<double>(issued_.load()));
        std::printf("; batch %s in %s\n", s_.batch.c_str(), printable(s_.record.where()).c_str());
        return differ_ + unusable_ > 0 ? kFailed : 0;
    }

private:
    // A certificate exists for this serial: its key is the only one the
    // serial may have, whatever else differs.
    void recheck(const Device& d, Found key_found, Found p12_found, record::Entry& entry) {
        if (d.row.asked) return recheck_requested(d, entry);
        if (key_found == Found::none)
            return unusable(d, d.cert + " has no key beside it (" + d.key +
                                   "): the key is lost; give the row a new serial to issue a new key");
        std::optional<PrivateKey> key;
        Bytes cert;
        try {
            key.emplace(load_private_key(d.key, key_pass()));
            cert = load_certificate(d.cert);
        } catch (const Failure& e) {
            return unusable(d, e.what());
        }
        PublicKey cert_key;
        if (!certificate_public_key(cert, cert_key) || cert_key.curve != key->curve || cert_key.pub != key->pub)
            return unusable(d, d.key + " is not the key of " + d.cert);
        if (!entry.certificate.empty() && entry.certificate != cert)
            return unusable(d, d.cert + " is not the certificate the CA's record holds for this serial (SHA-256 " +
                                   entry.cert_sha256 + ")");

        std::vector<std::string> diff;
        if (cert_key.curve != s_.ca_key.curve)
            diff.push_back(std::string("an ") + curve_name(cert_key.curve) + " key, the CA's is " +
                           curve_name(s_.ca_key.curve));
        else
            diff = differences(cert, build_certificate(request(d.row, cert_key), s_.signer, d.where), s_.validity_args);
        learn(d, cert_key, cert, entry);
        if (!diff.empty()) {
            std::string text = d.cert + " differs from what the row and options ask: it has ";
            for (size_t i = 0; i < diff.size(); ++i) text += (i ? "; " : "") + diff[i];
            progress_.note(d.where + text +
                           "; left as it is (a serial has one certificate: give the row a new serial to issue anew)");
            ++differ_;
            return;
        }
        if (s_.password.empty()) {
            ++kept_;
        } else if (p12_found == Found::none) {
            write_p12(d, cert, key->der.span());
            ++completed_;
        } else {
            try {
                const P12Contents held = read_p12(d.p12, s_.password);
                const auto hd = held.key.d.span(), kd = key->d.span();
                if (held.cert.der != cert || held.key.pub != key->pub || !std::equal(hd.begin(), hd.end(), kd.begin(), kd.end()))
                    return unusable(d, d.p12 + " holds another key or certificate than " + d.key + " and " + d.cert);
                ++kept_;
            } catch (const Failure& e) {
                unusable(d, e.what());
            }
        }
    }

    // The file is the serial's certificate: the record learns it (a
    // folder written before the record) or that it was delivered.
    void learn(const Device& d, const PublicKey& cert_key, const Bytes& cert, record::Entry& entry) {
        if (entry.certificate.empty()) {
            record::Entry found = s_.record.entry(request(d.row, cert_key), cert, s_.batch, entry.batch_row);
            ecpki_cert view;
            if (ecpki_cert_parse(cert.data(), cert.size(), &view) == ECPKI_OK)
                found.subject = name_text(Bytes(view.subject.data, view.subject.data + view.subject.len));
            if (!d.row.csr_sha256.empty()) found.request_sha256 = d.row.csr_sha256;
            found.status = record::Status::issued;
            const std::lock_guard lock(record_mutex_);
            s_.record.db().update(s_.record.ca(), found);
            entry = std::move(found);
        } else if (entry.status == record::Status::not_delivered) {
            delivered(entry);
        }
    }

    // A row with a request: its certificate is for the request's key, and
    // there is no key file or PKCS#12 file to look at.
    void recheck_requested(const Device& d, record::Entry& entry) {
        ++requested_;
        Bytes cert;
        try {
            cert = load_certificate(d.cert);
        } catch (const Failure& e) {
            return unusable(d, e.what());
        }
        const PublicKey& asked = d.row.asked->subject_key;
        PublicKey cert_key;
        if (!certificate_public_key(cert, cert_key) || cert_key.curve != asked.curve || cert_key.pub != asked.pub)
            return unusable(d, d.cert + " is for another key than the request " + d.row.csr);
        if (!entry.certificate.empty() && entry.certificate != cert)
            return unusable(d, d.cert + " is not the certificate the CA's record holds for this serial (SHA-256 " +
                                   entry.cert_sha256 + ")");
        learn(d, cert_key, cert, entry);
        const std::vector<std::string> diff =
            differences(cert, build_certificate(request(d.row, cert_key), s_.signer, d.where), s_.validity_args);
        if (diff.empty()) {
            ++kept_;
            return;
        }
        std::string text = d.cert + " differs from what the row and options ask: it has ";
        for (size_t i = 0; i < diff.size(); ++i) text += (i ? "; " : "") + diff[i];
        progress_.note(d.where + text + "; left as it is (a serial has one certificate)");
        ++differ_;
    }

    // A row with a request and no certificate yet: the request's key is
    // certified; no key is made or written.
    void issue_requested(const Device& d, Found key_found, record::Entry& entry) {
        ++requested_;
        if (key_found != Found::none)
            return unusable(d, d.key + " is there, but the row gives the request " + d.row.csr +
                                   ": a serial has one key");
        const PublicKey& key = d.row.asked->subject_key;
        if (key.curve != s_.ca_key.curve)
            return unusable(d, d.row.csr + " asks for an " + curve_name(key.curve) + " key, the CA signs " +
                                   curve_name(s_.ca_key.curve) + " keys");
        certify(d, request(d.row, key), entry);
        ++issued_;
    }

    // No certificate for this serial exists anywhere: a key an interrupted
    // run left is certified, else a new one is made and written first.
    void issue(const Device& d, Found key_found, record::Entry& entry) {
        if (d.row.asked) return issue_requested(d, key_found, entry);
        const Curve curve = s_.ca_key.curve;
        Secret der;
        Bytes pub;
        if (key_found == Found::file) {
            try {
                PrivateKey key = load_private_key(d.key, key_pass());
                if (key.curve != curve)
                    return unusable(d, d.key + " is an " + curve_name(key.curve) + " key, the CA signs " +
                                           curve_name(curve) + " keys");
                der = std::move(key.der);
                pub = key.pub;
            } catch (const Failure& e) {
                return unusable(d, e.what());
            }
        } else {
            const size_t w = width(curve);
            Secret pair(3 * w);
            const int got = curve == Curve::sm2 ? create_sm2key_bin(pair.data()) : create_ecc192key_bin(pair.data());
            if (got != static_cast<int>(3 * w)) fail(d.where + "the crypto device did not make a key pair");
            der = Secret(128);
            uint32_t der_len = 0;
            if (ZEL_Create_PK_X509(pair.data(), static_cast<uint32_t>(pair.size()), selector(curve), der.data(),
                                   &der_len) != 1)
                fail(d.where + "cannot encode the EC private key");
            der.resize(der_len);
            pub.assign(pair.data(), pair.data() + 2 * w);
            const SecretText key_pem = s_.key_password.empty()
                                           ? pem_armour_secret("EC PRIVATE KEY", der.span())
                                           : encrypted_key_pem(der.span(), s_.key_password, s_.key_iterations);
            const StopSignals::Hold hold(stop_);
            write_text_atomic(d.key, key_pem.view(), kPrivateMode);
        }
        const Bytes cert = certify(d, request(d.row, {curve, pub}), entry);
        if (!s_.password.empty()) write_p12(d, cert, der.span());
        ++issued_;
    }

    // Signs the certificate, records it, then writes its file and marks it
    // delivered; the certificate, for what else the device gets.
    Bytes certify(const Device& d, const CertRequest& req, record::Entry& entry) {
        Bytes cert = build_certificate(req, s_.signer, d.where);
        check_first(cert, d);
        record_signed(d, req, cert, entry);
        {
            const StopSignals::Hold hold(stop_);
            write_text_atomic(d.cert, pem_armour("CERTIFICATE", cert), kPublicMode);
        }
        delivered(entry);
        return cert;
    }

    // The batch's entry of a serial (reserved for every row).
    record::Entry& entry_of(uint32_t serial) {
        const auto it = std::ranges::lower_bound(s_.entries, serial, {}, &record::Entry::serial);
        if (it == s_.entries.end() || it->serial != serial)
            fail("serial " + std::to_string(serial) + " is no longer in " + s_.record.where());
        return *it;
    }

    // The first certificate of a run is checked in full: a CA that may not
    // issue, or a device that signs wrongly, stops the run at once. The
    // other workers wait for that check before they write a certificate;
    // when it fails, the next one's own is checked (and fails alike).
    void check_first(const Bytes& cert, const Device& d) {
        std::call_once(first_checked_, [&] { check_issued(cert, s_.signer.cert, d.where); });
    }

    // A device key written encrypted is read back with the run's password;
    // a plain one needs none.
    KeyPass key_pass() const { return {"", "--key-pass", s_.key_password.empty() ? nullptr : &s_.key_password}; }

    // The certificate is recorded before its file is written. The workers'
    // certificates are committed in groups: a worker whose entry finds no
    // commit under way commits every entry waiting then, in one
    // transaction, while the others wait for theirs; so the record's cost
    // is paid once per group, not once per device, and no file is written
    // before its entry is committed.
    void record_signed(const Device& d, const CertRequest& req, const Bytes& cert, record::Entry& entry) {
        record::Entry signed_entry = s_.record.entry(req, cert, s_.batch, entry.batch_row);
        if (!d.row.csr_sha256.empty()) signed_entry.request_sha256 = d.row.csr_sha256;
        Pending mine;
        mine.entry = &signed_entry;
        {
            std::unique_lock queue(queue_mutex_);
            waiting_.push_back(&mine);
            while (!mine.done) {
                if (committing_) {
                    committed_.wait(queue);
                    continue;
                }
                committing_ = true;
                std::vector<Pending*> group;
                group.swap(waiting_);
                queue.unlock();
                commit_group(group);
                queue.lock();
                for (Pending* p : group) p->done = true;
                committing_ = false;
                committed_.notify_all();
            }
        }
        if (mine.error) std::rethrow_exception(mine.error);
        if (!mine.found) fail(d.where + "serial " + d.name + " is no longer in " + s_.record.where());
        entry = std::move(signed_entry);
    }

    // A worker's entry waiting to be committed, and what became of it.
    struct Pending {
        const record::Entry* entry = nullptr;
        bool done = false;   // with queue_mutex_ held
        bool found = false;  // the serial was there to be updated
        std::exception_ptr error;
    };

    void commit_group(const std::vector<Pending*>& group) {
        try {
            const std::lock_guard lock(record_mutex_);
            record::Transaction t(s_.record.db());
            for (Pending* p : group) p->found = s_.record.db().update(s_.record.ca(), *p->entry);
            t.commit();
        } catch (...) {
            // Rolled back: none of the group is recorded.
            for (Pending* p : group) p->error = std::current_exception();
        }
    }

    // The record holds the serial's certificate but its file was never
    // written (a run ended in between) or is gone: the recorded one is
    // written, for the key beside it; nothing is signed anew.
    void deliver_recorded(const Device& d, Found key_found, record::Entry& entry) {
        if (d.row.asked) {
            PublicKey cert_key;
            const PublicKey& asked = d.row.asked->subject_key;
            if (!certificate_public_key(entry.certificate, cert_key) || cert_key.pub != asked.pub)
                return unusable(d, d.row.csr + " is not the request of the certificate the CA's record holds for "
                                               "this serial");
            {
                const StopSignals::Hold hold(stop_);
                write_text_atomic(d.cert, pem_armour("CERTIFICATE", entry.certificate), kPublicMode);
            }
            delivered(entry);
            ++requested_;
            ++completed_;
            return;
        }
        if (key_found == Found::none)
            return unusable(d, "the CA's record holds its certificate, but its key " + d.key +
                                   " is lost; give the row a new serial to issue a new key");
        std::optional<PrivateKey> key;
        try {
            key.emplace(load_private_key(d.key, key_pass()));
        } catch (const Failure& e) {
            return unusable(d, e.what());
        }
        PublicKey cert_key;
        if (!certificate_public_key(entry.certificate, cert_key) || cert_key.pub != key->pub)
            return unusable(d, d.key + " is not the key of the certificate the CA's record holds for this serial");
        {
            const StopSignals::Hold hold(stop_);
            write_text_atomic(d.cert, pem_armour("CERTIFICATE", entry.certificate), kPublicMode);
        }
        delivered(entry);
        if (!s_.password.empty()) write_p12(d, entry.certificate, key->der.span());
        ++completed_;
    }

    // Entries whose file is written are marked in groups: one transaction
    // for many, and until then they say "not delivered", which stays true
    // enough for a run that dies: the next one sees the files. The marks
    // gather under a lock of their own, so a worker takes the record's
    // connection for every 64th only.
    void delivered(record::Entry& entry) {
        std::vector<uint32_t> marks;
        {
            const std::lock_guard lock(delivered_mutex_);
            if (entry.status == record::Status::not_delivered) delivered_.push_back(entry.serial);
            if (delivered_.size() >= 64) marks.swap(delivered_);
        }
        entry.status = record::Status::issued;
        if (marks.empty()) return;
        const std::lock_guard lock(record_mutex_);
        s_.record.db().set_status(s_.record.ca(), marks, record::Status::issued);
    }
    // With record_mutex_ held.
    void mark_delivered() {
        std::vector<uint32_t> marks;
        {
            const std::lock_guard lock(delivered_mutex_);
            marks.swap(delivered_);
        }
        if (!marks.empty()) s_.record.db().set_status(s_.record.ca(), marks, record::Status::issued);
    }

    // The certificate a row asks for, for a key.
    CertRequest request(const Row& row, const PublicKey& key) const {
        CertRequest req = row.asked ? *row.asked : CertRequest{};
        req.serial = row.serial;
        req.subject_key = key;
        if (!row.asked) {
            req.subject = row.subject;
            req.alt_names = row.alt_names;
        }
        req.validity = s_.validity;
        req.profile = s_.profile;
        req.crl_urls = s_.crl_urls;
        return req;
    }

    void write_p12(const Device& d, const Bytes& cert, std::span<const uint8_t> key_der) {
        const Bytes& ca = s_.signer.cert;
        const StopSignals::Hold hold(stop_);
        if (ZEL_ParseX509ToP12(cert.data(), static_cast<uint32_t>(cert.size()), key_der.data(),
                               static_cast<uint32_t>(key_der.size()), ca.data(), static_cast<uint16_t>(ca.size()),
                               d.p12.c_str(), s_.password.c_str(), d.name.c_str(), 2048, 2048) != 1)
            fail(d.where + d.p12 + ": cannot write the PKCS#12 file");
    }

    void unusable(const Device& d, const std::string& why) {
        progress_.note(d.where + "serial " + d.name + ": " + why + "; left as it is");
        ++unusable_;
    }

    const Settings& s_;
    StopSignals stop_;
    Progress progress_;
    std::atomic<size_t> issued_{0}, completed_{0}, kept_{0}, differ_{0}, unusable_{0}, requested_{0};
    std::once_flag first_checked_;
    // The record has one connection, which one worker at a time uses: a
    // connection of either backend is not for two threads at once, and
    // each step is a statement or two.
    std::mutex record_mutex_;
    std::mutex delivered_mutex_;
    std::vector<uint32_t> delivered_;  // with delivered_mutex_ held
    // The entries waiting for the next group commit, and whether one is
    // under way (record_signed).
    std::mutex queue_mutex_;
    std::condition_variable committed_;
    std::vector<Pending*> waiting_;
    bool committing_ = false;
};

// The folder of the CSV file, which the rows' request files are relative to.
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Every row's request, its proof of possession checked, before the first
// certificate is issued.
void read_requests(std::vector<Row>& rows, const BatchArgs& a, Profile profile) {
    const std::string dir = folder_of(a.csv);
    for (Row& row : rows) {
        if (row.csr.empty()) continue;
        const std::string where = a.csv + ":" + std::to_string(row.line) + ": ";
        const std::string path = row.csr[0] == '/' ? row.csr : dir + row.csr;
        const SignedRequest r = load_request(path, a.csr_id ? &*a.csr_id : nullptr, where);
        CertRequest asked;
        asked.profile = profile;
        asked.subject = row.subject;
        asked.alt_names = row.alt_names;
        apply_request(r, asked, row.subject.size() > 2, !row.alt_names.empty(), where);
        if (asked.subject.size() <= 2 && asked.alt_names.empty())
            usage(where + "an empty subject needs an alternative name (the request has none)");
        row.csr = path;
        row.asked = std::make_unique<CertRequest>(std::move(asked));
        row.csr_sha256 = sha256_hex(r.der);
    }
}

// --jobs: a whole number from 1 to kMaxJobs; by default the processors the
// process may run on (its affinity, as a container or taskset sets it).
constexpr unsigned kMaxJobs = 256;

unsigned parse_jobs(const std::string& text) {
    if (text.empty()) {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        const int n = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
        if (n > 0) return std::min<unsigned>(static_cast<unsigned>(n), kMaxJobs);
        const unsigned hw = std::thread::hardware_concurrency();
        return hw == 0 ? 1 : std::min(hw, kMaxJobs);
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text.c_str(), &end, 10);
    if (text.find_first_not_of("0123456789") != std::string::npos || errno != 0 || *end != '\0' || n == 0 ||
        n > kMaxJobs)
        usage("--jobs '" + text + "': the devices issued at once, a whole number from 1 to " +
              std::to_string(kMaxJobs));
    return static_cast<unsigned>(n);
}

}  // namespace

int run_batch(const BatchArgs& a) {
    const Profile profile = parse_profile(a.profile);
    const Bytes validity = make_validity(a.validity);
    SecretText password;
    if (!a.pass.empty()) {
        password = read_password(a.pass, "--pass");
        if (password.empty()) fail("--pass: the password is empty");
    }
    SecretText key_password;
    if (!a.key_pass.empty()) {
        key_password = read_password(a.key_pass, "--key-pass");
        if (key_password.empty()) fail("--key-pass: the password is empty");
    }
    if (!a.key_iter.empty() && a.key_pass.empty()) usage("--key-iter goes with --key-pass");
    const uint32_t key_iterations = parse_iterations(a.key_iter, "--key-iter");
    const unsigned jobs = parse_jobs(a.jobs);
    std::vector<Row> rows = read_rows(a.csv);
    read_requests(rows, a, profile);
    const PrivateKey ca_key = load_private_key(a.ca_key, {a.ca_key_pass, "--ca-key-pass"});
    Bytes ca_cert = load_one_certificate(a.ca, "--ca takes the issuing CA's certificate alone");
    // A CA out of its validity issues nothing that verifies: refuse before
    // the first key is made.
    check_ca_validity_at(ca_cert, time(nullptr), a.ca + ": ");
    warn_outside_ca_validity(ca_cert, validity, a.csv + ": ");
    const Signer signer = make_signer(a.ca, std::move(ca_cert), a.ca_key, ca_key);
    make_directory(a.out_dir);
    const FolderLock lock(a.out_dir);
    const std::string folder = a.out_dir.empty() ? "." : a.out_dir;
    if (const size_t swept = sweep_temporaries(folder))
        std::fprintf(stderr, "ecpki: removed %zu temporary file%s that an interrupted run left in %s\n", swept,
                     swept == 1 ? "" : "s", printable(folder).c_str());

    CaRecord record(a.ca, signer.cert, a.record, false);
    const std::string batch = folder_batch_id(folder);
    auto entries = reserve_serials(record, batch, rows, a.csv, profile);

    for (const Row& row : rows) {
        const Device d = device_of(row, a.out_dir, a.csv);
        // Only files this tool wrote count as a device's; a link could point
        // anywhere, and is neither followed nor replaced.
        for (const std::string* p : {&d.key, &d.cert, &d.p12})
            if (found_at(*p) == Found::other)
                fail(*p + ": not a regular file (a link, a folder, ...): device files are the tool's own; remove it "
                          "and run again");
    }

    const Settings settings{ca_key,     signer,    password, key_password, key_iterations, profile,
                            validity,   a.validity, folder,  record,       batch,          entries,
                            a.crl_urls};
    BatchRun run(settings, rows.size());
    run.run_all(rows, a.out_dir, a.csv, static_cast<unsigned>(std::min<size_t>(jobs, rows.size())));
    return run.finish();
}

}  // namespace ecpki::cli
