// SPDX-License-Identifier: Apache-2.0
// Validating a path of three SM2 certificates (root, intermediate, leaf,
// issued by the library on the software device) with ecpki_verify_path,
// against libcrypto's X509_verify_cert on the same certificates, each
// given the issuer's serial number as its SM2 ID. The ratio table reports
// the speed of both, and for each the share of its time spent outside
// the two signature checks: ours from the device calls timed in the same
// iterations, libcrypto's from its two X509_verify calls timed apart.
#include <benchmark/benchmark.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <ctime>
#include <string>

#include "bench/operations.h"
#include "bench/ratio.h"
// OpenSSL's headers declare SHA-1 names of their own; the library's are not needed here.
#define ECPKI_NO_CRYPTO_PRIMITIVES
#include "ecpki.h"
#include "ecpki_ext.h"

namespace ecpki::bench {
namespace {

// DER encodings of the three certificates. Both verifiers work from these same bytes: ours takes
// them as they are on each call, libcrypto's are parsed from them once.
struct Chain {
    Bytes root, inter, leaf;
};

Bytes name(const char* text) {
    Bytes out(256);
    size_t len = 0;
    if (ecpki_name_encode_text(text, ECPKI_NAME_ORDER_RFC4514, out.data(), out.size(), &len) != ECPKI_OK)
        fail("cannot encode a benchmark name");
    // The buffer starts at 256 bytes and is cut to the length written, since callers pass size()
    // on as the name's length.
    out.resize(len);
    return out;
}

// basicConstraints, keyUsage and both key identifiers, as openssl's strict
// checks want them.
Bytes extensions(bool ca, const unsigned char* pub, const unsigned char* issuer_pub) {
    unsigned char bc[32], ku[32], ski[40], aki[40];
    size_t bc_len = 0, ku_len = 0, ski_len = 0, aki_len = 0;
    // The chain stops at the first call that does not succeed. A CA may sign certificates and
    // CRLs, the leaf only gets digitalSignature.
    if (ecpki_ext_subject_key_id(pub, 64, ski, sizeof ski, &ski_len) != ECPKI_OK ||
        ecpki_ext_authority_key_id_from_key(issuer_pub, 64, aki, sizeof aki, &aki_len) != ECPKI_OK ||
        ecpki_ext_basic_constraints(1, ca ? 1 : 0, -1, bc, sizeof bc, &bc_len) != ECPKI_OK ||
        ecpki_ext_key_usage(1, ca ? ECPKI_KU_KEY_CERT_SIGN | ECPKI_KU_CRL_SIGN : ECPKI_KU_DIGITAL_SIGNATURE, ku,
                            sizeof ku, &ku_len) != ECPKI_OK)
        fail("cannot build the benchmark's extensions");
    Bytes joined(bc, bc + bc_len);
    joined.insert(joined.end(), ku, ku + ku_len);
    joined.insert(joined.end(), ski, ski + ski_len);
    joined.insert(joined.end(), aki, aki + aki_len);
    // The wrapping call is told no capacity, so the room for what it adds must be there
    // beforehand: 8 bytes beyond the joined extensions, trimmed afterwards to the length reported.
    Bytes wrapped(joined.size() + 8);
    uint32_t len = 0;
    if (Total_Exten_Info_X509(joined.data(), static_cast<uint32_t>(joined.size()), wrapped.data(), &len) != 1)
        fail("cannot wrap the benchmark's extensions");
    wrapped.resize(len);
    return wrapped;
}

// The first 64 bytes serve as the public key and the 32 from offset 64 as the signing key, which
// is how issue() slices it.
struct Key {
    unsigned char bin[96];
};

Key new_key() {
    Key k;
    if (create_sm2key_bin(k.bin) != 96) fail("cannot make an SM2 key on the device");
    return k;
}

// Issues one certificate. The issuer name, signer and signer_serial must all describe the same
// issuer; for the self-signed root they repeat the subject's own name, key and serial.
Bytes issue(uint32_t serial, const Key& subject_key, const Bytes& issuer, const Bytes& subject, bool ca,
            const Key& signer, uint32_t signer_serial) {
    // Valid from an hour ago until a day ahead. ours_verify() reads the clock again on each call,
    // so the window has to cover the whole run.
    const ecpki_time now = static_cast<ecpki_time>(::time(nullptr));
    Bytes validity(64);
    size_t vlen = 0;
    if (ecpki_validity(now - 3600, now + 86400, validity.data(), validity.size(), &vlen) != ECPKI_OK)
        fail("cannot encode the benchmark's validity");
    const Bytes exts = extensions(ca, subject_key.bin, signer.bin);
    // As with the extensions, no capacity is passed, so 1200 bytes must hold the finished
    // certificate. Longer names or more extensions would call for a larger buffer.
    Bytes out(1200);
    uint32_t len = 0;
    QuietStdout quiet;
    if (ZEL_Create_X509(2, serial, subject_key.bin, 64, issuer.data(), static_cast<uint32_t>(issuer.size()),
                        subject.data(), static_cast<uint32_t>(subject.size()), exts.data(),
                        static_cast<uint32_t>(exts.size()), validity.data(), static_cast<uint32_t>(vlen), 0,
                        signer.bin + 64, signer_serial, out.data(), &len) != 1)
        fail("cannot issue the benchmark's certificates");
    out.resize(len);
    return out;
}

// Built on the first call, which check_and_register() makes, so neither key generation nor issuing
// is ever timed.
const Chain& chain() {
    static const Chain c = [] {
        const Key root = new_key(), inter = new_key(), leaf = new_key();
        const Bytes root_name = name("CN=Bench Root,O=Example,C=CN"), inter_name = name("CN=Bench CA,O=Example,C=CN");
        Chain made;
        // Each last argument is the issuer's serial: 0x1001 for the root and the intermediate,
        // 0x2002 for the leaf. their_chain() repeats these values as byte strings, so change both
        // together.
        made.root = issue(0x1001, root, root_name, root_name, true, root, 0x1001);
        made.inter = issue(0x2002, inter, root_name, inter_name, true, root, 0x1001);
        made.leaf = issue(0x3003, leaf, inter_name, name("CN=bench.example.com"), false, inter, 0x2002);
        return made;
    }();
    return c;
}

// The root is the sole anchor and the intermediate the sole untrusted certificate. The result's
// length is read only after success, and must be 3 so that a path through all the certificates is
// what gets timed.
bool ours_verify(const Chain& c) {
    const unsigned char* anchors[] = {c.root.data()};
    const unsigned char* untrusted[] = {c.inter.data()};
    const size_t anchor_lens[] = {c.root.size()}, untrusted_lens[] = {c.inter.size()};
    ecpki_path_result result;
    return ecpki_verify_path(anchors, anchor_lens, 1, untrusted, untrusted_lens, 1, c.leaf.data(), c.leaf.size(),
                             static_cast<ecpki_time>(::time(nullptr)), nullptr, &result) == ECPKI_OK &&
           result.length == 3;
}

// libcrypto's certificates, each with its issuer's serial number as its ID.
struct TheirChain {
    X509 *root = nullptr, *inter = nullptr, *leaf = nullptr;
    X509_STORE* store = nullptr;
    STACK_OF(X509)* untrusted = nullptr;
};

X509* parse(const Bytes& der, const unsigned char* id, int id_len) {
    // d2i_X509 advances the pointer it is given, so it gets a local copy.
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (x == nullptr) fail("libcrypto cannot read a benchmark certificate");
    if (id != nullptr) {
        ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(s, id, id_len);
        // The certificate takes ownership of the string, so it is not freed here.
        X509_set0_distinguishing_id(x, s);
    }
    return x;
}

const TheirChain& their_chain() {
    static const TheirChain t = [] {
        // The issuers' serials, high byte first: 0x1001 becomes 10 01 and 0x2002 becomes 20 02.
        // Root and intermediate share root_id because the root signed both.
        static const unsigned char root_id[] = {0x10, 0x01}, inter_id[] = {0x20, 0x02};
        TheirChain made;
        made.root = parse(chain().root, root_id, 2);
        made.inter = parse(chain().inter, root_id, 2);
        made.leaf = parse(chain().leaf, inter_id, 2);
        made.store = X509_STORE_new();
        X509_STORE_add_cert(made.store, made.root);
        made.untrusted = sk_X509_new_null();
        // The stack stores the bare pointer without taking a reference, so the intermediate must
        // live as long as the stack.
        sk_X509_push(made.untrusted, made.inter);
        return made;
    }();
    return t;
}

// A context serves one verification, so creating and freeing it is part of the timed work. Freeing
// accepts null, which covers a failed allocation.
bool openssl_verify(const TheirChain& t) {
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    const bool ok = ctx != nullptr && X509_STORE_CTX_init(ctx, t.store, t.leaf, t.untrusted) == 1 &&
                    X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx), X509_V_FLAG_X509_STRICT) == 1 &&
                    X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    return ok;
}

// Leaf under the intermediate's key, then intermediate under the root's. The root's own signature
// is left out, which makes two checks.
bool openssl_signatures(const TheirChain& t) {
    return X509_verify(t.leaf, X509_get0_pubkey(t.inter)) == 1 && X509_verify(t.inter, X509_get0_pubkey(t.root)) == 1;
}

void Ours_VerifyPath(benchmark::State& state) {
    const Chain& c = chain();
    // The result is dropped: calling it here keeps any first-call work out of the loop and out of
    // the interval between the two snapshots.
    clock_read_ns();
    const DeviceTime before = device_time();
    for (auto _ : state)
        if (!ours_verify(c)) fail("ecpki_verify_path refused the benchmark's path");
    const DeviceTime after = device_time();
    // One clock read per device call is taken out of the device time, and two per call are
    // reported as clock cost. With 200 calls over 100 iterations at 20 ns a read, clock is 4000
    // ns, so the clock counter shows 80 ns per iteration.
    const double clock = clock_read_ns() * static_cast<double>(after.calls - before.calls);
    state.counters[kDeviceCounter] =
        benchmark::Counter(static_cast<double>(after.ns - before.ns) - clock, benchmark::Counter::kAvgIterations);
    state.counters[kClockCounter] = benchmark::Counter(2 * clock, benchmark::Counter::kAvgIterations);
}

void OpenSSL_VerifyPath(benchmark::State& state) {
    const TheirChain& t = their_chain();
    for (auto _ : state)
        if (!openssl_verify(t)) fail("X509_verify_cert refused the benchmark's path");
}

// If these two checks take 80 us and the whole verification 100 us, the ratio is 1.25 and the
// share outside signatures 1 - 1/1.25 = 0.2.
void OpenSSL_VerifyPathSignatures(benchmark::State& state) {
    const TheirChain& t = their_chain();
    for (auto _ : state)
        if (!openssl_signatures(t)) fail("X509_verify refused a benchmark signature");
}

// Each operation must succeed once before it is registered. The names registered here must match
// those in the comparisons exactly.
void check_and_register() {
    if (!ours_verify(chain())) fail("ecpki_verify_path refuses the benchmark's path");
    if (!openssl_verify(their_chain())) fail("X509_verify_cert refuses the benchmark's path");
    if (!openssl_signatures(their_chain())) fail("X509_verify refuses a benchmark signature");
    benchmark::RegisterBenchmark("VerifyPath3/ours", Ours_VerifyPath);
    benchmark::RegisterBenchmark("VerifyPath3/openssl", OpenSSL_VerifyPath);
    benchmark::RegisterBenchmark("VerifyPath3/openssl_signatures", OpenSSL_VerifyPathSignatures);
    add_comparison({"Path of 3 SM2 certificates: ecpki_verify_path vs X509_verify_cert", "VerifyPath3/ours",
                    "VerifyPath3/openssl", Report::kSpeed});
    add_comparison({"Path of 3: ecpki_verify_path's own time over its signature checks", "VerifyPath3/ours", "",
                    Report::kOverhead});
    // Reported as a speed: the share of X509_verify_cert outside its
    // signature checks is 1 - 1/ratio.
    add_comparison({"Path of 3: libcrypto's two X509_verify calls alone vs its whole X509_verify_cert",
                    "VerifyPath3/openssl_signatures", "VerifyPath3/openssl", Report::kSpeed});
}

// The comma expression runs the function during static initialisation and leaves 0 as the value.
const int registered = (check_and_register(), 0);

}  // namespace
}  // namespace ecpki::bench
