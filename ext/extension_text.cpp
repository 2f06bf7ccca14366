// SPDX-License-Identifier: Apache-2.0
// Every extension of RFC 5280 (and the few others real certificates carry)
// decoded into lines of (depth, label, value), in the words `openssl x509
// -text` uses, so that text and structured output come from one walk. Each
// extension's identifier, names and decoder sit together in one table.
#include <algorithm>
#include <cstring>

#include "der/oid.h"
#include "der/reader.h"
#include "ecpki_ext.h"
#include "ext/name_attributes.h"
#include "ext/text_forms.h"
#include "ext/value_text.h"

namespace ecpki::ext {
namespace {

namespace oid = der::oid::text;

// The lines of one value, counted or written. A line's three texts lie one
// after another in the text area, each zero-terminated.
class Lines {
public:
    // With lines_ null, add stores no line, yet the count and the text size still grow.
    // ecpki_extension_lines runs a decoder on such an object first to learn what room it needs.
    Lines() = default;  // counts only
    // Both buffers stay the caller's; the stored lines point into text, so they are valid only as
    // long as it is.
    Lines(ecpki_text_line* lines, size_t max, char* text, size_t cap) : lines_(lines), max_(max), sink_(text, cap), text_(text) {}

    // `label` and `value` are callables bool(TextSink&) that write their
    // text; `sep` goes between them in the line's text.
    template <class Label, class Value>
    bool add(unsigned depth, bool same_line, Label label, const char* sep, Value value) {
        // Offsets are taken around each part, so the lengths leave out the terminating zeros. For
        // CA, a colon and TRUE written from offset 0, the label is at 0 (length 2), the value at 3
        // (length 4), the joined CA:TRUE at 8 (length 7), and the next line starts at 16.
        const size_t l0 = sink_.size();
        if (!label(sink_)) return false;
        const size_t l1 = sink_.size();
        sink_.put('\0');
        const size_t v0 = sink_.size();
        // A writer that fails may leave part of its text in the sink without a counted line. The
        // decoders pass the false on, and the whole result is then dropped.
        if (!value(sink_)) return false;
        const size_t v1 = sink_.size();
        sink_.put('\0');
        const size_t t0 = sink_.size();
        // The writers run a second time for the joined text, so they must give the same text on
        // both calls and keep no state between them. Their results are not tested again, as the
        // first run succeeded.
        label(sink_);
        sink_.put(sep);
        value(sink_);
        const size_t t1 = sink_.size();
        sink_.put('\0');
        // Pointers are formed only where there is an array to hold them; the counting pass has no
        // text to add offsets to.
        if (lines_ != nullptr && count_ < max_)
            lines_[count_] = ecpki_text_line{depth,         same_line ? 1 : 0, text_ + l0, l1 - l0, text_ + v0,
                                             v1 - v0,       text_ + t0,        t1 - t0};
        // Counted even when the line was not stored, so count() tells how many lines are needed.
        ++count_;
        return true;
    }
    size_t count() const { return count_; }
    size_t used() const { return sink_.size(); }

private:
    ecpki_text_line* lines_ = nullptr;
    size_t max_ = 0;
    TextSink sink_;
    char* text_ = nullptr;
    size_t count_ = 0;
};

// Text writers for the lines' parts.
auto text(const char* s) {
    // The pointer is captured, not the characters, so s must stay valid until add returns.
    return [s](TextSink& t) {
        t.put(s);
        return true;
    };
}
const auto kNone = [](TextSink&) { return true; };
auto dotted(Bytes o) {
    return [o](TextSink& t) { return oid_text(o, t); };
}

// A heading: "Permitted:", its items one level deeper.
bool heading(Lines& out, unsigned depth, const char* label) { return out.add(depth, false, text(label), ":", kNone); }

// A non-negative INTEGER's content of up to 63 bits, as decimal.
bool small_number(const der::Element& e, TextSink& t) {
    // Eight octets with the top bit clear leave 63 bits, so v cannot overflow. The last test
    // refuses a needless leading zero: 00 05 fails, while 00 80 is 128. Nothing is written before
    // the tests pass, which lets integer_list and crl_number fall back to hex after a refusal.
    const Bytes b = e.body();
    if (b.empty() || b.size() > 8 || (b[0] & 0x80) != 0 || (b.size() > 1 && b[0] == 0 && (b[1] & 0x80) == 0))
        return false;
    uint64_t v = 0;
    for (const uint8_t c : b) v = v << 8 | c;
    t.number(v);
    return true;
}

// The elements of `seq`'s content, each handed to `each(element, index)`;
// false when one does not fit or `each` fails, or (with `non_empty`) none.
template <class Each>
bool for_each(Bytes content, bool non_empty, Each each) {
    der::Reader r(content);
    size_t i = 0;
    for (; !r.at_end(); ++i) {
        der::Element e;
        // The index starts at 0, and decoders use i > 0 to put later items on the line of the
        // first.
        if (!r.next(e) || !each(e, i)) return false;
    }
    return !non_empty || i > 0;
}

// The one SEQUENCE filling the value, its content to `each`.
template <class Each>
bool sequence_of(Bytes value, bool non_empty, Each each) {
    der::Element seq;
    // seq is filled by the first call, so the order of the two operands matters.
    return only(value, 0x30, seq) && for_each(seq.body(), non_empty, each);
}

// A general name's line: "DNS:a.example".
bool general_name(Lines& out, unsigned depth, bool same_line, const der::Element& e, bool constraint) {
    // A tag without a label fails the whole extension; it is not shown as an unknown name.
    const char* label = general_name_label(e.tag(), constraint);
    if (label == nullptr) return false;
    return out.add(depth, same_line, text(label), general_name_separator(e.tag()),
                   [&](TextSink& t) { return general_name_value(e, constraint, t); });
}

// GeneralNames given as the content of a (possibly implicitly tagged) SEQUENCE.
bool general_names(Lines& out, unsigned depth, Bytes content, bool joined) {
    // With joined, the second and later names continue the first one's line. Without it each name
    // starts its own, as under a heading.
    return for_each(content, true, [&](const der::Element& e, size_t i) {
        return general_name(out, depth, joined && i > 0, e, false);
    });
}

// Named bits of a BIT STRING, one item each.
bool named_bits(Lines& out, const der::Element& bs, const char* const* names, size_t count) {
    const Bytes b = bs.body();
    // The first content octet of a BIT STRING counts the unused bits of the last one, so it is at
    // most 7, and 0 when no octet follows. The empty test also keeps b.size() - 1 below from
    // wrapping.
    if (b.empty() || b[0] > 7 || (b.size() == 1 && b[0] != 0)) return false;
    bool first = true;
    // Bits past the end of the name table are passed over and do not make the value malformed.
    for (size_t i = 0; i < (b.size() - 1) * 8 && i < count; ++i) {
        // Bit 0 is the high bit of the first octet after the count. Content 05 A0 has bits 0 and 2
        // set (A0 is 1010 0000), which for a key usage are Digital Signature and Key Encipherment.
        if ((b[1 + i / 8] & (0x80 >> (i % 8))) == 0) continue;
        if (!out.add(0, !first, kNone, "", text(names[i]))) return false;
        // Tracks the first item shown and not i == 0, since bit 0 may be clear.
        first = false;
    }
    return true;
}

// --- the decoders -------------------------------------------------------

bool basic_constraints(Bytes v, Lines& out) {
    int ca = 0, path = -1;
    if (ecpki_read_basic_constraints(v.data(), v.size(), &ca, &path) != ECPKI_OK) return false;
    if (!out.add(0, false, text("CA"), ":", text(ca != 0 ? "TRUE" : "FALSE"))) return false;
    // A negative path means no pathlen, so a pathlen of 0 still gets its item.
    return path < 0 || out.add(0, true, text("pathlen"), ":", [&](TextSink& t) {
        t.number(static_cast<uint64_t>(path));
        return true;
    });
}

// The position in the table is the bit number, so the order must not change: Certificate Sign is
// entry 5, mask 0x04 of the first octet, and Decipher Only is entry 8, mask 0x80 of the second.
constexpr const char* kKeyUsages[] = {"Digital Signature", "Non Repudiation", "Key Encipherment",
                                      "Data Encipherment", "Key Agreement",   "Certificate Sign",
                                      "CRL Sign",          "Encipher Only",   "Decipher Only"};

bool key_usage(Bytes v, Lines& out) {
    der::Element bs;
    // The 9 is the length of kKeyUsages and must follow it if the table changes, as it bounds the
    // index into the names.
    return only(v, 0x03, bs) && named_bits(out, bs, kKeyUsages, 9);
}

// Ordered by bit number like kKeyUsages; all eight fit in one octet, with SSL Client at mask 0x80
// and Object Signing CA at 0x01.
constexpr const char* kNetscapeTypes[] = {"SSL Client", "SSL Server", "S/MIME", "Object Signing",
                                          "Unused", "SSL CA", "S/MIME CA", "Object Signing CA"};

bool netscape_cert_type(Bytes v, Lines& out) {
    der::Element bs;
    return only(v, 0x03, bs) && named_bits(out, bs, kNetscapeTypes, 8);
}

// No tag is asked for: one element of whatever type that fills the value is shown as text.
bool netscape_comment(Bytes v, Lines& out) {
    der::Element s;
    der::Reader r(v);
    if (!r.next(s) || !r.at_end()) return false;
    return out.add(0, false, kNone, "", [&](TextSink& t) {
        display_text(s, t);
        return true;
    });
}

struct LongPurpose {
    uint8_t last;  // id-kp arc
    const char* name;
};
// Matched on the single octet that follows the id-kp prefix, so the order of the rows does not
// matter.
constexpr LongPurpose kLongPurposes[] = {{1, "TLS Web Server Authentication"}, {2, "TLS Web Client Authentication"},
                                         {3, "Code Signing"},   {4, "E-mail Protection"},
                                         {5, "IPSec End System"}, {6, "IPSec Tunnel"},
                                         {7, "IPSec User"},     {8, "Time Stamping"},
                                         {9, "OCSP Signing"}};

bool purpose_name(Bytes o, TextSink& t) {
    const Bytes kp = oid::key_purpose;
    // The size is compared first, which makes both first(kp.size()) and the octet after it valid
    // to read. A longer identifier under the same prefix goes on to the dotted form.
    if (o.size() == kp.size() + 1 && same(o.first(kp.size()), kp))
        for (const LongPurpose& p : kLongPurposes)
            if (o[kp.size()] == p.last) {
                t.put(p.name);
                return true;
            }
    if (same(o, oid::any_extended_key_usage)) {
        t.put("Any Extended Key Usage");
        return true;
    }
    // A purpose without a name is shown by its dotted number and does not fail the extension.
    return oid_text(o, t);
}

bool extended_key_usage(Bytes v, Lines& out) {
    return sequence_of(v, true, [&](const der::Element& e, size_t i) {
        // The tag is tested before the line is added, so an element that is not an OID makes the
        // whole value malformed.
        return e.tag() == 0x06 &&
               out.add(0, i > 0, kNone, "", [&](TextSink& t) { return purpose_name(e.body(), t); });
    });
}

bool subject_key_id(Bytes v, Lines& out) {
    der::Element id;
    if (!only(v, 0x04, id)) return false;
    return out.add(0, false, kNone, "", [&](TextSink& t) {
        t.hex_colons(id.body(), true);
        return true;
    });
}

bool hex_line(Lines& out, const char* label, Bytes b) {
    return out.add(0, false, text(label), ":", [b](TextSink& t) {
        t.hex_colons(b, true);
        return true;
    });
}

// { [0] keyIdentifier, [1] authorityCertIssuer, [2] serial }, each shown
// when present (a display shows what a certificate holds, even one that
// breaks RFC 5280's both-or-neither rule for the last two).
bool authority_key_id(Bytes v, Lines& out) {
    der::Element seq, e;
    if (!only(v, 0x30, seq)) return false;
    der::Reader r(seq.body());
    // The fields are taken in tag order, and one that is absent leaves the reader for the next
    // test. A repeated or misplaced field is left over and fails at_end().
    if (r.take(0x80, e) && !hex_line(out, "keyid", e.body())) return false;
    if (r.take(0xA1, e) && !general_names(out, 0, e.body(), false)) return false;
    if (r.take(0x82, e)) {
        // The serial's magnitude, as the serialNumber field is shown: a sign
        // octet before a high bit is not part of it.
        Bytes serial = e.body();
        // 00 9A 3C is shown as 9A:3C. A lone 00 stays, and so does the zero of 00 12, where the
        // next octet has no high bit.
        if (serial.size() > 1 && serial[0] == 0x00 && (serial[1] & 0x80) != 0) serial = serial.subspan(1);
        if (!hex_line(out, "serial", serial)) return false;
    }
    return r.at_end();
}

// Also decodes certificateIssuer, whose value is a GeneralNames too. The names are joined on one
// line.
bool alt_names(Bytes v, Lines& out) {
    der::Element seq;
    return only(v, 0x30, seq) && general_names(out, 0, seq.body(), true);
}

bool integer_list(Bytes content, TextSink& t) {
    return for_each(content, true, [&](const der::Element& e, size_t i) {
        if (e.tag() != 0x02) return false;
        if (i > 0) t.put(", ");
        // A refusal leaves nothing in the text, so the hex form can follow directly. Negative
        // numbers, needless leading zeros and numbers of more than 8 octets come here.
        if (!small_number(e, t)) {
            // A number no person counts to, shown as its octets.
            if (e.length == 0) return false;
            t.put("0x");
            for (const uint8_t b : e.body()) t.hex_byte(b, false);
        }
        return true;
    });
}

// The writer reports success whatever display_text makes of the element, so the type of a string
// does not decide whether the extension is malformed.
bool display_line(Lines& out, unsigned depth, const char* label, const der::Element& e) {
    return out.add(depth, false, text(label), ": ", [&](TextSink& t) {
        display_text(e, t);
        return true;
    });
}

// UserNotice { noticeRef { organization, noticeNumbers } OPTIONAL, explicitText OPTIONAL }.
bool user_notice(Lines& out, const der::Element& q) {
    // The tag is tested before the heading, so an element of another type adds no line.
    if (q.tag() != 0x30 || !heading(out, 1, "User Notice")) return false;
    der::Reader r(q.body());
    der::Element ref, e;
    // noticeRef is a SEQUENCE and explicitText a string, so the tag alone tells whether the
    // optional first field is there.
    if (r.take(0x30, ref)) {
        der::Reader rr(ref.body());
        der::Element org, numbers;
        if (!rr.next(org) || !rr.take(0x30, numbers) || !rr.at_end()) return false;
        if (!display_line(out, 2, "Organization", org)) return false;
        size_t count = 0;
        // The count is needed before the line is written, to choose between Number and Numbers. An
        // empty list is allowed here and gets no line; integer_list would refuse it.
        if (!for_each(numbers.body(), false, [&](const der::Element&, size_t) { return ++count, true; })) return false;
        if (count > 0 && !out.add(2, false, text(count == 1 ? "Number" : "Numbers"), ": ",
                                  [&](TextSink& t) { return integer_list(numbers.body(), t); }))
            return false;
    }
    // At the end of the content next fails and no text is shown. An element after the explicit
    // text stays unread and fails the last test.
    if (r.next(e) && !display_line(out, 2, "Explicit Text", e)) return false;
    return r.at_end();
}

// PolicyInformation { policyIdentifier, policyQualifiers SEQUENCE OF
// { policyQualifierId, qualifier } OPTIONAL }.
bool certificate_policies(Bytes v, Lines& out) {
    return sequence_of(v, true, [&](const der::Element& info, size_t) {
        der::Reader r(info.body());
        der::Element id, qualifiers;
        if (info.tag() != 0x30 || !r.take(0x06, id)) return false;
        // Worked out once and captured, as add runs the policy writer twice.
        const bool any = same(id.body(), oid::any_policy);
        const auto policy = [&](TextSink& t) {
            if (!any) return oid_text(id.body(), t);
            t.put("X509v3 Any Policy");
            return true;
        };
        if (!out.add(0, false, text("Policy"), ": ", policy)) return false;
        // Leaving the qualifiers out is valid, but an empty qualifier SEQUENCE is refused by the
        // non-empty walk below.
        if (r.at_end()) return true;
        if (!r.take(0x30, qualifiers) || !r.at_end()) return false;
        return for_each(qualifiers.body(), true, [&](const der::Element& pq, size_t) {
            der::Reader qr(pq.body());
            der::Element qid, q;
            if (pq.tag() != 0x30 || !qr.take(0x06, qid) || !qr.next(q) || !qr.at_end()) return false;
            // Qualifier lines go one level below their policy, so a reader of the lines can tell
            // which policy they belong to.
            if (same(qid.body(), oid::qualifier_cps)) return display_line(out, 1, "CPS", q);
            if (same(qid.body(), oid::qualifier_user_notice)) return user_notice(out, q);
            // The identifier of an unknown qualifier is shown and its content left out, so it does
            // not fail the extension.
            return out.add(1, false, text("Unknown Qualifier"), ": ", dotted(qid.body()));
        });
    });
}

bool policy_mappings(Bytes v, Lines& out) {
    return sequence_of(v, true, [&](const der::Element& m, size_t i) {
        der::Reader r(m.body());
        der::Element issuer, subject;
        if (m.tag() != 0x30 || !r.take(0x06, issuer) || !r.take(0x06, subject) || !r.at_end()) return false;
        // The issuer's policy is the label and the subject's the value, with later pairs
        // continuing the first one's line.
        return out.add(0, i > 0, dotted(issuer.body()), ":", dotted(subject.body()));
    });
}

// GeneralSubtree { base, minimum [0] DEFAULT 0, maximum [1] OPTIONAL }:
// the base is shown, as the bounds are always their defaults in practice.
bool subtrees(Lines& out, const char* title, const der::Element& trees) {
    if (!heading(out, 0, title)) return false;
    // The base is read with the constraint flag set, because an iPAddress in a subtree carries a
    // mask as well as an address.
    return for_each(trees.body(), true, [&](const der::Element& t, size_t) {
        der::Reader r(t.body());
        der::Element base, e;
        if (t.tag() != 0x30 || !r.next(base) || !general_name(out, 1, false, base, true)) return false;
        // Bounds with any content of at least one octet are accepted and not shown.
        // NameConstraints::open is stricter: it refuses a maximum and any minimum other than 0, so
        // a value may be displayed here that the check does not accept.
        if (r.take(0x80, e) && e.length == 0) return false;
        if (r.take(0x81, e) && e.length == 0) return false;
        return r.at_end();
    });
}

bool name_constraints(Bytes v, Lines& out) {
    der::Element seq, e;
    if (!only(v, 0x30, seq)) return false;
    der::Reader r(seq.body());
    // Permitted is tried before excluded, matching the tag order. The reverse order leaves the [0]
    // list unread and fails at_end().
    if (r.take(0xA0, e) && !subtrees(out, "Permitted", e)) return false;
    if (r.take(0xA1, e) && !subtrees(out, "Excluded", e)) return false;
    // The line count can stand for the presence of a list because subtrees adds its heading first
    // and the decoder starts with an empty Lines.
    return r.at_end() && out.count() > 0;  // RFC 5280: at least one of the two
}

bool number_line(Lines& out, bool same_line, const char* label, const der::Element& e) {
    // A number that small_number refuses makes add fail, so a negative or over-long count is
    // reported as malformed and not shown as hex.
    return out.add(0, same_line, text(label), ":", [&](TextSink& t) { return small_number(e, t); });
}

bool policy_constraints(Bytes v, Lines& out) {
    der::Element seq, e;
    if (!only(v, 0x30, seq)) return false;
    der::Reader r(seq.body());
    if (r.take(0x80, e) && !number_line(out, false, "Require Explicit Policy", e)) return false;
    // Continues the first item's line only if there is one; on its own it starts the line.
    if (r.take(0x81, e) && !number_line(out, out.count() > 0, "Inhibit Policy Mapping", e)) return false;
    return r.at_end();
}

bool inhibit_any_policy(Bytes v, Lines& out) {
    der::Element n;
    return only(v, 0x02, n) && out.add(0, false, kNone, "", [&](TextSink& t) { return small_number(n, t); });
}

// Indexed by the bit number of the reason flags and shared by distribution_points and
// issuing_distribution_point. The numbering is not that of reasonCode: Privilege Withdrawn is bit
// 7 here but code 9 there, so reason_code must not use this table.
constexpr const char* kReasons[] = {"Unused",     "Key Compromise",         "CA Compromise",
                                    "Affiliation Changed", "Superseded", "Cessation Of Operation",
                                    "Certificate Hold",    "Privilege Withdrawn", "AA Compromise"};

// DistributionPoint { distributionPoint [0] { fullName [0] |
// nameRelativeToCRLIssuer [1] } OPTIONAL, reasons [1], cRLIssuer [2] }.
bool distribution_points(Bytes v, Lines& out) {
    return sequence_of(v, true, [&](const der::Element& dp, size_t) {
        der::Reader r(dp.body());
        der::Element e;
        if (dp.tag() != 0x30) return false;
        if (r.take(0xA0, e)) {
            der::Element name;
            // The first octet of the content is the inner element's tag. Passing it as the
            // expected tag makes the call check just that one element fills the field; the choice
            // between the two forms follows. The length test comes first, as an empty field has no
            // octet to read.
            if (e.length == 0 || !only(e.body(), *e.content(), name)) return false;
            if (name.tag() == 0xA0) {
                if (!heading(out, 0, "Full Name") || !general_names(out, 1, name.body(), false)) return false;
            } else if (name.tag() == 0xA1) {
                // The [1] tag stands in place of the RDN's SET tag, so the reader is opened on the
                // body, which already holds the attributes.
                if (!heading(out, 0, "Relative Name") ||
                    !out.add(1, false, kNone, "", [&](TextSink& t) { return rdn_text(der::Reader(name.body()), t); }))
                    return false;
            } else {
                return false;
            }
        }
        if (r.take(0x81, e)) {
            if (!heading(out, 0, "Reasons")) return false;
            const Bytes b = e.body();
            // The same rules as in named_bits, repeated because these items lie one level deeper,
            // under their heading.
            if (b.empty() || b[0] > 7 || (b.size() == 1 && b[0] != 0)) return false;
            bool first = true;
            for (size_t i = 0; i < (b.size() - 1) * 8 && i < 9; ++i) {
                if ((b[1 + i / 8] & (0x80 >> (i % 8))) == 0) continue;
                if (!out.add(1, !first, kNone, "", text(kReasons[i]))) return false;
                // The flag changes only after an item has been added, so the first reason shown
                // starts the line even when lower bits are clear.
                first = false;
            }
        }
        // The issuer's names follow the point's own and are listed one to a line.
        if (r.take(0xA2, e) && (!heading(out, 0, "CRL Issuer") || !general_names(out, 1, e.body(), false)))
            return false;
        return r.at_end();
    });
}

// An identifier's name from a table, else its dotted text.
struct Named {
    std::span<const uint8_t> oid;
    const char* name;
};
// N comes from the array itself, so a row can be added to a table without changing a count
// elsewhere.
template <size_t N>
bool named_oid(const Named (&table)[N], Bytes o, TextSink& t) {
    for (const Named& n : table)
        if (same(o, n.oid)) {
            t.put(n.name);
            return true;
        }
    return oid_text(o, t);
}

constexpr Named kMethods[] = {{oid::access_ocsp, "OCSP"},
                               {oid::access_ca_issuers, "CA Issuers"},
                               {oid::access_time_stamping, "AD Time Stamping"},
                               {oid::access_ca_repository, "CA Repository"}};

// AccessDescription { accessMethod, accessLocation }: "OCSP - URI:...".
bool information_access(Bytes v, Lines& out) {
    return sequence_of(v, true, [&](const der::Element& ad, size_t) {
        der::Reader r(ad.body());
        der::Element method, location;
        if (ad.tag() != 0x30 || !r.take(0x06, method) || !r.next(location) || !r.at_end()) return false;
        // Looked up before the line is begun, so a location of an unknown kind fails without
        // adding text, and the writer below can use gn without a null test.
        const char* gn = general_name_label(location.tag(), false);
        if (gn == nullptr) return false;
        const auto label = [&](TextSink& t) { return named_oid(kMethods, method.body(), t); };
        // The line's label is the access method, so the location's own label and separator go into
        // the value.
        return out.add(0, false, label, " - ", [&](TextSink& t) {
            t.put(gn);
            t.put(general_name_separator(location.tag()));
            return general_name_value(location, false, t);
        });
    });
}

constexpr Named kPersonalData[] = {{oid::date_of_birth, "dateOfBirth"},
                                           {oid::place_of_birth, "placeOfBirth"},
                                           {oid::gender, "gender"},
                                           {oid::country_of_citizenship, "countryOfCitizenship"},
                                           {oid::country_of_residence, "countryOfResidence"}};

// Attribute { type, values SET OF value }: "dateOfBirth: 19700101000000Z".
bool directory_attributes(Bytes v, Lines& out) {
    return sequence_of(v, true, [&](const der::Element& a, size_t) {
        der::Reader r(a.body());
        der::Element type, values;
        if (a.tag() != 0x30 || !r.take(0x06, type) || !r.take(0x31, values) || !r.at_end()) return false;
        const auto label = [&](TextSink& t) {
            // The attribute table is tried first, then kPersonalData, then the dotted form, so an
            // unknown attribute type is still shown.
            if (const Attribute* known = attribute_by_oid(type.body())) {
                t.put(known->keyword);
                return true;
            }
            return named_oid(kPersonalData, type.body(), t);
        };
        return out.add(0, false, label, ": ", [&](TextSink& t) {
            // The values of the SET share one line, parted by commas. An attribute with an empty
            // SET makes the extension malformed.
            return for_each(values.body(), true, [&](const der::Element& e, size_t i) {
                if (i > 0) t.put(", ");
                if (e.tag() == 0x18 && !e.body().empty()) {  // GeneralizedTime: its digits
                    for (const uint8_t c : e.body())
                        if (!is_visible_ascii(c)) return false;
                    // Copied as it stands; this decoder does not turn it into the month-name form
                    // that time_text gives.
                    t.put(e.content(), e.length);
                } else {
                    display_text(e, t);
                }
                return true;
            });
        });
    });
}

bool tls_feature(Bytes v, Lines& out) {
    return sequence_of(v, true, [&](const der::Element& e, size_t i) {
        if (e.tag() != 0x02) return false;
        return out.add(0, i > 0, kNone, "", [&](TextSink& t) {
            const Bytes b = e.body();
            // The two named features are told by a one-octet content, 05 or 11 in hex. Other
            // numbers are shown in decimal, and the extension fails if small_number refuses one.
            if (b.size() == 1 && b[0] == 5) t.put("status_request");
            else if (b.size() == 1 && b[0] == 17) t.put("status_request_v2");
            else return small_number(e, t);
            return true;
        });
    });
}

// Reads a big-endian 16-bit length and the bytes it covers.
bool tls_vector(Bytes& in, Bytes& item) {
    // With two octets assured here, the subtraction below cannot wrap. Input 00 03 AA BB CC DD
    // gives an item of AA BB CC and leaves DD in the input; with fewer than 3 octets after the
    // length it fails and both spans stay as they were.
    if (in.size() < 2) return false;
    const size_t n = static_cast<size_t>(in[0] << 8 | in[1]);
    if (in.size() - 2 < n) return false;
    // Taken before the input is moved on, since the offset counts from the old start.
    item = in.subspan(2, n);
    in = in.subspan(2 + n);
    return true;
}

// SignedCertificateTimestampList (RFC 6962 3.3), in an OCTET STRING: for
// each timestamp its version and log ID.
bool sct_list(Bytes v, Lines& out) {
    der::Element os;
    if (!only(v, 0x04, os)) return false;
    Bytes rest = os.body(), list;
    // The outer length must cover the rest of the OCTET STRING exactly, and a list with no
    // timestamp is refused.
    if (!tls_vector(rest, list) || !rest.empty() || list.empty()) return false;
    while (!list.empty()) {
        Bytes sct;
        // Moves list past this timestamp at once, so the loop advances even where the version is
        // unknown and the body is skipped. The empty test makes sct[0] readable.
        if (!tls_vector(list, sct) || sct.empty()) return false;
        if (!heading(out, 0, "Signed Certificate Timestamp")) return false;
        if (sct[0] != 0) {  // a later version: its layout is not known
            if (!out.add(1, false, text("Version"), ": ", [&](TextSink& t) {
                    t.put("unknown (0x");
                    t.hex_byte(sct[0], false);
                    t.put(')');
                    return true;
                }))
                return false;
            continue;
        }
        // v1: version, log ID (32), timestamp (8), extensions, hash and
        // signature algorithms, signature.
        Bytes body = sct.subspan(1), ext, sig;
        // Covers the 32 octets of the log ID and the 8 of the timestamp, so that first(32) and
        // subspan(40) stay within the span.
        if (body.size() < 32 + 8) return false;
        const Bytes log_id = body.first(32);
        body = body.subspan(40);
        // The two octets required after the extensions are the hash and signature algorithms,
        // which are stepped over next.
        if (!tls_vector(body, ext) || body.size() < 2) return false;
        body = body.subspan(2);
        // The signature must end the timestamp exactly. It is checked for length only, and neither
        // it nor the timestamp's time is shown.
        if (!tls_vector(body, sig) || !body.empty()) return false;
        if (!out.add(1, false, text("Version"), ": ", text("v1 (0x0)"))) return false;
        if (!out.add(1, false, text("Log ID"), ": ", [&](TextSink& t) {
                t.hex_colons(log_id, true);
                return true;
            }))
            return false;
    }
    return true;
}

// A GeneralizedTime "YYYYMMDDHHMMSSZ" as openssl prints times, "Nov 27
// 20:23:42 2006 GMT"; another form as its characters.
bool time_text(const der::Element& e, TextSink& t) {
    const Bytes b = e.body();
    if (b.empty() || !std::all_of(b.begin(), b.end(), [](uint8_t c) { return is_visible_ascii(c); })) return false;
    // The 14 digits and the Z are tested before any digit is used as a number. For
    // 20061127202342Z, b[4] and b[5] are 1 and 1, so the month is 11 and the name is Nov.
    const bool digits = b.size() == 15 && b[14] == 'Z' &&
                        std::all_of(b.begin(), b.begin() + 14, [](uint8_t c) { return is_digit(static_cast<char>(c)); });
    const int month = digits ? (b[4] - '0') * 10 + (b[5] - '0') : 0;
    // Another form has month 0 and leaves here as plain characters. The range test also guards the
    // index into kMonths; day, hour, minute and second are printed without a range check.
    if (month < 1 || month > 12) {
        t.put(b.data(), b.size());
        return true;
    }
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    t.put(kMonths[month - 1]);
    t.put(' ');
    // A leading zero of the day becomes a space, so day 05 is shown as a space and 5 and the text
    // keeps its width.
    t.put(b[6] == '0' ? ' ' : static_cast<char>(b[6]));
    t.put(static_cast<char>(b[7]));
    t.put(' ');
    t.put(b.data() + 8, 2);
    t.put(':');
    t.put(b.data() + 10, 2);
    t.put(':');
    t.put(b.data() + 12, 2);
    t.put(' ');
    t.put(b.data(), 4);
    t.put(" GMT");
    return true;
}

// { notBefore [0] GeneralizedTime OPTIONAL, notAfter [1] OPTIONAL }, which
// older CA certificates still carry.
bool private_key_usage_period(Bytes v, Lines& out) {
    der::Element seq, e;
    if (!only(v, 0x30, seq)) return false;
    der::Reader r(seq.body());
    // The writer refers to e, which the next take overwrites. That works because add has run the
    // writer to the end before it returns.
    if (r.take(0x80, e) &&
        !out.add(0, false, text("Not Before"), ": ", [&](TextSink& t) { return time_text(e, t); }))
        return false;
    // Joins the Not Before item when there is one, and otherwise starts the line.
    if (r.take(0x81, e) &&
        !out.add(0, out.count() > 0, text("Not After"), ": ", [&](TextSink& t) { return time_text(e, t); }))
        return false;
    return r.at_end();
}

// ---- Revocation list and entry extensions ----------------------------------

// cRLNumber, deltaCRLIndicator: an INTEGER, decimal up to 63 bits, else the
// hex of its octets as openssl writes long numbers.
bool crl_number(Bytes v, Lines& out) {
    der::Element e;
    // Negative and empty numbers are refused here, so the hex form below is left for those over 8
    // octets or with a needless leading zero.
    if (!only(v, 0x02, e) || e.length == 0 || (e.content()[0] & 0x80) != 0) return false;
    return out.add(0, false, kNone, "", [&](TextSink& t) {
        if (small_number(e, t)) return true;
        t.hex_colons(e.body(), true);
        return true;
    });
}

// reasonCode: ENUMERATED, its title ("Key Compromise").
bool reason_code(Bytes v, Lines& out) {
    der::Element e;
    // The length test makes the single content octet readable, and a code that gets no title below
    // is refused as malformed.
    if (!only(v, 0x0A, e) || e.length != 1) return false;
    const char* title = ecpki_crl_reason_name(e.content()[0], 1);
    return title != nullptr && out.add(0, false, kNone, "", text(title));
}

bool invalidity_date(Bytes v, Lines& out) {
    der::Element e;
    // Only the tag of a GeneralizedTime is accepted; within it, time_text falls back to the plain
    // characters for forms it does not rearrange.
    return only(v, 0x18, e) && out.add(0, false, kNone, "", [&](TextSink& t) { return time_text(e, t); });
}

bool hold_instruction(Bytes v, Lines& out) {
    static constexpr uint8_t kArc[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x02};  // 1.2.840.10040.2
    // Indexed by the last arc, 1 to 3. The null entry fills slot 0, which the range test below
    // keeps from being used.
    static constexpr const char* kNames[] = {nullptr, "Hold Instruction None", "Hold Instruction Call Issuer",
                                             "Hold Instruction Reject"};
    der::Element e;
    if (!only(v, 0x06, e) || e.length == 0) return false;
    const Bytes o = e.body();
    // The size is compared first, so std::equal reads no further than o and back() is the one
    // octet after the prefix.
    if (o.size() == sizeof kArc + 1 && std::equal(kArc, kArc + sizeof kArc, o.begin()) && o.back() >= 1 &&
        o.back() <= 3)
        return out.add(0, false, kNone, "", text(kNames[o.back()]));
    return out.add(0, false, kNone, "", dotted(o));
}

// issuingDistributionPoint { distributionPoint [0], onlyContainsUserCerts
// [1], onlyContainsCACerts [2], onlySomeReasons [3], indirectCRL [4],
// onlyContainsAttributeCerts [5] }.
bool issuing_distribution_point(Bytes v, Lines& out) {
    der::Element seq, e;
    if (!only(v, 0x30, seq)) return false;
    der::Reader r(seq.body());
    if (r.take(0xA0, e)) {
        der::Element name;
        // The same reading of the name field as in distribution_points: the length test first,
        // then the inner tag taken from the content.
        if (e.length == 0 || !only(e.body(), *e.content(), name)) return false;
        if (name.tag() == 0xA0) {
            if (!heading(out, 0, "Full Name") || !general_names(out, 1, name.body(), false)) return false;
        } else if (name.tag() != 0xA1 || !heading(out, 0, "Relative Name") ||
                   !out.add(1, false, kNone, "", [&](TextSink& t) { return rdn_text(der::Reader(name.body()), t); })) {
            return false;
        }
    }
    // An absent flag counts as success. A present one must be one octet long: 0 is accepted
    // without a line, and another value adds the title as a line of its own with no value.
    const auto flag = [&](uint8_t tag, const char* title) {
        if (!r.take(tag, e)) return true;
        if (e.length != 1) return false;
        return e.content()[0] == 0 || out.add(0, false, text(title), "", kNone);
    };
    // Each call moves the shared reader, so the calls must stay in tag order; the reasons [3] are
    // read between these flags and the last two.
    if (!flag(0x81, "Only User Certificates") || !flag(0x82, "Only CA Certificates")) return false;
    if (r.take(0x83, e)) {
        const Bytes b = e.body();
        if (b.empty() || b[0] > 7 || (b.size() == 1 && b[0] != 0) || !heading(out, 0, "Only Some Reasons"))
            return false;
        bool first = true;
        for (size_t i = 0; i < (b.size() - 1) * 8 && i < 9; ++i) {
            if ((b[1 + i / 8] & (0x80 >> (i % 8))) == 0) continue;
            if (!out.add(1, !first, kNone, "", text(kReasons[i]))) return false;
            first = false;
        }
    }
    // A field that is unknown, repeated or out of order is still unread after these calls and
    // fails at_end().
    return flag(0x84, "Indirect CRL") && flag(0x85, "Only Attribute Certificates") && r.at_end();
}

// The decoder function is called twice on the same value, so its output must depend on nothing but
// that value and the lines it has added itself.
struct Decoder {
    std::span<const uint8_t> oid;
    const char* name;
    const char* title;
    bool (*decode)(Bytes value, Lines& out);
};

// The search takes the first row that matches, so an identifier should have one row. A new
// extension needs a row with its identifier, two names and decoder. Extensions with the same
// syntax share a decoder, as the CRL distribution points and the freshest CRL do.
constexpr Decoder kDecoders[] = {
    {oid::basic_constraints, "basicConstraints", "X509v3 Basic Constraints", basic_constraints},
    {oid::key_usage, "keyUsage", "X509v3 Key Usage", key_usage},
    {oid::extended_key_usage, "extendedKeyUsage", "X509v3 Extended Key Usage", extended_key_usage},
    {oid::subject_key_identifier, "subjectKeyIdentifier", "X509v3 Subject Key Identifier", subject_key_id},
    {oid::private_key_usage_period, "privateKeyUsagePeriod", "X509v3 Private Key Usage Period",
     private_key_usage_period},
    {oid::authority_key_identifier, "authorityKeyIdentifier", "X509v3 Authority Key Identifier", authority_key_id},
    {oid::subject_alt_name, "subjectAltName", "X509v3 Subject Alternative Name", alt_names},
    {oid::issuer_alt_name, "issuerAltName", "X509v3 Issuer Alternative Name", alt_names},
    {oid::certificate_policies, "certificatePolicies", "X509v3 Certificate Policies", certificate_policies},
    {oid::policy_mappings, "policyMappings", "X509v3 Policy Mappings", policy_mappings},
    {oid::name_constraints, "nameConstraints", "X509v3 Name Constraints", name_constraints},
    {oid::policy_constraints, "policyConstraints", "X509v3 Policy Constraints", policy_constraints},
    {oid::inhibit_any_policy, "inhibitAnyPolicy", "X509v3 Inhibit Any Policy", inhibit_any_policy},
    {oid::crl_distribution_points, "cRLDistributionPoints", "X509v3 CRL Distribution Points", distribution_points},
    {oid::freshest_crl, "freshestCRL", "X509v3 Freshest CRL", distribution_points},
    {oid::authority_info_access, "authorityInfoAccess", "Authority Information Access", information_access},
    {oid::subject_info_access, "subjectInfoAccess", "Subject Information Access", information_access},
    {oid::subject_directory_attributes, "subjectDirectoryAttributes", "X509v3 Subject Directory Attributes",
     directory_attributes},
    {oid::tls_feature, "tlsFeature", "TLS Feature", tls_feature},
    {oid::sct_list, "ctSCTList", "CT Precertificate SCTs", sct_list},
    {oid::netscape_cert_type, "nsCertType", "Netscape Cert Type", netscape_cert_type},
    {oid::netscape_comment, "nsComment", "Netscape Comment", netscape_comment},
    {oid::crl_number, "crlNumber", "X509v3 CRL Number", crl_number},
    {oid::delta_crl_indicator, "deltaCRL", "X509v3 Delta CRL Indicator", crl_number},
    {oid::issuing_distribution_point, "issuingDistributionPoint", "X509v3 Issuing Distribution Point",
     issuing_distribution_point},
    {oid::reason_code, "CRLReason", "X509v3 CRL Reason Code", reason_code},
    {oid::invalidity_date, "invalidityDate", "Invalidity Date", invalidity_date},
    {oid::certificate_issuer, "certificateIssuer", "X509v3 Certificate Issuer", alt_names},
    {oid::hold_instruction_code, "holdInstructionCode", "Hold Instruction Code", hold_instruction},
};

// The whole identifier must match, so one that merely begins like a known one gives null.
const Decoder* decoder_of(Bytes o) {
    for (const Decoder& d : kDecoders)
        if (same(o, d.oid)) return &d;
    return nullptr;
}

}  // namespace
}  // namespace ecpki::ext

using namespace ecpki;

extern "C" const char* ecpki_extension_name(const unsigned char* oid, size_t oid_len, int form) {
    // The form is checked before the search, so an unknown form gives null and is not taken as a
    // request for the title.
    if (oid == nullptr || (form != ECPKI_EXT_NAME_SHORT && form != ECPKI_EXT_NAME_TITLE)) return nullptr;
    const ext::Decoder* d = ext::decoder_of(ext::Bytes(oid, oid_len));
    if (d == nullptr) return nullptr;
    // The string belongs to the static table, so the caller must not free it.
    return form == ECPKI_EXT_NAME_SHORT ? d->name : d->title;
}

extern "C" int ecpki_extension_lines(const unsigned char* oid, size_t oid_len, const unsigned char* value,
                                     size_t value_len, ecpki_text_line* lines, size_t max_lines, size_t* line_count,
                                     char* text, size_t text_cap, size_t* text_len) {
    // A null buffer is accepted when its size is 0, so a caller can pass no buffers at all to ask
    // for the sizes.
    if (oid == nullptr || (value == nullptr && value_len != 0) || line_count == nullptr || text_len == nullptr ||
        (lines == nullptr && max_lines != 0) || (text == nullptr && text_cap != 0))
        return ECPKI_E_ARGUMENT;
    const ext::Decoder* d = ext::decoder_of(ext::Bytes(oid, oid_len));
    if (d == nullptr) return ECPKI_E_EXT_UNKNOWN;
    const ext::Bytes v(value, value_len);
    ext::Lines count;
    // The first pass decodes fully without output. On a malformed value line_count and text_len
    // are left as the caller had them.
    if (!d->decode(v, count)) return ECPKI_E_MALFORMED;
    *line_count = count.count();
    *text_len = count.used();
    // The needed sizes are stored before this test and neither buffer has been written yet, so
    // after ECPKI_E_ROOM the caller can allocate that much and call again.
    if (count.count() > max_lines || count.used() > text_cap) return ECPKI_E_ROOM;
    ext::Lines write(lines, max_lines, text, text_cap);
    // The result is not tested, because the same decoder has just succeeded on the same value and
    // both buffers are known to be large enough.
    d->decode(v, write);
    return ECPKI_OK;
}
