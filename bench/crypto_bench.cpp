// SPDX-License-Identifier: Apache-2.0
// The primitives against libcrypto on the same inputs: SHA-1, SHA-256,
// DES-EDE3-CBC and RC2-40-CBC. Key schedules are built once, outside the
// timed loops, for both sides.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "bench/ratio.h"
#include "ecpki.h"

namespace {

using ecpki::bench::fail;

// Depends on n alone, so both sides get the same bytes for a size. The values start 7, 138, 13
// (269 mod 256) and repeat after 256 bytes, because 131 is odd.
std::vector<unsigned char> filler(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
    return v;
}

void Ours_Sha1(benchmark::State& state) {
    const auto data = filler(static_cast<size_t>(state.range(0)));
    unsigned char out[20];
    for (auto _ : state) {
        sha1(data.data(), static_cast<uint32_t>(data.size()), out);
        benchmark::DoNotOptimize(out);
    }
    // Total bytes over all iterations, from which the library reports a throughput.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Ours_Sha256(benchmark::State& state) {
    const auto data = filler(static_cast<size_t>(state.range(0)));
    unsigned char out[32];
    for (auto _ : state) {
        mhash_sha256_1(data.data(), static_cast<uint32_t>(data.size()), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void OpenSSL_Digest(benchmark::State& state, const char* name) {
    const auto data = filler(static_cast<size_t>(state.range(0)));
    // Fetched once, because looking an algorithm up by name on each iteration would be timed as
    // hashing. The fetched object is owned here and freed below.
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (md == nullptr || ctx == nullptr) fail(std::string("libcrypto ") + name + " failed");
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    for (auto _ : state) {
        // The final call ends the digest, so each iteration must initialise the context again
        // before it can hash.
        if (EVP_DigestInit_ex2(ctx, md, nullptr) != 1 || EVP_DigestUpdate(ctx, data.data(), data.size()) != 1 ||
            EVP_DigestFinal_ex(ctx, out, &n) != 1)
            fail(std::string("libcrypto ") + name + " failed");
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void OpenSSL_Sha1(benchmark::State& state) { OpenSSL_Digest(state, "SHA1"); }
void OpenSSL_Sha256(benchmark::State& state) { OpenSSL_Digest(state, "SHA256"); }

// Three different 8-byte DES keys in a row, so triple DES does not collapse into a two-key form.
// RC2-40 takes only the first 5 bytes.
const unsigned char kKey24[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x23, 0x45, 0x67, 0x89,
                                  0xab, 0xcd, 0xef, 0x01, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23};
const unsigned char kIv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};

void Ours_Des3Cbc(benchmark::State& state) {
    const auto data = filler(static_cast<size_t>(state.range(0)));
    // The same size as the input, as no padding is added. The sizes for both ciphers must
    // therefore be multiples of the 8-byte block; 1024 is 128 blocks.
    std::vector<unsigned char> out(data.size());
    uint32_t k1[32], k2[32], k3[32];
    des3key(kKey24, 0, k1, k2, k3);
    for (auto _ : state) {
        des_3key_encrypt_cbc(data.data(), static_cast<int>(data.size()), kIv, out.data(), k1, k2, k3);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Ours_Rc2Cbc(benchmark::State& state) {
    const auto data = filler(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(data.size());
    // RC2 expands a key of any length to 128 bytes, held as 64 words of 16 bits. Here 5 key bytes
    // are used with 40 effective bits.
    uint16_t k[64];
    rc2_keyschedule(k, kKey24, 5, 40);
    for (auto _ : state) {
        rc2_encrypt_cbc(k, data.data(), static_cast<int>(data.size()), kIv, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Each iteration restarts the chain from the same iv, as ours does.
void OpenSSL_Cbc(benchmark::State& state, const char* name, int key_len, int rc2_bits) {
    const auto data = filler(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(data.size() + 16);
    // In OpenSSL 3 RC2 belongs to the legacy provider, so this fetch returns null unless that
    // provider is loaded.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (cipher == nullptr || ctx == nullptr) fail(std::string("libcrypto ") + name + " failed");
    // The first call sets the cipher alone, since the key length and RC2's effective bits must be
    // in place before the key is scheduled by the second. An rc2_bits of 0 skips that control for
    // triple DES.
    if (EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(ctx, key_len) != 1 ||
        (rc2_bits != 0 && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, rc2_bits, nullptr) != 1) ||
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey24, kIv) != 1 || EVP_CIPHER_CTX_set_padding(ctx, 0) != 1)
        fail(std::string("libcrypto ") + name + " failed");
    for (auto _ : state) {
        int n = 0;
        // Null cipher and key keep the schedule made above and reset only the iv. No final call is
        // needed: with padding off and whole blocks, the update writes all the output.
        if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, kIv) != 1 ||
            EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) != 1)
            fail(std::string("libcrypto ") + name + " failed");
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void OpenSSL_Des3Cbc(benchmark::State& state) { OpenSSL_Cbc(state, "DES-EDE3-CBC", 24, 0); }
// The cipher's default is a 128-bit key, so both the length and the effective bits are lowered to
// match rc2_keyschedule above.
void OpenSSL_Rc2Cbc(benchmark::State& state) { OpenSSL_Cbc(state, "RC2-CBC", 5, 40); }

// Registered in pairs: "<work>/ours/<size>" and "<work>/openssl/<size>".
struct Work {
    const char* name;
    void (*ours)(benchmark::State&);
    void (*openssl)(benchmark::State&);
    // Input sizes in bytes, each registered as a separate run of both functions.
    std::vector<int64_t> sizes;
};

const Work kWork[] = {
    {"SHA-1", Ours_Sha1, OpenSSL_Sha1, {64, 1024, 16384}},
    {"SHA-256", Ours_Sha256, OpenSSL_Sha256, {32}},
    {"DES-EDE3-CBC", Ours_Des3Cbc, OpenSSL_Des3Cbc, {1024, 16384}},
    {"RC2-40-CBC", Ours_Rc2Cbc, OpenSSL_Rc2Cbc, {1024, 16384}},
};

}  // namespace

// Called from outside rather than by a static initialiser, so nothing here is registered until the
// caller asks for it.
void ecpki::bench::register_primitive_benchmarks() {
    for (const auto& w : kWork) {
        for (int64_t size : w.sizes) {
            const std::string ours = std::string(w.name) + "/ours", theirs = std::string(w.name) + "/openssl";
            // The name carries no size, because Arg appends it: SHA-1/ours with 64 is reported as
            // SHA-1/ours/64. The suffix below rebuilds that name for the comparison, and the two
            // must stay the same.
            benchmark::RegisterBenchmark(ours.c_str(), w.ours)->Arg(size);
            benchmark::RegisterBenchmark(theirs.c_str(), w.openssl)->Arg(size);
            const std::string suffix = "/" + std::to_string(size);
            add_comparison({std::string(w.name) + ", " + std::to_string(size) + " B", ours + suffix, theirs + suffix,
                            Report::kSpeed});
        }
    }
}
