// SPDX-License-Identifier: Apache-2.0
// libcrypto doing the whole operations that ops_ours.cpp times for the
// library: a certificate read into every field, PKCS#12 files written and
// read with the same algorithms, counts and file handling, and the key
// derivation alone.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>

#include "bench/operations.h"
#include "bench/ratio.h"
#include "der/secret_file.h"

namespace ecpki::bench {
namespace {

// Where copied fields go; large enough for any field of the inputs.
unsigned char g_sink[4096];

void copy(const unsigned char* p, int n) {
    if (n > 0 && static_cast<size_t>(n) <= sizeof g_sink) std::memcpy(g_sink, p, static_cast<size_t>(n));
}

void copy_object(const ASN1_OBJECT* o) { copy(OBJ_get0_data(o), static_cast<int>(OBJ_length(o))); }

void copy_string(const ASN1_STRING* s) { copy(ASN1_STRING_get0_data(s), ASN1_STRING_length(s)); }

// The algorithm's identifier and, when there are any, its parameters: two
// fields, as the library's getters count them.
int copy_algorithm(const X509_ALGOR* alg) {
    const ASN1_OBJECT* oid = nullptr;
    int type = 0;
    const void* value = nullptr;
    X509_ALGOR_get0(&oid, &type, &value, alg);
    copy_object(oid);
    if (type == V_ASN1_OBJECT) copy_object(static_cast<const ASN1_OBJECT*>(value));
    return 2;
}

int copy_name(const X509_NAME* name) {
    const int n = X509_NAME_entry_count(name);
    for (int i = 0; i < n; ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        copy_object(X509_NAME_ENTRY_get_object(e));
        copy_string(X509_NAME_ENTRY_get_data(e));
    }
    return n;
}

// Every field the library's getters give: version, serial, both algorithm
// identifiers with parameters, validity, key algorithm, curve and point
// (twice: the library also gives the whole BIT STRING), every name entry
// and extension, and the signature as r and s. -1 when it does not parse.
int parse_and_copy(const Bytes& der) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (x == nullptr) return -1;
    int fields = 0;
    g_sink[0] = static_cast<unsigned char>(X509_get_version(x));
    copy_string(X509_get0_serialNumber(x));
    fields += 2 + copy_algorithm(X509_get0_tbs_sigalg(x));
    copy_string(X509_get0_notBefore(x));
    copy_string(X509_get0_notAfter(x));
    fields += 2;

    ASN1_OBJECT* key_oid = nullptr;
    const unsigned char* point = nullptr;
    int point_len = 0;
    X509_ALGOR* key_alg = nullptr;
    X509_PUBKEY_get0_param(&key_oid, &point, &point_len, &key_alg, X509_get_X509_PUBKEY(x));
    fields += copy_algorithm(key_alg);
    copy(point, point_len);
    copy(point, point_len);
    fields += 2;

    fields += copy_name(X509_get_issuer_name(x)) + copy_name(X509_get_subject_name(x));
    const int exts = X509_get_ext_count(x);
    for (int i = 0; i < exts; ++i) {
        const X509_EXTENSION* e = X509_get_ext(x, i);
        copy_object(X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(e)));
        copy_string(X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(e)));
    }
    fields += exts;

    const ASN1_BIT_STRING* sig = nullptr;
    const X509_ALGOR* sig_alg = nullptr;
    X509_get0_signature(&sig, &sig_alg, x);
    fields += copy_algorithm(sig_alg);
    const unsigned char* sp = ASN1_STRING_get0_data(sig);
    ECDSA_SIG* rs = d2i_ECDSA_SIG(nullptr, &sp, ASN1_STRING_length(sig));
    if (rs != nullptr) {
        BN_bn2binpad(ECDSA_SIG_get0_r(rs), g_sink, 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(rs), g_sink + 32, 32);
        ECDSA_SIG_free(rs);
        ++fields;
    }
    X509_free(x);
    return fields;
}

X509* x509_of(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// The key, certificate and CA certificate as libcrypto objects, made once.
struct Objects {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
};

const Objects& objects() {
    static const Objects o = [] {
        const Inputs& in = inputs();
        Objects made;
        const unsigned char* p = in.user_key.data();
        made.key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(in.user_key.size()));
        made.cert = x509_of(in.user_cert);
        made.ca = sk_X509_new_null();
        X509* ca = x509_of(in.ca_cert);
        if (made.key == nullptr || made.cert == nullptr || made.ca == nullptr || ca == nullptr ||
            sk_X509_push(made.ca, ca) == 0)
            fail("libcrypto cannot read the benchmark's certificates and key");
        return made;
    }();
    return o;
}

// The same file handling as the library's writer: a private temporary file,
// synced and renamed into place.
bool write_p12(const std::string& path, const Inputs& in) {
    const Objects& o = objects();
    PKCS12* p12 = PKCS12_create(in.password.c_str(), in.friendly_name.c_str(), o.key, o.cert, o.ca,
                                NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And40BitRC2_CBC,
                                Inputs::kIterations, -1, 0);
    // Made without a MAC first: PKCS12_create would take SHA-256 for it.
    if (p12 == nullptr) return false;
    if (PKCS12_set_mac(p12, in.password.c_str(), -1, nullptr, 0, 1, EVP_sha1()) != 1) {
        PKCS12_free(p12);
        return false;
    }
    unsigned char* der = nullptr;
    const int len = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    if (len <= 0) return false;
    const bool ok = der::write_secret_file(path.c_str(), {der, static_cast<size_t>(len)});
    OPENSSL_free(der);
    return ok;
}

Bytes der_of_cert(X509* x) {
    unsigned char* der = nullptr;
    const int len = i2d_X509(x, &der);
    Bytes b(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    return b;
}

// Reads the file as the library's reader does (one read of up to 4096
// bytes), checks the MAC, decrypts both bags and hands back the two
// certificates and the EC private key as DER.
bool read_p12(const std::string& path, const std::string& password, P12Contents& out) {
    unsigned char file[4096];
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    const size_t n = std::fread(file, 1, sizeof file, f);
    std::fclose(f);
    const unsigned char* p = file;
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(n));
    if (p12 == nullptr) return false;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    const bool parsed = PKCS12_parse(p12, password.c_str(), &key, &cert, &ca) == 1;
    PKCS12_free(p12);
    bool ok = parsed && key != nullptr && cert != nullptr;
    if (ok) {
        out.cert = der_of_cert(cert);
        out.ca = ca != nullptr && sk_X509_num(ca) > 0 ? der_of_cert(sk_X509_value(ca, 0)) : Bytes();
        unsigned char* der = nullptr;
        const int len = i2d_PrivateKey(key, &der);
        ok = len > 0;
        out.key.assign(der, der + (len > 0 ? len : 0));
        OPENSSL_free(der);
    }
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(ca, X509_free);
    return ok;
}

}  // namespace

int openssl_cert_fields(const Bytes& cert) { return parse_and_copy(cert); }

bool openssl_p12_read(const std::string& path, const std::string& password, P12Contents& out) {
    return read_p12(path, password, out);
}

bool openssl_p12_write(const std::string& path, const Inputs& in) { return write_p12(path, in); }

Bytes openssl_kdf(const std::string& password, const Bytes& salt, int id, int iterations, int n) {
    Bytes out(static_cast<size_t>(n));
    if (PKCS12_key_gen_asc(password.c_str(), -1, const_cast<unsigned char*>(salt.data()),
                           static_cast<int>(salt.size()), id, iterations, n, out.data(), EVP_sha1()) != 1)
        fail("PKCS12_key_gen_asc failed");
    return out;
}

void OpenSSL_CertParse(benchmark::State& state) {
    const Bytes& cert = inputs().user_cert;
    for (auto _ : state) {
        if (parse_and_copy(cert) < 0) fail("d2i_X509 failed");
        benchmark::DoNotOptimize(g_sink);
    }
}

void OpenSSL_P12Write(benchmark::State& state) {
    const Inputs& in = inputs();
    objects();
    const std::string path = in.dir + "/openssl-write.p12";
    for (auto _ : state) {
        if (!write_p12(path, in)) fail("libcrypto's PKCS#12 writing failed");
    }
    std::remove(path.c_str());
}

void OpenSSL_P12Read(benchmark::State& state) {
    const Inputs& in = inputs();
    P12Contents got;
    for (auto _ : state) {
        if (!read_p12(in.ours_file, in.password, got)) fail("libcrypto's PKCS#12 reading failed");
        benchmark::DoNotOptimize(got.key.data());
    }
}

void OpenSSL_P12RoundTrip(benchmark::State& state) {
    const Inputs& in = inputs();
    objects();
    const std::string path = in.dir + "/openssl-round-trip.p12";
    P12Contents got;
    for (auto _ : state) {
        if (!write_p12(path, in) || !read_p12(path, in.password, got)) fail("libcrypto's PKCS#12 round trip failed");
        benchmark::DoNotOptimize(got.key.data());
    }
    std::remove(path.c_str());
}

void OpenSSL_Kdf(benchmark::State& state) {
    const Inputs& in = inputs();
    unsigned char out[24];
    for (auto _ : state) {
        if (PKCS12_key_gen_asc(in.password.c_str(), -1, const_cast<unsigned char*>(in.salt.data()),
                               static_cast<int>(in.salt.size()), 1, Inputs::kIterations, sizeof out, out,
                               EVP_sha1()) != 1)
            fail("PKCS12_key_gen_asc failed");
        benchmark::DoNotOptimize(out);
    }
}

}  // namespace ecpki::bench
