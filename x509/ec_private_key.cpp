// SPDX-License-Identifier: Apache-2.0
// The two readers of the EC private key structure (version, privateKey,
// [0] curve identifier, [1] public key) and their getters.
#include <cstdint>
#include <cstring>

#include "der/der.h"
#include "der/report.h"
#include "x509/x509_read.h"

namespace ecpki::x509 {
namespace {

using der::Element;
using der::Reader;

void record_content(DerContent& f, const Element& e) {
    f.length = e.length;
    f.start = const_cast<unsigned char*>(e.content());
}

// The four fields inside the key's SEQUENCE, and the BIT STRING inside [1].
struct KeyFields {
    Element version, private_key, curve_wrapper, curve, public_wrapper, public_key;
};

// The shape is checked first, then every field against the room its getter
// promises: a field too large for it is refused here, so no getter ever has
// to copy more than the header states.
bool walk_key(Reader& sequence, KeyFields& k) {
    Reader curve, public_key;
    if (!sequence.next(k.version) || !sequence.next(k.private_key)) return false;
    if (!sequence.enter(curve, k.curve_wrapper) || !curve.next(k.curve) || !curve.at_end()) return false;
    if (!sequence.enter(public_key, k.public_wrapper) || !public_key.next(k.public_key) || !public_key.at_end())
        return false;
    return sequence.at_end() && k.version.length <= kKeyVersionRoom && k.private_key.length <= kKeyScalarRoom &&
           k.curve.length <= kKeyCurveRoom && k.public_key.length <= kKeyPointRoom;
}

}  // namespace

bool unpack_p12_private_key(std::span<const uint8_t> key, DerField* table) {
    std::memset(table, 0, sizeof(DerField) * kP12KeyEntries);
    Reader top(key), sequence;
    KeyFields k;
    if (!top.enter(sequence) || !walk_key(sequence, k)) return false;
    // This reader takes the curve parameters header as two octets and the
    // structure as the whole input; it also hands out the whole BIT STRING.
    if (k.curve_wrapper.header != 2 || !top.at_end() || k.public_key.size() > kKeyPointElementRoom ||
        !der::well_formed(key))
        return false;
    record(table[kKeyVersion], k.version);
    record(table[kKeyPrivate], k.private_key);
    record(table[kKeyCurve], k.curve);
    record(table[kKeyPublic], k.public_wrapper);
    return true;
}

bool find_key_public_bit_string(const DerField* table, Element& bit_string) {
    if (table == nullptr || is_empty(table[kKeyPublic])) return false;
    Reader field(bytes_of(table[kKeyPublic])), wrapper;
    return field.enter(wrapper) && wrapper.next(bit_string);
}

namespace {

bool unpack_x509_private_key(std::span<const uint8_t> key, DerContent* table) {
    std::memset(table, 0, sizeof(DerContent) * 5);
    Reader top(key), sequence;
    KeyFields k;
    if (!top.enter(sequence) || !walk_key(sequence, k)) return false;
    if (!der::well_formed(key.first(top.pos() - key.data()))) return false;
    record_content(table[0], k.version);
    record_content(table[1], k.private_key);
    record_content(table[2], k.curve);
    record_content(table[3], k.public_key);
    // Bytes after the structure are kept as the reserve.
    if (!top.at_end()) {
        table[4].length = static_cast<uint32_t>(top.remaining());
        table[4].start = const_cast<unsigned char*>(top.pos());
    }
    return true;
}

// The getters check the room again: a table that was not filled by a
// successful unpack must not make them overrun either.
int get_p12(const DerField* table, uint32_t entry, uint32_t room, unsigned char* out, uint32_t* length) {
    if (table == nullptr || out == nullptr || length == nullptr || is_empty(table[entry])) return 0;
    Reader field(bytes_of(table[entry]));
    Element e;
    if (!field.peek(e) || e.length > room) return 0;
    der::report(e, out, length);
    return 1;
}

int get_x509(const DerContent* table, uint32_t entry, uint32_t room, unsigned char* out, uint32_t* length,
             int absent = 0) {
    if (table == nullptr || out == nullptr || length == nullptr) return 0;
    if (table[entry].start == nullptr) return absent;
    if (table[entry].length > room) return 0;
    der::report(table[entry], out, length);
    return 1;
}

}  // namespace
}  // namespace ecpki::x509

using namespace ecpki::x509;

extern "C" ECPKI_API int Unpack_P12_PrivateKey(const unsigned char* key, uint32_t length,
                                               P12PrivateKeyFields table) {
    if (table == nullptr) return 0;
    if (key == nullptr) {
        std::memset(table, 0, sizeof(P12PrivateKeyFields));
        return 0;
    }
    return unpack_p12_private_key({key, length}, table) ? 1 : 0;
}

extern "C" ECPKI_API void End_P12_PrivateKey(P12PrivateKeyFields table) {
    if (table != nullptr) std::memset(table, 0, sizeof(P12PrivateKeyFields));
}

extern "C" ECPKI_API int Get_P12_PK_Version(const P12PrivateKeyFields table, unsigned char* out, uint32_t* length) {
    return get_p12(table, kKeyVersion, kKeyVersionRoom, out, length);
}

extern "C" ECPKI_API int Get_P12_PK_PriKey(const P12PrivateKeyFields table, unsigned char* out, uint32_t* length) {
    return get_p12(table, kKeyPrivate, kKeyScalarRoom, out, length);
}

extern "C" ECPKI_API int Get_P12_PK_AlgorithmPARAM(const P12PrivateKeyFields table, unsigned char* out,
                                                   uint32_t* length) {
    return get_p12(table, kKeyCurve, kKeyCurveRoom, out, length);
}

extern "C" ECPKI_API int Get_P12_PK_PubKey(const P12PrivateKeyFields table, unsigned char* out, uint32_t* length) {
    ecpki::der::Element bits;
    if (out == nullptr || length == nullptr || !find_key_public_bit_string(table, bits) || bits.length > kKeyPointRoom)
        return 0;
    ecpki::der::report(bits, out, length);
    return 1;
}

extern "C" ECPKI_API int Get_P12_PK_Der_PubKey(const P12PrivateKeyFields table, unsigned char* out,
                                               uint32_t* length) {
    return get_p12(table, kKeyPublic, kKeyPointElementRoom, out, length);
}

extern "C" ECPKI_API int Unpack_X509_PrivateKey(const unsigned char* key, int32_t length,
                                                X509PrivateKeyFields table) {
    if (table == nullptr) return 0;
    if (key == nullptr || length < 0) {
        std::memset(table, 0, sizeof(X509PrivateKeyFields));
        return 0;
    }
    return unpack_x509_private_key({key, static_cast<size_t>(length)}, table) ? 1 : 0;
}

extern "C" ECPKI_API void End_X509_PrivateKey(X509PrivateKeyFields table) {
    if (table != nullptr) std::memset(table, 0, sizeof(X509PrivateKeyFields));
}

extern "C" ECPKI_API int Get_X509_PK_Version(const X509PrivateKeyFields table, unsigned char* out,
                                             uint32_t* length) {
    return get_x509(table, 0, kKeyVersionRoom, out, length);
}

extern "C" ECPKI_API int Get_X509_PK_PrivateKey(const X509PrivateKeyFields table, unsigned char* out,
                                                uint32_t* length) {
    return get_x509(table, 1, kKeyScalarRoom, out, length);
}

extern "C" ECPKI_API int Get_X509_PK_AlgorithmID(const X509PrivateKeyFields table, unsigned char* out,
                                                 uint32_t* length) {
    return get_x509(table, 2, kKeyCurveRoom, out, length);
}

extern "C" ECPKI_API int Get_X509_PK_PublicKey(const X509PrivateKeyFields table, unsigned char* out,
                                               uint32_t* length) {
    return get_x509(table, 3, kKeyPointRoom, out, length);
}

extern "C" ECPKI_API int Get_X509_PK_Reserve(const X509PrivateKeyFields table, unsigned char* out,
                                             uint32_t* length) {
    // The reserve has no fixed room: it is what the caller gave after the key.
    return get_x509(table, 4, UINT32_MAX, out, length, kNoReserve);
}
