// SPDX-License-Identifier: Apache-2.0
// Keys and certificates from files (PEM or DER), and the `key` commands:
// a key pair made on the crypto device, and its public key.
#include <CLI/CLI.hpp>
#include <cstring>
#include <iostream>

#include "ecpki.h"
#include "ecpki_ext.h"
#include "tool.h"

namespace ecpki::cli {

namespace {

constexpr uint8_t kSm2Curve[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
constexpr uint8_t kEcc192Curve[] = {0x2A, 0x81, 0x1C, 0xD7, 0x63, 0x01, 0x01, 0x02, 0x01};

bool curve_of_oid(const uint8_t* oid, size_t len, Curve& out) {
    if (len == sizeof kSm2Curve && memcmp(oid, kSm2Curve, len) == 0) {
        out = Curve::sm2;
        return true;
    }
    if (len == sizeof kEcc192Curve && memcmp(oid, kEcc192Curve, len) == 0) {
        out = Curve::ecc192;
        return true;
    }
    return false;
}

// The text the PEM readers take: the file as it is, or DER armoured in memory
// under `label` so that DER input gets the same structural checks.
std::string as_pem_text(std::span<const uint8_t> bytes, std::string_view label) {
    if (looks_like_pem(bytes)) return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return pem_armour(label, bytes);
}

// A reader's failure as the message about `path`; `kind` is what was looked
// for, with its article ("a certificate").
[[noreturn]] void read_failure(const std::string& path, int result, const std::string& kind, bool pem) {
    const std::string bare = kind.substr(kind.find(' ') + 1);
    // DER that does not read as the kind is simply something else.
    if (!pem && result != ECPKI_E_PEM_FILE) fail(path + ": not " + kind + " (neither PEM nor DER of one)");
    switch (result) {
        case ECPKI_E_PEM_NO_BLOCK:
        case ECPKI_E_PEM_OTHER_KIND:
            fail(path + ": holds no " + bare);
        case ECPKI_E_PEM_BAD_DER:
            fail(path + ": damaged: the PEM block does not hold " + kind);
        case ECPKI_E_PEM_ENCRYPTED:
            fail(path + ": the key is encrypted; this tool reads unencrypted keys only");
        default:
            fail(path + ": damaged: " + ecpki_result_text(result));
    }
}

// When the readers refused a key of another algorithm, the companion
// library names it: "PATH: an RSA key; ecpki signs with SM2 or ECC-192 keys".
void name_other_algorithm(const std::string& path, std::span<const uint8_t> raw, bool pem, std::string_view label,
                          const char* what) {
    std::string text = pem ? std::string(reinterpret_cast<const char*>(raw.data()), raw.size()) : pem_armour(label, raw);
    char name[128];
    const int r = ecpki_pem_key_algorithm(text.data(), text.size(), name, sizeof name);
    wipe_string(text);
    if (r != ECPKI_OK) return;
    std::string algorithm = name;
    if (algorithm == "EC") return;  // the EC readers' own reasons say more
    std::string kind;
    if (algorithm.rfind("EC (", 0) == 0) {
        const std::string curve = algorithm.substr(4, algorithm.size() - 5);
        if (curve == "1.2.156.10197.1.301" || curve == "1.2.156.11235.1.1.2.1") return;
        kind = std::string("an EC ") + what + " on another curve (" + curve + ")";
    } else {
        const bool vowel_sound = std::string_view("AEFHILMNORSX").find(algorithm[0]) != std::string_view::npos;
        kind = std::string(vowel_sound ? "an " : "a ") + algorithm + " " + what;
    }
    fail(path + ": " + kind + (std::string_view(what) == "key" ? "; ecpki signs with SM2 or ECC-192 keys"
                                                                 : "; ecpki certifies SM2 or ECC-192 keys"));
}

}  // namespace

const char* curve_name(Curve c) { return c == Curve::sm2 ? "sm2" : "ecc192"; }

bool private_key_from_der(std::span<const uint8_t> der, PrivateKey& out) {
    X509PrivateKeyFields fields;
    if (Unpack_X509_PrivateKey(der.data(), static_cast<int32_t>(der.size()), fields) != 1) return false;
    uint8_t oid[16], point[80];
    uint32_t oid_len = 0, point_len = 0, d_len = 0;
    Secret d(32);
    const bool ok = Get_X509_PK_AlgorithmID(fields, oid, &oid_len) == 1 &&
                    Get_X509_PK_PrivateKey(fields, d.data(), &d_len) == 1 &&
                    Get_X509_PK_PublicKey(fields, point, &point_len) == 1;
    End_X509_PrivateKey(fields);
    Curve curve;
    if (!ok || !curve_of_oid(oid, oid_len, curve)) return false;
    const size_t w = width(curve);
    if (d_len != w || point_len != 2 + 2 * w || point[0] != 0x00 || point[1] != 0x04) return false;
    d.resize(w);
    out.curve = curve;
    out.d = std::move(d);
    out.pub.assign(point + 2, point + 2 + 2 * w);
    out.der = Secret(der.size());
    memcpy(out.der.data(), der.data(), der.size());
    return true;
}

PrivateKey load_private_key(const std::string& path) {
    Secret raw;
    read_file_secret(path, raw);
    const bool pem = looks_like_pem(raw.span());
    Secret key(ECPKI_PEM_MAX_KEY_DER);
    size_t key_len = 0;
    int curve = 0;
    int r;
    {
        std::string text = as_pem_text(raw.span(), "EC PRIVATE KEY");
        r = ecpki_pem_read_ec_key(text.data(), text.size(), nullptr, key.data(), key.size(), &key_len, &curve);
        if (!pem && r == ECPKI_E_PEM_BAD_DER) {
            // DER may also be PKCS#8, as `openssl genpkey -outform DER` writes.
            wipe_string(text);
            text = as_pem_text(raw.span(), "PRIVATE KEY");
            r = ecpki_pem_read_ec_key(text.data(), text.size(), nullptr, key.data(), key.size(), &key_len, &curve);
        }
        wipe_string(text);
    }
    if (r != ECPKI_OK) {
        name_other_algorithm(path, raw.span(), pem, "PRIVATE KEY", "key");
        read_failure(path, r, "an EC private key", pem);
    }
    key.resize(key_len);
    PrivateKey out;
    if (!private_key_from_der(key.span(), out)) fail(path + ": damaged: the EC private key does not unpack");
    return out;
}

PublicKey load_public_key(const std::string& path) {
    const Bytes raw = read_file(path);
    const bool pem = looks_like_pem(raw);
    const std::string text = as_pem_text(raw, "PUBLIC KEY");
    uint8_t pub[64];
    size_t len = 0;
    int curve = 0;
    const int r = ecpki_pem_read_public_key(text.data(), text.size(), nullptr, pub, sizeof pub, &len, &curve);
    if (r != ECPKI_OK) {
        name_other_algorithm(path, raw, pem, "PUBLIC KEY", "public key");
        read_failure(path, r, "a public key", pem);
    }
    PublicKey out;
    out.curve = curve == 0 ? Curve::sm2 : Curve::ecc192;
    out.pub.assign(pub, pub + len);
    return out;
}

std::vector<Bytes> load_certificates(const std::string& path, bool any_version) {
    const Bytes raw = read_file(path);
    const bool pem = looks_like_pem(raw);
    const std::string text = as_pem_text(raw, "CERTIFICATE");
    std::vector<Bytes> certs;
    size_t offset = 0;
    for (;;) {
        Bytes der(ECPKI_PEM_MAX_DER);
        size_t len = 0;
        const int r = ecpki_pem_read_cert(text.data(), text.size(), &offset, der.data(), der.size(), &len);
        if (r == ECPKI_E_PEM_NO_BLOCK || (r == ECPKI_E_PEM_OTHER_KIND && !certs.empty())) break;
        if (r != ECPKI_OK) read_failure(path, r, "a certificate", pem);
        der.resize(len);
        X509Fields fields;
        if (!any_version) {
            if (UnPack_X509(der.data(), static_cast<uint32_t>(der.size()), fields) != 1)
                fail(path + ": not a certificate this library reads (X.509 v3 of its profile)");
            End_X509(fields);
        }
        certs.push_back(std::move(der));
    }
    if (certs.empty()) fail(path + ": holds no certificate");
    return certs;
}

Bytes load_one_certificate(const std::string& path, const std::string& instead) {
    std::vector<Bytes> certs = load_certificates(path);
    if (certs.size() > 1)
        fail(path + ": holds " + std::to_string(certs.size()) + " certificates where one is expected; " + instead);
    return std::move(certs.front());
}

Bytes load_certificate(const std::string& path) {
    return load_one_certificate(path, "give a file with that certificate alone");
}

Bytes public_key_info(Curve curve, std::span<const uint8_t> pub) {
    auto encode = curve == Curve::sm2 ? Set_Pubkey_X509 : Set_Pubkey_192_X509;
    const int32_t need = encode(pub.data(), static_cast<uint32_t>(pub.size()), nullptr);
    if (need <= 0) fail("cannot encode the public key");
    Bytes out(static_cast<size_t>(need));
    unsigned char* at = out.data();
    encode(pub.data(), static_cast<uint32_t>(pub.size()), &at);
    return out;
}

bool certificate_public_key(std::span<const uint8_t> cert, PublicKey& out) {
    X509Fields fields;
    if (UnPack_X509(cert.data(), static_cast<uint32_t>(cert.size()), fields) != 1) return false;
    Bytes oid(cert.size()), point(cert.size());
    uint32_t oid_len = 0, point_len = 0;
    unsigned char tag = 0;
    const bool ok = GetPubkey_parameters_X509(fields, oid.data(), &oid_len, &tag) == 1 && tag == 0x06 &&
                    GetPubkey_Info_X509(fields, point.data(), &point_len, &tag) == 1;
    End_X509(fields);
    Curve curve;
    if (!ok || !curve_of_oid(oid.data(), oid_len, curve)) return false;
    const size_t w = width(curve);
    if (point_len != 2 + 2 * w || point[0] != 0x00 || point[1] != 0x04) return false;
    out.curve = curve;
    out.pub.assign(point.begin() + 2, point.begin() + 2 + static_cast<std::ptrdiff_t>(2 * w));
    return true;
}

namespace {

struct KeyNewArgs {
    std::string curve = "sm2", out;
    bool force = false;
};

void key_new(const KeyNewArgs& a) {
    if (a.curve != "sm2" && a.curve != "ecc192") usage("--curve: expected sm2 or ecc192, not '" + a.curve + "'");
    if (!a.force && file_exists(a.out)) fail(a.out + ": exists; a key file is not replaced without --force");
    const Curve curve = a.curve == "sm2" ? Curve::sm2 : Curve::ecc192;
    const size_t w = width(curve);
    Secret pair(3 * w);
    const int made = curve == Curve::sm2 ? create_sm2key_bin(pair.data()) : create_ecc192key_bin(pair.data());
    if (made != static_cast<int>(3 * w)) fail("the crypto device did not make a key pair");
    Secret der(128);
    uint32_t der_len = 0;
    if (ZEL_Create_PK_X509(pair.data(), static_cast<uint32_t>(pair.size()), selector(curve), der.data(), &der_len) !=
        1)
        fail("cannot encode the EC private key");
    der.resize(der_len);
    std::string pem = pem_armour("EC PRIVATE KEY", der.span());
    try {
        write_text_atomic(a.out, pem, kPrivateMode, a.force);
    } catch (...) {
        wipe_string(pem);
        throw;
    }
    wipe_string(pem);
}

struct KeyPubArgs {
    std::string in, out;
    bool force = false;
};

void key_pub(const KeyPubArgs& a) {
    refuse_existing(a.out, a.force);
    const PrivateKey key = load_private_key(a.in);
    write_text_atomic(a.out, pem_armour("PUBLIC KEY", public_key_info(key.curve, key.pub)), kPublicMode, a.force);
}

}  // namespace

void add_key_commands(CLI::App& app) {
    CLI::App* key = app.add_subcommand("key", "Make an EC key pair on the crypto device, or write its public key");
    key->require_subcommand(1);

    auto n = std::make_shared<KeyNewArgs>();
    CLI::App* make = key->add_subcommand("new", "Make a key pair on the crypto device and write it as an "
                                                "\"EC PRIVATE KEY\" PEM file (mode 0600)");
    make->add_option("--curve", n->curve, "sm2 or ecc192")->capture_default_str();
    make->add_option("--out", n->out, "The key file to write")->required();
    make->add_flag("--force", n->force, "Replace an existing file");
    make->callback([n] { key_new(*n); });

    auto p = std::make_shared<KeyPubArgs>();
    CLI::App* pub = key->add_subcommand("pub", "Write the public key of a private key as a \"PUBLIC KEY\" PEM file");
    pub->add_option("--in", p->in, "The private key (PEM or DER)")->required();
    pub->add_option("--out", p->out, "The public key file to write")->required();
    pub->add_flag("--force", p->force, "Replace an existing file");
    pub->callback([p] { key_pub(*p); });
}

}  // namespace ecpki::cli
