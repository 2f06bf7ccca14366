// SPDX-License-Identifier: Apache-2.0
// PKCS#8 private keys of any algorithm: described, and read from a PEM
// "PRIVATE KEY" block, for the programs that pass such keys on.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/bytes.h"
#include "ecpki.h"
#include "ecpki_ext.h"
#include "ext/ec_key.h"
#include "ext/p12_oids.h"
#include "ext/pkcs8_key.h"

namespace ecpki::ext {
namespace {

constexpr char kBegin[] = "-----BEGIN PRIVATE KEY-----";
constexpr char kEnd[] = "-----END PRIVATE KEY-----";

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

int describe(std::span<const uint8_t> der, ecpki_key_info* info) {
    pkcs8::Key key;
    if (!pkcs8::read(der, key)) return ECPKI_E_MALFORMED;
    if (info == nullptr) return ECPKI_OK;
    ecpki_key_info out{};
    const char* name = pkcs8::name(key);
    if (name != nullptr) std::snprintf(out.algorithm, sizeof out.algorithm, "%s", name);
    else p12oid::describe(key.oid, out.algorithm, sizeof out.algorithm);
    const char* curve = pkcs8::curve_name(key);
    std::snprintf(out.curve, sizeof out.curve, "%s", curve != nullptr ? curve : "");
    out.bits = pkcs8::bits(key);
    const eckey::Curve* c = key.alg == pkcs8::Alg::ec ? eckey::curve_by_oid(key.curve) : nullptr;
    out.selector = c != nullptr ? c->selector : -1;
    out.has_public_key = key.has_public || key.alg == pkcs8::Alg::rsa || key.alg == pkcs8::Alg::rsa_pss;
    *info = out;
    return ECPKI_OK;
}

}  // namespace
}  // namespace ecpki::ext

extern "C" ECPKI_EXT_API int ecpki_pkcs8_key_info(const unsigned char* der, size_t der_len, ecpki_key_info* info) {
    if (der == nullptr || info == nullptr) return ECPKI_E_ARGUMENT;
    return ecpki::ext::describe(std::span<const uint8_t>(der, der_len), info);
}

extern "C" ECPKI_EXT_API int ecpki_pem_read_private_key(const char* pem, size_t pem_len, size_t* offset,
                                                        unsigned char* out, size_t cap, size_t* out_len,
                                                        ecpki_key_info* info) {
    using namespace ecpki::ext;
    const size_t start = offset != nullptr ? *offset : 0;
    if ((pem == nullptr && pem_len != 0) || out_len == nullptr || (out == nullptr && cap != 0) || start > pem_len)
        return ECPKI_E_ARGUMENT;
    if (pem_len == 0) return ECPKI_E_PEM_NO_BLOCK;
    const size_t begin = find_line(pem, start, pem_len, kBegin);
    if (begin == SIZE_MAX) return ECPKI_E_PEM_NO_BLOCK;
    size_t body = begin + sizeof kBegin - 1;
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
    auto* der = static_cast<unsigned char*>(std::malloc(decoded + 2));
    int r = ECPKI_OK;
    if (text == nullptr || der == nullptr) {
        r = ECPKI_E_PEM_TOO_LARGE;
    } else {
        size_t n = 0;
        for (size_t i = body; i < end; ++i)
            if (!is_space(pem[i])) text[n++] = pem[i];
        int32_t got = static_cast<int32_t>(decoded + 2);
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
        if (r == ECPKI_OK) r = describe(std::span<const uint8_t>(der, decoded), info) == ECPKI_OK
                                   ? ECPKI_OK : ECPKI_E_PEM_BAD_DER;
        if (r == ECPKI_OK) {
            *out_len = decoded;
            if (out == nullptr || decoded > cap) {
                r = ECPKI_E_ROOM;
            } else {
                std::memcpy(out, der, decoded);
                if (offset != nullptr) {
                    size_t after = end + sizeof kEnd - 1;
                    while (after < pem_len && pem[after] != '\n' && pem[after] != '\r') ++after;
                    if (after < pem_len && pem[after] == '\r') ++after;
                    if (after < pem_len && pem[after] == '\n') ++after;
                    *offset = after;
                }
            }
        }
    }
    if (text != nullptr) ecpki::crypto::wipe(text, chars);
    if (der != nullptr) ecpki::crypto::wipe(der, decoded + 2);
    std::free(text);
    std::free(der);
    return r;
}
