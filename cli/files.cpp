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
#include <type_traits>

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
    // The bytes past the end too: a shortened string keeps them.
    s.resize(s.capacity());
    wipe_memory(s.data(), s.size());
    s.clear();
}

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
    // A short text is copied out of the other's own area, not handed over.
    other.wipe();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipe();
        text_ = std::move(other.text_);
        other.wipe();
    }
    return *this;
}

void SecretText::wipe() { wipe_string(text_); }

void SecretText::reserve(size_t n) {
    if (n <= text_.capacity()) return;
    std::string grown;
    grown.reserve(n);
    grown.assign(text_);
    wipe();
    text_ = std::move(grown);
}

void SecretText::append(std::string_view more) {
    if (text_.size() + more.size() > text_.capacity()) reserve(std::max(text_.size() + more.size(), 2 * text_.capacity()));
    text_.append(more);
}

void SecretText::truncate(size_t n) {
    if (n >= text_.size()) return;
    wipe_memory(text_.data() + n, text_.size() - n);
    text_.resize(n);
}

namespace {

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
    // Room for the whole file and one byte more (to see that it ended), so a
    // file that does not grow meanwhile is read without a move.
    out.resize(std::max<size_t>(4096, static_cast<size_t>(st.st_size) + 1));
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

void read_file_secret(const std::string& path, Secret& out, size_t limit) { read_into(path, out, limit); }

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

namespace {

// A text of n characters to be filled.
template <class Text>
Text sized(size_t n) {
    if constexpr (std::is_same_v<Text, std::string>) return std::string(n, '\0');
    else return Text(n);
}

// The PEM text of `der`, made at its final size (a string or a
// SecretText): the companion library gives the size, then writes into it.
template <class Text>
Text armour(std::string_view label, std::span<const uint8_t> der) {
    const std::string name(label);
    size_t need = 0;
    int r = ecpki_pem_write(name.c_str(), der.data(), der.size(), nullptr, 0, &need);
    if (r != ECPKI_E_ROOM) fail("cannot write " + name + " as PEM: " + ecpki_result_text(r));
    Text out = sized<Text>(need);
    r = ecpki_pem_write(name.c_str(), der.data(), der.size(), out.data(), need, &need);
    if (r != ECPKI_OK) fail("cannot write " + name + " as PEM: " + ecpki_result_text(r));
    return out;
}

}  // namespace

std::string pem_armour(std::string_view label, std::span<const uint8_t> der) {
    return armour<std::string>(label, der);
}

SecretText pem_armour_secret(std::string_view label, std::span<const uint8_t> der) {
    return armour<SecretText>(label, der);
}

namespace {

// The pass:TEXT words of the command line, and the stand-ins the argument
// parser got for them: "pass:" kStandIn and the index. The stand-ins are
// made before the parser runs and never move.
constexpr std::string_view kStandIn = "\x1f#";
std::vector<const char*> argument_passwords;
std::vector<std::string> stand_ins;

bool is_password_option(std::string_view word) {
    return word.size() >= 6 && word.starts_with("--") && word.ends_with("pass");
}

// The first line of `text`, without its line end.
SecretText first_line(const char* text, size_t n) {
    size_t end = 0;
    while (end < n && text[end] != '\r' && text[end] != '\n') ++end;
    return SecretText(text, end);
}

}  // namespace

void hide_password_arguments(int argc, char** argv) {
    stand_ins.reserve(static_cast<size_t>(argc));
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        size_t value = 0;  // where pass:TEXT begins in the word
        if (is_password_option(argv[i - 1]) && word.starts_with("pass:")) {
            value = 0;
        } else if (const size_t eq = word.find('='); eq != std::string_view::npos &&
                                                     is_password_option(word.substr(0, eq)) &&
                                                     word.substr(eq + 1).starts_with("pass:")) {
            value = eq + 1;
        } else {
            continue;
        }
        argument_passwords.push_back(argv[i] + value + 5);
        stand_ins.push_back(std::string(word.substr(0, value)) + "pass:" + std::string(kStandIn) +
                            std::to_string(argument_passwords.size() - 1));
        argv[i] = stand_ins.back().data();
    }
}

SecretText read_password(const std::string& src, const std::string& option) {
    if (src.rfind("pass:", 0) == 0) {
        const std::string_view text = std::string_view(src).substr(5);
        if (text.substr(0, kStandIn.size()) == kStandIn) {
            const std::string_view index = text.substr(kStandIn.size());
            size_t i = 0;
            for (const char c : index) i = c >= '0' && c <= '9' ? 10 * i + static_cast<size_t>(c - '0') : SIZE_MAX;
            if (!index.empty() && i < argument_passwords.size())
                return SecretText(argument_passwords[i], strlen(argument_passwords[i]));
        }
        return SecretText(text.data(), text.size());
    }
    if (src.rfind("env:", 0) == 0) {
        const std::string var = src.substr(4);
        const char* value = var.empty() ? nullptr : std::getenv(var.c_str());
        if (value == nullptr) fail(option + ": the environment variable '" + var + "' is not set");
        return SecretText(value, strlen(value));
    }
    if (src.rfind("file:", 0) == 0) {
        Secret bytes;
        read_file_secret(src.substr(5), bytes);
        return first_line(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    if (src == "stdin") {
        // One line is all a password is: read byte by byte up to its end, so
        // that no buffer of the C library keeps it and the rest of the input
        // stays for whoever reads it next.
        SecretText text(kMaxPassword + 1);
        size_t n = 0;
        for (;;) {
            char c;
            const ssize_t got = ::read(STDIN_FILENO, &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) fail(option + ": cannot read the password from standard input: " + reason());
            if (got == 0 || c == '\n') break;
            if (n == kMaxPassword) {
                wipe_memory(&c, 1);
                fail(option + ": the password on standard input is longer than " + std::to_string(kMaxPassword) +
                     " bytes");
            }
            text.data()[n++] = c;
            wipe_memory(&c, 1);
        }
        const size_t end = std::string_view(text.c_str(), n).find('\r');
        text.truncate(end == std::string_view::npos ? n : end);
        return text;
    }
    usage(option + ": expected pass:TEXT, env:VAR, file:PATH or stdin (a password is never taken as a plain "
                   "argument)");
}

}  // namespace ecpki::cli
