// SPDX-License-Identifier: Apache-2.0
// Opening a file to read it: a regular file only, never a device, FIFO or
// directory, and never a wait. Kept in the lowest layer so that the core's
// reader and the companion library's readers share one helper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <sys/types.h>

namespace ecpki::der {

enum class InputFile {
    kOk,
    kCannotOpen,  // no such file, no permission, or fstat failed
    kNotRegular,  // a directory, FIFO, socket or device
    kTooLarge,    // larger than the caller's limit
    kReadError,   // a read failed
};

// Opens `path` read-only for reading it whole. The open itself cannot
// block (a FIFO without a writer, a device that waits for a carrier), and
// anything but a regular file is refused before a byte is read. The
// descriptor may still be in non-blocking mode: read it with read_some.
// On kOk, *fd is the descriptor (close-on-exec; the caller closes it) and
// *size the file's size at the open.
InputFile open_input_file(const char* path, int& fd, uint64_t& size);

// One read of a descriptor from open_input_file, as ::read (or ::pread at
// offset `at` when it is not negative) with EINTR retried; where the file
// system answers EAGAIN for a regular file, the descriptor is put in
// blocking mode and the read tried again. -1 with errno on an error.
ssize_t read_some(int fd, void* buf, size_t n, int64_t at = -1);

// Reads `fd` from its current position to the end into `area`. kTooLarge
// when there is more than `area` holds: at most area.size() + 1 bytes are
// read, however large the file is or becomes. *got is the bytes read.
InputFile read_to_end(int fd, std::span<uint8_t> area, size_t& got);

// Both of the above and the close: the whole regular file at `path` in
// `area` (kTooLarge when it does not fit; then `area` may hold a part).
InputFile read_input_file(const char* path, std::span<uint8_t> area, size_t& got);

}  // namespace ecpki::der
