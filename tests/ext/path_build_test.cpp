// SPDX-License-Identifier: Apache-2.0
// The path validator on SM2 chains made by openssl: each row one step of
// building or validating a path, with openssl verify -x509_strict's verdict
// on the same chain beside it.
#include <ctime>

#include "path_fixtures.h"

namespace {

using ecpki::test::path::CertSpec;
using ecpki::test::path::Pki;
using ecpki::test::path::verify;

// Builds one family of certificates with openssl and runs a path validator over selections from
// it, comparing its verdict with openssl's. The PathBuild fixture makes the certificates once, and
// its tests refer to them by name. Most tests are tables whose rows choose anchors, untrusted
// certificates and a target, and give the expected code, the depth of the failing certificate and
// openssl's own answer. The rest look at the reported path, the caller's revocation callback and
// bad arguments. The two verdicts are stored separately, since they differ in some rows for
// reasons noted there.
const std::string kCa =
    "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n"
    "authorityKeyIdentifier=keyid\n";
// The key usage, server purpose and DNS name here are what the rows for "server" rely on, so a
// change shifts the expected results of the purpose and host table too.
const std::string kLeaf =
    "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nsubjectKeyIdentifier=hash\n"
    "authorityKeyIdentifier=keyid\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:www.example.com\n";

// Under an issuer without a subjectKeyIdentifier.
const std::string kLeafNoKeyId = "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n";

// The tests only read the shared certificates, so they can run in any order or alone. A new case
// needs its certificates in the list below and a row in one of the tables.
class PathBuild : public testing::Test {
protected:
    // gtest runs this once, before the first test of the suite. The entries with pathlen:0 put
    // their own basicConstraints line in place of the one in kCa by cutting kCa after its first
    // newline. That works only while basicConstraints is the first line of kCa; otherwise another
    // extension would be lost and basicConstraints would be there twice.
    static void SetUpTestSuite() {
        // Each entry gives a name, the subject, the issuer's name (empty for a self-signed root),
        // a key label and the extensions, then optionally a hexadecimal serial, the days of
        // validity and the curve. Issuers stand above what they issue. CAs that share a subject
        // have different key labels, such as inter and inter2 or ra and rb, because the rows about
        // a wrong signer or a key rollover need equal names with unequal keys. Leaves last 30
        // days, which the expiry row counts on.
        const std::vector<CertSpec> specs = {
            {"root", "/CN=Root", "", "root", kCa},
            {"inter", "/CN=Inter", "root", "inter", kCa},
            {"leaf", "/CN=Leaf", "inter", "leaf", kLeaf, "22", 30},
            {"direct", "/CN=Direct", "root", "leaf", kLeaf, "23", 30},
            // Named like the real ones, under a root nobody trusts.
            {"rogue_root", "/CN=Root", "", "rogue", kCa},
            {"rogue_inter", "/CN=Inter", "rogue_root", "inter2", kCa},
            {"rogue_leaf", "/CN=Leaf", "rogue_inter", "leaf", kLeaf, "24", 30},
            {"flip", "/CN=Flip", "root", "inter", kCa},
            {"flip_leaf", "/CN=FlipLeaf", "flip", "leaf", kLeaf, "25", 30},
            {"notca", "/CN=NotCA", "root", "inter", "basicConstraints=critical,CA:FALSE\nkeyUsage=keyCertSign\n"},
            {"notca_leaf", "/CN=NotCALeaf", "notca", "leaf", kLeaf, "26", 30},
            {"nobc", "/CN=NoBC", "root", "inter", "keyUsage=critical,keyCertSign\nsubjectKeyIdentifier=hash\n"},
            {"nobc_leaf", "/CN=NoBCLeaf", "nobc", "leaf", kLeaf, "27", 30},
            {"noku", "/CN=NoKCS", "root", "inter", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,digitalSignature\n"},
            {"noku_leaf", "/CN=NoKCSLeaf", "noku", "leaf", kLeaf, "28", 30},
            {"pl0", "/CN=PL0", "root", "pl0", "basicConstraints=critical,CA:TRUE,pathlen:0\n" + kCa.substr(kCa.find('\n') + 1)},
            {"pl0_sub", "/CN=PL0Sub", "pl0", "inter", kCa},
            {"pl0_leaf", "/CN=PL0Leaf", "pl0_sub", "leaf", kLeaf, "29", 30},
            // Self-issued: PL0's new key, certified by its old one.
            {"pl0_new", "/CN=PL0", "pl0", "pl0b", kCa},
            {"pl0_new_leaf", "/CN=NewLeaf", "pl0_new", "leaf", kLeaf, "2A", 30},
            {"root_pl0", "/CN=RootPL0", "", "root3", "basicConstraints=critical,CA:TRUE,pathlen:0\n" + kCa.substr(kCa.find('\n') + 1)},
            {"inter_r0", "/CN=InterR0", "root_pl0", "inter", kCa},
            {"leaf_r0", "/CN=LeafR0", "inter_r0", "leaf", kLeaf, "2B", 30},
            {"uc", "/CN=Unknown", "inter", "leaf", kLeaf + "1.2.3.4.5=critical,ASN1:NULL\n", "2C", 30},
            {"badsan", "/CN=BadSan", "inter", "leaf", "basicConstraints=CA:FALSE\n2.5.29.17=DER:0500\n", "2E", 30},
            {"root_v1", "/CN=RootV1", "", "root4", ""},
            {"leaf_v1root", "/CN=UnderV1", "root_v1", "leaf", kLeafNoKeyId, "2F", 30},
            {"inter_v1", "/CN=InterV1", "root", "inter", ""},
            {"leaf_v1", "/CN=UnderInterV1", "inter_v1", "leaf", kLeafNoKeyId, "30", 30},
            {"roll_a", "/CN=Roll", "", "ra", kCa},
            {"roll_b", "/CN=Roll", "", "rb", kCa},
            {"roll_leaf_a", "/CN=RollA", "roll_a", "leaf", kLeaf, "31", 30},
            {"roll_leaf_b", "/CN=RollB", "roll_b", "leaf", kLeaf, "32", 30},
            // Leaves for the target's own checks, right under the root.
            {"multi", "/CN=Multi", "root", "leaf",
             "keyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\n"
             "subjectAltName=DNS:*.example.com,IP:192.0.2.1,IP:2001:db8::1\n", "40", 30},
            {"cnonly", "/CN=host.example.org", "root", "leaf", "keyUsage=critical,keyEncipherment\n", "41", 30},
            {"cn_san", "/CN=cn.example.org", "root", "leaf", "subjectAltName=DNS:san.example.org\n", "42", 30},
            {"star_com", "/CN=StarCom", "root", "leaf", "subjectAltName=DNS:*.com\n", "43", 30},
            {"any_eku", "/CN=AnyEku", "root", "leaf", "extendedKeyUsage=anyExtendedKeyUsage\n", "44", 30},
            {"ku_agree", "/CN=Agree", "root", "leaf", "keyUsage=critical,keyAgreement\nextendedKeyUsage=serverAuth\n",
             "45", 30},
            {"server", "/CN=Server", "root", "leaf", kLeaf, "46", 30},
            // Name constraints, one form per CA; the DNS ones not critical.
            {"nc_dns", "/CN=NcDns", "root", "inter",
             kCa + "nameConstraints=permitted;DNS:example.com,excluded;DNS:bad.example.com\n"},
            {"nc_email", "/CN=NcEmail", "root", "inter", kCa + "nameConstraints=critical,permitted;email:example.com\n"},
            {"nc_uri", "/CN=NcUri", "root", "inter", kCa + "nameConstraints=critical,permitted;URI:.example.com\n"},
            {"nc_ip", "/CN=NcIp", "root", "inter",
             kCa + "nameConstraints=critical,permitted;IP:192.0.2.0/255.255.255.0\n"},
            {"nc_dn", "/CN=NcDn", "root", "inter",
             kCa + "nameConstraints=critical,permitted;dirName:dn_base\n[dn_base]\nC=CN\nO=Example\n"},
            {"dns_in", "/CN=DnsIn", "nc_dns", "leaf", "subjectAltName=DNS:www.example.com\n", "50", 30},
            {"dns_out", "/CN=DnsOut", "nc_dns", "leaf", "subjectAltName=DNS:www.other.com\n", "51", 30},
            {"dns_excluded", "/CN=DnsEx", "nc_dns", "leaf", "subjectAltName=DNS:x.bad.example.com\n", "52", 30},
            {"email_in", "/CN=MailIn", "nc_email", "leaf", "subjectAltName=email:a@example.com\n", "53", 30},
            {"email_out", "/CN=MailOut", "nc_email", "leaf", "subjectAltName=email:a@other.com\n", "54", 30},
            {"email_subject", "/CN=MailDn/emailAddress=a@other.com", "nc_email", "leaf", "basicConstraints=CA:FALSE\n",
             "55", 30},
            {"uri_in", "/CN=UriIn", "nc_uri", "leaf", "subjectAltName=URI:https://www.example.com/x\n", "56", 30},
            {"uri_out", "/CN=UriOut", "nc_uri", "leaf", "subjectAltName=URI:https://www.other.com/\n", "57", 30},
            {"uri_urn", "/CN=UriUrn", "nc_uri", "leaf", "subjectAltName=URI:urn:example:x\n", "58", 30},
            {"ip_in", "/CN=IpIn", "nc_ip", "leaf", "subjectAltName=IP:192.0.2.5\n", "59", 30},
            {"ip_out", "/CN=IpOut", "nc_ip", "leaf", "subjectAltName=IP:198.51.100.1\n", "5A", 30},
            {"ip_v6", "/CN=IpV6", "nc_ip", "leaf", "subjectAltName=IP:2001:db8::1\n", "5B", 30},
            {"dn_in", "/C=CN/O=Example/CN=DnIn", "nc_dn", "leaf", "basicConstraints=CA:FALSE\n", "5C", 30},
            {"dn_out", "/C=CN/O=Other/CN=DnOut", "nc_dn", "leaf", "basicConstraints=CA:FALSE\n", "5D", 30},
            // Policies, mappings and their constraints.
            {"pol", "/CN=Pol", "root", "inter", kCa + "certificatePolicies=1.2.3.1,1.2.3.2\n"},
            {"pol_leaf", "/CN=PolLeaf", "pol", "leaf", "certificatePolicies=1.2.3.1\n", "60", 30},
            {"pol_none", "/CN=PolNone", "pol", "leaf", "basicConstraints=CA:FALSE\n", "61", 30},
            {"pc", "/CN=Pc", "root", "inter", kCa + "certificatePolicies=1.2.3.1\npolicyConstraints=requireExplicitPolicy:0\n"},
            {"pc_none", "/CN=PcNone", "pc", "leaf", "basicConstraints=CA:FALSE\n", "62", 30},
            {"map", "/CN=Map", "root", "inter", kCa + "certificatePolicies=1.2.3.1\npolicyMappings=1.2.3.1:1.2.4.1\n"},
            {"map_leaf", "/CN=MapLeaf", "map", "leaf", "certificatePolicies=1.2.4.1\n", "63", 30},
            {"anyp", "/CN=AnyP", "root", "inter", kCa + "certificatePolicies=2.5.29.32.0\n"},
            {"anyp_leaf", "/CN=AnyPLeaf", "anyp", "leaf", "certificatePolicies=1.2.5.1\n", "64", 30},
            {"iap", "/CN=Iap", "root", "inter", kCa + "certificatePolicies=2.5.29.32.0\ninhibitAnyPolicy=0\n"},
            {"iap_sub", "/CN=IapSub", "iap", "inter2", kCa + "certificatePolicies=2.5.29.32.0\n", "1001"},
            {"iap_leaf", "/CN=IapLeaf", "iap_sub", "leaf", "certificatePolicies=1.2.5.1\n", "65", 30},
            // A new key of the DNS-constrained CA under its own name (self-issued),
            // itself named outside the constraint, and leaves under it.
            {"nc_self", "/CN=NcDns", "nc_dns", "inter3", kCa + "subjectAltName=DNS:ca.other.com\n", "1002"},
            {"self_in", "/CN=SelfIn", "nc_self", "leaf", "subjectAltName=DNS:www.example.com\n", "70", 30},
            {"self_out", "/CN=SelfOut", "nc_self", "leaf", "subjectAltName=DNS:www.other.com\n", "71", 30},
            // An anchor with name constraints of its own.
            {"root_nc", "/CN=RootNc", "", "root5", kCa + "nameConstraints=critical,permitted;DNS:example.com\n"},
            {"rnc_in", "/CN=RncIn", "root_nc", "leaf", "subjectAltName=DNS:www.example.com\n", "72", 30},
            {"rnc_out", "/CN=RncOut", "root_nc", "leaf", "subjectAltName=DNS:www.other.com\n", "73", 30},
            {"leaf_r0_direct", "/CN=LeafR0Direct", "root_pl0", "leaf", kLeaf, "74", 30},
            // The constrained CA's own CA below it, and a leaf outside under that.
            {"nc_sub", "/CN=NcSub", "nc_dns", "inter2", kCa, "1001"},
            {"sub_out", "/CN=SubOut", "nc_sub", "leaf", "subjectAltName=DNS:www.other.com\n", "5E", 30},
            {"p256_root", "/CN=P256", "", "p256", kCa, "1001", 3650, "P-256"},
            {"p256_leaf", "/CN=P256Leaf", "p256_root", "p256l", kLeaf, "33", 30, "P-256"},
        };
        // The second argument names the certificates whose signature is to be broken. flip_leaf
        // itself is properly signed, so the error in its row has to come from the intermediate at
        // depth 1.
        pki_ = Pki::shared(specs, {"flip"});
    }
    // The suite owns the object and frees it after its last test.
    static void TearDownTestSuite() { delete pki_; }

    // Set only between SetUpTestSuite and TearDownTestSuite, so nothing outside this suite's tests
    // may use it.
    static Pki* pki_;
};
Pki* PathBuild::pki_ = nullptr;

TEST_F(PathBuild, EachStepAsTheRfcSaysBesideOpenssl) {
    const ecpki_time now = static_cast<ecpki_time>(::time(nullptr));
    // Sixty days on, the 30-day leaves have expired. Two days back lies before the certificates
    // were made, so there both the leaf and the intermediate are not yet valid.
    const ecpki_time later = now + 60 * 86400, earlier = now - 2 * 86400;
    // anchors, untrusted and target are names from the fixture's list. The order of anchors
    // matters in the rollover rows: both roots are called Roll, and the validator must not settle
    // for the first name that fits when the other key made the signature.
    struct Row {
        const char* step;
        std::vector<std::string> anchors, untrusted;
        const char* target;
        ecpki_time at;
        unsigned flags;
        int code;
        // Counted from the target, which is 0, so 1 is the certificate that issued it. Checks run
        // from the anchor down, as the row before the start of validity shows: leaf and
        // intermediate both fail there, and the intermediate at depth 1 is reported. With pathLen
        // 0 the failure is also at 1, because pl0_sub is the intermediate too many, while as the
        // target it is allowed.
        unsigned depth;
        bool openssl_accepts;  // where it differs from `code`, the comment says why
    } rows[] = {
        {"root to leaf", {"root"}, {}, "direct", now, 0, ECPKI_OK, 0, true},
        {"through an untrusted intermediate", {"root"}, {"inter"}, "leaf", now, 0, ECPKI_OK, 0, true},
        {"intermediate missing", {"root"}, {}, "leaf", now, 0, ECPKI_E_PATH_NO_ISSUER, 0, false},
        {"6.1.3(a)(1) intermediate's signature broken", {"root"}, {"flip"}, "flip_leaf", now, 0,
         ECPKI_E_PATH_BAD_SIGNATURE, 1, false},
        {"6.1.3(a)(1) rogue intermediate of the same name", {"root"}, {"rogue_inter"}, "rogue_leaf", now, 0,
         ECPKI_E_PATH_BAD_SIGNATURE, 1, false},
        {"6.1.3(a)(1) the real intermediate does not sign the rogue leaf", {"root"}, {"inter"}, "rogue_leaf", now, 0,
         ECPKI_E_PATH_BAD_SIGNATURE, 0, false},
        // We serve SM2 and ECC-192 only; openssl serves P-256 too.
        {"6.1.3(a)(1) another algorithm", {"p256_root"}, {}, "p256_leaf", now, 0, ECPKI_E_PATH_UNSUPPORTED, 0, true},
        {"6.1.3(a)(2) leaf expired", {"root"}, {"inter"}, "leaf", later, 0, ECPKI_E_PATH_EXPIRED, 0, false},
        // openssl finds the root not yet valid too; the anchor's period is not ours to check.
        {"6.1.3(a)(2) intermediate not yet valid", {"root"}, {"inter"}, "leaf", earlier, 0,
         ECPKI_E_PATH_NOT_YET_VALID, 1, false},
        {"6.1.3(a)(4) issuer names chain", {"root"}, {"inter"}, "rogue_leaf", now, 0, ECPKI_E_PATH_BAD_SIGNATURE, 0,
         false},
        {"6.1.4(k) intermediate with cA FALSE", {"root"}, {"notca"}, "notca_leaf", now, 0, ECPKI_E_PATH_NOT_CA, 1,
         false},
        {"6.1.4(k) intermediate without basicConstraints", {"root"}, {"nobc"}, "nobc_leaf", now, 0,
         ECPKI_E_PATH_NOT_CA, 1, false},
        {"6.1.4(k) v1 intermediate", {"root"}, {"inter_v1"}, "leaf_v1", now, 0, ECPKI_E_PATH_NOT_CA, 1, false},
        {"6.1.4(n) keyUsage without keyCertSign", {"root"}, {"noku"}, "noku_leaf", now, 0,
         ECPKI_E_PATH_NO_KEY_CERT_SIGN, 1, false},
        {"6.1.4(l)(m) pathLen 0 exceeded", {"root"}, {"pl0", "pl0_sub"}, "pl0_leaf", now, 0, ECPKI_E_PATH_LENGTH, 1,
         false},
        {"6.1.4(l) CA target under pathLen 0", {"root"}, {"pl0"}, "pl0_sub", now, 0, ECPKI_OK, 0, true},
        {"6.1.4(l) self-issued certificates do not count", {"root"}, {"pl0", "pl0_new"}, "pl0_new_leaf", now, 0,
         ECPKI_OK, 0, true},
        // The anchor's own constraints apply only when asked (RFC 5280 6.2); openssl always applies them,
        // pathLen and nameConstraints alike.
        {"6.1.1(d) anchor's pathLen not applied", {"root_pl0"}, {"inter_r0"}, "leaf_r0", now, 0, ECPKI_OK, 0, false},
        {"6.1.1(d) anchor's pathLen applied on request", {"root_pl0"}, {"inter_r0"}, "leaf_r0", now,
         ECPKI_PATH_CHECK_ANCHOR, ECPKI_E_PATH_LENGTH, 1, false},
        {"6.1.1(d) anchor's pathLen 0 holds for a leaf right under it", {"root_pl0"}, {}, "leaf_r0_direct", now,
         ECPKI_PATH_CHECK_ANCHOR, ECPKI_OK, 0, true},
        {"6.1.1(d) anchor's nameConstraints not applied", {"root_nc"}, {}, "rnc_out", now, 0, ECPKI_OK, 0, false},
        {"6.1.1(d) anchor's nameConstraints applied on request", {"root_nc"}, {}, "rnc_out", now,
         ECPKI_PATH_CHECK_ANCHOR, ECPKI_E_PATH_NAME_CONSTRAINTS, 0, false},
        {"6.1.1(d) anchor's nameConstraints met", {"root_nc"}, {}, "rnc_in", now, ECPKI_PATH_CHECK_ANCHOR, ECPKI_OK, 0,
         true},
        // openssl -x509_strict takes no v1 CA, anchor or not, and wants an
        // authorityKeyIdentifier, which an issuer without a key identifier cannot give.
        {"6.1.1(d) a v1 anchor", {"root_v1"}, {}, "leaf_v1root", now, 0, ECPKI_OK, 0, false},
        {"6.1.4(o) unknown critical extension", {"root"}, {"inter"}, "uc", now, 0, ECPKI_E_PATH_UNKNOWN_CRITICAL, 0,
         false},
        {"4.2.1.6 malformed subjectAltName, not critical", {"root"}, {"inter"}, "badsan", now, 0,
         ECPKI_E_PATH_BAD_EXTENSION, 0, false},
        {"rollover: first anchor", {"roll_a", "roll_b"}, {}, "roll_leaf_a", now, 0, ECPKI_OK, 0, true},
        {"rollover: second anchor", {"roll_a", "roll_b"}, {}, "roll_leaf_b", now, 0, ECPKI_OK, 0, true},
        {"rollover: first anchor, swapped", {"roll_b", "roll_a"}, {}, "roll_leaf_a", now, 0, ECPKI_OK, 0, true},
        {"rollover: second anchor, swapped", {"roll_b", "roll_a"}, {}, "roll_leaf_b", now, 0, ECPKI_OK, 0, true},
        {"the target is an anchor", {"root"}, {}, "root", now, 0, ECPKI_OK, 0, true},
    };
    // Each row is judged twice on the same input, first by the validator and then by openssl.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.step);
        ecpki_path_options options{};
        options.flags = r.flags;
        const auto v = verify(*pki_, r.anchors, r.untrusted, r.target, r.at, &options);
        EXPECT_EQ(v.code, r.code) << ecpki_result_text(v.code);
        // The code is both returned and stored in the result, and the two must agree.
        EXPECT_EQ(v.result.code, r.code);
        // Depth has a meaning only on failure; the 0 in the successful rows is a filler and is not
        // compared.
        if (r.code != ECPKI_OK) EXPECT_EQ(v.result.depth, r.depth);
        std::string said;
        // Passing the row's time with -attime makes openssl judge the same moment, without which
        // the expired and not yet valid rows would be checked against the present.
        EXPECT_EQ(pki_->openssl_accepts(r.anchors, r.untrusted, r.target, "-attime " + std::to_string(r.at), &said),
                  r.openssl_accepts)
            << said;
    }
}

TEST_F(PathBuild, TheResultNamesThePathAndTheFailingCertificate) {
    const ecpki_time now = static_cast<ecpki_time>(::time(nullptr));
    // Decoys first: the builder still finds the one path, and says where it came from.
    const auto ok = verify(*pki_, {"rogue_root", "root"}, {"flip", "rogue_inter", "inter"}, "leaf", now);
    EXPECT_TRUE(pki_->openssl_accepts({"rogue_root", "root"}, {"flip", "rogue_inter", "inter"}, "leaf", ""));
    ASSERT_EQ(ok.code, ECPKI_OK);
    // Stops the test unless the path has three entries, as the lines below index up to path[2].
    ASSERT_EQ(ok.result.length, 3u);
    EXPECT_EQ(ok.result.path[0].source, ECPKI_PATH_TARGET);
    EXPECT_EQ(ok.result.path[1].source, ECPKI_PATH_UNTRUSTED);
    // An index is a position in the caller's own list: inter is the third untrusted certificate,
    // so 2, and root is the second anchor, so 1.
    EXPECT_EQ(ok.result.path[1].index, 2u);
    EXPECT_EQ(ok.result.path[2].source, ECPKI_PATH_ANCHOR);
    EXPECT_EQ(ok.result.path[2].index, 1u);

    // direct is an unused extra that moves notca to index 1, so the index checked below cannot be
    // right by being left at 0.
    const auto bad = verify(*pki_, {"root"}, {"direct", "notca"}, "notca_leaf", now);
    EXPECT_FALSE(pki_->openssl_accepts({"root"}, {"direct", "notca"}, "notca_leaf", ""));
    ASSERT_EQ(bad.code, ECPKI_E_PATH_NOT_CA);
    EXPECT_EQ(bad.result.depth, 1u);
    // A failure names its certificate in the same way as the path does, by list and position. That
    // lets the caller find it without counting along the path.
    EXPECT_EQ(bad.result.cert.source, ECPKI_PATH_UNTRUSTED);
    EXPECT_EQ(bad.result.cert.index, 1u);

    // No time: the expired leaf passes.
    ecpki_path_options options{};
    options.flags = ECPKI_PATH_NO_TIME;
    // The time passed is 400 days ahead, far past the leaf's 30 days, so the call succeeds only if
    // the flag makes the validator ignore it.
    EXPECT_EQ(verify(*pki_, {"root"}, {"inter"}, "leaf", now + 400 * 86400LL, &options).code, ECPKI_OK);
}

TEST_F(PathBuild, TheTargetServesThePurposeAndHostAsked) {
    const ecpki_time now = static_cast<ecpki_time>(::time(nullptr));
    // A purpose of 0 asks for none, and a null host leaves names unchecked: multi is a client
    // certificate and still passes the host rows. The wildcard *.example.com stands for exactly
    // one label, so a.example.com matches while a.b.example.com and example.com do not. The common
    // name counts only without a subjectAltName, which is why cnonly matches by it and cn_san does
    // not. The address 2001:db8:0::1 is spelled differently from the one in the certificate but is
    // the same 16 bytes.
    struct Row {
        const char* target;
        int purpose;
        const char* host;
        int code;
        const char* openssl_option;  // "" where openssl has no like option
        bool openssl_accepts;
    } rows[] = {
        {"server", ECPKI_PURPOSE_SERVER_AUTH, nullptr, ECPKI_OK, "-purpose sslserver", true},
        {"server", ECPKI_PURPOSE_CLIENT_AUTH, nullptr, ECPKI_E_PATH_PURPOSE, "-purpose sslclient", false},
        // openssl 3.0 has no code-signing purpose.
        {"server", ECPKI_PURPOSE_CODE_SIGNING, nullptr, ECPKI_E_PATH_PURPOSE, "", false},
        {"multi", ECPKI_PURPOSE_CLIENT_AUTH, nullptr, ECPKI_OK, "-purpose sslclient", true},
        {"ku_agree", ECPKI_PURPOSE_SERVER_AUTH, nullptr, ECPKI_OK, "-purpose sslserver", true},
        // emailProtection covers encryption keys too; openssl's smimesign is for signing alone.
        {"cnonly", ECPKI_PURPOSE_EMAIL_PROTECTION, nullptr, ECPKI_OK, "-purpose smimesign", false},
        {"cnonly", ECPKI_PURPOSE_TIME_STAMPING, nullptr, ECPKI_E_PATH_PURPOSE, "-purpose timestampsign", false},
        // openssl's OCSP-helper purpose leaves the responder's certificate to
        // the OCSP check itself: it asks for no id-kp-OCSPSigning.
        {"cnonly", ECPKI_PURPOSE_OCSP_SIGNING, nullptr, ECPKI_E_PATH_PURPOSE, "-purpose ocsphelper", true},
        // RFC 5280 4.2.1.12 lets anyExtendedKeyUsage stand for every
        // purpose; openssl takes it for none.
        {"any_eku", ECPKI_PURPOSE_SERVER_AUTH, nullptr, ECPKI_OK, "-purpose sslserver", false},
        {"server", 0, "www.example.com", ECPKI_OK, "-verify_hostname www.example.com", true},
        // openssl folds case too, but takes a final dot as part of the name
        // asked for; an absolute name ends in one (RFC 1034 3.1).
        {"server", 0, "WWW.Example.COM.", ECPKI_OK, "-verify_hostname WWW.Example.COM.", false},
        {"server", 0, "other.example.com", ECPKI_E_PATH_HOST, "-verify_hostname other.example.com", false},
        {"multi", 0, "a.example.com", ECPKI_OK, "-verify_hostname a.example.com", true},
        {"multi", 0, "a.b.example.com", ECPKI_E_PATH_HOST, "-verify_hostname a.b.example.com", false},
        {"multi", 0, "example.com", ECPKI_E_PATH_HOST, "-verify_hostname example.com", false},
        {"multi", 0, "192.0.2.1", ECPKI_OK, "-verify_ip 192.0.2.1", true},
        {"multi", 0, "2001:db8:0::1", ECPKI_OK, "-verify_ip 2001:db8:0::1", true},
        {"multi", 0, "192.0.2.2", ECPKI_E_PATH_HOST, "-verify_ip 192.0.2.2", false},
        // An address is never matched against dNSNames.
        {"server", 0, "192.0.2.1", ECPKI_E_PATH_HOST, "-verify_ip 192.0.2.1", false},
        {"cnonly", 0, "host.example.org", ECPKI_OK, "-verify_hostname host.example.org", true},
        {"cn_san", 0, "cn.example.org", ECPKI_E_PATH_HOST, "-verify_hostname cn.example.org", false},
        {"star_com", 0, "a.com", ECPKI_E_PATH_HOST, "-verify_hostname a.com", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.target) + " " + std::to_string(r.purpose) + " " + (r.host ? r.host : ""));
        ecpki_path_options options{};
        options.purpose = r.purpose;
        options.host = r.host;
        // The leaves stand directly under the root, so no intermediate is needed and a refusal can
        // only concern the target. The depth check below relies on that.
        const auto v = verify(*pki_, {"root"}, {}, r.target, now, &options);
        EXPECT_EQ(v.code, r.code) << ecpki_result_text(v.code);
        if (r.code != ECPKI_OK) EXPECT_EQ(v.result.depth, 0u);
        // With an empty option openssl is not run at all, and the row's last column is not used.
        if (*r.openssl_option != 0) {
            std::string said;
            EXPECT_EQ(pki_->openssl_accepts({"root"}, {}, r.target, r.openssl_option, &said), r.openssl_accepts)
                << said;
        }
    }
}

TEST_F(PathBuild, NameConstraintsOfEveryFormBindTheCertificatesBelow) {
    const ecpki_time now = static_cast<ecpki_time>(::time(nullptr));
    // In dns_excluded the name x.bad.example.com lies inside both the permitted example.com and
    // the excluded bad.example.com, and the exclusion wins. email_subject has its address only in
    // the subject's emailAddress, which is bound like one in subjectAltName. uri_urn has no host
    // to compare and is refused, and ip_v6 fails because only an IPv4 range is permitted.
    struct Row {
        std::vector<std::string> untrusted;
        const char* target;
        int code;
        bool openssl_accepts;
    } rows[] = {
        {{"nc_dns"}, "dns_in", ECPKI_OK, true},
        {{"nc_dns"}, "dns_out", ECPKI_E_PATH_NAME_CONSTRAINTS, false},
        {{"nc_dns"}, "dns_excluded", ECPKI_E_PATH_NAME_CONSTRAINTS, false},
        {{"nc_email"}, "email_in", ECPKI_OK, true},
        {{"nc_email"}, "email_out", ECPKI_E_PATH_NAME_CONSTRAINTS, false},
        {{"nc_email"}, "email_subject", ECPKI_E_PATH_NAME_CONSTRAINTS, false},
        {{"nc_uri"}, "uri_in", ECPKI_OK, true},
        {{"nc_uri"}, "uri_out", ECPKI_E_PATH_NAME_CONSTRAINTS, false},
        {{"nc_uri"}, "uri_urn", ECPKI_E_PATH_NAME_CONSTRAINTS, false},
        {{"nc_ip"}, "ip_in", ECPKI_OK, true},
        {{"nc_ip"}, "ip_out", ECPKI_E_PATH_NAME_CONSTRAINTS, false},
        {{"nc_ip"}, "ip_v6", ECPKI_E_PATH_NAME_CONSTRAINTS, false},
        {{"nc_dn"}, "dn_in", ECPKI_OK, true},
        {{"nc_dn"}, "dn_out", ECPKI_E_PATH_NAME_CONSTRAINTS, false},
        // A self-issued intermediate is exempt, its names outside or not, but
        // the constraints still bind below it; as the last certificate it is
        // checked.
        {{"nc_dns", "nc_self"}, "self_in", ECPKI_OK, true},
        {{"nc_dns", "nc_self"}, "self_out", ECPKI_E_PATH_NAME_CONSTRAINTS, false},
        {{"nc_dns"}, "nc_self", ECPKI_E_PATH_NAME_CONSTRAINTS, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.target);
        // Every path here starts at the plain root, so the constraints come from the intermediates
        // alone and need no flag to apply.
        const auto v = verify(*pki_, {"root"}, r.untrusted, r.target, now);
        EXPECT_EQ(v.code, r.code) << ecpki_result_text(v.code);
        // The failing certificate is the target in all of these rows. For nc_self that holds
        // because the exemption for self-issued certificates does not reach the last one in the
        // path.
        if (r.code != ECPKI_OK) EXPECT_EQ(v.result.depth, 0u);
        std::string said;
        EXPECT_EQ(pki_->openssl_accepts({"root"}, r.untrusted, r.target, "", &said), r.openssl_accepts) << said;
    }
    // Constraints bind every certificate below, not only the next one.
    const auto deep = verify(*pki_, {"root"}, {"nc_dns", "nc_sub"}, "sub_out", now);
    EXPECT_EQ(deep.code, ECPKI_E_PATH_NAME_CONSTRAINTS);
    EXPECT_EQ(deep.result.depth, 0u);
    EXPECT_FALSE(pki_->openssl_accepts({"root"}, {"nc_dns", "nc_sub"}, "sub_out", ""));
}

TEST_F(PathBuild, PoliciesMappingsAndTheirInhibitionAsRfc5280Says) {
    const ecpki_time now = static_cast<ecpki_time>(::time(nullptr));
    const unsigned char p1[] = {0x2A, 0x03, 0x01}, p2[] = {0x2A, 0x03, 0x02};
    const unsigned char* only_p1[] = {p1};
    const unsigned char* only_p2[] = {p2};
    // One array of lengths serves both lists, as each holds a single policy of three bytes. A
    // longer identifier would need its own.
    const size_t lens[] = {3};
    // Each input is a separate bit, so a row can combine them with |. The same bits set the
    // validator's options and openssl's flags, which keeps the two runs alike.
    enum Inputs { kNone = 0, kExplicit = 1, kNoMapping = 2, kNoAny = 4, kP1 = 8, kP2 = 16 };
    struct Row {
        const char* step;
        std::vector<std::string> untrusted;
        const char* target;
        int inputs;
        int code;
        // The depth shows where the set of valid policies runs empty. With iap above iap_sub,
        // inhibitAnyPolicy 0 takes effect from the next certificate on, so the anyPolicy in
        // iap_sub no longer counts and the failure is at 1. When the caller inhibits anyPolicy
        // from the start, anyp fails itself, also at 1. With mapping inhibited, map removes its
        // own policy, and the lack shows only at the leaf, depth 0.
        unsigned depth;
        bool openssl_accepts;
    } rows[] = {
        // openssl, asked for an explicit policy with no initial set, counts
        // the anchor's certificate (which has no policies) as part of the
        // path; RFC 5280 does not (6.1: certificates 1 to n only).
        {"6.1.3(d) a policy of both", {"pol"}, "pol_leaf", kExplicit, ECPKI_OK, 0, false},
        {"6.1.5(g) in the initial set", {"pol"}, "pol_leaf", kExplicit | kP1, ECPKI_OK, 0, true},
        {"6.1.5(g) outside the initial set", {"pol"}, "pol_leaf", kExplicit | kP2, ECPKI_E_PATH_POLICY, 0, false},
        {"6.1.3(e) no policies, none required", {"pol"}, "pol_none", kNone, ECPKI_OK, 0, true},
        {"6.1.3(f) no policies, explicit policy asked", {"pol"}, "pol_none", kExplicit, ECPKI_E_PATH_POLICY, 0, false},
        {"6.1.4(i) requireExplicitPolicy 0 from a CA", {"pc"}, "pc_none", kNone, ECPKI_E_PATH_POLICY, 0, false},
        {"6.1.4(b)(1) a mapped policy", {"map"}, "map_leaf", kExplicit | kP1, ECPKI_OK, 0, true},
        {"6.1.4(b)(2) mapping inhibited", {"map"}, "map_leaf", kExplicit | kNoMapping, ECPKI_E_PATH_POLICY, 0, false},
        {"6.1.3(d)(2) anyPolicy in a CA", {"anyp"}, "anyp_leaf", kExplicit, ECPKI_OK, 0, false},
        {"6.1.3(d)(2) anyPolicy inhibited", {"anyp"}, "anyp_leaf", kExplicit | kNoAny, ECPKI_E_PATH_POLICY, 1, false},
        {"6.1.4(j) inhibitAnyPolicy 0 from a CA", {"iap", "iap_sub"}, "iap_leaf", kExplicit, ECPKI_E_PATH_POLICY, 1,
         false},
        {"6.1.4(j) and no policy required", {"iap", "iap_sub"}, "iap_leaf", kNone, ECPKI_OK, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.step);
        ecpki_path_options options{};
        options.explicit_policy = (r.inputs & kExplicit) != 0;
        options.inhibit_policy_mapping = (r.inputs & kNoMapping) != 0;
        options.inhibit_any_policy = (r.inputs & kNoAny) != 0;
        // Without kP1 or kP2 the list stays null with a count of 0, which accepts any policy: the
        // first row passes with kExplicit alone. No row sets both bits; if one did, kP1 would be
        // used here, while openssl would be given both policies.
        if ((r.inputs & (kP1 | kP2)) != 0) {
            options.initial_policies = (r.inputs & kP1) != 0 ? only_p1 : only_p2;
            options.initial_policy_lens = lens;
            options.initial_policy_count = 1;
        }
        const auto v = verify(*pki_, {"root"}, r.untrusted, r.target, now, &options);
        EXPECT_EQ(v.code, r.code) << ecpki_result_text(v.code);
        if (r.code != ECPKI_OK) EXPECT_EQ(v.result.depth, r.depth);
        // openssl leaves policies out of its verdict unless told to check them, so this flag is on
        // in every row, including those that ask for nothing more.
        std::string flags = "-policy_check";
        if (r.inputs & kExplicit) flags += " -explicit_policy";
        if (r.inputs & kNoMapping) flags += " -inhibit_map";
        if (r.inputs & kNoAny) flags += " -inhibit_any";
        if (r.inputs & kP1) flags += " -policy 1.2.3.1";
        if (r.inputs & kP2) flags += " -policy 1.2.3.2";
        std::string said;
        EXPECT_EQ(pki_->openssl_accepts({"root"}, r.untrusted, r.target, flags, &said), r.openssl_accepts) << said;
    }
}

// A revocation source as a caller gives it: the leaf is revoked.
int revoke_serial_22(void* context, const unsigned char* cert, size_t cert_len, const unsigned char*, size_t,
                     ecpki_time) {
    // Counted before the answer is worked out, so a call that reports a revocation is included.
    ++*static_cast<int*>(context);
    // A DER INTEGER with tag 02, length 01 and value 22, which is the hexadecimal serial given to
    // leaf in the fixture. direct has serial 23 and is not matched.
    static const unsigned char kSerial22[] = {0x02, 0x01, 0x22};
    const std::string c(cert, cert + cert_len), s(kSerial22, kSerial22 + 3);
    return c.find(s) != std::string::npos ? ECPKI_E_PATH_REVOKED : ECPKI_OK;
}

TEST_F(PathBuild, RevocationIsAskedOfTheCallerForEachCertificate) {
    const ecpki_time now = static_cast<ecpki_time>(::time(nullptr));
    int calls = 0;
    ecpki_path_options options{};
    options.revocation = revoke_serial_22;
    // The callback casts this pointer back to int*, so it must point to an int that outlives the
    // verify calls.
    options.revocation_context = &calls;
    const auto v = verify(*pki_, {"root"}, {"inter"}, "leaf", now, &options);
    EXPECT_EQ(v.code, ECPKI_E_PATH_REVOKED);
    EXPECT_EQ(v.result.depth, 0u);
    // The path has two certificates below the anchor, but one call is enough: the leaf is asked
    // about first, and its revocation ends the questions before the intermediate's turn.
    EXPECT_EQ(calls, 1);
    // The options still point at calls, so it is reset to count the second run by itself.
    calls = 0;
    EXPECT_EQ(verify(*pki_, {"root"}, {}, "direct", now, &options).code, ECPKI_OK);
    // direct hangs right under the root, and the one call is for direct alone: the caller is not
    // asked about an anchor.
    EXPECT_EQ(calls, 1);
}

// Needs no certificates, so it is a plain test that does not build the fixture's chains. The
// refused calls are wrong in one way each: a null target, a null result, a null entry in the
// anchor list and an unknown flag.
TEST(PathArguments, NullsAndUnknownFlagsAreRefused) {
    const unsigned char byte = 0x30;
    // A list that exists but whose only entry is null, with a length of 1 beside it. It differs
    // from the null list with a count of 0, which is allowed.
    const unsigned char* list[] = {nullptr};
    const size_t lens[] = {1};
    ecpki_path_result result;
    ecpki_path_options options{};
    // A bit outside the flags the validator knows. It has to be refused rather than ignored, so
    // that a caller does not believe a check was switched on.
    options.flags = 0x80;
    EXPECT_EQ(ecpki_verify_path(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, 0, nullptr, &result),
              ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_verify_path(nullptr, nullptr, 0, nullptr, nullptr, 0, &byte, 1, 0, nullptr, nullptr),
              ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_verify_path(list, lens, 1, nullptr, nullptr, 0, &byte, 1, 0, nullptr, &result), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_verify_path(nullptr, nullptr, 0, nullptr, nullptr, 0, &byte, 1, 0, &options, &result),
              ECPKI_E_ARGUMENT);
    // Garbage as the target: a malformed certificate at depth 0.
    EXPECT_EQ(ecpki_verify_path(nullptr, nullptr, 0, nullptr, nullptr, 0, &byte, 1, 0, nullptr, &result),
              ECPKI_E_PATH_BAD_CERT);
    EXPECT_EQ(result.depth, 0u);
}

}  // namespace
