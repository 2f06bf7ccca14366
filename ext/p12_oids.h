// SPDX-License-Identifier: Apache-2.0
// Object identifiers of PKCS#12 files as other systems write them (content
// octets; those the core writes too are der/oid.h's own), and the names the reader gives the algorithms it meets.
// Internal to the companion library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "der/oid.h"

namespace ecpki::ext::p12oid {

// PKCS#7 content types
inline constexpr const auto& data = der::oid::data;
inline constexpr uint8_t signed_data[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
inline constexpr uint8_t enveloped_data[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03};
inline constexpr const auto& encrypted_data = der::oid::encrypted_data;
// bag types, certificate type and bag attributes
inline constexpr uint8_t key_bag[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x0A, 0x01, 0x01};
inline constexpr const auto& shrouded_key_bag = der::oid::pkcs8_shrouded_key_bag;
inline constexpr const auto& cert_bag = der::oid::cert_bag;
inline constexpr uint8_t safe_contents_bag[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x0A, 0x01, 0x06};
inline constexpr const auto& x509_certificate = der::oid::x509_certificate;
inline constexpr const auto& friendly_name = der::oid::friendly_name;
inline constexpr const auto& local_key_id = der::oid::local_key_id;
// PKCS#12 password-based encryption
inline constexpr uint8_t pbe_sha1_rc4_128[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01, 0x01};
inline constexpr uint8_t pbe_sha1_rc4_40[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01, 0x02};
inline constexpr const auto& pbe_sha1_3des = der::oid::pbe_sha1_3des;
inline constexpr uint8_t pbe_sha1_2des[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01, 0x04};
inline constexpr uint8_t pbe_sha1_rc2_128[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01, 0x05};
inline constexpr const auto& pbe_sha1_rc2_40 = der::oid::pbe_sha1_rc2_40;
// PKCS#5
inline constexpr uint8_t pbes2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0D};
inline constexpr uint8_t pbkdf2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0C};
inline constexpr uint8_t hmac_sha1[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x07};
inline constexpr uint8_t hmac_sha224[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x08};
inline constexpr uint8_t hmac_sha256[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x09};
inline constexpr uint8_t hmac_sha384[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x0A};
inline constexpr uint8_t hmac_sha512[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x0B};
inline constexpr uint8_t aes128_cbc[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02};
inline constexpr uint8_t aes192_cbc[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x16};
inline constexpr uint8_t aes256_cbc[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2A};
inline constexpr uint8_t des_ede3_cbc[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07};
// digests of the MAC
inline constexpr const auto& sha1 = der::oid::sha1;
inline constexpr uint8_t sha224[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04};
inline constexpr uint8_t sha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
inline constexpr uint8_t sha384[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
inline constexpr uint8_t sha512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
// keys
inline constexpr const auto& ec_public_key = der::oid::ec_public_key;

inline bool is(std::span<const uint8_t> oid, std::span<const uint8_t> want) {
    if (oid.size() != want.size()) return false;
    for (size_t i = 0; i < want.size(); ++i)
        if (oid[i] != want[i]) return false;
    return true;
}

// A name for an algorithm the reader meets but does not serve (RC4, PBES1,
// scrypt, other ciphers and digests, the public-key modes), or null.
const char* known_name(std::span<const uint8_t> oid);

// Writes a name for `oid` into text (zero-terminated, cut to fit): the known
// name, else the dotted form, else "malformed object identifier".
void describe(std::span<const uint8_t> oid, char* text, size_t cap);

}  // namespace ecpki::ext::p12oid
