// SPDX-License-Identifier: Apache-2.0
// Reading OpenSSL 3's default PKCS#12 form (PBES2 with PBKDF2-HMAC-SHA256
// and AES-256-CBC for both bags, an HMAC-SHA256 MAC, 2048 iterations each)
// with the companion library's reader, against libcrypto's PKCS12_parse on
// the same file: each side reads the file, checks the MAC, decrypts both
// bags and hands back the key and the certificate as DER. The file is made
// once by libcrypto, before anything is timed; its benchmarks register
// themselves.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "ecpki_ext.h"

namespace ecpki::bench {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr char kPassword[] = "bench-password";

struct ModernFile {
    std::string path;
    Bytes cert, key;  // what both readers must hand back
};

Bytes der_of(X509* x) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    Bytes b(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return b;
}

Bytes der_of(EVP_PKEY* k) {
    unsigned char* der = nullptr;
    const int n = i2d_PrivateKey(k, &der);
    Bytes b(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return b;
}

std::string bench_dir() {
    if (const char* d = std::getenv("ECPKI_BENCH_DIR")) return d;
    FILE* probe = std::fopen("/dev/shm/.ecpki-bench-probe", "wb");
    if (probe == nullptr) return "/tmp";
    std::fclose(probe);
    std::remove("/dev/shm/.ecpki-bench-probe");
    return "/dev/shm";
}

// A P-256 key, its self-signed certificate, and the file libcrypto makes of
// them with the schemes OpenSSL 3 writes by default, named explicitly.
ModernFile make_file() {
    ModernFile f;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (key == nullptr || cert == nullptr) fail("cannot make the benchmark's key");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    if (X509_sign(cert, key, EVP_sha256()) <= 0) fail("cannot sign the benchmark's certificate");

    PKCS12* p12 = PKCS12_create(kPassword, "bench key", key, cert, nullptr, NID_aes_256_cbc, NID_aes_256_cbc, 2048,
                                -1, 0);
    if (p12 == nullptr || PKCS12_set_mac(p12, kPassword, -1, nullptr, 0, 2048, EVP_sha256()) != 1)
        fail("libcrypto cannot make the benchmark's PKCS#12 file");
    f.path = bench_dir() + "/ecpki-bench-modern.p12";
    FILE* out = std::fopen(f.path.c_str(), "wb");
    if (out == nullptr || i2d_PKCS12_fp(out, p12) != 1 || std::fclose(out) != 0)
        fail("cannot write " + f.path);
    f.cert = der_of(cert);
    f.key = der_of(key);
    PKCS12_free(p12);
    X509_free(cert);
    EVP_PKEY_free(key);
    return f;
}

const ModernFile& modern_file() {
    static const ModernFile f = make_file();
    return f;
}

bool ours_read(const std::string& path, Bytes& cert, Bytes& key, ecpki_p12_contents& c) {
    static unsigned char area[16384];
    size_t len = 0;
    if (ecpki_p12_read_file(path.c_str(), kPassword, area, sizeof area, &len, &c) != ECPKI_OK) return false;
    cert.assign(c.cert.der, c.cert.der + c.cert.der_len);
    key.assign(c.key.der, c.key.der + c.key.der_len);
    return true;
}

bool openssl_read(const std::string& path, Bytes& cert, Bytes& key) {
    unsigned char file[16384];
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    const size_t n = std::fread(file, 1, sizeof file, f);
    std::fclose(f);
    const unsigned char* p = file;
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(n));
    if (p12 == nullptr) return false;
    EVP_PKEY* k = nullptr;
    X509* x = nullptr;
    STACK_OF(X509)* ca = nullptr;
    const bool ok = PKCS12_parse(p12, kPassword, &k, &x, &ca) == 1 && k != nullptr && x != nullptr;
    if (ok) {
        cert = der_of(x);
        key = der_of(k);
    }
    PKCS12_free(p12);
    EVP_PKEY_free(k);
    X509_free(x);
    sk_X509_pop_free(ca, X509_free);
    return ok;
}

void Ours_P12ReadModern(benchmark::State& state) {
    const ModernFile& f = modern_file();
    Bytes cert, key;
    ecpki_p12_contents c;
    for (auto _ : state) {
        if (!ours_read(f.path, cert, key, c)) fail("ecpki_p12_read_file failed");
        benchmark::DoNotOptimize(key.data());
    }
}

void OpenSSL_P12ReadModern(benchmark::State& state) {
    const ModernFile& f = modern_file();
    Bytes cert, key;
    for (auto _ : state) {
        if (!openssl_read(f.path, cert, key)) fail("PKCS12_parse failed");
        benchmark::DoNotOptimize(key.data());
    }
}

// Both sides read the same key and certificate from the file, and the file
// is the form it claims to be, before anything is timed.
void check_and_register() {
    const ModernFile& f = modern_file();
    Bytes ours_cert, ours_key, their_cert, their_key;
    ecpki_p12_contents c;
    if (!ours_read(f.path, ours_cert, ours_key, c)) fail("ecpki_p12_read_file cannot read libcrypto's file");
    if (!openssl_read(f.path, their_cert, their_key)) fail("PKCS12_parse cannot read its own file");
    if (ours_cert != f.cert || their_cert != f.cert || ours_key != f.key || their_key != f.key)
        fail("the two PKCS#12 readers hand back different keys or certificates");
    if (std::string(c.key.protection) != "PBES2 (PBKDF2 HMAC-SHA256, AES-256-CBC)" ||
        std::string(c.cert.protection) != c.key.protection || c.mac == nullptr || std::string(c.mac) != "HMAC-SHA256" ||
        c.key.iterations != 2048 || c.mac_iterations != 2048)
        fail("libcrypto's file is not OpenSSL 3's default form");
    benchmark::RegisterBenchmark("P12ReadModern/ours", Ours_P12ReadModern);
    benchmark::RegisterBenchmark("P12ReadModern/openssl", OpenSSL_P12ReadModern);
    add_comparison({"PKCS#12 read, OpenSSL 3 default form (PBES2, AES-256, HMAC-SHA256), 2048 iterations",
                    "P12ReadModern/ours", "P12ReadModern/openssl", Report::kSpeed});
    std::atexit([] { std::remove(modern_file().path.c_str()); });
}

// Registered before main runs, like the library's other benchmark files.
const int registered = (check_and_register(), 0);

}  // namespace
}  // namespace ecpki::bench
