// SPDX-License-Identifier: Apache-2.0
// The extension reader: a certificate's extensions by index or identifier,
// with their values whatever the critical flag.
#include "ext/ext_reader.h"

#include "ecpki_ext.h"

using namespace ecpki::ext;

namespace {

// Hands out pointers and lengths, not copies of the octets, so the bytes behind the Extension's
// spans must outlive the ecpki_extension.
void fill(const Extension& from, ecpki_extension* to) {
    to->oid = from.oid.data();
    to->oid_len = from.oid.size();
    to->critical = from.critical ? 1 : 0;
    to->value = from.value.data();
    to->value_len = from.value.size();
}

int count_of(const ParsedCert& parsed, size_t* count) {
    *count = parsed.extension_count();
    return ECPKI_OK;
}

int at_index(const ParsedCert& parsed, size_t index, ecpki_extension* ext) {
    // With 3 extensions the valid indexes are 0 to 2. On failure ext is left untouched.
    if (index >= parsed.extension_count()) return ECPKI_E_NO_EXTENSION;
    fill(parsed.extension(index), ext);
    return ECPKI_OK;
}

int by_oid(const ParsedCert& parsed, const unsigned char* oid, size_t oid_len, ecpki_extension* ext) {
    Extension found;
    const int n = parsed.find({oid, oid_len}, found);
    // A negative answer means the identifier occurs more than once. That is reported as malformed,
    // so no caller is handed one of the duplicates as if it were the only one.
    if (n < 0) return ECPKI_E_MALFORMED;
    if (n == 0) return ECPKI_E_NO_EXTENSION;
    fill(found, ext);
    return ECPKI_OK;
}

}  // namespace

// The view functions differ from those taking bytes in one step: adopt opens the extension list of
// a view already filled, where parse starts from the encoded certificate. The null tests come
// first because adopt is given *cert.
extern "C" ECPKI_EXT_API int ecpki_cert_extension_count_view(const ecpki_cert* cert, size_t* count) {
    ParsedCert parsed;
    if (cert == nullptr || count == nullptr) return ECPKI_E_ARGUMENT;
    if (!parsed.adopt(*cert)) return ECPKI_E_MALFORMED;
    return count_of(parsed, count);
}

extern "C" ECPKI_EXT_API int ecpki_cert_extension_count(const unsigned char* cert, size_t cert_len, size_t* count) {
    ParsedCert parsed;
    if (cert == nullptr || count == nullptr) return ECPKI_E_ARGUMENT;
    if (!parsed.parse(cert, cert_len)) return ECPKI_E_MALFORMED;
    return count_of(parsed, count);
}

extern "C" ECPKI_EXT_API int ecpki_cert_extension_view(const ecpki_cert* cert, size_t index, ecpki_extension* ext) {
    ParsedCert parsed;
    if (cert == nullptr || ext == nullptr) return ECPKI_E_ARGUMENT;
    if (!parsed.adopt(*cert)) return ECPKI_E_MALFORMED;
    return at_index(parsed, index, ext);
}

extern "C" ECPKI_EXT_API int ecpki_cert_extension(const unsigned char* cert, size_t cert_len, size_t index,
                                                  ecpki_extension* ext) {
    ParsedCert parsed;
    if (cert == nullptr || ext == nullptr) return ECPKI_E_ARGUMENT;
    if (!parsed.parse(cert, cert_len)) return ECPKI_E_MALFORMED;
    return at_index(parsed, index, ext);
}

extern "C" ECPKI_EXT_API int ecpki_cert_find_extension_view(const ecpki_cert* cert, const unsigned char* oid,
                                                            size_t oid_len, ecpki_extension* ext) {
    ParsedCert parsed;
    // An empty identifier is an argument error and not an absent extension.
    if (cert == nullptr || oid == nullptr || oid_len == 0 || ext == nullptr) return ECPKI_E_ARGUMENT;
    if (!parsed.adopt(*cert)) return ECPKI_E_MALFORMED;
    return by_oid(parsed, oid, oid_len, ext);
}

extern "C" ECPKI_EXT_API int ecpki_cert_find_extension(const unsigned char* cert, size_t cert_len,
                                                       const unsigned char* oid, size_t oid_len,
                                                       ecpki_extension* ext) {
    ParsedCert parsed;
    if (cert == nullptr || oid == nullptr || oid_len == 0 || ext == nullptr) return ECPKI_E_ARGUMENT;
    if (!parsed.parse(cert, cert_len)) return ECPKI_E_MALFORMED;
    return by_oid(parsed, oid, oid_len, ext);
}

// The list is opened here to check and count it; later steps work from the walker alone. The
// walker holds plain pointers and owns nothing, so the extension bytes must stay in place until
// the walk ends.
extern "C" ECPKI_EXT_API int ecpki_cert_extension_walk(const ecpki_cert* cert, ecpki_list_walker* walker) {
    ParsedCert parsed;
    if (cert == nullptr || walker == nullptr) return ECPKI_E_ARGUMENT;
    if (!parsed.adopt(*cert)) return ECPKI_E_MALFORMED;
    const Bytes list = bytes(cert->extensions);
    *walker = {list.data(), list.data() + list.size(), parsed.extension_count(), 0};
    return ECPKI_OK;
}

extern "C" ECPKI_EXT_API int ecpki_cert_extension_next(ecpki_list_walker* walker, ecpki_extension* ext) {
    if (walker == nullptr || ext == nullptr) return ECPKI_E_ARGUMENT;
    // The count taken at the start ends the walk, and asking again after the end gives the same
    // answer.
    if (walker->index >= walker->count) return ECPKI_E_NO_EXTENSION;
    ecpki::der::Reader walk(walker->next, walker->end), one;
    ecpki::der::Element e;
    Extension found;
    if (!walk.enter(one, e) || e.tag() != 0x30 || !read_extension(one, found)) {
        // Marks the walk as finished. The next call then gets ECPKI_E_NO_EXTENSION instead of
        // meeting the same bad element again, so a loop that carries on after an error still ends.
        walker->index = walker->count;
        return ECPKI_E_MALFORMED;
    }
    fill(found, ext);
    // Position and index move together, and only after a successful read.
    walker->next = walk.pos();
    ++walker->index;
    return ECPKI_OK;
}
