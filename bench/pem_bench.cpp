// SPDX-License-Identifier: Apache-2.0
// PEM reading against libcrypto's PEM_read_bio doing the same work (find
// the block, decode its Base64; no d2i on either side): one certificate
// from memory and from a file, and bundles of 100 to 10 000 certificates
// from a file, by the walk over the file and by the per-call reader at each
// offset, against PEM_read_bio in a loop on one BIO. The bundle cases
// report certificates per second, so a side that is not linear shows. The
// certificate is an SM2 one with a short subjectAltName, its text as
// PEM_write_bio_X509 writes it; the files go where the PKCS#12 files go.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/listing.h"
#include "bench/pem_side.h"
#include "bench/ratio.h"
#include "ecpki_ext.h"

namespace ecpki::bench {
namespace {

using namespace pem_side;
constexpr size_t kBundles[] = {100, 1000, 10000};

std::string bench_dir() {
    if (const char* d = std::getenv("ECPKI_BENCH_DIR")) return d;
    FILE* probe = std::fopen("/dev/shm/.ecpki-bench-pem-probe", "wb");
    if (probe == nullptr) return "/tmp";
    std::fclose(probe);
    std::remove("/dev/shm/.ecpki-bench-pem-probe");
    return "/dev/shm";
}

struct PemInputs {
    Bytes der;
    std::string text;
    std::string one_path;                // the one certificate
    std::string bundle_path[3];          // kBundles[i] certificates
};

void write_text(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0)
        fail("cannot write " + path);
}

PemInputs make_inputs() {
    PemInputs in;
    in.der = listing::cert_of(4, true);
    in.text = pem_of(in.der);
    const std::string dir = bench_dir();
    in.one_path = dir + "/ecpki-bench-one.pem";
    write_text(in.one_path, in.text);
    for (size_t i = 0; i < 3; ++i) {
        std::string bundle;
        bundle.reserve(kBundles[i] * in.text.size());
        for (size_t k = 0; k < kBundles[i]; ++k) bundle += in.text;
        if (bundle.size() > ECPKI_PEM_MAX_FILE) fail("the bundle is larger than the file readers take");
        in.bundle_path[i] = dir + "/ecpki-bench-bundle-" + std::to_string(kBundles[i]) + ".pem";
        write_text(in.bundle_path[i], bundle);
    }
    return in;
}

const PemInputs& pem_inputs() {
    static const PemInputs in = make_inputs();
    return in;
}

size_t ours_memory(const PemInputs& in, size_t& sum) {
    unsigned char out[2048];
    size_t len = 0;
    if (ecpki_pem_read_cert(in.text.data(), in.text.size(), nullptr, out, sizeof out, &len) != ECPKI_OK) return 0;
    sum += len + out[len - 1];
    return 1;
}

// The first `blocks` certificates, a call each, as PEM_read_bio reads them
// on its side: neither asks for one more to learn that the file ends.
size_t ours_file(const std::string& path, size_t blocks, size_t& sum) {
    unsigned char out[2048];
    size_t len = 0, offset = 0, n = 0;
    for (; n < blocks && ecpki_pem_file_read_cert(path.c_str(), &offset, out, sizeof out, &len) == ECPKI_OK; ++n)
        sum += len + out[len - 1];
    return n;
}

size_t ours_walk(const std::string& path, size_t /*blocks: the walk reads the whole file*/, size_t& sum) {
    size_t n = 0;
    const int rc = ecpki_pem_file_each_cert(
        path.c_str(),
        [](void* ctx, const unsigned char* der, size_t len) {
            *static_cast<size_t*>(ctx) += len + der[len - 1];
            return 0;
        },
        &sum, &n);
    return rc == ECPKI_OK ? n : 0;
}

void Ours_PemMemory(benchmark::State& state) {
    const PemInputs& in = pem_inputs();
    size_t sum = 0;
    for (auto _ : state) {
        if (ours_memory(in, sum) != 1) fail("ecpki_pem_read_cert failed");
        benchmark::DoNotOptimize(sum);
    }
}

void OpenSSL_PemMemory(benchmark::State& state) {
    const PemInputs& in = pem_inputs();
    size_t sum = 0;
    for (auto _ : state) {
        if (openssl_read_memory(in.text, 1, sum) != 1) fail("PEM_read_bio failed");
        benchmark::DoNotOptimize(sum);
    }
}

// state.range(0): the bundle's index in kBundles, or -1 for the one
// certificate's file.
const std::string& path_of(benchmark::State& state) {
    const PemInputs& in = pem_inputs();
    return state.range(0) < 0 ? in.one_path : in.bundle_path[state.range(0)];
}
size_t blocks_of(benchmark::State& state) { return state.range(0) < 0 ? 1 : kBundles[state.range(0)]; }

template <size_t (*Read)(const std::string&, size_t, size_t&)>
void OursFile(benchmark::State& state) {
    const std::string& path = path_of(state);
    const size_t n = blocks_of(state);
    size_t sum = 0;
    for (auto _ : state) {
        if (Read(path, n, sum) != n) fail("the library read another number of certificates");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void OpenSSL_PemFile(benchmark::State& state) {
    const std::string& path = path_of(state);
    const size_t n = blocks_of(state);
    size_t sum = 0;
    for (auto _ : state) {
        if (openssl_read_file(path, n, sum) != n) fail("PEM_read_bio read another number of blocks");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void check_and_register() {
    const PemInputs& in = pem_inputs();
    size_t ours = 0, theirs = 0;
    if (ours_memory(in, ours) != 1 || openssl_read_memory(in.text, 1, theirs) != 1 || ours != theirs)
        fail("the two PEM readers do not read the same certificate");
    for (size_t i = 0; i < 3; ++i) {
        size_t walked = 0, per_call = 0, their_sum = 0;
        // Asked for one more than there are, the per-call reader shows where the bundle ends.
        if (ours_walk(in.bundle_path[i], 0, walked) != kBundles[i] ||
            ours_file(in.bundle_path[i], kBundles[i] + 1, per_call) != kBundles[i] ||
            openssl_read_file(in.bundle_path[i], kBundles[i], their_sum) != kBundles[i] || walked != their_sum ||
            per_call != their_sum)
            fail("the PEM readers do not read the same bundle");
    }
    benchmark::RegisterBenchmark("PemMemory/ours", Ours_PemMemory);
    benchmark::RegisterBenchmark("PemMemory/openssl", OpenSSL_PemMemory);
    add_comparison({"PEM read of a certificate from memory vs PEM_read_bio", "PemMemory/ours", "PemMemory/openssl",
                    Report::kSpeed});
    benchmark::RegisterBenchmark("PemFile/ours", OursFile<ours_file>)->Arg(-1);
    benchmark::RegisterBenchmark("PemFile/openssl", OpenSSL_PemFile)->Arg(-1);
    add_comparison({"PEM read of a certificate from a file vs BIO_new_file + PEM_read_bio", "PemFile/ours/-1",
                    "PemFile/openssl/-1", Report::kSpeed});
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(kBundles[i]), arg = "/" + std::to_string(i);
        benchmark::RegisterBenchmark("PemBundle/walk", OursFile<ours_walk>)->Arg(i);
        benchmark::RegisterBenchmark("PemBundle/per_call", OursFile<ours_file>)->Arg(i);
        benchmark::RegisterBenchmark("PemBundle/openssl", OpenSSL_PemFile)->Arg(i);
        add_comparison({n + "-certificate bundle file, ecpki_pem_file_each_cert", "PemBundle/walk" + arg,
                        "PemBundle/openssl" + arg, Report::kSpeed});
        add_comparison({n + "-certificate bundle file, ecpki_pem_file_read_cert per block", "PemBundle/per_call" + arg,
                        "PemBundle/openssl" + arg, Report::kSpeed});
    }
    std::atexit([] {
        std::remove(pem_inputs().one_path.c_str());
        for (const auto& p : pem_inputs().bundle_path) std::remove(p.c_str());
    });
}

const int registered = (check_and_register(), 0);

}  // namespace
}  // namespace ecpki::bench
