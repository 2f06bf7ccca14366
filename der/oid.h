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

// Named curves of other systems' keys
// 1.2.840.10045.3.1.7: P-256 (prime256v1)
inline constexpr std::array<uint8_t, 8> p256_curve = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
// 1.3.132.0.34: P-384
inline constexpr std::array<uint8_t, 5> p384_curve = {0x2B, 0x81, 0x04, 0x00, 0x22};
// 1.3.132.0.35: P-521
inline constexpr std::array<uint8_t, 5> p521_curve = {0x2B, 0x81, 0x04, 0x00, 0x23};
// 1.3.132.0.10
inline constexpr std::array<uint8_t, 5> secp256k1_curve = {0x2B, 0x81, 0x04, 0x00, 0x0A};
// 1.3.36.3.3.2.8.1.1.7
inline constexpr std::array<uint8_t, 9> brainpool_p256r1_curve = {0x2B, 0x24, 0x03, 0x03, 0x02,
                                                                  0x08, 0x01, 0x01, 0x07};
// 1.3.36.3.3.2.8.1.1.11
inline constexpr std::array<uint8_t, 9> brainpool_p384r1_curve = {0x2B, 0x24, 0x03, 0x03, 0x02,
                                                                  0x08, 0x01, 0x01, 0x0B};
// 1.3.36.3.3.2.8.1.1.13
inline constexpr std::array<uint8_t, 9> brainpool_p512r1_curve = {0x2B, 0x24, 0x03, 0x03, 0x02,
                                                                  0x08, 0x01, 0x01, 0x0D};

// Public key algorithms of other systems' certificates
// 1.2.840.113549.1.1.1
inline constexpr std::array<uint8_t, 9> rsa_encryption = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
// 1.2.840.113549.1.1.10: RSASSA-PSS, as a key and as a signature algorithm
inline constexpr std::array<uint8_t, 9> rsassa_pss = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
inline constexpr std::array<uint8_t, 3> x25519 = {0x2B, 0x65, 0x6E};   // 1.3.101.110
inline constexpr std::array<uint8_t, 3> x448 = {0x2B, 0x65, 0x6F};     // 1.3.101.111
inline constexpr std::array<uint8_t, 3> ed25519 = {0x2B, 0x65, 0x70};  // 1.3.101.112
inline constexpr std::array<uint8_t, 3> ed448 = {0x2B, 0x65, 0x71};    // 1.3.101.113
inline constexpr std::array<uint8_t, 7> dsa = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};  // 1.2.840.10040.4.1

// Signature algorithms of other systems' certificates
// 1.2.840.10045.4.1, 1.2.840.10045.4.3.1 to .4
inline constexpr std::array<uint8_t, 7> ecdsa_with_sha1 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x01};
inline constexpr std::array<uint8_t, 8> ecdsa_with_sha224 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x01};
inline constexpr std::array<uint8_t, 8> ecdsa_with_sha256 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
inline constexpr std::array<uint8_t, 8> ecdsa_with_sha384 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03};
inline constexpr std::array<uint8_t, 8> ecdsa_with_sha512 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x04};
// 1.2.840.113549.1.1.5, .14, .11, .12, .13
inline constexpr std::array<uint8_t, 9> sha1_with_rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};
inline constexpr std::array<uint8_t, 9> sha224_with_rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0E};
inline constexpr std::array<uint8_t, 9> sha256_with_rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
inline constexpr std::array<uint8_t, 9> sha384_with_rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C};
inline constexpr std::array<uint8_t, 9> sha512_with_rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D};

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

}  // namespace ecpki::der::oid
