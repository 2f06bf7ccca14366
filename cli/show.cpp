// SPDX-License-Identifier: Apache-2.0
// `ecpki show`: what a certificate, request, key, public key or PKCS#12 file holds,
// as text for people or as JSON for scripts. Private scalars are never shown.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <vector>
#include <nlohmann/json.hpp>

#include "ecpki.h"
#include "ecpki_ext.h"
#include "crl.h"
#include "tool.h"

namespace ecpki::cli {

namespace {

using Json = nlohmann::ordered_json;

// What show reads: revocation lists up to kCrlFileLimit, anything else up to 1 MiB.
constexpr size_t kMaxShownFile = size_t{1} << 20;

std::string hex(std::span<const uint8_t> b, const char* sep = "") {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i != 0) s += sep;
        s += kDigits[b[i] >> 4];
        s += kDigits[b[i] & 0x0F];
    }
    return s;
}

// An object identifier's dotted text, or its hex when it is none.
std::string dotted(std::span<const uint8_t> oid) {
    size_t len = 0;
    if (ecpki_oid_text(oid.data(), oid.size(), nullptr, 0, &len) != ECPKI_E_ROOM) return hex(oid);
    std::string s(len + 1, '\0');
    if (ecpki_oid_text(oid.data(), oid.size(), s.data(), s.size(), &len) != ECPKI_OK) return hex(oid);
    s.resize(len);
    return s;
}

}  // namespace

std::string name_text(std::span<const uint8_t> name) {
    size_t need = 0;
    if (ecpki_name_text(name.data(), name.size(), ECPKI_NAME_ORDER_RFC4514, nullptr, 0, &need) != ECPKI_E_ROOM)
        return "(malformed name: " + hex(name) + ")";
    std::string s(need + 1, '\0');
    size_t len = 0;
    ecpki_name_text(name.data(), name.size(), ECPKI_NAME_ORDER_RFC4514, s.data(), s.size(), &len);
    s.resize(len);
    return s;
}

namespace {

// An extension's value as the companion library decodes it: its lines,
// whose texts lie in `area`. The library's result: ECPKI_OK,
// ECPKI_E_EXT_UNKNOWN or ECPKI_E_MALFORMED.
int extension_lines(const ecpki_extension& e, std::vector<ecpki_text_line>& lines, std::string& area) {
    size_t count = 0, text_len = 0;
    int r = ecpki_extension_lines(e.oid, e.oid_len, e.value, e.value_len, nullptr, 0, &count, nullptr, 0, &text_len);
    if (r != ECPKI_OK && r != ECPKI_E_ROOM) return r;
    lines.assign(count, ecpki_text_line{});
    area.assign(text_len, '\0');
    r = ecpki_extension_lines(e.oid, e.oid_len, e.value, e.value_len, lines.data(), lines.size(), &count, area.data(),
                              area.size(), &text_len);
    if (r != ECPKI_OK) return r;
    lines.resize(count);
    return ECPKI_OK;
}

std::string text_of(const char* s, size_t len) { return std::string(s, len); }

// The lines from `i` on that belong below the line before them: each line
// takes the deeper lines after it as its items.
Json line_items(const std::vector<ecpki_text_line>& lines, size_t& i, unsigned depth) {
    Json items = Json::array();
    while (i < lines.size() && lines[i].depth >= depth) {
        const ecpki_text_line& l = lines[i++];
        Json item{{"label", text_of(l.label, l.label_len)}, {"value", text_of(l.value, l.value_len)}};
        item["items"] = line_items(lines, i, l.depth + 1);
        items.push_back(std::move(item));
    }
    return items;
}

// The text layout of an extension's lines: each at its depth below the
// title, a same-line item after the one before it.
std::vector<std::string> line_texts(const std::vector<ecpki_text_line>& lines) {
    std::vector<std::string> out;
    for (const ecpki_text_line& l : lines) {
        const std::string text = text_of(l.text, l.text_len);
        if (l.same_line && !out.empty())
            out.back() += ", " + text;
        else
            out.push_back(std::string(2 * l.depth, ' ') + text);
    }
    return out;
}

// Bytes as openssl lays them out: "ab:cd:..." in rows of `per_row` octets.
std::vector<std::string> hex_rows(std::span<const uint8_t> b, size_t per_row) {
    std::vector<std::string> rows;
    for (size_t i = 0; i < b.size(); i += per_row) {
        const bool last = b.size() - i <= per_row;
        rows.push_back(hex(b.subspan(i, last ? b.size() - i : per_row), ":") + (last ? "" : ":"));
    }
    return rows;
}

// An extension as the text form prints it.
struct ExtensionText {
    std::string title;
    bool critical = false;
    std::vector<std::string> lines;
};

// A certificate shown: its JSON, and its extensions' text layout.
struct ShownCert {
    Json json;
    Bytes public_key;  // the subjectPublicKey's bits
    std::vector<ExtensionText> extensions;
};

Json extension_json(const ecpki_extension& e, ExtensionText& shown) {
    const std::span<const uint8_t> oid(e.oid, e.oid_len), value(e.value, e.value_len);
    const char* name = ecpki_extension_name(e.oid, e.oid_len, ECPKI_EXT_NAME_SHORT);
    const char* title = ecpki_extension_name(e.oid, e.oid_len, ECPKI_EXT_NAME_TITLE);
    Json x;
    x["name"] = name != nullptr ? name : dotted(oid);
    x["oid"] = dotted(oid);
    x["critical"] = e.critical != 0;
    std::vector<ecpki_text_line> lines;
    std::string area;
    const int r = extension_lines(e, lines, area);
    size_t i = 0;
    x["items"] = r == ECPKI_OK ? line_items(lines, i, 0) : Json::array();
    if (r == ECPKI_E_MALFORMED) x["malformed"] = true;
    if (r != ECPKI_OK) x["value_hex"] = hex(value);
    shown.title = title != nullptr ? title : dotted(oid);
    shown.critical = e.critical != 0;
    if (r == ECPKI_OK) {
        shown.lines = line_texts(lines);
    } else {
        shown.lines = hex_rows(value, 16);
        if (r == ECPKI_E_MALFORMED) shown.lines.insert(shown.lines.begin(), "(malformed)");
    }
    return x;
}

// An RSA key's modulus and exponent (of an RSAPublicKey, RSAPrivateKey or
// PKCS#8 key): the modulus's stored octets, as openssl shows them, and the
// exponent without its sign octet; false when the key is none of those.
bool rsa_parts(std::span<const uint8_t> key, std::span<const uint8_t>& modulus, std::span<const uint8_t>& exponent) {
    ecpki_bytes n, e;
    if (ecpki_rsa_key_parts(key.data(), key.size(), &n, &e) != ECPKI_OK) return false;
    modulus = {n.data, n.len};
    exponent = {e.data, e.len};
    if (exponent.size() > 1 && exponent[0] == 0) exponent = exponent.subspan(1);
    return true;
}

// The exponent's value when it fits 64 bits.
std::optional<uint64_t> small_exponent(std::span<const uint8_t> e) {
    if (e.size() > 8) return std::nullopt;
    uint64_t n = 0;
    for (uint8_t b : e) n = (n << 8) | b;
    return n;
}

void add_rsa_parts(Json& k, std::span<const uint8_t> key) {
    std::span<const uint8_t> n, e;
    if (!rsa_parts(key, n, e)) return;
    k["modulus"] = hex(n);
    k["exponent_hex"] = hex(e);
    if (const auto small = small_exponent(e)) k["exponent"] = *small;
}

// Lines of text, each with its indent.
using KeyLines = std::vector<std::pair<int, std::string>>;

// The lines of an RSA key as `openssl x509 -text` lays them out; none when
// the key is not one.
KeyLines rsa_lines(std::span<const uint8_t> key) {
    KeyLines lines;
    std::span<const uint8_t> n, e;
    if (!rsa_parts(key, n, e)) return lines;
    lines.emplace_back(0, "Modulus:");
    for (const std::string& row : hex_rows(n, 15)) lines.emplace_back(4, row);
    if (const auto small = small_exponent(e)) {
        char text[64];
        std::snprintf(text, sizeof text, "Exponent: %llu (0x%llx)", static_cast<unsigned long long>(*small),
                      static_cast<unsigned long long>(*small));
        lines.emplace_back(0, text);
    } else {
        lines.emplace_back(0, "Exponent:");
        for (const std::string& row : hex_rows(e, 15)) lines.emplace_back(4, row);
    }
    return lines;
}

// A subject public key as a certificate's or a request's view holds it.
template <class View>
Json spki_json(const View& v) {
    const std::span<const uint8_t> pub(v.public_key.data, v.public_key.len);
    Json k;
    k["algorithm"] = v.key_algorithm != ECPKI_KEY_OTHER
                         ? std::string(ecpki_key_algorithm_name(v.key_algorithm))
                         : dotted({v.key_algorithm_oid.data, v.key_algorithm_oid.len});
    k["algorithm_oid"] = dotted({v.key_algorithm_oid.data, v.key_algorithm_oid.len});
    if (v.key_algorithm == ECPKI_KEY_EC) {
        k["curve"] = ecpki_curve_name(v.key_curve);
        if (v.key_curve == ECPKI_CURVE_OTHER || v.key_curve == ECPKI_CURVE_EXPLICIT)
            k["parameters_hex"] = hex({v.key_parameters.data, v.key_parameters.len});
    }
    k["bits"] = v.key_bits;
    // An uncompressed point: 04, X, Y of equal widths.
    if (v.key_algorithm == ECPKI_KEY_EC && pub.size() % 2 == 1 && pub.size() > 1 && pub[0] == 0x04) {
        const size_t w = pub.size() / 2;
        k["x"] = hex(pub.subspan(1, w));
        k["y"] = hex(pub.subspan(1 + w, w));
    }
    if (v.key_algorithm == ECPKI_KEY_RSA || v.key_algorithm == ECPKI_KEY_RSA_PSS) add_rsa_parts(k, pub);
    k["public_key_hex"] = hex(pub);
    // RFC 5280 4.2.1.2 method 1: SHA-1 of the subjectPublicKey bits.
    uint8_t id[20];
    sha1(pub.data(), static_cast<uint32_t>(pub.size()), id);
    k["key_id"] = hex(id, ":");
    return k;
}

Json key_json(Curve curve, const Bytes& pub) {
    const size_t w = width(curve);
    uint8_t id[20];
    ecpki_key_identifier(pub.data(), pub.size(), id);
    return Json{{"curve", curve_name(curve)},
                {"bits", 8 * w},
                {"x", hex({pub.data(), w})},
                {"y", hex({pub.data() + w, w})},
                {"key_id", hex(id, ":")}};
}

std::string fingerprint(const Bytes& der, const std::string& digest) {
    uint8_t out[32];
    size_t len = 0;
    if (digest == "sha1") {
        sha1(der.data(), static_cast<uint32_t>(der.size()), out);
        len = 20;
    } else {
        HashDesc desc{1, const_cast<unsigned char*>(der.data()), 0, static_cast<uint32_t>(der.size())};
        hash_byte_1(&desc, out);
        len = 32;
    }
    std::string s = hex({out, len}, ":");
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// The signature algorithm and the subject key of a certificate's or a
// request's view; `public_key` gets the key's bits for the text form.
template <class View>
void put_algorithms(Json& j, const View& v, Bytes& public_key) {
    const std::span<const uint8_t> sig_oid(v.signature_algorithm_oid.data, v.signature_algorithm_oid.len);
    j["signature_algorithm"] = v.signature_algorithm != ECPKI_SIG_OTHER
                                   ? std::string(ecpki_signature_algorithm_name(v.signature_algorithm))
                                   : dotted(sig_oid);
    j["signature_algorithm_oid"] = dotted(sig_oid);
    j["public_key"] = spki_json(v);
    public_key.assign(v.public_key.data, v.public_key.data + v.public_key.len);
}

// A certificate of any version and key; the text form is printed from the
// same JSON. `where` names it in messages.
ShownCert show_cert(const Bytes& cert, const std::string& where, const std::string& digest) {
    ecpki_cert v;
    const int parsed = ecpki_cert_parse(cert.data(), cert.size(), &v);
    if (parsed != ECPKI_OK) fail(where + ": not a certificate this library reads: " + ecpki_result_text(parsed));
    ShownCert shown;
    Json& j = shown.json;
    j["type"] = "certificate";
    j["version"] = v.version;
    j["subject"] = name_text({v.subject.data, v.subject.len});
    j["issuer"] = name_text({v.issuer.data, v.issuer.len});
    // Stored as a two's complement INTEGER: a positive one's sign octet is
    // not part of its value.
    std::span<const uint8_t> serial(v.serial.data, v.serial.len);
    if (!v.serial_negative && serial.size() > 1 && serial[0] == 0) serial = serial.subspan(1);
    j["serial"] = hex(serial);
    if (!v.serial_negative && serial.size() <= 8) {
        uint64_t n = 0;
        for (uint8_t b : serial) n = (n << 8) | b;
        j["serial_decimal"] = std::to_string(n);
    }
    j["serial_negative"] = v.serial_negative != 0;
    size_t serial_len = 0;
    if (ecpki_serial_text(v.serial.data, v.serial.len, nullptr, 0, &serial_len) == ECPKI_E_ROOM) {
        std::string serial_text(serial_len + 1, '\0');
        if (ecpki_serial_text(v.serial.data, v.serial.len, serial_text.data(), serial_text.size(), &serial_len) ==
            ECPKI_OK) {
            serial_text.resize(serial_len);
            j["serial_text"] = serial_text;
        }
    }
    j["not_before"] = time_text(v.not_before);
    j["not_after"] = time_text(v.not_after);
    put_algorithms(j, v, shown.public_key);
    // Unique identifiers: a BIT STRING's content, its unused-bits octet first.
    if (v.issuer_unique_id.len > 0) j["issuer_unique_id"] = hex({v.issuer_unique_id.data + 1, v.issuer_unique_id.len - 1});
    if (v.subject_unique_id.len > 0)
        j["subject_unique_id"] = hex({v.subject_unique_id.data + 1, v.subject_unique_id.len - 1});

    size_t count = 0;
    ecpki_cert_extension_count_view(&v, &count);
    Json exts = Json::array();
    for (size_t i = 0; i < count; ++i) {
        ecpki_extension e;
        if (ecpki_cert_extension_view(&v, i, &e) != ECPKI_OK) continue;
        exts.push_back(extension_json(e, shown.extensions.emplace_back()));
    }
    j["extensions"] = exts;
    j[digest + "_fingerprint"] = fingerprint(cert, digest);
    return shown;
}

void print_line(int indent, const std::string& text) { std::printf("%*s%s\n", indent, "", printable(text).c_str()); }

// "Subject Public Key Info:" and the lines below it, from its JSON and bits.
void print_public_key(const Json& k, const Bytes& public_key) {
    print_line(8, "Subject Public Key Info:");
    print_line(12, "Public Key Algorithm: " + k["algorithm"].get<std::string>());
    if (k["bits"].get<size_t>() != 0)
        print_line(16, "Public-Key: (" + std::to_string(k["bits"].get<size_t>()) + " bit)");
    if (k.contains("curve")) print_line(16, "Curve: " + k["curve"].get<std::string>());
    if (k.contains("modulus")) {
        for (const auto& [indent, text] : rsa_lines(public_key)) print_line(16 + indent, text);
    } else if (!public_key.empty()) {
        print_line(16, "pub:");
        for (const std::string& row : hex_rows(public_key, 15)) print_line(20, row);
    }
    print_line(16, "Key id: " + k["key_id"].get<std::string>());
}

// Extensions under their heading, each title at `indent`, its lines below.
void print_extensions(const char* heading, int indent, const std::vector<ExtensionText>& extensions) {
    if (extensions.empty()) return;
    print_line(indent - 4, heading);
    for (const ExtensionText& x : extensions) {
        print_line(indent, x.title + (x.critical ? ": critical" : ":"));
        for (const std::string& l : x.lines) print_line(indent + 4, l);
    }
}

// The layout of `openssl x509 -text`, with names in RFC 4514 form and
// times in ISO 8601 as the tool writes them everywhere.
void print_cert(const ShownCert& shown, const std::string& digest) {
    const Json& c = shown.json;
    const auto line = print_line;
    const int version = c["version"].get<int>();
    line(0, "Certificate:");
    line(4, "Data:");
    line(8, "Version: " + std::to_string(version) + " (0x" + std::to_string(version - 1) + ")");
    line(8, "Serial Number: " + c.value("serial_text", c["serial"].get<std::string>()));
    line(8, "Signature Algorithm: " + c["signature_algorithm"].get<std::string>());
    line(8, "Issuer: " + c["issuer"].get<std::string>());
    line(8, "Validity");
    line(12, "Not Before: " + c["not_before"].get<std::string>());
    line(12, "Not After : " + c["not_after"].get<std::string>());
    line(8, "Subject: " + c["subject"].get<std::string>());
    print_public_key(c["public_key"], shown.public_key);
    if (c.contains("issuer_unique_id")) line(8, "Issuer Unique ID: " + c["issuer_unique_id"].get<std::string>());
    if (c.contains("subject_unique_id")) line(8, "Subject Unique ID: " + c["subject_unique_id"].get<std::string>());
    print_extensions("X509v3 extensions:", 12, shown.extensions);
    line(4, "Signature Algorithm: " + c["signature_algorithm"].get<std::string>());
    line(4, digest + " Fingerprint=" + c[digest + "_fingerprint"].get<std::string>());
}

// A certificate request shown: its JSON and its extensions' layout.
struct ShownRequest {
    Json json;
    Bytes public_key;
    std::vector<ExtensionText> extensions;
    std::vector<std::pair<std::string, std::vector<std::string>>> attributes;  // other than extensionRequest
};

ShownRequest show_request(const Bytes& der, const std::string& where, const std::string* sm2_id,
                          const std::string& digest) {
    ecpki_csr v;
    const int parsed = ecpki_csr_parse(der.data(), der.size(), &v);
    if (parsed != ECPKI_OK) fail(where + ": not a certificate request this library reads: " + ecpki_result_text(parsed));
    ShownRequest shown;
    Json& j = shown.json;
    j["type"] = "certificate_request";
    j["version"] = v.version;
    j["subject"] = name_text({v.subject.data, v.subject.len});
    put_algorithms(j, v, shown.public_key);
    Json attributes = Json::array();
    for (size_t i = 0; i < v.attribute_count; ++i) {
        ecpki_csr_attribute a{};
        if (ecpki_csr_attribute_at(&v, i, &a) != ECPKI_OK) continue;
        const std::string name = a.name != nullptr ? a.name : dotted({a.oid.data, a.oid.len});
        Json x{{"name", name}, {"oid", dotted({a.oid.data, a.oid.len})}, {"values", a.value_count}};
        // A challenge password is a secret shared with the CA.
        const bool secret = a.name != nullptr && std::string(a.name) == "challengePassword";
        if (secret) x["value"] = "(not shown)";
        else if (name != "extensionRequest") x["value_hex"] = hex({a.values.data, a.values.len});
        if (name != "extensionRequest")
            shown.attributes.emplace_back(name, secret ? std::vector<std::string>{"(not shown)"}
                                                       : hex_rows({a.values.data, a.values.len}, 16));
        attributes.push_back(std::move(x));
    }
    j["attributes"] = attributes;
    Json exts = Json::array();
    for (size_t i = 0; i < v.extension_count; ++i) {
        ecpki_extension e;
        if (ecpki_csr_extension(&v, i, &e) != ECPKI_OK) continue;
        exts.push_back(extension_json(e, shown.extensions.emplace_back()));
    }
    j["extensions"] = exts;
    const int verified = sm2_id != nullptr
                             ? ecpki_csr_verify(&v, reinterpret_cast<const unsigned char*>(sm2_id->data()), sm2_id->size())
                             : ecpki_csr_verify(&v, nullptr, 0);
    j["signature"] = verified == ECPKI_OK                  ? "valid"
                     : verified == ECPKI_E_CSR_UNSUPPORTED ? "not checked"
                                                           : "invalid";
    if (verified != ECPKI_OK) j["signature_reason"] = ecpki_result_text(verified);
    j[digest + "_fingerprint"] = fingerprint(der, digest);
    return shown;
}

// The layout of `openssl req -text`, names and times as elsewhere.
void print_request(const ShownRequest& shown, const std::string& digest) {
    const Json& c = shown.json;
    const auto line = print_line;
    line(0, "Certificate Request:");
    line(4, "Data:");
    line(8, "Version: 1 (0x0)");
    line(8, "Subject: " + c["subject"].get<std::string>());
    print_public_key(c["public_key"], shown.public_key);
    line(8, "Attributes:");
    if (shown.attributes.empty() && shown.extensions.empty()) line(12, "(none)");
    for (const auto& [name, rows] : shown.attributes) {
        line(12, name + ":");
        for (const std::string& r : rows) line(16, r);
    }
    print_extensions("Requested Extensions:", 16, shown.extensions);
    line(4, "Signature Algorithm: " + c["signature_algorithm"].get<std::string>());
    const std::string sig = c["signature"].get<std::string>();
    line(4, "Signature: " + (sig == "valid" ? std::string("valid (made with the request's own key)")
                                            : sig + ": " + c["signature_reason"].get<std::string>()));
    line(4, digest + " Fingerprint=" + c[digest + "_fingerprint"].get<std::string>());
}

// A key of another algorithm or curve: what it is, never its secret.
// An RSA key's public parts are shown as for a certificate.
Json other_key_json(const OtherKey& k) {
    Json j{{"algorithm", k.algorithm}, {"description", key_description(k)}};
    if (!k.curve.empty()) j["curve"] = k.curve;
    if (k.bits != 0) j["bits"] = k.bits;
    add_rsa_parts(j, k.pkcs8.span());
    return j;
}

// How an encrypted key is kept: its scheme, derivation and cipher, never
// anything of the password.
Json protection_json(const ecpki_key_protection& p) {
    Json j{{"scheme", p.name}, {"kdf", p.kdf}, {"cipher", p.cipher}, {"salt_bytes", p.salt_len}};
    if (p.iterations != 0) j["iterations"] = p.iterations;
    if (p.scrypt_n != 0) j["scrypt"] = Json{{"N", p.scrypt_n}, {"r", p.scrypt_r}, {"p", p.scrypt_p}};
    return j;
}

void print_protection(const Json& p) {
    std::string kdf = p["kdf"].get<std::string>();
    if (p.contains("iterations")) kdf += ", " + std::to_string(p["iterations"].get<uint32_t>()) + " iterations";
    if (p.contains("scrypt"))
        kdf += ", N=" + std::to_string(p["scrypt"]["N"].get<uint64_t>()) + " r=" +
               std::to_string(p["scrypt"]["r"].get<uint32_t>()) + " p=" + std::to_string(p["scrypt"]["p"].get<uint32_t>());
    std::printf("  %-12s %s\n", "Protection:", printable(p["scheme"].get<std::string>()).c_str());
    std::printf("  %-12s %s\n", "KDF:", printable(kdf).c_str());
    std::printf("  %-12s %s\n", "Cipher:", printable(p["cipher"].get<std::string>()).c_str());
}

// `other_lines`: the lines of a key of another algorithm (an RSA key's parts).
void print_key(const char* title, const Json& k, bool private_key, const KeyLines& other_lines = {}) {
    if (k.contains("encrypted")) {
        std::printf("Private key:\n");
        print_protection(k["protection"]);
        std::printf("  %-12s encrypted (give --key-pass to show the key)\n", "Private key:");
        return;
    }
    if (k.contains("algorithm")) {
        std::printf("Private key:\n  %-12s %s\n", "Algorithm:", printable(k["description"].get<std::string>()).c_str());
        for (const auto& [indent, text] : other_lines) std::printf("  %*s%s\n", indent, "", text.c_str());
        if (k.contains("protection")) print_protection(k["protection"]);
        std::printf("  %-12s present (not shown)\n", "Private key:");
        return;
    }
    std::printf("%s:\n", title);
    std::printf("  %-12s %s (%d bit)\n", "Curve:", k["curve"].get<std::string>().c_str(), k["bits"].get<int>());
    std::printf("  %-12s %s\n", "x:", k["x"].get<std::string>().c_str());
    std::printf("  %-12s %s\n", "y:", k["y"].get<std::string>().c_str());
    std::printf("  %-12s %s\n", "Key id:", k["key_id"].get<std::string>().c_str());
    if (k.contains("protection")) print_protection(k["protection"]);
    if (private_key) std::printf("  %-12s present (not shown)\n", "Private key:");
}

// How a PKCS#12 file keeps each bag, and its MAC: what protects it, not what it holds.
Json bag_json(const char* content, const P12Bag& b) {
    Json j;
    j["content"] = content;
    j["protection"] = b.protection;
    j["iterations"] = b.iterations;
    j["friendly_name"] = b.friendly_name ? Json(*b.friendly_name) : Json(nullptr);
    j["local_key_id"] = b.local_key_id.empty() ? Json(nullptr) : Json(hex(b.local_key_id));
    return j;
}

Json p12_json(const P12Contents& c) {
    Json j;
    j["mac"] = c.mac.empty() ? Json(nullptr) : Json(c.mac);
    j["mac_iterations"] = c.mac_iterations;
    Json bags = Json::array();
    bags.push_back(bag_json("private_key", c.key_bag));
    bags.push_back(bag_json("certificate", c.cert.bag));
    for (const P12Cert& ca : c.chain) bags.push_back(bag_json("chain_certificate", ca.bag));
    j["bags"] = bags;
    return j;
}

void print_p12(const Json& p) {
    std::printf("PKCS#12:\n");
    if (p["mac"].is_null())
        std::printf("  %-12s none: nothing vouches that the file is what its writer wrote\n", "MAC:");
    else
        std::printf("  %-12s %s, %u iterations\n", "MAC:", printable(p["mac"].get<std::string>()).c_str(),
                    p["mac_iterations"].get<unsigned>());
    size_t chain = 0;
    for (const Json& b : p["bags"]) {
        const std::string content = b["content"].get<std::string>();
        const std::string label = content == "private_key"   ? "Key:"
                                  : content == "certificate" ? "Certificate:"
                                                             : "CA " + std::to_string(++chain) + ":";
        std::string line = b["protection"].get<std::string>();
        if (b["iterations"].get<unsigned>() != 0)
            line += ", " + std::to_string(b["iterations"].get<unsigned>()) + " iterations";
        // A name from another system's file may hold anything; printable()
        // below keeps its control characters from the terminal.
        if (!b["friendly_name"].is_null()) line += "; friendly name \"" + b["friendly_name"].get<std::string>() + "\"";
        if (!b["local_key_id"].is_null()) line += "; local key id " + b["local_key_id"].get<std::string>();
        std::printf("  %-12s %s\n", label.c_str(), printable(line).c_str());
    }
}

}  // namespace

// The JSON writer escapes C0 controls but passes DEL and the C1 controls
// (U+0080..U+009F) through as they are; each becomes its \u escape, the
// same string to a JSON reader. Outside strings JSON text is ASCII, and a
// dump with replaced errors is valid UTF-8, so the bytes found are these
// characters.
std::string json_for_terminal(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(json[i]);
        const unsigned char next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
        char escape[8];
        if (b == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", b);
        } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", next);
            ++i;
        } else {
            out += static_cast<char>(b);
            continue;
        }
        out += escape;
    }
    return out;
}

namespace {

struct ShowArgs {
    std::string file, pass, key_pass, csr_id;
    std::string fingerprint = "sha256";
    bool json = false, csr_id_given = false;
};

// Every request of the file: one DER request or each PEM block in turn.
std::vector<Bytes> read_requests(const std::string& path, std::span<const uint8_t> raw) {
    std::vector<Bytes> found;
    size_t offset = 0;
    for (;;) {
        Bytes der;
        const int r = produce(der, [&](unsigned char* o, size_t c, size_t* l) {
            size_t at = offset;
            const int rc = ecpki_read_csr(raw.data(), raw.size(), &at, o, c, l);
            if (rc == ECPKI_OK) offset = at;
            return rc;
        });
        if (r == ECPKI_E_PEM_NO_BLOCK || r == ECPKI_E_PEM_OTHER_KIND) break;
        if (r != ECPKI_OK) fail(path + ": damaged: " + ecpki_result_text(r));
        found.push_back(std::move(der));
    }
    return found;
}

// Every certificate of the file: one DER certificate or each PEM block in
// turn, of any version and key.
std::vector<Bytes> read_certificates(const std::string& path, std::span<const uint8_t> raw) {
    std::vector<Bytes> certs;
    size_t offset = 0;
    for (;;) {
        Bytes der(ECPKI_PEM_MAX_DER);
        size_t len = 0;
        int r = ecpki_read_cert(raw.data(), raw.size(), &offset, der.data(), der.size(), &len);
        if (r == ECPKI_E_ROOM) {  // a library built with a larger limit
            der.resize(len);
            r = ecpki_read_cert(raw.data(), raw.size(), &offset, der.data(), der.size(), &len);
        }
        if (r == ECPKI_E_PEM_NO_BLOCK || r == ECPKI_E_PEM_OTHER_KIND) break;
        if (r == ECPKI_E_PEM_TOO_LARGE) fail(path + ": " + ecpki_result_text(r));
        if (r != ECPKI_OK) fail(path + ": damaged: " + ecpki_result_text(r));
        der.resize(len);
        certs.push_back(std::move(der));
    }
    return certs;
}

// ---- Revocation lists ------------------------------------------------------------

// A serial number as openssl lists revoked ones: the upper-case hex of its
// magnitude ("1001", "A0B1C2").
std::string serial_hex(std::span<const uint8_t> serial) {
    if (serial.size() > 1 && serial[0] == 0) serial = serial.subspan(1);
    std::string s = hex(serial);
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

struct ShownCrl {
    Json json;
    std::vector<ExtensionText> extensions;
    std::vector<std::vector<ExtensionText>> entry_extensions;
    Bytes signature;
};

// Every extension of a list or an entry, through the one extension reader.
template <class Next>
Json extensions_json(Next next, std::vector<ExtensionText>& shown) {
    Json list = Json::array();
    ecpki_extension e;
    for (size_t i = 0; next(i, e) == ECPKI_OK; ++i) list.push_back(extension_json(e, shown.emplace_back()));
    return list;
}

ShownCrl show_crl(const Bytes& der) {
    ecpki_crl v;
    const int parsed = ecpki_crl_parse(der.data(), der.size(), &v);
    if (parsed != ECPKI_OK) fail(std::string("not a revocation list this library reads: ") + ecpki_result_text(parsed));
    ShownCrl shown;
    Json& j = shown.json;
    j["type"] = "crl";
    j["version"] = v.version;
    const std::span<const uint8_t> sig_oid(v.signature_algorithm_oid.data, v.signature_algorithm_oid.len);
    j["signature_algorithm"] = v.signature_algorithm != ECPKI_SIG_OTHER
                                   ? std::string(ecpki_signature_algorithm_name(v.signature_algorithm))
                                   : dotted(sig_oid);
    j["issuer"] = name_text({v.issuer.data, v.issuer.len});
    j["this_update"] = time_text(v.this_update);
    j["next_update"] = v.has_next_update ? Json(time_text(v.next_update)) : Json(nullptr);
    if (v.crl_number.data != nullptr) {
        // Decimal as openssl shows it, up to 64 bits; longer ones in hex.
        const std::span<const uint8_t> n(v.crl_number.data, v.crl_number.len);
        uint64_t value = 0;
        for (uint8_t b : n) value = (value << 8) | b;
        j["crl_number"] = n.size() <= 8 || (n.size() == 9 && n[0] == 0) ? std::to_string(value) : serial_hex(n);
    }
    if (v.authority_key_id.data != nullptr)
        j["authority_key_id"] = hex({v.authority_key_id.data, v.authority_key_id.len}, ":");
    j["extensions"] = extensions_json([&](size_t i, ecpki_extension& e) { return ecpki_crl_extension(&v, i, &e); },
                                      shown.extensions);
    Json revoked = Json::array();
    size_t cursor = 0;
    ecpki_crl_entry entry;
    while (ecpki_crl_next_entry(&v, &cursor, &entry) == ECPKI_OK) {
        Json r;
        r["serial"] = serial_hex({entry.serial.data, entry.serial.len});
        r["revoked_at"] = time_text(entry.revoked_at);
        const char* reason = ecpki_crl_reason_name(entry.reason, 0);
        r["reason"] = reason != nullptr ? Json(reason) : Json(nullptr);
        if (entry.has_invalidity_date) r["invalidity_date"] = time_text(entry.invalidity_date);
        r["extensions"] = extensions_json(
            [&](size_t i, ecpki_extension& e) { return ecpki_crl_entry_extension(&entry, i, &e); },
            shown.entry_extensions.emplace_back());
        revoked.push_back(std::move(r));
    }
    j["revoked"] = std::move(revoked);
    shown.signature.assign(v.signature_value.data, v.signature_value.data + v.signature_value.len);
    j["signature_hex"] = hex(shown.signature);
    return shown;
}

// The layout of `openssl crl -text`, names in RFC 4514 form and times as
// the tool writes them.
void print_crl(const ShownCrl& shown) {
    const Json& c = shown.json;
    auto line = [](int indent, const std::string& text) { std::printf("%*s%s\n", indent, "", printable(text).c_str()); };
    auto extensions = [&](int indent, const std::vector<ExtensionText>& list) {
        for (const ExtensionText& x : list) {
            line(indent, x.title + (x.critical ? ": critical" : ":"));
            for (const std::string& l : x.lines) line(indent + 4, l);
        }
    };
    const int version = c["version"].get<int>();
    line(0, "Certificate Revocation List (CRL):");
    line(8, "Version " + std::to_string(version) + " (0x" + std::to_string(version - 1) + ")");
    line(8, "Signature Algorithm: " + c["signature_algorithm"].get<std::string>());
    line(8, "Issuer: " + c["issuer"].get<std::string>());
    line(8, "Last Update: " + c["this_update"].get<std::string>());
    line(8, "Next Update: " + (c["next_update"].is_null() ? std::string("NONE") : c["next_update"].get<std::string>()));
    if (!shown.extensions.empty()) {
        line(8, "CRL extensions:");
        extensions(12, shown.extensions);
    }
    const Json& revoked = c["revoked"];
    if (revoked.empty()) line(0, "No Revoked Certificates.");
    else line(0, "Revoked Certificates:");
    for (size_t i = 0; i < revoked.size(); ++i) {
        line(4, "Serial Number: " + revoked[i]["serial"].get<std::string>());
        line(8, "Revocation Date: " + revoked[i]["revoked_at"].get<std::string>());
        if (!shown.entry_extensions[i].empty()) {
            line(8, "CRL entry extensions:");
            extensions(12, shown.entry_extensions[i]);
        }
    }
    line(4, "Signature Algorithm: " + c["signature_algorithm"].get<std::string>());
    line(4, "Signature Value:");
    for (const std::string& row : hex_rows(shown.signature, 18)) line(8, row);
}

// What show cannot show, by the probe's kind, for its message.
const char* unshown_kind(int kind) {
    switch (kind) {
        case ECPKI_KIND_EC_PARAMETERS:
            return "EC parameters";
        default:
            return nullptr;
    }
}

void show(const ShowArgs& a) {
    if (a.fingerprint != "sha1" && a.fingerprint != "sha256")
        usage("--fingerprint: expected sha1 or sha256, not '" + a.fingerprint + "'");
    // Any file, a key's too; revocation lists can be far larger than
    // anything else shown.
    Secret raw;
    read_file_secret(a.file, raw, kCrlFileLimit);
    ecpki_probe_result probe;
    if (ecpki_probe(raw.data(), raw.size(), &probe) != ECPKI_OK) fail(a.file + ": cannot be read");
    // A list, or a file the probe cannot tell (a list too large for it).
    if (probe.counts[ECPKI_KIND_CRL] > 0 || probe.kind == ECPKI_KIND_UNKNOWN) {
        const std::vector<Bytes> crls = crls_in(a.file, raw.span());
        if (!crls.empty()) {
            std::vector<ShownCrl> shown;
            Json list = Json::array();
            for (const Bytes& der : crls) {
                try {
                    shown.push_back(show_crl(der));
                } catch (const Failure& f) {
                    fail(a.file + ": " + f.what());
                }
                list.push_back(shown.back().json);
            }
            if (a.json) {
                Json out{{"file", a.file}, {"type", "crl"}, {"crls", list}};
                std::printf("%s\n", json_for_terminal(out.dump(2, ' ', false, Json::error_handler_t::replace)).c_str());
                return;
            }
            for (const ShownCrl& c : shown) print_crl(c);
            return;
        }
    }
    if (raw.size() > kMaxShownFile) fail(a.file + ": too large (more than 1 MiB)");
    const size_t* held = probe.counts;
    Json out;
    out["file"] = a.file;
    std::vector<ShownCert> certs;
    std::vector<ShownRequest> requests;
    KeyLines other_lines;  // of a private key of another algorithm
    auto where = [&](size_t index, size_t count) {
        return count > 1 ? a.file + ": certificate " + std::to_string(index + 1) : a.file;
    };
    if (probe.form == ECPKI_FORM_DER && probe.kind == ECPKI_KIND_PKCS12) {
        if (a.pass.empty()) usage(a.file + ": a PKCS#12 file: give --pass SRC to show it");
        const P12Contents c = read_p12(a.file, read_password(a.pass, "--pass"));
        out["type"] = "pkcs12";
        out["pkcs12"] = p12_json(c);
        const size_t count = 1 + c.chain.size();
        certs.push_back(show_cert(c.cert.der, where(0, count), a.fingerprint));
        for (const P12Cert& ca : c.chain) certs.push_back(show_cert(ca.der, where(certs.size(), count), a.fingerprint));
        out["private_key"] = c.device_key ? key_json(c.key.curve, c.key.pub) : other_key_json(c.any);
        if (!c.device_key) other_lines = rsa_lines(c.any.pkcs8.span());
    } else {
        // Everything the file holds, as the probe finds it: certificates (a
        // bundle, or cert and key in one PEM file as the core writes them), a
        // key, a public key. A part that cannot be read is named and the rest
        // still shown; with nothing shown, its failure is the command's.
        std::optional<Failure> first_failure;
        auto attempt = [&](auto f) {
            try {
                f();
            } catch (const Failure& e) {
                if (!first_failure) first_failure = e;
            }
        };
        if (held[ECPKI_KIND_CERT] > 0)
            attempt([&] {
                const std::vector<Bytes> found = read_certificates(a.file, raw.span());
                for (size_t i = 0; i < found.size(); ++i)
                    certs.push_back(show_cert(found[i], where(i, found.size()), a.fingerprint));
            });
        if (held[ECPKI_KIND_EC_KEY] + held[ECPKI_KIND_PKCS8_KEY] + held[ECPKI_KIND_ENCRYPTED_KEY] +
                held[ECPKI_KIND_RSA_KEY] >
            0)
            attempt([&] {
                // A key of any algorithm: the device's curves in full, others
                // named; an encrypted one by its protection, and with its
                // password as any other.
                ecpki_key_protection p;
                const bool encrypted = ecpki_key_protection_info(raw.data(), raw.size(), &p) == ECPKI_OK &&
                                       p.scheme != ECPKI_KEY_PLAIN;
                if (encrypted && a.key_pass.empty()) {
                    out["private_key"] = Json{{"encrypted", true}, {"protection", protection_json(p)}};
                    return;
                }
                const PackKey k = load_pack_key(a.file, {a.key_pass});
                Json j = k.device ? key_json(k.key.curve, k.key.pub) : other_key_json(k.any);
                if (!k.device) other_lines = rsa_lines(k.any.pkcs8.span());
                if (encrypted) j["protection"] = protection_json(p);
                out["private_key"] = j;
            });
        if (held[ECPKI_KIND_CSR] > 0)
            attempt([&] {
                const std::vector<Bytes> found = read_requests(a.file, raw.span());
                for (size_t i = 0; i < found.size(); ++i)
                    requests.push_back(show_request(
                        found[i], found.size() > 1 ? a.file + ": request " + std::to_string(i + 1) : a.file,
                        a.csr_id_given ? &a.csr_id : nullptr, a.fingerprint));
            });
        if (held[ECPKI_KIND_PUBLIC_KEY] > 0)
            attempt([&] {
                const PublicKey k = load_public_key(a.file);
                out["public_key"] = key_json(k.curve, k.pub);
            });
        const bool shown =
            !certs.empty() || !requests.empty() || out.contains("private_key") || out.contains("public_key");
        if (!shown && first_failure) throw *first_failure;
        if (!shown) {
            const char* kind = unshown_kind(probe.kind);
            if (kind != nullptr)
                fail(a.file + ": " + kind +
                     "; show reads certificates, certificate requests, keys, public keys and PKCS#12 files");
            fail(a.file + ": not a certificate, certificate request, key, public key or PKCS#12 file this library reads");
        }
        if (first_failure) std::fprintf(stderr, "ecpki: warning: %s; the rest is shown\n", printable(first_failure->what()).c_str());
        out["type"] = !certs.empty()                ? "certificate"
                      : !requests.empty()           ? "certificate_request"
                      : out.contains("private_key") ? "private_key"
                                                    : "public_key";
    }
    Json list = Json::array();
    for (const ShownCert& c : certs) list.push_back(c.json);
    out["certificates"] = list;
    if (!requests.empty()) {
        Json shown_requests = Json::array();
        for (const ShownRequest& r : requests) shown_requests.push_back(r.json);
        out["requests"] = shown_requests;
    }
    if (a.json) {
        // A file name need not be UTF-8; JSON must be (bytes that are not
        // become U+FFFD).
        std::printf("%s\n", json_for_terminal(out.dump(2, ' ', false, Json::error_handler_t::replace)).c_str());
        return;
    }
    if (out.contains("pkcs12")) print_p12(out["pkcs12"]);
    for (const ShownCert& c : certs) print_cert(c, a.fingerprint);
    for (const ShownRequest& r : requests) print_request(r, a.fingerprint);
    if (out.contains("private_key")) print_key("EC private key", out["private_key"], true, other_lines);
    if (out.contains("public_key")) print_key("Public key", out["public_key"], false);
}

}  // namespace

void add_show_command(CLI::App& app) {
    auto s = std::make_shared<ShowArgs>();
    CLI::App* cmd = app.add_subcommand(
        "show", "Show what a certificate, certificate request, revocation list, key, public key or PKCS#12 file "
                "holds (private keys are never shown)");
    cmd->add_option("file", s->file, "The file (PEM or DER; PKCS#12 with --pass)")->required();
    cmd->add_option("--pass", s->pass, "Password source of a PKCS#12 file: pass:TEXT, env:VAR, file:PATH or stdin");
    cmd->add_option("--key-pass", s->key_pass, "Password source of an encrypted key (without it, its protection "
                                               "is shown)");
    cmd->add_option("--fingerprint", s->fingerprint, "The certificates' fingerprint digest: sha1 or sha256")
        ->capture_default_str();
    cmd->add_option("--csr-id", s->csr_id, "SM2 user ID a request is signed with (default 1234567812345678)")
        ->each([s](const std::string&) { s->csr_id_given = true; });
    cmd->add_flag("--json", s->json, "Write JSON for scripts");
    cmd->callback([s] { show(*s); });
}

}  // namespace ecpki::cli
