// SPDX-License-Identifier: Apache-2.0
// PKCS#12 files across peers: the openssl tool reads what the writer makes,
// and the reader takes what the tool exports from our certificate and key.
#include <gtest/gtest.h>

#include <vector>

#include "der_tree.h"
#include "p12_test_util.h"

namespace {

using namespace ecpki::test;
using namespace ecpki::test::p12;

// The DER of every PEM block labelled `label` in `text`.
std::vector<Bytes> pem_blocks(const std::string& text, const std::string& label) {
    std::vector<Bytes> out;
    // Matching the whole marker line keeps similar labels apart: "PRIVATE KEY" does not pick up a
    // block headed "ENCRYPTED PRIVATE KEY".
    const std::string begin = "-----BEGIN " + label + "-----", end = "-----END " + label + "-----";
    for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at + 1)) {
        const size_t stop = text.find(end, at);
        std::string b64;
        // The base64 text is wrapped over lines, so the line breaks are dropped before decoding.
        for (char c : text.substr(at + begin.size(), stop - at - begin.size()))
            if (c != '\n' && c != '\r') b64 += c;
        int32_t n = 0;
        // With a null output this call only supplies the size to allocate. The second call writes
        // the octets and sets n again, and the resize trims the vector to that count.
        DecodeBase64(b64.data(), static_cast<int32_t>(b64.size()), nullptr, &n);
        Bytes der(static_cast<size_t>(n));
        DecodeBase64(b64.data(), static_cast<int32_t>(b64.size()), der.data(), &n);
        der.resize(static_cast<size_t>(n));
        out.push_back(der);
    }
    return out;
}

// The search resumes one character after the previous hit, so overlapping matches count
// separately.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The EC private key of a PKCS#8 PrivateKeyInfo, as the reader rebuilds it.
Bytes ec_key_of(const Bytes& p8) {
    uint8_t out[300];
    uint32_t n = 0;
    // A failed conversion gives an empty result, which cannot equal a real key in the comparisons
    // below.
    if (P8toP12_PriKey(p8.data(), static_cast<uint32_t>(p8.size()), out, &n) != 1) return {};
    return Bytes(out, out + n);
}

TEST(P12Interop, OpensslReadsWhatWeWrite) {
    const Sm2Fixtures sm2;
    // A null ca or name leaves that item out of the file. The first row passes a MAC iteration
    // count of 0 and expects the tool to report 1; the second passes 2048 and expects it back
    // unchanged.
    const struct {
        const Bytes* ca;
        const char* name;
        uint32_t iterations;
        int32_t mac_iterations;
        const char* mac_line;
    } cases[] = {
        {&sm2.ca, "Test User", 0, 0, "MAC: sha1, Iteration 1"},
        {nullptr, nullptr, 1, 2048, "MAC: sha1, Iteration 2048"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mac_line);
        const std::string file = temp_path("ours.p12");
        // The password contains a space, which is why the tool's command line puts the -passin
        // argument in single quotes.
        ASSERT_FALSE(write_p12(file, sm2.cert, sm2.key, c.ca, "pass word", c.name, c.iterations, c.mac_iterations).empty());
        std::string out;
        // The tool checks the MAC before it decrypts anything.
        ASSERT_EQ(run(openssl() + " pkcs12 -legacy -info -in " + file + " -passin 'pass:pass word' -nodes 2>&1", &out), 0)
            << out;
        EXPECT_NE(out.find(c.mac_line), std::string::npos) << out;
        // The text stops at "Iteration" because the encryption counts differ between the rows and
        // are not pinned here.
        EXPECT_NE(out.find("pbeWithSHA1And40BitRC2-CBC, Iteration"), std::string::npos) << out;
        EXPECT_NE(out.find("pbeWithSHA1And3-KeyTripleDES-CBC, Iteration"), std::string::npos) << out;

        const auto certs = pem_blocks(out, "CERTIFICATE");
        // The certificates are compared by position: the user's comes first and the CA's, if there
        // is one, second.
        ASSERT_EQ(certs.size(), c.ca ? 2u : 1u);
        EXPECT_EQ(certs[0], sm2.cert);
        if (c.ca) EXPECT_EQ(certs[1], sm2.ca);
        const auto keys = pem_blocks(out, "PRIVATE KEY");
        ASSERT_EQ(keys.size(), 1u);
        // Its private and public key are ours, and its public key is the certificate's.
        EXPECT_EQ(ec_key_of(keys[0]), sm2.key);
        // The temporary vector lives until the end of the full expression, so its data pointer
        // stays valid during the call. 121 is the length of the rebuilt SM2 key.
        EXPECT_EQ(check_key(sm2.cert.data(), static_cast<uint32_t>(sm2.cert.size()), ec_key_of(keys[0]).data(), 121), 0);

        // localKeyID on the certificate and the key bag, friendlyName when given.
        EXPECT_EQ(count(out, "localKeyID: " + to_hex(key_id_of(sm2.cert))), 2u) << out;
        EXPECT_EQ(count(out, "friendlyName: Test User"), c.name ? 2u : 0u) << out;
    }
    // The tool does check the MAC: another password is refused.
    const std::string file = temp_path("ours.p12");
    ASSERT_FALSE(write_p12(file, sm2.cert, sm2.key, nullptr, "pass word", nullptr).empty());
    std::string out;
    EXPECT_NE(run(openssl() + " pkcs12 -legacy -in " + file + " -passin pass:other -nodes 2>&1", &out), 0) << out;
    // A non-zero exit could have other causes, such as an unreadable file; the message shows that
    // the MAC was what failed.
    EXPECT_NE(out.find("Mac verify error"), std::string::npos) << out;
}

// Gives the tool its inputs: the DER certificates converted to PEM in temporary files, and the PEM
// key used where it lies in the test data.
class P12FromOpenssl : public testing::Test {
protected:
    void SetUp() override {
        cert_pem = temp_path("user.pem");
        ca_pem = temp_path("ca.pem");
        const std::string dir = std::string(ECPKI_TEST_DATA_DIR) + "/pkcs12/";
        // The commands are joined with && so that a failure of either one shows in the exit
        // status. A fatal failure in SetUp keeps the test body from running on missing files.
        ASSERT_EQ(run(openssl() + " x509 -inform DER -in " + dir + "user.der -out " + cert_pem + " && " + openssl() +
                      " x509 -inform DER -in " + dir + "ca.der -out " + ca_pem),
                  0);
        key_pem = dir + "user.key.pem";
    }
    std::string cert_pem, ca_pem, key_pem;
    Sm2Fixtures sm2;
};

TEST_F(P12FromOpenssl, LegacyExportsRead) {
    const struct {
        bool with_ca;
        const char* name;
    } cases[] = {{true, "Test User"}, {false, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.with_ca);
        const std::string file = temp_path("theirs.p12");
        // The algorithms are named outright because the tool's defaults are different ones: 40-bit
        // RC2 for the certificates, triple DES for the key and SHA-1 for the MAC. RC2-40 needs
        // OpenSSL's legacy provider, which -legacy loads.
        std::string cmd = openssl() +
                          " pkcs12 -export -legacy -certpbe PBE-SHA1-RC2-40 -keypbe PBE-SHA1-3DES -macalg sha1 -in " +
                          cert_pem + " -inkey " + key_pem + " -passout pass:pw -out " + file;
        if (c.with_ca) cmd += " -certfile " + ca_pem;
        if (c.name) cmd += std::string(" -name '") + c.name + "'";
        std::string out;
        ASSERT_EQ(run(cmd + " 2>&1", &out), 0) << out;
        const ReadBack r = read_p12(file, "pw");
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.cert, sm2.cert);
        EXPECT_EQ(r.key, sm2.key);
        // Without -certfile the file holds no CA certificate, and the reader must report an empty
        // one instead of repeating the user's.
        EXPECT_EQ(r.ca, c.with_ca ? sm2.ca : Bytes{});
        EXPECT_TRUE(r.guards_intact);
    }
}

TEST_F(P12FromOpenssl, ModernExportsFallOutsideTheFormAndFailCleanly) {
    // The tool's default protection is PBES2 with AES-256 and an HMAC-SHA-256
    // MAC: the elements where the RC2 and triple-DES identifiers and id-sha1
    // stand in our form differ, and the reader refuses the file with 0.
    const std::string file = temp_path("modern.p12");
    std::string out;
    ASSERT_EQ(run(openssl() + " pkcs12 -export -in " + cert_pem + " -inkey " + key_pem + " -passout pass:pw -out " +
                      file + " 2>&1",
                  &out),
              0)
        << out;
    const Bytes p12 = read_file(file);
    PfxFields pfx{};
    AuthSafeFields auth{};
    // The same areas that the hostile-input test gives UnPack_P12: 10, 32, 3072 and 1024 octets.
    std::vector<uint8_t> version(10), type(32), safe(3072), mac(1024);
    uint32_t lens[4] = {};
    // The outer layers still parse, which places the difference in the algorithm identifiers and
    // not in the structure. The checks stop at the first failure because the later ones read the
    // fields filled in here.
    ASSERT_EQ(UnPack_P12(p12.data(), static_cast<uint32_t>(p12.size()), version.data(), &lens[0], type.data(), &lens[1],
                         safe.data(), &lens[2], mac.data(), &lens[3], pfx),
              1u);
    uint8_t value[64], tag = 0;
    uint32_t len = 0;
    ASSERT_EQ(GetMacAlg_P12(pfx, value, &len, &tag), 1u);
    EXPECT_EQ(to_hex(value, len), "60 86 48 01 65 03 04 02 01") << "sha256, not id-sha1";
    // The second walk runs over the safe area that the first call copied out, with lens[2] as its
    // length.
    ASSERT_EQ(UnPack_AUTH_SAFE_BAG(safe.data(), lens[2], auth), 1u);
    ASSERT_EQ(GetRc2Alg_P12(auth, value, &len, &tag), 1u);
    EXPECT_EQ(to_hex(value, len), "2A 86 48 86 F7 0D 01 05 0D") << "PBES2, not pbeWithSHAAnd40BitRC2-CBC";
    ASSERT_EQ(Get3DesAlg_P12(auth, value, &len, &tag), 1u);
    EXPECT_EQ(to_hex(value, len), "2A 86 48 86 F7 0D 01 05 0D") << "PBES2, not pbeWithSHAAnd3-KeyTripleDES-CBC";

    // The same file through the full reader: the refusal must leave the caller's outputs as they
    // were.
    const ReadBack r = read_p12(file, "pw");
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.outputs_untouched);
    EXPECT_TRUE(r.guards_intact);
}

// The EC private key the reader hands back must be one that our own key
// reader and OpenSSL both take, with the key pair the tool made.
void expect_same_key_pair(const Bytes& ours, const std::string& their_pem) {
    P12PrivateKeyFields fields{};
    // A fatal assertion returns from this helper only, so the calling test carries on, although it
    // is marked as failed.
    ASSERT_EQ(Unpack_P12_PrivateKey(ours.data(), static_cast<uint32_t>(ours.size()), fields), 1);
    const std::string ours_der = temp_path("ours.key.der");
    write_file(ours_der, ours);
    std::string our_pub, their_pub;
    // od turns the binary DER into text that can be captured and compared. The shell reports the
    // status of od, the last command in the pipe, not that of openssl.
    ASSERT_EQ(run(openssl() + " pkey -inform DER -in " + ours_der + " -pubout -outform DER | od -An -tx1", &our_pub), 0);
    ASSERT_EQ(run(openssl() + " pkey -in " + their_pem + " -pubout -outform DER | od -An -tx1", &their_pub), 0);
    // If openssl produced nothing on both sides, two empty strings would compare equal; this check
    // rules that out.
    EXPECT_FALSE(our_pub.empty());
    EXPECT_EQ(our_pub, their_pub);
    std::string our_priv, their_priv;
    ASSERT_EQ(run(openssl() + " pkey -inform DER -in " + ours_der + " -text -noout", &our_priv), 0);
    ASSERT_EQ(run(openssl() + " pkey -in " + their_pem + " -text -noout", &their_priv), 0);
    // The text form prints the private value as well, which the public key comparison above does
    // not cover directly.
    EXPECT_EQ(our_priv, their_priv);
}

// Takes a fresh key made by the tool through the PrivateKeyInfo conversion and then through a
// whole PKCS#12 file, and compares the key pair after each.
TEST(P12Interop, OpensslKeysComeBackAsKeysBothRead) {
    const std::string key_pem = temp_path("sm2.key.pem"), p8_der = temp_path("sm2.p8.der"),
                      cert_pem = temp_path("sm2.cert.pem"), p12 = temp_path("sm2.p12");
    std::string out;
    ASSERT_EQ(run(openssl() + " genpkey -algorithm SM2 -out " + key_pem + " && " + openssl() + " pkcs8 -topk8 -nocrypt -in " +
                      key_pem + " -outform DER -out " + p8_der + " 2>&1",
                  &out),
              0)
        << out;

    // The tool's PrivateKeyInfo, and the same with the [0] parameters kept
    // in the inner key, as other writers do; the tool reads both.
    const Bytes p8 = read_file(p8_der);
    DerNode with_params = parse_der(p8);
    // Child 2 of the PrivateKeyInfo is an OCTET STRING whose content is itself DER, the EC private
    // key, so it needs a parse of its own.
    DerNode inner = parse_der(with_params[2].content);
    ASSERT_EQ(inner.children.size(), 3u) << "version, privateKey, [1] publicKey";
    // Position 2 puts [0] between privateKey and [1] publicKey, the order the EC private key
    // structure requires. The curve parameters are copied from the algorithm identifier, so the
    // two places agree.
    inner.children.insert(inner.children.begin() + 2, der_cons(0xA0, {with_params[1][1]}));
    // The inner key is encoded first and stored as content, so that encoding the outer node takes
    // in its new length.
    with_params[2].content = encode_der(inner);
    const Bytes p8_params = encode_der(with_params);
    const std::string p8_params_der = temp_path("sm2.p8params.der");
    write_file(p8_params_der, p8_params);
    // Shows that the rebuilt key is well formed before it is used to judge the converter.
    ASSERT_EQ(run(openssl() + " pkey -inform DER -in " + p8_params_der + " -noout 2>&1", &out), 0) << out;

    for (const Bytes* info : {&p8, &p8_params}) {
        SCOPED_TRACE(info == &p8 ? "as the tool writes it" : "with [0] parameters");
        Guarded ec(300);
        uint32_t len = 0;
        ASSERT_EQ(P8toP12_PriKey(info->data(), static_cast<uint32_t>(info->size()), ec.data(), &len), 1u);
        // Both inputs must give the same 121 octets in length, although the second carries extra
        // parameters.
        EXPECT_EQ(len, 121u);
        expect_same_key_pair(Bytes(ec.data(), ec.data() + len), key_pem);
    }

    // A legacy PKCS#12 file the tool makes from that key and a certificate.
    ASSERT_EQ(run(openssl() + " req -new -x509 -key " + key_pem + " -sm3 -subj /CN=interop -days 1 -out " + cert_pem +
                      " && " + openssl() + " pkcs12 -export -legacy -in " + cert_pem + " -inkey " + key_pem +
                      " -passout pass:pw -out " + p12 + " 2>&1",
                  &out),
              0)
        << out;
    const ReadBack r = read_p12(p12, "pw");
    // Fatal, because the checks below use the key and certificate that only a successful read
    // fills in.
    ASSERT_EQ(r.result, 1);
    EXPECT_TRUE(r.guards_intact);
    EXPECT_EQ(r.key.size(), 121u);
    expect_same_key_pair(r.key, key_pem);
    // The rebuilt key must also match the certificate that came out of the same file.
    EXPECT_EQ(check_key(r.cert.data(), static_cast<uint32_t>(r.cert.size()), r.key.data(),
                        static_cast<uint32_t>(r.key.size())),
              0);
}

}  // namespace
