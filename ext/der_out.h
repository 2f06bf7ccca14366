// SPDX-License-Identifier: Apache-2.0
// DER writing for the companion library: a sink that either counts or
// writes, and the two-pass emit that gives every encoder the (out, cap,
// out_len) contract. Header-only and internal.
//
// An encoder is a callable `body(Sink&)` that writes its whole output into
// the sink. It must be a pure function of its inputs: emit() runs it once to
// count and once more to write, and tlv() runs an element's body once more
// to learn its content length before the header. Validation happens before
// emit(), never inside a body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ecpki_ext.h"

namespace ecpki::ext {

class Sink {
public:
    Sink() = default;  // counts only
    Sink(uint8_t* out, size_t cap) : out_(out), cap_(cap) {}

    size_t size() const { return n_; }

    void byte(uint8_t b) {
        if (out_ != nullptr && n_ < cap_) out_[n_] = b;
        ++n_;
    }
    void bytes(const void* p, size_t k) {
        if (out_ != nullptr && k != 0 && n_ <= cap_ && k <= cap_ - n_) memcpy(out_ + n_, p, k);
        n_ += k;
    }
    // Definite length octets, minimal form.
    void length(size_t len) {
        if (len < 0x80) {
            byte(static_cast<uint8_t>(len));
            return;
        }
        uint8_t octets[sizeof(size_t)];
        size_t k = 0;
        for (size_t v = len; v != 0; v >>= 8) octets[k++] = static_cast<uint8_t>(v);
        byte(static_cast<uint8_t>(0x80 | k));
        while (k != 0) byte(octets[--k]);
    }
    // A primitive element of the given content.
    void element(uint8_t tag, const void* content, size_t len) {
        byte(tag);
        length(len);
        bytes(content, len);
    }

private:
    uint8_t* out_ = nullptr;
    size_t cap_ = 0;
    size_t n_ = 0;
};

// A constructed (or primitive) element whose content `body` writes.
template <class Body>
void tlv(Sink& s, uint8_t tag, const Body& body) {
    Sink count;
    body(count);
    s.byte(tag);
    s.length(count.size());
    body(s);
}

// The (out, cap, out_len) contract: *out_len always receives the size, the
// output is written only when it fits whole.
template <class Body>
int emit(const Body& body, unsigned char* out, size_t cap, size_t* out_len) {
    if (out_len == nullptr || (out == nullptr && cap != 0)) return ECPKI_E_ARGUMENT;
    Sink count;
    body(count);
    *out_len = count.size();
    if (out == nullptr || count.size() > cap) return ECPKI_E_ROOM;
    Sink write(out, cap);
    body(write);
    return ECPKI_OK;
}

// The argument check of emit() on its own, for encoders that must refuse a
// missing out_len before they validate anything else.
inline bool output_arguments_ok(const unsigned char* out, size_t cap, const size_t* out_len) {
    return out_len != nullptr && (out != nullptr || cap == 0);
}

// Extension { extnID, critical (only when TRUE: DEFAULT FALSE), extnValue }.
template <size_t N, class Value>
void extension(Sink& s, const uint8_t (&oid)[N], bool critical, const Value& value) {
    tlv(s, 0x30, [&](Sink& e) {
        e.element(0x06, oid, N);
        if (critical) {
            const uint8_t t = 0xFF;
            e.element(0x01, &t, 1);
        }
        tlv(e, 0x04, value);
    });
}

}  // namespace ecpki::ext
