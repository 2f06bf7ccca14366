// SPDX-License-Identifier: Apache-2.0
// SM2 signing through the software device (a session opened, one signature,
// the session closed, as the library signs) against libcrypto's
// EVP_DigestSign with the same key, ID and message: once with one key
// signing over and over, as a CA does, and once with a different key for
// every signature, more keys than the device remembers. libcrypto is handed
// each key whole (private and public), as a program that loaded it would.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstring>
#include <vector>

#include "bench/device_real.h"
#include "bench/ratio.h"
#include "crypto_device.h"
#include "ecc/ecc.h"


namespace ecpki::bench {
namespace {

// Bytes in a coordinate, a private key and each half of a signature; times 8 it gives the 256 bits
// asked of key generation.
constexpr size_t kW = 32;
constexpr int kKeys = 64;  // the "new key" case: well past what the device keeps
// The signer's ID goes into the SM2 digest, so both sides must use these same bytes or libcrypto
// would reject the device's signatures.
const unsigned char kId[] = {0x10, 0x01};

// One key in the two forms the sides need: the device's own structures and libcrypto's handle,
// which stays in use as long as sign_inputs() holds the keys.
struct SignKey {
    EccDevicePrivateKey priv{};
    EccDevicePublicKey pub{};
    EVP_PKEY* pkey = nullptr;
};

struct SignInputs {
    EccCurveParams params{};
    std::vector<unsigned char> message;
    std::vector<SignKey> keys;
};

// Builds the libcrypto key from the device's raw numbers. The public key becomes an uncompressed
// point, 0x04 then X then Y, 65 bytes in all.
EVP_PKEY* libcrypto_key(const SignKey& k) {
    unsigned char point[1 + 2 * kW];
    point[0] = 0x04;
    std::memcpy(point + 1, k.pub.x, kW);
    std::memcpy(point + 1 + kW, k.pub.y, kW);
    BIGNUM* d = BN_bin2bn(k.priv.k, kW, nullptr);
    // The builder only refers to `point` and `d` until OSSL_PARAM_BLD_to_param copies them, so
    // both must stay alive up to that call.
    OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(b, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(b, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point);
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_PRIV_KEY, d);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(b);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* pkey = nullptr;
    if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params) != 1)
        fail("libcrypto does not take the device's SM2 key");
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(b);
    BN_clear_free(d);
    return pkey;
}

// Makes all keys in one session and converts each at once, so that neither cost falls inside a
// timed loop.
SignInputs make_inputs() {
    SignInputs in;
    if (!ecc::curve_params(ecc::kSm2, in.params)) fail("no SM2 parameter block");
    in.message.resize(480);
    // A fixed pattern that wraps at 256: 3, 10, 17, up to 255 at index 36, then 6. Every run signs
    // the same message.
    for (size_t i = 0; i < in.message.size(); ++i) in.message[i] = static_cast<unsigned char>(i * 7 + 3);
    void* h = nullptr;
    if (__real_ZEL_OpenSession(&h, &in.params, ECC_DEVICE_SESSION_MODE) != 0) fail("cannot open a device session");
    in.keys.resize(kKeys);
    for (SignKey& k : in.keys) {
        if (SDF_GenerateKeyPair_ECC(h, ECC_DEVICE_ALG_SM2_KEYGEN, 8 * kW, &k.pub, &k.priv) != 0)
            fail("device key generation");
        k.pkey = libcrypto_key(k);
    }
    __real_ZEL_CloseSession(h);
    return in;
}

// First called by check_and_register, so the keys already exist when a benchmark starts.
const SignInputs& sign_inputs() {
    static const SignInputs in = make_inputs();
    return in;
}

// The session is opened and closed for each signature, so that its cost is part of the figure. It
// is closed even when signing failed, and both results must be 0.
bool ours_sign(const SignInputs& in, const SignKey& k, EccDeviceSignature& sig) {
    void* h = nullptr;
    if (__real_ZEL_OpenSession(&h, &in.params, ECC_DEVICE_SESSION_MODE) != 0) return false;
    const int r = __real_ZEL_ExternalSignHash_ECC(h, ECC_DEVICE_ALG_SM2_SIGN, &k.priv, in.message.data(),
                                                  static_cast<uint32_t>(in.message.size()), kId, sizeof kId, &sig);
    return __real_ZEL_CloseSession(h) == 0 && r == 0;
}

// Returns the length of the DER signature, or 0 on failure. The contexts are made anew for each
// signature, the counterpart of the device's session.
size_t openssl_sign(const SignInputs& in, const SignKey& k, unsigned char* sig, size_t cap) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
    size_t len = cap;
    // The ID must be set before EVP_DigestSignInit, since SM2 hashes it ahead of the message.
    // EVP_MD_CTX_set_pkey_ctx returns nothing, hence the comma with true, and leaves `pctx` with
    // the caller, which is why both contexts are freed below.
    const bool ok = md != nullptr && pctx != nullptr && EVP_PKEY_CTX_set1_id(pctx, kId, sizeof kId) == 1 &&
                    (EVP_MD_CTX_set_pkey_ctx(md, pctx), true) &&
                    EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, k.pkey) == 1 &&
                    EVP_DigestSign(md, sig, &len, in.message.data(), in.message.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    return ok ? len : 0;
}

// libcrypto verifies the device's signature made with each key.
bool openssl_verifies(const SignInputs& in, const SignKey& k, const EccDeviceSignature& sig) {
    BIGNUM* r = BN_bin2bn(sig.r, kW, nullptr);
    BIGNUM* s = BN_bin2bn(sig.s, kW, nullptr);
    ECDSA_SIG* es = ECDSA_SIG_new();
    // Takes over `r` and `s`, so freeing `es` frees them too and they must not be freed
    // separately.
    ECDSA_SIG_set0(es, r, s);
    unsigned char* der = nullptr;
    // EVP_DigestVerify expects a DER signature, while the device gives two bare 32-byte numbers.
    // With `der` null, libcrypto allocates the buffer, to be released with OPENSSL_free.
    const int der_len = i2d_ECDSA_SIG(es, &der);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
    const bool ok = EVP_PKEY_CTX_set1_id(pctx, kId, sizeof kId) == 1 && (EVP_MD_CTX_set_pkey_ctx(md, pctx), true) &&
                    EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, k.pkey) == 1 &&
                    EVP_DigestVerify(md, der, static_cast<size_t>(der_len), in.message.data(), in.message.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    OPENSSL_free(der);
    ECDSA_SIG_free(es);
    return ok;
}

// state.range(0): 0 signs with the first key every time, 1 with the next
// of kKeys keys.
void Ours_Sm2Sign(benchmark::State& state) {
    const SignInputs& in = sign_inputs();
    const bool rotate = state.range(0) != 0;
    size_t i = 0;
    EccDeviceSignature sig;
    for (auto _ : state) {
        if (!ours_sign(in, in.keys[i], sig)) fail("device signing failed");
        benchmark::DoNotOptimize(sig.s[0]);
        // With 64 keys the index runs from 0 to 63 and back to 0, so a key returns only after 63
        // others have signed.
        if (rotate) i = (i + 1) % in.keys.size();
    }
}

void OpenSSL_Sm2Sign(benchmark::State& state) {
    const SignInputs& in = sign_inputs();
    const bool rotate = state.range(0) != 0;
    size_t i = 0;
    // Room for the longest DER form: two integers of up to 33 bytes, each with a 2-byte header,
    // inside another 2-byte header, make 72.
    unsigned char sig[80];
    for (auto _ : state) {
        if (openssl_sign(in, in.keys[i], sig, sizeof sig) == 0) fail("EVP_DigestSign failed");
        benchmark::DoNotOptimize(sig[0]);
        if (rotate) i = (i + 1) % in.keys.size();
    }
}

// Proves, before anything is registered, that both sides can sign with every key. The device's
// signatures are verified by libcrypto, which also shows that the converted key matches the
// device's.
void check_and_register() {
    const SignInputs& in = sign_inputs();
    unsigned char theirs[80];
    for (const SignKey& k : in.keys) {
        EccDeviceSignature sig;
        // Twice: the second signature may come from what the first remembered.
        for (int round = 0; round < 2; ++round)
            if (!ours_sign(in, k, sig) || !openssl_verifies(in, k, sig))
                fail("libcrypto does not verify the device's SM2 signature");
        if (openssl_sign(in, k, theirs, sizeof theirs) == 0) fail("EVP_DigestSign failed");
    }
    for (int rotate : {0, 1}) {
        benchmark::RegisterBenchmark("Sm2Sign/ours", Ours_Sm2Sign)->Arg(rotate);
        benchmark::RegisterBenchmark("Sm2Sign/openssl", OpenSSL_Sm2Sign)->Arg(rotate);
        // The library adds the argument to the benchmark's name, so "/0" is the repeated key and
        // "/1" the changing one; the comparison must use the full names.
        const std::string arg = "/" + std::to_string(rotate);
        add_comparison({rotate ? "SM2 signing through the device, a new key every time"
                               : "SM2 signing through the device, one key repeated",
                        "Sm2Sign/ours" + arg, "Sm2Sign/openssl" + arg, Report::kSpeed});
    }
}

// Initialising this constant runs the check and the registration during static initialisation; the
// comma discards the void result and leaves 0.
const int registered = (check_and_register(), 0);

}  // namespace
}  // namespace ecpki::bench
