// SPDX-License-Identifier: Apache-2.0
// The parsed certificate: certificates of every version and key algorithm
// made by the openssl tool at test time, read field for field and named as
// `openssl x509 -text` names them; malformed and truncated input refused
// with the view untouched; the view forms agreeing with the byte forms;
// and certificates the check once refused (v1, a signed part above 4096
// bytes) checked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "check_fixtures.h"
#include "der_tree.h"
#include "ecpki_ext.h"

namespace {

using namespace ecpki::test;
using namespace ecpki::test::ext;

// Parses certificates into ecpki_cert views and holds the fields against two other readings: the
// text the openssl tool prints and a separate DER walk. Workshop runs the tool in a folder, and
// make turns a row of the kinds table into a v3 and a v1 certificate. For bad input, the tests
// edit a parsed DER tree, encode it again and compare the view with a filled pattern. A view's
// slices point into the caller's bytes, so the buffer must outlive the view; the helper here
// copies a slice out for comparison.
Bytes of(const ecpki_bytes& b) { return Bytes(b.data, b.data + b.len); }

// The text after `label` on the line of `text` where it first occurs.
std::string after(const std::string& text, const std::string& label) {
    // With "Version: " the line "Version: 3 (0x2)" gives "3 (0x2)". A missing label gives an empty
    // string, which then fails the caller's comparison or, for the curve names, selects another
    // label.
    const size_t at = text.find(label);
    if (at == std::string::npos) return "";
    const size_t from = at + label.size();
    size_t end = text.find('\n', from);
    // The last line may lack a newline.
    if (end == std::string::npos) end = text.size();
    while (end > from && text[end - 1] == ' ') --end;
    return text.substr(from, end - from);
}

// A folder of files that the openssl tool writes.
class Workshop {
public:
    // Mode 0700 keeps the private keys written here to the owner.
    Workshop() : dir_(temp_path("cert_view")) { mkdir(dir_.c_str(), 0700); }
    std::string file(const std::string& n) const { return dir_ + "/" + n; }
    void write(const std::string& n, const std::string& s) const { write_file(file(n), Bytes(s.begin(), s.end())); }
    // ASSERT_EQ needs a function that returns void, and on failure it leaves sh alone: the calling
    // test carries on. Tests therefore have to check what a command should have produced.
    void sh(const std::string& command) const { ASSERT_EQ(run(command + " 2>&1"), 0) << command; }
    // Goes through a file named after the PEM one, so "v3.pem" leaves "v3.pem.der" beside it.
    Bytes der(const std::string& pem) const {
        sh(openssl() + " x509 -in " + file(pem) + " -outform DER -out " + file(pem + ".der"));
        return read_file(file(pem + ".der"));
    }
    std::string text(const std::string& pem) const {
        std::string out;
        // EXPECT and not ASSERT, because a function that returns a value cannot use the latter.
        EXPECT_EQ(run(openssl() + " x509 -noout -text -in " + file(pem) + " 2>&1", &out), 0);
        return out;
    }

private:
    std::string dir_;
};

// One way of making a key and signing with it, next to the values the parser must report for it.
struct Kind {
    const char* what;
    const char* genpkey;  // arguments of openssl genpkey
    const char* digest;   // digest option of the signing command, "" for none
    // Expected key_algorithm and key_curve of the view; the curve is ECPKI_CURVE_NONE for keys
    // that are not EC keys, the Edwards ones included.
    int key_algorithm, curve;
    size_t key_bits;
    int signature;
};

// Other tests pick rows by position: 0 for P-256 and 7 for RSA-2048. A new row belongs after
// these, or the indices must move with it. The digests of the EC rows vary on purpose of coverage,
// from SHA-1 to SHA-512 and SM3.
const Kind kKinds[] = {
    {"P-256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", "-sha256", ECPKI_KEY_EC, ECPKI_CURVE_P256, 256,
     ECPKI_SIG_ECDSA_SHA256},
    {"P-384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", "-sha384", ECPKI_KEY_EC, ECPKI_CURVE_P384, 384,
     ECPKI_SIG_ECDSA_SHA384},
    {"P-521", "-algorithm EC -pkeyopt ec_paramgen_curve:P-521", "-sha512", ECPKI_KEY_EC, ECPKI_CURVE_P521, 521,
     ECPKI_SIG_ECDSA_SHA512},
    {"secp256k1", "-algorithm EC -pkeyopt ec_paramgen_curve:secp256k1", "-sha1", ECPKI_KEY_EC,
     ECPKI_CURVE_SECP256K1, 256, ECPKI_SIG_ECDSA_SHA1},
    {"brainpoolP384r1", "-algorithm EC -pkeyopt ec_paramgen_curve:brainpoolP384r1", "-sha224", ECPKI_KEY_EC,
     ECPKI_CURVE_BRAINPOOL_P384R1, 384, ECPKI_SIG_ECDSA_SHA224},
    {"explicit P-256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256 -pkeyopt ec_param_enc:explicit", "-sha256",
     ECPKI_KEY_EC, ECPKI_CURVE_EXPLICIT, 256, ECPKI_SIG_ECDSA_SHA256},
    {"SM2", "-algorithm SM2", "-sm3", ECPKI_KEY_EC, ECPKI_CURVE_SM2, 256, ECPKI_SIG_SM2_SM3},
    {"RSA-2048", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", "-sha256", ECPKI_KEY_RSA, ECPKI_CURVE_NONE, 2048,
     ECPKI_SIG_RSA_SHA256},
    {"RSA-PSS", "-algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024", "-sha256", ECPKI_KEY_RSA_PSS, ECPKI_CURVE_NONE,
     1024, ECPKI_SIG_RSA_PSS},
    {"Ed25519", "-algorithm ED25519", "", ECPKI_KEY_ED25519, ECPKI_CURVE_NONE, 253, ECPKI_SIG_ED25519},
    {"Ed448", "-algorithm ED448", "", ECPKI_KEY_ED448, ECPKI_CURVE_NONE, 456, ECPKI_SIG_ED448},
};

// The certificates of one kind: a self-signed v3 one and a v1 one that
// `openssl x509 -req` writes without extensions.
struct Pair {
    Bytes v3, v1;
    std::string v3_text, v1_text;
};

// One key serves both certificates. The file names are the same on each call and get overwritten,
// so the result carries the contents in memory and not paths.
Pair make(const Workshop& w, const Kind& k) {
    const std::string key = w.file("key.pem");
    w.sh(openssl() + " genpkey " + k.genpkey + " -out " + key);
    // The dn section may stay empty because -subj supplies the name. The ext section takes effect
    // only where a command names it with -extensions.
    w.write("req.cnf", "[req]\ndistinguished_name=dn\n[dn]\n[ext]\nbasicConstraints=critical,CA:TRUE\n"
                       "subjectKeyIdentifier=hash\n");
    // The serial's first octet, 7F, has its top bit clear, so the INTEGER content is just 7F 01
    // with no sign octet. An empty digest merely leaves two spaces in the command.
    w.sh(openssl() + " req -x509 -new " + k.digest + " -key " + key + " -config " + w.file("req.cnf") +
         " -extensions ext -subj '/C=CN/O=view test/CN=v3' -set_serial 0x7F01 -days 30 -out " + w.file("v3.pem"));
    w.sh(openssl() + " req -new " + k.digest + " -key " + key + " -config " + w.file("req.cnf") +
         " -subj '/CN=v1' -out " + w.file("v1.csr"));
    // No extension file is given here, which is what makes the result version 1.
    w.sh(openssl() + " x509 -req " + k.digest + " -in " + w.file("v1.csr") + " -signkey " + key +
         " -set_serial 0x0102 -days 30 -out " + w.file("v1.pem"));
    return {w.der("v3.pem"), w.der("v1.pem"), w.text("v3.pem"), w.text("v1.pem")};
}

TEST(CertView, ReadsEveryVersionAndKeyAsOpensslShowsIt) {
    const Workshop w;
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.what);
        const Pair made = make(w, k);
        // A failed command in make does not stop this test, so an empty result has to be caught
        // here.
        ASSERT_FALSE(made.v3.empty());
        for (const bool v3 : {true, false}) {
            const Bytes& der = v3 ? made.v3 : made.v1;
            const std::string& text = v3 ? made.v3_text : made.v1_text;
            ecpki_cert c;
            ASSERT_EQ(ecpki_cert_parse(der.data(), der.size(), &c), ECPKI_OK) << v3;
            EXPECT_EQ(c.version, v3 ? 3 : 1);
            // The tool prints the version as "3 (0x2)", the number and then the encoded value; the
            // first character is the number.
            EXPECT_EQ(std::to_string(c.version), after(text, "Version: ").substr(0, 1));
            EXPECT_EQ(of(c.serial), v3 ? hex("7F 01") : hex("01 02"));
            EXPECT_EQ(c.serial_negative, 0);
            EXPECT_EQ(of(c.der), der);
            EXPECT_EQ(c.key_algorithm, k.key_algorithm);
            EXPECT_EQ(c.key_curve, k.curve);
            EXPECT_EQ(c.key_bits, k.key_bits);
            EXPECT_EQ(c.signature_algorithm, k.signature);
            // The label occurs twice in the text. The first match is the one in the signed part,
            // ahead of the one by the signature value.
            EXPECT_EQ(ecpki_signature_algorithm_name(c.signature_algorithm), after(text, "Signature Algorithm: "));
            EXPECT_EQ(ecpki_key_algorithm_name(c.key_algorithm), after(text, "Public Key Algorithm: "));
            // The tool prints no bit count for the two Edwards keys, so for them the table's 253
            // and 456 are the whole check.
            if (k.key_algorithm != ECPKI_KEY_ED25519 && k.key_algorithm != ECPKI_KEY_ED448) {
                char size[32];
                snprintf(size, sizeof size, "(%zu bit)", c.key_bits);
                EXPECT_EQ(after(text, "Public-Key: "), size);
            }
            // For P-256 the tool prints "ASN1 OID: prime256v1" and also "NIST CURVE: P-256", and
            // the library uses the NIST name. secp256k1 has the OID line alone, so that name is
            // taken. Explicit parameters have no name to compare.
            if (k.curve != ECPKI_CURVE_NONE && k.curve != ECPKI_CURVE_EXPLICIT) {
                const std::string nist = after(text, "NIST CURVE: ");
                EXPECT_EQ(ecpki_curve_name(c.key_curve), nist.empty() ? after(text, "ASN1 OID: ") : nist);
            }
            // The fields lie where a DER walk of their own finds them.
            DerNode tree = parse_der(der);
            DerNode& tbs = tree[0];
            // The slices compared with encode_der include their own tag and length, not just the
            // content.
            EXPECT_EQ(of(c.tbs), encode_der(tbs));
            const size_t first = v3 ? 1 : 0;  // after the version, where there is one
            // Child 0 of a v3 signed part is the version and child 1 the serial number, so the
            // algorithm is child 2 and the key child 6. Without a version field they are children
            // 1 and 5.
            EXPECT_EQ(of(c.signature_algorithm_id), encode_der(tbs[first + 1]));
            EXPECT_EQ(of(c.issuer), encode_der(tbs[first + 2]));
            EXPECT_EQ(of(c.validity), encode_der(tbs[first + 3]));
            EXPECT_EQ(of(c.subject), encode_der(tbs[first + 4]));
            EXPECT_EQ(of(c.spki), encode_der(tbs[first + 5]));
            // A BIT STRING's content opens with its count of unused bits. The view leaves that
            // octet out, here and in signature_value, hence the + 1.
            EXPECT_EQ(of(c.public_key), Bytes(tbs[first + 5][1].content.begin() + 1, tbs[first + 5][1].content.end()));
            EXPECT_EQ(of(c.signature_value), Bytes(tree[2].content.begin() + 1, tree[2].content.end()));
            EXPECT_EQ(c.extensions.len == 0, !v3);
            EXPECT_EQ(c.issuer_unique_id.data, nullptr);
            EXPECT_GT(c.not_after, c.not_before);
            // Matches -days 30 in make: 2592000 seconds.
            EXPECT_EQ(c.not_after - c.not_before, 30 * 86400);
        }
    }
}

// A certificate of the core's ECC-192 curve, and its names.
// One RSA key in each form openssl writes it: the same modulus and
// exponent from each, the modulus openssl's; broken INTEGERs refused.
TEST(CertView, RsaKeyPartsFromEachForm) {
    Workshop w;
    // The three files hold the same key as PKCS#8, as the traditional RSAPrivateKey and as the
    // bare RSAPublicKey.
    w.sh(openssl() + " genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -outform DER -out " + w.file("k8.der"));
    w.sh(openssl() + " rsa -inform DER -in " + w.file("k8.der") + " -traditional -outform DER -out " + w.file("k1.der"));
    w.sh(openssl() + " rsa -inform DER -in " + w.file("k8.der") + " -RSAPublicKey_out -outform DER -out " +
         w.file("pub.der"));
    std::string modulus;
    ASSERT_EQ(run(openssl() + " rsa -inform DER -in " + w.file("k8.der") + " -noout -modulus", &modulus), 0);
    // The output is "Modulus=" and the digits. 1024 bits are 128 octets or 256 digits, so the cut
    // also drops the newline.
    modulus = modulus.substr(modulus.find('=') + 1, 256);  // 1024 bits, upper-case hex
    for (const char* form : {"k8.der", "k1.der", "pub.der"}) {
        const Bytes key = read_file(w.file(form));
        ecpki_bytes n{}, e{};
        ASSERT_EQ(ecpki_rsa_key_parts(key.data(), key.size(), &n, &e), ECPKI_OK) << form;
        // A 1024-bit modulus has its top bit set, so DER puts a 00 in front to keep it positive: 1
        // + 128 octets. Callers that want the bare number must skip it.
        ASSERT_EQ(n.len, 129u) << form;  // its sign octet kept
        EXPECT_EQ(n.data[0], 0) << form;
        EXPECT_EQ(Bytes(n.data + 1, n.data + 129), hex(modulus)) << form;
        EXPECT_EQ(of(e), hex("01 00 01")) << form;
        EXPECT_GE(n.data, key.data()) << form;  // inside the caller's bytes
    }
    // The first row is a public key with modulus 5 and exponent 3, and the rows after it break one
    // thing at a time. The private form starts with a version, then modulus and exponent, then six
    // more INTEGERs: nine of three octets each make 27, the 1B in its header.
    const struct {
        const char* der;
        int result;
    } cases[] = {
        {"30 06 02 01 05 02 01 03", ECPKI_OK},
        {"30 06 02 01 85 02 01 03", ECPKI_E_MALFORMED},     // a negative modulus
        {"30 06 02 01 00 02 01 03", ECPKI_E_MALFORMED},     // zero
        {"30 06 02 01 05 02 01 FD", ECPKI_E_MALFORMED},     // a negative exponent
        {"30 06 02 01 05 02 01 03 00", ECPKI_E_MALFORMED},  // bytes after it
        {"30 05 02 01 05 02 01", ECPKI_E_MALFORMED},        // cut short
        {"30 03 02 01 05", ECPKI_E_MALFORMED},              // no exponent
        // A private key of version 2, and one without its secret INTEGERs.
        {"30 1B 02 01 02 02 01 05 02 01 03 02 01 01 02 01 01 02 01 01 02 01 01 02 01 01 02 01 01", ECPKI_E_MALFORMED},
        {"30 09 02 01 00 02 01 05 02 01 03", ECPKI_E_MALFORMED},
        {"30 1B 02 01 00 02 01 05 02 01 03 02 01 01 02 01 01 02 01 01 02 01 01 02 01 01 02 01 01", ECPKI_OK},
    };
    for (const auto& c : cases) {
        const Bytes key = hex(c.der);
        // The lengths start at 7 so that a write on failure shows: 7 + 7 must still be 14
        // afterwards.
        ecpki_bytes n{nullptr, 7}, e{nullptr, 7};
        EXPECT_EQ(ecpki_rsa_key_parts(key.data(), key.size(), &n, &e), c.result) << c.der;
        if (c.result != ECPKI_OK) EXPECT_EQ(n.len + e.len, 14u) << c.der;
    }
    // A key of another algorithm is no RSA key.
    w.sh(openssl() + " genpkey -algorithm ED25519 -outform DER -out " + w.file("ed.der"));
    // PKCS#8 wraps this key as it does the RSA one, so the refusal has to come from what is inside
    // the wrapper.
    const Bytes ed = read_file(w.file("ed.der"));
    ecpki_bytes n, e;
    EXPECT_EQ(ecpki_rsa_key_parts(ed.data(), ed.size(), &n, &e), ECPKI_E_MALFORMED);
    EXPECT_EQ(ecpki_rsa_key_parts(nullptr, 1, &n, &e), ECPKI_E_ARGUMENT);
}

TEST(CertView, NamesTheCoresOwnCurveAndSignature) {
    // Argument 1 gives a CA on the 192-bit curve, as the checks below confirm.
    CorePki pki(1);
    const Bytes ca = pki.ca({}).der;
    ecpki_cert c;
    ASSERT_EQ(ecpki_cert_parse(ca.data(), ca.size(), &c), ECPKI_OK);
    EXPECT_EQ(c.key_curve, ECPKI_CURVE_ECC192);
    EXPECT_EQ(c.key_bits, 192u);
    EXPECT_EQ(c.signature_algorithm, ECPKI_SIG_ECC192);
    EXPECT_STREQ(ecpki_curve_name(c.key_curve), "ECC-192");
    EXPECT_STREQ(ecpki_signature_algorithm_name(c.signature_algorithm), "ECC-192");
    EXPECT_STREQ(ecpki_curve_name(ECPKI_CURVE_EXPLICIT), "explicit parameters");
    // Codes without a name give a string and not a null pointer, so the result can be printed as
    // it is.
    for (const int unknown : {0, -1, 99}) {
        EXPECT_STREQ(ecpki_curve_name(unknown), "unknown");
        EXPECT_STREQ(ecpki_key_algorithm_name(unknown), "unknown");
        EXPECT_STREQ(ecpki_signature_algorithm_name(unknown), "unknown");
    }
}

// A version 1 certificate rebuilt with another version and the optional
// fields, to show what each version may carry.
struct Rebuilt {
    const char* what;
    int version;  // 0: no version field
    // Whether to add the two unique IDs, and whether to add the extensions field.
    bool unique_ids, extensions;
    int result;
};

TEST(CertView, HoldsEachFieldToItsVersion) {
    const Workshop w;
    const Pair made = make(w, kKinds[0]);
    const DerNode v1 = parse_der(made.v1);
    // Copied by value, so it outlives the temporary tree it is taken from.
    const DerNode ext = parse_der(made.v3)[0][7];  // [3] of the v3 certificate
    const Rebuilt cases[] = {
        {"v1, explicit version", 1, false, false, ECPKI_OK},
        {"v2 with unique IDs", 2, true, false, ECPKI_OK},
        {"v2 without them", 2, false, false, ECPKI_OK},
        {"v3 with both", 3, true, true, ECPKI_OK},
        {"v1 with unique IDs", 0, true, false, ECPKI_E_MALFORMED},
        {"v2 with extensions", 2, false, true, ECPKI_E_MALFORMED},
        {"v1 with extensions", 0, false, true, ECPKI_E_MALFORMED},
        {"version 4", 4, false, false, ECPKI_E_MALFORMED},
    };
    for (const Rebuilt& r : cases) {
        // Starts again from the untouched v1 tree. The old signature no longer fits the edited
        // fields, which does not matter here: parsing does not verify it.
        DerNode cert = v1;
        std::vector<DerNode>& fields = cert[0].children;
        if (r.unique_ids) {
            // Context tags 1 and 2 are the issuer's and the subject's unique ID. Each content
            // starts with the count of unused bits, 00 and then 04, and unlike public_key the view
            // keeps that octet, as the comparisons below show.
            fields.push_back(der_prim(0x81, hex("00 AA BB")));
            fields.push_back(der_prim(0x82, hex("04 C0")));
        }
        if (r.extensions) fields.push_back(ext);
        // Fields must follow the standard's order: IDs, then extensions, both at the end, and the
        // version in front. The encoded number is one less than the version, so version 3 is
        // written as 2.
        if (r.version != 0)
            fields.insert(fields.begin(), der_cons(0xA0, {der_prim(0x02, {static_cast<uint8_t>(r.version - 1)})}));
        const Bytes der = encode_der(cert);
        ecpki_cert c;
        ASSERT_EQ(ecpki_cert_parse(der.data(), der.size(), &c), r.result) << r.what;
        // The view is filled on success alone, so there are no fields to compare after a refusal.
        if (r.result != ECPKI_OK) continue;
        EXPECT_EQ(c.version, r.version) << r.what;
        EXPECT_EQ(of(c.issuer_unique_id), r.unique_ids ? hex("00 AA BB") : Bytes{}) << r.what;
        EXPECT_EQ(of(c.subject_unique_id), r.unique_ids ? hex("04 C0") : Bytes{}) << r.what;
        EXPECT_EQ(c.extensions.len != 0, r.extensions) << r.what;
    }
}

TEST(CertView, RefusesMalformedCertificatesLeavingTheViewUntouched) {
    const Workshop w;
    const Pair made = make(w, kKinds[0]);
    const DerNode v3 = parse_der(made.v3);
    // The edits address the tree by position: c[0] is the signed part, c[1] the outer algorithm
    // and c[2] the signature. Within c[0], 1 is the serial number, 3 the issuer, 4 the validity, 6
    // the key and 7 the extensions.
    struct Edit {
        const char* what;
        void (*edit)(DerNode&);
    } const edits[] = {
        {"signature algorithms differ", [](DerNode& c) { c[1][0].content.back() ^= 1; }},
        {"empty serial number", [](DerNode& c) { c[0][1].content.clear(); }},
        {"serial number as OCTET STRING", [](DerNode& c) { c[0][1].tag = 0x04; }},
        {"issuer as SET", [](DerNode& c) { c[0][3].tag = 0x31; }},
        {"key bits with unused bits", [](DerNode& c) { c[0][6][1].content[0] = 1; }},
        {"EC key without curve", [](DerNode& c) { c[0][6][0].children.pop_back(); }},
        {"empty extensions", [](DerNode& c) { c[0][7][0].children.clear(); }},
        {"extension without value", [](DerNode& c) { c[0][7][0][0].children.pop_back(); }},
        {"field after the extensions", [](DerNode& c) { c[0].children.push_back(der_prim(0x05, {})); }},
        {"signature with unused bits", [](DerNode& c) { c[2].content[0] = 1; }},
        {"element after the signature", [](DerNode& c) { c.children.push_back(der_prim(0x05, {})); }},
    };
    ecpki_cert guard;
    // A non-zero pattern, so that clearing the view before a refusal would show up as well as
    // filling it.
    memset(&guard, 0x5A, sizeof guard);
    for (const Edit& e : edits) {
        // A fresh copy for each edit, so the defects do not add up and each refusal has one cause.
        DerNode cert = v3;
        e.edit(cert);
        const Bytes der = encode_der(cert);
        ecpki_cert c = guard;
        EXPECT_EQ(ecpki_cert_parse(der.data(), der.size(), &c), ECPKI_E_MALFORMED) << e.what;
        EXPECT_EQ(memcmp(&c, &guard, sizeof c), 0) << e.what;
    }
    // A time of another form is refused as the time reader refuses it.
    DerNode no_seconds = v3;
    // YYMMDDHHMM and Z: 11 characters where the profile for certificates wants 13, with the
    // seconds.
    no_seconds[0][4][0].content = text("2601010000Z");
    const Bytes bad_time = encode_der(no_seconds);
    ecpki_cert t = guard;
    EXPECT_EQ(ecpki_cert_parse(bad_time.data(), bad_time.size(), &t), ECPKI_E_TIME_SYNTAX);
    EXPECT_EQ(memcmp(&t, &guard, sizeof t), 0);
    // The byte form returns the same code, here with both output pointers null.
    EXPECT_EQ(ecpki_cert_validity(bad_time.data(), bad_time.size(), nullptr, nullptr), ECPKI_E_TIME_SYNTAX);

    Bytes trailing = made.v3;
    // The certificate itself is intact; one octet after the outer SEQUENCE is enough for a
    // refusal.
    trailing.push_back(0);
    ecpki_cert c;
    EXPECT_EQ(ecpki_cert_parse(trailing.data(), trailing.size(), &c), ECPKI_E_MALFORMED);
    EXPECT_EQ(ecpki_cert_parse(nullptr, 0, &c), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_cert_parse(made.v3.data(), made.v3.size(), nullptr), ECPKI_E_ARGUMENT);

    // A negative serial number, as some issuers write them, is read.
    DerNode negative = v3;
    // The top bit of FF makes this INTEGER negative, -255 in two's complement. The parser reports
    // the sign in a flag instead of refusing the certificate.
    negative[0][1].content = hex("FF 01");
    const Bytes der = encode_der(negative);
    ASSERT_EQ(ecpki_cert_parse(der.data(), der.size(), &c), ECPKI_OK);
    EXPECT_EQ(c.serial_negative, 1);
}

// Every prefix, and every hostile length, of certificates of each version
// is refused without a read past it (the sanitizer build watches), the view
// untouched.
TEST(CertView, RefusesEveryTruncationAndHostileLength) {
    const Workshop w;
    const Pair made = make(w, kKinds[7]);  // RSA: the longest, with a nested key
    ecpki_cert guard;
    memset(&guard, 0x5A, sizeof guard);
    for (const Bytes* cert : {&made.v3, &made.v1}) {
        // Stops one short of the full size, since the whole certificate is valid.
        for (size_t n = 0; n < cert->size(); ++n) {
            // A separate vector of just n octets: a read past the prefix then leaves the
            // allocation, where a sanitizer can see it. Inside the full certificate it would go
            // unnoticed.
            Bytes prefix(cert->begin(), cert->begin() + static_cast<std::ptrdiff_t>(n));
            ecpki_cert c = guard;
            // An empty vector may have a null data pointer, and null gives ECPKI_E_ARGUMENT. The
            // certificate's own pointer with length 0 tests the empty input itself.
            ASSERT_EQ(ecpki_cert_parse(prefix.empty() ? cert->data() : prefix.data(), n, &c), ECPKI_E_MALFORMED) << n;
            ASSERT_EQ(memcmp(&c, &guard, sizeof c), 0) << n;
        }
        for (const Variant& v : hostile_length_variants(*cert)) {
            ecpki_cert c = guard;
            EXPECT_EQ(ecpki_cert_parse(v.der.data(), v.der.size(), &c), ECPKI_E_MALFORMED) << v.what;
        }
    }
}

TEST(CertView, ViewFormsAnswerAsTheByteForms) {
    OpensslPki pki;
    const Bytes ca = pki.ca({}).der;
    const Bytes leaf = pki.leaf({}).der;
    // c views the leaf and i its issuer; both point into the vectors above, which have to stay
    // unchanged while the views are in use.
    ecpki_cert c, i;
    ASSERT_EQ(ecpki_cert_parse(leaf.data(), leaf.size(), &c), ECPKI_OK);
    ASSERT_EQ(ecpki_cert_parse(ca.data(), ca.size(), &i), ECPKI_OK);

    size_t count = 0, view_count = 0;
    ASSERT_EQ(ecpki_cert_extension_count(leaf.data(), leaf.size(), &count), ECPKI_OK);
    ASSERT_EQ(ecpki_cert_extension_count_view(&c, &view_count), ECPKI_OK);
    EXPECT_EQ(view_count, count);
    ecpki_extension a, b;
    ASSERT_EQ(ecpki_cert_extension(leaf.data(), leaf.size(), 1, &a), ECPKI_OK);
    ASSERT_EQ(ecpki_cert_extension_view(&c, 1, &b), ECPKI_OK);
    // Compares oid and value as pointers, not contents: both forms must point to the same place in
    // leaf.
    EXPECT_TRUE(a.oid == b.oid && a.value == b.value && a.value_len == b.value_len && a.critical == b.critical);
    // Indices start at 0, so count is the first one out of range.
    EXPECT_EQ(ecpki_cert_extension_view(&c, count, &b), ECPKI_E_NO_EXTENSION);
    ASSERT_EQ(ecpki_cert_find_extension_view(&c, kKeyUsageOid.data(), kKeyUsageOid.size(), &b), ECPKI_OK);
    ASSERT_EQ(ecpki_cert_find_extension(leaf.data(), leaf.size(), kKeyUsageOid.data(), kKeyUsageOid.size(), &a),
              ECPKI_OK);
    EXPECT_EQ(a.value, b.value);

    ecpki_time nb = 0, na = 0;
    ASSERT_EQ(ecpki_cert_validity_view(&c, &nb, &na), ECPKI_OK);
    EXPECT_EQ(nb, c.not_before);
    EXPECT_EQ(na, c.not_after);

    // The issuer's key identifier: its subjectKeyIdentifier, so the leaf's
    // authorityKeyIdentifier (made by openssl) holds it.
    Bytes id(20), view_id(20), aki(40), view_aki(40), ski(40), view_ski(40);
    size_t n = 0, m = 0;
    ASSERT_EQ(ecpki_cert_key_identifier(ca.data(), ca.size(), id.data(), id.size(), &n), ECPKI_OK);
    ASSERT_EQ(ecpki_cert_key_identifier_view(&i, view_id.data(), view_id.size(), &m), ECPKI_OK);
    EXPECT_EQ(id, view_id);
    ASSERT_EQ(ecpki_ext_authority_key_id(ca.data(), ca.size(), aki.data(), aki.size(), &n), ECPKI_OK);
    ASSERT_EQ(ecpki_ext_authority_key_id_view(&i, view_aki.data(), view_aki.size(), &m), ECPKI_OK);
    EXPECT_EQ(n, m);
    EXPECT_EQ(aki, view_aki);
    ASSERT_EQ(ecpki_ext_subject_key_id_from_cert(ca.data(), ca.size(), ski.data(), ski.size(), &n), ECPKI_OK);
    ASSERT_EQ(ecpki_ext_subject_key_id_from_cert_view(&i, view_ski.data(), view_ski.size(), &m), ECPKI_OK);
    EXPECT_EQ(ski, view_ski);

    const ecpki_time now = ::time(nullptr);
    EXPECT_EQ(ecpki_check_cert_view(&c, &i, now, 0, 0), ECPKI_OK);
    EXPECT_EQ(ecpki_check_cert(leaf.data(), leaf.size(), ca.data(), ca.size(), now, 0, 0), ECPKI_OK);
    // Swaps the roles: the leaf did not issue the CA certificate.
    EXPECT_EQ(ecpki_check_cert_view(&i, &c, now, 0, 0), ECPKI_E_CHECK_ISSUER_MISMATCH);

    // The calls run while the list is built, before the loop looks at the results. The last two
    // put the null view in either place of the check.
    for (const int r : {ecpki_cert_extension_count_view(nullptr, &count), ecpki_cert_validity_view(nullptr, &nb, &na),
                        ecpki_cert_key_identifier_view(nullptr, id.data(), id.size(), &n),
                        ecpki_ext_authority_key_id_view(nullptr, aki.data(), aki.size(), &n),
                        ecpki_check_cert_view(nullptr, &i, now, 0, 0), ecpki_check_cert_view(&c, nullptr, now, 0, 0)})
        EXPECT_EQ(r, ECPKI_E_ARGUMENT);
}

// An SM2 CA signs, with its serial number as the SM2 ID, a leaf of 200
// subject alternative names (a signed part far above 4096 bytes) and a v1
// leaf; the check verifies both, and refuses them with one bit changed.
TEST(CertView, CheckTakesLargeAndVersionOneCertificates) {
    const Workshop w;
    w.sh(openssl() + " genpkey -algorithm SM2 -out " + w.file("ca.key"));
    w.write("ca.cnf", "[req]\ndistinguished_name=dn\n[dn]\n[ext]\nbasicConstraints=critical,CA:TRUE\n"
                      "keyUsage=critical,keyCertSign\n");
    // The ID in hexdistid is the serial number 0x1001 written as octets, 10 01. The two have to
    // change together, or the check would hash another ID and refuse the signature.
    w.sh(openssl() + " req -x509 -new -sm3 -key " + w.file("ca.key") + " -config " + w.file("ca.cnf") +
         " -extensions ext -subj '/CN=view CA' -set_serial 0x1001 -sigopt hexdistid:1001 -days 30 -out " +
         w.file("ca.pem"));
    std::string sans = "[ext]\nsubjectAltName=";
    // A name such as host-0.example.com has 18 characters and takes 20 octets with tag and length.
    // The names come to 10 * 20 + 90 * 21 + 100 * 22 = 4290 octets, already above 4096 without the
    // other fields.
    for (int n = 0; n < 200; ++n) sans += (n != 0 ? ",DNS:host-" : "DNS:host-") + std::to_string(n) + ".example.com";
    w.write("leaf.ext", sans + "\n");
    w.sh(openssl() + " genpkey -algorithm SM2 -out " + w.file("leaf.key"));
    w.sh(openssl() + " req -new -sm3 -key " + w.file("leaf.key") + " -config " + w.file("ca.cnf") +
         " -subj '/CN=leaf' -out " + w.file("leaf.csr"));
    // Shared start of both signing commands. The ID is the CA's 1001 and not the leaf's own serial
    // 0x5001, because it belongs to the signer.
    const std::string sign = openssl() + " x509 -req -sm3 -in " + w.file("leaf.csr") + " -CA " + w.file("ca.pem") +
                             " -CAkey " + w.file("ca.key") + " -sigopt hexdistid:1001 -set_serial 0x5001 -days 30";
    // The extension file makes this one version 3; the command after it leaves the file out and
    // gives version 1.
    w.sh(sign + " -extfile " + w.file("leaf.ext") + " -extensions ext -out " + w.file("large.pem"));
    w.sh(sign + " -out " + w.file("v1.pem"));
    const Bytes ca = w.der("ca.pem"), large = w.der("large.pem"), v1 = w.der("v1.pem");

    ecpki_cert c;
    ASSERT_EQ(ecpki_cert_parse(large.data(), large.size(), &c), ECPKI_OK);
    // Guards the point of the test: with fewer or shorter names the leaf could slip below the size
    // it is meant to exceed.
    ASSERT_GT(c.tbs.len, 4096u);
    ASSERT_EQ(ecpki_cert_parse(v1.data(), v1.size(), &c), ECPKI_OK);
    ASSERT_EQ(c.version, 1);
    const ecpki_time now = ::time(nullptr);
    for (const Bytes* leaf : {&large, &v1}) {
        EXPECT_EQ(ecpki_check_cert(leaf->data(), leaf->size(), ca.data(), ca.size(), now, 0, 0), ECPKI_OK);
        // Parsed again for each leaf, because the offset below is taken from pointers into that
        // leaf.
        ASSERT_EQ(ecpki_cert_parse(leaf->data(), leaf->size(), &c), ECPKI_OK);
        Bytes changed = *leaf;
        // Turns the view's pointer into an offset and flips a bit in the last octet of the public
        // key. That octet is in the signed part but is no tag or length, so the DER stays well
        // formed and the refusal is about the signature.
        changed[static_cast<size_t>(c.public_key.data - leaf->data()) + c.public_key.len - 1] ^= 0x01;
        EXPECT_EQ(ecpki_check_cert(changed.data(), changed.size(), ca.data(), ca.size(), now, 0, 0),
                  ECPKI_E_CHECK_BAD_SIGNATURE);
    }
    // A v1 certificate has no basicConstraints: it cannot be an issuer.
    EXPECT_EQ(ecpki_check_cert(v1.data(), v1.size(), v1.data(), v1.size(), now, 0, 0), ECPKI_E_CHECK_ISSUER_MISMATCH);
}

}  // namespace
