// SPDX-License-Identifier: Apache-2.0
// `ecpki show` against `openssl x509 -text`, field by field: certificates
// openssl makes at test time (v1, v3 with many extensions; SM2, P-256,
// RSA, Ed25519 keys) and every certificate of the system's store.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "cli_harness.h"

namespace {

using ecpki::cli_test::Folder;

struct Extension {
    std::string title;
    bool critical = false;
    std::vector<std::string> lines;  // below the title, its indent taken off
};

// What both texts say of a certificate.
struct Fields {
    std::string version, serial, signature, issuer, subject, not_before, not_after, key_algorithm, key_bits, curve,
        fingerprint, modulus, exponent;
    std::vector<Extension> extensions;
};

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// "Dec  5 22:00:08 2026 GMT" -> "2026-12-05T22:00:08Z", the tool's form.
std::string iso_time(const std::string& t) {
    static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::istringstream in(t);
    std::string month, day, clock, year;
    in >> month >> day >> clock >> year;
    const size_t m = kMonths.find(month) / 3 + 1;
    char out[32];
    std::snprintf(out, sizeof out, "%s-%02zu-%02dT%sZ", year.c_str(), m, std::stoi(day), clock.c_str());
    return out;
}

// Both layouts, the tool's and openssl's: the fields by their labels, the
// extensions by their indent (titles at 12, lines from 16 on).
Fields parse(const std::string& text, bool openssl) {
    Fields f;
    std::istringstream in(text);
    std::string line;
    bool in_extensions = false, serial_next = false, in_modulus = false;
    while (std::getline(in, line)) {
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) continue;
        const std::string body = trim(line);
        auto after = [&](const std::string& label) {
            return body.rfind(label, 0) == 0 ? std::optional<std::string>(trim(body.substr(label.size())))
                                             : std::nullopt;
        };
        if (serial_next) {
            f.serial = body;
            serial_next = false;
            continue;
        }
        if (const auto fp = after("sha256 Fingerprint="); fp && f.fingerprint.empty()) f.fingerprint = *fp;
        if (in_modulus && indent == 20) {
            f.modulus += body;
            continue;
        }
        in_modulus = false;
        if (indent <= 8) in_extensions = false;
        if (in_extensions && indent == 12) {
            Extension e;
            e.critical = body.size() > 10 && body.substr(body.size() - 10) == ": critical";
            e.title = e.critical ? body.substr(0, body.size() - 10) : body.substr(0, body.rfind(':'));
            f.extensions.push_back(e);
            continue;
        }
        if (in_extensions && indent >= 16 && !f.extensions.empty()) {
            std::string l = line.substr(16);
            f.extensions.back().lines.push_back(l.substr(0, l.find_last_not_of(' ') + 1));
            continue;
        }
        if (indent == 8) {
            if (auto v = after("Version:")) f.version = *v;
            if (auto v = after("Serial Number:")) {
                f.serial = *v;
                serial_next = v->empty();
            }
            if (auto v = after("Signature Algorithm:")) f.signature = *v;
            if (auto v = after("Issuer:")) f.issuer = *v;
            if (auto v = after("Subject:")) f.subject = *v;
            if (body == "X509v3 extensions:") in_extensions = true;
        }
        if (indent == 12) {
            if (auto v = after("Not Before:")) f.not_before = openssl ? iso_time(*v) : *v;
            if (auto v = after("Not After :")) f.not_after = openssl ? iso_time(*v) : *v;
            if (auto v = after("Public Key Algorithm:")) f.key_algorithm = *v;
        }
        if (indent == 16) {
            const size_t bits = body.find("Public-Key: (");
            if (bits != std::string::npos) f.key_bits = body.substr(bits + 13, body.find(' ', bits + 13) - bits - 13);
            if (auto v = after("NIST CURVE:")) f.curve = *v;
            if (auto v = after("ASN1 OID:"); v && f.curve.empty()) f.curve = *v;
            if (auto v = after("Curve:")) f.curve = *v;
            if (auto v = after("Exponent:")) f.exponent = *v;
            in_modulus = body == "Modulus:";
        }
    }
    return f;
}

// openssl's names in RFC 2253 form, UTF-8 kept, its #hex in lower case as
// RFC 4514 writers commonly write it.
std::string openssl_name(std::string name) {
    for (size_t i = name.find("=#"); i != std::string::npos; i = name.find("=#", i + 1))
        for (size_t j = i + 2; j < name.size() && std::isxdigit(static_cast<unsigned char>(name[j])); ++j)
            name[j] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[j])));
    return name;
}

// The extensions whose every line the library writes in openssl's form;
// elsewhere names (RFC 4514 here), IPv6 addresses (RFC 5952) and the layout
// of distribution points differ by design, and openssl leaves some undecoded.
const std::set<std::string> kSameLines = {
    "X509v3 Basic Constraints",     "X509v3 Key Usage",          "X509v3 Subject Key Identifier",
    "X509v3 Certificate Policies",  "X509v3 Policy Constraints", "X509v3 Inhibit Any Policy",
    "Authority Information Access", "Subject Information Access", "X509v3 Policy Mappings",
    "X509v3 Extended Key Usage",    "Netscape Cert Type",        "Netscape Comment",
    "TLS Feature",                  "X509v3 Private Key Usage Period"};

// A line of a form that is our own: a name, an IPv6 address, and an
// authority's serial number, whose INTEGER octets the library shows as they
// are stored where openssl drops a sign octet (and a negative one's sign).
bool own_form(const std::string& line) {
    if (line.find("DirName:") != std::string::npos || line.rfind("serial:", 0) == 0) return true;
    const size_t ip = line.find("IP Address:");
    return ip != std::string::npos && line.find(':', ip + 11) != std::string::npos;
}

// The tool's show of `file` against openssl's text, field by field.
void expect_same(const Folder& f, const std::string& file, const std::string& what) {
    const auto theirs_run = f.shell(ecpki::test::openssl() + " x509 -in '" + file +
                                    "' -noout -text -fingerprint -sha256 -nameopt RFC2253,-esc_msb");
    ASSERT_EQ(theirs_run.status, 0) << what << theirs_run.err;
    const auto ours_run = f.ecpki("show '" + file + "'");
    ASSERT_EQ(ours_run.status, 0) << what << ours_run.err;
    const Fields theirs = parse(theirs_run.out, true), ours = parse(ours_run.out, false);
    EXPECT_EQ(ours.version, theirs.version) << what;
    EXPECT_EQ(ours.serial, theirs.serial) << what;
    EXPECT_EQ(ours.signature, theirs.signature) << what;
    EXPECT_EQ(ours.issuer, openssl_name(theirs.issuer)) << what;
    EXPECT_EQ(ours.subject, openssl_name(theirs.subject)) << what;
    EXPECT_EQ(ours.not_before, theirs.not_before) << what;
    EXPECT_EQ(ours.not_after, theirs.not_after) << what;
    EXPECT_EQ(ours.key_algorithm, theirs.key_algorithm) << what;
    if (!theirs.key_bits.empty()) EXPECT_EQ(ours.key_bits, theirs.key_bits) << what;
    EXPECT_EQ(ours.curve, theirs.curve) << what;
    EXPECT_EQ(ours.modulus, theirs.modulus) << what;
    EXPECT_EQ(ours.exponent, theirs.exponent) << what;
    EXPECT_EQ(ours.fingerprint, theirs.fingerprint) << what;
    EXPECT_EQ(ours_run.out.find("(malformed)"), std::string::npos) << what << "\n" << ours_run.out;
    ASSERT_EQ(ours.extensions.size(), theirs.extensions.size()) << what << "\n" << ours_run.out;
    for (size_t i = 0; i < ours.extensions.size(); ++i) {
        const Extension &o = ours.extensions[i], &t = theirs.extensions[i];
        // An extension the library does not decode keeps its dotted
        // identifier, where openssl may know a name; never one of RFC 5280's.
        if (t.title.find_first_not_of("0123456789.") == std::string::npos) {
            EXPECT_EQ(o.title, t.title) << what;
        } else if (o.title != t.title) {
            EXPECT_EQ(o.title.find_first_not_of("0123456789."), std::string::npos) << what << " " << o.title;
            EXPECT_NE(o.title.rfind("2.5.29.", 0), 0u) << what << " " << o.title;
        }
        EXPECT_EQ(o.critical, t.critical) << what << " " << t.title;
        if (kSameLines.count(t.title) != 0) {
            // openssl prints a display text's bytes as they are: a
            // BMPString's zero bytes end it.
            std::vector<std::string> mine = o.lines;
            for (size_t l = 0; l < mine.size() && l < t.lines.size(); ++l)
                if (trim(t.lines[l]) == "Explicit Text:" && mine[l].rfind(t.lines[l], 0) == 0) mine[l] = t.lines[l];
            EXPECT_EQ(mine, t.lines) << what << " " << t.title;
        } else if (t.title == "X509v3 Subject Alternative Name" || t.title == "X509v3 Issuer Alternative Name" ||
                   t.title == "X509v3 Authority Key Identifier") {
            // openssl 3 writes the key identifier without its "keyid:".
            ASSERT_EQ(o.lines.size(), t.lines.size()) << what << " " << t.title;
            for (size_t l = 0; l < o.lines.size(); ++l) {
                if (own_form(t.lines[l])) continue;
                std::string mine = o.lines[l];
                if (mine.rfind("keyid:", 0) == 0 && t.lines[l].rfind("keyid:", 0) != 0) mine.erase(0, 6);
                EXPECT_EQ(mine, t.lines[l]) << what << " " << t.title;
            }
        }
    }
}

// Certificates openssl makes: a key of each algorithm, self-signed with the
// extensions of `v3` (a config section body); `extra` goes to openssl req.
void make_self_signed(const Folder& f, const std::string& name, const std::string& keygen, const std::string& v3,
                      const std::string& extra = "") {
    const std::string cnf = "[req]\ndistinguished_name=dn\nprompt=no\nx509_extensions=v3\n[dn]\nCN=" + name +
                            "\nO=Example\nC=CN\n[v3]\n" + v3;
    ecpki::test::write_file(f.file(name + ".cnf"), ecpki::test::Bytes(cnf.begin(), cnf.end()));
    f.openssl_ok("genpkey " + keygen + " -out " + name + ".key");
    f.openssl_ok("req -x509 -new -key " + name + ".key -config " + name + ".cnf -days 30 " + extra + " -out " + name +
                 ".pem");
}

const char kManyExtensions[] = R"(basicConstraints=critical,CA:TRUE,pathlen:2
keyUsage=critical,digitalSignature,keyCertSign,cRLSign
extendedKeyUsage=serverAuth,clientAuth,1.3.6.1.4.1.99.3.1
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always,issuer:always
subjectAltName=DNS:a.example,IP:192.0.2.1,IP:2001:db8::1,IP:::ffff:192.0.2.7,email:x@y.example,URI:http://u.example/,RID:1.2.3.4,otherName:1.3.6.1.4.1.311.20.2.3;UTF8:user@example.com,dirName:alt
issuerAltName=DNS:issuer.example
certificatePolicies=2.23.140.1.2.1,@pol
policyMappings=1.2.3.4:1.2.3.5
policyConstraints=requireExplicitPolicy:0,inhibitPolicyMapping:1
inhibitAnyPolicy=2
nameConstraints=critical,permitted;DNS:example.com,permitted;IP:192.168.0.0/255.255.0.0,excluded;email:bad.example
crlDistributionPoints=URI:http://crl.example/ca.crl
authorityInfoAccess=OCSP;URI:http://ocsp.example,caIssuers;URI:http://ca.example/ca.crt
subjectInfoAccess=caRepository;URI:http://repo.example
tlsfeature=status_request
nsCertType=server,client
nsComment=made by openssl
1.2.3.4.5=critical,DER:0500
2.25.329800735698586629295641978511506172918=DER:0101ff
[pol]
policyIdentifier=1.3.6.1.4.1.99.1
CPS.1=http://cps.example
userNotice.1=@notice
[notice]
explicitText="Notice text"
organization="Example Org"
noticeNumbers=1,2
[alt]
CN=alt
O=Alt Org
)";

TEST(CliShowText, CertificatesOpensslMakesShowAsItShowsThem) {
    Folder f;
    struct Case {
        const char* name;
        const char* keygen;
        const char* extra;
    } cases[] = {
        {"sm2", "-algorithm EC -pkeyopt ec_paramgen_curve:SM2", "-sm3 -sigopt distid:1234567812345678 -set_serial 7"},
        {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", "-set_serial -0x1234"},
        {"p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", "-sha384"},
        {"k256", "-algorithm EC -pkeyopt ec_paramgen_curve:secp256k1", "-set_serial 0x7fffffffffffffff"},
        // 63 octets and negative: a long text.
        {"rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048",
         "-set_serial -0x7f0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
         "0123456789abcdef0123456789abcdef0123456789ab"},
        {"ed25519", "-algorithm ED25519", ""},
    };
    for (const Case& c : cases) {
        make_self_signed(f, c.name, c.keygen, kManyExtensions, c.extra);
        expect_same(f, f.file(std::string(c.name) + ".pem"), c.name);
    }
    // A version 1 certificate, as openssl x509 -req writes without extensions.
    f.openssl_ok("req -new -key p256.key -subj '/CN=v1/O=Example' -out v1.csr");
    f.openssl_ok("x509 -req -in v1.csr -signkey p256.key -days 30 -out v1.pem");
    expect_same(f, f.file("v1.pem"), "v1");
    const std::string v1 = f.ok("show v1.pem");
    EXPECT_NE(v1.find("Version: 1 (0x0)"), std::string::npos) << v1;
    EXPECT_EQ(v1.find("X509v3 extensions:"), std::string::npos) << v1;
    // Names with the EV and address attributes, and a type of no keyword.
    f.openssl_ok("req -x509 -new -key p256.key -days 30 -out ev.pem -subj "
                 "'/jurisdictionC=DE/jurisdictionST=Bayern/businessCategory=Private Organization/serialNumber=HRB 1"
                 "/organizationIdentifier=VATDE-123/street=Main St. 1/postalCode=80331/UID=u1/1.2.3.4=odd/CN=ev'");
    expect_same(f, f.file("ev.pem"), "ev");
}

TEST(CliShowText, JsonCarriesTheSameAsItems) {
    Folder f;
    make_self_signed(f, "p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", kManyExtensions, "-set_serial -1");
    const auto j = nlohmann::json::parse(f.ok("show p256.pem --json"));
    const auto& c = j["certificates"].at(0);
    EXPECT_EQ(c["version"], 3);
    EXPECT_EQ(c["serial_text"], "-1 (-0x1)");
    EXPECT_EQ(c["serial_negative"], true);
    EXPECT_FALSE(c.contains("serial_decimal"));
    EXPECT_EQ(c["signature_algorithm"], "ecdsa-with-SHA256");
    EXPECT_EQ(c["signature_algorithm_oid"], "1.2.840.10045.4.3.2");
    EXPECT_EQ(c["public_key"]["algorithm"], "id-ecPublicKey");
    EXPECT_EQ(c["public_key"]["curve"], "P-256");
    EXPECT_EQ(c["public_key"]["bits"], 256);
    EXPECT_EQ(c["public_key"]["x"].get<std::string>().size(), 64u);

    std::map<std::string, nlohmann::json> ext;
    for (const auto& x : c["extensions"]) ext[x["name"]] = x;
    // Nested by depth: a policy's qualifiers below it, a notice's parts below that.
    const auto& policies = ext.at("certificatePolicies")["items"];
    ASSERT_EQ(policies.size(), 2u);
    EXPECT_EQ(policies[0]["label"], "Policy");
    EXPECT_EQ(policies[0]["value"], "2.23.140.1.2.1");
    EXPECT_TRUE(policies[0]["items"].empty());
    const auto& qualifiers = policies[1]["items"];
    ASSERT_EQ(qualifiers.size(), 2u);
    EXPECT_EQ(qualifiers[0]["label"], "CPS");
    EXPECT_EQ(qualifiers[0]["value"], "http://cps.example");
    EXPECT_EQ(qualifiers[1]["label"], "User Notice");
    EXPECT_EQ(qualifiers[1]["items"][0]["label"], "Organization");
    EXPECT_EQ(qualifiers[1]["items"][1]["value"], "1, 2");
    // Items that share a line in the text are items of their own here.
    const auto& bc = ext.at("basicConstraints");
    EXPECT_EQ(bc["critical"], true);
    EXPECT_EQ(bc["items"].size(), 2u);
    EXPECT_EQ(bc["items"][1]["label"], "pathlen");
    const auto& san = ext.at("subjectAltName")["items"];
    ASSERT_EQ(san.size(), 9u);
    EXPECT_EQ(san[3]["value"], "::ffff:192.0.2.7");
    EXPECT_EQ(san[8]["value"], "O=Alt Org,CN=alt");
    // An extension the library does not decode: its value as hex.
    const auto& odd = ext.at("1.2.3.4.5");
    EXPECT_EQ(odd["oid"], "1.2.3.4.5");
    EXPECT_EQ(odd["critical"], true);
    EXPECT_EQ(odd["value_hex"], "0500");
    EXPECT_FALSE(odd.contains("malformed"));
    // Its identifier exact, however long its arcs.
    const std::string uuid = "2.25.329800735698586629295641978511506172918";
    EXPECT_EQ(ext.at(uuid)["oid"], uuid);
    for (const auto& x : c["extensions"])
        if (x["name"] != "1.2.3.4.5" && x["name"] != uuid) EXPECT_FALSE(x.contains("value_hex")) << x.dump();

    // One of the library's extensions that breaks its form: said so, and its hex.
    f.openssl_ok("req -x509 -new -key p256.key -days 3 -subj /CN=bad -addext 2.5.29.32=DER:0500 -out bad.pem");
    const auto bad = nlohmann::json::parse(f.ok("show bad.pem --json"))["certificates"][0]["extensions"].back();
    EXPECT_EQ(bad["name"], "certificatePolicies");
    EXPECT_EQ(bad["malformed"], true);
    EXPECT_EQ(bad["value_hex"], "0500");
    EXPECT_NE(f.ok("show bad.pem").find("X509v3 Certificate Policies:\n                (malformed)\n                05:00\n"),
              std::string::npos);
}

TEST(CliShowText, FingerprintsAsOpensslComputesThem) {
    Folder f;
    make_self_signed(f, "ed", "-algorithm ED25519", "basicConstraints=CA:FALSE\n");
    for (const char* digest : {"sha1", "sha256"}) {
        const std::string d = digest;
        const std::string theirs = f.openssl_ok("x509 -in ed.pem -noout -fingerprint -" + d);
        const std::string value = theirs.substr(theirs.find('=') + 1, theirs.find('\n') - theirs.find('=') - 1);
        const auto j = nlohmann::json::parse(f.ok("show ed.pem --json --fingerprint " + d));
        EXPECT_EQ(j["certificates"][0][d + "_fingerprint"], value);
        EXPECT_NE(f.ok("show ed.pem --fingerprint " + d).find(d + " Fingerprint=" + value), std::string::npos);
    }
    const auto bad = f.ecpki("show ed.pem --fingerprint md5");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--fingerprint: expected sha1 or sha256, not 'md5'"), std::string::npos) << bad.err;
}

TEST(CliShowText, WhatTheFileHoldsDecidesWhatIsShown) {
    Folder f;
    make_self_signed(f, "rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", "basicConstraints=CA:TRUE\n");
    f.openssl_ok("req -new -key rsa.key -subj /CN=req -out r.csr");
    // A bundle in DER and PEM: every certificate, whatever its key.
    make_self_signed(f, "sm2", "-algorithm EC -pkeyopt ec_paramgen_curve:SM2", "basicConstraints=CA:TRUE\n", "-sm3");
    f.openssl_ok("pkcs8 -topk8 -in sm2.key -passout pass:pw -out enc.key");
    f.shell("cat rsa.pem sm2.pem > bundle.pem && cat sm2.pem enc.key > with-key.pem");
    f.openssl_ok("x509 -in rsa.pem -outform DER -out rsa.der");
    const auto bundle = nlohmann::json::parse(f.ok("show bundle.pem --json"));
    ASSERT_EQ(bundle["certificates"].size(), 2u);
    EXPECT_EQ(bundle["certificates"][0]["public_key"]["algorithm"], "rsaEncryption");
    EXPECT_EQ(bundle["certificates"][1]["public_key"]["curve"], "SM2");
    EXPECT_EQ(f.ok("show rsa.der"), f.ok("show rsa.pem"));
    // DER is told by its structure, whatever text its names hold.
    f.openssl_ok("req -x509 -new -key rsa.key -days 3 -subj '/CN=-----BEGIN X-----' -outform DER -out begin.der");
    EXPECT_NE(f.ok("show begin.der").find("Subject: CN=-----BEGIN X-----\n"), std::string::npos);
    // An encrypted key beside a certificate: the certificate, and the key
    // by its protection; with a wrong password, a warning naming the key's
    // trouble.
    const auto mixed = f.ecpki("show with-key.pem");
    EXPECT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_NE(mixed.out.find("Subject: C=CN,O=Example,CN=sm2"), std::string::npos) << mixed.out;
    EXPECT_NE(mixed.out.find("Protection:  PBES2 (PBKDF2 HMAC-SHA256, AES-256-CBC)"), std::string::npos) << mixed.out;
    const auto wrong = f.ecpki("show with-key.pem --key-pass pass:wrong");
    EXPECT_EQ(wrong.status, 0) << wrong.err;
    EXPECT_NE(wrong.err.find("ecpki: warning: with-key.pem: wrong password"), std::string::npos) << wrong.err;
    // A request of a key the device does not serve is shown, its signature
    // left unchecked.
    const std::string csr = f.ok("show r.csr");
    EXPECT_NE(csr.find("Certificate Request:\n"), std::string::npos) << csr;
    EXPECT_NE(csr.find("Subject: CN=req\n"), std::string::npos) << csr;
    EXPECT_NE(csr.find("Public Key Algorithm: rsaEncryption\n"), std::string::npos) << csr;
    EXPECT_NE(csr.find("Signature: not checked: "), std::string::npos) << csr;
    // An RSA key file: its modulus and exponent as openssl shows them, never its secret.
    const std::string key = f.ok("show rsa.key");
    std::istringstream theirs(f.openssl_ok("pkey -in rsa.key -noout -text_pub")), ours(key);
    std::string line, want, got;
    while (std::getline(theirs, line))
        if (line.rfind("Modulus:", 0) == 0 || line.rfind("    ", 0) == 0 || line.rfind("Exponent:", 0) == 0)
            want += trim(line) + "\n";
    while (std::getline(ours, line))
        if (line.rfind("  Modulus:", 0) == 0 || line.rfind("      ", 0) == 0 || line.rfind("  Exponent:", 0) == 0)
            got += trim(line) + "\n";
    EXPECT_NE(want.find("Exponent: 65537 (0x10001)"), std::string::npos) << want;
    EXPECT_EQ(got, want);
    EXPECT_NE(key.find("Private key: present (not shown)"), std::string::npos) << key;
    const auto key_json = nlohmann::json::parse(f.ok("show rsa.key --json"))["private_key"];
    EXPECT_EQ(key_json["exponent"], 65537);
    EXPECT_EQ(key_json["modulus"], bundle["certificates"][0]["public_key"]["modulus"]);
    // The same key as PKCS#1 ("RSA PRIVATE KEY", and its DER) is shown the same.
    f.openssl_ok("rsa -in rsa.key -traditional -out rsa1.pem");
    f.openssl_ok("rsa -in rsa.key -traditional -outform DER -out rsa1.der");
    ASSERT_NE(f.text("rsa1.pem").find("BEGIN RSA PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(f.ok("show rsa1.pem"), key);
    EXPECT_EQ(f.ok("show rsa1.der"), key);
}

// A key beside a certificate of another algorithm: each command names the
// key's own trouble, never the certificate's key.
TEST(CliShowText, AKeyBesideACertificateOfAnotherAlgorithmIsNamedByItself) {
    Folder f;
    make_self_signed(f, "rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024", "basicConstraints=CA:TRUE\n");
    f.ok("key new --out sm2.key");
    f.openssl_ok("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384.key");
    f.openssl_ok("genpkey -algorithm ED25519 -out ed.key");
    f.openssl_ok("ec -in sm2.key -no_public -out nopub.key");
    f.openssl_ok("pkcs8 -topk8 -in sm2.key -passout pass:pw -out enc.key");
    const struct {
        const char* key;
        const char* trouble;  // what key pub says; "" when it takes the key
        const char* shown;    // what show says of the key
    } cases[] = {
        {"sm2.key", "", "EC private key:\n  Curve:"},
        {"p384.key", "an EC key on another curve (P-384); ecpki signs with SM2 or ECC-192 keys",
         "Algorithm:   EC P-384 (384 bit)"},
        {"ed.key", "an Ed25519 key; ecpki signs with SM2 or ECC-192 keys", "Algorithm:   Ed25519\n"},
        {"nopub.key", "the private key does not carry its public key; ecpki takes keys that do",
         "warning: both.pem: the private key does not carry its public key"},
        {"enc.key",
         "the key is encrypted (PBES2 (PBKDF2 HMAC-SHA256, AES-256-CBC)); give its password with --key-pass SRC",
         "Private key: encrypted (give --key-pass to show the key)"},
    };
    for (const auto& c : cases) {
        f.shell(std::string("cat rsa.pem ") + c.key + " > both.pem");
        const auto pub = f.ecpki("key pub --in both.pem --out both.pub --force");
        if (*c.trouble == '\0') {
            EXPECT_EQ(pub.status, 0) << c.key << pub.err;
        } else {
            EXPECT_EQ(pub.status, 1) << c.key;
            EXPECT_EQ(pub.err, std::string("ecpki: both.pem: ") + c.trouble + "\n") << c.key;
        }
        const auto shown = f.ecpki("show both.pem");
        EXPECT_EQ(shown.status, 0) << c.key << shown.err;
        EXPECT_NE((shown.out + shown.err).find(c.shown), std::string::npos) << c.key << shown.out << shown.err;
        EXPECT_NE(shown.out.find("Public Key Algorithm: rsaEncryption"), std::string::npos) << c.key;
        EXPECT_EQ(shown.err.find("RSA"), std::string::npos) << c.key << shown.err;
    }
}

// Every certificate of Debian's ca-certificates package.
TEST(CliShowText, EveryCertificateOfTheSystemStore) {
    std::string why;
    const std::vector<std::string> files = ecpki::test::system_store_certificates(why);
    if (files.empty()) GTEST_SKIP() << why;
    Folder f;
    for (const std::string& file : files) expect_same(f, file, file);
}

}  // namespace
