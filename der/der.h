// SPDX-License-Identifier: Apache-2.0
// Internal DER writers over spans, for the encoders of other folders. Each
// has the semantics of its exported counterpart: a null cursor (or one
// holding null) only sizes; otherwise the element is written at *cursor and
// *cursor advanced by exactly the returned size.
#pragma once

#include <cstdint>
#include <span>

namespace ecpki::der {

// Universal tag codes the library uses.
enum Tag : int32_t {
    kInteger = 2,
    kBitString = 3,
    kOctetString = 4,
    kNull = 5,
    kOid = 6,
    kUtf8String = 12,
    kSequence = 16,
    kSet = 17,
    kPrintableString = 19,
    kT61String = 20,
    kIa5String = 22,
    kUtcTime = 23,
    kGeneralizedTime = 24,
    kBmpString = 30,
};

// Der_Obj_Len: size of a whole element with `length` content octets.
int32_t element_size(int32_t length, int32_t tag, int32_t constructed);
// Der_Put_Len and Der_Put_Obj.
void put_length(uint8_t** cursor, uint32_t length);
void put_header(uint8_t** cursor, int32_t length, int32_t tag, int32_t constructed, int32_t cls);
// Der_Bytes for every tag but 3; constructed exactly for tags 16 and 17.
int32_t put_element(std::span<const uint8_t> content, int32_t cls, int32_t tag, uint8_t** cursor);
// Der_Obj, Der_Alg, Der_Bit_String, Der_Integer.
int32_t put_oid(std::span<const uint8_t> oid, uint8_t** cursor);
int32_t put_explicit_oid(std::span<const uint8_t> oid, uint8_t** cursor);
int32_t put_bit_string(std::span<const uint8_t> bytes, uint8_t** cursor);
int32_t put_integer(std::span<const uint8_t> magnitude, uint8_t** cursor);

}  // namespace ecpki::der

namespace ecpki::der {

// True when `elements` is a run of elements in the forms the library reads
// (single-octet tags, definite lengths of at most two octets) that fills it
// exactly, and the content of every constructed element is such a run too,
// nested at most `max_depth` levels. Primitive contents are not looked into.
bool well_formed(std::span<const uint8_t> elements, unsigned max_depth = 16);

}  // namespace ecpki::der
