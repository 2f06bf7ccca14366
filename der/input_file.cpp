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
    // Regular files never block, but a read on a descriptor in non-blocking
    // mode may still end short on some file systems (network, FUSE): the
    // reads below want plain blocking semantics. Of the flags it was opened
    // with, O_NONBLOCK is the only one F_SETFL changes, so setting none
    // clears it without asking for the others first.
    if (::fcntl(f, F_SETFL, 0) != 0) {
        (void)::close(f);
        return InputFile::kCannotOpen;
    }
    fd = f;
    size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return InputFile::kOk;
}

InputFile read_to_end(int fd, std::span<uint8_t> area, size_t& got) {
    got = 0;
    for (;;) {
        uint8_t probe;
        // Once the area is full, one more byte tells a larger file.
        uint8_t* at = got < area.size() ? area.data() + got : &probe;
        const size_t want = got < area.size() ? area.size() - got : 1;
        const ssize_t n = ::read(fd, at, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return InputFile::kReadError;
        }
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
