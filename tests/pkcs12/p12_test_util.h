// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the PKCS#12 writer and reader tests: the certificate and
// key fixtures, a small DER walker to look inside written files, and
// writing and reading files through the two public conversions.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ecpki.h"
#include "test_util.h"

namespace ecpki::test::p12 {

inline Bytes fixture(const std::string& name) {
    return read_file(std::string(ECPKI_TEST_DATA_DIR) + "/pkcs12/" + name);
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A DER element of tag `tag` around `content` (definite, minimal length).
inline Bytes tlv(uint8_t tag, const Bytes& content) {
    const size_t n = content.size();
    Bytes out;
    out.reserve(n + 4);
    out.push_back(tag);
    if (n >= 0x100) {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
    } else if (n >= 0x80) {
        out.push_back(0x81);
    }
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// One element found by walking: its offset, header size and content size.
struct Node {
    size_t offset = 0, header = 0, length = 0;
    uint8_t tag = 0;
    size_t size() const { return header + length; }
    size_t end() const { return offset + header + length; }
};

// Reads the element at `offset` of `b` (definite lengths up to 0x82).
inline Node node_at(const Bytes& b, size_t offset) {
    Node n;
    n.offset = offset;
    if (offset + 2 > b.size()) throw std::runtime_error("DER element past the end");
    n.tag = b[offset];
    const uint8_t first = b[offset + 1];
    if (first < 0x80) {
        n.header = 2, n.length = first;
    } else if (first == 0x81) {
        n.header = 3, n.length = b.at(offset + 2);
    } else if (first == 0x82) {
        n.header = 4, n.length = size_t{b.at(offset + 2)} << 8 | b.at(offset + 3);
    } else {
        throw std::runtime_error("unsupported DER length");
    }
    if (n.end() > b.size()) throw std::runtime_error("DER element past the end");
    return n;
}

// The children of a constructed element.
inline std::vector<Node> children(const Bytes& b, const Node& parent) {
    std::vector<Node> out;
    for (size_t at = parent.offset + parent.header; at < parent.end(); at = out.back().end())
        out.push_back(node_at(b, at));
    return out;
}

// Follows a path of child indices from the element at offset 0.
inline Node path(const Bytes& b, std::initializer_list<size_t> indices) {
    Node n = node_at(b, 0);
    for (size_t i : indices) n = children(b, n).at(i);
    return n;
}

inline Bytes whole(const Bytes& b, const Node& n) {
    return Bytes(b.begin() + static_cast<long>(n.offset), b.begin() + static_cast<long>(n.end()));
}
inline Bytes content(const Bytes& b, const Node& n) {
    return Bytes(b.begin() + static_cast<long>(n.offset + n.header), b.begin() + static_cast<long>(n.end()));
}

// Whether `b` starts with `pattern`: hex bytes, "x" for any byte.
inline bool starts_with_pattern(const Bytes& b, const std::string& pattern) {
    size_t i = 0;
    for (size_t at = 0; at < pattern.size();) {
        const size_t next = pattern.find(' ', at);
        const std::string token = pattern.substr(at, next == std::string::npos ? std::string::npos : next - at);
        at = next == std::string::npos ? pattern.size() : next + 1;
        if (i >= b.size()) return false;
        if (token != "x" && hex(token).at(0) != b[i]) return false;
        ++i;
    }
    return true;
}

inline Bytes key_id_of(const Bytes& cert) {
    Bytes id(20);
    sha1(cert.data(), static_cast<uint32_t>(cert.size()), id.data());
    return id;
}

// The SM2 user certificate, its key, its CA certificate, a key of another pair.
struct Sm2Fixtures {
    Bytes cert = fixture("user.der");
    Bytes key = fixture("user.key.der");
    Bytes ca = fixture("ca.der");
    Bytes other_key = fixture("other.key.der");
};

// An ECC-192 certificate and its 98-byte key, made with the library's own
// builders from a fixed key pair. The signature is a placeholder: the
// PKCS#12 conversions carry certificates without checking them.
struct Ecc192Fixtures {
    Bytes cert;
    Bytes key;
    Ecc192Fixtures() {
        Bytes pair(72);
        for (size_t i = 0; i < pair.size(); ++i) pair[i] = static_cast<uint8_t>(0x31 + 7 * i);
        const Bytes name = hex("30 11 31 0F 30 0D 06 03 55 04 03 0C 06 45 43 43 31 39 32");
        const Bytes validity = concat({hex("30 1E 17 0D"), Bytes{'2', '5', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'},
                                       hex("17 0D"), Bytes{'3', '5', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}});
        uint8_t tbs[1024], sig[128], whole_cert[2048], k[128];
        uint32_t tbs_len = 0, sig_len = 0, cert_len = 0, key_len = 0;
        const Bytes raw_sig(48, 0x5A);
        if (ZEL_Create_SignData_X509(2, 0x0192, pair.data(), 48, name.data(), static_cast<uint32_t>(name.size()),
                                     name.data(), static_cast<uint32_t>(name.size()), nullptr, 0, validity.data(),
                                     static_cast<uint32_t>(validity.size()), 1, tbs, &tbs_len) != 1 ||
            ZEL_Create_SignValue_X509(raw_sig.data(), 48, sig, &sig_len, 1) != 1 ||
            ZEL_Create_Com_X509(tbs, tbs_len, sig, sig_len, whole_cert, &cert_len) != 1 ||
            ZEL_Create_PK_X509(pair.data(), 72, 1, k, &key_len) != 1)
            throw std::runtime_error("cannot build the ECC-192 fixtures");
        cert.assign(whole_cert, whole_cert + cert_len);
        key.assign(k, k + key_len);
    }
};

// What ZEL_ParseP12ToX509 gave back.
struct ReadBack {
    int result = 0;
    Bytes cert, key, ca;
    bool outputs_untouched = false;  // all three areas still hold their fill
    bool guards_intact = false;
};

inline ReadBack read_p12(const std::string& file, const char* password, bool want_ca = true) {
    Guarded cert(2048), key(1024), ca(2048);
    uint16_t cert_len = 0xFFFF, key_len = 0xFFFF, ca_len = 0xFFFF;
    ReadBack r;
    r.result = ZEL_ParseP12ToX509(file.c_str(), password, cert.data(), &cert_len, key.data(), &key_len,
                                  want_ca ? ca.data() : nullptr, want_ca ? &ca_len : nullptr);
    r.guards_intact = cert.guards_intact() && key.guards_intact() && ca.guards_intact();
    r.outputs_untouched = cert.untouched() && key.untouched() && ca.untouched() && cert_len == 0xFFFF &&
                          key_len == 0xFFFF && ca_len == 0xFFFF;
    if (cert_len != 0xFFFF) r.cert.assign(cert.data(), cert.data() + cert_len);
    if (key_len != 0xFFFF) r.key.assign(key.data(), key.data() + key_len);
    if (ca_len != 0xFFFF) r.ca.assign(ca.data(), ca.data() + ca_len);
    return r;
}

inline bool exists(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f != nullptr) std::fclose(f);
    return f != nullptr;
}

// Writes a file with ZEL_ParseX509ToP12 and returns its bytes (empty when
// the call did not return 1).
inline Bytes write_p12(const std::string& path, const Bytes& cert, const Bytes& key, const Bytes* ca,
                       const char* password, const char* name, uint32_t iterations = 0, int32_t mac_iterations = 0) {
    const int r = ZEL_ParseX509ToP12(cert.data(), static_cast<uint32_t>(cert.size()), key.data(),
                                     static_cast<uint32_t>(key.size()), ca ? ca->data() : nullptr,
                                     ca ? static_cast<uint16_t>(ca->size()) : 0, path.c_str(), password, name,
                                     iterations, mac_iterations);
    return r == 1 ? read_file(path) : Bytes{};
}

}  // namespace ecpki::test::p12
