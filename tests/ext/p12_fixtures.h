// SPDX-License-Identifier: Apache-2.0
// Keys, certificates and PKCS#12 files that the openssl tool makes at test
// time for the tests of the companion library's PKCS#12 reader and writer:
// an SM2 and a P-256 hierarchy of a root, two intermediate CAs and a user,
// with names beyond ASCII.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <string>
#include <vector>

#include "test_util.h"

namespace ecpki::test::p12 {

// ---- the files: keys and certificates made once per run

inline const char* const kUserName = "/O=Ünïcødé Prüfstelle/CN=Zoë 証明書";
// openssl writes a friendlyName as UCS-2, so no character beyond the BMP.
inline const char* const kFriendly = "Schlüssel 鍵";

struct Pki {
    std::string dir;
    std::string key_pem;             // the user's key, PEM
    Bytes key_der;                   // the same as `openssl ec -outform DER` writes it
    Bytes user_der;                  // the user's certificate
    std::vector<std::string> ca_pem; // CA certificates, issuer of the user's first
    std::vector<Bytes> ca_der;
};

inline std::string q(const std::string& s) { return "'" + s + "'"; }

inline void sh(const std::string& command) {
    std::string out;
    ASSERT_EQ(run(command + " 2>&1", &out), 0) << command << "\n" << out;
}

// A root CA, two intermediates below it and the user's certificate below
// the second, all on `curve` ("SM2" signs with SM3, "P-256" with SHA-256).
inline Pki make_pki(const std::string& curve) {
    Pki p;
    p.dir = temp_path("p12pki_" + std::string(curve == "SM2" ? "sm2" : "p256"));
    sh("mkdir -p " + p.dir);
    const std::string o = openssl(), md = curve == "SM2" ? "-sm3" : "-sha256";
    auto key = [&](const std::string& name) {
        sh(o + " genpkey -algorithm EC -pkeyopt ec_paramgen_curve:" + curve +
           " -pkeyopt ec_param_enc:named_curve -out " + p.dir + "/" + name + ".key");
    };
    const std::string ca_ext = p.dir + "/ca.ext", user_ext = p.dir + "/user.ext";
    sh("printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign,cRLSign\\n' > " + ca_ext);
    sh("printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature\\n' > " + user_ext);
    key("ca0");
    sh(o + " req -x509 -new -utf8 -key " + p.dir + "/ca0.key " + md + " -subj " + q("/O=Wurzel-CA Ö/CN=Root 根") +
       " -days 3650 -set_serial 1 -addext basicConstraints=critical,CA:TRUE -out " + p.dir + "/ca0.pem");
    auto issue = [&](const std::string& name, const std::string& issuer, const std::string& subject,
                     const std::string& ext, int serial) {
        key(name);
        sh(o + " req -new -utf8 -key " + p.dir + "/" + name + ".key " + md + " -subj " + q(subject) + " -out " +
           p.dir + "/" + name + ".csr");
        sh(o + " x509 -req -in " + p.dir + "/" + name + ".csr -CA " + p.dir + "/" + issuer + ".pem -CAkey " +
           p.dir + "/" + issuer + ".key " + md + " -set_serial " + std::to_string(serial) + " -days 365 -extfile " +
           ext + " -out " + p.dir + "/" + name + ".pem");
    };
    issue("ca1", "ca0", "/CN=Zwischen-CA 1 ä", ca_ext, 2);
    issue("ca2", "ca1", "/CN=Zwischen-CA 2 ß", ca_ext, 3);
    issue("user", "ca2", kUserName, user_ext, 4);
    p.key_pem = p.dir + "/user.key";
    sh(o + " ec -in " + p.key_pem + " -outform DER -out " + p.dir + "/user.key.der");
    p.key_der = read_file(p.dir + "/user.key.der");
    auto der_of = [&](const std::string& name) {
        sh(o + " x509 -in " + p.dir + "/" + name + ".pem -outform DER -out " + p.dir + "/" + name + ".der");
        return read_file(p.dir + "/" + name + ".der");
    };
    p.user_der = der_of("user");
    for (const char* ca : {"ca2", "ca1", "ca0"}) {
        p.ca_pem.push_back(p.dir + "/" + ca + ".pem");
        p.ca_der.push_back(der_of(ca));
    }
    return p;
}

inline const Pki& pki(const std::string& curve) {
    static std::map<std::string, Pki> made;
    auto it = made.find(curve);
    if (it == made.end()) it = made.emplace(curve, make_pki(curve)).first;
    return it->second;
}

// `openssl pkcs12 -export` with the user's key and certificate, the first
// `chain` CA certificates as -certfile, and the given options.
inline Bytes export_p12(const Pki& p, const std::string& options, size_t chain, const std::string& password) {
    const std::string out = temp_path("export.p12");
    std::string certfile;
    if (chain > 0) {
        certfile = temp_path("chain.pem");
        std::string cat = "cat";
        for (size_t i = 0; i < chain; ++i) cat += " " + p.ca_pem[i];
        sh(cat + " > " + certfile);
        certfile = " -certfile " + certfile;
    }
    sh(openssl() + " pkcs12 -export -inkey " + p.key_pem + " -in " + p.dir + "/user.pem" + certfile + " " + options +
       " -passout " + q("pass:" + password) + " -out " + out);
    return read_file(out);
}

inline Bytes sha1_of(const Bytes& b) {
    Bytes d(20);
    unsigned n = 0;
    EVP_Digest(b.data(), b.size(), d.data(), &n, EVP_sha1(), nullptr);
    return d;
}

}  // namespace ecpki::test::p12
