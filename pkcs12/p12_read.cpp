// SPDX-License-Identifier: Apache-2.0
// Reading a PKCS#12 file back into its certificates and EC private key:
// MAC check with the password, then decryption of both bags.
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/kdf_work.h"
#include "der/input_file.h"
#include "ecpki.h"
#include "pkcs12/p12_read.h"
#include "pkcs12/pbe_internal.h"

namespace ecpki::pkcs12 {
namespace {

using der::Element;

constexpr uint32_t kFileArea = 4096;
// The plaintexts are never longer than their ciphertexts.
constexpr uint32_t kCertPlainArea = kCertCipherRoom;
constexpr uint32_t kKeyPlainArea = kKeyCipherRoom;
constexpr uint32_t kEcKeyArea = 300;

// Reads the whole file into `area`; false when it cannot be opened or is no
// regular file (then `opened` is false too: a directory, FIFO or device is
// not opened as a file at all, and never waited on), cannot be read, or
// does not fit.
bool read_file(const char* path, std::span<uint8_t, kFileArea> area, uint32_t& size, bool& opened) {
    size_t got = 0;
    const der::InputFile r = der::read_input_file(path, area, got);
    opened = r != der::InputFile::kCannotOpen && r != der::InputFile::kNotRegular;
    // A longer file is refused rather than read in part.
    size = static_cast<uint32_t>(got);
    return r == der::InputFile::kOk;
}

// An iteration count from its INTEGER content (at most the reader's 12-octet
// area): every octet counts, and a negative count or one above the cap is
// refused here, before anything is derived with it. The MAC count is not
// covered by the MAC, and nothing else in a file is authenticated before the
// MAC has been derived: without this one file could keep a device deriving
// for hours, whatever password it is given.
bool iteration_count(const Element& integer, int32_t& count) {
    if (integer.length == 0 || integer.length > kIterationsRoom) return false;
    const uint8_t* p = integer.content();
    if ((p[0] & 0x80) != 0) return false;
    uint64_t value = 0;
    for (uint32_t i = 0; i < integer.length; ++i) {
        value = value << 8 | p[i];
        if (value > static_cast<uint64_t>(kMaxIterations)) return false;
    }
    count = static_cast<int32_t>(value);
    return true;
}

// A salt and an iteration count, from an AlgorithmIdentifier or a MacData.
struct Derivation {
    Element salt;
    int32_t count = 0;
};

bool derivation(const DerField& entry, Value salt_at, Value count_at, Derivation& out) {
    Element iterations;
    return value_element(entry, salt_at, out.salt) && out.salt.length <= kSaltRoom &&
           value_element(entry, count_at, iterations) && iteration_count(iterations, out.count);
}

// One encrypted bag: how its key and IV are derived, and its ciphertext,
// which must fit the plaintext area.
struct Encrypted {
    Derivation derive;
    Element ciphertext;
};

bool encrypted_bag(const DerField& algorithm, const DerField& data, uint32_t area, Encrypted& out) {
    return derivation(algorithm, Value::kSalt, Value::kIterations, out.derive) &&
           value_element(data, Value::kEntry, out.ciphertext) && out.ciphertext.length != 0 &&
           out.ciphertext.length % 8 == 0 && out.ciphertext.length <= area;
}

// The key and IV of both bags (certificates: RC2 with a 40-bit key,
// whatever the file names; key: three-key triple DES), derived side by
// side.
struct BagKeys {
    uint8_t cert_key[5], cert_iv[8], key_key[24], key_iv[8];
    ~BagKeys() { ecpki::crypto::wipe(this, sizeof *this); }
};

bool derive_bag_keys(const Encrypted& certs, const Encrypted& key, const char* password, BagKeys& out) {
    auto job = [](const Encrypted& bag, unsigned char id, uint8_t* to, int32_t len) {
        return KeyJob{nullptr, 0, bag.derive.salt.content(), bag.derive.salt.length, bag.derive.count, id, to, len};
    };
    KeyJob jobs[4] = {job(certs, 1, out.cert_key, 5), job(certs, 2, out.cert_iv, 8), job(key, 1, out.key_key, 24),
                      job(key, 2, out.key_iv, 8)};
    return derive_keys(password, jobs, 4);
}

// Decrypts one bag's ciphertext into `plain` (which has room for the
// ciphertext) under its key and IV, storing the plaintext's size. False
// when decryption fails.
bool decrypt(const Encrypted& bag, uint8_t* key, uint8_t* iv, bool rc2, std::span<uint8_t> plain,
             uint32_t& plain_len) {
    const uint32_t key_len = rc2 ? 5 : 24;
    return (rc2 ? p12_rc2_cbc_decrypt : p12_3des_cbc_decrypt)(bag.ciphertext.content(), bag.ciphertext.length, iv, 8,
                                                              key, key_len, plain.data(), &plain_len) == 1 &&
           plain_len <= bag.ciphertext.length;
}

// What the MAC check needs from the MacData.
struct Mac {
    Element value;
    Derivation derive;
};

bool mac_parameters(const DerField& mac_data, Mac& out) {
    return value_element(mac_data, Value::kMacValue, out.value) && out.value.length <= kMacValueRoom &&
           derivation(mac_data, Value::kMacSalt, Value::kMacIterations, out.derive);
}

// Chooses the password the bags are decrypted with: the caller's when it
// is not empty and the MAC matches it. A null or empty one is tried as the
// null password and as the empty text, and decryption uses the one whose
// MAC matches. False when no MAC matches: the file is damaged or protected
// by another password, and its contents are not to be trusted.
bool choose_password(const Mac& mac, ByteView auth_safe, const char* given, const char*& chosen) {
    auto matches = [&](const char* password, int32_t length) {
        return Verify_Mac(mac.value.content(), mac.value.length, auth_safe.data(),
                          static_cast<uint32_t>(auth_safe.size()), mac.derive.salt.content(), mac.derive.salt.length,
                          mac.derive.count, password, length) == 1;
    };
    chosen = given;
    if (given != nullptr && given[0] != '\0') return matches(given, -1);
    if (matches(nullptr, 0)) {
        chosen = nullptr;
        return true;
    }
    chosen = "";
    return matches("", 0);
}

// The derivation work of a read, in the unit of crypto/kdf_work.h: the MAC
// key with the given password (a null or empty one also as the null
// password), then the certificates' key and IV (RC2-40: one SHA-1 output
// each) and the key's (24 bytes of triple-DES key, an IV). The password's
// BMP form, terminator included, takes two bytes a character.
uint64_t read_work(const Mac& mac, const Encrypted& certs, const Encrypted& key, const char* password) {
    const bool search = password == nullptr || password[0] == '\0';
    const size_t bmp = search ? 2 : 2 * (std::strlen(password) + 1);
    auto derive = [&](size_t bmp_len, const Derivation& d, size_t out) {
        return ecpki::crypto::pkcs12_derive_work(20, 64, bmp_len, d.salt.length, static_cast<uint32_t>(d.count), out);
    };
    return derive(bmp, mac.derive, 20) + (search ? derive(0, mac.derive, 20) : 0) + derive(bmp, certs.derive, 5) +
           derive(bmp, certs.derive, 8) + derive(bmp, key.derive, 24) + derive(bmp, key.derive, 8);
}

}  // namespace

int convert(std::span<const uint8_t> file, const char* password, const Outputs& out, uint64_t work_budget) {
    PfxFields pfx;
    if (unpack_pfx(file, pfx) != Unpacked::kExact || pfx[0].length > kVersionCopy ||
        pfx[1].length > kTypeCopy || pfx[2].length > kSafeCopy || pfx[3].length > kMacCopy)
        return 0;
    const ByteView auth_safe{pfx[2].start, pfx[2].length};
    AuthSafeFields safe;
    if (unpack_auth_safe(auth_safe, safe) != Unpacked::kExact) return 0;

    // Every count and size is checked before the first derivation, so that
    // a file is refused at the price of a walk, with any password.
    Mac mac;
    Encrypted certs_bag, key_bag;
    if (!mac_parameters(pfx[3], mac) || !encrypted_bag(safe[2], safe[3], kCertPlainArea, certs_bag) ||
        !encrypted_bag(safe[6], safe[7], kKeyPlainArea, key_bag))
        return 0;
    // Each count is below the cap; together they may still be too much.
    if (read_work(mac, certs_bag, key_bag, password) > work_budget) return 0;
    const char* chosen = nullptr;
    if (!choose_password(mac, auth_safe, password, chosen)) return 0;

    BagKeys keys;
    if (!derive_bag_keys(certs_bag, key_bag, chosen, keys)) return 0;
    uint8_t cert_plain[kCertPlainArea];
    uint32_t cert_plain_len = 0;
    if (!decrypt(certs_bag, keys.cert_key, keys.cert_iv, true, cert_plain, cert_plain_len)) return 0;
    const bool two = out.ca != nullptr && out.ca_len != nullptr;
    CertBags certs;
    if (cert_bags({cert_plain, cert_plain_len}, two, certs) != Unpacked::kExact) return 0;
    // A file without a user certificate is no certificate-and-key file at all.
    if (certs.first.empty()) return 0;
    std::memcpy(out.cert, certs.first.data(), certs.first.size());
    *out.cert_len = static_cast<uint16_t>(certs.first.size());
    if (two) {
        if (!certs.second.empty()) std::memcpy(out.ca, certs.second.data(), certs.second.size());
        *out.ca_len = static_cast<uint16_t>(certs.second.size());
    }

    uint8_t key_plain[kKeyPlainArea];
    uint8_t ec_key[kEcKeyArea];
    uint32_t key_plain_len = 0, ec_key_len = 0;
    if (decrypt(key_bag, keys.key_key, keys.key_iv, false, key_plain, key_plain_len))
        ec_key_len = p8_to_ec_private_key({key_plain, key_plain_len}, std::span<uint8_t, kEcKeyArea>(ec_key));
    if (ec_key_len != 0) {
        std::memcpy(out.key, ec_key, ec_key_len);
        *out.key_len = static_cast<uint16_t>(ec_key_len);
    }
    ecpki::crypto::wipe(key_plain, sizeof key_plain);
    ecpki::crypto::wipe(ec_key, sizeof ec_key);
    return ec_key_len != 0 ? 1 : 0;
}

}  // namespace ecpki::pkcs12

using namespace ecpki::pkcs12;

extern "C" ECPKI_API int ZEL_ParseP12ToX509(const char* path, const char* password, unsigned char* cert,
                                            uint16_t* cert_len, unsigned char* key, uint16_t* key_len,
                                            unsigned char* ca, uint16_t* ca_len) {
    uint8_t file[kFileArea];
    uint32_t size = 0;
    bool opened = false;
    const bool read = read_file(path, file, size, opened);
    if (!opened) return -1;
    if (!read || cert == nullptr || cert_len == nullptr || key == nullptr || key_len == nullptr) return 0;
    return convert({file, size}, password, Outputs{cert, cert_len, key, key_len, ca, ca_len},
                   ecpki::crypto::kMaxKdfWork);
}
