// SPDX-License-Identifier: Apache-2.0
// libcrypto as the peer of the library's SM2 and ECC-192 signatures.
#include "ec_peer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <memory>

namespace ecpki::test {

// Builds libcrypto keys from raw bytes and signs or verifies with them in the library's
// fixed-width signature form. peer_key selects SM2 by group name and the other curve by its
// explicit numbers; peer_sign and peer_verify make such a key for each call, prepare a context
// through digest_ctx and convert between DER and r || s. A libcrypto failure they detect comes
// back as null, empty or false.
const Ecc192CurveHex kEcc192CurveHex = {
    "BDB6F4FE3E8B1D9E0DA8C0D46F4C318CEFE4AFE3B6B8551F",
    "BB8E5E8FBC115E139FE6A814FE48AAA6F0ADA1AA5DF91985",
    "1854BEBDC31B21B7AEFC80AB0ECD10D5B1B3308E6DBF11C1",
    "4AD5F7048DE709AD51236DE65E4D4B482C836DC6E4106640",
    "02BB3A02D4AAADACAE24817A4CA3A1B014B5270432DB27D2",
    "BDB6F4FE3E8B1D9E0DA8C0D40FC962195DFAE76F56564677",
};

namespace {

// One overload for each libcrypto type, so Own<T> picks the matching free function at compile time
// and the early returns release what they hold.
struct Free {
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
template <class T>
using Own = std::unique_ptr<T, Free>;

Own<BIGNUM> bn(const Bytes& b) { return Own<BIGNUM>(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }

// The builder stores a pointer to the number, not its value, so keep must hold every pushed BIGNUM
// until OSSL_PARAM_BLD_to_param has run.
bool push_bn(OSSL_PARAM_BLD* bld, const char* key, const Bytes& value, std::vector<Own<BIGNUM>>& keep) {
    keep.push_back(bn(value));
    return keep.back() && OSSL_PARAM_BLD_push_BN(bld, key, keep.back().get());
}

// A message context set up for sign or verify, with the SM2 ID when given.
// The message context does not own the key context it is handed, so both
// are kept here.
struct DigestCtx {
    // Members are destroyed in reverse order, so md, which refers to pctx, goes first.
    Own<EVP_PKEY_CTX> pctx;
    Own<EVP_MD_CTX> md;
};

bool digest_ctx(int selector, EVP_PKEY* key, const Bytes& id, bool signing, DigestCtx& out) {
    out.md.reset(EVP_MD_CTX_new());
    out.pctx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!out.md || !out.pctx) return false;
    // The ID must be in place before the init below, because SM2 hashes it ahead of the message.
    // Signer and verifier need the same ID to agree.
    if (selector == 0 && EVP_PKEY_CTX_set1_id(out.pctx.get(), id.data(), static_cast<int>(id.size())) != 1) {
        return false;
    }
    // Attached before the init so that it uses this key context, with its ID, instead of creating
    // one of its own.
    EVP_MD_CTX_set_pkey_ctx(out.md.get(), out.pctx.get());
    const EVP_MD* digest = selector == 0 ? EVP_sm3() : EVP_sha256();
    return (signing ? EVP_DigestSignInit(out.md.get(), nullptr, digest, nullptr, key)
                    : EVP_DigestVerifyInit(out.md.get(), nullptr, digest, nullptr, key)) == 1;
}

}  // namespace

EVP_PKEY* peer_key(int selector, const Bytes& pub, const Bytes& d) {
    Own<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    if (!bld) return nullptr;
    std::vector<Own<BIGNUM>> keep;
    bool ok = true;
    // The builder copies octet strings only when the parameters are built.
    Bytes generator;
    if (selector == 0) {
        ok = OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    } else {
        const auto& c = kEcc192CurveHex;
        // The 0x04 octet marks an uncompressed point, giving 1 + 24 + 24 = 49 bytes.
        generator = hex(std::string("04") + c.gx + c.gy);
        ok = OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_EC_FIELD_TYPE, SN_X9_62_prime_field, 0) &&
             push_bn(bld.get(), OSSL_PKEY_PARAM_EC_P, hex(c.p), keep) &&
             push_bn(bld.get(), OSSL_PKEY_PARAM_EC_A, hex(c.a), keep) &&
             push_bn(bld.get(), OSSL_PKEY_PARAM_EC_B, hex(c.b), keep) &&
             push_bn(bld.get(), OSSL_PKEY_PARAM_EC_ORDER, hex(c.n), keep) &&
             push_bn(bld.get(), OSSL_PKEY_PARAM_EC_COFACTOR, Bytes{1}, keep) &&
             OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_EC_GENERATOR, generator.data(),
                                              generator.size());
    }
    // The library's X || Y lacks the point prefix that OpenSSL expects, so it is added here: 65
    // bytes for SM2, 49 for ECC-192.
    Bytes point{0x04};
    point.insert(point.end(), pub.begin(), pub.end());
    // The private number is pushed only when d is given, and the selection passed to
    // EVP_PKEY_fromdata below follows the same test.
    ok = ok && OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) &&
         (d.empty() || push_bn(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d, keep));
    if (!ok) return nullptr;
    Own<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
    Own<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, selector == 0 ? "SM2" : "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, d.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR, params.get()) != 1) {
        return nullptr;
    }
    return key;
}

// Splits the input in the middle, so r and s must have equal width.
Bytes raw_to_der_sig(const Bytes& raw_sig) {
    const size_t w = raw_sig.size() / 2;
    Own<ECDSA_SIG> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(raw_sig.data(), static_cast<int>(w), nullptr);
    BIGNUM* s = BN_bin2bn(raw_sig.data() + w, static_cast<int>(w), nullptr);
    // ECDSA_SIG_set0 takes over r and s only when it succeeds. On this path they still belong to
    // this function; BN_free accepts null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return {};
    }
    // With a null pointer i2d_ECDSA_SIG allocates the buffer itself, which is why it is copied out
    // and released with OPENSSL_free.
    unsigned char* der = nullptr;
    const int n = i2d_ECDSA_SIG(sig.get(), &der);
    if (n <= 0) return {};
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

Bytes der_sig_to_raw(const Bytes& der, size_t w) {
    const unsigned char* p = der.data();
    Own<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    if (!sig) return {};
    Bytes out(2 * w);
    // DER drops leading zeros, so each number is padded on the left to w bytes: with w = 32, a
    // 31-byte r gets one zero octet and s still starts at offset 32. A number wider than w makes
    // the call fail.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.data(), static_cast<int>(w)) < 0 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.data() + w, static_cast<int>(w)) < 0) {
        return {};
    }
    return out;
}

Bytes peer_sign(int selector, const Bytes& pub, const Bytes& d, const Bytes& msg, const Bytes& id) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(peer_key(selector, pub, d), EVP_PKEY_free);
    if (!key) return {};
    DigestCtx ctx;
    size_t len = 0;
    // The call with a null buffer only asks for the largest possible size. The real signature may
    // be shorter, so the second call updates len and der is cut to it.
    if (!digest_ctx(selector, key.get(), id, true, ctx) ||
        EVP_DigestSign(ctx.md.get(), nullptr, &len, msg.data(), msg.size()) != 1) {
        return {};
    }
    Bytes der(len);
    if (EVP_DigestSign(ctx.md.get(), der.data(), &len, msg.data(), msg.size()) != 1) return {};
    der.resize(len);
    return der_sig_to_raw(der, pub.size() / 2);
}

bool peer_verify(int selector, const Bytes& pub, const Bytes& msg, const Bytes& raw_sig, const Bytes& id) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(peer_key(selector, pub), EVP_PKEY_free);
    if (!key) return false;
    DigestCtx ctx;
    const Bytes der = raw_to_der_sig(raw_sig);
    // An input that could not be converted leaves der empty and counts as a failed verification.
    // EVP_DigestVerify must return exactly 1, since errors may be negative.
    return digest_ctx(selector, key.get(), id, false, ctx) && !der.empty() &&
           EVP_DigestVerify(ctx.md.get(), der.data(), der.size(), msg.data(), msg.size()) == 1;
}

// The key stays with the caller. The file is not removed here, so that the tool can read it by the
// returned path.
std::string write_public_pem(EVP_PKEY* key) {
    const std::string path = temp_path("pub.pem");
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return {};
    const int ok = PEM_write_PUBKEY(f, key);
    std::fclose(f);
    return ok == 1 ? path : std::string();
}

}  // namespace ecpki::test
