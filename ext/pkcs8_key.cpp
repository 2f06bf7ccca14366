// SPDX-License-Identifier: Apache-2.0
// PKCS#8 private keys of any algorithm: named, sized and paired with a
// certificate's public key.
#include "ext/pkcs8_key.h"

#include <cstdio>
#include <cstring>

#include "der/oid.h"
#include "der/reader.h"
#include "ext/der_out.h"
#include "ext/ec_key.h"
#include "ext/p12_oids.h"

namespace ecpki::ext::pkcs8 {
namespace {

// The sizes are compared first, so memcmp never reads past the end of a shorter oid, and a longer
// one that merely starts with want does not match.
template <size_t N>
bool is(Bytes oid, const std::array<uint8_t, N>& want) {
    return oid.size() == N && std::memcmp(oid.data(), want.data(), N) == 0;
}

using der::same;

// Bits of a big-endian unsigned number (leading zero octets allowed).
uint32_t bit_length(Bytes n) {
    // Skipping zero octets first matters because a DER INTEGER with its top bit set carries a
    // leading zero. For 00 80 01, i stops at 1, the one octet after it gives 8 bits, and 0x80
    // takes 8 shifts to reach zero, so the result is 16. An empty or all-zero number gives 0.
    size_t i = 0;
    while (i < n.size() && n[i] == 0) ++i;
    if (i == n.size()) return 0;
    uint32_t bits = static_cast<uint32_t>(8 * (n.size() - i - 1));
    for (uint8_t top = n[i]; top != 0; top = static_cast<uint8_t>(top >> 1)) ++bits;
    return bits;
}

}  // namespace

// Exact matches only: whatever is not listed becomes Alg::other, so callers keep the identifier
// itself beside the result to tell such algorithms apart.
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

namespace {

// RSAPrivateKey { version, n, e, d, p, q, dP, dQ, qInv, ... }: n and e.
bool read_rsa(Bytes inner, Key& key) {
    der::Reader top(inner);
    der::Element seq, version, n, e;
    // The SEQUENCE must fill inner exactly, but inside it reading stops after e: the fields that
    // follow are not looked at, and the value of version is not checked.
    if (!top.take(0x30, seq) || !top.at_end()) return false;
    der::Reader r(seq.content(), seq.content() + seq.length);
    if (!r.take(0x02, version) || !r.take(0x02, n) || !r.take(0x02, e) || n.length == 0 || e.length == 0)
        return false;
    key.modulus = n.body();
    key.exponent = e.body();
    return true;
}

// An EC key's curve from its parameters: a name, or explicit parameters.
void set_curve(const der::Element& params, Key& key) {
    // An absent element leaves key as it was, so after a reset the curve stays empty and
    // explicit_curve false. Parameters with any tag but 0x06 or 0x30 end the same way.
    if (params.start == nullptr) return;
    if (params.tag() == 0x06) key.curve = params.body();
    key.explicit_curve = params.tag() == 0x30;
}

// RSAPublicKey { n, e } filling `der`.
bool read_rsa_public(Bytes der, Bytes& n_out, Bytes& e_out) {
    der::Reader p(der);
    der::Element seq, n, e;
    if (!p.take(0x30, seq) || !p.at_end()) return false;
    der::Reader k(seq.body());
    if (!k.take(0x02, n) || !k.take(0x02, e) || !k.at_end()) return false;
    // The outputs are set only once the whole structure has parsed, so on failure the caller's
    // values are untouched.
    n_out = n.body();
    e_out = e.body();
    return true;
}

// "EC", "RSA", "RSASSA-PSS", ...; null for another algorithm (named by its
// identifier).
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

// RSA: the modulus's bits; EC on a named curve: its order's; 0 otherwise.
uint32_t bits(const Key& key) {
    if (key.alg == Alg::rsa || key.alg == Alg::rsa_pss) return bit_length(key.modulus);
    if (key.alg == Alg::ec) {
        const eckey::Curve* c = eckey::named_curve(key.curve);
        return c != nullptr ? static_cast<uint32_t>(c->bits) : 0;
    }
    return 0;
}

}  // namespace

// Key is reset first and filled as parsing goes on, so after false it may be partly set and must
// not be used. Its Bytes fields are views into der, which has to outlive it.
bool read(Bytes der, Key& key) {
    key = Key{};
    eckey::PrivateKeyInfo info;
    if (!eckey::read_private_key_info(der, info)) return false;
    key.oid = info.oid.body();
    key.alg = alg_of(key.oid);
    key.private_key = info.private_key.body();
    if (info.public_key.start != nullptr && info.public_key.tag() == 0x81) {
        // The first content octet of a BIT STRING counts unused bits and must be 0 for a key of
        // whole octets. At least one key octet must follow it: 00 AB CD gives the public key AB
        // CD.
        if (info.public_key.length < 2 || info.public_key.content()[0] != 0) return false;
        key.has_public = true;
        key.public_key = info.public_key.body().subspan(1);
    }
    switch (key.alg) {
        case Alg::ec: {
            // The ECPrivateKey's own public key is the one that counts.
            eckey::EcPrivateKey ec;
            if (!eckey::read_ec_private_key(key.private_key, ec)) return false;
            // Parameters beside the algorithm identifier take precedence; those inside the EC key
            // serve only when the outer ones are absent.
            set_curve(info.params.start != nullptr ? info.params : ec.params, key);
            key.has_public = ec.has_public();
            key.public_key = ec.point();
            return true;
        }
        case Alg::rsa:
        case Alg::rsa_pss: return read_rsa(key.private_key, key);
        default: return true;
    }
}

void from_ec(const eckey::EcPrivateKey& ec, const der::Element& curve, Key& key) {
    key = Key{};
    key.alg = Alg::ec;
    key.oid = Bytes(der::oid::ec_public_key);
    set_curve(curve, key);
    // This takes a single field of ec, whereas read() stores the whole encoded EC key in
    // private_key, so code using that field must know which function filled the key.
    key.private_key = ec.d.body();
    key.has_public = ec.has_public();
    key.public_key = ec.point();
}

// Each case parses der before it writes, so input that does not parse puts nothing in the sink. A
// key already in PKCS#8 form is passed on byte for byte.
bool as_pkcs8(int kind, Bytes der, Sink& s, Key& key) {
    switch (kind) {
        case ECPKI_KIND_PKCS8_KEY:
            if (!read(der, key)) return false;
            s.bytes(der.data(), der.size());
            return true;
        case ECPKI_KIND_EC_KEY: {
            eckey::EcPrivateKey ec;
            // The curve for the PKCS#8 form has to come from the key itself, so a key with no
            // parameters, or with anything but a named curve, is refused.
            if (!eckey::read_ec_private_key(der, ec) || !ec.has_params() || ec.params.tag() != 0x06) return false;
            eckey::write_ec_pkcs8(s, ec, ec.params);
            from_ec(ec, ec.params, key);
            return true;
        }
        case ECPKI_KIND_RSA_KEY: {
            if (!read_kind(kind, der, key)) return false;
            // The wrapper is version 0, the rsaEncryption identifier with NULL parameters, and an
            // OCTET STRING holding the original key unchanged.
            tlv(s, 0x30, [&](Sink& p) {
                const uint8_t zero = 0;
                p.element(0x02, &zero, 1);
                tlv(p, 0x30, [&](Sink& a) {
                    a.element(0x06, der::oid::rsa_encryption.data(), der::oid::rsa_encryption.size());
                    a.element(0x05, nullptr, 0);
                });
                p.element(0x04, der.data(), der.size());
            });
            return true;
        }
        default: return false;
    }
}

bool from_spki(Bytes der, Key& key) {
    key = Key{};
    eckey::PublicKeyInfo spki;
    if (!eckey::read_public_key_info(der, spki)) return false;
    key.oid = spki.oid.body();
    key.alg = alg_of(key.oid);
    if (key.alg == Alg::ec) set_curve(spki.params, key);
    // A key field that is empty or has unused bits does not fail the call: the algorithm is still
    // reported, with has_public left false.
    if (spki.bits.length >= 1 && spki.bits.content()[0] == 0) {
        key.has_public = true;
        key.public_key = spki.bits.body().subspan(1);
        // If the bits are not a SEQUENCE of two INTEGERs, modulus and exponent stay empty and
        // bits() gives 0 for the key.
        if (key.alg == Alg::rsa || key.alg == Alg::rsa_pss) read_rsa_public(key.public_key, key.modulus, key.exponent);
    }
    return true;
}

bool read_kind(int kind, Bytes der, Key& key) {
    switch (kind) {
        case ECPKI_KIND_PKCS8_KEY: return read(der, key);
        case ECPKI_KIND_EC_KEY: {
            eckey::EcPrivateKey ec;
            if (!eckey::read_ec_private_key(der, ec)) return false;
            from_ec(ec, ec.params, key);
            return true;
        }
        case ECPKI_KIND_RSA_KEY:
            key = Key{};
            // read_rsa sets only modulus and exponent, so the algorithm, identifier and private
            // key are filled in by hand below.
            if (!read_rsa(der, key)) return false;
            key.alg = Alg::rsa;
            key.oid = Bytes(der::oid::rsa_encryption);
            key.private_key = der;
            return true;
        default: return false;
    }
}

void fill_info(const Key& key, ecpki_key_info& info) {
    // Indexed by the numeric value of Alg, so the entries must stay in the order of its
    // enumerators; a new algorithm needs its entry at the matching place.
    static const int kAlgorithms[] = {ECPKI_KEY_ALG_EC,      ECPKI_KEY_ALG_RSA,     ECPKI_KEY_ALG_RSA_PSS,
                                      ECPKI_KEY_ALG_DSA,     ECPKI_KEY_ALG_ED25519, ECPKI_KEY_ALG_ED448,
                                      ECPKI_KEY_ALG_X25519,  ECPKI_KEY_ALG_X448,    ECPKI_KEY_ALG_OTHER};
    ecpki_key_info out{};
    out.algorithm = kAlgorithms[static_cast<size_t>(key.alg)];
    out.algorithm_name = name(key);
    const eckey::Curve* c = key.alg == Alg::ec ? eckey::named_curve(key.curve) : nullptr;
    out.curve = c != nullptr ? c->name : nullptr;
    out.core_curve = c != nullptr ? c->selector : -1;
    out.explicit_curve = key.alg == Alg::ec && key.explicit_curve ? 1 : 0;
    out.bits = bits(key);
    // An RSA private key contains n and e, so its public key is known even when has_public is
    // false.
    out.has_public_key = key.has_public || key.alg == Alg::rsa || key.alg == Alg::rsa_pss;
    if (out.algorithm_name == nullptr) {
        p12oid::describe(key.oid, out.name, sizeof out.name);
    } else if (key.alg != Alg::ec) {
        std::snprintf(out.name, sizeof out.name, "%s", out.algorithm_name);
    } else if (c != nullptr) {
        std::snprintf(out.name, sizeof out.name, "EC %s", c->name);
    } else if (out.explicit_curve) {
        std::snprintf(out.name, sizeof out.name, "%s", "EC explicit parameters");
    } else if (!key.curve.empty()) {
        // "EC " takes three characters, so a text that fills this buffer, terminator included,
        // still fits out.name without being cut.
        char text[sizeof out.name - 3];
        p12oid::describe(key.curve, text, sizeof text);
        std::snprintf(out.name, sizeof out.name, "EC %s", text);
    } else {
        std::snprintf(out.name, sizeof out.name, "%s", "EC");
    }
    info = out;
}

// A certificate algorithm that cannot be parsed counts as differ. The result is unknown only when
// the algorithms agree but the private key carries no public key to compare.
Pair pairs_with(const Key& key, const CertView& cert) {
    der::Reader top(cert.key_algorithm);
    der::Element alg, oid, params;
    if (!top.take(0x30, alg)) return Pair::differ;
    der::Reader a(alg.content(), alg.content() + alg.length);
    if (!a.take(0x06, oid)) return Pair::differ;
    const Alg cert_alg = alg_of(oid.body());
    switch (key.alg) {
        case Alg::rsa:
        case Alg::rsa_pss: {
            // The two RSA identifiers are interchangeable here, since the same modulus and
            // exponent may be labelled either way; the numbers decide.
            if (cert_alg != Alg::rsa && cert_alg != Alg::rsa_pss) return Pair::differ;
            Bytes n, e;
            if (!read_rsa_public(cert.public_key, n, e)) return Pair::differ;
            return same(n, key.modulus) && same(e, key.exponent) ? Pair::match : Pair::differ;
        }
        case Alg::ec:
            if (cert_alg != Alg::ec) return Pair::differ;
            // Reader a stands just past the algorithm identifier, so this take reads the
            // parameters. Curves are compared only if both sides name one; otherwise the public
            // keys alone decide.
            if (!key.curve.empty() && a.take(0x06, params) && !same(params.body(), key.curve)) return Pair::differ;
            break;
        case Alg::other:
            // Alg::other covers many algorithms, so equal enum values prove nothing and the
            // identifiers themselves are compared.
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

extern "C" ECPKI_EXT_API int ecpki_pkcs8_key_info(const unsigned char* der, size_t der_len, ecpki_key_info* info) {
    using namespace ecpki::ext;
    if (der == nullptr || info == nullptr) return ECPKI_E_ARGUMENT;
    pkcs8::Key key;
    // On malformed input the function returns before fill_info, leaving the caller's info
    // untouched.
    if (!pkcs8::read(std::span<const uint8_t>(der, der_len), key)) return ECPKI_E_MALFORMED;
    pkcs8::fill_info(key, *info);
    return ECPKI_OK;
}
