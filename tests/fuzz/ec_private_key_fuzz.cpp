// Both readers of the EC private key structure and their getters, with the
// rooms the header promises: 32 octets for d, 9 for the curve identifier,
// 68 for the public key.
#include "ecpki.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::Area;
using ecpki::fuzz::expect;
using ecpki::fuzz::expect_inside;

constexpr size_t kPrivateRoom = 32;
constexpr size_t kCurveRoom = 9;
constexpr size_t kPublicRoom = 68;

template <typename Table>
using KeyGetter = int (*)(Table, unsigned char*, uint32_t*);

template <typename Table>
void get(const char* name, KeyGetter<Table> getter, Table table, size_t room) {
    Area out(name, room);
    uint32_t length = 0;
    if (getter(table, out.data(), &length) == 1)
        out.check_length(length);
    else
        expect(out.untouched(), "a key getter that found nothing wrote its output");
}

void p12_reader(const unsigned char* key, uint32_t size) {
    P12PrivateKeyFields table;
    if (Unpack_P12_PrivateKey(key, size, table) != 1) return;
    for (const DerField& f : table) expect_inside(f.start, f.length, key, size, "P12PrivateKeyFields");
    // The version's room is not stated: its whole entry is the bound.
    get<const DerField*>("Get_P12_PK_Version", Get_P12_PK_Version, table, table[0].length);
    get<const DerField*>("Get_P12_PK_PriKey", Get_P12_PK_PriKey, table, kPrivateRoom);
    get<const DerField*>("Get_P12_PK_AlgorithmPARAM", Get_P12_PK_AlgorithmPARAM, table, kCurveRoom);
    get<const DerField*>("Get_P12_PK_PubKey", Get_P12_PK_PubKey, table, kPublicRoom);
    get<const DerField*>("Get_P12_PK_Der_PubKey", Get_P12_PK_Der_PubKey, table, kPublicRoom);
    End_P12_PrivateKey(table);
}

void x509_reader(const unsigned char* key, uint32_t size) {
    X509PrivateKeyFields table;
    if (Unpack_X509_PrivateKey(key, static_cast<int32_t>(size), table) != 1) return;
    for (const DerContent& c : table) expect_inside(c.start, c.length, key, size, "X509PrivateKeyFields");
    get<const DerContent*>("Get_X509_PK_Version", Get_X509_PK_Version, table, table[0].length);
    get<const DerContent*>("Get_X509_PK_PrivateKey", Get_X509_PK_PrivateKey, table, kPrivateRoom);
    get<const DerContent*>("Get_X509_PK_AlgorithmID", Get_X509_PK_AlgorithmID, table, kCurveRoom);
    get<const DerContent*>("Get_X509_PK_PublicKey", Get_X509_PK_PublicKey, table, kPublicRoom);
    // What follows the structure is the caller's own data: its size is the room.
    get<const DerContent*>("Get_X509_PK_Reserve", Get_X509_PK_Reserve, table, table[4].length);
    End_X509_PrivateKey(table);
}

}  // namespace

ECPKI_FUZZ_TARGET(ec_private_key) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    ecpki::fuzz::Input key(data, size);
    p12_reader(key.data(), key.size32());
    x509_reader(key.data(), key.size32());
    return 0;
}
