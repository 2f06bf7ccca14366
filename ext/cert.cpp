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

using der::same;

// An empty value becomes a null pointer with length 0, so callers see one form for absent and
// empty fields. Otherwise the result points into the parsed input, which must outlive the view
// that holds it.
ecpki_bytes span_of(Bytes b) { return {b.empty() ? nullptr : b.data(), b.size()}; }

// ---- Algorithm names -------------------------------------------------------

struct Named {
    int id;
    const char* name;
    // The content octets of the OBJECT IDENTIFIER, without tag and length, since it is compared
    // with the body of a parsed element.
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

// The RSASSA-PSS identifier stands in this table and in kSignatures, with an id of its own in
// each. An id is therefore only meaningful together with the table it came from.
const Named kKeys[] = {
    {ECPKI_KEY_EC, "id-ecPublicKey", Bytes(der::oid::ec_public_key)},
    {ECPKI_KEY_RSA, "rsaEncryption", Bytes(der::oid::rsa_encryption)},
    {ECPKI_KEY_RSA_PSS, "rsassaPss", Bytes(der::oid::rsassa_pss)},
    {ECPKI_KEY_ED25519, "ED25519", Bytes(der::oid::ed25519)},
    {ECPKI_KEY_ED448, "ED448", Bytes(der::oid::ed448)},
    {ECPKI_KEY_X25519, "X25519", Bytes(der::oid::x25519)},
    {ECPKI_KEY_X448, "X448", Bytes(der::oid::x448)},
};

// Maps an OID to its id in the given table. An OID that is not listed gives 0, which callers treat
// as an unrecognized algorithm and not as an error.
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
    // Zero has no bits. Returning here also keeps the subtraction below from wrapping around and
    // content[i] from reading past the end.
    if (i == content.size()) return 0;
    // Whole octets below the top one count 8 bits each, and the loop adds the used bits of the top
    // one. For 01 00 01 that is 16 + 1 = 17 bits.
    size_t bits = 8 * (content.size() - i - 1);
    for (uint8_t top = content[i]; top != 0; top >>= 1) ++bits;
    return bits;
}

}  // namespace

// Reads one AlgorithmIdentifier. The params field keeps the whole parameter element with its
// header, so an explicit NULL shows as 05 00 and missing parameters as an empty span;
// read_key_algorithm relies on that difference. The output may be partly filled when this returns
// false.
bool take_algorithm(der::Reader& r, Algorithm& a) {
    der::Element e, oid, params;
    der::Reader inner;
    if (!r.enter(inner, e) || e.tag() != 0x30) return false;
    if (!inner.take(0x06, oid) || oid.length == 0) return false;
    a = {e.whole(), oid.body(), {}};
    if (!inner.at_end()) {
        // At most one parameter element may follow the OID; anything after it makes the structure
        // malformed.
        if (!inner.next(params) || !inner.at_end()) return false;
        a.params = params.whole();
    }
    return true;
}

bool take_octet_bits(der::Reader& r, Bytes& value) {
    der::Element e;
    // The first content octet of a BIT STRING counts the unused bits at its end. Keys and
    // signatures are whole octets, so only 0 is accepted, and the octet is cut off: 03 03 00 AB CD
    // yields AB CD. The length test must come first, since an element without content has no such
    // octet.
    if (!r.take(0x03, e) || e.length < 1 || e.content()[0] != 0) return false;
    value = e.body().subspan(1);
    return true;
}

namespace {

// [1] or [2] IMPLICIT UniqueIdentifier (a BIT STRING).
bool take_unique_id(der::Reader& r, uint8_t tag, ecpki_bytes& out) {
    der::Element e;
    // The field is optional: at the end of the data or at another tag nothing is consumed, and the
    // call succeeds with the output unchanged.
    if (!r.peek(e) || e.tag() != tag) return true;
    r.next(e);
    // The unused-bits count can be at most 7, and must be 0 when no data octets follow it.
    if (e.length < 1 || e.content()[0] > 7 || (e.length == 1 && e.content()[0] != 0)) return false;
    // Unlike take_octet_bits, this keeps the unused-bits octet at the front, because a unique
    // identifier may end within an octet.
    out = span_of(e.body());
    return true;
}

}  // namespace

// Name ::= SEQUENCE OF RelativeDistinguishedName, each a non-empty SET OF
// SEQUENCE { type OBJECT IDENTIFIER, value ANY }, every element filled
// exactly.
bool name_well_formed(const der::Element& name) {
    // Walks three levels: the name, each SET in it, and each attribute in a SET. A name with no
    // SETs at all passes, while an empty SET does not. The tag of the name itself is left to the
    // caller.
    der::Reader rdns(name.body()), attributes, attribute;
    der::Element e, type, value;
    while (!rdns.at_end()) {
        if (!rdns.enter(attributes, e) || e.tag() != 0x31 || e.length == 0) return false;
        while (!attributes.at_end()) {
            // Each attribute must hold exactly two elements, a non-empty OID and a value. The
            // value may have any tag, and its content is not examined.
            if (!attributes.enter(attribute, e) || e.tag() != 0x30 || !attribute.take(0x06, type) ||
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
    if (!r.take(0x02, version) || !r.take(0x30, field) || !r.take(0x30, curve) || !r.take(0x04, base) ||
        !r.take(0x02, order))
        return false;
    // The order may be the last field; if something follows, it must be a single INTEGER, the
    // cofactor.
    if (!r.at_end() && (!r.take(0x02, cofactor) || !r.at_end())) return false;
    // The order gives the key's bit size. The other fields are checked for their tags only, not
    // for describing a usable curve.
    bits = integer_bits(order.body());
    return bits > 0;
}

bool positive_integer(der::Reader& r, der::Element& e) {
    // The length is tested before the first octet is read. A set top bit means a negative number,
    // so 02 01 80 is refused while 02 02 00 80, which is 128, passes; integer_bits then rules out
    // zero.
    return r.take(0x02, e) && e.length > 0 && (e.content()[0] & 0x80) == 0 && integer_bits(e.body()) > 0;
}

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
// filling `key`, the modulus positive.
bool rsa_public_key(Bytes key, der::Element& n, der::Element& exponent) {
    der::Reader top(key), r;
    der::Element e;
    if (!top.enter(r, e) || e.tag() != 0x30 || !top.at_end()) return false;
    // The exponent needs only to be an INTEGER here. ecpki_rsa_key_parts checks that it is
    // positive before handing it out.
    return positive_integer(r, n) && r.take(0x02, exponent) && r.at_end();
}

bool rsa_modulus_bits(Bytes key, size_t& bits) {
    der::Element n, exponent;
    if (!rsa_public_key(key, n, exponent)) return false;
    // The sign octet does not count: a 2048-bit modulus is stored in 257 octets, the first of them
    // 00, and still gives 2048.
    bits = integer_bits(n.body());
    return true;
}

// RSAPrivateKey (RFC 8017 A.1.2) filling `key`: version 0 (two primes) or 1
// (more), then modulus and publicExponent, which are all that is taken;
// the secret INTEGERs after them are only stepped over.
bool rsa_private_key(Bytes key, der::Element& n, der::Element& exponent) {
    der::Reader top(key), r;
    der::Element e, version;
    if (!top.enter(r, e) || e.tag() != 0x30 || !top.at_end()) return false;
    if (!r.take(0x02, version) || version.length != 1 || version.content()[0] > 1) return false;
    if (!positive_integer(r, n) || !positive_integer(r, exponent)) return false;
    // Steps over the private exponent, the two primes, the two CRT exponents and the coefficient.
    // Each must be present as an INTEGER, but none of their values is read.
    for (int i = 0; i < 6; ++i)
        if (!r.take(0x02, e)) return false;
    if (r.at_end()) return true;
    // Data after the coefficient is accepted only in a version 1 key, and only as one SEQUENCE
    // that ends the structure.
    return version.content()[0] == 1 && r.take(0x30, e) && r.at_end();  // otherPrimeInfos
}

// PrivateKeyInfo / OneAsymmetricKey ::= SEQUENCE { version, AlgorithmIdentifier,
// privateKey OCTET STRING, ... } of an RSA key (rsaEncryption or RSASSA-PSS).
bool rsa_pkcs8_key(Bytes key, der::Element& n, der::Element& exponent) {
    der::Reader top(key), r, alg;
    der::Element e, version, oid, inner;
    if (!top.enter(r, e) || e.tag() != 0x30 || !top.at_end()) return false;
    if (!r.take(0x02, version) || !r.enter(alg, e) || e.tag() != 0x30 || !alg.take(0x06, oid)) return false;
    if (!same(oid.body(), der::oid::rsa_encryption) && !same(oid.body(), der::oid::rsassa_pss)) return false;
    // The OCTET STRING holds a complete RSAPrivateKey, so the same reader is used on its content.
    // Optional fields after it are not read.
    return r.take(0x04, inner) && rsa_private_key(inner.body(), n, exponent);
}

}  // namespace

// Names the key and works out its size from the parameters and the key bits. It returns false when
// these do not fit a recognized algorithm. The output is written as it goes, so it must not be
// used after false.
bool read_key_algorithm(const Algorithm& alg, Bytes key, KeyName& v) {
    v.algorithm = id_of(kKeys, alg.oid);
    v.curve = ECPKI_CURVE_NONE;
    v.bits = 0;
    static constexpr uint8_t kNull[] = {0x05, 0x00};
    // The two cases are kept apart because RSA keys may carry a NULL or nothing, whereas the RFC
    // 8410 keys below must carry nothing.
    const bool no_params = alg.params.empty();
    const bool null_or_none = no_params || same(alg.params, Bytes(kNull));
    switch (v.algorithm) {
        case ECPKI_KEY_EC: {
            der::Element p;
            if (no_params || key.empty() || !der::Reader(alg.params).peek(p)) return false;
            if (p.tag() == 0x06) {
                // A named curve missing from the table is still accepted, as ECPKI_CURVE_OTHER
                // with 0 bits, so the certificate can be read although the curve is unknown.
                const eckey::Curve* c = eckey::named_curve(p.body());
                v.curve = c != nullptr ? c->id : ECPKI_CURVE_OTHER;
                v.bits = c != nullptr ? c->bits : 0;
                return p.length > 0;
            }
            // Parameters that are not an OID are tried as explicit ones. A NULL ends up here too
            // and fails, because explicit_curve_bits demands a SEQUENCE.
            v.curve = ECPKI_CURVE_EXPLICIT;
            return explicit_curve_bits(alg.params, v.bits);
        }
        case ECPKI_KEY_RSA: return null_or_none && rsa_modulus_bits(key, v.bits);
        case ECPKI_KEY_RSA_PSS: return rsa_modulus_bits(key, v.bits);
        // RFC 8410: no parameters, and the key at its fixed size.
        case ECPKI_KEY_ED25519: v.bits = 253; return no_params && key.size() == 32;
        case ECPKI_KEY_X25519: v.bits = 253; return no_params && key.size() == 32;
        case ECPKI_KEY_ED448: v.bits = 456; return no_params && key.size() == 57;
        case ECPKI_KEY_X448: v.bits = 448; return no_params && key.size() == 56;
        // An unrecognized algorithm is no error: the id stays 0, the curve ECPKI_CURVE_NONE and
        // the size 0, and the rest of the certificate can still be parsed.
        default: return true;
    }
}

int signature_algorithm_id(Bytes oid) { return id_of(kSignatures, oid); }

namespace {

// ---- The parse -------------------------------------------------------------

// ECPKI_OK, ECPKI_E_MALFORMED, or the result of reading a time.
int parse(Bytes cert, ecpki_cert& v) {
    // Starting from an empty view leaves optional fields that are not found, such as parameters,
    // unique identifiers and extensions, empty.
    v = ecpki_cert{};
    der::Reader top(cert), certificate, tbs;
    der::Element e, tbs_element;
    // The certificate must fill the input exactly; trailing bytes make it malformed.
    if (!top.enter(certificate, e) || e.tag() != 0x30 || !top.at_end()) return ECPKI_E_MALFORMED;
    v.der = span_of(e.whole());
    if (!certificate.enter(tbs, tbs_element) || tbs_element.tag() != 0x30) return ECPKI_E_MALFORMED;
    v.tbs = span_of(tbs_element.whole());

    // version [0] EXPLICIT INTEGER DEFAULT v1
    v.version = 1;
    der::Element version;
    // The version is only peeked at, because a version 1 certificate may leave it out and start
    // with the serial number. The tag decides whether it is consumed.
    if (tbs.peek(version) && version.tag() == 0xA0) {
        tbs.next(version);
        der::Reader r(version.body());
        der::Element n;
        if (!r.take(0x02, n) || !r.at_end() || n.length != 1 || n.content()[0] > 2) return ECPKI_E_MALFORMED;
        // The encoded number is one less than the version: 2 means version 3.
        v.version = n.content()[0] + 1;
    }

    der::Element serial, issuer, validity, subject, spki;
    Algorithm signature, key_alg;
    // The calls run from left to right and each moves the reader on, so their order is the order
    // of the fields in the certificate.
    if (!tbs.take(0x02, serial) || serial.length == 0 || !take_algorithm(tbs, signature) ||
        !tbs.take(0x30, issuer) || !tbs.take(0x30, validity) || !tbs.take(0x30, subject) ||
        !tbs.take(0x30, spki) || !name_well_formed(issuer) || !name_well_formed(subject))
        return ECPKI_E_MALFORMED;
    v.serial = span_of(serial.body());
    // A negative serial number is reported through this flag and does not stop the parse.
    v.serial_negative = (serial.content()[0] & 0x80) != 0 ? 1 : 0;
    v.signature_algorithm_id = span_of(signature.whole);
    v.signature_algorithm_oid = span_of(signature.oid);
    v.signature_parameters = span_of(signature.params);
    v.signature_algorithm = signature_algorithm_id(signature.oid);
    v.issuer = span_of(issuer.whole());
    v.validity = span_of(validity.whole());
    v.subject = span_of(subject.whole());
    const int times = ecpki_validity_decode(validity.start, validity.size(), &v.not_before, &v.not_after);
    // The decoder's own result is passed on, so a caller can tell a bad time from a malformed
    // structure.
    if (times != ECPKI_OK) return times;

    // SubjectPublicKeyInfo { AlgorithmIdentifier, BIT STRING }
    der::Reader key(spki.body());
    Bytes public_key;
    if (!take_algorithm(key, key_alg) || !take_octet_bits(key, public_key) || !key.at_end()) return ECPKI_E_MALFORMED;
    v.spki = span_of(spki.whole());
    v.key_algorithm_oid = span_of(key_alg.oid);
    v.key_parameters = span_of(key_alg.params);
    v.public_key = span_of(public_key);
    KeyName key_name;
    if (!read_key_algorithm(key_alg, public_key, key_name)) return ECPKI_E_MALFORMED;
    v.key_algorithm = key_name.algorithm;
    v.key_curve = key_name.curve;
    v.key_bits = key_name.bits;

    // issuerUniqueID [1], subjectUniqueID [2] from v2; extensions [3] in v3.
    if (v.version >= 2 &&
        (!take_unique_id(tbs, 0x81, v.issuer_unique_id) || !take_unique_id(tbs, 0x82, v.subject_unique_id)))
        return ECPKI_E_MALFORMED;
    // Extensions are looked for only in version 3. In lower versions whatever is left over fails
    // the at_end check that follows.
    if (v.version == 3 && !tbs.at_end()) {
        der::Element wrapper, seq;
        if (!tbs.take(0xA3, wrapper) || !tbs.at_end()) return ECPKI_E_MALFORMED;
        der::Reader inner(wrapper.body());
        ExtensionList list;
        // The wrapper must hold exactly one non-empty SEQUENCE. The list is opened only to check
        // it and is then dropped; the view keeps the raw content, without the SEQUENCE header.
        if (!inner.take(0x30, seq) || !inner.at_end() || seq.length == 0 || !list.open(seq.body())) return ECPKI_E_MALFORMED;
        v.extensions = span_of(seq.body());
    }
    if (!tbs.at_end()) return ECPKI_E_MALFORMED;

    // signatureAlgorithm, the same as the signed one; signatureValue.
    Algorithm outer;
    Bytes value;
    // The two algorithm fields are compared as whole elements, so the parameters must match as
    // well as the OID. The signature itself is not verified by this parse.
    if (!take_algorithm(certificate, outer) || !same(outer.whole, signature.whole) ||
        !take_octet_bits(certificate, value) || !certificate.at_end())
        return ECPKI_E_MALFORMED;
    v.signature_value = span_of(value);
    return ECPKI_OK;
}

}  // namespace

int parse_cert_result(Bytes cert, ecpki_cert& view) {
    // The parse fills a local view that is copied out only on success, so a failed call leaves the
    // caller's view as it was.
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

// Accepts a public key, an RSA private key or a PKCS#8 wrapping of one, and returns its modulus
// and exponent as spans into the caller's key. A leading 00 sign octet stays in the spans. The
// outputs are written only on success.
extern "C" ECPKI_EXT_API int ecpki_rsa_key_parts(const unsigned char* key, size_t key_len, ecpki_bytes* modulus,
                                                  ecpki_bytes* exponent) {
    if (key == nullptr || modulus == nullptr || exponent == nullptr) return ECPKI_E_ARGUMENT;
    const Bytes k(key, key_len);
    ecpki::der::Element n, e;
    // The forms exclude one another. A private key starts with a version: 0 fails as a modulus,
    // and 1 fails because more than two INTEGERs follow. A PKCS#8 key has a SEQUENCE in second
    // place, where both other forms need an INTEGER.
    if (!rsa_public_key(k, n, e) && !rsa_private_key(k, n, e) && !rsa_pkcs8_key(k, n, e)) return ECPKI_E_MALFORMED;
    // The exponent element is read again from its own bytes, because the public key form has not
    // yet been checked for a zero or negative exponent.
    ecpki::der::Reader exponent_only(e.whole());
    if (!positive_integer(exponent_only, e)) return ECPKI_E_MALFORMED;
    *modulus = span_of(n.body());
    *exponent = span_of(e.body());
    return ECPKI_OK;
}

extern "C" ECPKI_EXT_API const char* ecpki_signature_algorithm_name(int algorithm) {
    return name_of(kSignatures, algorithm);
}

extern "C" ECPKI_EXT_API const char* ecpki_key_algorithm_name(int algorithm) { return name_of(kKeys, algorithm); }

extern "C" ECPKI_EXT_API const char* ecpki_curve_name(int curve) {
    // Explicit parameters are answered first, as they name no single curve. An id that curve_by_id
    // does not find gives "unknown".
    if (curve == ECPKI_CURVE_EXPLICIT) return "explicit parameters";
    const ecpki::ext::eckey::Curve* c = ecpki::ext::eckey::curve_by_id(curve);
    return c != nullptr ? c->name : "unknown";
}
