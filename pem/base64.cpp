// SPDX-License-Identifier: Apache-2.0
// Base64 encoding and decoding, and the exported EncodeBase64 / DecodeBase64.
#include "pem/base64.h"

#include <climits>

#include "ecpki.h"

namespace ecpki::pem {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

uint8_t value_of(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;
}

}  // namespace

void encode(std::span<const uint8_t> in, char* out) {
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    const size_t rest = in.size() - i;
    if (rest == 0) return;
    uint32_t v = uint32_t{in[i]} << 16;
    if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *out++ = '=';
}

size_t decoded_size(std::span<const char> in) {
    size_t c = in.size();
    while (c > 0 && in[c - 1] == '=') --c;
    return 3 * (c / 4) + (c % 4 + 1) / 2;
}

void decode(std::span<const char> in, uint8_t* out) {
    const size_t need = decoded_size(in);
    size_t written = 0;
    // Groups of four values; a short last group is completed with zeros.
    for (size_t i = 0; written < need; i += 4) {
        uint8_t v[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < 4 && i + k < in.size(); ++k) v[k] = value_of(in[i + k]);
        const uint8_t bytes[3] = {
            static_cast<uint8_t>(v[0] << 2 | v[1] >> 4),
            static_cast<uint8_t>(v[1] << 4 | v[2] >> 2),
            static_cast<uint8_t>(v[2] << 6 | v[3]),
        };
        for (size_t k = 0; k < 3 && written < need; ++k) out[written++] = bytes[k];
    }
}

}  // namespace ecpki::pem

extern "C" ECPKI_API int32_t EncodeBase64(const unsigned char* in, int32_t in_len, char* out, int32_t* out_len) {
    if (out_len == nullptr || in_len < 0 || (in == nullptr && in_len > 0)) return -1;
    const size_t need = ecpki::pem::encoded_size(static_cast<size_t>(in_len));
    if (need > INT32_MAX) return -1;
    if (out == nullptr) {
        *out_len = static_cast<int32_t>(need);
        return 0;
    }
    if (*out_len < 0 || need > static_cast<size_t>(*out_len)) return -1;
    *out_len = static_cast<int32_t>(need);
    if (in_len > 0) ecpki::pem::encode({in, static_cast<size_t>(in_len)}, out);
    return static_cast<int32_t>(need);
}

extern "C" ECPKI_API int32_t DecodeBase64(const char* in, int32_t in_len, unsigned char* out, int32_t* out_len) {
    if (out_len == nullptr || in_len < 0 || (in == nullptr && in_len > 0)) return -1;
    const std::span<const char> text(in_len > 0 ? in : "", static_cast<size_t>(in_len));
    const size_t need = ecpki::pem::decoded_size(text);
    if (out == nullptr) {
        *out_len = static_cast<int32_t>(need);
        return 0;
    }
    if (*out_len < 0 || need > static_cast<size_t>(*out_len)) return -1;
    *out_len = static_cast<int32_t>(need);
    ecpki::pem::decode(text, out);
    return static_cast<int32_t>(need);
}
