// SPDX-License-Identifier: Apache-2.0
// The extension reader: a certificate's extensions by index or identifier,
// with their values whatever the critical flag.
#include "ext/ext_reader.h"

#include <cstring>

#include "ecpki_ext.h"

namespace ecpki::ext {

namespace {

// The same bytes at the same place: a field both parses found.
bool same_place(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return a.data() == b.data() && a.size() == b.size();
}

}  // namespace

bool ParsedCert::parse(const unsigned char* cert, size_t cert_len) {
    extensions_ = ExtensionList();
    if (cert == nullptr || cert_len > UINT32_MAX) return false;
    if (UnPack_X509(cert, static_cast<uint32_t>(cert_len), table_) != 1) return false;
    // The core places the fields by their order alone; the view also checks
    // their tags (and the [3] and SEQUENCE around the extensions). Where the
    // two place a field differently, the bytes are not the certificate
    // either reads.
    CertView view;
    if (!view_cert({cert, cert_len}, view) || !same_place(view.issuer, entry(3)) ||
        !same_place(view.validity, entry(4)) || !same_place(view.subject, entry(5)) ||
        !same_place(view.extensions_field, entry(7)))
        return false;
    return extensions_.open(view.extensions);
}

std::span<const uint8_t> ParsedCert::entry(size_t index) const {
    const DerField& f = table_[index];
    if (f.start == nullptr) return {};
    return {f.start, f.length};
}

}  // namespace ecpki::ext

using namespace ecpki::ext;

namespace {

void fill(const Extension& from, ecpki_extension* to) {
    to->oid = from.oid.data();
    to->oid_len = from.oid.size();
    to->critical = from.critical ? 1 : 0;
    to->value = from.value.data();
    to->value_len = from.value.size();
}

}  // namespace

extern "C" ECPKI_EXT_API int ecpki_cert_extension_count(const unsigned char* cert, size_t cert_len, size_t* count) {
    if (cert == nullptr || count == nullptr) return ECPKI_E_ARGUMENT;
    ParsedCert parsed;
    if (!parsed.parse(cert, cert_len)) return ECPKI_E_MALFORMED;
    *count = parsed.extension_count();
    return ECPKI_OK;
}

extern "C" ECPKI_EXT_API int ecpki_cert_extension(const unsigned char* cert, size_t cert_len, size_t index,
                                                  ecpki_extension* ext) {
    if (cert == nullptr || ext == nullptr) return ECPKI_E_ARGUMENT;
    ParsedCert parsed;
    if (!parsed.parse(cert, cert_len)) return ECPKI_E_MALFORMED;
    if (index >= parsed.extension_count()) return ECPKI_E_NO_EXTENSION;
    fill(parsed.extension(index), ext);
    return ECPKI_OK;
}

extern "C" ECPKI_EXT_API int ecpki_cert_find_extension(const unsigned char* cert, size_t cert_len,
                                                       const unsigned char* oid, size_t oid_len,
                                                       ecpki_extension* ext) {
    if (cert == nullptr || oid == nullptr || oid_len == 0 || ext == nullptr) return ECPKI_E_ARGUMENT;
    ParsedCert parsed;
    if (!parsed.parse(cert, cert_len)) return ECPKI_E_MALFORMED;
    Extension found;
    const int n = parsed.find({oid, oid_len}, found);
    if (n < 0) return ECPKI_E_MALFORMED;
    if (n == 0) return ECPKI_E_NO_EXTENSION;
    fill(found, ext);
    return ECPKI_OK;
}
