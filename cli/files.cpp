// SPDX-License-Identifier: Apache-2.0
// Files, PEM armour and password sources for the ecpki tool: everything it
// writes goes through one complete-or-nothing writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "ecpki.h"
#include "ecpki_ext.h"
#include "tool.h"

namespace ecpki::cli {

void fail(const std::string& message) { throw Failure(kFailed, message); }
void usage(const std::string& message) { throw Failure(kUsage, message); }

void wipe_memory(void* p, size_t n) {
    if (p == nullptr || n == 0) return;
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) v[i] = 0;
}

void Secret::wipe() { wipe_memory(bytes_.data(), bytes_.size()); }

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

void Secret::resize(size_t n) {
    // A growing vector may move its bytes: wipe the old area first.
    if (n <= bytes_.capacity()) {
        if (n < bytes_.size()) wipe_memory(bytes_.data() + n, bytes_.size() - n);
        bytes_.resize(n);
        return;
    }
    std::vector<uint8_t> grown(n);
    if (!bytes_.empty()) memcpy(grown.data(), bytes_.data(), bytes_.size());
    wipe();
    bytes_ = std::move(grown);
}

void wipe_string(std::string& s) {
    wipe_memory(s.data(), s.size());
    s.clear();
}

namespace {

constexpr size_t kMaxInput = 1 << 20;

std::string reason() { return strerror(errno); }

// Why a path that is no regular file is not read.
std::string not_a_file(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a directory";
    if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
    if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
    return "not a regular file";
}

// Regular files only: the open never waits (a FIFO without a writer), a
// device or directory is refused before a byte is read, and no more than
// kMaxInput + 1 bytes are read whatever the file holds.
template <class Out>
void read_into(const std::string& path, Out& out, size_t limit = kMaxInput) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) fail(path + ": cannot read: " + reason());
    auto give_up = [&](const std::string& why) {
        ::close(fd);
        fail(path + ": cannot read: " + why);
    };
    struct stat st;
    if (::fstat(fd, &st) != 0) give_up(reason());
    if (!S_ISREG(st.st_mode)) give_up(not_a_file(st.st_mode));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) give_up(reason());
    const std::string over = ": too large (more than " + std::to_string(limit >> 20) + " MiB)";
    auto too_large = [&] {
        ::close(fd);
        fail(path + over);
    };
    if (static_cast<uint64_t>(st.st_size) > limit) too_large();
    size_t used = 0;
    out.resize(4096);
    for (;;) {
        if (used == out.size()) {
            if (out.size() > limit) too_large();
            out.resize(std::min(out.size() * 2, limit + 1));
        }
        const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) give_up(reason());
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    if (used > limit) fail(path + over);
    out.resize(used);
}

mode_t current_umask() {
    const mode_t m = ::umask(077);
    ::umask(m);
    return m;
}

}  // namespace

Bytes read_file(const std::string& path) {
    Bytes out;
    read_into(path, out);
    return out;
}

Bytes read_file(const std::string& path, size_t limit) {
    Bytes out;
    read_into(path, out, limit);
    return out;
}

void read_file_secret(const std::string& path, Secret& out) { read_into(path, out); }

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void refuse_existing(const std::string& path, bool force) {
    struct stat st;
    // A link counts as there, even one that points nowhere.
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) fail(path + ": cannot write: Is a directory");
    if (!force) fail(path + ": exists; give --force to replace it");
}

void make_directory(const std::string& path) {
    if (path.empty()) return;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) fail(path + ": cannot use as output directory: not a directory");
        return;
    }
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) make_directory(path.substr(0, slash));
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) fail(path + ": cannot create directory: " + reason());
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

namespace {

// Moves the complete temporary file into place without replacing what is
// there: a hard link made atomically, then the temporary name removed.
// 0 or an errno.
// Where the file system has no hard links, a check and a rename do.
int place_new(const std::string& tmp, const std::string& path) {
    if (::link(tmp.c_str(), path.c_str()) == 0) {
        ::unlink(tmp.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return EEXIST;
    return ::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
}

}  // namespace

void write_file_atomic(const std::string& path, std::span<const uint8_t> content, mode_t mode, bool replace) {
    if (path.empty()) usage("an output path is empty");
    const mode_t final_mode = mode == kPrivateMode ? kPrivateMode : (mode & ~current_umask());
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) fail(path + ": cannot write: " + reason());
    auto give_up = [&](const std::string& why) {
        ::close(fd);
        ::unlink(tmp.c_str());
        fail(path + ": cannot write: " + why);
    };
    if (::fchmod(fd, final_mode) != 0) give_up(reason());
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) give_up(n < 0 ? reason() : "short write");
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) give_up(reason());
    if (::close(fd) != 0) {
        const std::string why = reason();
        ::unlink(tmp.c_str());
        fail(path + ": cannot write: " + why);
    }
    if (!replace) {
        const int e = place_new(tmp, path);
        if (e != 0) {
            ::unlink(tmp.c_str());
            if (e == EEXIST) fail(path + ": exists; give --force to replace it");
            fail(path + ": cannot write: " + strerror(e));
        }
        return;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string why = reason();
        ::unlink(tmp.c_str());
        fail(path + ": cannot write: " + why);
    }
}

std::string pem_armour(std::string_view label, std::span<const uint8_t> der) {
    int32_t need = 0;
    EncodeBase64(der.data(), static_cast<int32_t>(der.size()), nullptr, &need);
    std::string b64(static_cast<size_t>(need), '\0');
    int32_t cap = need;
    if (EncodeBase64(der.data(), static_cast<int32_t>(der.size()), b64.data(), &cap) < 0)
        fail("cannot encode " + std::string(label) + " as Base64");
    b64.resize(static_cast<size_t>(cap));
    std::string out = "-----BEGIN " + std::string(label) + "-----\n";
    for (size_t i = 0; i < b64.size(); i += 64) {
        out.append(b64, i, 64);
        out += '\n';
    }
    out += "-----END " + std::string(label) + "-----\n";
    wipe_string(b64);
    return out;
}

namespace {

// The first line of a stream's text, without its line end.
std::string first_line(std::string text) {
    const size_t end = text.find_first_of("\r\n");
    std::string line = text.substr(0, end);
    wipe_string(text);
    return line;
}

}  // namespace

std::string read_password(const std::string& src, const std::string& option) {
    if (src.rfind("pass:", 0) == 0) return src.substr(5);
    if (src.rfind("env:", 0) == 0) {
        const std::string var = src.substr(4);
        const char* value = var.empty() ? nullptr : std::getenv(var.c_str());
        if (value == nullptr) fail(option + ": the environment variable '" + var + "' is not set");
        return value;
    }
    if (src.rfind("file:", 0) == 0) {
        const std::string path = src.substr(5);
        Secret bytes;
        read_file_secret(path, bytes);
        return first_line(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    if (src == "stdin") {
        std::string text;
        char buf[256];
        size_t n;
        // One line is all a password is; stop at its end.
        while ((n = fread(buf, 1, 1, stdin)) == 1 && buf[0] != '\n' && text.size() < 4096) text += buf[0];
        wipe_memory(buf, sizeof buf);
        if (text.empty() && ferror(stdin)) fail(option + ": cannot read the password from standard input");
        return first_line(std::move(text));
    }
    usage(option + ": expected pass:TEXT, env:VAR, file:PATH or stdin (a password is never taken as a plain "
                   "argument)");
}

}  // namespace ecpki::cli
