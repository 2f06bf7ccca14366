// SPDX-License-Identifier: Apache-2.0
// PKCS#8 private keys of any algorithm: named, sized and paired with a
// certificate's public key.
#include "ext/pkcs8_key.h"

#include <cstdio>
#include <cstring>

#include "der/oid.h"
#include "der/reader.h"
#include "ext/ec_key.h"
#include "ext/p12_oids.h"

namespace ecpki::ext::pkcs8 {
namespace {

bool take(der::Reader& r, uint8_t tag, der::Element& e) { return r.peek(e) && e.tag() == tag && r.next(e); }

template <size_t N>
bool is(Bytes oid, const std::array<uint8_t, N>& want) {
    return oid.size() == N && std::memcmp(oid.data(), want.data(), N) == 0;
}

using der::same;

// Bits of a big-endian unsigned number (leading zero octets allowed).
uint32_t bit_length(Bytes n) {
    size_t i = 0;
    while (i < n.size() && n[i] == 0) ++i;
    if (i == n.size()) return 0;
    uint32_t bits = static_cast<uint32_t>(8 * (n.size() - i - 1));
    for (uint8_t top = n[i]; top != 0; top = static_cast<uint8_t>(top >> 1)) ++bits;
    return bits;
}

Alg alg_of(Bytes oid) {
    if (is(oid, der::oid::ec_public_key)) return Alg::ec;
    if (is(oid, der::oid::rsa_encryption)) return Alg::rsa;
    if (is(oid, der::oid::rsassa_pss)) return Alg::rsa_pss;
    if (is(oid, der::oid::dsa)) return Alg::dsa;
    if (is(oid, der::oid::ed25519)) return Alg::ed25519;
    if (is(oid, der::oid::ed448)) return Alg::ed448;
    if (is(oid, der::oid::x25519)) return Alg::x25519;
    if (is(oid, der::oid::x448)) return Alg::x448;
    return Alg::other;
}

// RSAPrivateKey { version, n, e, d, p, q, dP, dQ, qInv, ... }: n and e.
bool read_rsa(Bytes inner, Key& key) {
    der::Reader top(inner);
    der::Element seq, version, n, e;
    if (!take(top, 0x30, seq) || !top.at_end()) return false;
    der::Reader r(seq.content(), seq.content() + seq.length);
    if (!take(r, 0x02, version) || !take(r, 0x02, n) || !take(r, 0x02, e) || n.length == 0 || e.length == 0)
        return false;
    key.modulus = n.body();
    key.exponent = e.body();
    return true;
}

// ECPrivateKey { 1, privateKey, [0] curve OPTIONAL, [1] publicKey OPTIONAL }.
bool read_ec(Bytes inner, Key& key) {
    der::Reader top(inner);
    der::Element seq, version, d, p0, p1;
    if (!take(top, 0x30, seq) || !top.at_end()) return false;
    der::Reader r(seq.content(), seq.content() + seq.length);
    if (!take(r, 0x02, version) || !take(r, 0x04, d)) return false;
    if (take(r, 0xA0, p0)) {
        der::Reader c(p0.content(), p0.content() + p0.length);
        der::Element curve;
        if (!c.next(curve) || !c.at_end()) return false;
        if (curve.tag() == 0x06 && key.curve.empty()) key.curve = curve.body();
    }
    if (take(r, 0xA1, p1)) {
        der::Reader b(p1.content(), p1.content() + p1.length);
        der::Element bits;
        if (!take(b, 0x03, bits) || !b.at_end() || bits.length < 2 || bits.content()[0] != 0) return false;
        key.has_public = true;
        key.public_key = Bytes(bits.content() + 1, bits.length - 1);
    }
    return r.at_end();
}

}  // namespace

bool read(Bytes der, Key& key) {
    key = Key{};
    der::Reader top(der);
    der::Element seq, version, alg, oid, octets;
    if (!take(top, 0x30, seq) || !top.at_end()) return false;
    der::Reader r(seq.content(), seq.content() + seq.length);
    if (!take(r, 0x02, version) || version.length != 1 || version.content()[0] > 1) return false;
    if (!take(r, 0x30, alg) || !take(r, 0x04, octets)) return false;
    der::Reader a(alg.content(), alg.content() + alg.length);
    der::Element params;
    if (!take(a, 0x06, oid) || oid.length == 0) return false;
    const bool has_params = a.next(params);
    if (!a.at_end()) return false;
    key.oid = oid.body();
    key.alg = alg_of(key.oid);
    key.private_key = octets.body();

    der::Element extra;
    if (r.peek(extra) && extra.tag() == 0xA0) r.next(extra);
    if (take(r, 0x81, extra)) {
        if (extra.length < 2 || extra.content()[0] != 0) return false;
        key.has_public = true;
        key.public_key = Bytes(extra.content() + 1, extra.length - 1);
    } else if (r.peek(extra) && extra.tag() == 0xA1) {
        r.next(extra);  // a constructed public key, as some writers tag it: passed over
    }
    if (!r.at_end()) return false;

    switch (key.alg) {
        case Alg::ec:
            if (has_params && params.tag() == 0x06) key.curve = params.body();
            // The ECPrivateKey's own public key is the one that counts.
            key.has_public = false;
            return read_ec(key.private_key, key);
        case Alg::rsa:
        case Alg::rsa_pss: return read_rsa(key.private_key, key);
        default: return true;
    }
}

void describe(const Key& key, char* algorithm, size_t algorithm_cap, char* curve, size_t curve_cap, uint32_t& bits_out) {
    if (const char* n = name(key)) std::snprintf(algorithm, algorithm_cap, "%s", n);
    else p12oid::describe(key.oid, algorithm, algorithm_cap);
    const char* c = curve_name(key);
    std::snprintf(curve, curve_cap, "%s", c != nullptr ? c : "");
    bits_out = bits(key);
}

const char* name(const Key& key) {
    switch (key.alg) {
        case Alg::ec: return "EC";
        case Alg::rsa: return "RSA";
        case Alg::rsa_pss: return "RSASSA-PSS";
        case Alg::dsa: return "DSA";
        case Alg::ed25519: return "Ed25519";
        case Alg::ed448: return "Ed448";
        case Alg::x25519: return "X25519";
        case Alg::x448: return "X448";
        case Alg::other: break;
    }
    return nullptr;
}

uint32_t bits(const Key& key) {
    if (key.alg == Alg::rsa || key.alg == Alg::rsa_pss) return bit_length(key.modulus);
    if (key.alg == Alg::ec) {
        const eckey::Curve* c = eckey::curve_by_oid(key.curve);
        return c != nullptr ? bit_length(c->d_limit) : 0;
    }
    return 0;
}

const char* curve_name(const Key& key) {
    if (key.alg != Alg::ec) return nullptr;
    const eckey::Curve* c = eckey::curve_by_oid(key.curve);
    return c != nullptr ? c->name : nullptr;
}

Pair pairs_with(const Key& key, const CertView& cert) {
    der::Reader top(cert.key_algorithm);
    der::Element alg, oid, params;
    if (!take(top, 0x30, alg)) return Pair::differ;
    der::Reader a(alg.content(), alg.content() + alg.length);
    if (!take(a, 0x06, oid)) return Pair::differ;
    const Alg cert_alg = alg_of(oid.body());
    switch (key.alg) {
        case Alg::rsa:
        case Alg::rsa_pss: {
            if (cert_alg != Alg::rsa && cert_alg != Alg::rsa_pss) return Pair::differ;
            // RSAPublicKey { n, e }
            der::Reader p(cert.public_key);
            der::Element seq, n, e;
            if (!take(p, 0x30, seq) || !p.at_end()) return Pair::differ;
            der::Reader k(seq.content(), seq.content() + seq.length);
            if (!take(k, 0x02, n) || !take(k, 0x02, e) || !k.at_end()) return Pair::differ;
            return same(n.body(), key.modulus) && same(e.body(), key.exponent) ? Pair::match : Pair::differ;
        }
        case Alg::ec:
            if (cert_alg != Alg::ec) return Pair::differ;
            if (!key.curve.empty() && take(a, 0x06, params) && !same(params.body(), key.curve)) return Pair::differ;
            break;
        case Alg::other:
            if (!same(oid.body(), key.oid)) return Pair::differ;
            break;
        default:
            if (cert_alg != key.alg) return Pair::differ;
            break;
    }
    if (!key.has_public) return Pair::unknown;
    return same(key.public_key, cert.public_key) ? Pair::match : Pair::differ;
}

}  // namespace ecpki::ext::pkcs8
