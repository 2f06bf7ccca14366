// SPDX-License-Identifier: Apache-2.0
// The certificate parser and its getters: certificates made by the openssl
// tool read as asn1parse shows them, the hand-built forms, the walk's
// refusals and bounded reading of hostile input.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "asn1parse.h"
#include "der_tree.h"
#include "ecpki.h"
#include "test_util.h"
#include "x509_fixtures.h"

namespace {

using namespace ecpki::test;

// The children of item `parent` in asn1parse's flat list.
std::vector<Asn1Item> children(const std::vector<Asn1Item>& items, const Asn1Item& parent) {
    // Depth alone would also match the children of the parent's siblings, so the offset must lie
    // inside the parent's content as well. The range is half-open: an item starting right where
    // the parent ends belongs to the next element. Results keep the order of the list, which lets
    // callers pick fields by position.
    std::vector<Asn1Item> out;
    for (const auto& i : items)
        if (i.depth == parent.depth + 1 && i.offset >= parent.offset + parent.header &&
            i.offset < parent.offset + parent.size())
            out.push_back(i);
    return out;
}

// Leaves out the tag and length octets, as the field getters do; whole_of keeps them, as the table
// entries do.
Bytes content_of(const Bytes& der, const Asn1Item& i) {
    return Bytes(der.begin() + static_cast<long>(i.offset + i.header),
                 der.begin() + static_cast<long>(i.offset + i.size()));
}
Bytes whole_of(const Bytes& der, const Asn1Item& i) {
    return Bytes(der.begin() + static_cast<long>(i.offset), der.begin() + static_cast<long>(i.offset + i.size()));
}

// Outcome of one getter call. Tag and content keep their empty defaults unless the result is 1, so
// a test can compare the content of a failed call with nothing.
struct Got {
    int result;
    uint8_t tag = 0;
    Bytes content;
};
using Getter = int (*)(const DerField*, unsigned char*, uint32_t*, unsigned char*);
// Output is copied only on result 1, so a getter that writes something and then fails goes
// unnoticed here. Tests that must prove outputs untouched call the getter directly with Guarded
// buffers.
Got get(Getter g, const DerField* t) {
    unsigned char buf[600];
    uint32_t length = 0;
    unsigned char tag = 0;
    Got r{g(t, buf, &length, &tag)};
    if (r.result == 1) {
        r.tag = tag;
        r.content.assign(buf, buf + length);
    }
    return r;
}

// What a getter must report for an item asn1parse shows.
void expect_item(const Got& got, const Bytes& der, const Asn1Item& item, const char* what) {
    // A fatal failure leaves only this helper, which keeps the content comparison from running on
    // an empty result; the calling test goes on.
    ASSERT_EQ(got.result, 1) << what;
    EXPECT_EQ(got.tag, der[item.offset]) << what;
    EXPECT_EQ(got.content, content_of(der, item)) << what;
    // The tag is compared twice: with the raw octet in the file and, for primitive items, with the
    // tag that the printed type name stands for. An identifier is also encoded again from its
    // printed value, so the check doesn't rest on the file's bytes alone.
    if (!item.constructed) EXPECT_EQ(got.tag, asn1_tag(item.type)) << what << " is " << item.type;
    if (item.type == "OBJECT") EXPECT_EQ(to_hex(got.content), to_hex(oid_content(item.value))) << what;
}

// Algorithm identifiers as asn1parse shows them: the OBJECT and what follows.
void expect_algorithm(const DerField* t, Getter oid, Getter params, const Bytes& der,
                      const std::vector<Asn1Item>& items, const Asn1Item& alg, const char* what) {
    const auto parts = children(items, alg);
    ASSERT_GE(parts.size(), 1u);
    expect_item(get(oid, t), der, parts[0], what);
    // With a lone OBJECT the parameters getter must report that they are absent, not plain
    // failure. An encoded NULL counts as present and takes the other branch.
    if (parts.size() == 1)
        EXPECT_EQ(get(params, t).result, ECPKI_X509_NO_PARAMETERS) << what;
    else
        expect_item(get(params, t), der, parts[1], what);
}

// The parameter is a fixture's file name; the same file is read as bytes and handed to asn1parse,
// so offsets in the printed list index straight into der.
class OpensslCertificate : public ::testing::TestWithParam<const char*> {};

TEST_P(OpensslCertificate, GettersReturnWhatAsn1parseShows) {
    const std::string path = x509_fixture_path(GetParam());
    const Bytes der = read_file(path);
    const auto items = asn1parse(path);
    X509Fields t = {};
    ASSERT_EQ(UnPack_X509(der.data(), static_cast<uint32_t>(der.size()), t), 1);

    // The outer SEQUENCE holds the signed part, the signature algorithm and the signature value.
    // The signed part then has eight children, version wrapper to extensions wrapper, and the
    // fixed indexes below depend on that count.
    const auto top = children(items, items[0]);
    ASSERT_EQ(top.size(), 3u);
    const auto tbs = children(items, top[0]);
    ASSERT_EQ(tbs.size(), 8u) << "the fixtures carry extensions";

    // Every table entry is the element asn1parse shows at that place.
    const Asn1Item entries[10] = {children(items, tbs[0])[0], tbs[1], tbs[2], tbs[3], tbs[4],
                                  tbs[5], tbs[6], tbs[7], top[1], top[2]};
    // Entry 0 is the INTEGER inside the version wrapper, not the wrapper, while entry 7 is the
    // extensions with their wrapper. Entries 8 and 9 come from outside the signed part.
    for (uint32_t i = 0; i < 10; ++i) {
        unsigned char buf[600];
        uint32_t length = 0;
        ASSERT_EQ(GetX509Info_ASN1(t, i, buf, &length), 1) << i;
        EXPECT_EQ(Bytes(buf, buf + length), whole_of(der, entries[i])) << "entry " << i;
    }
    // The subtraction works because table entries point into the caller's buffer; der therefore
    // has to outlive t.
    EXPECT_EQ(der[t[7].start - der.data()], 0xA3);

    expect_item(get(GetVersion_X509, t), der, entries[0], "version");
    // The encoded number is one less than the version's name: 2 stands for v3, the version that
    // allows extensions.
    EXPECT_EQ(to_hex(get(GetVersion_X509, t).content), "02");
    const Got serial = get(GetSerialnumber_X509, t);
    expect_item(serial, der, tbs[1], "serial");
    std::string digits = to_hex(serial.content);
    // to_hex separates octets with spaces while asn1parse prints the serial without them, so both
    // are brought to one form before comparing.
    std::erase(digits, ' ');
    if (digits.rfind("00", 0) == 0) digits.erase(0, 2);  // asn1parse drops the sign octet
    EXPECT_EQ(digits, tbs[1].value);

    // The algorithm appears twice, inside the signed part and outside it, and each copy has its
    // own pair of getters. Each is compared with its own place in the file, so a getter reading
    // the other copy's entry can be told apart when the two encodings differ.
    expect_algorithm(t, GetSignature_algorithm_X509, GetSignature_parameters_X509, der, items, tbs[2], "tbs alg");
    expect_algorithm(t, GetsignatureAlgorithm_algorithm_X509, GetsignatureAlgorithm_parameters_X509, der, items,
                     top[1], "outer alg");

    const auto validity = children(items, tbs[4]);
    const Got before = get(GetBeforeTime_X509, t), after = get(GetAfterTime_X509, t);
    expect_item(before, der, validity[0], "notBefore");
    expect_item(after, der, validity[1], "notAfter");
    EXPECT_EQ(std::string(before.content.begin(), before.content.end()), validity[0].value);
    EXPECT_EQ(std::string(after.content.begin(), after.content.end()), validity[1].value);

    const auto spki = children(items, tbs[6]);
    expect_algorithm(t, GetPubkey_algorithm_X509, GetPubkey_parameters_X509, der, items, spki[0], "key alg");
    EXPECT_EQ(to_hex(get(GetPubkey_algorithm_X509, t).content), to_hex(oid_content("id-ecPublicKey")));
    EXPECT_EQ(to_hex(get(GetPubkey_parameters_X509, t).content), "2A 81 1C CF 55 01 82 2D");
    const Got info = get(GetPubkey_Info_X509, t), der_info = get(GetPubkey_Der_Info_X509, t);
    expect_item(info, der, spki[1], "public key");
    // 66 octets: one for the unused-bits count, one for the point format and 2 * 32 for the
    // coordinates.
    EXPECT_EQ(info.content.size(), 66u);
    EXPECT_EQ(to_hex(info.content.data(), 2), "00 04");
    ASSERT_EQ(der_info.result, 1);
    EXPECT_EQ(der_info.tag, 0x03);
    EXPECT_EQ(der_info.content, whole_of(der, spki[1]));
    // The Der variant keeps the BIT STRING's own header: 03, then length 0x42 = 66, then the same
    // 00 04 that begins the plain variant's content.
    EXPECT_EQ(to_hex(der_info.content.data(), 4), "03 42 00 04");

    // Names: every RDN's first attribute.
    for (uint32_t selector : {3u, 5u}) {
        const auto rdns = children(items, tbs[selector]);
        // Starts at a value no fixture's name is expected to have, so a call that returns 1
        // without storing a count is caught.
        uint32_t count = 99;
        ASSERT_EQ(Get_Sets_Count_X509(t, selector, &count), 1);
        EXPECT_EQ(count, rdns.size());
        for (uint32_t i = 0; i < rdns.size(); ++i) {
            // Two steps down: from the RDN's SET to its first SEQUENCE, then to that attribute's
            // type and value.
            const auto attribute = children(items, children(items, rdns[i])[0]);
            unsigned char type[64], value[64];
            uint32_t type_length = 0, value_length = 0;
            unsigned char type_tag = 0, value_tag = 0;
            ASSERT_EQ(GetName_Sets_TypeAndValue_X509(t, selector, i, type, &type_length, &type_tag, value,
                                                     &value_length, &value_tag),
                      1);
            // Wraps the raw outputs in a Got so that they pass through the same tag, content and
            // identifier checks as the single-field getters.
            expect_item({1, type_tag, Bytes(type, type + type_length)}, der, attribute[0], "name type");
            expect_item({1, value_tag, Bytes(value, value + value_length)}, der, attribute[1], "name value");
            EXPECT_EQ(std::string(value, value + value_length), attribute[1].value);
        }
    }

    // Extensions: extnID and the element after it (critical flag or value).
    const auto extensions = children(items, children(items, tbs[7])[0]);
    uint32_t count = 0;
    ASSERT_EQ(Get_Sets_Count_X509(t, 7, &count), 1);
    EXPECT_EQ(count, extensions.size());
    for (uint32_t i = 0; i < extensions.size(); ++i) {
        const auto parts = children(items, extensions[i]);
        unsigned char id[64], value[128];
        uint32_t id_length = 0, value_length = 0;
        unsigned char id_tag = 0, value_tag = 0;
        ASSERT_EQ(GetExtension_Sets_TypeAndValue_X509(t, i, id, &id_length, &id_tag, value, &value_length,
                                                      &value_tag),
                  1);
        expect_item({1, id_tag, Bytes(id, id + id_length)}, der, parts[0], "extnID");
        expect_item({1, value_tag, Bytes(value, value + value_length)}, der, parts[1], "after extnID");
    }

    // The signature value as OpenSSL decodes it, each half at 32 octets.
    const Bytes bits = content_of(der, top[2]);
    // Skips the unused-bits octet to reach the SEQUENCE of r and s. A separate pointer is needed
    // because d2i_ECDSA_SIG moves it past what it has read.
    const unsigned char* p = bits.data() + 1;
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(bits.size() - 1));
    ASSERT_NE(sig, nullptr);
    Bytes expected(64);
    // BN_bn2binpad fills with zeros on the left, so an r or s with leading zero octets still takes
    // 32 places and s stays at offset 32.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), expected.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), expected.data() + 32, 32);
    // The decoded signature belongs to the test; it is freed before the assertions below, so a
    // failing one can't leak it.
    ECDSA_SIG_free(sig);
    const Got raw = get(GetsignatureValue_X509, t);
    ASSERT_EQ(raw.result, 1);
    EXPECT_EQ(raw.tag, 0x03);
    EXPECT_EQ(to_hex(raw.content), to_hex(expected));

    End_X509(t);
    // After End_X509 every entry must be empty, both length and pointer. The certificate bytes
    // stay with der, which the table only pointed into.
    for (const auto& f : t) EXPECT_TRUE(f.length == 0 && f.start == nullptr);
}

// A certificate added here must have the shape the test relies on: eight children in the signed
// part, a key on the expected 32-octet curve and an ECDSA-style signature value.
INSTANTIATE_TEST_SUITE_P(Sm2, OpensslCertificate, ::testing::Values(kSm2CaCert, kSm2UserCert));

// 0xC1 has its top bit set, so the encoded INTEGER carries a leading 00. The getter must hand back
// all nine octets, not the eight of the bare number.
TEST(UnPackX509, SerialKeepsItsSignOctet) {
    const Bytes der = x509_fixture(kSm2UserCert);
    X509Fields t = {};
    ASSERT_EQ(UnPack_X509(der.data(), static_cast<uint32_t>(der.size()), t), 1);
    EXPECT_EQ(to_hex(get(GetSerialnumber_X509, t).content), "00 C1 02 03 04 05 06 07 AA");
}

TEST(UnPackX509, CertificatesWithoutExtensions) {
    struct Case {
        const char* name;
        Bytes der;
        // Expected result of the parameters getter: 1 for an encoded NULL,
        // ECPKI_X509_NO_PARAMETERS when nothing follows the identifier. key_octets is the BIT
        // STRING content, 2 + 2 * 32 = 66 or 2 + 2 * 24 = 50.
        int parameters;
        size_t key_octets;
    } cases[] = {
        {"sm2, NULL parameters", cert_without_extensions(true), 1, 66},
        {"sm2, no parameters", cert_without_extensions(false), ECPKI_X509_NO_PARAMETERS, 66},
        {"ecc192", ecc192_cert(false), 1, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        X509Fields t = {};
        ASSERT_EQ(UnPack_X509(c.der.data(), static_cast<uint32_t>(c.der.size()), t), 1);
        EXPECT_TRUE(t[7].start == nullptr && t[7].length == 0);
        // The marker has to survive: when extensions are absent the count call returns its own
        // code and leaves the caller's variable alone, so callers must look at the result before
        // the count.
        uint32_t count = 77;
        EXPECT_EQ(Get_Sets_Count_X509(t, 7, &count), ECPKI_X509_NO_EXTENSIONS);
        EXPECT_EQ(count, 77u);
        Guarded id(32), value(32);
        uint32_t id_length = 5, value_length = 5;
        unsigned char id_tag = 5, value_tag = 5;
        // Absence is reported in two ways. Reading an extension by index gives plain 0, while the
        // count and the whole-entry getter give ECPKI_X509_NO_EXTENSIONS; in each case nothing is
        // written.
        EXPECT_EQ(GetExtension_Sets_TypeAndValue_X509(t, 0, id.data(), &id_length, &id_tag, value.data(),
                                                      &value_length, &value_tag),
                  0);
        EXPECT_TRUE(id.untouched() && value.untouched() && id_length == 5 && value_tag == 5);
        Guarded whole(64);
        uint32_t length = 0;
        EXPECT_EQ(GetX509Info_ASN1(t, 7, whole.data(), &length), ECPKI_X509_NO_EXTENSIONS);
        EXPECT_TRUE(whole.untouched());
        const Got params = get(GetsignatureAlgorithm_parameters_X509, t);
        EXPECT_EQ(params.result, c.parameters);
        if (c.parameters == 1) EXPECT_EQ(params.tag, 0x05);
        // Holds for both kinds of case: a NULL has no content, and get leaves content empty when
        // the parameters are absent.
        EXPECT_EQ(params.content.size(), 0u);
        EXPECT_EQ(get(GetSignature_parameters_X509, t).result, c.parameters);
        EXPECT_EQ(get(GetPubkey_Info_X509, t).content.size(), c.key_octets);
        // The two extra octets are tag and length. One length octet is enough because both 66 and
        // 50 are below 128.
        EXPECT_EQ(get(GetPubkey_Der_Info_X509, t).content.size(), c.key_octets + 2);
    }
}

TEST(UnPackX509, Ecc192ShapedCertificate) {
    const Bytes der = ecc192_cert(true);
    X509Fields t = {};
    ASSERT_EQ(UnPack_X509(der.data(), static_cast<uint32_t>(der.size()), t), 1);
    EXPECT_EQ(to_hex(get(GetSignature_algorithm_X509, t).content), "2A 81 1C D7 63 01 01 01");
    EXPECT_EQ(to_hex(get(GetPubkey_parameters_X509, t).content), "2A 81 1C D7 63 01 01 02 01");
    // 0x32 is 50: the unused-bits octet, the point format and two 24-octet coordinates.
    EXPECT_EQ(to_hex(get(GetPubkey_Der_Info_X509, t).content.data(), 4), "03 32 00 04");
    const Got raw = get(GetsignatureValue_X509, t);
    ASSERT_EQ(raw.result, 1);
    // r and s at 24 octets each, however many octets their INTEGERs take in the file.
    EXPECT_EQ(raw.content.size(), 48u);
    EXPECT_EQ(raw.content[0], 0x90);  // r's sign octet dropped
    uint32_t count = 0;
    EXPECT_EQ(Get_Sets_Count_X509(t, 7, &count), 1);
    EXPECT_EQ(count, 4u);
}

// Shapes the walk refuses, and wrong lengths.
TEST(UnPackX509, RefusesWhatIsNotOneCertificateOfTheProfile) {
    const Bytes user = x509_fixture(kSm2UserCert);
    // Parses the user certificate afresh for each case, so edits don't pile up. Encoding the tree
    // again gives lengths that fit the edited content; the refusal is then due to the changed
    // structure and not to a stale length.
    auto edited = [&](auto edit) {
        DerNode cert = parse_der(user);
        edit(cert);
        return encode_der(cert);
    };
    const Bytes ecdsa_sha256 = hex("2A 86 48 CE 3D 04 03 02");
    struct Case {
        const char* name;
        Bytes der;
        // Signed and wider than the parser's length argument, so -1 can't be mistaken for a real
        // length. Only the first three cases set it.
        int64_t length = -1;  // -1: the whole of der
    } cases[] = {
        {"one byte short", user, static_cast<int64_t>(user.size() - 1)},
        {"one byte long", user, static_cast<int64_t>(user.size() + 1)},
        {"empty", user, 0},
        {"no extensions, another signature algorithm",
         edited([&](DerNode& c) {
             // Removes the last child of the signed part, the extensions, and replaces only the
             // outer algorithm; the copy inside the signed part stays. Missing extensions alone
             // are no ground for refusal, as CertificatesWithoutExtensions shows.
             c[0].children.pop_back();
             c[1] = der_cons(0x30, {der_prim(0x06, ecdsa_sha256)});
         }),
        },
        {"unique identifier after the extensions",
         edited([](DerNode& c) { c[0].children.push_back(der_prim(0x82, {0x00, 0x01})); })},
        {"no version wrapper content",
         edited([](DerNode& c) { c[0][0].children.clear(); })},
        {"two elements inside the version wrapper",
         edited([](DerNode& c) { c[0][0].children.push_back(der_prim(0x02, {0x02})); })},
        {"no signature value", edited([](DerNode& c) { c.children.pop_back(); })},
        {"element after the signature value",
         edited([](DerNode& c) { c.children.push_back(der_prim(0x05, {})); })},
        {"empty extensions wrapper", edited([](DerNode& c) { c[0].children.back().children.clear(); })},
    };
    for (auto& c : cases) {
        Bytes buffer = c.der;
        buffer.push_back(0x00);  // room for the "one byte long" read
        // Only the stated length varies in the first three cases; the pointer is valid even for
        // length 0, so "empty" tests the length and not a null input.
        const uint32_t length = static_cast<uint32_t>(c.length < 0 ? static_cast<int64_t>(c.der.size()) : c.length);
        X509Fields t = {};
        EXPECT_EQ(UnPack_X509(buffer.data(), length, t), 0) << c.name;
    }
    X509Fields t;
    // Fills the table with junk first, so that null pointers afterwards can only come from the
    // call itself. A refused null input must not leave the caller with stale entries.
    std::memset(t, 0x5A, sizeof t);
    EXPECT_EQ(UnPack_X509(nullptr, 10, t), 0);
    for (const auto& f : t) EXPECT_EQ(f.start, nullptr);
    EXPECT_EQ(UnPack_X509(user.data(), static_cast<uint32_t>(user.size()), nullptr), 0);
}

// An empty name is still a name: the subject SEQUENCE is there with no content, so the call
// succeeds with count 0. A table with no subject entry gets ECPKI_X509_NO_SUBJECT instead, as the
// cleared table in the getter tests shows.
TEST(UnPackX509, EmptyNameCountsZero) {
    DerNode cert = parse_der(x509_fixture(kSm2UserCert));
    cert[0][5].children.clear();  // subject
    const Bytes der = encode_der(cert);
    X509Fields t = {};
    ASSERT_EQ(UnPack_X509(der.data(), static_cast<uint32_t>(der.size()), t), 1);
    uint32_t count = 9;
    EXPECT_EQ(Get_Sets_Count_X509(t, 5, &count), 1);
    EXPECT_EQ(count, 0u);
}

TEST(Getters, EmptyEntriesSelectorsAndIndexesWriteNothing) {
    const Bytes der = x509_fixture(kSm2UserCert);
    X509Fields t = {};
    ASSERT_EQ(UnPack_X509(der.data(), static_cast<uint32_t>(der.size()), t), 1);
    X509Fields cleared = {};

    struct Case {
        const char* name;
        const DerField* table;
        // Selectors 3 and 5 are the only names; 4 is the validity and 7 the extensions, so both
        // are refused although their entries are filled. Index 4 on the issuer is the first one
        // past its end, which catches an off-by-one in the bounds check.
        uint32_t selector, index;
    } cases[] = {
        {"selector 4", t, 4, 0},  {"selector 7 for a name", t, 7, 0}, {"index at the count", t, 3, 4},
        {"index far beyond", t, 5, 1000}, {"cleared table", cleared, 3, 0}, {"null table", nullptr, 3, 0},
    };
    for (const auto& c : cases) {
        Guarded type(32), value(32);
        // Lengths and tags start at 7 so that any store shows, even a store of 0. The rule tested
        // is all or nothing: a refused call changes none of the six outputs.
        uint32_t type_length = 7, value_length = 7;
        unsigned char type_tag = 7, value_tag = 7;
        EXPECT_EQ(GetName_Sets_TypeAndValue_X509(c.table, c.selector, c.index, type.data(), &type_length, &type_tag,
                                                 value.data(), &value_length, &value_tag),
                  0)
            << c.name;
        EXPECT_TRUE(type.untouched() && value.untouched()) << c.name;
        EXPECT_TRUE(type_length == 7 && value_length == 7 && type_tag == 7 && value_tag == 7) << c.name;
    }
    Guarded id(32), value(32);
    uint32_t id_length = 7, value_length = 7;
    unsigned char id_tag = 7, value_tag = 7;
    // The extension getter follows the same rule for an index past its last entry.
    EXPECT_EQ(GetExtension_Sets_TypeAndValue_X509(t, 4, id.data(), &id_length, &id_tag, value.data(), &value_length,
                                                  &value_tag),
              0);
    EXPECT_TRUE(id.untouched() && value.untouched() && id_length == 7 && value_tag == 7);

    // A cleared table: every getter 0, outputs untouched; counts name the absence.
    const Getter getters[] = {GetVersion_X509, GetSerialnumber_X509, GetSignature_algorithm_X509,
                              GetSignature_parameters_X509, GetBeforeTime_X509, GetAfterTime_X509,
                              GetPubkey_algorithm_X509, GetPubkey_parameters_X509, GetPubkey_Info_X509,
                              GetPubkey_Der_Info_X509, GetsignatureAlgorithm_algorithm_X509,
                              GetsignatureAlgorithm_parameters_X509, GetsignatureValue_X509};
    for (Getter g : getters) {
        Guarded out(16);
        uint32_t length = 3;
        unsigned char tag = 3;
        EXPECT_EQ(g(cleared, out.data(), &length, &tag), 0);
        EXPECT_TRUE(out.untouched() && length == 3 && tag == 3);
    }
    // One marker serves all four calls. Each missing part has its own code, while selector 6, the
    // public key, isn't countable and gives 0 even on a filled table; count must still be 3 at the
    // end.
    uint32_t count = 3;
    EXPECT_EQ(Get_Sets_Count_X509(cleared, 3, &count), ECPKI_X509_NO_ISSUER);
    EXPECT_EQ(Get_Sets_Count_X509(cleared, 5, &count), ECPKI_X509_NO_SUBJECT);
    EXPECT_EQ(Get_Sets_Count_X509(cleared, 7, &count), ECPKI_X509_NO_EXTENSIONS);
    EXPECT_EQ(Get_Sets_Count_X509(t, 6, &count), 0);
    EXPECT_EQ(count, 3u);
}

// The signature value decoder: each integer comes out at the width its
// content length selects (W - 1 gets a 00 in front, W + 1 loses its sign
// octet), s is read from the element right after r, and an integer of no
// supported width is refused with nothing written.
// A run of `lens.size()` entries for table entry 7 (Extension entries in
// [3] { SEQUENCE }, extnID 2.5.29.<first + i>, a value of lens[i] octets
// of that byte) or 5 (RDN SETs in a Name, type 2.5.4.<first + i>).
Bytes entry_run(uint32_t entry, const std::vector<size_t>& lens, uint8_t first) {
    // Writes a DER header in the shortest form: one length octet below 128, 81 and one octet up to
    // 255, 82 and two octets from 256. A content of 200 gives 81 C8 and one of 300 gives 82 01 2C.
    // Contents of 65536 octets or more would lose their upper bits, so runs must stay below that.
    auto wrap = [](uint8_t tag, const Bytes& content) {
        Bytes out = {tag};
        if (content.size() >= 128) out.push_back(content.size() >= 256 ? 0x82 : 0x81);
        if (content.size() >= 256) out.push_back(static_cast<uint8_t>(content.size() >> 8));
        out.push_back(static_cast<uint8_t>(content.size()));
        out.insert(out.end(), content.begin(), content.end());
        return out;
    };
    Bytes run;
    for (size_t i = 0; i < lens.size(); ++i) {
        const uint8_t id = static_cast<uint8_t>(first + i);
        Bytes pair = {0x06, 0x03, 0x55, static_cast<uint8_t>(entry == 7 ? 0x1D : 0x04), id};
        const Bytes value = wrap(entry == 7 ? 0x04 : 0x0C, Bytes(lens[i], id));
        pair.insert(pair.end(), value.begin(), value.end());
        // An extension is a single SEQUENCE, whereas a name's attribute sits in a SEQUENCE inside
        // a SET. That extra level is why the two kinds are built, and read, differently.
        const Bytes one = entry == 7 ? wrap(0x30, pair) : wrap(0x31, wrap(0x30, pair));
        run.insert(run.end(), one.begin(), one.end());
    }
    return entry == 7 ? wrap(0xA3, wrap(0x30, run)) : wrap(0x30, run);
}

// Entry i of the run in `table`: its type's last octet and its value's length, or {-1, 0}.
std::pair<int, uint32_t> entry_at(const DerField* table, uint32_t entry, uint32_t i) {
    // Buffers are ample for entry_run's output: identifiers of three octets and, in these tests,
    // values of at most 150. The last identifier octet tells which entry was really read, and it
    // is looked at only after a successful call has set id_length.
    unsigned char id[16], value[512];
    uint32_t id_length = 0, value_length = 0;
    unsigned char id_tag = 0, value_tag = 0;
    const int r = entry == 7 ? GetExtension_Sets_TypeAndValue_X509(table, i, id, &id_length, &id_tag, value,
                                                                    &value_length, &value_tag)
                             : GetName_Sets_TypeAndValue_X509(table, entry, i, id, &id_length, &id_tag, value,
                                                              &value_length, &value_tag);
    if (r != 1) return {-1, 0};
    return {id[id_length - 1], value_length};
}

// Entries read by index in any order, and when the bytes under a table
// change between two reads (the thread's remembered position must not
// outlive them), give what a walk from the first entry gives.
TEST(Getters, EntriesByIndexInAnyOrderAndAfterTheBytesChange) {
    for (uint32_t entry : {5u, 7u}) {
        SCOPED_TRACE(entry);
        std::vector<size_t> lens;
        // Gives lengths 1, 38, 75, 112, 149, 36 and so on, up to 150 and no two alike. A wrong
        // entry therefore shows in its length too, and values from 128 on need the longer length
        // form.
        for (size_t i = 0; i < 40; ++i) lens.push_back(1 + (i * 37) % 150);
        Bytes run = entry_run(entry, lens, 10);
        X509Fields t = {};
        // The name and extension getters need just their own entry, so the run is placed in the
        // table by hand without a certificate around it.
        t[entry] = {static_cast<uint32_t>(run.size()), run.data()};
        std::vector<uint32_t> order;
        for (uint32_t i = 0; i < 40; ++i) order.push_back(i);
        // Counting down from the end asks for an entry before the last one read, which a position
        // that can only move forward doesn't serve. The list after it adds a repeat (7, 7), a step
        // back, a jump to the end and a jump to the middle.
        for (uint32_t i = 40; i-- > 0;) order.push_back(i);
        for (uint32_t i : {0u, 7u, 7u, 3u, 39u, 38u, 12u}) order.push_back(i);
        for (uint32_t i : order)
            EXPECT_EQ(entry_at(t, entry, i), std::make_pair(static_cast<int>(10 + i), static_cast<uint32_t>(lens[i])))
                << i;
        // Index 40 is one past the end. The read after it checks that a failed lookup doesn't
        // spoil the next one: entry 39 must still give 10 + 39 = 49.
        EXPECT_EQ(entry_at(t, entry, 40).first, -1);
        EXPECT_EQ(entry_at(t, entry, 39).first, 49);

        // The same number of bytes in the same place, the first two entries
        // of other sizes: entry 2 is where it was, entry 1 is not.
        std::vector<size_t> other = lens;
        // Swapping lengths 1 and 38 moves only the border between the first two entries. With 9
        // octets of overhead per extension, entry 1 starts 10 octets into the list before and 47
        // after, while entry 2 starts at 57 both times.
        std::swap(other[0], other[1]);
        // Tries both kinds of remembered position: entry 1, whose start moves, and entry 2, whose
        // start stays, so that its old position still looks plausible.
        for (uint32_t at : {1u, 2u}) {
            Bytes before = entry_run(entry, lens, 10);
            const Bytes after = entry_run(entry, other, 100);
            ASSERT_EQ(before.size(), after.size());
            t[entry] = {static_cast<uint32_t>(before.size()), before.data()};
            // This read matters for its side effect: it leaves the thread's remembered position at
            // entry `at` in the old bytes.
            EXPECT_EQ(entry_at(t, entry, at).first, static_cast<int>(10 + at));
            // Overwrites in place, so address and length stay the same and can't reveal the
            // change. The new identifiers begin at 100, which makes an answer from the old bytes
            // visible.
            std::memcpy(before.data(), after.data(), after.size());
            // Entry 3 lies beyond the remembered entry and entry 1 at or before it, so reading on
            // and starting over are both covered.
            EXPECT_EQ(entry_at(t, entry, 3), std::make_pair(103, static_cast<uint32_t>(other[3])));
            EXPECT_EQ(entry_at(t, entry, 1), std::make_pair(101, static_cast<uint32_t>(other[1])));
        }
    }
}

// Each thread's remembered position is its own: threads listing different
// certificates' extensions at once each read their own.
TEST(Getters, ThreadsListingAtOnceReadTheirOwnEntries) {
    std::vector<Bytes> runs;
    // Values of 3, 8, 13 and 18 octets. The identifiers of neighbouring threads overlap, 0 to 29
    // and 20 to 49 for example, so the length is what tells the runs apart.
    for (uint8_t k = 0; k < 4; ++k) runs.push_back(entry_run(7, std::vector<size_t>(30, 3 + 5 * k), 20 * k));
    // Threads only count mismatches; one assertion after the join reports them, so nothing is
    // asserted concurrently.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (uint8_t k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            X509Fields t = {};
            t[7] = {static_cast<uint32_t>(runs[k].size()), runs[k].data()};
            // Repeating the listing gives the threads time to overlap; a single pass could be over
            // before the next thread starts.
            for (int round = 0; round < 50; ++round)
                for (uint32_t i = 0; i < 30; ++i)
                    if (entry_at(t, 7, i) != std::make_pair(20 * k + static_cast<int>(i), uint32_t{3u + 5u * k}))
                        ++wrong;
        });
    // The join must come before the counter is read and before runs goes away, since the threads
    // hold references to both.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(GetsignatureValue, BringsEachIntegerToItsWidth) {
    auto run = [](size_t n, uint8_t first) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
        return b;
    };
    // Serves two ends: on the input side it adds the sign octet an INTEGER needs when its top bit
    // is set, on the expected side the 00 that fills a short integer up to its width.
    auto with_sign_octet = [](Bytes v) {
        v.insert(v.begin(), 0x00);
        return v;
    };
    auto joined = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The accepted widths are 24, 28, 32, 48 and 65, each with one octet less or more. A length of
    // 30 falls between 28 + 1 and 32 - 1, and 20 lies below 24 - 1, so both are refused. A length
    // of 33 fits 32 + 1 only if the first octet is 00.
    struct Case {
        const char* name;
        Bytes r, s;
        Bytes expected;  // empty: refused
    } cases[] = {
        {"sm2, r with sign octet", with_sign_octet(run(32, 0x81)), run(32, 0x11), joined(run(32, 0x81), run(32, 0x11))},
        {"ecc192, r with sign octet", with_sign_octet(run(24, 0x90)), run(24, 0x11), joined(run(24, 0x90), run(24, 0x11))},
        {"sm2, minimal r of 31", run(31, 0x21), with_sign_octet(run(32, 0xA0)),
         joined(with_sign_octet(run(31, 0x21)), run(32, 0xA0))},
        {"ecc192, minimal s of 23", run(24, 0x31), run(23, 0x41), joined(run(24, 0x31), with_sign_octet(run(23, 0x41)))},
        {"width 28", run(28, 0x01), run(27, 0x02), joined(run(28, 0x01), with_sign_octet(run(27, 0x02)))},
        {"width 48", with_sign_octet(run(48, 0x80)), run(47, 0x02), joined(run(48, 0x80), with_sign_octet(run(47, 0x02)))},
        {"width 65 from 64 and 66", run(64, 0x01), with_sign_octet(run(65, 0x90)),
         joined(with_sign_octet(run(64, 0x01)), run(65, 0x90))},
        {"r of no width", run(30, 0x01), run(32, 0x11), {}},
        {"s of no width", run(32, 0x01), run(20, 0x11), {}},
        {"W + 1 octets without a sign octet", run(33, 0x01), run(32, 0x11), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes body = encode_der(der_cons(0x30, {der_prim(0x02, c.r), der_prim(0x02, c.s)}));
        // The BIT STRING's unused-bits octet goes in front of the encoded SEQUENCE of r and s.
        body.insert(body.begin(), 0x00);
        Bytes field = encode_der(der_prim(0x03, body));
        X509Fields t = {};
        t[9] = {static_cast<uint32_t>(field.size()), field.data()};
        // Exactly the largest output, 2 * 65 octets, so writing even one octet more would reach
        // the guard. The guards are checked before the branch, for accepted and refused values
        // alike.
        Guarded out(130);
        uint32_t length = 7;
        unsigned char tag = 7;
        const int result = GetsignatureValue_X509(t, out.data(), &length, &tag);
        EXPECT_TRUE(out.guards_intact());
        if (c.expected.empty()) {
            EXPECT_EQ(result, 0);
            // A valid r may come before an s of no width, so both integers have to be judged
            // before anything is written.
            EXPECT_TRUE(out.untouched() && length == 7 && tag == 7);
            continue;
        }
        ASSERT_EQ(result, 1);
        EXPECT_EQ(tag, 0x03);
        ASSERT_EQ(length, c.expected.size());
        EXPECT_EQ(to_hex(out.data(), length), to_hex(c.expected));
    }
}

// Hostile input: every truncation and every length variant of valid
// certificates that breaks the structure is refused, and nothing reads or writes out of bounds. The
// input sits in a buffer of exactly its size, so the sanitizer build catches
// any read past it.
TEST(UnPackX509, HostileInputIsRefusedWithinBounds) {
    const std::pair<const char*, Bytes> valid[] = {
        {"sm2 ca", x509_fixture(kSm2CaCert)},
        {"sm2 user", x509_fixture(kSm2UserCert)},
        {"no extensions", cert_without_extensions(true)},
        {"ecc192", ecc192_cert(true)},
    };
    for (const auto& [name, der] : valid) {
        SCOPED_TRACE(name);
        // The certificate itself too: its getters fit in its own length.
        std::vector<Variant> variants = {{"as given", der}};
        // Covers each shorter prefix, from no bytes at all to one byte short of the whole.
        for (size_t n = 0; n < der.size(); ++n)
            variants.push_back({"truncated to " + std::to_string(n), Bytes(der.begin(), der.begin() + static_cast<long>(n))});
        for (auto& v : hostile_length_variants(der)) variants.push_back(std::move(v));
        for (const auto& v : variants) {
            // An empty variant gets one byte of storage, so the parser still receives a pointer to
            // real memory along with length 0. The copy is skipped then, since an empty vector's
            // data pointer may be null.
            const std::unique_ptr<unsigned char[]> exact(new unsigned char[v.der.size() + (v.der.empty() ? 1 : 0)]);
            if (!v.der.empty()) std::memcpy(exact.get(), v.der.data(), v.der.size());
            X509Fields t = {};
            const int result = UnPack_X509(exact.get(), static_cast<uint32_t>(v.der.size()), t);
            // A raised length can happen to leave a well-formed structure
            // (a BOOLEAN taking the next identifier as its second octet);
            // everything else must be refused.
            if (!parses_as_der(v.der)) EXPECT_EQ(result, 0) << v.what;
            // Runs after refusals as well: whatever UnPack_X509 leaves in the table, the getters
            // must cope with it and stay within the input's size.
            exercise_cert_getters(t, v.der.size());
        }
    }
}

}  // namespace
