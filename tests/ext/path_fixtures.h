// SPDX-License-Identifier: Apache-2.0
// Chains for the path validator's tests, made by the openssl tool at test
// time. Every certificate is made twice from one description: once signed
// with the issuer's serial number as the SM2 ID (what this library checks)
// and once with openssl's own default ID, the twin that `openssl verify`
// can check along a whole chain (it takes an ID for the target alone).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ecpki_ext.h"
#include "test_util.h"

namespace ecpki::test::path {

using Bytes = std::vector<uint8_t>;

struct CertSpec {
    std::string name;     // file stem, and how rows name it
    std::string subject;  // "/CN=..."
    std::string issuer;   // the issuing certificate's name; "" self-signed
    std::string key;      // key name (made on first use)
    std::string ext;      // extension lines of the openssl config; "" none (a v1 certificate)
    std::string serial = "1001";  // hex
    int days = 3650;
    std::string key_algorithm = "SM2";  // or "P-256" (another algorithm)
};

class Pki {
public:
    Pki() : Pki(temp_path("path_pki")) {}
    explicit Pki(std::string dir) : dir_(std::move(dir)) { mkdir(dir_.c_str(), 0700); }

    std::string file(const std::string& n) const { return dir_ + "/" + n; }

    void make(const CertSpec& s) {
        if (!configured_) put("req.cnf", "[req]\ndistinguished_name=dn\n[dn]\n");
        configured_ = true;
        specs_[s.name] = s;
        const std::string key = key_file(s.key, s.key_algorithm);
        const bool v1 = s.ext.empty();
        put(s.name + ".ext", "[ext]\n" + s.ext);
        const std::string ext = v1 ? "" : " -extfile " + file(s.name + ".ext") + " -extensions ext";
        const std::string alg = s.key_algorithm == "SM2" ? " -sm3" : " -sha256";
        ASSERT_EQ(run(openssl() + " req -new" + alg + " -key " + key + " -config " + file("req.cnf") + " -subj '" +
                      s.subject + "' -out " + file(s.name + ".csr") + " 2>&1"),
                  0);
        for (const bool twin : {false, true}) {
            std::string ca, id;
            if (s.issuer.empty()) {
                ca = " -signkey " + key;
                id = s.serial;
            } else {
                const CertSpec& i = specs_.at(s.issuer);
                ca = " -CA " + file(i.name + (twin ? ".o.pem" : ".pem")) + " -CAkey " + key_file(i.key, i.key_algorithm);
                id = i.serial;
            }
            const bool sm2 = s.issuer.empty() ? s.key_algorithm == "SM2" : specs_.at(s.issuer).key_algorithm == "SM2";
            const std::string sigopt = sm2 && !twin ? " -sigopt hexdistid:" + id : "";
            ASSERT_EQ(run(openssl() + " x509 -req" + (sm2 ? " -sm3" : " -sha256") + " -in " + file(s.name + ".csr") +
                          ca + sigopt + " -set_serial 0x" + s.serial + " -days " + std::to_string(s.days) + ext +
                          " -out " + file(s.name + (twin ? ".o.pem" : ".pem")) + " 2>&1"),
                      0)
                << s.name;
        }
        der_[s.name] = der_of(file(s.name + ".pem"));
    }

    // Makes the certificates (and flips the signatures named) once per test
    // run: ctest runs the test binary once per test, and each run would
    // make the same chains again. The first run makes them under a lock in
    // a folder named by the ctest process and the descriptions; the others
    // read what it made. A folder made long ago is left alone (the rows'
    // times are relative to now) and the chains made afresh in one's own.
    static Pki* shared(const std::vector<CertSpec>& specs, const std::vector<std::string>& flipped) {
        std::string key;
        for (const CertSpec& c : specs)
            key += c.name + c.subject + c.issuer + c.key + c.ext + c.serial + std::to_string(c.days) + c.key_algorithm;
        for (const std::string& f : flipped) key += "/" + f;
        const std::string dir = std::string(ECPKI_TEST_TMP_DIR) + "/path_pki_shared-" + std::to_string(getppid()) +
                                "-" + std::to_string(std::hash<std::string>()(key));
        Pki* p = new Pki(dir);
        const int lock = open(p->file("lock").c_str(), O_CREAT | O_RDWR, 0600);
        EXPECT_GE(lock, 0);
        EXPECT_EQ(flock(lock, LOCK_EX), 0);
        struct stat made;
        const bool done = stat(p->file("made").c_str(), &made) == 0;
        if (done && time(nullptr) - made.st_mtime < 600) {
            for (const CertSpec& c : specs) {
                p->specs_[c.name] = c;
                p->der_[c.name] = der_of(p->file(c.name + ".pem"));
            }
        } else {
            if (done) {  // in a folder of one's own, with no need of the lock
                flock(lock, LOCK_UN);
                delete p;
                p = new Pki();
            }
            for (const CertSpec& c : specs) p->make(c);
            for (const std::string& f : flipped) p->flip_signature(f);
            if (!done) p->put("made", "");
        }
        flock(lock, LOCK_UN);
        close(lock);
        return p;
    }

    const Bytes& der(const std::string& name) const { return der_.at(name); }
    const CertSpec& spec(const std::string& name) const { return specs_.at(name); }

    // Flips the last bit of the certificate's signature, in it and its twin.
    void flip_signature(const std::string& name) {
        for (const std::string stem : {name, name + ".o"}) {
            Bytes der = der_of(file(stem + ".pem"));
            der.back() ^= 1;
            write_file(file(stem + ".der"), der);
            ASSERT_EQ(run(openssl() + " x509 -inform DER -in " + file(stem + ".der") + " -out " + file(stem + ".pem")),
                      0);
            if (stem == name) der_[name] = der;
        }
    }

    // openssl verify -x509_strict on the twins: true when it accepts.
    bool openssl_accepts(const std::vector<std::string>& anchors, const std::vector<std::string>& untrusted,
                         const std::string& target, const std::string& extra, std::string* output = nullptr) {
        // Named by the process: others may share the folder.
        const std::string pid = std::to_string(getpid());
        const std::string anchor_file = file("anchors-" + pid + ".pem"), untrusted_file = file("untrusted-" + pid + ".pem");
        put("anchors-" + pid + ".pem", cat_twins(anchors));
        put("untrusted-" + pid + ".pem", cat_twins(untrusted));
        std::string cmd = openssl() + " verify -x509_strict -CAfile " + anchor_file;
        if (!untrusted.empty()) cmd += " -untrusted " + untrusted_file;
        cmd += " " + extra + " " + file(target + ".o.pem") + " 2>&1";
        std::string out;
        const int rc = run(cmd, &out);
        if (output != nullptr) *output = out;
        return rc == 0;
    }

private:
    std::string key_file(const std::string& key, const std::string& algorithm) {
        const std::string path = file(key + ".key");
        if (keys_.insert(key).second) {
            const std::string gen = algorithm == "SM2" ? "-algorithm SM2"
                                                       : "-algorithm EC -pkeyopt ec_paramgen_curve:" + algorithm;
            EXPECT_EQ(run(openssl() + " genpkey " + gen + " -out " + path + " 2>/dev/null"), 0);
        }
        return path;
    }
    std::string cat_twins(const std::vector<std::string>& names) {
        std::string all;
        for (const std::string& n : names) {
            const Bytes b = read_file(file(n + ".o.pem"));
            all.append(b.begin(), b.end());
        }
        return all;
    }
    void put(const std::string& n, const std::string& s) const { write_file(file(n), Bytes(s.begin(), s.end())); }
    static Bytes der_of(const std::string& pem) {
        Bytes out(ECPKI_PEM_MAX_DER);
        size_t offset = 0, len = 0;
        EXPECT_EQ(ecpki_pem_file_read_cert(pem.c_str(), &offset, out.data(), out.size(), &len), ECPKI_OK) << pem;
        out.resize(len);
        return out;
    }

    std::string dir_;
    std::map<std::string, CertSpec> specs_;
    std::map<std::string, Bytes> der_;
    std::set<std::string> keys_;
    bool configured_ = false;
};

// The validator over certificates given by name.
struct Verdict {
    int code;
    ecpki_path_result result;
};

inline Verdict verify(const Pki& pki, const std::vector<std::string>& anchors, const std::vector<std::string>& untrusted,
                      const std::string& target, ecpki_time at, const ecpki_path_options* options = nullptr) {
    std::vector<const unsigned char*> a, u;
    std::vector<size_t> al, ul;
    for (const std::string& n : anchors) a.push_back(pki.der(n).data()), al.push_back(pki.der(n).size());
    for (const std::string& n : untrusted) u.push_back(pki.der(n).data()), ul.push_back(pki.der(n).size());
    Verdict v{};
    v.code = ecpki_verify_path(a.data(), al.data(), a.size(), u.data(), ul.data(), u.size(), pki.der(target).data(),
                               pki.der(target).size(), at, options, &v.result);
    return v;
}

}  // namespace ecpki::test::path
