// SPDX-License-Identifier: Apache-2.0
// The certificate parser: splits a DER certificate into its ten top-level
// fields without copying, and the getters that copy one field out.
#include <cstring>

#include "der/der.h"
#include "der/oid.h"
#include "der/report.h"
#include "x509/x509_read.h"

namespace ecpki::x509 {
namespace {

using der::Element;
using der::Reader;

// A certificate without extensions is told apart from one with them by its
// outer signature algorithm: the element after the public key is that
// algorithm when its content is a prefix of one of the two signature
// AlgorithmIdentifier contents (parameters NULL or absent).
bool is_signature_algorithm(const Element& e) {
    const auto matches = [&](std::span<const uint8_t> known) {
        return e.length <= known.size() && std::memcmp(e.content(), known.data(), e.length) == 0;
    };
    return matches(der::oid::sm2_signature_algorithm) || matches(der::oid::ecc192_signature_algorithm);
}

// The reader over one table entry, positioned on its element.
bool entry_element(const DerField* table, uint32_t entry, Element& e) {
    if (table == nullptr || is_empty(table[entry])) return false;
    Reader r(bytes_of(table[entry]));
    return r.peek(e);
}

bool enter_entry(const DerField* table, uint32_t entry, Reader& inside) {
    Element e;
    if (!entry_element(table, entry, e)) return false;
    inside = Reader(e.body());
    return true;
}

// Reads an AlgorithmIdentifier's OBJECT IDENTIFIER, or what follows it.
int algorithm_part(Reader alg, bool parameters, Element& found) {
    Element oid;
    if (!alg.next(oid)) return 0;
    if (!parameters) {
        found = oid;
        return 1;
    }
    if (alg.at_end()) return kNoParameters;
    return alg.next(found) ? 1 : 0;
}

// Where the last walk to an entry of a run (the RDN SETs of a name, the
// Extension entries) stopped, per thread, so that a caller reading entries
// 0, 1, 2, ... pays one step per entry instead of walking from the first
// every time. It serves only a walk over the same run (same first and last
// byte) to an entry at or after it, and only while the entry it stopped at
// still starts with the bytes it had (its first kHeldBytes) and has its
// size: a buffer that changed under it is walked afresh. Every step stays
// inside the run, whatever the bytes.
constexpr size_t kHeldBytes = 16;
struct RunPosition {
    const uint8_t* run_begin = nullptr;
    const uint8_t* run_end = nullptr;
    const uint8_t* at = nullptr;  // entry `index` starts here
    uint32_t index = 0;
    uint32_t size = 0;
    uint8_t held[kHeldBytes] = {};
};
constexpr int kNameRuns = 0, kExtensionRuns = 1;
// Initial-exec: a few bytes of the static TLS block, reached without the
// dynamic linker's lookup, so the library keeps needing the C library alone.
__attribute__((tls_model("initial-exec"))) thread_local RunPosition t_last_position[2];

bool still_holds(const RunPosition& p, const Reader& run) {
    if (p.run_begin != run.pos() || p.run_end != run.end() || p.at == nullptr) return false;
    const Reader from(p.at, run.end());
    Element e;
    return from.peek(e) && e.size() == p.size &&
           std::memcmp(p.at, p.held, p.size < kHeldBytes ? p.size : kHeldBytes) == 0;
}

// Steps over `index` whole elements of the run and enters the next one,
// from the thread's last position in this run when it lies at or before it.
bool enter_nth_resumed(const Reader& run, uint32_t index, Reader& inside, int kind) {
    RunPosition& last = t_last_position[kind];
    Reader r = run;
    uint32_t i = 0;
    if (last.index <= index && still_holds(last, run)) {
        r = Reader(last.at, run.end());
        i = last.index;
    }
    for (; i < index; ++i) {
        Element skipped;
        if (!r.next(skipped)) return false;
    }
    Element e;
    if (r.at_end() || !r.peek(e)) return false;
    last.run_begin = run.pos();
    last.run_end = run.end();
    last.at = e.start;
    last.index = index;
    last.size = e.size();
    std::memcpy(last.held, e.start, e.size() < kHeldBytes ? e.size() : kHeldBytes);
    return r.enter(inside);
}

// The run of RDN SETs of a Name, or of Extension entries inside [3].
int set_run(const DerField* table, uint32_t selector, Reader& run) {
    switch (selector) {
        case kIssuer:
        case kSubject:
            if (table == nullptr) return 0;
            if (is_empty(table[selector])) return selector == kIssuer ? kNoIssuer : kNoSubject;
            return enter_entry(table, selector, run) ? 1 : 0;
        case kExtensions: {
            if (table == nullptr) return 0;
            if (is_empty(table[kExtensions])) return kNoExtensions;
            Reader wrapper;
            if (!enter_entry(table, kExtensions, wrapper)) return 0;
            return wrapper.enter(run) ? 1 : 0;
        }
        default:
            return 0;
    }
}

}  // namespace

bool unpack_certificate(std::span<const uint8_t> cert, DerField* table) {
    std::memset(table, 0, sizeof(DerField) * kCertEntries);
    Reader top(cert), certificate, tbs, version;
    Element e;
    if (!top.enter(certificate) || !certificate.enter(tbs)) return false;
    if (!tbs.enter(version) || !version.next(e) || !version.at_end()) return false;
    record(table[kVersion], e);
    for (uint32_t entry = kSerialNumber; entry <= kSubjectPublicKeyInfo; ++entry) {
        if (!tbs.next(e)) return false;
        record(table[entry], e);
    }
    if (!tbs.at_end()) {
        // Whatever follows the public key inside the TBSCertificate is the
        // extensions element, and nothing may follow it.
        if (!tbs.next(e) || is_signature_algorithm(e) || !tbs.at_end()) return false;
        record(table[kExtensions], e);
    }
    if (!certificate.next(e)) return false;
    if (is_empty(table[kExtensions]) && !is_signature_algorithm(e)) return false;
    record(table[kSignatureAlgorithm], e);
    if (!certificate.next(e)) return false;
    record(table[kSignatureValue], e);
    if (!certificate.at_end() || !top.at_end()) return false;
    return der::well_formed(cert);
}

int find_item(const DerField* table, CertItem item, Element& found) {
    Reader r, alg;
    switch (item) {
        case CertItem::Version:
            return entry_element(table, kVersion, found) ? 1 : 0;
        case CertItem::SerialNumber:
            return entry_element(table, kSerialNumber, found) ? 1 : 0;
        case CertItem::SignatureOid:
        case CertItem::SignatureParameters:
            if (!enter_entry(table, kSignature, alg)) return 0;
            return algorithm_part(alg, item == CertItem::SignatureParameters, found);
        case CertItem::SignatureAlgorithmOid:
        case CertItem::SignatureAlgorithmParameters:
            if (!enter_entry(table, kSignatureAlgorithm, alg)) return 0;
            return algorithm_part(alg, item == CertItem::SignatureAlgorithmParameters, found);
        case CertItem::NotBefore:
        case CertItem::NotAfter:
            if (!enter_entry(table, kValidity, r) || !r.next(found)) return 0;
            if (item == CertItem::NotBefore) return 1;
            return r.next(found) ? 1 : 0;
        case CertItem::PublicKeyOid:
        case CertItem::PublicKeyParameters:
            if (!enter_entry(table, kSubjectPublicKeyInfo, r) || !r.enter(alg)) return 0;
            return algorithm_part(alg, item == CertItem::PublicKeyParameters, found);
        case CertItem::PublicKeyBitString: {
            Element skipped;
            if (!enter_entry(table, kSubjectPublicKeyInfo, r) || !r.next(skipped)) return 0;
            return r.next(found) ? 1 : 0;
        }
    }
    return 0;
}

int count_sets(const DerField* table, uint32_t selector, uint32_t& count) {
    Reader run;
    const int result = set_run(table, selector, run);
    if (result != 1) return result;
    uint32_t n = 0;
    for (Element e; !run.at_end(); ++n)
        if (!run.next(e)) return 0;
    count = n;
    return 1;
}

int find_name_attribute(const DerField* table, uint32_t selector, uint32_t index, Element& type,
                        Element& value) {
    if (selector != kIssuer && selector != kSubject) return 0;
    Reader run, rdn, attribute;
    if (set_run(table, selector, run) != 1) return 0;
    if (!enter_nth_resumed(run, index, rdn, kNameRuns) || !rdn.enter(attribute)) return 0;
    return attribute.next(type) && attribute.next(value) ? 1 : 0;
}

int find_extension(const DerField* table, uint32_t index, Element& id, Element& next) {
    Reader run, extension;
    if (set_run(table, kExtensions, run) != 1) return 0;
    if (!enter_nth_resumed(run, index, extension, kExtensionRuns)) return 0;
    return extension.next(id) && extension.next(next) ? 1 : 0;
}

}  // namespace ecpki::x509

using namespace ecpki::x509;
using ecpki::der::Element;

namespace {

int get_item(const DerField* table, CertItem item, unsigned char* out, uint32_t* length, unsigned char* tag) {
    if (out == nullptr || length == nullptr || tag == nullptr) return 0;
    Element e;
    const int result = find_item(table, item, e);
    if (result == 1) ecpki::der::report(e, out, length, tag);
    return result;
}

}  // namespace

extern "C" ECPKI_API int UnPack_X509(const unsigned char* cert, uint32_t length, X509Fields table) {
    if (table == nullptr) return 0;
    if (cert == nullptr) {
        std::memset(table, 0, sizeof(X509Fields));
        return 0;
    }
    return unpack_certificate({cert, length}, table) ? 1 : 0;
}

extern "C" ECPKI_API void End_X509(X509Fields table) {
    if (table != nullptr) std::memset(table, 0, sizeof(X509Fields));
}

#define ECPKI_CERT_GETTER(name, item)                                                              \
    extern "C" ECPKI_API int name(const X509Fields table, unsigned char* out, uint32_t* length,     \
                                  unsigned char* tag) {                                             \
        return get_item(table, CertItem::item, out, length, tag);                                   \
    }

ECPKI_CERT_GETTER(GetVersion_X509, Version)
ECPKI_CERT_GETTER(GetSerialnumber_X509, SerialNumber)
ECPKI_CERT_GETTER(GetSignature_algorithm_X509, SignatureOid)
ECPKI_CERT_GETTER(GetSignature_parameters_X509, SignatureParameters)
ECPKI_CERT_GETTER(GetBeforeTime_X509, NotBefore)
ECPKI_CERT_GETTER(GetAfterTime_X509, NotAfter)
ECPKI_CERT_GETTER(GetPubkey_algorithm_X509, PublicKeyOid)
ECPKI_CERT_GETTER(GetPubkey_parameters_X509, PublicKeyParameters)
ECPKI_CERT_GETTER(GetPubkey_Info_X509, PublicKeyBitString)
ECPKI_CERT_GETTER(GetsignatureAlgorithm_algorithm_X509, SignatureAlgorithmOid)
ECPKI_CERT_GETTER(GetsignatureAlgorithm_parameters_X509, SignatureAlgorithmParameters)

#undef ECPKI_CERT_GETTER

extern "C" ECPKI_API int GetPubkey_Der_Info_X509(const X509Fields table, unsigned char* out, uint32_t* length,
                                                 unsigned char* tag) {
    if (out == nullptr || length == nullptr || tag == nullptr) return 0;
    Element e;
    if (find_item(table, CertItem::PublicKeyBitString, e) != 1) return 0;
    *tag = e.tag();
    *length = e.size();
    std::memcpy(out, e.start, e.size());
    return 1;
}

extern "C" ECPKI_API int Get_Sets_Count_X509(const X509Fields table, uint32_t selector, uint32_t* count) {
    if (count == nullptr) return 0;
    return count_sets(table, selector, *count);
}

extern "C" ECPKI_API int GetName_Sets_TypeAndValue_X509(const X509Fields table, uint32_t selector, uint32_t index,
                                                        unsigned char* type, uint32_t* type_length,
                                                        unsigned char* type_tag, unsigned char* value,
                                                        uint32_t* value_length, unsigned char* value_tag) {
    if (!type || !type_length || !type_tag || !value || !value_length || !value_tag) return 0;
    Element t, v;
    if (find_name_attribute(table, selector, index, t, v) != 1) return 0;
    ecpki::der::report(t, type, type_length, type_tag);
    ecpki::der::report(v, value, value_length, value_tag);
    return 1;
}

extern "C" ECPKI_API int GetExtension_Sets_TypeAndValue_X509(const X509Fields table, uint32_t index,
                                                             unsigned char* id, uint32_t* id_length,
                                                             unsigned char* id_tag, unsigned char* value,
                                                             uint32_t* value_length, unsigned char* value_tag) {
    if (!id || !id_length || !id_tag || !value || !value_length || !value_tag) return 0;
    Element i, v;
    if (find_extension(table, index, i, v) != 1) return 0;
    ecpki::der::report(i, id, id_length, id_tag);
    ecpki::der::report(v, value, value_length, value_tag);
    return 1;
}
