// SPDX-License-Identifier: Apache-2.0
// PKCS#8 private keys of any algorithm: described, and read from a PEM
// "PRIVATE KEY" block, for the programs that pass such keys on.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/bytes.h"
#include "ecpki.h"
#include "ecpki_ext.h"
#include "der/oid.h"
#include "der/reader.h"
#include "ext/der_out.h"
#include "ext/ec_key.h"
#include "ext/p12_oids.h"
#include "ext/pkcs8_key.h"

namespace ecpki::ext {
namespace {

struct Label {
    const char* begin;
    const char* end;
    bool ec;  // RFC 5915 ECPrivateKey, handed back as PKCS#8
};
constexpr Label kLabels[] = {
    {"-----BEGIN PRIVATE KEY-----", "-----END PRIVATE KEY-----", false},
    {"-----BEGIN EC PRIVATE KEY-----", "-----END EC PRIVATE KEY-----", true},
};

bool is_base64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first boundary line `word` at a line start in [from, end); npos when none.
size_t find_line(const char* text, size_t from, size_t end, const char* word) {
    const size_t n = std::strlen(word);
    for (size_t at = from; at + n <= end; ++at) {
        if (at != from && text[at - 1] != '\n' && text[at - 1] != '\r') continue;
        if (std::memcmp(text + at, word, n) != 0) continue;
        size_t after = at + n;
        while (after < end && (text[after] == ' ' || text[after] == '\t')) ++after;
        if (after == end || text[after] == '\n' || text[after] == '\r') return at;
    }
    return SIZE_MAX;
}

// ECPrivateKey { 1, privateKey, [0] namedCurve, [1] publicKey OPTIONAL } as
// PrivateKeyInfo { 0, { id-ecPublicKey, namedCurve }, ECPrivateKey without
// the curve (named once, in the algorithm) }: the bytes `openssl pkcs8
// -topk8` makes of it. False when it is not one with a named curve.
bool ec_to_pkcs8(std::span<const uint8_t> ec, Sink& s) {
    der::Reader top(ec);
    der::Element seq, version, d, p0, curve, p1;
    if (!top.peek(seq) || seq.tag() != 0x30 || !top.next(seq) || !top.at_end()) return false;
    der::Reader r(seq.content(), seq.content() + seq.length);
    if (!r.next(version) || version.tag() != 0x02 || !r.next(d) || d.tag() != 0x04 || !r.next(p0) ||
        p0.tag() != 0xA0)
        return false;
    const bool has_public = !r.at_end();
    if (has_public && (!r.next(p1) || p1.tag() != 0xA1 || !r.at_end())) return false;
    der::Reader c(p0.content(), p0.content() + p0.length);
    if (!c.next(curve) || curve.tag() != 0x06 || !c.at_end()) return false;
    tlv(s, 0x30, [&](Sink& p) {
        const uint8_t zero = 0;
        p.element(0x02, &zero, 1);
        tlv(p, 0x30, [&](Sink& a) {
            a.element(0x06, der::oid::ec_public_key.data(), der::oid::ec_public_key.size());
            a.bytes(curve.start, curve.size());
        });
        tlv(p, 0x04, [&](Sink& o) {
            tlv(o, 0x30, [&](Sink& k) {
                k.bytes(version.start, version.size());
                k.bytes(d.start, d.size());
                if (has_public) k.bytes(p1.start, p1.size());
            });
        });
    });
    return true;
}

int describe(std::span<const uint8_t> der, ecpki_pkcs8_info* info) {
    pkcs8::Key key;
    if (!pkcs8::read(der, key)) return ECPKI_E_MALFORMED;
    if (info == nullptr) return ECPKI_OK;
    ecpki_pkcs8_info out{};
    pkcs8::describe(key, out.algorithm, sizeof out.algorithm, out.curve, sizeof out.curve, out.bits);
    const eckey::Curve* c = key.alg == pkcs8::Alg::ec ? eckey::curve_by_oid(key.curve) : nullptr;
    out.selector = c != nullptr ? c->selector : -1;
    out.has_public_key = key.has_public || key.alg == pkcs8::Alg::rsa || key.alg == pkcs8::Alg::rsa_pss;
    *info = out;
    return ECPKI_OK;
}

}  // namespace
}  // namespace ecpki::ext

extern "C" ECPKI_EXT_API int ecpki_pkcs8_key_info(const unsigned char* der, size_t der_len, ecpki_pkcs8_info* info) {
    if (der == nullptr || info == nullptr) return ECPKI_E_ARGUMENT;
    return ecpki::ext::describe(std::span<const uint8_t>(der, der_len), info);
}

extern "C" ECPKI_EXT_API int ecpki_pem_read_private_key(const char* pem, size_t pem_len, size_t* offset,
                                                        unsigned char* out, size_t cap, size_t* out_len,
                                                        ecpki_pkcs8_info* info) {
    using namespace ecpki::ext;
    const size_t start = offset != nullptr ? *offset : 0;
    if ((pem == nullptr && pem_len != 0) || out_len == nullptr || (out == nullptr && cap != 0) || start > pem_len)
        return ECPKI_E_ARGUMENT;
    if (pem_len == 0) return ECPKI_E_PEM_NO_BLOCK;
    // The first block of either label.
    size_t begin = SIZE_MAX;
    const Label* label = nullptr;
    for (const Label& l : kLabels) {
        const size_t at = find_line(pem, start, pem_len, l.begin);
        if (at < begin) begin = at, label = &l;
    }
    if (label == nullptr) return ECPKI_E_PEM_NO_BLOCK;
    const char* const kEnd = label->end;
    size_t body = begin + std::strlen(label->begin);
    while (body < pem_len && pem[body] != '\n' && pem[body] != '\r') ++body;
    const size_t end = find_line(pem, body, pem_len, kEnd);
    if (end == SIZE_MAX) return ECPKI_E_PEM_NO_END;
    if (find_line(pem, body, end, "-----BEGIN ") != SIZE_MAX) return ECPKI_E_PEM_NO_END;

    // The Base64 without its line breaks, checked as the other readers check it:
    // the alphabet, "=" only at the end, whole quanta.
    size_t chars = 0, pad = 0;
    for (size_t i = body; i < end; ++i) {
        const char c = pem[i];
        if (is_space(c)) continue;
        if (c == '=') {
            ++pad;
        } else if (!is_base64(c) || pad != 0) {
            return ECPKI_E_PEM_BAD_BASE64;
        }
        ++chars;
    }
    if (chars == 0 || chars % 4 != 0 || pad > 2) return ECPKI_E_PEM_BAD_BASE64;
    const size_t decoded = chars / 4 * 3 - pad;
    if (decoded > ECPKI_PEM_MAX_DER) return ECPKI_E_PEM_TOO_LARGE;
    auto* text = static_cast<char*>(std::malloc(chars));
    // Room for the PKCS#8 headers around an EC key too.
    const size_t room = decoded + 64;
    auto* der = static_cast<unsigned char*>(std::malloc(room));
    size_t der_len = decoded;
    int r = ECPKI_OK;
    if (text == nullptr || der == nullptr) {
        r = ECPKI_E_PEM_TOO_LARGE;
    } else {
        size_t n = 0;
        for (size_t i = body; i < end; ++i)
            if (!is_space(pem[i])) text[n++] = pem[i];
        int32_t got = static_cast<int32_t>(room);
        if (DecodeBase64(text, static_cast<int32_t>(chars), der, &got) < 0 || static_cast<size_t>(got) < decoded) {
            r = ECPKI_E_PEM_BAD_BASE64;
        } else {
            // Pad bits must be zero: the canonical encoding of the bytes.
            char again[4];
            int32_t again_len = sizeof again;
            const size_t tail = decoded % 3;
            if (tail != 0 && (EncodeBase64(der + decoded - tail, static_cast<int32_t>(tail), again, &again_len) < 0 ||
                              std::memcmp(again, text + chars - 4, 4) != 0))
                r = ECPKI_E_PEM_BAD_BASE64;
        }
        if (r == ECPKI_OK && label->ec) {
            // Its PKCS#8 adds fewer than 64 octets of headers.
            Sink count;
            if (!ec_to_pkcs8(std::span<const uint8_t>(der, decoded), count) || count.size() > room) {
                r = ECPKI_E_PEM_BAD_DER;
            } else {
                auto* pk8 = static_cast<unsigned char*>(std::malloc(room));
                if (pk8 == nullptr) {
                    r = ECPKI_E_PEM_TOO_LARGE;
                } else {
                    Sink write(pk8, room);
                    ec_to_pkcs8(std::span<const uint8_t>(der, decoded), write);
                    der_len = count.size();
                    std::memcpy(der, pk8, der_len);
                    ecpki::crypto::wipe(pk8, room);
                    std::free(pk8);
                }
            }
        }
        if (r == ECPKI_OK) r = describe(std::span<const uint8_t>(der, der_len), info) == ECPKI_OK
                                   ? ECPKI_OK : ECPKI_E_PEM_BAD_DER;
        if (r == ECPKI_OK) {
            *out_len = der_len;
            if (out == nullptr || der_len > cap) {
                r = ECPKI_E_ROOM;
            } else {
                std::memcpy(out, der, der_len);
                if (offset != nullptr) {
                    size_t after = end + std::strlen(kEnd);
                    while (after < pem_len && pem[after] != '\n' && pem[after] != '\r') ++after;
                    if (after < pem_len && pem[after] == '\r') ++after;
                    if (after < pem_len && pem[after] == '\n') ++after;
                    *offset = after;
                }
            }
        }
    }
    if (text != nullptr) ecpki::crypto::wipe(text, chars);
    if (der != nullptr) ecpki::crypto::wipe(der, room);
    std::free(text);
    std::free(der);
    return r;
}
