// SPDX-License-Identifier: Apache-2.0
// Inside the companion library: a certificate taken apart for reading
// (the core's parse, then bounded walks over its extensions), shared by the
// extension reader and the full check.
#pragma once

#include <cstdint>
#include <span>

#include "der/reader.h"
#include "ecpki.h"

namespace ecpki::ext {

struct Extension {
    std::span<const uint8_t> oid;    // extnID content octets
    bool critical = false;
    std::span<const uint8_t> value;  // extnValue content octets
};

// Reads one Extension element's content.
bool read_extension(der::Reader r, Extension& out);

// A certificate as the core's UnPack_X509 splits it, with its extensions
// checked: every one SEQUENCE { OBJECT IDENTIFIER, BOOLEAN OPTIONAL,
// OCTET STRING } filled exactly.
class ParsedCert {
public:
    // False when the bytes do not parse or an extension is malformed.
    bool parse(const unsigned char* cert, size_t cert_len);

    // The table entry `index` (0-9) as a whole element, empty when absent.
    std::span<const uint8_t> entry(size_t index) const;

    size_t extension_count() const { return count_; }
    // Extension `index` (below extension_count()).
    Extension extension(size_t index) const;
    // 1 found, 0 absent, -1 present more than once.
    int find(std::span<const uint8_t> oid, Extension& out) const;
    // Calls f(const Extension&) for each extension in order.
    template <class F>
    void for_each(F f) const {
        der::Reader walk = extensions_, one;
        for (size_t i = 0; i < count_ && walk.enter(one); ++i) {
            Extension ext;
            if (read_extension(one, ext)) f(ext);
        }
    }

private:
    X509Fields table_ = {};
    der::Reader extensions_;  // over the Extensions SEQUENCE's content
    size_t count_ = 0;
};

}  // namespace ecpki::ext
