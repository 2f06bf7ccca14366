// SPDX-License-Identifier: Apache-2.0
// A DER tree for tests, independent of the library: parse a structure, edit
// it, encode it again (optionally with one element in another length form),
// and list every element header for hostile-input tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_util.h"

namespace ecpki::test {

struct DerNode {
    uint8_t tag = 0;
    Bytes content;                  // primitive elements
    std::vector<DerNode> children;  // constructed elements

    bool constructed() const { return (tag & 0x20) != 0; }
    DerNode& operator[](size_t i) { return children.at(i); }
};

DerNode der_prim(uint8_t tag, Bytes content);
DerNode der_cons(uint8_t tag, std::vector<DerNode> children);

// Parses one element filling all of `der`; constructed elements are
// descended into. Throws on malformed input.
DerNode parse_der(const Bytes& der);

// True when parse_der accepts `der`.
bool parses_as_der(const Bytes& der);

// Length forms for re-encoding one element (by pre-order number).
enum class LengthForm { Minimal, Indefinite, ThreeOctets };
Bytes encode_der(const DerNode& node, size_t special = SIZE_MAX, LengthForm form = LengthForm::Minimal);

// Where one element's length octets sit in an encoding.
struct LengthOctets {
    size_t offset;  // first length octet
    size_t count;   // number of length octets (1 to 3)
};
// Every element of `der` in pre-order, descending into constructed ones.
std::vector<LengthOctets> length_octets(const Bytes& der);

// The hostile variants of a valid encoding that every reader must refuse:
// each length raised by one and set to its maximum (same form), each element
// in the indefinite and in the three-octet length form.
struct Variant {
    std::string what;
    Bytes der;
};
std::vector<Variant> hostile_length_variants(const Bytes& der);

}  // namespace ecpki::test
