// SPDX-License-Identifier: Apache-2.0
// A revocation list of 100 000 serials from an SM2 CA on the software
// device: the time to make and sign it (its size as a counter), to parse and
// index it, to check it against the CA (one signature over the whole list),
// and to look one serial up, by binary search over the index and by the walk,
// against libcrypto's X509_CRL_get0_by_serial on the same list.
#include <benchmark/benchmark.h>
#include <openssl/x509.h>

#include <ctime>
#include <vector>

#include "bench/operations.h"
#include "bench/ratio.h"
// OpenSSL's headers declare SHA-1 names of their own; the library's are not needed here.
#define ECPKI_NO_CRYPTO_PRIMITIVES
#include "ecpki.h"
#include "ecpki_ext.h"

namespace ecpki::bench {
namespace {

// With a step of 3 the serials run from 0x10000 to 0x10000 + 3 * 99999 = 0x593DD. Each therefore
// fits three bytes with a top byte from 0x01 to 0x05, which is already a minimal DER INTEGER
// without a leading zero.
constexpr size_t kEntries = 100000;

// The entries point into the buffers of serials, and params points into ca and entries. None of
// these vectors may be resized or refilled once params is set.
struct Setup {
    Bytes ca;
    unsigned char key[96];  // X || Y || d
    std::vector<Bytes> serials;
    std::vector<ecpki_crl_revoked> entries;
    ecpki_crl_params params{};
    Bytes crl;
    // Read once, so that the CA's validity, the list's dates and the time given to the check all
    // agree however long the run takes.
    ecpki_time now = 0;
};

// Serials 0x10000 on, 4 bytes each, in steps of 3 (so that half the
// lookups below miss), every fourth with a reason.
const Setup& setup() {
    static const Setup s = [] {
        Setup m;
        m.now = static_cast<ecpki_time>(::time(nullptr));
        if (create_sm2key_bin(m.key) != 96) fail("cannot make an SM2 key on the device");
        Bytes name(128), validity(64);
        size_t name_len = 0, validity_len = 0;
        // The validity starts an hour before now and ends a year after it, so it covers now and
        // the whole week used for the list below.
        if (ecpki_name_encode_text("CN=Bench CRL CA,O=Example,C=CN", ECPKI_NAME_ORDER_RFC4514, name.data(),
                                   name.size(), &name_len) != ECPKI_OK ||
            ecpki_validity(m.now - 3600, m.now + 86400 * 365, validity.data(), validity.size(), &validity_len) !=
                ECPKI_OK)
            fail("cannot encode the CRL benchmark's CA");
        // Room for the whole certificate, since the issuing call is not passed the buffer's size.
        // The vector is cut to the length written afterwards.
        m.ca.resize(1200);
        uint32_t len = 0;
        {
            QuietStdout quiet;
            // The one name serves as both issuer and subject, and the public half of the key is
            // signed with its own private half at key + 64, so the CA is self-signed.
            if (ZEL_Create_X509(2, 0x1001, m.key, 64, name.data(), static_cast<uint32_t>(name_len), name.data(),
                                static_cast<uint32_t>(name_len), nullptr, 0, validity.data(),
                                static_cast<uint32_t>(validity_len), 0, m.key + 64, 0x1001, m.ca.data(), &len) != 1)
                fail("cannot issue the CRL benchmark's CA");
        }
        m.ca.resize(len);
        for (size_t i = 0; i < kEntries; ++i) {
            // Big-endian bytes: entry 1 is 0x10003, stored as 01 00 03.
            const uint32_t v = 0x10000 + 3 * static_cast<uint32_t>(i);
            m.serials.push_back({static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                 static_cast<unsigned char>(v)});
        }
        // A second loop, so that serials is complete before anything points into it. Every entry
        // is dated a day before now, and i % 4 == 0 gives 25 000 of them a reason.
        for (size_t i = 0; i < kEntries; ++i)
            m.entries.push_back({m.serials[i].data(), m.serials[i].size(), m.now - 86400,
                                 i % 4 == 0 ? ECPKI_CRL_REASON_KEY_COMPROMISE : ECPKI_CRL_REASON_NONE, 0});
        // Set only after the last push_back, because a growing vector would move the entries away
        // from the address kept here.
        m.params = {m.ca.data(), m.ca.size(), m.key + 64, 32, m.now, m.now + 7 * 86400, 1, m.entries.data(),
                    m.entries.size()};
        // The room is worked out from the parameters before signing. The list is then trimmed to
        // the length really written, and that exact size is what the parsers are given.
        m.crl.resize(ecpki_crl_make_room(&m.params));
        size_t crl_len = 0;
        if (ecpki_crl_make(&m.params, m.crl.data(), m.crl.size(), &crl_len) != ECPKI_OK)
            fail("cannot make the benchmark's list");
        m.crl.resize(crl_len);
        return m;
    }();
    return s;
}

struct Parsed {
    ecpki_crl view{};
    std::vector<size_t> index;
};

// Built on the first call, which in turn builds setup(). The registration at the end of the file
// makes that call, so neither cost falls inside a timed loop.
const Parsed& parsed() {
    static const Parsed p = [] {
        Parsed m;
        if (ecpki_crl_parse(setup().crl.data(), setup().crl.size(), &m.view) != ECPKI_OK)
            fail("cannot parse the benchmark's list");
        m.index.resize(m.view.entry_count);
        if (ecpki_crl_index(&m.view, m.index.data(), m.index.size()) != ECPKI_OK) fail("cannot index the list");
        return m;
    }();
    return p;
}

// The serials looked up in turn: listed and not.
Bytes probe_serial(size_t i) {
    // 7919 shares no factor with 300 000, so the probes jump about the range and visit every value
    // before repeating. A probe is listed when its offset is a multiple of 3, which happens when i
    // is: i = 0 gives offset 0, a hit; i = 1 gives 7919, a miss; i = 3 gives 23757, entry 7919.
    const uint32_t v = 0x10000 + static_cast<uint32_t>((i * 7919) % (3 * kEntries));
    return {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

void Ours_Make(benchmark::State& state) {
    const Setup& s = setup();
    // Each iteration signs afresh, and a DER signature can differ by a few bytes from one to the
    // next, so the buffer has some bytes to spare over the first list's size.
    Bytes out(s.crl.size() + 128);
    size_t len = 0;
    for (auto _ : state)
        if (ecpki_crl_make(&s.params, out.data(), out.size(), &len) != ECPKI_OK) fail("ecpki_crl_make failed");
    state.counters["bytes"] = static_cast<double>(len);
    state.counters["entries"] = static_cast<double>(kEntries);
}

void Ours_ParseAndIndex(benchmark::State& state) {
    const Setup& s = setup();
    // Allocated outside the loop, so that only parsing and indexing are timed.
    std::vector<size_t> index(kEntries);
    for (auto _ : state) {
        ecpki_crl v;
        if (ecpki_crl_parse(s.crl.data(), s.crl.size(), &v) != ECPKI_OK ||
            ecpki_crl_index(&v, index.data(), index.size()) != ECPKI_OK)
            fail("the list did not parse");
    }
}

void Ours_Check(benchmark::State& state) {
    // The CA is parsed once here; the loop times the check of an already parsed list.
    ecpki_cert ca;
    if (ecpki_cert_parse(setup().ca.data(), setup().ca.size(), &ca) != ECPKI_OK) fail("the CA does not parse");
    for (auto _ : state)
        if (ecpki_crl_check(&parsed().view, &ca, setup().now, 0) != ECPKI_OK) fail("the list does not check");
}

// One body for both lookups: a null index of length 0 makes ecpki_crl_find walk the list instead
// of searching the index.
template <bool kIndexed>
void Ours_Find(benchmark::State& state) {
    const Parsed& p = parsed();
    size_t i = 0, found = 0;
    for (auto _ : state) {
        const Bytes serial = probe_serial(i++);
        // A miss is a normal result here and adds 0. The tally only keeps the calls from being
        // optimised away.
        found += ecpki_crl_find(&p.view, kIndexed ? p.index.data() : nullptr, kIndexed ? p.index.size() : 0,
                                serial.data(), serial.size(), nullptr) == ECPKI_OK;
    }
    benchmark::DoNotOptimize(found);
}

X509_CRL* their_crl() {
    static X509_CRL* crl = [] {
        // d2i_X509_CRL moves the pointer it is given past what it read, so it gets a local copy.
        const unsigned char* p = setup().crl.data();
        X509_CRL* c = d2i_X509_CRL(nullptr, &p, static_cast<long>(setup().crl.size()));
        if (c == nullptr) fail("libcrypto cannot read the benchmark's list");
        X509_REVOKED* first = nullptr;
        ASN1_INTEGER* warm = ASN1_INTEGER_new();
        // Serial 1 is below the first listed serial, so this lookup finds nothing; only its side
        // effect on the list is wanted.
        ASN1_INTEGER_set(warm, 1);
        X509_CRL_get0_by_serial(c, &first, warm);  // sorts its entries once, as ours are indexed once
        ASN1_INTEGER_free(warm);
        return c;
    }();
    return crl;
}

void OpenSSL_Find(benchmark::State& state) {
    X509_CRL* crl = their_crl();
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    size_t i = 0, found = 0;
    for (auto _ : state) {
        const Bytes b = probe_serial(i++);
        // Puts the three bytes back together as a number, 01 00 03 giving 0x10003. The one
        // ASN1_INTEGER is reused, so no iteration allocates a new object.
        ASN1_INTEGER_set(serial, static_cast<long>((uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2]));
        X509_REVOKED* r = nullptr;
        found += X509_CRL_get0_by_serial(crl, &r, serial) == 1;
    }
    ASN1_INTEGER_free(serial);
    benchmark::DoNotOptimize(found);
}

void check_and_register() {
    // Both sides find the same serials.
    const Parsed& p = parsed();
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    // Of these 64 probes the 22 with i divisible by 3 are listed and 42 are not, so both answers
    // are compared.
    for (size_t i = 0; i < 64; ++i) {
        const Bytes b = probe_serial(i);
        ASN1_INTEGER_set(serial, static_cast<long>((uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2]));
        X509_REVOKED* r = nullptr;
        const bool theirs = X509_CRL_get0_by_serial(their_crl(), &r, serial) == 1;
        const bool ours = ecpki_crl_find(&p.view, p.index.data(), p.index.size(), b.data(), b.size(), nullptr) == ECPKI_OK;
        if (theirs != ours) fail("libcrypto and the library disagree on a serial of the list");
    }
    ASN1_INTEGER_free(serial);
    benchmark::RegisterBenchmark("Crl100k/make", Ours_Make)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Crl100k/parse_and_index", Ours_ParseAndIndex)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Crl100k/check", Ours_Check)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Crl100k/find_indexed", Ours_Find<true>);
    benchmark::RegisterBenchmark("Crl100k/find_walk", Ours_Find<false>)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Crl100k/openssl_find", OpenSSL_Find);
    // The two names must match the registered ones exactly.
    add_comparison({"CRL of 100 000: one serial looked up, ecpki_crl_find (index) vs X509_CRL_get0_by_serial",
                    "Crl100k/find_indexed", "Crl100k/openssl_find", Report::kSpeed});
}

// The initialiser runs before main, so the benchmarks are registered by the time the runner looks
// for them. The comma discards the void call and leaves 0.
const int registered = (check_and_register(), 0);

}  // namespace
}  // namespace ecpki::bench
