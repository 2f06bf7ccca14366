// SPDX-License-Identifier: Apache-2.0
// Issuing and checking certificates end to end on the software device: a
// self-signed CA and a user certificate under it on both curves, the checks
// on them, and the openssl tool as the peer that reads, verifies and issues.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ec_peer.h"
#include "ecpki.h"
#include "reference_pieces.h"
#include "test_util.h"
#include "x509_fixtures.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::hex;
using ecpki::test::openssl;
using ecpki::test::run;
using ecpki::test::temp_path;
using ecpki::test::x509_fixture;
using ecpki::test::reference::kTraceBuilt;

// Certificates the many-certificates interop test issues under one CA.
// Under qemu-arm (the armhf stage) 2000 take about 50 s; 500 still meet a
// short integer with a probability of about 98 %.
#if defined(__arm__)
constexpr int kManyCertificates = 500;
#else
// At about one short integer in 128 signatures, 2000 certificates meet some 16 of them, and a run
// without any is a matter of one in millions.
constexpr int kManyCertificates = 2000;
#endif

// Octets in one coordinate or one scalar. Selector 0 is SM2, any other value the 192-bit curve;
// the sizes of keys and raw signatures in these tests derive from it.
size_t width(int selector) { return selector == 0 ? 32 : 24; }

struct KeyPair {
    Bytes pub, d, der;  // X || Y, d, and the EC private key
};

// The generators write X, Y and d one after the other and return the total, 96 octets for SM2 and
// 72 for the 192-bit curve. The result is split at twice the width, while the encoder of the
// private key takes the three parts together as they came.
KeyPair generate(int selector) {
    Bytes bin(96);
    const int n = selector == 0 ? create_sm2key_bin(bin.data()) : create_ecc192key_bin(bin.data());
    EXPECT_EQ(n, static_cast<int>(3 * width(selector)));
    const size_t w = width(selector);
    KeyPair k{Bytes(bin.begin(), bin.begin() + static_cast<long>(2 * w)),
              Bytes(bin.begin() + static_cast<long>(2 * w), bin.begin() + static_cast<long>(3 * w)), Bytes(130)};
    uint32_t len = 0;
    EXPECT_EQ(ZEL_Create_PK_X509(bin.data(), static_cast<uint32_t>(n), selector, k.der.data(), &len), 1);
    k.der.resize(len);
    return k;
}

// Names differ in the common name alone. The expected openssl output below spells out the other
// four values, so a change here must be made there too.
Bytes name(const char* common_name) {
    Bytes out(300);
    uint32_t len = 0;
    EXPECT_EQ(Total_Name_Info_X509("ecpki", "CN", "Example Org", "Devices", common_name, out.data(), &len), 1);
    out.resize(len);
    return out;
}

// Both dates are repeated in the openssl text check. The openssl verify runs also need the current
// date to lie between them.
Bytes validity() {
    Bytes out(40);
    uint32_t len = 0;
    EXPECT_EQ(Time_Info_X509("20230101000000Z", "20491231235959Z", out.data(), &len), 1);
    out.resize(len);
    return out;
}

// Two text extensions, a comment and one under a private identifier; a CA
// also gets a basicConstraints extension made by hand.
Bytes extensions(bool ca) {
    Bytes exts;
    // Made by hand because Exten_Info_X509 wraps its value as a text string, and this one needs
    // the critical flag 01 01 FF and a nested sequence that says CA is TRUE. 5 + 3 + 7 octets give
    // the 0F.
    if (ca) exts = hex("30 0F 06 03 55 1D 13 01 01 FF 04 05 30 03 01 01 FF");
    for (const auto& [oid, value] : {std::pair{"2.16.840.1.113730.1.13", "issued by ecpki"},
                                     std::pair{"1.2.156.10197.6.1.4.2.1", "device-42"}}) {
        ExtenObj obj;
        EXPECT_EQ(Creat_Exten_Obj(&obj, oid, 0), 1);
        Bytes one(300);
        uint32_t len = 0;
        EXPECT_EQ(Exten_Info_X509(&obj, value, one.data(), &len), 1);
        // Extensions are joined end to end as plain DER; the list wrapper goes round all of them
        // once, after the loop.
        exts.insert(exts.end(), one.begin(), one.begin() + len);
    }
    Bytes out(600);
    uint32_t len = 0;
    EXPECT_EQ(Total_Exten_Info_X509(exts.data(), static_cast<uint32_t>(exts.size()), out.data(), &len), 1);
    out.resize(len);
    return out;
}

// Creates a certificate; its trace goes to standard output.
Bytes create(int selector, uint32_t serial, const Bytes& subject_pub, const Bytes& issuer, const Bytes& subject,
             const Bytes& signer_d, uint32_t signer_serial, const Bytes& v, const Bytes& e) {
    // signer_serial is the serial of the signing CA, not of the new certificate. It serves as the
    // signer's identity in the SM2 hash, so it has to match the CA certificate that the check is
    // later given.
    Bytes out(1200);
    uint32_t len = 0;
    EXPECT_EQ(ZEL_Create_X509(2, serial, subject_pub.data(), static_cast<uint32_t>(subject_pub.size()), issuer.data(),
                              static_cast<uint32_t>(issuer.size()), subject.data(),
                              static_cast<uint32_t>(subject.size()), e.data(), static_cast<uint32_t>(e.size()),
                              v.data(), static_cast<uint32_t>(v.size()), selector, signer_d.data(), signer_serial,
                              out.data(), &len),
              1);
    out.resize(len);
    return out;
}

Bytes issue(int selector, uint32_t serial, const Bytes& subject_pub, const Bytes& issuer, const Bytes& subject,
            const Bytes& signer_d, uint32_t signer_serial, bool ca) {
    // The capture keeps the trace out of the test output. gtest allows one stdout capture at a
    // time, so a caller that captures itself has to use create() instead.
    testing::internal::CaptureStdout();
    const Bytes out = create(selector, serial, subject_pub, issuer, subject, signer_d, signer_serial, validity(),
                             extensions(ca));
    const std::string trace = testing::internal::GetCapturedStdout();
    // rfind with position 0 tests for a prefix. The trace must start with the dump in a build that
    // has it and must not do so in a build without.
    EXPECT_EQ(trace.rfind("sign_data(", 0) == 0, kTraceBuilt) << trace;
    return out;
}

struct Pki {
    KeyPair ca_key, user_key;
    Bytes ca, user;
};

// Makes two fresh key pairs, so two calls give PKIs with equal names and serials but different
// keys. Several tests use that to show that a refusal comes from the key.
Pki make_pki(int selector, uint32_t ca_serial, uint32_t user_serial = 0x5001) {
    Pki p{generate(selector), generate(selector), {}, {}};
    const Bytes ca_name = name("Example CA"), user_name = name("device 42");
    // Self-signed: issuer and subject are the same name, and the CA's own d and serial do the
    // signing.
    p.ca = issue(selector, ca_serial, p.ca_key.pub, ca_name, ca_name, p.ca_key.d, ca_serial, true);
    // Signed with the CA's d under the CA's serial; user_serial appears just as the number of the
    // certificate itself.
    p.user = issue(selector, user_serial, p.user_key.pub, ca_name, user_name, p.ca_key.d, ca_serial, false);
    return p;
}

// 1 means the signature holds, -1 that a certificate could not be read and -2 that the signature
// is wrong. The order matters: the certificate to check comes first, its issuer second.
int check(const Bytes& user, const Bytes& ca, int selector) {
    return ZEL_Check_UserCert_by_CACert(user.data(), static_cast<uint32_t>(user.size()), ca.data(),
                                        static_cast<uint32_t>(ca.size()), selector);
}

int match(const Bytes& cert, const Bytes& key, int selector) {
    return ZEL_Match_Pub_Pri_key(cert.data(), static_cast<uint32_t>(cert.size()), key.data(),
                                 static_cast<uint32_t>(key.size()), selector);
}

// Reports differently from match(): 0 for a pair that belongs together and -1 for one that does
// not, and it takes no selector.
int key_check(const Bytes& cert, const Bytes& key) {
    return check_key(cert.data(), static_cast<uint32_t>(cert.size()), key.data(), static_cast<uint32_t>(key.size()));
}

// Tells an unreadable certificate from a readable one, which decides between -1 and -2 in the byte
// flip test.
bool parses(const Bytes& cert) {
    X509Fields fields = {};
    return UnPack_X509(cert.data(), static_cast<uint32_t>(cert.size()), fields) == 1;
}

TEST(EndToEnd, IssueAndCheckOnBothCurves) {
    for (int selector : {0, 1}) {
        SCOPED_TRACE(selector);
        const Pki p = make_pki(selector, 0x1234);
        const Pki other = make_pki(selector, 0x1234);
        EXPECT_EQ(check(p.user, p.ca, selector), 1);
        EXPECT_EQ(check(p.ca, p.ca, selector), 1);
        // The CA carries basicConstraints besides the two text extensions, hence 3 against 2.
        for (const auto& [cert, extension_count] : {std::pair{&p.ca, 3u}, std::pair{&p.user, 2u}}) {
            X509Fields fields = {};
            ASSERT_EQ(UnPack_X509(cert->data(), static_cast<uint32_t>(cert->size()), fields), 1);
            uint32_t count = 0;
            EXPECT_EQ(Get_Sets_Count_X509(fields, 7, &count), 1);
            EXPECT_EQ(count, extension_count);
            // Field 5 is a name, and name() puts five attributes into each.
            EXPECT_EQ(Get_Sets_Count_X509(fields, 5, &count), 1);
            EXPECT_EQ(count, 5u);
        }
        // other.ca has the same name and serial as the real issuer, so the key is what makes this
        // fail.
        EXPECT_EQ(check(p.user, other.ca, selector), -2);

        EXPECT_EQ(match(p.user, p.user_key.der, selector), 1);
        EXPECT_EQ(match(p.user, other.user_key.der, selector), -2);
        EXPECT_EQ(key_check(p.user, p.user_key.der), 0);
        EXPECT_EQ(key_check(p.user, other.user_key.der), -1);
        EXPECT_EQ(key_check(p.user, p.ca_key.der), -1);
    }
}

TEST(EndToEnd, AnyFlippedByteOfTheSignedPartFailsTheCheck) {
    for (int selector : {0, 1}) {
        SCOPED_TRACE(selector);
        const Pki p = make_pki(selector, 0x1234);
        CheckFields parts = {};
        ASSERT_EQ(UnPack_CHECK_X509(p.user.data(), static_cast<uint32_t>(p.user.size()), parts), 1);
        // parts[0] is the signed part, given as a pointer into p.user. Turned into an offset, it
        // applies equally to the copies made in the loop.
        const size_t begin = static_cast<size_t>(parts[0].start - p.user.data());
        size_t rejected = 0;
        for (size_t i = begin; i < begin + parts[0].length; ++i) {
            Bytes flipped = p.user;
            flipped[i] ^= 0x01;
            const int r = check(flipped, p.ca, selector);
            // A flip in a length octet can make the certificate unreadable,
            // which is the parse failure; every other flip is a bad signature.
            EXPECT_EQ(r, parses(flipped) ? -2 : -1) << i;
            rejected += r == -2;
        }
        // Keeps the loop from passing on parse failures alone: more than three quarters of the
        // flips must get as far as the signature and fail there.
        EXPECT_GT(rejected, parts[0].length * 3 / 4);
    }
}

TEST(EndToEnd, CertificateSignedElsewhereInThreeCalls) {
    for (int selector : {0, 1}) {
        SCOPED_TRACE(selector);
        const Pki p = make_pki(selector, 0x1234);
        const Bytes issuer = name("Example CA"), subject = name("signed elsewhere"), v = validity(),
                    e = extensions(false);
        Bytes tbs(1100);
        uint32_t tbs_len = 0;
        // First call: it builds the part to be signed and needs no private key.
        ASSERT_EQ(ZEL_Create_SignData_X509(2, 77, p.user_key.pub.data(), static_cast<uint32_t>(p.user_key.pub.size()),
                                           issuer.data(), static_cast<uint32_t>(issuer.size()), subject.data(),
                                           static_cast<uint32_t>(subject.size()), e.data(),
                                           static_cast<uint32_t>(e.size()), v.data(), static_cast<uint32_t>(v.size()),
                                           selector, tbs.data(), &tbs_len),
                  1);
        tbs.resize(tbs_len);
        // The signer outside the library has to use the same identity as the check, the CA serial
        // 0x1234 as the octets 12 34. Its result is r and s at full width, 64 or 48 octets.
        const Bytes raw = ecpki::test::peer_sign(selector, p.ca_key.pub, p.ca_key.d, tbs, hex("12 34"));
        ASSERT_EQ(raw.size(), 2 * width(selector));
        Bytes sig(100), cert(1300);
        uint32_t sig_len = 0, cert_len = 0;
        // Second call: turns the raw r and s into the encoded signature that the third call joins
        // to the signed part. tbs must not change after it was signed.
        ASSERT_EQ(ZEL_Create_SignValue_X509(raw.data(), static_cast<uint32_t>(raw.size()), sig.data(), &sig_len,
                                            selector),
                  1);
        ASSERT_EQ(ZEL_Create_Com_X509(tbs.data(), tbs_len, sig.data(), sig_len, cert.data(), &cert_len), 1);
        cert.resize(cert_len);
        EXPECT_EQ(check(cert, p.ca, selector), 1);
    }
}

TEST(EndToEnd, CaSerialsOnBothSidesOfTheSignBit) {
    // As a DER integer 0x1234 starts with a clear top bit, while 200 = C8 hex, 0x8000 and
    // 0x80000000 need a leading zero octet, as in 02 02 00 C8. Issuing and checking must draw the
    // same signer identity from either form.
    for (uint32_t serial : {0x1234u, 200u, 0x8000u, 0x80000000u}) {
        const Pki p = make_pki(0, serial);
        EXPECT_EQ(check(p.user, p.ca, 0), 1) << serial;
        EXPECT_EQ(check(p.ca, p.ca, 0), 1) << serial;
    }
}

// The certificate with its signature as the library encodes it now: the
// same r and s, through the getter and the three-call form.
Bytes reencoded(const Bytes& cert, int selector) {
    X509Fields fields = {};
    EXPECT_EQ(UnPack_X509(cert.data(), static_cast<uint32_t>(cert.size()), fields), 1);
    unsigned char raw[130];
    uint32_t raw_len = 0;
    unsigned char tag = 0;
    // The getter gives r and s at fixed width, so raw_len is 64 or 48 however the integers were
    // encoded in the certificate.
    EXPECT_EQ(GetsignatureValue_X509(fields, raw, &raw_len, &tag), 1);
    EXPECT_EQ(raw_len, 2 * width(selector));
    CheckFields parts = {};
    EXPECT_EQ(UnPack_CHECK_X509(cert.data(), static_cast<uint32_t>(cert.size()), parts), 1);
    Bytes sig(100), out(1300);
    uint32_t sig_len = 0, out_len = 0;
    EXPECT_EQ(ZEL_Create_SignValue_X509(raw, raw_len, sig.data(), &sig_len, selector), 1);
    // The signed part is taken octet for octet from the old certificate. The old signature covers
    // exactly those octets, so rebuilding them from the fields could break it.
    EXPECT_EQ(ZEL_Create_Com_X509(parts[0].start, parts[0].length, sig.data(), sig_len, out.data(), &out_len), 1);
    out.resize(out_len);
    return out;
}

// Certificates issued before signatures were written minimal: r (SM2) or s
// (ECC-192) at full width with a leading zero octet. Our checks still take
// them, and the same signature re-encoded as it is written now.
TEST(EndToEnd, CertificatesIssuedWithFullWidthIntegersStillCheck) {
    for (const auto& [selector, prefix] : {std::pair{0, "legacy_sm2"}, std::pair{1, "legacy_ecc192"}}) {
        SCOPED_TRACE(prefix);
        const Bytes ca = x509_fixture(std::string(prefix) + "_ca.der");
        const Bytes user = x509_fixture(std::string(prefix) + "_user.der");
        EXPECT_EQ(check(user, ca, selector), 1);
        EXPECT_EQ(check(ca, ca, selector), 1);
        const Bytes minimal = reencoded(user, selector);
        // The difference is exactly one octet, so the lengths around the integer must not have
        // lost an octet of their own.
        EXPECT_EQ(minimal.size() + 1, user.size());  // the zero octet gone
        EXPECT_EQ(check(minimal, ca, selector), 1);

        Bytes tampered = user;
        // The signature ends the certificate, so the third octet from the end lies in the value of
        // s. The structure stays readable and the result is -2, not -1.
        tampered[tampered.size() - 3] ^= 0x01;
        EXPECT_EQ(check(tampered, ca, selector), -2);
    }
}

// The openssl tool as the peer. Files go through our own PEM writer.
class OpensslPeer : public testing::Test {
protected:
    // Without a key the writer gets a null pointer and length 0, and the file holds the
    // certificate alone. Some commands below use two such files at once, so temp_path must give a
    // new name on each call.
    static std::string pem_file(const Bytes& cert, const Bytes& key = {}) {
        const std::string path = temp_path("peer") + ".pem";
        EXPECT_EQ(Write_Cert_Key_Pem(path.c_str(), cert.data(), static_cast<uint32_t>(cert.size()),
                                     key.empty() ? nullptr : key.data(), static_cast<uint32_t>(key.size())),
                  0);
        return path;
    }
    static std::string der_file(const Bytes& cert) {
        const std::string path = temp_path("peer") + ".der";
        ecpki::test::write_file(path, cert);
        return path;
    }
    // The hexdistid option takes whole octets, so an odd number of digits gets a zero in front:
    // 0x1234 gives 1234, 200 gives C8, and 5 would give 05.
    static std::string hex_id(uint32_t serial) {
        char buf[16];
        snprintf(buf, sizeof buf, "%X", serial);
        std::string s = buf;
        return s.size() % 2 ? "0" + s : s;
    }
};

TEST_F(OpensslPeer, ReadsOurCertificates) {
    const Pki p = make_pki(0, 0x1234);
    for (const auto& [cert, subject] : {std::pair{&p.ca, "CN = Example CA"}, std::pair{&p.user, "CN = device 42"}}) {
        std::string text;
        ASSERT_EQ(run(openssl() + " x509 -inform DER -noout -text -in " + der_file(*cert) + " 2>&1", &text), 0) << text;
        EXPECT_NE(text.find("Subject: DC = ecpki, C = CN, O = Example Org, OU = Devices, " + std::string(subject)),
                  std::string::npos)
            << text;
        // The comment extension shows up under the name openssl has for its identifier, the
        // private one as bare dotted numbers.
        for (const char* want : {"Issuer: DC = ecpki, C = CN, O = Example Org, OU = Devices, CN = Example CA",
                                 "Not Before: Jan  1 00:00:00 2023 GMT",
                                 "Not After : Dec 31 23:59:59 2049 GMT", "Netscape Comment", "issued by ecpki",
                                 "1.2.156.10197.6.1.4.2.1", "device-42", "SM2-with-SM3", "Serial Number"})
            EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    }
}

TEST_F(OpensslPeer, VerifiesWhatWeIssue) {
    // One serial whose identity is two octets, and one whose identity is the single octet C8 with
    // the top bit set.
    for (uint32_t serial : {0x1234u, 200u}) {
        const Pki p = make_pki(0, serial);
        std::string out;
        // The signer's identity goes into the SM2 digest, so openssl has to be told the CA serial.
        // With another identity it would compute another digest and refuse a good signature.
        const std::string cmd = openssl() + " verify -CAfile " + pem_file(p.ca) + " -vfyopt hexdistid:" +
                                hex_id(serial) + " " + pem_file(p.user) + " 2>&1";
        EXPECT_EQ(run(cmd, &out), 0) << out;
        EXPECT_NE(out.find(": OK"), std::string::npos) << out;
    }
}

// Every certificate issued is DER that a strict verifier takes, with no
// retry: about one signature in 128 has an integer with a leading zero
// octet, which must be written minimal. One openssl run verifies them all;
// our own check reads each too.
TEST_F(OpensslPeer, VerifiesEveryOneOfManyCertificatesWeIssue) {
    const int count = kManyCertificates;
    const uint32_t ca_serial = 0x1234;
    const KeyPair ca_key = generate(0), user_key = generate(0);
    // Names, validity and extensions are built once and shared. The certificates differ in their
    // serials, 0x10000 + i, and in their signatures.
    const Bytes ca_name = name("Example CA"), user_name = name("device 42"), v = validity(), user_ext = extensions(false);
    const std::string dir = temp_path("many");
    std::filesystem::create_directories(dir);

    // One capture spans the whole batch, which is why create() is called directly: issue() would
    // try to open a second one.
    testing::internal::CaptureStdout();
    const Bytes ca = create(0, ca_serial, ca_key.pub, ca_name, ca_name, ca_key.d, ca_serial, v, extensions(true));
    std::vector<Bytes> users;
    for (int i = 0; i < count; ++i)
        users.push_back(create(0, 0x10000 + static_cast<uint32_t>(i), user_key.pub, ca_name, user_name, ca_key.d,
                               ca_serial, v, user_ext));
    const std::string trace = testing::internal::GetCapturedStdout();
    size_t dumps = 0;
    for (size_t at = trace.find("sign_data("); at != std::string::npos; at = trace.find("sign_data(", at + 1)) ++dumps;
    // One dump for each user certificate and one for the CA, or none at all in a build without the
    // trace.
    EXPECT_EQ(dumps, kTraceBuilt ? static_cast<size_t>(count) + 1 : 0u);

    int passed_our_check = 0;
    for (int i = 0; i < count; ++i) {
        passed_our_check += check(users[static_cast<size_t>(i)], ca, 0) == 1;
        // DER files: the tool reads them as they are.
        char file[32];
        // Five digits are enough for the counts above and keep the names in order; the u prefix is
        // what the pattern in the command picks up.
        snprintf(file, sizeof file, "/u%05d.der", i);
        ecpki::test::write_file(dir + file, users[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(passed_our_check, count);

    std::string out;
    // Changing into the directory lets the shell expand u*.der to short names, which keeps a
    // command line with 2000 files small. The path of the CA file must then be absolute, or
    // openssl would not find it.
    const std::string cmd = "cd " + dir + " && " + openssl() + " verify -CAfile " + pem_file(ca) +
                            " -vfyopt hexdistid:" + hex_id(ca_serial) + " u*.der 2>&1";
    EXPECT_EQ(run(cmd, &out), 0) << out.substr(0, 2000);
    // The exit status says that nothing failed; the count of OK results shows that openssl saw
    // every file.
    size_t ok = 0;
    for (size_t at = out.find(": OK\n"); at != std::string::npos; at = out.find(": OK\n", at + 1)) ++ok;
    EXPECT_EQ(ok, static_cast<size_t>(count));
    std::filesystem::remove_all(dir);
}

// What the tool made of a certificate issued with a full-width integer, and
// of the same signature written minimal.
TEST_F(OpensslPeer, RefusesTheOldFullWidthFormAndTakesItMinimal) {
    const std::string ca = pem_file(x509_fixture("legacy_sm2_ca.der"));
    const Bytes user = x509_fixture("legacy_sm2_user.der");
    const std::string verify = openssl() + " verify -CAfile " + ca + " -vfyopt hexdistid:1234 ";
    std::string out;
    // The tool refuses the same certificate that our own check accepts, and the message ties the
    // refusal to the signature, not to a missing issuer or a date.
    EXPECT_NE(run(verify + pem_file(user) + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("certificate signature failure"), std::string::npos) << out;
    // Same signed part, same r and s: the encoding of the integer is the one thing that changed,
    // and now it passes.
    EXPECT_EQ(run(verify + pem_file(reencoded(user, 0)) + " 2>&1", &out), 0) << out;
}

TEST_F(OpensslPeer, LoadsOurPemFileOfCertificateAndKey) {
    const Pki p = make_pki(0, 0x1234);
    const std::string path = pem_file(p.user, p.user_key.der);
    // Each command prints a public key, one taken from the certificate and one worked out from the
    // private key. Equal text means that both parts of the file were read and belong together.
    std::string from_cert, from_key;
    ASSERT_EQ(run(openssl() + " x509 -in " + path + " -noout -pubkey 2>&1", &from_cert), 0) << from_cert;
    ASSERT_EQ(run(openssl() + " pkey -in " + path + " -pubout 2>&1", &from_key), 0) << from_key;
    // Rules out two outputs that are equal because neither holds a key.
    EXPECT_NE(from_cert.find("BEGIN PUBLIC KEY"), std::string::npos);
    EXPECT_EQ(from_cert, from_key);
}

TEST_F(OpensslPeer, CertificateTheToolIssuesUnderOurCaPassesOurCheck) {
    const uint32_t ca_serial = 0x1234;
    const Pki p = make_pki(0, ca_serial);
    // Certificate and key share one file, so the same path serves for both -CA and -CAkey below.
    const std::string ca_pem = pem_file(p.ca, p.ca_key.der);
    const std::string dir = temp_path("req");
    std::filesystem::create_directories(dir);
    ecpki::test::write_file(dir + "/ext.cnf", Bytes{'b', 'a', 's', 'i', 'c', 'C', 'o', 'n', 's', 't', 'r', 'a', 'i', 'n',
                                                    't', 's', '=', 'C', 'A', ':', 'F', 'A', 'L', 'S', 'E', '\n'});
    std::string out;
    // Three steps joined by &&, so a failure stops the chain: make a key, make a request, then
    // issue from it with the CA. The signing option carries the CA serial as identity, since our
    // check takes it from the CA certificate.
    const std::string cmds =
        openssl() + " genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out " + dir + "/u.key && " + openssl() +
        " req -new -key " + dir + "/u.key -subj /CN=peer -sm3 -out " + dir + "/u.csr && " + openssl() +
        " x509 -req -in " + dir + "/u.csr -CA " + ca_pem + " -CAkey " + ca_pem + " -sm3 -sigopt hexdistid:" +
        hex_id(ca_serial) + " -set_serial 77 -extfile " + dir + "/ext.cnf -days 30 -outform DER -out " + dir +
        "/u.der 2>&1";
    // An assertion, because without a successful run there is no u.der to read.
    ASSERT_EQ(run(cmds, &out), 0) << out;
    const Bytes theirs = ecpki::test::read_file(dir + "/u.der");
    EXPECT_EQ(check(theirs, p.ca, 0), 1);
    // A fresh CA with equal name and serial but another key gives -2, so the acceptance above did
    // rest on the signature.
    EXPECT_EQ(check(theirs, make_pki(0, ca_serial).ca, 0), -2);
}

}  // namespace
