// SPDX-License-Identifier: Apache-2.0
// Certificate checks: a user certificate's signature against its CA
// certificate, a private key proven against a certificate by signing, and
// the public keys of a private key and a certificate compared, with the
// splitter of a certificate into signed part and signature.
#include <cstring>

#include "der/reader.h"
#include "ecpki.h"
#include "x509/build.h"
#include "crypto/bytes.h"
#include "x509/x509_read.h"

namespace ecpki::x509 {

namespace {

// Work areas; they bound what the checks accept.
constexpr size_t kSignedPartArea = 4096;
constexpr size_t kSignatureArea = 150;
constexpr size_t kSerialArea = 30;
constexpr size_t kPublicKeyArea = 150;
constexpr size_t kPrivateKeyArea = 70;
constexpr size_t kEncodedSignatureArea = 200;

// A caller-owned buffer with its size and the number of bytes filled so far. The length stays 0
// until copy_item has copied something, so an item that is missing reads as zero bytes long.
struct Area {
    uint8_t* data;
    size_t capacity;
    uint32_t length = 0;
};

// Copies the content (or the whole element) of a certificate item into an
// area, refusing one that does not fit. A missing item leaves the area
// zeroed and is not an error: the verification that follows fails.
bool copy_item(const DerField* table, CertItem item, bool whole, Area& area) {
    der::Element e;
    if (find_item(table, item, e) != 1) return true;
    const std::span<const uint8_t> bytes = whole ? e.whole() : e.body();
    // The size is tested before the copy, so a refusal leaves both the area and its length as they
    // were. An item exactly as large as the area still fits.
    if (bytes.size() > area.capacity) return false;
    if (!bytes.empty()) memcpy(area.data, bytes.data(), bytes.size());
    area.length = static_cast<uint32_t>(bytes.size());
    return true;
}

// Zeroes n entries, lengths and pointers alike. The bytes they point at are neither freed nor
// changed.
void clear(DerField* table, size_t n) { memset(table, 0, n * sizeof(DerField)); }

}  // namespace

// Splits the certificate in place: entry 0 is the first inner element with its header, entry 1 is
// everything behind it up to the end of the outer element. With a 4-byte outer header, an outer
// length of 500 and a first element of 350 bytes, tbs_end is 354, outer_end is 504 and entry 1 has
// 150 bytes. Both entries point into cert, which must outlive them.
int unpack_check(std::span<const uint8_t> cert, DerField* fields) {
    // Cleared before any parsing, so an early return leaves two zeroed entries instead of those of
    // an earlier call.
    clear(fields, 2);
    der::Reader r(cert);
    der::Element outer, tbs;
    if (!r.skip_header(outer)) return 0;
    if (!r.peek(tbs)) return 0;
    const size_t outer_end = outer.header + size_t{outer.length};
    const size_t tbs_end = outer.header + size_t{tbs.size()};
    // The inner element may not reach past the outer one. Equal ends pass, and entry 1 then stays
    // empty.
    if (tbs_end > outer_end) return 0;
    fields[0] = {tbs.size(), const_cast<uint8_t*>(tbs.start)};
    // Entry 1 is set only when the outer element ends inside the input, which keeps its pointer
    // and length within cert.
    if (outer_end <= cert.size() && outer_end > tbs_end)
        fields[1] = {static_cast<uint32_t>(outer_end - tbs_end), const_cast<uint8_t*>(cert.data() + tbs_end)};
    // Bytes behind the outer element give 0 even though both entries are filled by then, so a
    // caller has to go by the result and not by the table.
    return outer_end == cert.size() ? 1 : 0;
}

}  // namespace ecpki::x509

using namespace ecpki;

namespace {

// Copies one entry out of a table whose certificate must still be in memory. The length is only
// written, not read as a capacity, so the buffer needs room for the whole entry. On 0 both outputs
// are untouched.
int get_check_entry(const DerField* fields, size_t entry, unsigned char* buffer, uint32_t* length) {
    if (fields == nullptr || x509::is_empty(fields[entry])) return 0;
    if (buffer == nullptr || length == nullptr) return 0;
    memcpy(buffer, fields[entry].start, fields[entry].length);
    *length = fields[entry].length;
    return 1;
}

// A null pointer becomes an empty span whatever length came with it, so the parsers see no input
// instead of a null address with a size.
std::span<const uint8_t> input(const unsigned char* p, uint32_t n) {
    return p != nullptr ? std::span<const uint8_t>(p, n) : std::span<const uint8_t>();
}

}  // namespace

extern "C" ECPKI_API int UnPack_CHECK_X509(const unsigned char* certificate, uint32_t length, CheckFields fields) {
    if (fields == nullptr) return 0;
    return x509::unpack_check(input(certificate, length), fields);
}

extern "C" ECPKI_API void End_CHECK_X509(CheckFields fields) {
    if (fields != nullptr) x509::clear(fields, 2);
}

extern "C" ECPKI_API int Get_X509_Check_Info(const CheckFields fields, unsigned char* buffer, uint32_t* length) {
    return get_check_entry(fields, 0, buffer, length);
}

extern "C" ECPKI_API int Get_X509_Check_Sig_Info(const CheckFields fields, unsigned char* buffer, uint32_t* length) {
    return get_check_entry(fields, 1, buffer, length);
}

// Takes the signed part and signature from the user certificate, the serial number and public key
// from the CA certificate, and verifies one with the other. Returns 1 when the signature verifies,
// -2 when it does not, and -1 for input that cannot be unpacked, does not fit its area or has an
// unknown selector. The result speaks for the signature alone, not for dates or names.
extern "C" ECPKI_API int ZEL_Check_UserCert_by_CACert(const unsigned char* user_cert, uint32_t user_len,
                                                      const unsigned char* ca_cert, uint32_t ca_len,
                                                      int curve_selector) {
    uint8_t signed_part[x509::kSignedPartArea] = {};
    uint8_t signature[x509::kSignatureArea] = {};
    uint8_t serial[x509::kSerialArea] = {};
    uint8_t public_key[x509::kPublicKeyArea] = {};
    CheckFields parts = {};
    X509Fields user = {}, ca = {};
    const std::span<const uint8_t> user_bytes = input(user_cert, user_len), ca_bytes = input(ca_cert, ca_len);

    if (x509::unpack_check(user_bytes, parts) != 1) return -1;
    if (parts[0].length > sizeof signed_part) return -1;
    memcpy(signed_part, parts[0].start, parts[0].length);
    const uint32_t signed_len = parts[0].length;

    if (!x509::unpack_certificate(user_bytes, user)) return -1;
    // The selector names the curve, and so the width r and s are read at,
    // whatever their encoded lengths.
    uint32_t signature_len = 0;
    // Selector 0 reads 32 bytes per number and selector 1 reads 24. Any other value is turned down
    // at the choice of verifier below.
    const uint32_t width = curve_selector == 0 ? 32 : curve_selector == 1 ? 24 : 0;
    x509::decode_signature_value_at(user, width,
                                    std::span<uint8_t, x509::kMaxRawSignature>(signature, x509::kMaxRawSignature),
                                    signature_len);

    if (!x509::unpack_certificate(ca_bytes, ca)) return -1;
    x509::Area serial_area{serial, sizeof serial}, key_area{public_key, sizeof public_key};
    if (!x509::copy_item(ca, x509::CertItem::SerialNumber, false, serial_area) ||
        !x509::copy_item(ca, x509::CertItem::PublicKeyBitString, false, key_area))
        return -1;
    const uint8_t* xy = public_key + 2;  // after the pad-bit count and the 04

    int verified = -1;
    if (curve_selector == 1) {
        verified = Vrfy_192_X509(xy, signed_part, signed_len, signature);
    } else if (curve_selector == 0) {
        // This verifier also takes the signer's serial number, hence the one from the CA
        // certificate and not the user's. A serial stored as 00 9A 01 is tried with its 3 bytes
        // first and then as 9A 01.
        verified = Vrfy_X509(xy, signed_part, signed_len, serial, serial_area.length, signature);
        // Certificates issued here are signed with the issuer's serial number
        // without its sign octet; accept them as well as the stored form.
        if (verified != 0 && serial_area.length >= 1 && serial[0] == 0x00)
            verified = Vrfy_X509(xy, signed_part, signed_len, serial + 1, serial_area.length - 1, signature);
    } else {
        return -1;
    }
    // Zero is the verifiers' success value; any other result is reported as -2.
    if (verified != 0) return -2;
    x509::clear(parts, 2);
    x509::clear(user, x509::kCertEntries);
    x509::clear(ca, x509::kCertEntries);
    return 1;
}

// Signs the certificate's own bytes with the private key and verifies the result with the
// certificate's public key; the signature is then dropped. Returns 1 for a pair, -2 when the
// signature does not verify, -3 when signing fails and -1 for unusable input or selector.
extern "C" ECPKI_API int ZEL_Match_Pub_Pri_key(const unsigned char* cert, uint32_t cert_len, const unsigned char* key,
                                               uint32_t key_len, int curve_selector) {
    uint8_t serial[x509::kSerialArea] = {};
    uint8_t public_key[x509::kPublicKeyArea] = {};
    uint8_t d[x509::kPrivateKeyArea] = {};
    uint8_t raw[x509::kSignatureArea] = {};
    uint8_t encoded[x509::kEncodedSignatureArea] = {};
    X509Fields fields = {};
    P12PrivateKeyFields key_fields = {};
    const std::span<const uint8_t> message = input(cert, cert_len);

    if (!x509::unpack_certificate(message, fields)) return -1;
    x509::Area serial_area{serial, sizeof serial}, key_area{public_key, sizeof public_key};
    if (!x509::copy_item(fields, x509::CertItem::SerialNumber, false, serial_area) ||
        !x509::copy_item(fields, x509::CertItem::PublicKeyBitString, false, key_area))
        return -1;
    if (!x509::unpack_p12_private_key(input(key, key_len), key_fields)) return -1;
    der::Element d_element;
    // The table entry holds the encoded element, so it is parsed once more to get at the content
    // without its header.
    if (!der::Reader(x509::bytes_of(key_fields[x509::kKeyPrivate])).peek(d_element) ||
        d_element.length > sizeof d)
        return -1;
    // From here on d holds the secret number, and each later way out wipes it first.
    memcpy(d, d_element.content(), d_element.length);
    // Settled before signing, so the else branch below can only mean selector 1.
    if (curve_selector != 0 && curve_selector != 1) {
        crypto::wipe(d, sizeof d);
        return -1;
    }

    const uint8_t* xy = public_key + 2;
    // The signers take the address of a pointer, which an array cannot supply. Verification reads
    // from raw itself.
    uint8_t* raw_at = raw;
    uint8_t* encoded_at = encoded;
    uint32_t raw_len = 0;
    int signed_len, verified;
    if (curve_selector == 0) {
        signed_len = Sign_X509(d, message.data(), cert_len, serial, serial_area.length, &raw_at, &raw_len, &encoded_at);
        verified = signed_len < 0 ? -1 : Vrfy_X509(xy, message.data(), cert_len, serial, serial_area.length, raw);
    } else {
        signed_len = Sign_192_X509(d, message.data(), cert_len, &raw_at, &raw_len, &encoded_at);
        verified = signed_len < 0 ? -1 : Vrfy_192_X509(xy, message.data(), cert_len, raw);
    }
    crypto::wipe(d, sizeof d);
    // Tested before verified, which is also -1 after a failed signing and would turn the result
    // into -2.
    if (signed_len < 0) return -3;
    if (verified != 0) return -2;
    x509::clear(fields, x509::kCertEntries);
    x509::clear(key_fields, x509::kP12KeyEntries);
    return 1;
}

// Compares the two encoded public keys without any signing, so it needs no selector. It says
// nothing about the private number itself, which ZEL_Match_Pub_Pri_key tests. Success is 0 here,
// not 1 as in the functions above.
extern "C" ECPKI_API int check_key(const unsigned char* cert, uint32_t cert_len, const unsigned char* key,
                                   uint32_t key_len) {
    X509Fields fields = {};
    P12PrivateKeyFields key_fields = {};
    if (!x509::unpack_certificate(input(cert, cert_len), fields)) return -1;
    der::Element cert_key, stored_key;
    // Unlike in copy_item, a missing public key is an error, because no verification follows that
    // would fail on it.
    if (x509::find_item(fields, x509::CertItem::PublicKeyBitString, cert_key) != 1) return -1;
    if (!x509::unpack_p12_private_key(input(key, key_len), key_fields)) return -1;
    if (!x509::find_key_public_bit_string(key_fields, stored_key)) return -1;
    // Both elements are compared where they lie; the 150-byte areas they
    // would be copied into bound what is accepted.
    if (cert_key.size() > x509::kPublicKeyArea || stored_key.size() > x509::kPublicKeyArea) return -1;
    // The size test comes first and keeps memcmp inside both elements. A 68-byte element with
    // 32-byte coordinates and a 52-byte one with 24-byte coordinates already differ there.
    if (cert_key.size() != stored_key.size() || memcmp(cert_key.start, stored_key.start, cert_key.size()) != 0)
        return -1;
    x509::clear(fields, x509::kCertEntries);
    x509::clear(key_fields, x509::kP12KeyEntries);
    return 0;
}
