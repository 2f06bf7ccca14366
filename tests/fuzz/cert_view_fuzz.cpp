// SPDX-License-Identifier: Apache-2.0
// The input as a certificate through ecpki_cert_parse: a refusal leaves the
// view untouched; an accepted view points inside the input at fields in
// their order, names its algorithms, and is what the view forms of the
// extension reader and validity answer from. No proper prefix of an
// accepted certificate is one.
#include <cstring>

#include "ecpki_ext.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::expect;

// A refused validity read must leave this value in both outputs. A preset of 0 could hide a reader
// that clears its outputs before refusing.
constexpr ecpki_time kUnsetTime = INT64_MIN + 777;

}  // namespace

ECPKI_FUZZ_TARGET(cert_view) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    ecpki::fuzz::Input input(data, size);
    const unsigned char* cert = input.data();

    ecpki_cert view, unset;
    // The fill is not zeros, so a refused parse that merely cleared the view would fail the memcmp
    // below as well.
    memset(&unset, 0x5A, sizeof unset);
    view = unset;
    const int r = ecpki_cert_parse(cert, size, &view);
    expect(r == ECPKI_OK || r == ECPKI_E_MALFORMED || r == ECPKI_E_TIME_SYNTAX || r == ECPKI_E_TIME_RANGE,
           "ecpki_cert_parse gave an undocumented result");
    size_t count = SIZE_MAX;
    if (r != ECPKI_OK) {
        expect(memcmp(&view, &unset, sizeof view) == 0, "a refused parse wrote the view");
        ecpki_time nb = kUnsetTime, na = kUnsetTime;
        expect(ecpki_cert_validity(cert, size, &nb, &na) == r && nb == kUnsetTime && na == kUnsetTime,
               "the validity reader refused a certificate otherwise than the parse");
        // The count folds every refusal into one code: a certificate refused with
        // ECPKI_E_TIME_RANGE gets that same code from the validity reader above, but
        // ECPKI_E_MALFORMED here.
        expect(ecpki_cert_extension_count(cert, size, &count) == ECPKI_E_MALFORMED,
               "the extension reader took a certificate the parse refuses");
        return 0;
    }

    // The view points into the caller's buffer and holds no copy, so the input must outlive it.
    expect(view.der.data == cert && view.der.len == size, "the view's certificate is not the input");
    expect(view.version >= 1 && view.version <= 3, "a version outside 1 to 3");
    // DER integers are two's complement, so the top bit of the first byte is the sign: 80 is
    // negative, 00 80 is positive. The length is tested first, so that data[0] exists.
    expect(view.serial.len > 0 && view.serial_negative == ((view.serial.data[0] & 0x80) != 0 ? 1 : 0),
           "the serial number or its sign misread");
    expect(view.version >= 2 || (view.issuer_unique_id.data == nullptr && view.subject_unique_id.data == nullptr),
           "unique identifiers in a version 1 certificate");
    expect(view.version == 3 || view.extensions.data == nullptr, "extensions in a certificate before version 3");
    const unsigned char* at = cert;
    ecpki::fuzz::expect_in_order(view.tbs, at, cert, size, "the signed part");
    // The fields walked next lie inside the signed part, so the position goes back to its first
    // byte.
    at = view.tbs.data;
    for (const ecpki_bytes* f : {&view.serial, &view.signature_algorithm_id, &view.issuer, &view.validity,
                                 &view.subject, &view.spki, &view.issuer_unique_id, &view.subject_unique_id,
                                 &view.extensions})
        ecpki::fuzz::expect_in_order(*f, at, cert, size, "a field of the signed part out of place");
    // The walk is bounded by the whole certificate, so a last field running on into the signature
    // would be caught only here.
    expect(at <= view.tbs.data + view.tbs.len, "a field past the signed part");
    ecpki::fuzz::expect_in_order(view.signature_value, at, cert, size, "the signature value");
    // These lie within fields already walked, so they are held to the input's bounds but not to an
    // order. Absent ones are null and skipped.
    for (const ecpki_bytes* f : {&view.signature_algorithm_oid, &view.key_algorithm_oid, &view.public_key,
                                 &view.signature_parameters, &view.key_parameters})
        if (f->data != nullptr) ecpki::fuzz::expect_inside(f->data, f->len, cert, size, "an inner field");
    expect(view.not_before >= ECPKI_TIME_MIN && view.not_after <= ECPKI_TIME_MAX, "a time outside the range");
    expect((view.key_algorithm == ECPKI_KEY_EC) == (view.key_curve != ECPKI_CURVE_NONE),
           "a curve named for a key that is not EC, or none for an EC key");
    expect(ecpki_signature_algorithm_name(view.signature_algorithm) != nullptr &&
               ecpki_key_algorithm_name(view.key_algorithm) != nullptr && ecpki_curve_name(view.key_curve) != nullptr,
           "an algorithm without a name");

    size_t view_count = SIZE_MAX;
    expect(ecpki_cert_extension_count(cert, size, &count) == ECPKI_OK &&
               ecpki_cert_extension_count_view(&view, &view_count) == ECPKI_OK && count == view_count,
           "the view form of the extension count disagrees with the byte form");
    // Holds both ways: a present but empty extensions field would count 0 with a non-null pointer,
    // so the parse has to refuse it.
    expect((count == 0) == (view.extensions.data == nullptr), "an extensions field without extensions");
    ecpki_time nb = 0, na = 0;
    expect(ecpki_cert_validity_view(&view, &nb, &na) == ECPKI_OK && nb == view.not_before && na == view.not_after,
           "the view's times and its validity read differently");

    // Exactly filled: no shorter input is a certificate.
    ecpki_cert shorter;
    // Two prefixes stand for all: for 1000 bytes, the first 999 and the first 500. The outer DER
    // length still promises the full size, so both must be refused.
    for (const size_t cut : {size_t{1}, size / 2})
        if (cut <= size && cut > 0)
            expect(ecpki_cert_parse(cert, size - cut, &shorter) == ECPKI_E_MALFORMED, "a prefix parsed as a certificate");
    return 0;
}
