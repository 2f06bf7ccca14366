// SPDX-License-Identifier: Apache-2.0
// Writing a file that holds key material: private to its owner, and either
// wholly in place or not changed at all. Kept in the lowest layer so that
// every writer of key files (and the companion library) shares one helper.
#pragma once

#include <cstdint>
#include <span>

namespace ecpki::der {

// Replaces (or creates) the file at `path` with exactly `content`.
//
// The bytes go to a fresh file created beside the target (same directory,
// so the final rename cannot cross file systems) with mode 0600 whatever the
// umask; every write is checked, the data is synced and the file closed
// before it is renamed over the target. On any failure the temporary file is
// removed and an existing target keeps its old content. Returns true only
// when the new content is in place.
//
// A symbolic link at `path` is replaced by the new file, not written through.
bool write_secret_file(const char* path, std::span<const uint8_t> content);

}  // namespace ecpki::der
