// SPDX-License-Identifier: Apache-2.0
// The decrypted key bag's reader: the PrivateKeyInfo splitter, its getters
// and the conversion back to an EC private key (room for 300 bytes), whose
// every result the library's own key reader must take.
#include "ecpki.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::Area;
using ecpki::fuzz::expect;

using P8Getter = uint32_t (*)(const DerContent*, unsigned char*, uint32_t*);

// Rooms as the header states them.
struct Getter {
    const char* name;
    P8Getter get;
    size_t room;
};
const Getter kGetters[] = {
    {"Get_P8_PK_Version", Get_P8_PK_Version, 8},
    {"Get_P8_PK_AlgorithmID", Get_P8_PK_AlgorithmID, 32},
    {"Get_P8_PK_AlgorithmPARAM", Get_P8_PK_AlgorithmPARAM, 32},
    {"Get_P8_PK_Key", Get_P8_PK_Key, 1024},
};
constexpr uint32_t kUnsetLength = 0xDEADBEEF;

}  // namespace

ECPKI_FUZZ_TARGET(p8_key) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    ecpki::fuzz::Input p8(data, size);

    P8KeyFields table;
    Unpack_P8_PrivateKey(p8.data(), p8.size32(), table);
    for (const DerContent& c : table) ecpki::fuzz::expect_inside(c.start, c.length, p8.data(), size, "P8KeyFields");
    for (const Getter& g : kGetters) {
        Area out(g.name, g.room);
        uint32_t length = kUnsetLength;
        if (g.get(table, out.data(), &length) == 1)
            out.check_length(length);
        else
            expect(out.untouched() && length == kUnsetLength, "a PKCS#8 getter that refused wrote its outputs");
    }
    End_P8_PrivateKey(table);

    Area key("P8toP12_PriKey", 300);
    uint32_t key_len = kUnsetLength;
    if (P8toP12_PriKey(p8.data(), p8.size32(), key.data(), &key_len) == 1) {
        key.check_length(key_len);
        ecpki::fuzz::Input made(key.data(), key_len);
        P12PrivateKeyFields fields;
        expect(Unpack_P12_PrivateKey(made.data(), made.size32(), fields) == 1,
               "P8toP12_PriKey made a key Unpack_P12_PrivateKey refuses");
    } else {
        expect(key.untouched() && key_len == kUnsetLength, "P8toP12_PriKey failed and wrote its outputs");
    }
    return 0;
}
