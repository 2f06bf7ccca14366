// SPDX-License-Identifier: Apache-2.0
// Regular files only, opened without waiting and read within a limit.
#include "der/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ecpki::der {

InputFile open_input_file(const char* path, int& fd, uint64_t& size) {
    fd = -1;
    size = 0;
    if (path == nullptr || path[0] == '\0') return InputFile::kCannotOpen;
    // O_NONBLOCK makes the open of a FIFO without a writer return at once;
    // O_NOCTTY keeps a terminal given as the path from becoming ours.
    const int f = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f < 0) return InputFile::kCannotOpen;
    struct stat st;
    if (::fstat(f, &st) != 0) {
        (void)::close(f);
        return InputFile::kCannotOpen;
    }
    if (!S_ISREG(st.st_mode)) {
        (void)::close(f);
        return InputFile::kNotRegular;
    }
    // The descriptor stays in non-blocking mode: reads of a regular file
    // ignore it on local file systems, and read_some puts it in blocking
    // mode the first time one does not (a network or FUSE file system may
    // answer EAGAIN), so the common open costs no system call more.
    fd = f;
    size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return InputFile::kOk;
}

ssize_t read_some(int fd, void* buf, size_t n, int64_t at) {
    bool blocking = false;
    for (;;) {
        const ssize_t got = at < 0 ? ::read(fd, buf, n) : ::pread(fd, buf, n, static_cast<off_t>(at));
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        // Of the flags the file was opened with, O_NONBLOCK is the only one
        // F_SETFL changes, so setting none clears it without asking first.
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && !blocking && ::fcntl(fd, F_SETFL, 0) == 0) {
            blocking = true;
            continue;
        }
        return -1;
    }
}

InputFile read_to_end(int fd, std::span<uint8_t> area, size_t& got) {
    got = 0;
    for (;;) {
        uint8_t probe;
        // Once the area is full, one more byte tells a larger file.
        uint8_t* at = got < area.size() ? area.data() + got : &probe;
        const size_t want = got < area.size() ? area.size() - got : 1;
        const ssize_t n = read_some(fd, at, want);
        if (n < 0) return InputFile::kReadError;
        if (n == 0) return InputFile::kOk;
        if (at == &probe) return InputFile::kTooLarge;
        got += static_cast<size_t>(n);
    }
}

InputFile read_input_file(const char* path, std::span<uint8_t> area, size_t& got) {
    got = 0;
    int fd = -1;
    uint64_t size = 0;
    InputFile r = open_input_file(path, fd, size);
    if (r != InputFile::kOk) return r;
    // A size known to be too large is refused without a read.
    r = size > area.size() ? InputFile::kTooLarge : read_to_end(fd, area, got);
    (void)::close(fd);
    return r;
}

}  // namespace ecpki::der
