// SPDX-License-Identifier: Apache-2.0
// The one parse of any RFC 5280 certificate (not only the core's own
// profile) into the view of ecpki_ext.h, and the one walk over its
// extensions that the extension reader, the check and the key identifiers
// share. Internal to the companion library; every step goes through
// der::Reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "der/reader.h"
#include "ecpki_ext.h"

namespace ecpki::ext {

using Bytes = std::span<const uint8_t>;

// Fills `view` from exactly one Certificate filling `cert`: the parse that
// ecpki_cert_parse documents, with its results. `view` is untouched unless
// ECPKI_OK.
int parse_cert_result(Bytes cert, ecpki_cert& view);
// The same, true for ECPKI_OK.
bool parse_cert(Bytes cert, ecpki_cert& view);

inline Bytes bytes(const ecpki_bytes& b) { return b.data != nullptr ? Bytes(b.data, b.len) : Bytes(); }

namespace detail {

inline bool take(der::Reader& r, uint8_t tag, der::Element& e) {
    return r.peek(e) && e.tag() == tag && r.next(e);
}

}  // namespace detail

// The pieces of the parse that a revocation list shares with a certificate.
struct Algorithm {
    Bytes whole, oid, params;  // the AlgorithmIdentifier element, its OID's content, its parameters element
};
// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER,
// parameters ANY OPTIONAL }.
bool take_algorithm(der::Reader& r, Algorithm& a);
// A BIT STRING without unused bits: its content after the unused-bits octet.
bool take_octet_bits(der::Reader& r, Bytes& value);
// Name ::= SEQUENCE OF RelativeDistinguishedName, each a non-empty SET OF
// SEQUENCE { type OBJECT IDENTIFIER, value ANY }, every element filled
// exactly.
bool well_formed_name(const der::Element& name);
// ECPKI_SIG_* of a signature algorithm's OID content.
int signature_algorithm_of(Bytes oid);

// The fields the PKCS#12 code reads, from the one parse.
struct CertView {
    Bytes issuer;      // whole Name element
    Bytes validity;    // whole Validity element
    Bytes subject;     // whole Name element
    Bytes public_key;  // subjectPublicKey BIT STRING value (04 X Y), the unused-bits octet left out
    Bytes public_key_bits;  // the whole subjectPublicKey BIT STRING element
    Bytes key_algorithm;    // the whole AlgorithmIdentifier of the SubjectPublicKeyInfo
    Bytes extensions;  // content of the Extensions SEQUENCE; empty when there are none
};

inline bool view_cert(Bytes cert, CertView& v) {
    ecpki_cert c;
    if (!parse_cert(cert, c)) return false;
    // SubjectPublicKeyInfo { AlgorithmIdentifier, BIT STRING }, as the
    // parse found it.
    der::Reader outer(bytes(c.spki)), key;
    der::Element e, alg, bits;
    if (!outer.enter(key, e) || !key.next(alg) || !key.next(bits)) return false;
    v.issuer = bytes(c.issuer);
    v.validity = bytes(c.validity);
    v.subject = bytes(c.subject);
    v.public_key = bytes(c.public_key);
    v.public_key_bits = bits.whole();
    v.key_algorithm = alg.whole();
    v.extensions = bytes(c.extensions);
    return true;
}

struct Extension {
    Bytes oid;  // extnID content octets
    bool critical = false;
    Bytes value;  // extnValue content octets
};

// Reads one Extension element's content: SEQUENCE { extnID, critical
// BOOLEAN OPTIONAL, extnValue OCTET STRING }, filled exactly.
inline bool read_extension(der::Reader r, Extension& out) {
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

// The Extension elements of an Extensions SEQUENCE's content (what
// CertView::extensions holds), every one checked when the list is opened,
// so that whoever reads them agrees on what is malformed.
class ExtensionList {
public:
    // False, leaving the list empty, when an element is malformed.
    bool open(Bytes content) {
        *this = ExtensionList();
        for (der::Reader walk(content); !walk.at_end(); ++count_) {
            der::Reader one;
            der::Element e;
            Extension ext;
            if (!walk.enter(one, e) || e.tag() != 0x30 || !read_extension(one, ext)) {
                count_ = 0;
                return false;
            }
        }
        list_ = der::Reader(content);
        return true;
    }

    size_t count() const { return count_; }

    // Calls f(const Extension&) for each extension in order.
    template <class F>
    void for_each(F f) const {
        der::Reader walk = list_, one;
        for (size_t i = 0; i < count_ && walk.enter(one); ++i) {
            Extension ext;
            if (read_extension(one, ext)) f(ext);
        }
    }

    // Extension `index` (below count()).
    Extension at(size_t index) const {
        Extension found;
        size_t i = 0;
        for_each([&](const Extension& ext) {
            if (i++ == index) found = ext;
        });
        return found;
    }

    // 1 found (the extension in `out`), 0 absent, -1 present more than once,
    // which RFC 5280 4.2 forbids and which leaves no one value to read.
    int find(Bytes oid, Extension& out) const {
        int found = 0;
        for_each([&](const Extension& ext) {
            if (ext.oid.size() != oid.size() || memcmp(ext.oid.data(), oid.data(), oid.size()) != 0) return;
            if (found++ == 0) out = ext;
        });
        return found > 1 ? -1 : found;
    }

private:
    der::Reader list_;
    size_t count_ = 0;
};

}  // namespace ecpki::ext
