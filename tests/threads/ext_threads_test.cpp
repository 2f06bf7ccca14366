// SPDX-License-Identifier: Apache-2.0
// The companion library under eight threads: readers and writers of every
// family (certificates, extensions, names and times, PEM, probe, PKCS#12,
// path validation) at once, each answer the same as a single thread's.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ecpki_ext.h"
#include "tests/ext/path_fixtures.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::to_hex;

// Runs a list of library operations once on a single thread, keeps each answer as a string, then
// repeats the list from several threads and compares. Material prepares the shared inputs,
// operations() wraps the library calls as functions that turn those inputs into text, and the test
// drives both phases. Inputs, operations and expected answers must stay unchanged while the
// threads run; the threads share only an atomic counter and a mutex-guarded list of wrong answers
// for writing.
std::string hex(const unsigned char* p, size_t n) { return to_hex(p, n); }
std::string text(const char* p, size_t n) { return std::string(p, n); }
// The trailing space makes a success code exactly three characters, "r0 ", which the prefix checks
// in the test count on.
std::string code(int r) { return "r" + std::to_string(r) + " "; }

constexpr int kRounds = 6;
constexpr int kThreads = 8;

const std::string kCa =
    "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n"
    "authorityKeyIdentifier=keyid\n";
const std::string kLeaf =
    "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nsubjectKeyIdentifier=hash\n"
    "authorityKeyIdentifier=keyid\nextendedKeyUsage=serverAuth,clientAuth\nsubjectAltName=DNS:dev.example.com,IP:10.1.2.3\n";

// Several threads call the same `run` at once, so it must keep its working buffers local and
// return text that does not vary between runs. Output that differs by nature, such as a fresh
// salt, has to stay out of the string.
struct Op {
    const char* name;
    std::function<std::string()> run;
};

// What the operations work on: a chain of three SM2 certificates made by
// openssl, the leaf's key, and a PKCS#12 file of both.
class Material {
public:
    // The certificates are made from the root down, since each later one names its predecessor in
    // the third field.
    Material() {
        pki_.make({"root", "/CN=Root/O=Example/C=CN", "", "rootkey", kCa, "1001"});
        pki_.make({"inter", "/CN=Intermediate/O=Example/C=CN", "root", "interkey", kCa, "2002"});
        pki_.make({"leaf", "/CN=dev/O=Example/C=CN", "inter", "leafkey", kLeaf, "3003", 30});
        root = pki_.der("root");
        inter = pki_.der("inter");
        leaf = pki_.der("leaf");
        // Leaf first, then intermediate, then root: the PEM reading operation walks the bundle in
        // this order.
        for (const char* n : {"leaf", "inter", "root"}) {
            const Bytes b = ecpki::test::read_file(pki_.file(std::string(n) + ".pem"));
            bundle.insert(bundle.end(), b.begin(), b.end());
        }
        key_pem = ecpki::test::read_file(pki_.file("leafkey.key"));
        key.resize(ECPKI_PEM_MAX_KEY_DER);
        size_t len = 0;
        ecpki_key_info info{};
        // gtest does not allow ASSERT_ macros in a constructor, so failures are only recorded here
        // and the test looks at HasFailure() before using the object.
        EXPECT_EQ(ecpki_read_ec_key(key_pem.data(), key_pem.size(), nullptr, key.data(), key.size(), &len, &info),
                  ECPKI_OK);
        key.resize(len);
        // Must come last, because write_p12() reads `key`, `leaf` and `inter`.
        p12 = write_p12();
        EXPECT_FALSE(p12.empty());
    }

    // A modern PKCS#12 file of the leaf, its key and the intermediate.
    Bytes write_p12() const {
        const unsigned char* chain[] = {inter.data()};
        const size_t lens[] = {inter.size()};
        ecpki_p12_write_options o{};
        // The counts set the cost of each key derivation. This function runs 50 times in all: once
        // for the material, once for the expected answer and 8 * 6 times in the threads.
        o.iterations = 64;
        o.mac_iterations = 64;
        o.friendly_name = "device";
        Bytes out(16384);
        size_t len = 0;
        // The chain holds just the intermediate; the root is not put in the file. A failed write
        // gives an empty result, which the constructor checks for.
        if (ecpki_p12_write(key.data(), key.size(), leaf.data(), leaf.size(), chain, lens, 1, "pw-threads", &o,
                            out.data(), out.size(), &len) != ECPKI_OK)
            return {};
        out.resize(len);
        return out;
    }

    Bytes root, inter, leaf, bundle, key_pem, key, p12;

private:
    ecpki::test::path::Pki pki_;
};

// Puts the code, key, certificate, chain count and MAC name into one string, or the code alone on
// failure. Nothing random from the file is included, so a stored file and a newly written one can
// give equal answers.
std::string read_p12(const Bytes& file) {
    std::vector<unsigned char> area(ECPKI_P12_READ_ROOM(file.size()));
    size_t need = 0;
    ecpki_p12_contents c{};
    const int r = ecpki_p12_read(file.data(), file.size(), "pw-threads", area.data(), area.size(), &need, &c);
    if (r != ECPKI_OK) return code(r);
    return code(r) + hex(c.key.der, c.key.der_len) + " " + hex(c.cert.der, c.cert.der_len) + " " +
           std::to_string(c.chain_count) + (c.mac != nullptr ? c.mac : "-");
}

// The test refers to entries 1, 3, 7, 8 and 9 by position, so a new operation belongs at the end
// unless those indexes are changed too. The lambdas hold `m` by reference, so it must outlive the
// list; `now` is copied, so every run judges validity at the same moment.
std::vector<Op> operations(const Material& m, ecpki_time now) {
    return {
        {"certificate parse",
         [&m] {
             ecpki_cert v;
             std::string s = code(ecpki_cert_parse(m.leaf.data(), m.leaf.size(), &v));
             char name[256], serial[64];
             size_t n = 0, sn = 0;
             s += code(ecpki_name_text(v.subject.data, v.subject.len, ECPKI_NAME_ORDER_RFC4514, name, sizeof name, &n));
             s += code(ecpki_serial_text(v.serial.data, v.serial.len, serial, sizeof serial, &sn));
             return s + text(name, n) + " " + text(serial, sn) + " " + std::to_string(v.not_after) + " " +
                    std::to_string(v.key_curve);
         }},
        {"certificate check",
         [&m, now] {
             // The leaf is checked against its real issuer and then against the root, which did
             // not issue it. The expected answers are success and an issuer mismatch.
             return code(ecpki_check_cert(m.leaf.data(), m.leaf.size(), m.inter.data(), m.inter.size(), now, 0, 0)) +
                    code(ecpki_check_cert(m.leaf.data(), m.leaf.size(), m.root.data(), m.root.size(), now, 0, 0));
         }},
        {"extension lines",
         [&m] {
             size_t count = 0;
             std::string s = code(ecpki_cert_extension_count(m.leaf.data(), m.leaf.size(), &count));
             for (size_t i = 0; i < count; ++i) {
                 ecpki_extension e;
                 s += code(ecpki_cert_extension(m.leaf.data(), m.leaf.size(), i, &e));
                 ecpki_text_line lines[16];
                 char out[1024];
                 size_t line_count = 0, len = 0;
                 s += code(ecpki_extension_lines(e.oid, e.oid_len, e.value, e.value_len, lines, 16, &line_count, out,
                                                 sizeof out, &len));
                 s += text(out, len) + "|";
             }
             return s;
         }},
        {"extension writers",
         [] {
             unsigned char bc[64], ku[64], san[128], all[512];
             size_t bl = 0, kl = 0, sl = 0, al = 0;
             const ecpki_alt_name names[] = {{ECPKI_SAN_DNS, "dev.example.com"}, {ECPKI_SAN_IP, "10.1.2.3"}};
             std::string s = code(ecpki_ext_basic_constraints(1, 1, 0, bc, sizeof bc, &bl)) +
                             code(ecpki_ext_key_usage(1, ECPKI_KU_DIGITAL_SIGNATURE, ku, sizeof ku, &kl)) +
                             code(ecpki_ext_subject_alt_name(0, names, 2, san, sizeof san, &sl));
             // 256 is the sum of the three buffers, 64 + 64 + 128, so the extensions fit even when
             // each fills its own.
             unsigned char joined[256];
             size_t jl = 0;
             // std::pair deduces a pointer from each array, which gives the three entries one type
             // although the arrays differ in size.
             for (const auto& [p, n] : {std::pair{bc, bl}, std::pair{ku, kl}, std::pair{san, sl}}) {
                 std::copy(p, p + n, joined + jl);
                 jl += n;
             }
             s += code(ecpki_extensions_join(joined, jl, all, sizeof all, &al));
             return s + hex(all, al);
         }},
        {"name and validity writers",
         [] {
             unsigned char name[128], validity[64];
             size_t nl = 0, vl = 0;
             std::string s = code(ecpki_name_encode_text("CN=dev,O=Example,C=CN", ECPKI_NAME_ORDER_RFC4514, name,
                                                         sizeof name, &nl)) +
                             code(ecpki_validity(1700000000, 1800000000, validity, sizeof validity, &vl));
             return s + hex(name, nl) + hex(validity, vl);
         }},
        {"PEM readers",
         [&m] {
             std::string s;
             size_t offset = 0;
             // The bundle has three certificates, so the fourth call compares the answer at the
             // end of the input as well. `offset` carries the position from one call to the next
             // and starts at zero in each run.
             for (int i = 0; i < 4; ++i) {
                 unsigned char der[4096];
                 size_t len = 0;
                 const int r = ecpki_read_cert(m.bundle.data(), m.bundle.size(), &offset, der, sizeof der, &len);
                 // On failure only the code goes into the answer, since `der` then holds nothing
                 // worth comparing.
                 s += code(r) + (r == ECPKI_OK ? hex(der, len) : "");
             }
             unsigned char key[ECPKI_PEM_MAX_KEY_DER];
             size_t len = 0;
             ecpki_key_info info{};
             s += code(ecpki_read_ec_key(m.key_pem.data(), m.key_pem.size(), nullptr, key, sizeof key, &len, &info));
             return s + hex(key, len) + std::to_string(info.core_curve);
         }},
        {"probe",
         [&m] {
             std::string s;
             // The four inputs are a PEM bundle, a bare DER certificate, a PKCS#12 file and a PEM
             // key.
             for (const Bytes* b : {&m.bundle, &m.leaf, &m.p12, &m.key_pem}) {
                 ecpki_probe_result p;
                 s += code(ecpki_probe(b->data(), b->size(), &p));
                 s += std::to_string(p.form) + "/" +
                      std::to_string(p.kind) + "/" + std::to_string(p.count) + " ";
             }
             return s;
         }},
        {"PKCS#12 read", [&m] { return read_p12(m.p12); }},
        // Salts and IVs differ per file: what it reads back must not.
        {"PKCS#12 write and read back", [&m] { return read_p12(m.write_p12()); }},
        {"path validation",
         [&m, now] {
             std::string s;
             const unsigned char* anchors[] = {m.root.data(), m.inter.data()};
             const size_t anchor_lens[] = {m.root.size(), m.inter.size()};
             const unsigned char* untrusted[] = {m.inter.data()};
             const size_t untrusted_lens[] = {m.inter.size()};
             // Adding `anchor` to both arrays passes a list of one: the root first, then the
             // intermediate. The expected answers are 3/2 (three certificates, two signatures) and
             // 2/1.
             for (const size_t anchor : {size_t{0}, size_t{1}}) {
                 ecpki_path_result r{};
                 s += code(ecpki_verify_path(anchors + anchor, anchor_lens + anchor, 1, untrusted, untrusted_lens, 1,
                                             m.leaf.data(), m.leaf.size(), now, nullptr, &r));
                 s += std::to_string(r.length) + "/" + std::to_string(r.signatures) + " ";
             }
             // Anchored at the leaf's own issuer but long expired by then.
             ecpki_path_result late{};
             // The list starts at the root with a count of 1, so the root is the anchor here. The
             // time is 400 * 86400 = 34,560,000 seconds after `now`. The test checks no fixed
             // value for this part, only that the threads repeat it.
             s += code(ecpki_verify_path(anchors, anchor_lens, 1, untrusted, untrusted_lens, 1, m.leaf.data(),
                                         m.leaf.size(), now + 400LL * 86400, nullptr, &late));
             return s + std::to_string(late.depth);
         }},
        {"SM2 user ID",
         [&m] {
             unsigned char id[64];
             size_t len = 0;
             const std::string s = code(ecpki_sm2_user_id(m.inter.data(), m.inter.size(), id, sizeof id, &len));
             return s + hex(id, len);
         }},
    };
}

TEST(ExtThreads, EightThreadsOfEveryFamilyAnswerAsOneThreadDoes) {
    const Material m;
    // Stops here when the constructor recorded a failure, before incomplete material is used.
    ASSERT_FALSE(HasFailure());
    const ecpki_time now = static_cast<ecpki_time>(time(nullptr));
    const std::vector<Op> ops = operations(m, now);
    std::vector<std::string> expected;
    // All expected answers are collected before the first thread starts, so they come from
    // undisturbed calls.
    for (const Op& op : ops) expected.push_back(op.run());
    // The single-threaded answers are the right ones, not just stable ones.
    EXPECT_EQ(expected[1], code(ECPKI_OK) + code(ECPKI_E_CHECK_ISSUER_MISMATCH)) << "certificate check";
    // Four success codes of three characters make 12: three writers and the join.
    EXPECT_EQ(expected[3].substr(0, 12), "r0 r0 r0 r0 ") << "extension writers";
    // Each anchor adds "r0 " and four more characters, so two anchors make 14.
    EXPECT_EQ(expected[9].substr(0, 14), "r0 3/2 r0 2/1 ") << "path validation";
    // Reading the stored file and reading a newly written one must give the same contents.
    EXPECT_EQ(expected[7], expected[8]);

    std::atomic<int> done{0};
    std::mutex m_wrong;
    std::vector<std::string> wrong;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Thread t starts at operation 3t modulo 11, so the eight threads start at 0, 3, 6, 9,
            // 1, 4, 7 and 10, all different. The shift wraps around, so each round still runs
            // every operation once.
            for (int round = 0; round < kRounds; ++round)
                for (size_t k = 0; k < ops.size(); ++k) {
                    // Each thread takes the operations in its own order.
                    const size_t i = (k + static_cast<size_t>(t) * 3) % ops.size();
                    const std::string got = ops[i].run();
                    if (got != expected[i]) {
                        // The lock covers only the shared list; the comparison needs none because
                        // `expected` is no longer changed.
                        const std::lock_guard<std::mutex> hold(m_wrong);
                        wrong.push_back(std::string(ops[i].name) + ": " + got);
                    }
                    ++done;
                }
        });
    // After the joins no thread can touch `wrong`, so it is read below without the lock.
    for (std::thread& th : threads) th.join();
    // gtest evaluates the message only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers, the first: " << wrong.front();
    // 8 * 6 * 11 = 528 runs; a lower count would mean that some comparisons never took place.
    EXPECT_EQ(done.load(), kThreads * kRounds * static_cast<int>(ops.size()));
}

}  // namespace
