// SPDX-License-Identifier: Apache-2.0
// The extension reader: a certificate's extensions by index or identifier,
// with their values whatever the critical flag.
#include "ext/ext_reader.h"

#include <cstring>

#include "ecpki_ext.h"

namespace ecpki::ext {

bool read_extension(der::Reader r, Extension& out) {
    der::Element oid, e;
    if (!r.next(oid) || oid.tag() != 0x06 || oid.length == 0) return false;
    if (!r.next(e)) return false;
    out.critical = false;
    if (e.tag() == 0x01) {
        // Any nonzero octet is TRUE in BER; taking it as critical is the
        // safe reading.
        if (e.length != 1) return false;
        out.critical = e.content()[0] != 0;
        if (!r.next(e)) return false;
    }
    if (e.tag() != 0x04 || !r.at_end()) return false;
    out.oid = oid.body();
    out.value = e.body();
    return true;
}

bool ParsedCert::parse(const unsigned char* cert, size_t cert_len) {
    count_ = 0;
    extensions_ = der::Reader();
    if (cert == nullptr || cert_len > UINT32_MAX) return false;
    if (UnPack_X509(cert, static_cast<uint32_t>(cert_len), table_) != 1) return false;
    const std::span<const uint8_t> wrapper = entry(7);
    if (wrapper.empty()) return true;
    // [3] { SEQUENCE OF Extension }, each filled exactly.
    der::Reader outer(wrapper), inner, list;
    der::Element e;
    if (!outer.enter(inner, e) || e.tag() != 0xA3 || !outer.at_end()) return false;
    if (!inner.enter(list, e) || e.tag() != 0x30 || !inner.at_end()) return false;
    extensions_ = list;
    for (der::Reader walk = list; !walk.at_end(); ++count_) {
        der::Reader one;
        Extension ext;
        if (!walk.enter(one, e) || e.tag() != 0x30 || !read_extension(one, ext)) {
            count_ = 0;
            return false;
        }
    }
    return true;
}

std::span<const uint8_t> ParsedCert::entry(size_t index) const {
    const DerField& f = table_[index];
    if (f.start == nullptr) return {};
    return {f.start, f.length};
}

Extension ParsedCert::extension(size_t index) const {
    Extension found;
    size_t i = 0;
    for_each([&](const Extension& ext) {
        if (i++ == index) found = ext;
    });
    return found;
}

int ParsedCert::find(std::span<const uint8_t> oid, Extension& out) const {
    int found = 0;
    for_each([&](const Extension& ext) {
        if (ext.oid.size() != oid.size() || memcmp(ext.oid.data(), oid.data(), oid.size()) != 0) return;
        if (found++ == 0) out = ext;
    });
    return found > 1 ? -1 : found;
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
