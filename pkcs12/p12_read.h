// SPDX-License-Identifier: Apache-2.0
// Internals of the PKCS#12 reader: the walks over the PFX, the
// AuthenticatedSafe, the decrypted PrivateKeyInfo and the certificate
// SafeContents, reporting elements as views into the parsed data. The
// exported unpackers, getters and ZEL_ParseP12ToX509 are built on them.
#pragma once

#include <cstdint>
#include <span>

#include "der/reader.h"
#include "ecpki.h"

namespace ecpki::pkcs12 {

using ByteView = std::span<const uint8_t>;

// Outcome of an unpack: the walk did not fit in the data, or it fitted and
// the outer element's encoded size did or did not equal the given length.
enum class Unpacked { kFailed, kSizeMismatch, kExact };

// Capacities of the element copies the PKCS#12 reader makes of a PFX.
inline constexpr uint32_t kVersionCopy = 10;
inline constexpr uint32_t kTypeCopy = 32;
inline constexpr uint32_t kSafeCopy = 3072;
inline constexpr uint32_t kMacCopy = 1024;
// Room the certificate outputs of the reader must have.
inline constexpr uint32_t kCertCapacity = 2048;

// The reader's work areas. The getters copy no more than these either, so a
// caller that sizes its buffers as the reader does is never overrun.
inline constexpr uint32_t kVersionRoom = 8;     // INTEGER contents of a version
inline constexpr uint32_t kOidRoom = 32;        // OBJECT IDENTIFIER contents
inline constexpr uint32_t kSaltRoom = 16;
inline constexpr uint32_t kIterationsRoom = 12; // INTEGER contents of a count
inline constexpr uint32_t kMacValueRoom = 64;
inline constexpr uint32_t kCertCipherRoom = 3072;
inline constexpr uint32_t kKeyCipherRoom = 1024;
inline constexpr uint32_t kLocalKeyIdRoom = 64;
inline constexpr uint32_t kAttributeValueRoom = 256;  // a friendlyName's BMP octets
inline constexpr uint32_t kInnerKeyRoom = 1024;       // a PrivateKeyInfo's privateKey contents

Unpacked unpack_pfx(ByteView data, DerField table[4]);
Unpacked unpack_auth_safe(ByteView data, DerField table[9]);

// The element a value getter reports, found inside the entry's element.
// False when the entry is empty or the element is not inside it.
enum class Value {
    kEntry,      // the entry's element itself
    kAlgorithm,  // first element inside an AlgorithmIdentifier
    kSalt,       // first element of its parameters
    kIterations, // second element of its parameters
    kMacAlgorithm,
    kMacValue,
    kMacSalt,
    kMacIterations,  // the DEFAULT 1 when the MacData ends after its salt
};
bool value_element(const DerField& entry, Value which, der::Element& out);

// Attributes of a bagAttributes SET (entry 8).
bool attribute_count(const DerField& entry, uint32_t& count);
bool attribute(const DerField& entry, uint32_t index, der::Element& type, der::Element& value);

// A PrivateKeyInfo's version, algorithm and privateKey.
Unpacked unpack_p8(ByteView data, DerContent table[3]);
// The EC private key SEQUENCE rebuilt from a PrivateKeyInfo, written to out
// (at most 300 bytes). Returns its size, 0 when it cannot be built.
uint32_t p8_to_ec_private_key(ByteView p8, std::span<uint8_t, 300> out);

// The certificates of a certificate SafeContents; `second` stays empty when
// the SafeContents ends after the first bag or when want_second is false.
struct CertBags {
    ByteView first;
    ByteView second;
};
Unpacked cert_bags(ByteView safe, bool want_second, CertBags& out);

// The outputs of ZEL_ParseP12ToX509 (ca and ca_len both given or not used).
struct Outputs {
    unsigned char* cert;
    uint16_t* cert_len;
    unsigned char* key;
    uint16_t* key_len;
    unsigned char* ca;
    uint16_t* ca_len;
};

// ZEL_ParseP12ToX509 over the file's bytes, with the derivation work of the
// read (crypto/kdf_work.h, every derivation it may make, null-password
// retry included) held to `work_budget`: 0, before any derivation and with
// nothing written, for a file above it. 1 on success, 0 on every failure.
int convert(ByteView file, const char* password, const Outputs& out, uint64_t work_budget);

}  // namespace ecpki::pkcs12
