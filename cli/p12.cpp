// SPDX-License-Identifier: Apache-2.0
// PKCS#12 files: `p12 pack` and `p12 unpack`, and the reader `show` uses.
// Files are read by the companion library (every form it reads) and written
// in the core's form or the companion library's modern one.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ecpki.h"
#include "ecpki_ext.h"
#include "tool.h"

namespace ecpki::cli {

namespace {

// The name length of the core's PKCS#12 form.
constexpr size_t kMaxFriendlyName = 125;
// The companion library's bound on a password and on a friendly name, in bytes.
constexpr size_t kMaxModernText = 255;

P12Bag bag_of(const ecpki_p12_item& item) {
    P12Bag b;
    b.protection = item.protection != nullptr ? item.protection : "none";
    b.iterations = item.iterations;
    if (item.friendly_name != nullptr) b.friendly_name = std::string(item.friendly_name);
    if (item.local_key_id != nullptr) b.local_key_id.assign(item.local_key_id, item.local_key_id + item.local_key_id_len);
    return b;
}

P12Cert cert_of(const ecpki_p12_item& item) { return {Bytes(item.der, item.der + item.der_len), bag_of(item)}; }

// One line for each refusal of the reader: its sentence, and what it met
// when that is what stopped it.
[[noreturn]] void read_failure(const std::string& path, int r, const ecpki_p12_contents& c) {
    std::string why = ecpki_result_text(r);
    if (r == ECPKI_E_P12_UNSUPPORTED && c.unsupported[0] != '\0')
        why += ": " + std::string(c.unsupported, strnlen(c.unsupported, sizeof c.unsupported));
    if (r == ECPKI_E_P12_ITERATIONS) why += " (" + std::to_string(ecpki_max_iterations()) + ")";
    if (r == ECPKI_E_P12_WORK) why += " (" + std::to_string(ecpki_p12_max_work()) + " hash blocks)";
    if (r == ECPKI_E_P12_FILE && errno != 0) why += ": " + std::string(strerror(errno));
    fail(path + ": " + why);
}

}  // namespace

P12Contents read_p12(const std::string& path, const SecretText& password) {
    // The companion library reads every form: the core's, OpenSSL's -legacy
    // and default forms, and the others of its table. One call, with the
    // room that suffices for any file it takes: a size query first would
    // derive every key twice.
    if (password.size() > kMaxModernText) fail("--pass: the password is longer than 255 bytes");
    ecpki_p12_contents c{};
    size_t need = 0;
    Secret area(ECPKI_P12_READ_ROOM(ECPKI_P12_MAX_FILE));
    errno = 0;
    const int r = ecpki_p12_read_file(path.c_str(), password.c_str(), area.data(), area.size(), &need, &c);
    if (r != ECPKI_OK) read_failure(path, r, c);

    P12Contents out;
    // Keys of every algorithm and curve pass through as PKCS#8; only an SM2
    // or ECC-192 key is one the tool can also sign with.
    out.device_key =
        c.key.der != nullptr && private_key_from_der(std::span<const uint8_t>(c.key.der, c.key.der_len), out.key);
    out.any.pkcs8 = Secret(c.key_pkcs8.der_len);
    std::memcpy(out.any.pkcs8.data(), c.key_pkcs8.der, c.key_pkcs8.der_len);
    describe_other_key(c.key_info, out.any);
    out.paired_by_id = c.key_paired_by_id != 0;
    out.key_bag = bag_of(c.key_pkcs8);
    out.cert = cert_of(c.cert);
    for (size_t i = 0; i < c.chain_count; ++i) out.chain.push_back(cert_of(c.chain[i]));
    out.mac = c.mac != nullptr ? c.mac : "";
    out.mac_iterations = c.mac_iterations;
    // A file without a MAC opens, but nothing vouches for what it holds.
    if (c.mac == nullptr)
        std::fprintf(stderr, "ecpki: %s: warning: the file has no MAC, so nothing vouches that it is what its "
                             "writer wrote\n", printable(path).c_str());
    if (out.paired_by_id)
        std::fprintf(stderr, "ecpki: %s: warning: the %s key carries no public key, so its certificate is the one "
                             "with its localKeyID: nothing proves they belong together\n",
                     printable(path).c_str(), printable(out.any.algorithm).c_str());
    return out;
}

namespace {

struct PackArgs {
    std::string cert, key, key_pass, name, pass, out;
    std::vector<std::string> ca;
    std::string profile = "legacy";
    std::string iter = "2048", mac_iter = "2048";
    bool force = false;
};

// The core's form: RC2-40 certificates, triple-DES key, HMAC-SHA-1; one CA.
void pack_legacy(const PackArgs& a, const Bytes& cert, const PrivateKey& key, const std::vector<Bytes>& chain,
                 uint32_t iter, uint32_t mac_iter, const SecretText& password) {
    const Bytes* ca = chain.empty() ? nullptr : &chain.front();
    errno = 0;
    const int r = ZEL_ParseX509ToP12(cert.data(), static_cast<uint32_t>(cert.size()), key.der.data(),
                                     static_cast<uint32_t>(key.der.size()), ca == nullptr ? nullptr : ca->data(),
                                     static_cast<uint16_t>(ca == nullptr ? 0 : ca->size()), a.out.c_str(),
                                     password.c_str(), a.name.empty() ? nullptr : a.name.c_str(), iter,
                                     static_cast<int32_t>(mac_iter));
    if (r == 1) return;
    // The core writes nothing on failure and names no cause; the key and
    // the counts were checked above, so what is left is the file (a system
    // call that failed leaves its errno: a full device, a file-size limit,
    // no permission) or the size of the form.
    if (errno != 0) fail(a.out + ": cannot write: " + strerror(errno));
    fail(a.out + ": cannot write: the certificates and key do not fit in the library's PKCS#12 form (3072 bytes)");
}

// The modern form of the companion library: PBES2 (PBKDF2-HMAC-SHA256,
// AES-256-CBC) and an HMAC-SHA256 MAC; every CA certificate given. The
// file is made in memory and written as every other file of the tool.
void pack_modern(const PackArgs& a, const Bytes& cert, std::span<const uint8_t> key, const std::vector<Bytes>& chain,
                 uint32_t iter, uint32_t mac_iter, const SecretText& password) {
    std::vector<const unsigned char*> ptrs;
    std::vector<size_t> lens;
    for (const Bytes& c : chain) {
        ptrs.push_back(c.data());
        lens.push_back(c.size());
    }
    ecpki_p12_write_options opts{};
    opts.iterations = iter;
    opts.mac_iterations = mac_iter;
    opts.friendly_name = a.name.empty() ? nullptr : a.name.c_str();
    const auto write = [&](const char* pw, unsigned char* out, size_t cap, size_t* len) {
        return ecpki_p12_write(key.data(), key.size(), cert.data(), cert.size(), ptrs.data(), lens.data(),
                               chain.size(), pw, &opts, out, cap, len);
    };
    size_t need = 0;
    int r = write(password.c_str(), nullptr, 0, &need);
    Secret file;
    if (r == ECPKI_E_ROOM) {
        file = Secret(need);
        r = write(password.c_str(), file.data(), file.size(), &need);
    }
    if (r == ECPKI_OK) {
        file.resize(need);
        write_file_atomic(a.out, file.span(), kPrivateMode, a.force);
        return;
    }
    if (r == ECPKI_E_UTF8) {
        // The writer holds the name and the password to the same rule and
        // says which of the two only by the one result.
        if (a.name.empty()) fail("--pass: the password is not UTF-8");
        usage("--name or --pass: not UTF-8, or the name holds a control character");
    }
    if (r == ECPKI_E_P12_KEY_MISMATCH) fail(a.key + ": this key does not belong to the certificate " + a.cert);
    if (r == ECPKI_E_MALFORMED) fail(a.cert + ": a certificate the PKCS#12 writer cannot read");
    fail(a.out + ": cannot write: " + ecpki_result_text(r));
}

void pack(const PackArgs& a) {
    // The cap the library was built with, whatever this program's macros say.
    const uint32_t cap = ecpki_max_iterations();
    const uint32_t iter = parse_whole(a.iter, "--iter", "iterations", 1, cap);
    const uint32_t mac_iter = parse_whole(a.mac_iter, "--mac-iter", "iterations", 1, cap);
    const bool modern = a.profile == "modern";
    if (!modern && a.profile != "legacy") usage("--profile: expected legacy or modern, not '" + a.profile + "'");
    if (modern) {
        if (a.name.size() > kMaxModernText) usage("--name: at most 255 bytes");
    } else {
        if (a.ca.size() > 1) usage("--ca: the legacy profile takes one CA certificate (the modern one takes several)");
        if (a.name.size() > kMaxFriendlyName) usage("--name: at most 125 characters");
        // The core writes each byte of the name as one BMP character, which
        // is right for ASCII alone.
        for (const char c : a.name)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                usage("--name: printable ASCII only in the legacy profile (UTF-8 needs --profile modern)");
    }
    refuse_existing(a.out, a.force);
    // --cert may hold a chain: its first certificate is the key's, the
    // others go with the CA certificates of --ca, before them.
    // Certificates pass through the modern form as they are (v1 ones
    // too); the core's writer takes those its parser reads.
    std::vector<Bytes> chain = load_any_certificates(a.cert);
    const Bytes cert = std::move(chain.front());
    chain.erase(chain.begin());
    const size_t from_cert = chain.size();
    for (const std::string& path : a.ca) {
        std::vector<Bytes> certs = load_any_certificates(path);
        if (!modern && certs.size() > 1)
            fail(path + ": holds " + std::to_string(certs.size()) +
                 " certificates; the legacy profile carries one CA certificate: use --profile modern for a chain");
        for (Bytes& c : certs) chain.push_back(std::move(c));
    }
    if (!modern && chain.size() > 1)
        fail(a.cert + ": holds " + std::to_string(from_cert + 1) + " certificates, so with --ca there are " +
             std::to_string(chain.size()) +
             " CA certificates; the legacy profile carries one: use --profile modern for a chain");
    if (chain.size() + 1 > ECPKI_P12_MAX_CERTS)
        usage("--ca: at most " + std::to_string(ECPKI_P12_MAX_CERTS - 1) + " CA certificates");
    const PackKey key = load_pack_key(a.key, {a.key_pass});
    if (!key.device && !modern)
        fail(a.key + ": a " + key_description(key.any) +
             " key; the legacy profile carries SM2 and ECC-192 keys only: use --profile modern");
    if (!modern) {
        if (!core_reads_certificate(cert))
            fail(a.cert + ": the legacy profile carries certificates of the core's profile (X.509 v3) only: use "
                          "--profile modern for this one");
        for (size_t i = 0; i < chain.size(); ++i)
            if (!core_reads_certificate(chain[i]))
                fail("CA certificate " + std::to_string(i + 1) + ": the legacy profile carries certificates of the "
                     "core's profile (X.509 v3) only: use --profile modern for this one");
    }
    // The core checks its own keys against the certificate; the modern
    // writer checks any other where the key tells (and refuses a mismatch).
    if (key.device && core_reads_certificate(cert) &&
        check_key(cert.data(), static_cast<uint32_t>(cert.size()), key.key.der.data(),
                  static_cast<uint32_t>(key.key.der.size())) != 0)
        fail(a.key + ": this key does not belong to the certificate " + a.cert);
    const SecretText password = read_password(a.pass, "--pass");
    if (password.empty()) fail("--pass: the password is empty");
    if (modern && password.size() > kMaxModernText) fail("--pass: the password is longer than 255 bytes");
    if (from_cert > 0)
        std::fprintf(stderr, "ecpki: %s: holds %zu certificates: the first is packed as the certificate, the other%s "
                             "as CA certificate%s\n",
                     a.cert.c_str(), from_cert + 1, from_cert == 1 ? "" : (" " + std::to_string(from_cert)).c_str(),
                     from_cert == 1 ? "" : "s");
    if (modern)
        pack_modern(a, cert, key.device ? key.key.der.span() : key.any.pkcs8.span(), chain, iter, mac_iter, password);
    else
        pack_legacy(a, cert, key.key, chain, iter, mac_iter, password);
}

struct UnpackArgs {
    std::string file, pass, out_dir;
    bool force = false;
};

constexpr const char* kUnpacked[] = {"key.pem", "cert.pem", "ca.pem"};

void unpack(const UnpackArgs& a) {
    // A folder used before: its files are replaced all together, or not at all.
    std::string there;
    for (const char* name : kUnpacked) {
        struct stat st;
        if (::lstat(join_path(a.out_dir, name).c_str(), &st) == 0) there += (there.empty() ? "" : ", ") + std::string(name);
    }
    if (!there.empty() && !a.force)
        fail(a.out_dir + ": holds " + there + " already; give --force to replace what unpack writes there");
    const P12Contents c = read_p12(a.file, read_password(a.pass, "--pass"));
    // Everything is in memory before the first file is written.
    const std::string cert_pem = pem_armour("CERTIFICATE", c.cert.der);
    // The device's keys in the form the tool's signing commands take (as
    // before); every other key as the PKCS#8 the file holds.
    const SecretText key_pem = c.device_key ? pem_armour_secret("EC PRIVATE KEY", c.key.der.span())
                                            : pem_armour_secret("PRIVATE KEY", c.any.pkcs8.span());
    std::string ca_pem;
    for (const P12Cert& ca : c.chain) ca_pem += pem_armour("CERTIFICATE", ca.der);
    make_directory(a.out_dir);
    write_text_atomic(join_path(a.out_dir, "key.pem"), key_pem.view(), kPrivateMode, a.force);
    write_text_atomic(join_path(a.out_dir, "cert.pem"), cert_pem, kPublicMode, a.force);
    const std::string ca_path = join_path(a.out_dir, "ca.pem");
    if (!ca_pem.empty())
        write_text_atomic(ca_path, ca_pem, kPublicMode, a.force);
    else if (::unlink(ca_path.c_str()) != 0 && errno != ENOENT)
        fail(ca_path + ": cannot remove the CA certificates of before: " + strerror(errno));
}

}  // namespace

void add_p12_commands(CLI::App& app) {
    CLI::App* p12 = app.add_subcommand("p12", "Pack a certificate and key into a PKCS#12 file, or unpack one");
    p12->require_subcommand(1);

    auto p = std::make_shared<PackArgs>();
    CLI::App* pk = p12->add_subcommand(
        "pack", "Write a PKCS#12 file (mode 0600): legacy, the core's form (RC2-40 certificates, triple-DES key, "
                "HMAC-SHA-1), or modern (PBES2 with PBKDF2-HMAC-SHA256 and AES-256-CBC, HMAC-SHA256)");
    pk->add_option("--cert", p->cert, "The certificate (a chain: the first, the others packed as CA certificates)")->required();
    pk->add_option("--key", p->key, "Its private key")->required();
    pk->add_option("--key-pass", p->key_pass, "Password source of an encrypted --key");
    pk->add_option("--ca", p->ca, "A CA certificate to include (modern: repeatable, every certificate of each file)");
    pk->add_option("--name", p->name, "Friendly name of the certificate and key (legacy: printable ASCII; modern: UTF-8)");
    pk->add_option("--profile", p->profile, "legacy or modern")->capture_default_str();
    pk->add_option("--pass", p->pass, "Password source: pass:TEXT, env:VAR, file:PATH or stdin")->required();
    pk->add_option("--iter", p->iter, "Encryption iteration count")->capture_default_str();
    pk->add_option("--mac-iter", p->mac_iter, "MAC iteration count")->capture_default_str();
    pk->add_option("--out", p->out, "The PKCS#12 file to write")->required();
    pk->add_flag("--force", p->force, "Replace an existing file");
    pk->callback([p] { pack(*p); });

    auto u = std::make_shared<UnpackArgs>();
    CLI::App* up = p12->add_subcommand(
        "unpack", "Write the certificate (cert.pem), key (key.pem, mode 0600) and the other certificates (ca.pem, in file "
                  "order) of a PKCS#12 file of any form the companion library reads");
    up->add_option("file", u->file, "The PKCS#12 file")->required();
    up->add_option("--pass", u->pass, "Password source: pass:TEXT, env:VAR, file:PATH or stdin")->required();
    up->add_option("--out-dir", u->out_dir, "Directory to write into")->required();
    up->add_flag("--force", u->force, "Replace the files of an earlier unpack there (and remove a ca.pem this file "
                                      "does not have)");
    up->callback([u] { unpack(*u); });
}

}  // namespace ecpki::cli
