// SPDX-License-Identifier: Apache-2.0
// The reader of the PKCS#12 files other systems write: the PFX and its MAC,
// the authenticated safe's plain and encrypted safes, their bags, and the
// key with its certificate and chain.
//
// The walk first reads everything that is visible without the password
// (structure, algorithms, every count it can see) so that a file the reader
// cannot serve, or one that asks for more derivation work than the budget,
// is refused before any derivation; then it verifies the MAC, decrypts, and
// reads what the decryption revealed.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/kdf_work.h"
#include "der/input_file.h"
#include "der/reader.h"
#include "ecpki_ext.h"
#include "ext/cert_view.h"
#include "ext/der_out.h"
#include "ext/ec_key.h"
#include "ext/p12_oids.h"
#include "ext/p12_pbe.h"
#include "ext/pkcs8_key.h"

namespace ecpki::ext::p12 {
namespace {

using crypto::HashAlg;

constexpr size_t kMaxBags = 32;
constexpr size_t kMaxSafes = 8;
constexpr size_t kMaxEncryptedSafes = 4;
constexpr int kMaxNesting = 2;

enum class Kind : uint8_t { cert, key, shrouded_key };

struct Bag {
    Kind kind = Kind::cert;
    size_t safe = 0;  // index of the safe it came from: the file order
    Bytes value;      // the certificate; the PrivateKeyInfo; the encrypted key
    Pbe pbe;          // a shrouded key's scheme
    bool has_id = false, has_name = false;
    Bytes local_key_id;
    Bytes friendly_bmp;
    const char* protection = "none";
    uint32_t iterations = 0;
};

struct Safe {
    bool encrypted = false;
    Bytes body;  // SafeContents, or its ciphertext
    Pbe pbe;
};

struct Mac {
    bool present = false;
    HashAlg alg = HashAlg::sha1;
    Bytes digest, salt;
    uint32_t iterations = 1;
};

struct Reading {
    Bytes auth_safe;  // the DER the MAC covers
    Mac mac;
    Safe safes[kMaxSafes];
    size_t safe_count = 0;
    Bag bags[kMaxBags];
    size_t bag_count = 0;
    const Password* pw = nullptr;
    int form = -1;  // the BMP form that opened the file, -1 while unknown
    bool authenticated = false;
    uint64_t work_left = crypto::kMaxKdfWork;  // derivation work the call may still do
    uint8_t* work = nullptr;  // decrypted bytes, bump-allocated
    size_t work_cap = 0, work_used = 0;
    char* what = nullptr;
    size_t what_cap = 0;
    // PBES2 keys derived together ahead of their decryptions.
    struct Ahead {
        Pbe pbe;
        uint8_t key[32];
    } ahead[4];
    size_t ahead_count = 0;
    ~Reading() { crypto::wipe(ahead, sizeof ahead); }
};

bool is_one_sequence(Bytes b) {
    der::Reader r(b);
    der::Element e;
    return take(r, 0x30, e) && r.at_end();
}

// ContentInfo { contentType, [0] EXPLICIT content }: the type's OID and the
// single element inside [0].
bool content_info(Bytes whole, Bytes& type, der::Element& content) {
    der::Reader top(whole);
    der::Element seq, oid, wrapper;
    if (!take(top, 0x30, seq) || !top.at_end()) return false;
    der::Reader r(seq.content(), seq.content() + seq.length);
    if (!take(r, 0x06, oid) || !take(r, 0xA0, wrapper) || !r.at_end()) return false;
    der::Reader inner(wrapper.content(), wrapper.content() + wrapper.length);
    if (!inner.next(content) || !inner.at_end()) return false;
    type = oid.body();
    return true;
}

int unsupported(Reading& rd, Bytes oid) {
    p12oid::describe(oid, rd.what, rd.what_cap);
    return ECPKI_E_P12_UNSUPPORTED;
}

// Attributes: friendlyName (BMPString) and localKeyID (OCTET STRING); the
// first value of each counts, other attributes are passed over.
int read_attributes(const der::Element& set, Bag& bag) {
    der::Reader r(set.content(), set.content() + set.length);
    while (!r.at_end()) {
        der::Element attr, oid, values, value;
        if (!take(r, 0x30, attr)) return ECPKI_E_P12_DAMAGED;
        der::Reader a(attr.content(), attr.content() + attr.length);
        if (!take(a, 0x06, oid) || !take(a, 0x31, values) || !a.at_end()) return ECPKI_E_P12_DAMAGED;
        der::Reader v(values.content(), values.content() + values.length);
        const bool name = p12oid::is(oid.body(), p12oid::friendly_name);
        const bool id = p12oid::is(oid.body(), p12oid::local_key_id);
        if (!name && !id) continue;
        if (!take(v, name ? 0x1E : 0x04, value)) return ECPKI_E_P12_DAMAGED;
        if (name && !bag.has_name) {
            bag.has_name = true;
            bag.friendly_bmp = value.body();
        } else if (id && !bag.has_id) {
            bag.has_id = true;
            bag.local_key_id = value.body();
        }
    }
    return ECPKI_OK;
}

// Reads the bags of one SafeContents; a nested safe contents bag adds its
// own. Keys and X.509 certificates are kept, every other bag passed over.
int read_safe_contents(Reading& rd, Bytes contents, size_t safe, const char* protection, uint32_t iterations,
                       int depth) {
    der::Reader top(contents);
    der::Element seq;
    if (!take(top, 0x30, seq) || !top.at_end()) return ECPKI_E_P12_DAMAGED;
    der::Reader r(seq.content(), seq.content() + seq.length);
    while (!r.at_end()) {
        der::Element bag_el, oid, wrapper, attrs, value;
        if (!take(r, 0x30, bag_el)) return ECPKI_E_P12_DAMAGED;
        der::Reader b(bag_el.content(), bag_el.content() + bag_el.length);
        if (!take(b, 0x06, oid) || !take(b, 0xA0, wrapper)) return ECPKI_E_P12_DAMAGED;
        const bool has_attrs = take(b, 0x31, attrs);
        if (!b.at_end()) return ECPKI_E_P12_DAMAGED;
        der::Reader w(wrapper.content(), wrapper.content() + wrapper.length);
        if (!w.next(value) || !w.at_end()) return ECPKI_E_P12_DAMAGED;

        Bag bag;
        bag.safe = safe;
        bag.protection = protection;
        bag.iterations = iterations;
        const Bytes id = oid.body();
        if (p12oid::is(id, p12oid::safe_contents_bag)) {
            if (depth >= kMaxNesting) return ECPKI_E_P12_LIMIT;
            const int nested = read_safe_contents(rd, value.whole(), safe, protection, iterations, depth + 1);
            if (nested != ECPKI_OK) return nested;
            continue;
        }
        if (p12oid::is(id, p12oid::cert_bag)) {
            // CertBag { certId, [0] EXPLICIT OCTET STRING }
            der::Element cert_id, cw, octets;
            der::Reader c(value.content(), value.content() + value.length);
            if (value.tag() != 0x30 || !take(c, 0x06, cert_id) || !take(c, 0xA0, cw) || !c.at_end())
                return ECPKI_E_P12_DAMAGED;
            if (!p12oid::is(cert_id.body(), p12oid::x509_certificate)) continue;  // SDSI certificates
            der::Reader o(cw.content(), cw.content() + cw.length);
            if (!take(o, 0x04, octets) || !o.at_end() || !is_one_sequence(octets.body())) return ECPKI_E_P12_DAMAGED;
            bag.kind = Kind::cert;
            bag.value = octets.body();
        } else if (p12oid::is(id, p12oid::key_bag)) {
            if (value.tag() != 0x30) return ECPKI_E_P12_DAMAGED;
            bag.kind = Kind::key;
            bag.value = value.whole();
        } else if (p12oid::is(id, p12oid::shrouded_key_bag)) {
            // EncryptedPrivateKeyInfo { encryptionAlgorithm, encryptedData }
            der::Element alg, data;
            der::Reader e(value.content(), value.content() + value.length);
            if (value.tag() != 0x30 || !take(e, 0x30, alg) || !take(e, 0x04, data) || !e.at_end())
                return ECPKI_E_P12_DAMAGED;
            const int parsed = parse_pbe(alg.whole(), bag.pbe, rd.what, rd.what_cap);
            if (parsed != ECPKI_OK) return parsed;
            bag.kind = Kind::shrouded_key;
            bag.value = data.body();
            bag.protection = bag.pbe.name;
            bag.iterations = bag.pbe.iterations;
        } else {
            continue;  // CRL and secret bags, and bags of other kinds
        }
        if (has_attrs) {
            const int read = read_attributes(attrs, bag);
            if (read != ECPKI_OK) return read;
        }
        if (rd.bag_count == kMaxBags) return ECPKI_E_P12_LIMIT;
        rd.bags[rd.bag_count++] = bag;
    }
    return ECPKI_OK;
}

// PFX { version 3, authSafe ContentInfo (data), macData OPTIONAL }.
int read_pfx(Reading& rd, Bytes file) {
    der::Reader top(file);
    der::Element pfx, version, auth, mac_data;
    if (!take(top, 0x30, pfx) || !top.at_end()) return ECPKI_E_P12_DAMAGED;
    der::Reader r(pfx.content(), pfx.content() + pfx.length);
    if (!take(r, 0x02, version) || !take(r, 0x30, auth)) return ECPKI_E_P12_DAMAGED;
    const bool has_mac = take(r, 0x30, mac_data);
    if (!r.at_end() || version.length != 1 || version.content()[0] != 3) return ECPKI_E_P12_DAMAGED;

    Bytes type;
    der::Element content;
    if (!content_info(auth.whole(), type, content)) return ECPKI_E_P12_DAMAGED;
    if (!p12oid::is(type, p12oid::data)) return p12oid::known_name(type) ? unsupported(rd, type) : ECPKI_E_P12_DAMAGED;
    if (content.tag() != 0x04) return ECPKI_E_P12_DAMAGED;
    rd.auth_safe = content.body();

    if (!has_mac) return ECPKI_OK;
    // MacData { DigestInfo { AlgorithmIdentifier, digest }, macSalt, iterations DEFAULT 1 }
    der::Reader m(mac_data.content(), mac_data.content() + mac_data.length);
    der::Element info, alg, digest, salt, count, oid, params;
    if (!take(m, 0x30, info) || !take(m, 0x04, salt)) return ECPKI_E_P12_DAMAGED;
    const bool has_count = take(m, 0x02, count);
    if (!m.at_end()) return ECPKI_E_P12_DAMAGED;
    der::Reader i(info.content(), info.content() + info.length);
    if (!take(i, 0x30, alg) || !take(i, 0x04, digest) || !i.at_end()) return ECPKI_E_P12_DAMAGED;
    der::Reader a(alg.content(), alg.content() + alg.length);
    if (!take(a, 0x06, oid)) return ECPKI_E_P12_DAMAGED;
    if (!a.at_end() && !(take(a, 0x05, params) && params.length == 0 && a.at_end())) return ECPKI_E_P12_DAMAGED;
    const Bytes h = oid.body();
    if (p12oid::is(h, p12oid::sha1)) rd.mac.alg = HashAlg::sha1;
    else if (p12oid::is(h, p12oid::sha224)) rd.mac.alg = HashAlg::sha224;
    else if (p12oid::is(h, p12oid::sha256)) rd.mac.alg = HashAlg::sha256;
    else if (p12oid::is(h, p12oid::sha384)) rd.mac.alg = HashAlg::sha384;
    else if (p12oid::is(h, p12oid::sha512)) rd.mac.alg = HashAlg::sha512;
    else return unsupported(rd, h);
    if (digest.length != crypto::digest_size(rd.mac.alg)) return ECPKI_E_P12_DAMAGED;
    if (salt.length > 256) return ECPKI_E_P12_LIMIT;
    if (has_count) {
        const int counted = read_count(count, rd.mac.iterations);
        if (counted != ECPKI_OK) return counted;
    }
    rd.mac.present = true;
    rd.mac.digest = digest.body();
    rd.mac.salt = salt.body();
    return ECPKI_OK;
}

// AuthenticatedSafe: SEQUENCE OF ContentInfo, each data or encryptedData.
int read_auth_safe(Reading& rd) {
    der::Reader top(rd.auth_safe);
    der::Element seq;
    if (!take(top, 0x30, seq) || !top.at_end()) return ECPKI_E_P12_DAMAGED;
    der::Reader r(seq.content(), seq.content() + seq.length);
    size_t encrypted = 0;
    while (!r.at_end()) {
        der::Element ci, content;
        Bytes type;
        if (!r.peek(ci) || !r.next(ci) || !content_info(ci.whole(), type, content)) return ECPKI_E_P12_DAMAGED;
        if (rd.safe_count == kMaxSafes) return ECPKI_E_P12_LIMIT;
        Safe& safe = rd.safes[rd.safe_count++];
        if (p12oid::is(type, p12oid::data)) {
            if (content.tag() != 0x04) return ECPKI_E_P12_DAMAGED;
            safe.body = content.body();
            continue;
        }
        if (!p12oid::is(type, p12oid::encrypted_data)) return unsupported(rd, type);
        if (++encrypted > kMaxEncryptedSafes) return ECPKI_E_P12_LIMIT;
        // EncryptedData { version, EncryptedContentInfo { contentType, algorithm, [0] IMPLICIT content } }
        der::Reader e(content.content(), content.content() + content.length);
        der::Element version, eci, ctype, alg, data;
        if (content.tag() != 0x30 || !take(e, 0x02, version) || !take(e, 0x30, eci)) return ECPKI_E_P12_DAMAGED;
        der::Reader c(eci.content(), eci.content() + eci.length);
        if (!take(c, 0x06, ctype) || !take(c, 0x30, alg) || !take(c, 0x80, data) || !c.at_end())
            return ECPKI_E_P12_DAMAGED;
        if (!p12oid::is(ctype.body(), p12oid::data)) return ECPKI_E_P12_DAMAGED;
        const int parsed = parse_pbe(alg.whole(), safe.pbe, rd.what, rd.what_cap);
        if (parsed != ECPKI_OK) return parsed;
        safe.encrypted = true;
        safe.body = data.body();
    }
    return ECPKI_OK;
}

uint8_t* work_take(Reading& rd, size_t n) {
    if (n > rd.work_cap - rd.work_used) return nullptr;
    uint8_t* p = rd.work + rd.work_used;
    rd.work_used += n;
    return p;
}

// ---- The work budget

// Takes one derivation's work from what is left of the call's budget;
// false, with nothing taken, when it does not fit. Every derivation goes
// through here, so no file and no password make a call do more.
bool spend(Reading& rd, uint64_t work) {
    if (work > rd.work_left) return false;
    rd.work_left -= work;
    return true;
}

// What decrypt() may spend on `pbe`: while the password's form is unknown
// each form in turn (PBES2 takes the bytes: once), once it is settled the
// dearest form (which one settles it is not known beforehand).
uint64_t decrypt_work(const Reading& rd, const Pbe& pbe, bool settled) {
    uint64_t all = 0, most = 0;
    for (int form = 0; form < (pbe.pbes2 ? 1 : rd.pw->forms); ++form) {
        const uint64_t w = pbe_work(pbe, *rd.pw, form);
        all += w;
        most = std::max(most, w);
    }
    return settled ? most : all;
}

// The one decryption that tells a wrong password from a changed file when
// the MAC does not verify: the cheapest of the encrypted safes and the
// shrouded keys in sight (pbe null when there is none).
struct Trial {
    const Pbe* pbe = nullptr;
    Bytes cipher;
    uint64_t work = 0;
};

Trial cheapest_trial(const Reading& rd) {
    Trial t;
    auto consider = [&](const Pbe& pbe, Bytes cipher) {
        const uint64_t w = decrypt_work(rd, pbe, false);
        if (t.pbe == nullptr || w < t.work) t = Trial{&pbe, cipher, w};
    };
    for (size_t i = 0; i < rd.safe_count; ++i)
        if (rd.safes[i].encrypted) consider(rd.safes[i].pbe, rd.safes[i].body);
    for (size_t i = 0; i < rd.bag_count; ++i)
        if (rd.bags[i].kind == Kind::shrouded_key) consider(rd.bags[i].pbe, rd.bags[i].value);
    return t;
}

// The file's one key bag when it is shrouded; null when there is none, it
// is plain, or two or more keys are in sight (the file holds several, and
// none is ever decrypted).
const Bag* lone_shrouded_key(const Reading& rd) {
    const Bag* key = nullptr;
    size_t keys = 0;
    for (size_t i = 0; i < rd.bag_count; ++i)
        if (rd.bags[i].kind != Kind::cert) ++keys, key = &rd.bags[i];
    return keys == 1 && key->kind == Kind::shrouded_key ? key : nullptr;
}

// The most derivation work the call can do, from what the file shows
// before anything is derived: the MAC with each form of the password; then
// either (the MAC verified) every encrypted safe and the one shrouded key
// in sight, or (it did not) the trial decryption; without a MAC the first
// decryption that settles the password's form may take each form. A key
// shrouded inside an encrypted safe shows only once that is open: spend()
// holds it to what is left.
uint64_t planned_work(const Reading& rd) {
    const Password& pw = *rd.pw;
    uint64_t mac = 0;
    if (rd.mac.present)
        for (int form = 0; form < pw.forms; ++form)
            mac += mac_work(rd.mac.alg, pw.bmp_length[form], rd.mac.salt.size(), rd.mac.iterations);
    bool settled = rd.mac.present;
    uint64_t opened = 0;
    auto open = [&](const Pbe& pbe) {
        opened += decrypt_work(rd, pbe, settled);
        settled = settled || !pbe.pbes2;
    };
    for (size_t i = 0; i < rd.safe_count; ++i)
        if (rd.safes[i].encrypted) open(rd.safes[i].pbe);
    if (const Bag* key = lone_shrouded_key(rd)) open(key->pbe);
    return mac + (rd.mac.present ? std::max(opened, cheapest_trial(rd).work) : opened);
}

bool same_scheme(const Pbe& a, const Pbe& b) {
    return a.pbes2 && b.pbes2 && a.salt.data() == b.salt.data() && a.salt.size() == b.salt.size() &&
           a.iterations == b.iterations && a.prf == b.prf && a.cipher == b.cipher;
}

// The key derived ahead for `pbe`, or null.
const Reading::Ahead* ahead_for(const Reading& rd, const Pbe& pbe) {
    for (size_t i = 0; i < rd.ahead_count; ++i)
        if (same_scheme(rd.ahead[i].pbe, pbe)) return &rd.ahead[i];
    return nullptr;
}

// The PBES2 keys of the encrypted safes and of the one shrouded key in
// sight, derived side by side when there are two or more of one PRF: the
// decryptions below then find them. Their work is spent here; what cannot
// be derived ahead is derived where it is decrypted, as before.
void derive_ahead(Reading& rd) {
    const Pbe* want[4];
    size_t n = 0;
    auto add = [&](const Pbe& pbe) {
        if (!pbe.pbes2 || pbe.scrypt || n == 4 || (n > 0 && pbe.prf != want[0]->prf)) return;
        for (size_t i = 0; i < n; ++i)
            if (same_scheme(*want[i], pbe)) return;
        want[n++] = &pbe;
    };
    for (size_t i = 0; i < rd.safe_count; ++i)
        if (rd.safes[i].encrypted) add(rd.safes[i].pbe);
    if (const Bag* key = lone_shrouded_key(rd)) add(key->pbe);
    if (n < 2) return;
    uint64_t work = 0;
    for (size_t i = 0; i < n; ++i) work += pbe_work(*want[i], *rd.pw, 0);
    if (!spend(rd, work)) return;
    uint8_t keys_out[4][32];
    if (pbes2_derive_many(want, n, *rd.pw, keys_out)) {
        for (size_t i = 0; i < n; ++i) {
            rd.ahead[i].pbe = *want[i];
            std::memcpy(rd.ahead[i].key, keys_out[i], sizeof keys_out[i]);
        }
        rd.ahead_count = n;
    } else {
        rd.work_left += work;
    }
    crypto::wipe(keys_out, sizeof keys_out);
}

// Decrypts one element with the form that opened the file, or while that
// is unknown with each form in turn (PBES2 takes the password's bytes, so
// it tries once and settles nothing). Success means the padding held and
// the plaintext is one DER SEQUENCE; `plain` then points into the work area.
int decrypt(Reading& rd, const Pbe& pbe, Bytes cipher, Bytes& plain) {
    uint8_t* out = work_take(rd, cipher.size());
    if (out == nullptr) return ECPKI_E_P12_LIMIT;
    if (const Reading::Ahead* ahead = ahead_for(rd, pbe)) {
        size_t n = 0;
        const int r = pbe_decrypt_with_key(pbe, ahead->key, cipher, out, n);
        if (r == ECPKI_E_P12_DAMAGED) return r;
        if (r == ECPKI_OK && is_one_sequence(Bytes(out, n))) {
            plain = Bytes(out, n);
            return ECPKI_OK;
        }
        crypto::wipe(out, cipher.size());
        return rd.authenticated ? ECPKI_E_P12_DAMAGED : ECPKI_E_P12_PASSWORD;
    }
    const int first = rd.form >= 0 ? rd.form : 0;
    const int last = pbe.pbes2 || rd.form >= 0 ? first : rd.pw->forms - 1;
    for (int form = first; form <= last; ++form) {
        if (!spend(rd, pbe_work(pbe, *rd.pw, form))) return ECPKI_E_P12_WORK;
        size_t n = 0;
        const int r = pbe_decrypt(pbe, *rd.pw, form, cipher, out, n);
        if (r == ECPKI_E_P12_DAMAGED || r == ECPKI_E_P12_LIMIT) return r;
        if (r == ECPKI_OK && is_one_sequence(Bytes(out, n))) {
            if (!pbe.pbes2) rd.form = form;
            plain = Bytes(out, n);
            return ECPKI_OK;
        }
        crypto::wipe(out, cipher.size());
    }
    // The password is known to be right once the MAC verified it: then it
    // is the content that is wrong.
    return rd.authenticated ? ECPKI_E_P12_DAMAGED : ECPKI_E_P12_PASSWORD;
}

int verify_mac(Reading& rd) {
    const Password& pw = *rd.pw;
    for (int form = 0; form < pw.forms; ++form) {
        if (!spend(rd, mac_work(rd.mac.alg, pw.bmp_length[form], rd.mac.salt.size(), rd.mac.iterations)))
            return ECPKI_E_P12_WORK;
        uint8_t mac[crypto::kMaxDigestSize];
        if (!p12_mac(rd.mac.alg, pw.bmp[form], pw.bmp_length[form], rd.mac.salt, rd.mac.iterations, rd.auth_safe,
                     mac))
            return ECPKI_E_P12_LIMIT;
        const bool match = crypto::equal_ct(rd.mac.digest.data(), mac, rd.mac.digest.size());
        crypto::wipe(mac, sizeof mac);
        if (match) {
            rd.form = form;
            rd.authenticated = true;
            return ECPKI_OK;
        }
    }
    // A wrong password, or a right one and a changed file: whether the
    // password opens one encryption tells them apart: one, the cheapest,
    // not each, so that a wrong password stays within the planned work.
    const Trial trial = cheapest_trial(rd);
    if (trial.pbe == nullptr) return ECPKI_E_P12_PASSWORD;
    const size_t mark = rd.work_used;
    Bytes plain;
    const int r = decrypt(rd, *trial.pbe, trial.cipher, plain);
    crypto::wipe(rd.work + mark, rd.work_used - mark);
    rd.work_used = mark;
    if (r == ECPKI_E_P12_WORK) return r;
    return r == ECPKI_OK ? ECPKI_E_P12_MAC : ECPKI_E_P12_PASSWORD;
}

// The parts of an EC private key for the output and the match.
struct EcKey {
    eckey::EcPrivateKey ec;
    der::Element params;       // the curve, wherever the key names it
    der::Element public_bits;  // the key's BIT STRING, or its certificate's
    bool has_public = false;
    Bytes public_key;  // the point, without the unused-bits octet
    const eckey::Curve* curve = nullptr;
    Bytes scalar() const { return ec.d.body(); }
};

// PrivateKeyInfo of id-ecPublicKey and its ECPrivateKey, by the key forms.
int read_private_key_info(Bytes info, EcKey& key) {
    eckey::PrivateKeyInfo pki;
    switch (eckey::read_ec_pkcs8(info, pki, key.ec, key.params)) {
        case eckey::EcFault::none: break;
        case eckey::EcFault::curve_mismatch: return ECPKI_E_P12_CURVE_MISMATCH;
        default: return ECPKI_E_P12_DAMAGED;
    }
    key.has_public = key.ec.has_public();
    key.public_bits = key.ec.public_bits;
    key.public_key = key.ec.point();
    return ECPKI_OK;
}

// A curve whose keys the reader checks and hands back in the RFC 5915
// form; keys on any other curve, or with explicit parameters, pass through.
bool checked_curve(const EcKey& key) {
    return key.params.tag() == 0x06 && eckey::curve_by_oid(key.params.body()) != nullptr;
}

// The RFC 5915 form, in the work area: version, privateKey, [0] curve,
// [1] publicKey.
Bytes encode_ec_key(Reading& rd, const EcKey& k) {
    eckey::EcPrivateKey whole = k.ec;
    whole.public_bits = k.public_bits;
    Sink count;
    eckey::write_ec_private_key(count, whole, k.params);
    uint8_t* out = work_take(rd, count.size());
    if (out == nullptr) return {};
    Sink write(out, count.size());
    eckey::write_ec_private_key(write, whole, k.params);
    return Bytes(out, count.size());
}

// ---- What the bags claim to be, checked

using der::same;

// Certificate { tbsCertificate, signatureAlgorithm, signatureValue }, with
// the fields of the TBSCertificate that the view reads.
bool is_certificate(Bytes der, CertView& view) {
    der::Reader top(der);
    der::Element cert, tbs, alg, sig;
    if (!take(top, 0x30, cert) || !top.at_end()) return false;
    der::Reader r(cert.content(), cert.content() + cert.length);
    return take(r, 0x30, tbs) && take(r, 0x30, alg) && take(r, 0x03, sig) && r.at_end() && view_cert(der, view);
}

// A certificate bag that holds anything but a certificate (a key, an empty
// SEQUENCE) is refused, not passed over: in a file whose MAC verified, it is
// no accident, and in one without a MAC nothing else vouches for the rest.
int check_cert_bags(const Reading& rd) {
    for (size_t i = 0; i < rd.bag_count; ++i) {
        CertView view;
        if (rd.bags[i].kind == Kind::cert && !is_certificate(rd.bags[i].value, view)) return ECPKI_E_P12_NOT_CERT;
    }
    return ECPKI_OK;
}

// The key as the key readers check it: a curve the library knows, named
// the same wherever it is named, d in range at the curve's width, and the
// public key, when the key carries one, of the curve's form and d·G where
// the device serves the curve.
int check_key(Reading& rd, EcKey& key) {
    key.curve = eckey::curve_by_oid(key.params.body());
    if (!eckey::scalar_ok(*key.curve, key.scalar())) return ECPKI_E_P12_BAD_KEY;
    if (!key.has_public) return ECPKI_OK;
    switch (eckey::point_form(*key.curve, key.public_key)) {
        case eckey::Point::ok: break;
        case eckey::Point::compressed:
            std::snprintf(rd.what, rd.what_cap, "compressed public key");
            return ECPKI_E_P12_UNSUPPORTED;
        case eckey::Point::malformed: return ECPKI_E_P12_BAD_PUBLIC_KEY;
    }
    if (eckey::pair_matches(*key.curve, key.scalar(), key.public_key.subspan(1)) == eckey::Pair::differ)
        return ECPKI_E_P12_BAD_PUBLIC_KEY;
    return ECPKI_OK;
}

// The curve a certificate's SubjectPublicKeyInfo names, or null.
const eckey::Curve* cert_curve(const CertView& view) {
    der::Reader top(view.key_algorithm);
    der::Element alg, oid, params;
    if (!take(top, 0x30, alg)) return nullptr;
    der::Reader a(alg.content(), alg.content() + alg.length);
    if (!take(a, 0x06, oid) || !p12oid::is(oid.body(), p12oid::ec_public_key) || !take(a, 0x06, params) ||
        !a.at_end())
        return nullptr;
    return eckey::curve_by_oid(params.body());
}

// Calls f(bag, view, id) on each certificate bag in file order, with its
// view and whether its localKeyID is the key bag's, until f returns true.
template <class F>
void each_cert(const Reading& rd, const Bag& key_bag, F f) {
    for (size_t i = 0; i < rd.bag_count; ++i) {
        const Bag& bag = rd.bags[i];
        CertView view;
        if (bag.kind != Kind::cert || !view_cert(bag.value, view)) continue;
        if (f(bag, view, key_bag.has_id && bag.has_id && same(bag.local_key_id, key_bag.local_key_id))) return;
    }
}

// The key's certificate: of the certificates whose public key is the key's
// (for a key without one: is d·G, as the device tells), the one with the
// key's localKeyID, else the first in file order. A localKeyID alone never
// makes a certificate the key's. A key without its public key takes the
// certificate's, which it was just proved to be.
int choose_cert(const Reading& rd, const Bag& key_bag, EcKey& key, const Bag*& chosen) {
    chosen = nullptr;
    const Bag* first = nullptr;
    CertView first_view, chosen_view;
    bool id_elsewhere = false;
    each_cert(rd, key_bag, [&](const Bag& bag, const CertView& view, bool id) {
        const bool belongs =
            key.has_public ? same(view.public_key, key.public_key)
                           : eckey::point_form(*key.curve, view.public_key) == eckey::Point::ok &&
                                 eckey::pair_matches(*key.curve, key.scalar(), view.public_key.subspan(1)) ==
                                     eckey::Pair::match;
        if (!belongs) {
            id_elsewhere = id_elsewhere || id;
        } else if (id) {
            chosen = &bag;
            chosen_view = view;
        } else if (first == nullptr) {
            first = &bag;
            first_view = view;
        }
        return chosen != nullptr;
    });
    if (chosen == nullptr) {
        chosen = first;
        chosen_view = first_view;
    }
    if (chosen == nullptr) return id_elsewhere ? ECPKI_E_P12_KEY_MISMATCH : ECPKI_E_P12_KEY_WITHOUT_CERT;
    if (cert_curve(chosen_view) != key.curve) return ECPKI_E_P12_CURVE_MISMATCH;
    if (!key.has_public) {
        der::Reader bits(chosen_view.public_key_bits);
        if (!take(bits, 0x03, key.public_bits)) return ECPKI_E_P12_DAMAGED;
        key.has_public = true;
        key.public_key = chosen_view.public_key;
    }
    return ECPKI_OK;
}

// The certificate of a key of another algorithm: of those whose public key
// is the key's, the one with its localKeyID, else the first. A key that
// carries nothing to compare takes the first certificate of its algorithm
// with its localKeyID, and says so.
int choose_other_cert(const Reading& rd, const Bag& key_bag, const pkcs8::Key& key, const Bag*& chosen,
                      bool& by_id) {
    chosen = nullptr;
    by_id = false;
    const Bag *first = nullptr, *id_only = nullptr;
    bool id_elsewhere = false;
    each_cert(rd, key_bag, [&](const Bag& bag, const CertView& view, bool id) {
        switch (pkcs8::pairs_with(key, view)) {
            case pkcs8::Pair::match:
                if (id) chosen = &bag;
                else if (first == nullptr) first = &bag;
                break;
            case pkcs8::Pair::unknown:
                if (id && id_only == nullptr) id_only = &bag;
                break;
            case pkcs8::Pair::differ: id_elsewhere = id_elsewhere || id; break;
        }
        return chosen != nullptr;
    });
    if (chosen == nullptr) chosen = first;
    if (chosen == nullptr && id_only != nullptr) {
        chosen = id_only;
        by_id = true;
    }
    if (chosen == nullptr) return id_elsewhere ? ECPKI_E_P12_KEY_MISMATCH : ECPKI_E_P12_KEY_WITHOUT_CERT;
    return ECPKI_OK;
}

void describe_key(const pkcs8::Key& key, ecpki_p12_contents& c) { pkcs8::fill_info(key, c.key_info); }

const char* mac_name(HashAlg alg) {
    switch (alg) {
        case HashAlg::sha1: return "HMAC-SHA1";
        case HashAlg::sha224: return "HMAC-SHA224";
        case HashAlg::sha256: return "HMAC-SHA256";
        case HashAlg::sha384: return "HMAC-SHA384";
        case HashAlg::sha512: return "HMAC-SHA512";
    }
    return "";
}

// The size an item takes in the caller's area; false for a name that is not
// UTF-16.
bool item_size(const Bag& bag, size_t der_len, size_t& size) {
    size = der_len + (bag.has_id ? bag.local_key_id.size() : 0);
    if (bag.has_name) {
        size_t n = 0;
        if (!bmp_to_utf8(bag.friendly_bmp, nullptr, 0, n)) return false;
        size += n + 1;
    }
    return true;
}

void put_item(const Bag& bag, Bytes der, uint8_t* out, size_t& at, ecpki_p12_item& item) {
    std::memcpy(out + at, der.data(), der.size());
    item.der = out + at;
    item.der_len = der.size();
    at += der.size();
    item.local_key_id = nullptr;
    item.local_key_id_len = 0;
    if (bag.has_id) {
        if (!bag.local_key_id.empty()) std::memcpy(out + at, bag.local_key_id.data(), bag.local_key_id.size());
        item.local_key_id = out + at;
        item.local_key_id_len = bag.local_key_id.size();
        at += bag.local_key_id.size();
    }
    item.friendly_name = nullptr;
    if (bag.has_name) {
        size_t n = 0;
        bmp_to_utf8(bag.friendly_bmp, out + at, SIZE_MAX, n);
        out[at + n] = 0;
        item.friendly_name = reinterpret_cast<const char*>(out + at);
        at += n + 1;
    }
    item.protection = bag.protection;
    item.iterations = bag.iterations;
}

int read(Reading& rd, Bytes file, unsigned char* out, size_t cap, size_t* out_len, ecpki_p12_contents* contents) {
    // Everything visible without the password.
    int r = read_pfx(rd, file);
    if (r == ECPKI_OK) r = read_auth_safe(rd);
    for (size_t i = 0; i < rd.safe_count && r == ECPKI_OK; ++i)
        if (!rd.safes[i].encrypted) r = read_safe_contents(rd, rd.safes[i].body, i, "none", 0, 0);
    if (r != ECPKI_OK) return r;
    if (planned_work(rd) > rd.work_left) return ECPKI_E_P12_WORK;

    if (rd.mac.present) {
        r = verify_mac(rd);
        if (r != ECPKI_OK) return r;
    }
    if (rd.authenticated) derive_ahead(rd);
    for (size_t i = 0; i < rd.safe_count; ++i) {
        const Safe& safe = rd.safes[i];
        if (!safe.encrypted) continue;
        Bytes plain;
        r = decrypt(rd, safe.pbe, safe.body, plain);
        if (r == ECPKI_OK) r = read_safe_contents(rd, plain, i, safe.pbe.name, safe.pbe.iterations, 0);
        if (r != ECPKI_OK) return r;
    }
    // File order: the safes' bags were read plain ones first.
    for (size_t i = 1; i < rd.bag_count; ++i)
        for (size_t j = i; j > 0 && rd.bags[j - 1].safe > rd.bags[j].safe; --j) {
            const Bag t = rd.bags[j];
            rd.bags[j] = rd.bags[j - 1];
            rd.bags[j - 1] = t;
        }

    r = check_cert_bags(rd);
    if (r != ECPKI_OK) return r;
    const Bag* key_bag = nullptr;
    size_t certs = 0;
    for (size_t i = 0; i < rd.bag_count; ++i) {
        if (rd.bags[i].kind == Kind::cert) {
            ++certs;
        } else {
            if (key_bag != nullptr) return ECPKI_E_P12_SEVERAL_KEYS;
            key_bag = &rd.bags[i];
        }
    }
    if (key_bag == nullptr) return ECPKI_E_P12_NO_KEY;
    if (certs > ECPKI_P12_MAX_CERTS) return ECPKI_E_P12_LIMIT;
    Bytes info = key_bag->value;
    if (key_bag->kind == Kind::shrouded_key) {
        r = decrypt(rd, key_bag->pbe, key_bag->value, info);
        if (r != ECPKI_OK) return r;
    }
    pkcs8::Key any;
    if (!pkcs8::read(info, any)) return ECPKI_E_P12_DAMAGED;
    const Bag* cert = nullptr;
    bool by_id = false;
    Bytes key_der;  // the RFC 5915 form, for EC keys only
    EcKey key;
    if (any.alg == pkcs8::Alg::ec) {
        r = read_private_key_info(info, key);
        if (r != ECPKI_OK) return r;
    }
    if (any.alg == pkcs8::Alg::ec && checked_curve(key)) {
        r = check_key(rd, key);
        if (r == ECPKI_OK) r = choose_cert(rd, *key_bag, key, cert);
        if (r != ECPKI_OK) return r;
        key_der = encode_ec_key(rd, key);
        if (key_der.empty()) return ECPKI_E_P12_LIMIT;
    } else {
        r = choose_other_cert(rd, *key_bag, any, cert, by_id);
        if (r != ECPKI_OK) return r;
    }

    // The caller's area: the key (its PKCS#8, and the RFC 5915 form of an EC
    // key, which shares its attributes), certificate, chain, each with its
    // attributes.
    size_t total = key_der.size(), size = 0;
    for (size_t i = 0; i < rd.bag_count; ++i) {
        const Bag& bag = rd.bags[i];
        if (&bag != key_bag && bag.kind != Kind::cert) continue;
        if (!item_size(bag, &bag == key_bag ? info.size() : bag.value.size(), size)) return ECPKI_E_P12_DAMAGED;
        total += size;
    }
    *out_len = total;
    if (out == nullptr || total > cap) return ECPKI_E_ROOM;

    size_t at = 0;
    if (!key_der.empty()) std::memcpy(out, key_der.data(), key_der.size());
    at = key_der.size();
    put_item(*key_bag, info, out, at, contents->key_pkcs8);
    contents->key = contents->key_pkcs8;
    contents->key.der = key_der.empty() ? nullptr : out;
    contents->key.der_len = key_der.size();
    describe_key(any, *contents);
    contents->key_paired_by_id = by_id ? 1 : 0;
    put_item(*cert, cert->value, out, at, contents->cert);
    contents->chain_count = 0;
    for (size_t i = 0; i < rd.bag_count; ++i)
        if (rd.bags[i].kind == Kind::cert && &rd.bags[i] != cert)
            put_item(rd.bags[i], rd.bags[i].value, out, at, contents->chain[contents->chain_count++]);
    contents->mac = rd.mac.present ? mac_name(rd.mac.alg) : nullptr;
    contents->mac_iterations = rd.mac.present ? rd.mac.iterations : 0;
    contents->unsupported[0] = '\0';
    return ECPKI_OK;
}

}  // namespace
}  // namespace ecpki::ext::p12

using namespace ecpki::ext::p12;

extern "C" ECPKI_EXT_API int ecpki_p12_read(const unsigned char* p12, size_t p12_len, const char* password,
                                            unsigned char* out, size_t cap, size_t* out_len,
                                            ecpki_p12_contents* contents) {
    if (p12 == nullptr || out_len == nullptr || contents == nullptr || (out == nullptr && cap != 0))
        return ECPKI_E_ARGUMENT;
    if (p12_len > ECPKI_P12_MAX_FILE) return ECPKI_E_P12_LIMIT;
    Password pw;
    if (make_password(password, pw) != ECPKI_OK) return ECPKI_E_ARGUMENT;

    // Decrypted bytes never outgrow the ciphertext they come from; a key
    // shrouded inside an encrypted safe is decrypted a second time, and the
    // converted key adds its headers.
    const size_t work_cap = 2 * p12_len + 128;
    auto* work = static_cast<uint8_t*>(std::malloc(work_cap));
    if (work == nullptr) {
        clear_password(pw);
        return ECPKI_E_P12_LIMIT;
    }
    Reading reading;
    Reading* rd = &reading;
    rd->pw = &pw;
    rd->work = work;
    rd->work_cap = work_cap;
    char what[sizeof contents->unsupported] = "";
    rd->what = what;
    rd->what_cap = sizeof what;

    const int r = read(*rd, Bytes(p12, p12_len), out, cap, out_len, contents);
    if (r == ECPKI_E_P12_UNSUPPORTED) std::memcpy(contents->unsupported, what, sizeof what);

    ecpki::crypto::wipe(work, work_cap);
    std::free(work);
    ecpki::crypto::wipe(rd, sizeof(Reading));
    clear_password(pw);
    return r;
}

extern "C" ECPKI_EXT_API int ecpki_p12_read_file(const char* path, const char* password, unsigned char* out,
                                                 size_t cap, size_t* out_len, ecpki_p12_contents* contents) {
    if (path == nullptr || out_len == nullptr || contents == nullptr || (out == nullptr && cap != 0))
        return ECPKI_E_ARGUMENT;
    using ecpki::der::InputFile;
    int fd = -1;
    uint64_t size = 0;
    const InputFile opened = ecpki::der::open_input_file(path, fd, size);
    if (opened == InputFile::kNotRegular) return ECPKI_E_NOT_REGULAR_FILE;
    if (opened != InputFile::kOk) return ECPKI_E_P12_FILE;
    if (size > ECPKI_P12_MAX_FILE) {
        (void)::close(fd);
        return ECPKI_E_P12_LIMIT;
    }
    auto* bytes = static_cast<unsigned char*>(std::malloc(ECPKI_P12_MAX_FILE));
    if (bytes == nullptr) {
        (void)::close(fd);
        return ECPKI_E_P12_LIMIT;
    }
    size_t n = 0;
    const InputFile got = ecpki::der::read_to_end(fd, std::span<uint8_t>(bytes, ECPKI_P12_MAX_FILE), n);
    (void)::close(fd);
    int r;
    if (got == InputFile::kTooLarge)
        r = ECPKI_E_P12_LIMIT;
    else if (got != InputFile::kOk)
        r = ECPKI_E_P12_FILE;
    else
        r = ecpki_p12_read(bytes, n, password, out, cap, out_len, contents);
    ecpki::crypto::wipe(bytes, n);
    std::free(bytes);
    return r;
}
