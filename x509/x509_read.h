// SPDX-License-Identifier: Apache-2.0
// Internals of certificate and EC private key reading, for other x509 code:
// the table entry numbers, the result codes, and bounded lookups that return
// an element inside the parsed buffer instead of copying it out, so a caller
// can check a field's size against its own capacity before copying.
#pragma once

#include <cstdint>
#include <span>

#include "der/reader.h"
#include "ecpki.h"

namespace ecpki::x509 {

// Entries of an X509Fields table.
enum CertEntry : uint32_t {
    kVersion = 0,
    kSerialNumber = 1,
    kSignature = 2,
    kIssuer = 3,
    kValidity = 4,
    kSubject = 5,
    kSubjectPublicKeyInfo = 6,
    kExtensions = 7,
    kSignatureAlgorithm = 8,
    kSignatureValue = 9,
    kCertEntries = 10,
};

// Structural absences reported by the getters.
inline constexpr int kNoParameters = ECPKI_X509_NO_PARAMETERS;
inline constexpr int kNoIssuer = ECPKI_X509_NO_ISSUER;
inline constexpr int kNoSubject = ECPKI_X509_NO_SUBJECT;
inline constexpr int kNoExtensions = ECPKI_X509_NO_EXTENSIONS;
inline constexpr int kNoReserve = ECPKI_PK_NO_RESERVE;

// The element a certificate field getter reports.
enum class CertItem {
    Version,
    SerialNumber,
    SignatureOid,
    SignatureParameters,
    NotBefore,
    NotAfter,
    PublicKeyOid,
    PublicKeyParameters,
    PublicKeyBitString,
    SignatureAlgorithmOid,
    SignatureAlgorithmParameters,
};

inline bool is_empty(const DerField& f) { return f.start == nullptr || f.length == 0; }
inline std::span<const uint8_t> bytes_of(const DerField& f) { return {f.start, f.length}; }
// Records a whole element found in the caller's buffer.
inline void record(DerField& f, const der::Element& e) {
    f.length = e.size();
    f.start = const_cast<unsigned char*>(e.start);
}

// Splits a certificate into `table` (cleared first). True when the whole
// of `cert` is one well-formed certificate.
bool unpack_certificate(std::span<const uint8_t> cert, DerField* table);

// Finds the element a getter reports. 1 found; 0 entry empty or its inside
// malformed; kNoParameters for an AlgorithmIdentifier without parameters.
int find_item(const DerField* table, CertItem item, der::Element& found);

// Number of RDN SETs of the issuer (3) or subject (5), or of Extension
// entries (7). Result codes as Get_Sets_Count_X509.
int count_sets(const DerField* table, uint32_t selector, uint32_t& count);

// The first AttributeTypeAndValue of RDN `index` of the issuer (3) or
// subject (5): its type and value elements.
int find_name_attribute(const DerField* table, uint32_t selector, uint32_t index, der::Element& type,
                        der::Element& value);

// Extension `index`: its extnID and the element after it.
int find_extension(const DerField* table, uint32_t index, der::Element& id, der::Element& next);

// Widest raw signature GetsignatureValue_X509 produces: two 65-octet halves.
inline constexpr size_t kMaxRawSignature = 130;

// Decodes entry 9 into r || s at their fixed widths. False (nothing
// written) when the entry is empty or not a signature of a supported width.
bool decode_signature_value(const DerField* table, std::span<uint8_t, kMaxRawSignature> out, uint32_t& length);

// Entries of a P12PrivateKeyFields table.
enum P12KeyEntry : uint32_t { kKeyVersion = 0, kKeyPrivate = 1, kKeyCurve = 2, kKeyPublic = 3, kP12KeyEntries = 4 };

// The most an EC private key getter writes, and so the largest field the
// readers accept: version 1 (01), d 32 octets (SM2; 24 for ECC-192), the
// curve identifier 9 (ecc192-curve; 8 for sm2-key), the BIT STRING content
// 00 04 X Y 66 and the whole BIT STRING element 68.
inline constexpr uint32_t kKeyVersionRoom = 1;
inline constexpr uint32_t kKeyScalarRoom = 32;
inline constexpr uint32_t kKeyCurveRoom = 9;
inline constexpr uint32_t kKeyPointRoom = 66;
inline constexpr uint32_t kKeyPointElementRoom = 68;

// Splits an EC private key into `table` (cleared first). True when the
// whole of `key` is the structure and no field exceeds its room above; the
// table stays cleared otherwise.
bool unpack_p12_private_key(std::span<const uint8_t> key, DerField* table);

// The publicKey BIT STRING element inside entry 3 (the [1] wrapper).
bool find_key_public_bit_string(const DerField* table, der::Element& bit_string);

}  // namespace ecpki::x509
