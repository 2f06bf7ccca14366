// SPDX-License-Identifier: Apache-2.0
// Certificate extensions as complete Extension elements, key identifiers,
// and the joiner into the extensions field the core's builders take.
#include <algorithm>
#include <cstring>

#include "ecpki.h"
#include "ecpki_ext.h"
#include "ext/cert_view.h"
#include "ext/der_out.h"
#include "ext/text_forms.h"

namespace ecpki::ext {
namespace {

// Builds DER certificate extensions one at a time, computes key identifiers, and wraps finished
// extensions into the [3] field of a certificate. The writer callbacks given to emit return
// nothing, so a bad value has to be caught before emit is called. Functions taking certificate
// bytes parse them through with_view and pass the result to their _view counterpart. Subject and
// authority identifiers share the SHA-1 helpers, and the authority form prefers the identifier the
// issuer certificate already carries. Built extensions, laid end to end, are the input of
// ecpki_extensions_join. No state is kept between calls.
constexpr uint8_t kBasicConstraints[] = {0x55, 0x1D, 0x13};
constexpr uint8_t kKeyUsage[] = {0x55, 0x1D, 0x0F};
constexpr uint8_t kExtendedKeyUsage[] = {0x55, 0x1D, 0x25};
constexpr uint8_t kSubjectAltName[] = {0x55, 0x1D, 0x11};
constexpr uint8_t kSubjectKeyIdentifier[] = {0x55, 0x1D, 0x0E};
constexpr uint8_t kAuthorityKeyIdentifier[] = {0x55, 0x1D, 0x23};
constexpr uint8_t kCrlDistributionPoints[] = {0x55, 0x1D, 0x1F};

// Length of a SHA-1 digest; buffers passed to the hashing helpers must hold this many bytes.
constexpr size_t kKeyIdLen = 20;
// Bits 0 to 8, the nine named bits of KeyUsage; a bit above them makes the request an argument
// error.
constexpr unsigned kAllKeyUsage = 0x1FF;

// Accepting exactly 0 and 1 lets the builders later test critical == 1 without another value
// quietly meaning not critical.
bool flag_ok(int critical) { return critical == 0 || critical == 1; }

// A purpose name with the content octets of its identifier, without tag and length. oid_len is
// needed because a shorter identifier leaves the tail of the array zero: anyExtendedKeyUsage uses
// 4 of the 8 bytes.
struct Purpose {
    const char* name;
    uint8_t oid[8];
    uint8_t oid_len;
};

// id-kp (1.3.6.1.5.5.7.3.x) and anyExtendedKeyUsage (2.5.29.37.0).
constexpr Purpose kPurposes[] = {
    {"serverAuth", {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01}, 8},
    {"clientAuth", {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x02}, 8},
    {"codeSigning", {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x03}, 8},
    {"emailProtection", {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x04}, 8},
    {"timeStamping", {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x08}, 8},
    {"OCSPSigning", {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x09}, 8},
    {"anyExtendedKeyUsage", {0x55, 0x1D, 0x25, 0x00}, 4},
};

// Longest OBJECT IDENTIFIER element Oid_To_Asn1 writes (one length octet).
constexpr int kMaxOidElement = 129;

// The OBJECT IDENTIFIER element of a purpose, into `element`.
bool purpose_oid(const char* purpose, uint8_t (&element)[kMaxOidElement], size_t& size) {
    // Known names match exactly, case included. Anything else goes to Oid_To_Asn1 below, and its
    // failure is the one way this function returns false.
    for (const Purpose& p : kPurposes) {
        if (strcmp(p.name, purpose) == 0) {
            element[0] = 0x06;
            element[1] = p.oid_len;
            memcpy(element + 2, p.oid, p.oid_len);
            size = p.oid_len + 2u;
            return true;
        }
    }
    if (Oid_To_Asn1(purpose, kMaxOidElement, element) != 0) return false;
    // The element has a single length octet, so its full size is that octet plus two: a length of
    // 8 gives 10 bytes.
    size = element[1] + 2u;
    return true;
}

// Hashes the bytes as they stand, so the point must already include its leading form octet.
// key_id_of_raw adds that octet itself, and the two agree for the same uncompressed point.
void sha1_of_point(Bytes point, uint8_t out[kKeyIdLen]) {
    SHA1_CTX ctx;
    SHA1_Init(&ctx);
    SHA1_UPDATE(&ctx, point.data(), static_cast<uint32_t>(point.size()));
    SHA1_FINAL(out, &ctx);
}

// A raw key is X followed by Y without a form octet, so 64 bytes means two 32-byte coordinates and
// 48 means two 24-byte ones. A 65-byte point starting with 04 is refused.
bool raw_key_ok(const unsigned char* pub, size_t pub_len) { return pub != nullptr && (pub_len == 64 || pub_len == 48); }

// Method 1 over a raw X || Y: the BIT STRING value is 04 X Y.
void key_id_of_raw(const unsigned char* pub, size_t pub_len, uint8_t out[kKeyIdLen]) {
    SHA1_CTX ctx;
    SHA1_Init(&ctx);
    const uint8_t uncompressed = 0x04;
    SHA1_UPDATE(&ctx, &uncompressed, 1);
    SHA1_UPDATE(&ctx, pub, static_cast<uint32_t>(pub_len));
    SHA1_FINAL(out, &ctx);
}

// The key identifier of a certificate: its subjectKeyIdentifier's value,
// else method 1 over its key. `id` receives a view into the certificate or
// into `hashed`.
int cert_key_id(const ecpki_cert* cert, uint8_t (&hashed)[kKeyIdLen], Bytes& id) {
    // The views pass a null certificate straight through, so this check is what turns it into an
    // argument error.
    if (cert == nullptr) return ECPKI_E_ARGUMENT;
    ExtensionList extensions;
    if (!extensions.open(bytes(cert->extensions))) return ECPKI_E_MALFORMED;
    Extension ski;
    const int found = extensions.find(Bytes(kSubjectKeyIdentifier), ski);
    // Two subjectKeyIdentifiers leave no one identifier to match against.
    if (found < 0) return ECPKI_E_MALFORMED;
    if (found == 1) {
        // The extension value is itself a DER OCTET STRING. It must fill the value exactly and
        // hold at least one byte, since an empty identifier could match nothing.
        der::Reader r(ski.value);
        der::Element e;
        if (!r.next(e) || e.tag() != 0x04 || !r.at_end() || e.length == 0) return ECPKI_E_MALFORMED;
        // The identifier keeps the length the certificate gave it, which need not be 20, so
        // callers must use id.size().
        id = e.body();
        return ECPKI_OK;
    }
    sha1_of_point(bytes(cert->public_key), hashed);
    // This view points into the caller's buffer, so callers keep hashed alive until the output has
    // been written.
    id = Bytes(hashed, kKeyIdLen);
    return ECPKI_OK;
}

// Parses, then calls the view form.
template <class F>
int with_view(const unsigned char* cert, size_t cert_len, F f) {
    if (cert == nullptr) return ECPKI_E_ARGUMENT;
    // The parsed certificate lives on this stack frame, so f must finish its work with it and
    // return just a status, not a pointer into it.
    ecpki_cert v;
    if (!parse_cert(Bytes(cert, cert_len), v)) return ECPKI_E_MALFORMED;
    return f(&v);
}

// The value is an OCTET STRING inside the extension's own value: a 20-byte identifier becomes 04
// 14 and the 20 bytes. The extension is written as not critical.
int ski_extension(Bytes id, unsigned char* out, size_t cap, size_t* out_len) {
    return emit([&](Sink& s) { extension(s, kSubjectKeyIdentifier, false, [&](Sink& v) {
                    v.element(0x04, id.data(), id.size());
                }); },
                out, cap, out_len);
}

int aki_extension(Bytes id, unsigned char* out, size_t cap, size_t* out_len) {
    return emit([&](Sink& s) {
        extension(s, kAuthorityKeyIdentifier, false, [&](Sink& v) {
            // Writes keyIdentifier alone, without issuer name or serial number. Its [0] tag is
            // implicit and replaces the OCTET STRING tag, so 20 bytes give 30 16 80 14 and the
            // identifier.
            tlv(v, 0x30, [&](Sink& seq) { seq.element(0x80, id.data(), id.size()); });
        });
    }, out, cap, out_len);
}

}  // namespace
}  // namespace ecpki::ext

using namespace ecpki::ext;
namespace der = ecpki::der;

// A path_len of -1 leaves the constraint out, while 0 is a real limit and is written. A limit is
// accepted only together with ca set to 1.
extern "C" int ecpki_ext_basic_constraints(int critical, int ca, int path_len, unsigned char* out, size_t cap,
                                           size_t* out_len) {
    if (!flag_ok(critical) || (ca != 0 && ca != 1) || path_len < -1 || (path_len >= 0 && ca == 0))
        return ECPKI_E_ARGUMENT;
    // pathLenConstraint as a minimal INTEGER.
    uint8_t len_bytes[5];
    size_t n = 0;
    if (path_len >= 0) {
        auto v = static_cast<uint32_t>(path_len);
        uint8_t be[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                         static_cast<uint8_t>(v)};
        // Leading zero octets are skipped, but the last octet is kept so that 0 still encodes as
        // one byte.
        size_t first = 0;
        while (first < 3 && be[first] == 0) ++first;
        // A set top bit would make the INTEGER negative, so a zero octet goes in front: 127 is
        // written as 7F, 128 as 00 80.
        if (be[first] & 0x80) len_bytes[n++] = 0;
        for (size_t i = first; i < 4; ++i) len_bytes[n++] = be[i];
    }
    return emit([&](Sink& s) {
        extension(s, kBasicConstraints, critical == 1, [&](Sink& v) {
            tlv(v, 0x30, [&](Sink& seq) {
                // With ca 0 neither field is written and the value is the empty SEQUENCE, 30 00.
                if (ca == 1) {
                    const uint8_t t = 0xFF;
                    seq.element(0x01, &t, 1);  // cA is DEFAULT FALSE: written only when TRUE
                }
                if (path_len >= 0) seq.element(0x02, len_bytes, n);
            });
        });
    }, out, cap, out_len);
}

extern "C" int ecpki_ext_key_usage(int critical, unsigned bits, unsigned char* out, size_t cap, size_t* out_len) {
    // Zero is refused, which also guarantees that the search below finds a highest bit.
    if (!flag_ok(critical) || bits == 0 || (bits & ~kAllKeyUsage) != 0) return ECPKI_E_ARGUMENT;
    // Named bit i is bit 7 - (i % 8) of octet i / 8; DER drops trailing zero bits.
    unsigned highest = 0;
    for (unsigned i = 0; i < 9; ++i)
        if (bits & (1u << i)) highest = i;
    const size_t octets = highest / 8 + 1;
    // The first octet counts the unused bits at the end. For bits 0x60, numbers 5 and 6, the
    // highest is 6, so the value is 01 06; for 0x100 the highest is 8 and the value is 07 00 80.
    uint8_t value[3] = {static_cast<uint8_t>(7 - highest % 8), 0, 0};
    for (unsigned i = 0; i <= highest; ++i)
        if (bits & (1u << i)) value[1 + i / 8] = static_cast<uint8_t>(value[1 + i / 8] | (0x80u >> (i % 8)));
    return emit([&](Sink& s) {
        extension(s, kKeyUsage, critical == 1, [&](Sink& v) { v.element(0x03, value, octets + 1); });
    }, out, cap, out_len);
}

extern "C" int ecpki_ext_extended_key_usage(int critical, const char* const* purposes, size_t count,
                                            unsigned char* out, size_t cap, size_t* out_len) {
    if (!flag_ok(critical) || purposes == nullptr || count == 0 || !output_arguments_ok(out, cap, out_len))
        return ECPKI_E_ARGUMENT;
    // A trial pass over the purposes, so that a bad one is reported as an error code before emit
    // starts.
    for (size_t i = 0; i < count; ++i) {
        if (purposes[i] == nullptr) return ECPKI_E_ARGUMENT;
        uint8_t element[kMaxOidElement];
        size_t size = 0;
        if (!purpose_oid(purposes[i], element, size)) return ECPKI_E_OID;
    }
    return emit([&](Sink& s) {
        extension(s, kExtendedKeyUsage, critical == 1, [&](Sink& v) {
            tlv(v, 0x30, [&](Sink& seq) {
                for (size_t i = 0; i < count; ++i) {
                    uint8_t element[kMaxOidElement];
                    size_t size = 0;
                    // The result can be ignored because the same string converted successfully in
                    // the pass above.
                    purpose_oid(purposes[i], element, size);
                    seq.bytes(element, size);
                }
            });
        });
    }, out, cap, out_len);
}

namespace {

// The GeneralName content of one entry: its text, or the address octets.
struct AltName {
    // Context-specific primitive tag, 0x80 plus the GeneralName choice number, so 0x82 is choice
    // [2].
    uint8_t tag;
    const char* text;
    size_t len;
    // For an IP entry, text points at this array inside the same object. Copying an AltName would
    // leave the copy's text pointing at the original, so it is filled in place and used in the
    // same scope.
    uint8_t address[16];
};

// Checks one entry and fills in what is to be written. A null value or unknown type is an argument
// error; text that fails the check for its type is ECPKI_E_ALT_NAME.
int alt_name_of(const ecpki_alt_name& n, AltName& a) {
    if (n.value == nullptr) return ECPKI_E_ARGUMENT;
    a.text = n.value;
    a.len = strlen(n.value);
    switch (n.type) {
        case ECPKI_SAN_DNS:
            a.tag = 0x82;
            return dns_name_ok(a.text, a.len, true) ? ECPKI_OK : ECPKI_E_ALT_NAME;
        case ECPKI_SAN_EMAIL:
            a.tag = 0x81;
            return email_ok(a.text, a.len) ? ECPKI_OK : ECPKI_E_ALT_NAME;
        case ECPKI_SAN_URI:
            a.tag = 0x86;
            return uri_ok(a.text, a.len) ? ECPKI_OK : ECPKI_E_ALT_NAME;
        case ECPKI_SAN_IP:
            a.tag = 0x87;
            if (parse_ipv4(a.text, a.len, a.address)) {
                a.len = 4;
            } else if (parse_ipv6(a.text, a.len, a.address)) {
                a.len = 16;
            } else {
                return ECPKI_E_ALT_NAME;
            }
            a.text = reinterpret_cast<const char*>(a.address);
            return ECPKI_OK;
        default:
            return ECPKI_E_ARGUMENT;
    }
}

}  // namespace

extern "C" int ecpki_ext_subject_alt_name(int critical, const ecpki_alt_name* names, size_t count,
                                          unsigned char* out, size_t cap, size_t* out_len) {
    if (!flag_ok(critical) || names == nullptr || count == 0 || !output_arguments_ok(out, cap, out_len))
        return ECPKI_E_ARGUMENT;
    // The entries are checked here and the results dropped; the writer rebuilds them one by one,
    // so no storage grows with count.
    for (size_t i = 0; i < count; ++i) {
        AltName a;
        const int r = alt_name_of(names[i], a);
        if (r != ECPKI_OK) return r;
    }
    return emit([&](Sink& s) {
        extension(s, kSubjectAltName, critical == 1, [&](Sink& v) {
            tlv(v, 0x30, [&](Sink& seq) {
                for (size_t i = 0; i < count; ++i) {
                    AltName a;
                    alt_name_of(names[i], a);
                    seq.element(a.tag, a.text, a.len);
                }
            });
        });
    }, out, cap, out_len);
}

extern "C" int ecpki_ext_crl_distribution_points(const char* const* uris, size_t count, unsigned char* out,
                                                 size_t cap, size_t* out_len) {
    if (uris == nullptr || count == 0 || !output_arguments_ok(out, cap, out_len)) return ECPKI_E_ARGUMENT;
    for (size_t i = 0; i < count; ++i) {
        if (uris[i] == nullptr) return ECPKI_E_ARGUMENT;
        if (!uri_ok(uris[i], strlen(uris[i]))) return ECPKI_E_ALT_NAME;
    }
    // One DistributionPoint per URI: { distributionPoint [0] { fullName [0] { [6] URI } } }.
    return emit([&](Sink& s) {
        // Both [0] layers are constructed, hence 0xA0. The inner one replaces the SEQUENCE tag of
        // GeneralNames, so the URI element follows it directly.
        extension(s, kCrlDistributionPoints, false, [&](Sink& v) {
            tlv(v, 0x30, [&](Sink& points) {
                for (size_t i = 0; i < count; ++i)
                    tlv(points, 0x30, [&](Sink& dp) {
                        tlv(dp, 0xA0, [&](Sink& name) {
                            tlv(name, 0xA0, [&](Sink& full) { full.element(0x86, uris[i], strlen(uris[i])); });
                        });
                    });
            });
        });
    }, out, cap, out_len);
}

// There is no capacity argument: out must have room for 20 bytes.
extern "C" int ecpki_key_identifier(const unsigned char* pub, size_t pub_len, unsigned char* out) {
    if (!raw_key_ok(pub, pub_len) || out == nullptr) return ECPKI_E_ARGUMENT;
    key_id_of_raw(pub, pub_len, out);
    return ECPKI_OK;
}

extern "C" int ecpki_cert_key_identifier_view(const ecpki_cert* cert, unsigned char* out, size_t cap,
                                              size_t* out_len) {
    // Output arguments are checked first, so a bad buffer is reported ahead of a malformed
    // certificate.
    if (!output_arguments_ok(out, cap, out_len)) return ECPKI_E_ARGUMENT;
    uint8_t hashed[kKeyIdLen];
    Bytes id;
    const int r = cert_key_id(cert, hashed, id);
    if (r != ECPKI_OK) return r;
    // The length written follows the certificate's own identifier when it has one, so a caller
    // cannot count on 20 bytes.
    return emit([&](Sink& s) { s.bytes(id.data(), id.size()); }, out, cap, out_len);
}

extern "C" int ecpki_cert_key_identifier(const unsigned char* cert, size_t cert_len, unsigned char* out,
                                         size_t cap, size_t* out_len) {
    if (!output_arguments_ok(out, cap, out_len)) return ECPKI_E_ARGUMENT;
    return with_view(cert, cert_len, [&](const ecpki_cert* v) {
        return ecpki_cert_key_identifier_view(v, out, cap, out_len);
    });
}

extern "C" int ecpki_ext_subject_key_id(const unsigned char* pub, size_t pub_len, unsigned char* out, size_t cap,
                                        size_t* out_len) {
    if (!raw_key_ok(pub, pub_len)) return ECPKI_E_ARGUMENT;
    uint8_t id[kKeyIdLen];
    key_id_of_raw(pub, pub_len, id);
    return ski_extension(Bytes(id), out, cap, out_len);
}

extern "C" int ecpki_ext_subject_key_id_from_cert_view(const ecpki_cert* cert, unsigned char* out, size_t cap,
                                                       size_t* out_len) {
    if (cert == nullptr) return ECPKI_E_ARGUMENT;
    uint8_t id[kKeyIdLen];
    // Hashes the key even if the certificate has a subjectKeyIdentifier, unlike the authority
    // form. The two results differ when that identifier was made another way.
    sha1_of_point(bytes(cert->public_key), id);
    return ski_extension(Bytes(id), out, cap, out_len);
}

extern "C" int ecpki_ext_subject_key_id_from_cert(const unsigned char* cert, size_t cert_len, unsigned char* out,
                                                  size_t cap, size_t* out_len) {
    return with_view(cert, cert_len, [&](const ecpki_cert* v) {
        return ecpki_ext_subject_key_id_from_cert_view(v, out, cap, out_len);
    });
}

// Takes the issuer's own identifier when it has one, so that the new extension matches it byte for
// byte, and hashes the issuer's key otherwise.
extern "C" int ecpki_ext_authority_key_id_view(const ecpki_cert* issuer, unsigned char* out, size_t cap,
                                               size_t* out_len) {
    uint8_t hashed[kKeyIdLen];
    Bytes id;
    const int r = cert_key_id(issuer, hashed, id);
    if (r != ECPKI_OK) return r;
    return aki_extension(id, out, cap, out_len);
}

extern "C" int ecpki_ext_authority_key_id(const unsigned char* issuer_cert, size_t issuer_len, unsigned char* out,
                                          size_t cap, size_t* out_len) {
    return with_view(issuer_cert, issuer_len, [&](const ecpki_cert* v) {
        return ecpki_ext_authority_key_id_view(v, out, cap, out_len);
    });
}

// With a bare key there is no certificate to consult, so the result matches an issuer certificate
// only if its subjectKeyIdentifier is this same SHA-1 hash or is absent.
extern "C" int ecpki_ext_authority_key_id_from_key(const unsigned char* issuer_pub, size_t pub_len,
                                                   unsigned char* out, size_t cap, size_t* out_len) {
    if (!raw_key_ok(issuer_pub, pub_len)) return ECPKI_E_ARGUMENT;
    uint8_t id[kKeyIdLen];
    key_id_of_raw(issuer_pub, pub_len, id);
    return aki_extension(Bytes(id), out, cap, out_len);
}

namespace {

// An extension's identifier (content octets), for finding repeated ones.
struct ExtnId {
    // Points into the caller's input, which must outlive the entry.
    const uint8_t* bytes;
    size_t length;
};

// Orders by length first and then by bytes. The order has no meaning beyond placing equal
// identifiers side by side, and comparing bytes only at equal length keeps memcmp within both.
bool id_before(const ExtnId& a, const ExtnId& b) {
    if (a.length != b.length) return a.length < b.length;
    return memcmp(a.bytes, b.bytes, a.length) < 0;
}

bool same_id(const ExtnId& a, const ExtnId& b) {
    return a.length == b.length && memcmp(a.bytes, b.bytes, a.length) == 0;
}

}  // namespace

extern "C" int ecpki_extensions_join(const unsigned char* exts, size_t exts_len, unsigned char* out, size_t cap,
                                     size_t* out_len) {
    if (exts == nullptr || exts_len == 0 || !output_arguments_ok(out, cap, out_len)) return ECPKI_E_ARGUMENT;
    // Bounds the work before any parsing is done.
    if (exts_len > ECPKI_EXT_JOIN_MAX_BYTES) return ECPKI_E_EXT_LIMIT;
    const Bytes all(exts, exts_len);
    // Each element: SEQUENCE { OBJECT IDENTIFIER, BOOLEAN TRUE OPTIONAL,
    // OCTET STRING }, and no identifier twice. The identifiers are kept for
    // one sort, so that repeats are found in n log n, not by comparing
    // every pair.
    ExtnId ids[ECPKI_EXT_JOIN_MAX_COUNT];
    size_t count = 0;
    der::Reader r(all);
    while (!r.at_end()) {
        der::Element ext, id, flag, value;
        if (!r.next(ext) || ext.tag() != 0x30) return ECPKI_E_MALFORMED;
        // A reader limited to this one extension, so its fields cannot run on into the next.
        der::Reader inner(ext.content(), ext.content() + ext.length);
        if (!inner.next(id) || id.tag() != 0x06 || id.length == 0) return ECPKI_E_MALFORMED;
        // The flag is optional, so it is peeked at first; consuming it blindly would swallow the
        // OCTET STRING of an extension without one.
        if (inner.peek(flag) && flag.tag() == 0x01) {
            // DER: a FALSE flag is left out, never written.
            if (flag.length != 1 || flag.content()[0] != 0xFF) return ECPKI_E_MALFORMED;
            inner.next(flag);
        }
        if (!inner.next(value) || value.tag() != 0x04 || !inner.at_end()) return ECPKI_E_MALFORMED;
        // Tested before the store, so the array may fill completely and one further extension
        // gives the limit error.
        if (count == ECPKI_EXT_JOIN_MAX_COUNT) return ECPKI_E_EXT_LIMIT;
        ids[count++] = ExtnId{id.content(), id.length};
    }
    // Sorts just the identifiers; the extensions themselves keep the order in which the caller
    // supplied them.
    std::sort(ids, ids + count, id_before);
    // After sorting, equal identifiers are neighbours, so one pass is enough. A single extension
    // skips the loop.
    for (size_t i = 1; i < count; ++i)
        if (same_id(ids[i - 1], ids[i])) return ECPKI_E_EXT_DUPLICATE;
    return emit([&](Sink& s) {
        // The input is copied unchanged behind two headers, the explicit [3] tag and the SEQUENCE.
        // Twelve bytes of extensions come out as A3 0E 30 0C followed by those twelve.
        tlv(s, 0xA3, [&](Sink& wrapper) { tlv(wrapper, 0x30, [&](Sink& seq) { seq.bytes(exts, exts_len); }); });
    }, out, cap, out_len);
}
