// SPDX-License-Identifier: Apache-2.0
// One-call certificate creation: the to-be-signed certificate, its trace on
// standard output, the signature through the crypto device and the
// certificate around both.
#include <cstdio>
#include <cstring>

#include "der/der.h"
#include "der/oid.h"
#include "ecpki.h"
#include "x509/build.h"

// Whether ZEL_Create_X509 prints its "sign_data" trace; a host that must
// not print builds with ECPKI_TRACE=0 (the CMake option ECPKI_TRACE).
#ifndef ECPKI_TRACE
#define ECPKI_TRACE 1
#endif

namespace ecpki::x509 {

// A constant for if constexpr. Outside a template the discarded branch is still checked by the
// compiler, so the print call must keep compiling with the trace off.
inline constexpr bool kTrace = ECPKI_TRACE != 0;

namespace {

std::span<const uint8_t> piece(const uint8_t* p, uint32_t n) { return p != nullptr ? std::span<const uint8_t>(p, n) : std::span<const uint8_t>(); }

// Appends bytes that are already encoded, without a header of its own, and moves the cursor behind
// them. The test keeps the null pointer of an empty span out of memcpy.
void put_raw(uint8_t** cursor, std::span<const uint8_t> bytes) {
    if (!bytes.empty()) memcpy(*cursor, bytes.data(), bytes.size());
    *cursor += bytes.size();
}

}  // namespace

// Four bytes are enough for any 32-bit value. A failed conversion gives length 0, so callers work
// with an empty span instead of unset bytes.
size_t minimal_bytes(uint32_t v, uint8_t out[4]) {
    uint8_t* at = out;
    uint32_t n = 0;
    return int_to_char(v, &at, &n) == 1 ? n : 0;
}

// Returns the size of the element and, with a null cursor, writes nothing. build_tbs calls it both
// ways and needs the same size each time.
int32_t put_signature_algorithm(Curve curve, uint8_t** cursor) {
    return der::put_element(curve == Curve::sm2 ? std::span<const uint8_t>(der::oid::sm2_signature_algorithm)
                                                : std::span<const uint8_t>(der::oid::ecc192_signature_algorithm),
                            0, der::kSequence, cursor);
}

// Checks the arguments and stores views of them in pieces. Nothing is copied, so the caller's
// buffers must stay in place until build_tbs has run. On false, pieces may be partly filled.
bool gather_tbs(uint32_t version, uint32_t serial, const uint8_t* pub, uint32_t pub_len, const uint8_t* issuer,
                uint32_t issuer_len, const uint8_t* subject, uint32_t subject_len, const uint8_t* extensions,
                uint32_t extensions_len, const uint8_t* validity, uint32_t validity_len, int selector,
                TbsPieces& pieces) {
    // Only the absence of all four is refused here. A single null piece with length 0 passes and
    // adds no bytes.
    if (pub == nullptr && issuer == nullptr && subject == nullptr && validity == nullptr) return false;
    if (!curve_of(selector, pieces.curve)) return false;
    if ((pub == nullptr && pub_len != 0) || (issuer == nullptr && issuer_len != 0) ||
        (subject == nullptr && subject_len != 0) || (validity == nullptr && validity_len != 0))
        return false;
    if (pub_len > kMaxPublicKey) return false;
    pieces.version = version;
    pieces.serial = serial;
    pieces.pub = piece(pub, pub_len);
    pieces.issuer = piece(issuer, issuer_len);
    pieces.subject = piece(subject, subject_len);
    pieces.validity = piece(validity, validity_len);
    // The pointer alone decides. Null extensions with a nonzero length count as absent, whereas
    // the four pieces above are refused in that case.
    pieces.has_extensions = extensions != nullptr;
    pieces.extensions = piece(extensions, extensions_len);
    return true;
}

// Works in two passes, first adding up sizes and then writing the same parts in the same order,
// because each DER header needs the length of what follows it. A part added to one pass must be
// added to the other. Returns the total size, or 0 with nothing written; out needs room for
// kMaxTbs bytes.
size_t build_tbs(const TbsPieces& p, uint8_t* out) {
    uint8_t version[4], serial[4];
    const std::span<const uint8_t> version_bytes(version, minimal_bytes(p.version, version));
    const std::span<const uint8_t> serial_bytes(serial, minimal_bytes(p.serial, serial));
    const int32_t version_int = der::put_integer(version_bytes, nullptr);

    // Sum in 64 bits: the caller's lengths are unchecked 32-bit values.
    uint64_t content = static_cast<uint64_t>(der::element_size(version_int, der::kSequence, 1)) +
                       static_cast<uint64_t>(der::put_integer(serial_bytes, nullptr)) +
                       static_cast<uint64_t>(put_signature_algorithm(p.curve, nullptr)) + p.issuer.size() +
                       p.validity.size() + p.subject.size() +
                       static_cast<uint64_t>(put_public_key_info(p.curve, p.pub, nullptr));
    if (p.has_extensions) content += p.extensions.size();
    // Tested while still 64 bits wide, since narrowing first could turn a huge sum into a small
    // one.
    if (content > kMaxTbs) return 0;
    const int32_t n = static_cast<int32_t>(content);
    // The outer header counts against the limit too, so content just under it can still be
    // refused. Content of 300 bytes takes the header 30 82 01 2C and makes 304.
    const size_t total = static_cast<size_t>(der::element_size(n, der::kSequence, 1));
    if (total > kMaxTbs) return 0;

    uint8_t* at = out;
    der::put_header(&at, n, der::kSequence, 1, 0);
    // The version INTEGER sits in a wrapper of its own, whose length is the size of the whole
    // INTEGER. Version 2 is 02 01 02, so the wrapper states 3 and the field takes 5 bytes.
    der::put_header(&at, version_int, 128, 1, 0);
    der::put_integer(version_bytes, &at);
    der::put_integer(serial_bytes, &at);
    put_signature_algorithm(p.curve, &at);
    put_raw(&at, p.issuer);
    put_raw(&at, p.validity);
    put_raw(&at, p.subject);
    put_public_key_info(p.curve, p.pub, &at);
    if (p.has_extensions) put_raw(&at, p.extensions);
    return total;
}

}  // namespace ecpki::x509

using namespace ecpki;

// Prints upper-case hex with a space after every 4 bytes and a line break after every 32. A null
// label leaves out the heading, and a count of 0 prints the heading alone.
extern "C" ECPKI_API void print_str_array(const char* label, const unsigned char* bytes, int count) {
    // A label over bytes that are not there would claim an empty dump.
    if (bytes == nullptr && count > 0) return;
    // One dump is one unit on the stream: threads creating certificates at
    // the same time must not interleave their lines.
    flockfile(stdout);
    // The stream lock is recursive, so printf may take it again while this thread holds it.
    if (label != nullptr) printf("%s(%d) :\n", label, count);
    if (bytes != nullptr && count > 0) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        for (int i = 0; i < count; ++i) {
            putchar_unlocked(kDigits[bytes[i] >> 4]);
            putchar_unlocked(kDigits[bytes[i] & 0x0F]);
            if ((i + 1) % 4 == 0) putchar_unlocked(' ');
            if ((i + 1) % 32 == 0) putchar_unlocked('\n');
        }
        // Ends a partly filled last line. For 40 bytes the remainder is 8 and a break is due; for
        // 64 the loop has already written it.
        if (count % 32 != 0) putchar_unlocked('\n');
    }
    funlockfile(stdout);
}

// Builds the signed part, signs it and wraps both, returning 1 or -1. The serial goes into the new
// certificate, while signer_serial only enters the signature, and only on the sm2 curve. No
// capacity is passed, so out must hold the signed part, the encoded signature and the outer
// header. Both outputs stay untouched on failure.
extern "C" ECPKI_API int ZEL_Create_X509(uint32_t version, uint32_t serial, const unsigned char* pub,
                                         uint32_t pub_len, const unsigned char* issuer, uint32_t issuer_len,
                                         const unsigned char* subject, uint32_t subject_len,
                                         const unsigned char* extensions, uint32_t extensions_len,
                                         const unsigned char* validity, uint32_t validity_len, int curve_selector,
                                         const unsigned char* priv, uint32_t signer_serial, unsigned char* out,
                                         uint32_t* out_len) {
    x509::TbsPieces pieces;
    if (!x509::gather_tbs(version, serial, pub, pub_len, issuer, issuer_len, subject, subject_len, extensions,
                          extensions_len, validity, validity_len, curve_selector, pieces))
        return -1;
    if (priv == nullptr || out == nullptr || out_len == nullptr) return -1;
    uint8_t tbs[x509::kMaxTbs];
    const size_t tbs_size = x509::build_tbs(pieces, tbs);
    if (tbs_size == 0) return -1;

    // Shows exactly the bytes about to be signed, and does so even if signing then fails.
    if constexpr (x509::kTrace) print_str_array("sign_data", tbs, static_cast<int>(tbs_size));

    uint8_t id[4];
    const size_t id_len = x509::minimal_bytes(signer_serial, id);
    // Sized for two 32-byte numbers, the wider of the two curves.
    uint8_t raw[2 * 32];
    uint8_t encoded[x509::kMaxEncodedSignature];
    uint8_t* raw_at = raw;
    uint8_t* encoded_at = encoded;
    uint32_t raw_len = 0;
    const int sig_size =
        pieces.curve == x509::Curve::sm2
            ? Sign_X509(priv, tbs, static_cast<uint32_t>(tbs_size), id, static_cast<uint32_t>(id_len), &raw_at,
                        &raw_len, &encoded_at)
            : Sign_192_X509(priv, tbs, static_cast<uint32_t>(tbs_size), &raw_at, &raw_len, &encoded_at);
    // The sign is tested before the cast, which would turn a negative result into a huge size. The
    // upper bound keeps the copy below inside encoded.
    if (sig_size <= 0 || static_cast<size_t>(sig_size) > sizeof encoded) return -1;

    const int32_t content = static_cast<int32_t>(tbs_size) + sig_size;
    uint8_t* at = out;
    der::put_header(&at, content, der::kSequence, 1, 0);
    memcpy(at, tbs, tbs_size);
    at += tbs_size;
    // Appended as it stands, so encoded has to carry everything that follows the signed part in
    // the certificate.
    memcpy(at, encoded, static_cast<size_t>(sig_size));
    at += sig_size;
    *out_len = static_cast<uint32_t>(at - out);
    return 1;
}
