// SPDX-License-Identifier: Apache-2.0
// Inside the companion library: a certificate taken apart for reading
// (the core's parse, held to the RFC 5280 view of the same bytes, and the
// shared walk over its extensions), for the extension reader and the full
// check.
#pragma once

#include <cstdint>
#include <span>

#include "der/reader.h"
#include "ecpki.h"
#include "ext/cert_view.h"

namespace ecpki::ext {

// A certificate as the core's UnPack_X509 splits it (the split its
// signature check uses) and as view_cert reads it, which checks the tags
// the core passes over; both must place the fields alike. Its extensions
// are checked: every one SEQUENCE { OBJECT IDENTIFIER, BOOLEAN OPTIONAL,
// OCTET STRING } filled exactly.
class ParsedCert {
public:
    // False when the bytes do not parse either way, the two ways disagree,
    // or an extension is malformed.
    bool parse(const unsigned char* cert, size_t cert_len);

    // The table entry `index` (0-9) as a whole element, empty when absent.
    std::span<const uint8_t> entry(size_t index) const;

    size_t extension_count() const { return extensions_.count(); }
    // Extension `index` (below extension_count()).
    Extension extension(size_t index) const { return extensions_.at(index); }
    // 1 found, 0 absent, -1 present more than once.
    int find(std::span<const uint8_t> oid, Extension& out) const { return extensions_.find(oid, out); }
    // Calls f(const Extension&) for each extension in order.
    template <class F>
    void for_each(F f) const {
        extensions_.for_each(f);
    }

private:
    X509Fields table_ = {};
    ExtensionList extensions_;
};

}  // namespace ecpki::ext
