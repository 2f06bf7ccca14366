// SPDX-License-Identifier: Apache-2.0
// DER writers: identifier and length octets and whole primitive elements,
// each usable in a sizing pass (no cursor) and a writing pass.
#include <cstdint>
#include <cstring>

#include "der/der.h"
#include "ecpki.h"

namespace ecpki::der {
namespace {

// Number of octets needed for v in base 2^bits.
uint32_t groups(uint32_t v, unsigned bits) {
    // The loop body runs before the test, so zero still takes one octet. With bits = 8, 300 gives
    // 2; with bits = 7, 200 also gives 2.
    uint32_t n = 0;
    do {
        ++n;
        v >>= bits;
    } while (v != 0);
    return n;
}

// Both conditions count: constructed == 2 with a nonzero length still gets an ordinary definite
// length.
bool indefinite(int32_t length, int32_t constructed) { return constructed == 2 && length == 0; }

// Up to 0x7F the length is its own single octet. Beyond that a count octet comes first, so 0x80
// takes 2 octets and 300 takes 3.
uint32_t length_octets(uint32_t length) { return length < 0x80 ? 1 : 1 + groups(length, 8); }

// Identifier octets that put_header writes for a tag code.
uint32_t identifier_octets(int32_t tag) {
    // These cases must stay in step with the branches of put_header, or the sizing pass and the
    // writing pass disagree.
    if (tag <= 30 || tag == 128 || tag == 129 || tag == 131 || tag == 160) return 1;
    return 1 + groups(static_cast<uint32_t>(tag), 7);
}

// The size of what put_header writes followed by `length` content octets.
uint32_t written_size(int32_t length, int32_t tag, int32_t constructed) {
    const uint32_t len = static_cast<uint32_t>(length);
    // Counts the identifier and the single 0x80 octet, which is all put_header emits for this
    // form.
    if (indefinite(length, constructed)) return identifier_octets(tag) + 1;
    return identifier_octets(tag) + length_octets(len) + len;
}

// Either a null cursor or a cursor holding null selects the sizing pass. A caller can thus ask for
// the size, allocate, and repeat the call with a real position.
bool writing(uint8_t** cursor) { return cursor != nullptr && *cursor != nullptr; }

// Advances the caller's cursor past the copy. There is no bound to check against, so the buffer
// must already have room for the size reported by the sizing pass.
void put(uint8_t** cursor, const uint8_t* bytes, uint32_t n) {
    // An empty span may carry a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n != 0) std::memcpy(*cursor, bytes, n);
    *cursor += n;
}

}  // namespace

void put_length(uint8_t** cursor, uint32_t length) {
    if (!writing(cursor)) return;
    uint8_t* p = *cursor;
    if (length < 0x80) {
        *p++ = static_cast<uint8_t>(length);
    } else {
        // Long form: 300 is written as 0x82 0x01 0x2C, the first octet carrying the count of those
        // that follow.
        const uint32_t n = groups(length, 8);
        *p++ = static_cast<uint8_t>(0x80 + n);
        // Runs i from n - 1 down to 0, which puts the most significant octet first.
        for (uint32_t i = n; i-- > 0;) *p++ = static_cast<uint8_t>(length >> (8 * i));
    }
    *cursor = p;
}

void put_header(uint8_t** cursor, int32_t length, int32_t tag, int32_t constructed, int32_t cls) {
    if (!writing(cursor)) return;
    // Any nonzero constructed value, 1 or 2, sets bit 0x20; only the top two bits of cls are used.
    const uint8_t flags = static_cast<uint8_t>((constructed != 0 ? 0x20 : 0) | (cls & 0xC0));
    uint8_t* p = *cursor;
    if (tag <= 30) {
        *p++ = static_cast<uint8_t>((tag & 0x1F) | flags);
    } else if (tag == 128 || tag == 129 || tag == 131) {
        *p++ = static_cast<uint8_t>((tag & 0xFF) | flags);
    } else if (tag == 160) {
        // The primitive [0] of an encrypted content: the constructed bit is
        // set only when the caller asks for a primitive element.
        *p++ = static_cast<uint8_t>(0x80 | (cls & 0x40) | (constructed == 0 ? 0x20 : 0));
    } else {
        *p++ = static_cast<uint8_t>(0x1F | flags);
        const uint32_t number = static_cast<uint32_t>(tag);
        // Seven bits per octet, highest group first, with 0x80 marking every octet but the last.
        // Tag 200 gives 0x81 0x48 after the leading octet.
        for (uint32_t i = groups(number, 7); i-- > 0;)
            *p++ = static_cast<uint8_t>(((number >> (7 * i)) & 0x7F) | (i != 0 ? 0x80 : 0));
    }
    *cursor = p;
    if (indefinite(length, constructed)) {
        *(*cursor)++ = 0x80;
    } else {
        put_length(cursor, static_cast<uint32_t>(length));
    }
}

int32_t element_size(int32_t length, int32_t tag, int32_t constructed) {
    uint32_t size = static_cast<uint32_t>(length) + 1;
    if (tag > 30) size += groups(static_cast<uint32_t>(tag), 7);
    // The length is 0 here, so a low tag gives 4: identifier, 0x80 and the two end-of-contents
    // octets. written_size leaves those last two out, because put_header does not write them.
    if (indefinite(length, constructed)) return static_cast<int32_t>(size + 3);
    size += length_octets(static_cast<uint32_t>(length));
    return static_cast<int32_t>(size);
}

int32_t put_element(std::span<const uint8_t> content, int32_t cls, int32_t tag, uint8_t** cursor) {
    const int32_t count = static_cast<int32_t>(content.size());
    // SEQUENCE (16) and SET (17) are always constructed in DER. The value is never 2, so an empty
    // sequence comes out as 0x30 0x00 and not in the indefinite form.
    const int32_t constructed = (tag == 16 || tag == 17) ? 1 : 0;
    const uint32_t size = written_size(count, tag, constructed);
    if (writing(cursor)) {
        put_header(cursor, count, tag, constructed, cls);
        put(cursor, content.data(), static_cast<uint32_t>(count));
    }
    // The same size is returned in both passes, whether or not anything was written.
    return static_cast<int32_t>(size);
}

int32_t put_oid(std::span<const uint8_t> oid, uint8_t** cursor) { return put_element(oid, 0, 6, cursor); }

int32_t put_explicit_oid(std::span<const uint8_t> oid, uint8_t** cursor) {
    // The outer header needs the inner element's full size before any octet is written, hence the
    // sizing call with no cursor. A three-byte OID makes inner 5, the output 0xA0 0x05 0x06 0x03
    // plus the OID, and the result 7.
    const int32_t inner = put_oid(oid, nullptr);
    if (writing(cursor)) {
        put_header(cursor, inner, 128, 1, 0);
        put_oid(oid, cursor);
    }
    return static_cast<int32_t>(written_size(inner, 128, 1));
}

int32_t put_bit_string(std::span<const uint8_t> bytes, uint8_t** cursor) {
    // The extra octet is the count of unused bits, written below as 0 because the input is whole
    // bytes. Four bytes give length 5, and empty input gives 0x03 0x01 0x00.
    const int32_t length = static_cast<int32_t>(bytes.size()) + 1;
    if (writing(cursor)) {
        put_header(cursor, length, 3, 0, 0);
        *(*cursor)++ = 0x00;
        put(cursor, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    return static_cast<int32_t>(written_size(length, 3, 0));
}

int32_t put_integer(std::span<const uint8_t> magnitude, uint8_t** cursor) {
    static constexpr uint8_t zero = 0;
    // An INTEGER needs at least one content octet, so an empty magnitude is encoded as zero: 0x02
    // 0x01 0x00. This also has to precede the read of magnitude[0].
    if (magnitude.empty()) magnitude = {&zero, 1};
    // INTEGER content is two's complement, so a set top bit would read as negative. The magnitude
    // 0x80 therefore becomes 0x02 0x02 0x00 0x80.
    const bool sign_octet = magnitude[0] >= 0x80;
    const int32_t length = static_cast<int32_t>(magnitude.size()) + (sign_octet ? 1 : 0);
    if (writing(cursor)) {
        put_header(cursor, length, 2, 0, 0);
        if (sign_octet) *(*cursor)++ = 0x00;
        put(cursor, magnitude.data(), static_cast<uint32_t>(magnitude.size()));
    }
    return static_cast<int32_t>(written_size(length, 2, 0));
}

}  // namespace ecpki::der

using namespace ecpki::der;

namespace {
// The most content an element writer takes: with the largest identifier
// (six octets for a high tag number, or Der_Alg's two headers), five length
// octets and a pad or sign octet, the element's size still fits the int32_t
// the writers return.
constexpr int32_t kMaxContent = INT32_MAX - 12;
// A null pointer is refused even when count is 0, so empty content still needs a non-null address.
// The writers report refusal as 0, which no real element can return since its header alone takes
// two octets.
bool refused(const unsigned char* data, int32_t count) {
    return data == nullptr || count < 0 || count > kMaxContent;
}
// Call only after refused has passed: a negative count would turn into a huge size_t.
std::span<const uint8_t> bytes_of(const unsigned char* data, int32_t count) {
    return {data, static_cast<size_t>(count)};
}
}  // namespace

extern "C" ECPKI_API int32_t Der_Obj_Len(int32_t length, int32_t tag, int32_t constructed) {
    return element_size(length, tag, constructed);
}

extern "C" ECPKI_API void Der_Put_Len(unsigned char** cursor, int32_t length) {
    put_length(cursor, static_cast<uint32_t>(length));
}

extern "C" ECPKI_API void Der_Put_Obj(unsigned char** cursor, int32_t length, int32_t tag, int32_t constructed,
                                      int32_t cls) {
    put_header(cursor, length, tag, constructed, cls);
}

extern "C" ECPKI_API int32_t Der_Obj(const unsigned char* oid, int32_t count, unsigned char** cursor) {
    if (refused(oid, count)) return 0;
    return put_oid(bytes_of(oid, count), cursor);
}

extern "C" ECPKI_API int32_t Der_Alg(const unsigned char* oid, int32_t count, unsigned char** cursor) {
    if (refused(oid, count)) return 0;
    return put_explicit_oid(bytes_of(oid, count), cursor);
}

extern "C" ECPKI_API int32_t Der_Bit_String(const unsigned char* bytes, int32_t count, unsigned char** cursor) {
    if (refused(bytes, count)) return 0;
    return put_bit_string(bytes_of(bytes, count), cursor);
}

extern "C" ECPKI_API int32_t Der_Bytes(const unsigned char* bytes, int32_t count, int32_t cls, int32_t tag,
                                       unsigned char** cursor) {
    if (refused(bytes, count)) return 0;
    // A BIT STRING needs its unused-bits octet, which put_element would not add. On this path cls
    // is ignored and the identifier is plain 0x03.
    if (tag == 3) return put_bit_string(bytes_of(bytes, count), cursor);
    return put_element(bytes_of(bytes, count), cls, tag, cursor);
}

extern "C" ECPKI_API int32_t Der_Integer(const unsigned char* bytes, int32_t count, unsigned char** cursor) {
    if (refused(bytes, count)) return 0;
    return put_integer(bytes_of(bytes, count), cursor);
}
