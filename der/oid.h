// SPDX-License-Identifier: Apache-2.0
// The object identifiers the library writes or compares, as content octets
// (no tag, no length), and the two signature AlgorithmIdentifier contents
// that the certificate parser recognises.
//
//   Der_Obj(oid::sm2_key.data(), oid::size(oid::sm2_key), &cursor);
//   der::put_oid(oid::sm2_key, &cursor);
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace ecpki::der::oid {

using std::uint8_t;

// Size of a catalogue entry as the exported writers take it.
template <size_t N>
constexpr int32_t size(const std::array<uint8_t, N>&) { return static_cast<int32_t>(N); }

// 1.2.156.10197.1.301: SM2 named curve
inline constexpr std::array<uint8_t, 8> sm2_key = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
// 1.2.156.10197.1.501: sm2-with-sm3 signature
inline constexpr std::array<uint8_t, 8> sm2_with_sm3 = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x75};
// 1.2.156.11235.1.1.2.1: ECC-192 named curve
inline constexpr std::array<uint8_t, 9> ecc192_curve = {0x2A, 0x81, 0x1C, 0xD7, 0x63, 0x01, 0x01, 0x02, 0x01};
// 1.2.156.11235.1.1.1: ECC-192 signature
inline constexpr std::array<uint8_t, 8> ecc192_signature = {0x2A, 0x81, 0x1C, 0xD7, 0x63, 0x01, 0x01, 0x01};
// 1.2.840.10045.2.1
inline constexpr std::array<uint8_t, 7> ec_public_key = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};

// Name attribute types
// 0.9.2342.19200300.100.1.25
inline constexpr std::array<uint8_t, 10> domain_component = {0x09, 0x92, 0x26, 0x89, 0x93,
                                                             0xF2, 0x2C, 0x64, 0x01, 0x19};
inline constexpr std::array<uint8_t, 3> country_name = {0x55, 0x04, 0x06};              // 2.5.4.6
inline constexpr std::array<uint8_t, 3> organization_name = {0x55, 0x04, 0x0A};         // 2.5.4.10
inline constexpr std::array<uint8_t, 3> organizational_unit_name = {0x55, 0x04, 0x0B};  // 2.5.4.11
inline constexpr std::array<uint8_t, 3> common_name = {0x55, 0x04, 0x03};               // 2.5.4.3

// PKCS#7 content types
// 1.2.840.113549.1.7.1
inline constexpr std::array<uint8_t, 9> data = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
// 1.2.840.113549.1.7.6
inline constexpr std::array<uint8_t, 9> encrypted_data = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x06};

// PKCS#12 bag types
// 1.2.840.113549.1.12.10.1.3
inline constexpr std::array<uint8_t, 11> cert_bag = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                                     0x01, 0x0C, 0x0A, 0x01, 0x03};
// 1.2.840.113549.1.12.10.1.2
inline constexpr std::array<uint8_t, 11> pkcs8_shrouded_key_bag = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                                                   0x01, 0x0C, 0x0A, 0x01, 0x02};
// 1.2.840.113549.1.9.22.1
inline constexpr std::array<uint8_t, 10> x509_certificate = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                             0x0D, 0x01, 0x09, 0x16, 0x01};

// PKCS#9 bag attributes
// 1.2.840.113549.1.9.21
inline constexpr std::array<uint8_t, 9> local_key_id = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x15};
// 1.2.840.113549.1.9.20
inline constexpr std::array<uint8_t, 9> friendly_name = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x14};

// Password-based encryption and the MAC digest
// 1.2.840.113549.1.12.1.6
inline constexpr std::array<uint8_t, 10> pbe_sha1_rc2_40 = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                            0x0D, 0x01, 0x0C, 0x01, 0x06};
// 1.2.840.113549.1.12.1.3
inline constexpr std::array<uint8_t, 10> pbe_sha1_3des = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                          0x0D, 0x01, 0x0C, 0x01, 0x03};
// 1.3.14.3.2.26
inline constexpr std::array<uint8_t, 5> sha1 = {0x2B, 0x0E, 0x03, 0x02, 0x1A};

// Complete AlgorithmIdentifier contents (OBJECT IDENTIFIER then NULL) of the
// two signature algorithms.
inline constexpr std::array<uint8_t, 12> sm2_signature_algorithm = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF,
                                                                    0x55, 0x01, 0x83, 0x75, 0x05, 0x00};
inline constexpr std::array<uint8_t, 12> ecc192_signature_algorithm = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xD7,
                                                                       0x63, 0x01, 0x01, 0x01, 0x05, 0x00};

// Private and public key algorithms of other systems' keys, which the
// companion library names and passes through
// 1.2.840.113549.1.1.1
inline constexpr std::array<uint8_t, 9> rsa_encryption = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
// 1.2.840.113549.1.1.10
inline constexpr std::array<uint8_t, 9> rsassa_pss = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
// 1.2.840.10040.4.1
inline constexpr std::array<uint8_t, 7> dsa = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
inline constexpr std::array<uint8_t, 3> x25519 = {0x2B, 0x65, 0x6E};   // 1.3.101.110
inline constexpr std::array<uint8_t, 3> x448 = {0x2B, 0x65, 0x6F};     // 1.3.101.111
inline constexpr std::array<uint8_t, 3> ed25519 = {0x2B, 0x65, 0x70};  // 1.3.101.112
inline constexpr std::array<uint8_t, 3> ed448 = {0x2B, 0x65, 0x71};    // 1.3.101.113

}  // namespace ecpki::der::oid
