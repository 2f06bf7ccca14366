// SPDX-License-Identifier: Apache-2.0
// `ecpki issue --batch`: factory provisioning. One row per device (subject,
// serial, alternative names); each gets a fresh key on the crypto device, its
// certificate and, with --pass, a PKCS#12 file. Every row is checked before
// the first device is made; a re-run skips the devices already written.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>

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

std::vector<Row> read_rows(const std::string& path) {
    const Bytes raw = read_file(path);
    const std::string text(raw.begin(), raw.end());
    std::vector<Row> rows;
    std::set<uint32_t> serials;
    std::vector<std::string> fields;
    size_t line_no = 0, pos = 0;
    bool first = true;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string where = path + ":" + std::to_string(line_no) + ": ";
        if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#') continue;
        std::string error;
        if (!split_csv(line, fields, error)) fail(where + error);
        // An optional header row names the columns.
        if (first && strcasecmp(fields[0].c_str(), "subject") == 0) {
            first = false;
            continue;
        }
        first = false;
        if (fields.size() < 2) fail(where + "expected subject,serial[,san...]");
        Row row;
        row.line = line_no;
        try {
            row.subject = parse_subject(fields[0], "subject");
            row.serial = parse_serial(fields[1], "serial");
            for (size_t f = 2; f < fields.size(); ++f) {
                if (!fields[f].empty()) row.alt_names.push_back(parse_alt_name(fields[f], "name"));
            }
        } catch (const Failure& e) {
            fail(where + e.what());
        }
        if (row.subject.size() <= 2 && row.alt_names.empty()) fail(where + "an empty subject needs an alternative name");
        if (!serials.insert(row.serial).second) fail(where + "serial " + fields[1] + " appears on an earlier row");
        rows.push_back(std::move(row));
    }
    if (rows.empty()) fail(path + ": holds no rows");
    return rows;
}

// Progress on standard error: a bar redrawn in place on a terminal, a line
// at every tenth otherwise.
class Progress {
public:
    explicit Progress(size_t total) : total_(total), tty_(isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}

    void update(size_t done, size_t made) {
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

    size_t total_;
    bool tty_;
    Clock::time_point start_, last_{};
};

}  // namespace

int run_batch(const BatchArgs& a) {
    const Profile profile = parse_profile(a.profile);
    const Bytes validity = make_validity(a.validity);
    std::string password;
    if (!a.pass.empty()) {
        password = read_password(a.pass, "--pass");
        if (password.empty()) fail("--pass: the password is empty");
    }
    const std::vector<Row> rows = read_rows(a.csv);
    const PrivateKey ca_key = load_private_key(a.ca_key);
    const Signer signer = make_signer(a.ca, load_certificate(a.ca), a.ca_key, ca_key);
    make_directory(a.out_dir);

    Progress progress(rows.size());
    size_t made = 0, skipped = 0;
    const size_t w = width(ca_key.curve);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const std::string where = a.csv + ":" + std::to_string(row.line) + ": ";
        const std::string stem = join_path(a.out_dir, std::to_string(row.serial));
        const std::string key_path = stem + "-key.pem", cert_path = stem + "-cert.pem", p12_path = stem + ".p12";
        // A device is written when its last file is: the PKCS#12 file with
        // --pass, else the certificate (each file appears whole or not at all).
        if (file_exists(cert_path) && file_exists(key_path) && (password.empty() || file_exists(p12_path))) {
            ++skipped;
            progress.update(i + 1, made);
            continue;
        }
        Secret pair(3 * w);
        const int got = ca_key.curve == Curve::sm2 ? create_sm2key_bin(pair.data()) : create_ecc192key_bin(pair.data());
        if (got != static_cast<int>(3 * w)) fail(where + "the crypto device did not make a key pair");
        Secret der(128);
        uint32_t der_len = 0;
        if (ZEL_Create_PK_X509(pair.data(), static_cast<uint32_t>(pair.size()), selector(ca_key.curve), der.data(),
                               &der_len) != 1)
            fail(where + "cannot encode the EC private key");
        der.resize(der_len);

        CertRequest req;
        req.serial = row.serial;
        req.subject_key = {ca_key.curve, Bytes(pair.data(), pair.data() + 2 * w)};
        req.subject = row.subject;
        req.validity = validity;
        req.profile = profile;
        req.alt_names = row.alt_names;
        const Bytes cert = build_certificate(req, signer, where);
        // The first certificate of a run is checked in full: a CA that may
        // not issue, or a device that signs wrongly, stops the run at once.
        if (made == 0) check_issued(cert, signer.cert, where);

        std::string key_pem = pem_armour("EC PRIVATE KEY", der.span());
        write_text_atomic(key_path, key_pem, kPrivateMode);
        wipe_string(key_pem);
        write_text_atomic(cert_path, pem_armour("CERTIFICATE", cert), kPublicMode);
        if (!password.empty()) {
            const std::string name = std::to_string(row.serial);
            if (ZEL_ParseX509ToP12(cert.data(), static_cast<uint32_t>(cert.size()), der.data(),
                                   static_cast<uint32_t>(der.size()), signer.cert.data(),
                                   static_cast<uint16_t>(signer.cert.size()), p12_path.c_str(), password.c_str(),
                                   name.c_str(), 2048, 2048) != 1)
                fail(where + p12_path + ": cannot write the PKCS#12 file");
        }
        ++made;
        progress.update(i + 1, made);
    }
    progress.finish();
    wipe_string(password);
    const double seconds = progress.seconds();
    std::printf("%zu devices in %s: %zu issued, %zu already there; %.1f s", rows.size(), printable(a.out_dir).c_str(), made,
                skipped, seconds);
    if (made > 0) std::printf(" (%.2f ms per device)", 1000.0 * seconds / static_cast<double>(made));
    std::printf("\n");
    return 0;
}

}  // namespace ecpki::cli
