// SPDX-License-Identifier: Apache-2.0
// Keys, certificates and PKCS#12 files that the openssl tool makes at test
// time for the tests of the companion library's PKCS#12 reader and writer:
// an SM2 and a P-256 hierarchy of a root, two intermediate CAs and a user,
// with names beyond ASCII; and the DER builders for the files it will not
// make.
#pragma once

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <map>
#include <string>
#include <vector>

#include "test_util.h"

namespace ecpki::test::p12 {

// ---- the files: keys and certificates made once per run

inline const char* const kUserName = "/O=Ünïcødé Prüfstelle/CN=Zoë 証明書";
// openssl writes a friendlyName as UCS-2, so no character beyond the BMP.
inline const char* const kFriendly = "Schlüssel 鍵";

// The paths stay in use after the structure is built: export_p12 and private_key_info hand
// key_pem, dir and ca_pem back to the openssl tool, so the directory has to outlive every use of
// the structure. ca_pem and ca_der run in parallel, one entry for each CA in the same order.
struct Pki {
    std::string dir;
    std::string key_pem;             // the user's key, PEM
    Bytes key_der;                   // the same as `openssl ec -outform DER` writes it
    Bytes user_der;                  // the user's certificate
    std::vector<std::string> ca_pem; // CA certificates, issuer of the user's first
    std::vector<Bytes> ca_der;
};

// Quotes an argument for the shell, so spaces and characters beyond ASCII pass through unchanged.
// The text must not hold a single quote itself, which would end the quoting early.
inline std::string q(const std::string& s) { return "'" + s + "'"; }

// Returns void because ASSERT_EQ can only be used in such a function. A failed command ends this
// function but not its caller, which runs on with the failure recorded.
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
    // The curve is written by name (its OID) and not as explicit parameters, and that form carries
    // over into the requests and certificates made from the key.
    auto key = [&](const std::string& name) {
        sh(o + " genpkey -algorithm EC -pkeyopt ec_paramgen_curve:" + curve +
           " -pkeyopt ec_param_enc:named_curve -out " + p.dir + "/" + name + ".key");
    };
    const std::string ca_ext = p.dir + "/ca.ext", user_ext = p.dir + "/user.ext";
    // The doubled backslashes leave a backslash and an n for the shell's printf, which turns them
    // into line ends.
    sh("printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign,cRLSign\\n' > " + ca_ext);
    sh("printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature\\n' > " + user_ext);
    key("ca0");
    sh(o + " req -x509 -new -utf8 -key " + p.dir + "/ca0.key " + md + " -subj " + q("/O=Wurzel-CA Ö/CN=Root 根") +
       " -days 3650 -set_serial 1 -addext basicConstraints=critical,CA:TRUE -out " + p.dir + "/ca0.pem");
    // Makes a key, a request for it and a certificate signed by the issuer. The issuer's .pem and
    // .key must already exist, so the calls below run from the root downwards. The extensions come
    // from the file `ext`, and the serial is given outright, so no serial file is needed.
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
    // The tests compare the key a reader returns with these bytes, so the encoding matters here
    // and not just the key value.
    sh(o + " ec -in " + p.key_pem + " -outform DER -out " + p.dir + "/user.key.der");
    p.key_der = read_file(p.dir + "/user.key.der");
    auto der_of = [&](const std::string& name) {
        sh(o + " x509 -in " + p.dir + "/" + name + ".pem -outform DER -out " + p.dir + "/" + name + ".der");
        return read_file(p.dir + "/" + name + ".der");
    };
    p.user_der = der_of("user");
    // Issuer first, root last: export_p12 with a chain of 2 therefore adds ca2 and ca1 and leaves
    // the root out.
    for (const char* ca : {"ca2", "ca1", "ca0"}) {
        p.ca_pem.push_back(p.dir + "/" + ca + ".pem");
        p.ca_der.push_back(der_of(ca));
    }
    return p;
}

// Makes each hierarchy on its first request and keeps it for the rest of the run. The reference
// stays good when another curve is added later, because a std::map does not move its elements.
inline const Pki& pki(const std::string& curve) {
    static std::map<std::string, Pki> made;
    auto it = made.find(curve);
    if (it == made.end()) it = made.emplace(curve, make_pki(curve)).first;
    return it->second;
}

// `openssl pkcs12 -export` with the user's key and certificate, the first
// `chain` CA certificates as -certfile, and the given options.
inline Bytes export_p12(const Pki& p, const std::string& options, size_t chain, const std::string& password) {
    // `chain` may be at most the number of entries in ca_pem, as the loop below does not check it.
    // `options` reaches the shell unquoted so that it splits into separate arguments; the password
    // is quoted.
    const std::string out = temp_path("export.p12");
    std::string certfile;
    if (chain > 0) {
        certfile = temp_path("chain.pem");
        std::string cat = "cat";
        for (size_t i = 0; i < chain; ++i) cat += " " + p.ca_pem[i];
        sh(cat + " > " + certfile);
        // From here the variable holds the whole option instead of the path; with a chain of 0 it
        // stays empty and the option drops out.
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

// ---- crafted files

// DER pieces for files the openssl tool will not make.
inline Bytes tlv(uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    const size_t n = content.size();
    // Shortest length form that fits: 100 bytes give 64, 200 give 81 C8, 300 give 82 01 2C. Two
    // length bytes are the most written, so the content must stay below 65536 bytes.
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
// An empty part adds nothing, which is how the bag builders below leave out optional attributes.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The elements inside a constructed element (whole, header included).
inline std::vector<Bytes> children(const Bytes& element) {
    std::vector<Bytes> out;
    // Skips the outer header: 30 82 01 2C has two further length bytes, so the first child starts
    // at 4. Expects well-formed DER with one-byte tags and definite lengths; nothing is checked
    // against the end of the buffer.
    size_t at = element[1] < 0x80 ? 2 : 2 + (element[1] & 0x7F);
    while (at < element.size()) {
        size_t len = element[at + 1], header = 2;
        // In the long form the low seven bits count the length bytes: 82 01 2C gives k = 2, len =
        // 300 and header = 4, so the next sibling starts 304 bytes on.
        if (len & 0x80) {
            const size_t k = len & 0x7F;
            len = 0;
            for (size_t i = 0; i < k; ++i) len = len << 8 | element[at + 2 + i];
            header += k;
        }
        out.emplace_back(element.begin() + static_cast<long>(at), element.begin() + static_cast<long>(at + header + len));
        at += header + len;
    }
    return out;
}
// Takes everything after the header up to the end of the buffer, so the input must be exactly one
// element with nothing behind it.
inline Bytes content_of(const Bytes& element) {
    const size_t header = element[1] < 0x80 ? 2 : 2 + (element[1] & 0x7F);
    return Bytes(element.begin() + static_cast<long>(header), element.end());
}

// These are whole elements, tag and length included, so they go straight into cat and not through
// tlv.
inline const Bytes kOidData = hex("06092A864886F70D010701");
inline const Bytes kOidSignedData = hex("06092A864886F70D010702");
inline const Bytes kOidSha256 = hex("0609608648016503040201");
inline const Bytes kOidKeyBag = hex("060B2A864886F70D010C0A0101");
inline const Bytes kOidShroudedKeyBag = hex("060B2A864886F70D010C0A0102");
inline const Bytes kOidCertBag = hex("060B2A864886F70D010C0A0103");
inline const Bytes kOidX509 = hex("060A2A864886F70D01091601");
inline const Bytes kOidLocalKeyId = hex("06092A864886F70D010915");

// Shortest DER form of a non-negative number. Leading zero bytes are skipped, but the last byte is
// kept even for 0. 2048 gives 08 00; 128 gives 00 80, since a set top bit would otherwise make it
// negative.
inline Bytes integer(uint32_t v) {
    Bytes b;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (!b.empty() || (v >> shift) != 0 || shift == 0) b.push_back(static_cast<uint8_t>(v >> shift));
    if (b[0] & 0x80) b.insert(b.begin(), 0);
    return tlv(0x02, b);
}
inline Bytes data_info(const Bytes& safe_contents) { return tlv(0x30, cat({kOidData, tlv(0xA0, tlv(0x04, safe_contents))})); }
// Returns the complete attribute SET with this one attribute in it, ready to pass as `attrs` to
// cert_bag or key_bag.
inline Bytes local_key_id(const Bytes& id) { return tlv(0x31, tlv(0x30, cat({kOidLocalKeyId, tlv(0x31, tlv(0x04, id))}))); }
inline Bytes cert_bag(const Bytes& cert, const Bytes& attrs = {}) {
    return tlv(0x30, cat({kOidCertBag, tlv(0xA0, tlv(0x30, cat({kOidX509, tlv(0xA0, tlv(0x04, cert))}))), attrs}));
}
// Holds the key unencrypted; private_key_info delivers the structure it expects.
inline Bytes key_bag(const Bytes& private_key_info, const Bytes& attrs = {}) {
    return tlv(0x30, cat({kOidKeyBag, tlv(0xA0, private_key_info), attrs}));
}

// A PFX around the AuthenticatedSafe, with an HMAC-SHA256 MAC computed by
// libcrypto (`count` rounds), or none.
inline Bytes pfx(const Bytes& auth_safe, const char* password, uint32_t count = 1) {
    const Bytes body = cat({integer(3), data_info(auth_safe)});
    // Only a null password leaves the MAC out. An empty one still gets a MAC, derived from the two
    // terminating zero bytes alone.
    if (password == nullptr) return tlv(0x30, body);
    Bytes bmp;
    // Each byte becomes one big-endian 16-bit character, and the terminator counts as part of the
    // password: "pw" gives 00 70 00 77 00 00. This matches the usual BMP form for ASCII passwords
    // only.
    for (const char* c = password; *c; ++c) bmp.insert(bmp.end(), {0, static_cast<uint8_t>(*c)});
    bmp.insert(bmp.end(), {0, 0});
    Bytes salt(8, 0x5A), key(32), mac(32);
    // Purpose 3 derives a MAC key; 1 and 2 would derive an encryption key and an IV.
    int id = 3;
    unsigned iter = count;
    char digest[] = "SHA256";
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "PKCS12KDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The parameters point at the local variables and do not copy them, so those must stay alive
    // and unchanged until the derivation is done.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, bmp.data(), bmp.size()),
                           OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
                           OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iter),
                           OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS12_ID, &id), OSSL_PARAM_construct_end()};
    EXPECT_EQ(EVP_KDF_derive(ctx, key.data(), key.size(), params), 1);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* m = EVP_MAC_CTX_new(hmac);
    OSSL_PARAM mp[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    size_t n = 0;
    EXPECT_EQ(EVP_MAC_init(m, key.data(), key.size(), mp), 1);
    // The MAC covers the encoded AuthenticatedSafe alone, without the OCTET STRING header and the
    // wrapping that data_info put around it in `body`.
    EXPECT_EQ(EVP_MAC_update(m, auth_safe.data(), auth_safe.size()), 1);
    EXPECT_EQ(EVP_MAC_final(m, mac.data(), &n, mac.size()), 1);
    EVP_MAC_CTX_free(m);
    EVP_MAC_free(hmac);
    // A reader repeats the derivation from the salt and count stored here, so both must be the
    // values used above.
    const Bytes mac_data = tlv(0x30, cat({tlv(0x30, cat({tlv(0x30, cat({kOidSha256, hex("0500")})), tlv(0x04, mac)})),
                                          tlv(0x04, salt), integer(count)}));
    return tlv(0x30, cat({body, mac_data}));
}

inline Bytes private_key_info(const Pki& p) {
    const std::string out = temp_path("p8.der");
    sh(openssl() + " pkcs8 -topk8 -nocrypt -in " + p.key_pem + " -outform DER -out " + out);
    return read_file(out);
}

}  // namespace ecpki::test::p12
