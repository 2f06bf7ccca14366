// SPDX-License-Identifier: Apache-2.0
// The PFX and AuthenticatedSafe splitters and every getter over their
// tables. The input is tried as a whole PFX (whose AuthenticatedSafe copy
// is then split too) and as a bare AuthenticatedSafe.
#include "ecpki.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::Area;
using ecpki::fuzz::expect;
using ecpki::fuzz::expect_inside;

using ValueGetter = uint32_t (*)(const DerField*, unsigned char*, uint32_t*, unsigned char*);

// Rooms as the header states them: the reader's own work areas.
struct Getter {
    const char* name;
    ValueGetter get;
    // Not handed to the getter, which takes no capacity. It sizes the guarded area instead, so a
    // getter that writes on past its room changes a guard byte and aborts under its own name.
    size_t room;
};
const Getter kPfxGetters[] = {
    {"GetVersion_P12", GetVersion_P12, 8},
    {"GetP7DataID_P12", GetP7DataID_P12, 32},
    {"GetMacAlg_P12", GetMacAlg_P12, 32},
    {"GetMacValue_P12", GetMacValue_P12, 64},
    {"GetMacSalt_P12", GetMacSalt_P12, 16},
    {"GetMacIter_P12", GetMacIter_P12, 12},
};
const Getter kSafeGetters[] = {
    {"GetP7EnDataID_P12", GetP7EnDataID_P12, 32},
    {"GetP7DataID_1_P12", GetP7DataID_1_P12, 32},
    {"GetRc2Alg_P12", GetRc2Alg_P12, 32},
    {"GetRc2Salt_P12", GetRc2Salt_P12, 16},
    {"GetRc2Iter_P12", GetRc2Iter_P12, 12},
    {"GetCertData_P12", GetCertData_P12, 3072},
    {"GetP7DataID_2_P12", GetP7DataID_2_P12, 32},
    {"Get8ShroudedKeyBagID_P12", Get8ShroudedKeyBagID_P12, 32},
    {"Get3DesAlg_P12", Get3DesAlg_P12, 32},
    {"Get3DesSalt_P12", Get3DesSalt_P12, 16},
    {"Get3DesIter_P12", Get3DesIter_P12, 12},
    {"GetPrikeyData_P12", GetPrikeyData_P12, 1024},
    {"GetLocalKeyID_P12", GetLocalKeyID_P12, 32},
    {"GetLocalKeyData_P12", GetLocalKeyData_P12, 64},
    {"GetFriendNameID_P12", GetFriendNameID_P12, 32},
    {"GetFriendNameData_P12", GetFriendNameData_P12, 256},
};
constexpr size_t kAttributeTypeRoom = 32;
constexpr size_t kAttributeValueRoom = 256;
// Larger than each of the rooms above, so a getter that reports success without setting its length
// fails check_length() as well.
constexpr uint32_t kUnsetLength = 0xDEADBEEF;
constexpr unsigned char kUnsetTag = 0xEE;

// A refusal writes nothing, not even the length or tag.
template <size_t N>
void value_getters(const DerField* table, const Getter (&getters)[N]) {
    // Each getter gets a fresh area, length and tag, so the check after a refusal speaks of that
    // one call.
    for (const Getter& g : getters) {
        Area out(g.name, g.room);
        uint32_t length = kUnsetLength;
        unsigned char tag = kUnsetTag;
        if (g.get(table, out.data(), &length, &tag) == 1)
            out.check_length(length);
        else
            expect(out.untouched() && length == kUnsetLength && tag == kUnsetTag,
                   "a PKCS#12 getter that refused wrote its outputs");
    }
}

void attributes(const DerField* table) {
    uint32_t count = 0;
    if (Get_Attr_Count_P12(table, &count) != 1) return;
    // The loop goes one past the last attribute on purpose: a count of 3 tries 0 to 3, and 3 must
    // be refused. The cap bounds the work for large counts: 100 tries 0 to 64, where 64 is below
    // the count and may be accepted or refused.
    const uint32_t last = count < 64 ? count : 64;
    for (uint32_t index = 0; index <= last; ++index) {
        Area type("attribute type", kAttributeTypeRoom), value("attribute value", kAttributeValueRoom);
        uint32_t type_len = kUnsetLength, value_len = kUnsetLength;
        unsigned char type_tag = kUnsetTag, value_tag = kUnsetTag;
        const uint32_t r = GetName_Attr_TypeAndValue_P12(table, index, type.data(), &type_len, &type_tag,
                                                         value.data(), &value_len, &value_tag);
        if (index == count && count <= 64) expect(r == 0, "an attribute index at the count was accepted");
        // A result of 1 covers type and value together. With another result none of the six
        // outputs may have changed, so a type copied before its value is refused aborts too.
        if (r == 1) {
            type.check_length(type_len);
            value.check_length(value_len);
        } else {
            expect(type.untouched() && value.untouched() && type_len == kUnsetLength && value_len == kUnsetLength &&
                       type_tag == kUnsetTag && value_tag == kUnsetTag,
                   "GetName_Attr_TypeAndValue_P12 refused and wrote");
        }
    }
}

// The getters run whatever the split made of the input, so they also meet the tables of malformed
// bytes. The fields point into `bytes`, which must stay alive until the table is done with.
void auth_safe(const unsigned char* bytes, uint32_t size) {
    AuthSafeFields table;
    UnPack_AUTH_SAFE_BAG(bytes, size, table);
    for (const DerField& f : table) expect_inside(f.start, f.length, bytes, size, "AuthSafeFields");
    value_getters(table, kSafeGetters);
    attributes(table);
    End_AUTH_SAFE_BAG(table);
}

void pfx(const unsigned char* bytes, uint32_t size) {
    Area version("UnPack_P12 version", 10), type("UnPack_P12 type", 32), safe("UnPack_P12 safe", 3072),
        mac("UnPack_P12 mac", 1024);
    uint32_t version_len = 0, type_len = 0, safe_len = 0, mac_len = 0;
    PfxFields table;
    UnPack_P12(bytes, size, version.data(), &version_len, type.data(), &type_len, safe.data(), &safe_len,
               mac.data(), &mac_len, table);
    // The guards are checked before the early return below, so an overrun shows on refused inputs
    // as well.
    version.check();
    type.check();
    safe.check();
    mac.check();
    for (const DerField& f : table) expect_inside(f.start, f.length, bytes, size, "PfxFields");
    // Without an AuthenticatedSafe only its copy must be untouched; the other three areas may have
    // been written, and their reported lengths are not checked.
    if (table[2].start == nullptr) {
        expect(safe.untouched(), "UnPack_P12 copied a safe it did not find");
        return;
    }
    version.check_length(version_len);
    type.check_length(type_len);
    mac.check_length(mac_len);
    safe.check_length(safe_len);
    value_getters(table, kPfxGetters);
    // The AuthenticatedSafe from the copy, as a caller would go on (in an
    // exact-size block, so a read past it is seen).
    ecpki::fuzz::Input copied(safe.data(), safe_len);
    // This second table points into `copied`, while the PFX table still points into the original
    // bytes.
    auth_safe(copied.data(), copied.size32());
    End_P12(table);
}

}  // namespace

ECPKI_FUZZ_TARGET(p12_tables) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    ecpki::fuzz::Input input(data, size);
    pfx(input.data(), input.size32());
    // Runs even when pfx() returned early, so the splitter sees inputs that have no PFX around
    // them.
    auth_safe(input.data(), input.size32());
    return 0;
}
