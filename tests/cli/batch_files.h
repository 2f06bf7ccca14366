// SPDX-License-Identifier: Apache-2.0
// What the batch tests look at in an output folder: the device files and
// temporaries there, a key against its certificate, a run started in the
// background.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "ecpki_ext.h"

namespace ecpki::cli_test {

// Under an emulator or the sanitizers each device costs many times more:
// `full` devices in a release build, `reduced` there.
inline size_t device_count(size_t full, size_t reduced) {
#ifdef ECPKI_SANITIZED
    (void)full;
    return reduced;
#else
    return std::string(ECPKI_CLI_EMULATOR).empty() ? full : reduced;
#endif
}

inline bool read_whole(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return n == 0;
}

inline bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
inline bool is_output(const std::string& n) { return ends_with(n, "-key.pem") || ends_with(n, "-cert.pem") || ends_with(n, ".p12"); }
inline bool is_temporary(const std::string& n) {
    return n.find("-key.pem.") != std::string::npos || n.find("-cert.pem.") != std::string::npos ||
           n.find(".p12.") != std::string::npos;
}

inline std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) out.emplace_back(e->d_name);
        ::closedir(d);
    }
    return out;
}
inline std::set<std::string> temporaries_in(const std::string& dir) {
    std::set<std::string> out;
    for (const std::string& n : names_in(dir))
        if (is_temporary(n)) out.insert(n);
    return out;
}

// The tool started in the folder, its own pid (exec'd by the shell).
inline pid_t start(const Folder& f, const std::string& args, const std::string& log) {
    const std::string command = "exec " + Folder::tool() + " " + args + " >" + log + ".out 2>" + log + ".err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Stop signals act as in a terminal, whatever the test runner ignores.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        if (::chdir(f.path().c_str()) != 0) ::_exit(126);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

inline std::string public_key_of(EVP_PKEY* key) {
    unsigned char* point = nullptr;
    const size_t n = key ? EVP_PKEY_get1_encoded_public_key(key, &point) : 0;
    std::string out(reinterpret_cast<char*>(point), n);
    OPENSSL_free(point);
    return out;
}

// The key file's public key and the certificate's, as OpenSSL reads them.
inline void expect_key_matches_cert(const std::string& key_pem, const std::string& cert_pem, const std::string& stem) {
    BIO* kb = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    BIO* cb = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    ASSERT_TRUE(key != nullptr && cert != nullptr) << stem;
    const std::string from_key = public_key_of(key), from_cert = public_key_of(X509_get0_pubkey(cert));
    EXPECT_FALSE(from_key.empty()) << stem;
    EXPECT_EQ(from_key, from_cert) << stem << ": the key is not the certificate's";
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cb);
    BIO_free(kb);
}

inline std::string der_of(const std::string& pem, bool cert) {
    unsigned char out[1024];
    size_t len = 0;
    int curve = 0;
    const int r = cert ? ecpki_pem_read_cert(pem.data(), pem.size(), nullptr, out, sizeof out, &len)
                       : ecpki_pem_read_ec_key(pem.data(), pem.size(), nullptr, out, sizeof out, &len, &curve);
    return r == ECPKI_OK ? std::string(reinterpret_cast<char*>(out), len) : std::string();
}

// A device's key, certificate and PKCS#12 file (under `pass`) belong
// together: the key is the certificate's, the .p12 holds both.
inline void expect_device_whole(const std::string& stem, const std::string& pass) {
    std::string key, cert;
    ASSERT_TRUE(read_whole(stem + "-key.pem", key) && read_whole(stem + "-cert.pem", cert)) << stem;
    expect_key_matches_cert(key, cert, stem);
    std::vector<unsigned char> area(8192);
    size_t len = 0;
    ecpki_p12_contents c{};
    ASSERT_EQ(ecpki_p12_read_file((stem + ".p12").c_str(), pass.c_str(), area.data(), area.size(), &len, &c), ECPKI_OK)
        << stem;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.key.der), c.key.der_len), der_of(key, false)) << stem;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.cert.der), c.cert.der_len), der_of(cert, true)) << stem;
}

}  // namespace ecpki::cli_test
