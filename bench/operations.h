// SPDX-License-Identifier: Apache-2.0
// The whole operations: the inputs both sides work on, and libcrypto's side,
// which lives in a file of its own (its headers and the library's declare
// the same SHA-1 names).
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <cstdint>
#include <string>
#include <vector>

namespace ecpki::bench {

using Bytes = std::vector<unsigned char>;

[[noreturn]] void fail(const std::string& what);

// The library prints what it signs on standard output; while an issuing
// benchmark runs that goes to /dev/null (the printing itself is still
// timed), so that the report stays readable.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        if (saved_ < 0 || null < 0 || ::dup2(null, 1) < 0) fail("cannot send standard output to /dev/null");
        ::close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};


// An SM2 CA and a user certificate issued by the library on the software
// device, the user's EC private key, and what the PKCS#12 files are made
// with. Built once, before anything is timed.
struct Inputs {
    Bytes ca_cert, user_cert, user_key;
    std::string password, friendly_name;
    Bytes salt;                    // for the derivation alone
    std::string dir;               // where the PKCS#12 files go (a RAM file system when there is one)
    std::string ours_file;         // written by the library, read by both sides
    static constexpr int kIterations = 2048;  // both encryptions; the MAC uses 1, the writer's default
};
const Inputs& inputs();

// What a PKCS#12 reader hands back: the certificate, the CA certificate
// and the EC private key, each as DER.
struct P12Contents {
    Bytes cert, ca, key;
};

// CPU time spent inside the crypto device's session, signing and
// verification calls so far, and the number of those calls
// (device_timing.cpp); and what one read of the clock that times them costs.
struct DeviceTime {
    uint64_t ns, calls;
};
DeviceTime device_time();
double clock_read_ns();

// libcrypto's sides.
void OpenSSL_CertParse(benchmark::State& state);
void OpenSSL_P12Write(benchmark::State& state);
void OpenSSL_P12Read(benchmark::State& state);
void OpenSSL_P12RoundTrip(benchmark::State& state);
void OpenSSL_Kdf(benchmark::State& state);

// The same work once, for checking that both sides agree before timing:
// the number of certificate fields copied out, libcrypto's reading of a
// PKCS#12 file, a file libcrypto writes, and its derivation.
int openssl_cert_fields(const Bytes& cert);
bool openssl_p12_read(const std::string& path, const std::string& password, P12Contents& out);
bool openssl_p12_write(const std::string& path, const Inputs& in);
Bytes openssl_kdf(const std::string& password, const Bytes& salt, int id, int iterations, int n);

}  // namespace ecpki::bench
