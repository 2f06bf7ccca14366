// SPDX-License-Identifier: Apache-2.0
// PEM text of one DER element: "-----BEGIN label-----", the Base64 in
// lines of 64 characters, "-----END label-----", each line ending in a
// newline. The size is known before anything is written, so a caller makes
// its room once (a key's text is never copied or grown).
#include <cstring>

#include "ecpki.h"
#include "ecpki_ext.h"

namespace {

constexpr char kBegin[] = "-----BEGIN ", kEnd[] = "-----END ", kDashes[] = "-----\n";
constexpr size_t kLineBytes = 48;  // 64 Base64 characters
constexpr size_t kMaxLabel = 64;

// A label as RFC 7468 has it: printable ASCII, no hyphen at either end, no
// two spaces or hyphens in a row.
bool label_ok(const char* label, size_t n) {
    if (n == 0 || n > kMaxLabel || label[0] == '-' || label[0] == ' ' || label[n - 1] == '-' || label[n - 1] == ' ')
        return false;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(label[i]);
        if (c < 0x20 || c > 0x7E) return false;
        if (i > 0 && (c == '-' || c == ' ') && label[i - 1] == label[i]) return false;
    }
    return true;
}

}  // namespace

extern "C" ECPKI_EXT_API int ecpki_pem_write(const char* label, const unsigned char* der, size_t der_len, char* out,
                                             size_t cap, size_t* out_len) {
    if (label == nullptr || out_len == nullptr || (der == nullptr && der_len != 0) || (out == nullptr && cap != 0))
        return ECPKI_E_ARGUMENT;
    const size_t label_len = strnlen(label, kMaxLabel + 1);
    if (!label_ok(label, label_len) || der_len == 0 || der_len > ECPKI_PEM_MAX_FILE) return ECPKI_E_ARGUMENT;
    const size_t chars = 4 * ((der_len + 2) / 3);
    const size_t need =
        (sizeof kBegin - 1) + (sizeof kEnd - 1) + 2 * (label_len + sizeof kDashes - 1) + chars + (chars + 63) / 64;
    *out_len = need;
    if (out == nullptr || cap < need) return ECPKI_E_ROOM;
    char* at = out;
    auto put = [&](const char* s, size_t n) {
        memcpy(at, s, n);
        at += n;
    };
    put(kBegin, sizeof kBegin - 1);
    put(label, label_len);
    put(kDashes, sizeof kDashes - 1);
    for (size_t i = 0; i < der_len; i += kLineBytes) {
        const size_t n = der_len - i < kLineBytes ? der_len - i : kLineBytes;
        int32_t line = 64;
        if (EncodeBase64(der + i, static_cast<int32_t>(n), at, &line) < 0) {
            memset(out, 0, need);
            return ECPKI_E_ARGUMENT;
        }
        at += line;
        *at++ = '\n';
    }
    put(kEnd, sizeof kEnd - 1);
    put(label, label_len);
    put(kDashes, sizeof kDashes - 1);
    return ECPKI_OK;
}
