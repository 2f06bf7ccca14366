// SPDX-License-Identifier: Apache-2.0
// What a device maker needs today's peers to accept: an SM2 CA and a TLS
// server certificate issued under it, built with the companion library's
// names, extensions and validity and signed through the core's
// ZEL_Create_X509 on the software device, pass the openssl tool's strict
// verification for a TLS server, and the tool shows every extension and the
// UTF-8 subject as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecpki.h"
#include "ecpki_ext.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::openssl;
using ecpki::test::run;
using ecpki::test::temp_path;

constexpr uint32_t kCaSerial = 0x1001, kServerSerial = 0x2002;

struct Key {
    Bytes pub, d;
};

Key generate() {
    Bytes bin(96);
    EXPECT_EQ(create_sm2key_bin(bin.data()), 96);
    return {Bytes(bin.begin(), bin.begin() + 64), Bytes(bin.begin() + 64, bin.end())};
}

template <class F>
Bytes out_of(F f) {
    size_t need = 0;
    EXPECT_EQ(f(nullptr, 0, &need), ECPKI_E_ROOM);
    Bytes out(need);
    size_t len = 0;
    EXPECT_EQ(f(out.data(), out.size(), &len), ECPKI_OK);
    return out;
}

Bytes name(const char* text) {
    return out_of([&](auto o, auto c, auto l) { return ecpki_name_encode_text(text, ECPKI_NAME_ORDER_WRITTEN, o, c, l); });
}

Bytes join(const std::vector<Bytes>& exts) {
    Bytes all;
    for (const Bytes& e : exts) all.insert(all.end(), e.begin(), e.end());
    return out_of([&](auto o, auto c, auto l) { return ecpki_extensions_join(all.data(), all.size(), o, c, l); });
}

Bytes issue(uint32_t serial, const Bytes& subject_pub, const Bytes& issuer, const Bytes& subject, const Bytes& exts,
            const Bytes& validity, const Bytes& signer_d) {
    Bytes cert(1200);
    uint32_t len = 0;
    testing::internal::CaptureStdout();  // the core's sign_data trace
    const int r = ZEL_Create_X509(2, serial, subject_pub.data(), 64, issuer.data(), static_cast<uint32_t>(issuer.size()),
                                  subject.data(), static_cast<uint32_t>(subject.size()), exts.data(),
                                  static_cast<uint32_t>(exts.size()), validity.data(),
                                  static_cast<uint32_t>(validity.size()), 0, signer_d.data(), kCaSerial, cert.data(),
                                  &len);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 1);
    cert.resize(len);
    return cert;
}

std::string pem_file(const Bytes& cert) {
    const std::string path = temp_path("strict") + ".pem";
    EXPECT_EQ(Write_Cert_Key_Pem(path.c_str(), cert.data(), static_cast<uint32_t>(cert.size()), nullptr, 0), 0);
    return path;
}

std::string colon_hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        snprintf(buf, sizeof buf, i ? ":%02X" : "%02X", b[i]);
        s += buf;
    }
    return s;
}

struct Pki {
    Key ca_key, server_key;
    Bytes ca, server;
};

struct Options {
    bool ca_ski = true;
    const char* const* purposes = nullptr;
    size_t purpose_count = 0;
};

const char* const kTlsPurposes[] = {"serverAuth", "clientAuth"};

Pki make_pki(const Options& opt = {}) {
    Pki p{generate(), generate(), {}, {}};
    const Bytes ca_name = name("C=CN,O=Example Devices,CN=Example Root CA");
    const Bytes ca_validity = out_of([&](auto o, auto c, auto l) { return ecpki_validity(1735689600, 2871763199, o, c, l); });  // 2025 to 2060
    std::vector<Bytes> ca_exts = {
        out_of([](auto o, auto c, auto l) { return ecpki_ext_basic_constraints(1, 1, 0, o, c, l); }),
        out_of([](auto o, auto c, auto l) {
            return ecpki_ext_key_usage(1, ECPKI_KU_KEY_CERT_SIGN | ECPKI_KU_CRL_SIGN, o, c, l);
        }),
        out_of([&](auto o, auto c, auto l) {
            return ecpki_ext_authority_key_id_from_key(p.ca_key.pub.data(), 64, o, c, l);
        })};
    if (opt.ca_ski)
        ca_exts.push_back(
            out_of([&](auto o, auto c, auto l) { return ecpki_ext_subject_key_id(p.ca_key.pub.data(), 64, o, c, l); }));
    p.ca = issue(kCaSerial, p.ca_key.pub, ca_name, ca_name, join(ca_exts), ca_validity, p.ca_key.d);

    const ecpki_alt_name alt[] = {{ECPKI_SAN_DNS, "device01.example.com"},
                                  {ECPKI_SAN_IP, "192.0.2.10"},
                                  {ECPKI_SAN_IP, "2001:db8::10"}};
    const char* const* purposes = opt.purposes != nullptr ? opt.purposes : kTlsPurposes;
    const size_t purpose_count = opt.purposes != nullptr ? opt.purpose_count : 2;
    const Bytes server_exts = join({
        out_of([](auto o, auto c, auto l) { return ecpki_ext_basic_constraints(1, 0, -1, o, c, l); }),
        out_of([](auto o, auto c, auto l) {
            return ecpki_ext_key_usage(1, ECPKI_KU_DIGITAL_SIGNATURE | ECPKI_KU_KEY_AGREEMENT, o, c, l);
        }),
        out_of([&](auto o, auto c, auto l) {
            return ecpki_ext_extended_key_usage(0, purposes, purpose_count, o, c, l);
        }),
        out_of([&](auto o, auto c, auto l) { return ecpki_ext_subject_alt_name(0, alt, 3, o, c, l); }),
        out_of([&](auto o, auto c, auto l) { return ecpki_ext_subject_key_id(p.server_key.pub.data(), 64, o, c, l); }),
        out_of([&](auto o, auto c, auto l) { return ecpki_ext_authority_key_id(p.ca.data(), p.ca.size(), o, c, l); }),
    });
    // Into 2051: notAfter is a GeneralizedTime.
    const Bytes server_validity = out_of([&](auto o, auto c, auto l) {
        return ecpki_validity_text("20250101000000Z", "20510101000000Z", o, c, l);
    });
    p.server = issue(kServerSerial, p.server_key.pub, ca_name, name("C=CN,O=Example Devices,CN=设备01"), server_exts,
                     server_validity, p.ca_key.d);
    return p;
}

int verify(const Pki& p, bool strict, const char* distid, std::string& out) {
    const std::string cmd = openssl() + " verify" + (strict ? " -x509_strict" : "") +
                            " -purpose sslserver -vfyopt hexdistid:" + distid + " -CAfile " + pem_file(p.ca) + " " +
                            pem_file(p.server) + " 2>&1";
    return run(cmd, &out);
}

TEST(OpensslStrict, CaAndTlsServerCertificatePassStrictVerification) {
    const Pki p = make_pki();
    std::string out;
    EXPECT_EQ(verify(p, true, "1001", out), 0) << out;
    EXPECT_NE(out.find(": OK"), std::string::npos) << out;
    // The core's own check and parser take them as they are.
    EXPECT_EQ(ZEL_Check_UserCert_by_CACert(p.server.data(), static_cast<uint32_t>(p.server.size()), p.ca.data(),
                                           static_cast<uint32_t>(p.ca.size()), 0),
              1);
    X509Fields fields = {};
    ASSERT_EQ(UnPack_X509(p.server.data(), static_cast<uint32_t>(p.server.size()), fields), 1);
    unsigned char type[16], value[64], type_tag = 0, value_tag = 0;
    uint32_t type_len = 0, value_len = 0;
    ASSERT_EQ(GetName_Sets_TypeAndValue_X509(fields, 5, 2, type, &type_len, &type_tag, value, &value_len, &value_tag), 1);
    EXPECT_EQ(value_tag, 0x0C);  // UTF8String
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value), value_len), "设备01");
    uint32_t count = 0;
    ASSERT_EQ(Get_Sets_Count_X509(fields, 7, &count), 1);
    EXPECT_EQ(count, 6u);
}

TEST(OpensslStrict, TheToolShowsEveryExtensionAndTheUtf8Subject) {
    const Pki p = make_pki();
    std::string ca_text, text;
    ASSERT_EQ(run(openssl() + " x509 -noout -text -nameopt utf8 -in " + pem_file(p.ca) + " 2>&1", &ca_text), 0);
    ASSERT_EQ(run(openssl() + " x509 -noout -text -nameopt utf8 -in " + pem_file(p.server) + " 2>&1", &text), 0);
    unsigned char ca_id[20], server_id[20];
    ASSERT_EQ(ecpki_key_identifier(p.ca_key.pub.data(), 64, ca_id), ECPKI_OK);
    ASSERT_EQ(ecpki_key_identifier(p.server_key.pub.data(), 64, server_id), ECPKI_OK);
    const std::string ca_kid = colon_hex(Bytes(ca_id, ca_id + 20)), server_kid = colon_hex(Bytes(server_id, server_id + 20));
    for (const std::string& want : {
             std::string("Subject: C=CN, O=Example Devices, CN=设备01"),
             std::string("Issuer: C=CN, O=Example Devices, CN=Example Root CA"),
             std::string("Not After : Jan  1 00:00:00 2051 GMT"),
             std::string("X509v3 Basic Constraints: critical\n                CA:FALSE"),
             std::string("X509v3 Key Usage: critical\n                Digital Signature, Key Agreement"),
             std::string("X509v3 Extended Key Usage: \n                TLS Web Server Authentication, TLS Web Client "
                         "Authentication"),
             std::string("X509v3 Subject Alternative Name: \n                DNS:device01.example.com, IP "
                         "Address:192.0.2.10, IP Address:2001:DB8:0:0:0:0:0:10"),
             "X509v3 Subject Key Identifier: \n                " + server_kid,
             "X509v3 Authority Key Identifier: \n                " + ca_kid,
         })
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    for (const std::string& want : {
             std::string("Subject: C=CN, O=Example Devices, CN=Example Root CA"),
             std::string("Not After : Dec 31 23:59:59 2060 GMT"),
             std::string("X509v3 Basic Constraints: critical\n                CA:TRUE, pathlen:0"),
             std::string("X509v3 Key Usage: critical\n                Certificate Sign, CRL Sign"),
             "X509v3 Subject Key Identifier: \n                " + ca_kid,
             "X509v3 Authority Key Identifier: \n                " + ca_kid,
         })
        EXPECT_NE(ca_text.find(want), std::string::npos) << want << "\n" << ca_text;
}

// The verification above is live: each of these is refused.
TEST(OpensslStrict, WhatStrictVerificationRefuses) {
    std::string out;
    const Pki plain = make_pki();
    EXPECT_NE(verify(plain, true, "2002", out), 0) << "the wrong SM2 ID\n" << out;

    Options no_ski;
    no_ski.ca_ski = false;
    const Pki without = make_pki(no_ski);
    EXPECT_NE(verify(without, true, "1001", out), 0) << "a CA without subjectKeyIdentifier\n" << out;
    EXPECT_NE(out.find("Subject Key Identifier"), std::string::npos) << out;
    EXPECT_EQ(verify(without, false, "1001", out), 0) << "the same without -x509_strict\n" << out;

    const char* const client_only[] = {"clientAuth"};
    Options client;
    client.purposes = client_only;
    client.purpose_count = 1;
    const Pki wrong_purpose = make_pki(client);
    EXPECT_NE(verify(wrong_purpose, true, "1001", out), 0) << "a client-only certificate\n" << out;
    EXPECT_NE(out.find("unsuitable certificate purpose"), std::string::npos) << out;
}

}  // namespace
