// SPDX-License-Identifier: Apache-2.0
// The input as a certificate through the companion library: the extension
// reader (count, by index, by identifier) and the value readers on every
// extension it hands out, the certificate's validity, the key-identifier
// builders that take a certificate, and the full check with the input as
// the certificate under fixed issuers, as the issuer over fixed
// certificates they signed, and as a self-signed root. Besides the rooms
// and the documented results, the target holds the walks to each other:
// what the check accepts, the readers read the same way, and a result
// names the certificate that caused it.
#include <cstring>
#include <vector>

#include "ecpki.h"
#include "ecpki_ext.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::Area;
using ecpki::fuzz::Bytes;
using ecpki::fuzz::expect;

// Both validity outputs are preset to this value. Finding it there after a refusal shows that
// nothing was written.
constexpr ecpki_time kUnset = INT64_MIN + 777;

// ---- The extension reader and the value readers -----------------------------

bool same_oid(const ecpki_extension& e, const unsigned char* oid, size_t n) {
    // The lengths are compared first, so memcmp reads no more than either identifier holds.
    return e.oid_len == n && memcmp(e.oid, oid, n) == 0;
}

constexpr unsigned char kBasicConstraints[] = {0x55, 0x1D, 0x13};
constexpr unsigned char kKeyUsage[] = {0x55, 0x1D, 0x0F};
constexpr unsigned char kSubjectKeyId[] = {0x55, 0x1D, 0x0E};
// Known to the check: subjectKeyIdentifier, keyUsage, the alternative
// names, basicConstraints, authorityKeyIdentifier, extendedKeyUsage.
bool known_to_check(const ecpki_extension& e) {
    // 0x55 0x1D is the arc 2.5.29 (2 * 40 + 5 = 85, then 29), and only the third octet tells these
    // extensions apart. The length test comes first so that three octets are there to read. 55 1D
    // 13 is known; 55 1D 20 is not, and a certificate that marks it critical must not be accepted.
    // An extension newly supported by the check needs its last octet in this list.
    if (e.oid_len != 3 || e.oid[0] != 0x55 || e.oid[1] != 0x1D) return false;
    for (const unsigned char last : {0x0E, 0x0F, 0x11, 0x12, 0x13, 0x23, 0x25})
        if (e.oid[2] == last) return true;
    return false;
}

// A list reader (purposes, alternative names): every entry by index, each
// text into exactly its room, and the index past the count refused.
template <class Read>
void read_list(Read read, const char* what) {
    // SIZE_MAX marks a count that was not written. A reader that leaves it there has refused the
    // whole list, and the only result allowed with that is ECPKI_E_MALFORMED.
    size_t count = SIZE_MAX, length = 0;
    const int first = read(0, nullptr, 0, &length, &count);
    if (count == SIZE_MAX) {
        expect(first == ECPKI_E_MALFORMED, "a list reader neither counted the list nor refused it");
        return;
    }
    // With no room, not even an empty text fits, since its terminator needs a byte. ECPKI_OK is
    // therefore wrong here, and so is a counted list with no entries.
    expect((first == ECPKI_E_ROOM || first == ECPKI_E_MALFORMED) && count >= 1,
           "a list reader counted a list but gave neither a size nor a refusal for its first entry");
    // The cap bounds the work on a value that packs in many small entries. Entries from the
    // seventeenth on are not read, but the index past the end is still tried below.
    const size_t shown = count < 16 ? count : 16;
    for (size_t i = 0; i < shown; ++i) {
        size_t n = 0, again = 0;
        const int query = read(i, nullptr, 0, &n, &again);
        expect(again == count, "a list reader's count changed with the index");
        // One bad entry does not spoil the list: it is refused by itself, the count stays the
        // same, and the entries after it are still read.
        if (query == ECPKI_E_MALFORMED) continue;
        expect(query == ECPKI_E_ROOM, "a list entry's size query gave neither its size nor a refusal");
        {
            // The reported size leaves out the terminator. A text of 5 needs 6 bytes, so a room of
            // 5 must be refused with 5 reported again and no byte written; the area below has the
            // full 6.
            Area short_room(what, n);
            size_t needed = 0;
            expect(read(i, short_room.text(), n, &needed, &again) == ECPKI_E_ROOM && needed == n &&
                       short_room.untouched(),
                   "a list entry was written without room for its terminator");
        }
        Area out(what, n + 1);
        size_t written = 0;
        expect(read(i, out.text(), n + 1, &written, &again) == ECPKI_OK && written == n,
               "a list entry with the room it asked for failed");
        out.check();
        ecpki::fuzz::expect_clean_text(out.text(), n, what);
    }
    size_t n = 0, again = 0;
    // Valid indexes run from 0 to count - 1, so count itself is the first one out of range. It
    // must give the argument error and not the one for malformed data.
    expect(read(count, nullptr, 0, &n, &again) == ECPKI_E_ARGUMENT, "an index past the count was not refused");
}

void key_id_reader(const ecpki_extension& e, int authority) {
    // The first call passes no buffer and only asks for the size. The second gets exactly that
    // size, so a reader that writes more than it announced leaves its area.
    size_t length = SIZE_MAX;
    const int query = ecpki_read_key_id(e.value, e.value_len, authority, nullptr, 0, &length);
    expect(query == ECPKI_OK || query == ECPKI_E_ROOM || query == ECPKI_E_MALFORMED,
           "ecpki_read_key_id gave an undocumented result");
    if (query == ECPKI_E_MALFORMED) return;
    // Without a buffer the reader can succeed only when there is nothing to copy. ECPKI_OK
    // therefore goes with length 0, and ECPKI_E_ROOM with any other length.
    expect((query == ECPKI_OK) == (length == 0), "a key identifier size query disagrees with its size");
    Area out("ecpki_read_key_id", length);
    size_t written = 0;
    expect(ecpki_read_key_id(e.value, e.value_len, authority, out.data(), length, &written) == ECPKI_OK &&
               written == length,
           "a key identifier with the room it asked for failed");
    out.check();
}

// The identifier octet of entry `index` of the SEQUENCE OF that fills an
// extension's value, as the target reads it (0 when it cannot).
uint8_t entry_tag(const ecpki_extension& e, size_t index) {
    // This walk does not use the library's list readers, so it can contradict them. next_tlv moves
    // the cursor past each element it reads. The 0 given on failure passes neither caller's test
    // (0x06 for a purpose, class bits 0x80 for a name), so an entry that the library reads and
    // this walk cannot reach is reported.
    const unsigned char* p = e.value;
    ecpki::fuzz::Tlv seq, entry;
    if (!ecpki::fuzz::next_tlv(p, e.value + e.value_len, seq) || seq.tag != 0x30) return 0;
    const unsigned char* q = seq.content;
    for (size_t i = 0; ecpki::fuzz::next_tlv(q, seq.content + seq.length, entry); ++i)
        if (i == index) return entry.tag;
    return 0;
}

// Each value goes to every reader whatever its identifier says, so a reader also meets values made
// for other extensions. It may refuse them, but it must keep to its results and ranges.
void value_readers(const ecpki_extension& e) {
    // -7 lies outside what a success may give, 0 or 1 for ca and -1 or more for path_len, so a
    // write before a refusal shows up.
    int ca = -7, path_len = -7;
    const int bc = ecpki_read_basic_constraints(e.value, e.value_len, &ca, &path_len);
    expect(bc == ECPKI_OK || bc == ECPKI_E_MALFORMED, "ecpki_read_basic_constraints gave an undocumented result");
    if (bc == ECPKI_OK)
        expect((ca == 0 || ca == 1) && path_len >= -1, "basicConstraints read out of range");
    else
        expect(ca == -7 && path_len == -7, "refused basicConstraints wrote its outputs");

    // The preset has bits above the nine that keyUsage may set (mask 0x1FF), so it cannot be
    // mistaken for a successful read.
    unsigned bits = 0xDEAD0000u;
    const int ku = ecpki_read_key_usage(e.value, e.value_len, &bits);
    expect(ku == ECPKI_OK || ku == ECPKI_E_MALFORMED, "ecpki_read_key_usage gave an undocumented result");
    expect(ku == ECPKI_OK ? (bits & ~0x1FFu) == 0 : bits == 0xDEAD0000u, "keyUsage bits out of range or written");

    // The lambda fixes the value and the reader, which leaves read_list the index and the room.
    // The result check sits inside it, so it covers the size queries and the refused index as well
    // as the full reads.
    read_list(
        [&](size_t i, char* out, size_t cap, size_t* len, size_t* count) {
            const int r = ecpki_read_purpose(e.value, e.value_len, i, out, cap, len, count);
            expect(r == ECPKI_OK || r == ECPKI_E_ROOM || r == ECPKI_E_ARGUMENT || r == ECPKI_E_MALFORMED,
                   "ecpki_read_purpose gave an undocumented result");
            if (r == ECPKI_OK) expect(entry_tag(e, i) == 0x06, "a purpose that is not an OBJECT IDENTIFIER was read");
            return r;
        },
        "ecpki_read_purpose");
    read_list(
        [&](size_t i, char* out, size_t cap, size_t* len, size_t* count) {
            int type = -1;
            const int r = ecpki_read_alt_name(e.value, e.value_len, i, &type, out, cap, len, count);
            expect(r == ECPKI_OK || r == ECPKI_E_ROOM || r == ECPKI_E_ARGUMENT || r == ECPKI_E_MALFORMED,
                   "ecpki_read_alt_name gave an undocumented result");
            // The type is an output of a successful read only. A size query that ends in
            // ECPKI_E_ROOM must leave it at -1 too.
            expect(r == ECPKI_OK || type == -1, "a refused alternative name wrote its type");
            if (r == ECPKI_OK) {
                const uint8_t tag = entry_tag(e, i);
                // The top two bits hold the class, where 0x80 is context-specific, and the low
                // five hold the number. 0x82 must read as type 2 and 0xA4 as type 4; the
                // constructed bit 0x20 plays no part in the comparison.
                expect((tag & 0xC0) == 0x80 && type == (tag & 0x1F),
                       "an alternative name that is not the context-tagged choice of its type was read");
            }
            return r;
        },
        "ecpki_read_alt_name");
    key_id_reader(e, 0);
    key_id_reader(e, 1);
}

// The reader's view of the input: every extension by index and by
// identifier. Returns false when the reader refuses the certificate.
bool extension_reader(const unsigned char* cert, size_t size, std::vector<ecpki_extension>& all) {
    size_t count = SIZE_MAX;
    const int r = ecpki_cert_extension_count(cert, size, &count);
    expect(r == ECPKI_OK || r == ECPKI_E_MALFORMED, "ecpki_cert_extension_count gave an undocumented result");
    ecpki_extension e, unset;
    // Every byte gets the same pattern, so a memcmp with unset after a refusal shows whether any
    // member was written.
    memset(&unset, 0x5A, sizeof unset);
    e = unset;
    const unsigned char some_oid[] = {0x2A, 0x03};
    if (r != ECPKI_OK) {
        expect(count == SIZE_MAX, "a refused certificate's count was written");
        // A certificate the count refuses must be refused by the other two functions with the same
        // result, so a caller may start with whichever it needs.
        expect(ecpki_cert_extension(cert, size, 0, &e) == ECPKI_E_MALFORMED &&
                   ecpki_cert_find_extension(cert, size, some_oid, sizeof some_oid, &e) == ECPKI_E_MALFORMED,
               "the extension reader's functions disagree on a malformed certificate");
        expect(memcmp(&e, &unset, sizeof e) == 0, "a refused extension read wrote its output");
        return false;
    }
    ecpki_cert view;
    expect(ecpki_cert_parse(cert, size, &view) == ECPKI_OK, "the extension reader took a certificate the parse refuses");

    // The vector is filled only once the count is accepted. After a return of false it holds
    // whatever the caller passed in.
    all.clear();
    for (size_t i = 0; i < count; ++i) {
        ecpki_extension x = unset;
        expect(ecpki_cert_extension(cert, size, i, &x) == ECPKI_OK, "an extension below the count cannot be read");
        expect(x.oid_len > 0 && (x.critical == 0 || x.critical == 1), "an extension read with no identifier or flag");
        // The entries point into the certificate and hold no copies. The collected extensions are
        // therefore valid only as long as the input they were read from.
        ecpki::fuzz::expect_inside(x.oid, x.oid_len, cert, size, "extension identifier");
        ecpki::fuzz::expect_inside(x.value, x.value_len, cert, size, "extension value");
        all.push_back(x);
    }
    expect(ecpki_cert_extension(cert, size, count, &e) == ECPKI_E_NO_EXTENSION &&
               memcmp(&e, &unset, sizeof e) == 0,
           "the index past the count was read");

    bool some_oid_present = false;
    for (const ecpki_extension& x : all) {
        size_t times = 0;
        const ecpki_extension* first = nullptr;
        // The inner loop counts the entries with x's identifier and keeps the first. x matches
        // itself, so times is at least 1 and first is never null when used. With identifiers A, B,
        // A, both passes for A count 2 and expect a refusal, while B counts 1 and must be found as
        // the same entry the index gave.
        for (const ecpki_extension& y : all)
            if (same_oid(y, x.oid, x.oid_len) && times++ == 0) first = &y;
        some_oid_present = some_oid_present || same_oid(x, some_oid, sizeof some_oid);
        ecpki_extension found = unset;
        const int f = ecpki_cert_find_extension(cert, size, x.oid, x.oid_len, &found);
        if (times > 1) {
            expect(f == ECPKI_E_MALFORMED && memcmp(&found, &unset, sizeof found) == 0,
                   "an identifier that occurs twice was found");
        } else {
            expect(f == ECPKI_OK && memcmp(&found, first, sizeof found) == 0,
                   "finding an extension by its identifier gives another one");
        }
    }
    // The absent-identifier test needs one the certificate does not hold. An input may happen to
    // contain 2A 03, and then the test is left out.
    if (!some_oid_present)
        expect(ecpki_cert_find_extension(cert, size, some_oid, sizeof some_oid, &e) == ECPKI_E_NO_EXTENSION,
               "an identifier the certificate does not hold was found");
    // The value readers run last, when each value is known to lie inside the certificate.
    for (const ecpki_extension& x : all) value_readers(x);
    return true;
}

// ---- Validity and key identifiers -------------------------------------------

struct Times {
    int result = 0;
    // After a refusal both times still hold kUnset. The target relies on this when it compares
    // these members with a second reader's outputs: two refusals leave equal values.
    ecpki_time not_before = kUnset, not_after = kUnset;
};

Times validity(const unsigned char* cert, size_t size) {
    Times t;
    t.result = ecpki_cert_validity(cert, size, &t.not_before, &t.not_after);
    expect(t.result == ECPKI_OK || t.result == ECPKI_E_MALFORMED || t.result == ECPKI_E_TIME_SYNTAX ||
               t.result == ECPKI_E_TIME_RANGE,
           "ecpki_cert_validity gave an undocumented result");
    if (t.result != ECPKI_OK)
        expect(t.not_before == kUnset && t.not_after == kUnset, "a refused validity wrote its outputs");
    return t;
}

// A builder into exactly the room its size query names, and refused in one
// byte less. Returns its result and output.
template <class Build>
int build(Build b, const char* what, Bytes& out) {
    // Callers must look at the result before using out, which is filled only on ECPKI_OK and
    // otherwise left alone. A builder always has something to write, so its size query cannot
    // succeed; it either asks for room or finds the certificate malformed. The short room of
    // length - 1 relies on the length asked for being at least 1.
    size_t length = 0;
    const int query = b(nullptr, 0, &length);
    if (query != ECPKI_E_ROOM) {
        expect(query == ECPKI_E_MALFORMED, what);
        return query;
    }
    {
        Area short_room(what, length - 1);
        size_t again = 0;
        expect(b(short_room.data(), length - 1, &again) == ECPKI_E_ROOM && again == length && short_room.untouched(),
               "a builder wrote into too small a room");
    }
    Area area(what, length);
    size_t written = 0;
    expect(b(area.data(), length, &written) == ECPKI_OK && written == length, "a builder failed in its own room");
    area.check();
    // The bytes are copied because the area ends with this function.
    out.assign(area.data(), area.data() + length);
    return ECPKI_OK;
}

// The extnValue content of one Extension element the builders wrote.
Bytes extension_value(const Bytes& ext, const unsigned char (&oid)[3]) {
    const unsigned char* p = ext.data();
    ecpki::fuzz::Tlv seq, id, value;
    // next_tlv has moved p past the element, so p at the end means nothing follows the SEQUENCE.
    expect(ecpki::fuzz::next_tlv(p, ext.data() + ext.size(), seq) && seq.tag == 0x30 && p == ext.data() + ext.size(),
           "a built extension is not one SEQUENCE");
    const unsigned char* q = seq.content;
    const unsigned char* end = seq.content + seq.length;
    // The OCTET STRING must come straight after the identifier. A critical flag would be a BOOLEAN
    // between the two, so this order also shows that the extension is non-critical. The test for q
    // at the end rules out a further member.
    expect(ecpki::fuzz::next_tlv(q, end, id) && id.tag == 0x06 && id.length == 3 && memcmp(id.content, oid, 3) == 0 &&
               ecpki::fuzz::next_tlv(q, end, value) && value.tag == 0x04 && q == end,
           "a built extension is not { its identifier, non-critical, OCTET STRING }");
    return Bytes(value.content, value.content + value.length);
}

// The raw X || Y of a parsed certificate's key, when it is 04 X Y on one of
// the two curves' widths.
bool raw_key(const ecpki_cert& view, Bytes& xy) {
    const size_t length = view.public_key.len;
    // 65 is 1 + 32 + 32 and 49 is 1 + 24 + 24. The length is tested first, so an empty key is
    // never read, and the leading 04 is dropped since the builder that takes a key wants X and Y
    // alone.
    if ((length != 65 && length != 49) || view.public_key.data[0] != 0x04) return false;
    xy.assign(view.public_key.data + 1, view.public_key.data + length);
    return true;
}

void key_identifiers(const unsigned char* cert, size_t size, bool reader_took_it,
                     const std::vector<ecpki_extension>& extensions) {
    // Three builders run over the same certificate: s is the result for subjectKeyIdentifier, k
    // for the bare key identifier and a for authorityKeyIdentifier. The checks below compare these
    // results with each other, then with the extensions the reader collected.
    Bytes ski;
    const int s = build([&](unsigned char* o, size_t c, size_t* l) {
        return ecpki_ext_subject_key_id_from_cert(cert, size, o, c, l);
    }, "ecpki_ext_subject_key_id_from_cert", ski);
    Bytes id, aki;
    const int k = build([&](unsigned char* o, size_t c, size_t* l) {
        return ecpki_cert_key_identifier(cert, size, o, c, l);
    }, "ecpki_cert_key_identifier", id);
    const int a = build([&](unsigned char* o, size_t c, size_t* l) {
        return ecpki_ext_authority_key_id(cert, size, o, c, l);
    }, "ecpki_ext_authority_key_id", aki);
    // authorityKeyIdentifier carries the certificate's key identifier, so one cannot be built
    // where the other is refused.
    expect(k == a, "the authority key identifier and the certificate's key identifier disagree");

    if (s == ECPKI_OK) {
        // The 31 bytes are 2 for the SEQUENCE header, 5 for the identifier element, 2 for the
        // outer OCTET STRING header and 22 for its content. That content is an OCTET STRING
        // itself: 04, the length 20, then the 20 bytes.
        expect(ski.size() == 31, "subjectKeyIdentifier is not the 31 bytes the header gives");
        const Bytes value = extension_value(ski, kSubjectKeyId);
        expect(value.size() == 22 && value[0] == 0x04 && value[1] == 20, "subjectKeyIdentifier is not 20 bytes");
    }
    if (k == ECPKI_OK) {
        // The reverse need not hold. A certificate with a good key but a repeated or unreadable
        // subjectKeyIdentifier gives s ECPKI_OK and k a refusal, as the cases further down
        // require.
        expect(s == ECPKI_OK, "a certificate has a key identifier but no key");
        constexpr unsigned char kAki[] = {0x55, 0x1D, 0x23};
        const Bytes value = extension_value(aki, kAki);
        Area back("ecpki_read_key_id of a built authorityKeyIdentifier", id.size());
        size_t n = 0;
        // The area is exactly as large as the identifier, and the argument 1 selects the
        // authorityKeyIdentifier form. Builder and reader must agree on both length and bytes.
        expect(ecpki_read_key_id(value.data(), value.size(), 1, back.data(), back.size(), &n) == ECPKI_OK &&
                   n == id.size() && memcmp(back.data(), id.data(), n) == 0,
               "the authorityKeyIdentifier built from a certificate does not read back as its key identifier");
    }
    // What follows compares with the collected extensions, which mean nothing when the reader
    // refused the certificate.
    if (!reader_took_it) return;

    // Where the extension reader took the certificate, the builders see the
    // same certificate, and the same subjectKeyIdentifier.
    ecpki_cert view;
    expect(ecpki_cert_parse(cert, size, &view) == ECPKI_OK, "the parse refuses a certificate the reader took");
    Bytes xy;
    if (raw_key(view, xy)) {
        expect(s == ECPKI_OK, "the key-identifier builders refuse a certificate the extension reader took");
        Bytes from_key;
        // The result is not looked at here. If the builder refused the key, from_key would stay
        // empty and differ from the 31 bytes in ski.
        build([&](unsigned char* o, size_t c, size_t* l) {
            return ecpki_ext_subject_key_id(xy.data(), xy.size(), o, c, l);
        }, "ecpki_ext_subject_key_id", from_key);
        expect(from_key == ski, "subjectKeyIdentifier from the certificate differs from the one from its key");
    }
    size_t skis = 0;
    const ecpki_extension* found = nullptr;
    // All matches are counted but only the first is kept, because none, one and several lead to
    // three different expectations below.
    for (const ecpki_extension& e : extensions)
        if (same_oid(e, kSubjectKeyId, sizeof kSubjectKeyId) && skis++ == 0) found = &e;
    // A key the builders do not take leaves nothing to compare the identifier with.
    if (s != ECPKI_OK) return;
    if (skis == 0) {
        // The 20 bytes start at offset 11 of the built extension: 2 for the SEQUENCE header, 5 for
        // the identifier element and 2 for each of the two OCTET STRING headers.
        expect(k == ECPKI_OK && id.size() == 20 && memcmp(id.data(), ski.data() + 11, 20) == 0,
               "without subjectKeyIdentifier the key identifier is not method 1 over the key");
        return;
    }
    if (skis > 1) {
        // With two of them there is no telling which one names the key, so the builder must refuse
        // and not take the first.
        expect(k == ECPKI_E_MALFORMED, "a key identifier was taken from one of two subjectKeyIdentifiers");
        return;
    }
    size_t n = 0;
    const int r = ecpki_read_key_id(found->value, found->value_len, 0, nullptr, 0, &n);
    // The reader accepts an empty identifier, but the builder must not use one. An empty
    // identifier therefore counts here with the malformed ones.
    if (r == ECPKI_E_MALFORMED || (r == ECPKI_OK && n == 0)) {
        expect(k == ECPKI_E_MALFORMED, "a key identifier was taken from a subjectKeyIdentifier the reader refuses");
        return;
    }
    Area value("ecpki_read_key_id of subjectKeyIdentifier", n);
    expect(ecpki_read_key_id(found->value, found->value_len, 0, value.data(), n, &n) == ECPKI_OK, "key id reader");
    expect(k == ECPKI_OK && id.size() == n && memcmp(id.data(), value.data(), n) == 0,
           "the key identifier differs from the certificate's subjectKeyIdentifier");
}

// ---- The check ---------------------------------------------------------------

// Fixed pairs, each a CA and a certificate it issued, all of which check:
// the demo's on both curves (the companion library's extensions) and the
// openssl tool's (its extensions, SM2 signed with the CA's serial as ID).
struct Pair {
    const char* ca;
    const char* cert;
};
const Pair kPairs[] = {
    {"fuzz/fixtures/demo_sm2_ca.der", "fuzz/fixtures/demo_sm2_user.der"},
    {"fuzz/fixtures/demo_ecc192_ca.der", "fuzz/fixtures/demo_ecc192_user.der"},
    {"fuzz/fixtures/openssl_sm2_ca.der", "fuzz/fixtures/openssl_sm2_user.der"},
};

bool documented_check_result(int r) {
    // A result added to ecpki_check_cert must be added here, or check_link reports it as
    // undocumented. If it concerns only one of the two certificates, it also belongs in one of the
    // two lists below.
    switch (r) {
        case ECPKI_OK: case ECPKI_E_CHECK_BAD_CERT: case ECPKI_E_CHECK_BAD_ISSUER_CERT:
        case ECPKI_E_CHECK_BAD_SIGNATURE: case ECPKI_E_CHECK_UNSUPPORTED: case ECPKI_E_CHECK_NOT_YET_VALID:
        case ECPKI_E_CHECK_EXPIRED: case ECPKI_E_CHECK_ISSUER_NOT_YET_VALID: case ECPKI_E_CHECK_ISSUER_EXPIRED:
        case ECPKI_E_CHECK_ISSUER_MISMATCH: case ECPKI_E_CHECK_ISSUER_NOT_CA: case ECPKI_E_CHECK_PATH_LENGTH:
        case ECPKI_E_CHECK_NO_KEY_CERT_SIGN: case ECPKI_E_CHECK_UNKNOWN_CRITICAL:
        case ECPKI_E_CHECK_ISSUER_UNKNOWN_CRITICAL:
            return true;
        default:
            return false;
    }
}

bool issuer_result(int r) {
    // Results that only the issuer can cause; the next function has those that only the
    // certificate can cause. A bad signature, an issuer mismatch, an unsupported case and the path
    // length are in neither list, so check_link lets them pass whichever side is the input.
    return r == ECPKI_E_CHECK_BAD_ISSUER_CERT || r == ECPKI_E_CHECK_ISSUER_NOT_CA ||
           r == ECPKI_E_CHECK_NO_KEY_CERT_SIGN || r == ECPKI_E_CHECK_ISSUER_UNKNOWN_CRITICAL ||
           r == ECPKI_E_CHECK_ISSUER_NOT_YET_VALID || r == ECPKI_E_CHECK_ISSUER_EXPIRED;
}
bool certificate_result(int r) {
    return r == ECPKI_E_CHECK_BAD_CERT || r == ECPKI_E_CHECK_UNKNOWN_CRITICAL || r == ECPKI_E_CHECK_NOT_YET_VALID ||
           r == ECPKI_E_CHECK_EXPIRED;
}

// What an accepted issuer must hold, read through the exported readers.
void expect_issuer_constraints(const unsigned char* issuer, size_t size) {
    ecpki_extension e;
    int ca = 0, path_len = 0;
    // The order of the conditions matters: e is filled only when the extension is found, and ca is
    // worth testing only when the value was read.
    expect(ecpki_cert_find_extension(issuer, size, kBasicConstraints, 3, &e) == ECPKI_OK &&
               ecpki_read_basic_constraints(e.value, e.value_len, &ca, &path_len) == ECPKI_OK && ca == 1,
           "the check took an issuer whose basicConstraints do not read cA TRUE");
    // An issuer without keyUsage is accepted, since the extension is then no restriction. Once
    // present it must be readable and include keyCertSign.
    const int ku = ecpki_cert_find_extension(issuer, size, kKeyUsage, 3, &e);
    unsigned bits = 0;
    expect(ku == ECPKI_E_NO_EXTENSION ||
               (ku == ECPKI_OK && ecpki_read_key_usage(e.value, e.value_len, &bits) == ECPKI_OK &&
                (bits & ECPKI_KU_KEY_CERT_SIGN) != 0),
           "the check took an issuer whose keyUsage does not read keyCertSign");
}

void expect_no_unknown_critical(const unsigned char* cert, size_t size) {
    size_t count = 0;
    expect(ecpki_cert_extension_count(cert, size, &count) == ECPKI_OK, "the check took a certificate the reader refuses");
    for (size_t i = 0; i < count; ++i) {
        ecpki_extension e;
        // An unknown extension is a fault only when it is critical. Others pass, whatever their
        // identifier.
        expect(ecpki_cert_extension(cert, size, i, &e) == ECPKI_OK && (!e.critical || known_to_check(e)),
               "the check took a certificate with a critical extension it does not know");
    }
}

// One link, without and with the time, held to what the readers see.
void check_link(const unsigned char* cert, size_t cert_len, const unsigned char* issuer, size_t issuer_len,
                ecpki_time at, bool cert_is_input, bool issuer_is_input) {
    // The check runs first without the time, so that any refusal comes from structure, issuer
    // rules or signature. The timed run below is then judged against this result.
    const int no_time = ecpki_check_cert(cert, cert_len, issuer, issuer_len, at, 0, ECPKI_CHECK_NO_TIME);
    expect(documented_check_result(no_time), "ecpki_check_cert gave an undocumented result");
    expect(no_time != ECPKI_E_CHECK_NOT_YET_VALID && no_time != ECPKI_E_CHECK_EXPIRED &&
               no_time != ECPKI_E_CHECK_ISSUER_NOT_YET_VALID && no_time != ECPKI_E_CHECK_ISSUER_EXPIRED,
           "a check without the time gave a time result");
    // Blame is tested only for a side that is a fixture, as fixtures are known to check. When the
    // input is on both sides, either list may apply and neither test runs.
    if (!issuer_is_input) expect(!issuer_result(no_time), "a fixed issuer was blamed for the certificate");
    if (!cert_is_input) expect(!certificate_result(no_time), "a fixed certificate was blamed for the issuer");
    // The time is the last step: past a bad signature it changes nothing.
    if (no_time == ECPKI_E_CHECK_BAD_SIGNATURE) return;
    const int timed = ecpki_check_cert(cert, cert_len, issuer, issuer_len, at, 0, 0);
    // A refusal that does not come from the time must come out the same when the time is checked
    // too. Only a link accepted without the time goes on to the checks below.
    if (no_time != ECPKI_OK) {
        expect(timed == no_time, "the time changed a result of the steps before it");
        return;
    }

    // Accepted: the signature verifies through the core on the issuer's
    // curve (where the core's own check reads both certificates: its
    // profile, and its work areas), both certificates read, the issuer is a
    // CA, nothing critical is left unread, and the time result is what the
    // validities say.
    X509Fields core_cert, core_issuer;
    ecpki_cert view;
    // The order of this chain matters because view is used twice. The tbs length is read while
    // view holds the certificate, then the second parse overwrites it and the serial length is the
    // issuer's. When any part fails, the comparison with the core is left out and not counted as a
    // failure.
    const bool core_reads = UnPack_X509(cert, static_cast<uint32_t>(cert_len), core_cert) == 1 &&
                            UnPack_X509(issuer, static_cast<uint32_t>(issuer_len), core_issuer) == 1 &&
                            ecpki_cert_parse(cert, cert_len, &view) == ECPKI_OK && view.tbs.len <= 4096 &&
                            ecpki_cert_parse(issuer, issuer_len, &view) == ECPKI_OK && view.serial.len <= 30;
    // It is enough that the core verifies the link with one of the two values of its last
    // argument, so both are tried before the signature counts as not verified.
    expect(!core_reads ||
               ZEL_Check_UserCert_by_CACert(cert, static_cast<uint32_t>(cert_len), issuer,
                                            static_cast<uint32_t>(issuer_len), 0) == 1 ||
               ZEL_Check_UserCert_by_CACert(cert, static_cast<uint32_t>(cert_len), issuer,
                                            static_cast<uint32_t>(issuer_len), 1) == 1,
           "the check took a signature the core does not verify");
    expect_no_unknown_critical(cert, cert_len);
    expect_no_unknown_critical(issuer, issuer_len);
    expect_issuer_constraints(issuer, issuer_len);
    const Times c = validity(cert, cert_len), i = validity(issuer, issuer_len);
    expect(c.result == ECPKI_OK && i.result == ECPKI_OK, "the check took a certificate whose validity does not read");
    // The order decides which result wins: the certificate before the issuer, and the start before
    // the end. With a certificate valid from 100 to 200 and an issuer from 150 to 180, the time
    // 190 gives the issuer's expiry, while 210 gives the certificate's although both have ended.
    // Both ends are inclusive, so 200 is still inside the certificate's validity.
    const int expected = at < c.not_before  ? ECPKI_E_CHECK_NOT_YET_VALID
                         : at > c.not_after ? ECPKI_E_CHECK_EXPIRED
                         : at < i.not_before ? ECPKI_E_CHECK_ISSUER_NOT_YET_VALID
                         : at > i.not_after  ? ECPKI_E_CHECK_ISSUER_EXPIRED
                                             : ECPKI_OK;
    expect(timed == expected, "the time result differs from what the validities say");
}

// A time inside every fixed certificate's validity; the fixed pairs check.
ecpki_time fixed_time() {
    // The lambda runs once, on the first call, and later inputs reuse the time. A failure in it
    // comes from the fixtures and has nothing to do with the input.
    static const ecpki_time at = [] {
        // The range starts as wide as certificate times go and each fixture narrows it. Validities
        // of 10 to 100 and 40 to 80 leave 40 to 80, and the time chosen is 60.
        ecpki_time latest_start = ECPKI_TIME_MIN, earliest_end = ECPKI_TIME_MAX;
        for (const Pair& p : kPairs)
            for (const char* f : {p.ca, p.cert}) {
                const Bytes& b = ecpki::fuzz::fixture(f);
                ecpki_time nb = 0, na = 0;
                if (ecpki_cert_validity(b.data(), b.size(), &nb, &na) != ECPKI_OK) ecpki::fuzz::fail("fixture validity", f);
                latest_start = nb > latest_start ? nb : latest_start;
                earliest_end = na < earliest_end ? na : earliest_end;
            }
        if (latest_start > earliest_end) ecpki::fuzz::fail("the fixtures' validities do not overlap");
        // The difference is not negative, as the line above has ruled out an empty range. Adding
        // half of it to the start avoids the sum of two large times.
        const ecpki_time t = latest_start + (earliest_end - latest_start) / 2;
        for (const Pair& p : kPairs) {
            const Bytes& ca = ecpki::fuzz::fixture(p.ca);
            const Bytes& cert = ecpki::fuzz::fixture(p.cert);
            // Each CA is also checked as its own issuer. check_link depends on all this: it blames
            // the input for a refusal only because the fixtures are known to pass at this time.
            if (ecpki_check_cert(cert.data(), cert.size(), ca.data(), ca.size(), t, 0, 0) != ECPKI_OK ||
                ecpki_check_cert(ca.data(), ca.size(), ca.data(), ca.size(), t, 0, 0) != ECPKI_OK)
                ecpki::fuzz::fail("a fixed pair does not check", p.cert);
        }
        return t;
    }();
    return at;
}

}  // namespace

ECPKI_FUZZ_TARGET(ext_cert) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    // The fixtures are proved before the input is read, so a broken fixture is not taken for a
    // finding about the input.
    const ecpki_time at = fixed_time();
    ecpki::fuzz::Input input(data, size);
    const unsigned char* cert = input.data();

    std::vector<ecpki_extension> extensions;
    // This comes first because its result and the collected extensions feed the checks further
    // down. The extensions point into input, which lives until the target returns.
    const bool reader_took_it = extension_reader(cert, size, extensions);
    const Times t = validity(cert, size);
    if (t.result == ECPKI_OK)
        expect(t.not_before >= ECPKI_TIME_MIN && t.not_after <= ECPKI_TIME_MAX, "validity outside certificate times");
    // The validity reader and the key-identifier builders walk any RFC 5280
    // certificate their own way; what one refuses, the other does too.
    size_t ski_len = 0;
    // Only a size query, used as a yes or no: anything but ECPKI_E_MALFORMED means the builders
    // could walk the certificate to its key.
    const int view = ecpki_ext_subject_key_id_from_cert(cert, size, nullptr, 0, &ski_len);
    // This is held one way only. Builders that accept a certificate say nothing about its
    // validity, whose times may still be unreadable or out of range.
    if (view == ECPKI_E_MALFORMED) expect(t.result != ECPKI_OK, "the validity of a certificate the builders refuse was read");
    if (reader_took_it && view != ECPKI_E_MALFORMED) {
        // Where both walks take the certificate, the Validity element of
        // the view the check reads reads as ecpki_cert_validity.
        ecpki_cert parsed;
        expect(ecpki_cert_parse(cert, size, &parsed) == ECPKI_OK, "the parse refuses a certificate the reader took");
        ecpki_time nb = kUnset, na = kUnset;
        const int r = ecpki_validity_decode(parsed.validity.data, parsed.validity.len, &nb, &na);
        // The comparison holds for refusals as well. Both readers start from kUnset and leave it
        // in place, so equal results must come with equal times.
        expect(r == t.result && nb == t.not_before && na == t.not_after,
               "ecpki_cert_validity and the certificate's Validity element read differently");
    }
    key_identifiers(cert, size, reader_took_it, extensions);

    // Each pair gives two links, the input under the fixed CA and the fixed certificate under the
    // input. The two flags tell check_link which side may be blamed. With three pairs and the
    // self-signed case after the loop, one input goes through seven links.
    for (const Pair& p : kPairs) {
        const Bytes& ca = ecpki::fuzz::fixture(p.ca);
        const Bytes& fixed = ecpki::fuzz::fixture(p.cert);
        check_link(cert, size, ca.data(), ca.size(), at, true, false);
        check_link(fixed.data(), fixed.size(), cert, size, at, false, true);
    }
    // The input is both certificate and issuer here, so the blame tests are off, but an accepted
    // input must still meet the issuer rules.
    check_link(cert, size, cert, size, at, true, true);
    return 0;
}
