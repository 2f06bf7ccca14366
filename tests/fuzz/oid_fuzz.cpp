// SPDX-License-Identifier: Apache-2.0
// Object identifiers both ways: the input as dotted text (Oid_To_Asn1 and
// Creat_Exten_Obj) and as content octets (ChangeIdentifyToString_X509). An
// identifier the encoder accepts must decode to the arcs of its text.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ecpki.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::Area;
using ecpki::fuzz::expect;

constexpr size_t kArcRoom = 10;

// Decodes content octets into a guarded 10-arc area; false when refused.
bool decode(const unsigned char* oid, int32_t count, std::vector<uint32_t>& arcs) {
    Area out("ChangeIdentifyToString_X509 arcs", kArcRoom * sizeof(uint32_t));
    uint32_t n = 0;
    const int r = ChangeIdentifyToString_X509(oid, count, reinterpret_cast<uint32_t*>(out.data()), &n);
    out.check();
    if (r != 1) {
        expect(r == 0 && out.untouched(), "ChangeIdentifyToString_X509 refused and wrote");
        return false;
    }
    expect(n >= 2 && n <= kArcRoom, "ChangeIdentifyToString_X509 arc count");
    arcs.resize(n);
    std::memcpy(arcs.data(), out.data(), n * sizeof(uint32_t));
    return true;
}

// The numbers of a dotted text the encoder accepted (digits and dots only).
std::vector<uint32_t> text_arcs(const std::string& text) {
    std::vector<uint32_t> arcs;
    for (size_t at = 0; at <= text.size();) {
        size_t dot = text.find('.', at);
        if (dot == std::string::npos) dot = text.size();
        arcs.push_back(static_cast<uint32_t>(std::strtoul(text.substr(at, dot - at).c_str(), nullptr, 10)));
        at = dot + 1;
    }
    return arcs;
}

void encode(const std::string& text) {
    constexpr int kCapacity = 130;  // an element with one length octet fits
    Area out("Oid_To_Asn1", kCapacity);
    const int r = Oid_To_Asn1(text.c_str(), kCapacity, out.data());
    out.check();
    // -3: more than the one length octet can carry.
    expect(r == 0 || r == -2 || r == -3, "Oid_To_Asn1 result");
    if (r != 0) {
        expect(out.data()[0] == 0, "Oid_To_Asn1 refused and left out[0] set");
        return;
    }
    const unsigned char* element = out.data();
    const int size = element[1] + 2;
    expect(element[0] == 0x06 && element[1] < 0x80 && size <= kCapacity, "Oid_To_Asn1 element");

    // One byte less room must be refused, writing within that room only.
    Area tight("Oid_To_Asn1 tight", static_cast<size_t>(size - 1));
    if (size - 1 > 2) {
        expect(Oid_To_Asn1(text.c_str(), size - 1, tight.data()) == -3, "Oid_To_Asn1 wrote past its capacity");
        expect(tight.data()[0] == 0, "Oid_To_Asn1 left out[0] set when it did not fit");
    }
    tight.check();

    const std::vector<uint32_t> want = text_arcs(text);
    std::vector<uint32_t> got;
    if (want.size() <= kArcRoom) {
        expect(decode(element + 2, element[1], got), "an encoded identifier does not decode");
        expect(got == want, "an identifier's arcs changed between text and DER");
    }

    Area obj("Creat_Exten_Obj", sizeof(ExtenObj));
    ExtenObj* extension = reinterpret_cast<ExtenObj*>(obj.data());
    // Its area holds 100 bytes of element: larger identifiers are refused.
    const bool fits = size <= static_cast<int>(sizeof extension->oid);
    expect(Creat_Exten_Obj(extension, text.c_str(), 7) == (fits ? 1 : -1),
           "Creat_Exten_Obj disagrees with Oid_To_Asn1");
    if (fits)
        expect(extension->oid_len == static_cast<uint32_t>(size) &&
                   std::memcmp(extension->oid, element, static_cast<size_t>(size)) == 0,
               "Creat_Exten_Obj stored another identifier");
    else
        expect(extension->oid_len == 0, "Creat_Exten_Obj refused and kept a length");
}

}  // namespace

ECPKI_FUZZ_TARGET(oid) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    ecpki::fuzz::Input input(data, size);
    std::vector<uint32_t> arcs;
    decode(input.data(), static_cast<int32_t>(size), arcs);

    // The text ends at the first zero byte, as a C string would.
    const std::string text(reinterpret_cast<const char*>(input.data()),
                           strnlen(reinterpret_cast<const char*>(input.data()), size));
    encode(text);
    Area obj("Creat_Exten_Obj", sizeof(ExtenObj));
    const int r = Creat_Exten_Obj(reinterpret_cast<ExtenObj*>(obj.data()), text.c_str(), 7);
    expect(r == 1 || r == -1, "Creat_Exten_Obj result");
    return 0;
}
