// SPDX-License-Identifier: Apache-2.0
// `ecpki der` and `ecpki pem`: a certificate, EC private key or public key
// from one encoding to the other (every other command reads both).
#include <CLI/CLI.hpp>

#include "tool.h"

namespace ecpki::cli {

namespace {

struct Loaded {
    std::string label;  // the PEM label of its kind
    Secret der;
    bool secret = false;
};

Loaded load_any(const std::string& path) {
    read_file(path);  // a missing or unreadable file is reported as such
    Loaded out;
    auto keep = [&](const char* label, std::span<const uint8_t> der, bool secret) {
        out.label = label;
        out.der = Secret(der.size());
        std::copy(der.begin(), der.end(), out.der.data());
        out.secret = secret;
    };
    try {
        const Bytes cert = load_certificate(path);
        keep("CERTIFICATE", cert, false);
        return out;
    } catch (const Failure&) {
    }
    try {
        const PrivateKey key = load_private_key(path);
        keep("EC PRIVATE KEY", key.der.span(), true);
        return out;
    } catch (const Failure&) {
    }
    try {
        const PublicKey pub = load_public_key(path);
        keep("PUBLIC KEY", public_key_info(pub.curve, pub.pub), false);
        return out;
    } catch (const Failure&) {
    }
    fail(path + ": not a certificate, EC private key or public key this library reads (PEM or DER)");
}

struct ConvertArgs {
    std::string in, out;
};

}  // namespace

void add_convert_commands(CLI::App& app) {
    auto d = std::make_shared<ConvertArgs>();
    CLI::App* der = app.add_subcommand("der", "Write a certificate, EC private key or public key as DER");
    der->add_option("--in", d->in, "The input (PEM or DER)")->required();
    der->add_option("--out", d->out, "The DER file to write (a key gets mode 0600)")->required();
    der->callback([d] {
        const Loaded l = load_any(d->in);
        write_file_atomic(d->out, l.der.span(), l.secret ? kPrivateMode : kPublicMode);
    });

    auto p = std::make_shared<ConvertArgs>();
    CLI::App* pem = app.add_subcommand("pem", "Write a certificate, EC private key or public key as PEM");
    pem->add_option("--in", p->in, "The input (DER or PEM)")->required();
    pem->add_option("--out", p->out, "The PEM file to write (a key gets mode 0600)")->required();
    pem->callback([p] {
        const Loaded l = load_any(p->in);
        std::string text = pem_armour(l.label, l.der.span());
        write_text_atomic(p->out, text, l.secret ? kPrivateMode : kPublicMode);
        wipe_string(text);
    });
}

}  // namespace ecpki::cli
