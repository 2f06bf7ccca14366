// SPDX-License-Identifier: Apache-2.0
// PEM reading: certificates, EC private keys and public keys from PEM text
// in memory or in a file, each block located, checked and decoded in
// bounded passes over the text without a copy of it.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "der/input_file.h"
#include "der/oid.h"
#include "der/reader.h"
#include "ecpki.h"
#include "ecpki_ext.h"
#include "ext/ec_key.h"
#include "ext/p12_oids.h"

namespace ecpki::ext {
namespace {

// Wiped through a volatile pointer so that the compiler cannot drop it.
void wipe(void* p, size_t n) {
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
// that grows meanwhile costs no more than it did then.
class FileSource {
public:
    FileSource(FILE* f, size_t end) : f_(f), end_(end) {}
    int get() {
        if (pos_ >= end_) return -1;
        const int c = getc(f_);
        if (c == EOF) {
            if (ferror(f_)) failed_ = true;
            return -1;
        }
        ++pos_;
        return c;
    }
    int peek() {
        if (pos_ >= end_) return -1;
        const int c = getc(f_);
        if (c == EOF) {
            if (ferror(f_)) failed_ = true;
            return -1;
        }
        ungetc(c, f_);
        return c;
    }
    size_t tell() const { return pos_; }
    bool seek(size_t at) {
        if (at > static_cast<size_t>(LONG_MAX) || fseek(f_, static_cast<long>(at), SEEK_SET) != 0) {
            failed_ = true;
            return false;
        }
        pos_ = at;
        return true;
    }
    bool failed() const { return failed_; }

private:
    FILE* f_;
    size_t end_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// ---- Boundaries ------------------------------------------------------------

constexpr size_t kMaxLabel = 64;
constexpr char kDashes[] = "-----";

bool is_line_end(int c) { return c == '\n' || c == '\r'; }
bool is_blank(int c) { return c == ' ' || c == '\t'; }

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
// taken as the start of a line. Leaves the source at the start of the body.
template <class Source>
bool find_begin(Source& src, Label& label) {
    for (;;) {
        int c = 0;
        if (match(src, "-----BEGIN ", c) && read_label(src, label, c)) return true;
        if (c == -1) return false;
        // The line is not a BEGIN line: go on after its end.
        if (!is_line_end(c)) skip_line(src, c);
    }
}

// ---- Block kinds -------------------------------------------------------------

enum class Kind { Certificate, EcKey, Pkcs8Key, EncryptedKey, PublicKey, Other };

Kind kind_of(const Label& l) {
    if (l.equals("CERTIFICATE") || l.equals("X509 CERTIFICATE") || l.equals("X.509 CERTIFICATE"))
        return Kind::Certificate;
    if (l.equals("EC PRIVATE KEY") || l.equals("SM2 PRIVATE KEY")) return Kind::EcKey;
    if (l.equals("PRIVATE KEY")) return Kind::Pkcs8Key;
    if (l.equals("ENCRYPTED PRIVATE KEY")) return Kind::EncryptedKey;
    if (l.equals("PUBLIC KEY")) return Kind::PublicKey;
    return Kind::Other;
}

enum class Want { Certificate, PrivateKey, PublicKey };

bool wanted(Want want, Kind kind) {
    switch (want) {
        case Want::Certificate: return kind == Kind::Certificate;
        case Want::PrivateKey:
            return kind == Kind::EcKey || kind == Kind::Pkcs8Key || kind == Kind::EncryptedKey;
        case Want::PublicKey: return kind == Kind::PublicKey;
    }
    return false;
}

// ---- Body: Base64 ------------------------------------------------------------

int base64_value(int c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

struct Block {
    Kind kind = Kind::Other;
    size_t body = 0;  // offset of the first body character
    size_t after = 0;  // offset just past the END line
    size_t der_length = 0;
};

// The first body line as far as needed to tell an RFC 1421 header apart.
constexpr char kProcType[] = "Proc-Type:";

// First pass over a body: every character is Base64, blank or a line end,
// "=" only at the end, and the END line with the block's label closes it.
// Counts the decoded bytes, stopping as soon as they pass `limit`.
template <class Source>
int scan_body(Source& src, const Label& label, size_t limit, Block& block) {
    // An RFC 1421 header right after the BEGIN line marks a legacy
    // encrypted key; other headers fail as text that is not Base64.
    const size_t body = src.tell();
    int c = 0;
    if (match(src, kProcType, c)) return ECPKI_E_PEM_ENCRYPTED;
    if (!src.seek(body)) return ECPKI_E_PEM_FILE;

    size_t chars = 0, pads = 0;
    int last_value = 0;
    bool line_start = true;
    for (;;) {
        c = src.get();
        if (c == -1) return ECPKI_E_PEM_NO_END;
        if (line_start && c == '-') {
            if (!match(src, "----END ", c)) return ECPKI_E_PEM_NO_END;
            Label end;
            if (!read_label(src, end, c) || end.length != label.length ||
                memcmp(end.text, label.text, label.length) != 0)
                return ECPKI_E_PEM_NO_END;
            block.after = src.tell();
            break;
        }
        if (is_line_end(c)) {
            line_start = true;
            continue;
        }
        line_start = false;
        if (is_blank(c)) continue;
        if (c == '=') {
            if (++pads > 2) return ECPKI_E_PEM_BAD_BASE64;
            continue;
        }
        const int v = base64_value(c);
        if (v < 0 || pads > 0) return ECPKI_E_PEM_BAD_BASE64;
        ++chars;
        last_value = v;
        if (chars / 4 * 3 > limit) return ECPKI_E_PEM_TOO_LARGE;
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

// ---- Keys ------------------------------------------------------------------------

constexpr uint8_t kInteger = 0x02, kBitString = 0x03, kOctetString = 0x04, kOid = 0x06, kSequence = 0x30;

bool content_is(const der::Element& e, const uint8_t* bytes, size_t n) {
    return e.length == n && memcmp(e.content(), bytes, n) == 0;
}

bool next_tagged(der::Reader& r, uint8_t tag, der::Element& e) { return r.next(e) && e.tag() == tag; }

// The curve named by a curve OBJECT IDENTIFIER: 0 SM2, 1 ECC-192, -1 another.
int curve_of(const der::Element& oid) {
    const eckey::Curve* c = eckey::curve_by_oid(oid.body());
    return c != nullptr ? c->selector : -1;
}

size_t width_of(int curve) { return eckey::curve_by_selector(curve)->width; }

// What the key readers gather: the curve, then X || Y || d at full width,
// the form ZEL_Create_PK_X509 takes.
struct KeyParts {
    int curve = -1;
    bool have_public = false;
    uint8_t xyd[96] = {};
    ~KeyParts() { wipe(xyd, sizeof xyd); }
};

// Parameters of an EC key: a named curve is all the library serves.
int read_curve(const der::Element& params, int& curve) {
    if (params.tag() != kOid) return ECPKI_E_PEM_UNSUPPORTED_KEY;
    const int c = curve_of(params);
    if (c < 0) return ECPKI_E_PEM_UNSUPPORTED_KEY;
    if (curve >= 0 && curve != c) return ECPKI_E_PEM_BAD_DER;
    curve = c;
    return ECPKI_OK;
}

// The content of a public key BIT STRING: 00, then 04 X Y.
int read_point(const der::Element& bits, int curve, uint8_t* xy) {
    const size_t w = width_of(curve);
    if (bits.length < 2 || bits.content()[0] != 0x00) return ECPKI_E_PEM_BAD_DER;
    const eckey::Point form = eckey::point_form(*eckey::curve_by_selector(curve), bits.body().subspan(1));
    if (form == eckey::Point::compressed) return ECPKI_E_PEM_UNSUPPORTED_KEY;
    if (form != eckey::Point::ok) return ECPKI_E_PEM_BAD_DER;
    memcpy(xy, bits.content() + 2, 2 * w);
    return ECPKI_OK;
}

// ECPrivateKey (RFC 5915) { 1, d, [0] curve OPTIONAL, [1] point OPTIONAL };
// `curve` may come in from a PKCS#8 wrapper.
int read_ec_private_key(std::span<const uint8_t> der, KeyParts& key) {
    der::Reader outer(der), r;
    der::Element seq, version, d, e;
    if (!outer.enter(r, seq) || seq.tag() != kSequence || !outer.at_end()) return ECPKI_E_PEM_BAD_DER;
    if (!next_tagged(r, kInteger, version) || version.length != 1 || version.content()[0] != 1)
        return ECPKI_E_PEM_BAD_DER;
    if (!next_tagged(r, kOctetString, d)) return ECPKI_E_PEM_BAD_DER;
    der::Element point;
    bool have_params = false, have_point = false;
    while (!r.at_end()) {
        if (!r.next(e)) return ECPKI_E_PEM_BAD_DER;
        der::Reader inner(e.body());
        der::Element item;
        if (e.tag() == 0xA0 && !have_params && !have_point) {
            have_params = true;
            if (!inner.next(item) || !inner.at_end()) return ECPKI_E_PEM_BAD_DER;
            if (const int rc = read_curve(item, key.curve); rc != ECPKI_OK) return rc;
        } else if (e.tag() == 0xA1 && !have_point) {
            if (!next_tagged(inner, kBitString, point) || !inner.at_end()) return ECPKI_E_PEM_BAD_DER;
            have_point = true;
        } else {
            return ECPKI_E_PEM_BAD_DER;
        }
    }
    if (key.curve < 0) return ECPKI_E_PEM_BAD_DER;
    const size_t w = width_of(key.curve);
    if (!eckey::scalar_ok(*eckey::curve_by_selector(key.curve), d.body())) return ECPKI_E_PEM_BAD_DER;
    memcpy(key.xyd + 2 * w, d.content(), w);
    if (have_point) {
        if (const int rc = read_point(point, key.curve, key.xyd); rc != ECPKI_OK) return rc;
        key.have_public = true;
    }
    return ECPKI_OK;
}

// AlgorithmIdentifier { id-ecPublicKey, curve }.
int read_ec_algorithm(der::Reader& r, int& curve) {
    der::Reader alg;
    der::Element seq, oid, params;
    if (!r.enter(alg, seq) || seq.tag() != kSequence) return ECPKI_E_PEM_BAD_DER;
    if (!next_tagged(alg, kOid, oid)) return ECPKI_E_PEM_BAD_DER;
    if (!content_is(oid, der::oid::ec_public_key.data(), der::oid::ec_public_key.size()))
        return ECPKI_E_PEM_UNSUPPORTED_KEY;
    if (!alg.next(params) || !alg.at_end()) return ECPKI_E_PEM_BAD_DER;
    return read_curve(params, curve);
}

// PrivateKeyInfo / OneAsymmetricKey (RFC 5208, 5958) { version 0 or 1,
// algorithm, OCTET STRING ECPrivateKey, [0] attributes OPTIONAL,
// [1] publicKey OPTIONAL }.
int read_pkcs8(std::span<const uint8_t> der, KeyParts& key) {
    der::Reader outer(der), r;
    der::Element seq, version, inner, e;
    if (!outer.enter(r, seq) || seq.tag() != kSequence || !outer.at_end()) return ECPKI_E_PEM_BAD_DER;
    if (!next_tagged(r, kInteger, version) || version.length != 1 || version.content()[0] > 1)
        return ECPKI_E_PEM_BAD_DER;
    if (const int rc = read_ec_algorithm(r, key.curve); rc != ECPKI_OK) return rc;
    if (!next_tagged(r, kOctetString, inner)) return ECPKI_E_PEM_BAD_DER;
    der::Element outer_point;
    bool have_attributes = false, have_outer_point = false;
    while (!r.at_end()) {
        if (!r.next(e)) return ECPKI_E_PEM_BAD_DER;
        if (e.tag() == 0xA0 && !have_attributes && !have_outer_point) {
            have_attributes = true;
        } else if (e.tag() == 0x81 && !have_outer_point && version.content()[0] == 1) {
            outer_point = e;
            have_outer_point = true;
        } else {
            return ECPKI_E_PEM_BAD_DER;
        }
    }
    if (const int rc = read_ec_private_key(inner.body(), key); rc != ECPKI_OK) return rc;
    if (!key.have_public && have_outer_point) {
        if (const int rc = read_point(outer_point, key.curve, key.xyd); rc != ECPKI_OK) return rc;
        key.have_public = true;
    }
    return ECPKI_OK;
}

// SubjectPublicKeyInfo { algorithm, BIT STRING 00 04 X Y }.
int read_spki(std::span<const uint8_t> der, int& curve, uint8_t* xy) {
    der::Reader outer(der), r;
    der::Element seq, bits;
    if (!outer.enter(r, seq) || seq.tag() != kSequence || !outer.at_end()) return ECPKI_E_PEM_BAD_DER;
    if (const int rc = read_ec_algorithm(r, curve); rc != ECPKI_OK) return rc;
    if (!next_tagged(r, kBitString, bits) || !r.at_end()) return ECPKI_E_PEM_BAD_DER;
    return read_point(bits, curve, xy);
}

// ---- The readers -------------------------------------------------------------

struct Output {
    unsigned char* out;
    size_t cap;
    size_t* out_len;
    int* curve;
};

// Finds the first block of the kind asked for at or after `start` and runs
// the first pass over it.
template <class Source>
int locate(Source& src, size_t start, Want want, Block& block) {
    if (!src.seek(start)) return ECPKI_E_PEM_FILE;
    bool any = false;
    Label label;
    while (find_begin(src, label)) {
        any = true;
        const Kind kind = kind_of(label);
        if (!wanted(want, kind)) continue;
        block.kind = kind;
        if (kind == Kind::EncryptedKey) return ECPKI_E_PEM_ENCRYPTED;
        block.body = src.tell();
        const size_t limit = want == Want::Certificate ? ECPKI_PEM_MAX_DER : ECPKI_PEM_MAX_KEY_DER;
        int rc = scan_body(src, label, limit, block);
        if (rc == ECPKI_E_PEM_ENCRYPTED && want != Want::PrivateKey) rc = ECPKI_E_PEM_BAD_BASE64;
        return src.failed() ? ECPKI_E_PEM_FILE : rc;
    }
    if (src.failed()) return ECPKI_E_PEM_FILE;
    return any ? ECPKI_E_PEM_OTHER_KIND : ECPKI_E_PEM_NO_BLOCK;
}

template <class Source>
int read_cert(Source& src, size_t* offset, const Output& o) {
    Block block;
    if (const int rc = locate(src, offset != nullptr ? *offset : 0, Want::Certificate, block); rc != ECPKI_OK)
        return rc;
    // Second pass: the DER, checked as it is decoded, with nothing kept.
    if (!src.seek(block.body)) return ECPKI_E_PEM_FILE;
    Base64Bytes<Source> stream(src, block.der_length);
    if (!one_sequence(stream, block.der_length)) return src.failed() ? ECPKI_E_PEM_FILE : ECPKI_E_PEM_BAD_DER;
    *o.out_len = block.der_length;
    if (o.out == nullptr || o.cap < block.der_length) return ECPKI_E_ROOM;
    // Third pass: the bytes themselves, into the caller's room.
    if (!src.seek(block.body)) return ECPKI_E_PEM_FILE;
    Base64Bytes<Source> bytes(src, block.der_length);
    for (size_t i = 0; i < block.der_length; ++i) {
        uint8_t b = 0;
        if (!bytes.next(b)) {
            wipe(o.out, i);
            return ECPKI_E_PEM_FILE;
        }
        o.out[i] = b;
    }
    // A file can change between the passes; what was written must be what
    // was checked.
    SpanBytes again(o.out, block.der_length);
    if (!one_sequence(again, block.der_length)) {
        wipe(o.out, block.der_length);
        return ECPKI_E_PEM_FILE;
    }
    if (offset != nullptr) *offset = block.after;
    return ECPKI_OK;
}

// Decodes a key block (at most ECPKI_PEM_MAX_KEY_DER bytes) into `area`.
template <class Source>
int decode_small(Source& src, const Block& block, uint8_t* area) {
    if (!src.seek(block.body)) return ECPKI_E_PEM_FILE;
    Base64Bytes<Source> bytes(src, block.der_length);
    for (size_t i = 0; i < block.der_length; ++i)
        if (!bytes.next(area[i])) return ECPKI_E_PEM_FILE;
    return ECPKI_OK;
}

template <class Source>
int read_ec_key(Source& src, size_t* offset, const Output& o) {
    Block block;
    if (const int rc = locate(src, offset != nullptr ? *offset : 0, Want::PrivateKey, block); rc != ECPKI_OK)
        return rc;
    uint8_t area[ECPKI_PEM_MAX_KEY_DER];
    KeyParts key;
    int rc = decode_small(src, block, area);
    if (rc == ECPKI_OK) {
        const std::span<const uint8_t> der(area, block.der_length);
        rc = block.kind == Kind::Pkcs8Key ? read_pkcs8(der, key) : read_ec_private_key(der, key);
    }
    wipe(area, sizeof area);
    if (rc != ECPKI_OK) return rc;
    if (!key.have_public) return ECPKI_E_PEM_NO_PUBLIC_KEY;
    const size_t w = width_of(key.curve);
    if (eckey::pair_matches(*eckey::curve_by_selector(key.curve), std::span<const uint8_t>(key.xyd + 2 * w, w),
                            std::span<const uint8_t>(key.xyd, 2 * w)) == eckey::Pair::differ)
        return ECPKI_E_PEM_BAD_PUBLIC_KEY;
    uint8_t formed[128];
    uint32_t formed_len = 0;
    if (ZEL_Create_PK_X509(key.xyd, static_cast<uint32_t>(3 * width_of(key.curve)), key.curve, formed,
                           &formed_len) != 1)
        return ECPKI_E_PEM_BAD_DER;
    *o.out_len = formed_len;
    if (o.out == nullptr || o.cap < formed_len) {
        wipe(formed, sizeof formed);
        return ECPKI_E_ROOM;
    }
    memcpy(o.out, formed, formed_len);
    wipe(formed, sizeof formed);
    if (o.curve != nullptr) *o.curve = key.curve;
    if (offset != nullptr) *offset = block.after;
    return ECPKI_OK;
}

template <class Source>
int read_public_key(Source& src, size_t* offset, const Output& o) {
    Block block;
    if (const int rc = locate(src, offset != nullptr ? *offset : 0, Want::PublicKey, block); rc != ECPKI_OK)
        return rc;
    uint8_t area[ECPKI_PEM_MAX_KEY_DER];
    if (const int rc = decode_small(src, block, area); rc != ECPKI_OK) return rc;
    int curve = -1;
    uint8_t xy[64];
    if (const int rc = read_spki(std::span<const uint8_t>(area, block.der_length), curve, xy); rc != ECPKI_OK)
        return rc;
    const size_t n = 2 * width_of(curve);
    *o.out_len = n;
    if (o.out == nullptr || o.cap < n) return ECPKI_E_ROOM;
    memcpy(o.out, xy, n);
    if (o.curve != nullptr) *o.curve = curve;
    if (offset != nullptr) *offset = block.after;
    return ECPKI_OK;
}

template <class Reader>
int from_memory(const char* pem, size_t pem_len, size_t* offset, const Output& o, Reader reader) {
    if ((pem == nullptr && pem_len != 0) || o.out_len == nullptr) return ECPKI_E_ARGUMENT;
    if (offset != nullptr && *offset > pem_len) return ECPKI_E_ARGUMENT;
    MemorySource src(pem, pem_len);
    return reader(src, offset, o);
}

template <class Reader>
int from_file(const char* path, size_t* offset, const Output& o, Reader reader) {
    if (path == nullptr || o.out_len == nullptr) return ECPKI_E_ARGUMENT;
    int fd = -1;
    uint64_t size = 0;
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
    FILE* f = fdopen(fd, "rb");
    if (f == nullptr) {
        (void)close(fd);
        return ECPKI_E_PEM_FILE;
    }
    FileSource src(f, static_cast<size_t>(size));
    // An offset past the end is the caller's mistake, as for memory.
    const int rc = offset != nullptr && *offset > size ? ECPKI_E_ARGUMENT : reader(src, offset, o);
    fclose(f);
    return rc;
}

// ---- The algorithm of a key the readers refuse ---------------------------------

// Room for the head of a key block: enough to hold its AlgorithmIdentifier,
// or the curve of an ECPrivateKey on a curve of up to 521 bits.
constexpr size_t kKeyHead = 96;

int put_name(const char* name, char* out, size_t cap) {
    const size_t n = strlen(name);
    if (n + 1 > cap) return ECPKI_E_ROOM;
    memcpy(out, name, n + 1);
    return ECPKI_OK;
}

int put_curve(const der::Element& oid, char* out, size_t cap) {
    char curve[96], text[112];
    p12oid::describe(std::span<const uint8_t>(oid.content(), oid.length), curve, sizeof curve);
    snprintf(text, sizeof text, "EC (%s)", curve);
    return put_name(text, out, cap);
}

// AlgorithmIdentifier { algorithm, parameters }: the key's name; an EC
// key gets its named curve after it.
int name_algorithm(der::Reader& alg, char* out, size_t cap) {
    der::Element oid, params;
    if (!next_tagged(alg, kOid, oid)) return ECPKI_E_PEM_BAD_DER;
    if (content_is(oid, der::oid::ec_public_key.data(), der::oid::ec_public_key.size()))
        return alg.next(params) && params.tag() == kOid ? put_curve(params, out, cap) : put_name("EC", out, cap);
    char text[96];
    p12oid::describe(std::span<const uint8_t>(oid.content(), oid.length), text, sizeof text);
    // The names keys go by, where the identifier's own name is another.
    if (strcmp(text, "rsaEncryption") == 0) return put_name("RSA", out, cap);
    if (strcmp(text, "RSASSA-PSS") == 0) return put_name("RSA-PSS", out, cap);
    return put_name(text, out, cap);
}

// Steps into a SEQUENCE at the start of `s` by hand, past its tag and length
// octets alone: in a head, its length may reach past what was decoded.
bool step_into(std::span<const uint8_t>& s) {
    if (s.size() < 2 || s[0] != kSequence) return false;
    const size_t header = s[1] < 0x80 ? 2 : 2 + (s[1] & 0x7F);
    if (header >= s.size()) return false;
    s = s.subspan(header);
    return true;
}

// The algorithm named in the head of a key block: PrivateKeyInfo
// { version, algorithm, ... }, SubjectPublicKeyInfo { algorithm, ... } or
// ECPrivateKey { version, privateKey, [0] curve, ... }.
int name_head(Kind kind, std::span<const uint8_t> head, char* out, size_t cap) {
    if (!step_into(head)) return ECPKI_E_PEM_BAD_DER;
    der::Reader r(head), inner;
    der::Element version, d, params;
    if (kind != Kind::PublicKey && !next_tagged(r, kInteger, version)) return ECPKI_E_PEM_BAD_DER;
    if (kind == Kind::EcKey) {
        if (next_tagged(r, kOctetString, d) && r.enter(inner, params) && params.tag() == 0xA0 &&
            next_tagged(inner, kOid, params))
            return put_curve(params, out, cap);
        return put_name("EC", out, cap);
    }
    std::span<const uint8_t> rest = head.subspan(head.size() - r.remaining());
    if (!step_into(rest)) return ECPKI_E_PEM_BAD_DER;
    der::Reader alg(rest);
    return name_algorithm(alg, out, cap);
}

int key_algorithm(MemorySource& src, char* out, size_t cap) {
    Label label;
    bool any = false;
    while (find_begin(src, label)) {
        any = true;
        if (label.equals("RSA PRIVATE KEY") || label.equals("RSA PUBLIC KEY")) return put_name("RSA", out, cap);
        if (label.equals("DSA PRIVATE KEY")) return put_name("DSA", out, cap);
        const Kind kind = kind_of(label);
        if (kind == Kind::EncryptedKey) return ECPKI_E_PEM_ENCRYPTED;
        if (kind != Kind::EcKey && kind != Kind::Pkcs8Key && kind != Kind::PublicKey) continue;
        // Only the head is decoded, whatever the size of the block.
        const size_t body = src.tell();
        int c = 0;
        if (match(src, kProcType, c)) return ECPKI_E_PEM_ENCRYPTED;
        src.seek(body);
        uint8_t head[kKeyHead];
        size_t n = 0;
        Base64Bytes<MemorySource> bytes(src, sizeof head);
        while (n < sizeof head && bytes.next(head[n])) ++n;
        const int rc = name_head(kind, std::span<const uint8_t>(head, n), out, cap);
        wipe(head, sizeof head);
        return rc;
    }
    return any ? ECPKI_E_PEM_OTHER_KIND : ECPKI_E_PEM_NO_BLOCK;
}

}  // namespace
}  // namespace ecpki::ext

using namespace ecpki::ext;

extern "C" ECPKI_EXT_API int ecpki_pem_key_algorithm(const char* pem, size_t pem_len, char* name, size_t cap) {
    if ((pem == nullptr && pem_len != 0) || name == nullptr || cap == 0) return ECPKI_E_ARGUMENT;
    MemorySource src(pem, pem_len);
    return key_algorithm(src, name, cap);
}

namespace {

constexpr auto kCert = [](auto& src, size_t* offset, const Output& o) { return read_cert(src, offset, o); };
constexpr auto kEcKey = [](auto& src, size_t* offset, const Output& o) { return read_ec_key(src, offset, o); };
constexpr auto kPublicKey = [](auto& src, size_t* offset, const Output& o) {
    return read_public_key(src, offset, o);
};

}  // namespace

extern "C" ECPKI_EXT_API int ecpki_pem_read_cert(const char* pem, size_t pem_len, size_t* offset, unsigned char* out,
                                                 size_t cap, size_t* out_len) {
    return from_memory(pem, pem_len, offset, Output{out, cap, out_len, nullptr}, kCert);
}

extern "C" ECPKI_EXT_API int ecpki_pem_read_ec_key(const char* pem, size_t pem_len, size_t* offset,
                                                   unsigned char* out, size_t cap, size_t* out_len, int* curve) {
    return from_memory(pem, pem_len, offset, Output{out, cap, out_len, curve}, kEcKey);
}

extern "C" ECPKI_EXT_API int ecpki_pem_read_public_key(const char* pem, size_t pem_len, size_t* offset,
                                                       unsigned char* out, size_t cap, size_t* out_len, int* curve) {
    return from_memory(pem, pem_len, offset, Output{out, cap, out_len, curve}, kPublicKey);
}

extern "C" ECPKI_EXT_API int ecpki_pem_file_read_cert(const char* path, size_t* offset, unsigned char* out,
                                                      size_t cap, size_t* out_len) {
    return from_file(path, offset, Output{out, cap, out_len, nullptr}, kCert);
}

extern "C" ECPKI_EXT_API int ecpki_pem_file_read_ec_key(const char* path, size_t* offset, unsigned char* out,
                                                        size_t cap, size_t* out_len, int* curve) {
    return from_file(path, offset, Output{out, cap, out_len, curve}, kEcKey);
}

extern "C" ECPKI_EXT_API int ecpki_pem_file_read_public_key(const char* path, size_t* offset, unsigned char* out,
                                                            size_t cap, size_t* out_len, int* curve) {
    return from_file(path, offset, Output{out, cap, out_len, curve}, kPublicKey);
}
