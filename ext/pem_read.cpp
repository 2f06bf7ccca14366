// SPDX-License-Identifier: Apache-2.0
// PEM reading: certificates, requests, EC private keys and public keys from PEM text
// in memory or in a file, each block located, checked and decoded in
// bounded passes over the text without a copy of it; or from the one DER
// element the input is.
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
#include "ext/der_out.h"
#include "ext/pem_text.h"
#include "ext/pkcs8_key.h"
#include "ext/probe.h"

namespace ecpki::ext {
namespace {

using namespace pem;
// ---- Block kinds -------------------------------------------------------------

// PrivateKey: a key for the core (EC, the device's curves); AnyKey: a
// private key of any algorithm, handed on as PKCS#8.
enum class Want { Certificate, PrivateKey, PublicKey, AnyKey, Request };

// Kinds are ECPKI_KIND_*, as the probe names them.
bool wanted(Want want, int kind) {
    switch (want) {
        case Want::Certificate: return kind == ECPKI_KIND_CERT;
        case Want::PrivateKey:
            return kind == ECPKI_KIND_EC_KEY || kind == ECPKI_KIND_PKCS8_KEY || kind == ECPKI_KIND_ENCRYPTED_KEY ||
                   kind == ECPKI_KIND_RSA_KEY;
        case Want::PublicKey: return kind == ECPKI_KIND_PUBLIC_KEY;
        case Want::Request: return kind == ECPKI_KIND_CSR;
        case Want::AnyKey:
            return kind == ECPKI_KIND_EC_KEY || kind == ECPKI_KIND_PKCS8_KEY || kind == ECPKI_KIND_ENCRYPTED_KEY ||
                   kind == ECPKI_KIND_RSA_KEY;
    }
    return false;
}

// ---- Keys ------------------------------------------------------------------------

size_t width_of(int curve) { return eckey::curve_by_selector(curve)->width; }

// What the key readers gather: the curve, then X || Y || d at full width,
// the form ZEL_Create_PK_X509 takes.
struct KeyParts {
    int curve = -1;
    bool have_public = false;
    uint8_t xyd[96] = {};
    ~KeyParts() { wipe(xyd, sizeof xyd); }
};

// Parameters of an EC key: a named curve the core serves is all it takes.
int read_curve(const der::Element& params, int& curve) {
    if (params.tag() == 0x30) return ECPKI_E_PEM_EXPLICIT_CURVE;
    if (params.tag() != 0x06) return ECPKI_E_PEM_UNSUPPORTED_KEY;
    const eckey::Curve* named = eckey::curve_by_oid(params.body());
    const int c = named != nullptr ? named->selector : -1;
    if (c < 0) return ECPKI_E_PEM_OTHER_CURVE;
    if (curve >= 0 && curve != c) return ECPKI_E_PEM_BAD_DER;
    curve = c;
    return ECPKI_OK;
}

// A point as a public key BIT STRING holds it after the unused-bits
// octet: 04 X Y at the curve's width.
int read_point(std::span<const uint8_t> point, int curve, uint8_t* xy) {
    const eckey::Point form = eckey::point_form(*eckey::curve_by_selector(curve), point);
    if (form == eckey::Point::compressed) return ECPKI_E_PEM_UNSUPPORTED_KEY;
    if (form != eckey::Point::ok) return ECPKI_E_PEM_BAD_DER;
    memcpy(xy, point.data() + 1, point.size() - 1);
    return ECPKI_OK;
}

// An ECPrivateKey read by the key forms, on `curve` (its own [0], or the
// wrapper's when it has none).
int take_ec_key(const eckey::EcPrivateKey& ec, const der::Element& curve, KeyParts& key) {
    if (const int rc = read_curve(curve, key.curve); rc != ECPKI_OK) return rc;
    const size_t w = width_of(key.curve);
    if (!eckey::scalar_ok(*eckey::curve_by_selector(key.curve), ec.d.body())) return ECPKI_E_PEM_BAD_DER;
    memcpy(key.xyd + 2 * w, ec.d.content(), w);
    if (ec.has_public()) {
        if (const int rc = read_point(ec.point(), key.curve, key.xyd); rc != ECPKI_OK) return rc;
        key.have_public = true;
    }
    return ECPKI_OK;
}

// ECPrivateKey (RFC 5915), the curve in its [0].
int read_ec_private_key(std::span<const uint8_t> der, KeyParts& key) {
    eckey::EcPrivateKey ec;
    if (!eckey::read_ec_private_key(der, ec) || !ec.has_params()) return ECPKI_E_PEM_BAD_DER;
    return take_ec_key(ec, ec.params, key);
}

// PrivateKeyInfo / OneAsymmetricKey of id-ecPublicKey, the curve in its
// algorithm; a version-2 public key serves when the ECPrivateKey has none.
int read_pkcs8(std::span<const uint8_t> der, KeyParts& key) {
    eckey::PrivateKeyInfo info;
    eckey::EcPrivateKey ec;
    der::Element curve;
    switch (eckey::read_ec_pkcs8(der, info, ec, curve)) {
        case eckey::EcFault::none: break;
        case eckey::EcFault::not_ec: return ECPKI_E_PEM_NOT_EC_KEY;
        case eckey::EcFault::curve_mismatch: {
            // Named twice, differently: the algorithm's curve says first
            // whether it is one the core takes.
            const int rc = read_curve(info.params, key.curve);
            return rc != ECPKI_OK ? rc : ECPKI_E_PEM_BAD_DER;
        }
        default: return ECPKI_E_PEM_BAD_DER;
    }
    const der::Element& outer = info.public_key;
    if (info.params.start == nullptr ||
        (outer.start != nullptr && (outer.tag() != 0x81 || info.version.content()[0] != 1)))
        return ECPKI_E_PEM_BAD_DER;
    if (const int rc = take_ec_key(ec, curve, key); rc != ECPKI_OK) return rc;
    if (!key.have_public && outer.start != nullptr) {
        if (outer.length < 2 || outer.content()[0] != 0) return ECPKI_E_PEM_BAD_DER;
        if (const int rc = read_point(outer.body().subspan(1), key.curve, key.xyd); rc != ECPKI_OK) return rc;
        key.have_public = true;
    }
    return ECPKI_OK;
}

// SubjectPublicKeyInfo { { id-ecPublicKey, curve }, BIT STRING 00 04 X Y }.
int read_spki(std::span<const uint8_t> der, int& curve, uint8_t* xy) {
    eckey::PublicKeyInfo spki;
    if (!eckey::read_public_key_info(der, spki)) return ECPKI_E_PEM_BAD_DER;
    if (!der::same(spki.oid.body(), der::oid::ec_public_key)) return ECPKI_E_PEM_NOT_EC_KEY;
    if (spki.params.start == nullptr) return ECPKI_E_PEM_BAD_DER;
    if (const int rc = read_curve(spki.params, curve); rc != ECPKI_OK) return rc;
    if (spki.bits.length < 2 || spki.bits.content()[0] != 0) return ECPKI_E_PEM_BAD_DER;
    return read_point(spki.bits.body().subspan(1), curve, xy);
}

// ---- The readers -------------------------------------------------------------

struct Output {
    unsigned char* out;
    size_t cap;
    size_t* out_len;
    int* curve;
    ecpki_key_info* info = nullptr;
};

// The any-key reader's outputs.
struct AnyOutput {
    unsigned char* out;
    size_t cap;
    size_t* out_len;
    ecpki_key_info* info;
};

// A block found: its kind (ECPKI_KIND_*) and where its bytes are.
struct Found : Block {
    int kind = ECPKI_KIND_UNKNOWN;
};

// Finds the first block of the kind asked for at or after `start` and runs
// the pass over it, decoding its first `area_cap` bytes into `area`.
template <class Source>
int locate(Source& src, size_t start, Want want, Found& block, uint8_t* area, size_t area_cap) {
    if (!src.seek(start)) return ECPKI_E_PEM_FILE;
    bool any = false;
    Label label;
    while (find_begin(src, label)) {
        any = true;
        const int kind = probe::kind_of_label(label.text, label.length);
        if (!wanted(want, kind)) continue;
        block.kind = kind;
        if (kind == ECPKI_KIND_ENCRYPTED_KEY) return ECPKI_E_PEM_ENCRYPTED;
        block.body = src.tell();
        // Key blocks above the key limit are still scanned, so that the
        // readers can name the key they do not take from its first bytes.
        int rc = scan_body(src, label, ECPKI_PEM_MAX_DER, block, area, area_cap);
        if (rc == ECPKI_E_PEM_ENCRYPTED && want != Want::PrivateKey && want != Want::AnyKey)
            rc = ECPKI_E_PEM_BAD_BASE64;
        return src.failed() ? ECPKI_E_PEM_FILE : rc;
    }
    if (src.failed()) return ECPKI_E_PEM_FILE;
    return any ? ECPKI_E_PEM_OTHER_KIND : ECPKI_E_PEM_NO_BLOCK;
}

// One pass over the text decodes the first block of the kind `want` names
// (a certificate or a request) at or after `start` into a work area, where
// its DER is checked; only then does it reach the caller. A file that
// changes meanwhile cannot make what the caller gets differ from what was
// checked.
template <class Source>
int decode_signed(Source& src, size_t start, Want want, uint8_t (&area)[ECPKI_PEM_MAX_DER], Found& block) {
    if (const int rc = locate(src, start, want, block, area, sizeof area); rc != ECPKI_OK) return rc;
    SpanBytes check(area, block.der_length);
    return one_sequence(check, block.der_length) ? ECPKI_OK : ECPKI_E_PEM_BAD_DER;
}

// A signed object (a certificate or a request) whole, as DER.
template <class Source>
int read_signed(Source& src, size_t* offset, const Output& o, Want want) {
    Found block;
    uint8_t area[ECPKI_PEM_MAX_DER];
    if (const int rc = decode_signed(src, offset != nullptr ? *offset : 0, want, area, block); rc != ECPKI_OK)
        return rc;
    *o.out_len = block.der_length;
    if (o.out == nullptr || o.cap < block.der_length) return ECPKI_E_ROOM;
    memcpy(o.out, area, block.der_length);
    if (offset != nullptr) *offset = block.after;
    return ECPKI_OK;
}

// The results that say what the key is, where the readers tell the caller.
bool names_the_key(int rc) {
    return rc == ECPKI_OK || rc == ECPKI_E_PEM_NOT_EC_KEY || rc == ECPKI_E_PEM_OTHER_CURVE ||
           rc == ECPKI_E_PEM_EXPLICIT_CURVE || rc == ECPKI_E_PEM_UNSUPPORTED_KEY;
}

// A key too large for the key reader: named from its first bytes, and
// refused as what it is when that shows, else as too large.
int oversized_key(int kind, std::span<const uint8_t> head, ecpki_key_info& info) {
    if (!probe::name_key(kind, head, info)) return ECPKI_E_PEM_TOO_LARGE;
    if (info.algorithm != ECPKI_KEY_ALG_EC) return ECPKI_E_PEM_NOT_EC_KEY;
    if (info.explicit_curve) return ECPKI_E_PEM_EXPLICIT_CURVE;
    // "EC" alone: the curve is not in the bytes read.
    if (info.core_curve < 0 && strcmp(info.name, "EC") != 0) return ECPKI_E_PEM_OTHER_CURVE;
    return ECPKI_E_PEM_TOO_LARGE;
}

// A private key's DER of `kind` into the core's form at the output.
int convert_key(int kind, std::span<const uint8_t> der, const Output& o, ecpki_key_info& info) {
    probe::name_key(kind, der, info);
    KeyParts key;
    int rc;
    switch (kind) {
        case ECPKI_KIND_PKCS8_KEY: rc = read_pkcs8(der, key); break;
        case ECPKI_KIND_EC_KEY: rc = read_ec_private_key(der, key); break;
        case ECPKI_KIND_RSA_KEY: return ECPKI_E_PEM_NOT_EC_KEY;
        default: return ECPKI_E_PEM_ENCRYPTED;
    }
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
    return ECPKI_OK;
}

// A SubjectPublicKeyInfo's X || Y at the output.
int convert_public_key(std::span<const uint8_t> der, const Output& o, ecpki_key_info& info) {
    probe::name_key(ECPKI_KIND_PUBLIC_KEY, der, info);
    int curve = -1;
    uint8_t xy[64];
    if (const int rc = read_spki(der, curve, xy); rc != ECPKI_OK) return rc;
    const size_t n = 2 * width_of(curve);
    *o.out_len = n;
    if (o.out == nullptr || o.cap < n) return ECPKI_E_ROOM;
    memcpy(o.out, xy, n);
    if (o.curve != nullptr) *o.curve = curve;
    return ECPKI_OK;
}

// Hands the key's name to the caller where the result says what it is.
int tell(int rc, const ecpki_key_info& info, const Output& o) {
    if (o.info != nullptr && names_the_key(rc)) *o.info = info;
    return rc;
}

// Reads a key block: decoded into a work area of the key limit's size;
// a larger block only as far as naming it needs.
template <class Source, class Convert>
int read_key_block(Source& src, size_t* offset, const Output& o, Want want, Convert convert) {
    Found block;
    uint8_t area[ECPKI_PEM_MAX_KEY_DER];
    int rc = locate(src, offset != nullptr ? *offset : 0, want, block, area, sizeof area);
    if (rc != ECPKI_OK) {
        wipe(area, sizeof area);
        return rc;
    }
    ecpki_key_info info;
    if (block.der_length > sizeof area)
        rc = oversized_key(block.kind, std::span<const uint8_t>(area, sizeof area), info);
    else
        rc = convert(block.kind, std::span<const uint8_t>(area, block.der_length), o, info);
    wipe(area, sizeof area);
    if (rc == ECPKI_OK && offset != nullptr) *offset = block.after;
    return tell(rc, info, o);
}

template <class Source>
int read_ec_key(Source& src, size_t* offset, const Output& o) {
    return read_key_block(src, offset, o, Want::PrivateKey, convert_key);
}

template <class Source>
int read_public_key(Source& src, size_t* offset, const Output& o) {
    return read_key_block(src, offset, o, Want::PublicKey,
                          [](int, std::span<const uint8_t> der, const Output& out, ecpki_key_info& info) {
                              return convert_public_key(der, out, info);
                          });
}

// A private key of any algorithm as PKCS#8 (pkcs8::as_pkcs8), written
// straight into the caller's room.
int convert_any_key(int kind, std::span<const uint8_t> der, const AnyOutput& o) {
    if (kind == ECPKI_KIND_ENCRYPTED_KEY) return ECPKI_E_PEM_ENCRYPTED;
    pkcs8::Key key;
    Sink count;
    if (!pkcs8::as_pkcs8(kind, der, count, key)) return ECPKI_E_PEM_BAD_DER;
    *o.out_len = count.size();
    if (o.out == nullptr || o.cap < count.size()) return ECPKI_E_ROOM;
    Sink write(o.out, o.cap);
    pkcs8::as_pkcs8(kind, der, write, key);
    if (o.info != nullptr) pkcs8::fill_info(key, *o.info);
    return ECPKI_OK;
}

template <class Source>
int read_any_key(Source& src, size_t* offset, const AnyOutput& o) {
    Found block;
    uint8_t area[ECPKI_PEM_MAX_DER];
    int rc = locate(src, offset != nullptr ? *offset : 0, Want::AnyKey, block, area, sizeof area);
    if (rc == ECPKI_OK) rc = convert_any_key(block.kind, std::span<const uint8_t>(area, block.der_length), o);
    wipe(area, sizeof area);
    if (rc == ECPKI_OK && offset != nullptr) *offset = block.after;
    return rc;
}

// ---- DER input ---------------------------------------------------------------

// The input as the one DER element of a known kind, read as the readers
// read a block of that kind. `handled` is false when the input is not such
// an element.
int read_der(std::span<const uint8_t> data, size_t* offset, const Output& o, Want want, bool& handled) {
    // An element of no known kind is read as text: a line of text can
    // happen to parse as one element.
    const int kind = probe::classify(data, nullptr);
    handled = kind != ECPKI_KIND_UNKNOWN;
    if (!handled) return ECPKI_OK;
    if (offset != nullptr && *offset != 0) return ECPKI_E_PEM_NO_BLOCK;
    if (!wanted(want, kind)) return ECPKI_E_PEM_OTHER_KIND;
    int rc;
    ecpki_key_info info;
    switch (want) {
        case Want::Certificate:
        case Want::Request: {
            if (data.size() > ECPKI_PEM_MAX_DER) return ECPKI_E_PEM_TOO_LARGE;
            SpanBytes check(data.data(), data.size());
            if (!one_sequence(check, data.size())) return ECPKI_E_PEM_BAD_DER;
            *o.out_len = data.size();
            if (o.out == nullptr || o.cap < data.size()) return ECPKI_E_ROOM;
            memcpy(o.out, data.data(), data.size());
            rc = ECPKI_OK;
            break;
        }
        case Want::PrivateKey:
            if (kind == ECPKI_KIND_ENCRYPTED_KEY) return ECPKI_E_PEM_ENCRYPTED;
            rc = data.size() > ECPKI_PEM_MAX_KEY_DER ? oversized_key(kind, data, info) : convert_key(kind, data, o, info);
            rc = tell(rc, info, o);
            break;
        default:
            rc = data.size() > ECPKI_PEM_MAX_KEY_DER ? oversized_key(kind, data, info)
                                                     : convert_public_key(data, o, info);
            rc = tell(rc, info, o);
            break;
    }
    if (rc == ECPKI_OK && offset != nullptr) *offset = data.size();
    return rc;
}

template <class Reader>
int from_memory(const char* pem, size_t pem_len, size_t* offset, const Output& o, Reader reader) {
    if ((pem == nullptr && pem_len != 0) || o.out_len == nullptr) return ECPKI_E_ARGUMENT;
    if (offset != nullptr && *offset > pem_len) return ECPKI_E_ARGUMENT;
    bool handled = false;
    const int rc = read_der(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pem), pem_len), offset, o,
                            Reader::want, handled);
    if (handled) return rc;
    MemorySource src(pem, pem_len);
    return reader(src, offset, o);
}

// A file that starts like DER and is small enough to be one element of a
// kind the readers take, read whole and handed to the memory reader (which
// reads PEM too, should it be PEM after all). Kept out of from_file's frame.
constexpr size_t kSmallFile = ECPKI_PEM_MAX_DER + 4;
template <class Reader>
[[gnu::noinline]] int from_small_file(int fd, size_t size, size_t* offset, const Output& o, Reader reader) {
    uint8_t area[kSmallFile];
    if (!read_prefix(fd, area, size)) return ECPKI_E_PEM_FILE;
    const int rc = from_memory(reinterpret_cast<const char*>(area), size, offset, o, reader);
    if (Reader::want == Want::PrivateKey) wipe(area, size);
    return rc;
}

// A file is read from its first bytes: one read takes in the whole of a
// file of a block or a few, which the memory reader then reads; DER goes
// to from_small_file; a larger text file is read in place through a
// window.
constexpr size_t kFirstRead = 4096;
template <class Reader>
int from_file(const char* path, size_t* offset, const Output& o, Reader reader) {
    if (path == nullptr || o.out_len == nullptr) return ECPKI_E_ARGUMENT;
    int fd = -1;
    uint64_t size = 0;
    if (const int rc = pem::open_text_file(path, fd, size); rc != ECPKI_OK) return rc;
    uint8_t first[kFirstRead];
    const size_t head = size < kFirstRead ? static_cast<size_t>(size) : kFirstRead;
    int rc;
    if (!read_prefix(fd, first, head)) {
        rc = ECPKI_E_PEM_FILE;
    } else if (head > 0 && first[0] == 0x30 && size <= kSmallFile) {
        rc = from_small_file(fd, static_cast<size_t>(size), offset, o, reader);
    } else if (size <= kFirstRead) {
        rc = from_memory(reinterpret_cast<const char*>(first), head, offset, o, reader);
    } else {
        FileSource src(fd, static_cast<size_t>(size));
        // An offset past the end is the caller's mistake, as for memory.
        rc = offset != nullptr && *offset > size ? ECPKI_E_ARGUMENT : reader(src, offset, o);
    }
    if (Reader::want == Want::PrivateKey) wipe(first, head);
    (void)close(fd);
    return rc;
}

// Every certificate block of an open file in turn, from one pass through
// it; see ecpki_pem_file_each_cert.
int each_cert_block(int fd, size_t size, ecpki_cert_callback fn, void* ctx, size_t& handed) {
    FileSource src(fd, size);
    uint8_t area[ECPKI_PEM_MAX_DER];
    for (size_t offset = 0;;) {
        Found block;
        const int rc = decode_signed(src, offset, Want::Certificate, area, block);
        if (rc == ECPKI_E_PEM_NO_BLOCK || rc == ECPKI_E_PEM_OTHER_KIND) return handed > 0 ? ECPKI_OK : rc;
        if (rc != ECPKI_OK) return rc;
        ++handed;
        if (fn(ctx, area, block.der_length) != 0) return ECPKI_OK;
        offset = block.after;
    }
}

// A file that is one DER certificate, handed whole; `handled` is false
// when the file is to be walked as text. Kept out of the walk's frame.
[[gnu::noinline]] int der_cert_file(int fd, uint64_t size, ecpki_cert_callback fn, void* ctx, size_t& handed,
                                    bool& handled) {
    handled = false;
    uint8_t first = 0;
    if (size == 0 || size > kSmallFile || der::read_some(fd, &first, 1, 0) != 1 || first != 0x30) return ECPKI_OK;
    uint8_t area[kSmallFile];
    const size_t got = static_cast<size_t>(size);
    if (!read_prefix(fd, area, got)) {
        handled = true;
        return ECPKI_E_PEM_FILE;
    }
    // Checked with no room given: a certificate the reader takes answers
    // ECPKI_E_ROOM, and is then handed from the area itself.
    size_t der_len = 0;
    const int rc = read_der(std::span<const uint8_t>(area, got), nullptr, Output{nullptr, 0, &der_len, nullptr},
                            Want::Certificate, handled);
    if (!handled || rc != ECPKI_E_ROOM) return rc;
    handed = 1;
    fn(ctx, area, der_len);
    return ECPKI_OK;
}

}  // namespace
}  // namespace ecpki::ext

using namespace ecpki::ext;

extern "C" ECPKI_EXT_API int ecpki_pem_file_each_cert(const char* path, ecpki_cert_callback fn, void* ctx,
                                                      size_t* count) {
    if (path == nullptr || fn == nullptr) return ECPKI_E_ARGUMENT;
    size_t handed = 0;
    if (count != nullptr) *count = 0;
    int fd = -1;
    uint64_t size = 0;
    int rc = pem::open_text_file(path, fd, size);
    if (rc != ECPKI_OK) return rc;
    bool handled = false;
    rc = der_cert_file(fd, size, fn, ctx, handed, handled);
    if (!handled) rc = each_cert_block(fd, static_cast<size_t>(size), fn, ctx, handed);
    (void)close(fd);
    if (count != nullptr) *count = handed;
    return rc;
}

namespace {

// Each reader with the kind of DER it takes.
struct CertReader {
    static constexpr Want want = Want::Certificate;
    template <class Source>
    int operator()(Source& src, size_t* offset, const Output& o) const {
        return read_signed(src, offset, o, Want::Certificate);
    }
};
struct RequestReader {
    static constexpr Want want = Want::Request;
    template <class Source>
    int operator()(Source& src, size_t* offset, const Output& o) const {
        return read_signed(src, offset, o, Want::Request);
    }
};
struct EcKeyReader {
    static constexpr Want want = Want::PrivateKey;
    template <class Source>
    int operator()(Source& src, size_t* offset, const Output& o) const { return read_ec_key(src, offset, o); }
};
struct PublicKeyReader {
    static constexpr Want want = Want::PublicKey;
    template <class Source>
    int operator()(Source& src, size_t* offset, const Output& o) const { return read_public_key(src, offset, o); }
};
constexpr CertReader kCert;
constexpr EcKeyReader kEcKey;
constexpr PublicKeyReader kPublicKey;
constexpr RequestReader kRequest;

const char* as_text(const unsigned char* data) { return reinterpret_cast<const char*>(data); }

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

extern "C" ECPKI_EXT_API int ecpki_read_cert(const unsigned char* data, size_t len, size_t* offset, unsigned char* out,
                                             size_t cap, size_t* out_len) {
    return from_memory(as_text(data), len, offset, Output{out, cap, out_len, nullptr}, kCert);
}

extern "C" ECPKI_EXT_API int ecpki_read_ec_key(const unsigned char* data, size_t len, size_t* offset,
                                               unsigned char* out, size_t cap, size_t* out_len,
                                               ecpki_key_info* info) {
    return from_memory(as_text(data), len, offset, Output{out, cap, out_len, nullptr, info}, kEcKey);
}

extern "C" ECPKI_EXT_API int ecpki_read_public_key(const unsigned char* data, size_t len, size_t* offset,
                                                   unsigned char* out, size_t cap, size_t* out_len,
                                                   ecpki_key_info* info) {
    return from_memory(as_text(data), len, offset, Output{out, cap, out_len, nullptr, info}, kPublicKey);
}

extern "C" ECPKI_EXT_API int ecpki_read_csr(const unsigned char* data, size_t len, size_t* offset, unsigned char* out,
                                            size_t cap, size_t* out_len) {
    return from_memory(as_text(data), len, offset, Output{out, cap, out_len, nullptr}, kRequest);
}

extern "C" ECPKI_EXT_API int ecpki_pem_read_private_key(const char* pem, size_t pem_len, size_t* offset,
                                                        unsigned char* out, size_t cap, size_t* out_len,
                                                        ecpki_key_info* info) {
    if ((pem == nullptr && pem_len != 0) || out_len == nullptr || (out == nullptr && cap != 0) ||
        (offset != nullptr && *offset > pem_len))
        return ECPKI_E_ARGUMENT;
    MemorySource src(pem, pem_len);
    return read_any_key(src, offset, AnyOutput{out, cap, out_len, info});
}
