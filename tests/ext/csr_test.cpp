// SPDX-License-Identifier: Apache-2.0
// Certificate requests: built and signed on the device, read back field by
// field, their proof of possession checked, hostile bytes refused; and the
// openssl tool reading ours and we reading its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ecpki.h"
#include "ecpki_ext.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;

// A raw key pair. Curve 0 is SM2 and 1 is ECC-192. pub is x and y without the leading 04 of an
// encoded point.
struct KeyPair {
    int curve;
    Bytes pub, d;
};

KeyPair make_key(int curve) {
    const size_t w = curve == 0 ? 32 : 24;
    // The core writes x, y and the private key one after another, each w octets: 96 in all for SM2
    // and 72 for ECC-192. The return below splits them after 2 * w.
    Bytes pair(3 * w);
    const int got = curve == 0 ? create_sm2key_bin(pair.data()) : create_ecc192key_bin(pair.data());
    EXPECT_EQ(got, static_cast<int>(3 * w));
    return {curve, Bytes(pair.begin(), pair.begin() + 2 * w), Bytes(pair.begin() + 2 * w, pair.end())};
}

// Keys are made once for the whole binary.
const KeyPair& key(int curve, int which = 0) {
    // Two pairs for each curve, so a test can set a key against a stranger of the same kind. They
    // live until the program ends, so requests may point into them.
    static const KeyPair keys[2][2] = {{make_key(0), make_key(0)}, {make_key(1), make_key(1)}};
    return keys[curve][which];
}

Bytes name(const char* text) {
    Bytes out(256);
    size_t len = 0;
    // In RFC 4514 order the text begins with the last component of the encoded name.
    // CN=dev-1,O=Example,C=CN is thus encoded with C first and CN last.
    EXPECT_EQ(ecpki_name_encode_text(text, ECPKI_NAME_ORDER_RFC4514, out.data(), out.size(), &len), ECPKI_OK);
    out.resize(len);
    return out;
}

// keyUsage, extendedKeyUsage, subjectAltName and basicConstraints, one
// after another.
Bytes asked_extensions() {
    Bytes all, one(128);
    size_t len = 0;
    // The builder call in the argument fills one and len before add's body copies them, so a
    // single buffer serves all four extensions.
    auto add = [&](int r) {
        ASSERT_EQ(r, ECPKI_OK);
        all.insert(all.end(), one.begin(), one.begin() + len);
    };
    // keyUsage has to stay first and basicConstraints last: one test copies the first extension by
    // its length octet, another reads the last at index 3.
    add(ecpki_ext_key_usage(1, ECPKI_KU_DIGITAL_SIGNATURE | ECPKI_KU_KEY_AGREEMENT, one.data(), one.size(), &len));
    const char* purpose = "clientAuth";
    add(ecpki_ext_extended_key_usage(0, &purpose, 1, one.data(), one.size(), &len));
    const ecpki_alt_name san{ECPKI_SAN_DNS, "dev-1.example"};
    add(ecpki_ext_subject_alt_name(0, &san, 1, one.data(), one.size(), &len));
    add(ecpki_ext_basic_constraints(1, 1, -1, one.data(), one.size(), &len));
    return all;
}

// The request only points at the key, subject and extensions, so they must outlive its use.
// Temporaries are fine when the request is built within the same expression.
ecpki_csr_request request_of(const KeyPair& k, const Bytes& subject, const Bytes& exts) {
    ecpki_csr_request q{};
    q.subject = subject.data();
    q.subject_len = subject.size();
    // Empty extensions are passed as null, which yields a request without attributes. The SM2 ID
    // is left null by the zeroing above, which means the default.
    q.extensions = exts.empty() ? nullptr : exts.data();
    q.extensions_len = exts.size();
    q.curve = k.curve;
    q.private_key = k.d.data();
    q.private_key_len = k.d.size();
    q.public_key = k.pub.data();
    q.public_key_len = k.pub.size();
    return q;
}

Bytes build(const ecpki_csr_request& q) {
    size_t need = 0;
    // The first call has no buffer and only asks for the size.
    EXPECT_EQ(ecpki_csr_build(&q, nullptr, 0, &need), ECPKI_E_ROOM);
    Bytes out(need);
    size_t len = 0;
    EXPECT_EQ(ecpki_csr_build(&q, out.data(), out.size(), &len), ECPKI_OK);
    // The size asked for is an upper bound: the signature's two INTEGERs are encoded in their
    // shortest form, so their length can vary from one signing to the next.
    EXPECT_LE(len, need);
    out.resize(len);
    return out;
}

// The spans of the view point into der, which must outlive it. subject_flipped below finds its
// octet from that.
ecpki_csr parsed(const Bytes& der) {
    ecpki_csr v{};
    EXPECT_EQ(ecpki_csr_parse(der.data(), der.size(), &v), ECPKI_OK);
    return v;
}

// Parses and then checks the proof of possession, returning the first error. A null id means the
// default, which differs from an id that is given but empty.
int verify(const Bytes& der, const std::string* id = nullptr) {
    ecpki_csr v{};
    const int r = ecpki_csr_parse(der.data(), der.size(), &v);
    if (r != ECPKI_OK) return r;
    return id != nullptr ? ecpki_csr_verify(&v, reinterpret_cast<const unsigned char*>(id->data()), id->size())
                         : ecpki_csr_verify(&v, nullptr, 0);
}

Bytes span_bytes(const ecpki_bytes& b) { return Bytes(b.data, b.data + b.len); }

// The request's info with another request's signature part after it.
Bytes joined(const Bytes& info_of, const Bytes& signature_of) {
    const ecpki_csr a = parsed(info_of), b = parsed(signature_of);
    const Bytes info = span_bytes(a.info);
    // Takes everything from the signature algorithm to the end of the request, that is the
    // algorithm with its own header and the signature after it.
    const Bytes sig(b.signature_algorithm_id.data, b.der.data + b.der.len);
    // The eight spare octets are for the header of the outer SEQUENCE that goes around both parts.
    Bytes out(info.size() + sig.size() + 8);
    uint32_t len = 0;
    EXPECT_EQ(ZEL_Create_Com_X509(info.data(), static_cast<uint32_t>(info.size()), sig.data(),
                                  static_cast<uint32_t>(sig.size()), out.data(), &len),
              1);
    out.resize(len);
    return out;
}

TEST(CsrBuild, ReadsBackEveryFieldAndItsSignatureVerifies) {
    // The empty ID needs a real string, so that its pointer is not null while its length is 0.
    const std::string custom = "device-7", empty;
    const struct {
        const char* what;
        int curve;
        const std::string* id;  // null: the default
        int sig;
    } kCases[] = {
        {"SM2, default ID", 0, nullptr, ECPKI_SIG_SM2_SM3},
        {"SM2, another ID", 0, &custom, ECPKI_SIG_SM2_SM3},
        {"SM2, empty ID", 0, &empty, ECPKI_SIG_SM2_SM3},
        {"ECC-192", 1, nullptr, ECPKI_SIG_ECC192},
    };
    const Bytes subject = name("CN=dev-1,O=Example,C=CN"), exts = asked_extensions();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ecpki_csr_request q = request_of(key(c.curve), subject, exts);
        // Left alone, the null pointer from request_of selects the default ID.
        if (c.id != nullptr) {
            q.sm2_id = reinterpret_cast<const unsigned char*>(c.id->data());
            q.sm2_id_len = c.id->size();
        }
        const Bytes der = build(q);
        const ecpki_csr v = parsed(der);
        // Version 1 is encoded as the INTEGER 0.
        EXPECT_EQ(v.version, 1);
        EXPECT_EQ(span_bytes(v.subject), subject);
        EXPECT_EQ(v.key_algorithm, ECPKI_KEY_EC);
        EXPECT_EQ(v.key_curve, c.curve == 0 ? ECPKI_CURVE_SM2 : ECPKI_CURVE_ECC192);
        // A certificate or request carries the uncompressed point, 04 before x and y: 65 octets
        // for SM2 and 49 for ECC-192.
        Bytes point = key(c.curve).pub;
        point.insert(point.begin(), 0x04);
        EXPECT_EQ(span_bytes(v.public_key), point);
        EXPECT_EQ(v.signature_algorithm, c.sig);
        // The four extensions travel together in a single extensionRequest attribute, so index 1
        // is already past the end.
        EXPECT_EQ(v.attribute_count, 1u);
        ecpki_csr_attribute a{};
        ASSERT_EQ(ecpki_csr_attribute_at(&v, 0, &a), ECPKI_OK);
        EXPECT_STREQ(a.name, "extensionRequest");
        EXPECT_EQ(ecpki_csr_attribute_at(&v, 1, &a), ECPKI_E_NO_EXTENSION);
        ASSERT_EQ(v.extension_count, 4u);
        ecpki_extension e{};
        static const uint8_t kSan[] = {0x55, 0x1D, 0x11}, kBasic[] = {0x55, 0x1D, 0x13};
        ASSERT_EQ(ecpki_csr_find_extension(&v, kSan, sizeof kSan, &e), ECPKI_OK);
        int type = 0;
        char text[64];
        size_t len = 0, count = 0;
        ASSERT_EQ(ecpki_read_alt_name(e.value, e.value_len, 0, &type, text, sizeof text, &len, &count), ECPKI_OK);
        EXPECT_EQ(std::string(text, len), "dev-1.example");
        // Extensions keep the order they were given in, so index 3 is the basicConstraints that
        // asked_extensions adds last.
        ASSERT_EQ(ecpki_csr_extension(&v, 3, &e), ECPKI_OK);
        EXPECT_EQ(Bytes(e.oid, e.oid + e.oid_len), Bytes(kBasic, kBasic + 3));
        EXPECT_EQ(e.critical, 1);
        EXPECT_EQ(ecpki_csr_extension(&v, 4, &e), ECPKI_E_NO_EXTENSION);

        EXPECT_EQ(verify(der, c.id), ECPKI_OK);
        if (c.curve == 0 && c.id != nullptr) {
            // Another ID than the signer's does not verify: with the default
            // (and its empty fallback) for the custom one, a custom one for
            // the empty one.
            EXPECT_EQ(verify(der, c.id == &custom ? nullptr : &custom), ECPKI_E_CSR_BAD_SIGNATURE);
        }
    }
}

TEST(CsrBuild, WithoutExtensionsHasNoAttributes) {
    const Bytes der = build(request_of(key(0), name(""), {}));
    const ecpki_csr v = parsed(der);
    EXPECT_EQ(v.attribute_count, 0u);
    EXPECT_EQ(v.extension_count, 0u);
    EXPECT_EQ(v.extensions.data, nullptr);
    // An empty name is still present, as a SEQUENCE of no length.
    EXPECT_EQ(span_bytes(v.subject), Bytes({0x30, 0x00}));
    EXPECT_EQ(verify(der), ECPKI_OK);
}

TEST(CsrBuild, RefusesWhatWouldNotProveTheKey) {
    const Bytes subject = name("CN=x"), exts = asked_extensions();
    // The private key of one pair with the public key of another.
    ecpki_csr_request q = request_of(key(0), subject, {});
    // Another pair's public key of the same curve, so every length is right and only the relation
    // between the keys is wrong.
    q.public_key = key(0, 1).pub.data();
    Bytes out(512, 0xA5);
    size_t len = 0;
    EXPECT_EQ(ecpki_csr_build(&q, out.data(), out.size(), &len), ECPKI_E_CSR_KEY_MISMATCH);
    // After the refusal the len octets reported must be zero, so the request that failed is wiped
    // from the caller's buffer. The 0xA5 filling rules out that they were zero before.
    EXPECT_EQ(std::count(out.begin(), out.begin() + len, 0), static_cast<long>(len));

    Bytes twice = exts;
    // The first extension is its tag, one length octet and exts[1] octets of content. This holds
    // only while its length stays below 128.
    twice.insert(twice.end(), exts.begin(), exts.begin() + exts[1] + 2);  // keyUsage again
    // A SET and an OCTET STRING, both empty. They are well-formed DER, so it is the tag that gets
    // them refused.
    const Bytes not_a_name = {0x31, 0x00}, not_an_extension = {0x04, 0x00};
    const struct {
        const char* what;
        Bytes subject, exts;
        int curve;
        size_t d_len;
        int result;
    } kCases[] = {
        {"an extension twice", subject, twice, 0, 32, ECPKI_E_EXT_DUPLICATE},
        {"a subject that is no Name", not_a_name, {}, 0, 32, ECPKI_E_MALFORMED},
        {"extensions that are none", subject, not_an_extension, 0, 32, ECPKI_E_MALFORMED},
        {"a key of another width", subject, {}, 0, 24, ECPKI_E_ARGUMENT},
        {"an unknown curve", subject, {}, 2, 32, ECPKI_E_ARGUMENT},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // The key is the same SM2 pair for every case. Only curve and length are overridden, so 24
        // is a wrong width for SM2 and 2 is a curve that does not exist.
        ecpki_csr_request r = request_of(key(0), c.subject, c.exts);
        r.curve = c.curve;
        r.private_key_len = c.d_len;
        EXPECT_EQ(ecpki_csr_build(&r, out.data(), out.size(), &len), c.result);
    }
    // Too little room signs nothing.
    const ecpki_csr_request ok = request_of(key(1), subject, exts);
    size_t need = 0;
    ASSERT_EQ(ecpki_csr_build(&ok, nullptr, 0, &need), ECPKI_E_ROOM);
    // One octet short of the upper bound is refused even if this signature might have fitted. len
    // still tells the full need.
    EXPECT_EQ(ecpki_csr_build(&ok, out.data(), need - 1, &len), ECPKI_E_ROOM);
    EXPECT_EQ(len, need);
}

TEST(CsrVerify, RefusesAChangedRequest) {
    const Bytes subject = name("CN=dev-1,O=Example,C=CN"), exts = asked_extensions();
    for (int curve : {0, 1}) {
        SCOPED_TRACE(curve == 0 ? "SM2" : "ECC-192");
        const Bytes der = build(request_of(key(curve), subject, exts));
        const ecpki_csr v = parsed(der);
        // A flipped bit in the signature's s, in the subject, and the key
        // of another request under this one's signature.
        Bytes sig_flipped = der;
        // The request ends with its signature, so this octet belongs to s. The encoding stays
        // valid and the parse succeeds.
        sig_flipped[sig_flipped.size() - 3] ^= 0x01;
        Bytes subject_flipped = der;
        // The last octet of the encoded subject is the 1 of dev-1, since CN is encoded last. The
        // flip makes it dev-0, still a proper name of the same length.
        subject_flipped[static_cast<size_t>(v.subject.data - der.data()) + v.subject.len - 1] ^= 0x01;
        const Bytes other = build(request_of(key(curve, 1), subject, exts));
        for (const Bytes& changed : {sig_flipped, subject_flipped, joined(other, der)})
            EXPECT_EQ(verify(changed), ECPKI_E_CSR_BAD_SIGNATURE);
        // The control for joined: a request put together from its own two parts verifies, so the
        // refusal above comes from the other key and not from the way it was joined.
        EXPECT_EQ(verify(joined(der, der)), ECPKI_OK);
    }
}

TEST(CsrParse, RefusesEveryTruncationAndLeavesTheViewAlone) {
    const Bytes der = build(request_of(key(0), name("CN=dev-1,O=Example,C=CN"), asked_extensions()));
    ecpki_csr v;
    // A known pattern in the whole view, so that even a single field written by a failing parse
    // shows in the memcmp below.
    std::memset(&v, 0x5A, sizeof v);
    const ecpki_csr before = v;
    // Starts at 1 because an empty input is a different error, tried on the last line.
    for (size_t n = 1; n < der.size(); ++n) {
        // Each cut gets a buffer of just n octets, so the rest of the request does not lie behind
        // it for the parser to read.
        const Bytes cut(der.begin(), der.begin() + n);
        ASSERT_EQ(ecpki_csr_parse(cut.data(), cut.size(), &v), ECPKI_E_MALFORMED) << n;
    }
    EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0);
    EXPECT_EQ(ecpki_csr_parse(nullptr, 0, &v), ECPKI_E_ARGUMENT);
}

// A DER element of the tag around the pieces, one after another.
Bytes tlv(uint8_t tag, std::initializer_list<Bytes> pieces) {
    Bytes body;
    for (const Bytes& p : pieces) body.insert(body.end(), p.begin(), p.end());
    Bytes out = {tag};
    // A length of 128 or more needs the octet 81 before it: 200 is written 81 C8. There is one
    // length octet after that, so a body may have 255 octets at most.
    if (body.size() >= 0x80) out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(CsrParse, RefusesMalformedAttributes) {
    using ecpki::test::hex;
    // Version, the empty subject, an SM2 key and a signature: the parse
    // checks their form, not the point or the signature.
    Bytes point = key(0).pub;
    // The BIT STRING begins with its count of unused bits, 00, and then 04 for an uncompressed
    // point.
    point.insert(point.begin(), {0x00, 0x04});
    const Bytes version = hex("020100"), subject = hex("3000"),
                spki = tlv(0x30, {hex("3013 06072A8648CE3D0201 06082A811CCF5501822D"), tlv(0x03, {point})}),
                algorithm = hex("300A 06082A811CCF55018375"), signature = hex("0302 0000");
    // The object identifier of extensionRequest, 1.2.840.113549.1.9.14.
    const Bytes ext_request = hex("06092A864886F70D01090E");
    const Bytes usage = tlv(0x30, {hex("0603551D0F 0101FF"), tlv(0x04, {hex("03020780")})});
    // Builds a whole request whose info ends in the given tail. The cases thus differ only in what
    // follows the key, and a refusal can be traced to the attributes.
    auto request = [&](std::initializer_list<Bytes> info_tail) {
        Bytes pieces = version;
        for (const Bytes& b : {subject, spki}) pieces.insert(pieces.end(), b.begin(), b.end());
        for (const Bytes& b : info_tail) pieces.insert(pieces.end(), b.begin(), b.end());
        return tlv(0x30, {tlv(0x30, {pieces}), algorithm, signature});
    };
    // The valid attribute: the identifier, then a SET with one value, which is the list of
    // extensions. The bad cases each depart from it in one point.
    const Bytes one = tlv(0x30, {ext_request, tlv(0x31, {tlv(0x30, {usage})})});
    const struct {
        const char* what;
        Bytes request;
        int result;
    } kCases[] = {
        {"no attributes at all", request({}), ECPKI_OK},
        {"an empty attribute set", request({hex("A000")}), ECPKI_OK},
        {"one extension asked for", request({tlv(0xA0, {one})}), ECPKI_OK},
        {"an attribute without values", request({tlv(0xA0, {tlv(0x30, {ext_request, hex("3100")})})}),
         ECPKI_E_MALFORMED},
        {"an extensionRequest of two values",
         request({tlv(0xA0, {tlv(0x30, {ext_request, tlv(0x31, {tlv(0x30, {usage}), tlv(0x30, {usage})})})})}),
         ECPKI_E_MALFORMED},
        {"an extension asked for twice",
         request({tlv(0xA0, {tlv(0x30, {ext_request, tlv(0x31, {tlv(0x30, {usage, usage})})})})}), ECPKI_E_MALFORMED},
        {"an empty Extensions", request({tlv(0xA0, {tlv(0x30, {ext_request, hex("3102 3000")})})}), ECPKI_E_MALFORMED},
        {"two extensionRequests", request({tlv(0xA0, {one, one})}), ECPKI_E_MALFORMED},
        {"attributes under a SET tag", request({hex("3100")}), ECPKI_E_MALFORMED},
        {"something after the attributes", request({hex("A000 0500")}), ECPKI_E_MALFORMED},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ecpki_csr v{};
        EXPECT_EQ(ecpki_csr_parse(c.request.data(), c.request.size(), &v), c.result)
            << ecpki::test::to_hex(c.request);
        // Accepted in form only: the signature is a placeholder of zeros, so verifying must still
        // fail. This keeps parsing and verifying apart.
        if (c.result == ECPKI_OK) EXPECT_EQ(ecpki_csr_verify(&v, nullptr, 0), ECPKI_E_CSR_BAD_SIGNATURE);
    }
}

// ---- The openssl tool -------------------------------------------------------------

struct Peer {
    // dir is set before the constructor's body runs, which creates the directory all the files go
    // into.
    std::string dir = ecpki::test::temp_path("csr");
    std::string o = ecpki::test::openssl();
    Peer() { EXPECT_EQ(ecpki::test::run("mkdir -p " + dir), 0); }
    // A request of openssl's: `key` a genpkey algorithm and options, `sign`
    // req's signing options.
    Bytes request(const std::string& key, const std::string& sign) const {
        // The file names are fixed, so each request overwrites the key and request of the one
        // before. The caller gets the octets, not the path.
        const std::string k = dir + "/k.pem", r = dir + "/r.der";
        // The && keeps req from running with an older key when genpkey fails.
        EXPECT_EQ(ecpki::test::run(o + " genpkey " + key + " -out " + k + " 2>/dev/null && " + o + " req -new -key " +
                                   k + " " + sign + " -subj '/CN=peer/O=Example' -addext subjectAltName=DNS:peer.example"
                                   " -outform DER -out " + r + " 2>/dev/null"),
                  0);
        return ecpki::test::read_file(r);
    }
    // Whether openssl's req -verify accepts our request under the options.
    bool verifies(const Bytes& der, const std::string& options) const {
        const std::string r = dir + "/ours.der";
        ecpki::test::write_file(r, der);
        // req -verify exits 0 either way; its verdict is in what it prints.
        std::string said;
        // Standard error is joined in, because the verdict is looked for in all that openssl
        // prints.
        ecpki::test::run(o + " req -inform DER -in " + r + " -verify -noout " + options + " 2>&1", &said);
        return said.find("verify OK") != std::string::npos;
    }
};

TEST(CsrPeer, OpensslReadsOursAndWeReadItsOwn) {
    const Peer peer;
    const Bytes ours = build(request_of(key(0), name("CN=dev-1,O=Example,C=CN"), asked_extensions()));
    // openssl is given the default ID explicitly, the one a request is signed with when sm2_id
    // stays null.
    EXPECT_TRUE(peer.verifies(ours, "-vfyopt distid:1234567812345678"));
    Bytes flipped = ours;
    flipped[flipped.size() - 3] ^= 0x01;
    // Shows that verifies can also say no, without which the success above would prove little.
    EXPECT_FALSE(peer.verifies(flipped, "-vfyopt distid:1234567812345678"));

    const std::string sm2 = "-algorithm EC -pkeyopt ec_paramgen_curve:SM2";
    const std::string device7 = "device-7";
    // id is what we verify with, while the signer's ID stands in the sign options. The last two
    // cases have keys the library can read from the request but not verify with.
    const struct {
        const char* what;
        std::string key, sign;
        const std::string* id;
        int verified;
    } kCases[] = {
        {"SM2 without an ID (signed with the empty one)", sm2, "-sm3", nullptr, ECPKI_OK},
        {"SM2 with the default ID", sm2, "-sm3 -sigopt distid:1234567812345678", nullptr, ECPKI_OK},
        {"SM2 with another ID, given", sm2, "-sm3 -sigopt distid:device-7", &device7, ECPKI_OK},
        {"SM2 with another ID, not given", sm2, "-sm3 -sigopt distid:device-7", nullptr, ECPKI_E_CSR_BAD_SIGNATURE},
        {"P-256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", "-sha256", nullptr, ECPKI_E_CSR_UNSUPPORTED},
        {"RSA", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024", "-sha256", nullptr, ECPKI_E_CSR_UNSUPPORTED},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const Bytes der = peer.request(c.key, c.sign);
        const ecpki_csr v = parsed(der);
        // openssl's -subj lists the components in encoded order, CN first. In RFC 4514 order the
        // same name is written from its end, O=Example first.
        EXPECT_EQ(span_bytes(v.subject), name("O=Example,CN=peer"));
        EXPECT_EQ(v.extension_count, 1u);
        EXPECT_EQ(verify(der, c.id), c.verified);
    }
}

TEST(CsrRead, TakesPemAndDerAndNothingElse) {
    const Bytes der = build(request_of(key(1), name("CN=x"), {}));
    Bytes text(2048);
    // Holds the room on the way in and the length written on the way out.
    int32_t text_len = static_cast<int32_t>(text.size());
    ASSERT_GT(EncodeBase64(der.data(), static_cast<int32_t>(der.size()), reinterpret_cast<char*>(text.data()), &text_len),
              0);
    const std::string pem = "junk before\n-----BEGIN CERTIFICATE REQUEST-----\n" +
                            std::string(text.begin(), text.begin() + text_len) + "\n-----END CERTIFICATE REQUEST-----\n";
    // The same request in both forms. The PEM has a line before its block, which the reader must
    // skip.
    for (const Bytes& input : {der, Bytes(pem.begin(), pem.end())}) {
        Bytes out(1024);
        size_t len = 0, offset = 0;
        ASSERT_EQ(ecpki_read_csr(input.data(), input.size(), &offset, out.data(), out.size(), &len), ECPKI_OK);
        out.resize(len);
        EXPECT_EQ(out, der);
        // Nothing more after it.
        EXPECT_EQ(ecpki_read_csr(input.data(), input.size(), &offset, out.data(), out.size(), &len),
                  ECPKI_E_PEM_NO_BLOCK);
    }
    const std::string cert = "-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n";
    Bytes out(64);
    size_t len = 0;
    // A block of another label is told apart from no block at all.
    EXPECT_EQ(ecpki_read_csr(reinterpret_cast<const unsigned char*>(cert.data()), cert.size(), nullptr, out.data(),
                             out.size(), &len),
              ECPKI_E_PEM_OTHER_KIND);
}

}  // namespace
