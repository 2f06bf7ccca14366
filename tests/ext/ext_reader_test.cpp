// SPDX-License-Identifier: Apache-2.0
// The extension reader: every extension's identifier, critical flag and
// value, critical or not, by index and by identifier; malformed and
// repeated extensions refused.
#include <gtest/gtest.h>

#include "check_fixtures.h"
#include "ecpki_ext.h"
#include "x509_fixtures.h"

namespace {

using namespace ecpki::test;
using namespace ecpki::test::ext;

Bytes bytes_of(const unsigned char* p, size_t n) { return Bytes(p, p + n); }

// Output structs are preset to this before a call that must fail. critical is 7, where these tests
// expect 0 or 1 from a successful read, so a flag written by mistake would show.
const ecpki_extension kUntouched = {reinterpret_cast<const unsigned char*>("x"), 77, 7,
                                    reinterpret_cast<const unsigned char*>("y"), 88};

// The two pointers are compared by address, not by the bytes they point to, so a call that stored
// a pointer to equal bytes would still be caught.
bool untouched(const ecpki_extension& e) {
    return e.oid == kUntouched.oid && e.oid_len == 77 && e.critical == 7 && e.value == kUntouched.value &&
           e.value_len == 88;
}

// Checks the reader against the core's own parser: both read the same certificate, and the counts,
// identifiers and non-critical values must agree entry by entry.
TEST(ExtensionReader, GivesEveryValueWhateverTheCriticalFlag) {
    OpensslPki pki;
    pki.ca({});
    const Bytes cert = pki.leaf({}).der;  // basicConstraints, critical keyUsage, key identifiers
    size_t count = 0;
    ASSERT_EQ(ecpki_cert_extension_count(cert.data(), cert.size(), &count), ECPKI_OK);
    X509Fields table = {};
    ASSERT_EQ(UnPack_X509(cert.data(), static_cast<uint32_t>(cert.size()), table), 1);
    uint32_t core_count = 0;
    // Entry 7 of the core's table is the extensions field, the same entry the retagging test below
    // reaches as at(7).
    ASSERT_EQ(Get_Sets_Count_X509(table, 7, &core_count), 1);
    ASSERT_EQ(count, core_count);
    // Without a lower bound the loop below could pass over an empty list and prove nothing.
    ASSERT_GE(count, 3u);

    size_t critical = 0;
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        ecpki_extension e{};
        ASSERT_EQ(ecpki_cert_extension(cert.data(), cert.size(), i, &e), ECPKI_OK);
        // Pointers into the certificate, not copies.
        EXPECT_TRUE(e.oid > cert.data() && e.value + e.value_len <= cert.data() + cert.size());
        // The core's getter is given no buffer sizes, so these arrays must be large enough for
        // whatever the leaf's extensions hold.
        unsigned char id[64], value[512], id_tag = 0, value_tag = 0;
        uint32_t id_len = 0, value_len = 0;
        ASSERT_EQ(GetExtension_Sets_TypeAndValue_X509(table, static_cast<uint32_t>(i), id, &id_len, &id_tag, value,
                                                      &value_len, &value_tag),
                  1);
        EXPECT_EQ(bytes_of(e.oid, e.oid_len), bytes_of(id, id_len));
        // For a critical extension the getter hands back the flag rather than the value, so only
        // its tag is compared here; the one critical value, keyUsage, is checked against fixed
        // bytes after the loop.
        if (e.critical) {
            // The core's getter stops at the BOOLEAN; the reader goes on.
            ++critical;
            EXPECT_EQ(value_tag, 0x01);
        } else {
            EXPECT_EQ(value_tag, 0x04);
            EXPECT_EQ(bytes_of(e.value, e.value_len), bytes_of(value, value_len));
        }
        ecpki_extension found{};
        // Lookup by identifier must land on the same entry as lookup by index. Comparing value as
        // a pointer is enough, since both calls point into cert; it relies on no identifier
        // occurring twice in this leaf.
        ASSERT_EQ(ecpki_cert_find_extension(cert.data(), cert.size(), e.oid, e.oid_len, &found), ECPKI_OK);
        EXPECT_EQ(found.value, e.value);
        EXPECT_EQ(found.critical, e.critical);
    }
    EXPECT_EQ(critical, 1u);
    ecpki_extension ku{};
    ASSERT_EQ(ecpki_cert_find_extension(cert.data(), cert.size(), kKeyUsageOid.data(), 3, &ku), ECPKI_OK);
    EXPECT_EQ(ku.critical, 1);
    // A BIT STRING of two octets: 07 says seven bits of the last octet are unused, and 80 sets bit
    // 0, which is digitalSignature.
    EXPECT_EQ(bytes_of(ku.value, ku.value_len), hex("03 02 07 80"));  // digitalSignature
    ecpki_extension bc{};
    ASSERT_EQ(ecpki_cert_find_extension(cert.data(), cert.size(), kBasicConstraintsOid.data(), 3, &bc), ECPKI_OK);
    EXPECT_EQ(bc.critical, 0);
    // An empty SEQUENCE: cA is FALSE by default and DER leaves defaults out.
    EXPECT_EQ(bytes_of(bc.value, bc.value_len), hex("30 00"));

    ecpki_extension e = kUntouched;
    // Indexes start at 0, so count itself is the first one past the end.
    EXPECT_EQ(ecpki_cert_extension(cert.data(), cert.size(), count, &e), ECPKI_E_NO_EXTENSION);
    const Bytes policies = hex("55 1D 20");
    EXPECT_EQ(ecpki_cert_find_extension(cert.data(), cert.size(), policies.data(), 3, &e), ECPKI_E_NO_EXTENSION);
    EXPECT_TRUE(untouched(e));
}

TEST(ExtensionReader, CertificateWithoutExtensions) {
    const Bytes cert = cert_without_extensions(true);
    // Starts at 99 so that the zero expected below must have been written by the call. Having no
    // extensions is a successful answer for the count, and ECPKI_E_NO_EXTENSION for both ways of
    // fetching one.
    size_t count = 99;
    ASSERT_EQ(ecpki_cert_extension_count(cert.data(), cert.size(), &count), ECPKI_OK);
    EXPECT_EQ(count, 0u);
    ecpki_extension e = kUntouched;
    EXPECT_EQ(ecpki_cert_extension(cert.data(), cert.size(), 0, &e), ECPKI_E_NO_EXTENSION);
    EXPECT_EQ(ecpki_cert_find_extension(cert.data(), cert.size(), kKeyUsageOid.data(), 3, &e), ECPKI_E_NO_EXTENSION);
    EXPECT_TRUE(untouched(e));
}

// The walk gives what the index form gives, one step per extension; it ends
// with ECPKI_E_NO_EXTENSION, and with ECPKI_E_MALFORMED where the bytes
// under it no longer hold an extension.
TEST(ExtensionReader, WalkGivesEachExtensionInTurn) {
    OpensslPki pki;
    pki.ca({});
    // Not const, because the second half of the test changes a byte in place. The view and the
    // walker refer to this buffer, so it must outlive them and must not be reallocated.
    Bytes cert = pki.leaf({}).der;
    ecpki_cert view{};
    ASSERT_EQ(ecpki_cert_parse(cert.data(), cert.size(), &view), ECPKI_OK);
    ecpki_list_walker w{};
    ASSERT_EQ(ecpki_cert_extension_walk(&view, &w), ECPKI_OK);
    size_t count = 0;
    ASSERT_EQ(ecpki_cert_extension_count(cert.data(), cert.size(), &count), ECPKI_OK);
    // The walker knows the number of extensions before the first step is taken.
    ASSERT_EQ(w.count, count);
    for (size_t i = 0; i < count; ++i) {
        ecpki_extension walked{}, indexed{};
        // index names the extension the next step will give; each successful step moves it on by
        // one.
        ASSERT_EQ(w.index, i);
        ASSERT_EQ(ecpki_cert_extension_next(&w, &walked), ECPKI_OK);
        ASSERT_EQ(ecpki_cert_extension(cert.data(), cert.size(), i, &indexed), ECPKI_OK);
        // Pointers are compared, not contents: both forms must give the same places in cert.
        EXPECT_TRUE(walked.oid == indexed.oid && walked.oid_len == indexed.oid_len && walked.value == indexed.value &&
                    walked.value_len == indexed.value_len && walked.critical == indexed.critical)
            << i;
    }
    ecpki_extension e = kUntouched;
    // After the last extension a further step reports the end and leaves the output as it was.
    EXPECT_EQ(ecpki_cert_extension_next(&w, &e), ECPKI_E_NO_EXTENSION);
    EXPECT_TRUE(untouched(e));

    // The second extension's SEQUENCE tag overwritten after the walk began.
    ASSERT_EQ(ecpki_cert_extension_walk(&view, &w), ECPKI_OK);
    ecpki_extension first{};
    ASSERT_EQ(ecpki_cert_extension_next(&w, &first), ECPKI_OK);
    // After one step, next points at the second extension's first octet. Turning its SEQUENCE tag
    // 30 into 31, a SET, leaves all lengths intact, so the tag alone causes the refusal.
    cert[static_cast<size_t>(w.next - cert.data())] = 0x31;
    EXPECT_EQ(ecpki_cert_extension_next(&w, &e), ECPKI_E_MALFORMED);
    // A malformed entry ends the walk: the step after it reports the end, not the same error
    // again, so a caller looping until ECPKI_E_NO_EXTENSION still stops.
    EXPECT_EQ(ecpki_cert_extension_next(&w, &e), ECPKI_E_NO_EXTENSION);
    EXPECT_TRUE(untouched(e));
    // Starting a walk checks the list as it stands now, so the damage that the earlier walker met
    // at its second step is refused here at once.
    EXPECT_EQ(ecpki_cert_extension_walk(&view, &w), ECPKI_E_MALFORMED);

    const Bytes none = cert_without_extensions(true);
    ASSERT_EQ(ecpki_cert_parse(none.data(), none.size(), &view), ECPKI_OK);
    ASSERT_EQ(ecpki_cert_extension_walk(&view, &w), ECPKI_OK);
    EXPECT_EQ(w.count, 0u);
    EXPECT_EQ(ecpki_cert_extension_next(&w, &e), ECPKI_E_NO_EXTENSION);
    EXPECT_EQ(ecpki_cert_extension_walk(nullptr, &w), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_cert_extension_next(nullptr, &e), ECPKI_E_ARGUMENT);
}

// Issues a certificate whose subject and issuer are the same name, signed with the key it carries
// and valid for one day (86400 seconds). exts is passed on as raw bytes, which lets the tests
// below put malformed entries into an otherwise well-formed certificate.
Bytes cert_with(const Bytes& exts) {
    const CoreKey k = core_key(0);
    const Bytes n = simple_name("extensions");
    const int64_t now = ::time(nullptr);
    return core_issue(0, 7, k.pub, n, n, exts, validity(now, now + 86400), k.d, 7);
}

TEST(ExtensionReader, RefusesFieldsOfAnotherTypeThatTheCoreTakes) {
    const Bytes cert = cert_with(extension(kKeyUsageOid, true, hex("03 02 07 80")));
    X509Fields table = {};
    ASSERT_EQ(UnPack_X509(cert.data(), static_cast<uint32_t>(cert.size()), table), 1);
    // Turns a table entry into an offset from the start of cert. The offsets also hold for the
    // copies made below, since replacing one tag octet moves nothing.
    const auto at = [&](int entry) { return static_cast<size_t>(table[entry].start - cert.data()); };
    // at(7) is the [3] wrapper's tag. With this one short extension the wrapper's length takes a
    // single octet, so the list's own tag is two octets further on: A3 12 30 10, where the second
    // 30 becomes 31. A longer extension could need more length octets and would break that +2.
    const struct {
        const char* what;
        size_t offset;
        uint8_t tag;
    } retagged[] = {
        {"issuer as SET", at(3), 0x31},
        {"validity as SET", at(4), 0x31},
        {"key info as SET", at(6), 0x31},
        {"extensions under [4]", at(7), 0xA4},
        {"extension list as SET", at(7) + 2, 0x31},
    };
    for (const auto& r : retagged) {
        Bytes bad = cert;
        bad[r.offset] = r.tag;
        X509Fields t = {};
        // The core must still accept the altered certificate; otherwise the case would not show
        // that the reader is the stricter of the two.
        ASSERT_EQ(UnPack_X509(bad.data(), static_cast<uint32_t>(bad.size()), t), 1) << r.what;
        size_t count = 99;
        ecpki_extension e = kUntouched;
        EXPECT_EQ(ecpki_cert_extension_count(bad.data(), bad.size(), &count), ECPKI_E_MALFORMED) << r.what;
        EXPECT_EQ(ecpki_cert_find_extension(bad.data(), bad.size(), kKeyUsageOid.data(), 3, &e), ECPKI_E_MALFORMED)
            << r.what;
        EXPECT_EQ(count, 99u);
        EXPECT_TRUE(untouched(e));
    }
}

TEST(ExtensionReader, ReadsTheCriticalFlagAsBerDoes) {
    // DER would leave FALSE out and write TRUE as FF. These two entries use 00 and 01 instead,
    // which BER allows, and the reader must take both.
    const Bytes cert = cert_with(cat({wrap(0x30, cat({tlv(0x06, hex("2A 03")), hex("01 01 00"), tlv(0x04, hex("05 00"))})),
                                      wrap(0x30, cat({tlv(0x06, hex("2A 04")), hex("01 01 01"), tlv(0x04, hex("05 00"))}))}));
    ecpki_extension e{};
    ASSERT_EQ(ecpki_cert_extension(cert.data(), cert.size(), 0, &e), ECPKI_OK);
    EXPECT_EQ(e.critical, 0);  // FALSE written out
    ASSERT_EQ(ecpki_cert_extension(cert.data(), cert.size(), 1, &e), ECPKI_OK);
    EXPECT_EQ(e.critical, 1);  // any nonzero octet is TRUE
    EXPECT_EQ(bytes_of(e.value, e.value_len), hex("05 00"));
}

// Puts one fault at a time into the extension list and expects all three calls to refuse the
// certificate without touching their outputs.
TEST(ExtensionReader, RefusesMalformedAndRepeatedExtensions) {
    const Bytes oid = tlv(0x06, hex("2A 03")), value = tlv(0x04, hex("05 00"));
    const Bytes malformed[] = {
        wrap(0x30, oid),                                          // no value
        wrap(0x30, cat({oid, hex("01 02 FF FF"), value})),        // a BOOLEAN of two octets
        wrap(0x30, cat({oid, value, hex("05 00")})),              // something after the value
        wrap(0x30, cat({tlv(0x06, {}), value})),                  // an empty identifier
        wrap(0x30, cat({oid, tlv(0x03, hex("00 05 00"))})),       // the value not an OCTET STRING
        wrap(0x31, cat({oid, value})),                            // a SET for the SEQUENCE
        cat({wrap(0x30, cat({oid, value})), tlv(0x04, hex("00"))}),  // a second entry that is not one
    };
    for (const Bytes& exts : malformed) {
        SCOPED_TRACE(to_hex(exts));
        const Bytes cert = cert_with(exts);
        // Issuing must have worked, so that the refusals below come from the extensions and not
        // from an empty buffer.
        ASSERT_FALSE(cert.empty());
        size_t count = 99;
        ecpki_extension e = kUntouched;
        EXPECT_EQ(ecpki_cert_extension_count(cert.data(), cert.size(), &count), ECPKI_E_MALFORMED);
        // In the last case entry 0 is well formed and only the entry after it is bad, yet index 0
        // is refused too: the list is checked as a whole before any entry is given.
        EXPECT_EQ(ecpki_cert_extension(cert.data(), cert.size(), 0, &e), ECPKI_E_MALFORMED);
        EXPECT_EQ(ecpki_cert_find_extension(cert.data(), cert.size(), hex("2A 03").data(), 2, &e), ECPKI_E_MALFORMED);
        EXPECT_EQ(count, 99u);
        EXPECT_TRUE(untouched(e));
    }

    // One identifier twice: readable by index, ambiguous by identifier.
    const Bytes twice = cert_with(cat({wrap(0x30, cat({oid, value})), wrap(0x30, cat({oid, tlv(0x04, hex("30 00"))}))}));
    size_t count = 0;
    EXPECT_EQ(ecpki_cert_extension_count(twice.data(), twice.size(), &count), ECPKI_OK);
    EXPECT_EQ(count, 2u);
    ecpki_extension e{};
    EXPECT_EQ(ecpki_cert_extension(twice.data(), twice.size(), 1, &e), ECPKI_OK);
    EXPECT_EQ(bytes_of(e.value, e.value_len), hex("30 00"));
    // Neither value is preferred: a repeated identifier makes the lookup fail instead of returning
    // the first match.
    EXPECT_EQ(ecpki_cert_find_extension(twice.data(), twice.size(), hex("2A 03").data(), 2, &e), ECPKI_E_MALFORMED);

    const Bytes good = cert_with(wrap(0x30, cat({oid, value})));
    // One octet short, the certificate's outer length runs past the size given, which counts as
    // malformed input; the null and empty arguments below are reported as ECPKI_E_ARGUMENT
    // instead.
    EXPECT_EQ(ecpki_cert_extension_count(good.data(), good.size() - 1, &count), ECPKI_E_MALFORMED);
    EXPECT_EQ(ecpki_cert_extension_count(nullptr, 0, &count), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_cert_extension(good.data(), good.size(), 0, nullptr), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_cert_find_extension(good.data(), good.size(), oid.data(), 0, &e), ECPKI_E_ARGUMENT);
}

}  // namespace
