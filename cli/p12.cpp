// SPDX-License-Identifier: Apache-2.0
// PKCS#12 files: `p12 pack` and `p12 unpack`, and the reader `show` uses.
// All of the tool's PKCS#12 handling is here, so that a reader of other
// systems' forms can take the place of the core's in one file.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ecpki.h"
#include "ecpki_ext.h"
#include "tool.h"

namespace ecpki::cli {

namespace {

// The file sizes and counts of the core's PKCS#12 form.
constexpr size_t kMaxRead = 4096;
constexpr uint32_t kMaxIterations = 1048576;
constexpr size_t kMaxFriendlyName = 125;

// One definite DER length at p (at most `avail` bytes); false when it does not fit.
bool der_length(const uint8_t* p, size_t avail, size_t& len, size_t& header) {
    if (avail < 1) return false;
    if (p[0] < 0x80) {
        len = p[0];
        header = 1;
        return true;
    }
    const size_t n = p[0] & 0x7F;
    if (n == 0 || n > 4 || avail < 1 + n) return false;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | p[1 + i];
    header = 1 + n;
    return true;
}

bool contains(std::span<const uint8_t> data, std::span<const uint8_t> needle) {
    return std::search(data.begin(), data.end(), needle.begin(), needle.end()) != data.end();
}

// Algorithms of the newer PKCS#12 form (OpenSSL 3's default): PBES2 with
// AES, and a MAC over SHA-256. Their identifiers lie in the clear.
bool other_form(std::span<const uint8_t> file) {
    static constexpr uint8_t kPbes2[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0D};
    static constexpr uint8_t kAes[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01};
    static constexpr uint8_t kSha2[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02};
    return contains(file, kPbes2) || contains(file, kAes) || contains(file, kSha2);
}

[[noreturn]] void other_form_failure(const std::string& path) {
    fail(path + ": a PKCS#12 form this library does not read (PBES2/AES with a SHA-256 MAC, OpenSSL 3's "
                "default); export it again with RC2/triple DES: openssl pkcs12 -export -legacy ...");
}

// Whether the MAC of the core's form matches the password; false also when
// the MacData cannot be read.
bool mac_matches(const Bytes& file, const std::string& password) {
    unsigned char version[10], type[32], mac[1024];
    Bytes safe(3072);
    uint32_t version_len = 0, type_len = 0, safe_len = 0, mac_len = 0;
    PfxFields pfx;
    if (UnPack_P12(file.data(), static_cast<uint32_t>(file.size()), version, &version_len, type, &type_len,
                   safe.data(), &safe_len, mac, &mac_len, pfx) != 1)
        return false;
    unsigned char value[64], salt[16], iterations[12];
    uint32_t value_len = 0, salt_len = 0, iterations_len = 0;
    unsigned char tag = 0;
    const bool read = GetMacValue_P12(pfx, value, &value_len, &tag) == 1 &&
                      GetMacSalt_P12(pfx, salt, &salt_len, &tag) == 1 &&
                      GetMacIter_P12(pfx, iterations, &iterations_len, &tag) == 1;
    End_P12(pfx);
    if (!read || iterations_len == 0 || iterations_len > 4) return false;
    const int32_t count = static_cast<int32_t>(chart_to_int(iterations, static_cast<int32_t>(iterations_len)));
    auto matches = [&](const char* pw, int32_t len) {
        return Verify_Mac(value, value_len, safe.data(), safe_len, salt, salt_len, count, pw, len) == 1;
    };
    if (!password.empty()) return matches(password.c_str(), -1);
    return matches(nullptr, 0) || matches("", 0);
}

}  // namespace

bool looks_like_p12(std::span<const uint8_t> b) {
    size_t len = 0, header = 0, inner_len = 0, inner_header = 0;
    if (b.size() < 2 || b[0] != 0x30 || !der_length(b.data() + 1, b.size() - 1, len, header)) return false;
    const size_t at = 1 + header;
    if (at + len != b.size() || len < 3) return false;
    // PFX { version INTEGER 3, ... }
    return b[at] == 0x02 && der_length(b.data() + at + 1, b.size() - at - 1, inner_len, inner_header) &&
           inner_len == 1 && at + 1 + inner_header < b.size() && b[at + 1 + inner_header] == 3;
}

P12Contents read_p12(const std::string& path, const std::string& password) {
    const Bytes file = read_file(path);
    if (!looks_like_p12(file)) fail(path + ": damaged or not a PKCS#12 file");
    if (other_form(file)) other_form_failure(path);
    if (file.size() > kMaxRead) fail(path + ": larger than this library's PKCS#12 reader takes (4096 bytes)");

    unsigned char cert[2048], ca[2048];
    Secret key(300);
    uint16_t cert_len = 0, key_len = 0, ca_len = 0;
    const char* pw = password.empty() ? nullptr : password.c_str();
    const int r = ZEL_ParseP12ToX509(path.c_str(), pw, cert, &cert_len, key.data(), &key_len, ca, &ca_len);
    if (r == -1) fail(path + ": cannot read: the file cannot be opened");
    if (r != 1) {
        // The core says only that it failed: the MAC tells a wrong password
        // from a file whose layout or contents are not what it reads.
        unsigned char version[10], type[32], mac[1024];
        Bytes safe(3072);
        uint32_t version_len = 0, type_len = 0, safe_len = 0, mac_len = 0;
        PfxFields pfx;
        const bool walks = UnPack_P12(file.data(), static_cast<uint32_t>(file.size()), version, &version_len, type,
                                      &type_len, safe.data(), &safe_len, mac, &mac_len, pfx) == 1;
        End_P12(pfx);
        AuthSafeFields auth;
        const bool layout = walks && UnPack_AUTH_SAFE_BAG(safe.data(), safe_len, auth) == 1;
        End_AUTH_SAFE_BAG(auth);
        if (!layout)
            fail(path + ": damaged, or a PKCS#12 layout this library does not read (it reads one RC2-encrypted "
                        "certificate safe and one triple-DES shrouded key, as openssl pkcs12 -export -legacy writes)");
        if (!mac_matches(file, password)) fail(path + ": wrong password (or the file was changed after it was written)");
        fail(path + ": damaged: the password matches, but the certificate or key inside cannot be read");
    }
    P12Contents out;
    out.cert.assign(cert, cert + cert_len);
    out.ca.assign(ca, ca + ca_len);
    key.resize(key_len);
    if (!private_key_from_der(key.span(), out.key)) fail(path + ": damaged: the key inside is not an EC private key");
    return out;
}

namespace {

struct PackArgs {
    std::string cert, key, ca, name, pass, out;
    uint32_t iter = 2048, mac_iter = 2048;
};

void pack(const PackArgs& a) {
    if (a.iter < 1 || a.iter > kMaxIterations) usage("--iter: expected 1 to 1048576");
    if (a.mac_iter < 1 || a.mac_iter > kMaxIterations) usage("--mac-iter: expected 1 to 1048576");
    if (a.name.size() > kMaxFriendlyName) usage("--name: at most 125 characters");
    // The library writes each byte of the name as one BMP character, which
    // is right for ASCII alone.
    for (const char c : a.name)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            usage("--name: printable ASCII only");
    const Bytes cert = load_certificate(a.cert);
    const PrivateKey key = load_private_key(a.key);
    Bytes ca;
    if (!a.ca.empty()) ca = load_certificate(a.ca);
    if (check_key(cert.data(), static_cast<uint32_t>(cert.size()), key.der.data(), static_cast<uint32_t>(key.der.size())) !=
        0)
        fail(a.key + ": this key does not belong to the certificate " + a.cert);
    std::string password = read_password(a.pass, "--pass");
    if (password.empty()) {
        wipe_string(password);
        fail("--pass: the password is empty");
    }
    const int r = ZEL_ParseX509ToP12(cert.data(), static_cast<uint32_t>(cert.size()), key.der.data(),
                                     static_cast<uint32_t>(key.der.size()), ca.empty() ? nullptr : ca.data(),
                                     static_cast<uint16_t>(ca.size()), a.out.c_str(), password.c_str(),
                                     a.name.empty() ? nullptr : a.name.c_str(), a.iter,
                                     static_cast<int32_t>(a.mac_iter));
    wipe_string(password);
    if (r == 1) return;
    // The core writes nothing on failure; find out which step refused.
    const std::string dir = a.out.find('/') == std::string::npos ? "." : a.out.substr(0, a.out.find_last_of('/') + 1);
    if (::access(dir.c_str(), W_OK) != 0) fail(a.out + ": cannot write: " + strerror(errno));
    fail(a.out + ": cannot write: the certificates and key do not fit in the library's PKCS#12 form (3072 bytes)");
}

struct UnpackArgs {
    std::string file, pass, out_dir;
};

void unpack(const UnpackArgs& a) {
    std::string password = read_password(a.pass, "--pass");
    P12Contents c = read_p12(a.file, password);
    wipe_string(password);
    // Everything is in memory before the first file is written.
    const std::string cert_pem = pem_armour("CERTIFICATE", c.cert);
    std::string key_pem = pem_armour("EC PRIVATE KEY", c.key.der.span());
    const std::string ca_pem = c.ca.empty() ? std::string() : pem_armour("CERTIFICATE", c.ca);
    make_directory(a.out_dir);
    write_text_atomic(join_path(a.out_dir, "key.pem"), key_pem, kPrivateMode);
    wipe_string(key_pem);
    write_text_atomic(join_path(a.out_dir, "cert.pem"), cert_pem, kPublicMode);
    if (!ca_pem.empty()) write_text_atomic(join_path(a.out_dir, "ca.pem"), ca_pem, kPublicMode);
}

}  // namespace

void add_p12_commands(CLI::App& app) {
    CLI::App* p12 = app.add_subcommand("p12", "Pack a certificate and key into a PKCS#12 file, or unpack one");
    p12->require_subcommand(1);

    auto p = std::make_shared<PackArgs>();
    CLI::App* pk = p12->add_subcommand(
        "pack", "Write a PKCS#12 file (RC2-40 certificates, triple-DES key, HMAC-SHA-1; mode 0600)");
    pk->add_option("--cert", p->cert, "The certificate")->required();
    pk->add_option("--key", p->key, "Its private key")->required();
    pk->add_option("--ca", p->ca, "A CA certificate to include");
    pk->add_option("--name", p->name, "Friendly name of the certificate and key");
    pk->add_option("--pass", p->pass, "Password source: pass:TEXT, env:VAR, file:PATH or stdin")->required();
    pk->add_option("--iter", p->iter, "Encryption iteration count")->capture_default_str();
    pk->add_option("--mac-iter", p->mac_iter, "MAC iteration count")->capture_default_str();
    pk->add_option("--out", p->out, "The PKCS#12 file to write")->required();
    pk->callback([p] { pack(*p); });

    auto u = std::make_shared<UnpackArgs>();
    CLI::App* up = p12->add_subcommand(
        "unpack", "Write the certificate (cert.pem), key (key.pem, mode 0600) and CA (ca.pem) of a PKCS#12 file");
    up->add_option("file", u->file, "The PKCS#12 file")->required();
    up->add_option("--pass", u->pass, "Password source: pass:TEXT, env:VAR, file:PATH or stdin")->required();
    up->add_option("--out-dir", u->out_dir, "Directory to write into")->required();
    up->callback([u] { unpack(*u); });
}

}  // namespace ecpki::cli
