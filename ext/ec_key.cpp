// SPDX-License-Identifier: Apache-2.0
// The curves the companion library names, the EC key forms, and the EC
// private key check shared by the PEM and PKCS#12 readers.
#include "ext/ec_key.h"

#include <cstring>

#include "der/oid.h"
#include "ecpki.h"
#include "der/reader.h"
#include "ecpki_ext.h"
#include "ext/der_out.h"

namespace ecpki::ext::eckey {
namespace {

// GB/T 32918 takes d in [1, n - 2] (1 + d must be invertible), so the
// limit is n - 1.
constexpr uint8_t kSm2Limit[] = {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x72, 0x03, 0xDF, 0x6B, 0x21, 0xC6,
                                 0x05, 0x2B, 0x53, 0xBB, 0xF4, 0x09, 0x39, 0xD5, 0x41, 0x22};
// Each limit is stored big-endian at its curve's full width, 24 octets here, because scalar_ok
// compares that many octets from the front.
constexpr uint8_t kEcc192Order[] = {0xBD, 0xB6, 0xF4, 0xFE, 0x3E, 0x8B, 0x1D, 0x9E, 0x0D, 0xA8, 0xC0, 0xD4,
                                    0x0F, 0xC9, 0x62, 0x19, 0x5D, 0xFA, 0xE7, 0x6F, 0x56, 0x56, 0x46, 0x77};
constexpr uint8_t kP256Order[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                  0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
constexpr uint8_t kP384Order[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xC7, 0x63, 0x4D, 0x81, 0xF4, 0x37, 0x2D, 0xDF, 0x58, 0x1A, 0x0D, 0xB2,
                                  0x48, 0xB0, 0xA7, 0x7A, 0xEC, 0xEC, 0x19, 0x6A, 0xCC, 0xC5, 0x29, 0x73};
// 521 bits are 65 full octets and one bit more, so the width is 66 and the leading octet is 01.
constexpr uint8_t kP521Order[] = {
    0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFA,
    0x51, 0x86, 0x87, 0x83, 0xBF, 0x2F, 0x96, 0x6B, 0x7F, 0xCC, 0x01, 0x48, 0xF7, 0x09, 0xA5, 0xD0, 0x3B,
    0xB5, 0xC9, 0xB8, 0x89, 0x9C, 0x47, 0xAE, 0xBB, 0x6F, 0xB7, 0x1E, 0x91, 0x38, 0x64, 0x09};

// The library's own curves, the NIST curves that other systems' files
// carry (read and passed on, never signed with here), and curves that
// certificates of other systems name.
const Curve kCurves[] = {
    {ECPKI_CURVE_SM2, "SM2", Bytes(der::oid::sm2_key), 32, 256, Bytes(kSm2Limit), 0},
    {ECPKI_CURVE_ECC192, "ECC-192", Bytes(der::oid::ecc192_curve), 24, 192, Bytes(kEcc192Order), 1},
    {ECPKI_CURVE_P256, "P-256", Bytes(der::oid::p256_curve), 32, 256, Bytes(kP256Order), -1},
    {ECPKI_CURVE_P384, "P-384", Bytes(der::oid::p384_curve), 48, 384, Bytes(kP384Order), -1},
    {ECPKI_CURVE_P521, "P-521", Bytes(der::oid::p521_curve), 66, 521, Bytes(kP521Order), -1},
    {ECPKI_CURVE_SECP256K1, "secp256k1", Bytes(der::oid::secp256k1_curve), 32, 256, {}, -1},
    {ECPKI_CURVE_BRAINPOOL_P256R1, "brainpoolP256r1", Bytes(der::oid::brainpool_p256r1_curve), 32, 256, {}, -1},
    {ECPKI_CURVE_BRAINPOOL_P384R1, "brainpoolP384r1", Bytes(der::oid::brainpool_p384r1_curve), 48, 384, {}, -1},
    {ECPKI_CURVE_BRAINPOOL_P512R1, "brainpoolP512r1", Bytes(der::oid::brainpool_p512r1_curve), 64, 512, {}, -1},
};

using der::same;

constexpr uint8_t kPairMessage[] = "ecpki key pair check";

}  // namespace

// Finds every row of the table, including curves whose keys are not read. The result points into
// the static table, so it stays valid and is not the caller's to free.
const Curve* named_curve(Bytes oid) {
    for (const Curve& c : kCurves)
        if (same(oid, c.oid)) return &c;
    return nullptr;
}

const Curve* curve_by_id(int id) {
    for (const Curve& c : kCurves)
        if (c.id == id) return &c;
    return nullptr;
}

const Curve* curve_by_oid(Bytes oid) {
    const Curve* c = named_curve(oid);
    // Rows without a limit are filtered out: secp256k1 is found by named_curve but gives null
    // here. This keeps scalar_ok from being handed a curve with nothing to compare against.
    return c != nullptr && !c->d_limit.empty() ? c : nullptr;
}

const Curve* curve_by_selector(int selector) {
    // The sign test matters because -1 marks seven rows; without it a selector of -1 would return
    // the first of them, P-256, as if the device served it.
    for (const Curve& c : kCurves)
        if (c.selector >= 0 && c.selector == selector) return &c;
    return nullptr;
}

// The curve must have a d_limit, as those from curve_by_oid do. The limit itself is excluded: for
// SM2, n - 2 passes and n - 1 is refused.
bool scalar_ok(const Curve& curve, Bytes d) {
    // A shorter d is not padded; leading zero octets must be present in the input.
    if (d.size() != curve.width) return false;
    bool zero = true;
    for (const uint8_t b : d) zero = zero && b == 0;
    // Big-endian at equal widths: the first differing octet decides.
    return !zero && std::memcmp(d.data(), curve.d_limit.data(), curve.width) < 0;
}

Point point_form(const Curve& curve, Bytes point) {
    // The first octet alone decides this, before the length is looked at, so a caller can tell a
    // compressed point from a broken one.
    if (!point.empty() && (point[0] == 0x02 || point[0] == 0x03)) return Point::compressed;
    // For a 32-octet curve this means 65 octets starting with 04. Only the form is judged; whether
    // the point lies on the curve is left to pair_matches.
    if (point.size() != 1 + 2 * curve.width || point[0] != 0x04) return Point::malformed;
    return Point::ok;
}

Pair pair_matches(const Curve& curve, Bytes d, Bytes xy) {
    // Keeps out curves the device does not serve, and with them any width that the buffers could
    // not hold: the widest served curve needs 2 * 32 = 64 octets of raw signature.
    if (curve.selector < 0 || d.size() != curve.width || xy.size() != 2 * curve.width) return Pair::unknown;
    uint8_t raw[64] = {}, encoded[96] = {};
    uint8_t* raw_at = raw;
    uint8_t* encoded_at = encoded;
    uint32_t raw_len = 0;
    // The array ends in a zero octet that is not signed, so 20 of its 21 octets count. Signing and
    // verifying must use the same length.
    const uint32_t n = sizeof kPairMessage - 1;
    int signed_len, verified;
    if (curve.selector == 0) {
        signed_len = Sign_X509(d.data(), kPairMessage, n, nullptr, 0, &raw_at, &raw_len, &encoded_at);
        // Nothing is verified when signing failed, since raw would hold no signature. The ID
        // arguments must match those of the signing call, or a true pair would look different.
        verified = signed_len < 0 ? -1 : Vrfy_X509(xy.data(), kPairMessage, n, nullptr, 0, raw);
    } else {
        signed_len = Sign_192_X509(d.data(), kPairMessage, n, &raw_at, &raw_len, &encoded_at);
        verified = signed_len < 0 ? -1 : Vrfy_192_X509(xy.data(), kPairMessage, n, raw);
    }
    // A refusal to sign says nothing about the pair, so it is told apart from a point that does
    // not verify.
    if (signed_len < 0) return Pair::unknown;
    return verified == 0 ? Pair::match : Pair::differ;
}

namespace {

// The one SEQUENCE `der` is, entered.
bool enter_sequence(Bytes der, der::Reader& inner) {
    der::Reader top(der);
    der::Element seq;
    // Anything behind the SEQUENCE is refused, and inner is set only on success.
    if (!top.take(0x30, seq) || !top.at_end()) return false;
    inner = der::Reader(seq.body());
    return true;
}

// AlgorithmIdentifier { OID, parameters OPTIONAL } at the reader.
bool read_algorithm(der::Reader& r, der::Element& oid, der::Element& params) {
    der::Element alg;
    if (!r.take(0x30, alg)) return false;
    der::Reader a(alg.body());
    // Cleared first so that absent parameters show as a null start, even when the caller's element
    // was used before.
    params = der::Element{};
    if (!a.take(0x06, oid) || oid.length == 0) return false;
    // At most one element may follow the identifier, of any tag; its meaning is left to the
    // caller.
    if (!a.at_end() && !a.next(params)) return false;
    return a.at_end();
}

}  // namespace

bool read_ec_private_key(Bytes der, EcPrivateKey& key) {
    // Clearing the key makes the optional parts read as absent unless this input has them. The
    // elements point into der, so the input must outlive the key, and after a false return they
    // may be partly set.
    key = EcPrivateKey{};
    der::Reader r;
    if (!enter_sequence(der, r)) return false;
    if (!r.take(0x02, key.version) || key.version.length != 1 || key.version.content()[0] != 1) return false;
    if (!r.take(0x04, key.d) || key.d.length == 0) return false;
    der::Element e;
    // The optional parts are tried in order, and a missing one simply lets the reading go on with
    // the next.
    if (r.take(0xA0, e)) {
        der::Reader p(e.body());
        if (!p.next(key.params) || !p.at_end()) return false;
    }
    if (r.take(0xA1, e)) {
        der::Reader p(e.body());
        // At least two octets are required, the unused-bits octet, which must be 0, and one of the
        // point, so EcPrivateKey::point() can drop the first and still return something.
        if (!p.take(0x03, key.public_bits) || !p.at_end() || key.public_bits.length < 2 ||
            key.public_bits.content()[0] != 0)
            return false;
    }
    // Also catches fields in the wrong order: with [1] ahead of [0], the [0] is still unread here
    // and the key is refused.
    return r.at_end();
}

bool read_private_key_info(Bytes der, PrivateKeyInfo& info) {
    info = PrivateKeyInfo{};
    der::Reader r;
    if (!enter_sequence(der, r)) return false;
    // The content is one octet, 0 or 1; the version is not tied to whether a public key follows.
    if (!r.take(0x02, info.version) || info.version.length != 1 || info.version.content()[0] > 1) return false;
    if (!read_algorithm(r, info.oid, info.params) || !r.take(0x04, info.private_key)) return false;
    // Both results are ignored because the fields are optional. An element that fits neither stays
    // unread and fails the final test.
    r.take(0xA0, info.attributes);
    if (!r.take(0x81, info.public_key)) r.take(0xA1, info.public_key);
    return r.at_end();
}

EcFault read_ec_pkcs8(Bytes der, PrivateKeyInfo& info, EcPrivateKey& key, der::Element& curve) {
    curve = der::Element{};
    if (!read_private_key_info(der, info)) return EcFault::malformed;
    // The algorithm is tested before the inner key is opened, so a key of another kind is reported
    // as not_ec and not as malformed.
    if (!same(info.oid.body(), der::oid::ec_public_key)) return EcFault::not_ec;
    if (!read_ec_private_key(info.private_key.body(), key)) return EcFault::malformed;
    const bool in_algorithm = info.params.start != nullptr;
    // The two namings are compared as whole elements, tag and length included, so the same curve
    // written in two forms counts as a mismatch.
    if (in_algorithm && key.has_params() && !same(info.params.whole(), key.params.whole()))
        return EcFault::curve_mismatch;
    // The element is passed on as found. EcFault::none says that a curve is given, not that it is
    // an identifier or one the library knows; the caller looks it up.
    curve = in_algorithm ? info.params : key.params;
    return curve.start != nullptr ? EcFault::none : EcFault::no_curve;
}

bool read_public_key_info(Bytes der, PublicKeyInfo& spki) {
    spki = PublicKeyInfo{};
    der::Reader r;
    // The bits keep their leading unused-bits octet, which is not checked here.
    return enter_sequence(der, r) && read_algorithm(r, spki.oid, spki.params) && r.take(0x03, spki.bits) &&
           r.at_end();
}

namespace {

// ECPrivateKey's body, with or without the [0] curve.
void ec_private_key_body(Sink& k, const EcPrivateKey& key, const der::Element* curve) {
    // Version, d and the public BIT STRING are copied with their original headers, so the key must
    // come from a successful read and its input must still be alive.
    k.bytes(key.version.start, key.version.size());
    k.bytes(key.d.start, key.d.size());
    if (curve != nullptr) tlv(k, 0xA0, [&](Sink& c) { c.bytes(curve->start, curve->size()); });
    if (key.has_public())
        tlv(k, 0xA1, [&](Sink& p) { p.bytes(key.public_bits.start, key.public_bits.size()); });
}

}  // namespace

void write_ec_pkcs8(Sink& s, const EcPrivateKey& key, const der::Element& curve) {
    tlv(s, 0x30, [&](Sink& p) {
        const uint8_t zero = 0;
        p.element(0x02, &zero, 1);
        tlv(p, 0x30, [&](Sink& a) {
            a.element(0x06, der::oid::ec_public_key.data(), der::oid::ec_public_key.size());
            // The curve element goes in whole, right behind the identifier, so it must be present;
            // read_ec_pkcs8 ensures that when it returns EcFault::none.
            a.bytes(curve.start, curve.size());
        });
        // The OCTET STRING wraps a complete ECPrivateKey. The null curve leaves out its [0], as
        // the algorithm above already names the curve.
        tlv(p, 0x04, [&](Sink& o) { tlv(o, 0x30, [&](Sink& k) { ec_private_key_body(k, key, nullptr); }); });
    });
}

void write_ec_private_key(Sink& s, const EcPrivateKey& key, const der::Element& curve) {
    // Standing alone, the key has no algorithm around it, so the curve goes into [0], even if the
    // key was read without one.
    tlv(s, 0x30, [&](Sink& k) { ec_private_key_body(k, key, &curve); });
}

}  // namespace ecpki::ext::eckey
