// SPDX-License-Identifier: Apache-2.0
// The MacData and the assembly of a whole PKCS#12 file from a certificate,
// its EC private key and optionally its CA certificate.
#include <cstring>

#include "crypto/bytes.h"
#include "der/oid.h"
#include "der/secret_file.h"
#include "ecpki.h"
#include "pkcs12/p12_write.h"
#include "pkcs12/pbe_internal.h"

namespace ecpki::pkcs12 {
namespace {

namespace oid = der::oid;

// Builds a password-protected PKCS#12 file from the inside out. ZEL_ParseX509ToP12 encodes the
// certificate SafeContents and the PrivateKeyInfo, encrypts both, wraps the results as the
// AuthenticatedSafe, computes the MacData over those exact bytes and joins the two in the PFX that
// goes to disk. Each stage needs the finished bytes and length of the one before, and a length of
// 0 stops the run. The layout functions only describe the nesting to an Out, while build runs them
// over a fixed-size area.
constexpr uint32_t kKeyContentStage = 1024;

// Nests the algorithm and digest in a DigestInfo, then adds salt and count beside it. The
// DigestInfo takes 35 bytes and the salt element 10, so the whole stays well inside kMacDataArea.
void mac_data_layout(Out& o, const uint8_t (&mac)[kMacSize], const uint8_t (&salt)[kSaltSize],
                     int32_t iterations) {
    o.sequence(kMacDataArea, [&](Out& mac_data) {
        mac_data.sequence(kMacDataArea, [&](Out& digest_info) {
            digest_info.sequence(kMacDataArea, [&](Out& algorithm) {
                algorithm.oid(oid::sha1);
                algorithm.primitive(der::kNull, {});
            });
            digest_info.octets(mac);
        });
        mac_data.octets(salt);
        // A count of 1 is the DEFAULT and is left out.
        if (iterations >= 2) {
            // Four bytes are enough because the count is a positive int32_t, capped by
            // kMaxIterations.
            uint8_t bytes[4];
            unsigned char* p = bytes;
            uint32_t n = 0;
            int_to_char(static_cast<uint32_t>(iterations), &p, &n);
            mac_data.integer({bytes, n});
        }
    });
}

// The AuthenticatedSafe: the encrypted certificate ContentInfo, then the
// id-data ContentInfo of the key SafeContents.
void auth_safe_layout(Out& o, const Encrypted& certs, const Encrypted& key, uint32_t iterations,
                      const uint8_t (&key_id)[kKeyIdSize], const char* friendly_name) {
    // The two halves are protected differently: the certificates are encrypted as a whole
    // SafeContents, while the key's SafeContents is plain data around a bag whose value is already
    // encrypted. The key bag's attributes are therefore readable without the password, though the
    // MAC covers them.
    o.sequence(kFileArea, [&](Out& safe) {
        safe.within(kCertSafeArea, [&](Out& info) { encrypted_cert_info(info, certs, iterations); });
        safe.sequence(kKeyContentStage, [&](Out& info) {
            info.oid(oid::data);
            info.explicit0(kKeyContentStage, [&](Out& content) {
                content.wrap(der::kOctetString, 0, kKeyContentStage, [&](Out& octets) {
                    octets.sequence(kKeyContentStage, [&](Out& key_safe) {
                        key_safe.sequence(kKeyContentStage, [&](Out& bag) {
                            bag.within(kKeyInfoArea, [&](Out& value) { shrouded_key_bag_value(value, key, iterations); });
                            bag_attributes(bag, key_id, friendly_name);
                        });
                    });
                });
            });
        });
    });
}

// Both arguments arrive already encoded. The AuthenticatedSafe goes in unchanged as the OCTET
// STRING contents, because the MAC was computed over exactly those bytes, without the header added
// here.
void pfx_layout(Out& o, ByteView auth_safe, ByteView mac_data) {
    static constexpr uint8_t kVersion[] = {3};
    o.sequence(kFileArea, [&](Out& pfx) {
        pfx.integer(kVersion);
        pfx.sequence(kFileArea, [&](Out& info) {
            info.oid(oid::data);
            info.explicit0(kFileArea, [&](Out& content) {
                content.wrap(der::kOctetString, 0, kFileArea, [&](Out& octets) { octets.bytes(auth_safe); });
            });
        });
        // Written raw, since mac_data already carries its own SEQUENCE header.
        pfx.bytes(mac_data);
    });
}

}  // namespace

uint32_t mac_data(ByteView auth_safe, const char* password, int32_t iterations,
                  std::span<uint8_t, kMacDataArea> area) {
    if (iterations < 1 || iterations > kMaxIterations) return 0;
    uint8_t salt[kSaltSize], mac[kMacSize];
    uint32_t mac_len = 0;
    // The callees signal success differently: gen_random_1 with 0, Gen_Mac_key with 1.
    if (gen_random_1(salt, kSaltSize) != 0) return 0;
    if (Gen_Mac_key(auth_safe.data(), static_cast<uint32_t>(auth_safe.size()), salt, kSaltSize, password, -1,
                    iterations, mac, &mac_len) != 1 ||
        mac_len != kMacSize)
        return 0;
    return build(area.data(), kMacDataArea, [&](Out& o) { mac_data_layout(o, mac, salt, iterations); });
}

}  // namespace ecpki::pkcs12

using namespace ecpki::pkcs12;

// Adds the MacData to a buffer the caller owns at *out. No capacity is passed in and *out_len is
// only written, so the buffer needs room for kMacDataArea (110) bytes. On failure neither is
// touched.
extern "C" ECPKI_API int set_hash_mac(const unsigned char* safe, uint32_t safe_len, const char* password,
                                      int32_t mac_iterations, unsigned char** out, uint32_t* out_len) {
    // A negative count would leave the file without its integrity
    // protection; 0 means the DEFAULT 1, as everywhere else.
    if (mac_iterations < 0 || safe == nullptr || out == nullptr ||
        *out == nullptr || out_len == nullptr)
        return -1;
    uint8_t area[kMacDataArea];
    const uint32_t n = mac_data({safe, safe_len}, password, mac_iterations == 0 ? 1 : mac_iterations, area);
    if (n == 0) return -1;
    std::memcpy(*out, area, n);
    *out_len = n;
    return 0;
}

// Returns 1 once the file is written, 0 when cert, key, password or path is null, and -1 for every
// other failure. A null or zero-length ca leaves the CA bag out.
extern "C" ECPKI_API int ZEL_ParseX509ToP12(const unsigned char* cert, uint32_t cert_len,
                                            const unsigned char* key, uint32_t key_len,
                                            const unsigned char* ca, uint16_t ca_len, const char* path,
                                            const char* password, const char* friendly_name,
                                            uint32_t iterations, int32_t mac_iterations) {
    if (cert == nullptr || key == nullptr || password == nullptr || path == nullptr) return 0;
    // A negative MAC count would make a file without MacData, one that no
    // reader accepts.
    if (mac_iterations < 0) return -1;
    // Zero selects different defaults: 2048 for the encryption, 1 for the MAC. They are filled in
    // before the cap is checked, so the later code sees only counts from 1 to kMaxIterations.
    if (iterations == 0) iterations = kDefaultIterations;
    if (mac_iterations == 0) mac_iterations = 1;
    // Counts above the cap make files that no reader of this library opens.
    if (iterations > static_cast<uint32_t>(kMaxIterations) || mac_iterations > kMaxIterations) return -1;

    if (check_key(cert, cert_len, key, key_len) != 0) return -1;

    const ByteView user{cert, cert_len};
    const ByteView ca_view = (ca == nullptr || ca_len == 0) ? ByteView{} : ByteView{ca, ca_len};
    uint8_t key_id[kKeyIdSize];
    // The certificate's SHA-1 serves as localKeyId in both the certificate and key bags, which
    // lets a reader pair them.
    sha1(cert, cert_len, key_id);

    uint8_t safe_area[kCertSafeArea];
    const uint32_t safe_len = build(safe_area, kCertSafeArea, [&](Out& o) {
        cert_safe_contents(o, user, key_id, ca_view, friendly_name);
    });
    if (safe_len == 0) return -1;
    uint8_t key_info[kKeyInfoArea];
    const uint32_t key_info_len = private_key_info({key, key_len}, key_info);
    // Both bags at once: their four derivations run side by side.
    uint8_t cert_cipher[kCertCipherArea];
    // certs and key_bag hold views of their ciphertext, so these arrays must stay alive and
    // unchanged until the AuthenticatedSafe is built.
    uint8_t key_cipher[kKeyCipherArea];
    Encrypted certs, key_bag;
    // Padding adds 1 to 8 bytes, so the 300-byte key area takes a PrivateKeyInfo of at most 295
    // bytes (296 encrypted); one of 296 would need 304 and is refused, although key_info itself
    // has room for 400.
    const ToEncrypt bags[2] = {{Scheme::kRc2_40, {safe_area, safe_len}, cert_cipher, &certs},
                               {Scheme::kTripleDes, {key_info, key_info_len}, key_cipher, &key_bag}};
    const bool encrypted = key_info_len != 0 && encrypt_all(bags, 2, password, iterations);
    // Wiped before the result is tested, so that the plaintext key is cleared on the failure path
    // too.
    ecpki::crypto::wipe(key_info, sizeof key_info);
    if (!encrypted) return -1;

    uint8_t auth_safe[kFileArea];
    const uint32_t auth_safe_len = build(auth_safe, kFileArea, [&](Out& o) {
        auth_safe_layout(o, certs, key_bag, iterations, key_id, friendly_name);
    });
    if (auth_safe_len == 0) return -1;
    uint8_t mac[kMacDataArea];
    const uint32_t mac_len = mac_data({auth_safe, auth_safe_len}, password, mac_iterations, mac);
    if (mac_len == 0) return -1;

    // The PFX has the same 3072-byte limit as the AuthenticatedSafe inside it, so a safe that only
    // just fitted fails here once the wrappers and MacData are added.
    uint8_t pfx[kFileArea];
    const uint32_t pfx_len = build(pfx, kFileArea, [&](Out& o) {
        pfx_layout(o, {auth_safe, auth_safe_len}, {mac, mac_len});
    });
    if (pfx_len == 0) return -1;
    // The file holds the key: private to its owner, and an existing file is
    // only replaced by a complete one.
    return ecpki::der::write_secret_file(path, {pfx, pfx_len}) ? 1 : -1;
}
