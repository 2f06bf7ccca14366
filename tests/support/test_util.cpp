// SPDX-License-Identifier: Apache-2.0
// Shared test helpers.
#include "test_util.h"

#include <dirent.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace ecpki::test {

// Gives the tests their byte-level tools: hex text to bytes and back, whole-file reading and
// writing, unique temporary paths, shell commands, the system's certificate list and guarded
// buffers. The hex and file helpers throw on bad input or a failed read or write, while run()
// reports failure as -1 and the certificate list explains itself through `why`.
Bytes hex(const std::string& text) {
    Bytes out;
    int hi = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ':') continue;
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else throw std::invalid_argument("bad hex digit in test data");
        // `hi` holds the first digit of a pair, or -1 when none is waiting: '3' then 'A' gives 3
        // << 4 | 10 = 0x3A. Separators are skipped even inside a pair.
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    if (hi >= 0) throw std::invalid_argument("odd number of hex digits in test data");
    return out;
}

std::string to_hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A failed open leaves the stream in a failed state and the write does nothing, so this check
    // catches that too.
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string temp_path(const std::string& stem) {
    // The process ID keeps parallel test programs apart, and the atomic counter keeps threads of
    // one program apart.
    static std::atomic<int> counter{0};
    return std::string(ECPKI_TEST_TMP_DIR) + "/" + stem + "-" + std::to_string(getpid()) + "-" +
           std::to_string(counter++);
}

int run(const std::string& command, std::string* out) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = pclose(p);
    if (out) *out = text;
    // A command ended by a signal has no exit status and gives -1, as does a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string openssl() { return ECPKI_OPENSSL_TOOL; }

std::vector<std::string> system_store_certificates(std::string& why) {
    const std::string dir = "/etc/ssl/certs";
    std::vector<std::string> files;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        why = dir + " is absent (Debian's ca-certificates)";
        return files;
    }
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // The length test also keeps substr from starting before the name, and leaves out a file
        // called just ".pem".
        if (name.size() > 4 && name.substr(name.size() - 4) == ".pem") files.push_back(dir + "/" + name);
    }
    closedir(d);
    if (files.empty()) why = dir + " holds no certificate";
    return files;
}

Guarded::Guarded(size_t size, uint8_t fill) : size_(size), fill_(fill), buf_(size + 2 * kGuard, fill) {}

bool Guarded::guards_intact() const {
    for (size_t i = 0; i < kGuard; ++i) {
        // For size 10 the buffer has 74 bytes: guard 0 to 31, area 32 to 41, guard 42 to 73.
        if (buf_[i] != fill_ || buf_[kGuard + size_ + i] != fill_) return false;
    }
    return true;
}

bool Guarded::untouched() const {
    for (size_t i = 0; i < size_; ++i) {
        if (data()[i] != fill_) return false;
    }
    return true;
}

}  // namespace ecpki::test
