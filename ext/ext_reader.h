// SPDX-License-Identifier: Apache-2.0
// Inside the companion library: a parsed certificate with its extension
// list opened, for the extension reader, the key identifiers and the full
// check.
#pragma once

#include <cstdint>
#include <span>

#include "ecpki_ext.h"
#include "ext/cert_view.h"

namespace ecpki::ext {

// A view (ecpki_cert_parse's) and the walk over its extensions.
class ParsedCert {
public:
    // False when the bytes are not one certificate.
    bool parse(const unsigned char* cert, size_t cert_len) {
        return cert != nullptr && parse_cert(Bytes(cert, cert_len), view_) && extensions_.open(bytes(view_.extensions));
    }
    // False when the view's extensions are malformed (a view the parse did
    // not fill).
    bool adopt(const ecpki_cert& view) {
        view_ = view;
        return extensions_.open(bytes(view_.extensions));
    }

    const ecpki_cert& view() const { return view_; }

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
    ecpki_cert view_ = {};
    ExtensionList extensions_;
};

}  // namespace ecpki::ext
