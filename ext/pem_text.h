// SPDX-License-Identifier: Apache-2.0
// PEM text, read in bounded passes without a copy of it: the sources (memory
// or a file), boundary lines, the Base64 body and a DER check on the decoded
// stream. Shared by the PEM readers and the probe. Internal.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <errno.h>
#include <unistd.h>

#include "der/base64.h"
#include "der/input_file.h"
#include "ecpki_ext.h"

namespace ecpki::ext::pem {

// Opens a text file for the readers: a regular file (never a device, FIFO
// or directory, never a wait) of at most ECPKI_PEM_MAX_FILE bytes.
// ECPKI_OK with fd open (the caller closes it) and size its size;
// ECPKI_E_NOT_REGULAR_FILE, ECPKI_E_PEM_FILE or ECPKI_E_PEM_TOO_LARGE with
// nothing open.
inline int open_text_file(const char* path, int& fd, uint64_t& size) {
    switch (der::open_input_file(path, fd, size)) {
        case der::InputFile::kOk:
            break;
        case der::InputFile::kNotRegular:
            return ECPKI_E_NOT_REGULAR_FILE;
        default:
            return ECPKI_E_PEM_FILE;
    }
    if (size > ECPKI_PEM_MAX_FILE) {
        (void)close(fd);
        return ECPKI_E_PEM_TOO_LARGE;
    }
    return ECPKI_OK;
}

// Reads the first `size` bytes of the file into `area` (which holds them),
// with no more reads than it takes: false on an error or a file that is
// shorter by then.
inline bool read_prefix(int fd, unsigned char* area, size_t size) {
    for (size_t got = 0; got < size;) {
        const ssize_t n = der::read_some(fd, area + got, size - got, static_cast<int64_t>(got));
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Wiped through a volatile pointer so that the compiler cannot drop it.
inline void wipe(void* p, size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n-- > 0) *v++ = 0;
}

// ---- Sources: the text, in memory or in a file ---------------------------
//
// Both give one byte at a time (-1 at the end), tell where they are and go
// back to a place already passed, which is all the passes below need.

class MemorySource {
public:
    MemorySource(const char* text, size_t length) : text_(text), length_(length) {}
    int get() { return pos_ < length_ ? static_cast<unsigned char>(text_[pos_++]) : -1; }
    int peek() const { return pos_ < length_ ? static_cast<unsigned char>(text_[pos_]) : -1; }
    size_t tell() const { return pos_; }
    bool seek(size_t at) {
        if (at > length_) return false;
        pos_ = at;
        return true;
    }
    bool failed() const { return false; }

private:
    const char* text_;
    size_t length_;
    size_t pos_ = 0;
};

// Reads no further than `end`, the file's size when it was opened: a file
// that grows meanwhile costs no more than it did then. The file is read
// through a window of its own with pread (the FILE's position is not used),
// so that going back to a place in the window, as the passes over one block
// do, reads nothing again, and a walk through a file reads each byte once.
class FileSource {
public:
    FileSource(int fd, size_t end) : fd_(fd), end_(end) {}
    FileSource(FILE* f, size_t end) : FileSource(fileno(f), end) {}
    int get() {
        if (pos_ - base_ >= filled_ && !fill()) return -1;
        return window_[pos_++ - base_];
    }
    int peek() {
        if (pos_ - base_ >= filled_ && !fill()) return -1;
        return window_[pos_ - base_];
    }
    size_t tell() const { return pos_; }
    bool seek(size_t at) {
        if (at > end_) {
            failed_ = true;
            return false;
        }
        pos_ = at;
        if (at < base_ || at - base_ > filled_) {
            base_ = at;
            filled_ = 0;
        }
        return true;
    }
    bool failed() const { return failed_; }

private:
    // Reads the window from pos_ on; false at the end (or on an error,
    // which also sets failed_).
    bool fill() {
        if (pos_ >= end_ || failed_) return false;
        const size_t want = end_ - pos_ < sizeof window_ ? end_ - pos_ : sizeof window_;
        const ssize_t got = der::read_some(fd_, window_, want, static_cast<int64_t>(pos_));
        base_ = pos_;
        filled_ = got > 0 ? static_cast<size_t>(got) : 0;
        if (got < 0) failed_ = true;
        return filled_ > 0;
    }

    int fd_;
    size_t end_;
    size_t pos_ = 0;
    size_t base_ = 0;    // the file offset of window_[0]
    size_t filled_ = 0;  // bytes of the window read
    bool failed_ = false;
    unsigned char window_[4096];
};

// ---- Boundaries ------------------------------------------------------------

constexpr size_t kMaxLabel = 64;
constexpr char kDashes[] = "-----";

inline bool is_line_end(int c) { return c == '\n' || c == '\r'; }
inline bool is_blank(int c) { return c == ' ' || c == '\t'; }

// Reads the rest of a line after a boundary's closing dashes: blanks, then
// the line end (CR LF taken together) or the end of the text.
template <class Source>
bool finish_boundary_line(Source& src) {
    int c = src.get();
    while (is_blank(c)) c = src.get();
    if (c == -1) return true;
    if (c == '\r' && src.peek() == '\n') src.get();
    return is_line_end(c);
}

template <class Source>
void skip_line(Source& src, int c) {
    while (c != -1 && !is_line_end(c)) c = src.get();
}

// Matches the fixed text `word` at the source; on a mismatch the character
// that differed is left in `last`.
template <class Source>
bool match(Source& src, const char* word, int& last) {
    for (; *word != 0; ++word) {
        last = src.get();
        if (last != static_cast<unsigned char>(*word)) return false;
    }
    return true;
}

struct Label {
    char text[kMaxLabel];
    size_t length = 0;
    bool equals(const char* s) const { return strlen(s) == length && memcmp(text, s, length) == 0; }
};

// Reads "label-----" and the end of its line, the source being just past
// "-----BEGIN ". Label characters are the printable ones but '-'.
template <class Source>
bool read_label(Source& src, Label& label, int& last) {
    label.length = 0;
    for (;;) {
        last = src.get();
        if (last == '-') break;
        if (last < 0x20 || last > 0x7E || label.length == kMaxLabel) return false;
        label.text[label.length++] = static_cast<char>(last);
    }
    return match(src, kDashes + 1, last) && finish_boundary_line(src);
}

// Finds the next BEGIN line at or after the source's position, which is
// taken as the start of a line. Leaves the source at the start of the body;
// `line` receives the offset of the BEGIN line.
template <class Source>
bool find_begin(Source& src, Label& label, size_t* line = nullptr) {
    for (;;) {
        int c = 0;
        if (line != nullptr) *line = src.tell();
        if (match(src, "-----BEGIN ", c) && read_label(src, label, c)) return true;
        if (c == -1) return false;
        // The line is not a BEGIN line: go on after its end.
        if (!is_line_end(c)) skip_line(src, c);
    }
}

// ---- Body: Base64 ------------------------------------------------------------

// The value of a Base64 character, -1 for any other (and for the end, -1).
inline int base64_value(int c) {
    if (c < 0) return -1;
    const uint8_t v = der::base64::class_of(static_cast<unsigned char>(c));
    return v < 64 ? v : -1;
}

struct Block {
    size_t body = 0;  // offset of the first body character
    size_t after = 0;  // offset just past the END line
    size_t der_length = 0;
};

// The first body line as far as needed to tell an RFC 1421 header apart.
constexpr char kProcType[] = "Proc-Type:";

// The pass over a body: every character is Base64, blank or a line end,
// "=" only at the end, and the END line with the block's label closes it.
// Counts the decoded bytes, stopping as soon as they pass `limit`, and
// writes the first `area_cap` of them at `area` as it goes (what it wrote
// is left there whatever the result).
template <class Source>
int scan_body(Source& src, const Label& label, size_t limit, Block& block, uint8_t* area = nullptr,
              size_t area_cap = 0) {
    // An RFC 1421 header right after the BEGIN line marks a legacy
    // encrypted key; other headers fail as text that is not Base64.
    const size_t body = src.tell();
    int c = 0;
    if (match(src, kProcType, c)) return ECPKI_E_PEM_ENCRYPTED;
    if (!src.seek(body)) return ECPKI_E_PEM_FILE;

    size_t chars = 0, pads = 0, bytes = 0;
    uint32_t bits = 0;  // the values of the group so far
    int last_value = 0;
    bool line_start = true;
    if (area == nullptr) area_cap = 0;
    for (;;) {
        c = src.get();
        if (c == -1) return ECPKI_E_PEM_NO_END;
        const uint8_t v = der::base64::class_of(static_cast<unsigned char>(c));
        if (v < 64) {
            if (pads > 0) return ECPKI_E_PEM_BAD_BASE64;
            line_start = false;
            last_value = v;
            bits = bits << 6 | v;
            if ((++chars & 3) == 0) {
                if (chars / 4 * 3 > limit) return ECPKI_E_PEM_TOO_LARGE;
                for (int k = 16; k >= 0; k -= 8, ++bytes)
                    if (bytes < area_cap) area[bytes] = static_cast<uint8_t>(bits >> k);
                bits = 0;
            }
            continue;
        }
        if (v == der::base64::kLineEnd) {
            line_start = true;
            continue;
        }
        if (line_start && c == '-') {
            if (!match(src, "----END ", c)) return ECPKI_E_PEM_NO_END;
            Label end;
            if (!read_label(src, end, c) || end.length != label.length ||
                memcmp(end.text, label.text, label.length) != 0)
                return ECPKI_E_PEM_NO_END;
            block.after = src.tell();
            break;
        }
        line_start = false;
        if (v == der::base64::kBlank) continue;
        if (v == der::base64::kPad) {
            if (++pads > 2) return ECPKI_E_PEM_BAD_BASE64;
            continue;
        }
        return ECPKI_E_PEM_BAD_BASE64;
    }
    const size_t rest = chars % 4;
    if (chars == 0 || rest == 1 || (rest == 0 && pads != 0) || (rest != 0 && rest + pads != 4))
        return ECPKI_E_PEM_BAD_BASE64;
    // The bits after the last whole byte must be zero, or the text is not
    // the one encoding of its bytes.
    if ((rest == 2 && (last_value & 0x0F) != 0) || (rest == 3 && (last_value & 0x03) != 0))
        return ECPKI_E_PEM_BAD_BASE64;
    const size_t length = chars / 4 * 3 + (rest == 0 ? 0 : rest - 1);
    if (length > limit) return ECPKI_E_PEM_TOO_LARGE;
    // The short last group: its values sit at the top of 6 * rest bits.
    for (int k = 6 * static_cast<int>(rest) - 8; bytes < length; k -= 8, ++bytes)
        if (bytes < area_cap) area[bytes] = static_cast<uint8_t>(bits >> k);
    block.der_length = length;
    return ECPKI_OK;
}

// The bytes of a body that scan_body accepted, one at a time. Meeting
// anything scan_body would have refused (the file changed) fails.
template <class Source>
class Base64Bytes {
public:
    Base64Bytes(Source& src, size_t count) : src_(src), left_(count) {}
    bool next(uint8_t& out) {
        if (left_ == 0) return false;
        while (have_ < 8) {
            const int c = src_.get();
            if (c == -1) return false;
            if (is_blank(c) || is_line_end(c)) continue;
            const int v = base64_value(c);
            if (v < 0) return false;
            bits_ = (bits_ << 6) | static_cast<uint32_t>(v);
            have_ += 6;
        }
        have_ -= 8;
        out = static_cast<uint8_t>(bits_ >> have_);
        bits_ &= (1u << have_) - 1;
        --left_;
        return true;
    }
    bool skip(size_t n) {
        uint8_t b = 0;
        while (n-- > 0)
            if (!next(b)) return false;
        return true;
    }

private:
    Source& src_;
    size_t left_;
    uint32_t bits_ = 0;
    int have_ = 0;
};

// Bytes in memory, with the interface of Base64Bytes.
class SpanBytes {
public:
    SpanBytes(const uint8_t* p, size_t n) : p_(p), left_(n) {}
    bool next(uint8_t& out) {
        if (left_ == 0) return false;
        out = *p_++;
        --left_;
        return true;
    }
    bool skip(size_t n) {
        if (n > left_) return false;
        p_ += n;
        left_ -= n;
        return true;
    }

private:
    const uint8_t* p_;
    size_t left_;
};

// ---- DER, checked on the stream ------------------------------------------------

// Deeper than any certificate nests (the deepest path, through a name or an
// extension, is six or seven elements).
constexpr int kMaxDepth = 24;

// One element of at most `room` bytes at the stream, its size in `used`:
// one identifier octet (no high tag numbers), definite lengths in their
// shortest form and of at most two octets as the core reads them,
// constructed contents filled exactly by their elements.
template <class Bytes>
bool check_element(Bytes& in, size_t room, size_t& used, uint8_t& tag, int depth = 0) {
    uint8_t first = 0;
    if (room < 2 || depth > kMaxDepth || !in.next(tag) || !in.next(first)) return false;
    if ((tag & 0x1F) == 0x1F) return false;
    size_t length = first, header = 2;
    if (first == 0x81 || first == 0x82) {
        length = 0;
        for (int i = 0x80; i < first; ++i) {
            uint8_t b = 0;
            if (!in.next(b)) return false;
            length = length << 8 | b;
            ++header;
        }
        // DER: the shortest form only.
        if (length < (first == 0x81 ? 0x80u : 0x100u)) return false;
    } else if (first >= 0x80) {
        return false;
    }
    if (length > room - header) return false;
    if ((tag & 0x20) != 0) {
        size_t left = length;
        while (left > 0) {
            size_t inner = 0;
            uint8_t inner_tag = 0;
            if (!check_element(in, left, inner, inner_tag, depth + 1)) return false;
            left -= inner;
        }
    } else if (!in.skip(length)) {
        return false;
    }
    used = header + length;
    return true;
}

// The whole of `count` bytes is one well-formed SEQUENCE.
template <class Bytes>
bool one_sequence(Bytes& in, size_t count) {
    size_t used = 0;
    uint8_t tag = 0;
    return check_element(in, count, used, tag) && used == count && tag == 0x30;
}

}  // namespace ecpki::ext::pem
