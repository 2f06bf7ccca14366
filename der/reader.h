// SPDX-License-Identifier: Apache-2.0
// Bounded reading of DER: a cursor over [begin, end) whose every step first
// checks what is left. Every walk over caller data in the library goes
// through it; a step that does not fit fails, and the walk with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace ecpki::der {

// An element header as the library reads it: one identifier octet and a
// definite length in one of the forms 0x00-0x7F, 0x81 nn, 0x82 nn nn.
struct Element {
    const uint8_t* start = nullptr;  // the identifier octet
    uint32_t header = 0;             // identifier and length octets
    uint32_t length = 0;             // content octets

    uint8_t tag() const { return *start; }
    const uint8_t* content() const { return start + header; }
    uint32_t size() const { return header + length; }
    std::span<const uint8_t> whole() const { return {start, size()}; }
    std::span<const uint8_t> body() const { return {content(), length}; }
};

// Decodes the length octets at p, of which at most `avail` may be read.
// `count` receives the number of length octets. False for the indefinite
// form, for more than two length octets, and when the octets do not fit.
inline bool read_length(const uint8_t* p, size_t avail, uint32_t& length, uint32_t& count) {
    if (avail < 1) return false;
    const uint8_t first = p[0];
    if (first < 0x80) {
        length = first;
        count = 1;
        return true;
    }
    if (first == 0x81) {
        if (avail < 2) return false;
        length = p[1];
        count = 2;
        return true;
    }
    if (first == 0x82) {
        if (avail < 3) return false;
        length = (uint32_t{p[1]} << 8) | p[2];
        count = 3;
        return true;
    }
    return false;
}

class Reader {
public:
    Reader() = default;
    Reader(const uint8_t* begin, const uint8_t* end) : pos_(begin), end_(end) {}
    explicit Reader(std::span<const uint8_t> s) : pos_(s.data()), end_(s.data() + s.size()) {}

    const uint8_t* pos() const { return pos_; }
    const uint8_t* end() const { return end_; }
    size_t remaining() const { return static_cast<size_t>(end_ - pos_); }
    bool at_end() const { return pos_ == end_; }

    // Reads the header of the element at the cursor without moving. Only the
    // header has to fit; `fits(e)` tells whether the content does too.
    bool peek_header(Element& e) const {
        if (remaining() < 2) return false;
        uint32_t len = 0, count = 0;
        if (!read_length(pos_ + 1, remaining() - 1, len, count)) return false;
        e.start = pos_;
        e.header = 1 + count;
        e.length = len;
        return true;
    }
    bool fits(const Element& e) const {
        return e.start == pos_ && e.size() <= remaining();
    }
    // Reads the header of the element at the cursor; the whole element must
    // fit in what is left. Does not move.
    bool peek(Element& e) const { return peek_header(e) && fits(e); }

    // Takes the whole element at the cursor and steps past it.
    bool next(Element& e) {
        if (!peek(e)) return false;
        pos_ += e.size();
        return true;
    }
    // Takes the whole element at the cursor when it has `tag`, and steps
    // past it; otherwise does not move and leaves `e` as it was.
    bool take(uint8_t tag, Element& e) {
        Element peeked;
        if (!peek(peeked) || peeked.tag() != tag) return false;
        e = peeked;
        pos_ += e.size();
        return true;
    }
    bool take(uint8_t tag) {
        Element e;
        return take(tag, e);
    }
    // Takes the whole element at the cursor and returns a reader over its
    // content; steps past the element.
    bool enter(Reader& inner) {
        Element e;
        if (!next(e)) return false;
        inner = Reader(e.content(), e.content() + e.length);
        return true;
    }
    bool enter(Reader& inner, Element& e) {
        if (!next(e)) return false;
        inner = Reader(e.content(), e.content() + e.length);
        return true;
    }
    // Steps over the identifier and length octets of the element at the
    // cursor, leaving the cursor on its first content octet. The content is
    // not required to fit: the walk goes on at this level and later steps
    // check what they take.
    bool skip_header(Element& e) {
        if (!peek_header(e)) return false;
        pos_ += e.header;
        return true;
    }
    bool skip_header() {
        Element e;
        return skip_header(e);
    }
    // Steps over n raw octets.
    bool skip(size_t n) {
        if (n > remaining()) return false;
        pos_ += n;
        return true;
    }
    // Reads one raw octet and steps past it.
    bool byte(uint8_t& b) {
        if (remaining() < 1) return false;
        b = *pos_++;
        return true;
    }

private:
    const uint8_t* pos_ = nullptr;
    const uint8_t* end_ = nullptr;
};

// Whether two byte strings hold the same bytes (identifiers, names, keys:
// nothing secret, so not in constant time).
inline bool same(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace ecpki::der
