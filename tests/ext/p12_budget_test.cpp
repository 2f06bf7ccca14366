// SPDX-License-Identifier: Apache-2.0
// The work budget of the companion library's PKCS#12 reader: a file whose
// derivations add up beyond it is refused before the first one, whatever
// the password; what OpenSSL and GnuTLS write at 600000 iterations still
// reads, right password and wrong; a key shrouded inside an encrypted safe,
// whose count shows only once the safe is open, is held to what is left.
//
// The files are assembled here from DER pieces; the slow derivations their
// makers would do (a MAC key, a PBES2 key) are left to the openssl tool,
// which runs natively even when the tests run under an emulator.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "der_tree.h"
#include "ecpki_ext.h"
#include "p12_fixtures.h"
#include "test_util.h"

using namespace ecpki::test;
using namespace ecpki::test::p12;

namespace {

constexpr uint32_t kCap = ECPKI_MAX_ITERATIONS;

// ---- DER pieces

DerNode seq(std::vector<DerNode> children) { return der_cons(0x30, std::move(children)); }
DerNode oid(const char* hex_content) { return der_prim(0x06, hex(hex_content)); }
DerNode octets(Bytes b) { return der_prim(0x04, std::move(b)); }
DerNode explicit0(DerNode inner) { return der_cons(0xA0, {std::move(inner)}); }
DerNode integer(uint32_t v) {
    Bytes b;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (!b.empty() || (v >> shift) != 0 || shift == 0) b.push_back(static_cast<uint8_t>(v >> shift));
    if (b[0] & 0x80) b.insert(b.begin(), 0);
    return der_prim(0x02, b);
}

const char* const kData = "2A864886F70D010701";
const char* const kHmacSha1 = "2A864886F70D0207";
const char* const kHmacSha512 = "2A864886F70D020B";
const char* const kSha1 = "2B0E03021A";
const char* const kSha512 = "608648016503040203";

// PBES2 { PBKDF2 { salt, count, prf }, AES-256-CBC { iv } }
DerNode pbes2(const char* prf, uint32_t count, const Bytes& salt, const Bytes& iv) {
    const DerNode kdf = seq({oid("2A864886F70D01050C"), seq({octets(salt), integer(count), seq({oid(prf)})})});
    return seq({oid("2A864886F70D01050D"), seq({kdf, seq({oid("60864801650304012A"), octets(iv)})})});
}

DerNode data_safe(const DerNode& safe_contents) {
    return seq({oid(kData), explicit0(octets(encode_der(safe_contents)))});
}
DerNode encrypted_safe(const DerNode& alg, const Bytes& ciphertext) {
    return seq({oid("2A864886F70D010706"),
                explicit0(seq({integer(0), seq({oid(kData), alg, der_prim(0x80, ciphertext)})}))});
}
DerNode shrouded_bag(const DerNode& encrypted_private_key_info) {
    return seq({oid("2A864886F70D010C0A0102"), explicit0(encrypted_private_key_info)});
}
DerNode cert_bag(const Bytes& cert) {
    return seq({oid("2A864886F70D010C0A0103"), explicit0(seq({oid("2A864886F70D01091601"), explicit0(octets(cert))}))});
}

// ---- the slow parts, by the openssl tool

Bytes tool_hex(const std::string& command) {
    std::string out;
    EXPECT_EQ(run(command + " 2>&1", &out), 0) << command << "\n" << out;
    std::string digits;
    for (char c : out)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    return hex(digits);
}

std::string plain_hex(const Bytes& b) {
    std::string s;
    for (uint8_t v : b) s += "0123456789abcdef"[v >> 4], s += "0123456789abcdef"[v & 15];
    return s;
}

// The PKCS#12 derivation's MAC key (RFC 7292 B.2, purpose 3) for an ASCII
// password.
Bytes mac_key(const char* digest, size_t size, const std::string& password, const Bytes& salt, uint32_t count) {
    Bytes bmp;
    for (char c : password) bmp.insert(bmp.end(), {0, static_cast<uint8_t>(c)});
    bmp.insert(bmp.end(), {0, 0});
    return tool_hex(openssl() + " kdf -keylen " + std::to_string(size) + " -kdfopt digest:" + digest +
                    " -kdfopt hexpass:" + plain_hex(bmp) + " -kdfopt hexsalt:" + plain_hex(salt) +
                    " -kdfopt iter:" + std::to_string(count) + " -kdfopt id:3 PKCS12KDF");
}

// A PFX around the AuthenticatedSafe with an HMAC under `key`.
Bytes pfx(const DerNode& auth_safe, const char* hash_oid, const char* digest, const Bytes& key, const Bytes& salt,
          uint32_t count) {
    const Bytes body = encode_der(auth_safe);
    Bytes mac(EVP_MAX_MD_SIZE);
    size_t n = 0;
    EXPECT_NE(EVP_Q_mac(nullptr, "HMAC", nullptr, digest, nullptr, key.data(), key.size(), body.data(), body.size(),
                        mac.data(), mac.size(), &n),
              nullptr);
    mac.resize(n);
    const DerNode mac_data = seq({seq({seq({oid(hash_oid), der_prim(0x05, {})}), octets(mac)}), octets(salt),
                                  integer(count)});
    return encode_der(seq({integer(3), seq({oid(kData), explicit0(octets(body))}), mac_data}));
}

struct Read {
    int result = 0;
    bool untouched = false;
    std::chrono::duration<double> took{};
    ecpki_p12_contents contents{};
    Bytes key, cert;
};

Read read(const Bytes& file, const char* password) {
    Read r;
    Guarded area(ECPKI_P12_READ_ROOM(file.size()));
    size_t len = 0;
    const auto start = std::chrono::steady_clock::now();
    r.result = ecpki_p12_read(file.data(), file.size(), password, area.data(), area.size(), &len, &r.contents);
    r.took = std::chrono::steady_clock::now() - start;
    r.untouched = area.untouched() && area.guards_intact();
    if (r.result == ECPKI_OK) {
        r.key.assign(r.contents.key.der, r.contents.key.der + r.contents.key.der_len);
        r.cert.assign(r.contents.cert.der, r.contents.cert.der + r.contents.cert.der_len);
    }
    return r;
}

// ---- refused before the first derivation

// An HMAC-SHA-512 MAC and 4 encrypted safes and 32 shrouded keys, all
// PBKDF2-HMAC-SHA512, every count at the cap: each within its limit, 37
// derivations together. The MAC is right for "right"; nothing else opens
// (the ciphertexts are noise), which a reader would find out only by
// deriving.
Bytes thirty_seven_derivations() {
    const Bytes salt(8, 0x5A), iv(16, 0x1F), noise(32, 0xC3);
    std::vector<DerNode> safes;
    for (int i = 0; i < 4; ++i) safes.push_back(encrypted_safe(pbes2(kHmacSha512, kCap, salt, iv), noise));
    for (int s = 0; s < 4; ++s) {
        std::vector<DerNode> bags;
        for (int i = 0; i < 8; ++i) bags.push_back(shrouded_bag(seq({pbes2(kHmacSha512, kCap, salt, iv), octets(noise)})));
        safes.push_back(data_safe(seq(bags)));
    }
    return pfx(seq(safes), kSha512, "SHA512", mac_key("SHA512", 64, "right", salt, kCap), salt, kCap);
}

TEST(P12Budget, ThirtySevenDerivationsAreRefusedBeforeTheFirstWithAnyPassword) {
    if (ECPKI_P12_MAX_WORK >= 16ULL * kCap) GTEST_SKIP() << "a budget this large lets the file through";
    const Bytes file = thirty_seven_derivations();
    EXPECT_LT(file.size(), 6000u);
    for (const char* password : {"right", "wrong", static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(password == nullptr ? "(null)" : password);
        const Read r = read(file, password);
        EXPECT_EQ(r.result, ECPKI_E_P12_WORK) << ecpki_result_text(r.result);
        EXPECT_TRUE(r.untouched);
        // One derivation at the cap is a good part of a second here, and
        // minutes under an emulator: a refusal takes none.
        EXPECT_LT(r.took, std::chrono::seconds(10));
    }
}

// ---- what others write still reads

struct Written {
    const char* what;
    Bytes file;
    const char* password;
    uint32_t iterations;
};

TEST(P12Budget, OpenSslAndGnuTlsFilesAt600000IterationsRead) {
    if (kCap < 600000) GTEST_SKIP() << "a cap below 600000";
    const Pki& p = pki("P-256");
    // A password beyond ASCII has two BMP forms: the MAC may be tried twice.
    const char* const two_forms = "pässwörd 密码";
    std::vector<Written> files = {
        {"OpenSSL 3 default", export_p12(p, "-iter 600000", 2, two_forms), two_forms, 600000},
        {"OpenSSL 3 default, SHA-512 MAC", export_p12(p, "-iter 600000 -macalg sha512", 1, two_forms), two_forms,
         600000},
        {"OpenSSL -legacy, empty password", export_p12(p, "-legacy -iter 600000", 1, ""), "", 600000},
    };
    if (run("certtool --version >/dev/null 2>&1") == 0) {
        const std::string out = temp_path("gnutls.p12");
        sh("certtool --to-p12 --load-privkey " + p.key_pem + " --load-certificate " + p.dir + "/user.pem" +
           " --p12-name user --password pw --outder --outfile " + out + " </dev/null");
        // Its counts depend on its version: 600000 in Debian 12's 3.7.9.
        files.push_back({"GnuTLS certtool --to-p12", read_file(out), "pw", 0});
    } else {
        ADD_FAILURE() << "certtool (Debian gnutls-bin) is not installed: scripts/test installs it";
    }
    for (const Written& w : files) {
        SCOPED_TRACE(w.what);
        const Read r = read(w.file, w.password);
        ASSERT_EQ(r.result, ECPKI_OK) << ecpki_result_text(r.result);
        EXPECT_EQ(r.key, p.key_der);
        EXPECT_EQ(r.cert, p.user_der);
        if (w.iterations != 0) {
            EXPECT_EQ(r.contents.key.iterations, w.iterations);
            EXPECT_EQ(r.contents.mac_iterations, w.iterations);
        }
        EXPECT_EQ(read(w.file, "not the password").result, ECPKI_E_P12_PASSWORD);
    }
}

// ---- a key shrouded inside an encrypted safe

// A safe encrypted with PBES2 (PBKDF2-HMAC-SHA1 at the cap, AES-256-CBC)
// around the certificate and the key shrouded at `key_count`, and an
// HMAC-SHA1 MAC at the cap. The MAC key and the safe's key and IV depend
// on password, salt and count only, so they are derived once.
class P12BudgetNested : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const Bytes salt = hex("0102030405060708");
        mac_key_ = new Bytes(mac_key("SHA1", 20, "pw", salt, kCap));
        // openssl enc derives key and IV from PBKDF2 as one output: its first
        // 32 bytes are the key a PBES2 reader derives, the IV goes in the file.
        std::string out;
        ASSERT_EQ(run(openssl() + " enc -aes-256-cbc -pbkdf2 -md sha1 -iter " + std::to_string(kCap) +
                          " -S 0102030405060708 -pass pass:pw -P",
                      &out),
                  0);
        const size_t key_at = out.find("key="), iv_at = out.find("iv =");
        ASSERT_TRUE(key_at != std::string::npos && iv_at != std::string::npos) << out;
        safe_key_ = new Bytes(hex(out.substr(key_at + 4, 64)));
        safe_iv_ = new Bytes(hex(out.substr(iv_at + 4, 32)));
    }
    static void TearDownTestSuite() {
        delete mac_key_;
        delete safe_key_;
        delete safe_iv_;
    }

    static Bytes file(const Pki& p, uint32_t key_count) {
        const std::string epki = temp_path("nested-key.der");
        sh(openssl() + " pkcs8 -topk8 -in " + p.key_pem + " -v2 aes-256-cbc -v2prf hmacWithSHA1 -iter " +
           std::to_string(key_count) + " -passout pass:pw -outform DER -out " + epki);
        const Bytes plain = encode_der(seq({cert_bag(p.user_der), shrouded_bag(parse_der(read_file(epki)))}));
        Bytes cipher(plain.size() + 16);
        int n = 0, tail = 0;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, safe_key_->data(), safe_iv_->data()), 1);
        EXPECT_EQ(EVP_EncryptUpdate(ctx, cipher.data(), &n, plain.data(), static_cast<int>(plain.size())), 1);
        EXPECT_EQ(EVP_EncryptFinal_ex(ctx, cipher.data() + n, &tail), 1);
        EVP_CIPHER_CTX_free(ctx);
        cipher.resize(static_cast<size_t>(n + tail));
        const Bytes salt = hex("0102030405060708");
        const DerNode auth_safe = seq({encrypted_safe(pbes2(kHmacSha1, kCap, salt, *safe_iv_), cipher)});
        return pfx(auth_safe, kSha1, "SHA1", *mac_key_, salt, kCap);
    }

    static Bytes* mac_key_;
    static Bytes* safe_key_;
    static Bytes* safe_iv_;
};
Bytes* P12BudgetNested::mac_key_ = nullptr;
Bytes* P12BudgetNested::safe_key_ = nullptr;
Bytes* P12BudgetNested::safe_iv_ = nullptr;

TEST_F(P12BudgetNested, AHiddenKeyIsHeldToWhatIsLeft) {
    const Pki& p = pki("P-256");
    // MAC and safe, about five derivations' worth at the cap, leave about
    // three: a key at 2048 fits, one needing four (PBKDF2-HMAC-SHA1 hashes
    // twice per iteration and derives two blocks for AES-256) does not.
    const Read fits = read(file(p, 2048), "pw");
    ASSERT_EQ(fits.result, ECPKI_OK) << ecpki_result_text(fits.result);
    EXPECT_EQ(fits.key, p.key_der);
    EXPECT_STREQ(fits.contents.cert.protection, "PBES2 (PBKDF2 HMAC-SHA1, AES-256-CBC)");

    const Read hidden = read(file(p, kCap), "pw");
    EXPECT_EQ(hidden.result, ECPKI_E_P12_WORK) << ecpki_result_text(hidden.result);
    EXPECT_TRUE(hidden.untouched);
}

}  // namespace
