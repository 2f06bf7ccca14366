// SPDX-License-Identifier: Apache-2.0
// Structured readers of extension values: GeneralNames, key purposes and
// key identifiers.
#include "ext/ext_parse.h"

#include <cstring>

namespace ecpki::ext {
namespace {

// The accepted range runs from 0x20 (space) to 0x7E (tilde), so NUL, other control octets and
// octets with the high bit set are refused. An empty span passes, so read_general_name accepts a
// string form of no octets.
bool printable_ascii(std::span<const uint8_t> s) {
    for (const uint8_t c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// One whole Name element: SEQUENCE OF SET OF SEQUENCE { OID, value }.
bool well_formed_name(std::span<const uint8_t> whole) {
    // The nested readers follow the nesting of the encoding, and an inner one must be used up
    // before the next outer step. A Name with no RDNs (30 00) passes, because the outer loop does
    // not run.
    der::Reader outer(whole), rdns, rdn, atv;
    der::Element e, type, value;
    if (!outer.enter(rdns, e) || e.tag() != 0x30 || !outer.at_end()) return false;
    while (!rdns.at_end()) {
        // Without the length test an empty SET would pass, since the inner loop would not run for
        // it.
        if (!rdns.enter(rdn, e) || e.tag() != 0x31 || e.length == 0) return false;
        while (!rdn.at_end()) {
            // The value's own tag is not looked at, so an attribute of an unusual string type
            // still counts as well formed.
            if (!rdn.enter(atv, e) || e.tag() != 0x30 || !atv.next(type) || type.tag() != 0x06 ||
                type.length == 0 || !atv.next(value) || !atv.at_end())
                return false;
        }
    }
    return true;
}

}  // namespace

bool read_general_name(der::Reader& r, GeneralName& out, bool in_constraint) {
    der::Element e;
    // The top two bits of a tag are its class, and 0x80 is context-specific. A dNSName's 0x82
    // gives number 2, primitive; a directoryName's 0xA4 gives number 4 with the constructed bit
    // 0x20 set.
    if (!r.next(e) || (e.tag() & 0xC0) != 0x80) return false;
    const uint8_t number = e.tag() & 0x1F;
    const bool constructed = (e.tag() & 0x20) != 0;
    if (number > kRegisteredId) return false;
    // Both fields are set before the form is checked, so out may describe a refused name and is to
    // be used only after a true return.
    out.type = number;
    out.value = e.body();
    switch (number) {
        case kRfc822Name:
        case kDnsName:
        case kUri: return !constructed && printable_ascii(e.body());
        case kIpAddress:
            if (constructed) return false;
            return in_constraint ? (e.length == 8 || e.length == 32) : (e.length == 4 || e.length == 16);
        case kDirectoryName: {
            // [4] EXPLICIT Name
            der::Reader inner(e.body());
            der::Element name;
            if (!constructed || !inner.next(name) || !inner.at_end() || !well_formed_name(name.whole())) return false;
            out.value = name.whole();
            return true;
        }
        case kRegisteredId: return !constructed && e.length > 0;
        default: return constructed;  // otherName, x400Address, ediPartyName: SEQUENCE-like
    }
}

bool GeneralNames::open(std::span<const uint8_t> value) {
    *this = GeneralNames();
    der::Reader outer(value), list;
    der::Element e;
    if (!outer.enter(list, e) || e.tag() != 0x30 || !outer.at_end() || list.at_end()) return false;
    size_t n = 0;
    // The check walks a copy, so list still stands at the first name when it is stored for
    // for_each. Storing comes after the last name has passed, so a failed open leaves the object
    // reset.
    for (der::Reader walk = list; !walk.at_end(); ++n) {
        GeneralName g;
        if (!read_general_name(walk, g, false)) return false;
    }
    list_ = list;
    count_ = n;
    return true;
}

bool KeyPurposes::open(std::span<const uint8_t> value) {
    *this = KeyPurposes();
    der::Reader outer(value), list;
    der::Element e;
    if (!outer.enter(list, e) || e.tag() != 0x30 || !outer.at_end() || list.at_end()) return false;
    // Tags are checked here on a copy; has() relies on this and compares bodies without looking at
    // tags again.
    for (der::Reader walk = list; !walk.at_end();)
        if (!walk.next(e) || e.tag() != 0x06 || e.length == 0) return false;
    list_ = list;
    return true;
}

// A plain comparison of content octets. anyExtendedKeyUsage gets no special meaning, so a caller
// that accepts it must ask for it as well.
bool KeyPurposes::has(std::span<const uint8_t> oid) const {
    der::Element e;
    for (der::Reader walk = list_; !walk.at_end() && walk.next(e);)
        if (der::same(e.body(), oid)) return true;
    return false;
}

bool read_subject_key_id(std::span<const uint8_t> value, std::span<const uint8_t>& id) {
    der::Reader r(value);
    der::Element e;
    if (!r.next(e) || e.tag() != 0x04 || !r.at_end()) return false;
    // An empty OCTET STRING (04 00) is accepted and gives an empty id.
    id = e.body();
    return true;
}

bool read_authority_key_id(std::span<const uint8_t> value, std::span<const uint8_t>& id) {
    der::Reader outer(value), r;
    der::Element e;
    if (!outer.enter(r, e) || e.tag() != 0x30 || !outer.at_end()) return false;
    // Cleared before the optional fields are read, so a value without [0] does not leave the
    // caller's old id in place.
    id = {};
    bool issuer = false, serial = false;
    // The fields are tried in tag order. One that is out of order or unknown stays unread, and the
    // final at_end() test then refuses the value.
    if (r.peek(e) && e.tag() == 0x80) {
        r.next(e);
        id = e.body();
    }
    if (r.peek(e) && e.tag() == 0xA1) {
        r.next(e);
        issuer = true;
    }
    if (r.peek(e) && e.tag() == 0x82) {
        r.next(e);
        serial = true;
    }
    return r.at_end() && issuer == serial;
}

}  // namespace ecpki::ext

namespace ecpki::ext {
namespace {

// GeneralSubtrees: a non-empty SEQUENCE OF GeneralSubtree, each with a
// base, and a minimum of 0 at most.
bool valid_subtrees(der::Reader list) {
    // The reader is taken by value, so the caller's own stays at the first subtree for the later
    // for_each.
    if (list.at_end()) return false;
    while (!list.at_end()) {
        der::Reader one;
        der::Element e;
        GeneralName base;
        if (!list.enter(one, e) || e.tag() != 0x30 || !read_general_name(one, base, true)) return false;
        if (one.peek(e) && e.tag() == 0x80) {
            // minimum: only its default, 0, is allowed
            if (!one.next(e) || e.length != 1 || e.content()[0] != 0) return false;
        }
        // A maximum [1] would still be unread here, so this test is also what refuses it.
        if (!one.at_end()) return false;
    }
    return true;
}

}  // namespace

bool NameConstraints::open(std::span<const uint8_t> value) {
    *this = NameConstraints();
    der::Reader outer(value), r;
    der::Element e;
    if (!outer.enter(r, e) || e.tag() != 0x30 || !outer.at_end() || r.at_end()) return false;
    if (r.peek(e) && e.tag() == 0xA0) {
        r.enter(permitted_);
        if (!valid_subtrees(permitted_)) return false;
    }
    if (r.peek(e) && e.tag() == 0xA1) {
        r.enter(excluded_);
        if (!valid_subtrees(excluded_)) return false;
    }
    return r.at_end();
}

}  // namespace ecpki::ext

namespace ecpki::ext {
namespace {

// A non-negative INTEGER's content as a small count.
bool small_count(der::Element e, int& out) {
    if (e.length == 0 || (e.content()[0] & 0x80) != 0) return false;
    uint32_t v = 0;
    for (uint32_t i = 0; i < e.length; ++i) {
        // Once above 255, v is pinned to 256, so a long INTEGER cannot wrap round to a small
        // count. 01 00 gives 256 and is reported as 255; 00 05 gives 5.
        v = v > 255 ? 256 : (v << 8) | e.content()[i];
    }
    out = v > 255 ? 255 : static_cast<int>(v);
    return true;
}

}  // namespace

bool CertificatePolicies::open(std::span<const uint8_t> value) {
    *this = CertificatePolicies();
    der::Reader outer(value), list;
    der::Element e;
    if (!outer.enter(list, e) || e.tag() != 0x30 || !outer.at_end() || list.at_end()) return false;
    while (!list.at_end()) {
        der::Reader info;
        der::Element id, qualifiers;
        if (!list.enter(info, e) || e.tag() != 0x30 || !info.next(id) || id.tag() != 0x06 || id.length == 0) return false;
        // Qualifiers need only be a single SEQUENCE that ends the entry; their content is not
        // examined here.
        if (!info.at_end() && (!info.next(qualifiers) || qualifiers.tag() != 0x30 || !info.at_end())) return false;
        // Tested before the store, so a 17th policy is refused instead of being written past the
        // end of ids_.
        if (count_ == kMaxPolicies) return false;
        for (size_t i = 0; i < count_; ++i)
            if (der::same(ids_[i], id.body())) return false;
        ids_[count_++] = id.body();
    }
    return true;
}

bool PolicyMappings::open(std::span<const uint8_t> value) {
    *this = PolicyMappings();
    der::Reader outer(value), list;
    der::Element e;
    if (!outer.enter(list, e) || e.tag() != 0x30 || !outer.at_end() || list.at_end()) return false;
    while (!list.at_end()) {
        der::Reader pair;
        der::Element from, to;
        if (!list.enter(pair, e) || e.tag() != 0x30 || !pair.next(from) || !pair.next(to) || !pair.at_end() ||
            from.tag() != 0x06 || to.tag() != 0x06 || from.length == 0 || to.length == 0 || count_ == kMaxPolicies)
            return false;
        issuer_[count_] = from.body();
        // Both arrays share count_, so it goes up with the second store; raising it earlier would
        // split a pair over two slots.
        subject_[count_++] = to.body();
    }
    return true;
}

bool read_policy_constraints(std::span<const uint8_t> value, int& require_explicit, int& inhibit_mapping) {
    der::Reader outer(value), r;
    der::Element e;
    require_explicit = inhibit_mapping = -1;
    if (!outer.enter(r, e) || e.tag() != 0x30 || !outer.at_end() || r.at_end()) return false;
    // An absent field keeps the -1 set above, while one that is present but negative or empty
    // fails the whole value.
    if (r.peek(e) && e.tag() == 0x80 && (!r.next(e) || !small_count(e, require_explicit))) return false;
    if (r.peek(e) && e.tag() == 0x81 && (!r.next(e) || !small_count(e, inhibit_mapping))) return false;
    return r.at_end();
}

bool read_inhibit_any_policy(std::span<const uint8_t> value, int& skip) {
    der::Reader r(value);
    der::Element e;
    // small_count comes last, so skip is written only when the tag and the end of the value have
    // been checked.
    return r.next(e) && e.tag() == 0x02 && r.at_end() && small_count(e, skip);
}

}  // namespace ecpki::ext
