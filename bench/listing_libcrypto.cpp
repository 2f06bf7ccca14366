// SPDX-License-Identifier: Apache-2.0
// libcrypto's side of the listing benchmark, and the certificates it makes
// (SM2-signed, so that the core's profile takes them).
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "bench/listing.h"
#include "bench/ratio.h"

namespace ecpki::bench::listing {

// Makes self-signed SM2 certificates holding either n DNS names or n small extensions, and lists
// such content through libcrypto. The maker returns DER, which the cache keeps per pair of
// arguments, so a certificate is signed once and then handed out by reference. The three listing
// functions start from DER bytes and decode them again on each call. They return how many items
// they saw, 0 if decoding fails, and add lengths and last bytes to the caller's running sum, so
// that every item is really read.
std::string dns_name(int i) { return "host" + std::to_string(i) + ".example.com"; }

Bytes make_cert(int n, bool sans) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    X509* x = X509_new();
    if (key == nullptr || x == nullptr) fail("cannot make the listing benchmark's key");
    // The encoded value 2 means version 3, the version that may carry extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("list"), -1, -1, 0);
    // The issuer is a copy of the subject, so the CN entry has to be in the name before this call.
    X509_set_issuer_name(x, name);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    if (sans) {
        GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
        for (int i = 0; i < n; ++i) {
            ASN1_IA5STRING* s = ASN1_IA5STRING_new();
            const std::string dns = dns_name(i);
            ASN1_STRING_set(s, dns.data(), static_cast<int>(dns.size()));
            GENERAL_NAME* g = GENERAL_NAME_new();
            // Ownership moves up the chain: g takes s, and names takes g. The one
            // GENERAL_NAMES_free below therefore releases them all.
            GENERAL_NAME_set0_value(g, GEN_DNS, s);
            sk_GENERAL_NAME_push(names, g);
        }
        X509_add1_ext_i2d(x, NID_subject_alt_name, names, 0, X509V3_ADD_APPEND);
        GENERAL_NAMES_free(names);
    } else {
        for (int i = 0; i < n; ++i) {
            // The last arc is the loop index, which gives each extension an identifier of its own.
            const std::string oid = "1.3.6.1.4.1.99999." + std::to_string(i);
            ASN1_OBJECT* obj = OBJ_txt2obj(oid.c_str(), 1);
            ASN1_OCTET_STRING* v = ASN1_OCTET_STRING_new();
            const unsigned char value[] = {0x05, 0x00};
            ASN1_OCTET_STRING_set(v, value, sizeof value);
            X509_EXTENSION* e = X509_EXTENSION_create_by_OBJ(nullptr, obj, 0, v);
            // The certificate takes a copy, appended at the end for -1, so e, v and obj are still
            // freed here.
            X509_add_ext(x, e, -1);
            X509_EXTENSION_free(e);
            ASN1_OCTET_STRING_free(v);
            ASN1_OBJECT_free(obj);
        }
    }
    // The signature covers all fields and extensions, so signing comes after the last of them is
    // added.
    if (X509_sign(x, key, EVP_sm3()) <= 0) fail("cannot sign the listing benchmark's certificate");
    unsigned char* der = nullptr;
    const int len = i2d_X509(x, &der);
    Bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    X509_free(x);
    EVP_PKEY_free(key);
    return out;
}

// References stay valid as the cache grows, because std::map does not move its elements. The map
// has no lock.
const Bytes& cert_of(int n, bool sans) {
    static std::map<std::pair<int, bool>, Bytes> made;
    auto it = made.find({n, sans});
    if (it == made.end()) it = made.emplace(std::make_pair(n, sans), make_cert(n, sans)).first;
    return it->second;
}

size_t openssl_list(const Bytes& cert, size_t& sum) {
    const unsigned char* p = cert.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
    if (x == nullptr) return 0;
    const int count = X509_get_ext_count(x);
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION* e = X509_get_ext(x, i);
        const ASN1_OBJECT* obj = X509_EXTENSION_get_object(e);
        const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(e);
        const size_t id_len = OBJ_length(obj);
        sum += id_len + static_cast<size_t>(ASN1_STRING_length(v)) + OBJ_get0_data(obj)[id_len - 1];
    }
    X509_free(x);
    return static_cast<size_t>(count);
}

size_t openssl_list_extensions(const unsigned char* list, size_t list_len, size_t& sum) {
    // d2i moves the pointer it is given, hence the copy.
    const unsigned char* p = list;
    STACK_OF(X509_EXTENSION)* exts = d2i_X509_EXTENSIONS(nullptr, &p, static_cast<long>(list_len));
    if (exts == nullptr) return 0;
    const int count = sk_X509_EXTENSION_num(exts);
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION* e = sk_X509_EXTENSION_value(exts, i);
        const ASN1_OBJECT* obj = X509_EXTENSION_get_object(e);
        const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(e);
        const size_t id_len = OBJ_length(obj);
        sum += id_len + static_cast<size_t>(ASN1_STRING_length(v)) + OBJ_get0_data(obj)[id_len - 1];
    }
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    return static_cast<size_t>(count);
}

size_t openssl_names(const unsigned char* value, size_t value_len, size_t& sum) {
    const unsigned char* p = value;
    GENERAL_NAMES* names = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(value_len));
    if (names == nullptr) return 0;
    char text[256];
    const int n = sk_GENERAL_NAME_num(names);
    for (int i = 0; i < n; ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
        if (g->type != GEN_DNS) return 0;
        const int len = ASN1_STRING_length(g->d.dNSName);
        // One byte is kept for the terminator, so 255 is the longest name taken, and the lower
        // bound makes text[len - 1] valid.
        if (len <= 0 || static_cast<size_t>(len) >= sizeof text) return 0;
        std::memcpy(text, ASN1_STRING_get0_data(g->d.dNSName), static_cast<size_t>(len));
        text[len] = 0;
        // For "host0.example.com" this adds 17 for the length and 109 for the final 'm', 126 in
        // all.
        sum += static_cast<size_t>(len) + static_cast<unsigned char>(text[len - 1]);
    }
    GENERAL_NAMES_free(names);
    return static_cast<size_t>(n);
}

}  // namespace ecpki::bench::listing
