// SPDX-License-Identifier: Apache-2.0
// The modern PKCS#12 writer: for every combination of its options, the
// openssl tool opens the file without -legacy, names PBES2 with
// PBKDF2-HMAC-SHA256 and AES-256-CBC and an HMAC-SHA256 MAC, and gives back
// the key, the certificates and the attributes; the reader reads it back.
// Then the refusals and the file's mode and replacement.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ecpki_ext.h"
#include "p12_fixtures.h"
#include "test_util.h"

using namespace ecpki::test;
using namespace ecpki::test::p12;

namespace {

// Checks a PKCS#12 writer against two judges, the openssl command line and the library's own
// reader. combinations() supplies the rows of the first test, which writes a file for each row,
// checks its mode, has openssl dump it several ways and then reads it back. count_of searches
// openssl's printed text and pem_certs turns its PEM output into DER for exact comparison. The
// later tests cover names, randomness, refusals and buffer sizes through the in-memory writer, and
// the last one returns to files. Keys and certificates come from pki(), looked up by curve name.
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Every certificate of a PEM text, in order, through the companion
// library's PEM reader.
std::vector<Bytes> pem_certs(const std::string& pem) {
    // The reader moves offset past each certificate it returns, so the loop walks the text without
    // cutting it up. Any result but ECPKI_OK ends the walk, whether the text is used up or a block
    // does not parse. Callers therefore compare the number or the whole list of certificates, not
    // just the first.
    std::vector<Bytes> out;
    size_t offset = 0, len = 0;
    Bytes der(8192);
    while (ecpki_pem_read_cert(pem.data(), pem.size(), &offset, der.data(), der.size(), &len) == ECPKI_OK)
        out.emplace_back(der.begin(), der.begin() + static_cast<long>(len));
    return out;
}

// One row of the first test. The zero in the two counts is handed to the writer as it is, and the
// test works out for itself which number the file must then show.
struct Combination {
    std::string curve;
    const char* name;  // null: no friendlyName
    bool key_id;
    size_t chain;
    uint32_t iterations, mac_iterations;  // 0: the default
    const char* password;
};

// Only curve, name, key id and chain length are crossed, which gives 2 * 3 * 2 * 3 = 36 rows.
// Iteration counts and passwords rotate along with the row number and add no rows. The returned
// name and password pointers stay valid because they point at string literals, not into the local
// arrays.
std::vector<Combination> combinations() {
    const char* names[] = {nullptr, "device key", "Schlüssel 鍵"};
    const char* passwords[] = {"p12-write", "pässwörd 密码", ""};
    const uint32_t counts[][2] = {{0, 0}, {1, 1}, {5000, 3000}};
    std::vector<Combination> all;
    int n = 0;
    for (const char* curve : {"SM2", "P-256"})
        for (const char* name : names)
            for (bool key_id : {true, false})
                for (size_t chain : {0, 1, 3}) {
                    // The chain loop is innermost and has three values like counts, so the two
                    // move in step: chain 0 takes the defaults, chain 1 takes 1 and 1, chain 3
                    // takes 5000 and 3000. The password changes every third row. Row 7, for
                    // example, has "device key", a key id and chain 1, and takes counts[1] and
                    // passwords[2], the empty one.
                    const auto& c = counts[n % 3];
                    all.push_back({curve, name, key_id, chain, c[0], c[1], passwords[(n / 3) % 3]});
                    ++n;
                }
    return all;
}

// ASSERT failures leave the whole test, so the rows after a failing one are not run; EXPECT
// failures let the row go on. The trace text names the row in either case.
TEST(P12Write, OpensslOpensEveryCombinationWithoutLegacyAndTheReaderReadsItBack) {
    for (const Combination& c : combinations()) {
        const Pki& p = pki(c.curve);
        SCOPED_TRACE(c.curve + " name " + (c.name ? c.name : "-") + " id " + std::to_string(c.key_id) + " chain " +
                     std::to_string(c.chain) + " iter " + std::to_string(c.iterations) + " password '" + c.password +
                     "'");
        // The writer takes the chain as parallel arrays of pointers and lengths. The pointers lead
        // into p.ca_der, which p keeps alive through the call, and for chain 0 both vectors are
        // empty and the count says so.
        std::vector<const unsigned char*> chain;
        std::vector<size_t> lens;
        for (size_t i = 0; i < c.chain; ++i) {
            chain.push_back(p.ca_der[i].data());
            lens.push_back(p.ca_der[i].size());
        }
        // The last field is a switch that turns the key id off, hence the inverted test: a zeroed
        // options struct writes one.
        ecpki_p12_write_options options{c.iterations, c.mac_iterations, c.name, c.key_id ? 0 : 1};
        const std::string path = temp_path("modern.p12");
        ASSERT_EQ(ecpki_p12_write_file(path.c_str(), p.key_der.data(), p.key_der.size(), p.user_der.data(),
                                       p.user_der.size(), chain.data(), lens.data(), c.chain, c.password, &options),
                  ECPKI_OK);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The file holds a private key, so group and others get no access at all.
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // Zero asks for the default, which has to come out as 2048 for both counts.
        const uint32_t iter = c.iterations ? c.iterations : 2048, mac_iter = c.mac_iterations ? c.mac_iterations : 2048;
        // For the empty password this still passes "pass:", which openssl takes as an empty
        // password instead of prompting for one.
        const std::string pass = " -passin " + q(std::string("pass:") + c.password);
        std::string info, pem;
        // openssl prints the -info lines on stderr, so 2>&1 brings them into info, while -out
        // /dev/null drops the key and certificates.
        ASSERT_EQ(run(openssl() + " pkcs12 -in " + path + pass + " -info -nodes -out /dev/null 2>&1", &info), 0)
            << info;
        // Two encrypted parts are expected however long the chain is: one holding all the
        // certificates and one holding the key. The text after the number matters, since ", PRF"
        // keeps "Iteration 1" from matching a longer count.
        EXPECT_EQ(count_of(info, "PBES2, PBKDF2, AES-256-CBC, Iteration " + std::to_string(iter) +
                                     ", PRF hmacWithSHA256"),
                  2)
            << info;
        EXPECT_EQ(count_of(info, "MAC: sha256, Iteration " + std::to_string(mac_iter)), 1) << info;
        EXPECT_EQ(count_of(info, "legacy"), 0) << info;

        // What openssl takes out: the key, the certificates in order, the attributes.
        ASSERT_EQ(run(openssl() + " pkcs12 -in " + path + pass + " -nodes", &pem), 0);
        // The key's own certificate comes on top of the chain, so chain 3 gives four.
        EXPECT_EQ(pem_certs(pem).size(), 1 + c.chain);
        std::string key_der;
        const std::string key_out = temp_path("key.der");
        // openssl ec turns the PKCS#8 key that pkcs12 prints back into a plain EC private key in
        // DER, the form the writer was given, so the bytes can be compared directly. The status is
        // that of the last command in the pipe, and ec fails when it gets no key to read.
        ASSERT_EQ(run(openssl() + " pkcs12 -in " + path + pass + " -nocerts -nodes | " + openssl() +
                      " ec -outform DER -out " + key_out + " 2>/dev/null"),
                  0);
        EXPECT_EQ(read_file(key_out), p.key_der);
        // openssl tells the key's certificate from the CA certificates by
        // its localKeyID; without one, all come out as CA certificates.
        std::string user, cas;
        ASSERT_EQ(run(openssl() + " pkcs12 -in " + path + pass + " -nokeys -clcerts", &user), 0);
        ASSERT_EQ(run(openssl() + " pkcs12 -in " + path + pass + " -nokeys -cacerts", &cas), 0);
        std::vector<Bytes> want_ca(p.ca_der.begin(), p.ca_der.begin() + static_cast<long>(c.chain));
        // Without a key id the user certificate moves to the -cacerts output. It goes in front of
        // want_ca because the file stores it before the chain, and the comparison covers order as
        // well.
        if (c.key_id) {
            ASSERT_EQ(pem_certs(user).size(), 1u);
            EXPECT_EQ(pem_certs(user)[0], p.user_der);
        } else {
            EXPECT_TRUE(pem_certs(user).empty());
            want_ca.insert(want_ca.begin(), p.user_der);
        }
        EXPECT_EQ(pem_certs(cas), want_ca);
        // The key and its own certificate carry the attribute and the chain does not, so the count
        // stays 2 even with three CA certificates. The friendlyName count below follows the same
        // rule.
        EXPECT_EQ(count_of(pem, "localKeyID:"), c.key_id ? 2 : 0);
        // openssl 3.0 prints a friendlyName's characters beyond Latin-1 as
        // their low bytes, so the text is compared for ASCII names only.
        EXPECT_EQ(count_of(pem, "friendlyName:"), c.name ? 2 : 0);
        // The newline in the searched text pins the end of the name, so a longer name would not
        // match.
        if (c.name != nullptr && std::string(c.name) == "device key")
            EXPECT_EQ(count_of(pem, "friendlyName: device key\n"), 2) << pem;

        // And the reader.
        Bytes area(16384);
        size_t len = 0;
        ecpki_p12_contents got;
        ASSERT_EQ(ecpki_p12_read_file(path.c_str(), c.password, area.data(), area.size(), &len, &got), ECPKI_OK);
        EXPECT_EQ(Bytes(got.key.der, got.key.der + got.key.der_len), p.key_der);
        // Unlike openssl's -clcerts, the reader has to tell the key's certificate from the chain
        // even in the rows that have no key id.
        EXPECT_EQ(Bytes(got.cert.der, got.cert.der + got.cert.der_len), p.user_der);
        ASSERT_EQ(got.chain_count, c.chain);
        for (size_t i = 0; i < c.chain; ++i)
            EXPECT_EQ(Bytes(got.chain[i].der, got.chain[i].der + got.chain[i].der_len), p.ca_der[i]);
        EXPECT_STREQ(got.key.protection, "PBES2 (PBKDF2 HMAC-SHA256, AES-256-CBC)");
        EXPECT_EQ(got.key.iterations, iter);
        EXPECT_STREQ(got.mac, "HMAC-SHA256");
        EXPECT_EQ(got.mac_iterations, mac_iter);
        if (c.name != nullptr) EXPECT_STREQ(got.cert.friendly_name, c.name);
        EXPECT_EQ(got.key.local_key_id != nullptr, c.key_id);
        // The key id is the SHA-1 of the certificate's DER, hence the fixed 20 bytes.
        if (c.key_id) EXPECT_EQ(Bytes(got.key.local_key_id, got.key.local_key_id + 20), sha1_of(p.user_der));
    }
}

// Names beyond the BMP need UTF-16 surrogates, which the reader turns back
// into the same UTF-8.
TEST(P12Write, NamesBeyondTheBmpRoundTrip) {
    const Pki& p = pki("P-256");
    // U+1F511 shows the work: less 0x10000 it is 0xF511, which splits into the surrogates D83D and
    // DD11, and the reader has to join them into one four-byte UTF-8 character. One iteration for
    // each count is enough, as only the name matters here.
    ecpki_p12_write_options options{1, 1, "Schlüssel 🔑 𝄞", 0};
    size_t len = 0;
    Bytes file(8192);
    ASSERT_EQ(ecpki_p12_write(p.key_der.data(), p.key_der.size(), p.user_der.data(), p.user_der.size(), nullptr,
                              nullptr, 0, "pw", &options, file.data(), file.size(), &len),
              ECPKI_OK);
    file.resize(len);
    Bytes area(2 * len + 64);
    ecpki_p12_contents got;
    ASSERT_EQ(ecpki_p12_read(file.data(), file.size(), "pw", area.data(), area.size(), &len, &got), ECPKI_OK);
    EXPECT_STREQ(got.key.friendly_name, "Schlüssel 🔑 𝄞");
    EXPECT_STREQ(got.cert.friendly_name, "Schlüssel 🔑 𝄞");
}

TEST(P12Write, FreshSaltsAndIvsEveryTime) {
    const Pki& p = pki("SM2");
    Bytes a(8192), b(8192);
    size_t la = 0, lb = 0;
    ASSERT_EQ(ecpki_p12_write(p.key_der.data(), p.key_der.size(), p.user_der.data(), p.user_der.size(), nullptr,
                              nullptr, 0, "pw", nullptr, a.data(), a.size(), &la),
              ECPKI_OK);
    ASSERT_EQ(ecpki_p12_write(p.key_der.data(), p.key_der.size(), p.user_der.data(), p.user_der.size(), nullptr,
                              nullptr, 0, "pw", nullptr, b.data(), b.size(), &lb),
              ECPKI_OK);
    // The loop below indexes both buffers up to la, so the lengths have to agree first. They do
    // because salts and IVs have fixed sizes.
    ASSERT_EQ(la, lb);
    // The same layout; fixed salts or IVs would give the same bytes, fresh
    // ones change every ciphertext byte and the MAC.
    size_t differing = 0;
    for (size_t i = 0; i < la; ++i) differing += a[i] != b[i];
    // Half is a loose bound on purpose: the DER framing and identifiers are the same in both
    // files, and a random byte still matches one time in 256.
    EXPECT_GT(differing, la / 2);
}

TEST(P12Write, Refusals) {
    const Pki& sm2 = pki("SM2");
    const Pki& p256 = pki("P-256");
    const Bytes& key = sm2.key_der;
    const Bytes& cert = sm2.user_der;
    // Runs one write into a guarded buffer and also checks that a refusal leaves the buffer as it
    // was. A chain is made by repeating one CA certificate, which is enough to reach the count
    // limit because the writer accepts duplicates.
    auto write = [&](const Bytes& k, const Bytes& c, const char* password, const ecpki_p12_write_options* o,
                     size_t chain_count = 0) {
        std::vector<const unsigned char*> chain(chain_count, sm2.ca_der[0].data());
        std::vector<size_t> lens(chain_count, sm2.ca_der[0].size());
        Guarded out(16384 * 2);
        size_t len = 3;
        const int r = ecpki_p12_write(k.data(), k.size(), c.data(), c.size(), chain.data(), lens.data(), chain_count,
                                      password, o, out.data(), out.size(), &len);
        if (r != ECPKI_OK) EXPECT_TRUE(out.untouched()) << r;
        return r;
    };
    // Each half is valid by itself; the pair is refused because the certificate's public key is
    // not the one of the private key.
    EXPECT_EQ(write(key, p256.user_der, "pw", nullptr), ECPKI_E_P12_KEY_MISMATCH);
    EXPECT_EQ(write(p256.key_der, cert, "pw", nullptr), ECPKI_E_P12_KEY_MISMATCH);
    // Dropping the last byte leaves the outer DER length larger than the data.
    EXPECT_EQ(write(Bytes(key.begin(), key.end() - 1), cert, "pw", nullptr), ECPKI_E_MALFORMED);
    EXPECT_EQ(write(key, Bytes(cert.begin(), cert.end() - 1), "pw", nullptr), ECPKI_E_MALFORMED);
    // C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte.
    EXPECT_EQ(write(key, cert, "\xC3\x28", nullptr), ECPKI_E_UTF8);
    ecpki_p12_write_options o{};
    // A tab is valid UTF-8, yet control characters in a name get the same code. The next name
    // stops after two bytes of a three-byte sequence.
    o.friendly_name = "tab\there";
    EXPECT_EQ(write(key, cert, "pw", &o), ECPKI_E_UTF8);
    o.friendly_name = "\xE2\x82";
    EXPECT_EQ(write(key, cert, "pw", &o), ECPKI_E_UTF8);
    // Clearing the struct drops the bad name, so the iteration count is the only reason left to
    // refuse. The same is done before the MAC count.
    o = {};
    o.iterations = ECPKI_MAX_ITERATIONS + 1u;
    EXPECT_EQ(write(key, cert, "pw", &o), ECPKI_E_P12_ITERATIONS);
    o = {};
    o.mac_iterations = ECPKI_MAX_ITERATIONS + 1u;
    EXPECT_EQ(write(key, cert, "pw", &o), ECPKI_E_P12_ITERATIONS);
    // The limit includes the user certificate: ECPKI_P12_MAX_CERTS in the chain makes one too
    // many, and one fewer fills it exactly.
    EXPECT_EQ(write(key, cert, "pw", nullptr, ECPKI_P12_MAX_CERTS), ECPKI_E_P12_LIMIT);
    EXPECT_EQ(write(key, cert, "pw", nullptr, ECPKI_P12_MAX_CERTS - 1), ECPKI_OK);
    EXPECT_EQ(write(key, cert, std::string(256, 'x').c_str(), nullptr), ECPKI_E_ARGUMENT);
    // A null password is an argument error, while the empty string is a password like any other,
    // as the rows of the first test show.
    EXPECT_EQ(write(key, cert, nullptr, nullptr), ECPKI_E_ARGUMENT);

    // The size alone, one byte short, exactly enough.
    size_t need = 0, len = 0;
    // With no buffer the call still reports the size needed, together with ECPKI_E_ROOM. That size
    // holds for later calls with the same input, although their salts differ.
    ASSERT_EQ(ecpki_p12_write(key.data(), key.size(), cert.data(), cert.size(), nullptr, nullptr, 0, "pw", nullptr,
                              nullptr, 0, &need),
              ECPKI_E_ROOM);
    Guarded short_out(need - 1), exact(need);
    EXPECT_EQ(ecpki_p12_write(key.data(), key.size(), cert.data(), cert.size(), nullptr, nullptr, 0, "pw", nullptr,
                              short_out.data(), need - 1, &len),
              ECPKI_E_ROOM);
    // A buffer that is too short reports the full size again, so a caller can grow it and retry.
    EXPECT_EQ(len, need);
    EXPECT_TRUE(short_out.untouched() && short_out.guards_intact());
    EXPECT_EQ(ecpki_p12_write(key.data(), key.size(), cert.data(), cert.size(), nullptr, nullptr, 0, "pw", nullptr,
                              exact.data(), need, &len),
              ECPKI_OK);
    EXPECT_TRUE(exact.guards_intact());
    EXPECT_EQ(ecpki_p12_write(nullptr, 0, cert.data(), cert.size(), nullptr, nullptr, 0, "pw", nullptr, exact.data(),
                              need, &len),
              ECPKI_E_ARGUMENT);
    // A count of 2 with null arrays must be refused before any element is looked at.
    EXPECT_EQ(ecpki_p12_write(key.data(), key.size(), cert.data(), cert.size(), nullptr, nullptr, 2, "pw", nullptr,
                              exact.data(), need, &len),
              ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_p12_write(key.data(), key.size(), cert.data(), cert.size(), nullptr, nullptr, 0, "pw", nullptr,
                              exact.data(), need, nullptr),
              ECPKI_E_ARGUMENT);
}

// A file that cannot be written leaves what was there; a written one
// replaces it whole.
TEST(P12Write, FileReplacedWholeOrNotAtAll) {
    const Pki& p = pki("SM2");
    const std::string path = temp_path("replace.p12");
    write_file(path, Bytes{'o', 'l', 'd'});
    // The directory does not exist, so no file can be created there.
    EXPECT_EQ(ecpki_p12_write_file((path + ".missing-dir/x.p12").c_str(), p.key_der.data(), p.key_der.size(),
                                   p.user_der.data(), p.user_der.size(), nullptr, nullptr, 0, "pw", nullptr),
              ECPKI_E_P12_FILE);
    // This call names the existing file, so the argument has to be refused before the file is
    // opened or truncated. The read below would show the damage.
    EXPECT_EQ(ecpki_p12_write_file(path.c_str(), p.key_der.data(), p.key_der.size(), p.user_der.data(), p.user_der.size(),
                                   nullptr, nullptr, 0, nullptr, nullptr),
              ECPKI_E_ARGUMENT);
    EXPECT_EQ(read_file(path), (Bytes{'o', 'l', 'd'}));
    ASSERT_EQ(ecpki_p12_write_file(path.c_str(), p.key_der.data(), p.key_der.size(), p.user_der.data(),
                                   p.user_der.size(), nullptr, nullptr, 0, "pw", nullptr),
              ECPKI_OK);
    Bytes area(8192);
    size_t len = 0;
    ecpki_p12_contents got;
    // Reading with the password proves that a complete PKCS#12 file now stands where the three old
    // bytes were.
    EXPECT_EQ(ecpki_p12_read_file(path.c_str(), "pw", area.data(), area.size(), &len, &got), ECPKI_OK);
}

}  // namespace
