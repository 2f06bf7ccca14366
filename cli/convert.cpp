// SPDX-License-Identifier: Apache-2.0
// `ecpki der` and `ecpki pem`: a certificate, EC private key or public key
// from one encoding to the other (every other command reads both).
#include <CLI/CLI.hpp>
#include <vector>

#include "ecpki_ext.h"
#include "tool.h"

namespace ecpki::cli {

namespace {

struct Loaded {
    std::string label;         // the PEM label of its kind
    std::vector<Secret> ders;  // one, or the certificates of a bundle
    bool secret = false;
};

// What the file holds, as the companion library's probe tells it: its
// certificates (the certificate of a file that also holds its key), else
// its private key, else its public key.
Loaded load_any(const std::string& path) {
    ecpki_probe_result probe;
    {
        Secret raw;
        read_file_secret(path, raw);  // a missing or unreadable file is reported as such
        if (ecpki_probe(raw.data(), raw.size(), &probe) != ECPKI_OK) probe = ecpki_probe_result{};
    }
    Loaded out;
    auto keep = [&](const char* label, std::span<const uint8_t> der, bool secret) {
        out.label = label;
        Secret copy(der.size());
        std::copy(der.begin(), der.end(), copy.data());
        out.ders.push_back(std::move(copy));
        out.secret = secret;
    };
    const size_t* n = probe.counts;
    if (n[ECPKI_KIND_CERT] > 0) {
        for (const Bytes& cert : load_any_certificates(path)) keep("CERTIFICATE", cert, false);
    } else if (n[ECPKI_KIND_EC_KEY] + n[ECPKI_KIND_PKCS8_KEY] + n[ECPKI_KIND_ENCRYPTED_KEY] + n[ECPKI_KIND_RSA_KEY] >
               0) {
        // An encrypted key stays encrypted: `key decrypt` is the command that writes it plain.
        const PrivateKey key = load_private_key(path, {"", ""});
        keep("EC PRIVATE KEY", key.der.span(), true);
    } else if (n[ECPKI_KIND_PUBLIC_KEY] > 0) {
        const PublicKey pub = load_public_key(path);
        keep("PUBLIC KEY", public_key_info(pub.curve, pub.pub), false);
    } else {
        fail(path + ": not a certificate, EC private key or public key this library reads (PEM or DER)");
    }
    return out;
}

struct ConvertArgs {
    std::string in, out;
    bool force = false;
};

}  // namespace

void add_convert_commands(CLI::App& app) {
    auto d = std::make_shared<ConvertArgs>();
    CLI::App* der = app.add_subcommand("der", "Write a certificate, EC private key or public key as DER");
    der->add_option("--in", d->in, "The input (PEM or DER)")->required();
    der->add_option("--out", d->out, "The DER file to write (a key gets mode 0600)")->required();
    der->add_flag("--force", d->force, "Replace an existing file");
    der->callback([d] {
        refuse_existing(d->out, d->force);
        const Loaded l = load_any(d->in);
        if (l.ders.size() > 1)
            fail(d->in + ": holds " + std::to_string(l.ders.size()) +
                 " certificates; a DER file holds one: give each certificate alone (`ecpki pem` keeps a bundle)");
        write_file_atomic(d->out, l.ders.front().span(), l.secret ? kPrivateMode : kPublicMode, d->force);
    });

    auto p = std::make_shared<ConvertArgs>();
    CLI::App* pem = app.add_subcommand(
        "pem", "Write a certificate (every one of a bundle), EC private key or public key as PEM");
    pem->add_option("--in", p->in, "The input (DER or PEM)")->required();
    pem->add_option("--out", p->out, "The PEM file to write (a key gets mode 0600)")->required();
    pem->add_flag("--force", p->force, "Replace an existing file");
    pem->callback([p] {
        refuse_existing(p->out, p->force);
        const Loaded l = load_any(p->in);
        SecretText text;
        for (const Secret& one : l.ders) text.append(pem_armour_secret(l.label, one.span()).view());
        write_text_atomic(p->out, text.view(), l.secret ? kPrivateMode : kPublicMode, p->force);
    });
}

}  // namespace ecpki::cli
