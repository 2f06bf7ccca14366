// SPDX-License-Identifier: Apache-2.0
// Certificate and EC private key fixtures.
#include "x509_fixtures.h"

#include <gtest/gtest.h>

namespace ecpki::test {
namespace {

// Makes test certificates by parsing the SM2 user certificate into a DER tree, replacing or
// dropping nodes and encoding the tree again, so lengths are worked out by the encoder. The EC key
// is built from nothing but patterned octets and identifiers. The last function runs the library's
// getters over a parsed table and watches the guard bytes around each output.
const Bytes kSm2WithSm3 = hex("2A 81 1C CF 55 01 83 75");
const Bytes kEcc192Signature = hex("2A 81 1C D7 63 01 01 01");
const Bytes kEcc192Curve = hex("2A 81 1C D7 63 01 01 02 01");

// With `null_parameters` the identifier ends in an explicit NULL (05 00); without it the
// parameters are left out altogether, which is a different encoding.
DerNode algorithm(const Bytes& oid, bool null_parameters) {
    DerNode a = der_cons(0x30, {der_prim(0x06, oid)});
    if (null_parameters) a.children.push_back(der_prim(0x05, {}));
    return a;
}

Bytes patterned(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// The signature BIT STRING: 00, SEQUENCE { INTEGER r, INTEGER s }.
DerNode signature_value(const Bytes& r, const Bytes& s) {
    Bytes body = encode_der(der_cons(0x30, {der_prim(0x02, r), der_prim(0x02, s)}));
    // BIT STRING contents begin with the count of unused bits, here zero.
    body.insert(body.begin(), 0x00);
    return der_prim(0x03, body);
}

}  // namespace

std::string x509_fixture_path(const std::string& name) { return std::string(ECPKI_TEST_DATA_DIR) + "/x509/" + name; }

Bytes x509_fixture(const std::string& name) { return read_file(x509_fixture_path(name)); }

Bytes cert_without_extensions(bool null_parameters) {
    DerNode cert = parse_der(x509_fixture(kSm2UserCert));
    // A reference, so the edits below land in the tree that is encoded at the end.
    DerNode& tbs = cert[0];
    tbs.children.pop_back();  // the [3] extensions
    tbs[2] = algorithm(kSm2WithSm3, null_parameters);
    // X.509 wants the algorithm inside the signed part and the outer one to be the same, so both
    // are replaced together. The signature value stays that of the source certificate and no
    // longer matches the changed contents.
    cert[1] = algorithm(kSm2WithSm3, null_parameters);
    return encode_der(cert);
}

Bytes ecc192_cert(bool with_extensions) {
    DerNode cert = parse_der(x509_fixture(kSm2UserCert));
    DerNode& tbs = cert[0];
    if (!with_extensions) tbs.children.pop_back();
    tbs[2] = algorithm(kEcc192Signature, true);
    // Child 6 is the public key info because the version field is present: version, serial,
    // signature, issuer, validity, subject, then the key. Its [0][1] is the curve parameter.
    DerNode& spki = tbs[6];
    spki[0][1] = der_prim(0x06, kEcc192Curve);
    // 00 for no unused bits, then 04 for an uncompressed point. The 48 octets that follow are x
    // (31 to 48) and y (49 to 60), in hex.
    Bytes point = {0x00, 0x04};
    const Bytes xy = patterned(48, 0x31);
    point.insert(point.end(), xy.begin(), xy.end());
    spki[1] = der_prim(0x03, point);
    cert[1] = algorithm(kEcc192Signature, true);
    Bytes r = patterned(24, 0x90);  // top bit set: a sign octet in front
    // r runs from 90 to A7, so without the extra 00 DER would read it as negative. s starts at 11
    // and needs none.
    r.insert(r.begin(), 0x00);
    cert[2] = signature_value(r, patterned(24, 0x11));
    return encode_der(cert);
}

Bytes ecc192_key() {
    Bytes point = {0x00, 0x04};
    const Bytes xy = patterned(48, 0x31);
    point.insert(point.end(), xy.begin(), xy.end());
    // The parts take 3 + 26 + 13 + 54 = 96 octets, and the SEQUENCE header makes 98. The public
    // point is the one in ecc192_cert(), but the private value is only a pattern and not its
    // matching scalar.
    return encode_der(der_cons(0x30, {
                                         der_prim(0x02, {0x01}),
                                         der_prim(0x04, patterned(24, 0xA0)),
                                         der_cons(0xA0, {der_prim(0x06, kEcc192Curve)}),
                                         der_cons(0xA1, {der_prim(0x03, point)}),
                                     }));
}

void exercise_cert_getters(const DerField* table, size_t room) {
    using Getter = int (*)(const DerField*, unsigned char*, uint32_t*, unsigned char*);
    const Getter getters[] = {
        GetVersion_X509,         GetSerialnumber_X509,      GetSignature_algorithm_X509,
        GetSignature_parameters_X509, GetBeforeTime_X509,   GetAfterTime_X509,
        GetPubkey_algorithm_X509, GetPubkey_parameters_X509, GetPubkey_Info_X509,
        GetPubkey_Der_Info_X509, GetsignatureAlgorithm_algorithm_X509, GetsignatureAlgorithm_parameters_X509,
    };
    for (size_t g = 0; g < std::size(getters); ++g) {
        Guarded out(room);
        uint32_t length = 0;
        unsigned char tag = 0;
        const int result = getters[g](table, out.data(), &length, &tag);
        EXPECT_TRUE(out.guards_intact()) << "getter " << g;
        // The length is checked only when the getter reports success, while the guards must hold
        // whatever it returns.
        if (result == 1) EXPECT_LE(length, room) << "getter " << g;
    }
    {
        // The signature value gets its own fixed area of 130 octets, not `room`.
        Guarded out(130);
        uint32_t length = 0;
        unsigned char tag = 0;
        if (GetsignatureValue_X509(table, out.data(), &length, &tag) == 1) EXPECT_LE(length, 130u);
        EXPECT_TRUE(out.guards_intact()) << "signature value";
    }
    for (uint32_t selector : {3u, 5u, 7u}) {
        uint32_t count = 0;
        Get_Sets_Count_X509(table, selector, &count);
        // The loop does not stop at `count`, so indexes past the last set are tried as well.
        for (uint32_t index = 0; index < 12; ++index) {
            Guarded type(room), value(room);
            uint32_t type_length = 0, value_length = 0;
            unsigned char type_tag = 0, value_tag = 0;
            if (selector == 7)
                GetExtension_Sets_TypeAndValue_X509(table, index, type.data(), &type_length, &type_tag, value.data(),
                                                    &value_length, &value_tag);
            else
                GetName_Sets_TypeAndValue_X509(table, selector, index, type.data(), &type_length, &type_tag,
                                               value.data(), &value_length, &value_tag);
            EXPECT_TRUE(type.guards_intact() && value.guards_intact()) << "selector " << selector;
        }
    }
    for (uint32_t index = 0; index < 11; ++index) {
        Guarded out(room);
        uint32_t length = 0;
        GetX509Info_ASN1(table, index, out.data(), &length);
        EXPECT_TRUE(out.guards_intact()) << "entry " << index;
    }
}

}  // namespace ecpki::test
