// SPDX-License-Identifier: Apache-2.0
// `ecpki verify`: the companion library's full check of each certificate
// against its issuer among the trusted certificates of --ca.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <ctime>

#include "ecpki.h"
#include "ecpki_ext.h"
#include "tool.h"

namespace ecpki::cli {

namespace {

Bytes name_entry(const Bytes& cert, uint32_t index) {
    X509Fields fields;
    Bytes out;
    if (UnPack_X509(cert.data(), static_cast<uint32_t>(cert.size()), fields) != 1) return out;
    uint32_t len = 0;
    GetX509Info_ASN1(fields, index, nullptr, &len);
    out.resize(len);
    if (GetX509Info_ASN1(fields, index, out.data(), &len) != 1) out.clear();
    End_X509(fields);
    return out;
}

// The trusted certificate whose subject is the certificate's issuer; the
// first one when none is (the check then says what does not match).
const Bytes& issuer_of(const Bytes& cert, const std::vector<Bytes>& trusted) {
    const Bytes issuer = name_entry(cert, 3);
    for (const Bytes& t : trusted) {
        const Bytes subject = name_entry(t, 5);
        if (!issuer.empty() && !subject.empty() &&
            ecpki_name_equal(issuer.data(), issuer.size(), subject.data(), subject.size()) == ECPKI_OK)
            return t;
    }
    return trusted.front();
}

struct VerifyArgs {
    std::string ca, at;
    std::vector<std::string> certs;
};

int verify(const VerifyArgs& a) {
    ecpki_time at = static_cast<ecpki_time>(time(nullptr));
    if (!a.at.empty()) {
        const int r = ecpki_time_from_text(a.at.c_str(), &at);
        if (r != ECPKI_OK) usage("--at '" + a.at + "': " + ecpki_result_text(r));
    }
    const std::vector<Bytes> trusted = load_certificates(a.ca);
    int status = 0;
    for (const std::string& path : a.certs) {
        std::string reason;
        try {
            const Bytes cert = load_one_certificate(path, "give each certificate as an argument of its own");
            const Bytes& issuer = issuer_of(cert, trusted);
            const int r = ecpki_check_cert(cert.data(), cert.size(), issuer.data(), issuer.size(), at, 0, 0);
            if (r != ECPKI_OK) reason = ecpki_result_text(r);
        } catch (const Failure& f) {
            // The message names the file already; the line names it once.
            reason = f.what();
            if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
        }
        if (reason.empty()) {
            std::printf("%s: OK\n", printable(path).c_str());
        } else {
            std::printf("%s: FAILED: %s\n", printable(path).c_str(), printable(reason).c_str());
            status = kFailed;
        }
    }
    std::fflush(stdout);
    return status;
}

}  // namespace

void add_verify_command(CLI::App& app) {
    auto v = std::make_shared<VerifyArgs>();
    CLI::App* cmd = app.add_subcommand(
        "verify", "Check certificates against a CA: signature, validity, issuer name, CA constraints, key usage, "
                  "critical extensions. Prints CERT: OK or CERT: FAILED: <reason>; exit 0 only when all are OK");
    cmd->add_option("--ca", v->ca, "The trusted CA certificate(s), PEM bundle or DER")->required();
    cmd->add_option("--at", v->at, "Check validity at this time (YYYYMMDDHHMMSSZ) instead of now");
    cmd->add_option("certs", v->certs, "Certificates to check")->required();
    cmd->callback([v] {
        const int status = verify(*v);
        if (status != 0) throw Failure(status, "");
    });
}

}  // namespace ecpki::cli
