// SPDX-License-Identifier: Apache-2.0
// `ecpki verify`: each certificate's path to a trusted CA, built through
// the untrusted certificates given and validated by the companion library.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "ecpki.h"
#include "ecpki_ext.h"
#include "crl.h"
#include "tool.h"

namespace ecpki::cli {

namespace {

using Json = nlohmann::ordered_json;

// The subject of a certificate of any version as text; empty when it does
// not parse.
std::string subject_text(const Bytes& cert) {
    // A failed parse returns before view is read. Callers put the empty string in the subject
    // field as it is, so an unreadable certificate still gets its line or JSON step.
    ecpki_cert view;
    if (ecpki_cert_parse(cert.data(), cert.size(), &view) != ECPKI_OK) return "";
    return name_text({view.subject.data, view.subject.len});
}

// Certificates with the file each came from.
struct Source {
    // certs and files run in parallel: entry i of files names the origin of entry i of certs.
    // verify_one() looks up both with the one index the validator returns, so an entry must be
    // added to both or to neither.
    std::vector<Bytes> certs;
    std::vector<std::string> files;

    void add(const std::string& path) {
        // A bundle of three certificates adds three entries, with its path repeated three times in
        // files.
        for (Bytes& c : load_any_certificates(path)) {
            certs.push_back(std::move(c));
            files.push_back(path);
        }
    }
    // The pointers refer to the bytes held in certs, so this Source must outlive them and stay
    // unchanged while they are in use.
    std::vector<const unsigned char*> pointers() const {
        std::vector<const unsigned char*> p;
        for (const Bytes& c : certs) p.push_back(c.data());
        return p;
    }
    // Same order as pointers(): length i belongs to pointer i.
    std::vector<size_t> lengths() const {
        std::vector<size_t> l;
        for (const Bytes& c : certs) l.push_back(c.size());
        return l;
    }
};

struct VerifyArgs {
    std::vector<std::string> ca, untrusted, certs, policies;
    // An empty string means the option was not given: at then stands for the current time, and
    // purpose and host leave their zeroed option fields alone.
    std::string at, purpose, host;
    bool explicit_policy = false, inhibit_policy_mapping = false, inhibit_any_policy = false, check_anchor = false;
    bool show_path = false, json = false;
    std::vector<std::string> crls;
    std::string crl_check;  // leaf or all; empty: leaf when lists are given
};

// anyPolicy: what an empty initial policy set stands for.
constexpr const char* kAnyPolicy = "2.5.29.32.0";

// The initial policy set as the validator takes it: each OID's content octets.
struct PolicySet {
    std::vector<Bytes> oids;
    // These refer to the bytes in oids, so a copied PolicySet would still point into the one it
    // was copied from.
    std::vector<const unsigned char*> pointers;
    std::vector<size_t> lengths;

    explicit PolicySet(const std::vector<std::string>& texts) {
        for (const std::string& t : texts) {
            // The core writes 06 len content, with one length octet.
            unsigned char element[129];
            if (Oid_To_Asn1(t.c_str(), sizeof element, element) != 0)
                usage("--policy: expected a dotted object identifier such as 1.2.156.1 (at least three arcs), not '" +
                      printable(t) + "'");
            oids.emplace_back(element + 2, element + 2 + element[1]);
        }
        // A second pass, because oids moves its elements as it grows; addresses are taken only
        // once the list is complete.
        for (const Bytes& o : oids) {
            pointers.push_back(o.data());
            lengths.push_back(o.size());
        }
    }
};

struct Outcome {
    std::string reason;  // empty: OK
    bool unread = false;  // the file could not be read: no depth to tell
    int code = ECPKI_OK;
    // Filled only when the path is valid and verify_one() was asked to describe it; otherwise it
    // stays an empty array.
    Json path = Json::array();
    unsigned depth = 0;
    std::string subject;  // of the failing certificate
};

int parse_purpose(const std::string& text) {
    static const std::pair<const char*, int> kNames[] = {
        {"any", ECPKI_PURPOSE_ANY},
        {"serverAuth", ECPKI_PURPOSE_SERVER_AUTH},
        {"clientAuth", ECPKI_PURPOSE_CLIENT_AUTH},
        {"codeSigning", ECPKI_PURPOSE_CODE_SIGNING},
        {"emailProtection", ECPKI_PURPOSE_EMAIL_PROTECTION},
        {"timeStamping", ECPKI_PURPOSE_TIME_STAMPING},
        {"OCSPSigning", ECPKI_PURPOSE_OCSP_SIGNING},
    };
    // The match is exact and case-sensitive: "serverauth" is refused.
    for (const auto& [name, purpose] : kNames)
        if (text == name) return purpose;
    // No return follows, so this relies on usage() not coming back.
    usage("--purpose: expected serverAuth, clientAuth, codeSigning, emailProtection, timeStamping, OCSPSigning or "
          "any, not '" + printable(text) + "'");
}

// `describe_path`: name each step of a path found (for --show-path and JSON).
Outcome verify_one(const std::string& path, const Source& anchors, const Source& given, ecpki_time at,
                   ecpki_path_options options, CrlSet* crls, bool leaf_only, bool describe_path) {
    Outcome o;
    // A copy for this target alone, so that extra certificates in one CERT file do not help to
    // complete the path of the next.
    Source untrusted = given;
    std::vector<Bytes> certs = load_any_certificates(path);
    // front() needs at least one certificate in the list. Moving it out leaves the first element
    // spent, which is why the loop below starts at 1.
    const Bytes target = std::move(certs.front());
    // The certificates after the first in a CERT file are untrusted ones for it.
    for (size_t i = 1; i < certs.size(); ++i) {
        untrusted.certs.push_back(std::move(certs[i]));
        untrusted.files.push_back(path);
    }
    // Taken only after untrusted has its last entry. Positions in these arrays equal positions in
    // the Source, which is what lets a returned ref.index be used on certs and files.
    const auto ap = anchors.pointers(), up = untrusted.pointers();
    const auto al = anchors.lengths(), ul = untrusted.lengths();
    ecpki_path_result result;
    ecpki_crl_store store{};
    if (crls != nullptr) {
        store = crls->store(leaf_only, target.data());
        // options was passed by value, so the address of the local store goes no further than this
        // call. With crls null, the revocation fields stay as verify() set them.
        options.revocation = ecpki_crl_revocation;
        options.revocation_context = &store;
    }
    o.code = ecpki_verify_path(ap.data(), al.data(), ap.size(), up.data(), ul.data(), up.size(), target.data(),
                               target.size(), at, &options, &result);
    // Turns a validator reference back into the certificate's bytes. A source that is neither
    // anchor nor untrusted means the target. The result is a reference into data that outlives the
    // lambda.
    auto cert_of = [&](const ecpki_path_ref& ref) -> const Bytes& {
        return ref.source == ECPKI_PATH_ANCHOR      ? anchors.certs[ref.index]
               : ref.source == ECPKI_PATH_UNTRUSTED ? untrusted.certs[ref.index]
                                                    : target;
    };
    if (o.code != ECPKI_OK) {
        o.reason = crls != nullptr ? crls->reason(o.code, store) : "";
        // The CRL set is asked first, as it may have a more exact reason; an empty answer falls
        // back to the general text. The reason must not end up empty here, because verify() reads
        // an empty one as OK.
        if (o.reason.empty()) o.reason = ecpki_result_text(o.code);
        o.depth = result.depth;
        // On failure result.cert tells which certificate is at fault; result.path is read only on
        // success.
        o.subject = subject_text(cert_of(result.cert));
        return o;
    }
    for (size_t i = 0; describe_path && i < result.length; ++i) {
        const ecpki_path_ref& ref = result.path[i];
        Json step;
        step["depth"] = i;
        step["subject"] = subject_text(cert_of(ref));
        step["source"] = ref.source == ECPKI_PATH_ANCHOR ? "trusted" : ref.source == ECPKI_PATH_UNTRUSTED ? "untrusted"
                                                                                                       : "target";
        // Further certificates from the CERT file show this same path too, but with "untrusted" as
        // their source.
        step["file"] = ref.source == ECPKI_PATH_ANCHOR      ? anchors.files[ref.index]
                       : ref.source == ECPKI_PATH_UNTRUSTED ? untrusted.files[ref.index]
                                                            : path;
        o.path.push_back(step);
    }
    return o;
}

// Options, anchors, untrusted certificates and CRLs are loaded once and shared by all targets. A
// Failure during that setup leaves verify() before any result is printed, while one from
// verify_one() is recorded against its file and the loop goes on.
int verify(const VerifyArgs& a) {
    // Read once, so that all targets are judged at the same instant.
    ecpki_time at = static_cast<ecpki_time>(time(nullptr));
    if (!a.at.empty()) {
        const int r = ecpki_time_from_text(a.at.c_str(), &at);
        if (r != ECPKI_OK) usage("--at '" + a.at + "': " + ecpki_result_text(r));
    }
    // Zeroed first, so each setting not given below stays 0 or null.
    ecpki_path_options options{};
    if (!a.purpose.empty()) options.purpose = parse_purpose(a.purpose);
    if (!a.host.empty()) options.host = a.host.c_str();
    // Named rather than temporary: options keeps raw pointers into it, and it must live until the
    // last verify_one() call.
    const PolicySet policies(a.policies);
    options.initial_policies = policies.pointers.data();
    options.initial_policy_lens = policies.lengths.data();
    options.initial_policy_count = policies.oids.size();
    options.explicit_policy = a.explicit_policy;
    options.inhibit_policy_mapping = a.inhibit_policy_mapping;
    options.inhibit_any_policy = a.inhibit_any_policy;
    if (a.check_anchor) options.flags |= ECPKI_PATH_CHECK_ANCHOR;
    Source anchors, untrusted;
    for (const std::string& f : a.ca) anchors.add(f);
    for (const std::string& f : a.untrusted) untrusted.add(f);
    // Revocation: asked for by --crl-check, or by lists given (the target alone then).
    if (!a.crl_check.empty() && a.crl_check != "leaf" && a.crl_check != "all")
        usage("--crl-check: expected leaf or all, not '" + printable(a.crl_check) + "'");
    // With only --crl the check is on for the target alone; --crl-check all extends it to the
    // path, even with no lists given; with neither option verify_one() gets a null set and no
    // revocation check is installed.
    const bool check_revocation = !a.crls.empty() || !a.crl_check.empty();
    CrlSet crls;
    for (const std::string& f : a.crls) crls.add(f);
    int status = 0;
    Json results = Json::array();
    for (const std::string& path : a.certs) {
        Outcome o;
        try {
            o = verify_one(path, anchors, untrusted, at, options, check_revocation ? &crls : nullptr,
                           a.crl_check != "all", a.show_path || a.json);
        } catch (const Failure& f) {
            // The message names the file already; the line names it once.
            o.reason = f.what();
            // The rfind at position 0 is a prefix test. For a.pem, "a.pem: bad data" becomes "bad
            // data"; the 2 covers the colon and space.
            if (o.reason.rfind(path + ": ", 0) == 0) o.reason.erase(0, path.size() + 2);
            o.unread = true;
        }
        // Never set back to 0, so one failure decides the exit status whatever follows.
        if (!o.reason.empty()) status = kFailed;
        if (a.json) {
            Json j;
            j["file"] = path;
            j["ok"] = o.reason.empty();
            if (o.reason.empty()) {
                j["path"] = o.path;
            } else {
                j["reason"] = o.reason;
                // An unread file has no depth or subject; leaving the keys out keeps a script from
                // taking the default depth 0 for a finding about the target.
                if (!o.unread) {
                    j["depth"] = o.depth;
                    j["subject"] = o.subject;
                }
            }
            // Held back until the loop ends so that the output is a single JSON document; the text
            // form prints as it goes.
            results.push_back(j);
            continue;
        }
        if (o.reason.empty()) {
            std::printf("%s: OK\n", printable(path).c_str());
            if (a.show_path)
                for (const Json& s : o.path)
                    std::printf("  depth %u: %s (%s: %s)\n", s["depth"].get<unsigned>(),
                                printable(s["subject"].get<std::string>()).c_str(),
                                s["source"].get<std::string>().c_str(), printable(s["file"].get<std::string>()).c_str());
        } else if (o.unread) {
            std::printf("%s: FAILED: %s\n", printable(path).c_str(), printable(o.reason).c_str());
        } else {
            std::printf("%s: FAILED: %s (depth %u: %s)\n", printable(path).c_str(), printable(o.reason).c_str(),
                        o.depth, printable(o.subject).c_str());
        }
    }
    if (a.json) {
        Json out, inputs;
        inputs["policies"] = a.policies.empty() ? std::vector<std::string>{kAnyPolicy} : a.policies;
        inputs["explicit_policy"] = a.explicit_policy;
        inputs["inhibit_policy_mapping"] = a.inhibit_policy_mapping;
        inputs["inhibit_any_policy"] = a.inhibit_any_policy;
        inputs["check_anchor"] = a.check_anchor;
        out["options"] = inputs;
        out["results"] = results;
        // Bytes that are not valid UTF-8, possible in file names, are replaced; the library's
        // default handler would throw and lose the whole report.
        std::printf("%s\n", json_for_terminal(out.dump(2, ' ', false, Json::error_handler_t::replace)).c_str());
    }
    std::fflush(stdout);
    return status;
}

}  // namespace

void add_verify_command(CLI::App& app) {
    // CLI11 keeps references to these members and fills them while parsing, after this function
    // has returned. The callback's copy of the pointer keeps them alive until then.
    auto v = std::make_shared<VerifyArgs>();
    CLI::App* cmd = app.add_subcommand(
        "verify", "Validate each certificate's path to a trusted CA (RFC 5280): signatures, validity, names, CA "
                  "constraints and path lengths, key usage, extensions. Prints CERT: OK or CERT: FAILED: <reason> "
                  "(depth N: <subject>); exit 0 only when all are OK");
    // Without allow_extra_args(false) a vector option would take the words after it as well: in
    // "--ca root.pem leaf.pem", leaf.pem must go to certs. The other repeatable options need it
    // for the same reason.
    cmd->add_option("--ca", v->ca, "Trusted CA certificate(s): PEM bundles or DER; may be given more than once")
        ->required()
        ->allow_extra_args(false);
    cmd->add_option("--untrusted", v->untrusted,
                    "Intermediate certificates that may complete a path, not trusted themselves; may be repeated")
        ->allow_extra_args(false);
    // Taken as plain text here; parse_purpose() checks the name once verify() runs.
    cmd->add_option("--purpose", v->purpose,
                    "The target must serve: serverAuth, clientAuth, codeSigning, emailProtection, timeStamping, "
                    "OCSPSigning or any (extendedKeyUsage and keyUsage)");
    cmd->add_option("--host", v->host, "The target must be for this DNS name or IP address (its subjectAltName)");
    cmd->add_option("--at", v->at, "Check validity at this time (YYYYMMDDHHMMSSZ) instead of now");
    cmd->add_option("--policy", v->policies,
                    "A certificate policy acceptable along the path (dotted OID); may be repeated. Default: any "
                    "policy (2.5.29.32.0)")
        ->allow_extra_args(false);
    cmd->add_flag("--explicit-policy", v->explicit_policy,
                  "Require every path to hold a policy of the --policy set (without it, only where a CA asks)");
    cmd->add_flag("--inhibit-policy-mapping", v->inhibit_policy_mapping,
                  "Take no policy mappings of the CAs along the path");
    cmd->add_flag("--inhibit-any-policy", v->inhibit_any_policy,
                  "Take anyPolicy in a certificate of the path as no policy");
    cmd->add_flag("--check-anchor", v->check_anchor,
                  "Also apply each trusted CA's own validity and constraints (basicConstraints, pathLen, keyUsage, "
                  "nameConstraints); by default an anchor is a name and a key");
    cmd->add_option("--crl", v->crls,
                    "Certificate revocation lists (PEM or DER) to check against; may be repeated. A revoked "
                    "certificate fails with its reason and date")
        ->allow_extra_args(false);
    cmd->add_option("--crl-check", v->crl_check,
                    "Which certificates need a current CRL: leaf (the target; the default with --crl) or all "
                    "(every one below the trusted CA); one without fails with \"no current CRL\"");
    // Affects the text form only: with --json the path is included for each valid target anyway.
    cmd->add_flag("--show-path", v->show_path, "After OK, print the path found, target first");
    cmd->add_flag("--json", v->json, "Write JSON for scripts");
    cmd->add_option("certs", v->certs,
                    "Certificates to check; a file of several is the target followed by untrusted ones")
        ->required();
    cmd->callback([v] {
        const int status = verify(*v);
        // The results are already printed, so the Failure carries just the exit status and an
        // empty message.
        if (status != 0) throw Failure(status, "");
    });
}

}  // namespace ecpki::cli
