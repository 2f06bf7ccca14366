// SPDX-License-Identifier: Apache-2.0
// Guarded areas, exact-size input copies, fixtures and the abort that turns
// a broken promise into a finding.
#include "fuzz_support.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#ifndef ECPKI_FUZZ_TESTS_DIR
#error "ECPKI_FUZZ_TESTS_DIR must name the tests folder"
#endif

namespace ecpki::fuzz {

// The vector is built on the first call, so code that runs while another source file's statics are
// being initialized already finds it usable.
std::vector<Target>& registry() {
    static std::vector<Target> targets;
    return targets;
}

// Flushes before aborting, because abort need not write out buffered output. A null detail drops
// the colon as well.
void fail(const char* what, const char* detail) {
    std::fprintf(stderr, "fuzz check failed: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    std::fflush(stderr);
    std::abort();
}

// One block holds kGuard guard bytes, the area itself, then kGuard more guard bytes. The area is
// filled with kFill so that untouched() can later tell whether it was written.
Area::Area(const char* name, size_t size) : name_(name), size_(size) {
    block_ = static_cast<unsigned char*>(std::malloc(size + 2 * kGuard));
    if (block_ == nullptr) fail("out of memory for an output area", name);
    std::memset(block_, kGuardByte, kGuard);
    std::memset(block_ + kGuard, kFill, size);
    std::memset(block_ + kGuard + size, kGuardByte, kGuard);
}

// Checks the guards before freeing, so an overrun is caught even where the caller never calls
// check().
Area::~Area() {
    check();
    std::free(block_);
}

void Area::check() const {
    for (size_t i = 0; i < kGuard; ++i) {
        if (block_[i] != kGuardByte) fail("write before the output area", name_);
        if (block_[kGuard + size_ + i] != kGuardByte) fail("write past the output area", name_);
    }
}

// A written byte that happens to equal kFill counts as unwritten; an area of size 0 is always
// untouched.
bool Area::untouched() const {
    for (size_t i = 0; i < size_; ++i)
        if (block_[kGuard + i] != kFill) return false;
    return true;
}

// The guards come first, so an actual overrun is reported as one rather than as a bad length.
void Area::check_length(uint64_t reported) const {
    check();
    if (reported > size_) fail("reported length exceeds the output area", name_);
}

Input::Input(const uint8_t* data, size_t size) : size_(size) {
    // malloc(0) may give null; one byte keeps the pointer valid and unread.
    data_ = static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size));
    if (data_ == nullptr) fail("out of memory for the input copy");
    // memcpy must not be given a null pointer even for zero bytes, and empty input may come with
    // one.
    if (size != 0) std::memcpy(data_, data, size);
}

Input::~Input() { std::free(data_); }

void expect_inside(const void* start, uint64_t length, const void* begin, size_t size, const char* what) {
    if (start == nullptr) {
        if (length != 0) fail("empty table entry with a length", what);
        return;
    }
    const auto s = reinterpret_cast<uintptr_t>(start), b = reinterpret_cast<uintptr_t>(begin);
    // Subtracting instead of adding start and length keeps a huge length from wrapping round. With
    // size 10 and a start at offset 8, length 2 passes and 3 fails.
    if (s < b || s - b > size || length > size - (s - b)) fail("table entry outside the parsed bytes", what);
}

const Bytes& fixture(const char* relative_path) {
    static std::map<std::string, Bytes> cache;
    auto found = cache.find(relative_path);
    if (found != cache.end()) return found->second;
    const std::string path = std::string(ECPKI_FUZZ_TESTS_DIR) + "/" + relative_path;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) fail("missing fixture", path.c_str());
    Bytes bytes;
    unsigned char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    if (bytes.empty()) fail("empty fixture", path.c_str());
    // Map nodes do not move on later insertions, so references handed out earlier stay valid.
    return cache.emplace(relative_path, std::move(bytes)).first->second;
}

// Moves p past the element and fills e only on success; a refusal leaves both as they were.
bool next_tlv(const unsigned char*& p, const unsigned char* end, Tlv& e) {
    if (end - p < 2) return false;
    size_t length = p[1], header = 2;
    if (length == 0x81 || length == 0x82) {
        const size_t octets = length & 0x7F;
        if (static_cast<size_t>(end - p) < 2 + octets) return false;
        // For 30 82 01 00 this gives length 256 with a header of 4 bytes.
        length = octets == 1 ? p[2] : (size_t{p[2]} << 8 | p[3]);
        header += octets;
    } else if (length > 0x7F) {
        return false;
    }
    if (static_cast<size_t>(end - p) - header < length) return false;
    e.tag = p[0];
    e.start = p;
    e.content = p + header;
    e.length = length;
    p = e.content + length;
    return true;
}

void expect_clean_text(const char* text, size_t length, const char* what) {
    if (std::strlen(text) != length) fail("text not terminated at its reported length", what);
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c < 0x20 || c == 0x7F) fail("text holds a control character", what);
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8, so C2 A0 passes.
        if (c == 0xC2 && i + 1 < length && static_cast<uint8_t>(text[i + 1]) < 0xA0)
            fail("text holds a C1 control character", what);
    }
}

}  // namespace ecpki::fuzz
