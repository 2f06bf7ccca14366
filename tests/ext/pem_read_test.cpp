// SPDX-License-Identifier: Apache-2.0
// PEM reading: what the core's Write_Cert_Key_Pem and the openssl tool
// write comes back byte for byte, bundles are read in turn, and damaged,
// truncated, oversized and foreign texts are refused with their own results,
// nothing written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_fixtures.h"
#include "ecpki_ext.h"

namespace {

using namespace ecpki::test;
using namespace ecpki::test::ext;

enum class What { Cert, Key, PublicKey };

struct Read {
    int rc = 0;
    Bytes out;
    size_t offset = 0;
    int curve = -1;
};

// Reads from an exact-size copy of the text, into guarded room; on failure
// asserts that neither the room nor the offset was touched.
Read read(What what, const std::string& pem, size_t offset = 0, size_t room = ECPKI_PEM_MAX_DER) {
    const Bytes copy(pem.begin(), pem.end());
    const char* text = copy.empty() ? nullptr : reinterpret_cast<const char*>(copy.data());
    Guarded out(room);
    Read r;
    r.offset = offset;
    size_t len = 0;
    switch (what) {
        case What::Cert: r.rc = ecpki_pem_read_cert(text, copy.size(), &r.offset, out.data(), room, &len); break;
        case What::Key:
            r.rc = ecpki_pem_read_ec_key(text, copy.size(), &r.offset, out.data(), room, &len, &r.curve);
            break;
        case What::PublicKey:
            r.rc = ecpki_pem_read_public_key(text, copy.size(), &r.offset, out.data(), room, &len, &r.curve);
            break;
    }
    EXPECT_TRUE(out.guards_intact());
    if (r.rc == ECPKI_OK) {
        EXPECT_LE(len, room);
        r.out.assign(out.data(), out.data() + len);
    } else {
        EXPECT_TRUE(out.untouched()) << r.rc;
        EXPECT_EQ(r.offset, offset);
        EXPECT_EQ(r.curve, -1);
    }
    return r;
}

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// PEM of DER bytes, in lines of `width` characters with `eol` after each.
std::string pem_of(const std::string& label, const Bytes& der, size_t width = 64, const std::string& eol = "\n") {
    int32_t n = 0;
    EncodeBase64(der.data(), static_cast<int32_t>(der.size()), nullptr, &n);
    std::string b64(static_cast<size_t>(n), '\0');
    EncodeBase64(der.data(), static_cast<int32_t>(der.size()), b64.data(), &n);
    std::string out = "-----BEGIN " + label + "-----" + eol;
    for (size_t i = 0; i < b64.size(); i += width) out += b64.substr(i, width) + eol;
    return out + "-----END " + label + "-----" + eol;
}

std::string run_out(const std::string& command) {
    std::string out;
    EXPECT_EQ(run(command, &out), 0) << command;
    return out;
}

std::string file_text(const std::string& path) { return as_text(read_file(path)); }

// Where the text goes on after its first END line and that line's end.
size_t after_end_line(const std::string& t) {
    const size_t eol = t.find_first_of("\r\n", t.find("-----END"));
    if (eol == std::string::npos) return t.size();
    return eol + (t.compare(eol, 2, "\r\n") == 0 ? 2 : 1);
}

TEST(PemRead, RoundTripsWhatTheCoreWrites) {
    for (int selector : {0, 1}) {
        SCOPED_TRACE(selector);
        CorePki pki(selector);
        const Made cert = pki.ca({});
        const CoreKey key = core_key(selector);
        const std::string path = temp_path("core.pem");
        ASSERT_EQ(Write_Cert_Key_Pem(path.c_str(), cert.der.data(), static_cast<uint32_t>(cert.der.size()),
                                     key.der.data(), static_cast<uint32_t>(key.der.size())),
                  0);
        const std::string text = file_text(path);

        const Read c = read(What::Cert, text);
        ASSERT_EQ(c.rc, ECPKI_OK);
        EXPECT_EQ(c.out, cert.der);
        EXPECT_EQ(text.substr(c.offset, 11), "-----BEGIN ");  // just past the END line
        EXPECT_EQ(read(What::Cert, text, c.offset).rc, ECPKI_E_PEM_OTHER_KIND);
        const Read k = read(What::Key, text);  // skips the certificate block
        ASSERT_EQ(k.rc, ECPKI_OK);
        EXPECT_EQ(k.out, key.der);
        EXPECT_EQ(k.curve, selector);
        EXPECT_EQ(k.offset, text.size());
        EXPECT_EQ(read(What::PublicKey, text).rc, ECPKI_E_PEM_OTHER_KIND);

        // The same from the file, the offset counting its bytes.
        Bytes out(2000);
        size_t len = 0, offset = 0;
        int curve = -1;
        ASSERT_EQ(ecpki_pem_file_read_cert(path.c_str(), &offset, out.data(), out.size(), &len), ECPKI_OK);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + len), cert.der);
        EXPECT_EQ(offset, c.offset);
        ASSERT_EQ(ecpki_pem_file_read_ec_key(path.c_str(), &offset, out.data(), out.size(), &len, &curve), ECPKI_OK);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + len), key.der);
        EXPECT_EQ(offset, text.size());
        EXPECT_EQ(ecpki_pem_file_read_ec_key(path.c_str(), &offset, out.data(), out.size(), &len, &curve),
                  ECPKI_E_PEM_NO_BLOCK);
    }
}

TEST(PemRead, ReadsWhatOpensslWritesForSm2) {
    const std::string o = openssl(), dir = temp_path("openssl_pem");
    mkdir(dir.c_str(), 0700);
    const auto f = [&](const char* name) { return dir + "/" + name; };
    ASSERT_EQ(run(o + " genpkey -algorithm SM2 -out " + f("pkcs8.pem")), 0);
    ASSERT_EQ(run(o + " ec -in " + f("pkcs8.pem") + " -out " + f("ec.pem") + " 2>/dev/null"), 0);
    ASSERT_EQ(run(o + " ec -in " + f("pkcs8.pem") + " -outform DER -out " + f("ec.der") + " 2>/dev/null"), 0);
    ASSERT_EQ(run(o + " pkey -in " + f("pkcs8.pem") + " -pubout -out " + f("pub.pem")), 0);
    ASSERT_EQ(run(o + " req -x509 -new -sm3 -key " + f("pkcs8.pem") + " -subj /CN=openssl -set_serial 0x1001" +
                  " -sigopt hexdistid:1001 -days 30 -out " + f("cert.pem")),
              0);
    ASSERT_EQ(run(o + " x509 -in " + f("cert.pem") + " -outform DER -out " + f("cert.der")), 0);
    const Bytes key = read_file(f("ec.der")), cert = read_file(f("cert.der"));
    ASSERT_EQ(key.size(), 121u);  // the core's form, as `openssl ec` writes it in DER

    for (const char* file : {"pkcs8.pem", "ec.pem"}) {
        SCOPED_TRACE(file);
        const Read k = read(What::Key, file_text(f(file)));
        ASSERT_EQ(k.rc, ECPKI_OK);
        EXPECT_EQ(k.out, key);
        EXPECT_EQ(k.curve, 0);
    }
    EXPECT_EQ(file_text(f("ec.pem")).rfind("-----BEGIN SM2 PRIVATE KEY-----", 0), 0u);
    const Read pub = read(What::PublicKey, file_text(f("pub.pem")));
    ASSERT_EQ(pub.rc, ECPKI_OK);
    EXPECT_EQ(pub.out, Bytes(key.begin() + 57, key.end()));
    const Read c = read(What::Cert, file_text(f("cert.pem")));
    ASSERT_EQ(c.rc, ECPKI_OK);
    EXPECT_EQ(c.out, cert);
    // The core takes the key read from PKCS#8 for the certificate's.
    EXPECT_EQ(check_key(cert.data(), static_cast<uint32_t>(cert.size()), key.data(), 121), 0);
    EXPECT_EQ(ZEL_Match_Pub_Pri_key(cert.data(), static_cast<uint32_t>(cert.size()), key.data(), 121, 0), 1);
}

// The writer gives what openssl writes for the same DER, byte for byte, at
// the size it says beforehand; a short room or a bad label writes nothing.
TEST(PemWrite, WritesWhatOpensslWritesAtTheSizeItSays) {
    const std::string o = openssl(), dir = temp_path("pem_write");
    mkdir(dir.c_str(), 0700);
    const auto f = [&](const std::string& name) { return dir + "/" + name; };
    ASSERT_EQ(run(o + " genpkey -algorithm SM2 -out " + f("k.pem")), 0);
    ASSERT_EQ(run(o + " req -x509 -new -sm3 -key " + f("k.pem") + " -subj /CN=pem -days 3 -out " + f("c.pem")), 0);
    ASSERT_EQ(run(o + " x509 -in " + f("c.pem") + " -outform DER -out " + f("c.der")), 0);
    const Bytes cert = read_file(f("c.der"));
    // Lengths around a line's 48 bytes and the Base64 padding.
    for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{47}, size_t{48}, size_t{49}, size_t{96}, cert.size()}) {
        SCOPED_TRACE(n);
        const Bytes der(cert.begin(), cert.begin() + static_cast<std::ptrdiff_t>(std::min(n, cert.size())));
        write_file(f("in.der"), der);
        // openssl's generic PEM writer, under the same label.
        ASSERT_EQ(run(o + " base64 -e -in " + f("in.der") + " -out " + f("b64") + " && { echo '-----BEGIN CERTIFICATE-----';"
                      " cat " + f("b64") + "; echo '-----END CERTIFICATE-----'; } > " + f("theirs.pem")),
                  0);
        const std::string theirs = file_text(f("theirs.pem"));
        size_t need = 0;
        ASSERT_EQ(ecpki_pem_write("CERTIFICATE", der.data(), der.size(), nullptr, 0, &need), ECPKI_E_ROOM);
        EXPECT_EQ(need, theirs.size());
        std::string ours(need + 1, '#');
        size_t len = 0;
        EXPECT_EQ(ecpki_pem_write("CERTIFICATE", der.data(), der.size(), ours.data(), need - 1, &len), ECPKI_E_ROOM);
        EXPECT_EQ(ours, std::string(need + 1, '#'));
        ASSERT_EQ(ecpki_pem_write("CERTIFICATE", der.data(), der.size(), ours.data(), ours.size(), &len), ECPKI_OK);
        EXPECT_EQ(len, need);
        EXPECT_EQ(ours.substr(0, len), theirs);
        EXPECT_EQ(ours[len], '#');
    }
    // What it writes reads back.
    size_t need = 0;
    ecpki_pem_write("CERTIFICATE", cert.data(), cert.size(), nullptr, 0, &need);
    std::string text(need, '\0');
    ASSERT_EQ(ecpki_pem_write("CERTIFICATE", cert.data(), cert.size(), text.data(), need, &need), ECPKI_OK);
    EXPECT_EQ(read(What::Cert, text).out, cert);
    char room[256];
    for (const char* label : {"", "-X", "X-", " X", "A  B", "A--B", "TAB\tHERE",
                              "A LABEL LONGER THAN SIXTY-FOUR CHARACTERS IS NOT ONE THAT RFC 7468 WRITES"}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(ecpki_pem_write(label, cert.data(), 8, room, sizeof room, &need), ECPKI_E_ARGUMENT);
    }
    EXPECT_EQ(ecpki_pem_write("X", cert.data(), 0, room, sizeof room, &need), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_pem_write(nullptr, cert.data(), 8, room, sizeof room, &need), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_pem_write("X", cert.data(), 8, room, sizeof room, nullptr), ECPKI_E_ARGUMENT);
}

TEST(PemRead, RefusesKeysItCannotGiveBack) {
    const std::string o = openssl(), dir = temp_path("openssl_keys");
    mkdir(dir.c_str(), 0700);
    const auto f = [&](const std::string& name) { return dir + "/" + name; };
    ASSERT_EQ(run(o + " genpkey -algorithm SM2 -out " + f("k.pem")), 0);
    struct KeyCase {
        const char* what;
        std::string command;  // writes the file "out.pem"
        What reader;
        int expected;
    } cases[] = {
        {"EC key without its public key", o + " ec -in " + f("k.pem") + " -no_public -out " + f("out.pem"), What::Key,
         ECPKI_E_PEM_NO_PUBLIC_KEY},
        {"PKCS#8 without the public key",
         o + " ec -in " + f("k.pem") + " -no_public | " + o + " pkcs8 -topk8 -nocrypt -out " + f("out.pem"),
         What::Key, ECPKI_E_PEM_NO_PUBLIC_KEY},
        {"encrypted PKCS#8",
         o + " pkcs8 -topk8 -in " + f("k.pem") + " -v2 aes-128-cbc -passout pass:x -out " + f("out.pem"), What::Key,
         ECPKI_E_PEM_ENCRYPTED},
        {"legacy encrypted EC key", o + " ec -in " + f("k.pem") + " -aes128 -passout pass:x -out " + f("out.pem"),
         What::Key, ECPKI_E_PEM_ENCRYPTED},
        {"P-256 key", o + " genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + f("out.pem"), What::Key,
         ECPKI_E_PEM_OTHER_CURVE},
        {"P-256 public key",
         o + " genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 | " + o + " pkey -pubout -out " + f("out.pem"),
         What::PublicKey, ECPKI_E_PEM_OTHER_CURVE},
        {"explicit curve parameters",
         o + " genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -pkeyopt ec_param_enc:explicit -out " +
             f("out.pem"),
         What::Key, ECPKI_E_PEM_EXPLICIT_CURVE},
        {"compressed point", o + " ec -in " + f("k.pem") + " -conv_form compressed -out " + f("out.pem"), What::Key,
         ECPKI_E_PEM_UNSUPPORTED_KEY},
        {"compressed public key", o + " ec -in " + f("k.pem") + " -pubout -conv_form compressed -out " + f("out.pem"),
         What::PublicKey, ECPKI_E_PEM_UNSUPPORTED_KEY},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(run(c.command + " 2>/dev/null"), 0);
        EXPECT_EQ(read(c.reader, file_text(f("out.pem"))).rc, c.expected);
    }
}

TEST(PemRead, ReadsEachCertificateOfABundleInTurn) {
    OpensslPki pki;
    const Bytes a = pki.ca({}).der, b = pki.leaf({}).der;
    const CoreKey key = core_key(0);
    const std::string bundle = "Bag Attributes: first\n" + pem_of("CERTIFICATE", a) + "\nsubject=/CN=leaf\n" +
                               pem_of("EC PARAMETERS", hex("06 08 2A 81 1C CF 55 01 82 2D")) +
                               pem_of("CERTIFICATE", b) + pem_of("EC PRIVATE KEY", key.der) + "trailing text\n";
    std::vector<Bytes> got;
    size_t offset = 0;
    for (Read r; (r = read(What::Cert, bundle, offset)).rc == ECPKI_OK; offset = r.offset) got.push_back(r.out);
    EXPECT_EQ(got, (std::vector<Bytes>{a, b}));
    EXPECT_EQ(read(What::Cert, bundle, offset).rc, ECPKI_E_PEM_OTHER_KIND);  // only the key follows
    EXPECT_EQ(read(What::Key, bundle).out, key.der);

    const std::string path = temp_path("bundle.pem");
    write_file(path, Bytes(bundle.begin(), bundle.end()));
    Bytes out(2000);
    size_t len = 0;
    offset = 0;
    for (const Bytes& expected : {a, b}) {
        ASSERT_EQ(ecpki_pem_file_read_cert(path.c_str(), &offset, out.data(), out.size(), &len), ECPKI_OK);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + len), expected);
    }
    EXPECT_EQ(ecpki_pem_file_read_cert(path.c_str(), &offset, out.data(), out.size(), &len), ECPKI_E_PEM_OTHER_KIND);
}

// A bundle larger than the file reader's window, read by the walk and by
// the per-call reader at each offset, gives the same certificates in turn;
// the walk stops when asked, ends at a damaged block after those before it,
// and takes a DER file as its one certificate.
TEST(PemRead, WalksABundleFileOnce) {
    OpensslPki pki;
    const Bytes a = pki.ca({}).der, b = pki.leaf({}).der;
    const CoreKey key = core_key(0);
    std::string bundle;
    std::vector<Bytes> expected;
    for (int i = 0; i < 14; ++i) {
        const Bytes& c = i % 3 == 1 ? b : a;
        bundle += "subject: " + std::to_string(i) + "\n" + pem_of("CERTIFICATE", c, 64, i % 2 ? "\r\n" : "\n");
        if (i == 5) bundle += pem_of("EC PRIVATE KEY", key.der);
        expected.push_back(c);
    }
    ASSERT_GT(bundle.size(), 2 * 4096u);
    const std::string path = temp_path("walk.pem");
    write_file(path, Bytes(bundle.begin(), bundle.end()));

    struct Got {
        std::vector<Bytes> certs;
        size_t stop_after = 0;
    };
    const ecpki_cert_callback keep = [](void* ctx, const unsigned char* der, size_t len) {
        auto* got = static_cast<Got*>(ctx);
        got->certs.emplace_back(der, der + len);
        return got->certs.size() == got->stop_after ? 1 : 0;
    };
    Got got;
    size_t count = 0;
    ASSERT_EQ(ecpki_pem_file_each_cert(path.c_str(), keep, &got, &count), ECPKI_OK);
    EXPECT_EQ(count, expected.size());
    EXPECT_EQ(got.certs, expected);
    Bytes out(2000);
    size_t len = 0, offset = 0;
    for (const Bytes& e : expected) {
        ASSERT_EQ(ecpki_pem_file_read_cert(path.c_str(), &offset, out.data(), out.size(), &len), ECPKI_OK);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + len), e);
    }
    EXPECT_EQ(ecpki_pem_file_read_cert(path.c_str(), &offset, out.data(), out.size(), &len), ECPKI_E_PEM_NO_BLOCK);

    got = Got{{}, 3};
    EXPECT_EQ(ecpki_pem_file_each_cert(path.c_str(), keep, &got, &count), ECPKI_OK);
    EXPECT_EQ(count, 3u);

    // A character outside Base64 in the fourth certificate's body.
    std::string damaged = bundle;
    size_t at = 0;
    for (int i = 0; i < 4; ++i) at = damaged.find("-----BEGIN CERTIFICATE-----", at + 1);
    damaged[at + 40] = '!';
    write_file(path, Bytes(damaged.begin(), damaged.end()));
    got = Got{};
    EXPECT_EQ(ecpki_pem_file_each_cert(path.c_str(), keep, &got, &count), ECPKI_E_PEM_BAD_BASE64);
    EXPECT_EQ(count, 3u);

    const struct {
        std::string text;
        int rc;
        size_t count;
    } files[] = {{"", ECPKI_E_PEM_NO_BLOCK, 0},
                 {pem_of("EC PRIVATE KEY", key.der), ECPKI_E_PEM_OTHER_KIND, 0},
                 {std::string(b.begin(), b.end()), ECPKI_OK, 1}};
    for (const auto& f : files) {
        write_file(path, Bytes(f.text.begin(), f.text.end()));
        got = Got{};
        EXPECT_EQ(ecpki_pem_file_each_cert(path.c_str(), keep, &got, &count), f.rc);
        EXPECT_EQ(count, f.count);
        if (f.count == 1) EXPECT_EQ(got.certs, std::vector<Bytes>{b});
    }
    EXPECT_EQ(ecpki_pem_file_each_cert(ECPKI_TEST_TMP_DIR, keep, &got, &count), ECPKI_E_NOT_REGULAR_FILE);
    EXPECT_EQ(ecpki_pem_file_each_cert(path.c_str(), nullptr, &got, &count), ECPKI_E_ARGUMENT);
}

TEST(PemRead, AcceptsTheLayoutsOfRfc7468) {
    CorePki pki(0);
    const Bytes cert = pki.ca({}).der;
    const std::string canonical = pem_of("CERTIFICATE", cert);
    std::string spaced = canonical;
    spaced.insert(spaced.find('\n') + 10, "  \t ");
    const std::string layouts[] = {
        pem_of("CERTIFICATE", cert, 64, "\r\n"),
        pem_of("CERTIFICATE", cert, 64, "\r"),
        pem_of("CERTIFICATE", cert, 76),
        pem_of("CERTIFICATE", cert, 100000),
        pem_of("X509 CERTIFICATE", cert),
        "explanatory text\n-----not a boundary\n\n" + canonical + "text after\n",
        canonical.substr(0, canonical.size() - 1),  // no line end after END
        spaced,
        "-----BEGIN CERTIFICATE-----  \n" + canonical.substr(canonical.find('\n') + 1, std::string::npos),
        "-----BEGIN CERTIFICATE-----\n\n" + canonical.substr(canonical.find('\n') + 1, std::string::npos),
    };
    for (const std::string& t : layouts) {
        const Read r = read(What::Cert, t);
        EXPECT_EQ(r.rc, ECPKI_OK) << t;
        EXPECT_EQ(r.out, cert);
        EXPECT_EQ(r.offset, after_end_line(t)) << t;
    }
}

TEST(PemRead, TellsDamagedBlocksApart) {
    CorePki pki(0);
    const Bytes cert = pki.ca({}).der;
    const std::string good = pem_of("CERTIFICATE", cert);
    const std::string begin = "-----BEGIN CERTIFICATE-----\n", end = "-----END CERTIFICATE-----\n";
    const std::string body = good.substr(begin.size(), good.size() - begin.size() - end.size());
    const auto with_body = [&](const std::string& b) { return begin + b + end; };
    const auto b64_block = [&](const Bytes& der) { return pem_of("CERTIFICATE", der); };
    Bytes long_length = cert;  // the outer length in a longer form than it needs
    long_length.insert(long_length.begin() + 1, 0x82);
    long_length[2] = 0x00;

    struct TextCase {
        const char* what;
        std::string text;
        int expected;
    } cases[] = {
        {"empty text", "", ECPKI_E_PEM_NO_BLOCK},
        {"text only", "no armour here\n-----\n", ECPKI_E_PEM_NO_BLOCK},
        {"BEGIN not at a line start", " " + good, ECPKI_E_PEM_NO_BLOCK},
        {"a block of another kind", pem_of("PUBLIC KEY", cert), ECPKI_E_PEM_OTHER_KIND},
        {"no END line", begin + body, ECPKI_E_PEM_NO_END},
        {"END of another label", begin + body + "-----END X509 CRL-----\n", ECPKI_E_PEM_NO_END},
        {"another BEGIN first", begin + body + good, ECPKI_E_PEM_NO_END},
        {"text after the END boundary", begin + body + "-----END CERTIFICATE-----x\n", ECPKI_E_PEM_NO_END},
        {"a character outside Base64", with_body("*" + body), ECPKI_E_PEM_BAD_BASE64},
        {"padding in the middle", with_body("QQ==" + body), ECPKI_E_PEM_BAD_BASE64},
        {"a character missing", with_body(body.substr(1)), ECPKI_E_PEM_BAD_BASE64},
        {"padding missing", with_body("MAA\n"), ECPKI_E_PEM_BAD_BASE64},
        {"pad bits zero", with_body("MAA=\n"), ECPKI_OK},  // 30 00
        {"pad bits not zero", with_body("MAB=\n"), ECPKI_E_PEM_BAD_BASE64},
        {"pad bits not zero, two pad characters", with_body("MAABAB==\n"), ECPKI_E_PEM_BAD_BASE64},
        {"an empty body", with_body(""), ECPKI_E_PEM_BAD_BASE64},
        {"a header line", with_body("Comment: x\n" + body), ECPKI_E_PEM_BAD_BASE64},
        {"Proc-Type in a certificate", with_body("Proc-Type: 4,ENCRYPTED\n" + body), ECPKI_E_PEM_BAD_BASE64},
        {"not DER", b64_block(text("not DER at all")), ECPKI_E_PEM_BAD_DER},
        {"a byte after the certificate", b64_block(cat({cert, hex("00")})), ECPKI_E_PEM_BAD_DER},
        {"not a SEQUENCE", b64_block(tlv(0x04, cert)), ECPKI_E_PEM_BAD_DER},
        {"a length longer than it needs", b64_block(long_length), ECPKI_E_PEM_BAD_DER},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(What::Cert, c.text).rc, c.expected) << c.text;
    }
    // A changed length mostly breaks the structure; where the bytes happen
    // to stay well-formed DER (a BOOLEAN taking a byte of the OCTET STRING
    // after it), an independent parser must agree.
    size_t refused = 0;
    const std::vector<Variant> variants = hostile_length_variants(cert);
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        const Read r = read(What::Cert, b64_block(v.der));
        if (r.rc == ECPKI_OK) {
            EXPECT_TRUE(parses_as_der(v.der));
            EXPECT_EQ(r.out, v.der);
        } else {
            EXPECT_EQ(r.rc, ECPKI_E_PEM_BAD_DER);
            ++refused;
        }
    }
    EXPECT_GT(refused, variants.size() * 9 / 10);
    // A key block's body is read as strictly.
    EXPECT_EQ(read(What::Key, "-----BEGIN EC PRIVATE KEY-----\n*\n-----END EC PRIVATE KEY-----\n").rc,
              ECPKI_E_PEM_BAD_BASE64);
    EXPECT_EQ(read(What::Key, pem_of("EC PRIVATE KEY", cert)).rc, ECPKI_E_PEM_BAD_DER);
}

TEST(PemRead, RefusesBlocksOverItsLimits) {
    // One OCTET STRING filling a SEQUENCE of exactly n bytes.
    const auto sequence_of = [](size_t n) {
        return wrap(0x30, tlv(0x04, Bytes(n - 8, 0x41)));
    };
    const Bytes largest = sequence_of(ECPKI_PEM_MAX_DER);
    ASSERT_EQ(largest.size(), static_cast<size_t>(ECPKI_PEM_MAX_DER));
    EXPECT_EQ(read(What::Cert, pem_of("CERTIFICATE", largest)).out, largest);
    EXPECT_EQ(read(What::Cert, pem_of("CERTIFICATE", sequence_of(ECPKI_PEM_MAX_DER + 1))).rc, ECPKI_E_PEM_TOO_LARGE);
    EXPECT_EQ(read(What::Key, pem_of("PRIVATE KEY", sequence_of(ECPKI_PEM_MAX_KEY_DER + 1))).rc,
              ECPKI_E_PEM_TOO_LARGE);
    EXPECT_EQ(read(What::PublicKey, pem_of("PUBLIC KEY", sequence_of(ECPKI_PEM_MAX_KEY_DER + 1))).rc,
              ECPKI_E_PEM_TOO_LARGE);
    // Refused as soon as it is too large: no END line is looked for.
    EXPECT_EQ(read(What::Cert, "-----BEGIN CERTIFICATE-----\n" + std::string(4 << 20, 'A')).rc,
              ECPKI_E_PEM_TOO_LARGE);
}

// Every prefix of a certificate and key file: each block is read exactly
// when its END boundary is whole, refused otherwise with the result that
// says why.
TEST(PemRead, TruncatedAtEveryOffset) {
    CorePki pki(0);
    const Bytes cert = pki.ca({}).der;
    const CoreKey key = core_key(0);
    const std::string text = pem_of("CERTIFICATE", cert) + pem_of("EC PRIVATE KEY", key.der);
    const std::string cert_end = "-----END CERTIFICATE-----", key_end = "-----END EC PRIVATE KEY-----";
    const size_t cert_begin_line = text.find('\n') + 1, cert_done = text.find(cert_end) + cert_end.size();
    const size_t key_begin = text.find("-----BEGIN EC"), key_begin_line = text.find('\n', key_begin) + 1;
    const size_t key_done = text.find(key_end) + key_end.size();
    for (size_t n = 0; n <= text.size(); ++n) {
        SCOPED_TRACE(n);
        const std::string prefix = text.substr(0, n);
        const Read c = read(What::Cert, prefix);
        EXPECT_EQ(c.rc, n >= cert_done ? ECPKI_OK : n >= cert_begin_line - 1 ? ECPKI_E_PEM_NO_END : ECPKI_E_PEM_NO_BLOCK);
        if (c.rc == ECPKI_OK) EXPECT_EQ(c.out, cert);
        const Read k = read(What::Key, prefix);
        EXPECT_EQ(k.rc, n >= key_done               ? ECPKI_OK
                        : n >= key_begin_line - 1   ? ECPKI_E_PEM_NO_END
                        : n >= cert_begin_line - 1  ? ECPKI_E_PEM_OTHER_KIND
                                                    : ECPKI_E_PEM_NO_BLOCK);
        if (k.rc == ECPKI_OK) EXPECT_EQ(k.out, key.der);
    }
}

TEST(PemRead, RoomArgumentsAndFiles) {
    CorePki pki(0);
    const Bytes cert = pki.ca({}).der;
    const CoreKey key = core_key(0);
    const std::string text = pem_of("CERTIFICATE", cert) + pem_of("PRIVATE KEY", hex("30 00")) +
                             pem_of("EC PRIVATE KEY", key.der);
    const char* t = text.data();
    size_t len = 0, offset = 0;
    EXPECT_EQ(ecpki_pem_read_cert(t, text.size(), &offset, nullptr, 0, &len), ECPKI_E_ROOM);
    EXPECT_EQ(len, cert.size());
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(read(What::Cert, text, 0, cert.size() - 1).rc, ECPKI_E_ROOM);
    EXPECT_EQ(read(What::Cert, text, 0, cert.size()).out, cert);
    EXPECT_EQ(read(What::Key, text, 0, key.der.size() - 1).rc, ECPKI_E_PEM_BAD_DER);  // the PKCS#8 block first
    const size_t after_p8 = text.find("-----BEGIN EC");
    EXPECT_EQ(read(What::Key, text, after_p8, key.der.size() - 1).rc, ECPKI_E_ROOM);
    EXPECT_EQ(read(What::Key, text, after_p8, key.der.size()).out, key.der);

    EXPECT_EQ(ecpki_pem_read_cert(t, text.size(), &offset, nullptr, 0, nullptr), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_pem_read_cert(nullptr, 5, nullptr, nullptr, 0, &len), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_pem_read_cert(nullptr, 0, nullptr, nullptr, 0, &len), ECPKI_E_PEM_NO_BLOCK);
    offset = text.size() + 1;
    EXPECT_EQ(ecpki_pem_read_cert(t, text.size(), &offset, nullptr, 0, &len), ECPKI_E_ARGUMENT);
    offset = text.size();
    EXPECT_EQ(ecpki_pem_read_cert(t, text.size(), &offset, nullptr, 0, &len), ECPKI_E_PEM_NO_BLOCK);

    Bytes out(2000);
    const std::string missing = temp_path("missing.pem");
    EXPECT_EQ(ecpki_pem_file_read_cert(missing.c_str(), nullptr, out.data(), out.size(), &len), ECPKI_E_PEM_FILE);
    EXPECT_EQ(ecpki_pem_file_read_cert(ECPKI_TEST_TMP_DIR, nullptr, out.data(), out.size(), &len),
              ECPKI_E_NOT_REGULAR_FILE);
    EXPECT_EQ(ecpki_pem_file_read_cert(nullptr, nullptr, out.data(), out.size(), &len), ECPKI_E_ARGUMENT);
    const std::string path = temp_path("room.pem");
    write_file(path, Bytes(text.begin(), text.end()));
    offset = text.size() + 1;
    EXPECT_EQ(ecpki_pem_file_read_cert(path.c_str(), &offset, out.data(), out.size(), &len), ECPKI_E_ARGUMENT);
    const std::string pub = pem_of("PUBLIC KEY", cat({hex("30 59 30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 81 1C CF 55 01 82 2D 03 42 00 04"),
                                                     Bytes(key.pub)}));
    write_file(path, Bytes(pub.begin(), pub.end()));
    int curve = -1;
    ASSERT_EQ(ecpki_pem_file_read_public_key(path.c_str(), nullptr, out.data(), out.size(), &len, &curve), ECPKI_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), key.pub);
    EXPECT_EQ(curve, 0);
}

}  // namespace
