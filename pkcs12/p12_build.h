// SPDX-License-Identifier: Apache-2.0
// Two-pass DER assembly for the PKCS#12 writer. A structure is written by a
// function over an Out: run once on a sizing Out it measures the structure
// and checks every stage against its work-area limit; run again on an Out
// over a buffer of that size it writes exactly the bytes measured.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "der/der.h"

namespace ecpki::pkcs12 {

// The largest element the library's PKCS#12 readers can read back
// (two length octets).
inline constexpr uint32_t kMaxElementContent = 0xFFFF;
inline constexpr uint32_t kUnlimited = 0xFFFFFFFF;

// Identifier codes in the writers' tag-code form.
inline constexpr int32_t kContext0 = 128;           // [0] constructed: A0
inline constexpr int32_t kContext1 = 129;           // [1] constructed: A1
inline constexpr int32_t kContext0Primitive = 160;  // [0] primitive: 80

inline uint32_t header_size(uint32_t content) {
    return static_cast<uint32_t>(der::element_size(static_cast<int32_t>(content), der::kSequence, 1)) -
           content;
}

class Out {
public:
    Out() = default;                             // sizing pass
    explicit Out(uint8_t* area) : pos_(area) {}  // writing pass

    bool ok() const { return ok_; }
    uint32_t size() const { return size_; }
    void fail() { ok_ = false; }

    void bytes(std::span<const uint8_t> b) {
        if (b.size() > kMaxElementContent) return fail();
        size_ += static_cast<uint32_t>(b.size());
        if (pos_ != nullptr && !b.empty()) {
            std::memcpy(pos_, b.data(), b.size());
            pos_ += b.size();
        }
    }
    void header(int32_t tag, int32_t constructed, uint32_t content) {
        if (content > kMaxElementContent) return fail();
        size_ += header_size(content);
        if (pos_ != nullptr) der::put_header(&pos_, static_cast<int32_t>(content), tag, constructed, 0);
    }
    // A primitive element of the given universal tag.
    void primitive(int32_t tag, std::span<const uint8_t> content) {
        header(tag, 0, static_cast<uint32_t>(content.size()));
        bytes(content);
    }
    void octets(std::span<const uint8_t> content) { primitive(der::kOctetString, content); }
    void oid(std::span<const uint8_t> oid) { primitive(der::kOid, oid); }
    // INTEGER of an unsigned big-endian magnitude (no bytes: the value 0).
    void integer(std::span<const uint8_t> magnitude) {
        size_ += static_cast<uint32_t>(der::put_integer(magnitude, nullptr));
        if (pos_ != nullptr) der::put_integer(magnitude, &pos_);
    }

    // The element `tag` whose content `inner` writes; the whole element may
    // take at most `limit` bytes.
    template <typename F>
    void wrap(int32_t tag, int32_t constructed, uint32_t limit, F&& inner) {
        Out measure;
        inner(measure);
        if (!ok_ || !measure.ok() || measure.size() > kMaxElementContent ||
            header_size(measure.size()) + measure.size() > limit)
            return fail();
        header(tag, constructed, measure.size());
        if (pos_ == nullptr) {
            size_ += measure.size();
        } else {
            inner(*this);
        }
    }
    // Content that `inner` writes without a header of its own, at most
    // `limit` bytes of it.
    template <typename F>
    void within(uint32_t limit, F&& inner) {
        Out measure;
        inner(measure);
        if (!ok_ || !measure.ok() || measure.size() > limit) return fail();
        if (pos_ == nullptr) {
            size_ += measure.size();
        } else {
            inner(*this);
        }
    }
    template <typename F>
    void sequence(uint32_t limit, F&& inner) { wrap(der::kSequence, 1, limit, inner); }
    template <typename F>
    void set(uint32_t limit, F&& inner) { wrap(der::kSet, 1, limit, inner); }
    template <typename F>
    void explicit0(uint32_t limit, F&& inner) { wrap(kContext0, 1, limit, inner); }

private:
    uint8_t* pos_ = nullptr;
    uint32_t size_ = 0;
    bool ok_ = true;
};

// Measures `write` and, when every stage fits and the whole takes at most
// `capacity` bytes, writes it to `area`. Returns the size written, 0 when
// refused (nothing written then).
template <typename F>
uint32_t build(uint8_t* area, uint32_t capacity, F&& write) {
    Out measure;
    write(measure);
    if (!measure.ok() || measure.size() == 0 || measure.size() > capacity) return 0;
    Out out(area);
    write(out);
    return out.size();
}

}  // namespace ecpki::pkcs12
