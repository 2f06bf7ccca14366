// SPDX-License-Identifier: Apache-2.0
// Certificate requests: `csr new`, which signs one with a key through the
// crypto device, and the reading of one for `issue --csr` and its batch
// column: the proof of possession checked, then what it asks for held to
// the profile.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>

#include "ecpki.h"
#include "ecpki_ext.h"
#include "tool.h"

namespace ecpki::cli {

namespace {

// Turns command-line wishes into a signed PKCS#10 request, and a received request back into the
// fields a certificate is issued from. On the way out, csr_new parses the options, encodes subject
// and extensions, loads the key and has the library build and sign the whole. On the way in,
// load_request must come first: it decodes, parses and verifies, and only then fills a
// SignedRequest, which apply_request merges into a CertRequest under the limits of the profile.
// Bad input leaves through fail or usage, which throw, so later steps rely on the earlier ones
// having succeeded.
std::string in_quotes(const std::string& s) { return "'" + s + "'"; }

// keyUsage bits by the names RFC 5280 gives them.
constexpr struct {
    const char* name;
    unsigned bit;
} kUsages[] = {
    {"digitalSignature", ECPKI_KU_DIGITAL_SIGNATURE}, {"nonRepudiation", ECPKI_KU_NON_REPUDIATION},
    {"keyEncipherment", ECPKI_KU_KEY_ENCIPHERMENT},   {"dataEncipherment", ECPKI_KU_DATA_ENCIPHERMENT},
    {"keyAgreement", ECPKI_KU_KEY_AGREEMENT},         {"keyCertSign", ECPKI_KU_KEY_CERT_SIGN},
    {"cRLSign", ECPKI_KU_CRL_SIGN},                   {"encipherOnly", ECPKI_KU_ENCIPHER_ONLY},
    {"decipherOnly", ECPKI_KU_DECIPHER_ONLY},
};

// Lists the set bits in table order, not in the order they were asked for. A bit without a table
// entry adds nothing, and 0 gives an empty string.
std::string usage_names(unsigned bits) {
    std::string s;
    for (const auto& u : kUsages)
        if ((bits & u.bit) != 0) s += (s.empty() ? "" : ", ") + std::string(u.name);
    return s;
}

// Option values, each one item or several joined by ','.
std::vector<std::string> split_commas(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const std::string& text : texts) {
        size_t start = 0;
        for (;;) {
            // With no comma left, find gives npos and min turns that into the text's size, which
            // ends the loop. "a,b" gives "a" (end 1), then "b" (start 2, end 3). Empty items are
            // kept: "a," gives "a" and "", and an empty text gives one empty item.
            const size_t end = std::min(text.find(',', start), text.size());
            out.push_back(text.substr(start, end - start));
            if (end == text.size()) break;
            start = end + 1;
        }
    }
    return out;
}

// --ku values: keyUsage names.
unsigned parse_usages(const std::vector<std::string>& texts) {
    unsigned bits = 0;
    for (const std::string& name : split_commas(texts)) {
        // Zero marks a name not found in the table, so no usage there may have the value 0. An
        // empty item from split_commas ends here too and is refused.
        unsigned bit = 0;
        for (const auto& u : kUsages)
            if (strcasecmp(u.name, name.c_str()) == 0) bit = u.bit;
        if (bit == 0) usage("--ku " + in_quotes(name) + ": expected one of " + usage_names(0x1FF));
        bits |= bit;
    }
    return bits;
}

// The Extension elements a new request asks for, one after another.
Bytes requested_extensions(const std::vector<AltName>& names, bool empty_subject, unsigned usages,
                           const std::vector<std::string>& purposes, bool ca) {
    // `one` is scratch space shared by the steps below: produce fills it while the arguments of
    // add are evaluated, then add appends it to `all`. Each extension must therefore be added
    // before the next one is produced.
    Bytes all, one;
    using Out = unsigned char*;
    // Only an identifier that cannot be read counts as a command-line mistake and goes to usage;
    // other encoder errors go to fail, which carries a different exit code.
    auto add = [&](const std::string& what, int r) {
        if (r == ECPKI_E_OID) usage("--eku " + what + ": expected serverAuth, clientAuth, codeSigning, "
                                    "emailProtection, timeStamping, OCSPSigning, anyExtendedKeyUsage or a dotted "
                                    "identifier");
        if (r != ECPKI_OK) fail(what + ": " + ecpki_result_text(r));
        all.insert(all.end(), one.begin(), one.end());
    };
    if (ca)
        add("basicConstraints", produce(one, [&](Out o, size_t c, size_t* l) {
                return ecpki_ext_basic_constraints(1, 1, -1, o, c, l);
            }));
    if (usages != 0)
        add("keyUsage", produce(one, [&](Out o, size_t c, size_t* l) { return ecpki_ext_key_usage(1, usages, o, c, l); }));
    if (!purposes.empty()) {
        // The list holds bare pointers into the strings of `purposes`, which must stay alive and
        // unchanged until the encoder has run.
        std::vector<const char*> list;
        for (const std::string& p : purposes) list.push_back(p.c_str());
        std::string all_purposes;
        for (const std::string& p : purposes) all_purposes += (all_purposes.empty() ? "" : ",") + p;
        add(in_quotes(all_purposes), produce(one, [&](Out o, size_t c, size_t* l) {
                return ecpki_ext_extended_key_usage(0, list.data(), list.size(), o, c, l);
            }));
    }
    if (!names.empty()) {
        std::vector<ecpki_alt_name> list;
        for (const AltName& n : names) list.push_back({n.type, n.value.c_str()});
        add("subjectAltName", produce(one, [&](Out o, size_t c, size_t* l) {
                // The first argument tells the encoder that the subject is empty. The alternative
                // names are then the only identity, and RFC 5280 requires the extension to be
                // critical.
                return ecpki_ext_subject_alt_name(empty_subject ? 1 : 0, list.data(), list.size(), o, c, l);
            }));
    }
    return all;
}

// The option values of `csr new`, as typed and not yet checked. sm2_id_given is separate from
// sm2_id so that an ID given as an empty string still differs from none given.
struct CsrNewArgs {
    std::string key, key_pass, subject, out, sm2_id;
    bool sm2_id_given = false, ca = false, force = false, der = false;
    std::vector<std::string> sans, usages, purposes;
};

// Checks the option texts and the output path before it loads the key, so a typing mistake is
// reported without touching the key file or its password.
void csr_new(const CsrNewArgs& a) {
    if (a.subject.empty() && a.sans.empty()) usage("--subject is required (an empty one needs a --san)");
    const Bytes subject = parse_subject(a.subject, "--subject");
    std::vector<AltName> names;
    for (const std::string& s : a.sans) names.push_back(parse_alt_name(s, "--san"));
    const unsigned usages = parse_usages(a.usages);
    const std::vector<std::string> purposes = split_commas(a.purposes);
    // An empty DER name is a bare SEQUENCE header, the two bytes 30 00, so a size of 2 or less
    // means that the subject has no attributes.
    const Bytes exts = requested_extensions(names, subject.size() <= 2, usages, purposes, a.ca);
    // This early check spares the user the key work. It does not replace the one in the writer,
    // which gets the same force flag and refuses a file that has appeared in the meantime.
    refuse_existing(a.out, a.force);
    const PrivateKey key = load_private_key(a.key, {a.key_pass});
    if (a.sm2_id_given && key.curve != Curve::sm2) usage("--sm2-id goes with an SM2 key only");

    // The request structure only borrows its data: subject, exts, key and the arguments must
    // outlive the build call below. Fields not set here stay zero, so the user ID pointer is null
    // unless --sm2-id was given.
    ecpki_csr_request q{};
    q.subject = subject.data();
    q.subject_len = subject.size();
    q.extensions = exts.empty() ? nullptr : exts.data();
    q.extensions_len = exts.size();
    q.curve = selector(key.curve);
    q.private_key = key.d.data();
    q.private_key_len = key.d.size();
    q.public_key = key.pub.data();
    q.public_key_len = key.pub.size();
    if (a.sm2_id_given) {
        q.sm2_id = reinterpret_cast<const unsigned char*>(a.sm2_id.data());
        q.sm2_id_len = a.sm2_id.size();
    }
    Bytes request;
    const int r = produce(request, [&](unsigned char* o, size_t c, size_t* l) { return ecpki_csr_build(&q, o, c, l); });
    if (r == ECPKI_E_CSR_KEY_MISMATCH)
        fail(a.key + ": the crypto device's signature does not verify with the key's public key: the key file is "
                     "damaged, or the device failed");
    if (r != ECPKI_OK) fail(a.out + ": cannot make the request: " + ecpki_result_text(r));
    if (a.der)
        write_file_atomic(a.out, request, kPublicMode, a.force);
    else
        write_text_atomic(a.out, pem_armour("CERTIFICATE REQUEST", request), kPublicMode, a.force);
}

// The value of a request's extension, as a span; empty when it has none.
std::span<const uint8_t> value_of(const ecpki_extension& e) { return {e.value, e.value_len}; }

// The request's key named, for a refusal: "RSA (2048 bit)", "EC P-256".
std::string key_text(const ecpki_csr& v) {
    std::string s = v.key_algorithm == ECPKI_KEY_EC ? std::string("EC ") + ecpki_curve_name(v.key_curve)
                                                    : std::string(ecpki_key_algorithm_name(v.key_algorithm));
    // A size of 0 means there is none to show, and the bracketed part is left out.
    if (v.key_bits != 0) s += " (" + std::to_string(v.key_bits) + " bit)";
    return s;
}

// Reads what the request asks for from its extensions.
void read_requested(const ecpki_csr& v, SignedRequest& out, const std::string& where) {
    for (size_t i = 0; i < v.extension_count; ++i) {
        ecpki_extension e{};
        if (ecpki_csr_extension(&v, i, &e) != ECPKI_OK) continue;
        // The name is null for an identifier the library does not know. Such an extension matches
        // no branch below and ends up in other_extensions under a general description.
        const char* name = ecpki_extension_name(e.oid, e.oid_len, ECPKI_EXT_NAME_SHORT);
        const std::string shown = name != nullptr ? name : "an extension of unknown type";
        const auto value = value_of(e);
        // fail throws, so after a malformed value nothing further is read and the branches need no
        // return of their own.
        auto malformed = [&] { fail(where + "its " + shown + " is malformed"); };
        // By the name the library gives the extension's identifier.
        auto is = [&](std::string_view known) { return name != nullptr && known == name; };
        if (is("basicConstraints")) {
            int ca = 0, path_len = -1;
            if (ecpki_read_basic_constraints(value.data(), value.size(), &ca, &path_len) != ECPKI_OK) malformed();
            out.asks_ca = ca != 0;
        } else if (is("keyUsage")) {
            if (ecpki_read_key_usage(value.data(), value.size(), &out.key_usage) != ECPKI_OK) malformed();
        } else if (is("extendedKeyUsage")) {
            size_t count = 0;
            // The count is known only after the first read, so entry 0 is tried unconditionally.
            // With three purposes, k = 0 sets count to 3, then k = 1 and 2 follow. An empty list
            // is still read once, so the library gets to judge it.
            for (size_t k = 0; k == 0 || k < count; ++k) {
                char text[256];
                size_t len = 0;
                if (ecpki_read_purpose(value.data(), value.size(), k, text, sizeof text, &len, &count) != ECPKI_OK)
                    malformed();
                out.purposes.emplace_back(text, len);
            }
        } else if (is("subjectAltName")) {
            size_t count = 0;
            for (size_t k = 0; k == 0 || k < count; ++k) {
                char text[1024];
                size_t len = 0;
                int type = 0;
                if (ecpki_read_alt_name(value.data(), value.size(), k, &type, text, sizeof text, &len, &count) !=
                    ECPKI_OK)
                    malformed();
                const std::string entry(text, len);
                // Other kinds of name are not refused here, because --san may still replace the
                // request's names. Only the first one is remembered, for the message apply_request
                // gives when nothing replaces them.
                if (type == ECPKI_SAN_DNS || type == ECPKI_SAN_IP || type == ECPKI_SAN_URI || type == ECPKI_SAN_EMAIL)
                    out.alt_names.push_back({type, entry});
                else if (out.unusable_name.empty())
                    out.unusable_name = (type == 4 ? "DirName:" : type == 0 ? "othername:" : "") + entry;
            }
        } else if (!is("subjectKeyIdentifier")) {
            // The CA writes its own key identifier; anything else is not passed.
            out.other_extensions.push_back(shown);
        }
    }
}

// Names (--san) that the request asks for, in the tool's own forms, so
// that the certificate's encoder checks them as it checks a --san.
void check_alt_names(const std::vector<AltName>& names, const std::string& where) {
    // Indexed by the name's type: type 2 with value "a.example" is checked as "DNS:a.example". The
    // blank entries are types that read_requested does not put in alt_names; a type newly accepted
    // there needs its prefix here.
    const char* kPrefix[] = {"", "email:", "DNS:", "", "", "", "URI:", "IP:"};
    for (const AltName& n : names) {
        try {
            // The parsed result is dropped; the call is made only for the error it throws on a bad
            // name.
            parse_alt_name(kPrefix[n.type] + n.value, where + "its name");
        } catch (const Failure& e) {
            fail(e.what());  // a file's fault, not the command line's
        }
    }
}

}  // namespace

// Apart from the DER itself, nothing is copied into the result until the signature has verified,
// so a caller never receives a key or names from a request that failed the proof.
SignedRequest load_request(const std::string& path, const std::string* sm2_id, const std::string& where) {
    const std::string at = where + path + ": ";
    const Bytes raw = read_file(path);
    SignedRequest out;
    const int read = produce(out.der, [&](unsigned char* o, size_t c, size_t* l) {
        size_t offset = 0;
        return ecpki_read_csr(raw.data(), raw.size(), &offset, o, c, l);
    });
    // These two codes mean that the file holds no request at all; other read errors are reported
    // as a damaged one.
    if (read == ECPKI_E_PEM_NO_BLOCK || read == ECPKI_E_PEM_OTHER_KIND)
        fail(at + "not a certificate request (PEM \"CERTIFICATE REQUEST\" or DER)");
    if (read != ECPKI_OK) fail(at + "damaged: " + ecpki_result_text(read));
    ecpki_csr v;
    const int parsed = ecpki_csr_parse(out.der.data(), out.der.size(), &v);
    if (parsed != ECPKI_OK) fail(at + "not a certificate request this library reads: " + ecpki_result_text(parsed));
    // A null ID leaves the choice to the library's default, while a pointer to an empty string
    // passes on an ID of length 0.
    const int verified = sm2_id != nullptr
                             ? ecpki_csr_verify(&v, reinterpret_cast<const unsigned char*>(sm2_id->data()), sm2_id->size())
                             : ecpki_csr_verify(&v, nullptr, 0);
    if (verified == ECPKI_E_CSR_UNSUPPORTED)
        fail(at + "a request for a " + key_text(v) + " key signed with " +
             ecpki_signature_algorithm_name(v.signature_algorithm) +
             ": only SM2 and ECC-192 requests can be issued from ('ecpki show' shows it)");
    if (verified == ECPKI_E_CSR_BAD_SIGNATURE)
        fail(at + "its signature does not verify with the key it carries, so it does not prove that its sender holds "
                  "that key" +
             (v.key_curve == ECPKI_CURVE_SM2 ? std::string(" (an SM2 request signed with another user ID than ") +
                                                   (sm2_id != nullptr ? "the one given" : "the default") +
                                                   " needs --csr-id)"
                                             : std::string()));
    if (verified != ECPKI_OK) fail(at + ecpki_result_text(verified));
    // Anything that is not SM2 is taken for ECC-192. This holds only because a key of another kind
    // has been refused as unsupported above, so a curve added to the verifier needs a case here.
    out.key.curve = v.key_curve == ECPKI_CURVE_SM2 ? Curve::sm2 : Curve::ecc192;
    // The first byte of an encoded point is its format mark and is left out: an uncompressed SM2
    // point of 65 bytes is stored as 64.
    out.key.pub.assign(v.public_key.data + 1, v.public_key.data + v.public_key.len);
    out.subject.assign(v.subject.data, v.subject.data + v.subject.len);
    read_requested(v, out, at);
    return out;
}

// Subject and names given on the command line win over the request's, while the key is taken from
// the request in every case. The profile is read but never changed, so a request can narrow what
// the profile allows but not widen it.
void apply_request(const SignedRequest& r, CertRequest& req, bool subject_given, bool names_given,
                   const std::string& where) {
    auto warn = [&](const std::string& text) {
        std::fprintf(stderr, "ecpki: %swarning: %s\n", where.c_str(), printable(text).c_str());
    };
    req.subject_key = r.key;
    if (!subject_given) req.subject = r.subject;
    // With --san given, the request's own names are neither checked nor refused, so a request with
    // an unusable name can still be issued from.
    if (!names_given) {
        if (!r.unusable_name.empty())
            fail(where + "the request asks for the name " + in_quotes(printable(r.unusable_name)) +
                 ", of a kind the tool does not issue; give --san to choose the names");
        check_alt_names(r.alt_names, where);
        req.alt_names = r.alt_names;
    }
    const char* profile = req.profile == Profile::ca       ? "ca"
                          : req.profile == Profile::server ? "server"
                          : req.profile == Profile::client ? "client"
                                                           : "device";
    if (r.asks_ca && req.profile != Profile::ca)
        warn(std::string("the request asks to be a CA; a request never makes itself one: issued as a ") + profile +
             " certificate");
    const unsigned allowed = profile_key_usage(req.profile);
    // Zero means that the request asked for no key usage, and req.key_usage keeps what the caller
    // set.
    if (r.key_usage != 0) {
        // If the profile allows digitalSignature and keyAgreement and the request asks for
        // digitalSignature and keyCertSign, digitalSignature is kept and the warning names
        // keyCertSign. If nothing is left, 0 is stored, which by the warning's text stands for the
        // profile's full set.
        const unsigned kept = r.key_usage & allowed;
        if (kept == 0)
            warn("key usage " + usage_names(r.key_usage) + " is not for a " + profile + " certificate; it gets " +
                 usage_names(allowed));
        else if (kept != r.key_usage)
            warn("key usage " + usage_names(r.key_usage & ~allowed) + " is not for a " + profile +
                 " certificate; left out");
        req.key_usage = kept;
    }
    const std::vector<std::string> purposes = profile_purposes(req.profile);
    std::string dropped;
    for (const std::string& p : r.purposes) {
        // Purposes are compared as exact text, so both sides must use the same spelling. Accepted
        // ones are appended in the request's order, after any that req already holds.
        if (std::find(purposes.begin(), purposes.end(), p) != purposes.end())
            req.purposes.push_back(p);
        else
            dropped += (dropped.empty() ? "" : ", ") + p;
    }
    if (!dropped.empty()) warn("purpose " + dropped + " is not for a " + profile + " certificate; left out");
    for (const std::string& x : r.other_extensions) warn("the requested " + x + " is not passed on");
}

void add_csr_commands(CLI::App& app) {
    CLI::App* csr = app.add_subcommand("csr", "Make certificate requests");
    csr->require_subcommand(1);
    // The options write into this object and the callback reads it during parsing, after this
    // function has returned. The callback's copy of the shared pointer keeps it alive until then.
    auto a = std::make_shared<CsrNewArgs>();
    CLI::App* cmd = csr->add_subcommand(
        "new", "Make a certificate request (PKCS#10) signed with the key, for a CA to issue from");
    cmd->add_option("--key", a->key, "The private key (SM2 or ECC-192) whose public key is to be certified")->required();
    // The option's name must go on ending in "pass": hide_password_arguments recognises password
    // options by that ending when it takes pass:TEXT out of the argument list.
    cmd->add_option("--key-pass", a->key_pass, "Password of an encrypted --key: pass:TEXT, env:VAR, file:PATH or stdin");
    cmd->add_option("--subject", a->subject, "Subject, e.g. \"CN=device-0001,O=Example,C=CN\"");
    cmd->add_option("--san", a->sans, "Alternative name to ask for: DNS:name, IP:addr, URI:uri or email:addr (repeatable)");
    cmd->add_option("--ku", a->usages,
                    "Key usage to ask for: digitalSignature, keyAgreement, ... (repeatable, or joined by ',')");
    cmd->add_option("--eku", a->purposes,
                    "Purpose to ask for: serverAuth, clientAuth, ... or a dotted identifier (repeatable, or joined by ',')");
    cmd->add_flag("--ca", a->ca, "Ask to be a CA (basicConstraints cA TRUE); the issuing CA decides");
    cmd->add_option("--sm2-id", a->sm2_id, "SM2 user ID to sign with (default 1234567812345678)")
        ->each([a](const std::string&) { a->sm2_id_given = true; });
    cmd->add_option("--out", a->out, "The request file to write")->required();
    cmd->add_flag("--der", a->der, "Write DER instead of PEM");
    cmd->add_flag("--force", a->force, "Replace an existing file");
    cmd->callback([a] { csr_new(*a); });
}

}  // namespace ecpki::cli
