// SPDX-License-Identifier: Apache-2.0
// Both readers of the EC private key structure and their getters, with the
// rooms the header promises: version 1 octet, d 32, curve identifier 9,
// public key content 66 and element 68.
#include "ecpki.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::Area;
using ecpki::fuzz::expect;
using ecpki::fuzz::expect_inside;

constexpr size_t kVersionRoom = 1;
constexpr size_t kPrivateRoom = 32;
constexpr size_t kCurveRoom = 9;
constexpr size_t kPublicContentRoom = 66;
constexpr size_t kPublicElementRoom = 68;

template <typename Entry, size_t N>
void expect_cleared(const Entry (&table)[N], const char* what) {
    // The array is taken by reference so that N is deduced and the whole table is walked. Passed
    // as a pointer it would lose its size.
    for (const Entry& e : table) expect(e.start == nullptr && e.length == 0, what);
}

template <typename Table>
using KeyGetter = int (*)(Table, unsigned char*, uint32_t*);

// Table is named at each call because the getter and the array argument would otherwise deduce
// different pointer types, one to const entries and one not.
template <typename Table>
void get(const char* name, KeyGetter<Table> getter, Table table, size_t room) {
    Area out(name, room);
    // A preset that shows whether the getter wrote the length. A refusal must leave both this
    // value and the area as they were, so a partial write followed by a refusal fails too.
    constexpr uint32_t kUnset = 0xDEADBEEF;
    uint32_t length = kUnset;
    if (getter(table, out.data(), &length) == 1)
        out.check_length(length);
    else
        expect(out.untouched() && length == kUnset, "a key getter that found nothing wrote its outputs");
}

void p12_reader(const unsigned char* key, uint32_t size) {
    P12PrivateKeyFields table;
    if (Unpack_P12_PrivateKey(key, size, table) != 1) {
        expect_cleared(table, "Unpack_P12_PrivateKey refused and left the table filled");
        return;
    }
    // This runs before the getters, so an entry that points outside the key is reported here and
    // not by a getter that reads through it.
    for (const DerField& f : table) expect_inside(f.start, f.length, key, size, "P12PrivateKeyFields");
    get<const DerField*>("Get_P12_PK_Version", Get_P12_PK_Version, table, kVersionRoom);
    get<const DerField*>("Get_P12_PK_PriKey", Get_P12_PK_PriKey, table, kPrivateRoom);
    get<const DerField*>("Get_P12_PK_AlgorithmPARAM", Get_P12_PK_AlgorithmPARAM, table, kCurveRoom);
    get<const DerField*>("Get_P12_PK_PubKey", Get_P12_PK_PubKey, table, kPublicContentRoom);
    get<const DerField*>("Get_P12_PK_Der_PubKey", Get_P12_PK_Der_PubKey, table, kPublicElementRoom);
    // The getters read the table, so it is ended only after the last of them.
    End_P12_PrivateKey(table);
    expect_cleared(table, "End_P12_PrivateKey left an entry");
}

void x509_reader(const unsigned char* key, uint32_t size) {
    X509PrivateKeyFields table;
    if (Unpack_X509_PrivateKey(key, static_cast<int32_t>(size), table) != 1) {
        expect_cleared(table, "Unpack_X509_PrivateKey refused and left the table filled");
        return;
    }
    for (const DerContent& c : table) expect_inside(c.start, c.length, key, size, "X509PrivateKeyFields");
    get<const DerContent*>("Get_X509_PK_Version", Get_X509_PK_Version, table, kVersionRoom);
    get<const DerContent*>("Get_X509_PK_PrivateKey", Get_X509_PK_PrivateKey, table, kPrivateRoom);
    get<const DerContent*>("Get_X509_PK_AlgorithmID", Get_X509_PK_AlgorithmID, table, kCurveRoom);
    get<const DerContent*>("Get_X509_PK_PublicKey", Get_X509_PK_PublicKey, table, kPublicContentRoom);
    // The reserve is exactly the bytes after the structure, and that is its room.
    const DerContent& reserve = table[4];
    // With a key of 130 bytes and a structure of 120, the reserve starts at key + 120 and is 10
    // long, so its end is key + 130. A null start means no reserve and is accepted.
    expect(reserve.start == nullptr || reserve.start + reserve.length == key + size,
           "the reserve is not the bytes after the structure");
    // The room is the entry's own length, not a constant as for the other getters, because the
    // trailing bytes have no fixed size.
    get<const DerContent*>("Get_X509_PK_Reserve", Get_X509_PK_Reserve, table, reserve.length);
    End_X509_PrivateKey(table);
    expect_cleared(table, "End_X509_PrivateKey left an entry");
}

}  // namespace

ECPKI_FUZZ_TARGET(ec_private_key) {
    // Larger inputs are dropped first, so the narrowing to 32 bits that both readers need works on
    // a bounded size.
    if (size > ecpki::fuzz::kMaxInput) return 0;
    ecpki::fuzz::Input key(data, size);
    p12_reader(key.data(), key.size32());
    x509_reader(key.data(), key.size32());
    return 0;
}
