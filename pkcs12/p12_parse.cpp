// SPDX-License-Identifier: Apache-2.0
// Walking a PFX and its AuthenticatedSafe along the fixed nesting of the
// files the library writes, and the getters over the two tables.
#include <cstring>

#include "der/report.h"
#include "ecpki.h"
#include "pkcs12/p12_read.h"

namespace ecpki::pkcs12 {
namespace {

using der::Element;
using der::Reader;

// Both walks clear their table before reading anything, so a failed walk leaves every start
// pointer null rather than stale entries from an earlier file.
void clear(DerField* table, size_t n) {
    for (size_t i = 0; i < n; ++i) table[i] = DerField{0, nullptr};
}

// An entry spans the whole element, header included, and points into the caller's buffer without
// owning it. The buffer must therefore outlive the table, and the cast that drops const gives no
// licence to write through it.
DerField field(const Element& e) {
    return DerField{e.size(), const_cast<unsigned char*>(e.start)};
}

// Compares the size the outermost element claims with the size of the input. An outer element of
// 996 bytes in a 1000-byte buffer gives kSizeMismatch, although the walk itself succeeded.
Unpacked outcome(const Element& outer, ByteView data) {
    return outer.size() == data.size() ? Unpacked::kExact : Unpacked::kSizeMismatch;
}

// The reader over an entry's whole element; false for an empty entry.
bool entry_reader(const DerField& entry, Reader& r) {
    if (entry.start == nullptr) return false;
    r = Reader(entry.start, entry.start + entry.length);
    return true;
}

// The MacData iteration count RFC 7292 gives when the element is absent.
constexpr uint8_t kDefaultMacIterations[] = {0x02, 0x01, 0x01};

}  // namespace

Unpacked unpack_pfx(ByteView data, DerField table[4]) {
    clear(table, 4);
    Reader r(data);
    Element outer, version, type, safe, mac;
    // skip_header steps into an element, while next records a whole element and steps past it. The
    // AuthenticatedSafe is the last thing in its OCTET STRING, [0] and ContentInfo, so the element
    // after it is already the MacData. A step that fails stops the chain, which makes the MacData
    // mandatory here.
    const bool walked = r.skip_header(outer) && r.next(version) &&
                        r.skip_header() &&  // authSafe ContentInfo
                        r.next(type) &&
                        r.skip_header() &&  // [0]
                        r.skip_header() &&  // OCTET STRING
                        r.next(safe) && r.next(mac);
    if (!walked) return Unpacked::kFailed;
    // The table is filled only after the full walk, so callers see either all four entries or
    // none.
    table[0] = field(version);
    table[1] = field(type);
    table[2] = field(safe);
    table[3] = field(mac);
    return outcome(outer, data);
}

Unpacked unpack_auth_safe(ByteView data, DerField table[9]) {
    clear(table, 9);
    Reader r(data);
    Element outer, e[9], version;
    // Entries 0 to 3 come from the certificate half: its content type, the inner content type, the
    // encryption algorithm and the ciphertext. Entries 4 to 8 come from the key half: content
    // type, bag type, algorithm, ciphertext and attributes. The order of the steps is the order in
    // the file, so moving one shifts everything after it.
    bool walked = r.skip_header(outer) &&
                  r.skip_header() &&  // certificate ContentInfo
                  r.next(e[0]) &&
                  r.skip_header() &&  // [0]
                  r.skip_header() &&  // EncryptedData
                  // The version INTEGER is stepped over as one content byte.
                  r.peek_header(version) && r.skip(version.header + 1) &&
                  r.skip_header() &&  // EncryptedContentInfo
                  r.next(e[1]) && r.next(e[2]) && r.next(e[3]) &&
                  r.skip_header() &&  // key ContentInfo
                  r.next(e[4]);
    // [0], OCTET STRING, SafeContents, SafeBag
    for (int i = 0; walked && i < 4; ++i) walked = r.skip_header();
    // The ciphertext e[7] closes both EncryptedPrivateKeyInfo and [0], so the next element, e[8],
    // is the SafeBag's attribute SET. A key bag without attributes does not follow this nesting.
    walked = walked && r.next(e[5]) &&
             r.skip_header() &&  // [0]
             r.skip_header() &&  // EncryptedPrivateKeyInfo
             r.next(e[6]) && r.next(e[7]) && r.next(e[8]);
    if (!walked) return Unpacked::kFailed;
    for (int i = 0; i < 9; ++i) table[i] = field(e[i]);
    return outcome(outer, data);
}

// Finds one value inside a table entry by a fixed path from the entry's own header. The caller
// must pair the path with the right kind of entry: kAlgorithm, kSalt and kIterations fit an
// AlgorithmIdentifier, and the kMac paths fit a MacData. No tags are compared here.
bool value_element(const DerField& entry, Value which, Element& out) {
    Reader r;
    if (!entry_reader(entry, r)) return false;
    Element skipped;
    switch (which) {
        case Value::kEntry:
            return r.peek(out);
        case Value::kAlgorithm:
            return r.skip_header() && r.peek(out);
        case Value::kSalt:
            // The path is SEQUENCE { OID, SEQUENCE { salt, iterations } }: enter, step over the
            // OID, enter the parameters, and the salt is next. The iteration count lies one
            // element further.
            return r.skip_header() && r.next(skipped) && r.skip_header() && r.peek(out);
        case Value::kIterations:
            return r.skip_header() && r.next(skipped) && r.skip_header() && r.next(skipped) &&
                   r.peek(out);
        case Value::kMacAlgorithm:
            // The three headers are those of MacData, DigestInfo and the digest's
            // AlgorithmIdentifier, which leaves the reader at the OID.
            return r.skip_header() && r.skip_header() && r.skip_header() && r.peek(out);
        case Value::kMacValue:
            return r.skip_header() && r.skip_header() && r.next(skipped) && r.peek(out);
        case Value::kMacSalt:
            return r.skip_header() && r.next(skipped) && r.peek(out);
        case Value::kMacIterations: {
            Element mac;
            // The two elements stepped over are the DigestInfo and the salt; the count, when
            // present, follows them.
            if (!r.skip_header(mac) || !r.next(skipped) || !r.next(skipped)) return false;
            const uint8_t* content_end = mac.content() + mac.length;
            // The end is taken from the MacData's own length but held to the entry's end, so an
            // overlong length cannot move it past the bytes the reader covers.
            if (content_end > r.end()) content_end = r.end();
            if (r.pos() >= content_end) {
                // The default is reported as an ordinary INTEGER element, 02 01 01 with a two-byte
                // header and one content byte, so callers need no special case. It lies in static
                // storage, not in the caller's buffer.
                out.start = kDefaultMacIterations;
                out.header = 2;
                out.length = 1;
                return true;
            }
            return r.peek(out);
        }
    }
    return false;
}

namespace {

// A reader over the content of the bagAttributes SET of the entry.
bool attributes_reader(const DerField& entry, Reader& set) {
    Reader r;
    return entry_reader(entry, r) && r.enter(set);
}

}  // namespace

bool attribute_count(const DerField& entry, uint32_t& count) {
    Reader set;
    if (!attributes_reader(entry, set)) return false;
    uint32_t n = 0;
    // n grows only after an element was read, so an empty SET counts as 0. A malformed element
    // fails the whole count and leaves the caller's variable untouched.
    for (Element e; !set.at_end(); ++n)
        if (!set.next(e)) return false;
    count = n;
    return true;
}

// The index starts at 0: index 2 steps over two attributes and enters the third. Only the first
// element of the attribute's value SET is returned. On failure type may already have been set, so
// neither output should be used then.
bool attribute(const DerField& entry, uint32_t index, Element& type, Element& value) {
    Reader set, attr, values;
    if (!attributes_reader(entry, set)) return false;
    for (Element e; index > 0; --index)
        if (!set.next(e)) return false;
    return set.enter(attr) && attr.next(type) && attr.enter(values) && values.peek(value);
}

}  // namespace ecpki::pkcs12

using namespace ecpki::pkcs12;
using ecpki::der::Element;

namespace {

// Reports the element when its content fits the `room` the getter's
// declaration promises; a larger one is refused with nothing written.
uint32_t get_value(const DerField* table, int entry, Value which, uint32_t room, unsigned char* out, uint32_t* len,
                   unsigned char* tag) {
    Element e;
    if (table == nullptr || !value_element(table[entry], which, e) || e.length > room) return 0;
    ecpki::der::report(e, out, len, tag);
    return 1;
}

// Copies header and content together. It checks neither room nor null, so it must follow a
// successful walk and the caller's size checks.
void copy_whole(const DerField& f, unsigned char* out, uint32_t* len) {
    std::memcpy(out, f.start, f.length);
    *len = f.length;
}

// These codes are nonzero, as success is, so a caller must compare the result with 1 rather than
// test it for truth.
constexpr uint32_t kNoAttributes = 0x11000006;
constexpr uint32_t kNoLocalKeyId = 0x11000007;
constexpr uint32_t kNoFriendlyName = 0x11000008;

// The first (type) or value element of the attribute at `index`, after
// counting that there are enough attributes.
uint32_t get_attribute_part(const DerField* table, uint32_t index, bool want_value, uint32_t room,
                            uint32_t too_few, unsigned char* out, uint32_t* len, unsigned char* tag) {
    if (table == nullptr) return 0;
    uint32_t count = 0;
    // A missing attribute entry skips the count and leaves it at 0, so it is answered with
    // too_few, while a SET that cannot be read gives 0.
    if (table[8].start != nullptr && !attribute_count(table[8], count)) return 0;
    // With one attribute present, index 0 passes and index 1 gives too_few.
    if (count <= index) return too_few;
    Element type, value;
    if (!attribute(table[8], index, type, value)) return 0;
    const Element& part = want_value ? value : type;
    if (part.length > room) return 0;
    ecpki::der::report(part, out, len, tag);
    return 1;
}

}  // namespace

extern "C" ECPKI_API uint32_t UnPack_P12(const unsigned char* buffer, uint32_t length,
                                         unsigned char* version, uint32_t* version_len,
                                         unsigned char* type, uint32_t* type_len, unsigned char* safe,
                                         uint32_t* safe_len, unsigned char* mac, uint32_t* mac_len,
                                         PfxFields table) {
    if (table == nullptr) return 0;
    if (buffer == nullptr || version == nullptr || version_len == nullptr || type == nullptr ||
        type_len == nullptr || safe == nullptr || safe_len == nullptr || mac == nullptr ||
        mac_len == nullptr) {
        // A refused call also empties the table, so the getters cannot go on reading an earlier
        // file through it.
        End_P12(table);
        return 0;
    }
    const Unpacked result = unpack_pfx({buffer, length}, table);
    if (result == Unpacked::kFailed) return 0;
    // All four sizes are checked before the first copy, so a refusal here leaves the output
    // buffers unwritten.
    if (table[0].length > kVersionCopy || table[1].length > kTypeCopy || table[2].length > kSafeCopy ||
        table[3].length > kMacCopy) {
        End_P12(table);
        return 0;
    }
    copy_whole(table[0], version, version_len);
    copy_whole(table[1], type, type_len);
    copy_whole(table[2], safe, safe_len);
    copy_whole(table[3], mac, mac_len);
    // On a size mismatch the copies are made and the table stays filled, though the result is 0.
    return result == Unpacked::kExact ? 1 : 0;
}

extern "C" ECPKI_API void End_P12(PfxFields table) {
    // PfxFields is an array type, so its sizeof covers all the entries; sizeof table would be only
    // a pointer's size, since the parameter decays.
    if (table != nullptr) std::memset(table, 0, sizeof(PfxFields));
}

extern "C" ECPKI_API uint32_t UnPack_AUTH_SAFE_BAG(const unsigned char* buffer, uint32_t length,
                                                   AuthSafeFields table) {
    if (table == nullptr) return 0;
    if (buffer == nullptr) {
        End_AUTH_SAFE_BAG(table);
        return 0;
    }
    return unpack_auth_safe({buffer, length}, table) == Unpacked::kExact ? 1 : 0;
}

extern "C" ECPKI_API void End_AUTH_SAFE_BAG(AuthSafeFields table) {
    if (table != nullptr) std::memset(table, 0, sizeof(AuthSafeFields));
}

#define ECPKI_P12_VALUE_GETTER(name, entry, which, room)                                         \
    extern "C" ECPKI_API uint32_t name(const DerField* table, unsigned char* out, uint32_t* len, \
                                       unsigned char* tag) {                                     \
        return get_value(table, entry, Value::which, room, out, len, tag);                       \
    }

// The entry numbers belong to two different tables. GetVersion_P12 reads entry 0 of the PFX table,
// but GetP7EnDataID_P12 reads entry 0 of the AuthenticatedSafe table. Both arrive as a plain
// DerField pointer, so the caller must pass the right one.
ECPKI_P12_VALUE_GETTER(GetVersion_P12, 0, kEntry, kVersionRoom)
ECPKI_P12_VALUE_GETTER(GetP7DataID_P12, 1, kEntry, kOidRoom)
ECPKI_P12_VALUE_GETTER(GetP7EnDataID_P12, 0, kEntry, kOidRoom)
ECPKI_P12_VALUE_GETTER(GetP7DataID_1_P12, 1, kEntry, kOidRoom)
ECPKI_P12_VALUE_GETTER(GetRc2Alg_P12, 2, kAlgorithm, kOidRoom)
ECPKI_P12_VALUE_GETTER(GetRc2Salt_P12, 2, kSalt, kSaltRoom)
ECPKI_P12_VALUE_GETTER(GetRc2Iter_P12, 2, kIterations, kIterationsRoom)
ECPKI_P12_VALUE_GETTER(GetCertData_P12, 3, kEntry, kCertCipherRoom)
ECPKI_P12_VALUE_GETTER(GetP7DataID_2_P12, 4, kEntry, kOidRoom)
ECPKI_P12_VALUE_GETTER(Get8ShroudedKeyBagID_P12, 5, kEntry, kOidRoom)
ECPKI_P12_VALUE_GETTER(Get3DesAlg_P12, 6, kAlgorithm, kOidRoom)
ECPKI_P12_VALUE_GETTER(Get3DesSalt_P12, 6, kSalt, kSaltRoom)
ECPKI_P12_VALUE_GETTER(Get3DesIter_P12, 6, kIterations, kIterationsRoom)
ECPKI_P12_VALUE_GETTER(GetPrikeyData_P12, 7, kEntry, kKeyCipherRoom)
ECPKI_P12_VALUE_GETTER(GetMacAlg_P12, 3, kMacAlgorithm, kOidRoom)
ECPKI_P12_VALUE_GETTER(GetMacValue_P12, 3, kMacValue, kMacValueRoom)
ECPKI_P12_VALUE_GETTER(GetMacSalt_P12, 3, kMacSalt, kSaltRoom)
ECPKI_P12_VALUE_GETTER(GetMacIter_P12, 3, kMacIterations, kIterationsRoom)

#undef ECPKI_P12_VALUE_GETTER

extern "C" ECPKI_API uint32_t Get_Attr_Count_P12(const DerField* table, uint32_t* count) {
    if (table == nullptr) return 0;
    if (table[8].start == nullptr) return kNoAttributes;
    uint32_t n = 0;
    if (!attribute_count(table[8], n)) return 0;
    if (count != nullptr) *count = n;
    return 1;
}

extern "C" ECPKI_API uint32_t GetName_Attr_TypeAndValue_P12(const DerField* table, uint32_t index,
                                                            unsigned char* type, uint32_t* type_len,
                                                            unsigned char* type_tag, unsigned char* value,
                                                            uint32_t* value_len, unsigned char* value_tag) {
    Element t, v;
    // Both lengths are checked before either part is reported, so the caller never gets a type
    // without its value. An index past the last attribute gives plain 0 here, not one of the
    // special codes.
    if (table == nullptr || !attribute(table[8], index, t, v) || t.length > kOidRoom ||
        v.length > kAttributeValueRoom)
        return 0;
    ecpki::der::report(t, type, type_len, type_tag);
    ecpki::der::report(v, value, value_len, value_tag);
    return 1;
}

extern "C" ECPKI_API uint32_t GetLocalKeyID_P12(const DerField* table, unsigned char* out, uint32_t* len,
                                                unsigned char* tag) {
    // The local key ID is taken to be the first attribute and the friendly name the second. The
    // choice is by position alone; the attribute's OID is not compared.
    return get_attribute_part(table, 0, false, kOidRoom, kNoLocalKeyId, out, len, tag);
}
extern "C" ECPKI_API uint32_t GetLocalKeyData_P12(const DerField* table, unsigned char* out, uint32_t* len,
                                                  unsigned char* tag) {
    return get_attribute_part(table, 0, true, kLocalKeyIdRoom, kNoLocalKeyId, out, len, tag);
}
extern "C" ECPKI_API uint32_t GetFriendNameID_P12(const DerField* table, unsigned char* out, uint32_t* len,
                                                  unsigned char* tag) {
    return get_attribute_part(table, 1, false, kOidRoom, kNoFriendlyName, out, len, tag);
}
extern "C" ECPKI_API uint32_t GetFriendNameData_P12(const DerField* table, unsigned char* out,
                                                    uint32_t* len, unsigned char* tag) {
    return get_attribute_part(table, 1, true, kAttributeValueRoom, kNoFriendlyName, out, len, tag);
}
