// SPDX-License-Identifier: Apache-2.0
// Times: the input as a time text through ecpki_time_from_text and as a
// Validity element through ecpki_validity_decode. A time either reader
// takes must come back from the Validity writer as the same text (the
// calendar arithmetic is its own inverse), each time of a decoded Validity
// must read the same as a four-digit-year text, and refusals write nothing.
#include <cstring>
#include <string>
#include <vector>

#include "ecpki_ext.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::Area;
using ecpki::fuzz::expect;

constexpr ecpki_time kUnset = INT64_MIN + 12345;

struct TimeElement {
    uint8_t tag;
    std::vector<char> text;
};

// The two time elements of a Validity, as far as the target can see them.
bool split_validity(const unsigned char* der, size_t size, TimeElement (&times)[2]) {
    const unsigned char* p = der;
    ecpki::fuzz::Tlv seq;
    if (!ecpki::fuzz::next_tlv(p, der + size, seq) || seq.tag != 0x30 || p != der + size) return false;
    const unsigned char* q = seq.content;
    for (TimeElement& t : times) {
        ecpki::fuzz::Tlv e;
        if (!ecpki::fuzz::next_tlv(q, seq.content + seq.length, e)) return false;
        t.tag = e.tag;
        t.text.assign(e.content, e.content + e.length);
    }
    return q == seq.content + seq.length;
}

// The four-digit-year text of a time element the decoder took.
std::string full_text(const TimeElement& t) {
    std::string text;
    if (t.tag == 0x17) text = t.text[0] >= '5' ? "19" : "20";
    text.append(t.text.begin(), t.text.end());
    return text;
}

// The Validity the writer makes of (a, b), into its documented room.
std::vector<unsigned char> write_validity(ecpki_time a, ecpki_time b) {
    Area out("ecpki_validity", 36);
    size_t length = 0;
    const int r = ecpki_validity(a, b, out.data(), out.size(), &length);
    if (a > b) {
        expect(r == ECPKI_E_TIME_ORDER && out.untouched(), "times out of order were written");
        return {};
    }
    expect(r == ECPKI_OK, "a time a reader took cannot be written");
    out.check_length(length);
    expect(length >= 32, "a Validity shorter than the header says");
    return std::vector<unsigned char>(out.data(), out.data() + length);
}

void text_side(const char* text) {
    ecpki_time t = kUnset;
    const int r = ecpki_time_from_text(text, &t);
    expect(r == ECPKI_OK || r == ECPKI_E_TIME_SYNTAX || r == ECPKI_E_TIME_RANGE,
           "ecpki_time_from_text gave an undocumented result");
    if (r != ECPKI_OK) {
        expect(t == kUnset, "a refused time text wrote its output");
        if (r == ECPKI_E_TIME_RANGE)
            expect(strlen(text) == 15 && strncmp(text, "1950", 4) < 0, "a time refused as out of range is not before 1950");
        return;
    }
    expect(strlen(text) == 15 && text[14] == 'Z', "a time text that is not 15 characters ending in Z was read");
    expect(t >= ECPKI_TIME_MIN && t <= ECPKI_TIME_MAX, "a time text read outside the range of certificate times");

    const std::vector<unsigned char> validity = write_validity(t, t);
    TimeElement times[2];
    expect(split_validity(validity.data(), validity.size(), times), "the Validity writer wrote no Validity");
    for (const TimeElement& e : times) {
        expect(e.tag == (strncmp(text, "2050", 4) < 0 ? 0x17 : 0x18), "a time written in the wrong string type");
        expect(full_text(e) == text, "a time text comes back from the writer as another time");
    }

    Area again("ecpki_validity_text", 36);
    size_t length = 0;
    expect(ecpki_validity_text(text, text, again.data(), again.size(), &length) == ECPKI_OK &&
               length == validity.size() && memcmp(again.data(), validity.data(), length) == 0,
           "the Validity of a text differs from the Validity of its time");
}

void der_side(const unsigned char* der, size_t size) {
    ecpki_time before = kUnset, after = kUnset;
    const int r = ecpki_validity_decode(der, size, &before, &after);
    expect(r == ECPKI_OK || r == ECPKI_E_MALFORMED || r == ECPKI_E_TIME_SYNTAX || r == ECPKI_E_TIME_RANGE,
           "ecpki_validity_decode gave an undocumented result");
    ecpki_time only_after = kUnset;
    expect(ecpki_validity_decode(der, size, nullptr, nullptr) == r &&
               ecpki_validity_decode(der, size, nullptr, &only_after) == r,
           "skipping an output changed the result");
    if (r != ECPKI_OK) {
        expect(before == kUnset && after == kUnset && only_after == kUnset, "a refused Validity wrote its outputs");
        return;
    }
    expect(only_after == after, "one output alone reads another time");
    for (const ecpki_time t : {before, after})
        expect(t >= ECPKI_TIME_MIN && t <= ECPKI_TIME_MAX, "a decoded time outside the range of certificate times");

    TimeElement times[2];
    expect(split_validity(der, size, times), "a Validity was read that is not SEQUENCE { time, time }");
    const ecpki_time decoded[2] = {before, after};
    for (int i = 0; i < 2; ++i) {
        expect(times[i].tag == 0x17 || times[i].tag == 0x18, "a time of another type was read");
        const std::string text = full_text(times[i]);
        ecpki_time t = kUnset;
        expect(ecpki_time_from_text(text.c_str(), &t) == ECPKI_OK && t == decoded[i],
               "a decoded time reads otherwise as a four-digit-year text");
    }

    // Written back: the same times, and the same texts wherever the input
    // used the type RFC 5280 asks for (UTCTime through 2049).
    const std::vector<unsigned char> validity = write_validity(before, after);
    if (validity.empty()) return;
    ecpki_time b2 = kUnset, a2 = kUnset;
    expect(ecpki_validity_decode(validity.data(), validity.size(), &b2, &a2) == ECPKI_OK && b2 == before && a2 == after,
           "a written Validity decodes to other times");
    TimeElement written[2];
    expect(split_validity(validity.data(), validity.size(), written), "the Validity writer wrote no Validity");
    for (int i = 0; i < 2; ++i)
        if (written[i].tag == times[i].tag)
            expect(written[i].text == times[i].text, "a time comes back from the writer as another text");
}

}  // namespace

ECPKI_FUZZ_TARGET(ext_time) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    std::vector<uint8_t> terminated(data, data + size);
    terminated.push_back(0);
    ecpki::fuzz::Input text(terminated.data(), terminated.size());
    text_side(reinterpret_cast<const char*>(text.data()));

    ecpki::fuzz::Input der(data, size);
    der_side(der.data(), size);
    return 0;
}
