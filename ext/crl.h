// SPDX-License-Identifier: Apache-2.0
// Revocation lists inside the companion library: the wide element reader a
// large list needs, the order of serial numbers, and the reading of one
// entry that the parse, the lookups and the index share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "der/reader.h"
#include "ecpki_ext.h"

namespace ecpki::ext::crl {

using Bytes = std::span<const uint8_t>;

// Takes the element at the cursor, of tag `tag`, whose length may take up to
// four octets (in its minimal form): a list's outer elements outgrow the two
// that der::Reader reads. `content` is a reader over its content octets and
// `whole` the element.
bool take_wide(der::Reader& r, uint8_t tag, der::Reader& content, Bytes& whole);

// Whether an INTEGER's content is non-empty and minimal.
bool minimal_integer(Bytes v);

// Orders two minimal INTEGER contents by value: <0, 0, >0.
int compare_serial(Bytes a, Bytes b);

// Reads the entry at `r` (a RevokedCertificate) into `entry`, its offset
// taken from `base` (the start of revokedCertificates' content). With
// `flags` not null, also what the list's check must know of the entry's
// extensions. ECPKI_OK, ECPKI_E_MALFORMED or a time's result.
struct EntryFlags {
    bool unknown_critical = false;
    bool certificate_issuer = false;
};
int read_entry(der::Reader& r, const uint8_t* base, int version, ecpki_crl_entry& entry, EntryFlags* flags);

// The serial number of the entry at `offset` of the list's entries; empty
// when there is none there.
Bytes serial_at(const ecpki_crl& crl, size_t offset);

}  // namespace ecpki::ext::crl
