// SPDX-License-Identifier: Apache-2.0
// The PKCS#12 password integrity MAC: HMAC-SHA-1 under a key derived from
// the password, the MAC salt and the iteration count.
#include <cstdint>
#include <cstring>

#include "ecpki.h"
#include "crypto/bytes.h"

namespace {

constexpr uint32_t kDigestLen = 20;
constexpr uint32_t kBlockLen = 64;
// Passed as the id byte that fills the 64-byte block hashed ahead of salt and password, so the MAC
// key differs from the key (id 1) and IV (id 2) derived from the same password.
constexpr int32_t kMacKeyId = 3;

}  // namespace

// Returns 0 on success and -1 for refused arguments, with nothing written then. An out_len below
// 20 gives the leading bytes of the MAC.
extern "C" ECPKI_API int SHA1_HMAC(const unsigned char* data, uint32_t data_len, const unsigned char* key,
                                   uint32_t key_len, unsigned char* out, uint32_t out_len) {
    if (out_len > kDigestLen || (out == nullptr && out_len != 0) || (data == nullptr && data_len != 0) ||
        (key == nullptr && key_len != 0))
        return -1;
    unsigned char key_block[kBlockLen] = {};
    // A key longer than one block is replaced by its 20-byte hash. Either way the rest of
    // key_block stays zero, the padding HMAC requires: a 20-byte key is followed by 44 zero bytes.
    if (key_len > kBlockLen)
        sha1(key, key_len, key_block);
    else if (key_len != 0)
        std::memcpy(key_block, key, key_len);

    unsigned char pad[kBlockLen];
    unsigned char digest[kDigestLen];
    SHA1_CTX ctx;
    for (uint32_t i = 0; i < kBlockLen; ++i) pad[i] = key_block[i] ^ 0x36;
    SHA1_Init(&ctx);
    SHA1_UPDATE(&ctx, pad, kBlockLen);
    SHA1_UPDATE(&ctx, data, data_len);
    SHA1_FINAL(digest, &ctx);

    for (uint32_t i = 0; i < kBlockLen; ++i) pad[i] = key_block[i] ^ 0x5C;
    SHA1_Init(&ctx);
    SHA1_UPDATE(&ctx, pad, kBlockLen);
    // The inner digest is absorbed here before SHA1_FINAL overwrites the same array with the outer
    // one.
    SHA1_UPDATE(&ctx, digest, kDigestLen);
    SHA1_FINAL(digest, &ctx);

    if (out_len != 0) std::memcpy(out, digest, out_len);
    ecpki::crypto::wipe(key_block, sizeof key_block);
    ecpki::crypto::wipe(pad, sizeof pad);
    ecpki::crypto::wipe(digest, sizeof digest);
    ecpki::crypto::wipe(&ctx, sizeof ctx);
    return 0;
}

// Returns 1 on success, 0 otherwise. The caller's mac needs room for 20 bytes; mac and mac_len are
// written only on success.
extern "C" ECPKI_API int Gen_Mac_key(const unsigned char* data, uint32_t data_len, const unsigned char* salt,
                                     uint32_t salt_len, const char* password, int32_t password_len,
                                     int32_t iterations, unsigned char* mac, uint32_t* mac_len) {
    if (mac == nullptr || mac_len == nullptr) return 0;
    unsigned char key[kDigestLen];
    unsigned char value[kDigestLen];
    int result = 0;
    // A count of 0 is derived as 1, the value PKCS#12 assumes when the field is left out.
    if (pass_gen_key(password, password_len, salt, salt_len, iterations == 0 ? 1 : iterations, kMacKeyId, key,
                     kDigestLen) == 1 &&
        SHA1_HMAC(data, data_len, key, kDigestLen, value, kDigestLen) == 0) {
        std::memcpy(mac, value, kDigestLen);
        *mac_len = kDigestLen;
        result = 1;
    }
    ecpki::crypto::wipe(key, sizeof key);
    ecpki::crypto::wipe(value, sizeof value);
    return result;
}

extern "C" ECPKI_API int Verify_Mac(const unsigned char* expected, uint32_t expected_len, const unsigned char* data,
                                    uint32_t data_len, const unsigned char* salt, uint32_t salt_len,
                                    int32_t iterations, const char* password, int32_t password_len) {
    if (expected == nullptr || expected_len == 0) return 0;
    unsigned char mac[kDigestLen];
    uint32_t mac_len = 0;
    int result = 0;
    // The lengths must match before the comparison, so an expected MAC of other than 20 bytes is
    // refused, a truncated one included.
    if (Gen_Mac_key(data, data_len, salt, salt_len, password, password_len, iterations, mac, &mac_len) == 1 &&
        mac_len == expected_len)
        result = ecpki::crypto::equal_ct(mac, expected, mac_len) ? 1 : 0;
    ecpki::crypto::wipe(mac, sizeof mac);
    return result;
}
