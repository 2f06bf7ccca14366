// SPDX-License-Identifier: Apache-2.0
// What every fuzz target shares: the entry macro (libFuzzer's entry point, or
// a named function registered for the replay test), guarded output areas,
// checks that abort on a broken promise, and the fixed fixtures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace ecpki::fuzz {

using Entry = int (*)(const uint8_t* data, size_t size);

// The replay test finds the targets here, by the name of their corpus folder.
struct Target {
    const char* name;
    Entry entry;
};
std::vector<Target>& registry();
struct Registrar {
    Registrar(const char* name, Entry entry) { registry().push_back({name, entry}); }
};

}  // namespace ecpki::fuzz

#ifdef ECPKI_FUZZ_REPLAY
#define ECPKI_FUZZ_TARGET(name)                                                            \
    static int ecpki_fuzz_##name(const uint8_t* data, size_t size);                       \
    static const ecpki::fuzz::Registrar ecpki_fuzz_registrar_##name(#name, ecpki_fuzz_##name); \
    static int ecpki_fuzz_##name(const uint8_t* data, size_t size)
#else
#define ECPKI_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#endif

namespace ecpki::fuzz {

using Bytes = std::vector<uint8_t>;

// Prints what broke and aborts, which libFuzzer reports as a crash and the
// replay test as a failed input.
[[noreturn]] void fail(const char* what, const char* detail = nullptr);
inline void expect(bool holds, const char* what) {
    if (!holds) fail(what);
}

// Whether r is one of the codes: a target's list of documented results.
inline bool one_of(int r, std::initializer_list<int> codes) {
    for (int c : codes)
        if (r == c) return true;
    return false;
}

// An output area of exactly `size` bytes (the room a header promises is
// enough) between guard bytes, in a heap block of its own so that ASan's
// redzones lie beyond the guards. check() aborts, naming the area, when a
// guard byte changed: an overrun that stays inside the block (which ASan
// cannot see) or one that lands elsewhere in a release build.
class Area {
public:
    Area(const char* name, size_t size);
    ~Area();
    Area(const Area&) = delete;
    Area& operator=(const Area&) = delete;

    unsigned char* data() { return block_ + kGuard; }
    const unsigned char* data() const { return block_ + kGuard; }
    char* text() { return reinterpret_cast<char*>(data()); }
    size_t size() const { return size_; }
    // Aborts when a guard byte changed.
    void check() const;
    // True when no byte of the area itself was written either.
    bool untouched() const;
    // Checks the guards and that a reported length fits the area.
    void check_length(uint64_t reported) const;

    static constexpr uint8_t kFill = 0x5A;

private:
    static constexpr size_t kGuard = 32;
    static constexpr uint8_t kGuardByte = 0xA5;
    const char* name_;
    size_t size_;
    unsigned char* block_;
};

// A copy of the input in a heap block of exactly its size, so that a read
// one byte past the end is caught in the replay test too (libFuzzer's own
// buffers already are exact).
class Input {
public:
    Input(const uint8_t* data, size_t size);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    unsigned char* data() { return data_; }
    size_t size() const { return size_; }
    uint32_t size32() const { return static_cast<uint32_t>(size_); }

private:
    unsigned char* data_;
    size_t size_;
};

// Inputs above this are cut short of reaching the library: the readers'
// work areas are a few KB, and size_t lengths stay far from 2^31.
inline constexpr size_t kMaxInput = 1 << 16;

// Aborts unless [start, start + length) lies inside [begin, begin + size):
// a table entry that points outside the parsed bytes.
void expect_inside(const void* start, uint64_t length, const void* begin, size_t size, const char* what);

// A view's field (`data`, `len`; absent when data is null, with len 0) lies
// inside the input, at or after `after`, which then moves past it: the
// fields of a parsed view in their order.
template <class Field>
void expect_in_order(const Field& field, const unsigned char*& after, const unsigned char* input, size_t size,
                     const char* what) {
    if (field.data == nullptr) {
        expect(field.len == 0, what);
        return;
    }
    expect_inside(field.data, field.len, input, size, what);
    expect(field.data >= after, what);
    after = field.data + field.len;
}

// A file of tests/data or tests/fuzz/fixtures, read once; aborts when it is
// missing (a target without its fixed partner would test nothing).
const Bytes& fixture(const char* relative_path);

// One DER element in the forms the library reads (one identifier octet, a
// length of one to three octets), for targets that look inside what a call
// gave back. next_tlv() takes the element at p if it fits before end and
// moves p past it.
struct Tlv {
    uint8_t tag = 0;
    const unsigned char* start = nullptr;
    const unsigned char* content = nullptr;
    size_t length = 0;
    size_t size() const { return static_cast<size_t>(content - start) + length; }
};
bool next_tlv(const unsigned char*& p, const unsigned char* end, Tlv& e);

// Aborts unless `text` is zero-terminated at exactly `length` and holds no
// control character (C0, DEL, or a C1 character in UTF-8): the texts the
// companion library writes for showing never do.
void expect_clean_text(const char* text, size_t length, const char* what);

}  // namespace ecpki::fuzz
