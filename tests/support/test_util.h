// SPDX-License-Identifier: Apache-2.0
// Small helpers shared by the tests: hex conversion, guarded output buffers,
// temporary files and running the openssl tool.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace ecpki::test {

using Bytes = std::vector<uint8_t>;

// "30 0C 06 08" or "300c0608" -> bytes. Whitespace and ':' are ignored.
Bytes hex(const std::string& text);
std::string to_hex(const uint8_t* p, size_t n);
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& data);
// A fresh path under the test's temporary directory (unique per process and call).
std::string temp_path(const std::string& stem);

// Runs a shell command, returns its exit status; its stdout is captured in `out`.
int run(const std::string& command, std::string* out = nullptr);
// The openssl tool configured at build time.
std::string openssl();

// The certificates of the system's store (Debian's ca-certificates): every
// /etc/ssl/certs/*.pem. Empty when the folder is absent or holds none;
// `why` then says which.
std::vector<std::string> system_store_certificates(std::string& why);

// An output area with guard bytes on both sides. check() is false when a
// guard byte changed, i.e. something wrote outside the area.
class Guarded {
public:
    explicit Guarded(size_t size, uint8_t fill = 0xA5);
    uint8_t* data() { return buf_.data() + kGuard; }
    const uint8_t* data() const { return buf_.data() + kGuard; }
    size_t size() const { return size_; }
    bool guards_intact() const;
    // True when every byte of the area still holds the fill value.
    bool untouched() const;
    Bytes contents() const { return Bytes(data(), data() + size_); }

private:
    static constexpr size_t kGuard = 32;
    size_t size_;
    uint8_t fill_;
    Bytes buf_;
};

}  // namespace ecpki::test
