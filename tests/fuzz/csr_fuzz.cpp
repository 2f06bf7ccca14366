// SPDX-License-Identifier: Apache-2.0
// The input as a certificate request through ecpki_csr_parse: a refusal
// leaves the view untouched; an accepted view points inside the input at
// fields in their order, every attribute and extension it counts can be
// taken, and the signature check answers one of its documented results
// with either user ID. No proper prefix of an accepted request is one. The
// input as text or DER through ecpki_read_csr, into a guarded room.
#include <cstring>

#include "ecpki_ext.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::expect;

// Reads up to four requests in a row from one input, each call going on from the offset the last
// one left, and stops at the first refusal. The output area is reused for every block.
void read_as_text(const unsigned char* data, size_t size) {
    ecpki::fuzz::Area out("ecpki_read_csr output", ECPKI_PEM_MAX_DER);
    size_t offset = 0, len = SIZE_MAX;
    for (int block = 0; block < 4; ++block) {
        const size_t before = offset;
        const int r = ecpki_read_csr(data, size, &offset, out.data(), out.size(), &len);
        // Checked before the result is looked at, so a refused read that wrote past its room is
        // caught too.
        out.check();
        if (r != ECPKI_OK) {
            expect(offset == before, "a refused read moved the offset");
            return;
        }
        out.check_length(len);
        // The offset must move forward on every success, or a caller looping like this one would
        // read the same block for ever. Reaching size exactly is allowed.
        expect(offset > before && offset <= size, "a read's offset outside the input");
    }
}

}  // namespace

ECPKI_FUZZ_TARGET(csr) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    ecpki::fuzz::Input input(data, size);
    const unsigned char* der = input.data();
    // Comes before the parse because PEM text is refused there as DER, and the target then returns
    // early.
    read_as_text(der, size);

    ecpki_csr view, unset;
    memset(&unset, 0x5A, sizeof unset);
    view = unset;
    const int r = ecpki_csr_parse(der, size, &view);
    // ECPKI_E_ARGUMENT is accepted for empty input alone; any other refusal has to be
    // ECPKI_E_MALFORMED.
    expect(r == ECPKI_OK || r == ECPKI_E_MALFORMED || (r == ECPKI_E_ARGUMENT && size == 0),
           "ecpki_csr_parse gave an undocumented result");
    if (r != ECPKI_OK) {
        expect(memcmp(&view, &unset, sizeof view) == 0, "a refused parse wrote the view");
        return 0;
    }
    expect(view.der.data == der && view.der.len == size, "the view's request is not the input");
    // PKCS #10 encodes version 1 as the integer 0; the view gives the version's number, not the
    // encoded value.
    expect(view.version == 1, "a version other than 1");
    const unsigned char* at = der;
    ecpki::fuzz::expect_in_order(view.info, at, der, size, "the info");
    // Back to the start of the info, whose fields come next. The signature algorithm and value
    // follow the info, so the position is not reset again for them.
    at = view.info.data;
    for (const ecpki_bytes* f : {&view.subject, &view.spki, &view.attributes})
        ecpki::fuzz::expect_in_order(*f, at, der, size, "a field of the info out of place");
    expect(at <= view.info.data + view.info.len, "a field past the info");
    ecpki::fuzz::expect_in_order(view.signature_algorithm_id, at, der, size, "the signature algorithm");
    ecpki::fuzz::expect_in_order(view.signature_value, at, der, size, "the signature value");
    // The extensions sit inside one of the attributes, already walked above, so here they are an
    // inner field and only their bounds are checked.
    for (const ecpki_bytes* f : {&view.key_algorithm_oid, &view.key_parameters, &view.public_key, &view.extensions,
                                 &view.signature_algorithm_oid, &view.signature_parameters})
        if (f->data != nullptr) ecpki::fuzz::expect_inside(f->data, f->len, der, size, "an inner field");
    expect((view.key_algorithm == ECPKI_KEY_EC) == (view.key_curve != ECPKI_CURVE_NONE),
           "a curve named for a key that is not EC, or none for an EC key");
    expect(view.attribute_count <= ECPKI_CSR_MAX_ATTRIBUTES && view.extension_count <= ECPKI_CSR_MAX_EXTENSIONS,
           "more attributes or extensions than the limits");
    // An accepted request with an empty attribute set must therefore show a null pointer, not a
    // range of length zero.
    expect((view.attribute_count == 0) == (view.attributes.data == nullptr), "attributes without a count");
    expect((view.extension_count == 0) == (view.extensions.data == nullptr), "extensions without a count");

    size_t requests = 0;
    for (size_t i = 0; i < view.attribute_count; ++i) {
        ecpki_csr_attribute a{};
        expect(ecpki_csr_attribute_at(&view, i, &a) == ECPKI_OK, "a counted attribute cannot be taken");
        ecpki::fuzz::expect_inside(a.oid.data, a.oid.len, der, size, "an attribute's type");
        ecpki::fuzz::expect_inside(a.values.data, a.values.len, der, size, "an attribute's values");
        expect(a.value_count >= 1, "an attribute without values");
        // The name may be null, so it is tested before strcmp.
        if (a.name != nullptr && strcmp(a.name, "extensionRequest") == 0) ++requests;
    }
    // Three extensions in one extensionRequest give 1 and pass. Two such attributes, or one that
    // yields no extension, must have been refused by the parse.
    expect(requests == (view.extension_count > 0 ? 1u : 0u), "extensions without one extensionRequest");
    // The index equal to the count is the first invalid one; with no attributes this asks for
    // index 0.
    ecpki_csr_attribute past{};
    expect(ecpki_csr_attribute_at(&view, view.attribute_count, &past) == ECPKI_E_NO_EXTENSION,
           "an attribute past the count");
    for (size_t i = 0; i < view.extension_count; ++i) {
        ecpki_extension e{}, found{};
        expect(ecpki_csr_extension(&view, i, &e) == ECPKI_OK, "a counted extension cannot be taken");
        ecpki::fuzz::expect_inside(e.value, e.value_len, view.extensions.data, view.extensions.len,
                                   "an extension's value outside the extensions");
        // Compares the pointers, not the contents. If two extensions shared an identifier, the
        // lookup would return the same one for both and the other would fail here, so an accepted
        // request can hold no duplicates.
        expect(ecpki_csr_find_extension(&view, e.oid, e.oid_len, &found) == ECPKI_OK && found.value == e.value,
               "an extension is not found by its own identifier");
    }
    ecpki_extension none{};
    expect(ecpki_csr_extension(&view, view.extension_count, &none) == ECPKI_E_NO_EXTENSION,
           "an extension past the count");

    const unsigned char id[] = "another";
    for (const unsigned char* sm2_id : {static_cast<const unsigned char*>(nullptr), id}) {
        // The length leaves out the literal's closing zero, so "another" goes in as 7 bytes; the
        // null ID goes with length 0.
        const int v = ecpki_csr_verify(&view, sm2_id, sm2_id != nullptr ? sizeof id - 1 : 0);
        expect(v == ECPKI_OK || v == ECPKI_E_CSR_UNSUPPORTED || v == ECPKI_E_CSR_BAD_SIGNATURE,
               "ecpki_csr_verify gave an undocumented result");
        // Bytes in one coordinate. An uncompressed point is 04 followed by two of them: 65 bytes
        // for SM2, 49 for ECC192. The 24 also falls to other curves, but the curve test below
        // rules those out.
        const size_t width = view.key_curve == ECPKI_CURVE_SM2 ? 32 : 24;
        const bool served = view.key_algorithm == ECPKI_KEY_EC &&
                            (view.key_curve == ECPKI_CURVE_SM2 || view.key_curve == ECPKI_CURVE_ECC192) &&
                            view.public_key.len == 1 + 2 * width && view.public_key.data[0] == 0x04 &&
                            view.signature_parameters.data == nullptr &&
                            view.signature_algorithm ==
                                (view.key_curve == ECPKI_CURVE_SM2 ? ECPKI_SIG_SM2_SM3 : ECPKI_SIG_ECC192);
        // Runs one way only: a served request must get as far as a good or bad signature, while
        // one that is not served may get any of the three results.
        expect(v != ECPKI_E_CSR_UNSUPPORTED || !served,
               "a request of a served curve and its signature refused as unsupported");
    }

    ecpki_csr shorter;
    // Unlike the certificate's loop, a cut must leave at least one byte, since an empty request
    // may answer ECPKI_E_ARGUMENT instead of ECPKI_E_MALFORMED.
    for (const size_t cut : {size_t{1}, size / 2})
        if (cut < size && cut > 0)
            expect(ecpki_csr_parse(der, size - cut, &shorter) == ECPKI_E_MALFORMED, "a prefix parsed as a request");
    return 0;
}
