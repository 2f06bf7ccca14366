// SPDX-License-Identifier: Apache-2.0
// The full check of a certificate against its issuer's certificate: form,
// names, the issuer's constraints, critical extensions, the signature
// (through the core) and the validity periods; and the RFC 5280 comparison
// of names that it uses.
#include <cstdint>
#include <cstring>

#include "der/reader.h"
#include "ecpki.h"
#include "ecpki_ext.h"
#include "ext/ec_key.h"
#include "ext/ext_reader.h"
#include "ext/link.h"
#include "ext/path.h"

namespace ecpki::ext {
namespace {

using Bytes = std::span<const uint8_t>;

using der::same;

// ---- Names -----------------------------------------------------------------

struct Attribute {
    Bytes type;  // OBJECT IDENTIFIER content
    uint8_t tag = 0;
    Bytes value;  // value content
};

// Name ::= SEQUENCE OF RelativeDistinguishedName; the reader is left over
// the RDNs.
bool open_name(Bytes name, der::Reader& rdns) {
    der::Reader outer(name);
    der::Element e;
    return outer.enter(rdns, e) && e.tag() == 0x30 && outer.at_end();
}

// RelativeDistinguishedName ::= SET SIZE (1..MAX) OF AttributeTypeAndValue.
bool next_rdn(der::Reader& rdns, der::Reader& attributes) {
    der::Element e;
    return rdns.enter(attributes, e) && e.tag() == 0x31 && e.length > 0;
}

// AttributeTypeAndValue ::= SEQUENCE { type OBJECT IDENTIFIER, value ANY }.
bool next_attribute(der::Reader& attributes, Attribute& out) {
    der::Reader r;
    der::Element e, type, value;
    if (!attributes.enter(r, e) || e.tag() != 0x30) return false;
    if (!r.next(type) || type.tag() != 0x06 || type.length == 0 || !r.next(value) || !r.at_end()) return false;
    out = {type.body(), value.tag(), value.body()};
    return true;
}

// Every RDN and attribute of the Name is well formed; counts its RDNs.
bool valid_name(Bytes name, size_t& rdn_count) {
    der::Reader rdns, attributes;
    if (!open_name(name, rdns)) return false;
    for (rdn_count = 0; !rdns.at_end(); ++rdn_count) {
        if (!next_rdn(rdns, attributes)) return false;
        Attribute a;
        while (!attributes.at_end())
            if (!next_attribute(attributes, a)) return false;
    }
    return true;
}

bool is_text_type(uint8_t tag) {
    // UTF8String, PrintableString, TeletexString, IA5String
    return tag == 0x0C || tag == 0x13 || tag == 0x14 || tag == 0x16;
}

bool is_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A text value as RFC 4518 prepares it, as far as ASCII goes: leading and
// trailing white space dropped, inner runs of it one space, letters in
// lower case. Yields one character at a time, -1 at the end.
class Folded {
public:
    explicit Folded(Bytes v) : p_(v.data()), end_(v.data() + v.size()) {
        while (p_ != end_ && is_space(*p_)) ++p_;
    }
    int next() {
        if (p_ == end_) return -1;
        if (is_space(*p_)) {
            while (p_ != end_ && is_space(*p_)) ++p_;
            return p_ == end_ ? -1 : ' ';
        }
        const uint8_t c = *p_++;
        return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

bool same_attribute(const Attribute& a, const Attribute& b) {
    if (!same(a.type, b.type)) return false;
    if (!is_text_type(a.tag) || !is_text_type(b.tag)) return a.tag == b.tag && same(a.value, b.value);
    Folded fa(a.value), fb(b.value);
    for (;;) {
        const int ca = fa.next(), cb = fb.next();
        if (ca != cb) return false;
        if (ca < 0) return true;
    }
}

// Every attribute of one RDN has its equal in the other.
bool attributes_within(der::Reader from, der::Reader in) {
    while (!from.at_end()) {
        Attribute a, b;
        next_attribute(from, a);
        bool found = false;
        for (der::Reader walk = in; !found && !walk.at_end();) {
            next_attribute(walk, b);
            found = same_attribute(a, b);
        }
        if (!found) return false;
    }
    return true;
}

size_t attribute_count(der::Reader r) {
    size_t n = 0;
    for (Attribute a; !r.at_end() && next_attribute(r, a);) ++n;
    return n;
}

enum class NameMatch { Equal, Different, Malformed };

NameMatch compare_names(Bytes a, Bytes b) {
    size_t na = 0, nb = 0;
    if (!valid_name(a, na) || !valid_name(b, nb)) return NameMatch::Malformed;
    if (na != nb) return NameMatch::Different;
    der::Reader rdns_a, rdns_b, ra, rb;
    open_name(a, rdns_a);
    open_name(b, rdns_b);
    while (!rdns_a.at_end()) {
        next_rdn(rdns_a, ra);
        next_rdn(rdns_b, rb);
        // Sets compared both ways, so that a repeated attribute cannot stand
        // in for a missing one.
        if (attribute_count(ra) != attribute_count(rb) || !attributes_within(ra, rb) || !attributes_within(rb, ra))
            return NameMatch::Different;
    }
    return NameMatch::Equal;
}

// ---- Times -----------------------------------------------------------------

struct Validity {
    ecpki_time not_before = 0, not_after = 0;
};

// The Validity element, read as ecpki_validity_decode reads it.
bool read_validity(Bytes whole, Validity& v) {
    return ecpki_validity_decode(whole.data(), whole.size(), &v.not_before, &v.not_after) == ECPKI_OK;
}

// ---- Extensions the check reads ------------------------------------------

constexpr uint8_t kBasicConstraints[] = {0x55, 0x1D, 0x13};
constexpr uint8_t kKeyUsage[] = {0x55, 0x1D, 0x0F};

// Extensions the check understands (RFC 5280 4.2.1): those it applies
// (basicConstraints, keyUsage) and those that constrain nothing in one link
// (the key identifiers, the alternative names, extendedKeyUsage, whose
// purpose is the caller's to test).
bool known_extension(Bytes oid) {
    if (oid.size() != 3 || oid[0] != 0x55 || oid[1] != 0x1D) return false;
    switch (oid[2]) {
        case 0x0E:  // subjectKeyIdentifier
        case 0x0F:  // keyUsage
        case 0x11:  // subjectAltName
        case 0x12:  // issuerAltName
        case 0x13:  // basicConstraints
        case 0x23:  // authorityKeyIdentifier
        case 0x25:  // extendedKeyUsage
            return true;
        default: return false;
    }
}

struct BasicConstraints {
    bool present = false;
    bool ca = false;
    int path_length = -1;  // none
};

// basicConstraints as ecpki_read_basic_constraints reads it, so that what
// the check takes is what a caller who reads the certificate sees.
bool read_basic_constraints(const ParsedCert& cert, BasicConstraints& bc) {
    Extension ext;
    const int n = cert.find(kBasicConstraints, ext);
    if (n < 0) return false;
    if (n == 0) return true;
    bc.present = true;
    int ca = 0;
    if (ecpki_read_basic_constraints(ext.value.data(), ext.value.size(), &ca, &bc.path_length) != ECPKI_OK)
        return false;
    bc.ca = ca != 0;
    return true;
}

struct KeyUsage {
    bool present = false;
    bool key_cert_sign = false;
};

// keyUsage as ecpki_read_key_usage reads it.
bool read_key_usage(const ParsedCert& cert, KeyUsage& ku) {
    Extension ext;
    const int n = cert.find(kKeyUsage, ext);
    if (n < 0) return false;
    if (n == 0) return true;
    ku.present = true;
    unsigned bits = 0;
    if (ecpki_read_key_usage(ext.value.data(), ext.value.size(), &bits) != ECPKI_OK) return false;
    ku.key_cert_sign = (bits & ECPKI_KU_KEY_CERT_SIGN) != 0;
    return true;
}

bool has_unknown_critical(const ParsedCert& cert) {
    bool found = false;
    cert.for_each([&](const Extension& ext) { found = found || (ext.critical && !known_extension(ext.oid)); });
    return found;
}

// ---- The check -------------------------------------------------------------

struct Side {
    ParsedCert cert;
    Validity validity;
    BasicConstraints basic;
    KeyUsage usage;
};

// Step 1 for one certificate: everything the later steps read is well formed.
bool read_side(const ecpki_cert& view, Side& side) {
    size_t rdns = 0;
    if (!side.cert.adopt(view)) return false;
    const ecpki_cert& v = side.cert.view();
    return valid_name(bytes(v.issuer), rdns) && rdns > 0 && valid_name(bytes(v.subject), rdns) &&
           read_validity(bytes(v.validity), side.validity) && read_basic_constraints(side.cert, side.basic) &&
           read_key_usage(side.cert, side.usage);
}

int check(const ecpki_cert& cert, const ecpki_cert& issuer, ecpki_time at, unsigned intermediates,
          unsigned flags) {
    Side c, i;
    // The parse has held the two signature algorithms equal.
    if (!read_side(cert, c)) return ECPKI_E_CHECK_BAD_CERT;
    if (!read_side(issuer, i)) return ECPKI_E_CHECK_BAD_ISSUER_CERT;

    if (compare_names(bytes(cert.issuer), bytes(issuer.subject)) != NameMatch::Equal)
        return ECPKI_E_CHECK_ISSUER_MISMATCH;
    if (!i.basic.ca) return ECPKI_E_CHECK_ISSUER_NOT_CA;
    if (i.usage.present && !i.usage.key_cert_sign) return ECPKI_E_CHECK_NO_KEY_CERT_SIGN;
    // The certificate counts only as the caller counts it: as the target
    // of a path it is no intermediate.
    PathLength length(SIZE_MAX);
    length.limit(i.basic.path_length);
    if (!length.take(intermediates)) return ECPKI_E_CHECK_PATH_LENGTH;
    if (has_unknown_critical(c.cert)) return ECPKI_E_CHECK_UNKNOWN_CRITICAL;
    if (has_unknown_critical(i.cert)) return ECPKI_E_CHECK_ISSUER_UNKNOWN_CRITICAL;

    const int verified = verify_signature(cert, issuer);
    if (verified != ECPKI_OK) return verified;

    if ((flags & ECPKI_CHECK_NO_TIME) == 0) {
        if (at < c.validity.not_before) return ECPKI_E_CHECK_NOT_YET_VALID;
        if (at > c.validity.not_after) return ECPKI_E_CHECK_EXPIRED;
        if (at < i.validity.not_before) return ECPKI_E_CHECK_ISSUER_NOT_YET_VALID;
        if (at > i.validity.not_after) return ECPKI_E_CHECK_ISSUER_EXPIRED;
    }
    return ECPKI_OK;
}

}  // namespace
}  // namespace ecpki::ext

using namespace ecpki::ext;

extern "C" ECPKI_EXT_API int ecpki_check_cert_view(const ecpki_cert* cert, const ecpki_cert* issuer, ecpki_time at,
                                                   unsigned intermediates, unsigned flags) {
    if (cert == nullptr || issuer == nullptr || (flags & ~ECPKI_CHECK_NO_TIME) != 0) return ECPKI_E_ARGUMENT;
    return check(*cert, *issuer, at, intermediates, flags);
}

extern "C" ECPKI_EXT_API int ecpki_check_cert(const unsigned char* cert, size_t cert_len, const unsigned char* issuer,
                                              size_t issuer_len, ecpki_time at, unsigned intermediates,
                                              unsigned flags) {
    if (cert == nullptr || issuer == nullptr || (flags & ~ECPKI_CHECK_NO_TIME) != 0) return ECPKI_E_ARGUMENT;
    ecpki_cert c, i;
    if (!parse_cert(Bytes(cert, cert_len), c)) return ECPKI_E_CHECK_BAD_CERT;
    if (!parse_cert(Bytes(issuer, issuer_len), i)) return ECPKI_E_CHECK_BAD_ISSUER_CERT;
    return check(c, i, at, intermediates, flags);
}

extern "C" ECPKI_EXT_API int ecpki_name_equal(const unsigned char* a, size_t a_len, const unsigned char* b,
                                              size_t b_len) {
    if (a == nullptr || b == nullptr) return ECPKI_E_ARGUMENT;
    switch (compare_names({a, a_len}, {b, b_len})) {
        case NameMatch::Equal: return ECPKI_OK;
        case NameMatch::Different: return ECPKI_E_CHECK_ISSUER_MISMATCH;
        case NameMatch::Malformed: break;
    }
    return ECPKI_E_MALFORMED;
}
