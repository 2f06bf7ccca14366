// SPDX-License-Identifier: Apache-2.0
// Revocation lists: made by the builder and read back, by openssl and by
// libcrypto; lists of `openssl ca -gencrl` read and checked; every refusal
// of the check, and lookups over sorted and unsorted entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "check_fixtures.h"
#include "ec_peer.h"
#include "ecpki.h"
#include "ecpki_ext.h"

namespace ecpki::test::ext {
namespace {

// Taken once when the program starts, so the times within a test are offsets from one fixed second
// however long the run lasts.
const int64_t kNow = ::time(nullptr);
const int64_t kDay = 86400;

// A serial number's INTEGER content, minimal.
Bytes serial(uint32_t v) {
    Bytes b;
    // Octets go out from the top. Leading zero octets are skipped, but shift 0 pushes its octet
    // even for the value 0. For 0x5001, shifts 24 and 16 push nothing, then 8 gives 50 and 0 gives
    // 01.
    for (int shift = 24; shift >= 0; shift -= 8)
        if (!b.empty() || (v >> shift) != 0 || shift == 0) b.push_back(static_cast<uint8_t>(v >> shift));
    // A DER INTEGER is signed, so a set top bit would read as negative. 0x80 therefore becomes 00
    // 80.
    if (b[0] & 0x80) b.insert(b.begin(), 0);
    return b;
}

// One revoked certificate as a test writes it. An invalidity of 0 means the entry carries no
// invalidity date.
struct Entry {
    uint32_t serial;
    int reason = ECPKI_CRL_REASON_NONE;
    int64_t invalidity = 0;
};

// The builder's result together with the list it wrote. der is empty unless rc is ECPKI_OK.
struct Made {
    int rc;
    Bytes der;
};

// Builds a list from short test entries. Each entry is given a revocation date one day before
// this_update, so tests choose only the serial, reason and invalidity date. Tests that look at the
// CRL number pass their own in place of 7.
Made make_crl(const Bytes& ca, const Bytes& d, const std::vector<Entry>& list, int64_t this_update,
              int64_t next_update, uint64_t number = 7) {
    // The entries hold pointers into these buffers, so they have to stay alive until
    // ecpki_crl_make has returned.
    std::vector<Bytes> serials;
    for (const Entry& e : list) serials.push_back(serial(e.serial));
    std::vector<ecpki_crl_revoked> entries;
    for (size_t i = 0; i < list.size(); ++i)
        entries.push_back({serials[i].data(), serials[i].size(), this_update - kDay, list[i].reason, list[i].invalidity});
    // The parameters only point at the certificate, key and entries. An empty list is passed as a
    // null pointer with count 0.
    const ecpki_crl_params p{ca.data(),   ca.size(),   d.data(), d.size(),       this_update,
                             next_update, number,      entries.empty() ? nullptr : entries.data(), entries.size()};
    // ecpki_crl_make_room gives the size to reserve, and ecpki_crl_make sets len to what it used,
    // to which the buffer is then cut.
    Bytes out(ecpki_crl_make_room(&p));
    size_t len = 0;
    const int rc = ecpki_crl_make(&p, out.data(), out.size(), &len);
    out.resize(rc == ECPKI_OK ? len : 0);
    return {rc, out};
}

ecpki_cert parsed(const Bytes& cert) {
    ecpki_cert v;
    EXPECT_EQ(ecpki_cert_parse(cert.data(), cert.size(), &v), ECPKI_OK);
    return v;
}

// The view's spans point into der, so the bytes must outlive it. Parsing does not look at the
// signature: a list whose entries were swapped after signing still parses here.
ecpki_crl parsed_crl(const Bytes& der) {
    ecpki_crl v{};
    EXPECT_EQ(ecpki_crl_parse(der.data(), der.size(), &v), ECPKI_OK);
    return v;
}

// The check at `at`; by default now (openssl's lists begin when they are made).
int check(const Bytes& crl, const Bytes& issuer, int64_t at = -1) {
    // kNow will not do as the default. A list openssl makes during the run can begin some seconds
    // after kNow and would then count as not yet valid.
    if (at == -1) at = ::time(nullptr);
    ecpki_crl v;
    const int rc = ecpki_crl_parse(crl.data(), crl.size(), &v);
    // A parse error is returned as it is, so a table of cases can expect a refusal from either
    // step through one call.
    if (rc != ECPKI_OK) return rc;
    const ecpki_cert i = parsed(issuer);
    // With flags 0 the time is checked too. ECPKI_CRL_NO_TIME would leave that part out.
    return ecpki_crl_check(&v, &i, at, 0);
}

std::vector<size_t> index_of(const ecpki_crl& v) {
    // The index needs one slot per entry. A shorter array is refused with ECPKI_E_CRL_LIMIT, as
    // the last lines of LargeListsAndUnsortedOnes show.
    std::vector<size_t> index(v.entry_count);
    EXPECT_EQ(ecpki_crl_index(&v, index.data(), index.size()), ECPKI_OK);
    return index;
}

// Whether the serial is listed, by the index and by the walk, which must agree.
int lookup(const ecpki_crl& v, uint32_t s, ecpki_crl_entry* entry = nullptr) {
    const Bytes b = serial(s);
    const std::vector<size_t> index = index_of(v);
    const int by_index = ecpki_crl_find(&v, index.data(), index.size(), b.data(), b.size(), entry);
    // A null index makes the same function walk the entries. Only the indexed call above fills the
    // caller's entry.
    EXPECT_EQ(ecpki_crl_find(&v, nullptr, 0, b.data(), b.size(), nullptr), by_index) << s;
    return by_index;
}

// ---- Made here ------------------------------------------------------------------

class CrlMake : public testing::TestWithParam<int> {};

// Runs once for SM2 (selector 0) and once for ECC-192 (selector 1). One list is read back field by
// field, used to look up a certificate, and its signature is then verified by two routes besides
// ecpki_crl_check.
TEST_P(CrlMake, ReadsBackChecksAndVerifiesElsewhere) {
    const int selector = GetParam();
    CorePki pki(selector);
    const Bytes ca = pki.ca({}).der;
    const Bytes leaf = pki.leaf({}).der;  // serial 0x5001
    // The serials ascend, as the builder demands. 0x80 needs a leading zero octet, and 0x5001 is
    // the leaf's own serial, so the leaf counts as revoked further down.
    const Made m = make_crl(ca, pki.ca_key().d,
                            {{1, ECPKI_CRL_REASON_KEY_COMPROMISE},
                             {0x80},
                             {0x5001, ECPKI_CRL_REASON_CERTIFICATE_HOLD, kNow - 2 * kDay}},
                            kNow - 60, kNow + 7 * kDay, 0x1234);
    ASSERT_EQ(m.rc, ECPKI_OK);
    const ecpki_crl v = parsed_crl(m.der);
    const ecpki_cert issuer = parsed(ca);
    EXPECT_EQ(v.version, 2);
    EXPECT_EQ(v.signature_algorithm, selector == 0 ? ECPKI_SIG_SM2_SM3 : ECPKI_SIG_ECC192);
    // The list's issuer must equal the CA's subject octet for octet, not just as printed text.
    EXPECT_EQ(Bytes(v.issuer.data, v.issuer.data + v.issuer.len),
              Bytes(issuer.subject.data, issuer.subject.data + issuer.subject.len));
    EXPECT_EQ(v.this_update, kNow - 60);
    EXPECT_EQ(v.next_update, kNow + 7 * kDay);
    EXPECT_EQ(v.entry_count, 3u);
    EXPECT_EQ(v.sorted, 1);
    EXPECT_EQ(to_hex(v.crl_number.data, v.crl_number.len), "12 34");
    // The list names its signing key by the same identifier that is computed from the CA
    // certificate.
    unsigned char id[32];
    size_t id_len = 0;
    ASSERT_EQ(ecpki_cert_key_identifier(ca.data(), ca.size(), id, sizeof id, &id_len), ECPKI_OK);
    EXPECT_EQ(to_hex(v.authority_key_id.data, v.authority_key_id.len), to_hex(id, id_len));

    // The entries in order, with what each says.
    size_t cursor = 0;
    // The cursor starts at 0 and is moved on by each call. Any result but ECPKI_OK ends the loop.
    ecpki_crl_entry e;
    std::vector<std::string> seen;
    while (ecpki_crl_next_entry(&v, &cursor, &e) == ECPKI_OK)
        seen.push_back(to_hex(e.serial.data, e.serial.len) + " " + std::to_string(e.reason) + " " +
                       std::to_string(e.has_invalidity_date ? e.invalidity_date - kNow : 0));
    // Each string is the serial, the reason and the invalidity date relative to kNow. Reason -1
    // means none was given, and 6 is certificateHold. The third entry's date was set two days
    // back, so it reads 50 01 6 -172800.
    EXPECT_EQ(seen, (std::vector<std::string>{"01 1 0", "00 80 -1 0", "50 01 6 " + std::to_string(-2 * kDay)}));

    EXPECT_EQ(ecpki_crl_check(&v, &issuer, kNow, 0), ECPKI_OK);
    const ecpki_cert l = parsed(leaf);
    // The null index makes this a walk too. The entry found is handed back in e, whose reason is
    // checked next.
    EXPECT_EQ(ecpki_crl_cert_status(&v, nullptr, 0, &l, &e), ECPKI_E_CRL_REVOKED);
    EXPECT_EQ(e.reason, ECPKI_CRL_REASON_CERTIFICATE_HOLD);
    EXPECT_EQ(lookup(v, 0x80), ECPKI_OK);
    // The two misses fall between listed serials: 2 just above 1, and 0x7F just below 0x80, whose
    // content is an octet longer.
    EXPECT_EQ(lookup(v, 2), ECPKI_E_CRL_NO_ENTRY);
    EXPECT_EQ(lookup(v, 0x7F), ECPKI_E_CRL_NO_ENTRY);

    // A second implementation verifies the signature: libcrypto, for SM2 with
    // the CA's serial number as the ID, the ID the core checks with too.
    const Bytes raw = der_sig_to_raw(Bytes(v.signature_value.data, v.signature_value.data + v.signature_value.len),
                                     width(selector));
    // The signature covers exactly these octets, so both verifiers get them as they stand in the
    // list, not encoded anew.
    const Bytes tbs(v.tbs.data, v.tbs.data + v.tbs.len);
    EXPECT_TRUE(peer_verify(selector, pki.ca_key().pub, tbs, raw, selector == 0 ? hex("10 01") : Bytes{}));
    // The core's own verify functions return 0 for a good signature. Only the SM2 one takes an ID,
    // here the two octets of the CA's serial 0x1001.
    const int core = selector == 0 ? Vrfy_X509(pki.ca_key().pub.data(), tbs.data(), static_cast<uint32_t>(tbs.size()),
                                               hex("10 01").data(), 2, raw.data())
                                   : Vrfy_192_X509(pki.ca_key().pub.data(), tbs.data(),
                                                   static_cast<uint32_t>(tbs.size()), raw.data());
    EXPECT_EQ(core, 0);
}

INSTANTIATE_TEST_SUITE_P(Curves, CrlMake, testing::Values(0, 1));

TEST(CrlMakeOpenssl, OpensslReadsEveryField) {
    CorePki pki(0);
    const Bytes ca = pki.ca({}).der;
    // The serials are one, two and three octets long. 0xABCDEF has its top bit set and is encoded
    // with a zero in front, yet openssl must still print ABCDEF.
    const Made m = make_crl(ca, pki.ca_key().d,
                            {{1, ECPKI_CRL_REASON_KEY_COMPROMISE},
                             {0x1234, ECPKI_CRL_REASON_SUPERSEDED},
                             {0xABCDEF, ECPKI_CRL_REASON_NONE, kNow - kDay}},
                            kNow, kNow + kDay, 42);
    ASSERT_EQ(m.rc, ECPKI_OK);
    const std::string path = temp_path("made.crl");
    write_file(path, m.der);
    std::string out;
    // Standard error is joined to the output, so that when openssl refuses the list its message
    // appears in the failure.
    ASSERT_EQ(run(openssl() + " crl -inform DER -in " + path + " -text -noout 2>&1", &out), 0) << out;
    for (const char* want : {"Version 2 (0x1)", "Issuer: C = CN, O = ecpki test, CN = Test CA", "Last Update:",
                             "Next Update:", "X509v3 Authority Key Identifier:", "X509v3 CRL Number:", "42",
                             "Serial Number: 01", "Key Compromise", "Serial Number: 1234", "Superseded",
                             "Serial Number: ABCDEF", "Invalidity Date:"})
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
}

// The table goes through make_crl, which can only produce well-formed serials and matching
// lengths. The cases after it fill the parameters by hand to get past that.
TEST(CrlMakeRefusals, EachBadInputHasItsResult) {
    CorePki pki(0);
    const Bytes ca = pki.ca({}).der;
    const Bytes& d = pki.ca_key().d;
    // A valid SM2 private key that is not the CA's. The builder answers with
    // ECPKI_E_CRL_BAD_SIGNATURE, so a list the CA certificate cannot verify is not handed out.
    const Bytes other_d = core_key(0).d;
    // Serials must ascend strictly: 5 then 3 and 5 then 5 both give ECPKI_E_CRL_ORDER. The empty
    // list is the control and succeeds with the same times and key.
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        int64_t this_update, next_update;
        const Bytes* key;
        int rc;
    } cases[] = {
        {"out of order", {{5}, {3}}, kNow, kNow + kDay, &d, ECPKI_E_CRL_ORDER},
        {"twice", {{5}, {5}}, kNow, kNow + kDay, &d, ECPKI_E_CRL_ORDER},
        {"reason 7", {{5, 7}}, kNow, kNow + kDay, &d, ECPKI_E_ARGUMENT},
        {"next before this", {}, kNow, kNow - 1, &d, ECPKI_E_ARGUMENT},
        {"before 1950", {}, ECPKI_TIME_MIN - 1, kNow, &d, ECPKI_E_TIME_RANGE},
        {"another key", {{5}}, kNow, kNow + kDay, &other_d, ECPKI_E_CRL_BAD_SIGNATURE},
        {"empty list", {}, kNow, kNow + kDay, &d, ECPKI_OK},
    };
    for (const Case& c : cases) EXPECT_EQ(make_crl(ca, *c.key, c.entries, c.this_update, c.next_update).rc, c.rc) << c.what;

    // A serial that is not minimal, a key of the other width, too little room.
    const Bytes bad = hex("00 05");
    ecpki_crl_revoked e{bad.data(), bad.size(), kNow, ECPKI_CRL_REASON_NONE, 0};
    // p refers to e by address, so the later changes to e reach the builder without p being filled
    // again.
    ecpki_crl_params p{ca.data(), ca.size(), d.data(), d.size(), kNow, kNow + kDay, 1, &e, 1};
    size_t len = 0;
    // There is no room here either, yet the result is ECPKI_E_ARGUMENT: bad input is reported
    // ahead of the missing room.
    EXPECT_EQ(ecpki_crl_make(&p, nullptr, 0, &len), ECPKI_E_ARGUMENT);
    // Skipping the zero leaves the valid serial 05, so the next refusal can come only from the key
    // length. 24 octets is an ECC-192 key, while this CA has an SM2 key of 32.
    e.serial_len = 1;
    e.serial = bad.data() + 1;
    p.key_len = 24;
    EXPECT_EQ(ecpki_crl_make(&p, nullptr, 0, &len), ECPKI_E_ARGUMENT);
    p.key_len = 32;
    // One octet less than the room asked for. The 0xEE filling shows below that a refused call
    // wrote nothing.
    Bytes small(ecpki_crl_make_room(&p) - 1, 0xEE);
    EXPECT_EQ(ecpki_crl_make(&p, small.data(), small.size(), &len), ECPKI_E_ROOM);
    // len reports the size needed, which is what ecpki_crl_make_room gave, so a caller can
    // allocate and try again.
    EXPECT_EQ(len, small.size() + 1);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0xEE; }));
}

// ---- The check's refusals -----------------------------------------------------

TEST(CrlCheck, RefusesWhatCannotBeRelied_On) {
    CorePki pki(0);
    const Bytes ca = pki.ca({}).der;
    const Made m = make_crl(ca, pki.ca_key().d, {{9, ECPKI_CRL_REASON_KEY_COMPROMISE}}, kNow - 60, kNow + kDay);
    ASSERT_EQ(m.rc, ECPKI_OK);
    Bytes flipped = m.der;
    // The list ends with its signature, so the fifth octet from the end lies in the signature's s.
    // Tags and lengths stay intact and the list still parses, which leaves only the signature to
    // fail.
    flipped[flipped.size() - 5] ^= 0x01;
    // Another CA of the same name, another key; one of another name; one that
    // may not sign lists.
    CorePki twin(0), other(0), no_crl_sign(0);
    const Bytes twin_ca = twin.ca({}).der;
    const Bytes other_ca = other.ca({.subject = "Other CA"}).der;
    const Bytes no_sign_ca = no_crl_sign.ca({.key_usage = "keyCertSign"}).der;
    // Despite its name this list is signed. The builder accepts a CA without cRLSign, and it is
    // the check that refuses it.
    const Made unsigned_ok = make_crl(no_sign_ca, no_crl_sign.ca_key().d, {}, kNow - 60, kNow + kDay);
    ASSERT_EQ(unsigned_ok.rc, ECPKI_OK);
    // The cases hold references to the lists and certificates above, which must therefore live as
    // long as the table.
    struct Case {
        const char* what;
        const Bytes& crl;
        const Bytes& issuer;
        int64_t at;
        int rc;
    } cases[] = {
        {"good", m.der, ca, kNow, ECPKI_OK},
        {"flipped bit", flipped, ca, kNow, ECPKI_E_CRL_BAD_SIGNATURE},
        {"at nextUpdate", m.der, ca, kNow + kDay, ECPKI_E_CRL_EXPIRED},
        {"before thisUpdate", m.der, ca, kNow - 61, ECPKI_E_CRL_NOT_YET_VALID},
        {"same name, other key", m.der, twin_ca, kNow, ECPKI_E_CRL_KEY_MISMATCH},
        {"other name", m.der, other_ca, kNow, ECPKI_E_CRL_ISSUER_MISMATCH},
        {"no cRLSign", unsigned_ok.der, no_sign_ca, kNow, ECPKI_E_CRL_NOT_CRL_SIGNER},
    };
    // The period runs from thisUpdate, kNow - 60, up to but not including nextUpdate. One second
    // before its start is too early, and nextUpdate itself is already too late.
    for (const Case& c : cases) EXPECT_EQ(check(c.crl, c.issuer, c.at), c.rc) << c.what;
    const ecpki_crl v = parsed_crl(m.der);
    const ecpki_cert i = parsed(ca);
    // This is a day after nextUpdate, where the check would otherwise say expired.
    EXPECT_EQ(ecpki_crl_check(&v, &i, kNow + 2 * kDay, ECPKI_CRL_NO_TIME), ECPKI_OK);
}

// ---- Reading ------------------------------------------------------------------

TEST(CrlRead, PemAndDerAlikeAndEveryTruncationRefused) {
    CorePki pki(1);
    const Bytes ca = pki.ca({}).der;
    const Made m = make_crl(ca, pki.ca_key().d, {{3, ECPKI_CRL_REASON_SUPERSEDED}}, kNow, kNow + kDay);
    ASSERT_EQ(m.rc, ECPKI_OK);
    const std::string der_path = temp_path("read.der"), pem_path = temp_path("read.pem");
    write_file(der_path, m.der);
    // Without -outform openssl writes PEM. It only has to re-encode the list here, not verify its
    // signature.
    ASSERT_EQ(run(openssl() + " crl -inform DER -in " + der_path + " -out " + pem_path), 0);
    const Bytes pem = cat({text("text before\n"), read_file(pem_path)});
    for (const Bytes* input : {&m.der, &pem}) {
        // Room for the input is enough in both forms, since decoding PEM only makes it shorter.
        Bytes out(input->size());
        size_t len = 0, offset = 0;
        ASSERT_EQ(ecpki_read_crl(input->data(), input->size(), &offset, out.data(), out.size(), &len), ECPKI_OK);
        out.resize(len);
        EXPECT_EQ(out, m.der);
        // The offset has moved past the list, to the end of the input, so a caller reading in a
        // loop would find nothing left.
        EXPECT_EQ(offset, input->size());
    }
    const Bytes cert_pem = text("-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n");
    size_t len = 0;
    // The block is refused by its label as another kind, so no output buffer is needed.
    EXPECT_EQ(ecpki_read_crl(cert_pem.data(), cert_pem.size(), nullptr, nullptr, 0, &len), ECPKI_E_PEM_OTHER_KIND);
    ecpki_crl v;
    // Starts at 0, so the empty input is covered as well.
    for (size_t n = 0; n < m.der.size(); ++n)
        EXPECT_NE(ecpki_crl_parse(m.der.data(), n, &v), ECPKI_OK) << n;
}

TEST(CrlRead, LargeListsAndUnsortedOnes) {
    // Past 64 KiB the list's lengths take three octets.
    CorePki pki(0);
    const Bytes ca = pki.ca({}).der;
    std::vector<Entry> many;
    // The serials are the multiples of 3 up to 9000, which leaves gaps for misses. Only odd s get
    // a reason, so the entries differ in size and cannot be found by multiplying a fixed width.
    for (uint32_t s = 1; s <= 3000; ++s) many.push_back({s * 3, s % 2 ? ECPKI_CRL_REASON_KEY_COMPROMISE : -1});
    const Made big = make_crl(ca, pki.ca_key().d, many, kNow, kNow + kDay);
    ASSERT_EQ(big.rc, ECPKI_OK);
    // Guards the test itself: 65535 is the most that two length octets can hold.
    ASSERT_GT(big.der.size(), 65535u);
    EXPECT_EQ(check(big.der, ca), ECPKI_OK);
    const ecpki_crl v = parsed_crl(big.der);
    EXPECT_EQ(v.entry_count, 3000u);
    // 2999 * 3 is 8997 and is listed. 8998 falls between it and the last serial, 9000.
    EXPECT_EQ(lookup(v, 2999 * 3), ECPKI_OK);
    EXPECT_EQ(lookup(v, 2999 * 3 + 1), ECPKI_E_CRL_NO_ENTRY);

    // Two entries of one size swapped: no longer in order, so the index sorts.
    const Made two = make_crl(ca, pki.ca_key().d, {{0x11}, {0x22}, {0x33}}, kNow, kNow + kDay);
    ASSERT_EQ(two.rc, ECPKI_OK);
    Bytes swapped = two.der;
    const ecpki_crl t = parsed_crl(two.der);
    // revoked spans the entries without a header around them, so its start is the first entry. The
    // three are equally long, and a third of the length is one entry.
    const size_t base = static_cast<size_t>(t.revoked.data - two.der.data()), one = t.revoked.len / 3;
    // Exchanges the first entry with the third, giving 33, 22, 11. This breaks the signature, but
    // parsing and lookups do not depend on it.
    std::swap_ranges(swapped.begin() + base, swapped.begin() + base + one, swapped.begin() + base + 2 * one);
    const ecpki_crl u = parsed_crl(swapped);
    EXPECT_EQ(u.sorted, 0);
    for (uint32_t s : {0x11u, 0x22u, 0x33u}) EXPECT_EQ(lookup(u, s), ECPKI_OK) << s;
    EXPECT_EQ(lookup(u, 0x12), ECPKI_E_CRL_NO_ENTRY);
    // Two slots for three entries: the index is refused, not cut short.
    std::vector<size_t> small(2);
    EXPECT_EQ(ecpki_crl_index(&u, small.data(), small.size()), ECPKI_E_CRL_LIMIT);
}

// ---- Lists of openssl ca -gencrl ----------------------------------------------

class GencrlPki {
public:
    // One CA serves all lists of an object, so ca() is the issuer of whatever gencrl returns. A
    // second object has a CA of the same name with another key.
    GencrlPki() { ca_ = pki_.ca({}).der; }

    // A list made by `openssl ca -gencrl` for the SM2 CA, listing serials
    // with their reasons (index.txt lines), the crl_extensions given, and a
    // CRL number when `numbered`.
    Bytes gencrl(const std::vector<std::pair<std::string, std::string>>& revoked, const std::string& exts,
                 bool numbered, int hours = 24) {
        std::string index;
        // The fields of an index.txt line are separated by tabs: status R, expiry, revocation
        // time, serial, file name and subject. A reason follows the revocation time after a comma.
        // Without one the comma goes too, and the entry gets no reason code.
        for (const auto& [serial_hex, reason] : revoked)
            index += "R\t491231235959Z\t250101000000Z" + (reason.empty() ? "" : "," + reason) + "\t" + serial_hex +
                     "\tunknown\t/CN=x\n";
        put("index.txt", index);
        // Written anew for each list, because openssl raises the number in this file after using
        // it. The value is hexadecimal, so numbered lists carry 01 00.
        put("crlnumber", "0100\n");
        // The given extensions must come last: some bring a section of their own, such as [idp],
        // and any setting after them would land in that section.
        put("gen.cnf", "[ca]\ndefault_ca=d\n[d]\ndatabase=" + pki_.file("index.txt") +
                           (numbered ? "\ncrlnumber=" + pki_.file("crlnumber") : "") +
                           "\ndefault_md=sm3\ncrl_extensions=crlext\n[crlext]\n" + exts);
        const std::string out = pki_.file("gen.crl");
        std::string log;
        // The SM2 ID is the CA's serial number, 1001, since that is what ecpki_crl_check verifies
        // with. Under another ID the signature would not match.
        EXPECT_EQ(run(openssl() + " ca -gencrl -config " + pki_.file("gen.cnf") + " -keyfile " + pki_.file("ca.key") +
                          " -cert " + pki_.file("ca.pem") + " -sigopt hexdistid:1001 -crlhours " +
                          std::to_string(hours) + " -out " + out + " 2>&1",
                      &log),
                  0)
            << log;
        const Bytes pem = read_file(out);
        Bytes der(pem.size());
        size_t len = 0;
        EXPECT_EQ(ecpki_read_crl(pem.data(), pem.size(), nullptr, der.data(), der.size(), &len), ECPKI_OK);
        der.resize(len);
        return der;
    }
    const Bytes& ca() const { return ca_; }

private:
    void put(const std::string& n, const std::string& s) { write_file(pki_.file(n), Bytes(s.begin(), s.end())); }
    OpensslPki pki_;
    Bytes ca_;
};

TEST(CrlGencrl, ReadsAndChecksOpensslLists) {
    GencrlPki g;
    // 5001 is given no reason, to tell an entry without a reason code from those with one.
    const Bytes with = g.gencrl({{"05", "keyCompromise"}, {"1001", "cessationOfOperation"}, {"5001", ""}},
                                "authorityKeyIdentifier=keyid\n", true);
    const ecpki_crl v = parsed_crl(with);
    EXPECT_EQ(check(with, g.ca()), ECPKI_OK);
    EXPECT_EQ(to_hex(v.crl_number.data, v.crl_number.len), "01 00");
    EXPECT_EQ(v.entry_count, 3u);
    ecpki_crl_entry e;
    ASSERT_EQ(lookup(v, 5, &e), ECPKI_OK);
    EXPECT_EQ(e.reason, ECPKI_CRL_REASON_KEY_COMPROMISE);
    ASSERT_EQ(lookup(v, 0x1001, &e), ECPKI_OK);
    EXPECT_EQ(e.reason, ECPKI_CRL_REASON_CESSATION_OF_OPERATION);
    ASSERT_EQ(lookup(v, 0x5001, &e), ECPKI_OK);
    EXPECT_EQ(e.reason, ECPKI_CRL_REASON_NONE);
    EXPECT_EQ(lookup(v, 6), ECPKI_E_CRL_NO_ENTRY);

    const Bytes without = g.gencrl({{"07", "superseded"}}, "", false);
    EXPECT_EQ(check(without, g.ca()), ECPKI_OK);
    // A list without a CRL number still passes the check, and the missing field shows as a null
    // pointer.
    EXPECT_EQ(parsed_crl(without).crl_number.data, nullptr);

    Bytes flipped = with;
    flipped[flipped.size() - 3] ^= 0x01;
    EXPECT_EQ(check(flipped, g.ca()), ECPKI_E_CRL_BAD_SIGNATURE);
    // nextUpdate is taken from the list itself, as openssl set it. That very second already counts
    // as expired.
    EXPECT_EQ(check(with, g.ca(), v.next_update), ECPKI_E_CRL_EXPIRED);

    // Another CA of the same name and serial number, with another key.
    GencrlPki twin;
    EXPECT_EQ(check(with, twin.ca()), ECPKI_E_CRL_KEY_MISMATCH);

    struct Case {
        const char* exts;
        int rc;
    } kinds[] = {
        {"1.2.3.4.5=critical,ASN1:NULL\n", ECPKI_E_CRL_UNKNOWN_CRITICAL},
        {"1.2.3.4.5=ASN1:NULL\n", ECPKI_OK},  // unknown but not critical
        {"2.5.29.27=critical,DER:02:01:01\n", ECPKI_E_CRL_DELTA},
        {"issuingDistributionPoint=critical,@idp\n[idp]\nindirectCRL=TRUE\n", ECPKI_E_CRL_INDIRECT},
        {"issuingDistributionPoint=critical,@idp\n[idp]\nonlysomereasons=keyCompromise\n", ECPKI_E_CRL_SCOPE},
    };
    for (const Case& k : kinds) EXPECT_EQ(check(g.gencrl({{"05", ""}}, k.exts, true), g.ca()), k.rc) << k.exts;

    // A list of end-entity certificates alone: usable, but not for a CA's
    // certificate; its distribution point decoded as openssl shows it.
    const Bytes users = g.gencrl({{"05", ""}},
                                 "issuingDistributionPoint=critical,@idp\n[idp]\nfullname=URI:http://crl.example/"
                                 "ca.crl\nonlyuser=TRUE\n",
                                 true);
    EXPECT_EQ(check(users, g.ca()), ECPKI_OK);
    const ecpki_crl u = parsed_crl(users);
    EXPECT_EQ(u.only_user_certs, 1);
    const ecpki_cert ca = parsed(g.ca());
    // The CA's certificate is outside what this list covers, so the answer is out of scope and not
    // that it has no entry, which would read as not revoked.
    EXPECT_EQ(ecpki_crl_cert_status(&u, nullptr, 0, &ca, nullptr), ECPKI_E_CRL_OUT_OF_SCOPE);
    ecpki_extension idp;
    std::vector<std::string> texts;
    // Goes through the extensions until the index runs past the last. One that cannot be shown as
    // lines is passed over.
    for (size_t i = 0; ecpki_crl_extension(&u, i, &idp) == ECPKI_OK; ++i) {
        ecpki_text_line lines[8];
        char text[256];
        size_t n = 0, len = 0;
        if (ecpki_extension_lines(idp.oid, idp.oid_len, idp.value, idp.value_len, lines, 8, &n, text, sizeof text,
                                  &len) != ECPKI_OK)
            continue;
        // Copied, because the lines point to text that belongs to this round of the loop.
        for (size_t k = 0; k < n; ++k) texts.emplace_back(lines[k].text, lines[k].text_len);
    }
    // 256 is the CRL number 0100, hexadecimal in the crlnumber file, shown in decimal.
    for (const char* want : {"Full Name:", "URI:http://crl.example/ca.crl", "Only User Certificates", "256"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
}

}  // namespace
}  // namespace ecpki::test::ext
