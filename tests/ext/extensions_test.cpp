// SPDX-License-Identifier: Apache-2.0
// Extensions: known encodings, libcrypto as the reader (what it prints, and
// that its own DER re-encoding is byte for byte ours), the refusals of each
// builder, IP address text against the C library's inet_pton, key
// identifiers against libcrypto's digests, and the joiner.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "der_tree.h"
#include "ecpki_ext.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::Guarded;
using ecpki::test::hex;
using ecpki::test::openssl;
using ecpki::test::run;
using ecpki::test::temp_path;
using ecpki::test::to_hex;

using Builder = std::function<int(unsigned char*, size_t, size_t*)>;

// Takes its first argument by value, so the caller's bytes stay as they were and the extended copy
// is returned.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs a builder with a size query first, then with exactly that room.
int build(const Builder& b, Bytes& out) {
    size_t need = 0;
    // A builder asked with no buffer should answer ECPKI_E_ROOM and report the size it needs. Any
    // other answer goes straight back to the caller with out left alone, which is how a refusal
    // such as ECPKI_E_ARGUMENT reaches the tests.
    const int q = b(nullptr, 0, &need);
    if (q != ECPKI_E_ROOM) return q;
    out.assign(need, 0);
    size_t len = 0;
    const int r = b(out.data(), out.size(), &len);
    // The length promised by the query has to equal the length written. A builder that
    // over-reports would otherwise leave zero octets at the end of out.
    EXPECT_EQ(len, need);
    return r;
}

// What libcrypto makes of one encoded Extension. The defaults stand for failure: an element it
// cannot read leaves parsed false, and a value it cannot decode leaves reencoded empty, so
// comparing that with our DER fails instead of passing unnoticed.
struct PeerView {
    bool parsed = false;
    bool critical = false;
    std::string text;   // X509V3_EXT_print
    Bytes reencoded;    // libcrypto's DER of the value it decoded
};

PeerView peer_view(const Bytes& der) {
    PeerView v;
    // d2i moves this pointer past what it consumed, so der.data() is kept apart for the end check.
    const unsigned char* p = der.data();
    X509_EXTENSION* ext = d2i_X509_EXTENSION(nullptr, &p, static_cast<long>(der.size()));
    // An element followed by leftover octets counts as unparsed, just like one that does not
    // decode. X509_EXTENSION_free accepts null, so both cases share this exit.
    if (ext == nullptr || p != der.data() + der.size()) {
        X509_EXTENSION_free(ext);
        return v;
    }
    v.parsed = true;
    v.critical = X509_EXTENSION_get_critical(ext) == 1;
    BIO* bio = BIO_new(BIO_s_mem());
    if (X509V3_EXT_print(bio, ext, 0, 0) == 1) {
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        // The pointer leads into memory owned by the BIO, so the text is copied before BIO_free.
        v.text.assign(data, static_cast<size_t>(n));
    }
    BIO_free(bio);
    // Decodes the inner value into the C structure for its extension type. Null means that
    // libcrypto has no handler for the identifier or could not decode the value.
    void* value = X509V3_EXT_d2i(ext);
    if (value != nullptr) {
        const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ext));
        // The critical flag is not part of the decoded value, so it is handed over again; without
        // it a critical extension would re-encode shorter and differ from ours.
        X509_EXTENSION* again = X509V3_EXT_i2d(nid, v.critical ? 1 : 0, value);
        unsigned char* out = nullptr;
        // With out null, i2d allocates the buffer itself, and OPENSSL_free below releases it.
        const int n = i2d_X509_EXTENSION(again, &out);
        if (n > 0) v.reencoded.assign(out, out + n);
        OPENSSL_free(out);
        X509_EXTENSION_free(again);
        const X509V3_EXT_METHOD* method = X509V3_EXT_get_nid(nid);
        // The value's type depends on the extension, so it is freed through the ASN.1 item that
        // the handler for this nid names.
        if (method->it != nullptr) ASN1_item_free(static_cast<ASN1_VALUE*>(value), ASN1_ITEM_ptr(method->it));
    }
    X509_EXTENSION_free(ext);
    return v;
}

const char* const kServerClient[] = {"serverAuth", "clientAuth"};
// Seven purposes by name and one as a dotted identifier, which libcrypto prints as numbers. The
// tests pass the array lengths by hand, so adding an entry means changing the count 8 at the call
// as well.
const char* const kEveryPurpose[] = {"serverAuth",   "clientAuth",  "codeSigning",        "emailProtection",
                                     "timeStamping", "OCSPSigning", "anyExtendedKeyUsage", "1.2.156.10197.1.999.1"};
// The order matters: the "one DNS name" case passes a count of 1 and so encodes just the first
// entry, and the "alt names" text lists the six in this order.
const ecpki_alt_name kAltNames[] = {{ECPKI_SAN_DNS, "device01.example.com"},
                                    {ECPKI_SAN_DNS, "*.example.com"},
                                    {ECPKI_SAN_IP, "192.0.2.1"},
                                    {ECPKI_SAN_IP, "2001:db8::1"},
                                    {ECPKI_SAN_URI, "https://example.com/a?b=c"},
                                    {ECPKI_SAN_EMAIL, "ops@example.com"}};

// Each row goes through build and then peer_view. The hex pins exact octets, the text shows that
// libcrypto understood the meaning, and the re-encoding shows that ours is the DER it would write
// itself.
TEST(ExtensionBuilders, KnownEncodingsThatLibcryptoReadsAndReencodesAlike) {
    // A path length of -1 leaves the field out, while 0 is written as 02 01 00. The value 128
    // takes two octets, 02 02 00 80, because INTEGER is signed and 80 alone would be negative. A
    // critical flag of 0 writes no BOOLEAN, since DER omits default values.
    const struct {
        const char* what;
        Builder build;
        bool critical;
        const char* text;
        const char* der;  // "" where the text is the check
    } cases[] = {
        {"CA", [](auto o, auto c, auto l) { return ecpki_ext_basic_constraints(1, 1, -1, o, c, l); }, true,
         "CA:TRUE", "30 0F 06 03 55 1D 13 01 01 FF 04 05 30 03 01 01 FF"},
        {"end entity", [](auto o, auto c, auto l) { return ecpki_ext_basic_constraints(0, 0, -1, o, c, l); }, false,
         "CA:FALSE", "30 09 06 03 55 1D 13 04 02 30 00"},
        {"pathlen 0", [](auto o, auto c, auto l) { return ecpki_ext_basic_constraints(1, 1, 0, o, c, l); }, true,
         "CA:TRUE, pathlen:0", "30 12 06 03 55 1D 13 01 01 FF 04 08 30 06 01 01 FF 02 01 00"},
        {"pathlen 128", [](auto o, auto c, auto l) { return ecpki_ext_basic_constraints(1, 1, 128, o, c, l); },
         true, "CA:TRUE, pathlen:128", "30 13 06 03 55 1D 13 01 01 FF 04 09 30 07 01 01 FF 02 02 00 80"},
        {"digitalSignature",
         [](auto o, auto c, auto l) { return ecpki_ext_key_usage(1, ECPKI_KU_DIGITAL_SIGNATURE, o, c, l); }, true,
         "Digital Signature", "30 0E 06 03 55 1D 0F 01 01 FF 04 04 03 02 07 80"},
        {"CA usage",
         [](auto o, auto c, auto l) {
             // Bits count from the top of the octet: keyCertSign is bit 5 (04) and cRLSign is bit
             // 6 (02), together 06 with one unused bit, hence 03 02 01 06.
             return ecpki_ext_key_usage(1, ECPKI_KU_KEY_CERT_SIGN | ECPKI_KU_CRL_SIGN, o, c, l);
         },
         true, "Certificate Sign, CRL Sign", "30 0E 06 03 55 1D 0F 01 01 FF 04 04 03 02 01 06"},
        {"decipherOnly",
         [](auto o, auto c, auto l) {
             // decipherOnly is bit 8, the first bit of a second octet. keyAgreement gives 08,
             // decipherOnly gives 80 and seven bits stay unused, hence 03 03 07 08 80.
             return ecpki_ext_key_usage(0, ECPKI_KU_KEY_AGREEMENT | ECPKI_KU_DECIPHER_ONLY, o, c, l);
         },
         false, "Key Agreement, Decipher Only", "30 0C 06 03 55 1D 0F 04 05 03 03 07 08 80"},
        {"every usage", [](auto o, auto c, auto l) { return ecpki_ext_key_usage(0, 0x1FF, o, c, l); }, false,
         "Digital Signature, Non Repudiation, Key Encipherment, Data Encipherment, Key Agreement, Certificate Sign, "
         "CRL Sign, Encipher Only, Decipher Only",
         ""},
        {"TLS purposes",
         [](auto o, auto c, auto l) { return ecpki_ext_extended_key_usage(0, kServerClient, 2, o, c, l); }, false,
         "TLS Web Server Authentication, TLS Web Client Authentication",
         "30 1D 06 03 55 1D 25 04 16 30 14 06 08 2B 06 01 05 05 07 03 01 06 08 2B 06 01 05 05 07 03 02"},
        {"every purpose",
         [](auto o, auto c, auto l) { return ecpki_ext_extended_key_usage(1, kEveryPurpose, 8, o, c, l); }, true,
         "TLS Web Server Authentication, TLS Web Client Authentication, Code Signing, E-mail Protection, Time "
         "Stamping, OCSP Signing, Any Extended Key Usage, 1.2.156.10197.1.999.1",
         ""},
        {"alt names", [](auto o, auto c, auto l) { return ecpki_ext_subject_alt_name(0, kAltNames, 6, o, c, l); },
         false,
         "DNS:device01.example.com, DNS:*.example.com, IP Address:192.0.2.1, IP Address:2001:DB8:0:0:0:0:0:1, "
         "URI:https://example.com/a?b=c, email:ops@example.com",
         ""},
        {"one DNS name",
         [](auto o, auto c, auto l) { return ecpki_ext_subject_alt_name(1, kAltNames, 1, o, c, l); }, true,
         "DNS:device01.example.com",
         "30 22 06 03 55 1D 11 01 01 FF 04 18 30 16 82 14 64 65 76 69 63 65 30 31 2E 65 78 61 6D 70 6C 65 2E 63 6F "
         "6D"},
    };
    for (const auto& c : cases) {
        Bytes der;
        ASSERT_EQ(build(c.build, der), ECPKI_OK) << c.what;
        // Rows with an empty der skip only this comparison; the checks on what libcrypto read
        // still apply to them.
        if (c.der[0] != '\0') EXPECT_EQ(to_hex(der), to_hex(hex(c.der))) << c.what;
        const PeerView v = peer_view(der);
        ASSERT_TRUE(v.parsed) << c.what;
        EXPECT_EQ(v.critical, c.critical) << c.what;
        EXPECT_EQ(v.text, c.text) << c.what;
        EXPECT_EQ(to_hex(v.reencoded), to_hex(der)) << c.what;
    }
}

// Bad flags, ranges, counts and null pointers answer ECPKI_E_ARGUMENT, while purpose text that
// names no usable identifier answers ECPKI_E_OID. A refusal must leave both the length and the
// buffer as they were.
TEST(ExtensionBuilders, BuildersRefuseWhatTheyCannotWrite) {
    // Purpose names are matched with case: "serverAuth" is accepted in the table above and this
    // spelling is not.
    const char* const bad_purpose[] = {"serverauth"};
    const char* const short_oid[] = {"1.2"};
    const char* const null_purpose[] = {nullptr};
    const struct {
        const char* what;
        Builder build;
        int want;
    } cases[] = {
        {"pathlen without cA", [](auto o, auto c, auto l) { return ecpki_ext_basic_constraints(1, 0, 0, o, c, l); },
         ECPKI_E_ARGUMENT},
        {"pathlen -2", [](auto o, auto c, auto l) { return ecpki_ext_basic_constraints(1, 1, -2, o, c, l); },
         ECPKI_E_ARGUMENT},
        {"cA 2", [](auto o, auto c, auto l) { return ecpki_ext_basic_constraints(1, 2, -1, o, c, l); },
         ECPKI_E_ARGUMENT},
        {"critical 2", [](auto o, auto c, auto l) { return ecpki_ext_basic_constraints(2, 1, -1, o, c, l); },
         ECPKI_E_ARGUMENT},
        {"no usage", [](auto o, auto c, auto l) { return ecpki_ext_key_usage(1, 0, o, c, l); }, ECPKI_E_ARGUMENT},
        {"bit 9", [](auto o, auto c, auto l) { return ecpki_ext_key_usage(1, 0x200, o, c, l); }, ECPKI_E_ARGUMENT},
        {"purpose name in the wrong case",
         [&](auto o, auto c, auto l) { return ecpki_ext_extended_key_usage(0, bad_purpose, 1, o, c, l); },
         ECPKI_E_OID},
        {"two arcs", [&](auto o, auto c, auto l) { return ecpki_ext_extended_key_usage(0, short_oid, 1, o, c, l); },
         ECPKI_E_OID},
        {"null purpose",
         [&](auto o, auto c, auto l) { return ecpki_ext_extended_key_usage(0, null_purpose, 1, o, c, l); },
         ECPKI_E_ARGUMENT},
        {"no purposes", [](auto o, auto c, auto l) { return ecpki_ext_extended_key_usage(0, kServerClient, 0, o, c, l); },
         ECPKI_E_ARGUMENT},
        {"no alt names", [](auto o, auto c, auto l) { return ecpki_ext_subject_alt_name(0, kAltNames, 0, o, c, l); },
         ECPKI_E_ARGUMENT},
    };
    for (const auto& c : cases) {
        // A nonzero start value shows up a builder that clears or sets the length before it
        // refuses.
        size_t len = 77;
        Guarded out(64);
        EXPECT_EQ(c.build(out.data(), out.size(), &len), c.want) << c.what;
        EXPECT_EQ(len, 77u) << c.what;
        EXPECT_TRUE(out.untouched()) << c.what;
    }
}

TEST(ExtensionBuilders, AltNamesOfTheWrongFormAreRefused) {
    // A wildcard has to be the whole leftmost label with at least two labels after it:
    // "*.example.com" is accepted in kAltNames, while "*", "*.com", "a.*.example.com" and
    // "x*.example.com" are refused here. A trailing dot is refused too, although DNS itself uses
    // it for absolute names.
    const ecpki_alt_name cases[] = {
        {ECPKI_SAN_DNS, ""},
        {ECPKI_SAN_DNS, "-lead.example.com"},
        {ECPKI_SAN_DNS, "trail-.example.com"},
        {ECPKI_SAN_DNS, "a..example.com"},
        {ECPKI_SAN_DNS, "example.com."},
        {ECPKI_SAN_DNS, "under_score.example.com"},
        {ECPKI_SAN_DNS, "sp ace.example.com"},
        {ECPKI_SAN_DNS, "设备.example.com"},
        {ECPKI_SAN_DNS, "*"},
        {ECPKI_SAN_DNS, "*.com"},
        {ECPKI_SAN_DNS, "a.*.example.com"},
        {ECPKI_SAN_DNS, "x*.example.com"},
        {ECPKI_SAN_EMAIL, "nobody"},
        {ECPKI_SAN_EMAIL, "@example.com"},
        {ECPKI_SAN_EMAIL, "a@"},
        {ECPKI_SAN_EMAIL, "a@b@example.com"},
        {ECPKI_SAN_EMAIL, "a b@example.com"},
        {ECPKI_SAN_URI, "example.com/path"},
        {ECPKI_SAN_URI, "https:"},
        {ECPKI_SAN_URI, "1http://x"},
        {ECPKI_SAN_URI, "https://exa mple.com"},
        {ECPKI_SAN_URI, "https://example.com/\x01"},
        {ECPKI_SAN_IP, "example.com"},
    };
    for (const auto& c : cases) {
        size_t len = 0;
        // Ample room for these short names, so a refusal concerns the text and not the space.
        unsigned char out[256];
        EXPECT_EQ(ecpki_ext_subject_alt_name(0, &c, 1, out, sizeof out, &len), ECPKI_E_ALT_NAME) << c.value;
    }
    // A DNS label may have at most 63 characters, so these two sit on either side of the limit.
    const std::string label63(63, 'a'), label64(64, 'a');
    std::string name253;
    while (name253.size() < 253) name253 += name253.empty() ? "a" : ".a";  // 127 labels, 253 characters
    // Each refused name breaks one limit only. The 64-character label gives a name of just 76
    // characters, and name253 + "a" turns the last label into "aa", which is a fine label in a
    // name of 254 characters.
    const struct {
        std::string name;
        bool ok;
    } lengths[] = {{label63 + ".example.com", true}, {label64 + ".example.com", false}, {name253, true},
                   {name253 + "a", false}};
    for (const auto& l : lengths) {
        const ecpki_alt_name n = {ECPKI_SAN_DNS, l.name.c_str()};
        size_t len = 0;
        // There is no buffer here, so ECPKI_E_ROOM is the good answer: the name passed its checks
        // and only space was lacking.
        EXPECT_EQ(ecpki_ext_subject_alt_name(0, &n, 1, nullptr, 0, &len), l.ok ? ECPKI_E_ROOM : ECPKI_E_ALT_NAME)
            << l.name.size();
    }
    // An unknown kind and a null value are errors in the call, kept apart from ECPKI_E_ALT_NAME,
    // which reports text of the wrong form.
    const ecpki_alt_name unknown = {3, "x400"}, null_value = {ECPKI_SAN_DNS, nullptr};
    size_t len = 0;
    EXPECT_EQ(ecpki_ext_subject_alt_name(0, &unknown, 1, nullptr, 0, &len), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_ext_subject_alt_name(0, &null_value, 1, nullptr, 0, &len), ECPKI_E_ARGUMENT);
}

// The texts carry no expected results. The C library decides for each one whether it is an address
// and which octets it has, and the builder must agree on both.
TEST(ExtensionBuilders, IpAddressTextReadsAsInetPtonReadsIt) {
    const char* const texts[] = {
        "0.0.0.0", "192.0.2.1", "255.255.255.255", "256.0.0.1", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.04",
        "1..2.3", " 1.2.3.4", "1.2.3.4 ", "1.2.3.-4", "::", "::1", "1::", "2001:db8::1", "2001:DB8:0:0:8:800:200C:417A",
        "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8::",
        "::ffff:192.0.2.128", "1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:7:1.2.3.4", "::1.2.3.04", "::1.2.3.4:5", "1::2::3",
        ":1::", "::1:", "1:::2", "12345::", "g::", "1:2", ":", "", "fe80::1%eth0", "[::1]",
    };
    for (const char* t : texts) {
        uint8_t want4[4], want6[16];
        // inet_pton returns 1 only for text it accepted, so want4 and want6 hold an address only
        // when their flag is set, and they are read only then. An IPv6 text needs a colon and an
        // IPv4 text has none, so the two flags are not both true.
        const bool v4 = inet_pton(AF_INET, t, want4) == 1, v6 = inet_pton(AF_INET6, t, want6) == 1;
        const ecpki_alt_name n = {ECPKI_SAN_IP, t};
        Bytes der(64);
        size_t len = 0;
        const int r = ecpki_ext_subject_alt_name(0, &n, 1, der.data(), der.size(), &len);
        if (!v4 && !v6) {
            EXPECT_EQ(r, ECPKI_E_ALT_NAME) << t;
            continue;
        }
        ASSERT_EQ(r, ECPKI_OK) << t;
        const size_t width = v4 ? 4 : 16;
        // Cut to the written length, so that the checks can count back from the end, where the
        // address stands. For "::1" the last 18 octets are 87 10, fifteen 00 and 01.
        der.resize(len);
        // ... 30 L 87 width address
        EXPECT_EQ(der[len - width - 1], width) << t;
        // 87 is the context-specific tag 7, iPAddress in GeneralName. Both address families use it
        // and only the length tells them apart.
        EXPECT_EQ(der[len - width - 2], 0x87) << t;
        EXPECT_EQ(to_hex(Bytes(der.end() - static_cast<long>(width), der.end())),
                  to_hex(v4 ? Bytes(want4, want4 + 4) : Bytes(want6, want6 + 16)))
            << t;
    }
}

// ---- key identifiers -------------------------------------------------------

Bytes sha1_of(const Bytes& data) {
    Bytes d(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), d.data());
    return d;
}

// The extnValue content of the Extension element at `der`.
Bytes extension_value(const Bytes& der) {
    const auto node = ecpki::test::parse_der(der);
    // extnValue comes last whether or not the optional critical BOOLEAN is there, so taking the
    // last child works for both shapes.
    return node.children.back().content;
}

// The library takes the two coordinates without a prefix, but the identifier is the SHA-1 of the
// whole uncompressed point, 04 followed by X and Y. The expected digests are therefore taken over
// p and the calls are given xy.
TEST(KeyIdentifiers, RawKeysOfBothCurvesHashTheirUncompressedPoint) {
    EVP_PKEY* key = EVP_EC_gen("SM2");
    ASSERT_NE(key, nullptr);
    Bytes point(65);
    size_t n = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(key, "pub", point.data(), point.size(), &n), 1);
    EVP_PKEY_free(key);
    // 65 octets confirm the uncompressed form, 04 and two coordinates of 32; a compressed point
    // would have 33.
    ASSERT_EQ(n, 65u);
    // 49 octets are the 04 prefix and two coordinates of 24. The rest is filler, as only the
    // octets and their count matter to the digest.
    Bytes ecc192(49, 0x5C);
    ecc192[0] = 0x04;
    for (const Bytes& p : {point, ecc192}) {
        const Bytes xy(p.begin() + 1, p.end());
        unsigned char id[20];
        ASSERT_EQ(ecpki_key_identifier(xy.data(), xy.size(), id), ECPKI_OK);
        EXPECT_EQ(to_hex(Bytes(id, id + 20)), to_hex(sha1_of(p)));

        Bytes ski, aki;
        ASSERT_EQ(build([&](auto o, auto c, auto l) { return ecpki_ext_subject_key_id(xy.data(), xy.size(), o, c, l); },
                        ski),
                  ECPKI_OK);
        // The identifier is an OCTET STRING inside the extnValue OCTET STRING: 04 16 wraps 04 14
        // and the 20 digest octets. The outer length is 5 + 2 + 22 = 29, or 1D.
        EXPECT_EQ(to_hex(ski), to_hex(cat(hex("30 1D 06 03 55 1D 0E 04 16 04 14"), sha1_of(p))));
        ASSERT_EQ(build([&](auto o, auto c, auto l) {
                      return ecpki_ext_authority_key_id_from_key(xy.data(), xy.size(), o, c, l);
                  },
                        aki),
                  ECPKI_OK);
        // Here the identifier is the [0] field of a SEQUENCE, so its tag is 80: 30 16 holds 80 14
        // and the digest, and the outer length is 5 + 2 + 24 = 31, or 1F.
        EXPECT_EQ(to_hex(aki), to_hex(cat(hex("30 1F 06 03 55 1D 23 04 18 30 16 80 14"), sha1_of(p))));
        EXPECT_EQ(peer_view(aki).reencoded, aki);
    }
    unsigned char id[20];
    const Bytes xy(64, 1);
    // The buffer holds 64 octets, so a length of 65 has to be refused from the number alone,
    // before anything is read.
    EXPECT_EQ(ecpki_key_identifier(xy.data(), 65, id), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_key_identifier(xy.data(), 32, id), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_key_identifier(nullptr, 64, id), ECPKI_E_ARGUMENT);
    size_t len = 0;
    // A bad key length answers ECPKI_E_ARGUMENT even in a size query, so the key is checked before
    // ECPKI_E_ROOM is considered.
    EXPECT_EQ(ecpki_ext_subject_key_id(xy.data(), 63, nullptr, 0, &len), ECPKI_E_ARGUMENT);
}

// Certificates made by the openssl tool, with the given -addext options (a
// P-256 key: the identifiers are not tied to the library's curves).
Bytes tool_certificate(const std::string& addext) {
    const std::string dir = temp_path("kid");
    const std::string cnf = dir + ".cnf", der = dir + ".der";
    // A minimal configuration, so that the result does not hang on the machine's default
    // openssl.cnf. The req command wants a distinguished_name section, which can stay empty
    // because -subj supplies the name.
    ecpki::test::write_file(cnf, Bytes{'[', 'r', 'e', 'q', ']', '\n', 'd', 'i', 's', 't', 'i', 'n', 'g', 'u', 'i', 's',
                                      'h', 'e', 'd', '_', 'n', 'a', 'm', 'e', '=', 'd', 'n', '\n', '[', 'd', 'n', ']',
                                      '\n'});
    std::string out;
    const std::string cmd = openssl() + " req -x509 -config " + cnf +
                            " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + dir +
                            ".key -subj /CN=issuer -days 1 " + addext + " -outform DER -out " + der + " 2>&1";
    // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used in
    // a function that returns Bytes. The redirect in cmd puts the tool's own messages into out for
    // the failure text.
    EXPECT_EQ(run(cmd, &out), 0) << out;
    return ecpki::test::read_file(der);
}

Bytes libcrypto_key_digest(const Bytes& cert) {
    const unsigned char* p = cert.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
    EXPECT_NE(x, nullptr);
    Bytes d(20);
    unsigned int n = 0;
    // X509_pubkey_digest hashes the content of the key's BIT STRING without tag, length or
    // unused-bits octet, which is method 1 of RFC 5280 and so a fit reference for the library's
    // hash.
    EXPECT_EQ(X509_pubkey_digest(x, EVP_sha1(), d.data(), &n), 1);
    X509_free(x);
    return d;
}

TEST(KeyIdentifiers, FromCertificatesTheirOwnIdentifierWinsOverTheHash) {
    const Bytes with_id = tool_certificate("-addext subjectKeyIdentifier=0102030405");
    const Bytes without = tool_certificate("");
    Bytes id, aki, ski;
    // Makes a Builder for one certificate. It refers to the certificate's bytes without copying
    // them, so they have to outlive the call to build.
    const auto cert_id = [&](const Bytes& c) {
        return [&](auto o, auto cap, auto l) { return ecpki_cert_key_identifier(c.data(), c.size(), o, cap, l); };
    };
    ASSERT_EQ(build(cert_id(with_id), id), ECPKI_OK);
    // The identifier comes out bare, without the OCTET STRING header that it has in the
    // certificate.
    EXPECT_EQ(to_hex(id), "01 02 03 04 05");
    ASSERT_EQ(build([&](auto o, auto c, auto l) { return ecpki_ext_authority_key_id(with_id.data(), with_id.size(), o, c, l); },
                    aki),
              ECPKI_OK);
    // An identifier taken from the certificate keeps its own length: 80 05 and five octets make 30
    // 07, then 04 09, then 30 10.
    EXPECT_EQ(to_hex(aki), to_hex(hex("30 10 06 03 55 1D 23 04 09 30 07 80 05 01 02 03 04 05")));
    // The subject key identifier from a certificate is always method 1.
    ASSERT_EQ(build([&](auto o, auto c, auto l) {
                  return ecpki_ext_subject_key_id_from_cert(with_id.data(), with_id.size(), o, c, l);
              },
                    ski),
              ECPKI_OK);
    EXPECT_EQ(to_hex(extension_value(ski)), to_hex(cat(hex("04 14"), libcrypto_key_digest(with_id))));

    ASSERT_EQ(build(cert_id(without), id), ECPKI_OK);
    EXPECT_EQ(to_hex(id), to_hex(libcrypto_key_digest(without)));
    ASSERT_EQ(build([&](auto o, auto c, auto l) { return ecpki_ext_authority_key_id(without.data(), without.size(), o, c, l); },
                    aki),
              ECPKI_OK);
    EXPECT_EQ(to_hex(extension_value(aki)), to_hex(cat(hex("30 16 80 14"), libcrypto_key_digest(without))));

    Guarded small(4);
    size_t len = 0;
    EXPECT_EQ(ecpki_cert_key_identifier(without.data(), without.size(), small.data(), small.size(), &len), ECPKI_E_ROOM);
    // Too little room still reports the 20 octets needed, though nothing is written, so a caller
    // can retry with the right size.
    EXPECT_EQ(len, 20u);
    EXPECT_TRUE(small.untouched());
}

TEST(KeyIdentifiers, DamagedCertificatesAreRefused) {
    const Bytes cert = tool_certificate("-addext subjectKeyIdentifier=0102030405");
    unsigned char out[64];
    size_t len = 0;
    // Tries each proper prefix, the empty one included. Zero octets behind a valid pointer are
    // malformed input, whereas a null pointer, checked further down, is a bad argument.
    for (size_t n = 0; n < cert.size(); ++n) {
        EXPECT_EQ(ecpki_cert_key_identifier(cert.data(), n, out, sizeof out, &len), ECPKI_E_MALFORMED) << n;
        EXPECT_EQ(ecpki_ext_subject_key_id_from_cert(cert.data(), n, out, sizeof out, &len), ECPKI_E_MALFORMED) << n;
    }
    for (const auto& v : ecpki::test::hostile_length_variants(cert)) {
        const int r = ecpki_ext_authority_key_id(v.der.data(), v.der.size(), out, sizeof out, &len);
        // A variant may be refused or still be readable, so both answers pass; any other code is a
        // failure.
        EXPECT_TRUE(r == ECPKI_E_MALFORMED || r == ECPKI_OK) << v.what;
    }
    // A subjectKeyIdentifier whose value is not an OCTET STRING.
    auto tree = ecpki::test::parse_der(cert);
    // tree[0] is the TBSCertificate, its last child is the [3] extensions field, and [0] inside
    // that is the SEQUENCE of Extension elements.
    auto& exts = tree[0].children.back()[0];
    bool edited = false;
    for (auto& ext : exts.children) {
        if (ext[0].content == hex("55 1D 0E")) {
            // 03 02 00 01 is a well-formed BIT STRING, so the type of the value is the only thing
            // wrong with it.
            ext.children.back().content = hex("03 02 00 01");
            edited = true;
        }
    }
    // Without this, a certificate lacking the extension would go through unedited and the check
    // below would not test what it claims to.
    ASSERT_TRUE(edited);
    const Bytes bad = ecpki::test::encode_der(tree);
    EXPECT_EQ(ecpki_cert_key_identifier(bad.data(), bad.size(), out, sizeof out, &len), ECPKI_E_MALFORMED);
    EXPECT_EQ(ecpki_cert_key_identifier(nullptr, 0, out, sizeof out, &len), ECPKI_E_ARGUMENT);

    // Two subjectKeyIdentifiers (RFC 5280 allows one) leave no identifier
    // to take: the first is not the answer any more than the second.
    auto twice = ecpki::test::parse_der(cert);
    auto& list = twice[0].children.back()[0];
    // The count is fixed before the loop because the body appends to the same list; a live count
    // would reach the appended copy, match it and append again.
    for (size_t i = 0, n = list.children.size(); i < n; ++i) {
        if (list[i][0].content != hex("55 1D 0E")) continue;
        // A copy and not a reference, since push_back may move the children while the element is
        // being added.
        auto other = list[i];
        // The second identifier differs from the first, so taking either one would be a visible
        // choice.
        other.children.back().content = hex("04 03 0A 0B 0C");
        list.children.push_back(other);
    }
    // exts belongs to the separate tree parsed earlier, whose element count did not change, so
    // this proves that exactly one element was added.
    ASSERT_EQ(list.children.size(), exts.children.size() + 1);
    const Bytes repeated = ecpki::test::encode_der(twice);
    EXPECT_EQ(ecpki_cert_key_identifier(repeated.data(), repeated.size(), out, sizeof out, &len), ECPKI_E_MALFORMED);
    EXPECT_EQ(ecpki_ext_authority_key_id(repeated.data(), repeated.size(), out, sizeof out, &len), ECPKI_E_MALFORMED);
}

// ---- the joiner -------------------------------------------------------------

TEST(ExtensionsJoin, WrapsElementsInTheExtensionsField) {
    const Bytes bc = hex("30 0F 06 03 55 1D 13 01 01 FF 04 05 30 03 01 01 FF");
    const Bytes ku = hex("30 0E 06 03 55 1D 0F 01 01 FF 04 04 03 02 01 06");
    Bytes both = bc;
    both.insert(both.end(), ku.begin(), ku.end());
    Bytes out;
    ASSERT_EQ(build([&](auto o, auto c, auto l) { return ecpki_extensions_join(both.data(), both.size(), o, c, l); }, out),
              ECPKI_OK);
    // A3 is the [3] field of a certificate and 30 the SEQUENCE inside it. The elements take 17 +
    // 16 = 33 octets (21), and two more for the inner header give 35 (23).
    EXPECT_EQ(to_hex(out), to_hex(cat(hex("A3 23 30 21"), both)));

    // Long enough for two-octet lengths in both headers.
    Bytes many;
    for (int i = 0; i < 10; ++i) {
        Bytes e = hex("30 1A 06 09 2B 06 01 04 01 00 00 00 00 04 0D 0C 0B 6C 6F 6E 67 20 65 6E 6F 75 67 68");
        // Index 12 is the last octet of the identifier. Ten equal identifiers would be refused as
        // duplicates.
        e[12] = static_cast<uint8_t>(i + 1);  // a different identifier each time
        many.insert(many.end(), e.begin(), e.end());
    }
    ASSERT_EQ(build([&](auto o, auto c, auto l) { return ecpki_extensions_join(many.data(), many.size(), o, c, l); }, out),
              ECPKI_OK);
    // Ten elements of 28 octets make 280 (01 18), and the four-octet inner header brings the outer
    // length to 284 (01 1C).
    EXPECT_EQ(to_hex(out), to_hex(cat(hex("A3 82 01 1C 30 82 01 18"), many)));
}

TEST(ExtensionsJoin, RefusesMalformedAndRepeatedElements) {
    // The repeated pair differs in critical flag and value, so the identifier alone decides what a
    // duplicate is. A written FALSE is refused because DER leaves out a default value.
    const struct {
        const char* what;
        const char* exts;
        int want;
    } cases[] = {
        {"twice the same", "30 09 06 03 55 1D 13 04 02 30 00 30 0F 06 03 55 1D 13 01 01 FF 04 05 30 03 01 01 FF",
         ECPKI_E_EXT_DUPLICATE},
        {"critical FALSE written", "30 0C 06 03 55 1D 13 01 01 00 04 02 30 00", ECPKI_E_MALFORMED},
        {"BOOLEAN of two octets", "30 0D 06 03 55 1D 13 01 02 00 FF 04 02 30 00", ECPKI_E_MALFORMED},
        {"no extnValue", "30 05 06 03 55 1D 13", ECPKI_E_MALFORMED},
        {"extnValue not an OCTET STRING", "30 09 06 03 55 1D 13 03 02 00 00", ECPKI_E_MALFORMED},
        {"something after extnValue", "30 0B 06 03 55 1D 13 04 02 30 00 05 00", ECPKI_E_MALFORMED},
        {"no identifier", "30 04 04 02 30 00", ECPKI_E_MALFORMED},
        {"not a SEQUENCE", "31 09 06 03 55 1D 13 04 02 30 00", ECPKI_E_MALFORMED},
        {"cut short", "30 09 06 03 55 1D 13 04 02 30", ECPKI_E_MALFORMED},
        {"trailing byte", "30 09 06 03 55 1D 13 04 02 30 00 30", ECPKI_E_MALFORMED},
    };
    for (const auto& c : cases) {
        const Bytes exts = hex(c.exts);
        Guarded out(64);
        size_t len = 5;
        EXPECT_EQ(ecpki_extensions_join(exts.data(), exts.size(), out.data(), out.size(), &len), c.want) << c.what;
        EXPECT_EQ(len, 5u) << c.what;
        EXPECT_TRUE(out.untouched()) << c.what;
    }
    const Bytes one = hex("30 09 06 03 55 1D 13 04 02 30 00");
    size_t len = 0;
    EXPECT_EQ(ecpki_extensions_join(one.data(), 0, nullptr, 0, &len), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_extensions_join(nullptr, 11, nullptr, 0, &len), ECPKI_E_ARGUMENT);
    // The element has 11 octets and the two short headers add 4, so 15 are needed and 14 is one
    // too few.
    Guarded small(14);
    EXPECT_EQ(ecpki_extensions_join(one.data(), one.size(), small.data(), small.size(), &len), ECPKI_E_ROOM);
    EXPECT_EQ(len, 15u);
    EXPECT_TRUE(small.untouched());
}

// Element i of a list: SEQUENCE { 1.3.6.1.4.1.<i / 128>.<i % 128>, OCTET STRING {} }.
Bytes numbered_extension(size_t i) {
    // Both last arcs stay below 128 for i under 16384, so each fits one octet, every element is 13
    // octets long and different numbers give different identifiers.
    return {0x30, 0x0B, 0x06, 0x07, 0x2B, 0x06, 0x01, 0x04, 0x01, static_cast<uint8_t>(i / 128),
            static_cast<uint8_t>(i % 128), 0x04, 0x00};
}

Bytes numbered_extensions(size_t count) {
    Bytes all;
    for (size_t i = 0; i < count; ++i) {
        const Bytes e = numbered_extension(i);
        all.insert(all.end(), e.begin(), e.end());
    }
    return all;
}

TEST(ExtensionsJoin, TakesUpToItsLimitsAndFindsARepeatAnywhere) {
    const auto join = [](const Bytes& exts, Bytes& out) {
        return build([&](auto o, auto c, auto l) { return ecpki_extensions_join(exts.data(), exts.size(), o, c, l); },
                     out);
    };
    Bytes out;
    const Bytes most = numbered_extensions(ECPKI_EXT_JOIN_MAX_COUNT);
    ASSERT_EQ(join(most, out), ECPKI_OK);
    // The 8 extra octets are two headers of four, A3 82 and 30 82 with two length octets each.
    EXPECT_EQ(out.size(), most.size() + 8);
    EXPECT_TRUE(std::equal(most.begin(), most.end(), out.begin() + 8));

    struct Case {
        const char* what;
        Bytes exts;
        int want;
    };
    Bytes repeat_far = most;
    // Drops the last 13-octet element so that the repeat takes its place. The count stays at the
    // limit, and the answer has to be the duplicate and not ECPKI_E_EXT_LIMIT.
    repeat_far.resize(repeat_far.size() - 13);
    const Bytes first = numbered_extension(0);
    repeat_far.insert(repeat_far.end(), first.begin(), first.end());
    Bytes repeat_then_malformed = numbered_extensions(3);
    repeat_then_malformed.insert(repeat_then_malformed.end(), first.begin(), first.end());
    // A SEQUENCE holding only a NULL has no identifier. It follows the repeat, yet
    // ECPKI_E_MALFORMED is expected, so a duplicate may be reported only once the whole list has
    // proved well formed.
    repeat_then_malformed.insert(repeat_then_malformed.end(), {0x30, 0x02, 0x05, 0x00});
    // The oversized input is plain zero octets, which are no Extension elements, so the byte limit
    // has to be checked before the content.
    const Case cases[] = {
        {"one element more than the limit", numbered_extensions(ECPKI_EXT_JOIN_MAX_COUNT + 1), ECPKI_E_EXT_LIMIT},
        {"more bytes than the limit", Bytes(ECPKI_EXT_JOIN_MAX_BYTES + 1), ECPKI_E_EXT_LIMIT},
        {"the first identifier again as the last", repeat_far, ECPKI_E_EXT_DUPLICATE},
        {"a repeat, then a malformed element", repeat_then_malformed, ECPKI_E_MALFORMED},
    };
    for (const Case& c : cases) {
        Guarded area(16);
        size_t len = 5;
        EXPECT_EQ(ecpki_extensions_join(c.exts.data(), c.exts.size(), area.data(), area.size(), &len), c.want)
            << c.what;
        EXPECT_EQ(len, 5u) << c.what;
        EXPECT_TRUE(area.untouched()) << c.what;
    }

    // At the byte limit the field's length takes three octets: 9 bytes more.
    Bytes largest = hex("30 82 FF FB 06 01 2A 04 82 FF F4");
    // Fills the extnValue with 65535 - 11 = 65524 octets, the FF F4 in its header, so the lengths
    // written above hold only while the byte limit is 65535.
    largest.resize(ECPKI_EXT_JOIN_MAX_BYTES, 0x55);
    ASSERT_EQ(join(largest, out), ECPKI_OK);
    EXPECT_EQ(out.size(), largest.size() + 9);
    // The inner header takes 4 octets, so the outer length is 65535 + 4 = 65539, or 01 00 03, and
    // its header takes 5.
    EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + 9)), to_hex(hex("A3 83 01 00 03 30 82 FF FF")));
}

}  // namespace
