// SPDX-License-Identifier: Apache-2.0
// DER tree for tests.
#include "der_tree.h"

#include <functional>
#include <stdexcept>

namespace ecpki::test {
namespace {

// Parses DER into a DerNode tree, encodes a tree again and derives damaged encodings from a valid
// one. read_header is the shared gate: parse_at and length_octets both go through it, so both
// treat the tag as one octet, take only short, 0x81 and 0x82 lengths, and throw when an element
// would pass the end of its parent. encode_at and count_nodes visit nodes in the same pre-order,
// which lets hostile_length_variants pick each element by its number.
size_t read_header(const Bytes& d, size_t pos, size_t end, size_t& length, size_t& length_count) {
    if (pos + 2 > end) throw std::runtime_error("truncated DER");
    const uint8_t first = d[pos + 1];
    if (first < 0x80) {
        length = first;
        length_count = 1;
    } else if (first == 0x81 || first == 0x82) {
        // The count includes the leading octet: 0x82 gives 1 + 2 = 3, and 82 01 C4 reads as 0x01C4
        // = 452.
        length_count = 1 + (first & 0x7F);
        if (pos + 1 + length_count > end) throw std::runtime_error("truncated DER length");
        length = 0;
        for (size_t i = 1; i < length_count; ++i) length = length << 8 | d[pos + 1 + i];
    } else {
        throw std::runtime_error("unsupported DER length form");
    }
    if (pos + 1 + length_count + length > end) throw std::runtime_error("DER element overruns its parent");
    return pos + 1 + length_count;
}

// Reads the element at pos and leaves pos just after it, ready for the next sibling. Children are
// bounded by this element's content end, not by the whole buffer, so a child cannot reach past its
// parent.
DerNode parse_at(const Bytes& d, size_t& pos, size_t end) {
    size_t length = 0, count = 0;
    DerNode n;
    const size_t content = read_header(d, pos, end, length, count);
    n.tag = d[pos];
    if (n.constructed()) {
        size_t p = content;
        while (p < content + length) n.children.push_back(parse_at(d, p, content + length));
    } else {
        n.content.assign(d.begin() + static_cast<long>(content), d.begin() + static_cast<long>(content + length));
    }
    pos = content + length;
    return n;
}

// Minimal picks the shortest form: 121 becomes 79, 200 becomes 81 C8 and 452 becomes 82 01 C4. It
// has no form above two value octets, so a body must stay below 65536 bytes.
void put_length(Bytes& out, size_t length, LengthForm form) {
    // Used whatever the size, so 5 becomes 83 00 00 05, a form that read_header refuses.
    if (form == LengthForm::ThreeOctets) {
        out.insert(out.end(), {0x83, static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length)});
    } else if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
    } else if (length < 0x100) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(length)});
    } else {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    }
}

void encode_at(const DerNode& n, size_t& index, size_t special, LengthForm form, Bytes& out) {
    // The number is taken before the children are visited, and index is shared by the whole
    // recursion; together they give the pre-order numbering.
    const LengthForm mine = index++ == special ? form : LengthForm::Minimal;
    Bytes body;
    if (n.constructed()) {
        // Children are encoded first because this element's length depends on their final size,
        // including any longer form used inside.
        for (const auto& c : n.children) encode_at(c, index, special, form, body);
    } else {
        body = n.content;
    }
    out.push_back(n.tag);
    // The indefinite form has no length value; two zero octets mark the end of the content
    // instead. It is written for primitive elements too.
    if (mine == LengthForm::Indefinite) {
        out.push_back(0x80);
        out.insert(out.end(), body.begin(), body.end());
        out.insert(out.end(), {0x00, 0x00});
    } else {
        put_length(out, body.size(), mine);
        out.insert(out.end(), body.begin(), body.end());
    }
}

void count_nodes(const DerNode& n, size_t& count) {
    ++count;
    for (const auto& c : n.children) count_nodes(c, count);
}

}  // namespace

DerNode der_prim(uint8_t tag, Bytes content) {
    DerNode n;
    n.tag = tag;
    n.content = std::move(content);
    return n;
}

DerNode der_cons(uint8_t tag, std::vector<DerNode> children) {
    DerNode n;
    n.tag = tag;
    n.children = std::move(children);
    return n;
}

DerNode parse_der(const Bytes& der) {
    size_t pos = 0;
    DerNode n = parse_at(der, pos, der.size());
    if (pos != der.size()) throw std::runtime_error("bytes after the DER element");
    return n;
}

bool parses_as_der(const Bytes& der) {
    try {
        parse_der(der);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// No node reaches the default number SIZE_MAX, so without a chosen element all lengths are
// minimal.
Bytes encode_der(const DerNode& node, size_t special, LengthForm form) {
    Bytes out;
    size_t index = 0;
    encode_at(node, index, special, form, out);
    return out;
}

std::vector<LengthOctets> length_octets(const Bytes& der) {
    std::vector<LengthOctets> found;
    std::function<void(size_t, size_t)> walk = [&](size_t pos, size_t end) {
        while (pos < end) {
            size_t length = 0, count = 0;
            const size_t content = read_header(der, pos, end, length, count);
            found.push_back({pos + 1, count});
            if (der[pos] & 0x20) walk(content, content + length);
            pos = content + length;
        }
    };
    walk(0, der.size());
    return found;
}

std::vector<Variant> hostile_length_variants(const Bytes& der) {
    std::vector<Variant> variants;
    for (const auto& l : length_octets(der)) {
        const std::string at = " at " + std::to_string(l.offset);
        // The length value as its octets hold it, and the largest the same
        // form can hold.
        size_t value = l.count == 1 ? der[l.offset] : 0;
        for (size_t i = 1; i < l.count; ++i) value = value << 8 | der[l.offset + i];
        // The largest value is 0x7F for the short form, 0xFF after 0x81 and 0xFFFF after 0x82.
        const size_t max = l.count == 1 ? 0x7F : (size_t{1} << (8 * (l.count - 1))) - 1;
        // Overwrites the value octets in a copy and leaves the 0x81 or 0x82 octet and the
        // enclosing lengths alone. For 453 in three octets, the shifts by 8 and 0 write 01 and C5.
        auto with_value = [&](size_t v) {
            Bytes d = der;
            if (l.count == 1) d[l.offset] = static_cast<uint8_t>(v);
            for (size_t i = 1; i < l.count; ++i) d[l.offset + i] = static_cast<uint8_t>(v >> (8 * (l.count - 1 - i)));
            return d;
        };
        // A length already at its maximum cannot grow within its form: 0x7F + 1 would be 0x80, the
        // indefinite marker.
        if (value < max) {
            variants.push_back({"length raised by one" + at, with_value(value + 1)});
            variants.push_back({"length set to its maximum" + at, with_value(max)});
        }
    }
    // These variants are encoded from the tree, so the enclosing lengths are computed anew to fit
    // the longer element.
    const DerNode tree = parse_der(der);
    size_t nodes = 0;
    count_nodes(tree, nodes);
    for (size_t i = 0; i < nodes; ++i) {
        variants.push_back({"indefinite length, element " + std::to_string(i), encode_der(tree, i, LengthForm::Indefinite)});
        variants.push_back({"three-octet length, element " + std::to_string(i), encode_der(tree, i, LengthForm::ThreeOctets)});
    }
    return variants;
}

}  // namespace ecpki::test
