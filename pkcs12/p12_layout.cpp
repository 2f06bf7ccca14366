// SPDX-License-Identifier: Apache-2.0
// The certificate and key safe contents of a PKCS#12 file: certificate bags
// with their attributes, the RC2-encrypted certificate ContentInfo, the
// PKCS#8 form of an EC private key and its triple-DES shrouded key bag.
#include <cstring>

#include "crypto/bytes.h"
#include "der/oid.h"
#include "der/reader.h"
#include "ecpki.h"
#include "pkcs12/p12_write.h"
#include "pkcs12/pbe_internal.h"

namespace ecpki::pkcs12 {
namespace {

namespace oid = der::oid;

// Limits of the stages of a certificate bag and of the attributes.
constexpr uint32_t kCertBagStage = 1024;
constexpr uint32_t kSafeBagStage = 1024;
// A limit counts the element's header as well as its content, so the 256 here covers the SET
// around the name together with the BMPString header inside it.
constexpr uint32_t kNameStage = 256;
constexpr uint32_t kNameAttributeStage = 300;
constexpr uint32_t kAttributesStage = 512;
// Limits of the stages of the encrypted structures.
constexpr uint32_t kSmallElement = 64;
constexpr uint32_t kCertInfoStage = 2048;
constexpr uint32_t kKeyStage = 300;
// Limits of the parts of an EC private key taken into a PrivateKeyInfo.
constexpr uint32_t kPrivateScalarArea = 100;
constexpr uint32_t kCurveArea = 16;
constexpr uint32_t kPublicKeyElementArea = 150;
constexpr uint32_t kPublicKeyStage = 200;

// INTEGER of a count, as its minimal big-endian bytes (0: INTEGER 0).
void iterations_integer(Out& o, uint32_t count) {
    uint8_t bytes[4];
    unsigned char* p = bytes;
    uint32_t n = 0;
    // When the conversion fails the magnitude is left empty, which integer() writes as the value
    // 0.
    if (int_to_char(count, &p, &n) != 1) n = 0;
    o.integer({bytes, n});
}

// Writes the AlgorithmIdentifier a reader needs to derive the key again: the scheme's OID, then a
// SEQUENCE of salt and iteration count. Both must be the values used for the encryption.
void pbe_algorithm(Out& o, ByteView algorithm, const uint8_t (&salt)[kSaltSize], uint32_t iterations) {
    o.sequence(kSmallElement, [&](Out& alg) {
        alg.oid(algorithm);
        alg.sequence(kSmallElement, [&](Out& params) {
            params.octets(salt);
            iterations_integer(params, iterations);
        });
    });
}

// The BMPString content of an 8-bit text: 0x00, c for each character.
void bmp_text(Out& o, const char* text, size_t n) {
    // The loop gives up once the Out has failed. Two bytes are written per character and no
    // terminator, unlike the password form made by ascii_to_unicode, which ends in two zero bytes.
    for (size_t i = 0; i < n && o.ok(); ++i) {
        const uint8_t pair[2] = {0x00, static_cast<uint8_t>(text[i])};
        o.bytes(pair);
    }
}

}  // namespace

// Checks sizes and counts for all items first, then draws the salts, derives and encrypts. A false
// return can leave fresh salts in the outputs and some ciphertext in the areas, so the outputs
// count only when it returns true.
bool encrypt_all(const ToEncrypt* items, size_t count, const char* password, uint32_t iterations) {
    constexpr size_t kMaxItems = 2;
    // Counts above the cap (2^31 and above among them) would make a file
    // that no reader of this library opens.
    if (count > kMaxItems || iterations > static_cast<uint32_t>(kMaxIterations)) return false;
    for (size_t i = 0; i < count; ++i) {
        // Padding adds 1 to 8 bytes, a full block when the text already fills its last one: 13
        // bytes become 16, and 16 become 24. The room is checked here because the cipher calls are
        // not told the size of the area.
        const size_t padded = items[i].plain.size() + 8 - items[i].plain.size() % 8;
        if (padded > items[i].area.size()) return false;
    }
    // No salt without the system's random source: nothing is encrypted.
    for (size_t i = 0; i < count; ++i)
        if (gen_random_1(items[i].out->salt, kSaltSize) != 0) return false;
    const int32_t count32 = static_cast<int32_t>(iterations);
    uint8_t key[kMaxItems][24], iv[kMaxItems][8];
    // Key and IV of every item, derived together.
    KeyJob jobs[2 * kMaxItems];
    // Each item takes two neighbouring jobs over the same salt, id 1 for the key and id 2 for the
    // IV. The null password fields are filled in by derive_keys. A 24-byte key needs two SHA-1
    // outputs, 20 bytes and then 4.
    for (size_t i = 0; i < count; ++i) {
        const int32_t key_len = items[i].scheme == Scheme::kRc2_40 ? 5 : 24;
        jobs[2 * i] = {nullptr, 0, items[i].out->salt, kSaltSize, count32, 1, key[i], key_len};
        jobs[2 * i + 1] = {nullptr, 0, items[i].out->salt, kSaltSize, count32, 2, iv[i], 8};
    }
    // The password is converted once for all jobs, and two items make four jobs, which is one full
    // group of lanes in derive_keys.
    bool ok = derive_keys(password, jobs, 2 * count);
    for (size_t i = 0; i < count && ok; ++i) {
        const ToEncrypt& item = items[i];
        const bool rc2 = item.scheme == Scheme::kRc2_40;
        const uint32_t key_len = rc2 ? 5 : 24;
        const size_t padded = item.plain.size() + 8 - item.plain.size() % 8;
        uint32_t written = 0;
        ok = (rc2 ? p12_rc2_cbc_encrypt : p12_3des_cbc_encrypt)(item.plain.data(),
                                                                static_cast<uint32_t>(item.plain.size()), iv[i], 8,
                                                                key[i], key_len, item.area.data(), &written) == 1 &&
             written == padded;
        // The ciphertext is a view of the caller's area, not a copy, so the area must outlive the
        // Encrypted.
        if (ok) item.out->ciphertext = item.area.first(written);
    }
    // Reached also when derivation or a cipher fails; the returns further up come before any key
    // material exists.
    ecpki::crypto::wipe(key, sizeof key);
    ecpki::crypto::wipe(iv, sizeof iv);
    return ok;
}

bool encrypt(Scheme scheme, ByteView plain, const char* password, uint32_t iterations,
             std::span<uint8_t> area, Encrypted& out) {
    const ToEncrypt one{scheme, plain, area, &out};
    return encrypt_all(&one, 1, password, iterations);
}

// Writes the bag's OID and its [0] value as two neighbouring elements without a SafeBag header,
// which the caller must add. cert_bags walks the same nesting when reading.
void cert_bag_value(Out& o, ByteView cert) {
    o.oid(oid::cert_bag);
    o.explicit0(kCertBagStage, [&](Out& value) {
        value.sequence(kCertBagStage, [&](Out& cert_bag) {
            cert_bag.oid(oid::x509_certificate);
            cert_bag.explicit0(kCertBagStage, [&](Out& cert_value) {
                // wrap is used instead of octets() so that the stage limit applies. The same limit
                // holds at each level and includes headers, so the outermost [0] is the first to
                // refuse a large certificate.
                cert_value.wrap(der::kOctetString, 0, kCertBagStage, [&](Out& octets) { octets.bytes(cert); });
            });
        });
    });
}

void bag_attributes(Out& o, const uint8_t (&key_id)[kKeyIdSize], const char* friendly_name) {
    o.set(kAttributesStage, [&](Out& attributes) {
        attributes.sequence(kAttributesStage, [&](Out& local_key_id) {
            local_key_id.oid(oid::local_key_id);
            local_key_id.set(kAttributesStage, [&](Out& values) { values.octets(key_id); });
        });
        // Without a name the SET holds the key id attribute alone.
        if (friendly_name == nullptr) return;
        // Longer names fail the stage limits; counting further is pointless.
        size_t n = 0;
        while (n < kNameStage && friendly_name[n] != '\0') ++n;
        // The SET limit of 256 allows 125 characters: 250 bytes of text, 3 of BMPString header and
        // 3 of SET header make exactly 256. With 126 characters it would be 258, and the whole
        // build is refused.
        attributes.sequence(kNameAttributeStage, [&](Out& name) {
            name.oid(oid::friendly_name);
            name.set(kNameStage, [&](Out& values) {
                values.wrap(der::kBmpString, 0, kNameStage, [&](Out& bmp) { bmp_text(bmp, friendly_name, n); });
            });
        });
    });
}

// The user certificate's bag comes first and carries the attributes; the optional CA bag has none.
// cert_bags relies on this order, as it steps over one attributes element before it looks for a
// second bag.
void cert_safe_contents(Out& o, ByteView cert, const uint8_t (&key_id)[kKeyIdSize], ByteView ca,
                        const char* friendly_name) {
    o.sequence(kCertSafeArea, [&](Out& safe) {
        safe.sequence(kSafeBagStage, [&](Out& bag) {
            // The certificate part has its own limit, but the enclosing SEQUENCE must fit the same
            // 1024 bytes with the attributes included, so a long friendly name leaves less room
            // for the certificate.
            bag.within(kCertBagStage, [&](Out& value) { cert_bag_value(value, cert); });
            bag_attributes(bag, key_id, friendly_name);
        });
        if (ca.empty()) return;
        safe.sequence(kSafeBagStage, [&](Out& bag) {
            bag.within(kCertBagStage, [&](Out& value) { cert_bag_value(value, ca); });
        });
    });
}

void encrypted_cert_info(Out& o, const Encrypted& safe, uint32_t iterations) {
    o.sequence(kCertSafeArea, [&](Out& info) {
        info.oid(oid::encrypted_data);
        info.explicit0(kCertInfoStage, [&](Out& content) {
            content.sequence(kCertInfoStage, [&](Out& encrypted_data) {
                // The empty magnitude is INTEGER 0, the version of the EncryptedData.
                encrypted_data.integer({});
                encrypted_data.sequence(kCertInfoStage, [&](Out& content_info) {
                    content_info.oid(oid::data);
                    pbe_algorithm(content_info, oid::pbe_sha1_rc2_40, safe.salt, iterations);
                    // The ciphertext stands directly under the [0] tag, with no OCTET STRING
                    // header inside, unlike in the shrouded key bag.
                    content_info.wrap(kContext0Primitive, 1, kCertInfoStage,
                                      [&](Out& encrypted) { encrypted.bytes(safe.ciphertext); });
                });
            });
        });
    });
}

// Like cert_bag_value, this writes the OID and the [0] value only. The 300-byte stages bound the
// algorithm, the headers and the ciphertext together.
void shrouded_key_bag_value(Out& o, const Encrypted& key, uint32_t iterations) {
    o.oid(oid::pkcs8_shrouded_key_bag);
    o.explicit0(kKeyStage, [&](Out& value) {
        value.sequence(kKeyStage, [&](Out& info) {
            pbe_algorithm(info, oid::pbe_sha1_3des, key.salt, iterations);
            info.wrap(der::kOctetString, 0, kKeyStage, [&](Out& data) { data.bytes(key.ciphertext); });
        });
    });
}

// Returns the size of the PrivateKeyInfo written to area, or 0 when the key does not parse, lacks
// one of its four parts or exceeds a limit.
uint32_t private_key_info(ByteView ec_key, std::span<uint8_t> area) {
    P12PrivateKeyFields table{};
    const bool parsed =
        Unpack_P12_PrivateKey(ec_key.data(), static_cast<uint32_t>(ec_key.size()), table) == 1;
    // The four entries are whole elements inside the key; their contents
    // are what the PrivateKeyInfo carries over.
    der::Element version, scalar, curve, public_key;
    auto content = [&table](int i, der::Element& e) {
        // A null start means the key did not contain this part, so a key without its curve or
        // public key is refused.
        if (table[i].start == nullptr) return false;
        return der::Reader(table[i].start, table[i].start + table[i].length).peek(e);
    };
    const bool found = parsed && content(0, version) && content(1, scalar) && content(2, curve) &&
                       content(3, public_key);
    // The elements found above point into ec_key, not into the table, so they stay usable after
    // the table is cleared.
    End_P12_PrivateKey(table);
    if (!found || scalar.length > kPrivateScalarArea || curve.length > kCurveArea ||
        public_key.length > kPublicKeyElementArea)
        return 0;
    return build(area.data(), static_cast<uint32_t>(area.size()), [&](Out& o) {
        // The outer SEQUENCE has no stage limit of its own; build checks the total against the
        // size of area.
        o.sequence(kUnlimited, [&](Out& info) {
            info.integer({});
            info.sequence(kSmallElement, [&](Out& algorithm) {
                algorithm.oid(oid::ec_public_key);
                algorithm.oid(curve.body());
            });
            info.wrap(der::kOctetString, 0, kKeyStage, [&](Out& octets) {
                // The curve is named only in the algorithm above, and the inner key leaves out its
                // [0] parameters. p8_to_ec_private_key puts them back when the key is read.
                octets.sequence(kKeyStage, [&](Out& key) {
                    key.integer(version.body());
                    key.octets(scalar.body());
                    // The [1] element's content is the whole BIT STRING element.
                    key.wrap(kContext1, 1, kPublicKeyStage, [&](Out& pub) { pub.bytes(public_key.body()); });
                });
            });
        });
    });
}

}  // namespace ecpki::pkcs12

using namespace ecpki::pkcs12;

namespace {

ByteView view(const unsigned char* p, uint32_t n) { return {p, n}; }

// Writes a piece at *out (left unchanged) for a caller whose buffer has the
// room the declaration states.
template <typename F>
bool write_out(unsigned char** out, uint32_t* out_len, uint32_t room, F&& piece) {
    if (out == nullptr || *out == nullptr || out_len == nullptr) return false;
    const uint32_t n = build(*out, room, piece);
    // A refused build returns 0, and out_len then keeps its old value. On success *out itself is
    // not advanced past the written bytes.
    if (n == 0) return false;
    *out_len = n;
    return true;
}

// Encrypts the input into `ciphertext` and writes the structure around it.
// 1 when written, 0 otherwise.
int encrypt_and_write(Scheme scheme, const unsigned char* in, uint32_t in_len, const char* password,
                      uint32_t iterations, std::span<uint8_t> ciphertext, unsigned char** out, uint32_t* out_len,
                      void (*layout)(Out&, const Encrypted&, uint32_t)) {
    // The output pointers are checked before any salt is drawn or key derived.
    if (in == nullptr || out == nullptr || *out == nullptr || out_len == nullptr) return 0;
    Encrypted encrypted;
    // Encryption is finished before the layout runs, because build calls the layout twice, to
    // measure and to write, and both passes must see the same salt and ciphertext.
    if (!encrypt(scheme, view(in, in_len), password, iterations, ciphertext, encrypted)) return 0;
    return write_out(out, out_len, kUnlimited, [&](Out& o) { layout(o, encrypted, iterations); }) ? 1 : 0;
}

}  // namespace

// Returns 0 on success and -1 on refusal, as pack_usercert_cacert and pack_key do; pack_en_cert
// and pack_en_key return 1 and 0 instead.
extern "C" ECPKI_API int pack_cert(const unsigned char* cert, uint32_t cert_len, unsigned char** out,
                                   uint32_t* out_len) {
    if (cert == nullptr) return -1;
    const bool ok = write_out(out, out_len, kUnlimited, [&](Out& o) { cert_bag_value(o, view(cert, cert_len)); });
    return ok ? 0 : -1;
}

extern "C" ECPKI_API int pack_usercert_cacert(const unsigned char* cert, uint32_t cert_len,
                                              const unsigned char* ca, uint32_t ca_len,
                                              const char* friendly_name, unsigned char** out,
                                              uint32_t* out_len) {
    if (cert == nullptr) return -1;
    uint8_t key_id[kKeyIdSize];
    // The certificate's SHA-1 hash serves as the local key id in the first bag's attributes.
    sha1(cert, cert_len, key_id);
    // A null ca and a ca of length 0 both give an empty view, and the CA bag is then left out.
    const ByteView ca_view = ca == nullptr ? ByteView{} : view(ca, ca_len);
    const bool ok = write_out(out, out_len, kUnlimited, [&](Out& o) {
        cert_safe_contents(o, view(cert, cert_len), key_id, ca_view, friendly_name);
    });
    return ok ? 0 : -1;
}

extern "C" ECPKI_API int pack_en_cert(const unsigned char* safe, uint32_t safe_len, const char* password,
                                      uint32_t iterations, unsigned char** out, uint32_t* out_len) {
    uint8_t ciphertext[kCertCipherArea];
    return encrypt_and_write(Scheme::kRc2_40, safe, safe_len, password, iterations, ciphertext, out, out_len,
                             encrypted_cert_info);
}

extern "C" ECPKI_API int pack_key(const unsigned char* key, uint32_t key_len, unsigned char** out,
                                  uint32_t* out_len) {
    if (key == nullptr || out == nullptr || *out == nullptr || out_len == nullptr) return -1;
    // The plain private key is assembled here and copied out only when complete, so a refusal
    // leaves the caller's buffer unchanged. The area is wiped on both outcomes.
    uint8_t area[kKeyInfoArea];
    const uint32_t n = private_key_info(view(key, key_len), area);
    if (n != 0) {
        std::memcpy(*out, area, n);
        *out_len = n;
    }
    ecpki::crypto::wipe(area, sizeof area);
    return n != 0 ? 0 : -1;
}

extern "C" ECPKI_API int pack_en_key(const unsigned char* p8, uint32_t p8_len, const char* password,
                                     uint32_t iterations, unsigned char** out, uint32_t* out_len) {
    // Holds the padded ciphertext until the bag value has been written around it; input that does
    // not fit once padded is refused before encryption.
    uint8_t ciphertext[kKeyCipherArea];
    return encrypt_and_write(Scheme::kTripleDes, p8, p8_len, password, iterations, ciphertext, out, out_len,
                             shrouded_key_bag_value);
}
