// SPDX-License-Identifier: Apache-2.0
// Writing a certificate and its EC private key as one PEM file, and the
// four boundary lines a host may repoint.
#include <cstring>

#include "crypto/bytes.h"
#include "der/secret_file.h"
#include "ecpki.h"
#include "pem/base64.h"

extern "C" {
ECPKI_API const char* cert_begin = "-----BEGIN CERTIFICATE-----";
ECPKI_API const char* cert_end = "-----END CERTIFICATE-----";
ECPKI_API const char* key_begin = "-----BEGIN EC PRIVATE KEY-----";
ECPKI_API const char* key_end = "-----END EC PRIVATE KEY-----";
}

namespace ecpki::pem {

namespace {

constexpr size_t kCertTextMax = 4096;
constexpr size_t kKeyTextMax = 1024;
constexpr size_t kFileMax = 4096;
constexpr size_t kLine = 64;

// Size of one armoured block: both boundary lines and the Base64 in lines
// of 64 characters, every line ending in LF.
size_t block_size(size_t text_len, const char* begin, const char* end) {
    const size_t lines = (text_len + kLine - 1) / kLine;
    return strlen(begin) + 1 + text_len + lines + strlen(end) + 1;
}

char* put_line(char* at, const char* text, size_t n) {
    memcpy(at, text, n);
    at[n] = '\n';
    return at + n + 1;
}

char* put_block(char* at, const char* begin, const char* text, size_t text_len, const char* end) {
    at = put_line(at, begin, strlen(begin));
    for (size_t i = 0; i < text_len; i += kLine) {
        const size_t n = text_len - i < kLine ? text_len - i : kLine;
        at = put_line(at, text + i, n);
    }
    return put_line(at, end, strlen(end));
}

// The whole file is built before the file is touched, so a refused input
// leaves no file behind.
int write_cert_key(const char* path, std::span<const uint8_t> cert, std::span<const uint8_t> key) {
    if (path == nullptr) return -1;
    const char* cb = cert_begin;
    const char* ce = cert_end;
    const char* kb = key_begin;
    const char* ke = key_end;
    const bool with_cert = !cert.empty();
    const bool with_key = !key.empty();
    if ((with_cert && (cb == nullptr || ce == nullptr)) || (with_key && (kb == nullptr || ke == nullptr))) return -1;

    // Sizes are checked before any arithmetic on them, so no sum can wrap.
    if (cert.size() > kCertTextMax / 4 * 3 || key.size() > kKeyTextMax / 4 * 3) return -1;
    const size_t cert_text = encoded_size(cert.size());
    const size_t key_text = encoded_size(key.size());
    size_t total = 0;
    if (with_cert) total += block_size(cert_text, cb, ce);
    if (with_key) total += block_size(key_text, kb, ke);
    if (total > kFileMax) return -1;

    char text[kCertTextMax];
    char file[kFileMax];
    char* at = file;
    if (with_cert) {
        encode(cert, text);
        at = put_block(at, cb, text, cert_text, ce);
    }
    if (with_key) {
        encode(key, text);
        at = put_block(at, kb, text, key_text, ke);
    }
    crypto::wipe(text, sizeof text);

    // The key is unencrypted: the file is private to its owner and replaces
    // an existing one only once it is complete.
    const bool written = der::write_secret_file(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(file), static_cast<size_t>(at - file)));
    crypto::wipe(file, sizeof file);
    return written ? 0 : -1;
}

}  // namespace

}  // namespace ecpki::pem

extern "C" ECPKI_API int Write_Cert_Key_Pem(const char* path, const unsigned char* cert, uint32_t cert_len,
                                            const unsigned char* key, uint32_t key_len) {
    const std::span<const uint8_t> c = cert != nullptr ? std::span<const uint8_t>(cert, cert_len) : std::span<const uint8_t>();
    const std::span<const uint8_t> k = key != nullptr ? std::span<const uint8_t>(key, key_len) : std::span<const uint8_t>();
    return ecpki::pem::write_cert_key(path, c, k);
}
