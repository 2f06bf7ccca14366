// SPDX-License-Identifier: Apache-2.0
// Certificates: the arguments that describe one (serial, name, validity,
// profile, alternative names), the builder that signs it through the core's
// two-step creation, and the `ca new` and `issue` commands.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ecpki.h"
#include "ca_record.h"
#include "ecpki_ext.h"
#include "tool.h"

namespace ecpki::cli {

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

// Accepts decimal or, after 0x or 0X, hexadecimal: "0x1F" leaves the digits "1F" and gives 31. The
// digits are checked by hand because strtoull alone would also take leading spaces, a sign or
// trailing text. `where` names the option or place in the message.
uint32_t parse_serial(const std::string& text, const std::string& where) {
    const bool hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0;
    const std::string digits = hex ? text.substr(2) : text;
    // Ten digits hold the largest decimal serial, 4294967295, and ten hex digits are only 40 bits,
    // so the conversion below cannot overflow 64 bits. Leading zeros count towards the ten. A bare
    // "0x" leaves no digits and is refused.
    bool ok = !digits.empty() && digits.size() <= 10;
    // The cast matters because isdigit and isxdigit are undefined for a negative char, which a
    // non-ASCII byte can be. Once `ok` is false it stays false for the remaining characters.
    for (char c : digits) ok = ok && (hex ? isxdigit(static_cast<unsigned char>(c)) : isdigit(static_cast<unsigned char>(c)));
    unsigned long long v = 0;
    if (ok) {
        errno = 0;
        v = strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
        // The range is tested on the 64-bit value, before the cast to 32 bits: 0x100000001 is
        // refused here and does not wrap round to serial 1.
        ok = errno == 0 && v >= 1 && v <= 0xFFFFFFFFull;
    }
    if (!ok) usage(where + " " + quoted(text) + ": a serial number is a whole number from 1 to 4294967295");
    return static_cast<uint32_t>(v);
}

// Decimal only, with both bounds inclusive. At most ten digits are read, so the value fits 64 bits
// and is compared with min and max before it is narrowed. Leading zeros pass: "007" gives 7.
uint32_t parse_whole(const std::string& text, const std::string& option, const std::string& what, uint32_t min,
                     uint32_t max) {
    bool ok = !text.empty() && text.size() <= 10;
    for (char c : text) ok = ok && isdigit(static_cast<unsigned char>(c));
    const unsigned long long v = ok ? strtoull(text.c_str(), nullptr, 10) : 0;
    if (!ok || v < min || v > max)
        usage(option + " takes a whole number of " + what + " from " + std::to_string(min) + " to " +
              std::to_string(max) + ", got " + quoted(text));
    return static_cast<uint32_t>(v);
}

namespace {

// What an attribute's string type allows, for a character it refused.
std::string allowed_characters(int attribute) {
    if (attribute == ECPKI_ATTR_SERIAL_NUMBER) return "takes A-Z a-z 0-9 space ' ( ) + , - . / : = ? only";
    return "takes printable ASCII only";
}

// Shows printable ASCII as itself and anything else by number, so that a control character never
// reaches the terminal raw. For 0xE9, `code_point` true gives "U+00E9" and false gives "the byte
// 0xE9"; 0x41 gives 'A' either way.
std::string character_text(uint32_t c, bool code_point) {
    char buf[32];
    if (c >= 0x20 && c < 0x7F)
        std::snprintf(buf, sizeof buf, "'%c'", static_cast<char>(c));
    else if (code_point)
        std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    else
        std::snprintf(buf, sizeof buf, "the byte 0x%02X", static_cast<unsigned>(c));
    return buf;
}

// The reason the companion library gave for refusing a name text, in words
// that name the attribute, the value and the rule.
std::string name_fault_text(const std::string& text, const ecpki_name_fault& f) {
    // The range check keeps substr from throwing when the fault points past the end of the text;
    // `at` is then empty, as it is for a fault of length 0.
    const std::string at = f.offset + f.length <= text.size() ? text.substr(f.offset, f.length) : "";
    // The attribute as the text wrote it.
    const std::string key = f.keyword + f.keyword_len <= text.size() ? text.substr(f.keyword, f.keyword_len) : "";
    switch (f.rule) {
        case ECPKI_NAME_FAULT_UNKNOWN_KEYWORD:
            return quoted(at) + " is not a name attribute; use C, ST, L, O, OU, CN, DC, serialNumber, "
                                "emailAddress, title, SN, GN, street, postalCode, UID, businessCategory, "
                                "organizationIdentifier, jurisdictionC, jurisdictionST, jurisdictionL, or a dotted "
                                "identifier with a '#' value";
        case ECPKI_NAME_FAULT_NO_KEYWORD:
            // Offsets count from 0 and the message counts from 1, so offset 0 reads as byte 1. An
            // empty `at` is reported as the end of the text.
            return "expected ATTRIBUTE=value at byte " + std::to_string(f.offset + 1) +
                   (at.empty() ? " (the end)" : " (" + quoted(at) + ")");
        case ECPKI_NAME_FAULT_NO_EQUALS:
            return quoted(at) + " must be followed by '=' and a value";
        case ECPKI_NAME_FAULT_HEX_FORM:
            return key + ": " + quoted(at) +
                   " is no '#' value: one DER element in hex digits, e.g. #0c03616263 (write '\\#' for a '#')";
        case ECPKI_NAME_FAULT_UNESCAPED:
            return key + ": a " + quoted(at) + " must be escaped as '\\" + at + "'";
        case ECPKI_NAME_FAULT_ESCAPE:
            return key + ": " + quoted(at) +
                   " is no escape; a backslash goes before one of , = + \\ \" < > ; # space, or two hex digits";
        case ECPKI_NAME_FAULT_QUOTE:
            return key + ": a '\"' must be escaped as '\\\"' (quoted values are not read)";
        case ECPKI_NAME_FAULT_TRAILING:
            return "the " + quoted(at) + " at byte " + std::to_string(f.offset + 1) + " has no attribute after it";
        case ECPKI_NAME_FAULT_TWICE:
            return key + " appears twice in one RDN (the attributes joined by '+')";
        case ECPKI_NAME_FAULT_EMPTY:
            return key + " is empty";
        case ECPKI_NAME_FAULT_TOO_LONG:
            return key + " takes at most " + std::to_string(f.bound) + " characters, got " + std::to_string(f.found);
        case ECPKI_NAME_FAULT_COUNTRY:
            return key + " must be two letters, got " + quoted(at);
        case ECPKI_NAME_FAULT_CHARSET:
            return key + " " + allowed_characters(f.attribute) + ", got " + character_text(f.character, false);
        case ECPKI_NAME_FAULT_CONTROL:
            return key + " holds a control character (" + character_text(f.character, true) + ")";
        case ECPKI_NAME_FAULT_UTF8:
            return key + " is not valid UTF-8";
        case ECPKI_NAME_FAULT_EMAIL:
            return key + " must be an address local@domain, got " + quoted(at);
        case ECPKI_NAME_FAULT_ENTRIES:
            return "a name takes at most " + std::to_string(f.bound) + " attributes, got " + std::to_string(f.found);
        case ECPKI_NAME_FAULT_TEXT_LENGTH:
            return "a name takes at most " + std::to_string(f.bound) + " bytes, got " + std::to_string(f.found);
        // An empty string means there are no words for this rule; parse_subject then falls back on
        // the text of the result code.
        default:
            return "";
    }
}

}  // namespace

// Turns a subject text into the encoded name that build_certificate puts into the certificate. The
// text is read in RFC 4514 order, where it starts with the last RDN of the encoded name. A refused
// text ends in a usage error built from `fault`, which the encoder fills with the place and the
// rule.
Bytes parse_subject(const std::string& text, const std::string& where) {
    Bytes out;
    ecpki_name_fault fault{};
    const int r = produce(out, [&](unsigned char* o, size_t c, size_t* l) {
        return ecpki_name_encode_text_fault(text.c_str(), ECPKI_NAME_ORDER_RFC4514, o, c, l, &fault);
    });
    if (r != ECPKI_OK) {
        std::string why = name_fault_text(text, fault);
        if (why.empty()) why = ecpki_result_text(r);
        usage(where + " " + quoted(text) + ": " + why);
    }
    return out;
}

// The key usage bits for a request that names none: build_certificate calls this when
// req.key_usage is 0. Only the device profile adds key agreement to the digital signature.
unsigned profile_key_usage(Profile p) {
    if (p == Profile::ca) return ECPKI_KU_KEY_CERT_SIGN | ECPKI_KU_CRL_SIGN;
    if (p == Profile::device) return ECPKI_KU_DIGITAL_SIGNATURE | ECPKI_KU_KEY_AGREEMENT;
    return ECPKI_KU_DIGITAL_SIGNATURE;
}

// The order matters: build_certificate takes the first purpose when a request names none, so a
// server gets serverAuth and a device clientAuth by default. The list is empty for a CA, so a
// caller must not take front() of it for that profile.
std::vector<std::string> profile_purposes(Profile p) {
    switch (p) {
        case Profile::server: return {"serverAuth", "clientAuth"};
        case Profile::client: return {"clientAuth"};
        case Profile::device: return {"clientAuth", "serverAuth"};
        case Profile::ca: break;
    }
    return {};
}

// The match is exact and case-sensitive. The function can end without a return because usage()
// does not come back.
Profile parse_profile(const std::string& text) {
    if (text == "server") return Profile::server;
    if (text == "client") return Profile::client;
    if (text == "device") return Profile::device;
    if (text == "ca") return Profile::ca;
    usage("--profile: expected server, client, device or ca, not " + quoted(text));
}

void add_validity_options(CLI::App& cmd, ValidityArgs& a) {
    cmd.add_option("--days", a.days, "Valid for N days from now (or from --not-before)");
    cmd.add_option("--not-before", a.not_before, "Start of validity, YYYYMMDDHHMMSSZ");
    cmd.add_option("--not-after", a.not_after, "End of validity, YYYYMMDDHHMMSSZ");
}

// Takes two forms: --days with an optional --not-before, or --not-before together with
// --not-after. The three checks up front leave only these, so the code below can rely on exactly
// one of --days and --not-after being present.
Bytes make_validity(const ValidityArgs& a) {
    const bool days_given = !a.days.empty();
    if (days_given && !a.not_after.empty()) usage("--days and --not-after exclude each other");
    if (!days_given && a.not_after.empty()) usage("give --days N, or --not-before T and --not-after T");
    if (!days_given && a.not_before.empty()) usage("--not-after needs --not-before (or use --days)");
    // The upper bound of 3000000 days is about 259 billion seconds, far within 64 bits, so start +
    // days * 86400 cannot overflow for a start in the supported years. `days` is int64_t so that
    // the product is not computed in 32 bits. An end past year 9999 is left for ecpki_validity to
    // refuse.
    const int64_t days = days_given ? parse_whole(a.days, "--days", "days", 1, 3000000) : 0;
    // The current time is the default start, and it is replaced only when --not-before is given.
    ecpki_time start = static_cast<ecpki_time>(time(nullptr));
    ecpki_time end = 0;
    if (!a.not_before.empty()) {
        const int r = ecpki_time_from_text(a.not_before.c_str(), &start);
        if (r != ECPKI_OK) usage("--not-before " + quoted(a.not_before) + ": " + ecpki_result_text(r));
    }
    if (!a.not_after.empty()) {
        const int r = ecpki_time_from_text(a.not_after.c_str(), &end);
        if (r != ECPKI_OK) usage("--not-after " + quoted(a.not_after) + ": " + ecpki_result_text(r));
    } else {
        // A day is always 86400 seconds: a start of 20260101000000Z with --days 365 ends at
        // 20270101000000Z.
        end = start + days * 86400;
    }
    Bytes out;
    const int r = produce(out, [&](unsigned char* o, size_t c, size_t* l) { return ecpki_validity(start, end, o, c, l); });
    // --days is at least 1 and so puts the end after the start. This error therefore arises only
    // when both times were given, and the message can quote both options.
    if (r == ECPKI_E_TIME_ORDER)
        usage("--not-before " + a.not_before + " lies after --not-after " + a.not_after +
              ": the validity would end before it begins");
    if (r == ECPKI_E_TIME_RANGE)
        usage("validity " + time_text(start) + " to " + time_text(end) +
              ": a certificate's times lie from 1950 to 9999 (" +
              (days_given ? "--days " + a.days + " goes past the end" : "check --not-before and --not-after") + ")");
    if (r != ECPKI_OK) usage(std::string("validity: ") + ecpki_result_text(r));
    return out;
}

// Reads one "KIND:value" text. The value is tested by encoding a trial extension with that single
// name, whose bytes are thrown away; a bad name is thus reported here with its own option and the
// expected form, not later as a general failure of build_certificate.
AltName parse_alt_name(const std::string& text, const std::string& where) {
    // Each kind with the form the companion library takes for it.
    static constexpr struct {
        const char* prefix;
        int type;
        const char* form;
    } kKinds[] = {
        {"DNS:", ECPKI_SAN_DNS,
         "a DNS name is labels of letters, digits and '-' (1 to 63 each, no '-' at either end, 253 in all; "
         "'*.' may lead)"},
        {"IP:", ECPKI_SAN_IP, "an IP address is IPv4 (192.0.2.1, parts 0 to 255 without leading zeros) or IPv6 "
                              "(2001:db8::1)"},
        {"URI:", ECPKI_SAN_URI, "a URI is scheme:rest in printable ASCII"},
        {"email:", ECPKI_SAN_EMAIL, "an email address is local@domain in printable ASCII"},
    };
    for (const auto& k : kKinds) {
        const size_t n = strlen(k.prefix);
        // The prefix is compared without regard to case, so "dns:a.example" works like
        // "DNS:a.example". The size test comes first so that a text shorter than the prefix is
        // passed over.
        if (text.size() >= n && strncasecmp(text.c_str(), k.prefix, n) == 0) {
            AltName name{k.type, text.substr(n)};
            // `one` only borrows the characters of name.value, so `name` must stay alive and
            // unchanged until the trial encoding is done.
            const ecpki_alt_name one{name.type, name.value.c_str()};
            Bytes scratch;
            const int r = produce(scratch, [&](unsigned char* o, size_t c, size_t* l) {
                return ecpki_ext_subject_alt_name(0, &one, 1, o, c, l);
            });
            if (r == ECPKI_E_ALT_NAME)
                usage(where + " " + quoted(text) + ": " + k.form);
            if (r != ECPKI_OK) usage(where + " " + quoted(text) + ": " + ecpki_result_text(r));
            return name;
        }
    }
    usage(where + " " + quoted(text) + ": expected DNS:name, IP:address, URI:uri or email:address");
}

// Gathers what build_certificate needs to sign under an existing CA. The Signer keeps only a
// pointer to `key`, so the caller's PrivateKey must outlive it; the certificate is taken over by
// value and moved in last, after everything has been read from it.
Signer make_signer(const std::string& ca_path, Bytes ca_cert, const std::string& key_path, const PrivateKey& key) {
    Signer s;
    s.key = &key;
    PublicKey ca_key;
    if (!certificate_public_key(ca_cert, ca_key)) fail(ca_path + ": the CA certificate's key is not an SM2 or ECC-192 key");
    // Without this comparison a wrong --ca-key would still produce a signature, but one that does
    // not verify under the CA certificate.
    if (ca_key.curve != key.curve || ca_key.pub != key.pub)
        fail(key_path + ": this key does not belong to the CA certificate " + ca_path);
    ecpki_cert view;
    if (ecpki_cert_parse(ca_cert.data(), ca_cert.size(), &view) != ECPKI_OK)
        fail(ca_path + ": not a certificate this library reads");
    // The CA's subject becomes the issuer of what it issues, copied byte for byte from the
    // certificate and not encoded again, so the two names in the chain are identical.
    s.issuer_name.assign(view.subject.data, view.subject.data + view.subject.len);
    // SM2 hashes a user ID into what is signed, so signer and verifier must use the same one. Here
    // it is derived from the CA certificate; for a self-signed certificate build_certificate
    // derives it from the new serial.
    const int r = produce(s.id, [&](unsigned char* o, size_t c, size_t* l) {
        return ecpki_sm2_user_id(ca_cert.data(), ca_cert.size(), o, c, l);
    });
    if (r != ECPKI_OK) fail(ca_path + ": the CA certificate's serial number cannot be read: " + ecpki_result_text(r));
    s.cert = std::move(ca_cert);
    return s;
}

// Builds the extensions one by one, joins them, has the core lay out the part to be signed, signs
// it and assembles the whole certificate. It neither reserves the serial nor touches the record:
// the caller does that and calls again with another serial when one is taken. `where` goes in
// front of each error message.
Bytes build_certificate(const CertRequest& req, const Signer& signer, const std::string& where) {
    const PrivateKey& key = *signer.key;
    if (req.subject_key.curve != key.curve)
        fail(where + "an " + std::string(curve_name(req.subject_key.curve)) + " key cannot be certified by an " +
             curve_name(key.curve) + " issuer: the library signs with the subject key's curve");
    // An empty signer.cert is the mark of a self-signed certificate. It decides the issuer name,
    // the authority key identifier and the SM2 user ID below.
    const bool self_signed = signer.cert.empty();
    const bool is_ca = req.profile == Profile::ca;
    // An empty name in DER is the two bytes 30 00, so a size of 2 or less means no attributes.
    // Such a subject is allowed only when an alternative name identifies the holder, and never for
    // a CA, whose subject is the issuer name of its certificates.
    const bool empty_subject = req.subject.size() <= 2;
    if (empty_subject && (is_ca || req.alt_names.empty()))
        usage(where + (is_ca ? "a CA certificate needs a subject" : "an empty subject needs at least one --san"));

    // `one` holds the extension just encoded and `all` collects them in order. The produce call is
    // an argument of add, so it has finished and filled `one` before add checks the result and
    // appends the bytes.
    Bytes all, one;
    auto add = [&](const char* what, int r) {
        if (r != ECPKI_OK) fail(where + what + ": " + ecpki_result_text(r));
        all.insert(all.end(), one.begin(), one.end());
    };
    using Out = unsigned char*;
    // Critical in every certificate. The path length counts only for a CA; -1 stands for no limit.
    add("basicConstraints", produce(one, [&](Out o, size_t c, size_t* l) {
            return ecpki_ext_basic_constraints(1, is_ca ? 1 : 0, is_ca ? req.path_len : -1, o, c, l);
        }));
    const unsigned usage_bits = req.key_usage != 0 ? req.key_usage : profile_key_usage(req.profile);
    add("keyUsage", produce(one, [&](Out o, size_t c, size_t* l) { return ecpki_ext_key_usage(1, usage_bits, o, c, l); }));
    if (!is_ca) {
        // The default is the profile's first purpose alone, not its whole list. It is a named
        // vector because `purposes` keeps pointers into its strings, which must stay valid until
        // the extension is encoded.
        const std::vector<std::string> unasked{profile_purposes(req.profile).front()};
        std::vector<const char*> purposes;
        for (const std::string& p : req.purposes.empty() ? unasked : req.purposes) purposes.push_back(p.c_str());
        add("extendedKeyUsage", produce(one, [&](Out o, size_t c, size_t* l) {
                return ecpki_ext_extended_key_usage(0, purposes.data(), purposes.size(), o, c, l);
            }));
    }
    if (!req.alt_names.empty()) {
        std::vector<ecpki_alt_name> names;
        for (const AltName& n : req.alt_names) names.push_back({n.type, n.value.c_str()});
        add("subjectAltName", produce(one, [&](Out o, size_t c, size_t* l) {
                // The alternative names are critical when the subject is empty, as RFC 5280
                // requires, because they are then the only identity in the certificate.
                return ecpki_ext_subject_alt_name(empty_subject ? 1 : 0, names.data(), names.size(), o, c, l);
            }));
    }
    if (!req.crl_urls.empty()) {
        std::vector<const char*> urls;
        for (const std::string& u : req.crl_urls) urls.push_back(u.c_str());
        add("cRLDistributionPoints", produce(one, [&](Out o, size_t c, size_t* l) {
                return ecpki_ext_crl_distribution_points(urls.data(), urls.size(), o, c, l);
            }));
    }
    const Bytes& pub = req.subject_key.pub;
    add("subjectKeyIdentifier", produce(one, [&](Out o, size_t c, size_t* l) {
            return ecpki_ext_subject_key_id(pub.data(), pub.size(), o, c, l);
        }));
    add("authorityKeyIdentifier", produce(one, [&](Out o, size_t c, size_t* l) {
            // A self-signed certificate has no issuer certificate to read the identifier from, so
            // it is computed from the signing key, which is also the subject key.
            return self_signed ? ecpki_ext_authority_key_id_from_key(key.pub.data(), key.pub.size(), o, c, l)
                               : ecpki_ext_authority_key_id(signer.cert.data(), signer.cert.size(), o, c, l);
        }));
    Bytes exts;
    const int joined = produce(exts, [&](Out o, size_t c, size_t* l) { return ecpki_extensions_join(all.data(), all.size(), o, c, l); });
    if (joined != ECPKI_OK) fail(where + "extensions: " + ecpki_result_text(joined));

    // A self-signed certificate names its own subject as issuer; any other takes the name
    // make_signer copied from the CA certificate.
    const Bytes& issuer = self_signed ? req.subject : signer.issuer_name;
    uint8_t tbs[1024];
    uint32_t tbs_len = 0;
    if (ZEL_Create_SignData_X509(2, req.serial, pub.data(), static_cast<uint32_t>(pub.size()), issuer.data(),
                                 static_cast<uint32_t>(issuer.size()), req.subject.data(),
                                 static_cast<uint32_t>(req.subject.size()), exts.data(),
                                 static_cast<uint32_t>(exts.size()), req.validity.data(),
                                 static_cast<uint32_t>(req.validity.size()), selector(key.curve), tbs, &tbs_len) != 1)
        fail(where + "the certificate is larger than the library signs (1024 bytes before the signature): "
                     "use shorter names or fewer alternative names");

    // For a self-signed certificate signer.id is not set, and the ID is made from the serial about
    // to be signed. Only the SM2 branch below uses it; Sign_192_X509 takes no ID.
    Bytes id = signer.id;
    if (self_signed &&
        produce(id, [&](unsigned char* o, size_t c, size_t* l) { return ecpki_sm2_user_id_serial(req.serial, o, c, l); }) !=
            ECPKI_OK)
        fail(where + "cannot make the SM2 user ID of the serial number");
    uint8_t raw[64], sig[96];
    unsigned char *raw_at = raw, *sig_at = sig;
    uint32_t raw_len = 0;
    const int sig_len = key.curve == Curve::sm2
                            ? Sign_X509(key.d.data(), tbs, tbs_len, id.data(), static_cast<uint32_t>(id.size()),
                                        &raw_at, &raw_len, &sig_at)
                            : Sign_192_X509(key.d.data(), tbs, tbs_len, &raw_at, &raw_len, &sig_at);
    // Wiped before the result is checked, so the buffer is cleared on the failure path too.
    wipe_memory(raw, sizeof raw);
    if (sig_len <= 0) fail(where + "the crypto device did not sign the certificate");
    // The buffer starts with room for both parts and 8 bytes more, then is cut to the length
    // reported, so the returned certificate has no trailing bytes.
    Bytes cert(tbs_len + static_cast<size_t>(sig_len) + 8);
    uint32_t cert_len = 0;
    if (ZEL_Create_Com_X509(tbs, tbs_len, sig, static_cast<uint32_t>(sig_len), cert.data(), &cert_len) != 1)
        fail(where + "cannot assemble the certificate");
    cert.resize(cert_len);
    return cert;
}

// An empty `issuer` means self-signed, and the certificate is then checked against itself. Times
// are left out of the check, so a certificate whose validity starts in the future still passes;
// the CA's own dates are looked at in check_ca_validity_at.
void check_issued(const Bytes& cert, const Bytes& issuer, const std::string& where) {
    const Bytes& by = issuer.empty() ? cert : issuer;
    const int r = ecpki_check_cert(cert.data(), cert.size(), by.data(), by.size(), 0, 0, ECPKI_CHECK_NO_TIME);
    if (r != ECPKI_OK) fail(where + "the new certificate fails its check: " + ecpki_result_text(r));
}

// "2026-12-23T20:59:52Z" for seconds since 1970 (64-bit, proleptic Gregorian).
std::string time_text(int64_t t) {
    // Division truncates towards zero, so times before 1970 need a correction: t = -1 gives day 0
    // and second -1, which becomes day -1 and second 86399, that is 1969-12-31T23:59:59Z.
    int64_t days = t / 86400, secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Days to civil date (H. Hinnant's algorithm).
    days += 719468;
    // After the shift by 719468, day 0 is 0000-03-01. Years are counted from March so that a leap
    // day falls at the end of a year. An era is 400 years or 146097 days; the adjustment for
    // negative days makes the division round down. For t = 0, days is 719468, era is 4 and doe is
    // 135080.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    // Takes the leap days out before dividing by 365. For doe = 135080 that is (135080 - 92 + 3 -
    // 0) / 365 = 369, and the day of the year is then 135080 - 134774 = 306.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. Day 306 gives mp = 1532 / 153 = 10 and d = 306 - 306 + 1 = 1.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // Turns the March-based month back into 1 to 12: 10 becomes January. January and February
    // belong to the next civil year, hence the added 1 below: 369 + 4 * 400 + 1 = 1970.
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    return buf;
}

namespace {

void ca_validity(const Bytes& ca_cert, const std::string& where, ecpki_time& not_before, ecpki_time& not_after) {
    const int r = ecpki_cert_validity(ca_cert.data(), ca_cert.size(), &not_before, &not_after);
    if (r != ECPKI_OK) fail(where + "the CA certificate's validity cannot be read: " + ecpki_result_text(r));
}

}  // namespace

// Stops the command when the CA certificate is not valid at `now`. Both ends are inclusive: a time
// equal to not_before or not_after passes.
void check_ca_validity_at(const Bytes& ca_cert, time_t now, const std::string& where) {
    ecpki_time not_before = 0, not_after = 0;
    ca_validity(ca_cert, where, not_before, not_after);
    const ecpki_time at = now;
    if (at > not_after)
        fail(where + "the CA certificate expired on " + time_text(not_after) + " (valid from " +
             time_text(not_before) + "); it can issue nothing that verifies");
    if (at < not_before)
        fail(where + "the CA certificate is not valid before " + time_text(not_before) + " (now " + time_text(at) +
             "); it can issue nothing that verifies yet");
}

// Only warns on stderr; issuing goes on. A validity that cannot be decoded is passed over in
// silence, but an unreadable CA validity fails the command through ca_validity.
void warn_outside_ca_validity(const Bytes& ca_cert, const Bytes& validity, const std::string& where) {
    ecpki_time ca_from = 0, ca_to = 0, from = 0, to = 0;
    ca_validity(ca_cert, where, ca_from, ca_to);
    if (ecpki_validity_decode(validity.data(), validity.size(), &from, &to) != ECPKI_OK) return;
    std::string what;
    if (from < ca_from) what = "begins " + time_text(from) + ", before its CA's " + time_text(ca_from);
    // When both ends lie outside, the two parts are joined by "and". The std::string around "ends
    // " is needed because two plain character pointers cannot be added.
    if (to > ca_to)
        what += (what.empty() ? "" : " and ") + std::string("ends ") + time_text(to) + ", after its CA's " +
                time_text(ca_to);
    if (!what.empty())
        std::fprintf(stderr, "ecpki: %swarning: the certificate's validity %s; outside it, it does not verify\n",
                     where.c_str(), what.c_str());
}

namespace {

// A CA certificate under a CA of path length 0 is valid itself, but no
// certificate it issues verifies (unless it is self-issued, a new key of
// the CA, which does not count): say so before it is written.
void warn_spent_path_length(const Bytes& cert, const Bytes& ca_cert, const std::string& where) {
    // This is advice only, so whatever cannot be read ends the function without a message.
    ecpki_cert view{}, ca_view{};
    ecpki_extension e{};
    int ca = 0, path_len = -1;
    size_t count = 0, i = 0;
    if (ecpki_cert_parse(ca_cert.data(), ca_cert.size(), &ca_view) != ECPKI_OK ||
        ecpki_cert_extension_count_view(&ca_view, &count) != ECPKI_OK)
        return;
    // The extension by the name the library gives its identifier.
    for (; i < count; ++i) {
        const char* name = ecpki_cert_extension_view(&ca_view, i, &e) == ECPKI_OK
                               ? ecpki_extension_name(e.oid, e.oid_len, ECPKI_EXT_NAME_SHORT)
                               : nullptr;
        // Breaking here leaves `e` holding the basicConstraints extension and `i` below count. If
        // the loop runs out, i equals count and `e` must not be used.
        if (name != nullptr && std::strcmp(name, "basicConstraints") == 0) break;
    }
    // The order of the tests matters: i == count comes first so that `e` is read only when the
    // extension was found. Only a limit of exactly 0 warns, and path_len starts at -1 so that it
    // does not look like one. Equal issuer and subject names mean a self-issued certificate, which
    // returns without a warning.
    if (i == count || ecpki_read_basic_constraints(e.value, e.value_len, &ca, &path_len) != ECPKI_OK || path_len != 0 ||
        ecpki_cert_parse(cert.data(), cert.size(), &view) != ECPKI_OK ||
        ecpki_name_equal(view.issuer.data, view.issuer.len, view.subject.data, view.subject.len) == ECPKI_OK)
        return;
    std::fprintf(stderr,
                 "ecpki: %swarning: the CA's path length is 0: the new CA certificate is valid, but no certificate "
                 "it issues will verify\n",
                 where.c_str());
}

// --pathlen: a whole number; no limit is the option left out.
int parse_path_len(const std::string& text) {
    // -1 is the value for no limit, the same one build_certificate passes on for certificates that
    // are not a CA's.
    if (text.empty()) return -1;
    bool digits = !text.empty() && text.size() <= 3;
    for (char c : text) digits = digits && isdigit(static_cast<unsigned char>(c));
    // At most three digits reach std::stoi, so it cannot throw: the test on `digits`
    // short-circuits for anything else. "255" passes and "256" is refused.
    if (!digits || std::stoi(text) > 255)
        usage("--pathlen takes a whole number from 0 to 255 (leave it out for no limit), got " + quoted(text));
    return std::stoi(text);
}

// The options as typed, parsed only in ca_new. An empty path_len means no limit.
struct CaNewArgs {
    std::string key, key_pass, subject, serial, out, path_len;
    bool force = false;
    ValidityArgs validity;
    RecordArgs record;
};

// Records the certificate as not delivered, writes its file, then marks it
// issued: a process that dies in between leaves an entry that says the
// file may be missing, never a file the record does not know.
void write_and_mark_delivered(CaRecord& record, const record::Entry& entry, const std::string& out, const Bytes& cert,
                      bool force) {
    write_text_atomic(out, pem_armour("CERTIFICATE", cert), kPublicMode, force);
    // set_status works on a list of serials, so the single serial goes in as an array of one. If
    // writing the file throws, this point is not reached and the entry keeps the status it was
    // inserted with.
    const uint32_t serial[] = {entry.serial};
    record.db().set_status(record.ca(), serial, record::Status::issued);
}

// Arguments are checked first, then the key is loaded, and the certificate is built and checked in
// memory. Only then is the record opened and the serial entered, and the certificate file is
// written last.
void ca_new(const CaNewArgs& a) {
    CertRequest req;
    req.serial = parse_serial(a.serial, "--serial");
    req.subject = parse_subject(a.subject, "--subject");
    req.validity = make_validity(a.validity);
    req.profile = Profile::ca;
    req.path_len = parse_path_len(a.path_len);
    // Asked before the key is loaded, so that an existing output file is refused before any
    // password is needed or anything is signed.
    refuse_existing(a.out, a.force);
    const PrivateKey key = load_private_key(a.key, {a.key_pass});
    req.subject_key = {key.curve, key.pub};
    // Only the key is set. The empty certificate in `self` is what makes build_certificate produce
    // a self-signed one.
    Signer self;
    self.key = &key;
    const Bytes cert = build_certificate(req, self, "");
    check_issued(cert, {}, "");
    // The record begins beside the new certificate, with the CA's own
    // serial: no certificate it issues may share it.
    const std::string location = record_location(a.out, a.record.db);
    // Must be worked out before CaRecord is constructed, because opening may create the file and
    // the question could no longer be answered. A record that existed before, or one on a server,
    // is never deleted below.
    const bool new_file = !record::is_server_location(location) && !file_exists(location);
    // `record` lives inside the try block, so unwinding destroys it before the handler unlinks the
    // file and its companions, for example ca.db, ca.db-wal, ca.db-shm and ca.db-journal.
    try {
        CaRecord record(a.out, cert, a.record, true);
        const record::Entry entry = record.entry(req, cert);
        if (!record.db().insert(record.ca(), entry)) {
            // --force makes the CA's own certificate anew: same name, key and
            // serial, so its entry is replaced; any other holder of the serial wins.
            const auto held = record.db().find(record.ca(), req.serial);
            // The tests run from left to right: `held` is checked before it is dereferenced, and
            // update runs only when every other condition allows the replacement. A revoked entry
            // is not replaced, even with --force, and an update that reports false is refused as
            // well.
            if (!a.force || !held || held->profile != "ca" || held->key_sha256 != entry.key_sha256 ||
                held->status == record::Status::revoked || !record.db().update(record.ca(), entry))
                record.refuse_serial(req.serial, "");
        }
        // Still inside the try block, so a failed write of the certificate also removes a record
        // file made by this run.
        write_and_mark_delivered(record, entry, a.out, cert, a.force);
    } catch (...) {
        // A CA that was not made leaves no record behind.
        if (new_file)
            for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((location + suffix).c_str());
        // Passes the original error on. The results of unlink are ignored because some of the
        // companion files may not exist.
        throw;
    }
}

// Holds the options of both forms of the command. csr_id_given tells a --csr-id given as empty
// text from one left out.
struct IssueArgs {
    std::string ca, ca_key, ca_key_pass, key, key_pass, pubkey, csr, csr_id, subject, serial, out, profile = "device",
        path_len;
    bool force = false, csr_id_given = false;
    std::vector<std::string> sans, crl_urls;
    ValidityArgs validity;
    RecordArgs record;
    BatchArgs batch;
};

// Settles the option combinations first, handing --batch over to run_batch. For a single
// certificate it then reads the subject's key, loads the CA, and signs and records in a loop until
// a serial is free. The file is written only after the record has accepted the entry.
int issue(IssueArgs& a) {
    if (!a.batch.csv.empty()) {
        if (!a.key.empty() || !a.pubkey.empty() || !a.csr.empty() || !a.subject.empty() || !a.serial.empty() ||
            !a.out.empty() || !a.sans.empty())
            usage("--batch takes subjects, serials, names and requests from its rows: --key, --pubkey, --csr, "
                  "--subject, --serial, --san and --out do not go with it");
        if (a.batch.out_dir.empty()) usage("--batch needs --out-dir");
        // Copied only when given, so that otherwise the batch keeps the value it already has.
        if (a.csr_id_given) a.batch.csr_id = a.csr_id;
        a.batch.ca = a.ca;
        a.batch.ca_key = a.ca_key;
        a.batch.ca_key_pass = a.ca_key_pass;
        a.batch.key_pass = a.key_pass;
        a.batch.profile = a.profile;
        a.batch.validity = a.validity;
        a.batch.record = a.record;
        a.batch.crl_urls = a.crl_urls;
        return run_batch(a.batch);
    }
    if (!a.batch.out_dir.empty() || !a.batch.pass.empty() || !a.batch.key_iter.empty() || !a.batch.jobs.empty())
        usage("--out-dir, --pass, --key-iter and --jobs go with --batch only");
    if (!a.key_pass.empty() && a.key.empty()) usage("--key-pass goes with --key (or --batch, to encrypt each device key)");
    // Adds up the empty options: exactly two of three empty means exactly one was given. With
    // --csr alone the sum is 1 + 1 + 0 = 2; with none it is 3, and with two it is 1.
    if (a.key.empty() + a.pubkey.empty() + a.csr.empty() != 2) usage("give one of --key FILE, --pubkey FILE and --csr FILE");
    if (a.csr_id_given && a.csr.empty()) usage("--csr-id goes with --csr");
    if (a.subject.empty() && a.sans.empty() && a.csr.empty())
        usage("--subject is required (an empty one needs a --san)");
    if (a.out.empty()) usage("--out is required");
    CertRequest req;
    const bool drawn = a.serial.empty();
    if (!drawn) req.serial = parse_serial(a.serial, "--serial");
    // With a request and no --subject, req.subject stays unset for apply_request to fill. Without
    // a request even an empty text is parsed, so that an empty subject with a --san is encoded
    // too.
    if (!a.subject.empty() || a.csr.empty()) req.subject = parse_subject(a.subject, "--subject");
    req.validity = make_validity(a.validity);
    req.profile = parse_profile(a.profile);
    req.path_len = parse_path_len(a.path_len);
    if (req.path_len != -1 && req.profile != Profile::ca) usage("--pathlen goes with --profile ca only");
    for (const std::string& s : a.sans) req.alt_names.push_back(parse_alt_name(s, "--san"));
    req.crl_urls = a.crl_urls;
    refuse_existing(a.out, a.force);

    std::string csr_sha256;  // of the request, for the record
    if (!a.csr.empty()) {
        // The proof of possession comes before anything of the CA is read.
        const SignedRequest request = load_request(a.csr, a.csr_id_given ? &a.csr_id : nullptr, "");
        // The two flags say that --subject or --san was given and takes the place of what the
        // request holds. This branch sets no subject key itself, so apply_request has to leave it
        // in `req`.
        apply_request(request, req, !a.subject.empty(), !a.sans.empty(), a.csr + ": ");
        csr_sha256 = sha256_hex(request.der);
    } else if (!a.key.empty()) {
        // The subject's private key exists only within this block; just its curve and public half
        // are kept.
        const PrivateKey subject_key = load_private_key(a.key, {a.key_pass});
        req.subject_key = {subject_key.curve, subject_key.pub};
    } else {
        req.subject_key = load_public_key(a.pubkey);
    }
    const PrivateKey ca_key = load_private_key(a.ca_key, {a.ca_key_pass, "--ca-key-pass"});
    Bytes ca_cert = load_one_certificate(a.ca, "--ca takes the issuing CA's certificate alone");
    // Has to come before make_signer, which moves ca_cert away. From then on the certificate is
    // read from signer.cert.
    check_ca_validity_at(ca_cert, time(nullptr), a.ca + ": ");
    // `signer` points to ca_key, so both must stay in this scope until the last certificate is
    // built.
    const Signer signer = make_signer(a.ca, std::move(ca_cert), a.ca_key, ca_key);
    CaRecord record(a.ca, signer.cert, a.record, false);
    // An early answer for a given serial, before anything is signed. It reserves nothing: another
    // process may still take the serial, so the insert below has the final word.
    if (!drawn && record.db().find(record.ca(), req.serial)) record.refuse_serial(req.serial, "");
    // A drawn serial that another process takes meanwhile is drawn again;
    // a given one is refused.
    Bytes cert;
    record::Entry entry;
    // The serial is part of the signed bytes, so each new draw needs a whole new certificate.
    for (int attempt = 0;; ++attempt) {
        if (drawn) req.serial = record::draw_serial();
        cert = build_certificate(req, signer, "");
        // Later attempts differ only in serial and signature, so the check and the warning are
        // done once.
        if (attempt == 0) {
            check_issued(cert, signer.cert, a.ca + ": ");
            if (req.profile == Profile::ca) warn_spent_path_length(cert, signer.cert, a.out + ": ");
        }
        entry = record.entry(req, cert);
        if (!csr_sha256.empty()) entry.request_sha256 = csr_sha256;
        // The insert claims the serial and reports false when it is taken, which makes it the
        // point where two processes issuing at once are told apart.
        if (record.db().insert(record.ca(), entry)) break;
        if (!drawn) record.refuse_serial(req.serial, "");
        // Attempts count from 0, so 63 is the 64th draw.
        if (attempt == 63) fail(record.where() + ": no free serial found in 64 draws");
    }
    warn_outside_ca_validity(signer.cert, req.validity, a.out + ": ");
    write_and_mark_delivered(record, entry, a.out, cert, a.force);
    // The caller does not know a drawn serial, so it goes to stdout; the warnings go to stderr and
    // do not mix with it.
    if (drawn) std::printf("serial %u\n", req.serial);
    return 0;
}

}  // namespace

// Registers the commands; nothing runs until the arguments are parsed. The options are bound to
// fields of the argument structs, so these live in shared pointers that the callbacks capture and
// keep alive after this function returns.
void add_cert_commands(CLI::App& app) {
    CLI::App* ca = app.add_subcommand("ca", "Make a CA");
    ca->require_subcommand(1);
    auto c = std::make_shared<CaNewArgs>();
    CLI::App* ca_new_cmd = ca->add_subcommand(
        "new", "Make a self-signed CA certificate: basicConstraints cA (critical), keyUsage keyCertSign and "
               "cRLSign (critical), key identifiers");
    ca_new_cmd->add_option("--key", c->key, "The CA's private key")->required();
    ca_new_cmd->add_option("--key-pass", c->key_pass, "Password source of an encrypted --key");
    ca_new_cmd->add_option("--subject", c->subject, "Subject, e.g. \"CN=Example CA,O=Example,C=CN\"")->required();
    ca_new_cmd->add_option("--serial", c->serial, "Serial number, 1 to 4294967295")->required();
    add_validity_options(*ca_new_cmd, c->validity);
    ca_new_cmd->add_option("--pathlen", c->path_len, "pathLenConstraint, 0 to 255 (no limit when left out)");
    ca_new_cmd->add_option("--out", c->out, "The certificate file to write")->required();
    ca_new_cmd->add_flag("--force", c->force, "Replace an existing file");
    add_record_options(*ca_new_cmd, c->record, true);
    ca_new_cmd->callback([c] { ca_new(*c); });

    auto i = std::make_shared<IssueArgs>();
    CLI::App* cmd = app.add_subcommand(
        "issue", "Issue a certificate under a CA, or (with --batch) one per row of a CSV file");
    cmd->add_option("--ca", i->ca, "The CA certificate")->required();
    cmd->add_option("--ca-key", i->ca_key, "The CA's private key")->required();
    cmd->add_option("--ca-key-pass", i->ca_key_pass, "Password source of an encrypted --ca-key");
    cmd->add_option("--key", i->key, "The subject's private key (its public key is certified)");
    cmd->add_option("--key-pass", i->key_pass, "Password source of an encrypted --key; with --batch, each device "
                                               "key is written encrypted under it");
    cmd->add_option("--pubkey", i->pubkey, "The subject's public key");
    cmd->add_option("--csr", i->csr,
                    "The subject's certificate request: its signature is checked, its subject and names are taken "
                    "unless --subject or --san is given, and what it asks for passes where --profile allows it");
    // The each() hook runs for every value parsed and records that the option was given, which the
    // string alone cannot show when it is empty.
    cmd->add_option("--csr-id", i->csr_id, "SM2 user ID the request is signed with (default 1234567812345678)")
        ->each([i](const std::string&) { i->csr_id_given = true; });
    cmd->add_option("--subject", i->subject, "Subject, e.g. \"CN=device-0001,O=Example,C=CN\"");
    cmd->add_option("--serial", i->serial, "Serial number, 1 to 4294967295 (default: drawn at random by the record)");
    add_validity_options(*cmd, i->validity);
    cmd->add_option("--profile", i->profile, "server, client, device or ca")->capture_default_str();
    cmd->add_option("--pathlen", i->path_len, "pathLenConstraint of a CA (--profile ca), 0 to 255; no limit when left out");
    cmd->add_option("--san", i->sans, "Alternative name: DNS:name, IP:addr, URI:uri or email:addr (repeatable)");
    // An option bound to a vector would otherwise take several arguments after one flag; here each
    // --crl-url takes a single one and is repeated for more.
    cmd->add_option("--crl-url", i->crl_urls,
                    "Where the CA's CRL is published (http://...): a cRLDistributionPoints extension; repeatable")
        ->allow_extra_args(false);
    // Not marked as required, because --batch excludes it; issue() asks for it when a single
    // certificate is made.
    cmd->add_option("--out", i->out, "The certificate file to write");
    cmd->add_flag("--force", i->force, "Replace an existing file");
    add_record_options(*cmd, i->record, true);
    cmd->add_option("--batch", i->batch.csv,
                    "CSV file: subject,serial[,san...] per row (an empty serial: drawn by the record); a header row "
                    "naming a 'csr' column gives a request file per row (relative to the CSV's folder) in place of a "
                    "new key");
    cmd->add_option("--out-dir", i->batch.out_dir, "Batch: directory for each device's files");
    cmd->add_option("--pass", i->batch.pass, "Batch: also write a PKCS#12 file per device under this password "
                                             "(pass:TEXT, env:VAR, file:PATH or stdin)");
    cmd->add_option("--key-iter", i->batch.key_iter, "Batch with --key-pass: PBKDF2 iterations of each device key "
                                                     "(default 600000)");
    cmd->add_option("--jobs", i->batch.jobs, "Batch: devices issued at once (default: the processors this process "
                                             "may run on)");
    // A callback returns nothing, so a non-zero status is carried out as a Failure with an empty
    // message. Only run_batch can give one: the path for a single certificate returns 0 or throws.
    cmd->callback([i] {
        const int status = issue(*i);
        if (status != 0) throw Failure(status, "");
    });
}

}  // namespace ecpki::cli
