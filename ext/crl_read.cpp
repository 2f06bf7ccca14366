// SPDX-License-Identifier: Apache-2.0
// Revocation lists read: the one parse of a CertificateList into the view,
// its entries stepped through or looked up (by binary search over an index
// of entry offsets), its PEM form, and the names of the reason codes.
#include <algorithm>
#include <cstring>

#include "der/oid.h"
#include "der/reader.h"
#include "ecpki_ext.h"
#include "ext/cert_view.h"
#include "ext/crl.h"
#include "ext/pem_text.h"
#include "ext/time_der.h"

namespace ecpki::ext::crl {

using der::same;
namespace oid = der::oid::text;

namespace {

// Empty content becomes a null pointer, which is what lets later code test for a field's presence
// by its data pointer alone.
ecpki_bytes span_of(Bytes b) { return {b.empty() ? nullptr : b.data(), b.size()}; }

// A time element at the cursor.
int take_time(der::Reader& r, int64_t& t) {
    der::Element e;
    // The two tags are UTCTime and GeneralizedTime. Peeking first means that an element of another
    // kind is not consumed.
    if (!r.peek(e) || (e.tag() != 0x17 && e.tag() != 0x18)) return ECPKI_E_MALFORMED;
    r.next(e);
    return time_element(e, t);
}

// An extension value that must be exactly one element of `tag`.
bool only(Bytes value, uint8_t tag, der::Element& e) {
    // Anything after the one element makes the value unacceptable, not just a wrong tag.
    der::Reader r(value);
    return r.take(tag, e) && r.at_end();
}

// The Extensions SEQUENCE inside an [0] wrapper (the list's) or bare (an
// entry's): non-empty, every element well formed, no identifier twice.
bool open_extensions(const der::Element& seq, ExtensionList& list) {
    if (seq.tag() != 0x30 || seq.length == 0 || !list.open(seq.body())) return false;
    bool twice = false;
    size_t i = 0;
    list.for_each([&](const Extension& a) {
        size_t j = 0;
        list.for_each([&](const Extension& b) {
            // Only elements after the outer one are compared, so no extension meets itself. Of
            // three extensions, the first is held against the second and third, the second against
            // the third.
            if (j++ > i && same(a.oid, b.oid)) twice = true;
        });
        ++i;
    });
    return !twice;
}

// GeneralNames: a non-empty SEQUENCE of context-tagged names.
bool general_names(Bytes value) {
    der::Element seq, e;
    // The names are checked for their tag class only; their contents are not read.
    if (!only(value, 0x30, seq) || seq.length == 0) return false;
    for (der::Reader r(seq.body()); !r.at_end();)
        if (!r.next(e) || (e.tag() & 0xC0) != 0x80) return false;
    return true;
}

// A BOOLEAN [n] IMPLICIT of one octet.
bool implicit_true(const der::Element& e) { return e.length == 1 && e.content()[0] != 0; }

// issuingDistributionPoint (RFC 5280 5.2.5).
bool read_distribution_point(Bytes value, ecpki_crl& v) {
    der::Element seq, e;
    if (!only(value, 0x30, seq)) return false;
    der::Reader r(seq.body());
    // Set before the fields are read, so it records that the extension was there even when every
    // flag in it stays clear.
    v.has_distribution_point = 1;
    int last = -1;
    while (!r.at_end()) {
        if (!r.next(e)) return false;
        const int n = e.tag() & 0x1F;
        // The fields must come in rising tag order, each at most once: [1] then [4] passes, [4]
        // then [1] or a second [1] does not. Starting last at -1 lets [0] through as the first.
        if ((e.tag() & 0xC0) != 0x80 || n <= last || n > 5) return false;
        last = n;
        if (n == 0) {
            // The distribution point's name is checked for form only and not stored in the view.
            if (e.tag() != 0xA0 || e.length == 0) return false;
            continue;
        }
        if (n == 3) {
            // The first octet of a BIT STRING counts the unused bits of its last octet, so it
            // cannot exceed 7. Which reasons are named is not kept, since ecpki_crl_check refuses
            // a list limited to some of them.
            if (e.tag() != 0x83 || e.length == 0 || e.content()[0] > 7) return false;
            v.only_some_reasons = 1;
            continue;
        }
        if (e.tag() != (0x80 | n) || e.length != 1) return false;
        const int set = implicit_true(e) ? 1 : 0;
        if (n == 1) v.only_user_certs = set;
        if (n == 2) v.only_ca_certs = set;
        // Combined by OR because parse reads the entries first and may already have set indirect
        // from a certificateIssuer extension; an explicit FALSE here must not clear that.
        if (n == 4) v.indirect |= set;
        if (n == 5) v.only_attribute_certs = set;
    }
    // The three restrictions exclude one another. ecpki_crl_cert_status depends on this when it
    // decides the scope from only_ca_certs.
    return v.only_user_certs + v.only_ca_certs + v.only_attribute_certs <= 1;
}

// The list's extensions: the known ones read, the others' criticality kept.
bool read_list_extensions(const ExtensionList& list, ecpki_crl& v) {
    // The walk is not cut short after an error, so each branch starts from the ok it was handed:
    // one failure sticks and later values are no longer read.
    bool ok = true;
    list.for_each([&](const Extension& x) {
        der::Element e;
        if (same(x.oid, oid::crl_number)) {
            // A non-negative INTEGER of at most 20 octets (RFC 5280 5.2.3).
            ok = ok && only(x.value, 0x02, e) && minimal_integer(e.body()) && (e.content()[0] & 0x80) == 0 &&
                 e.length <= 21;
            if (ok) v.crl_number = span_of(e.body());
        } else if (same(x.oid, oid::delta_crl_indicator)) {
            ok = ok && only(x.value, 0x02, e) && minimal_integer(e.body()) && (e.content()[0] & 0x80) == 0;
            // A recorded base number is what makes ecpki_crl_check refuse the list as a delta;
            // parsing alone accepts it.
            if (ok) v.delta_base = span_of(e.body());
        } else if (same(x.oid, oid::authority_key_identifier)) {
            size_t len = 0;
            // No buffer is passed, so the call serves for form and length, and only
            // ECPKI_E_MALFORMED counts as a failure.
            ok = ok && ecpki_read_key_id(x.value.data(), x.value.size(), 1, nullptr, 0, &len) != ECPKI_E_MALFORMED;
            // The keyIdentifier [0] is the first field when present.
            der::Element seq, id;
            // The identifier is located a second time so that the view can point into the list
            // itself instead of holding a copy.
            if (ok && len > 0 && only(x.value, 0x30, seq)) {
                der::Reader r(seq.body());
                if (r.next(id) && id.tag() == 0x80) v.authority_key_id = span_of(id.body());
            }
        } else if (same(x.oid, oid::issuing_distribution_point)) {
            ok = ok && read_distribution_point(x.value, v);
        } else if (same(x.oid, oid::issuer_alt_name)) {
            ok = ok && general_names(x.value);
        } else if (same(x.oid, oid::freshest_crl) || same(x.oid, oid::authority_info_access)) {
            // Pointers to other lists and to the issuer: nothing to apply.
            ok = ok && only(x.value, 0x30, e);
        } else if (x.critical) {
            // Not a parse error: such a list can still be displayed and searched, while
            // ecpki_crl_check refuses to accept it.
            v.unknown_critical = 1;
        }
    });
    return ok;
}

// RFC 5280 5.3.1's codes; 7 is unassigned.
bool known_reason(int r) { return r >= 0 && r <= 10 && r != 7; }

}  // namespace

// Reads one element of the given tag with a length of up to four octets, for the list, its signed
// part and its entries. content covers the inside only, whole the header as well, and r is left
// just behind the element.
bool take_wide(der::Reader& r, uint8_t tag, der::Reader& content, Bytes& whole) {
    const uint8_t* start = r.pos();
    uint8_t t = 0, first = 0;
    if (!r.byte(t) || t != tag || !r.byte(first)) return false;
    size_t len = first;
    if (first >= 0x80) {
        const size_t count = first & 0x7F;
        // A count of 0 would be the indefinite form, which DER forbids.
        if (count == 0 || count > 4) return false;
        len = 0;
        for (size_t i = 0; i < count; ++i) {
            uint8_t b = 0;
            // DER wants the shortest length: 82 01 90 gives (1 << 8) | 0x90 = 400, whereas 82 00
            // 90 is refused here for its leading zero and 81 7F below because it fits the short
            // form.
            if (!r.byte(b) || (i == 0 && b == 0)) return false;
            len = (len << 8) | b;
        }
        if (len < 0x80) return false;
    }
    const uint8_t* body = r.pos();
    // Tested before body + len is used, so a length beyond the input never becomes the end of a
    // reader.
    if (!r.skip(len)) return false;
    content = der::Reader(body, body + len);
    whole = Bytes(start, static_cast<size_t>(body + len - start));
    return true;
}

bool minimal_integer(Bytes v) {
    if (v.empty()) return false;
    if (v.size() == 1) return true;
    // The first nine bits must not all be equal. 00 80 (128) and FF 7F (-129) pass; 00 7F and FF
    // 80 are refused because 7F and 80 alone state the same values.
    return !(v[0] == 0x00 && (v[1] & 0x80) == 0) && !(v[0] == 0xFF && (v[1] & 0x80) != 0);
}

// Orders serials by their value as signed integers. The sorted flag, the index, the search and the
// order check of ecpki_crl_make all rest on this one order, so a change must suit every one of
// them. Both arguments are expected to be minimal.
int compare_serial(Bytes a, Bytes b) {
    // An empty serial sorts before all others, which keeps the order consistent when serial_at
    // finds nothing.
    if (a.empty() || b.empty()) return a.empty() ? (b.empty() ? 0 : -1) : 1;
    const bool na = (a[0] & 0x80) != 0, nb = (b[0] & 0x80) != 0;
    if (na != nb) return na ? -1 : 1;
    // Of two minimal encodings of one sign, the longer is the farther from zero.
    if (a.size() != b.size()) return ((a.size() < b.size()) != na) ? -1 : 1;
    // With sign and length equal, plain octet order is numeric order in two's complement too: FE
    // (-2) comes before FF (-1).
    return memcmp(a.data(), b.data(), a.size());
}

// Reads the entry at the cursor and leaves r just behind it. The result may be half filled on
// failure, so it counts only with ECPKI_OK. flags gathers findings over many entries and may be
// null for a caller that does not need them.
int read_entry(der::Reader& r, const uint8_t* base, int version, ecpki_crl_entry& entry, EntryFlags* flags) {
    entry = ecpki_crl_entry{};
    // Taken before the entry is entered, so it names the entry's first octet and can serve later
    // as a cursor.
    entry.offset = static_cast<size_t>(r.pos() - base);
    entry.reason = ECPKI_CRL_REASON_NONE;
    der::Reader seq;
    der::Element e, serial;
    if (!r.enter(seq, e) || e.tag() != 0x30 || !seq.take(0x02, serial) || !minimal_integer(serial.body()))
        return ECPKI_E_MALFORMED;
    entry.serial = span_of(serial.body());
    if (const int rc = take_time(seq, entry.revoked_at); rc != ECPKI_OK) return rc;
    // Extensions are optional, so an entry may end after its date.
    if (seq.at_end()) return ECPKI_OK;
    der::Element exts;
    ExtensionList list;
    // Extensions need a version 2 list and must be the entry's last element.
    if (version < 2 || !seq.next(exts) || !seq.at_end() || !open_extensions(exts, list)) return ECPKI_E_MALFORMED;
    entry.extensions = span_of(exts.body());
    int rc = ECPKI_OK;
    list.for_each([&](const Extension& x) {
        der::Element v;
        // The walk cannot be stopped from inside, so after a failure the remaining extensions are
        // passed over and the first error is kept.
        if (rc != ECPKI_OK) return;
        if (same(x.oid, oid::reason_code)) {
            if (!only(x.value, 0x0A, v) || v.length != 1 || !known_reason(v.content()[0])) rc = ECPKI_E_MALFORMED;
            else entry.reason = v.content()[0];
        } else if (same(x.oid, oid::invalidity_date)) {
            // Only GeneralizedTime is accepted here, unlike the revocation date, which may use
            // either time type.
            if (!only(x.value, 0x18, v)) {
                rc = ECPKI_E_MALFORMED;
                return;
            }
            rc = time_element(v, entry.invalidity_date);
            entry.has_invalidity_date = rc == ECPKI_OK;
        } else if (same(x.oid, oid::certificate_issuer)) {
            if (!general_names(x.value)) rc = ECPKI_E_MALFORMED;
            // An entry naming its own certificate issuer makes parse mark the whole list as
            // indirect.
            if (flags != nullptr) flags->certificate_issuer = true;
        } else if (same(x.oid, oid::hold_instruction_code)) {
            if (!only(x.value, 0x06, v) || v.length == 0) rc = ECPKI_E_MALFORMED;
        } else if (x.critical && flags != nullptr) {
            flags->unknown_critical = true;
        }
    });
    return rc;
}

// Reads just the serial at an entry offset, which is all that sorting and searching need. An
// offset out of range or not leading to a serial gives an empty span, which ecpki_crl_find reports
// as a bad index.
Bytes serial_at(const ecpki_crl& crl, size_t offset) {
    if (offset >= crl.revoked.len) return {};
    der::Reader r(crl.revoked.data + offset, crl.revoked.data + crl.revoked.len), seq;
    der::Element e, serial;
    if (!r.enter(seq, e) || !seq.take(0x02, serial) || serial.length == 0) return {};
    return serial.body();
}

namespace {

// Checks structure only and verifies no signature. The spans in v point into der, so that buffer
// must outlive the view. On failure v is partly filled and must not be used.
int parse(Bytes der, ecpki_crl& v) {
    v = ecpki_crl{};
    if (der.size() > ECPKI_CRL_MAX_DER) return ECPKI_E_CRL_LIMIT;
    der::Reader top(der), list, tbs;
    Bytes whole, tbs_whole;
    // No octets may follow the list. Once the signed part has been taken, the list reader stands
    // at the outer algorithm, where the end of this function resumes.
    if (!take_wide(top, 0x30, list, whole) || !top.at_end() || !take_wide(list, 0x30, tbs, tbs_whole))
        return ECPKI_E_MALFORMED;
    v.der = span_of(whole);
    v.tbs = span_of(tbs_whole);

    // version INTEGER OPTIONAL: v2 (1) when present.
    v.version = 1;
    der::Element e;
    // The version is optional, so it is recognised by its INTEGER tag. When present its value must
    // be 1, as a version 1 list leaves the field out.
    if (tbs.peek(e) && e.tag() == 0x02) {
        tbs.next(e);
        if (e.length != 1 || e.content()[0] != 1) return ECPKI_E_MALFORMED;
        v.version = 2;
    }
    Algorithm signature;
    der::Element issuer;
    if (!take_algorithm(tbs, signature) || !tbs.take(0x30, issuer) || !name_well_formed(issuer))
        return ECPKI_E_MALFORMED;
    v.signature_algorithm_id = span_of(signature.whole);
    v.signature_algorithm_oid = span_of(signature.oid);
    v.signature_parameters = span_of(signature.params);
    // The outcome is not tested here, so a list signed with an unrecognised algorithm can still be
    // viewed.
    v.signature_algorithm = signature_algorithm_id(signature.oid);
    v.issuer = span_of(issuer.whole());
    if (const int rc = take_time(tbs, v.this_update); rc != ECPKI_OK) return rc;
    // nextUpdate is optional and told from what follows by its time tag. Without it
    // has_next_update stays 0, and ecpki_crl_check refuses the list unless times are ignored.
    if (tbs.peek(e) && (e.tag() == 0x17 || e.tag() == 0x18)) {
        if (const int rc = take_time(tbs, v.next_update); rc != ECPKI_OK) return rc;
        v.has_next_update = 1;
    }

    // revokedCertificates SEQUENCE OF RevokedCertificate OPTIONAL: absent
    // rather than empty when nothing is revoked, though an empty one is read.
    if (!tbs.at_end() && *tbs.pos() == 0x30) {
        der::Reader entries;
        Bytes entries_whole;
        if (!take_wide(tbs, 0x30, entries, entries_whole)) return ECPKI_E_MALFORMED;
        // The zero point of all entry offsets. It must equal the start of v.revoked, because the
        // later functions add their offsets to that pointer.
        const uint8_t* base = entries.pos();
        v.revoked = {entries.remaining() == 0 ? nullptr : base, entries.remaining()};
        // Holds until a serial fails to exceed the one before it, so duplicates clear it as well
        // and an empty list counts as sorted.
        v.sorted = 1;
        Bytes previous;
        EntryFlags flags;
        // Every entry is read in full here once, so a malformed one fails the whole list instead
        // of surfacing in a later lookup.
        while (!entries.at_end()) {
            ecpki_crl_entry entry;
            if (const int rc = read_entry(entries, base, v.version, entry, &flags); rc != ECPKI_OK) return rc;
            const Bytes serial(entry.serial.data, entry.serial.len);
            // previous is empty only before the first entry, since read_entry refuses an empty
            // serial.
            if (!previous.empty() && compare_serial(previous, serial) >= 0) v.sorted = 0;
            previous = serial;
            ++v.entry_count;
        }
        if (flags.unknown_critical) v.unknown_critical = 1;
        if (flags.certificate_issuer) v.indirect = 1;
    }

    // crlExtensions [0] EXPLICIT Extensions OPTIONAL, v2 only.
    if (!tbs.at_end()) {
        der::Element wrapper, seq;
        ExtensionList exts;
        // The wrapper must be the last element of the signed part.
        if (v.version < 2 || !tbs.take(0xA0, wrapper) || !tbs.at_end()) return ECPKI_E_MALFORMED;
        der::Reader inner(wrapper.body());
        if (!inner.next(seq) || !inner.at_end() || !open_extensions(seq, exts) || !read_list_extensions(exts, v))
            return ECPKI_E_MALFORMED;
        v.extensions = span_of(seq.body());
    }

    Algorithm outer;
    Bytes value;
    // The outer identifier lies outside the signed octets, so it must be identical to the signed
    // one; otherwise it could name another algorithm unnoticed.
    if (!take_algorithm(list, outer) || !same(outer.whole, signature.whole) || !take_octet_bits(list, value) ||
        !list.at_end())
        return ECPKI_E_MALFORMED;
    v.signature_value = span_of(value);
    return ECPKI_OK;
}

// Serves the extensions of a list and of an entry alike. The content is opened anew on each call,
// so a caller may step the index up from 0 until ECPKI_E_NO_EXTENSION.
int extension_at(const ecpki_bytes& content, size_t index, ecpki_extension* ext) {
    if (ext == nullptr) return ECPKI_E_ARGUMENT;
    ExtensionList list;
    if (content.data == nullptr || !list.open(Bytes(content.data, content.len)) || index >= list.count())
        return ECPKI_E_NO_EXTENSION;
    const Extension x = list.at(index);
    *ext = ecpki_extension{x.oid.data(), x.oid.size(), x.critical ? 1 : 0, x.value.data(), x.value.size()};
    return ECPKI_OK;
}

struct Reason {
    int code;
    const char* name;
    const char* title;
};
// Looked up by code and not by position, because 7 has no row: removeFromCRL, code 8, stands at
// position 7.
constexpr Reason kReasons[] = {
    {ECPKI_CRL_REASON_UNSPECIFIED, "unspecified", "Unspecified"},
    {ECPKI_CRL_REASON_KEY_COMPROMISE, "keyCompromise", "Key Compromise"},
    {ECPKI_CRL_REASON_CA_COMPROMISE, "cACompromise", "CA Compromise"},
    {ECPKI_CRL_REASON_AFFILIATION_CHANGED, "affiliationChanged", "Affiliation Changed"},
    {ECPKI_CRL_REASON_SUPERSEDED, "superseded", "Superseded"},
    {ECPKI_CRL_REASON_CESSATION_OF_OPERATION, "cessationOfOperation", "Cessation Of Operation"},
    {ECPKI_CRL_REASON_CERTIFICATE_HOLD, "certificateHold", "Certificate Hold"},
    {ECPKI_CRL_REASON_REMOVE_FROM_CRL, "removeFromCRL", "Remove From CRL"},
    {ECPKI_CRL_REASON_PRIVILEGE_WITHDRAWN, "privilegeWithdrawn", "Privilege Withdrawn"},
    {ECPKI_CRL_REASON_AA_COMPROMISE, "aACompromise", "AA Compromise"},
};

bool same_ascii_case(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        // Folds only A to Z, so the outcome does not depend on the locale.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(*a) != lower(*b)) return false;
    }
    // Equal only if both strings ended together, so "key" does not match "keyCompromise".
    return *a == *b;
}

}  // namespace
}  // namespace ecpki::ext::crl

using namespace ecpki::ext;
using ecpki::ext::crl::Bytes;

// The caller's view is replaced only on success and keeps its former content otherwise. Its spans
// point into crl, which must stay in place as long as the view is used.
extern "C" int ecpki_crl_parse(const unsigned char* crl, size_t crl_len, ecpki_crl* view) {
    if (crl == nullptr || view == nullptr) return ECPKI_E_ARGUMENT;
    ecpki_crl v;
    const int rc = crl::parse(Bytes(crl, crl_len), v);
    if (rc == ECPKI_OK) *view = v;
    return rc;
}

// Takes DER or PEM and writes DER. Through offset the lists of one PEM text can be read one after
// another. It moves only on success, so after ECPKI_E_ROOM the same call can be repeated with the
// size found in out_len.
extern "C" int ecpki_read_crl(const unsigned char* data, size_t len, size_t* offset, unsigned char* out, size_t cap,
                              size_t* out_len) {
    if ((data == nullptr && len != 0) || out_len == nullptr || (out == nullptr && cap != 0)) return ECPKI_E_ARGUMENT;
    const size_t start = offset != nullptr ? *offset : 0;
    if (start > len) return ECPKI_E_ARGUMENT;
    ecpki_crl view;
    // DER: the whole input is the list.
    if (start == 0 && len > 0 && data[0] == 0x30) {
        // The octet 0x30 is also the character "0", so input that does not parse as DER may still
        // be text with a PEM block further down, and the search below gets its turn.
        const int rc = crl::parse(Bytes(data, len), view);
        // Too large a list is a final answer, so the PEM search is not tried.
        if (rc == ECPKI_OK || rc == ECPKI_E_CRL_LIMIT) {
            *out_len = len;
            if (rc != ECPKI_OK) return rc;
            if (out == nullptr || cap < len) return ECPKI_E_ROOM;
            memcpy(out, data, len);
            if (offset != nullptr) *offset = len;
            return ECPKI_OK;
        }
    }
    pem::MemorySource src(reinterpret_cast<const char*>(data), len);
    if (!src.seek(start)) return ECPKI_E_ARGUMENT;
    pem::Label label;
    bool any = false;
    while (pem::find_begin(src, label)) {
        any = true;
        // Blocks of other kinds are passed over, but any remembers them for the final error code.
        if (!label.equals("X509 CRL")) continue;
        pem::Block block;
        block.body = src.tell();
        // The first pass checks and measures the block, the second decodes it from the same start.
        // Nothing is written to out before its size is known to fit.
        int rc = pem::scan_body(src, label, ECPKI_CRL_MAX_DER, block);
        if (rc == ECPKI_E_PEM_TOO_LARGE) rc = ECPKI_E_CRL_LIMIT;
        if (rc == ECPKI_E_PEM_ENCRYPTED) rc = ECPKI_E_PEM_BAD_BASE64;
        if (rc != ECPKI_OK) return rc;
        *out_len = block.der_length;
        if (out == nullptr || cap < block.der_length) return ECPKI_E_ROOM;
        if (!src.seek(block.body)) return ECPKI_E_PEM_FILE;
        pem::Base64Bytes<pem::MemorySource> bytes(src, block.der_length);
        for (size_t i = 0; i < block.der_length; ++i)
            if (!bytes.next(out[i])) return ECPKI_E_PEM_BAD_BASE64;
        // The block is a list only once decoded: what is not one is wiped.
        if (crl::parse(Bytes(out, block.der_length), view) != ECPKI_OK) {
            memset(out, 0, block.der_length);
            return ECPKI_E_MALFORMED;
        }
        // Points behind this block, where the next call continues.
        if (offset != nullptr) *offset = block.after;
        return ECPKI_OK;
    }
    // Blocks of other kinds only give ECPKI_E_PEM_OTHER_KIND. With no block at all, input that
    // began like DER is reported as malformed, and anything else as holding no block.
    return any ? ECPKI_E_PEM_OTHER_KIND : start == 0 && len > 0 && data[0] == 0x30 ? ECPKI_E_MALFORMED
                                                                                     : ECPKI_E_PEM_NO_BLOCK;
}

// The cursor is an octet offset into the entries that starts at 0; an entry's offset field is a
// valid cursor too. Cursor and entry change only on success.
extern "C" int ecpki_crl_next_entry(const ecpki_crl* crl, size_t* cursor, ecpki_crl_entry* entry) {
    if (crl == nullptr || cursor == nullptr || entry == nullptr || *cursor > crl->revoked.len)
        return ECPKI_E_ARGUMENT;
    // Also catches a list without entries, whose base pointer is null, before any arithmetic is
    // done on it.
    if (*cursor == crl->revoked.len) return ECPKI_E_CRL_NO_ENTRY;
    const uint8_t* base = crl->revoked.data;
    ecpki::der::Reader r(base + *cursor, base + crl->revoked.len);
    ecpki_crl_entry e;
    // parse has already accepted every entry, so a failure here is put down to the arguments, such
    // as a cursor that is not at an entry's start.
    if (crl::read_entry(r, base, crl->version, e, nullptr) != ECPKI_OK) return ECPKI_E_ARGUMENT;
    *entry = e;
    *cursor = static_cast<size_t>(r.pos() - base);
    return ECPKI_OK;
}

extern "C" int ecpki_crl_extension(const ecpki_crl* crl, size_t index, ecpki_extension* ext) {
    if (crl == nullptr) return ECPKI_E_ARGUMENT;
    return crl::extension_at(crl->extensions, index, ext);
}

extern "C" int ecpki_crl_entry_extension(const ecpki_crl_entry* entry, size_t index, ecpki_extension* ext) {
    if (entry == nullptr) return ECPKI_E_ARGUMENT;
    return crl::extension_at(entry->extensions, index, ext);
}

// Fills index with the entry offsets in serial order, as the binary search needs it. If serial 5
// stands at offset 0 and serial 3 at offset 20, the result is 20, 0.
extern "C" int ecpki_crl_index(const ecpki_crl* crl, size_t* index, size_t cap) {
    if (crl == nullptr || (index == nullptr && cap != 0)) return ECPKI_E_ARGUMENT;
    // Checked before anything is written, so the caller's array must have a slot for each entry.
    if (cap < crl->entry_count) return ECPKI_E_CRL_LIMIT;
    size_t cursor = 0, n = 0;
    ecpki_crl_entry e;
    while (n < crl->entry_count && ecpki_crl_next_entry(crl, &cursor, &e) == ECPKI_OK) index[n++] = e.offset;
    if (n != crl->entry_count) return ECPKI_E_ARGUMENT;
    // A list already in order needs no sorting, since its offsets were collected in that order.
    if (!crl->sorted)
        std::sort(index, index + n, [crl](size_t a, size_t b) {
            return crl::compare_serial(crl::serial_at(*crl, a), crl::serial_at(*crl, b)) < 0;
        });
    return ECPKI_OK;
}

// With an index the search is binary, without one it walks the entries from the start and ignores
// count. The index must come from ecpki_crl_index on the same list.
extern "C" int ecpki_crl_find(const ecpki_crl* crl, const size_t* index, size_t count, const unsigned char* serial,
                              size_t serial_len, ecpki_crl_entry* entry) {
    if (crl == nullptr || serial == nullptr || (index != nullptr && count != crl->entry_count))
        return ECPKI_E_ARGUMENT;
    const Bytes wanted(serial, serial_len);
    // compare_serial takes length as a measure of size, which holds only for minimal encodings, so
    // 00 05 is refused and not matched with 05.
    if (!crl::minimal_integer(wanted)) return ECPKI_E_ARGUMENT;
    ecpki_crl_entry e;
    size_t at = 0;
    bool found = false;
    if (index != nullptr) {
        size_t lo = 0, hi = count;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            const Bytes s = crl::serial_at(*crl, index[mid]);
            // An offset without a serial shows that the index does not fit this list, which is an
            // error and not a missing entry.
            if (s.empty()) return ECPKI_E_ARGUMENT;
            const int c = crl::compare_serial(s, wanted);
            if (c == 0) {
                at = index[mid];
                found = true;
                break;
            }
            // The wanted serial stays within lo up to but excluding hi. Looking for 9 among 3, 5,
            // 9 tries 5 first, moves lo to 2 and finds it there.
            if (c < 0) lo = mid + 1;
            else hi = mid;
        }
    } else {
        size_t cursor = 0;
        while (!found && ecpki_crl_next_entry(crl, &cursor, &e) == ECPKI_OK) {
            found = crl::compare_serial(Bytes(e.serial.data, e.serial.len), wanted) == 0;
            // Set on every turn, so when the walk stops on a match it holds that entry's offset.
            at = e.offset;
        }
    }
    if (!found) return ECPKI_E_CRL_NO_ENTRY;
    // The search by index knows only the offset, so the entry is read in full here for both ways.
    // A null entry merely asks whether the serial is listed.
    if (entry != nullptr) {
        size_t cursor = at;
        if (ecpki_crl_next_entry(crl, &cursor, entry) != ECPKI_OK) return ECPKI_E_ARGUMENT;
    }
    return ECPKI_OK;
}

// Form 0 gives the identifier and form 1 the title for display; another form or a code without a
// row gives null. The strings are static and need no freeing.
extern "C" const char* ecpki_crl_reason_name(int reason, int form) {
    for (const crl::Reason& r : crl::kReasons)
        if (r.code == reason) return form == 1 ? r.title : form == 0 ? r.name : nullptr;
    return nullptr;
}

// Matches the identifier form without regard to case: "keycompromise" is found, while "Key
// Compromise" with its space is not. On failure reason is left as it was.
extern "C" int ecpki_crl_reason_from_name(const char* name, int* reason) {
    if (name == nullptr || reason == nullptr) return ECPKI_E_ARGUMENT;
    for (const crl::Reason& r : crl::kReasons)
        if (crl::same_ascii_case(name, r.name)) {
            *reason = r.code;
            return ECPKI_OK;
        }
    return ECPKI_E_ARGUMENT;
}
