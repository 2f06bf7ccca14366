// SPDX-License-Identifier: Apache-2.0
// Base64 encoding and decoding, and the exported EncodeBase64 / DecodeBase64.
#include "pem/base64.h"

#include <climits>

#include "der/base64.h"
#include "ecpki.h"

namespace ecpki::pem {

namespace {

using der::base64::kAlphabet;

// Characters outside the alphabet count as 0.
uint8_t value_of(char c) {
    const uint8_t v = der::base64::class_of(static_cast<unsigned char>(c));
    return v < 64 ? v : 0;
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
    // Whole groups of four values to three bytes, then a short last group
    // completed with zeros.
    size_t i = 0, written = 0;
    for (; written + 3 <= need; i += 4, written += 3) {
        const uint32_t v = uint32_t{value_of(in[i])} << 18 | uint32_t{value_of(in[i + 1])} << 12 |
                           uint32_t{value_of(in[i + 2])} << 6 | value_of(in[i + 3]);
        out[written] = static_cast<uint8_t>(v >> 16);
        out[written + 1] = static_cast<uint8_t>(v >> 8);
        out[written + 2] = static_cast<uint8_t>(v);
    }
    if (written == need) return;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = v << 6 | (i + k < in.size() ? value_of(in[i + k]) : 0);
    for (size_t k = 0; written < need; ++k) out[written++] = static_cast<uint8_t>(v >> (16 - 8 * k));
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
