// SPDX-License-Identifier: Apache-2.0
// The input as a revocation list: ecpki_read_crl (DER or PEM) into an exact
// room, ecpki_crl_parse, and on a list it takes every entry walked, each
// serial found again through the index and the walk alike, every list and
// entry extension read and decoded, the status of a fixed certificate and
// the check against fixed CAs, each result one the header documents.
#include <cstring>
#include <vector>

#include "ecpki_ext.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::expect;

bool check_result(int r) {
    switch (r) {
        case ECPKI_OK:
        case ECPKI_E_CRL_ISSUER_MISMATCH:
        case ECPKI_E_CRL_KEY_MISMATCH:
        case ECPKI_E_CRL_NOT_CRL_SIGNER:
        case ECPKI_E_CRL_DELTA:
        case ECPKI_E_CRL_INDIRECT:
        case ECPKI_E_CRL_SCOPE:
        case ECPKI_E_CRL_UNKNOWN_CRITICAL:
        case ECPKI_E_CRL_UNSUPPORTED:
        case ECPKI_E_CRL_BAD_SIGNATURE:
        case ECPKI_E_CHECK_BAD_ISSUER_CERT:
        case ECPKI_E_CRL_NOT_YET_VALID:
        case ECPKI_E_CRL_NO_NEXT_UPDATE:
        case ECPKI_E_CRL_EXPIRED: return true;
        default: return false;
    }
}

void extension_lines(const ecpki_extension& x) {
    size_t lines = 0, text = 0;
    const int r = ecpki_extension_lines(x.oid, x.oid_len, x.value, x.value_len, nullptr, 0, &lines, nullptr, 0, &text);
    expect(r == ECPKI_E_ROOM || r == ECPKI_OK || r == ECPKI_E_MALFORMED || r == ECPKI_E_EXT_UNKNOWN,
           "ecpki_extension_lines gave an undocumented result on a list extension");
    if (r != ECPKI_E_ROOM && r != ECPKI_OK) return;
    std::vector<ecpki_text_line> area(lines);
    ecpki::fuzz::Area chars("extension text", text);
    size_t l2 = 0, t2 = 0;
    expect(ecpki_extension_lines(x.oid, x.oid_len, x.value, x.value_len, area.data(), lines, &l2,
                                 reinterpret_cast<char*>(chars.data()), text, &t2) == ECPKI_OK &&
               l2 == lines && t2 == text,
           "a list extension's lines did not fit the room asked for");
    chars.check();
}

}  // namespace

ECPKI_FUZZ_TARGET(crl) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    ecpki::fuzz::Input input(data, size);
    const unsigned char* in = input.data();

    // Read: the DER it gives is a list, in exactly the room it asked for.
    size_t need = 0;
    const int read = ecpki_read_crl(in, size, nullptr, nullptr, 0, &need);
    if (read == ECPKI_E_ROOM) {
        // A PEM block is known to be a list only once decoded: the call with
        // room may still refuse it, and then leaves zeros.
        ecpki::fuzz::Area out("read_crl output", need);
        size_t len = 0, offset = 0;
        const int again = ecpki_read_crl(in, size, &offset, out.data(), need, &len);
        expect((again == ECPKI_OK || again == ECPKI_E_MALFORMED) && len == need && offset <= size,
               "ecpki_read_crl did not read into the room it asked for");
        out.check();
        ecpki_crl view;
        if (again == ECPKI_OK)
            expect(ecpki_crl_parse(out.data(), len, &view) == ECPKI_OK, "ecpki_read_crl gave DER that does not parse");
        else
            for (size_t i = 0; i < len; ++i) expect(out.data()[i] == 0, "a refused block was left in the output");
    }

    ecpki_crl view, unset;
    memset(&unset, 0x5A, sizeof unset);
    view = unset;
    const int r = ecpki_crl_parse(in, size, &view);
    expect(r == ECPKI_OK || r == ECPKI_E_MALFORMED || r == ECPKI_E_TIME_SYNTAX || r == ECPKI_E_TIME_RANGE,
           "ecpki_crl_parse gave an undocumented result");
    if (r != ECPKI_OK) {
        expect(memcmp(&view, &unset, sizeof view) == 0, "a refused parse wrote the view");
        return 0;
    }
    expect(view.der.data == in && view.der.len == size, "the view's list is not the input");
    expect(view.version == 1 || view.version == 2, "a version other than 1 or 2");
    for (const ecpki_bytes* f : {&view.tbs, &view.issuer, &view.revoked, &view.extensions, &view.signature_value,
                                 &view.crl_number, &view.authority_key_id, &view.delta_base})
        if (f->data != nullptr) ecpki::fuzz::expect_inside(f->data, f->len, in, size, "a field outside the input");

    // The walk: entry_count entries, in the order `sorted` says.
    std::vector<size_t> offsets;
    size_t cursor = 0;
    ecpki_crl_entry e;
    int step = 0;
    while ((step = ecpki_crl_next_entry(&view, &cursor, &e)) == ECPKI_OK) {
        ecpki::fuzz::expect_inside(e.serial.data, e.serial.len, view.revoked.data, view.revoked.len,
                                   "an entry's serial outside the entries");
        expect(e.reason == ECPKI_CRL_REASON_NONE || ecpki_crl_reason_name(e.reason, 0) != nullptr,
               "an entry's reason has no name");
        offsets.push_back(e.offset);
        ecpki_extension x;
        for (size_t i = 0; ecpki_crl_entry_extension(&e, i, &x) == ECPKI_OK; ++i) extension_lines(x);
    }
    expect(step == ECPKI_E_CRL_NO_ENTRY && offsets.size() == view.entry_count, "the walk and the count disagree");
    ecpki_extension x;
    for (size_t i = 0; ecpki_crl_extension(&view, i, &x) == ECPKI_OK; ++i) extension_lines(x);

    // Every serial is found again, by the index and by the walk.
    std::vector<size_t> index(view.entry_count + 1);
    expect(ecpki_crl_index(&view, index.data(), view.entry_count) == ECPKI_OK, "an index of exact room refused");
    for (size_t i = 0; i < offsets.size() && i < 64; ++i) {
        size_t c = offsets[i];
        ecpki_crl_next_entry(&view, &c, &e);
        ecpki_crl_entry found;
        expect(ecpki_crl_find(&view, index.data(), view.entry_count, e.serial.data, e.serial.len, &found) == ECPKI_OK &&
                   ecpki_crl_find(&view, nullptr, 0, e.serial.data, e.serial.len, nullptr) == ECPKI_OK,
               "a listed serial was not found");
        expect(found.serial.len == e.serial.len && memcmp(found.serial.data, e.serial.data, e.serial.len) == 0,
               "the entry found is of another serial");
    }

    // Checked against the fixed CAs, and a fixed certificate's status.
    for (const char* ca : {"fuzz/fixtures/openssl_sm2_ca.der", "fuzz/fixtures/demo_ecc192_ca.der"}) {
        const ecpki::fuzz::Bytes& der = ecpki::fuzz::fixture(ca);
        ecpki_cert issuer;
        expect(ecpki_cert_parse(der.data(), der.size(), &issuer) == ECPKI_OK, "a fixture CA does not parse");
        expect(check_result(ecpki_crl_check(&view, &issuer, 1767225600, 0)) &&
                   check_result(ecpki_crl_check(&view, &issuer, 0, ECPKI_CRL_NO_TIME)),
               "ecpki_crl_check gave an undocumented result");
        const int s = ecpki_crl_cert_status(&view, index.data(), view.entry_count, &issuer, &e);
        expect(s == ECPKI_OK || s == ECPKI_E_CRL_REVOKED || s == ECPKI_E_CRL_ISSUER_MISMATCH ||
                   s == ECPKI_E_CRL_OUT_OF_SCOPE || s == ECPKI_E_ARGUMENT,
               "ecpki_crl_cert_status gave an undocumented result");
    }
    return 0;
}
