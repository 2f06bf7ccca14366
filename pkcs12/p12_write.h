// SPDX-License-Identifier: Apache-2.0
// Internals of the PKCS#12 writer: the pieces of the file written over an
// Out (see p12_build.h), shared by the exported layer functions and
// ZEL_ParseX509ToP12.
#pragma once

#include <cstdint>
#include <span>

#include "pkcs12/p12_build.h"

namespace ecpki::pkcs12 {

using ByteView = std::span<const uint8_t>;

inline constexpr uint32_t kDefaultIterations = 2048;
inline constexpr uint32_t kSaltSize = 8;
inline constexpr uint32_t kKeyIdSize = 20;
inline constexpr uint32_t kMacSize = 20;

// Work areas, which bound what the writer accepts.
inline constexpr uint32_t kCertSafeArea = 2048;    // certificate SafeContents, its ContentInfo
inline constexpr uint32_t kCertCipherArea = 2048;  // RC2 ciphertext
inline constexpr uint32_t kKeyInfoArea = 400;      // PrivateKeyInfo, shrouded key bag value
inline constexpr uint32_t kKeyCipherArea = 300;    // triple-DES ciphertext
inline constexpr uint32_t kMacDataArea = 110;
inline constexpr uint32_t kFileArea = 3072;        // AuthenticatedSafe, PFX

// A ciphertext with the salt it was made under.
struct Encrypted {
    uint8_t salt[kSaltSize];
    ByteView ciphertext;
};

enum class Scheme { kRc2_40, kTripleDes };

// Encrypts `plain` under the password with a fresh salt, the ciphertext
// going to `area`. False (nothing drawn or derived) when the ciphertext
// would not fit, or when derivation or encryption fails.
bool encrypt(Scheme scheme, ByteView plain, const char* password, uint32_t iterations,
             std::span<uint8_t> area, Encrypted& out);

// The same for one or two plaintexts, each under a salt of its own, their
// keys and IVs derived side by side. False (the outputs not to be used)
// as above, or for more than two.
struct ToEncrypt {
    Scheme scheme;
    ByteView plain;
    std::span<uint8_t> area;
    Encrypted* out;
};
bool encrypt_all(const ToEncrypt* items, size_t count, const char* password, uint32_t iterations);

// OBJECT IDENTIFIER certBag, [0] { CertBag }: a certificate bag without its
// SEQUENCE header and attributes.
void cert_bag_value(Out& o, ByteView cert);
// SET { localKeyId [, friendlyName] } of a bag.
void bag_attributes(Out& o, const uint8_t (&key_id)[kKeyIdSize], const char* friendly_name);
// The certificate SafeContents; `ca` empty: no CA bag.
void cert_safe_contents(Out& o, ByteView cert, const uint8_t (&key_id)[kKeyIdSize], ByteView ca,
                        const char* friendly_name);
// The id-encryptedData ContentInfo around the encrypted SafeContents.
void encrypted_cert_info(Out& o, const Encrypted& safe, uint32_t iterations);
// OBJECT IDENTIFIER pkcs8ShroudedKeyBag, [0] { EncryptedPrivateKeyInfo }.
void shrouded_key_bag_value(Out& o, const Encrypted& key, uint32_t iterations);

// The PrivateKeyInfo of an EC private key written to `area`; its size, 0
// when the key does not parse or does not fit.
uint32_t private_key_info(ByteView ec_key, std::span<uint8_t> area);

// The MacData with a fresh salt over the AuthenticatedSafe; `iterations`
// is at least 1. Its size, 0 when the MAC cannot be computed.
uint32_t mac_data(ByteView auth_safe, const char* password, int32_t iterations,
                  std::span<uint8_t, kMacDataArea> area);

}  // namespace ecpki::pkcs12
