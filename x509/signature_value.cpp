// SPDX-License-Identifier: Apache-2.0
// Decoding of a certificate's signature value into the raw r || s that the
// verification functions take, each integer at its curve's fixed width.
#include <cstring>

#include "der/oid.h"
#include "x509/build.h"
#include "x509/x509_read.h"

namespace ecpki::x509 {
namespace {

using der::Element;
using der::Reader;

// Under another signer's algorithm, the fixed width an INTEGER of `length`
// content octets is brought to: the width itself, one octet short (a
// minimal encoding whose top octet was zero) or one octet long (a sign
// octet). 0 for none.
uint32_t width_for(uint32_t length) {
    static constexpr uint32_t widths[] = {24, 28, 32, 48, 65};
    for (uint32_t w : widths)
        if (length + 1 >= w && length <= w + 1) return w;
    return 0;
}

// Writes the integer at width w into out: any length up to w is padded
// with zeros in front (minimal DER drops leading zero octets), and w + 1
// octets must begin with a sign octet, which goes. False when it does not
// fit.
bool normalize(const Element& integer, uint32_t w, std::span<uint8_t> out) {
    const uint8_t* content = integer.content();
    uint32_t n = integer.length;
    if (n == w + 1 && content[0] == 0x00) {
        ++content;
        --n;
    }
    if (w == 0 || n == 0 || n > w || w > out.size()) return false;
    std::memset(out.data(), 0, w - n);
    std::memcpy(out.data() + (w - n), content, n);
    return true;
}

// The width of both integers under the library's own signature algorithms,
// which fixes it whatever the integers' lengths; 0 for another algorithm.
uint32_t width_of_algorithm(const DerField* table) {
    Element oid;
    if (find_item(table, CertItem::SignatureAlgorithmOid, oid) != 1) return 0;
    const auto names = [&oid](std::span<const uint8_t> algorithm) {
        const std::span<const uint8_t> id = algorithm.first(algorithm.size() - 2);  // without the NULL
        return oid.size() == id.size() && std::memcmp(oid.start, id.data(), id.size()) == 0;
    };
    if (names(der::oid::sm2_signature_algorithm)) return 32;
    if (names(der::oid::ecc192_signature_algorithm)) return 24;
    return 0;
}

}  // namespace

bool decode_signature_value(const DerField* table, std::span<uint8_t, kMaxRawSignature> out, uint32_t& length) {
    return table != nullptr && decode_signature_value_at(table, width_of_algorithm(table), out, length);
}

bool decode_signature_value_at(const DerField* table, uint32_t w, std::span<uint8_t, kMaxRawSignature> out,
                               uint32_t& length) {
    if (table == nullptr || is_empty(table[kSignatureValue])) return false;
    Reader field(bytes_of(table[kSignatureValue])), bits, sequence;
    Element r, s;
    uint8_t pad_bits = 0;
    if (!field.enter(bits) || !bits.byte(pad_bits) || !bits.enter(sequence)) return false;
    if (!sequence.next(r) || !sequence.next(s)) return false;
    // Decode into a work area first so that a refused s leaves out untouched.
    uint8_t work[kMaxRawSignature];
    const uint32_t r_width = w != 0 ? w : width_for(r.length), s_width = w != 0 ? w : width_for(s.length);
    if (!normalize(r, r_width, {work, 65})) return false;
    if (!normalize(s, s_width, {work + r_width, 65})) return false;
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
