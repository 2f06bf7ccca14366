// SPDX-License-Identifier: Apache-2.0
// The encrypted-key readers on any input: ecpki_key_protection_info, and
// ecpki_decrypt_private_key with the seeds' password and with none. A key
// read is a PKCS#8 key its describer takes, exactly its reported size; a
// failure is a documented result and writes nothing. The seeds use counts of
// 1 and scrypt's smallest N, so mutations reach the decryption quickly; the
// work budget bounds what a mutated count can ask for.
#include <cstring>

#include "ecpki_ext.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::Area;
using ecpki::fuzz::expect;

using ecpki::fuzz::one_of;

// What every reader of a key may say, beside ECPKI_OK.
bool documented(int r) {
    return one_of(r, {ECPKI_E_KEY_PASSWORD, ECPKI_E_KEY_UNSUPPORTED, ECPKI_E_KEY_WORK, ECPKI_E_KEY_DAMAGED,
                      ECPKI_E_PEM_ENCRYPTED, ECPKI_E_PEM_NO_BLOCK, ECPKI_E_PEM_OTHER_KIND, ECPKI_E_PEM_NO_END,
                      ECPKI_E_PEM_BAD_BASE64, ECPKI_E_PEM_BAD_DER, ECPKI_E_PEM_TOO_LARGE});
}

void decrypt(const unsigned char* data, size_t size, const char* password) {
    Area out("decrypted key", ECPKI_PEM_MAX_DER);
    size_t length = 0;
    ecpki_key_info info;
    const int r = ecpki_decrypt_private_key(data, size, password, out.data(), out.size(), &length, &info);
    expect(r == ECPKI_OK || documented(r), "decrypt gave an undocumented result");
    if (r != ECPKI_OK) {
        expect(out.untouched(), "a failed decrypt wrote its output");
        return;
    }
    out.check_length(length);
    ecpki_key_info again;
    expect(ecpki_pkcs8_key_info(out.data(), length, &again) == ECPKI_OK, "the key read is not a PKCS#8 key");
    expect(std::memcmp(&again, &info, sizeof info) == 0, "the key read is not described as its describer does");
}

}  // namespace

ECPKI_FUZZ_TARGET(key_crypt) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    ecpki::fuzz::Input input(data, size);
    ecpki_key_protection p;
    const int r = ecpki_key_protection_info(input.data(), size, &p);
    expect(r == ECPKI_OK || documented(r), "protection info gave an undocumented result");
    if (r == ECPKI_OK)
        expect(memchr(p.name, 0, sizeof p.name) != nullptr && memchr(p.kdf, 0, sizeof p.kdf) != nullptr &&
                   memchr(p.cipher, 0, sizeof p.cipher) != nullptr,
               "protection texts not terminated");
    decrypt(input.data(), size, "ecpki-fuzz");
    decrypt(input.data(), size, nullptr);
    return 0;
}
