// SPDX-License-Identifier: Apache-2.0
// Crafted PKCS#12 bags and EC keys: every bag is what it claims or the file
// is refused with the result that says what is wrong, never read with the
// wrong bytes. Each key goes through the PEM key reader as well, which
// applies the same check.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>

#include <string>
#include <vector>

#include "ecpki.h"
#include "ec_peer.h"
#include "ecpki_ext.h"
#include "ext/ec_key.h"
#include "p12_fixtures.h"
#include "test_util.h"

using namespace ecpki::test;
using namespace ecpki::test::p12;

namespace {

const Bytes kEcPublicKey = hex("06072A8648CE3D0201");
const Bytes kSm2 = hex("06082A811CCF5501822D");
const Bytes kEcc192 = hex("06092A811CD76301010201");
const Bytes kP256 = hex("06082A8648CE3D030107");
const Bytes kSecp256k1 = hex("06052B8104000A");

// A key pair made by the device, and a certificate of it: the openssl
// tool's SM2 user certificate with its SubjectPublicKeyInfo replaced (the
// reader does not verify signatures, so the certificate stays well formed).
struct Fixture {
    int selector;
    size_t width;
    Bytes d, point;     // point: 04 X Y
    Bytes other_point;  // another key's
    Bytes key_der;      // the core's form: { 1, d, [0] curve, [1] point }
    Bytes curve;        // the curve's OBJECT IDENTIFIER element
    Bytes order;
    Bytes cert, ca;
};

Bytes spki(const Bytes& curve, const Bytes& point) {
    return tlv(0x30, cat({tlv(0x30, cat({kEcPublicKey, curve})), tlv(0x03, cat({Bytes{0}, point}))}));
}

// The certificate `cert` with another SubjectPublicKeyInfo.
Bytes with_spki(const Bytes& cert, const Bytes& key_info) {
    const std::vector<Bytes> parts = children(cert);
    std::vector<Bytes> tbs = children(parts[0]);
    tbs[6] = key_info;  // [0] version, serial, signature, issuer, validity, subject, key
    Bytes body;
    for (const Bytes& b : tbs) body = cat({body, b});
    return tlv(0x30, cat({tlv(0x30, body), parts[1], parts[2]}));
}

Fixture make_fixture(int selector) {
    Fixture f;
    f.selector = selector;
    f.width = selector == 0 ? 32 : 24;
    f.curve = selector == 0 ? kSm2 : kEcc192;
    f.order = selector == 0 ? hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123")
                            : hex("BDB6F4FE3E8B1D9E0DA8C0D40FC962195DFAE76F56564677");
    Bytes pair(96), other(96);
    auto make = [&](Bytes& out) {
        EXPECT_EQ(selector == 0 ? create_sm2key_bin(out.data()) : create_ecc192key_bin(out.data()),
                  static_cast<int>(3 * f.width));
    };
    make(pair);
    make(other);
    const size_t w = f.width;
    f.point = cat({Bytes{4}, Bytes(pair.begin(), pair.begin() + 2 * w)});
    f.other_point = cat({Bytes{4}, Bytes(other.begin(), other.begin() + 2 * w)});
    f.d = Bytes(pair.begin() + 2 * w, pair.begin() + 3 * w);
    f.key_der.resize(128);
    uint32_t len = 0;
    EXPECT_EQ(ZEL_Create_PK_X509(pair.data(), static_cast<uint32_t>(3 * w), selector, f.key_der.data(), &len), 1);
    f.key_der.resize(len);
    const Pki& sm2 = pki("SM2");
    f.cert = with_spki(sm2.user_der, spki(f.curve, f.point));
    f.ca = sm2.ca_der[0];
    return f;
}

const Fixture& fixture(int selector) {
    static const Fixture made[2] = {make_fixture(0), make_fixture(1)};
    return made[selector];
}

// The parts of a crafted key; an empty part is left out.
struct Key {
    Bytes outer;  // the PKCS#8 algorithm's parameters element
    Bytes d;
    Bytes inner;  // ECPrivateKey [0] parameters element
    Bytes point;  // ECPrivateKey [1] public key, without the unused-bits octet
};

Key key_of(const Fixture& f) { return {f.curve, f.d, f.curve, f.point}; }

Bytes private_key_info(const Key& k) {
    Bytes ec = cat({integer(1), tlv(0x04, k.d)});
    if (!k.inner.empty()) ec = cat({ec, tlv(0xA0, k.inner)});
    if (!k.point.empty()) ec = cat({ec, tlv(0xA1, tlv(0x03, cat({Bytes{0}, k.point})))});
    return tlv(0x30, cat({integer(0), tlv(0x30, cat({kEcPublicKey, k.outer})), tlv(0x04, tlv(0x30, ec))}));
}

Bytes one_above(Bytes v) {  // v + 1 and v - 1 on the low octet; the orders here end far from 00 and FF
    ++v.back();
    return v;
}
Bytes one_below(Bytes v) {
    --v.back();
    return v;
}

struct Read {
    int result = 0;
    Bytes area;
    ecpki_p12_contents contents{};
};

Read read(const Bytes& file) {
    Read r;
    r.area.assign(2 * file.size() + 64, 0xEE);
    size_t len = 0;
    r.result = ecpki_p12_read(file.data(), file.size(), nullptr, r.area.data(), r.area.size(), &len, &r.contents);
    return r;
}

Bytes bytes_of(const unsigned char* p, size_t n) { return p == nullptr ? Bytes{} : Bytes(p, p + n); }

// A file without MAC or encryption holding the given bags.
Bytes file_of(std::initializer_list<Bytes> bags) { return pfx(tlv(0x30, data_info(tlv(0x30, cat(bags)))), nullptr); }

// The key bag, the certificate and a CA certificate, the first two sharing a localKeyID.
Bytes file_with_key(const Fixture& f, const Key& k) {
    const Bytes id = hex("11223344");
    return file_of({key_bag(private_key_info(k), local_key_id(id)), cert_bag(f.cert, local_key_id(id)), cert_bag(f.ca)});
}

int pem_read_key(const Bytes& der) {
    std::string b64(4 * ((der.size() + 2) / 3) + 1, '\0');
    b64.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), der.data(),
                                                   static_cast<int>(der.size()))));
    const std::string pem = "-----BEGIN PRIVATE KEY-----\n" + b64 + "\n-----END PRIVATE KEY-----\n";
    unsigned char out[256];
    size_t len = 0;
    int curve = -1;
    return ecpki_pem_read_ec_key(pem.data(), pem.size(), nullptr, out, sizeof out, &len, &curve);
}

// ---- the key, as both readers check it

struct KeyCase {
    std::string what;
    Key key;
    int p12;
    int pem;
    const char* named = nullptr;  // contents.unsupported
    bool through = false;         // read, but only as the PKCS#8 the file holds
};

std::vector<KeyCase> key_cases(const Fixture& f) {
    const bool sm2 = f.selector == 0;
    const Key good = key_of(f);
    auto with = [&](auto change) {
        Key k = good;
        change(k);
        return k;
    };
    std::vector<KeyCase> c = {
        {"the key as made", good, ECPKI_OK, ECPKI_OK},
        {"no public key: taken from the certificate it is proved to belong to",
         with([](Key& k) { k.point.clear(); }), ECPKI_OK, ECPKI_E_PEM_NO_PUBLIC_KEY},
        {"d zero", with([&](Key& k) { k.d.assign(f.width, 0); }), ECPKI_E_P12_BAD_KEY, ECPKI_E_PEM_BAD_DER},
        {"d one octet short", with([](Key& k) { k.d.erase(k.d.begin()); }), ECPKI_E_P12_BAD_KEY, ECPKI_E_PEM_BAD_DER},
        {"d one zero octet long", with([](Key& k) { k.d.insert(k.d.begin(), 0); }), ECPKI_E_P12_BAD_KEY,
         ECPKI_E_PEM_BAD_DER},
        {"d 200 octets", with([](Key& k) { k.d.insert(k.d.begin(), 200 - k.d.size(), 0); }), ECPKI_E_P12_BAD_KEY,
         ECPKI_E_PEM_BAD_DER},
        {"d = n", with([&](Key& k) { k.d = f.order; }), ECPKI_E_P12_BAD_KEY, ECPKI_E_PEM_BAD_DER},
        {"d above n", with([&](Key& k) { k.d = one_above(f.order); }), ECPKI_E_P12_BAD_KEY, ECPKI_E_PEM_BAD_DER},
        // SM2 keys lie in [1, n - 2]; n - 1 is a valid ECDSA key, which then
        // is not the owner of the point beside it.
        {"d = n - 1", with([&](Key& k) { k.d = one_below(f.order); }),
         sm2 ? ECPKI_E_P12_BAD_KEY : ECPKI_E_P12_BAD_PUBLIC_KEY, sm2 ? ECPKI_E_PEM_BAD_DER : ECPKI_E_PEM_BAD_PUBLIC_KEY},
        {"d = n - 2", with([&](Key& k) { k.d = one_below(one_below(f.order)); }), ECPKI_E_P12_BAD_PUBLIC_KEY,
         ECPKI_E_PEM_BAD_PUBLIC_KEY},
        {"another key's public key", with([&](Key& k) { k.point = f.other_point; }), ECPKI_E_P12_BAD_PUBLIC_KEY,
         ECPKI_E_PEM_BAD_PUBLIC_KEY},
        {"public key off the curve", with([](Key& k) { k.point.back() ^= 1; }), ECPKI_E_P12_BAD_PUBLIC_KEY,
         ECPKI_E_PEM_BAD_PUBLIC_KEY},
        {"public key one octet short", with([](Key& k) { k.point.pop_back(); }), ECPKI_E_P12_BAD_PUBLIC_KEY,
         ECPKI_E_PEM_BAD_DER},
        {"compressed public key",
         with([&](Key& k) { k.point = cat({Bytes{static_cast<uint8_t>(2 + (k.point.back() & 1))},
                                           Bytes(k.point.begin() + 1, k.point.begin() + 1 + static_cast<long>(f.width))}); }),
         ECPKI_E_P12_UNSUPPORTED, ECPKI_E_PEM_UNSUPPORTED_KEY, "compressed public key"},
        {"PKCS#8 algorithm on another curve", with([&](Key& k) { k.outer = sm2 ? kEcc192 : kSm2; }),
         ECPKI_E_P12_CURVE_MISMATCH, ECPKI_E_PEM_BAD_DER},
        {"PKCS#8 algorithm on P-256", with([](Key& k) { k.outer = kP256; }), ECPKI_E_P12_CURVE_MISMATCH,
         ECPKI_E_PEM_OTHER_CURVE},
        // Keys on curves the library does not sign with pass through as
        // PKCS#8, paired by their point: a secp256k1 key beside an SM2 or
        // ECC-192 certificate is not its key, an explicit curve's point is.
        {"a curve the library does not sign with", with([](Key& k) { k.outer = k.inner = kSecp256k1; }),
         ECPKI_E_P12_KEY_MISMATCH, ECPKI_E_PEM_OTHER_CURVE},
        {"explicit curve parameters", with([](Key& k) { k.outer = k.inner = tlv(0x30, integer(1)); }), ECPKI_OK,
         ECPKI_E_PEM_EXPLICIT_CURVE, nullptr, true},
    };
    // P-256 named only by the PKCS#8 algorithm, beside an SM2 certificate of
    // the same point: the key's width fits P-256, so the certificate tells.
    if (sm2)
        c.push_back({"P-256 algorithm, no inner curve, SM2 certificate", with([](Key& k) {
                         k.outer = kP256;
                         k.inner.clear();
                     }),
                     ECPKI_E_P12_CURVE_MISMATCH, ECPKI_E_PEM_OTHER_CURVE});
    return c;
}

class P12Keys : public ::testing::TestWithParam<int> {};

TEST_P(P12Keys, EachKeyIsReadAsItIsOrRefusedWithWhatIsWrong) {
    const Fixture& f = fixture(GetParam());
    for (const KeyCase& c : key_cases(f)) {
        SCOPED_TRACE(c.what);
        const Read r = read(file_with_key(f, c.key));
        ASSERT_EQ(r.result, c.p12) << ecpki_result_text(r.result) << " " << r.contents.unsupported;
        EXPECT_EQ(pem_read_key(private_key_info(c.key)), c.pem);
        if (c.named != nullptr) EXPECT_STREQ(r.contents.unsupported, c.named);
        if (r.result != ECPKI_OK) {
            EXPECT_EQ(r.contents.key.der, nullptr);
            EXPECT_EQ(r.contents.cert.der, nullptr);
            continue;
        }
        if (c.through) {
            EXPECT_EQ(r.contents.key.der, nullptr);
            EXPECT_EQ(bytes_of(r.contents.key_pkcs8.der, r.contents.key_pkcs8.der_len), private_key_info(c.key));
            EXPECT_EQ(bytes_of(r.contents.cert.der, r.contents.cert.der_len), f.cert);
            continue;
        }
        // The key in the core's form, with its public key; its certificate.
        EXPECT_EQ(bytes_of(r.contents.key.der, r.contents.key.der_len), f.key_der);
        EXPECT_EQ(bytes_of(r.contents.cert.der, r.contents.cert.der_len), f.cert);
        ASSERT_EQ(r.contents.chain_count, 1u);
        EXPECT_EQ(bytes_of(r.contents.chain[0].der, r.contents.chain[0].der_len), f.ca);
    }
}

INSTANTIATE_TEST_SUITE_P(Curves, P12Keys, ::testing::Values(0, 1),
                         [](const auto& info) { return std::string(info.param == 0 ? "Sm2" : "Ecc192"); });

// The readers' curve table against libcrypto's curves and the 192-bit
// curve's definition: identifier, width and order (the SM2 limit n - 1).
TEST(EcKeyCurves, TheTableIsTheCurvesOwn) {
    using ecpki::ext::eckey::curve_by_oid;
    struct Known {
        int nid;
        int selector;
    } known[] = {{NID_sm2, 0}, {NID_X9_62_prime256v1, -1}, {NID_secp384r1, -1}, {NID_secp521r1, -1}};
    for (const Known& k : known) {
        SCOPED_TRACE(OBJ_nid2sn(k.nid));
        const ASN1_OBJECT* obj = OBJ_nid2obj(k.nid);
        const Bytes oid(OBJ_get0_data(obj), OBJ_get0_data(obj) + OBJ_length(obj));
        const auto* curve = curve_by_oid(oid);
        ASSERT_NE(curve, nullptr);
        EC_GROUP* group = EC_GROUP_new_by_curve_name(k.nid);
        const size_t width = static_cast<size_t>(BN_num_bytes(EC_GROUP_get0_order(group)));
        Bytes order(width);
        BN_bn2binpad(EC_GROUP_get0_order(group), order.data(), static_cast<int>(width));
        EC_GROUP_free(group);
        EXPECT_EQ(curve->width, width);
        EXPECT_EQ(Bytes(curve->d_limit.begin(), curve->d_limit.end()), k.nid == NID_sm2 ? one_below(order) : order);
        EXPECT_EQ(curve->selector, k.selector);
    }
    const auto* ecc192 = curve_by_oid(Bytes(kEcc192.begin() + 2, kEcc192.end()));
    ASSERT_NE(ecc192, nullptr);
    EXPECT_EQ(ecc192->selector, 1);
    EXPECT_EQ(ecc192->width, 24u);
    EXPECT_EQ(Bytes(ecc192->d_limit.begin(), ecc192->d_limit.end()), hex(kEcc192CurveHex.n));
}

// ---- the certificate bags, and which certificate is the key's

TEST(P12Bags, CertificateBagsHoldCertificatesAndTheKeysOwnIsChosenByItsPublicKey) {
    const Fixture& f = fixture(0);
    const Bytes id = hex("A1A2A3A4"), other_id = hex("B1B2");
    const Bytes key = private_key_info(key_of(f));
    Key bare = key_of(f);
    bare.point.clear();
    const Bytes no_public = private_key_info(bare);
    const Bytes cert_without_signature = tlv(0x30, cat({children(f.cert)[0], children(f.cert)[1]}));
    const Bytes p256_cert = with_spki(f.cert, spki(kP256, f.point));

    struct Case {
        const char* what;
        Bytes file;
        int result;
        Bytes cert;                // the key's certificate on success
        std::vector<Bytes> chain;  // the rest, in file order
        Bytes cert_id = {};        // the chosen certificate's localKeyID
    } cases[] = {
        {"a certificate bag holding the private key, with the key's localKeyID",
         file_of({key_bag(key, local_key_id(id)), cert_bag(f.key_der, local_key_id(id)), cert_bag(f.cert)}),
         ECPKI_E_P12_NOT_CERT},
        {"a certificate bag holding 30 00, with the key's localKeyID",
         file_of({key_bag(key, local_key_id(id)), cert_bag(hex("3000"), local_key_id(id)), cert_bag(f.cert)}),
         ECPKI_E_P12_NOT_CERT},
        {"the first of two localKeyID matches is garbage",
         file_of({key_bag(key, local_key_id(id)), cert_bag(hex("3003020100"), local_key_id(id)),
                  cert_bag(f.cert, local_key_id(id))}),
         ECPKI_E_P12_NOT_CERT},
        {"a certificate without its signature", file_of({key_bag(key), cert_bag(cert_without_signature)}),
         ECPKI_E_P12_NOT_CERT},
        {"the key's localKeyID on the CA certificate",
         file_of({key_bag(key, local_key_id(id)), cert_bag(f.ca, local_key_id(id)), cert_bag(f.cert)}), ECPKI_OK,
         f.cert, {f.ca}},
        {"the localKeyID chooses among certificates of the key",
         file_of({key_bag(key, local_key_id(id)), cert_bag(f.cert, local_key_id(other_id)), cert_bag(f.ca),
                  cert_bag(f.cert, local_key_id(id))}),
         ECPKI_OK, f.cert, {f.cert, f.ca}, id},
        {"a key without its public key and the CA certificate with its localKeyID",
         file_of({key_bag(no_public, local_key_id(id)), cert_bag(f.ca, local_key_id(id)), cert_bag(f.cert)}),
         ECPKI_OK, f.cert, {f.ca}},
        {"a key without its public key and only the CA certificate with its localKeyID",
         file_of({key_bag(no_public, local_key_id(id)), cert_bag(f.ca, local_key_id(id))}), ECPKI_E_P12_KEY_MISMATCH},
        {"a key without its public key and only other keys' certificates",
         file_of({key_bag(no_public), cert_bag(f.ca)}), ECPKI_E_P12_KEY_WITHOUT_CERT},
        {"the certificate of the same point on P-256", file_of({key_bag(key), cert_bag(p256_cert)}),
         ECPKI_E_P12_CURVE_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Read r = read(c.file);
        ASSERT_EQ(r.result, c.result) << ecpki_result_text(r.result);
        if (r.result != ECPKI_OK) {
            EXPECT_EQ(r.contents.cert.der, nullptr);
            continue;
        }
        EXPECT_EQ(bytes_of(r.contents.key.der, r.contents.key.der_len), f.key_der);
        EXPECT_EQ(bytes_of(r.contents.cert.der, r.contents.cert.der_len), c.cert);
        EXPECT_EQ(bytes_of(r.contents.cert.local_key_id, r.contents.cert.local_key_id_len), c.cert_id);
        ASSERT_EQ(r.contents.chain_count, c.chain.size());
        for (size_t i = 0; i < c.chain.size(); ++i)
            EXPECT_EQ(bytes_of(r.contents.chain[i].der, r.contents.chain[i].der_len), c.chain[i]) << i;
    }
}

}  // namespace
