// SPDX-License-Identifier: Apache-2.0
// Signatures through the software device against libcrypto and the openssl
// tool, both ways, on both curves.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "ec_peer.h"
#include "ecpki.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::hex;
using ecpki::test::peer_key;
using ecpki::test::peer_sign;
using ecpki::test::peer_verify;
using ecpki::test::to_hex;

// Signs and verifies with the device calls and with libcrypto, and checks that each side accepts
// the other's signatures. A selector runs through the helpers: 0 picks the SM2 calls, and the
// tests pass 1 for the 192-bit curve. new_key splits a generated key into its halves, sign
// collects both output forms of one signature, and verify takes the raw form back. The ID takes
// part for selector 0 alone; the 192-bit calls have no parameter for it, so sign and verify drop
// it there.
struct KeyPair {
    Bytes pub, d;
};

KeyPair new_key(int selector) {
    unsigned char out[96];
    const int n = selector == 0 ? create_sm2key_bin(out) : create_ecc192key_bin(out);
    EXPECT_EQ(n, selector == 0 ? 96 : 72);
    // The key is three equal parts, the two public halves first and the private scalar last. For
    // 96 octets w is 32, so pub takes 0 to 63 and d 64 to 95; for 72 octets w is 24, so pub is 48
    // long and d 24.
    const size_t w = static_cast<size_t>(n / 3);
    return {Bytes(out, out + 2 * w), Bytes(out + 2 * w, out + 3 * w)};
}

struct Signature {
    // Return value of the signing call: the length of the DER form when positive. Otherwise raw
    // and der stay empty, so tests assert on it before they use either.
    int result = 0;
    Bytes raw;
    Bytes der;
};

Signature sign(int selector, const KeyPair& key, const Bytes& msg, const Bytes& id = {}) {
    unsigned char raw[64], der[96];
    // The calls want the address of a buffer pointer, which an array cannot give, hence the two
    // pointer variables. The copies below read raw and der themselves, so they rely on the calls
    // filling these buffers.
    unsigned char* raw_at = raw;
    unsigned char* der_at = der;
    uint32_t raw_len = 0;
    Signature s;
    s.result = selector == 0 ? Sign_X509(key.d.data(), msg.data(), static_cast<uint32_t>(msg.size()), id.data(),
                                         static_cast<uint32_t>(id.size()), &raw_at, &raw_len, &der_at)
                             : Sign_192_X509(key.d.data(), msg.data(), static_cast<uint32_t>(msg.size()), &raw_at,
                                             &raw_len, &der_at);
    if (s.result > 0) {
        s.raw.assign(raw, raw + raw_len);
        s.der.assign(der, der + s.result);
    }
    return s;
}

// Gives 0 for a good signature and -1 for a refused one. The raw signature goes in without a
// length, so the caller must hand over 64 octets for SM2 or 48 for the other curve.
int verify(int selector, const Bytes& pub, const Bytes& msg, const Bytes& raw, const Bytes& id = {}) {
    return selector == 0 ? Vrfy_X509(pub.data(), msg.data(), static_cast<uint32_t>(msg.size()), id.data(),
                                     static_cast<uint32_t>(id.size()), raw.data())
                         : Vrfy_192_X509(pub.data(), msg.data(), static_cast<uint32_t>(msg.size()), raw.data());
}

const Bytes kMessage = hex("30 81 8A 02 01 01 A0 03 02 01 02 30 0C 06 08 2A 81 1C CF 55 01 83 75 05 00 13 05 68 65 6C 6C 6F");

struct IdCase {
    const char* name;
    Bytes id;
};
// "C8" and "00 C8" differ by a leading zero octet alone, so an ID handled as a number instead of
// an octet string would make them equal. The empty entry covers a zero length, where the data
// pointer may be null.
const IdCase kIds[] = {
    {"empty", {}},
    {"one byte", hex("C8")},
    {"two bytes", hex("00 C8")},
    {"four bytes", hex("01 02 03 04")},
    {"default text", Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'}},
};

TEST(Sm2Interop, OurSignaturesVerifyWithLibcrypto) {
    const KeyPair key = new_key(0);
    for (const auto& c : kIds) {
        SCOPED_TRACE(c.name);
        const Signature s = sign(0, key, kMessage, c.id);
        ASSERT_GT(s.result, 0);
        // The longest case: an integer of 32 octets with its top bit set takes 2 + 1 + 32 = 35,
        // two of them in a SEQUENCE take 72, and the 17 octets in front make 89.
        ASSERT_LE(s.result, 89);
        EXPECT_TRUE(peer_verify(0, key.pub, kMessage, s.raw, c.id));
        // The ID is part of what is signed.
        Bytes other = c.id;
        // Appending works for the empty ID too, where there would be no octet to flip.
        other.push_back(0x01);
        EXPECT_FALSE(peer_verify(0, key.pub, kMessage, s.raw, other));
    }
}

TEST(Sm2Interop, LibcryptoSignaturesVerifyWithUs) {
    const KeyPair key = new_key(0);
    for (const auto& c : kIds) {
        SCOPED_TRACE(c.name);
        const Bytes raw = peer_sign(0, key.pub, key.d, kMessage, c.id);
        // Must hold before verify runs, since verify passes no length and the device call would
        // read past a shorter vector.
        ASSERT_EQ(raw.size(), 64u);
        EXPECT_EQ(verify(0, key.pub, kMessage, raw, c.id), 0);
    }
}

TEST(Sm2Interop, TheOpensslToolVerifiesOurSignature) {
    const KeyPair key = new_key(0);
    const Bytes id{'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};
    const Signature s = sign(0, key, kMessage, id);
    ASSERT_GT(s.result, 0);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(peer_key(0, key.pub), EVP_PKEY_free);
    // The PEM writer below uses the key, so a failed import has to stop the test here.
    ASSERT_TRUE(pkey);
    const std::string pem = ecpki::test::write_public_pem(pkey.get());
    ASSERT_FALSE(pem.empty());
    const std::string msg_path = ecpki::test::temp_path("msg.bin");
    const std::string sig_path = ecpki::test::temp_path("sig.der");
    ecpki::test::write_file(msg_path, kMessage);
    // The tool expects the bare SEQUENCE of r and s. s.der would not do, because it has an
    // algorithm identifier and a BIT STRING header in front.
    ecpki::test::write_file(sig_path, ecpki::test::raw_to_der_sig(s.raw));
    std::string hex_id;
    for (uint8_t b : id) {
        static const char* digits = "0123456789abcdef";
        // High half first, so the octet 0x31 becomes "31".
        hex_id += digits[b >> 4];
        hex_id += digits[b & 15];
    }
    // The ID has to stay the last thing on the command line: the final check appends "00" to this
    // string, which lengthens the ID by one zero octet and leaves the rest alone.
    const std::string command = ecpki::test::openssl() + " pkeyutl -verify -pubin -inkey " + pem +
                                " -rawin -digest sm3 -in " + msg_path + " -sigfile " + sig_path +
                                " -pkeyopt hexdistid:" + hex_id;
    std::string out;
    EXPECT_EQ(ecpki::test::run(command + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("Signature Verified Successfully"), std::string::npos) << out;
    // The same signature under another ID is refused by the tool too.
    EXPECT_NE(ecpki::test::run(command + "00 2>&1", &out), 0) << out;
}

TEST(Ecc192Interop, SignaturesVerifyBothWays) {
    const KeyPair key = new_key(1);
    // The empty message passes length 0 with a data pointer that may be null; the one of 300
    // octets spans several hash blocks.
    for (const Bytes& msg : {kMessage, Bytes{}, Bytes(300, 0x5A)}) {
        const Signature s = sign(1, key, msg);
        ASSERT_GT(s.result, 0);
        // As for SM2 but with integers of 24 octets: 2 * (2 + 1 + 24) + 2 = 56, and 17 in front
        // make 73.
        ASSERT_LE(s.result, 73);
        EXPECT_TRUE(peer_verify(1, key.pub, msg, s.raw)) << msg.size();
        const Bytes theirs = peer_sign(1, key.pub, key.d, msg);
        ASSERT_EQ(theirs.size(), 48u);
        EXPECT_EQ(verify(1, key.pub, msg, theirs), 0) << msg.size();
    }
}

// The encoding wraps the raw signature that the device gave, as libcrypto's
// own DER of the same r and s: minimal INTEGERs, which strict verifiers
// insist on. About one signature in 128 has an integer with a leading zero
// octet, so a few hundred meet that case too (the fake-device tests pin it
// byte for byte).
TEST(SignatureEncoding, IsTheCanonicalDerOfTheRawSignature) {
    for (int selector : {0, 1}) {
        SCOPED_TRACE(selector);
        const size_t w = selector == 0 ? 32 : 24;
        const KeyPair key = new_key(selector);
        for (int i = 0; i < 300; ++i) {
            const Signature s = sign(selector, key, kMessage, hex("01"));
            // Stops before the indexing below, which would run off an empty der.
            ASSERT_GT(s.result, 0);
            ASSERT_EQ(s.raw.size(), 2 * w);
            // 14-byte AlgorithmIdentifier, then 03 len 00 around the SEQUENCE.
            ASSERT_EQ(s.der[14], 0x03);
            // The BIT STRING length fits one octet, as its content is at most 73. With der[15] at
            // 73, the 14 octets of the identifier and the 2 of tag and length bring the total to
            // 89.
            ASSERT_EQ(s.der[15] + 16u, s.der.size());
            ASSERT_EQ(s.der[16], 0x00);
            // Skips 14 octets of identifier, then tag, length and the count of unused bits.
            const Bytes sequence(s.der.begin() + 17, s.der.end());
            ASSERT_EQ(to_hex(sequence), to_hex(ecpki::test::raw_to_der_sig(s.raw))) << i;
        }
    }
}

TEST(Verification, WrongMessageIdOrKeyIsMinusOne) {
    for (int selector : {0, 1}) {
        SCOPED_TRACE(selector);
        const KeyPair key = new_key(selector), other = new_key(selector);
        const Bytes id = hex("00 C8");
        const Signature s = sign(selector, key, kMessage, id);
        ASSERT_GT(s.result, 0);
        EXPECT_EQ(verify(selector, key.pub, kMessage, s.raw, id), 0);
        Bytes changed = kMessage;
        changed.back() ^= 1;
        EXPECT_EQ(verify(selector, key.pub, changed, s.raw, id), -1);
        // The other key is well formed and on the same curve, so the refusal comes from the
        // mismatch and not from bad input.
        EXPECT_EQ(verify(selector, other.pub, kMessage, s.raw, id), -1);
        Bytes bad_sig = s.raw;
        // Octet 5 lies in r on both curves, since r fills the first 32 or 24 octets.
        bad_sig[5] ^= 0x40;
        EXPECT_EQ(verify(selector, key.pub, kMessage, bad_sig, id), -1);
        // Limited to SM2: for the other curve verify ignores the ID, and these calls would return
        // 0.
        if (selector == 0) {
            EXPECT_EQ(verify(0, key.pub, kMessage, s.raw, hex("C8")), -1);
            EXPECT_EQ(verify(0, key.pub, kMessage, s.raw), -1);
        }
    }
}

// The device draws a fresh nonce for each signature.
TEST(Signing, TwoSignaturesOfOneMessageDiffer) {
    for (int selector : {0, 1}) {
        const KeyPair key = new_key(selector);
        // Key, message and ID are the same in both calls, so the nonce is what can make the
        // results differ.
        const Signature a = sign(selector, key, kMessage), b = sign(selector, key, kMessage);
        ASSERT_GT(a.result, 0);
        ASSERT_GT(b.result, 0);
        EXPECT_NE(a.raw, b.raw);
        // Shows that the second result is a real signature and not just different octets.
        EXPECT_EQ(verify(selector, key.pub, kMessage, b.raw), 0);
    }
}

}  // namespace
