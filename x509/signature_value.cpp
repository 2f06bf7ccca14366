// Decoding of a certificate's signature value into the raw r || s that the
// verification functions take, each integer at its curve's fixed width.
#include <cstring>

#include "x509/x509_read.h"

namespace ecpki::x509 {
namespace {

using der::Element;
using der::Reader;

// The fixed width an INTEGER of `length` content octets is brought to:
// the width itself, one octet short (a minimal encoding whose top octet was
// zero) or one octet long (a sign octet). 0 for none.
uint32_t width_for(uint32_t length) {
    static constexpr uint32_t widths[] = {24, 28, 32, 48, 65};
    for (uint32_t w : widths)
        if (length + 1 >= w && length <= w + 1) return w;
    return 0;
}

// Writes the integer at its width into out; false when it has none.
bool normalize(const Element& integer, std::span<uint8_t> out, uint32_t& written) {
    const uint32_t w = width_for(integer.length);
    if (w == 0 || w > out.size()) return false;
    const uint8_t* content = integer.content();
    if (integer.length == w + 1) {
        if (content[0] != 0x00) return false;
        std::memcpy(out.data(), content + 1, w);
    } else if (integer.length == w) {
        std::memcpy(out.data(), content, w);
    } else {
        out[0] = 0x00;
        std::memcpy(out.data() + 1, content, integer.length);
    }
    written = w;
    return true;
}

}  // namespace

bool decode_signature_value(const DerField* table, std::span<uint8_t, kMaxRawSignature> out, uint32_t& length) {
    if (table == nullptr || is_empty(table[kSignatureValue])) return false;
    Reader field(bytes_of(table[kSignatureValue])), bits, sequence;
    Element r, s;
    uint8_t pad_bits = 0;
    if (!field.enter(bits) || !bits.byte(pad_bits) || !bits.enter(sequence)) return false;
    if (!sequence.next(r) || !sequence.next(s)) return false;
    // Decode into a work area first so that a refused s leaves out untouched.
    uint8_t work[kMaxRawSignature];
    uint32_t r_width = 0, s_width = 0;
    if (!normalize(r, {work, 65}, r_width)) return false;
    if (!normalize(s, {work + r_width, 65}, s_width)) return false;
    std::memcpy(out.data(), work, r_width + s_width);
    length = r_width + s_width;
    return true;
}

}  // namespace ecpki::x509

extern "C" ECPKI_API int GetsignatureValue_X509(const X509Fields table, unsigned char* out, uint32_t* length,
                                                unsigned char* tag) {
    using namespace ecpki::x509;
    if (out == nullptr || length == nullptr || tag == nullptr) return 0;
    uint32_t produced = 0;
    if (!decode_signature_value(table, std::span<uint8_t, kMaxRawSignature>(out, kMaxRawSignature), produced))
        return 0;
    *tag = *table[kSignatureValue].start;
    *length = produced;
    return 1;
}
