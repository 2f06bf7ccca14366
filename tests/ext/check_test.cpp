// SPDX-License-Identifier: Apache-2.0
// The full check of a certificate against its issuer: every outcome on
// certificates made by the openssl tool and by the core, the time forms and
// boundaries, names compared as RFC 5280 does, and refused inputs.
#include <gtest/gtest.h>

#include <ctime>

#include "check_fixtures.h"
#include "ecpki_ext.h"

namespace {

using namespace ecpki::test;
using namespace ecpki::test::ext;

// Holds the pair in certificate-then-issuer order and leaves intermediates and flags at 0, so a
// plain call means a target directly under its issuer with the time applied.
int check(const Bytes& cert, const Bytes& issuer, int64_t at, unsigned intermediates = 0, unsigned flags = 0) {
    return ecpki_check_cert(cert.data(), cert.size(), issuer.data(), issuer.size(), at, intermediates, flags);
}

// The moment a row is checked at: the clock read once both certificates exist, or the leaf's own
// before_valid or after_valid, which lie just outside its validity period.
enum class When { Now, BeforeLeaf, AfterLeaf };

// One row of the outcome table. Members left out of the braces keep the defaults of CaSpec and
// LeafSpec, so {} stands for a sound CA or a sound end entity and a row spells out just its
// departure from that.
struct Case {
    const char* what;
    CaSpec ca;
    LeafSpec leaf;
    // A number handed to the check as it is; no intermediate certificates are made. With
    // path_length 1, a count of 1 passes and a count of 2 gives ECPKI_E_CHECK_PATH_LENGTH.
    unsigned intermediates;
    When when;
    int expected;
};

// The rows run against both makers, so they may set just those members that OpensslPki honours
// too; not_before, not_after, issuer_name and validity are read by CorePki alone and belong in
// tests of their own.
const Case kCases[] = {
    {"good", {}, {}, 0, When::Now, ECPKI_OK},
    {"bad signature (another SM2 ID)", {}, {.wrong_id = true}, 0, When::Now, ECPKI_E_CHECK_BAD_SIGNATURE},
    {"expired", {}, {}, 0, When::AfterLeaf, ECPKI_E_CHECK_EXPIRED},
    {"not yet valid", {}, {}, 0, When::BeforeLeaf, ECPKI_E_CHECK_NOT_YET_VALID},
    {"issuer name mismatch", {}, {.issuer_subject = "Other CA"}, 0, When::Now, ECPKI_E_CHECK_ISSUER_MISMATCH},
    {"issuer without basicConstraints", {.basic = false}, {}, 0, When::Now, ECPKI_E_CHECK_ISSUER_NOT_CA},
    {"issuer with cA FALSE", {.ca = false}, {}, 0, When::Now, ECPKI_E_CHECK_ISSUER_NOT_CA},
    // The target never counts towards a path length, CA or not.
    {"path length 0, a CA as the target under it", {.path_length = 0}, {.ca = true}, 0, When::Now, ECPKI_OK},
    {"path length 0, a CA as an intermediate under it", {.path_length = 0}, {.ca = true}, 1, When::Now,
     ECPKI_E_CHECK_PATH_LENGTH},
    {"path length 0, an end entity under it", {.path_length = 0}, {}, 0, When::Now, ECPKI_OK},
    {"path length 1, a sub-CA as an intermediate under it", {.path_length = 1}, {.ca = true}, 1, When::Now, ECPKI_OK},
    {"path length 1, two CAs below", {.path_length = 1}, {}, 2, When::Now, ECPKI_E_CHECK_PATH_LENGTH},
    {"keyUsage without keyCertSign", {.key_usage = "digitalSignature"}, {}, 0, When::Now,
     ECPKI_E_CHECK_NO_KEY_CERT_SIGN},
    {"no keyUsage at all", {.key_usage = ""}, {}, 0, When::Now, ECPKI_OK},
    {"unknown critical extension in the certificate", {}, {.unknown_critical = true}, 0, When::Now,
     ECPKI_E_CHECK_UNKNOWN_CRITICAL},
    {"unknown critical extension in the issuer", {.unknown_critical = true}, {}, 0, When::Now,
     ECPKI_E_CHECK_ISSUER_UNKNOWN_CRITICAL},
    {"critical nameConstraints, which the check does not apply", {.name_constraints = true}, {}, 0, When::Now,
     ECPKI_E_CHECK_ISSUER_UNKNOWN_CRITICAL},
};

// Works with any Pki that has ca() and leaf() returning Made. The type cannot be deduced from a
// lambda, so callers name it, and the lambda then converts to the function pointer because it
// captures nothing.
template <class Pki>
void run_cases(Pki make_pki()) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // A new maker for each row brings a new CA key, so no subject or key is carried over from
        // the row before.
        Pki pki = make_pki();
        // This has to come before leaf(): CorePki remembers the subject here and writes it as the
        // leaf's issuer, and OpensslPki leaves behind the ca.pem and ca.cnf that leaf() uses.
        const Made ca = pki.ca(c.ca);
        const Made leaf = pki.leaf(c.leaf);
        // core_issue returns empty bytes when the core fails. The assertion then leaves run_cases,
        // so the remaining rows do not run either.
        ASSERT_FALSE(ca.der.empty());
        ASSERT_FALSE(leaf.der.empty());
        // The clock is read after the leaf is made, because a core leaf starts at the very second
        // of its making and an earlier reading could fall before it. The core's CA starts an hour
        // earlier and lasts 3650 days, so one second outside the leaf's 30 days is still inside
        // the CA's period.
        const int64_t at = c.when == When::Now          ? ::time(nullptr)
                           : c.when == When::BeforeLeaf ? leaf.before_valid
                                                        : leaf.after_valid;
        EXPECT_EQ(check(leaf.der, ca.der, at, c.intermediates), c.expected) << ecpki_result_text(c.expected);
        // Validity alone is what the time changes.
        if (c.when != When::Now) EXPECT_EQ(check(leaf.der, ca.der, 0, 0, ECPKI_CHECK_NO_TIME), ECPKI_OK);
        // A root checks against itself, unless it is the defect.
        if (c.ca.basic && c.ca.ca && c.ca.key_usage != "digitalSignature" && !c.ca.unknown_critical &&
            !c.ca.name_constraints)
            EXPECT_EQ(check(ca.der, ca.der, ::time(nullptr)), ECPKI_OK);
    }
}

TEST(FullCheck, TellsEveryOutcomeApartOnOpensslCertificates) {
    run_cases<OpensslPki>([] { return OpensslPki(); });
}

// Selector 0 makes SM2 keys and 1 makes ECC-192 keys. The wrong_id row differs between them: on 0
// the leaf is signed with serial 0x1002 as the ID, on 1 with the leaf's own key in place of the
// CA's.
TEST(FullCheck, TellsEveryOutcomeApartOnCoreCertificates) {
    run_cases<CorePki>([] { return CorePki(0); });
    run_cases<CorePki>([] { return CorePki(1); });
}

// Edits a decoded certificate and encodes it again with the old signature. The unedited pair must
// pass first, or a failure afterwards would prove nothing about the flip.
TEST(FullCheck, SignatureCoversEveryByteOfTheSignedPart) {
    OpensslPki pki;
    const Made ca = pki.ca({});
    const Made leaf = pki.leaf({});
    ASSERT_EQ(check(leaf.der, ca.der, ::time(nullptr)), ECPKI_OK);
    // A flip in the public key or the serial changes nothing the other steps
    // read; the signature fails.
    const DerNode cert = parse_der(leaf.der);
    // Indexes into the signed part, counted from the version at 0: 1 is the serial number and 6
    // the subject's key info.
    for (size_t field : {1u, 6u}) {
        // A copy per round, so that the second flip is made on the intact certificate and not on
        // top of the first.
        DerNode changed = cert;
        // The serial number is a primitive element with its octets directly inside, while the key
        // sits one level deeper, in the BIT STRING that follows the algorithm.
        Bytes& last = field == 1 ? changed[0][field].content : changed[0][field][1].content;
        // Flipping the lowest bit of the last octet keeps the lengths and the DER form: serial
        // 0x5001 becomes 0x5000.
        last.back() ^= 0x01;
        EXPECT_EQ(check(encode_der(changed), ca.der, ::time(nullptr)), ECPKI_E_CHECK_BAD_SIGNATURE) << field;
    }
}

// Gives the leaf a period wider than its CA's at one end, so that at the chosen moment the leaf is
// valid and the CA alone is not. The moments come from the CA's Made, since those in a leaf's Made
// follow the default 30 days and not a validity given in the spec.
TEST(FullCheck, IssuerValidityCountsToo) {
    CorePki pki(0);
    const Made ca = pki.ca({});
    const int64_t now = ::time(nullptr);
    // A leaf that outlives its CA, checked after the CA's end.
    const Made leaf = pki.leaf({.validity = validity(now - 60, ca.after_valid + 86400)});
    // after_valid is one second past the CA's notAfter, and the leaf still has a day to run.
    EXPECT_EQ(check(leaf.der, ca.der, ca.after_valid), ECPKI_E_CHECK_ISSUER_EXPIRED);
    // One that starts before its CA does.
    const Made early = pki.leaf({.validity = validity(ca.before_valid - 86400, now + 86400)});
    EXPECT_EQ(check(early.der, ca.der, ca.before_valid), ECPKI_E_CHECK_ISSUER_NOT_YET_VALID);
    // The same moment passes once the time is left out, which shows that the issuer's period was
    // the sole objection.
    EXPECT_EQ(check(early.der, ca.der, ca.before_valid, 0, ECPKI_CHECK_NO_TIME), ECPKI_OK);
}

TEST(FullCheck, ReadsBothTimeFormsToTheSecond) {
    struct TimeCase {
        const char* what;
        Bytes not_before, not_after;  // the time elements
        int64_t first, last;          // the seconds they stand for
    };
    // The elements are written out by hand because time_element picks the form from the year and
    // would not give GeneralizedTime for 2024. The two-digit year 50 reads as 1950, hence the
    // negative first second, and 99 as 1999.
    const TimeCase cases[] = {
        {"UTCTime", tlv(0x17, text("230101000000Z")), tlv(0x17, text("300615123456Z")), 1672531200, 1907757296},
        {"UTCTime 50 is 1950", tlv(0x17, text("500101000000Z")), tlv(0x17, text("991231235959Z")), -631152000,
         946684799},
        {"GeneralizedTime before 2050", tlv(0x18, text("20240229000000Z")), tlv(0x18, text("20240301000000Z")),
         1709164800, 1709251200},
    };
    CorePki pki(0);
    // The CA's period must cover the leaf periods below, or the ECPKI_OK checks would fail on the
    // issuer instead. A 0 in not_before or not_after would select the default, so 1970-01-01
    // 00:00:00 cannot be asked for this way.
    const Made ca = pki.ca({.not_before = ECPKI_TIME_MIN, .not_after = 2100000000});  // 1950 to 2036
    for (const TimeCase& t : cases) {
        SCOPED_TRACE(t.what);
        const Made leaf = pki.leaf({.validity = wrap(0x30, cat({t.not_before, t.not_after}))});
        // Both ends belong to the period: the first and the last second pass, and one second
        // further out on either side fails.
        EXPECT_EQ(check(leaf.der, ca.der, t.first - 1), ECPKI_E_CHECK_NOT_YET_VALID);
        EXPECT_EQ(check(leaf.der, ca.der, t.first), ECPKI_OK);
        EXPECT_EQ(check(leaf.der, ca.der, t.last), ECPKI_OK);
        EXPECT_EQ(check(leaf.der, ca.der, t.last + 1), ECPKI_E_CHECK_EXPIRED);
    }
    // Past 2038, beyond a 32-bit time_t, times are still read and compared
    // in 64 bits on every target: 49 is 2049, and 2050 comes as
    // GeneralizedTime.
    CorePki late_pki(0);
    // The default end, 3650 days from now, would normally fall before 2049, so the CA is made to
    // last until 2100.
    const Made late_ca = late_pki.ca({.not_after = 4102444800LL});  // 2100
    const Made late = late_pki.leaf({.validity = wrap(0x30, cat({tlv(0x17, text("490101000000Z")),
                                                                 tlv(0x18, text("20500101000000Z"))}))});
    // Were 49 read as 1949, the present would lie inside the period and the check would pass.
    EXPECT_EQ(check(late.der, late_ca.der, ::time(nullptr)), ECPKI_E_CHECK_NOT_YET_VALID);
    // 2524608000 is 2050-01-01 00:00:00 UTC, the leaf's last valid second, and is larger than a
    // signed 32-bit number can hold.
    EXPECT_EQ(check(late.der, late_ca.der, 2524608000LL), ECPKI_OK);
    EXPECT_EQ(check(late.der, late_ca.der, 2524608000LL + 1), ECPKI_E_CHECK_EXPIRED);
}

// Uses the core because it writes the validity bytes as given.
TEST(FullCheck, MalformedTimesMakeTheCertificateMalformed) {
    const char* const bad[] = {
        "2301010000Z",      // no seconds
        "230101000000",     // no Z
        "230101000000+0800",
        "230230000000Z",    // 30 February
        "230101240000Z",    // hour 24
        "2301010000600Z",   // too long
        "23010100000AZ",
    };
    CorePki pki(0);
    const Made ca = pki.ca({});
    const int64_t now = ::time(nullptr);
    for (const char* t : bad) {
        SCOPED_TRACE(t);
        // notAfter is well formed and a day ahead, which leaves notBefore as the one thing wrong.
        const Made leaf = pki.leaf({.validity = wrap(0x30, cat({tlv(0x17, text(t)), time_element(now + 86400)}))});
        // With the time switched off no period is compared, so the refusal has to come from
        // reading the element: the form is checked even when the value is not used.
        EXPECT_EQ(check(leaf.der, ca.der, now, 0, ECPKI_CHECK_NO_TIME), ECPKI_E_CHECK_BAD_CERT);
    }
    // RFC 5280 allows no fractional seconds in GeneralizedTime, although the ASN.1 type itself
    // does.
    const Made fraction =
        pki.leaf({.validity = wrap(0x30, cat({tlv(0x18, text("20230101000000.5Z")), time_element(now + 86400)}))});
    EXPECT_EQ(check(fraction.der, ca.der, now), ECPKI_E_CHECK_BAD_CERT);
}

TEST(FullCheck, IssuerNamesCompareAsRfc5280Says) {
    CorePki pki(0);
    const Made ca = pki.ca({.subject = "Test CA"});  // C=CN, O=ecpki test, CN=Test CA
    const int64_t now = ::time(nullptr);
    // Differs from the CA's subject in letter case, in extra spaces and in the organization's
    // string type. Folded, "  ECPKI   Test " and "ecpki test" are the same value.
    const Bytes folded =
        name({{kCountry, 0x13, "cn"}, {kOrganization, 0x13, "  ECPKI   Test "}, {kCommonName, 0x0C, "test ca"}});
    // The core signs the issuer name as it is written here, so the signature holds and the outcome
    // rests on the name comparison.
    EXPECT_EQ(check(pki.leaf({.issuer_name = folded}).der, ca.der, now), ECPKI_OK);
    const Bytes other = name({{kCountry, 0x13, "CN"}, {kOrganization, 0x0C, "ecpki test"}, {kCommonName, 0x0C, "Test CA2"}});
    EXPECT_EQ(check(pki.leaf({.issuer_name = other}).der, ca.der, now), ECPKI_E_CHECK_ISSUER_MISMATCH);
}

// Calls the comparison directly on encoded names, without certificates, so that a mismatch can be
// told from a malformed name.
TEST(NameEqual, FollowsTheComparisonRules) {
    const Bytes cn = kCommonName, o = kOrganization;
    const Bytes base = name({{o, 0x0C, "Example Org"}, {cn, 0x0C, "Device 01"}});
    // Built by hand because name() puts one attribute in each RDN. Here the organization comes
    // before the common name, which is not the sorted order DER asks of a SET OF, so the
    // comparison may not depend on that order.
    const Bytes multi = wrap(0x30, wrap(0x31, cat({wrap(0x30, cat({tlv(0x06, o), tlv(0x0C, text("Org"))})),
                                                    wrap(0x30, cat({tlv(0x06, cn), tlv(0x0C, text("Dev"))}))})));
    const Bytes multi_swapped =
        wrap(0x30, wrap(0x31, cat({wrap(0x30, cat({tlv(0x06, cn), tlv(0x0C, text("dev"))})),
                                   wrap(0x30, cat({tlv(0x06, o), tlv(0x13, text("ORG"))}))})));
    // Apart from the first, a row changes base in one respect. The BMPString row keeps the very
    // octets of "Example Org" under tag 0x1E, so the tag alone makes the difference.
    struct NameCase {
        const char* what;
        Bytes other;
        int expected;
    } cases[] = {
        {"the same bytes", base, ECPKI_OK},
        {"case and white space folded", name({{o, 0x0C, " example   ORG"}, {cn, 0x0C, "device\t01 "}}), ECPKI_OK},
        {"PrintableString against UTF8String", name({{o, 0x13, "Example Org"}, {cn, 0x13, "Device 01"}}), ECPKI_OK},
        {"another value", name({{o, 0x0C, "Example Org"}, {cn, 0x0C, "Device 02"}}), ECPKI_E_CHECK_ISSUER_MISMATCH},
        {"inner space is not nothing", name({{o, 0x0C, "ExampleOrg"}, {cn, 0x0C, "Device 01"}}),
         ECPKI_E_CHECK_ISSUER_MISMATCH},
        {"another attribute type", name({{o, 0x0C, "Example Org"}, {hex("55 04 05"), 0x0C, "Device 01"}}),
         ECPKI_E_CHECK_ISSUER_MISMATCH},
        {"RDNs in another order", name({{cn, 0x0C, "Device 01"}, {o, 0x0C, "Example Org"}}),
         ECPKI_E_CHECK_ISSUER_MISMATCH},
        {"one RDN fewer", name({{o, 0x0C, "Example Org"}}), ECPKI_E_CHECK_ISSUER_MISMATCH},
        {"BMPString is compared as bytes", name({{o, 0x1E, "Example Org"}, {cn, 0x0C, "Device 01"}}),
         ECPKI_E_CHECK_ISSUER_MISMATCH},
        {"a prefix is not the value", name({{o, 0x0C, "Example Org"}, {cn, 0x0C, "Device 0"}}),
         ECPKI_E_CHECK_ISSUER_MISMATCH},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ecpki_name_equal(base.data(), base.size(), c.other.data(), c.other.size()), c.expected);
        // Compared the other way round as well, since a loop bounded by the first name alone could
        // take "Device 0" for "Device 01" in one direction and not in the other.
        EXPECT_EQ(ecpki_name_equal(c.other.data(), c.other.size(), base.data(), base.size()), c.expected);
    }
    // Multi-valued RDNs are sets; bytes above 0x7F are not folded.
    EXPECT_EQ(ecpki_name_equal(multi.data(), multi.size(), multi_swapped.data(), multi_swapped.size()), ECPKI_OK);
    // The UTF-8 forms of a capital and a small e with acute accent. The escapes end properly
    // because q is not a hex digit; a letter from a to f there would be read as part of the
    // escape.
    const Bytes upper = name({{cn, 0x0C, "\xC3\x89quipe"}}), lower = name({{cn, 0x0C, "\xC3\xA9quipe"}});
    EXPECT_EQ(ecpki_name_equal(upper.data(), upper.size(), lower.data(), lower.size()), ECPKI_E_CHECK_ISSUER_MISMATCH);

    // In order, a name cut short by one octet, one with an octet after its end, and three with a
    // wrong inner structure. Those three hold one RDN against the two in base, so being malformed
    // has to win over being different.
    const Bytes malformed[] = {
        Bytes(base.begin(), base.end() - 1),
        cat({base, hex("00")}),
        wrap(0x30, wrap(0x31, {})),                                       // an empty RDN
        wrap(0x30, wrap(0x31, wrap(0x30, tlv(0x06, cn)))),                // a type without a value
        wrap(0x30, wrap(0x30, wrap(0x30, cat({tlv(0x06, cn), tlv(0x0C, text("x"))})))),  // SEQUENCE for SET
    };
    for (const Bytes& m : malformed)
        EXPECT_EQ(ecpki_name_equal(base.data(), base.size(), m.data(), m.size()), ECPKI_E_MALFORMED) << to_hex(m);
    EXPECT_EQ(ecpki_name_equal(nullptr, 0, base.data(), base.size()), ECPKI_E_ARGUMENT);
}

TEST(FullCheck, RefusesWhatItCannotRead) {
    // Both makers use the default subject "Test CA", so the two CAs agree in name and serial
    // number and differ in key and curve.
    CorePki sm2(0), ecc192(1);
    // The declarators are initialized from left to right, which puts ca() before leaf() as CorePki
    // needs.
    const Made ca = sm2.ca({}), leaf = sm2.leaf({}), other_curve_ca = ecc192.ca({});
    const int64_t now = ::time(nullptr);
    ASSERT_EQ(check(leaf.der, ca.der, now), ECPKI_OK);

    // One octet short, the outer length runs past the end of the data. The two lines cut one
    // certificate each, to see that the result names the right one.
    EXPECT_EQ(check(Bytes(leaf.der.begin(), leaf.der.end() - 1), ca.der, now), ECPKI_E_CHECK_BAD_CERT);
    EXPECT_EQ(check(leaf.der, Bytes(ca.der.begin(), ca.der.end() - 1), now), ECPKI_E_CHECK_BAD_ISSUER_CERT);
    // The signed part must name the algorithm the outer signature does.
    DerNode mixed = parse_der(leaf.der);
    // Replaces the algorithm inside the signed part and leaves the outer one alone. This spoils
    // the signature too, so the expected result also says that the disagreement is reported ahead
    // of a bad signature.
    mixed[0][2] = der_cons(0x30, {der_prim(0x06, hex("2A 81 1C D7 63 01 01 01")), der_prim(0x05, {})});
    EXPECT_EQ(check(encode_der(mixed), ca.der, now), ECPKI_E_CHECK_BAD_CERT);
    // An SM2 signature cannot come from an ECC-192 issuer of the same name.
    EXPECT_EQ(check(leaf.der, other_curve_ca.der, now), ECPKI_E_CHECK_UNSUPPORTED);
    // A basicConstraints that is not one, one whose path length is beyond
    // what ecpki_read_basic_constraints reads, and one that occurs twice.
    for (const Bytes& exts :
         {extension(kBasicConstraintsOid, true, hex("30 03 01 01")),
          extension(kBasicConstraintsOid, true, hex("30 0A 01 01 FF 02 05 00 80 00 00 00")),
          cat({extension(kBasicConstraintsOid, true, hex("30 03 01 01 FF")),
               extension(kBasicConstraintsOid, true, hex("30 03 01 01 FF"))}),
          extension(kKeyUsageOid, true, hex("03 01 01"))}) {
        // The first value declares 3 octets and holds 2. The second has a path length of
        // 0x80000000, one more than a signed 32-bit number holds. The last is a BIT STRING that
        // claims one unused bit but has no bits.
        const CoreKey k = core_key(0);
        const Bytes subject = simple_name("Test CA");
        // Self-signed, so the serial number and the signer's serial number must be equal: the
        // issuer's serial is the ID that the signature is verified with.
        const Bytes bad_ca = core_issue(0, 0x1001, k.pub, subject, subject, exts, validity(now - 60, now + 86400),
                                        k.d, 0x1001);
        // The certificate is target and issuer at once, and the fault is reported against the
        // target.
        EXPECT_EQ(check(bad_ca, bad_ca, now), ECPKI_E_CHECK_BAD_CERT) << to_hex(exts);
    }

    // The core places a certificate's fields by their order alone; an issuer
    // whose serial number (the SM2 ID) or key is under another tag still
    // verifies through it, but is not a certificate.
    X509Fields table = {};
    // The table points into the buffer of ca.der, so the subtractions below yield offsets that
    // serve equally for a copy of those bytes.
    ASSERT_EQ(UnPack_X509(ca.der.data(), static_cast<uint32_t>(ca.der.size()), table), 1);
    // The offsets address tag octets. From the key info, 2 skips its tag and single length octet
    // to reach the algorithm; another 2 + 19 skips the algorithm's header and its 19 content
    // octets, so the key's BIT STRING is at 23.
    const struct {
        const char* what;
        size_t offset;
        uint8_t tag;
    } retagged[] = {
        {"serial number as OCTET STRING", static_cast<size_t>(table[1].start - ca.der.data()), 0x04},
        {"key info as SET", static_cast<size_t>(table[6].start - ca.der.data()), 0x31},
        {"key algorithm as SET", static_cast<size_t>(table[6].start - ca.der.data()) + 2, 0x31},
        {"key as OCTET STRING", static_cast<size_t>(table[6].start - ca.der.data()) + 2 + 2 + 19, 0x04},
    };
    for (const auto& r : retagged) {
        Bytes bad = ca.der;
        bad[r.offset] = r.tag;
        X509Fields t = {};
        // Confirms that the core still unpacks the altered bytes, so the refusal below is the
        // check's own.
        ASSERT_EQ(UnPack_X509(bad.data(), static_cast<uint32_t>(bad.size()), t), 1) << r.what;
        EXPECT_EQ(check(leaf.der, bad, now), ECPKI_E_CHECK_BAD_ISSUER_CERT) << r.what;
    }

    // A long issuer serial number is only the ID the signature was not made
    // with; one longer than an SM2 user ID can be (its length in bits in two
    // octets) is the issuer's fault.
    for (const size_t octets : {31, 8191, 8192}) {
        DerNode long_serial = parse_der(ca.der);
        // 0x11 has its top bit clear, so the INTEGER stays positive and needs no leading zero at
        // any length.
        long_serial[0][1].content = Bytes(octets, 0x11);
        // 8191 octets are 65528 bits, which two octets can express; 8192 are 65536, one more than
        // their maximum of 65535.
        EXPECT_EQ(check(leaf.der, encode_der(long_serial), now),
                  octets < 8192 ? ECPKI_E_CHECK_BAD_SIGNATURE : ECPKI_E_CHECK_BAD_ISSUER_CERT)
            << octets;
    }

    EXPECT_EQ(ecpki_check_cert(nullptr, 0, ca.der.data(), ca.der.size(), now, 0, 0), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_check_cert(leaf.der.data(), leaf.der.size(), nullptr, 0, now, 0, 0), ECPKI_E_ARGUMENT);
    // The pair and the time are those that passed at the start of the test, so the flags value 2
    // is what gets refused.
    EXPECT_EQ(check(leaf.der, ca.der, now, 0, 2), ECPKI_E_ARGUMENT);
}

}  // namespace
