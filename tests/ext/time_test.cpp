// SPDX-License-Identifier: Apache-2.0
// Validity times: known encodings, a sweep over the whole range checked
// with libcrypto's own date arithmetic (ASN1_TIME_diff, which does not go
// through time_t), strict text reading, and decoding back from Validity
// elements and from certificates the openssl tool makes.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <random>
#include <string>

#include "ecpki_ext.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::Guarded;
using ecpki::test::hex;
using ecpki::test::to_hex;

// The longest Validity is two GeneralizedTimes, 2 + 17 + 17 = 36 octets, so 64 are enough for any
// pair. The result is cut to the reported length because callers compare whole encodings and use
// its size as the end of the data.
Bytes validity(ecpki_time a, ecpki_time b) {
    Bytes out(64);
    size_t len = 0;
    EXPECT_EQ(ecpki_validity(a, b, out.data(), out.size(), &len), ECPKI_OK) << a << " " << b;
    out.resize(len);
    return out;
}

// The time element at `offset` of a Validity as libcrypto reads it.
ASN1_TIME* peer_time(const Bytes& v, size_t offset) {
    // d2i_ASN1_TIME moves the pointer it is given past what it read, so it gets a local one. The
    // caller owns the result and frees it with ASN1_TIME_free; it is null if nothing could be
    // parsed.
    const unsigned char* p = v.data() + offset;
    return d2i_ASN1_TIME(nullptr, &p, static_cast<long>(v.size() - offset));
}

// Seconds from 1970 to `t` by libcrypto's calendar.
int64_t peer_seconds(const ASN1_TIME* t) {
    ASN1_TIME* epoch = ASN1_TIME_new();
    EXPECT_EQ(ASN1_TIME_set_string(epoch, "19700101000000Z"), 1);
    // ASN1_TIME_diff gives days and seconds of the same sign, so the sum also holds before 1970:
    // one second before the epoch is 0 days and -1 seconds.
    int days = 0, secs = 0;
    EXPECT_EQ(ASN1_TIME_diff(&days, &secs, epoch, t), 1);
    ASN1_TIME_free(epoch);
    // The product needs 64 bits: the last day of 9999 is day 2932896, or 253402214400 seconds.
    return int64_t{days} * 86400 + secs;
}

TEST(ValidityTimes, KnownTimesAndTheirForms) {
    const struct {
        ecpki_time t;
        const char* element;
    } cases[] = {
        {0, "17 0D 37 30 30 31 30 31 30 30 30 30 30 30 5A"},                          // 700101000000Z
        {ECPKI_TIME_MIN, "17 0D 35 30 30 31 30 31 30 30 30 30 30 30 5A"},             // 500101000000Z
        {951782400, "17 0D 30 30 30 32 32 39 30 30 30 30 30 30 5A"},                  // 000229000000Z
        {2524607999, "17 0D 34 39 31 32 33 31 32 33 35 39 35 39 5A"},                 // 491231235959Z
        {2524608000, "18 0F 32 30 35 30 30 31 30 31 30 30 30 30 30 30 5A"},           // 20500101000000Z
        {4107542400, "18 0F 32 31 30 30 30 33 30 31 30 30 30 30 30 30 5A"},           // 21000301000000Z: no 29 Feb
        {ECPKI_TIME_MAX, "18 0F 39 39 39 39 31 32 33 31 32 33 35 39 35 39 5A"},       // 99991231235959Z
        {-1, "17 0D 36 39 31 32 33 31 32 33 35 39 35 39 5A"},                         // 691231235959Z
    };
    for (const auto& c : cases) {
        // Using one time for both ends lets a single expected element serve twice, and shows that
        // a validity of no duration is accepted.
        const Bytes v = validity(c.t, c.t);
        const Bytes e = hex(c.element);
        // The element's size tells the expected SEQUENCE header: two UTCTimes of 15 octets make 30
        // (1E), two GeneralizedTimes of 17 make 34 (22).
        EXPECT_EQ(to_hex(v), to_hex(hex(e.size() == 15 ? "30 1E" : "30 22")) + " " + to_hex(e) + " " + to_hex(e))
            << c.t;
    }
}

TEST(ValidityTimes, TimesAcrossTheRangeEncodeAsLibcryptoCountsThem) {
    // The seed is fixed so that a failure can be repeated with the same standard library.
    std::mt19937_64 rng(20240229);
    std::uniform_int_distribution<int64_t> any(ECPKI_TIME_MIN, ECPKI_TIME_MAX);
    // Chosen edges come first, since random times would seldom hit them: both ends of the range,
    // the last second of 2049 and the first of 2050, the seconds around the end of 29 February
    // 2000 and of 28 February 2100, and the start of the last day of 9999. UTCTime covers only a
    // hundred of some eight thousand years, so few random times use it.
    std::vector<ecpki_time> times = {ECPKI_TIME_MIN, ECPKI_TIME_MAX, 2524607999, 2524608000, 951868799, 951868800,
                                     4107542399, 4107542400, 253402214400};
    for (int i = 0; i < 3000; ++i) times.push_back(any(rng));
    for (size_t i = 0; i + 1 < times.size(); ++i) {
        // Each time is paired with its neighbour in the list and the two are sorted, because
        // ecpki_validity refuses an end before its start.
        const ecpki_time a = std::min(times[i], times[i + 1]), b = std::max(times[i], times[i + 1]);
        const Bytes v = validity(a, b);
        ASN1_TIME* first = peer_time(v, 2);
        ASSERT_NE(first, nullptr) << a;
        // The second element starts after the SEQUENCE header, the first element's header and its
        // content: 2 + 2 + 13 = 17 after a UTCTime, 19 after a GeneralizedTime. Both headers are
        // two octets, as every length here is below 128.
        ASN1_TIME* second = peer_time(v, 2 + static_cast<size_t>(ASN1_STRING_length(first)) + 2);
        ASSERT_NE(second, nullptr) << b;
        EXPECT_EQ(peer_seconds(first), a);
        EXPECT_EQ(peer_seconds(second), b);
        // RFC 5280: UTCTime through 2049, GeneralizedTime from 2050.
        for (const auto& [t, peer] : {std::pair{a, first}, std::pair{b, second}})
            EXPECT_EQ(ASN1_STRING_type(peer), t < 2524608000 ? V_ASN1_UTCTIME : V_ASN1_GENERALIZEDTIME) << t;
        ASN1_TIME_free(first);
        ASN1_TIME_free(second);

        // The library's own decoder must also return the exact seconds, whichever form each time
        // was written in.
        ecpki_time back_a = 0, back_b = 0;
        ASSERT_EQ(ecpki_validity_decode(v.data(), v.size(), &back_a, &back_b), ECPKI_OK);
        EXPECT_EQ(back_a, a);
        EXPECT_EQ(back_b, b);
    }
}

TEST(ValidityTimes, RangeOrderAndRoom) {
    size_t len = 0;
    unsigned char out[64];
    // One second outside either end is already refused. The pair of 64-bit extremes below must
    // give the same result, so the range has to be settled before any arithmetic that could
    // overflow.
    EXPECT_EQ(ecpki_validity(ECPKI_TIME_MIN - 1, 0, out, sizeof out, &len), ECPKI_E_TIME_RANGE);
    EXPECT_EQ(ecpki_validity(0, ECPKI_TIME_MAX + 1, out, sizeof out, &len), ECPKI_E_TIME_RANGE);
    EXPECT_EQ(ecpki_validity(INT64_MIN, INT64_MAX, out, sizeof out, &len), ECPKI_E_TIME_RANGE);
    EXPECT_EQ(ecpki_validity(2, 1, out, sizeof out, &len), ECPKI_E_TIME_ORDER);
    EXPECT_EQ(ecpki_validity(0, 0, out, sizeof out, nullptr), ECPKI_E_ARGUMENT);
    // Time 0 is a UTCTime and 2524608000 the first GeneralizedTime, so the length to report is 2 +
    // 15 + 17 = 34, even with no buffer.
    EXPECT_EQ(ecpki_validity(0, 2524608000, nullptr, 0, &len), ECPKI_E_ROOM);
    EXPECT_EQ(len, 34u);
    // One octet short of the 34 needed: a refusal must leave the buffer as it was, with no partial
    // encoding and nothing written past its end.
    Guarded small(33);
    EXPECT_EQ(ecpki_validity(0, 2524608000, small.data(), small.size(), &len), ECPKI_E_ROOM);
    EXPECT_TRUE(small.untouched());
    EXPECT_TRUE(small.guards_intact());
}

TEST(ValidityTimes, TextsAreReadStrictly) {
    // The time matters only where ECPKI_OK is wanted; elsewhere it is a filler. A date that does
    // not exist is a syntax error, while the last entry is a real date one second before the range
    // and so a range error.
    const struct {
        const char* text;
        int want;
        ecpki_time t;
    } cases[] = {
        {"19700101000000Z", ECPKI_OK, 0},
        {"20240229235959Z", ECPKI_OK, 1709251199},
        {"20000229000000Z", ECPKI_OK, 951782400},
        {"19500101000000Z", ECPKI_OK, ECPKI_TIME_MIN},
        {"99991231235959Z", ECPKI_OK, ECPKI_TIME_MAX},
        {"20230229000000Z", ECPKI_E_TIME_SYNTAX, 0},  // not a leap year
        {"21000229000000Z", ECPKI_E_TIME_SYNTAX, 0},  // nor is 2100
        {"20240431000000Z", ECPKI_E_TIME_SYNTAX, 0},
        {"20241301000000Z", ECPKI_E_TIME_SYNTAX, 0},
        {"20240001000000Z", ECPKI_E_TIME_SYNTAX, 0},
        {"20240100000000Z", ECPKI_E_TIME_SYNTAX, 0},
        {"20240101240000Z", ECPKI_E_TIME_SYNTAX, 0},
        {"20240101006000Z", ECPKI_E_TIME_SYNTAX, 0},
        {"20240101000060Z", ECPKI_E_TIME_SYNTAX, 0},  // no leap second
        {"2024010100000Z", ECPKI_E_TIME_SYNTAX, 0},
        {"202401010000000Z", ECPKI_E_TIME_SYNTAX, 0},
        {"20240101000000", ECPKI_E_TIME_SYNTAX, 0},
        {"20240101000000z", ECPKI_E_TIME_SYNTAX, 0},
        {"2024-101000000Z", ECPKI_E_TIME_SYNTAX, 0},
        {"+0240101000000Z", ECPKI_E_TIME_SYNTAX, 0},
        {"240101000000Z", ECPKI_E_TIME_SYNTAX, 0},
        {"", ECPKI_E_TIME_SYNTAX, 0},
        {"19491231235959Z", ECPKI_E_TIME_RANGE, 0},
    };
    for (const auto& c : cases) {
        // A refused text must leave the caller's variable alone, so it starts with a value that no
        // accepted case yields.
        ecpki_time t = 12345;
        EXPECT_EQ(ecpki_time_from_text(c.text, &t), c.want) << c.text;
        EXPECT_EQ(t, c.want == ECPKI_OK ? c.t : 12345) << c.text;
    }
    Bytes out(64);
    size_t len = 0;
    ASSERT_EQ(ecpki_validity_text("20260101000000Z", "20561231235959Z", out.data(), out.size(), &len), ECPKI_OK);
    out.resize(len);
    // The two texts must encode exactly as the same times given in seconds do. The pair straddles
    // 2050, so both forms occur.
    EXPECT_EQ(out, validity(1767225600, 2745532799));
    EXPECT_EQ(ecpki_validity_text("20260101000000Z", "20250101000000Z", out.data(), out.size(), &len),
              ECPKI_E_TIME_ORDER);
    // The start is good here, so the refusal shows that the second text is checked as strictly as
    // the first.
    EXPECT_EQ(ecpki_validity_text("20260101000000Z", "2025", out.data(), out.size(), &len), ECPKI_E_TIME_SYNTAX);
    EXPECT_EQ(ecpki_validity_text(nullptr, "20250101000000Z", out.data(), out.size(), &len), ECPKI_E_ARGUMENT);
}

TEST(ValidityTimes, DecodingRefusesWhatIsNotTheDerForm) {
    // ECPKI_E_TIME_SYNTAX is for a sound structure around a time not in the DER form or not in the
    // calendar, ECPKI_E_MALFORMED for a wrong structure. The outer lengths fit their contents, so
    // each entry fails for the reason it names; only "cut short" announces 30 octets and holds 29.
    const struct {
        const char* what;
        const char* der;
        int want;
    } cases[] = {
        {"UTCTime without seconds", "30 1A 17 0B 35 30 30 31 30 31 30 30 30 30 5A 17 0B 35 30 30 31 30 31 30 30 30 30 5A",
         ECPKI_E_TIME_SYNTAX},
        {"UTCTime with an offset",
         "30 22 17 11 35 30 30 31 30 31 30 30 30 30 30 30 2B 30 31 30 30 17 0D 35 30 30 31 30 31 30 30 30 30 30 30 5A",
         ECPKI_E_TIME_SYNTAX},
        {"GeneralizedTime with a fraction",
         "30 24 18 11 32 30 35 30 30 31 30 31 30 30 30 30 30 30 2E 35 5A 18 0F 32 30 35 30 30 31 30 31 30 30 30 30 30 "
         "30 5A",
         ECPKI_E_TIME_SYNTAX},
        {"GeneralizedTime before 1950",
         "30 22 18 0F 31 39 34 39 30 31 30 31 30 30 30 30 30 30 5A 18 0F 32 30 35 30 30 31 30 31 30 30 30 30 30 30 5A",
         ECPKI_E_TIME_RANGE},
        {"31 February", "30 1E 17 0D 32 34 30 32 33 31 30 30 30 30 30 30 5A 17 0D 32 34 30 32 32 38 30 30 30 30 30 30 5A",
         ECPKI_E_TIME_SYNTAX},
        {"an OCTET STRING", "30 1E 04 0D 32 34 30 32 32 38 30 30 30 30 30 30 5A 17 0D 32 34 30 32 32 38 30 30 30 30 30 30 5A",
         ECPKI_E_MALFORMED},
        {"one time", "30 0F 17 0D 32 34 30 32 32 38 30 30 30 30 30 30 5A", ECPKI_E_MALFORMED},
        {"three times",
         "30 2D 17 0D 32 34 30 32 32 38 30 30 30 30 30 30 5A 17 0D 32 34 30 32 32 38 30 30 30 30 30 30 5A 17 0D 32 34 "
         "30 32 32 38 30 30 30 30 30 30 5A",
         ECPKI_E_MALFORMED},
        {"cut short", "30 1E 17 0D 32 34 30 32 32 38 30 30 30 30 30 30 5A 17 0D 32 34 30 32 32 38 30 30 30 30 30 30",
         ECPKI_E_MALFORMED},
        {"a SET", "31 1E 17 0D 32 34 30 32 32 38 30 30 30 30 30 30 5A 17 0D 32 34 30 32 32 38 30 30 30 30 30 30 5A",
         ECPKI_E_MALFORMED},
    };
    for (const auto& c : cases) {
        const Bytes v = hex(c.der);
        // Both outputs must keep their 7 on any refusal, even where one of the two times is good,
        // as the second is in "31 February".
        ecpki_time a = 7, b = 7;
        EXPECT_EQ(ecpki_validity_decode(v.data(), v.size(), &a, &b), c.want) << c.what;
        EXPECT_EQ(a, 7) << c.what;
        EXPECT_EQ(b, 7) << c.what;
    }
    const Bytes ok = validity(0, 1);
    ecpki_time b = 0;
    // Either end can be left out: a null for the start still gives the other time. A null input is
    // an argument error instead.
    EXPECT_EQ(ecpki_validity_decode(ok.data(), ok.size(), nullptr, &b), ECPKI_OK);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(ecpki_validity_decode(nullptr, 0, nullptr, &b), ECPKI_E_ARGUMENT);
}

TEST(CertValidity, ReadsTheTimesOfCertificatesTheToolMakes) {
    const std::string dir = ecpki::test::temp_path("validity");
    std::string out;
    for (const char* days : {"1", "36500"}) {  // both forms: now, and a notAfter a century on
        const std::string der = dir + "-" + days + ".der";
        // The tool's error output is joined to its standard output, so a failed run shows its
        // messages in the assertion.
        const std::string cmd = ecpki::test::openssl() +
                                " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + dir +
                                ".key -subj /CN=t -days " + days + " -outform DER -out " + der + " 2>&1";
        ASSERT_EQ(ecpki::test::run(cmd, &out), 0) << out;
        const Bytes cert = ecpki::test::read_file(der);
        // d2i_X509 advances this pointer, not the vector, so cert can be read again below.
        const unsigned char* p = cert.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
        ASSERT_NE(x, nullptr);
        ecpki_time nb = 0, na = 0;
        ASSERT_EQ(ecpki_cert_validity(cert.data(), cert.size(), &nb, &na), ECPKI_OK);
        // The get0 calls return times that still belong to the X509, so both comparisons come
        // before X509_free.
        EXPECT_EQ(nb, peer_seconds(X509_get0_notBefore(x)));
        EXPECT_EQ(na, peer_seconds(X509_get0_notAfter(x)));
        X509_free(x);
        // Every strict prefix is refused, including those that already hold the whole Validity, so
        // the decoder may not stop at the times without checking that the certificate is complete.
        // At n = 0 the pointer is not null, hence malformed and not an argument error.
        for (size_t n = 0; n < cert.size(); ++n)
            EXPECT_EQ(ecpki_cert_validity(cert.data(), n, &nb, &na), ECPKI_E_MALFORMED) << n;
    }
}

}  // namespace
