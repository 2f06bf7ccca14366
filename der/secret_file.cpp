// SPDX-License-Identifier: Apache-2.0
// Key files are written to a private temporary file beside the target and
// renamed into place once complete, so a reader sees the old file or the new
// one, never a part of either.
#include "der/secret_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ecpki::der {
namespace {

constexpr char kTempSuffix[] = ".XXXXXX";

// A write may be cut short by a signal or a limit; what is left is retried
// until the kernel reports an error (a full device, a file-size limit).
bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Makes the rename itself survive a power loss. The new file is already in
// place when this runs, so a failure here cannot be reported as "nothing
// written"; it is left as the best effort it is.
void sync_directory(char* name, size_t dir_len) {
    if (dir_len == 0) {
        std::strcpy(name, ".");
    } else {
        name[dir_len] = '\0';
    }
    const int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    (void)::close(fd);
}

}  // namespace

bool write_secret_file(const char* path, std::span<const uint8_t> content) {
    if (path == nullptr) return false;
    const size_t len = std::strlen(path);
    char temp[PATH_MAX];
    if (len == 0 || len >= sizeof temp - sizeof kTempSuffix) return false;
    std::memcpy(temp, path, len);
    std::memcpy(temp + len, kTempSuffix, sizeof kTempSuffix);

    // Created exclusively with mode 0600 under a name nobody could have
    // prepared; close-on-exec so a host that forks meanwhile does not leak it.
    const int fd = ::mkostemp(temp, O_CLOEXEC);
    if (fd < 0) return false;
    // Creation already gives at most 0600; this restores owner bits that a
    // strict umask removed. File systems without modes refuse it, and there
    // the mode was never ours to choose, so its result does not stop the write.
    (void)::fchmod(fd, S_IRUSR | S_IWUSR);
    // fsync reports the write errors that a file system defers (delayed
    // allocation on a full device), and orders the data before the rename.
    bool ok = write_all(fd, content.data(), content.size()) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(temp, path) != 0) ok = false;
    if (!ok) {
        (void)::unlink(temp);
        return false;
    }
    const char* slash = std::strrchr(path, '/');
    sync_directory(temp, slash == nullptr ? 0 : (slash == path ? 1 : static_cast<size_t>(slash - path)));
    return true;
}

}  // namespace ecpki::der
