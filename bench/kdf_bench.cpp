// SPDX-License-Identifier: Apache-2.0
// The password derivations alone at 2048 iterations, against libcrypto on
// the same inputs: one PBKDF2-HMAC-SHA256 and one PKCS#12 derivation over
// SHA-256 (a chain each), two PBKDF2 derivations of one file's two bags,
// and the four SHA-1 derivations of a legacy file's bags (key and IV of
// RC2-40 and of triple DES), ours side by side, libcrypto's one after
// another.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <cstring>
#include <vector>

#include "bench/ratio.h"
#include "crypto/password_kdf.h"
#include "pkcs12/pbe_internal.h"

namespace ecpki::bench {
namespace {

using Bytes = std::vector<unsigned char>;
constexpr uint32_t kIterations = 2048;
// 14 characters. PBKDF2 takes them without the terminator, hence the sizeof minus 1 below, while
// the PKCS#12 derivation takes the 30-byte form from bmp_password.
const char kPassword[] = "bench-password";
const unsigned char kSalts[4][8] = {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 8, 7, 6, 5, 4, 3, 2}, {3, 1, 4, 1, 5, 9, 2, 6},
                                    {2, 7, 1, 8, 2, 8, 1, 8}};
constexpr int kLegacyLengths[4] = {5, 8, 24, 8};  // RC2-40 key, IV; triple-DES key, IV
// The PKCS#12 purpose byte: 1 derives a key, 2 an IV. It makes the two outputs differ although
// they share a password and a salt.
constexpr int kLegacyIds[4] = {1, 2, 1, 2};

// The BMPString form that PKCS#12 hashes: two bytes per character, high byte first, then a
// two-byte zero terminator. The letter b becomes 00 62. A zero high byte is right only while the
// password is ASCII.
Bytes bmp_password() {
    Bytes b;
    for (const char* p = kPassword; *p != 0; ++p) b.push_back(0), b.push_back(static_cast<unsigned char>(*p));
    b.push_back(0);
    b.push_back(0);
    return b;
}

const auto* pw() { return reinterpret_cast<const unsigned char*>(kPassword); }

// jobs_n may be at most 2, the size of the array. Job j uses salt j and writes 32 bytes to row j,
// and all jobs go down in one call so that they can run together.
void ours_pbkdf2(size_t jobs_n, unsigned char (*out)[32]) {
    crypto::Pbkdf2Job jobs[2];
    for (size_t j = 0; j < jobs_n; ++j) jobs[j] = {pw(), sizeof kPassword - 1, kSalts[j], 8, kIterations, out[j], 32};
    if (!crypto::pbkdf2_many(crypto::HashAlg::sha256, jobs, jobs_n)) fail("pbkdf2_many failed");
}

void openssl_pbkdf2(size_t jobs_n, unsigned char (*out)[32]) {
    for (size_t j = 0; j < jobs_n; ++j)
        if (PKCS5_PBKDF2_HMAC(kPassword, sizeof kPassword - 1, kSalts[j], 8, kIterations, EVP_sha256(), 32, out[j]) != 1)
            fail("PKCS5_PBKDF2_HMAC failed");
}

void ours_pkcs12_sha256(unsigned char* out) {
    // Converted on the first call only, which check_and_register makes, so the timed loops measure
    // the derivation and not the conversion.
    static const Bytes bmp = bmp_password();
    // Purpose 3 is the MAC key, whose length for SHA-256 is 32 bytes.
    if (!crypto::pkcs12_derive(crypto::HashAlg::sha256, bmp.data(), bmp.size(), kSalts[0], 8, kIterations, 3, out, 32))
        fail("pkcs12_derive failed");
}

void openssl_pkcs12_sha256(unsigned char* out) {
    // Not const, because PKCS12_key_gen_uni takes a plain pointer; the salt is cast for the same
    // reason.
    static Bytes bmp = bmp_password();
    if (PKCS12_key_gen_uni(bmp.data(), static_cast<int>(bmp.size()), const_cast<unsigned char*>(kSalts[0]), 8, 3,
                           kIterations, 32, out, EVP_sha256()) != 1)
        fail("PKCS12_key_gen_uni failed");
}

void ours_legacy(unsigned char (*out)[24]) {
    pkcs12::KeyJob jobs[4];
    // j / 2 gives jobs 0 and 1 the first salt and jobs 2 and 3 the second, so a key and its IV
    // share a salt as they do in a file's bag. The password goes to derive_keys as plain text, not
    // in the two-byte form.
    for (int j = 0; j < 4; ++j)
        jobs[j] = {nullptr, 0, kSalts[j / 2], 8, static_cast<int32_t>(kIterations),
                   static_cast<unsigned char>(kLegacyIds[j]), out[j], kLegacyLengths[j]};
    if (!pkcs12::derive_keys(kPassword, jobs, 4)) fail("derive_keys failed");
}

void openssl_legacy(unsigned char (*out)[24]) {
    static Bytes bmp = bmp_password();
    for (int j = 0; j < 4; ++j)
        if (PKCS12_key_gen_uni(bmp.data(), static_cast<int>(bmp.size()), const_cast<unsigned char*>(kSalts[j / 2]), 8,
                               kLegacyIds[j], kIterations, kLegacyLengths[j], out[j], EVP_sha1()) != 1)
            fail("PKCS12_key_gen_uni failed");
}

// One iteration makes N derivations, so the time reported for N = 2 covers both. The function is a
// template argument, which lets both sides share this loop.
template <size_t N, void (*Derive)(size_t, unsigned char (*)[32])>
void Pbkdf2(benchmark::State& state) {
    unsigned char out[2][32];
    for (auto _ : state) {
        Derive(N, out);
        benchmark::DoNotOptimize(out[0][0]);
    }
}

template <void (*Derive)(unsigned char*)>
void Pkcs12Sha256(benchmark::State& state) {
    unsigned char out[32];
    for (auto _ : state) {
        Derive(out);
        benchmark::DoNotOptimize(out[0]);
    }
}

template <void (*Derive)(unsigned char (*)[24])>
void Legacy(benchmark::State& state) {
    unsigned char out[4][24];
    for (auto _ : state) {
        Derive(out);
        benchmark::DoNotOptimize(out[0][0]);
    }
}

// Both sides must give the same bytes before anything is registered, so a comparison never sets a
// fast wrong answer against a right one.
void check_and_register() {
    unsigned char a[2][32], b[2][32];
    ours_pbkdf2(2, a);
    openssl_pbkdf2(2, b);
    unsigned char c[32], d[32];
    ours_pkcs12_sha256(c);
    openssl_pkcs12_sha256(d);
    unsigned char e[4][24], f[4][24];
    ours_legacy(e);
    openssl_legacy(f);
    bool legacy_same = true;
    // Only the derived length of each row is compared. The rows are 24 bytes, but job 0 fills just
    // 5, and the rest is uninitialised.
    for (int j = 0; j < 4; ++j) legacy_same = legacy_same && std::memcmp(e[j], f[j], kLegacyLengths[j]) == 0;
    if (std::memcmp(a, b, sizeof a) != 0 || std::memcmp(c, d, sizeof c) != 0 || !legacy_same)
        fail("the derivations differ from libcrypto's");
    benchmark::RegisterBenchmark("KdfPbkdf2Sha256/ours", Pbkdf2<1, ours_pbkdf2>);
    benchmark::RegisterBenchmark("KdfPbkdf2Sha256/openssl", Pbkdf2<1, openssl_pbkdf2>);
    benchmark::RegisterBenchmark("KdfPbkdf2Sha256Two/ours", Pbkdf2<2, ours_pbkdf2>);
    benchmark::RegisterBenchmark("KdfPbkdf2Sha256Two/openssl", Pbkdf2<2, openssl_pbkdf2>);
    benchmark::RegisterBenchmark("KdfPkcs12Sha256/ours", Pkcs12Sha256<ours_pkcs12_sha256>);
    benchmark::RegisterBenchmark("KdfPkcs12Sha256/openssl", Pkcs12Sha256<openssl_pkcs12_sha256>);
    benchmark::RegisterBenchmark("KdfLegacyFour/ours", Legacy<ours_legacy>);
    benchmark::RegisterBenchmark("KdfLegacyFour/openssl", Legacy<openssl_legacy>);
    // The comparisons find their runs by name, so a name changed above must be changed here too.
    add_comparison({"PBKDF2-HMAC-SHA256, 32 bytes, 2048 iterations", "KdfPbkdf2Sha256/ours",
                    "KdfPbkdf2Sha256/openssl", Report::kSpeed});
    add_comparison({"two PBKDF2-HMAC-SHA256 (a file's two bags), side by side", "KdfPbkdf2Sha256Two/ours",
                    "KdfPbkdf2Sha256Two/openssl", Report::kSpeed});
    add_comparison({"PKCS#12 derivation over SHA-256, 32 bytes, 2048 iterations", "KdfPkcs12Sha256/ours",
                    "KdfPkcs12Sha256/openssl", Report::kSpeed});
    add_comparison({"a legacy file's four SHA-1 derivations (5+8+24+8 bytes), side by side", "KdfLegacyFour/ours",
                    "KdfLegacyFour/openssl", Report::kSpeed});
}

// Runs the check and the registration before main; a mismatch is thus reported before any timing
// starts.
const int registered = (check_and_register(), 0);

}  // namespace
}  // namespace ecpki::bench
