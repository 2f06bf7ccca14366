// SPDX-License-Identifier: Apache-2.0
// Validity: times to UTCTime or GeneralizedTime as RFC 5280 wants them, and
// a certificate's times back to seconds. Day arithmetic is done here (civil
// calendar to day count and back), so nothing depends on timegm or on the
// width of time_t.
#include <cstring>

#include "ecpki_ext.h"
#include "ext/cert_view.h"
#include "ext/der_out.h"
#include "ext/text_forms.h"
#include "ext/time_der.h"

namespace ecpki::ext {
namespace {

// Turns pairs of times, given as seconds since 1970 or as text, into a DER SEQUENCE of two time
// elements, and reads such a SEQUENCE back. Text goes through parse_time whether it comes from a
// caller or from a certificate, so both meet the same syntax and range rules. Building ends in
// validity_of, which checks range and order before put_time formats anything. Reading ends in
// decode_validity, reached from raw bytes, a parsed view or a whole certificate. No state is kept
// between calls.
constexpr int64_t kDay = 86400;

struct Civil {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

// Days from 1970-01-01 to year-month-day of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day falls at the end and shifts no later month.
    // 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, doe 135080; 4 * 146097 + 135080 -
    // 719468 = 0.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted by 399 to round down: -1 gives
    // era -1 and yoe 399, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, with the time of day split off first.
Civil civil_from_seconds(int64_t t) {
    int64_t days = t / kDay, rest = t % kDay;
    // A negative remainder borrows a day: t = -1 gives day -1 and 86399 seconds, which is
    // 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. The last term matters on the final day of an
    // era: doe 146096 gives 145999 / 365 = 399, where 146000 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0, so 10 and 11 are January and February, which belong to the
    // next calendar year.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
    const auto r = static_cast<unsigned>(rest);
    return Civil{y, m, d, r / 3600, r / 60 % 60, r % 60};
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table unchecked.
unsigned days_in_month(int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

bool digits(const uint8_t* s, size_t n, unsigned& v) {
    v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!is_digit(static_cast<char>(s[i]))) return false;
        v = v * 10 + (s[i] - '0');
    }
    return true;
}

// "YYYYMMDDHHMMSSZ" (year_digits 4) or "YYMMDDHHMMSSZ" (2, YY 50-99 in the
// 1900s), exactly that many bytes.
int parse_time(const uint8_t* s, size_t n, size_t year_digits, int64_t& t) {
    // The length test comes first, so s[n - 1] is read only once n is known to be 13 or 15.
    if (n != year_digits + 11 || s[n - 1] != 'Z') return ECPKI_E_TIME_SYNTAX;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const uint8_t* p = s + year_digits;
    if (!digits(s, year_digits, year) || !digits(p, 2, month) || !digits(p + 2, 2, day) ||
        !digits(p + 4, 2, hour) || !digits(p + 6, 2, minute) || !digits(p + 8, 2, second))
        return ECPKI_E_TIME_SYNTAX;
    if (year_digits == 2) year += year >= 50 ? 1900 : 2000;
    // The month is tested before days_in_month uses it as an index. A second of 60 is refused, so
    // leap seconds have no representation.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return ECPKI_E_TIME_SYNTAX;
    // Two-digit years map to 1950 through 2049, so this can refuse only the four-digit form.
    if (year < 1950) return ECPKI_E_TIME_RANGE;
    t = days_from_civil(year, month, day) * kDay + hour * 3600 + minute * 60 + second;
    return ECPKI_OK;
}

}  // namespace

// Does not check its range: the year must have at most four digits, and a year before 1950 needs
// generalized_always, since two digits of 1949 would read back as 2049.
void put_time(Sink& s, int64_t t, bool generalized_always) {
    const Civil c = civil_from_seconds(t);
    // The longest form takes 15 characters; the length is passed on, so no terminator is written.
    char text[16];
    size_t n = 0;
    const auto two = [&](unsigned v) {
        text[n++] = static_cast<char>('0' + v / 10);
        text[n++] = static_cast<char>('0' + v % 10);
    };
    const bool generalized = generalized_always || c.year >= 2050;
    const auto year = static_cast<unsigned>(c.year);
    if (generalized) two(year / 100);
    two(year % 100);
    two(c.month);
    two(c.day);
    two(c.hour);
    two(c.minute);
    two(c.second);
    text[n++] = 'Z';
    s.element(generalized ? 0x18 : 0x17, text, n);
}

namespace {

int validity_of(int64_t not_before, int64_t not_after, unsigned char* out, size_t cap, size_t* out_len) {
    if (!output_arguments_ok(out, cap, out_len)) return ECPKI_E_ARGUMENT;
    if (not_before < ECPKI_TIME_MIN || not_before > ECPKI_TIME_MAX || not_after < ECPKI_TIME_MIN ||
        not_after > ECPKI_TIME_MAX)
        return ECPKI_E_TIME_RANGE;
    // Equal times pass.
    if (not_before > not_after) return ECPKI_E_TIME_ORDER;
    return emit([&](Sink& s) {
        tlv(s, 0x30, [&](Sink& seq) {
            put_time(seq, not_before);
            put_time(seq, not_after);
        });
    }, out, cap, out_len);
}

}  // namespace

int time_element(const der::Element& e, int64_t& t) {
    if (e.tag() == 0x17) return parse_time(e.content(), e.length, 2, t);
    if (e.tag() == 0x18) return parse_time(e.content(), e.length, 4, t);
    return ECPKI_E_MALFORMED;
}

namespace {

int decode_validity(Bytes validity, ecpki_time* not_before, ecpki_time* not_after) {
    der::Reader top(validity);
    der::Element seq, first, second;
    // The input must be one SEQUENCE with its header and nothing after it.
    if (!top.next(seq) || seq.tag() != 0x30 || !top.at_end()) return ECPKI_E_MALFORMED;
    der::Reader r(seq.content(), seq.content() + seq.length);
    if (!r.next(first) || !r.next(second) || !r.at_end()) return ECPKI_E_MALFORMED;
    int64_t a = 0, b = 0;
    int result = time_element(first, a);
    if (result == ECPKI_OK) result = time_element(second, b);
    if (result != ECPKI_OK) return result;
    // Both times are written only after both have parsed, so a failure leaves the caller's values
    // untouched; a null pointer skips that time.
    if (not_before != nullptr) *not_before = a;
    if (not_after != nullptr) *not_after = b;
    return ECPKI_OK;
}

}  // namespace
}  // namespace ecpki::ext

using namespace ecpki::ext;

extern "C" int ecpki_time_from_text(const char* text, ecpki_time* t) {
    if (text == nullptr || t == nullptr) return ECPKI_E_ARGUMENT;
    // The limit is one more than the 15 characters of a valid text, so a longer one yields 16 and
    // fails the length test without being scanned to its end.
    const size_t n = strnlen(text, 16);
    int64_t v = 0;
    const int r = parse_time(reinterpret_cast<const uint8_t*>(text), n, 4, v);
    if (r == ECPKI_OK) *t = v;
    return r;
}

extern "C" int ecpki_validity(ecpki_time not_before, ecpki_time not_after, unsigned char* out, size_t cap,
                              size_t* out_len) {
    return validity_of(not_before, not_after, out, cap, out_len);
}

extern "C" int ecpki_validity_text(const char* not_before, const char* not_after, unsigned char* out, size_t cap,
                                   size_t* out_len) {
    if (not_before == nullptr || not_after == nullptr || !output_arguments_ok(out, cap, out_len))
        return ECPKI_E_ARGUMENT;
    ecpki_time a = 0, b = 0;
    int r = ecpki_time_from_text(not_before, &a);
    if (r == ECPKI_OK) r = ecpki_time_from_text(not_after, &b);
    if (r != ECPKI_OK) return r;
    return validity_of(a, b, out, cap, out_len);
}

extern "C" int ecpki_validity_decode(const unsigned char* validity, size_t validity_len, ecpki_time* not_before,
                                     ecpki_time* not_after) {
    if (validity == nullptr) return ECPKI_E_ARGUMENT;
    return decode_validity(Bytes(validity, validity_len), not_before, not_after);
}

extern "C" int ecpki_cert_validity_view(const ecpki_cert* cert, ecpki_time* not_before, ecpki_time* not_after) {
    if (cert == nullptr) return ECPKI_E_ARGUMENT;
    return decode_validity(bytes(cert->validity), not_before, not_after);
}

extern "C" int ecpki_cert_validity(const unsigned char* cert, size_t cert_len, ecpki_time* not_before,
                                   ecpki_time* not_after) {
    if (cert == nullptr) return ECPKI_E_ARGUMENT;
    ecpki_cert v;
    const int r = parse_cert_result(Bytes(cert, cert_len), v);
    if (r != ECPKI_OK) return r;
    return ecpki_cert_validity_view(&v, not_before, not_after);
}
