// SPDX-License-Identifier: Apache-2.0
// A v2 revocation list made and signed through the device as the core signs
// a certificate: the signed part written in place, signed, then framed.
#include <array>
#include <cstring>

#include "der/oid.h"
#include "der/reader.h"
#include "ecpki.h"
#include "ecpki_ext.h"
#include "ext/cert_view.h"
#include "ext/crl.h"
#include "ext/der_out.h"
#include "ext/ec_key.h"
#include "ext/link.h"
#include "ext/time_der.h"

namespace ecpki::ext::crl {
namespace {

namespace oid = der::oid::text;

// The signature's largest encoding (AlgorithmIdentifier and BIT STRING) on
// each curve, as the core's signing calls state it.
constexpr size_t kMaxSm2Signature = 89;
constexpr size_t kMaxEcc192Signature = 73;
// The outer header: tag, 0x84 and four length octets at most.
constexpr size_t kMaxHeader = 6;

// What prepare derives from the caller's parameters, for the writing and signing that follow. p is
// borrowed and must outlive the plan, because the entries are read through it again when the list
// is written.
struct Plan {
    const ecpki_crl_params* p = nullptr;
    ecpki_cert issuer{};
    const eckey::Curve* curve = nullptr;
    uint8_t aki[64] = {};  // the authorityKeyIdentifier Extension element
    size_t aki_len = 0;
    uint8_t id[16] = {};   // the SM2 user ID
    size_t id_len = 0;
    size_t revoked_len = 0;  // revokedCertificates' content
    // The whole signed part including its own tag and length, unlike revoked_len.
    size_t tbs_len = 0;
    // An upper bound for the finished list, not its exact size.
    size_t room = 0;
};

bool time_ok(ecpki_time t) { return t >= ECPKI_TIME_MIN && t <= ECPKI_TIME_MAX; }

// ECPKI_CRL_REASON_NONE stands for an entry without a reasonCode extension; the code 7 is
// unassigned in RFC 5280.
bool reason_ok(int r) { return r == ECPKI_CRL_REASON_NONE || (r >= 0 && r <= 10 && r != 7); }

// A non-critical Extension element.
template <size_t N, class Value>
void entry_extension(Sink& s, const std::array<uint8_t, N>& id, const Value& value) {
    // The criticality BOOLEAN is left out, since FALSE is its default and DER does not encode
    // defaults.
    tlv(s, 0x30, [&](Sink& e) {
        e.element(0x06, id.data(), N);
        tlv(e, 0x04, value);
    });
}

// Runs to measure and again to write, so its output may depend on nothing but the entry; a
// difference between the runs would break the lengths already fixed.
void put_entry(Sink& s, const ecpki_crl_revoked& r) {
    tlv(s, 0x30, [&](Sink& e) {
        e.element(0x02, r.serial, r.serial_len);
        put_time(e, r.revoked_at);
        // With nothing to state the Extensions SEQUENCE must be absent, as the reader refuses an
        // empty one. A zero invalidity_date means that none was given.
        if (r.reason == ECPKI_CRL_REASON_NONE && r.invalidity_date == 0) return;
        tlv(e, 0x30, [&](Sink& exts) {
            if (r.reason != ECPKI_CRL_REASON_NONE)
                entry_extension(exts, oid::reason_code, [&](Sink& v) {
                    // prepare has limited the reason to 0 to 10, so one octet holds it and its
                    // sign bit is clear.
                    const auto code = static_cast<uint8_t>(r.reason);
                    v.element(0x0A, &code, 1);
                });
            if (r.invalidity_date != 0)
                // invalidityDate is a GeneralizedTime whatever the year (RFC 5280 5.3.2).
                entry_extension(exts, oid::invalidity_date,
                                [&](Sink& v) { put_time(v, r.invalidity_date, true); });
        });
    });
}

// A non-negative INTEGER of a 64-bit value, minimal.
void put_number(Sink& s, uint64_t n) {
    // Eight octets of value and one possible leading zero, collected lowest first and written out
    // in reverse.
    uint8_t b[9];
    size_t k = 0;
    // The body runs at least once, so that 0 still gets its one octet.
    do {
        b[k++] = static_cast<uint8_t>(n);
        n >>= 8;
    } while (n != 0);
    // A set top bit would make the INTEGER negative: 128 gives the single octet 80, gains a 00 and
    // is written as 02 02 00 80.
    if ((b[k - 1] & 0x80) != 0) b[k++] = 0;
    s.byte(0x02);
    s.length(k);
    while (k != 0) s.byte(b[--k]);
}

// Gives the identifier's content without its SEQUENCE header. The signed part and the outer frame
// both take it from here, since the reader demands that the two be identical octet for octet.
Bytes algorithm(const Plan& plan) {
    return plan.curve->selector == 0 ? Bytes(der::oid::sm2_signature_algorithm)
                                     : Bytes(der::oid::ecc192_signature_algorithm);
}

// Called once to count and once to write, with identical output needed both times.
// plan.revoked_len must be set before the first call.
void put_tbs_content(Sink& s, const Plan& plan) {
    const ecpki_crl_params& p = *plan.p;
    // The value 1 means version 2, without which the reader refuses extensions.
    const uint8_t v2 = 1;
    s.element(0x02, &v2, 1);
    const Bytes alg = algorithm(plan);
    s.element(0x30, alg.data(), alg.size());
    s.bytes(plan.issuer.subject.data, plan.issuer.subject.len);
    put_time(s, p.this_update);
    put_time(s, p.next_update);
    if (p.entry_count != 0) {
        s.byte(0x30);
        // This length was measured by prepare over the same entries, so they must not change
        // between the two steps.
        s.length(plan.revoked_len);
        for (size_t i = 0; i < p.entry_count; ++i) put_entry(s, p.entries[i]);
    }
    tlv(s, 0xA0, [&](Sink& w) {
        tlv(w, 0x30, [&](Sink& exts) {
            // Already a complete Extension element, so it is copied without a further wrapper.
            exts.bytes(plan.aki, plan.aki_len);
            entry_extension(exts, oid::crl_number, [&](Sink& v) { put_number(v, p.crl_number); });
        });
    });
}

// Checks the parameters and measures the list without signing anything. Both public functions go
// through it, so they accept the same input and agree on the room.
int prepare(const ecpki_crl_params* p, Plan& plan) {
    if (p == nullptr || p->issuer_cert == nullptr || p->key == nullptr || (p->entries == nullptr && p->entry_count != 0))
        return ECPKI_E_ARGUMENT;
    plan.p = p;
    if (parse_cert_result(Bytes(p->issuer_cert, p->issuer_cert_len), plan.issuer) != ECPKI_OK)
        return ECPKI_E_CHECK_BAD_ISSUER_CERT;
    plan.curve = plan.issuer.key_algorithm == ECPKI_KEY_EC ? eckey::curve_by_id(plan.issuer.key_curve) : nullptr;
    if (plan.curve == nullptr || plan.curve->selector < 0 ||
        eckey::point_form(*plan.curve, bytes(plan.issuer.public_key)) != eckey::Point::ok)
        return ECPKI_E_CHECK_BAD_ISSUER_CERT;
    // Only the key's length is tested here. Whether it belongs to the certificate shows when
    // ecpki_crl_make verifies the finished list.
    if (p->key_len != plan.curve->width) return ECPKI_E_ARGUMENT;
    if (!time_ok(p->this_update) || !time_ok(p->next_update)) return ECPKI_E_TIME_RANGE;
    if (p->next_update <= p->this_update) return ECPKI_E_ARGUMENT;
    for (size_t i = 0; i < p->entry_count; ++i) {
        const ecpki_crl_revoked& r = p->entries[i];
        if (r.serial == nullptr || !minimal_integer(Bytes(r.serial, r.serial_len)) || !reason_ok(r.reason))
            return ECPKI_E_ARGUMENT;
        if (!time_ok(r.revoked_at) || (r.invalidity_date != 0 && !time_ok(r.invalidity_date)))
            return ECPKI_E_TIME_RANGE;
        // Serials must rise strictly, so a duplicate is refused as well: 05, 7F, 00 80 passes and
        // 05, 05 does not. The preceding serial was validated one turn earlier, which matters
        // because compare_serial expects minimal encodings.
        if (i > 0 && compare_serial(Bytes(p->entries[i - 1].serial, p->entries[i - 1].serial_len),
                                    Bytes(r.serial, r.serial_len)) >= 0)
            return ECPKI_E_CRL_ORDER;
    }
    if (ecpki_ext_authority_key_id(p->issuer_cert, p->issuer_cert_len, plan.aki, sizeof plan.aki, &plan.aki_len) !=
            ECPKI_OK ||
        ecpki_sm2_user_id(p->issuer_cert, p->issuer_cert_len, plan.id, sizeof plan.id, &plan.id_len) != ECPKI_OK)
        return ECPKI_E_CHECK_BAD_ISSUER_CERT;
    // This sink and the next have no output buffer and serve only for their size. The entries come
    // first because the second measurement writes revoked_len into the list.
    Sink entries;
    for (size_t i = 0; i < p->entry_count; ++i) put_entry(entries, p->entries[i]);
    plan.revoked_len = entries.size();
    Sink tbs;
    tlv(tbs, 0x30, [&](Sink& s) { put_tbs_content(s, plan); });
    plan.tbs_len = tbs.size();
    // With a signed part of 300 octets on the SM2 curve this gives 6 + 300 + 89 = 395.
    plan.room = kMaxHeader + plan.tbs_len + (plan.curve->selector == 0 ? kMaxSm2Signature : kMaxEcc192Signature);
    // The same limit as the parser's, so a list that is made can also be read back.
    if (plan.room > ECPKI_CRL_MAX_DER) return ECPKI_E_CRL_LIMIT;
    return ECPKI_OK;
}

}  // namespace
}  // namespace ecpki::ext::crl

using namespace ecpki::ext;

// Every failure gives 0; ecpki_crl_make with the same parameters returns the reason.
extern "C" size_t ecpki_crl_make_room(const ecpki_crl_params* params) {
    crl::Plan plan;
    return crl::prepare(params, plan) == ECPKI_OK ? plan.room : 0;
}

extern "C" int ecpki_crl_make(const ecpki_crl_params* params, unsigned char* out, size_t cap, size_t* out_len) {
    if (out_len == nullptr || (out == nullptr && cap != 0)) return ECPKI_E_ARGUMENT;
    crl::Plan plan;
    if (const int rc = crl::prepare(params, plan); rc != ECPKI_OK) return rc;
    // The full upper bound is demanded even where the finished list would turn out shorter. A null
    // buffer with a capacity of 0 asks for the size only.
    if (out == nullptr || cap < plan.room) {
        *out_len = plan.room;
        return ECPKI_E_ROOM;
    }
    // The signed part goes where the largest header leaves room, is signed
    // there, then moves up against the header the real length needs.
    uint8_t* tbs = out + crl::kMaxHeader;
    Sink write(tbs, plan.tbs_len);
    tlv(write, 0x30, [&](Sink& s) { crl::put_tbs_content(s, plan); });
    uint8_t raw[64], sig[96];
    uint8_t* raw_out = raw;
    uint8_t* sig_out = sig;
    uint32_t raw_len = 0;
    const auto tbs_len = static_cast<uint32_t>(plan.tbs_len);
    // Only the encoded signature in sig is used afterwards; the raw form is received because the
    // calls deliver both.
    const int sig_len = plan.curve->selector == 0
                            ? Sign_X509(params->key, tbs, tbs_len, plan.id, static_cast<uint32_t>(plan.id_len), &raw_out,
                                        &raw_len, &sig_out)
                            : Sign_192_X509(params->key, tbs, tbs_len, &raw_out, &raw_len, &sig_out);
    if (sig_len <= 0 || static_cast<size_t>(sig_len) > sizeof sig) return ECPKI_E_CRL_BAD_SIGNATURE;
    // The device's encoding is AlgorithmIdentifier then BIT STRING; the
    // identifier is the one the signed part names.
    ecpki::der::Reader r(sig, sig + sig_len);
    ecpki::der::Element alg, bits;
    if (!r.next(alg) || !r.next(bits) || !r.at_end() || bits.tag() != 0x03) return ECPKI_E_CRL_BAD_SIGNATURE;
    const crl::Bytes algorithm = crl::algorithm(plan);
    // The 2 is the identifier's tag and its single length octet, which holds while its content is
    // shorter than 128 octets. The BIT STRING is counted with its own header.
    const size_t content = plan.tbs_len + 2 + algorithm.size() + bits.size();
    // The outer header depends on the length it states: content of 100 octets needs 2, 200 needs 3
    // and 400 needs 4.
    Sink header_size;
    header_size.byte(0x30);
    header_size.length(content);
    const size_t header = header_size.size();
    // Source and target overlap, hence memmove. With a 4-octet header the signed part moves down
    // by two, and this must precede the tail, which would otherwise overwrite its last octets.
    memmove(out + header, tbs, plan.tbs_len);
    Sink frame(out, cap);
    frame.byte(0x30);
    frame.length(content);
    Sink tail(out + header + plan.tbs_len, cap - header - plan.tbs_len);
    tail.element(0x30, algorithm.data(), algorithm.size());
    tail.bytes(bits.start, bits.size());
    *out_len = header + content;
    // A list the issuer's key does not verify is of no use: the key given
    // was not the certificate's.
    ecpki_crl view;
    if (ecpki_crl_parse(out, *out_len, &view) != ECPKI_OK ||
        verify_signed(Signed{bytes(view.tbs), view.signature_algorithm, bytes(view.signature_parameters),
                             bytes(view.signature_value)},
                      plan.issuer) != ECPKI_OK) {
        // The list is wiped so that no unverifiable one stays behind in the caller's buffer.
        memset(out, 0, *out_len);
        return ECPKI_E_CRL_BAD_SIGNATURE;
    }
    return ECPKI_OK;
}
