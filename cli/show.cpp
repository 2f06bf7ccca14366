// SPDX-License-Identifier: Apache-2.0
// `ecpki show`: what a certificate, key, public key or PKCS#12 file holds,
// as text for people or as JSON for scripts. Private scalars are never shown.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <vector>
#include <nlohmann/json.hpp>

#include "ecpki.h"
#include "ecpki_ext.h"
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

Json spki_json(const ecpki_cert& v) {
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
    const std::span<const uint8_t> sig_oid(v.signature_algorithm_oid.data, v.signature_algorithm_oid.len);
    j["signature_algorithm"] = v.signature_algorithm != ECPKI_SIG_OTHER
                                   ? std::string(ecpki_signature_algorithm_name(v.signature_algorithm))
                                   : dotted(sig_oid);
    j["signature_algorithm_oid"] = dotted(sig_oid);
    j["public_key"] = spki_json(v);
    shown.public_key.assign(v.public_key.data, v.public_key.data + v.public_key.len);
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

// The layout of `openssl x509 -text`, with names in RFC 4514 form and
// times in ISO 8601 as the tool writes them everywhere.
void print_cert(const ShownCert& shown, const std::string& digest) {
    const Json& c = shown.json;
    auto line = [](int indent, const std::string& text) {
        std::printf("%*s%s\n", indent, "", printable(text).c_str());
    };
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
    const Json& k = c["public_key"];
    line(8, "Subject Public Key Info:");
    line(12, "Public Key Algorithm: " + k["algorithm"].get<std::string>());
    if (k["bits"].get<size_t>() != 0) line(16, "Public-Key: (" + std::to_string(k["bits"].get<size_t>()) + " bit)");
    if (k.contains("curve")) line(16, "Curve: " + k["curve"].get<std::string>());
    if (!shown.public_key.empty()) {
        line(16, "pub:");
        for (const std::string& row : hex_rows(shown.public_key, 15)) line(20, row);
    }
    line(16, "Key id: " + k["key_id"].get<std::string>());
    if (c.contains("issuer_unique_id")) line(8, "Issuer Unique ID: " + c["issuer_unique_id"].get<std::string>());
    if (c.contains("subject_unique_id")) line(8, "Subject Unique ID: " + c["subject_unique_id"].get<std::string>());
    if (!shown.extensions.empty()) {
        line(8, "X509v3 extensions:");
        for (const ExtensionText& x : shown.extensions) {
            line(12, x.title + (x.critical ? ": critical" : ":"));
            for (const std::string& l : x.lines) line(16, l);
        }
    }
    line(4, "Signature Algorithm: " + c["signature_algorithm"].get<std::string>());
    line(4, digest + " Fingerprint=" + c[digest + "_fingerprint"].get<std::string>());
}

// A key of another algorithm or curve: what it is, never its secret.
Json other_key_json(const OtherKey& k) {
    Json j{{"algorithm", k.algorithm}, {"description", key_description(k)}};
    if (!k.curve.empty()) j["curve"] = k.curve;
    if (k.bits != 0) j["bits"] = k.bits;
    return j;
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
    std::string fingerprint = "sha256";
    bool json = false;
};

// Every certificate of the file: one DER certificate or each PEM block in
// turn, of any version and key.
std::vector<Bytes> read_certificates(const std::string& path, const Bytes& raw) {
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

// Every revocation list of the file (one DER list, or each PEM block);
// none when it holds no list.
std::vector<Bytes> read_crls(const std::string& path, const Bytes& raw) {
    std::vector<Bytes> crls;
    size_t offset = 0;
    for (;;) {
        size_t len = 0, at = offset;
        int r = ecpki_read_crl(raw.data(), raw.size(), &at, nullptr, 0, &len);
        if (r == ECPKI_E_ROOM) {
            Bytes der(len);
            r = ecpki_read_crl(raw.data(), raw.size(), &offset, der.data(), der.size(), &len);
            if (r == ECPKI_OK) {
                der.resize(len);
                crls.push_back(std::move(der));
                continue;
            }
        }
        if (r == ECPKI_E_PEM_NO_BLOCK || r == ECPKI_E_PEM_OTHER_KIND || (r == ECPKI_E_MALFORMED && crls.empty() && offset == 0))
            break;
        fail(path + ": damaged revocation list: " + ecpki_result_text(r));
    }
    return crls;
}

// What show cannot show, by the probe's kind, for its message.
const char* unshown_kind(int kind) {
    switch (kind) {
        case ECPKI_KIND_CSR:
            return "a certificate request";
        case ECPKI_KIND_EC_PARAMETERS:
            return "EC parameters";
        default:
            return nullptr;
    }
}

void show(const ShowArgs& a) {
    if (a.fingerprint != "sha1" && a.fingerprint != "sha256")
        usage("--fingerprint: expected sha1 or sha256, not '" + a.fingerprint + "'");
    // Revocation lists can be far larger than anything else shown.
    const Bytes raw = read_file(a.file, kCrlFileLimit);
    ecpki_probe_result probe;
    if (ecpki_probe(raw.data(), raw.size(), &probe) != ECPKI_OK) fail(a.file + ": cannot be read");
    // A list, or a file the probe cannot tell (a list too large for it).
    if (probe.counts[ECPKI_KIND_CRL] > 0 || probe.kind == ECPKI_KIND_UNKNOWN) {
        const std::vector<Bytes> crls = read_crls(a.file, raw);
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
    auto where = [&](size_t index, size_t count) {
        return count > 1 ? a.file + ": certificate " + std::to_string(index + 1) : a.file;
    };
    if (probe.form == ECPKI_FORM_DER && probe.kind == ECPKI_KIND_PKCS12) {
        if (a.pass.empty()) usage(a.file + ": a PKCS#12 file: give --pass SRC to show it");
        std::string password = read_password(a.pass, "--pass");
        const P12Contents c = read_p12(a.file, password);
        wipe_string(password);
        out["type"] = "pkcs12";
        out["pkcs12"] = p12_json(c);
        const size_t count = 1 + c.chain.size();
        certs.push_back(show_cert(c.cert.der, where(0, count), a.fingerprint));
        for (const P12Cert& ca : c.chain) certs.push_back(show_cert(ca.der, where(certs.size(), count), a.fingerprint));
        out["private_key"] = c.device_key ? key_json(c.key.curve, c.key.pub) : other_key_json(c.any);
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
                const std::vector<Bytes> found = read_certificates(a.file, raw);
                for (size_t i = 0; i < found.size(); ++i)
                    certs.push_back(show_cert(found[i], where(i, found.size()), a.fingerprint));
            });
        if (held[ECPKI_KIND_EC_KEY] + held[ECPKI_KIND_PKCS8_KEY] + held[ECPKI_KIND_ENCRYPTED_KEY] +
                held[ECPKI_KIND_RSA_KEY] >
            0)
            attempt([&] {
                // A key of any algorithm: the device's curves in full, others named.
                const PackKey k = load_pack_key(a.file);
                out["private_key"] = k.device ? key_json(k.key.curve, k.key.pub) : other_key_json(k.any);
            });
        if (held[ECPKI_KIND_PUBLIC_KEY] > 0)
            attempt([&] {
                const PublicKey k = load_public_key(a.file);
                out["public_key"] = key_json(k.curve, k.pub);
            });
        const bool shown = !certs.empty() || out.contains("private_key") || out.contains("public_key");
        if (!shown && first_failure) throw *first_failure;
        if (!shown) {
            const char* kind = unshown_kind(probe.kind);
            if (kind != nullptr) fail(a.file + ": " + kind + "; show reads certificates, keys, public keys and PKCS#12 files");
            fail(a.file + ": not a certificate, key, public key or PKCS#12 file this library reads");
        }
        if (first_failure) std::fprintf(stderr, "ecpki: warning: %s; the rest is shown\n", printable(first_failure->what()).c_str());
        out["type"] = !certs.empty() ? "certificate" : out.contains("private_key") ? "private_key" : "public_key";
    }
    Json list = Json::array();
    for (const ShownCert& c : certs) list.push_back(c.json);
    out["certificates"] = list;
    if (a.json) {
        // A file name need not be UTF-8; JSON must be (bytes that are not
        // become U+FFFD).
        std::printf("%s\n", json_for_terminal(out.dump(2, ' ', false, Json::error_handler_t::replace)).c_str());
        return;
    }
    if (out.contains("pkcs12")) print_p12(out["pkcs12"]);
    for (const ShownCert& c : certs) print_cert(c, a.fingerprint);
    if (out.contains("private_key")) print_key("EC private key", out["private_key"], true);
    if (out.contains("public_key")) print_key("Public key", out["public_key"], false);
}

}  // namespace

void add_show_command(CLI::App& app) {
    auto s = std::make_shared<ShowArgs>();
    CLI::App* cmd = app.add_subcommand(
        "show", "Show what a certificate, revocation list, key, public key or PKCS#12 file holds (private keys are never "
                "shown)");
    cmd->add_option("file", s->file, "The file (PEM or DER; PKCS#12 with --pass)")->required();
    cmd->add_option("--pass", s->pass, "Password source of a PKCS#12 file: pass:TEXT, env:VAR, file:PATH or stdin");
    cmd->add_option("--fingerprint", s->fingerprint, "The certificates' fingerprint digest: sha1 or sha256")
        ->capture_default_str();
    cmd->add_flag("--json", s->json, "Write JSON for scripts");
    cmd->callback([s] { show(*s); });
}

}  // namespace ecpki::cli
