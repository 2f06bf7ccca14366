// SPDX-License-Identifier: Apache-2.0
// Small certificate utilities: whole-element access to a parsed
// certificate, object identifier arcs, and two helpers for PEM-like text.
#include <cstring>

#include "der/reader.h"
#include "x509/x509_read.h"

namespace {

constexpr uint32_t kMaxArcs = 10;
constexpr uint32_t kMaxArcOctets = 10;

}  // namespace

extern "C" ECPKI_API int GetX509Info_ASN1(const X509Fields table, uint32_t index, unsigned char* out,
                                          uint32_t* length) {
    using namespace ecpki::x509;
    if (table == nullptr || index >= kCertEntries || length == nullptr) return 0;
    const DerField& f = table[index];
    *length = is_empty(f) ? 0 : f.length;
    if (out == nullptr) return 0;
    if (is_empty(f)) return index == kExtensions ? kNoExtensions : 0;
    std::memcpy(out, f.start, f.length);
    return 1;
}

extern "C" ECPKI_API uint32_t Get128_NthPower(int32_t n) {
    uint32_t value = 1;
    for (int32_t i = 0; i < n && value != 0; ++i) value *= 128;
    return value;
}

extern "C" ECPKI_API int ChangeIdentifyToString_X509(const unsigned char* oid, int32_t count, uint32_t* arcs,
                                                     uint32_t* arc_count) {
    if (oid == nullptr || count < 1 || arcs == nullptr || arc_count == nullptr) return 0;
    uint32_t work[kMaxArcs];
    uint32_t n = 0;
    // The first octet alone carries the first two arcs.
    work[n++] = oid[0] / 40u;
    work[n++] = oid[0] % 40u;
    ecpki::der::Reader r(oid + 1, oid + count);
    while (!r.at_end()) {
        if (n == kMaxArcs) return 0;
        // Base-128 groups, most significant first, the last one with its top
        // bit clear (or the data ends); each group's weight is 128 to the
        // power of its distance from the last, in 32 bits.
        const unsigned char* first = r.pos();
        uint8_t octet = 0x80;
        while ((octet & 0x80) != 0 && r.byte(octet)) {
        }
        const uint32_t groups = static_cast<uint32_t>(r.pos() - first);
        if (groups > kMaxArcOctets) return 0;
        uint32_t arc = 0;
        for (uint32_t i = 0; i < groups; ++i)
            arc += (first[i] & 0x7Fu) * Get128_NthPower(static_cast<int32_t>(groups - 1 - i));
        work[n++] = arc;
    }
    *arc_count = n;
    std::memcpy(arcs, work, n * sizeof(uint32_t));
    return 1;
}

extern "C" ECPKI_API int cert_search(const char* text, const char* marker, uint32_t offset) {
    if (text == nullptr || marker == nullptr) return -1;
    // An offset past the terminator would start the search outside the text.
    if (offset > std::strlen(text)) return -1;
    const char* found = std::strstr(text + offset, marker);
    return found == nullptr ? -1 : static_cast<int>(found - text);
}

extern "C" ECPKI_API void str_filter(char* text, int32_t length) {
    if (text == nullptr) return;
    if (length <= 0) {
        text[0] = '\0';
        return;
    }
    // Filtering in place keeps order (the write position never passes the
    // read position), so no work buffer is needed.
    int32_t kept = 0;
    for (int32_t i = 0; i < length; ++i)
        if (text[i] != '\r' && text[i] != '\n') text[kept++] = text[i];
    std::memset(text + kept, 0, static_cast<size_t>(length - kept));
    text[kept] = '\0';
}
