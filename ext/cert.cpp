// SPDX-License-Identifier: Apache-2.0
// A certificate parsed once into the caller's view: every field of
// RFC 5280 4.1 for versions 1 to 3, and the key and signature algorithms
// named.
#include <cstring>

#include "der/oid.h"
#include "der/reader.h"
#include "ecpki_ext.h"
#include "ext/cert_view.h"
#include "ext/ec_key.h"

namespace ecpki::ext {
namespace {

using detail::take;

using der::same;

ecpki_bytes span_of(Bytes b) { return {b.empty() ? nullptr : b.data(), b.size()}; }

// ---- Algorithm names -------------------------------------------------------

struct Named {
    int id;
    const char* name;
    Bytes oid;
};

const Named kSignatures[] = {
    {ECPKI_SIG_SM2_SM3, "SM2-with-SM3", Bytes(der::oid::sm2_with_sm3)},
    {ECPKI_SIG_ECC192, "ECC-192", Bytes(der::oid::ecc192_signature)},
    {ECPKI_SIG_ECDSA_SHA1, "ecdsa-with-SHA1", Bytes(der::oid::ecdsa_with_sha1)},
    {ECPKI_SIG_ECDSA_SHA224, "ecdsa-with-SHA224", Bytes(der::oid::ecdsa_with_sha224)},
    {ECPKI_SIG_ECDSA_SHA256, "ecdsa-with-SHA256", Bytes(der::oid::ecdsa_with_sha256)},
    {ECPKI_SIG_ECDSA_SHA384, "ecdsa-with-SHA384", Bytes(der::oid::ecdsa_with_sha384)},
    {ECPKI_SIG_ECDSA_SHA512, "ecdsa-with-SHA512", Bytes(der::oid::ecdsa_with_sha512)},
    {ECPKI_SIG_RSA_SHA1, "sha1WithRSAEncryption", Bytes(der::oid::sha1_with_rsa)},
    {ECPKI_SIG_RSA_SHA224, "sha224WithRSAEncryption", Bytes(der::oid::sha224_with_rsa)},
    {ECPKI_SIG_RSA_SHA256, "sha256WithRSAEncryption", Bytes(der::oid::sha256_with_rsa)},
    {ECPKI_SIG_RSA_SHA384, "sha384WithRSAEncryption", Bytes(der::oid::sha384_with_rsa)},
    {ECPKI_SIG_RSA_SHA512, "sha512WithRSAEncryption", Bytes(der::oid::sha512_with_rsa)},
    {ECPKI_SIG_RSA_PSS, "rsassaPss", Bytes(der::oid::rsassa_pss)},
    {ECPKI_SIG_ED25519, "ED25519", Bytes(der::oid::ed25519)},
    {ECPKI_SIG_ED448, "ED448", Bytes(der::oid::ed448)},
};

const Named kKeys[] = {
    {ECPKI_KEY_EC, "id-ecPublicKey", Bytes(der::oid::ec_public_key)},
    {ECPKI_KEY_RSA, "rsaEncryption", Bytes(der::oid::rsa_encryption)},
    {ECPKI_KEY_RSA_PSS, "rsassaPss", Bytes(der::oid::rsassa_pss)},
    {ECPKI_KEY_ED25519, "ED25519", Bytes(der::oid::ed25519)},
    {ECPKI_KEY_ED448, "ED448", Bytes(der::oid::ed448)},
    {ECPKI_KEY_X25519, "X25519", Bytes(der::oid::x25519)},
    {ECPKI_KEY_X448, "X448", Bytes(der::oid::x448)},
};

template <size_t N>
int id_of(const Named (&table)[N], Bytes oid) {
    for (const Named& n : table)
        if (same(n.oid, oid)) return n.id;
    return 0;
}

template <size_t N>
const char* name_of(const Named (&table)[N], int id) {
    for (const Named& n : table)
        if (n.id == id) return n.name;
    return "unknown";
}

// ---- Pieces ----------------------------------------------------------------

// Bits of a non-negative INTEGER's content (leading zero octets skipped).
size_t integer_bits(Bytes content) {
    size_t i = 0;
    while (i < content.size() && content[i] == 0) ++i;
    if (i == content.size()) return 0;
    size_t bits = 8 * (content.size() - i - 1);
    for (uint8_t top = content[i]; top != 0; top >>= 1) ++bits;
    return bits;
}

}  // namespace

bool take_algorithm(der::Reader& r, Algorithm& a) {
    der::Element e, oid, params;
    der::Reader inner;
    if (!r.enter(inner, e) || e.tag() != 0x30) return false;
    if (!take(inner, 0x06, oid) || oid.length == 0) return false;
    a = {e.whole(), oid.body(), {}};
    if (!inner.at_end()) {
        if (!inner.next(params) || !inner.at_end()) return false;
        a.params = params.whole();
    }
    return true;
}

bool take_octet_bits(der::Reader& r, Bytes& value) {
    der::Element e;
    if (!take(r, 0x03, e) || e.length < 1 || e.content()[0] != 0) return false;
    value = e.body().subspan(1);
    return true;
}

int signature_algorithm_of(Bytes oid) { return id_of(kSignatures, oid); }

namespace {

// [1] or [2] IMPLICIT UniqueIdentifier (a BIT STRING).
bool take_unique_id(der::Reader& r, uint8_t tag, ecpki_bytes& out) {
    der::Element e;
    if (!r.peek(e) || e.tag() != tag) return true;
    r.next(e);
    if (e.length < 1 || e.content()[0] > 7 || (e.length == 1 && e.content()[0] != 0)) return false;
    out = span_of(e.body());
    return true;
}

}  // namespace

bool well_formed_name(const der::Element& name) {
    der::Reader rdns(name.body()), attributes, attribute;
    der::Element e, type, value;
    while (!rdns.at_end()) {
        if (!rdns.enter(attributes, e) || e.tag() != 0x31 || e.length == 0) return false;
        while (!attributes.at_end()) {
            if (!attributes.enter(attribute, e) || e.tag() != 0x30 || !take(attribute, 0x06, type) ||
                type.length == 0 || !attribute.next(value) || !attribute.at_end())
                return false;
        }
    }
    return true;
}

namespace {

// ECParameters (RFC 3279): SEQUENCE { version, fieldID, curve, base,
// order INTEGER, cofactor INTEGER OPTIONAL }; the order's bits.
bool explicit_curve_bits(Bytes params, size_t& bits) {
    der::Reader top(params), r;
    der::Element e, version, field, curve, base, order, cofactor;
    if (!top.enter(r, e) || e.tag() != 0x30 || !top.at_end()) return false;
    if (!take(r, 0x02, version) || !take(r, 0x30, field) || !take(r, 0x30, curve) || !take(r, 0x04, base) ||
        !take(r, 0x02, order))
        return false;
    if (!r.at_end() && (!take(r, 0x02, cofactor) || !r.at_end())) return false;
    bits = integer_bits(order.body());
    return bits > 0;
}

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }.
bool rsa_modulus_bits(Bytes key, size_t& bits) {
    der::Reader top(key), r;
    der::Element e, n, exponent;
    if (!top.enter(r, e) || e.tag() != 0x30 || !top.at_end()) return false;
    if (!take(r, 0x02, n) || !take(r, 0x02, exponent) || !r.at_end()) return false;
    if (n.length == 0 || (n.content()[0] & 0x80) != 0) return false;
    bits = integer_bits(n.body());
    return bits > 0;
}

// Names the key, and holds it to its algorithm's form.
bool read_key(const Algorithm& alg, Bytes key, ecpki_cert& v) {
    v.key_algorithm = id_of(kKeys, alg.oid);
    v.key_curve = ECPKI_CURVE_NONE;
    v.key_bits = 0;
    static constexpr uint8_t kNull[] = {0x05, 0x00};
    const bool no_params = alg.params.empty();
    const bool null_or_none = no_params || same(alg.params, Bytes(kNull));
    switch (v.key_algorithm) {
        case ECPKI_KEY_EC: {
            der::Element p;
            if (no_params || key.empty() || !der::Reader(alg.params).peek(p)) return false;
            if (p.tag() == 0x06) {
                const eckey::Curve* c = eckey::named_curve(p.body());
                v.key_curve = c != nullptr ? c->id : ECPKI_CURVE_OTHER;
                v.key_bits = c != nullptr ? c->bits : 0;
                return p.length > 0;
            }
            v.key_curve = ECPKI_CURVE_EXPLICIT;
            return explicit_curve_bits(alg.params, v.key_bits);
        }
        case ECPKI_KEY_RSA: return null_or_none && rsa_modulus_bits(key, v.key_bits);
        case ECPKI_KEY_RSA_PSS: return rsa_modulus_bits(key, v.key_bits);
        // RFC 8410: no parameters, and the key at its fixed size.
        case ECPKI_KEY_ED25519: v.key_bits = 253; return no_params && key.size() == 32;
        case ECPKI_KEY_X25519: v.key_bits = 253; return no_params && key.size() == 32;
        case ECPKI_KEY_ED448: v.key_bits = 456; return no_params && key.size() == 57;
        case ECPKI_KEY_X448: v.key_bits = 448; return no_params && key.size() == 56;
        default: return true;
    }
}

// ---- The parse -------------------------------------------------------------

// ECPKI_OK, ECPKI_E_MALFORMED, or the result of reading a time.
int parse(Bytes cert, ecpki_cert& v) {
    v = ecpki_cert{};
    der::Reader top(cert), certificate, tbs;
    der::Element e, tbs_element;
    if (!top.enter(certificate, e) || e.tag() != 0x30 || !top.at_end()) return ECPKI_E_MALFORMED;
    v.der = span_of(e.whole());
    if (!certificate.enter(tbs, tbs_element) || tbs_element.tag() != 0x30) return ECPKI_E_MALFORMED;
    v.tbs = span_of(tbs_element.whole());

    // version [0] EXPLICIT INTEGER DEFAULT v1
    v.version = 1;
    der::Element version;
    if (tbs.peek(version) && version.tag() == 0xA0) {
        tbs.next(version);
        der::Reader r(version.body());
        der::Element n;
        if (!take(r, 0x02, n) || !r.at_end() || n.length != 1 || n.content()[0] > 2) return ECPKI_E_MALFORMED;
        v.version = n.content()[0] + 1;
    }

    der::Element serial, issuer, validity, subject, spki;
    Algorithm signature, key_alg;
    if (!take(tbs, 0x02, serial) || serial.length == 0 || !take_algorithm(tbs, signature) ||
        !take(tbs, 0x30, issuer) || !take(tbs, 0x30, validity) || !take(tbs, 0x30, subject) ||
        !take(tbs, 0x30, spki) || !well_formed_name(issuer) || !well_formed_name(subject))
        return ECPKI_E_MALFORMED;
    v.serial = span_of(serial.body());
    v.serial_negative = (serial.content()[0] & 0x80) != 0 ? 1 : 0;
    v.signature_algorithm_id = span_of(signature.whole);
    v.signature_algorithm_oid = span_of(signature.oid);
    v.signature_parameters = span_of(signature.params);
    v.signature_algorithm = id_of(kSignatures, signature.oid);
    v.issuer = span_of(issuer.whole());
    v.validity = span_of(validity.whole());
    v.subject = span_of(subject.whole());
    const int times = ecpki_validity_decode(validity.start, validity.size(), &v.not_before, &v.not_after);
    if (times != ECPKI_OK) return times;

    // SubjectPublicKeyInfo { AlgorithmIdentifier, BIT STRING }
    der::Reader key(spki.body());
    Bytes public_key;
    if (!take_algorithm(key, key_alg) || !take_octet_bits(key, public_key) || !key.at_end()) return ECPKI_E_MALFORMED;
    v.spki = span_of(spki.whole());
    v.key_algorithm_oid = span_of(key_alg.oid);
    v.key_parameters = span_of(key_alg.params);
    v.public_key = span_of(public_key);
    if (!read_key(key_alg, public_key, v)) return ECPKI_E_MALFORMED;

    // issuerUniqueID [1], subjectUniqueID [2] from v2; extensions [3] in v3.
    if (v.version >= 2 &&
        (!take_unique_id(tbs, 0x81, v.issuer_unique_id) || !take_unique_id(tbs, 0x82, v.subject_unique_id)))
        return ECPKI_E_MALFORMED;
    if (v.version == 3 && !tbs.at_end()) {
        der::Element wrapper, seq;
        if (!take(tbs, 0xA3, wrapper) || !tbs.at_end()) return ECPKI_E_MALFORMED;
        der::Reader inner(wrapper.body());
        ExtensionList list;
        if (!take(inner, 0x30, seq) || !inner.at_end() || seq.length == 0 || !list.open(seq.body())) return ECPKI_E_MALFORMED;
        v.extensions = span_of(seq.body());
    }
    if (!tbs.at_end()) return ECPKI_E_MALFORMED;

    // signatureAlgorithm, the same as the signed one; signatureValue.
    Algorithm outer;
    Bytes value;
    if (!take_algorithm(certificate, outer) || !same(outer.whole, signature.whole) ||
        !take_octet_bits(certificate, value) || !certificate.at_end())
        return ECPKI_E_MALFORMED;
    v.signature_value = span_of(value);
    return ECPKI_OK;
}

}  // namespace

int parse_cert_result(Bytes cert, ecpki_cert& view) {
    ecpki_cert v;
    const int r = parse(cert, v);
    if (r == ECPKI_OK) view = v;
    return r;
}

bool parse_cert(Bytes cert, ecpki_cert& view) { return parse_cert_result(cert, view) == ECPKI_OK; }

}  // namespace ecpki::ext

using namespace ecpki::ext;

extern "C" ECPKI_EXT_API int ecpki_cert_parse(const unsigned char* cert, size_t cert_len, ecpki_cert* view) {
    if (cert == nullptr || view == nullptr) return ECPKI_E_ARGUMENT;
    return parse_cert_result(Bytes(cert, cert_len), *view);
}

extern "C" ECPKI_EXT_API const char* ecpki_signature_algorithm_name(int algorithm) {
    return name_of(kSignatures, algorithm);
}

extern "C" ECPKI_EXT_API const char* ecpki_key_algorithm_name(int algorithm) { return name_of(kKeys, algorithm); }

extern "C" ECPKI_EXT_API const char* ecpki_curve_name(int curve) {
    if (curve == ECPKI_CURVE_EXPLICIT) return "explicit parameters";
    const ecpki::ext::eckey::Curve* c = ecpki::ext::eckey::curve_by_id(curve);
    return c != nullptr ? c->name : "unknown";
}
