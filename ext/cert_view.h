// SPDX-License-Identifier: Apache-2.0
// A bounded walk over any RFC 5280 certificate (not only the core's own
// profile): where its fields lie, and the value of one extension. Internal
// to the companion library; every step goes through der::Reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "der/reader.h"

namespace ecpki::ext {

using Bytes = std::span<const uint8_t>;

struct CertView {
    Bytes issuer;      // whole Name element
    Bytes validity;    // whole Validity element
    Bytes subject;     // whole Name element
    Bytes public_key;  // subjectPublicKey BIT STRING value (04 X Y), the unused-bits octet left out
    Bytes extensions;  // content of the Extensions SEQUENCE; empty when there are none
};

namespace detail {

inline bool take(der::Reader& r, uint8_t tag, der::Element& e) {
    return r.peek(e) && e.tag() == tag && r.next(e);
}

}  // namespace detail

// Fills `v` from exactly one Certificate filling `cert`. False when the
// bytes are not one, or a field the view reports is not of its type.
inline bool view_cert(Bytes cert, CertView& v) {
    der::Reader top(cert);
    der::Element e;
    der::Reader certificate, tbs;
    if (!detail::take(top, 0x30, e) || !top.at_end()) return false;
    certificate = der::Reader(e.content(), e.content() + e.length);
    if (!detail::take(certificate, 0x30, e)) return false;
    tbs = der::Reader(e.content(), e.content() + e.length);

    der::Element version;
    if (tbs.peek(version) && version.tag() == 0xA0) tbs.next(version);
    der::Element serial, sig, issuer, validity, subject, spki;
    if (!detail::take(tbs, 0x02, serial) || !detail::take(tbs, 0x30, sig) || !detail::take(tbs, 0x30, issuer) ||
        !detail::take(tbs, 0x30, validity) || !detail::take(tbs, 0x30, subject) || !detail::take(tbs, 0x30, spki))
        return false;

    // SubjectPublicKeyInfo { AlgorithmIdentifier, BIT STRING }
    der::Reader key(spki.content(), spki.content() + spki.length);
    der::Element alg, bits;
    if (!detail::take(key, 0x30, alg) || !detail::take(key, 0x03, bits) || !key.at_end()) return false;
    if (bits.length < 2 || bits.content()[0] != 0) return false;

    // issuerUniqueID [1], subjectUniqueID [2], then extensions [3].
    Bytes extensions;
    for (const uint8_t tag : {uint8_t{0x81}, uint8_t{0xA1}, uint8_t{0x82}, uint8_t{0xA2}}) {
        der::Element unique;
        if (tbs.peek(unique) && unique.tag() == tag) tbs.next(unique);
    }
    if (!tbs.at_end()) {
        der::Element wrapper, seq;
        if (!detail::take(tbs, 0xA3, wrapper) || !tbs.at_end()) return false;
        der::Reader inner(wrapper.content(), wrapper.content() + wrapper.length);
        if (!detail::take(inner, 0x30, seq) || !inner.at_end()) return false;
        extensions = seq.body();
    }
    v.issuer = issuer.whole();
    v.validity = validity.whole();
    v.subject = subject.whole();
    v.public_key = Bytes(bits.content() + 1, bits.length - 1);
    v.extensions = extensions;
    return true;
}

// Looks for the extension `oid` (content octets) among the Extension
// elements of `extensions`. False when they are malformed. Otherwise true,
// with `found` telling whether it is there and, if so, `value` the content
// of its extnValue OCTET STRING and `critical` its flag.
inline bool find_extension(Bytes extensions, Bytes oid, bool& found, Bytes& value, bool& critical) {
    found = false;
    der::Reader all(extensions);
    while (!all.at_end()) {
        der::Element ext, id, flag, octets;
        if (!detail::take(all, 0x30, ext)) return false;
        der::Reader r(ext.content(), ext.content() + ext.length);
        if (!detail::take(r, 0x06, id)) return false;
        bool is_critical = false;
        if (r.peek(flag) && flag.tag() == 0x01) {
            r.next(flag);
            if (flag.length != 1) return false;
            is_critical = flag.content()[0] != 0;
        }
        if (!detail::take(r, 0x04, octets) || !r.at_end()) return false;
        if (!found && id.length == oid.size() && memcmp(id.content(), oid.data(), oid.size()) == 0) {
            found = true;
            value = octets.body();
            critical = is_critical;
        }
    }
    return true;
}

}  // namespace ecpki::ext
