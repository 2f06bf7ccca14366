// SPDX-License-Identifier: Apache-2.0
// Base64 both ways with outputs of exactly the size the size query gives:
// the input decoded as text, and encoded as bytes. Decoding what was encoded
// must give the bytes back; a capacity one short must be refused unwritten.
#include <cstring>

#include "ecpki.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::Area;
using ecpki::fuzz::expect;

// Decodes `text` into an area of exactly the needed size; returns the bytes.
ecpki::fuzz::Bytes decode(const char* text, int32_t length) {
    int32_t need = -1;
    expect(DecodeBase64(text, length, nullptr, &need) == 0 && need >= 0, "DecodeBase64 size query");
    if (need > 0) {
        Area short_area("DecodeBase64 short", static_cast<size_t>(need - 1));
        int32_t capacity = need - 1;
        expect(DecodeBase64(text, length, short_area.data(), &capacity) == -1, "DecodeBase64 overran its capacity");
        expect(short_area.untouched(), "DecodeBase64 refused and wrote");
    }
    Area out("DecodeBase64", static_cast<size_t>(need));
    int32_t capacity = need;
    expect(DecodeBase64(text, length, out.data(), &capacity) == need && capacity == need, "DecodeBase64 result");
    out.check();
    return ecpki::fuzz::Bytes(out.data(), out.data() + need);
}

// Encodes `bytes`, checks the text is all alphabet and padding, and decodes
// it back to the same bytes.
void round_trip(const unsigned char* bytes, int32_t length) {
    int32_t need = -1;
    expect(EncodeBase64(bytes, length, nullptr, &need) == 0 && need >= 0, "EncodeBase64 size query");
    if (need > 0) {
        Area short_area("EncodeBase64 short", static_cast<size_t>(need - 1));
        int32_t capacity = need - 1;
        expect(EncodeBase64(bytes, length, short_area.text(), &capacity) == -1, "EncodeBase64 overran its capacity");
        expect(short_area.untouched(), "EncodeBase64 refused and wrote");
    }
    Area text("EncodeBase64", static_cast<size_t>(need));
    int32_t capacity = need;
    expect(EncodeBase64(bytes, length, text.text(), &capacity) == need && capacity == need, "EncodeBase64 result");
    text.check();
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    for (int32_t i = 0; i < need; ++i)
        expect(text.data()[i] != 0 && std::strchr(kAlphabet, text.data()[i]) != nullptr, "EncodeBase64 character");
    const ecpki::fuzz::Bytes back = decode(text.text(), need);
    expect(back.size() == static_cast<size_t>(length) && (length == 0 || std::memcmp(back.data(), bytes, back.size()) == 0),
           "Base64 round trip changed the bytes");
}

}  // namespace

ECPKI_FUZZ_TARGET(base64) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    ecpki::fuzz::Input input(data, size);
    const int32_t length = static_cast<int32_t>(size);
    const ecpki::fuzz::Bytes decoded = decode(reinterpret_cast<const char*>(input.data()), length);
    // Whatever decoding made, and the raw input, survive a round trip.
    round_trip(decoded.empty() ? input.data() : decoded.data(), static_cast<int32_t>(decoded.size()));
    round_trip(input.data(), length);
    return 0;
}
