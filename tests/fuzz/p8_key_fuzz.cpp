// The decrypted key bag's reader: the PrivateKeyInfo splitter, its getters
// and the conversion back to an EC private key (room for 300 bytes).
#include "ecpki.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::Area;
using ecpki::fuzz::expect;

using P8Getter = uint32_t (*)(const DerContent*, unsigned char*, uint32_t*);

// Each getter copies from inside one entry; that entry's size is the room.
struct Getter {
    const char* name;
    P8Getter get;
    int entry;
};
const Getter kGetters[] = {
    {"Get_P8_PK_Version", Get_P8_PK_Version, 0},
    {"Get_P8_PK_AlgorithmID", Get_P8_PK_AlgorithmID, 1},
    {"Get_P8_PK_AlgorithmPARAM", Get_P8_PK_AlgorithmPARAM, 1},
    {"Get_P8_PK_Key", Get_P8_PK_Key, 2},
};

}  // namespace

ECPKI_FUZZ_TARGET(p8_key) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    ecpki::fuzz::Input p8(data, size);

    P8KeyFields table;
    Unpack_P8_PrivateKey(p8.data(), p8.size32(), table);
    for (const DerContent& c : table) ecpki::fuzz::expect_inside(c.start, c.length, p8.data(), size, "P8KeyFields");
    for (const Getter& g : kGetters) {
        Area out(g.name, table[g.entry].length);
        uint32_t length = 0;
        if (g.get(table, out.data(), &length) == 1)
            out.check_length(length);
        else
            expect(out.untouched(), "a PKCS#8 getter that found nothing wrote its output");
    }
    End_P8_PrivateKey(table);

    Area key("P8toP12_PriKey", 300);
    uint32_t key_len = 0;
    if (P8toP12_PriKey(p8.data(), p8.size32(), key.data(), &key_len) == 1)
        key.check_length(key_len);
    else
        expect(key.untouched(), "P8toP12_PriKey failed and wrote its output");
    return 0;
}
