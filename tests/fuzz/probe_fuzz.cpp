// SPDX-License-Identifier: Apache-2.0
// The probe on any bytes, and the readers over what it finds: the result is
// consistent (counts add up, entries lie inside the input in order, texts
// are terminated), DER is one element filling the input, and what the probe
// calls a readable certificate or key the readers read at its offset, with
// the key named as the probe names it.
#include <cstring>

#include "ecpki_ext.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::Area;
using ecpki::fuzz::expect;

// Runs on each entry's key block, certificates included, and again on what a key reader filled in.
// The termination test comes first because read_back later compares the two names with strcmp.
void check_key_info(const ecpki_key_info& k) {
    expect(std::memchr(k.name, 0, sizeof k.name) != nullptr, "key name not terminated");
    expect(k.core_curve >= -1 && k.core_curve <= 1, "core curve out of range");
    // Only an EC key may name a curve. An EC key with core_curve -1 still passes here, which
    // leaves room for curves outside the two core ones.
    expect(k.algorithm == ECPKI_KEY_ALG_EC || (k.curve == nullptr && k.core_curve == -1),
           "a curve on a key that is not EC");
    expect((k.algorithm == ECPKI_KEY_ALG_NONE) == (k.name[0] == '\0'), "key name disagrees with its algorithm");
}

// The readers at an object the probe found readable.
void read_back(const unsigned char* data, size_t size, const ecpki_probe_entry& e, int form) {
    // The reader takes offset as its start and moves it past the object, so it begins as a copy of
    // e.offset and is compared with the entry's end afterwards.
    size_t offset = e.offset, length = 0;
    if (e.kind == ECPKI_KIND_CERT) {
        Area out("certificate", ECPKI_PEM_MAX_DER);
        const int r = ecpki_read_cert(data, size, &offset, out.data(), out.size(), &length);
        expect(r == ECPKI_OK, "the probe's certificate does not read");
        out.check_length(length);
        expect(offset == e.offset + e.length, "certificate read ends elsewhere than the probe's entry");
        // In DER form the one element fills the input, so the bytes read must equal the whole
        // input.
        if (form == ECPKI_FORM_DER) expect(length == size && std::memcmp(out.data(), data, size) == 0, "DER changed");
        return;
    }
    const bool private_key = e.kind == ECPKI_KIND_EC_KEY || e.kind == ECPKI_KIND_PKCS8_KEY ||
                             e.kind == ECPKI_KIND_RSA_KEY;
    if (!private_key && e.kind != ECPKI_KIND_PUBLIC_KEY) return;
    Area out("key", 121);
    ecpki_key_info info;
    std::memset(&info, 0, sizeof info);
    // -7 lies outside the -1 to 1 that check_key_info accepts, so finding it afterwards proves
    // that the reader left info alone.
    info.core_curve = -7;
    const int r = private_key ? ecpki_read_ec_key(data, size, &offset, out.data(), out.size(), &length, &info)
                              : ecpki_read_public_key(data, size, &offset, out.data(), out.size(), &length, &info);
    // A refused key is checked as length 0, whatever the reader left in length.
    out.check_length(r == ECPKI_OK ? length : 0);
    // Four refusals still identify the key they turn down, so info must be filled for them as it
    // is on success.
    const bool named = r == ECPKI_OK || r == ECPKI_E_PEM_NOT_EC_KEY || r == ECPKI_E_PEM_OTHER_CURVE ||
                       r == ECPKI_E_PEM_EXPLICIT_CURVE || r == ECPKI_E_PEM_UNSUPPORTED_KEY;
    if (!named) {
        expect(info.core_curve == -7, "a key result that names nothing wrote the key's name");
        return;
    }
    check_key_info(info);
    expect(std::strcmp(info.name, e.key.name) == 0, "the reader names the key otherwise than the probe");
    if (r == ECPKI_E_PEM_NOT_EC_KEY) expect(e.key.algorithm != ECPKI_KEY_ALG_EC, "an EC key called not EC");
    // Stricter than check_key_info: -1 is fine for a key that was refused, but not for one that
    // was read.
    if (r == ECPKI_OK) expect(info.core_curve == 0 || info.core_curve == 1, "a key read on no core curve");
}

}  // namespace

ECPKI_FUZZ_TARGET(probe) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    ecpki::fuzz::Input input(data, size);
    ecpki_probe_result r;
    expect(ecpki_probe(input.data(), size, &r) == ECPKI_OK, "the probe refused bytes");
    expect(r.form >= ECPKI_FORM_NONE && r.form <= ECPKI_FORM_PEM, "form out of range");
    // count may exceed the number of entries described. The kind counts below are therefore summed
    // against count, not entry_count.
    expect(r.entry_count == (r.count < ECPKI_PROBE_MAX_ENTRIES ? r.count : ECPKI_PROBE_MAX_ENTRIES),
           "entries described do not match the count");
    expect((r.form == ECPKI_FORM_NONE) == (r.count == 0), "a form without objects, or objects without form");
    // entries[0] is looked at only once count is known to be 1.
    expect(r.form != ECPKI_FORM_DER || (r.count == 1 && r.entries[0].length == size), "DER is not one element");
    size_t sum = 0;
    bool several = false;
    for (int k = 0; k < ECPKI_KIND_SLOTS; ++k) {
        sum += r.counts[k];
        // A kind that has some of the objects but not all of them proves a mixture: counts of 2
        // and 1 with a total of 3 set several, a single count of 3 does not.
        several = several || (r.counts[k] != 0 && r.counts[k] != r.count);
    }
    expect(sum == r.count, "kind counts do not add up");
    expect(r.counts[ECPKI_KIND_MIXED] == 0 && (r.kind == ECPKI_KIND_MIXED) == several, "mixed kinds misreported");
    // The lowest offset the next entry may have, which enforces both order and no overlap.
    size_t after = 0;
    for (size_t i = 0; i < r.entry_count; ++i) {
        const ecpki_probe_entry& e = r.entries[i];
        expect(e.kind >= 0 && e.kind < ECPKI_KIND_SLOTS && e.kind != ECPKI_KIND_MIXED, "entry kind out of range");
        // The length is compared with size - e.offset, not added to the offset, so a huge length
        // cannot wrap around. The offset test before it keeps the subtraction from going below
        // zero.
        expect(e.offset >= after && e.offset <= size && e.length <= size - e.offset, "entry outside the input");
        expect(e.status == ECPKI_OK || e.length == 0 || r.form == ECPKI_FORM_DER, "a refused block with a length");
        check_key_info(e.key);
        if (e.status == ECPKI_OK) {
            after = e.offset + e.length;
            read_back(input.data(), size, e, r.form);
        } else {
            // A refused entry gives no end to rely on, so the next one need only start later:
            // after a refusal at offset 10 it may start at 11, after a good entry of 20 bytes
            // there, at 30.
            after = e.offset + 1;
        }
    }
    return 0;
}
