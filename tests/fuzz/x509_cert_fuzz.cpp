// SPDX-License-Identifier: Apache-2.0
// The certificate parser and every getter over its table, the certificate
// splitter of the checks, and the identifier decoder on what they hand out.
#include <cstring>

#include "ecpki.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::Area;
using ecpki::fuzz::expect;

using FieldGetter = int (*)(const DerField*, unsigned char*, uint32_t*, unsigned char*);

// Each getter copies content from inside one entry, so that entry's size is
// the room the header promises is enough.
struct Getter {
    const char* name;
    FieldGetter get;
    // Index of the table entry whose length sizes the output area. Getters that read different
    // parts of one entry share it: both time getters use entry 4 and each gets room for all of it.
    int entry;
};
const Getter kGetters[] = {
    {"GetVersion_X509", GetVersion_X509, 0},
    {"GetSerialnumber_X509", GetSerialnumber_X509, 1},
    {"GetSignature_algorithm_X509", GetSignature_algorithm_X509, 2},
    {"GetSignature_parameters_X509", GetSignature_parameters_X509, 2},
    {"GetBeforeTime_X509", GetBeforeTime_X509, 4},
    {"GetAfterTime_X509", GetAfterTime_X509, 4},
    {"GetPubkey_algorithm_X509", GetPubkey_algorithm_X509, 6},
    {"GetPubkey_parameters_X509", GetPubkey_parameters_X509, 6},
    {"GetPubkey_Info_X509", GetPubkey_Info_X509, 6},
    {"GetPubkey_Der_Info_X509", GetPubkey_Der_Info_X509, 6},
    {"GetsignatureAlgorithm_algorithm_X509", GetsignatureAlgorithm_algorithm_X509, 8},
    {"GetsignatureAlgorithm_parameters_X509", GetsignatureAlgorithm_parameters_X509, 8},
};

// Decodes an identifier a getter returned; the arcs land in a 10-entry area.
void decode_identifier(const unsigned char* oid, uint32_t length) {
    // Ten arcs of 4 bytes, 40 bytes in all. The area is checked before the result is looked at,
    // because a decoder that refuses may already have written too far.
    Area arcs("ChangeIdentifyToString_X509 arcs", 10 * sizeof(uint32_t));
    uint32_t count = 0;
    const int r = ChangeIdentifyToString_X509(oid, static_cast<int32_t>(length),
                                              reinterpret_cast<uint32_t*>(arcs.data()), &count);
    arcs.check();
    if (r == 1) expect(count >= 2 && count <= 10, "ChangeIdentifyToString_X509 arc count");
}

// Needs a table that UnPack_X509 accepted and End_X509 has not yet cleared, since the entries'
// lengths decide the room given to each getter.
void getters(const DerField* table) {
    for (const Getter& g : kGetters) {
        Area out(g.name, table[g.entry].length);
        uint32_t length = 0;
        unsigned char tag = 0;
        const int r = g.get(table, out.data(), &length, &tag);
        out.check();
        if (r == 1) {
            out.check_length(length);
            // 0x06 is the DER tag of an object identifier; other content is not passed to the
            // decoder.
            if (tag == 0x06) decode_identifier(out.data(), length);
        } else {
            expect(out.untouched(), "a certificate getter that found nothing wrote its output");
        }
    }

    {
        // Unlike the getters in kGetters, this one gets a fixed room of 130 bytes, whatever the
        // length of its table entry.
        Area out("GetsignatureValue_X509", 130);
        uint32_t length = 0;
        unsigned char tag = 0;
        if (GetsignatureValue_X509(table, out.data(), &length, &tag) == 1)
            out.check_length(length);
        else
            expect(out.untouched(), "a refused signature value was written");
    }

    // Index 10 goes one past the entries used here and gets an area of 0 bytes, so there is no
    // room for it to write anything.
    for (uint32_t index = 0; index <= 10; ++index) {
        const uint32_t room = index < 10 ? table[index].length : 0;
        Area out("GetX509Info_ASN1", room);
        uint32_t length = 0;
        GetX509Info_ASN1(table, index, nullptr, &length);  // size query
        if (GetX509Info_ASN1(table, index, out.data(), &length) == 1) out.check_length(length);
        out.check();
    }

    // Selector 7 goes to the extension getter and the others to the name getter. Entry 4, which
    // the time getters read, is asked as well; a selector whose count is refused is skipped.
    for (uint32_t selector : {3u, 4u, 5u, 7u}) {
        uint32_t count = 0;
        const int r = Get_Sets_Count_X509(table, selector, &count);
        if (r != 1) continue;
        // Type and value both come from inside the set's entry, so each gets an area as large as
        // the whole entry.
        const uint32_t room = table[selector].length;
        // One index past the count must be refused; stay bounded on huge counts.
        const uint32_t last = count < 64 ? count : 64;
        // The bound is inclusive. With a count of 3 the indices are 0 to 3, and 3 must be refused.
        // With a count of 100 they stop at 64, a valid index, which is why the refusal is demanded
        // only for counts up to 64.
        for (uint32_t index = 0; index <= last; ++index) {
            Area type("set type", room), value("set value", room);
            uint32_t type_length = 0, value_length = 0;
            unsigned char type_tag = 0, value_tag = 0;
            const int got =
                selector == 7
                    ? GetExtension_Sets_TypeAndValue_X509(table, index, type.data(), &type_length, &type_tag,
                                                          value.data(), &value_length, &value_tag)
                    : GetName_Sets_TypeAndValue_X509(table, selector, index, type.data(), &type_length,
                                                     &type_tag, value.data(), &value_length, &value_tag);
            type.check();
            value.check();
            if (index == count && count <= 64) expect(got == 0, "a set index at the count was accepted");
            if (got == 1) {
                type.check_length(type_length);
                value.check_length(value_length);
                if (type_tag == 0x06) decode_identifier(type.data(), type_length);
            } else {
                // Both areas must be untouched, so a getter may not write the type and then fail
                // on the value.
                expect(type.untouched() && value.untouched(), "a refused set getter wrote its outputs");
            }
        }
    }
}

// The split's result is not looked at: even after a refusal, the fields must lie inside the input.
// That check has to come before the areas are made, as their sizes are the fields' lengths.
void splitter(const unsigned char* cert, uint32_t length) {
    CheckFields fields;
    UnPack_CHECK_X509(cert, length, fields);
    for (const DerField& f : fields) ecpki::fuzz::expect_inside(f.start, f.length, cert, length, "CheckFields");
    Area tbs("Get_X509_Check_Info", fields[0].length), sig("Get_X509_Check_Sig_Info", fields[1].length);
    uint32_t tbs_length = 0, sig_length = 0;
    if (Get_X509_Check_Info(fields, tbs.data(), &tbs_length) == 1) tbs.check_length(tbs_length);
    if (Get_X509_Check_Sig_Info(fields, sig.data(), &sig_length) == 1) sig.check_length(sig_length);
    End_CHECK_X509(fields);
}

}  // namespace

ECPKI_FUZZ_TARGET(x509_cert) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    ecpki::fuzz::Input cert(data, size);
    // Runs before the full parser, so certificates which that parser refuses still reach the
    // splitter.
    splitter(cert.data(), cert.size32());

    X509Fields table;
    if (UnPack_X509(cert.data(), cert.size32(), table) != 1) return 0;
    // Bounds come first: getters uses these lengths as room and reads through these pointers.
    for (const DerField& f : table) ecpki::fuzz::expect_inside(f.start, f.length, cert.data(), size, "X509Fields");
    getters(table);
    End_X509(table);
    // A cleared entry has no pointer and no length, so no table entry still refers to the input.
    for (const DerField& f : table) expect(f.start == nullptr && f.length == 0, "End_X509 left an entry");
    return 0;
}
