// SPDX-License-Identifier: Apache-2.0
// Writes the library's own seed files for the fuzz corpus into a folder:
// on both curves a CA and a user certificate (with and without extensions),
// the user's EC private key, its PKCS#8 form, the certificate SafeContents,
// PKCS#12 files (small iteration counts, so the fuzzer spends its time in
// the readers), their AuthenticatedSafe and a PEM file. Keys are fresh on
// every run. Usage: ecpki_fuzz_seed_writer <folder>  (see make_corpus.sh)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ecpki.h"

namespace {

using Bytes = std::vector<unsigned char>;
// Set once by main before any seed is made; the writing helpers and the PKCS#12 and PEM paths are
// built on it.
std::string out_dir;

// Ends the process with status 1. Being noreturn, it lets callers go on after a failed check as if
// the result were good, without an else.
[[noreturn]] void die(const std::string& what, int result) {
    std::fprintf(stderr, "ecpki_fuzz_seed_writer: %s failed (%d)\n", what.c_str(), result);
    std::exit(1);
}

// fclose is checked as well because buffered bytes may reach the disk only then, and a full disk
// would otherwise leave a short seed unnoticed.
void write(const std::string& name, const unsigned char* bytes, size_t size) {
    const std::string path = out_dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes, 1, size, f) != size || std::fclose(f) != 0) die("writing " + path, -1);
}
void write(const std::string& name, const Bytes& b) { write(name, b.data(), b.size()); }

// Takes at most 4096 bytes and does not report a longer file, so whatever is read back here has to
// stay within that size.
Bytes read(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) die("reading " + path, -1);
    Bytes b(4096);
    b.resize(std::fread(b.data(), 1, b.size(), f));
    std::fclose(f);
    return b;
}

// width is the byte length that sizes the key pair: the public key takes the first 2 * width bytes
// and the private key the next width. For sm2 that is 96 bytes with the private key at 64, for
// ecc192 72 bytes with it at 48.
struct Curve {
    const char* name;
    int selector;
    int width;
    // Returns the number of bytes it wrote, which curve_seeds requires to be 3 * width.
    int (*generate)(unsigned char*);
};

// Signs with signer_d and records signer_serial as the issuer's serial number. Only the public
// part of pair is passed on, as 2 * width bytes. A null extensions pointer becomes a null block of
// length 0.
Bytes cert(const Curve& c, uint32_t serial, const unsigned char* pair, const Bytes& issuer, const Bytes& subject,
           const Bytes* extensions, const unsigned char* signer_d, uint32_t signer_serial) {
    // Both dates are fixed, so the validity in the seeds does not depend on the day they are made.
    unsigned char validity[32];
    uint32_t validity_len = 0;
    int r = Time_Info_X509("20260101000000Z", "20361231235959Z", validity, &validity_len);
    if (r != 1) die("validity", r);
    // The library is not told how much room there is, so 1200 bytes must hold the largest
    // certificate made here. The vector is then cut to the length reported.
    Bytes out(1200);
    uint32_t out_len = 0;
    // The library traces what it signs on standard output; the script
    // sends that elsewhere.
    r = ZEL_Create_X509(2, serial, pair, static_cast<uint32_t>(2 * c.width), issuer.data(),
                        static_cast<uint32_t>(issuer.size()), subject.data(), static_cast<uint32_t>(subject.size()),
                        extensions ? extensions->data() : nullptr,
                        extensions ? static_cast<uint32_t>(extensions->size()) : 0, validity, validity_len,
                        c.selector, signer_d, signer_serial, out.data(), &out_len);
    if (r != 1) die(std::string(c.name) + " certificate", r);
    out.resize(out_len);
    return out;
}

Bytes name(const char* common_name) {
    Bytes out(5 * 52 + 4);
    uint32_t len = 0;
    const int r = Total_Name_Info_X509("fuzz", "CN", "ecpki fuzz", "Seeds", common_name, out.data(), &len);
    if (r != 1) die("name", r);
    out.resize(len);
    return out;
}

// Builds one extension with the library, puts a ready-made one before it and has
// Total_Exten_Info_X509 wrap the pair.
Bytes extensions() {
    ExtenObj comment;
    unsigned char ext[256], exts[600];
    uint32_t ext_len = 0, exts_len = 0;
    if (Creat_Exten_Obj(&comment, "2.16.840.1.113730.1.13", 0) != 1 ||
        Exten_Info_X509(&comment, "fuzz seed", ext, &ext_len) != 1)
        die("extension", -1);
    // basicConstraints { cA TRUE } (critical) before the comment.
    static const unsigned char constraints[] = {0x30, 0x0F, 0x06, 0x03, 0x55, 0x1D, 0x13, 0x01, 0x01, 0xFF,
                                                0x04, 0x05, 0x30, 0x03, 0x01, 0x01, 0xFF};
    // The ready-made block is 17 bytes: a 2-byte header and the 15 (0x0F) it announces, made of 5
    // for the identifier, 3 for the critical flag and 7 for the value. Anyone changing it must
    // adjust these lengths too.
    unsigned char both[sizeof constraints + sizeof ext];
    std::memcpy(both, constraints, sizeof constraints);
    std::memcpy(both + sizeof constraints, ext, ext_len);
    if (Total_Exten_Info_X509(both, static_cast<uint32_t>(sizeof constraints + ext_len), exts, &exts_len) != 1)
        die("extensions", -1);
    return Bytes(exts, exts + exts_len);
}

// The library writes the file itself from the path. A null ca leaves the CA certificate out. Its
// length is narrowed to 16 bits, which is enough because cert makes at most 1200 bytes.
void p12(const std::string& file, const Bytes& user, const Bytes& key, const Bytes* ca, const char* password,
         const char* friendly, uint32_t iterations, int32_t mac_iterations) {
    const std::string path = out_dir + "/" + file;
    const int r = ZEL_ParseX509ToP12(user.data(), static_cast<uint32_t>(user.size()), key.data(),
                                     static_cast<uint32_t>(key.size()), ca ? ca->data() : nullptr,
                                     ca ? static_cast<uint16_t>(ca->size()) : 0, path.c_str(), password, friendly,
                                     iterations, mac_iterations);
    if (r != 1) die("PKCS#12 " + file, r);
}

// Makes all seeds for one curve. The order matters: the certificates need the key pairs, the
// containers need the certificates and the encoded key, and the AuthenticatedSafe is taken from a
// PKCS#12 file written just before.
void curve_seeds(const Curve& c) {
    const std::string n = c.name;
    // 96 is 3 * 32, enough for the wider of the two curves.
    unsigned char ca_pair[96], user_pair[96];
    if (c.generate(ca_pair) != 3 * c.width || c.generate(user_pair) != 3 * c.width) die(n + " key pairs", -1);
    const unsigned char* ca_d = ca_pair + 2 * c.width;

    Bytes key(128);
    uint32_t key_len = 0;
    int r = ZEL_Create_PK_X509(user_pair, static_cast<uint32_t>(3 * c.width), c.selector, key.data(), &key_len);
    if (r != 1) die(n + " private key", r);
    key.resize(key_len);

    const Bytes ca_name = name("Fuzz CA"), user_name = name("fuzz-device");
    const Bytes exts = extensions();
    // Self-signed: issuer and subject are the same name, and the signer's key and serial number
    // are its own. The two user certificates below name this CA and serial 0x1001 as their signer.
    const Bytes ca = cert(c, 0x1001, ca_pair, ca_name, ca_name, &exts, ca_d, 0x1001);
    const Bytes user = cert(c, 0x2002, user_pair, ca_name, user_name, &exts, ca_d, 0x1001);
    const Bytes bare = cert(c, 0xC0FFEE, user_pair, ca_name, user_name, nullptr, ca_d, 0x1001);
    write(n + "_ca.der", ca);
    write(n + "_user.der", user);
    write(n + "_user_noext.der", bare);
    write(n + "_user.key.der", key);

    unsigned char area[2048];
    unsigned char* cursor = area;
    uint32_t len = 0;
    // The packers and Write_Cert_Key_Pem report success as 0, while the other library calls
    // checked here report it as 1.
    if ((r = pack_key(key.data(), key_len, &cursor, &len)) != 0) die(n + " PKCS#8", r);
    write(n + "_user.p8.der", area, len);
    if ((r = pack_usercert_cacert(user.data(), static_cast<uint32_t>(user.size()), ca.data(),
                                  static_cast<uint32_t>(ca.size()), "fuzz-device", &cursor, &len)) != 0)
        die(n + " certificate SafeContents", r);
    write(n + "_certs.safe.der", area, len);
    if ((r = pack_usercert_cacert(user.data(), static_cast<uint32_t>(user.size()), nullptr, 0, nullptr, &cursor,
                                  &len)) != 0)
        die(n + " single-certificate SafeContents", r);
    write(n + "_cert.safe.der", area, len);

    // The files vary the optional parts, with and without CA certificate and friendly name, and
    // the iteration counts, so the readers meet each layout. The last one uses the certificate
    // without extensions.
    p12(n + "_user_ca.p12", user, key, &ca, "ecpki-fuzz", "fuzz-device", 1, 1);
    p12(n + "_user.p12", user, key, nullptr, "ecpki-fuzz", nullptr, 16, 16);
    p12(n + "_user_empty_password.p12", user, key, &ca, "", nullptr, 1, 0);
    p12(n + "_user_2048.p12", bare, key, nullptr, "ecpki-fuzz", "a much longer friendly name for the seed", 2048,
        2048);

    // The AuthenticatedSafe of a written file, as UnPack_P12 copies it out.
    const Bytes file = read(out_dir + "/" + n + "_user_ca.p12");
    // UnPack_P12 gets no capacities, so these sizes must cover the parts of the file above; safe
    // has to grow if that file gains much content.
    unsigned char version[10], type[32], safe[3072], mac[1024];
    uint32_t version_len, type_len, safe_len, mac_len;
    PfxFields table;
    if (UnPack_P12(file.data(), static_cast<uint32_t>(file.size()), version, &version_len, type, &type_len, safe,
                   &safe_len, mac, &mac_len, table) != 1)
        die(n + " PFX split", 0);
    write(n + "_user_ca.authsafe.der", safe, safe_len);

    const std::string pem = out_dir + "/" + n + "_user.pem";
    if ((r = Write_Cert_Key_Pem(pem.c_str(), user.data(), static_cast<uint32_t>(user.size()), key.data(),
                                key_len)) != 0)
        die(n + " PEM file", r);
    // ca_d points into ca_pair, so nothing can be signed after this.
    std::memset(ca_pair, 0, sizeof ca_pair);
    std::memset(user_pair, 0, sizeof user_pair);
}

}  // namespace

// Exits with 2 on wrong usage and, through die, with 1 when a seed cannot be made.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output-folder>\n", argv[0]);
        return 2;
    }
    // The folder must already exist, since opening a file for writing does not create directories.
    out_dir = argv[1];
    const Curve curves[] = {{"sm2", 0, 32, create_sm2key_bin}, {"ecc192", 1, 24, create_ecc192key_bin}};
    for (const Curve& c : curves) curve_seeds(c);
    return 0;
}
