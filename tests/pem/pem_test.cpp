// SPDX-License-Identifier: Apache-2.0
// Base64 encoding and decoding, and the PEM file of a certificate and key.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <string>

#include "ecpki.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::Guarded;
using ecpki::test::hex;

std::string encode(const Bytes& in) {
    int32_t len = 0;
    EXPECT_EQ(EncodeBase64(in.data(), static_cast<int32_t>(in.size()), nullptr, &len), 0);
    std::string out(static_cast<size_t>(len), '\0');
    EXPECT_EQ(EncodeBase64(in.data(), static_cast<int32_t>(in.size()), out.data(), &len), len);
    EXPECT_EQ(static_cast<size_t>(len), out.size());
    return out;
}

Bytes decode(const std::string& in) {
    int32_t len = 0;
    EXPECT_EQ(DecodeBase64(in.data(), static_cast<int32_t>(in.size()), nullptr, &len), 0);
    Bytes out(static_cast<size_t>(len));
    EXPECT_EQ(DecodeBase64(in.data(), static_cast<int32_t>(in.size()), out.data(), &len), len);
    EXPECT_EQ(static_cast<size_t>(len), out.size());
    return out;
}

TEST(Base64, KnownEncodings) {
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"", ""}, {"F0", "8A=="}, {"F0 F1", "8PE="}, {"F0 F1 F2", "8PHy"},
        {"66 6F 6F 62 61 72", "Zm9vYmFy"}, {"66 6F 6F 62 61", "Zm9vYmE="},
        {"FB FF BF", "+/+/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(hex(c.bytes)), c.text) << c.bytes;
        EXPECT_EQ(decode(c.text), hex(c.bytes)) << c.text;
    }
}

TEST(Base64, AgreesWithLibcryptoAtEveryTailLength) {
    Bytes data;
    for (int n = 0; n < 70; ++n) {
        std::string theirs(static_cast<size_t>(4 * ((n + 2) / 3)) + 1, '\0');
        const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(theirs.data()), data.data(), n);
        theirs.resize(static_cast<size_t>(len));
        EXPECT_EQ(encode(data), theirs) << n;
        EXPECT_EQ(decode(theirs), data) << n;
        data.push_back(static_cast<uint8_t>(n * 37 + 11));
    }
}

TEST(Base64, DecodesShortAndUnpaddedGroups) {
    const struct {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"QQ==", "41"}, {"QUJD", "41 42 43"}, {"QUI", "41 42"}, {"QQ", "41"}, {"====", ""}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.text), hex(c.bytes)) << c.text;
}

TEST(Base64, RefusesWhatDoesNotFitAndLeavesOutputsAlone) {
    const Bytes one = hex("F0");
    Guarded out(8);
    int32_t cap = 3;
    EXPECT_EQ(EncodeBase64(one.data(), 1, reinterpret_cast<char*>(out.data()), &cap), -1);
    EXPECT_EQ(cap, 3);
    EXPECT_TRUE(out.untouched());

    cap = 2;
    EXPECT_EQ(DecodeBase64("QUJD", 4, out.data(), &cap), -1);
    EXPECT_EQ(cap, 2);
    EXPECT_TRUE(out.untouched());

    cap = 8;
    EXPECT_EQ(EncodeBase64(one.data(), -1, reinterpret_cast<char*>(out.data()), &cap), -1);
    EXPECT_EQ(DecodeBase64(nullptr, 4, out.data(), &cap), -1);
    EXPECT_EQ(EncodeBase64(one.data(), 1, reinterpret_cast<char*>(out.data()), nullptr), -1);
    EXPECT_EQ(cap, 8);
    EXPECT_TRUE(out.untouched());

    // Exactly enough room is enough.
    cap = 4;
    EXPECT_EQ(EncodeBase64(one.data(), 1, reinterpret_cast<char*>(out.data()), &cap), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), 4), "8A==");
    EXPECT_TRUE(out.guards_intact());
}

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

std::string lines_of(const Bytes& der) {
    const std::string text = encode(der);
    std::string out;
    for (size_t i = 0; i < text.size(); i += 64) out += text.substr(i, 64) + "\n";
    return out;
}

std::string file_text(const std::string& path) {
    const Bytes b = ecpki::test::read_file(path);
    return std::string(b.begin(), b.end());
}

TEST(PemFile, LayoutOfCertificateAndKeyBlocks) {
    const Bytes c48 = pattern(48, 1), c49 = pattern(49, 2), key = pattern(121, 3);
    const std::string cert_head = "-----BEGIN CERTIFICATE-----\n", cert_tail = "-----END CERTIFICATE-----\n";
    const std::string key_head = "-----BEGIN EC PRIVATE KEY-----\n", key_tail = "-----END EC PRIVATE KEY-----\n";
    const std::string path = ecpki::test::temp_path("layout.pem");

    ASSERT_EQ(Write_Cert_Key_Pem(path.c_str(), c48.data(), 48, nullptr, 0), 0);
    const std::string one_line = file_text(path);
    EXPECT_EQ(one_line, cert_head + encode(c48) + "\n" + cert_tail);
    EXPECT_EQ(encode(c48).size(), 64u);

    ASSERT_EQ(Write_Cert_Key_Pem(path.c_str(), c49.data(), 49, nullptr, 0), 0);
    const std::string two_lines = file_text(path);
    EXPECT_EQ(two_lines, cert_head + encode(c49).substr(0, 64) + "\n" + encode(c49).substr(64) + "\n" + cert_tail);
    EXPECT_EQ(encode(c49).size(), 68u);

    ASSERT_EQ(Write_Cert_Key_Pem(path.c_str(), c49.data(), 49, key.data(), 121), 0);
    const std::string both = file_text(path);
    EXPECT_EQ(both, cert_head + lines_of(c49) + cert_tail + key_head + lines_of(key) + key_tail);
    const std::string key_lines = lines_of(key);
    EXPECT_EQ(key_lines.size(), 64 + 1 + 64 + 1 + 36 + 1u);

    // A block needs both its pointer and a length.
    ASSERT_EQ(Write_Cert_Key_Pem(path.c_str(), c49.data(), 0, key.data(), 121), 0);
    EXPECT_EQ(file_text(path), key_head + lines_of(key) + key_tail);
    ASSERT_EQ(Write_Cert_Key_Pem(path.c_str(), nullptr, 49, nullptr, 121), 0);
    EXPECT_EQ(file_text(path), "");
    std::filesystem::remove(path);
}

TEST(PemFile, BoundaryLinesAreReadAtEveryCall) {
    const Bytes cert = pattern(10, 9);
    const std::string path = ecpki::test::temp_path("labels.pem");
    const char* saved = cert_begin;
    cert_begin = "-----BEGIN TRUSTED CERTIFICATE-----";
    ASSERT_EQ(Write_Cert_Key_Pem(path.c_str(), cert.data(), 10, nullptr, 0), 0);
    cert_begin = saved;
    EXPECT_EQ(file_text(path).rfind("-----BEGIN TRUSTED CERTIFICATE-----\n", 0), 0u);
    ASSERT_EQ(Write_Cert_Key_Pem(path.c_str(), cert.data(), 10, nullptr, 0), 0);
    EXPECT_EQ(file_text(path).rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    std::filesystem::remove(path);
}

TEST(PemFile, RefusesOversizeInputsWithoutTouchingTheFile) {
    const std::string path = ecpki::test::temp_path("keep.pem");
    ecpki::test::write_file(path, hex("AA BB"));
    const Bytes big_cert = pattern(3073, 1), file_too_big = pattern(3000, 1), big_key = pattern(769, 2);
    const Bytes small = pattern(10, 3);
    EXPECT_EQ(Write_Cert_Key_Pem(path.c_str(), big_cert.data(), 3073, nullptr, 0), -1);
    EXPECT_EQ(Write_Cert_Key_Pem(path.c_str(), file_too_big.data(), 3000, nullptr, 0), -1);
    EXPECT_EQ(Write_Cert_Key_Pem(path.c_str(), small.data(), 10, big_key.data(), 769), -1);
    EXPECT_EQ(ecpki::test::read_file(path), hex("AA BB"));

    // The largest key and a certificate that still fit in the file.
    const Bytes max_key = pattern(768, 4), cert = pattern(2000, 5);
    EXPECT_EQ(Write_Cert_Key_Pem(path.c_str(), cert.data(), 2000, max_key.data(), 768), 0);
    std::filesystem::remove(path);
}

TEST(PemFile, UnopenablePathGivesMinusOneAndNoFile) {
    const std::string path = std::string(ECPKI_TEST_TMP_DIR) + "/no-such-dir/x.pem";
    const Bytes cert = pattern(10, 1);
    EXPECT_EQ(Write_Cert_Key_Pem(path.c_str(), cert.data(), 10, nullptr, 0), -1);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(Write_Cert_Key_Pem(nullptr, cert.data(), 10, nullptr, 0), -1);
}

}  // namespace
