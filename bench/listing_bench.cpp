// SPDX-License-Identifier: Apache-2.0
// Listing every extension of a certificate and every name of a
// subjectAltName, from 10 to 3000 entries, against libcrypto doing the same
// work: each side reads the certificate's DER, then each extension's
// identifier and value (the core's index getters after UnPack_X509, the
// companion library's walker after ecpki_cert_parse; d2i_X509 and
// X509_get_ext), or each name's text from the extension value (the alt-name
// walker; d2i_GENERAL_NAMES and each name's string). The per-entry rate
// shows whether a side is linear. The certificates are made by libcrypto
// (SM2-signed, so that the core's profile takes them) before anything is
// timed.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "bench/listing.h"
#include "bench/ratio.h"
#include "ecpki.h"
#include "ecpki_ext.h"

namespace ecpki::bench {
namespace {

using namespace listing;
constexpr int kSizes[] = {10, 100, 1000, 3000};

// Each lister returns the number of entries it read, and adds up the bytes
// it was handed so that nothing is optimised away.

size_t core_list(const Bytes& cert, size_t& sum) {
    X509Fields t = {};
    if (UnPack_X509(cert.data(), static_cast<uint32_t>(cert.size()), t) != 1) return 0;
    uint32_t count = 0;
    if (Get_Sets_Count_X509(t, 7, &count) != 1) return 0;
    unsigned char id[64], value[64], id_tag = 0, value_tag = 0;
    uint32_t id_len = 0, value_len = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (GetExtension_Sets_TypeAndValue_X509(t, i, id, &id_len, &id_tag, value, &value_len, &value_tag) != 1)
            return 0;
        sum += id_len + value_len + id[id_len - 1];
    }
    return count;
}

size_t walker_list(const Bytes& cert, size_t& sum) {
    ecpki_cert view;
    ecpki_list_walker w;
    if (ecpki_cert_parse(cert.data(), cert.size(), &view) != ECPKI_OK || ecpki_cert_extension_walk(&view, &w) != ECPKI_OK)
        return 0;
    ecpki_extension e;
    size_t n = 0;
    for (; ecpki_cert_extension_next(&w, &e) == ECPKI_OK; ++n) sum += e.oid_len + e.value_len + e.oid[e.oid_len - 1];
    return n;
}

// The subjectAltName's value in the certificate.
ecpki_extension san_of(const Bytes& cert) {
    ecpki_extension e{};
    const unsigned char san[] = {0x55, 0x1D, 0x11};
    if (ecpki_cert_find_extension(cert.data(), cert.size(), san, sizeof san, &e) != ECPKI_OK)
        fail("the listing benchmark's certificate has no subjectAltName");
    return e;
}

size_t walker_names(const ecpki_extension& san, size_t& sum) {
    ecpki_list_walker w;
    if (ecpki_alt_name_walk(san.value, san.value_len, &w) != ECPKI_OK) return 0;
    char text[256];
    size_t len = 0, n = 0;
    int type = 0;
    for (; w.index < w.count; ++n) {
        if (ecpki_alt_name_next(&w, &type, text, sizeof text, &len) != ECPKI_OK) return 0;
        sum += len + static_cast<unsigned char>(text[len - 1]);
    }
    return n;
}

template <size_t (*List)(const Bytes&, size_t&)>
void ListExtensions(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Bytes& cert = cert_of(n, false);
    size_t sum = 0;
    for (auto _ : state) {
        if (List(cert, sum) != static_cast<size_t>(n)) fail("an extension lister read another number of entries");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// The Extensions SEQUENCE of the certificate, whole.
std::pair<const unsigned char*, size_t> extensions_of(const Bytes& cert) {
    ecpki_cert view;
    if (ecpki_cert_parse(cert.data(), cert.size(), &view) != ECPKI_OK || view.extensions.data == nullptr)
        fail("the listing benchmark's certificate has no extensions");
    // The content's header: SEQUENCE and a length of one to three octets.
    const unsigned char* p = view.extensions.data;
    for (size_t back = 2; back <= 4; ++back) {
        const unsigned char* h = p - back;
        if (h[0] == 0x30 && (back == 2 ? h[1] < 0x80 : h[1] == 0x80 + back - 2)) return {h, view.extensions.len + back};
    }
    fail("cannot find the Extensions SEQUENCE");
}

size_t openssl_list_only(const Bytes& cert, size_t& sum) {
    static thread_local const Bytes* last = nullptr;
    static thread_local std::pair<const unsigned char*, size_t> list;
    if (last != &cert) {
        list = extensions_of(cert);
        last = &cert;
    }
    return openssl_list_extensions(list.first, list.second, sum);
}

// The index forms, which find their entry afresh on every call.
size_t indexed_list(const Bytes& cert, size_t& sum) {
    size_t count = 0;
    if (ecpki_cert_extension_count(cert.data(), cert.size(), &count) != ECPKI_OK) return 0;
    ecpki_extension e;
    for (size_t i = 0; i < count; ++i) {
        if (ecpki_cert_extension(cert.data(), cert.size(), i, &e) != ECPKI_OK) return 0;
        sum += e.oid_len + e.value_len + e.oid[e.oid_len - 1];
    }
    return count;
}

size_t indexed_names(const ecpki_extension& san, size_t& sum) {
    char text[256];
    size_t len = 0, count = 1;
    int type = 0;
    for (size_t i = 0; i < count; ++i) {
        if (ecpki_read_alt_name(san.value, san.value_len, i, &type, text, sizeof text, &len, &count) != ECPKI_OK)
            return 0;
        sum += len + static_cast<unsigned char>(text[len - 1]);
    }
    return count;
}

size_t openssl_san(const ecpki_extension& san, size_t& sum) { return openssl_names(san.value, san.value_len, sum); }

template <size_t (*List)(const ecpki_extension&, size_t&)>
void ListAltNames(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const ecpki_extension san = san_of(cert_of(n, true));
    size_t sum = 0;
    for (auto _ : state) {
        if (List(san, sum) != static_cast<size_t>(n)) fail("an alt-name lister read another number of names");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// Before anything is timed: the three extension listers and the two name
// listers read the same entries.
void check_and_register() {
    for (int n : kSizes) {
        size_t core = 0, walked = 0, indexed = 0, theirs = 0, theirs_alone = 0;
        const Bytes& cert = cert_of(n, false);
        if (core_list(cert, core) != static_cast<size_t>(n) || walker_list(cert, walked) != static_cast<size_t>(n) ||
            indexed_list(cert, indexed) != static_cast<size_t>(n) || openssl_list(cert, theirs) != static_cast<size_t>(n) ||
            openssl_list_only(cert, theirs_alone) != static_cast<size_t>(n) || core != theirs || walked != theirs ||
            indexed != theirs || theirs_alone != theirs)
            fail("the extension listers do not read the same extensions");
        size_t ours_names = 0, indexed_names_sum = 0, their_names = 0;
        const ecpki_extension san = san_of(cert_of(n, true));
        if (walker_names(san, ours_names) != static_cast<size_t>(n) ||
            indexed_names(san, indexed_names_sum) != static_cast<size_t>(n) || indexed_names_sum != ours_names ||
            openssl_san(san, their_names) != static_cast<size_t>(n) || ours_names != their_names)
            fail("the alt-name listers do not read the same names");
    }
    for (int n : kSizes) {
        const std::string arg = "/" + std::to_string(n), count = std::to_string(n);
        benchmark::RegisterBenchmark("ListExtensions/core", ListExtensions<core_list>)->Arg(n);
        benchmark::RegisterBenchmark("ListExtensions/walker", ListExtensions<walker_list>)->Arg(n);
        benchmark::RegisterBenchmark("ListExtensions/openssl", ListExtensions<openssl_list>)->Arg(n);
        benchmark::RegisterBenchmark("ListExtensions/openssl_list_only", ListExtensions<openssl_list_only>)->Arg(n);
        benchmark::RegisterBenchmark("ListExtensions/indexed", ListExtensions<indexed_list>)->Arg(n);
        benchmark::RegisterBenchmark("ListAltNames/indexed", ListAltNames<indexed_names>)->Arg(n);
        benchmark::RegisterBenchmark("ListAltNames/walker", ListAltNames<walker_names>)->Arg(n);
        benchmark::RegisterBenchmark("ListAltNames/openssl", ListAltNames<openssl_san>)->Arg(n);
        add_comparison({count + " extensions listed, core getters", "ListExtensions/core" + arg,
                        "ListExtensions/openssl" + arg, Report::kSpeed});
        add_comparison({count + " extensions listed, ecpki_cert_extension_walk", "ListExtensions/walker" + arg,
                        "ListExtensions/openssl" + arg, Report::kSpeed});
        add_comparison({count + " extensions listed, core getters vs d2i_X509_EXTENSIONS alone",
                        "ListExtensions/core" + arg, "ListExtensions/openssl_list_only" + arg, Report::kSpeed});
        add_comparison({count + " extensions listed, walker vs d2i_X509_EXTENSIONS alone",
                        "ListExtensions/walker" + arg, "ListExtensions/openssl_list_only" + arg, Report::kSpeed});
        add_comparison({count + " extensions listed, ecpki_cert_extension by index", "ListExtensions/indexed" + arg,
                        "ListExtensions/openssl" + arg, Report::kSpeed});
        add_comparison({count + " subjectAltName DNS names listed, ecpki_read_alt_name by index",
                        "ListAltNames/indexed" + arg, "ListAltNames/openssl" + arg, Report::kSpeed});
        add_comparison({count + " subjectAltName DNS names listed, ecpki_alt_name_walk", "ListAltNames/walker" + arg,
                        "ListAltNames/openssl" + arg, Report::kSpeed});
    }
}

const int registered = (check_and_register(), 0);

}  // namespace
}  // namespace ecpki::bench
