// SPDX-License-Identifier: Apache-2.0
// Names, text and DER. The input as a name text through the parser (both
// orders, with exactly the room it asks for) and the text encoder, then
// back through ecpki_name_text and the encoder again, which must give the
// same Name; an upper-cased text must give a Name that compares equal. The
// input split in two halves as DER Names through ecpki_name_equal (both
// ways round) and ecpki_name_text, whose text, where the encoder takes it,
// must encode to a Name equal to the half.
#include <cstring>
#include <vector>

#include "ecpki_ext.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::Area;
using ecpki::fuzz::Bytes;
using ecpki::fuzz::expect;

constexpr int kOrders[] = {ECPKI_NAME_ORDER_WRITTEN, ECPKI_NAME_ORDER_RFC4514};

struct Entry {
    int attribute;
    std::vector<char> value;
    bool same_rdn;
};

// What the header's room rule allows for one entry: 11 bytes (18 for DC
// and UID, 17 for emailAddress, 19 for the jurisdiction types, 4 for an
// entry whose value is its own DER) and the value, and 6 more for a value
// above 100 bytes, whose length octets and those of its SEQUENCE and SET
// grow.
size_t room_of(const Entry& e) {
    size_t base = 11;
    switch (e.attribute) {
        case ECPKI_ATTR_DC: case ECPKI_ATTR_UID: base = 18; break;
        case ECPKI_ATTR_EMAIL: base = 17; break;
        case ECPKI_ATTR_JURISDICTION_C: case ECPKI_ATTR_JURISDICTION_ST: case ECPKI_ATTR_JURISDICTION_L: base = 19; break;
        case ECPKI_ATTR_OTHER: base = 4; break;
        default: break;
    }
    return base + e.value.size() + (e.value.size() > 100 ? 6 : 0);
}

// Parses with exactly the room a size query reports, and checks that one
// entry or one byte less is refused with nothing written. Returns the
// result and, on success, the entries.
int parse(const char* text, int order, std::vector<Entry>& out) {
    size_t count = 0, used = 0;
    const int query = ecpki_name_parse(text, order, nullptr, 0, &count, nullptr, 0, &used);
    expect(query == ECPKI_OK || query == ECPKI_E_ROOM || query == ECPKI_E_NAME_SYNTAX ||
               query == ECPKI_E_NAME_ATTRIBUTE || query == ECPKI_E_NAME_UNESCAPED,
           "ecpki_name_parse gave an undocumented result");
    if (query != ECPKI_OK && query != ECPKI_E_ROOM) return query;
    expect(query == ECPKI_E_ROOM || (count == 0 && used == 0), "size query succeeded with entries to write");
    expect(used <= 2 * (strlen(text) + 1), "values need more than twice strlen(text) + 1 bytes");
    expect(count <= used, "more entries than value bytes (each value has its terminator)");

    Area entries("ecpki_name_parse entries", count * sizeof(ecpki_name_entry));
    Area values("ecpki_name_parse values", used);
    size_t count2 = 0, used2 = 0;
    const int r = ecpki_name_parse(text, order, reinterpret_cast<ecpki_name_entry*>(entries.data()), count,
                                   &count2, values.text(), used, &used2);
    entries.check();
    values.check();
    expect(r == ECPKI_OK && count2 == count && used2 == used, "parse with the room it asked for failed");

    const auto* e = reinterpret_cast<const ecpki_name_entry*>(entries.data());
    size_t total = 0;
    out.clear();
    for (size_t i = 0; i < count; ++i) {
        expect(e[i].attribute >= ECPKI_ATTR_C && e[i].attribute <= ECPKI_ATTR_OTHER, "parsed attribute unknown");
        expect(i != 0 || e[i].same_rdn == 0, "the first parsed entry joins an RDN before it");
        ecpki::fuzz::expect_inside(e[i].value, e[i].value_len + 1, values.data(), used, "parsed value");
        expect(e[i].value[e[i].value_len] == '\0', "parsed value not followed by a zero byte");
        total += e[i].value_len + 1;
        out.push_back({e[i].attribute, std::vector<char>(e[i].value, e[i].value + e[i].value_len), e[i].same_rdn != 0});
    }
    expect(total == used, "parsed values do not fill the bytes reported");

    for (const bool fewer_entries : {true, false}) {
        if (fewer_entries ? count == 0 : used == 0) continue;
        const size_t c = fewer_entries ? count - 1 : count, u = fewer_entries ? used : used - 1;
        Area small_entries("ecpki_name_parse entries, short", c * sizeof(ecpki_name_entry));
        Area small_values("ecpki_name_parse values, short", u);
        size_t c2 = 0, u2 = 0;
        expect(ecpki_name_parse(text, order, reinterpret_cast<ecpki_name_entry*>(small_entries.data()), c, &c2,
                                small_values.text(), u, &u2) == ECPKI_E_ROOM &&
                   c2 == count && u2 == used,
               "parse into too small a room was not refused with the sizes");
        expect(small_entries.untouched() && small_values.untouched(), "refused parse wrote its areas");
    }
    return ECPKI_OK;
}

// The RDNs of a parse as groups of entries.
std::vector<std::vector<const Entry*>> rdns(const std::vector<Entry>& entries) {
    std::vector<std::vector<const Entry*>> groups;
    for (const Entry& e : entries) {
        if (!e.same_rdn || groups.empty()) groups.emplace_back();
        groups.back().push_back(&e);
    }
    return groups;
}

// The RFC 4514 reading is the written one with its RDNs in reverse, each
// RDN's attributes as the text lists them.
void expect_reversed(const std::vector<Entry>& written, const std::vector<Entry>& rfc4514) {
    const auto a = rdns(written), b = rdns(rfc4514);
    expect(a.size() == b.size(), "the two orders give different numbers of RDNs");
    for (size_t i = 0; i < a.size(); ++i) {
        const auto& x = a[i];
        const auto& y = b[b.size() - 1 - i];
        expect(x.size() == y.size(), "an RDN changed size between the orders");
        for (size_t k = 0; k < x.size(); ++k)
            expect(x[k]->attribute == y[k]->attribute && x[k]->value == y[k]->value,
                   "an RDN's attributes differ between the orders");
    }
}

// ecpki_name_text into exactly its room; empty result when refused.
int name_text(const unsigned char* der, size_t n, int order, std::vector<char>& text) {
    size_t length = 0;
    const int query = ecpki_name_text(der, n, order, nullptr, 0, &length);
    expect(query == ECPKI_E_ROOM || query == ECPKI_E_MALFORMED, "ecpki_name_text gave an undocumented result");
    if (query != ECPKI_E_ROOM) return query;
    {
        Area short_room("ecpki_name_text, short", length);
        size_t again = 0;
        expect(ecpki_name_text(der, n, order, short_room.text(), length, &again) == ECPKI_E_ROOM && again == length,
               "name text without room for its terminator was not refused");
        expect(short_room.untouched(), "refused name text was written");
    }
    Area out("ecpki_name_text", length + 1);
    size_t written = 0;
    expect(ecpki_name_text(der, n, order, out.text(), length + 1, &written) == ECPKI_OK && written == length,
           "name text with the room it asked for failed");
    out.check();
    ecpki::fuzz::expect_clean_text(out.text(), length, "ecpki_name_text");
    text.assign(out.text(), out.text() + length + 1);
    return ECPKI_OK;
}

// ecpki_name_encode_text into exactly its room.
int encode_text(const char* text, int order, Bytes& der) {
    size_t length = 0;
    const int query = ecpki_name_encode_text(text, order, nullptr, 0, &length);
    expect(query == ECPKI_E_ROOM || query == ECPKI_E_NAME_LIMIT || query == ECPKI_E_NAME_SYNTAX ||
               query == ECPKI_E_NAME_ATTRIBUTE || query == ECPKI_E_VALUE_SIZE || query == ECPKI_E_CHARSET ||
               query == ECPKI_E_UTF8 || query == ECPKI_E_ALT_NAME || query == ECPKI_E_NAME_UNESCAPED ||
               query == ECPKI_E_MALFORMED,
           "ecpki_name_encode_text gave an undocumented result");
    // The fault report agrees with the plain call and points into the text.
    ecpki_name_fault fault;
    size_t fault_length = 0;
    expect(ecpki_name_encode_text_fault(text, order, nullptr, 0, &fault_length, &fault) == query,
           "the fault form of the name encoder gave another result");
    expect((query == ECPKI_E_ROOM) == (fault.rule == ECPKI_NAME_FAULT_NONE) || query == ECPKI_E_ARGUMENT,
           "a fault rule given for an encoded name, or none for a refused one");
    expect(fault.offset <= strlen(text) && fault.length <= strlen(text) - fault.offset,
           "the fault points outside the text");
    if (query != ECPKI_E_ROOM) return query;
    expect(length >= 2, "an encoded Name shorter than 30 00");
    {
        Area short_room("ecpki_name_encode_text, short", length - 1);
        size_t again = 0;
        expect(ecpki_name_encode_text(text, order, short_room.data(), length - 1, &again) == ECPKI_E_ROOM &&
                   again == length,
               "name encoding into too small a room was not refused");
        expect(short_room.untouched(), "refused name encoding was written");
    }
    Area out("ecpki_name_encode_text", length);
    size_t written = 0;
    expect(ecpki_name_encode_text(text, order, out.data(), length, &written) == ECPKI_OK && written == length,
           "name encoding with the room it asked for failed");
    out.check_length(written);
    der.assign(out.data(), out.data() + length);
    return ECPKI_OK;
}

bool equal_names(const Bytes& a, const Bytes& b) {
    return ecpki_name_equal(a.data(), a.size(), b.data(), b.size()) == ECPKI_OK;
}

void text_side(const char* text) {
    const size_t text_len = strlen(text);
    std::vector<Entry> parsed[2];
    int parse_result[2];
    for (const int order : kOrders) parse_result[order] = parse(text, order, parsed[order]);
    expect(parse_result[0] == parse_result[1], "the orders disagree on whether the text parses");
    if (parse_result[0] == ECPKI_OK) expect_reversed(parsed[0], parsed[1]);

    // The text in upper case: keywords are read in any case and the
    // comparison folds ASCII case, so it must name the same Name.
    std::vector<char> upper(text, text + text_len + 1);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

    Bytes der[2];
    for (const int order : kOrders) {
        const int r = encode_text(text, order, der[order]);
        if (text_len > ECPKI_NAME_TEXT_MAX || (parse_result[order] == ECPKI_OK && parsed[order].size() > ECPKI_NAME_MAX_ENTRIES)) {
            expect(r == ECPKI_E_NAME_LIMIT, "a text beyond the limits was not refused as such");
            continue;
        }
        if (parse_result[order] != ECPKI_OK) {
            expect(r == parse_result[order], "the encoder and the parser disagree on a text");
            continue;
        }
        if (r != ECPKI_OK) continue;
        size_t room = 4;
        for (const Entry& e : parsed[order]) room += room_of(e);
        expect(der[order].size() <= room, "an encoded Name is larger than the room the header promises");
        expect(equal_names(der[order], der[order]), "an encoded Name is not equal to itself");

        // Back to text and encoded again: the same Name, byte for byte.
        // An entry given as its DER may hold a string type or a value the
        // text shows as characters and the encoder then writes in its own
        // type, or refuses: such a Name comes back equal where it comes back.
        bool own_der = false;
        for (const Entry& e : parsed[order]) own_der = own_der || e.attribute == ECPKI_ATTR_OTHER;
        for (const int text_order : kOrders) {
            std::vector<char> again;
            expect(name_text(der[order].data(), der[order].size(), text_order, again) == ECPKI_OK,
                   "an encoded Name cannot be shown as text");
            if (again.size() - 1 > ECPKI_NAME_TEXT_MAX) continue;
            Bytes round;
            const int back = encode_text(again.data(), text_order, round);
            if (own_der) {
                if (back == ECPKI_OK) expect(equal_names(round, der[order]), "a Name's text encodes to another Name");
                continue;
            }
            expect(back == ECPKI_OK && round == der[order], "a Name's text does not encode to that Name");
        }

        Bytes upper_der;
        if (encode_text(upper.data(), order, upper_der) == ECPKI_OK)
            expect(equal_names(der[order], upper_der), "a Name and its upper-case text compare unequal");
    }
    // The two orders of a text of one RDN, or of RDNs that read the same
    // both ways, give the same Name; in general they are each other's
    // reversal, which the entries above already hold to.
    if (parse_result[0] == ECPKI_OK && !der[0].empty() && !der[1].empty() && rdns(parsed[0]).size() <= 1)
        expect(der[0] == der[1], "a one-RDN text encodes differently in the two orders");
}

void der_side(const unsigned char* data, size_t size) {
    const size_t half = size / 2;
    const unsigned char* a = data;
    const unsigned char* b = data + half;
    const size_t na = half, nb = size - half;
    const int ab = ecpki_name_equal(a, na, b, nb), ba = ecpki_name_equal(b, nb, a, na);
    expect(ab == ECPKI_OK || ab == ECPKI_E_CHECK_ISSUER_MISMATCH || ab == ECPKI_E_MALFORMED,
           "ecpki_name_equal gave an undocumented result");
    expect(ab == ba, "ecpki_name_equal is not symmetric");
    const int aa = ecpki_name_equal(a, na, a, na), bb = ecpki_name_equal(b, nb, b, nb);
    expect(aa == ECPKI_OK || aa == ECPKI_E_MALFORMED, "a Name is not equal to itself");
    expect(bb == ECPKI_OK || bb == ECPKI_E_MALFORMED, "a Name is not equal to itself");
    if (ab != ECPKI_E_MALFORMED) expect(aa == ECPKI_OK && bb == ECPKI_OK, "a compared Name is malformed alone");

    for (const auto& [der, n] : {std::pair{a, na}, std::pair{b, nb}}) {
        const Bytes name(der, der + n);
        for (const int order : kOrders) {
            std::vector<char> text;
            if (name_text(der, n, order, text) != ECPKI_OK) continue;
            expect(equal_names(name, name), "a Name that has a text cannot be compared");
            // Where the encoder takes the text (known keywords, values
            // within their rules), it names the same Name.
            Bytes again;
            if (text.size() - 1 <= ECPKI_NAME_TEXT_MAX && encode_text(text.data(), order, again) == ECPKI_OK)
                expect(equal_names(name, again), "a Name's text encodes to another Name");
        }
    }
}

}  // namespace

ECPKI_FUZZ_TARGET(ext_name) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    // The text ends at the first zero byte, or at the end of the input.
    std::vector<uint8_t> terminated(data, data + size);
    terminated.push_back(0);
    ecpki::fuzz::Input text(terminated.data(), terminated.size());
    text_side(reinterpret_cast<const char*>(text.data()));

    ecpki::fuzz::Input der(data, size);
    der_side(der.data(), size);
    return 0;
}
