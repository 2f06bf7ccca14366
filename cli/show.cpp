// SPDX-License-Identifier: Apache-2.0
// `ecpki show`: what a certificate, key, public key or PKCS#12 file holds,
// as text for people or as JSON for scripts. Private scalars are never shown.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "ecpki.h"
#include "ecpki_ext.h"
#include "tool.h"

namespace ecpki::cli {

namespace {

using Json = nlohmann::ordered_json;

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

std::string dotted(std::span<const uint8_t> oid) {
    uint32_t arcs[10], n = 0;
    if (ChangeIdentifyToString_X509(oid.data(), static_cast<int32_t>(oid.size()), arcs, &n) != 1) return hex(oid);
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s += (i ? "." : "") + std::to_string(arcs[i]);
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

// A text reader of the companion library called for its size, then its text.
template <class F>
bool read_text(std::string& out, F f) {
    size_t need = 0;
    int r = f(nullptr, 0, &need);
    if (r != ECPKI_E_ROOM && r != ECPKI_OK) return false;
    out.assign(need + 1, '\0');
    size_t len = 0;
    r = f(out.data(), out.size(), &len);
    out.resize(len);
    return r == ECPKI_OK;
}

const char* usage_names[] = {"digitalSignature", "nonRepudiation", "keyEncipherment", "dataEncipherment",
                             "keyAgreement",     "keyCertSign",    "cRLSign",         "encipherOnly",
                             "decipherOnly"};

struct Known {
    uint8_t last;  // 2.5.29.<last>
    const char* name;
};
constexpr Known kKnown[] = {{19, "basicConstraints"},     {15, "keyUsage"},           {37, "extendedKeyUsage"},
                            {17, "subjectAltName"},       {18, "issuerAltName"},      {14, "subjectKeyIdentifier"},
                            {35, "authorityKeyIdentifier"}, {30, "nameConstraints"}, {32, "certificatePolicies"}};

const char* extension_name(std::span<const uint8_t> oid) {
    if (oid.size() == 3 && oid[0] == 0x55 && oid[1] == 0x1D)
        for (const Known& k : kKnown)
            if (k.last == oid[2]) return k.name;
    return nullptr;
}

// Decodes one extension into `j` (its fields) and `text` (one line). False
// when its value is not of its form; it is then shown as hex.
bool decode_extension(const char* name, std::span<const uint8_t> v, Json& j, std::string& text) {
    if (name == nullptr) {
        // A text extension (as the core's Exten_Info_X509 writes): one IA5,
        // UTF-8 or printable string of printable characters.
        if (v.size() >= 2 && (v[0] == 0x16 || v[0] == 0x0C || v[0] == 0x13) && v[1] < 0x80 &&
            v.size() == static_cast<size_t>(v[1]) + 2) {
            std::string s(v.begin() + 2, v.end());
            for (char c : s)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
            j["text"] = s;
            text = "\"" + s + "\"";
            return true;
        }
        return false;
    }
    const std::string n = name;
    if (n == "basicConstraints") {
        int ca = 0, path = -1;
        if (ecpki_read_basic_constraints(v.data(), v.size(), &ca, &path) != ECPKI_OK) return false;
        j["ca"] = ca != 0;
        j["path_len"] = path >= 0 ? Json(path) : Json(nullptr);
        text = ca ? "CA" : "not a CA";
        if (path >= 0) text += ", path length " + std::to_string(path);
        return true;
    }
    if (n == "keyUsage") {
        unsigned bits = 0;
        if (ecpki_read_key_usage(v.data(), v.size(), &bits) != ECPKI_OK) return false;
        Json list = Json::array();
        for (unsigned i = 0; i < 9; ++i)
            if (bits & (1u << i)) {
                list.push_back(usage_names[i]);
                text += (text.empty() ? "" : ", ") + std::string(usage_names[i]);
            }
        j["usages"] = list;
        return true;
    }
    if (n == "extendedKeyUsage") {
        Json list = Json::array();
        size_t count = 1;
        for (size_t i = 0; i < count; ++i) {
            std::string p;
            if (!read_text(p, [&](char* o, size_t c, size_t* l) {
                    return ecpki_read_purpose(v.data(), v.size(), i, o, c, l, &count);
                }))
                return false;
            list.push_back(p);
            text += (i ? ", " : "") + p;
        }
        j["purposes"] = list;
        return true;
    }
    if (n == "subjectAltName" || n == "issuerAltName") {
        static const std::map<int, const char*> kPrefix = {
            {ECPKI_SAN_DNS, "DNS"}, {ECPKI_SAN_IP, "IP"}, {ECPKI_SAN_URI, "URI"}, {ECPKI_SAN_EMAIL, "email"}, {4, "DirName"}};
        Json list = Json::array();
        size_t count = 1;
        for (size_t i = 0; i < count; ++i) {
            int type = 0;
            std::string s;
            if (!read_text(s, [&](char* o, size_t c, size_t* l) {
                    return ecpki_read_alt_name(v.data(), v.size(), i, &type, o, c, l, &count);
                }))
                return false;
            const auto it = kPrefix.find(type);
            const std::string kind = it != kPrefix.end() ? it->second : "other[" + std::to_string(type) + "]";
            list.push_back(Json{{"type", kind}, {"value", s}});
            text += (i ? ", " : "") + kind + ":" + s;
        }
        j["names"] = list;
        return true;
    }
    if (n == "subjectKeyIdentifier" || n == "authorityKeyIdentifier") {
        uint8_t id[64];
        size_t len = 0;
        if (ecpki_read_key_id(v.data(), v.size(), n == "authorityKeyIdentifier", id, sizeof id, &len) != ECPKI_OK)
            return false;
        j["key_id"] = hex({id, len}, ":");
        text = len ? hex({id, len}, ":") : "(no key identifier)";
        return true;
    }
    return false;
}

std::string signature_name(std::span<const uint8_t> oid) {
    static constexpr uint8_t kSm2[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x75};
    static constexpr uint8_t kEcc192[] = {0x2A, 0x81, 0x1C, 0xD7, 0x63, 0x01, 0x01, 0x01};
    if (oid.size() == sizeof kSm2 && memcmp(oid.data(), kSm2, sizeof kSm2) == 0) return "sm2-with-sm3";
    if (oid.size() == sizeof kEcc192 && memcmp(oid.data(), kEcc192, sizeof kEcc192) == 0) return "ecc192-signature";
    return dotted(oid);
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

// A key of another algorithm or curve: what it is, never its secret.
Json other_key_json(const OtherKey& k) {
    Json j{{"algorithm", k.algorithm}, {"description", key_description(k)}};
    if (!k.curve.empty()) j["curve"] = k.curve;
    if (k.bits != 0) j["bits"] = k.bits;
    return j;
}

std::string sha256_fingerprint(const Bytes& der) {
    HashDesc desc{1, const_cast<unsigned char*>(der.data()), 0, static_cast<uint32_t>(der.size())};
    uint8_t digest[32];
    hash_byte_1(&desc, digest);
    std::string s = hex(digest, ":");
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// A certificate as JSON; the text form is printed from the same object.
Json cert_json(const Bytes& cert, const std::string& path) {
    X509Fields f;
    // A certificate outside the core's profile (a v1 one, an RSA or Ed25519
    // key) still shows what the companion library reads of it.
    const bool core = UnPack_X509(cert.data(), static_cast<uint32_t>(cert.size()), f) == 1;
    ecpki_time nb = 0, na = 0;
    if (!core && ecpki_cert_validity(cert.data(), cert.size(), &nb, &na) != ECPKI_OK) {
        End_X509(f);
        fail(path + ": not a certificate this library reads");
    }
    auto entry = [&](uint32_t index) {
        uint32_t len = 0;
        GetX509Info_ASN1(f, index, nullptr, &len);
        Bytes b(len);
        if (GetX509Info_ASN1(f, index, b.data(), &len) != 1) b.clear();
        return b;
    };
    Bytes buf(cert.size());
    uint32_t len = 0;
    unsigned char tag = 0;
    Json j;
    j["type"] = "certificate";
    if (!core) j["profile"] = "outside the core's profile: subject, issuer, serial, key and extensions not read";
    if (core) {
        j["subject"] = name_text(entry(5));
        j["issuer"] = name_text(entry(3));
        if (GetSerialnumber_X509(f, buf.data(), &len, &tag) == 1) {
            size_t skip = len > 1 && buf[0] == 0 ? 1 : 0;
            const std::span<const uint8_t> serial(buf.data() + skip, len - skip);
            j["serial"] = hex(serial);
            if (serial.size() <= 8) {
                uint64_t v = 0;
                for (uint8_t b : serial) v = (v << 8) | b;
                j["serial_decimal"] = std::to_string(v);
            }
        }
        if (GetSignature_algorithm_X509(f, buf.data(), &len, &tag) == 1)
            j["signature_algorithm"] = signature_name({buf.data(), len});
        PublicKey pub;
        if (certificate_public_key(cert, pub)) j["public_key"] = key_json(pub.curve, pub.pub);
    }
    End_X509(f);
    if (ecpki_cert_validity(cert.data(), cert.size(), &nb, &na) == ECPKI_OK) {
        j["not_before"] = time_text(nb);
        j["not_after"] = time_text(na);
    }

    size_t count = 0;
    if (core && ecpki_cert_extension_count(cert.data(), cert.size(), &count) != ECPKI_OK)
        fail(path + ": the certificate's extensions are malformed");
    Json exts = Json::array();
    for (size_t i = 0; i < count; ++i) {
        ecpki_extension e;
        if (ecpki_cert_extension(cert.data(), cert.size(), i, &e) != ECPKI_OK) continue;
        const std::span<const uint8_t> oid(e.oid, e.oid_len), value(e.value, e.value_len);
        const char* name = extension_name(oid);
        Json x;
        x["name"] = name != nullptr ? name : dotted(oid);
        x["oid"] = dotted(oid);
        x["critical"] = e.critical != 0;
        std::string text;
        if (!decode_extension(name, value, x, text)) {
            x["value_hex"] = hex(value);
            text = (name != nullptr ? "(malformed) " : "") + hex(value, " ");
        }
        x["text"] = text;
        exts.push_back(x);
    }
    j["extensions"] = exts;
    j["sha256_fingerprint"] = sha256_fingerprint(cert);
    return j;
}

void print_cert(const Json& c) {
    auto field = [&](const char* label, const std::string& value) {
        std::printf("  %-12s %s\n", label, printable(value).c_str());
    };
    std::printf("Certificate:\n");
    if (c.contains("profile")) {
        // Only what the companion library read of it.
        field("Profile:", c["profile"]);
        field("Not before:", c.value("not_before", "?"));
        field("Not after:", c.value("not_after", "?"));
        field("SHA-256:", c["sha256_fingerprint"]);
        return;
    }
    field("Subject:", c.value("subject", ""));
    field("Issuer:", c.value("issuer", ""));
    std::string serial = c.value("serial", "");
    if (c.contains("serial_decimal")) serial = c["serial_decimal"].get<std::string>() + " (0x" + serial + ")";
    field("Serial:", serial);
    field("Not before:", c.value("not_before", "?"));
    field("Not after:", c.value("not_after", "?"));
    field("Signature:", c.value("signature_algorithm", "?"));
    if (c.contains("public_key")) {
        const Json& k = c["public_key"];
        field("Public key:", k["curve"].get<std::string>() + " (" + std::to_string(k["bits"].get<int>()) + " bit)");
        field("  x:", k["x"]);
        field("  y:", k["y"]);
    }
    std::printf("  Extensions:\n");
    for (const Json& x : c["extensions"])
        std::printf("    %s%s: %s\n", printable(x["name"].get<std::string>()).c_str(),
                    x["critical"].get<bool>() ? " (critical)" : "", printable(x["text"].get<std::string>()).c_str());
    field("SHA-256:", c["sha256_fingerprint"]);
}

void print_key(const char* title, const Json& k, bool private_key) {
    if (k.contains("algorithm")) {
        std::printf("Private key:\n  %-12s %s\n  %-12s present (not shown)\n", "Algorithm:",
                    printable(k["description"].get<std::string>()).c_str(), "Private key:");
        return;
    }
    std::printf("%s:\n", title);
    std::printf("  %-12s %s (%d bit)\n", "Curve:", k["curve"].get<std::string>().c_str(), k["bits"].get<int>());
    std::printf("  %-12s %s\n", "x:", k["x"].get<std::string>().c_str());
    std::printf("  %-12s %s\n", "y:", k["y"].get<std::string>().c_str());
    std::printf("  %-12s %s\n", "Key id:", k["key_id"].get<std::string>().c_str());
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
    std::string file, pass;
    bool json = false;
};

void show(const ShowArgs& a) {
    const Bytes raw = read_file(a.file);
    Json out;
    out["file"] = a.file;
    Json certs = Json::array();
    if (!looks_like_pem(raw) && looks_like_p12(raw)) {
        X509Fields probe;
        const bool is_cert = UnPack_X509(raw.data(), static_cast<uint32_t>(raw.size()), probe) == 1;
        End_X509(probe);
        if (!is_cert) {
            if (a.pass.empty()) usage(a.file + ": a PKCS#12 file: give --pass SRC to show it");
            std::string password = read_password(a.pass, "--pass");
            const P12Contents c = read_p12(a.file, password);
            wipe_string(password);
            out["type"] = "pkcs12";
            out["pkcs12"] = p12_json(c);
            certs.push_back(cert_json(c.cert.der, a.file));
            for (const P12Cert& ca : c.chain) certs.push_back(cert_json(ca.der, a.file));
            out["certificates"] = certs;
            out["private_key"] = c.device_key ? key_json(c.key.curve, c.key.pub) : other_key_json(c.any);
        }
    }
    if (!out.contains("type")) {
        // Everything the file holds: certificates (a bundle, or cert and key
        // in one PEM file as the core writes them), a key, a public key.
        // What made a reader give up, when it says more than "holds no ...".
        std::string telling;
        auto attempt = [&](auto f) {
            try {
                f();
            } catch (const Failure& e) {
                const std::string why = e.what();
                if (telling.empty() && (why.find("damaged") != std::string::npos ||
                                        why.find("encrypted") != std::string::npos))
                    telling = why;
            }
        };
        attempt([&] {
            for (const Bytes& c : load_any_certificates(a.file)) certs.push_back(cert_json(c, a.file));
        });
        attempt([&] {
            // A key of any algorithm: the device's curves in full, others named.
            const PackKey k = load_pack_key(a.file);
            out["private_key"] = k.device ? key_json(k.key.curve, k.key.pub) : other_key_json(k.any);
        });
        attempt([&] {
            const PublicKey k = load_public_key(a.file);
            out["public_key"] = key_json(k.curve, k.pub);
        });
        if (certs.empty() && !out.contains("private_key") && !out.contains("public_key")) {
            if (!telling.empty()) fail(telling);
            fail(a.file + ": not a certificate, key, public key or PKCS#12 file this library reads");
        }
        out["type"] = !certs.empty() ? "certificate" : out.contains("private_key") ? "private_key" : "public_key";
        out["certificates"] = certs;
    }
    if (a.json) {
        // A file name need not be UTF-8; JSON must be (bytes that are not
        // become U+FFFD).
        std::printf("%s\n", json_for_terminal(out.dump(2, ' ', false, Json::error_handler_t::replace)).c_str());
        return;
    }
    if (out.contains("pkcs12")) print_p12(out["pkcs12"]);
    for (const Json& c : out["certificates"]) print_cert(c);
    if (out.contains("private_key")) print_key("EC private key", out["private_key"], true);
    if (out.contains("public_key")) print_key("Public key", out["public_key"], false);
}

}  // namespace

void add_show_command(CLI::App& app) {
    auto s = std::make_shared<ShowArgs>();
    CLI::App* cmd = app.add_subcommand(
        "show", "Show what a certificate, key, public key or PKCS#12 file holds (private keys are never shown)");
    cmd->add_option("file", s->file, "The file (PEM or DER; PKCS#12 with --pass)")->required();
    cmd->add_option("--pass", s->pass, "Password source of a PKCS#12 file: pass:TEXT, env:VAR, file:PATH or stdin");
    cmd->add_flag("--json", s->json, "Write JSON for scripts");
    cmd->callback([s] { show(*s); });
}

}  // namespace ecpki::cli
