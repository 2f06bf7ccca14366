// SPDX-License-Identifier: Apache-2.0
// The probe and the readers over either form: every kind of file the
// openssl tool writes, in PEM and DER, is told apart by its structure; PEM
// text hidden inside DER does not make it PEM; bundles are counted block by
// block; the key readers name the keys they do not convert; truncated and
// damaged input is refused with nothing written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>

#include "check_fixtures.h"
#include "ecpki_ext.h"

namespace {

using namespace ecpki::test;
using namespace ecpki::test::ext;

std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string bare_hex(const Bytes& b) {
    std::string h = to_hex(b);
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    return h;
}

// Files made once by the openssl tool, by name.
class Files {
public:
    static const Files& get() {
        static const Files files;
        return files;
    }
    const Bytes& operator[](const std::string& name) const {
        const auto it = bytes_.find(name);
        EXPECT_NE(it, bytes_.end()) << name;
        static const Bytes none;
        return it == bytes_.end() ? none : it->second;
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    Files() : dir_(temp_path("probe_files")) {
        mkdir(dir_.c_str(), 0700);
        const std::string o = openssl() + " ";
        const auto f = [&](const std::string& n) { return " " + path(n); };
        // Each command writes the files named in its list.
        const std::pair<std::string, std::vector<std::string>> steps[] = {
            {"genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out" + f("p256.pem"), {"p256.pem"}},
            {"genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -pkeyopt ec_param_enc:named_curve -out" +
                 f("sm2.p8.pem"),
             {"sm2.p8.pem"}},
            {"pkcs8 -topk8 -nocrypt -in" + f("sm2.p8.pem") + " -outform DER -out" + f("sm2.p8.der"), {"sm2.p8.der"}},
            {"ec -in" + f("sm2.p8.pem") + " -out" + f("sm2.ec.pem"), {"sm2.ec.pem"}},
            {"ec -in" + f("sm2.p8.pem") + " -outform DER -out" + f("sm2.ec.der"), {"sm2.ec.der"}},
            {"pkey -in" + f("sm2.p8.pem") + " -pubout -out" + f("sm2.pub.pem"), {"sm2.pub.pem"}},
            {"pkey -in" + f("sm2.p8.pem") + " -pubout -outform DER -out" + f("sm2.pub.der"), {"sm2.pub.der"}},
            {"ec -in" + f("p256.pem") + " -out" + f("p256.ec.pem"), {"p256.ec.pem"}},
            {"pkcs8 -topk8 -nocrypt -in" + f("p256.pem") + " -outform DER -out" + f("p256.der"), {"p256.der"}},
            {"pkey -in" + f("p256.pem") + " -pubout -out" + f("p256.pub.pem"), {"p256.pub.pem"}},
            {"ec -in" + f("p256.pem") + " -param_enc explicit -outform DER -out" + f("p256.explicit.der"),
             {"p256.explicit.der"}},
            {"pkcs8 -topk8 -in" + f("p256.pem") + " -v2 aes-128-cbc -passout pass:x -out" + f("enc.pem"), {"enc.pem"}},
            {"pkcs8 -topk8 -in" + f("p256.pem") + " -v2 aes-128-cbc -passout pass:x -outform DER -out" +
                 f("enc.der"),
             {"enc.der"}},
            {"genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out" + f("rsa.pem"), {"rsa.pem"}},
            {"rsa -in" + f("rsa.pem") + " -traditional -out" + f("rsa1.pem"), {"rsa1.pem"}},
            {"pkcs8 -topk8 -nocrypt -in" + f("rsa.pem") + " -outform DER -out" + f("rsa.der"), {"rsa.der"}},
            {"pkey -in" + f("rsa.pem") + " -pubout -out" + f("rsa.pub.pem"), {"rsa.pub.pem"}},
            {"genpkey -algorithm ED25519 -out" + f("ed25519.pem"), {"ed25519.pem"}},
            {"pkey -in" + f("ed25519.pem") + " -pubout -outform DER -out" + f("ed25519.pub.der"), {"ed25519.pub.der"}},
            {"req -x509 -new -key" + f("p256.pem") + " -subj /CN=probe -days 2 -out" + f("cert.pem"), {"cert.pem"}},
            {"x509 -in" + f("cert.pem") + " -outform DER -out" + f("cert.der"), {"cert.der"}},
            {"req -new -key" + f("sm2.p8.pem") + " -sm3 -subj /CN=request -out" + f("csr.pem"), {"csr.pem"}},
            {"req -in" + f("csr.pem") + " -outform DER -out" + f("csr.der"), {"csr.der"}},
            {"x509 -req -in" + f("csr.pem") + " -CA" + f("cert.pem") + " -CAkey" + f("p256.pem") +
                 " -set_serial 7 -days 1 -out" + f("v1.pem"),
             {"v1.pem"}},
            {"req -x509 -new -key" + f("p256.pem") + " -subj /CN=-----BEGIN\\ X----- -days 2 -outform DER -out" +
                 f("begin_cn.der"),
             {"begin_cn.der"}},
            {"pkcs12 -export -in" + f("cert.pem") + " -inkey" + f("p256.pem") + " -passout pass:x -out" + f("a.p12"),
             {"a.p12"}},
        };
        for (const auto& [command, outputs] : steps) {
            EXPECT_EQ(run(o + command + " 2>/dev/null"), 0) << command;
            for (const std::string& n : outputs) bytes_[n] = read_file(path(n));
        }
        // A CRL needs a CA's database.
        write_file(path("index.txt"), {});
        write_file(path("crlnumber"), text("01\n"));
        write_file(path("ca.cnf"), text("[ca]\ndefault_ca=d\n[d]\ndatabase=" + path("index.txt") +
                                        "\ncrlnumber=" + path("crlnumber") + "\ndefault_md=sha256\n"
                                        "default_crl_days=1\n"));
        EXPECT_EQ(run(o + "ca -gencrl -config" + f("ca.cnf") + " -keyfile" + f("p256.pem") + " -cert" +
                      f("cert.pem") + " -out" + f("crl.pem") + " 2>/dev/null"),
                  0);
        EXPECT_EQ(run(o + "crl -in" + f("crl.pem") + " -outform DER -out" + f("crl.der")), 0);
        for (const char* n : {"crl.pem", "crl.der"}) bytes_[n] = read_file(path(n));
        // A DER certificate that carries a whole PEM block, at line starts,
        // in an extension's value: still one DER certificate.
        const std::string block = "\n" + std::string(bytes_["cert.pem"].begin(), bytes_["cert.pem"].end());
        write_file(path("inner.cnf"), text("[req]\ndistinguished_name=dn\n[dn]\n[ext]\n1.2.3.4=ASN1:FORMAT:HEX,"
                                           "OCTETSTRING:" + bare_hex(text(block)) + "\n"));
        EXPECT_EQ(run(o + "req -x509 -new -key" + f("p256.pem") + " -config" + f("inner.cnf") +
                      " -extensions ext -subj /CN=inner -days 2 -outform DER -out" + f("inner_pem.der") +
                      " 2>/dev/null"),
                  0);
        bytes_["inner_pem.der"] = read_file(path("inner_pem.der"));
    }

    std::string dir_;
    std::map<std::string, Bytes> bytes_;
};


// The probe on an exact-size copy, so that a read past the end is caught.
ecpki_probe_result probe(const Bytes& data) {
    const Bytes copy(data);
    ecpki_probe_result r;
    std::memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(ecpki_probe(copy.empty() ? nullptr : copy.data(), copy.size(), &r), ECPKI_OK);
    return r;
}

std::string curve_of(const ecpki_key_info& k) { return k.curve != nullptr ? k.curve : "-"; }

TEST(Probe, TellsEveryKindOfFileApartByStructure) {
    const Files& files = Files::get();
    struct Case {
        const char* file;
        int form, kind, algorithm;
        const char* curve;  // "-": none
        const char* name;   // the key's name
    } cases[] = {
        {"cert.pem", ECPKI_FORM_PEM, ECPKI_KIND_CERT, ECPKI_KEY_ALG_EC, "P-256", "EC P-256"},
        {"cert.der", ECPKI_FORM_DER, ECPKI_KIND_CERT, ECPKI_KEY_ALG_EC, "P-256", "EC P-256"},
        {"v1.pem", ECPKI_FORM_PEM, ECPKI_KIND_CERT, ECPKI_KEY_ALG_EC, "SM2", "EC SM2"},
        {"begin_cn.der", ECPKI_FORM_DER, ECPKI_KIND_CERT, ECPKI_KEY_ALG_EC, "P-256", "EC P-256"},
        {"inner_pem.der", ECPKI_FORM_DER, ECPKI_KIND_CERT, ECPKI_KEY_ALG_EC, "P-256", "EC P-256"},
        {"csr.pem", ECPKI_FORM_PEM, ECPKI_KIND_CSR, ECPKI_KEY_ALG_EC, "SM2", "EC SM2"},
        {"csr.der", ECPKI_FORM_DER, ECPKI_KIND_CSR, ECPKI_KEY_ALG_EC, "SM2", "EC SM2"},
        {"crl.pem", ECPKI_FORM_PEM, ECPKI_KIND_CRL, ECPKI_KEY_ALG_NONE, "-", ""},
        {"crl.der", ECPKI_FORM_DER, ECPKI_KIND_CRL, ECPKI_KEY_ALG_NONE, "-", ""},
        {"sm2.ec.pem", ECPKI_FORM_PEM, ECPKI_KIND_EC_KEY, ECPKI_KEY_ALG_EC, "SM2", "EC SM2"},
        {"sm2.ec.der", ECPKI_FORM_DER, ECPKI_KIND_EC_KEY, ECPKI_KEY_ALG_EC, "SM2", "EC SM2"},
        {"sm2.p8.pem", ECPKI_FORM_PEM, ECPKI_KIND_PKCS8_KEY, ECPKI_KEY_ALG_EC, "SM2", "EC SM2"},
        {"sm2.p8.der", ECPKI_FORM_DER, ECPKI_KIND_PKCS8_KEY, ECPKI_KEY_ALG_EC, "SM2", "EC SM2"},
        {"p256.ec.pem", ECPKI_FORM_PEM, ECPKI_KIND_EC_KEY, ECPKI_KEY_ALG_EC, "P-256", "EC P-256"},
        {"p256.der", ECPKI_FORM_DER, ECPKI_KIND_PKCS8_KEY, ECPKI_KEY_ALG_EC, "P-256", "EC P-256"},
        {"p256.explicit.der", ECPKI_FORM_DER, ECPKI_KIND_EC_KEY, ECPKI_KEY_ALG_EC, "-", "EC explicit parameters"},
        {"enc.pem", ECPKI_FORM_PEM, ECPKI_KIND_ENCRYPTED_KEY, ECPKI_KEY_ALG_NONE, "-", ""},
        {"enc.der", ECPKI_FORM_DER, ECPKI_KIND_ENCRYPTED_KEY, ECPKI_KEY_ALG_NONE, "-", ""},
        {"rsa.pem", ECPKI_FORM_PEM, ECPKI_KIND_PKCS8_KEY, ECPKI_KEY_ALG_RSA, "-", "RSA"},
        {"rsa.der", ECPKI_FORM_DER, ECPKI_KIND_PKCS8_KEY, ECPKI_KEY_ALG_RSA, "-", "RSA"},
        {"rsa1.pem", ECPKI_FORM_PEM, ECPKI_KIND_RSA_KEY, ECPKI_KEY_ALG_RSA, "-", "RSA"},
        {"rsa.pub.pem", ECPKI_FORM_PEM, ECPKI_KIND_PUBLIC_KEY, ECPKI_KEY_ALG_RSA, "-", "RSA"},
        {"ed25519.pem", ECPKI_FORM_PEM, ECPKI_KIND_PKCS8_KEY, ECPKI_KEY_ALG_ED25519, "-", "Ed25519"},
        {"ed25519.pub.der", ECPKI_FORM_DER, ECPKI_KIND_PUBLIC_KEY, ECPKI_KEY_ALG_ED25519, "-", "Ed25519"},
        {"sm2.pub.pem", ECPKI_FORM_PEM, ECPKI_KIND_PUBLIC_KEY, ECPKI_KEY_ALG_EC, "SM2", "EC SM2"},
        {"sm2.pub.der", ECPKI_FORM_DER, ECPKI_KIND_PUBLIC_KEY, ECPKI_KEY_ALG_EC, "SM2", "EC SM2"},
        {"p256.pub.pem", ECPKI_FORM_PEM, ECPKI_KIND_PUBLIC_KEY, ECPKI_KEY_ALG_EC, "P-256", "EC P-256"},
        {"a.p12", ECPKI_FORM_DER, ECPKI_KIND_PKCS12, ECPKI_KEY_ALG_NONE, "-", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ecpki_probe_result r = probe(files[c.file]);
        EXPECT_EQ(r.form, c.form);
        EXPECT_EQ(r.kind, c.kind);
        ASSERT_EQ(r.count, 1u);
        ASSERT_EQ(r.entry_count, 1u);
        for (int k = 0; k < ECPKI_KIND_SLOTS; ++k) EXPECT_EQ(r.counts[k], k == c.kind ? 1u : 0u) << k;
        const ecpki_probe_entry& e = r.entries[0];
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.status, ECPKI_OK);
        EXPECT_EQ(e.offset, 0u);
        EXPECT_EQ(e.key.algorithm, c.algorithm);
        EXPECT_EQ(curve_of(e.key), c.curve);
        EXPECT_STREQ(e.key.name, c.name);
        EXPECT_EQ(e.key.core_curve, std::string(c.curve) == "SM2" ? 0 : -1);
        // RSA's modulus, a named curve's order.
        const std::string curve = c.curve;
        EXPECT_EQ(e.key.bits, c.algorithm == ECPKI_KEY_ALG_RSA ? 2048u : curve == "SM2" || curve == "P-256" ? 256u : 0u);
        if (c.form == ECPKI_FORM_DER) EXPECT_EQ(e.length, files[c.file].size());

        // The file form says the same.
        ecpki_probe_result from_file;
        ASSERT_EQ(ecpki_probe_file(files.path(c.file).c_str(), &from_file), ECPKI_OK);
        EXPECT_EQ(std::memcmp(&from_file, &r, sizeof r), 0);
    }
}

TEST(Probe, CountsTheBlocksOfABundle) {
    const Files& files = Files::get();
    const std::string cert = as_string(files["cert.pem"]), v1 = as_string(files["v1.pem"]);
    const std::string key = as_string(files["sm2.ec.pem"]), csr = as_string(files["csr.pem"]);

    const std::string three = "subject=CN = probe\nissuer=CN = probe\n" + cert + v1 + "\n" + cert;
    ecpki_probe_result r = probe(text(three));
    EXPECT_EQ(r.form, ECPKI_FORM_PEM);
    EXPECT_EQ(r.kind, ECPKI_KIND_CERT);
    ASSERT_EQ(r.count, 3u);
    EXPECT_EQ(r.counts[ECPKI_KIND_CERT], 3u);
    size_t at = 0;
    for (size_t i = 0; i < 3; ++i) {
        const ecpki_probe_entry& e = r.entries[i];
        at = three.find("-----BEGIN", at);
        EXPECT_EQ(e.offset, at) << i;
        EXPECT_EQ(e.length, (i == 1 ? v1 : cert).size()) << i;
        EXPECT_EQ(e.status, ECPKI_OK);
        at += e.length;
    }

    // Several kinds, a damaged block among them, and more blocks than are
    // described one by one: all are counted.
    const std::string damaged = "-----BEGIN CERTIFICATE-----\n*\n-----END CERTIFICATE-----\n";
    const std::string wrong_label = "-----BEGIN PRIVATE KEY-----\n" +
                                    cert.substr(cert.find('\n') + 1, cert.find("-----END") - cert.find('\n') - 1) +
                                    "-----END PRIVATE KEY-----\n";
    std::string many = cert + damaged + key + wrong_label + csr + "-----BEGIN FOO-----\nMAA=\n-----END FOO-----\n";
    for (int i = 0; i < 15; ++i) many += cert;
    r = probe(text(many));
    EXPECT_EQ(r.form, ECPKI_FORM_PEM);
    EXPECT_EQ(r.kind, ECPKI_KIND_MIXED);
    EXPECT_EQ(r.count, 21u);
    EXPECT_EQ(r.entry_count, static_cast<size_t>(ECPKI_PROBE_MAX_ENTRIES));
    EXPECT_EQ(r.counts[ECPKI_KIND_CERT], 17u);
    EXPECT_EQ(r.counts[ECPKI_KIND_EC_KEY], 1u);
    EXPECT_EQ(r.counts[ECPKI_KIND_PKCS8_KEY], 1u);
    EXPECT_EQ(r.counts[ECPKI_KIND_CSR], 1u);
    EXPECT_EQ(r.counts[ECPKI_KIND_UNKNOWN], 1u);
    const struct {
        int kind, status;
    } first[] = {{ECPKI_KIND_CERT, ECPKI_OK},        {ECPKI_KIND_CERT, ECPKI_E_PEM_BAD_BASE64},
                 {ECPKI_KIND_EC_KEY, ECPKI_OK},      {ECPKI_KIND_PKCS8_KEY, ECPKI_E_PEM_BAD_DER},
                 {ECPKI_KIND_CSR, ECPKI_OK},         {ECPKI_KIND_UNKNOWN, ECPKI_OK}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(r.entries[i].kind, first[i].kind) << i;
        EXPECT_EQ(r.entries[i].status, first[i].status) << i;
    }
    EXPECT_EQ(r.entries[1].length, 0u);
    EXPECT_STREQ(r.entries[2].key.name, "EC SM2");

    // A block without its END line does not hide the block after it; an
    // encrypted legacy key is named by its label.
    const std::string legacy = "-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\n"
                               "AAAA\n-----END EC PRIVATE KEY-----\n";
    r = probe(text("-----BEGIN CERTIFICATE-----\nMAA=\n" + legacy + cert));
    ASSERT_EQ(r.count, 3u);
    EXPECT_EQ(r.entries[0].status, ECPKI_E_PEM_NO_END);
    EXPECT_EQ(r.entries[1].kind, ECPKI_KIND_EC_KEY);
    EXPECT_EQ(r.entries[1].status, ECPKI_E_PEM_ENCRYPTED);
    EXPECT_EQ(r.entries[2].status, ECPKI_OK);
    EXPECT_EQ(r.counts[ECPKI_KIND_CERT], 2u);
}

TEST(Probe, NeitherFormAndArguments) {
    const Files& files = Files::get();
    const struct {
        const char* what;
        Bytes data;
        int form;
    } cases[] = {
        {"empty", {}, ECPKI_FORM_NONE},
        {"text", text("hello\n-----BEGIN not a boundary\n"), ECPKI_FORM_NONE},
        {"BEGIN not at a line start", text(" " + as_string(files["cert.pem"])), ECPKI_FORM_NONE},
        {"two DER certificates", cat({files["cert.der"], files["cert.der"]}), ECPKI_FORM_NONE},
        // Text that happens to be one element ('-' is a tag, its length 45),
        // and an element of no known structure: DER of no kind.
        {"one element of text", text(std::string(47, '-')), ECPKI_FORM_DER},
        {"an OCTET STRING", hex("04 02 00 01"), ECPKI_FORM_DER},
        {"an unknown curve", hex("06 03 2B 06 01"), ECPKI_FORM_DER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ecpki_probe_result r = probe(c.data);
        EXPECT_EQ(r.form, c.form);
        EXPECT_EQ(r.kind, ECPKI_KIND_UNKNOWN);
        EXPECT_EQ(r.count, c.form == ECPKI_FORM_NONE ? 0u : 1u);
    }
    EXPECT_EQ(probe(hex("06 08 2A 81 1C CF 55 01 82 2D")).kind, ECPKI_KIND_EC_PARAMETERS);

    ecpki_probe_result r;
    std::memset(&r, 0x5A, sizeof r);
    const ecpki_probe_result before = r;
    EXPECT_EQ(ecpki_probe(nullptr, 1, &r), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_probe(files["cert.der"].data(), 1, nullptr), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_probe_file(nullptr, &r), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_probe_file(temp_path("missing").c_str(), &r), ECPKI_E_PEM_FILE);
    EXPECT_EQ(ecpki_probe_file(ECPKI_TEST_TMP_DIR, &r), ECPKI_E_NOT_REGULAR_FILE);
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
}

// Every prefix of a DER certificate and of a PEM bundle: the probe never
// reads past the end, no prefix of DER passes for the whole, and each
// block counts as read exactly when its END line is whole.
TEST(Probe, TruncatedAtEveryOffset) {
    const Files& files = Files::get();
    const Bytes& der = files["cert.der"];
    for (size_t n = 0; n < der.size(); ++n) {
        const ecpki_probe_result r = probe(Bytes(der.begin(), der.begin() + static_cast<long>(n)));
        EXPECT_NE(r.kind, ECPKI_KIND_CERT) << n;
    }
    const std::string bundle = as_string(files["cert.pem"]) + as_string(files["sm2.ec.pem"]);
    const size_t first_end = bundle.find("-----END CERTIFICATE-----") + 25;
    const size_t second_end = bundle.rfind("-----") + 5;
    for (size_t n = 0; n <= bundle.size(); ++n) {
        const ecpki_probe_result r = probe(text(bundle.substr(0, n)));
        size_t good = 0;
        for (size_t i = 0; i < r.entry_count; ++i) good += r.entries[i].status == ECPKI_OK;
        EXPECT_EQ(good, (n >= first_end ? 1u : 0u) + (n >= second_end ? 1u : 0u)) << n;
    }
}

// The readers take DER as they take PEM, and give the same bytes.
TEST(ReadEitherForm, DerInputReadsAsItsPemDoes) {
    const Files& files = Files::get();
    const auto read_cert = [](const Bytes& in, size_t& offset, Bytes& out) {
        const Bytes copy(in);
        Guarded room(ECPKI_PEM_MAX_DER);
        size_t len = 0;
        const int rc = ecpki_read_cert(copy.data(), copy.size(), &offset, room.data(), room.size(), &len);
        EXPECT_TRUE(room.guards_intact());
        if (rc == ECPKI_OK) out.assign(room.data(), room.data() + len);
        return rc;
    };
    for (const char* name : {"cert.der", "begin_cn.der", "inner_pem.der"}) {
        SCOPED_TRACE(name);
        const Bytes& der = files[name];
        size_t offset = 0;
        Bytes out;
        ASSERT_EQ(read_cert(der, offset, out), ECPKI_OK);
        EXPECT_EQ(out, der);
        EXPECT_EQ(offset, der.size());
        EXPECT_EQ(read_cert(der, offset, out), ECPKI_E_PEM_NO_BLOCK);  // the end of a one-element "bundle"
        // The old names and the file forms too.
        Bytes room(ECPKI_PEM_MAX_DER);
        size_t len = 0;
        offset = 0;
        ASSERT_EQ(ecpki_pem_file_read_cert(files.path(name).c_str(), &offset, room.data(), room.size(), &len),
                  ECPKI_OK);
        EXPECT_EQ(Bytes(room.begin(), room.begin() + static_cast<long>(len)), der);
    }
    size_t offset = 0;
    Bytes out;
    EXPECT_EQ(read_cert(files["sm2.ec.der"], offset, out), ECPKI_E_PEM_OTHER_KIND);
    // A certificate's structure in lengths longer than they need: the probe
    // says what it is and that the reader refuses it, as the reader does.
    Bytes loose = files["cert.der"];
    ASSERT_EQ(to_hex(Bytes(loose.begin(), loose.begin() + 10)).substr(0, 5), "30 82");
    ASSERT_EQ(loose[5], 0x82);
    ASSERT_EQ(loose[8], 0xA0);
    loose.insert(loose.begin() + 9, 0x81);  // the version's A0 03 becomes A0 81 03
    for (size_t at : {size_t{2}, size_t{6}}) {  // and both lengths around it grow by one
        const unsigned n = (loose[at] << 8 | loose[at + 1]) + 1u;
        loose[at] = static_cast<uint8_t>(n >> 8);
        loose[at + 1] = static_cast<uint8_t>(n);
    }
    const ecpki_probe_result r = probe(loose);
    ASSERT_EQ(r.form, ECPKI_FORM_DER);
    EXPECT_EQ(r.kind, ECPKI_KIND_CERT);
    EXPECT_EQ(r.entries[0].status, ECPKI_E_PEM_BAD_DER);
    EXPECT_EQ(read_cert(loose, offset, out), ECPKI_E_PEM_BAD_DER);
    EXPECT_EQ(read_cert(files["crl.der"], offset, out), ECPKI_E_PEM_OTHER_KIND);

    // Keys: the DER forms give the PEM form's key.
    Bytes from_pem(200), from_der(200);
    size_t pem_len = 0, der_len = 0;
    int curve = -1;
    const std::string pem = as_string(files["sm2.ec.pem"]);
    ASSERT_EQ(ecpki_pem_read_ec_key(pem.data(), pem.size(), nullptr, from_pem.data(), from_pem.size(), &pem_len,
                                    &curve),
              ECPKI_OK);
    from_pem.resize(pem_len);
    for (const char* name : {"sm2.ec.der", "sm2.p8.der"}) {
        SCOPED_TRACE(name);
        ecpki_key_info info;
        ASSERT_EQ(ecpki_read_ec_key(files[name].data(), files[name].size(), nullptr, from_der.data(), from_der.size(),
                                    &der_len, &info),
                  ECPKI_OK);
        EXPECT_EQ(Bytes(from_der.begin(), from_der.begin() + static_cast<long>(der_len)), from_pem);
        EXPECT_EQ(info.core_curve, 0);
        EXPECT_EQ(ecpki_pem_file_read_ec_key(files.path(name).c_str(), nullptr, from_der.data(), from_der.size(),
                                             &der_len, &curve),
                  ECPKI_OK);
        EXPECT_EQ(curve, 0);
    }
    uint8_t xy[64];
    size_t xy_len = 0;
    ASSERT_EQ(ecpki_pem_file_read_public_key(files.path("sm2.pub.der").c_str(), nullptr, xy, sizeof xy, &xy_len,
                                             &curve),
              ECPKI_OK);
    EXPECT_EQ(Bytes(xy, xy + xy_len), Bytes(from_pem.end() - 64, from_pem.end()));
}

// A key the readers do not convert is refused with the result of its case,
// and named; nothing is written.
TEST(ReadEitherForm, NamesTheKeysItDoesNotConvert) {
    const Files& files = Files::get();
    const struct {
        const char* file;
        bool public_key;
        int rc;
        const char* name;
        uint32_t bits;
    } cases[] = {
        {"rsa.pem", false, ECPKI_E_PEM_NOT_EC_KEY, "RSA", 2048},
        {"rsa.der", false, ECPKI_E_PEM_NOT_EC_KEY, "RSA", 2048},
        {"rsa1.pem", false, ECPKI_E_PEM_NOT_EC_KEY, "RSA", 2048},
        {"rsa.pub.pem", true, ECPKI_E_PEM_NOT_EC_KEY, "RSA", 2048},
        {"ed25519.pem", false, ECPKI_E_PEM_NOT_EC_KEY, "Ed25519", 0},
        {"ed25519.pub.der", true, ECPKI_E_PEM_NOT_EC_KEY, "Ed25519", 0},
        {"p256.pem", false, ECPKI_E_PEM_OTHER_CURVE, "EC P-256", 256},
        {"p256.ec.pem", false, ECPKI_E_PEM_OTHER_CURVE, "EC P-256", 256},
        {"p256.der", false, ECPKI_E_PEM_OTHER_CURVE, "EC P-256", 256},
        {"p256.pub.pem", true, ECPKI_E_PEM_OTHER_CURVE, "EC P-256", 256},
        {"p256.explicit.der", false, ECPKI_E_PEM_EXPLICIT_CURVE, "EC explicit parameters", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes in(files[c.file]);
        Guarded out(200);
        size_t len = 0;
        ecpki_key_info info;
        const int rc = c.public_key ? ecpki_read_public_key(in.data(), in.size(), nullptr, out.data(), 200, &len, &info)
                                    : ecpki_read_ec_key(in.data(), in.size(), nullptr, out.data(), 200, &len, &info);
        EXPECT_EQ(rc, c.rc);
        EXPECT_TRUE(out.untouched());
        EXPECT_STREQ(info.name, c.name);
        EXPECT_EQ(info.bits, c.bits);
        EXPECT_EQ(info.core_curve, -1);
        EXPECT_STRNE(ecpki_result_text(rc), "unknown result");
    }
    // Results that say nothing of the key leave *info as it was.
    ecpki_key_info info;
    std::memset(&info, 0x5A, sizeof info);
    const ecpki_key_info before = info;
    size_t len = 0;
    EXPECT_EQ(ecpki_read_ec_key(files["enc.der"].data(), files["enc.der"].size(), nullptr, nullptr, 0, &len, &info),
              ECPKI_E_PEM_ENCRYPTED);
    EXPECT_EQ(ecpki_read_ec_key(files["cert.der"].data(), files["cert.der"].size(), nullptr, nullptr, 0, &len, &info),
              ECPKI_E_PEM_OTHER_KIND);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}

// Truncated DER is never read as its whole, and never written out.
TEST(ReadEitherForm, TruncatedDerIsRefused) {
    const Files& files = Files::get();
    for (const char* name : {"cert.der", "sm2.ec.der", "sm2.p8.der"}) {
        const Bytes& der = files[name];
        for (size_t n = 1; n < der.size(); ++n) {
            const Bytes cut(der.begin(), der.begin() + static_cast<long>(n));
            Guarded out(ECPKI_PEM_MAX_DER);
            size_t len = 0;
            const int rc = std::string(name) == "cert.der"
                               ? ecpki_read_cert(cut.data(), cut.size(), nullptr, out.data(), out.size(), &len)
                               : ecpki_read_ec_key(cut.data(), cut.size(), nullptr, out.data(), out.size(), &len,
                                                   nullptr);
            EXPECT_NE(rc, ECPKI_OK) << name << " " << n;
            EXPECT_TRUE(out.untouched() && out.guards_intact()) << name << " " << n;
        }
    }
}

}  // namespace
