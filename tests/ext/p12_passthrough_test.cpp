// SPDX-License-Identifier: Apache-2.0
// Keys of other algorithms through the PKCS#12 reader and writer: files
// that openssl makes with P-256, P-384, RSA-2048 and Ed25519 keys and a
// chain read back to the bytes openssl was given, the modern writer's
// files opened by openssl without -legacy, and the pairing of a key with
// its certificate where it can be proved and where only a localKeyID can.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ecpki_ext.h"
#include "test_util.h"

namespace ecpki::test {
namespace {

void sh(const std::string& command) {
    std::string out;
    ASSERT_EQ(run(command + " 2>&1", &out), 0) << command << "\n" << out;
}

struct Algorithm {
    const char* label;
    const char* genpkey;  // arguments of openssl genpkey
    const char* name;     // as the library names it
    const char* curve;
    uint32_t bits;
    bool ec_form;         // handed back in the RFC 5915 form too
    bool by_id;           // paired by localKeyID alone (no public key in the PKCS#8)
};

const Algorithm kAlgorithms[] = {
    {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", "EC", "P-256", 256, true, false},
    {"p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", "EC", "P-384", 384, true, false},
    {"rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", "RSA", "", 2048, false, false},
    {"ed25519", "-algorithm ED25519", "Ed25519", "", 0, false, true},
};

// A root, an intermediate and a user, all of one algorithm; the user's key
// as PKCS#8 DER (`openssl pkcs8 -topk8 -nocrypt`: `openssl pkey -outform DER`
// writes the traditional forms of EC and RSA keys).
struct Set {
    std::string dir, user_key, user_pem, chain_pem;
    Bytes key_pkcs8, user, inter, root;
};

const Set& set_of(const Algorithm& a) {
    static std::map<std::string, Set> sets;
    auto found = sets.find(a.label);
    if (found != sets.end()) return found->second;
    Set s;
    s.dir = temp_path(std::string("pass_") + a.label);
    const std::string o = openssl(), d = s.dir + "/";
    sh("mkdir -p " + s.dir);
    for (const char* name : {"root", "inter", "user"}) sh(o + " genpkey " + a.genpkey + " -out " + d + name + ".key");
    sh("printf 'basicConstraints=critical,CA:TRUE\\n' > " + d + "ca.ext");
    sh(o + " req -x509 -new -key " + d + "root.key -subj /CN=root -days 30 -out " + d + "root.pem");
    auto issue = [&](const std::string& name, const std::string& issuer, const char* ext) {
        sh(o + " req -new -key " + d + name + ".key -subj /CN=" + name + " -out " + d + name + ".csr");
        sh(o + " x509 -req -in " + d + name + ".csr -CA " + d + issuer + ".pem -CAkey " + d + issuer +
           ".key -set_serial 7 -days 30" + (ext ? std::string(" -extfile ") + d + ext : "") + " -out " + d + name +
           ".pem");
    };
    issue("inter", "root", "ca.ext");
    issue("user", "inter", nullptr);
    sh("cat " + d + "inter.pem " + d + "root.pem > " + d + "chain.pem");
    sh(o + " pkcs8 -topk8 -nocrypt -in " + d + "user.key -outform DER -out " + d + "user.p8");
    for (const char* name : {"user", "inter", "root"})
        sh(o + " x509 -in " + d + name + ".pem -outform DER -out " + d + name + ".der");
    s.user_key = d + "user.key";
    s.user_pem = d + "user.pem";
    s.chain_pem = d + "chain.pem";
    s.key_pkcs8 = read_file(d + "user.p8");
    s.user = read_file(d + "user.der");
    s.inter = read_file(d + "inter.der");
    s.root = read_file(d + "root.der");
    return sets.emplace(a.label, s).first->second;
}

Bytes bytes_of(const unsigned char* p, size_t n) { return p == nullptr ? Bytes() : Bytes(p, p + n); }

struct Read {
    int result = 0;
    Bytes area;
    ecpki_p12_contents contents{};
};

Read read(const Bytes& file, const char* password) {
    Read r;
    r.area.resize(ECPKI_P12_READ_ROOM(file.size()));
    size_t len = 0;
    r.result = ecpki_p12_read(file.data(), file.size(), password, r.area.data(), r.area.size(), &len, &r.contents);
    return r;
}

// What openssl makes of a PKCS#12 file: its key (as PKCS#8 DER) and its
// certificates, read without -legacy.
struct Opened {
    Bytes key;
    std::vector<Bytes> certs;  // in file order
};

Opened open_with_openssl(const Bytes& file, const std::string& stem) {
    Opened o;
    const std::string p12 = temp_path(stem + ".p12"), pem = temp_path(stem + ".pem"), key = temp_path(stem + ".p8");
    write_file(p12, file);
    std::string out;
    EXPECT_EQ(run(openssl() + " pkcs12 -in " + p12 + " -passin pass:pw -nodes -out " + pem + " 2>&1", &out), 0) << out;
    EXPECT_EQ(run(openssl() + " pkcs8 -topk8 -nocrypt -in " + pem + " -outform DER -out " + key + " 2>&1", &out), 0) << out;
    o.key = read_file(key);
    for (int i = 0;; ++i) {
        const std::string der = temp_path(stem + std::to_string(i) + ".der");
        // The i-th certificate block of the PEM, as DER.
        const std::string cmd = "awk -v n=" + std::to_string(i) +
                                " '/BEGIN CERTIFICATE/{c++} c==n+1{print} /END CERTIFICATE/ && c==n+1{exit}' " + pem +
                                " | " + openssl() + " x509 -outform DER -out " + der + " 2>/dev/null";
        if (run(cmd) != 0) break;
        o.certs.push_back(read_file(der));
    }
    return o;
}

TEST(P12Passthrough, OpensslFilesGiveBackKeyCertificateAndChain) {
    for (const Algorithm& a : kAlgorithms) {
        const Set& s = set_of(a);
        for (const char* form : {"", " -legacy"}) {
            SCOPED_TRACE(std::string(a.label) + form);
            const std::string out = temp_path(std::string("pass_in_") + a.label + ".p12");
            sh(openssl() + " pkcs12 -export" + form + " -inkey " + s.user_key + " -in " + s.user_pem + " -certfile " +
               s.chain_pem + " -passout pass:pw -out " + out);
            const Read r = read(read_file(out), "pw");
            ASSERT_EQ(r.result, ECPKI_OK) << ecpki_result_text(r.result);
            const ecpki_p12_contents& c = r.contents;
            EXPECT_EQ(bytes_of(c.key_pkcs8.der, c.key_pkcs8.der_len), s.key_pkcs8);
            EXPECT_EQ(bytes_of(c.cert.der, c.cert.der_len), s.user);
            ASSERT_EQ(c.chain_count, 2u);
            EXPECT_EQ(bytes_of(c.chain[0].der, c.chain[0].der_len), s.inter);
            EXPECT_EQ(bytes_of(c.chain[1].der, c.chain[1].der_len), s.root);
            EXPECT_STREQ(c.key_info.algorithm_name, a.name);
            EXPECT_STREQ(c.key_info.curve != nullptr ? c.key_info.curve : "", a.curve);
            EXPECT_EQ(c.key_info.bits, a.bits);
            EXPECT_EQ(c.key.der != nullptr, a.ec_form);
            EXPECT_EQ(c.key_paired_by_id != 0, a.by_id);
            // The key's attributes are there for either form.
            EXPECT_NE(c.key_pkcs8.local_key_id, nullptr);
            EXPECT_EQ(c.key.local_key_id, c.key_pkcs8.local_key_id);
        }
    }
}

TEST(P12Passthrough, ModernWriterOfAnyKeyOpensInOpensslAndReadsBack) {
    for (const Algorithm& a : kAlgorithms) {
        SCOPED_TRACE(a.label);
        const Set& s = set_of(a);
        const unsigned char* chain[] = {s.inter.data(), s.root.data()};
        const size_t lens[] = {s.inter.size(), s.root.size()};
        size_t len = 0;
        ASSERT_EQ(ecpki_p12_write(s.key_pkcs8.data(), s.key_pkcs8.size(), s.user.data(), s.user.size(), chain, lens,
                                  2, "pw", nullptr, nullptr, 0, &len),
                  ECPKI_E_ROOM);
        Bytes file(len);
        ASSERT_EQ(ecpki_p12_write(s.key_pkcs8.data(), s.key_pkcs8.size(), s.user.data(), s.user.size(), chain, lens,
                                  2, "pw", nullptr, file.data(), file.size(), &len),
                  ECPKI_OK);
        const Opened o = open_with_openssl(file, std::string("pass_out_") + a.label);
        EXPECT_EQ(o.key, s.key_pkcs8);
        EXPECT_EQ(o.certs, (std::vector<Bytes>{s.user, s.inter, s.root}));

        const Read r = read(file, "pw");
        ASSERT_EQ(r.result, ECPKI_OK) << ecpki_result_text(r.result);
        EXPECT_EQ(bytes_of(r.contents.key_pkcs8.der, r.contents.key_pkcs8.der_len), s.key_pkcs8);
        EXPECT_EQ(bytes_of(r.contents.cert.der, r.contents.cert.der_len), s.user);
        EXPECT_EQ(r.contents.chain_count, 2u);
    }
}

const Algorithm& algorithm(const char* label) {
    for (const Algorithm& a : kAlgorithms)
        if (std::strcmp(a.label, label) == 0) return a;
    return kAlgorithms[0];
}

TEST(P12Passthrough, WriterRefusesAKeyThatIsNotTheCertificates) {
    const Set& rsa = set_of(algorithm("rsa"));
    const Set& ed = set_of(algorithm("ed25519"));
    const Set& p256 = set_of(algorithm("p256"));
    struct Case {
        const char* what;
        const Bytes& key;
        const Bytes& cert;
        int no_id;
        int result;
    } cases[] = {
        {"RSA key, another RSA certificate", rsa.key_pkcs8, rsa.inter, 0, ECPKI_E_P12_KEY_MISMATCH},
        {"RSA key, an Ed25519 certificate", rsa.key_pkcs8, ed.user, 0, ECPKI_E_P12_KEY_MISMATCH},
        {"P-256 key, another P-256 certificate", p256.key_pkcs8, p256.root, 0, ECPKI_E_P12_KEY_MISMATCH},
        {"Ed25519 key, an RSA certificate", ed.key_pkcs8, rsa.user, 0, ECPKI_E_P12_KEY_MISMATCH},
        // Nothing to compare, and no localKeyID to pair them by.
        {"Ed25519 key without localKeyID", ed.key_pkcs8, ed.user, 1, ECPKI_E_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ecpki_p12_write_options opts{};
        opts.no_local_key_id = c.no_id;
        size_t len = 0;
        EXPECT_EQ(ecpki_p12_write(c.key.data(), c.key.size(), c.cert.data(), c.cert.size(), nullptr, nullptr, 0, "pw",
                                  &opts, nullptr, 0, &len),
                  c.result);
    }
}

// A file that libcrypto assembles bag by bag: a plain key bag and
// certificate bags, each with the localKeyID given (empty: none).
Bytes assemble(const std::string& key_pem, const std::vector<std::pair<Bytes, std::string>>& certs,
               const std::string& key_id) {
    FILE* f = std::fopen(key_pem.c_str(), "r");
    EVP_PKEY* key = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    EXPECT_NE(key, nullptr);
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    for (const auto& [der, id] : certs) {
        const unsigned char* at = der.data();
        X509* x = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
        PKCS12_SAFEBAG* bag = PKCS12_add_cert(&bags, x);
        if (!id.empty())
            PKCS12_add_localkeyid(bag, reinterpret_cast<unsigned char*>(const_cast<char*>(id.data())),
                                  static_cast<int>(id.size()));
        X509_free(x);
    }
    PKCS12_SAFEBAG* kb = PKCS12_add_key(&bags, key, 0, 0, -1, nullptr);
    if (!key_id.empty())
        PKCS12_add_localkeyid(kb, reinterpret_cast<unsigned char*>(const_cast<char*>(key_id.data())),
                              static_cast<int>(key_id.size()));
    STACK_OF(PKCS7)* safes = nullptr;
    PKCS12_add_safe(&safes, bags, -1, 0, nullptr);
    PKCS12* p12 = PKCS12_add_safes(safes, 0);
    PKCS12_set_mac(p12, "pw", -1, nullptr, 0, 2048, EVP_sha256());
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p12, &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    PKCS12_free(p12);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    EVP_PKEY_free(key);
    return out;
}

TEST(P12Passthrough, ReaderPairsByPublicKeyAndFallsBackToLocalKeyIdOnlyWithoutOne) {
    const Set& rsa = set_of(algorithm("rsa"));
    const Set& ed = set_of(algorithm("ed25519"));
    struct Case {
        const char* what;
        const Set& set;
        std::vector<std::pair<Bytes, std::string>> certs;
        std::string key_id;
        int result;
        const Bytes* chosen;
        bool by_id;
    } cases[] = {
        // RSA: proved by n and e, whatever the ids say; the id picks among equals.
        {"RSA, own certificate last, no ids", rsa, {{rsa.root, ""}, {rsa.user, ""}}, "", ECPKI_OK, &rsa.user, false},
        {"RSA, another certificate with its id", rsa, {{rsa.inter, "k"}, {rsa.root, ""}}, "k",
         ECPKI_E_P12_KEY_MISMATCH, nullptr, false},
        {"RSA, no certificate of its own", rsa, {{rsa.inter, ""}}, "", ECPKI_E_P12_KEY_WITHOUT_CERT, nullptr, false},
        // Ed25519 without its public key: the id alone, and only a certificate of its algorithm.
        {"Ed25519, by id", ed, {{ed.root, ""}, {ed.user, "k"}}, "k", ECPKI_OK, &ed.user, true},
        {"Ed25519, id on an RSA certificate", ed, {{rsa.user, "k"}}, "k", ECPKI_E_P12_KEY_MISMATCH, nullptr, false},
        {"Ed25519, no ids", ed, {{ed.user, ""}}, "", ECPKI_E_P12_KEY_WITHOUT_CERT, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Read r = read(assemble(c.set.user_key, c.certs, c.key_id), "pw");
        EXPECT_EQ(r.result, c.result) << ecpki_result_text(r.result);
        if (c.chosen == nullptr || r.result != ECPKI_OK) continue;
        EXPECT_EQ(bytes_of(r.contents.cert.der, r.contents.cert.der_len), *c.chosen);
        EXPECT_EQ(bytes_of(r.contents.key_pkcs8.der, r.contents.key_pkcs8.der_len), c.set.key_pkcs8);
        EXPECT_STREQ(r.contents.key_pkcs8.protection, "none");
        EXPECT_EQ(r.contents.key_paired_by_id != 0, c.by_id);
    }
}

TEST(Pkcs8KeyInfo, NamesReadsAndRefuses) {
    const Set& rsa = set_of(algorithm("rsa"));
    ecpki_key_info info;
    ASSERT_EQ(ecpki_pkcs8_key_info(rsa.key_pkcs8.data(), rsa.key_pkcs8.size(), &info), ECPKI_OK);
    EXPECT_EQ(info.algorithm, ECPKI_KEY_ALG_RSA);
    EXPECT_STREQ(info.algorithm_name, "RSA");
    EXPECT_EQ(info.bits, 2048u);
    EXPECT_NE(info.has_public_key, 0);
    EXPECT_EQ(ecpki_pkcs8_key_info(rsa.user.data(), rsa.user.size(), &info), ECPKI_E_MALFORMED);

    // The PEM reader: the block openssl wrote, an encrypted one named as such, damage.
    const Set& ed = set_of(algorithm("ed25519"));
    const Bytes pem = read_file(ed.user_key);
    std::string text(pem.begin(), pem.end());
    Bytes out(ECPKI_PEM_MAX_DER);
    size_t len = 0, offset = 0;
    ASSERT_EQ(ecpki_pem_read_private_key(text.data(), text.size(), &offset, out.data(), out.size(), &len, &info),
              ECPKI_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(len)), ed.key_pkcs8);
    EXPECT_EQ(offset, text.size());
    EXPECT_EQ(info.algorithm, ECPKI_KEY_ALG_ED25519);
    EXPECT_STREQ(info.name, "Ed25519");
    EXPECT_EQ(info.has_public_key, 0);
    EXPECT_EQ(ecpki_pem_read_private_key(text.data(), text.size(), &offset, out.data(), out.size(), &len, &info),
              ECPKI_E_PEM_NO_BLOCK);
    const std::string enc = "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMAA=\n-----END ENCRYPTED PRIVATE KEY-----\n";
    EXPECT_EQ(ecpki_pem_read_private_key(enc.data(), enc.size(), nullptr, out.data(), out.size(), &len, nullptr),
              ECPKI_E_PEM_ENCRYPTED);
    struct Bad {
        std::string body;
        int result;
    } bad[] = {
        {"MAA=\n", ECPKI_E_PEM_BAD_DER},           // an empty SEQUENCE
        {"MA=A\n", ECPKI_E_PEM_BAD_BASE64},        // padding inside
        {"MAB=\n", ECPKI_E_PEM_BAD_BASE64},        // pad bits set
        {"MA*=\n", ECPKI_E_PEM_BAD_BASE64},        // outside the alphabet
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.body);
        const std::string t = "-----BEGIN PRIVATE KEY-----\n" + b.body + "-----END PRIVATE KEY-----\n";
        EXPECT_EQ(ecpki_pem_read_private_key(t.data(), t.size(), nullptr, out.data(), out.size(), &len, nullptr),
                  b.result);
    }
    // An RFC 5915 key of a curve the device does not serve comes back as its PKCS#8.
    const Set& p384 = set_of(algorithm("p384"));
    const std::string ec_pem = temp_path("pass_ec.pem");
    sh(openssl() + " ec -in " + p384.user_key + " -out " + ec_pem);
    const Bytes ec = read_file(ec_pem);
    const std::string ec_text(ec.begin(), ec.end());
    ASSERT_NE(ec_text.find("BEGIN EC PRIVATE KEY"), std::string::npos);
    ASSERT_EQ(ecpki_pem_read_private_key(ec_text.data(), ec_text.size(), nullptr, out.data(), out.size(), &len, &info),
              ECPKI_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(len)), p384.key_pkcs8);
    EXPECT_STREQ(info.curve, "P-384");
    EXPECT_STREQ(info.name, "EC P-384");
    EXPECT_EQ(info.bits, 384u);
    EXPECT_EQ(info.core_curve, -1);
    EXPECT_NE(info.has_public_key, 0);

    const std::string open = "-----BEGIN PRIVATE KEY-----\nMAA=\n";
    EXPECT_EQ(ecpki_pem_read_private_key(open.data(), open.size(), nullptr, out.data(), out.size(), &len, nullptr),
              ECPKI_E_PEM_NO_END);
    EXPECT_EQ(ecpki_pem_read_private_key(text.data(), text.size(), nullptr, out.data(), 3, &len, nullptr),
              ECPKI_E_ROOM);
    EXPECT_EQ(len, ed.key_pkcs8.size());
}

}  // namespace
}  // namespace ecpki::test
