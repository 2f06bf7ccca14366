// SPDX-License-Identifier: Apache-2.0
// Extensions decoded into lines: certificates made at test time by openssl
// with the extensions in a config, each extension's lines laid out as
// `openssl x509 -text` lays them out and compared with what it prints; the
// forms of our own (RFC 4514 names, RFC 5952 addresses, decoded otherNames)
// against fixed texts; every certificate of the system's store decoded;
// cut and bent values refused with nothing written.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "der_tree.h"
#include "ecpki_ext.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::DerNode;
using ecpki::test::Guarded;
using ecpki::test::hex;

// An owning copy of one decoded line, so that it outlives the buffers decode() lets the library
// write into.
struct Line {
    unsigned depth;
    bool same_line;
    std::string label, value, text;
};

// Calls the library twice: first with no room, to learn how many lines and text bytes are needed,
// then with buffers of exactly that size. Returns the library's code; on a refusal out keeps what
// it held.
int decode(const Bytes& oid, const Bytes& value, std::vector<Line>& out) {
    size_t count = 0, used = 0;
    int r = ecpki_extension_lines(oid.data(), oid.size(), value.data(), value.size(), nullptr, 0, &count, nullptr, 0,
                                  &used);
    // ECPKI_E_ROOM is the normal answer to the measuring call. Any code other than it and ECPKI_OK
    // is a refusal of the value and goes straight to the caller.
    if (r != ECPKI_E_ROOM && r != ECPKI_OK) return r;
    std::vector<ecpki_text_line> lines(count);
    std::vector<char> text(used);
    r = ecpki_extension_lines(oid.data(), oid.size(), value.data(), value.size(), lines.data(), lines.size(), &count,
                              text.data(), text.size(), &used);
    if (r != ECPKI_OK) return r;
    out.clear();
    for (const ecpki_text_line& l : lines) {
        // The text must end in a zero byte at exactly its stated length, so that it can be used as
        // a C string too; an embedded zero would make the two differ.
        EXPECT_EQ(strlen(l.text), l.text_len);
        out.push_back({l.depth, l.same_line != 0, std::string(l.label, l.label_len), std::string(l.value, l.value_len),
                       std::string(l.text, l.text_len)});
    }
    return r;
}

// The text layout: two spaces a level, items of one line joined by ", ".
std::vector<std::string> render(const std::vector<Line>& lines) {
    // A line marked same_line is appended to the one before and its depth ignored. At depth 1,
    // "Key Compromise" followed by "CA Compromise" on the same line gives "  Key Compromise, CA
    // Compromise".
    std::vector<std::string> out;
    for (const Line& l : lines) {
        // With nothing before it to join, a first line marked same_line starts a line of its own.
        if (l.same_line && !out.empty())
            out.back() += ", " + l.text;
        else
            out.push_back(std::string(2 * l.depth, ' ') + l.text);
    }
    return out;
}

// One extension as the test's own walker finds it: the identifier's content octets without tag and
// length, and the content of the OCTET STRING, which is the form the library takes.
struct Extension {
    Bytes oid;
    bool critical = false;
    Bytes value;
};

// The extensions of a certificate, read by the tests' own DER walker.
std::vector<Extension> extensions_of(const Bytes& cert) {
    std::vector<Extension> out;
    // The first child of the certificate is the part that is signed; the loop looks through its
    // fields. The at() calls throw on a missing child, so an unexpected shape fails the test
    // instead of reading out of range.
    const DerNode c = ecpki::test::parse_der(cert);
    for (const DerNode& field : c.children.at(0).children) {
        // A3 is the constructed context tag [3], which holds the extension list. A certificate
        // without that field gives an empty result.
        if (field.tag != 0xA3) continue;
        for (const DerNode& e : field.children.at(0).children) {
            Extension x;
            x.oid = e.children.at(0).content;
            // DER writes the critical flag only when it is TRUE, so a third child means critical.
            x.critical = e.children.size() == 3;
            // The value is the last child whether or not the flag stands before it.
            x.value = e.children.back().content;
            out.push_back(x);
        }
    }
    return out;
}

// `openssl x509 -text`'s extension blocks: title -> lines below it, with
// the block's own indent taken off.
std::map<std::string, std::vector<std::string>> openssl_blocks(const std::string& cert_path, const char* form) {
    // The certopt switches turn off the other parts of the printout, leaving the extensions. The
    // layout is then read by indent alone: titles at 12 spaces, their lines at 16 or more.
    std::string out;
    EXPECT_EQ(ecpki::test::run(ecpki::test::openssl() + " x509 -inform " + form + " -in " + cert_path +
                                   " -noout -text -certopt no_header,no_version,no_serial,no_signame,no_validity,"
                                   "no_subject,no_issuer,no_pubkey,no_sigdump,no_aux",
                               &out),
              0);
    std::map<std::string, std::vector<std::string>> blocks;
    std::istringstream in(out);
    std::string line, title;
    while (std::getline(in, line)) {
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) continue;
        // Cuts at the last colon, which drops both the colon and a "critical" after it: "X509v3
        // Key Usage: critical" becomes "X509v3 Key Usage".
        if (indent == 12) {
            title = line.substr(12, line.rfind(':') - 12);
            // Makes the entry even if no lines follow, so a title without content is still found
            // by count().
            blocks[title];
        } else if (indent >= 16 && !title.empty()) {
            // Only 16 spaces come off, so deeper nesting stays: a line indented by 18 keeps two
            // spaces, which is what render() gives for depth 1.
            blocks[title].push_back(line.substr(16));
        }
    }
    return blocks;
}

// The [req] section comes first and names the sections dn and v3, so body must open with a section
// header of its own and define both; lines ahead of a header would fall into [req]. prompt=no
// makes openssl take the name from [dn] instead of asking for it.
std::string write_config(const std::string& body) {
    const std::string path = ecpki::test::temp_path("ext.cnf");
    const std::string text = "[req]\ndistinguished_name=dn\nprompt=no\nx509_extensions=v3\n" + body;
    ecpki::test::write_file(path, Bytes(text.begin(), text.end()));
    return path;
}

// A self-signed P-256 certificate with the config's [dn] and [v3].
std::string make_cert(const std::string& config, const std::string& serial = "1") {
    const std::string cnf = write_config(config), key = ecpki::test::temp_path("ext.key"),
                      cert = ecpki::test::temp_path("ext.der");
    // openssl's messages are discarded, so its exit status is the sign of a bad config. The check
    // does not stop the caller: a path is returned either way. The key is made anew on each call,
    // so key identifiers differ from run to run.
    EXPECT_EQ(ecpki::test::run(ecpki::test::openssl() +
                               " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -outform DER"
                               " -set_serial " + serial + " -config " + cnf + " -keyout " + key + " -out " + cert +
                               " 2>/dev/null"),
              0);
    return cert;
}

// Gives null for an identifier the library has no title for; callers must rule that out before
// making a std::string of it.
const char* title_of(const Bytes& oid) { return ecpki_extension_name(oid.data(), oid.size(), ECPKI_EXT_NAME_TITLE); }

// Extensions in the forms openssl also prints: every line the same.
const char kSameForms[] = R"([dn]
CN=layout
[v3]
basicConstraints=critical,CA:TRUE,pathlen:3
keyUsage=critical,digitalSignature,nonRepudiation,keyCertSign,cRLSign,decipherOnly
extendedKeyUsage=serverAuth,clientAuth,codeSigning,emailProtection,timeStamping,OCSPSigning,1.3.6.1.4.1.99.3.1
subjectKeyIdentifier=hash
subjectAltName=DNS:a.example,DNS:*.b.example,IP:192.0.2.1,email:x@y.example,URI:http://u.example/p?q,RID:1.2.3.4.5
issuerAltName=DNS:issuer.example,URI:http://issuer.example/
certificatePolicies=2.23.140.1.2.1,2.5.29.32.0,@pol1,@pol2
policyMappings=1.2.3.4:1.2.3.5,1.2.3.6:1.2.3.7
policyConstraints=requireExplicitPolicy:0,inhibitPolicyMapping:1
inhibitAnyPolicy=2
authorityInfoAccess=OCSP;URI:http://ocsp.example.com,caIssuers;URI:http://ca.example.com/ca.crt
subjectInfoAccess=caRepository;URI:http://repo.example.com,1.3.6.1.5.5.7.48.3;URI:http://ts.example
tlsfeature=status_request,status_request_v2
[pol1]
policyIdentifier=1.3.6.1.4.1.99.1
CPS.1=http://cps.example.com
CPS.2=http://cps2.example.com
userNotice.1=@notice1
userNotice.2=@notice2
[notice1]
explicitText="Explicit notice text"
organization="Example Org"
noticeNumbers=1,2,3
[notice2]
explicitText=UTF8:Only text
[pol2]
policyIdentifier=1.3.6.1.4.1.99.2
userNotice.1=@notice3
[notice3]
organization="One Org"
noticeNumbers=7
)";

TEST(ExtensionText, LinesAreLaidOutAsOpensslPrintsThem) {
    const std::string path = make_cert(kSameForms);
    const auto blocks = openssl_blocks(path, "DER");
    const auto exts = extensions_of(ecpki::test::read_file(path));
    // One for each line of [v3]. The loop checks only what it finds, so an extension missing from
    // the certificate would otherwise go unnoticed.
    ASSERT_EQ(exts.size(), 13u);
    for (const Extension& e : exts) {
        const char* title = title_of(e.oid);
        ASSERT_NE(title, nullptr) << ecpki::test::to_hex(e.oid);
        std::vector<Line> lines;
        ASSERT_EQ(decode(e.oid, e.value, lines), ECPKI_OK) << title;
        // The library's title is the key into openssl's output, so this also checks that the two
        // titles are spelled alike.
        ASSERT_EQ(blocks.count(title), 1u) << title;
        EXPECT_EQ(render(lines), blocks.at(title)) << title;
    }
}

// Rendered text cannot show whether label and value were split correctly, so this test compares
// those fields and the depth directly, on the extension with the deepest nesting.
TEST(ExtensionText, LinesCarryTheirStructure) {
    const auto exts = extensions_of(ecpki::test::read_file(make_cert(kSameForms)));
    std::vector<Line> lines;
    for (const Extension& e : exts)
        if (std::string(title_of(e.oid)) == "X509v3 Certificate Policies") ASSERT_EQ(decode(e.oid, e.value, lines), 0);
    // The order is that of the encoding, not of the config: a notice's organization and numbers
    // are encoded ahead of its explicit text, although notice1 lists the text first. "User Notice"
    // has an empty value because it only heads the lines below it, and a single notice number is
    // labelled "Number", not "Numbers".
    struct Want {
        unsigned depth;
        const char *label, *value;
    } want[] = {{0, "Policy", "2.23.140.1.2.1"},
                {0, "Policy", "X509v3 Any Policy"},
                {0, "Policy", "1.3.6.1.4.1.99.1"},
                {1, "CPS", "http://cps.example.com"},
                {1, "CPS", "http://cps2.example.com"},
                {1, "User Notice", ""},
                {2, "Organization", "Example Org"},
                {2, "Numbers", "1, 2, 3"},
                {2, "Explicit Text", "Explicit notice text"},
                {1, "User Notice", ""},
                {2, "Explicit Text", "Only text"},
                {0, "Policy", "1.3.6.1.4.1.99.2"},
                {1, "User Notice", ""},
                {2, "Organization", "One Org"},
                {2, "Number", "7"}};
    // Must stop the test on a mismatch, since the loop indexes both lists. It also fails if no
    // policies extension was found, as lines is then empty.
    ASSERT_EQ(lines.size(), std::size(want));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].depth, want[i].depth) << i;
        EXPECT_EQ(lines[i].label, want[i].label) << i;
        EXPECT_EQ(lines[i].value, want[i].value) << i;
    }
}

// Where our forms are not openssl's: names in RFC 4514 order and form,
// IPv6 as RFC 5952 writes it, otherNames decoded, and the CRL distribution
// point's reasons on a line of their own.
const char kOwnForms[] = R"([dn]
O=Example
CN=ca
[v3]
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always,issuer:always
subjectAltName=@san
nameConstraints=critical,permitted;DNS:example.com,permitted;IP:192.168.0.0/255.255.0.0,permitted;IP:2001:db8::/ffff:ffff::,permitted;URI:.example.org,excluded;email:bad.example,excluded;dirName:bad
crlDistributionPoints=crl1,crl2
freshestCRL=URI:http://delta.example/d.crl
[san]
IP.1=::ffff:192.0.2.1
IP.2=2001:db8:0:0:1:0:0:1
IP.3=::1
otherName.1=1.3.6.1.4.1.311.20.2.3;UTF8:user@example.com
otherName.2=1.3.6.1.5.5.7.8.4;SEQUENCE:hmn
otherName.3=1.2.3.4;IA5:x
dirName.1=bad
[hmn]
type=OID:1.2.3.4
serial=FORMAT:HEX,OCTETSTRING:0102ABCD
[bad]
C=US
O=Bad Org
[crl1]
fullname=URI:http://crl.example.com/ca.crl,URI:ldap://crl.example.com/cn=ca
reasons=keyCompromise,CACompromise,AACompromise
CRLissuer=dirName:bad
[crl2]
relativename=rel
[rel]
CN=crl2
)";

TEST(ExtensionText, OurOwnFormsOfNamesAddressesAndPoints) {
    // The serial is fixed to 0x1234 because the authority key identifier repeats it, expected
    // below as "serial:12:34".
    const auto exts = extensions_of(ecpki::test::read_file(make_cert(kOwnForms, "0x1234")));
    std::map<std::string, std::vector<std::string>> got;
    for (const Extension& e : exts) {
        std::vector<Line> lines;
        ASSERT_EQ(decode(e.oid, e.value, lines), ECPKI_OK) << title_of(e.oid);
        got[title_of(e.oid)] = render(lines);
    }
    // The key is new on each run, so its identifier cannot be a fixed text. The certificate is its
    // own issuer, so the authority's keyid must equal the subject's, which is taken from the
    // decoded result.
    const std::string keyid = got["X509v3 Subject Key Identifier"].at(0);
    // Names come out last part first: C=US, O=Bad Org gives "O=Bad Org,C=US". In
    // 2001:db8:0:0:1:0:0:1 the two zero runs are equally long, so the first is shortened:
    // 2001:db8::1:0:0:1. An otherName of unknown type shows its value's DER in hex: an IA5String
    // "x" is 16 01 78, hence "#160178".
    const std::map<std::string, std::vector<std::string>> want = {
        {"X509v3 Authority Key Identifier", {"keyid:" + keyid, "DirName:CN=ca,O=Example", "serial:12:34"}},
        {"X509v3 Subject Alternative Name",
         {"IP Address:::ffff:192.0.2.1, IP Address:2001:db8::1:0:0:1, IP Address:::1, othername: UPN::user@example.com, "
          "othername: hardwareModuleName::1.2.3.4, 01:02:AB:CD, othername: 1.2.3.4::#160178, DirName:O=Bad Org,C=US"}},
        {"X509v3 Name Constraints",
         {"Permitted:", "  DNS:example.com", "  IP:192.168.0.0/255.255.0.0", "  IP:2001:db8::/ffff:ffff::",
          "  URI:.example.org", "Excluded:", "  email:bad.example", "  DirName:O=Bad Org,C=US"}},
        {"X509v3 CRL Distribution Points",
         {"Full Name:", "  URI:http://crl.example.com/ca.crl", "  URI:ldap://crl.example.com/cn=ca", "Reasons:",
          "  Key Compromise, CA Compromise, AA Compromise", "CRL Issuer:", "  DirName:O=Bad Org,C=US",
          "Relative Name:", "  CN=crl2"}},
        {"X509v3 Freshest CRL", {"Full Name:", "  URI:http://delta.example/d.crl"}},
    };
    for (const auto& [title, lines] : want) EXPECT_EQ(got[title], lines) << title;
}

// One hand-made value together with the rendered lines it must give.
struct Case {
    const char* what;
    Bytes oid, value;
    std::vector<std::string> lines;
};

// Forms openssl cannot be asked to write: made by hand.
TEST(ExtensionText, HandMadeValues) {
    const Bytes sda = hex("55 1D 09"), sct = hex("2B 06 01 04 01 D6 79 02 04 02"), ns = hex("60 86 48 01 86 F8 42 01 01");
    // The lengths fit the two entries built below: each is 1 + 32 + 16 = 49 octets, plus 2 for its
    // own length, so the list is 2 * 51 = 102 (00 66) and the OCTET STRING 104 (68). Changing an
    // entry's size means changing both.
    Bytes sct_value = hex("04 68 00 66");  // OCTET STRING { list of two SCTs }
    for (uint8_t id : {0xAA, 0xBB}) {
        Bytes one = hex("00");  // v1
        for (int i = 0; i < 32; ++i) one.push_back(id);
        for (uint8_t b : hex("00 00 01 7F 00 00 00 00  00 00  04 03  00 02 30 00")) one.push_back(b);
        // The entry's length takes two octets, high one first; 49 fits in the low one, so the high
        // one is zero.
        sct_value.push_back(0);
        sct_value.push_back(static_cast<uint8_t>(one.size()));
        sct_value.insert(sct_value.end(), one.begin(), one.end());
    }
    std::string aa, bb;
    for (int i = 0; i < 32; ++i) {
        aa += i ? ":AA" : "AA";
        bb += i ? ":BB" : "BB";
    }
    // Worked by hand: in the Netscape value A0 sets bits 0 and 2, giving "SSL Client, S/MIME". The
    // serial 00 FE prints as FE, because the leading zero only keeps the INTEGER positive. 1E 02
    // 00 41 is a BMPString holding "A". The x400Address is not taken apart but shown as the hex of
    // its whole encoding.
    const Case cases[] = {
        {"directory attributes: a date, two countries, an unknown type",
         sda,
         hex("30 3F 30 1A 06 08 2B 06 01 05 05 07 09 01 31 0E 18 0C 31 39 37 30 30 31 30 31 30 30 30 30"
             "30 14 06 08 2B 06 01 05 05 07 09 04 31 08 13 02 44 45 13 02 46 52"
             "30 0B 06 03 2A 03 04 31 04 1E 02 00 41"),
         {"dateOfBirth: 197001010000", "countryOfCitizenship: DE, FR", "1.2.3.4: A"}},
        {"two SCTs", sct, sct_value,
         {"Signed Certificate Timestamp:", "  Version: v1 (0x0)", "  Log ID: " + aa, "Signed Certificate Timestamp:",
          "  Version: v1 (0x0)", "  Log ID: " + bb}},
        {"Netscape cert type", ns, hex("03 02 05 A0"), {"SSL Client, S/MIME"}},
        {"AKI with its serial alone", hex("55 1D 23"), hex("30 03 82 01 FF"), {"serial:FF"}},
        {"AKI serial with its sign octet", hex("55 1D 23"), hex("30 04 82 02 00 FE"), {"serial:FE"}},
        {"basicConstraints, empty", hex("55 1D 13"), hex("30 00"), {"CA:FALSE"}},
        {"registeredID and an x400Address", hex("55 1D 11"), hex("30 09 88 02 2A 03 A3 03 30 01 00"),
         {"Registered ID:1.2.3, X400Name:#a303300100"}},
    };
    for (const Case& c : cases) {
        std::vector<Line> lines;
        ASSERT_EQ(decode(c.oid, c.value, lines), ECPKI_OK) << c.what;
        EXPECT_EQ(render(lines), c.lines) << c.what;
    }
}

TEST(ExtensionText, RefusalsAndTheRoomContract) {
    // Mostly well-formed DER that breaks a rule of its own extension. A constraint's IP is an
    // address and a mask, 8 or 32 octets, so 5 is refused. A BIT STRING can leave at most 7 bits
    // unused. 02 01 FF is the INTEGER -1. In the short SCT list the entry claims 2 octets where
    // only AA is left. In the trailing case 04 01 AA is complete and 00 is left over.
    const struct {
        const char* what;
        Bytes oid, value;
        int want;
    } refusals[] = {
        {"unknown extension", hex("2A 03 04"), hex("05 00"), ECPKI_E_EXT_UNKNOWN},
        {"empty policies", hex("55 1D 20"), hex("30 00"), ECPKI_E_MALFORMED},
        {"policy without an identifier", hex("55 1D 20"), hex("30 02 30 00"), ECPKI_E_MALFORMED},
        {"empty name constraints", hex("55 1D 1E"), hex("30 00"), ECPKI_E_MALFORMED},
        {"constraint IP of 5 octets", hex("55 1D 1E"), hex("30 09 A0 07 30 05 87 03 01 02 03"), ECPKI_E_MALFORMED},
        {"DNS name with a control character", hex("55 1D 11"), hex("30 03 82 01 0A"), ECPKI_E_MALFORMED},
        {"distribution point of another choice", hex("55 1D 1F"), hex("30 06 30 04 A0 02 A2 00"), ECPKI_E_MALFORMED},
        // Empty explicit wrappers at the very end: nothing past them is read.
        {"empty distribution point name", hex("55 1D 1F"), hex("30 04 30 02 A0 00"), ECPKI_E_MALFORMED},
        {"otherName with an empty value", hex("55 1D 11"), hex("30 09 A0 07 06 03 2A 03 04 A0 00"), ECPKI_E_MALFORMED},
        {"reasons with 8 unused bits", hex("55 1D 1F"), hex("30 05 30 03 81 01 08"), ECPKI_E_MALFORMED},
        {"access description without location", hex("2B 06 01 05 05 07 01 01"), hex("30 0C 30 0A 06 08 2B 06 01 05 05 07 30 01"),
         ECPKI_E_MALFORMED},
        {"inhibitAnyPolicy negative", hex("55 1D 36"), hex("02 01 FF"), ECPKI_E_MALFORMED},
        {"SCT list with a short entry", hex("2B 06 01 04 01 D6 79 02 04 02"), hex("04 06 00 04 00 02 00 AA"),
         ECPKI_E_MALFORMED},
        {"trailing bytes", hex("55 1D 0E"), hex("04 01 AA 00"), ECPKI_E_MALFORMED},
    };
    for (const auto& c : refusals) {
        ecpki_text_line line{};
        char text[4] = "abc";
        size_t count = 99, used = 99;
        EXPECT_EQ(ecpki_extension_lines(c.oid.data(), c.oid.size(), c.value.data(), c.value.size(), &line, 1, &count,
                                        text, sizeof text, &used),
                  c.want)
            << c.what;
        // Unlike ECPKI_E_ROOM, which reports the needs, a refusal leaves count at its preset
        // value.
        EXPECT_EQ(count, 99u) << c.what;
        EXPECT_STREQ(text, "abc") << c.what;
    }

    // One line or one byte short: ECPKI_E_ROOM with the needs, nothing written.
    const Bytes oid = hex("55 1D 13"), value = hex("30 06 01 01 FF 02 01 00");
    size_t count = 0, used = 0;
    ASSERT_EQ(ecpki_extension_lines(oid.data(), oid.size(), value.data(), value.size(), nullptr, 0, &count, nullptr, 0,
                                    &used),
              ECPKI_E_ROOM);
    ASSERT_EQ(count, 2u);
    // Runs short in one respect at a time: first one line too few with exactly enough text, then
    // enough lines with one text byte too few.
    for (const auto& [lines_room, text_room] : {std::pair{count - 1, used}, std::pair{count, used - 1}}) {
        std::vector<ecpki_text_line> lines(lines_room + 1);
        // The buffer has guard areas, so the checks below catch a write past its end as well as
        // one inside it.
        Guarded text(text_room);
        size_t c2 = 0, u2 = 0;
        EXPECT_EQ(ecpki_extension_lines(oid.data(), oid.size(), value.data(), value.size(), lines.data(), lines_room,
                                        &c2, reinterpret_cast<char*>(text.data()), text.size(), &u2),
                  ECPKI_E_ROOM);
        // The full needs are reported even when part of the room was there, so a caller can
        // allocate from this answer and call again.
        EXPECT_EQ(c2, count);
        EXPECT_EQ(u2, used);
        EXPECT_TRUE(text.guards_intact());
        EXPECT_TRUE(text.untouched());
    }
    EXPECT_EQ(ecpki_extension_lines(nullptr, 0, value.data(), value.size(), nullptr, 0, &count, nullptr, 0, &used),
              ECPKI_E_ARGUMENT);
    // Null lines are accepted with a room of 0, as in the measuring call above, but not with a
    // room of 1.
    EXPECT_EQ(ecpki_extension_lines(oid.data(), oid.size(), value.data(), value.size(), nullptr, 1, &count, nullptr, 0,
                                    &used),
              ECPKI_E_ARGUMENT);
    EXPECT_STREQ(ecpki_extension_name(oid.data(), oid.size(), ECPKI_EXT_NAME_SHORT), "basicConstraints");
    // A form the library does not know gives null, the same answer as an identifier it does not
    // know.
    EXPECT_EQ(ecpki_extension_name(oid.data(), oid.size(), 2), nullptr);
    EXPECT_EQ(ecpki_extension_name(hex("2A 03").data(), 2, ECPKI_EXT_NAME_TITLE), nullptr);
}

// Every cut of every fixture value is refused, and every bent length is
// read within its bounds (the sanitizer build checks the reads).
TEST(ExtensionText, CutAndBentValuesAreRefusedWithinBounds) {
    std::vector<Extension> all = extensions_of(ecpki::test::read_file(make_cert(kSameForms)));
    // The extensions hold copies of their bytes, so those gathered from the first certificate do
    // not depend on its file or buffer.
    for (const Extension& e : extensions_of(ecpki::test::read_file(make_cert(kOwnForms)))) all.push_back(e);
    for (const Extension& e : all) {
        // Starts at the empty value and stops one octet short of the whole. A proper prefix of a
        // DER element is never complete, so ECPKI_E_MALFORMED is the one right answer.
        for (size_t n = 0; n < e.value.size(); ++n) {
            const Bytes cut(e.value.begin(), e.value.begin() + static_cast<long>(n));
            std::vector<Line> lines;
            EXPECT_EQ(decode(e.oid, cut, lines), ECPKI_E_MALFORMED) << title_of(e.oid) << " cut at " << n;
        }
        for (const auto& v : ecpki::test::hostile_length_variants(e.value)) {
            std::vector<Line> lines;
            const int r = decode(e.oid, v.der, lines);
            // A changed length can still leave a value that decodes, so success is allowed here;
            // any code other than these two fails.
            EXPECT_TRUE(r == ECPKI_OK || r == ECPKI_E_MALFORMED) << title_of(e.oid) << " " << v.what;
        }
    }
}

// The RFC 5280 extensions (and the PKIX information access ones).
bool rfc5280(const Bytes& oid) {
    // A three-octet identifier starting 55 1D is 2.5.29 with a last number below 128. The other
    // two are 1.3.6.1.5.5.7.1.1 and 1.3.6.1.5.5.7.1.11, authority and subject information access.
    return (oid.size() == 3 && oid[0] == 0x55 && oid[1] == 0x1D) || oid == hex("2B 06 01 05 05 07 01 01") ||
           oid == hex("2B 06 01 05 05 07 01 0B");
}

// The extensions whose lines are openssl's word for word; the others differ
// in names (RFC 4514 here), IPv6 form, or openssl's own slips (the CRL
// distribution point's "Reasons:" glued to the line before it).
const std::set<std::string> kComparable = {
    "X509v3 Basic Constraints",   "X509v3 Key Usage",           "X509v3 Subject Key Identifier",
    "X509v3 Certificate Policies", "X509v3 Policy Constraints", "X509v3 Inhibit Any Policy",
    "Authority Information Access", "Netscape Cert Type",        "X509v3 Private Key Usage Period"};

TEST(ExtensionText, EveryCertificateOfTheSystemStore) {
    std::string why;
    const std::vector<std::string> files = ecpki::test::system_store_certificates(why);
    if (files.empty()) GTEST_SKIP() << why;
    size_t decoded = 0;
    for (const std::string& f : files) {
        // A certificate longer than 16384 octets would fail the read below and so the test.
        // Reading starts at offset 0, so the first certificate in the file is taken.
        std::vector<uint8_t> der(16384);
        size_t offset = 0, len = 0;
        ASSERT_EQ(ecpki_pem_file_read_cert(f.c_str(), &offset, der.data(), der.size(), &len), ECPKI_OK) << f;
        // Cut to the length read, so that the DER walker sees the certificate and not the unused
        // zeros after it.
        der.resize(len);
        const auto blocks = openssl_blocks(f, "PEM");
        for (const Extension& e : extensions_of(der)) {
            std::vector<Line> lines;
            const int r = decode(e.oid, e.value, lines);
            // An unknown extension is passed over only outside the RFC 5280 set; within it, the
            // check below makes ECPKI_E_EXT_UNKNOWN a failure.
            if (!rfc5280(e.oid) && r == ECPKI_E_EXT_UNKNOWN) continue;
            ASSERT_EQ(r, ECPKI_OK) << f << " " << ecpki::test::to_hex(e.oid);
            ++decoded;
            const std::string title = title_of(e.oid);
            // Extensions outside the comparable set have still been decoded and counted; just the
            // comparison of their text is left out.
            if (kComparable.count(title) == 0 || blocks.count(title) == 0) continue;
            // openssl prints a display text's bytes as they are (a
            // BMPString's zero bytes end it); the fixtures check ours.
            std::vector<std::string> ours = render(lines), theirs = blocks.at(title);
            // Takes over openssl's line only where the label stands at the same column in both, so
            // a wrong indent or a missing line still shows in the comparison below.
            for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
                if (ours[i].find("Explicit Text: ") != std::string::npos && theirs[i].find("Explicit Text: ") == ours[i].find("Explicit Text: "))
                    ours[i] = theirs[i];
            EXPECT_EQ(ours, theirs) << f << " " << title;
        }
    }
    // Asks for more than one decoded extension per file on average, so the test cannot pass by
    // skipping nearly everything.
    EXPECT_GT(decoded, files.size());
}

}  // namespace
