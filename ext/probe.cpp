// SPDX-License-Identifier: Apache-2.0
// The probe: what a byte string is (one DER element, or PEM text and its
// blocks) and what each object in it is, told by DER structure alone.
#include "ext/probe.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "der/input_file.h"
#include "der/oid.h"
#include "der/reader.h"
#include "ext/ec_key.h"
#include "ext/pkcs8_key.h"
#include "ext/pem_text.h"

namespace ecpki::ext::probe {
namespace {

constexpr uint8_t kInteger = 0x02, kBitString = 0x03, kOctetString = 0x04, kOid = 0x06, kSequence = 0x30,
                  kSet = 0x31, kUtcTime = 0x17, kGeneralizedTime = 0x18, kContext0 = 0xA0;

using der::same;

// Takes the element when it is there and of `tag`; true either way unless
// the element there is cut short.
bool take_optional(der::Reader& r, uint8_t tag) {
    der::Element e;
    if (r.at_end() || !r.peek_header(e) || e.tag() != tag) return true;
    return r.next(e);
}

bool small_integer(const der::Element& e, uint8_t lowest, uint8_t highest) {
    return e.tag() == kInteger && e.length == 1 && e.content()[0] >= lowest && e.content()[0] <= highest;
}

// ---- Pieces of structure -------------------------------------------------------

// AlgorithmIdentifier { OBJECT IDENTIFIER, parameters OPTIONAL }.
bool is_algorithm(const der::Element& e) {
    if (e.tag() != kSequence) return false;
    der::Reader r(e.body());
    der::Element any;
    return r.take(kOid) && (r.at_end() || (r.next(any) && r.at_end()));
}

// Name: a SEQUENCE of non-empty SETs.
bool is_name(const der::Element& e) {
    if (e.tag() != kSequence) return false;
    der::Reader r(e.body());
    der::Element rdn;
    while (!r.at_end())
        if (!r.take(kSet, rdn) || rdn.length == 0) return false;
    return true;
}

bool is_time(const der::Element& e) { return e.tag() == kUtcTime || e.tag() == kGeneralizedTime; }

bool take_algorithm(der::Reader& r) {
    der::Element e;
    return r.next(e) && is_algorithm(e);
}
bool take_name(der::Reader& r) {
    der::Element e;
    return r.next(e) && is_name(e);
}
bool take_time(der::Reader& r) {
    der::Element e;
    return r.next(e) && is_time(e);
}

bool take_spki(der::Reader& r, der::Element& spki) {
    eckey::PublicKeyInfo parts;
    return r.take(kSequence, spki) && eckey::read_public_key_info(spki.whole(), parts);
}

// ---- The kinds -------------------------------------------------------------------

// tbsCertificate { [0] version OPTIONAL, serialNumber, signature, issuer,
// validity, subject, subjectPublicKeyInfo, then [1], [2], [3] }.
bool is_tbs_certificate(der::Reader r, der::Element& spki) {
    der::Element e, validity;
    if (!take_optional(r, kContext0) || !r.take(kInteger) || !take_algorithm(r) || !take_name(r)) return false;
    if (!r.take(kSequence, validity)) return false;
    der::Reader times(validity.body());
    if (!take_time(times) || !take_time(times) || !times.at_end()) return false;
    if (!take_name(r) || !take_spki(r, spki)) return false;
    while (!r.at_end())
        if (!r.next(e) || (e.tag() & 0xC0) != 0x80) return false;
    return true;
}

// tbsCertList { version OPTIONAL, signature, issuer, thisUpdate,
// nextUpdate OPTIONAL, revokedCertificates OPTIONAL, [0] OPTIONAL }.
bool is_tbs_cert_list(der::Reader r) {
    der::Element e;
    if (!take_optional(r, kInteger) || !take_algorithm(r) || !take_name(r) || !take_time(r)) return false;
    if (!r.at_end() && r.peek(e) && is_time(e)) r.next(e);
    return take_optional(r, kSequence) && take_optional(r, kContext0) && r.at_end();
}

// CertificationRequestInfo { version 0, subject, subjectPKInfo, [0] attributes }.
bool is_request_info(der::Reader r, der::Element& spki) {
    der::Element version;
    return r.next(version) && small_integer(version, 0, 0) && take_name(r) && take_spki(r, spki) &&
           take_optional(r, kContext0) && r.at_end();
}

// RSAPrivateKey { version 0 or 1, n, e, d, p, q, dP, dQ, qInv,
// otherPrimeInfos OPTIONAL }.
bool is_rsa_private_key(der::Reader r) {
    der::Element version;
    if (!r.next(version) || !small_integer(version, 0, 1)) return false;
    for (int i = 0; i < 8; ++i)
        if (!r.take(kInteger)) return false;
    return take_optional(r, kSequence) && r.at_end();
}

// EncryptedPrivateKeyInfo { algorithm, OCTET STRING }.
bool is_encrypted_private_key_info(der::Reader r) {
    return take_algorithm(r) && r.take(kOctetString) && r.at_end();
}

// PFX { version 3, authSafe ContentInfo { contentType, [0] content },
// macData OPTIONAL }.
bool is_pfx(der::Reader r) {
    der::Element version, auth_safe;
    if (!r.next(version) || !small_integer(version, 3, 3) || !r.take(kSequence, auth_safe)) return false;
    der::Reader content(auth_safe.body());
    return content.take(kOid) && content.take(kContext0) && content.at_end() && take_optional(r, kSequence) &&
           r.at_end();
}

// ---- Keys ------------------------------------------------------------------------
//
// A key read whole is named by the key-form readers (pkcs8_key.h). What
// follows names a key from its first bytes only, where a PEM block is too
// large for the key readers' work area: its algorithm, its curve and an
// RSA modulus's size are all near the start.

// The size in bits of an unsigned INTEGER whose header is at the reader;
// its content may lie partly beyond what the reader holds.
uint32_t integer_bits(const der::Reader& r) {
    der::Element e;
    if (!r.peek_header(e) || e.tag() != kInteger) return 0;
    const size_t have = r.remaining() - e.header < e.length ? r.remaining() - e.header : e.length;
    const uint8_t* p = e.content();
    size_t left = e.length;
    for (size_t i = 0; i < have && p[i] == 0; ++i) --left;
    const size_t zeros = e.length - left;
    if (left == 0 || zeros >= have) return 0;
    uint32_t bits = static_cast<uint32_t>(left * 8);
    for (uint8_t top = p[zeros]; (top & 0x80) == 0; top = static_cast<uint8_t>(top << 1)) --bits;
    return bits;
}

// The modulus of an RSAPrivateKey or RSAPublicKey whose SEQUENCE header is
// at the reader.
uint32_t rsa_modulus_bits(der::Reader r, bool private_key) {
    der::Element seq;
    if (!r.skip_header(seq) || seq.tag() != kSequence) return 0;
    if (private_key && !r.take(kInteger)) return 0;
    return integer_bits(r);
}

// An EC key's curve parameters, when the element is one.
void head_curve(const der::Element& params, pkcs8::Key& key) {
    if (params.tag() == kOid) key.curve = params.body();
    key.explicit_curve = params.tag() == kSequence;
}

// An AlgorithmIdentifier at the reader; leaves the reader after it.
bool head_algorithm(der::Reader& r, pkcs8::Key& key) {
    der::Reader alg;
    der::Element seq, oid, params;
    if (!r.enter(alg, seq) || seq.tag() != kSequence || !alg.take(kOid, oid)) return false;
    key.oid = oid.body();
    key.alg = pkcs8::alg_of(key.oid);
    if (key.alg == pkcs8::Alg::ec && alg.next(params)) head_curve(params, key);
    return true;
}

// The curve inside an ECPrivateKey whose SEQUENCE header is at the reader.
void head_ec_private_key(der::Reader r, pkcs8::Key& key) {
    der::Element e, params;
    if (!r.skip_header(e) || e.tag() != kSequence || !r.take(kInteger) || !r.take(kOctetString)) return;
    der::Reader inner;
    if (r.peek(e) && e.tag() == kContext0 && r.enter(inner) && inner.next(params)) head_curve(params, key);
}

// The key of `kind` named from its first bytes; RSA's size in *bits.
bool name_head(int kind, Bytes bytes, pkcs8::Key& key, uint32_t& bits) {
    der::Reader r(bytes);
    der::Element e;
    bits = 0;
    switch (kind) {
        case ECPKI_KIND_EC_KEY:
            key.alg = pkcs8::Alg::ec;
            key.oid = Bytes(der::oid::ec_public_key);
            head_ec_private_key(r, key);
            return true;
        case ECPKI_KIND_RSA_KEY:
            key.alg = pkcs8::Alg::rsa;
            key.oid = Bytes(der::oid::rsa_encryption);
            bits = rsa_modulus_bits(r, true);
            return true;
        case ECPKI_KIND_PKCS8_KEY:
            if (!r.skip_header(e) || e.tag() != kSequence || !r.take(kInteger) || !head_algorithm(r, key)) return false;
            if (!r.skip_header(e) || e.tag() != kOctetString) return true;
            if (key.alg == pkcs8::Alg::ec && key.curve.empty() && !key.explicit_curve)
                head_ec_private_key(r, key);  // the curve named inside only
            else if (key.alg == pkcs8::Alg::rsa)
                bits = rsa_modulus_bits(r, true);
            return true;
        case ECPKI_KIND_PUBLIC_KEY: {
            uint8_t unused = 0;
            if (!r.skip_header(e) || e.tag() != kSequence || !head_algorithm(r, key)) return false;
            if (key.alg == pkcs8::Alg::rsa && r.skip_header(e) && e.tag() == kBitString && r.byte(unused) &&
                unused == 0)
                bits = rsa_modulus_bits(r, false);
            return true;
        }
        default: return false;
    }
}

void clear(ecpki_key_info& key) {
    std::memset(&key, 0, sizeof key);
    key.core_curve = -1;
}

}  // namespace

bool name_key(int kind, Bytes bytes, ecpki_key_info& key) {
    pkcs8::Key k;
    const bool whole = kind == ECPKI_KIND_PUBLIC_KEY ? pkcs8::from_spki(bytes, k) : pkcs8::read_kind(kind, bytes, k);
    if (whole) {
        pkcs8::fill_info(k, key);
        return true;
    }
    k = pkcs8::Key{};
    uint32_t bits = 0;
    if (!name_head(kind, bytes, k, bits)) {
        clear(key);
        return false;
    }
    pkcs8::fill_info(k, key);
    // Only the first bytes were there: what they do not show is not claimed.
    if (k.alg == pkcs8::Alg::rsa) key.bits = bits;
    key.has_public_key = k.alg == pkcs8::Alg::rsa || kind == ECPKI_KIND_PUBLIC_KEY;
    return true;
}

bool one_element(Bytes der) {
    der::Reader r(der);
    der::Element e;
    return r.next(e) && r.at_end();
}

int classify(Bytes der, ecpki_key_info* key) {
    ecpki_key_info scratch;
    ecpki_key_info& k = key != nullptr ? *key : scratch;
    clear(k);
    der::Reader outer(der), r;
    der::Element top;
    if (!outer.peek(top) || top.size() != der.size()) return ECPKI_KIND_UNKNOWN;
    if (top.tag() == kOid) return eckey::curve_by_oid(top.body()) != nullptr ? ECPKI_KIND_EC_PARAMETERS : ECPKI_KIND_UNKNOWN;
    if (top.tag() != kSequence || !outer.enter(r)) return ECPKI_KIND_UNKNOWN;

    // The key forms, by their readers.
    eckey::EcPrivateKey ec;
    eckey::PrivateKeyInfo pki;
    eckey::PublicKeyInfo spki_parts;
    int key_kind = ECPKI_KIND_UNKNOWN;
    if (eckey::read_ec_private_key(der, ec))
        key_kind = ECPKI_KIND_EC_KEY;
    else if (is_rsa_private_key(r))
        key_kind = ECPKI_KIND_RSA_KEY;
    else if (eckey::read_private_key_info(der, pki))
        key_kind = ECPKI_KIND_PKCS8_KEY;
    else if (eckey::read_public_key_info(der, spki_parts))
        key_kind = ECPKI_KIND_PUBLIC_KEY;
    if (key_kind != ECPKI_KIND_UNKNOWN) {
        name_key(key_kind, der, k);
        return key_kind;
    }
    if (is_encrypted_private_key_info(r)) return ECPKI_KIND_ENCRYPTED_KEY;
    if (is_pfx(r)) return ECPKI_KIND_PKCS12;

    // Signed objects: { to-be-signed, signatureAlgorithm, BIT STRING }.
    der::Reader signed_object = r;
    der::Element tbs, spki;
    if (!signed_object.take(kSequence, tbs) || !take_algorithm(signed_object) ||
        !signed_object.take(kBitString) || !signed_object.at_end())
        return ECPKI_KIND_UNKNOWN;
    const der::Reader body(tbs.body());
    int kind = ECPKI_KIND_UNKNOWN;
    if (is_tbs_certificate(body, spki))
        kind = ECPKI_KIND_CERT;
    else if (is_request_info(body, spki))
        kind = ECPKI_KIND_CSR;
    else if (is_tbs_cert_list(body))
        return ECPKI_KIND_CRL;
    if (kind != ECPKI_KIND_UNKNOWN) name_key(ECPKI_KIND_PUBLIC_KEY, spki.whole(), k);
    return kind;
}

int kind_of_label(const char* label, size_t length) {
    static const struct {
        const char* label;
        int kind;
    } kLabels[] = {
        {"CERTIFICATE", ECPKI_KIND_CERT},
        {"X509 CERTIFICATE", ECPKI_KIND_CERT},
        {"X.509 CERTIFICATE", ECPKI_KIND_CERT},
        {"CERTIFICATE REQUEST", ECPKI_KIND_CSR},
        {"NEW CERTIFICATE REQUEST", ECPKI_KIND_CSR},
        {"X509 CRL", ECPKI_KIND_CRL},
        {"EC PRIVATE KEY", ECPKI_KIND_EC_KEY},
        {"SM2 PRIVATE KEY", ECPKI_KIND_EC_KEY},
        {"PRIVATE KEY", ECPKI_KIND_PKCS8_KEY},
        {"ENCRYPTED PRIVATE KEY", ECPKI_KIND_ENCRYPTED_KEY},
        {"PUBLIC KEY", ECPKI_KIND_PUBLIC_KEY},
        {"PKCS12", ECPKI_KIND_PKCS12},
        {"RSA PRIVATE KEY", ECPKI_KIND_RSA_KEY},
        {"EC PARAMETERS", ECPKI_KIND_EC_PARAMETERS},
    };
    for (const auto& l : kLabels)
        if (std::strlen(l.label) == length && std::memcmp(l.label, label, length) == 0) return l.kind;
    return ECPKI_KIND_UNKNOWN;
}

}  // namespace ecpki::ext::probe

namespace ecpki::ext {
namespace {

// DER as strictly as the certificate reader checks it: shortest lengths,
// single identifier octets, no deeper than it goes, filling `der` exactly.
bool strict_der(probe::Bytes der) {
    pem::SpanBytes check(der.data(), der.size());
    size_t used = 0;
    uint8_t tag = 0;
    return pem::check_element(check, der.size(), used, tag) && used == der.size();
}

void count(ecpki_probe_result& out, const ecpki_probe_entry& entry) {
    if (out.entry_count < ECPKI_PROBE_MAX_ENTRIES) out.entries[out.entry_count++] = entry;
    out.kind = out.count == 0 || out.kind == entry.kind ? entry.kind : ECPKI_KIND_MIXED;
    ++out.count;
    ++out.counts[entry.kind];
}

void start(ecpki_probe_result& out) {
    std::memset(&out, 0, sizeof out);
    out.form = ECPKI_FORM_NONE;
    out.kind = ECPKI_KIND_UNKNOWN;
}

// The input as one DER element of a known kind. One of no known kind counts
// only when no PEM block is found either: a line of text can happen to
// parse as one element.
bool probe_der(probe::Bytes data, ecpki_probe_result& out) {
    if (!probe::one_element(data)) return false;
    ecpki_probe_entry entry{};
    entry.kind = probe::classify(data, &entry.key);
    if (entry.kind == ECPKI_KIND_UNKNOWN) return false;
    if (!strict_der(data))
        entry.status = ECPKI_E_PEM_BAD_DER;
    else if (entry.kind == ECPKI_KIND_CERT && data.size() > ECPKI_PEM_MAX_DER)
        entry.status = ECPKI_E_PEM_TOO_LARGE;
    else
        entry.status = ECPKI_OK;
    entry.length = data.size();
    out.form = ECPKI_FORM_DER;
    count(out, entry);
    return true;
}

// One DER element of no known kind, `length` bytes.
void unknown(ecpki_probe_result& out, size_t length) {
    ecpki_probe_entry entry{};
    entry.kind = ECPKI_KIND_UNKNOWN;
    entry.key.core_curve = -1;
    entry.length = length;
    out.form = ECPKI_FORM_DER;
    count(out, entry);
}

// Decodes and classifies each block in turn. A block that does not scan is
// counted with its label's kind, and the search goes on from its body: the
// next BEGIN line may lie inside what it took for its body.
template <class Source>
int probe_pem(Source& src, ecpki_probe_result& out) {
    uint8_t area[ECPKI_PEM_MAX_DER];
    pem::Label label;
    ecpki_probe_entry entry{};
    while (pem::find_begin(src, label, &entry.offset)) {
        entry.kind = probe::kind_of_label(label.text, label.length);
        std::memset(&entry.key, 0, sizeof entry.key);
        entry.key.core_curve = -1;
        entry.length = 0;
        pem::Block block;
        block.body = src.tell();
        entry.status = pem::scan_body(src, label, ECPKI_PEM_MAX_DER, block);
        if (src.failed()) return ECPKI_E_PEM_FILE;
        if (entry.status == ECPKI_OK) {
            if (!src.seek(block.body)) return ECPKI_E_PEM_FILE;
            pem::Base64Bytes<Source> bytes(src, block.der_length);
            for (size_t i = 0; i < block.der_length; ++i)
                if (!bytes.next(area[i])) {
                    pem::wipe(area, i);
                    return ECPKI_E_PEM_FILE;
                }
            const probe::Bytes der(area, block.der_length);
            ecpki_key_info key;
            const int kind = probe::classify(der, &key);
            const bool well_formed = strict_der(der);
            pem::wipe(area, block.der_length);
            // A block under a label the readers do not know stays unknown,
            // whatever it holds: no reader would read it.
            if (!well_formed || (entry.kind != ECPKI_KIND_UNKNOWN && entry.kind != kind)) {
                entry.status = ECPKI_E_PEM_BAD_DER;
            } else {
                if (entry.kind != ECPKI_KIND_UNKNOWN) entry.key = key;
                entry.length = block.after - entry.offset;
            }
            if (!src.seek(block.after)) return ECPKI_E_PEM_FILE;
        } else if (!src.seek(block.body)) {
            return ECPKI_E_PEM_FILE;
        }
        count(out, entry);
    }
    if (src.failed()) return ECPKI_E_PEM_FILE;
    if (out.count > 0) out.form = ECPKI_FORM_PEM;
    return ECPKI_OK;
}

}  // namespace
}  // namespace ecpki::ext

using namespace ecpki;
using namespace ecpki::ext;

extern "C" ECPKI_EXT_API int ecpki_probe(const unsigned char* data, size_t len, ecpki_probe_result* out) {
    if (out == nullptr || (data == nullptr && len != 0)) return ECPKI_E_ARGUMENT;
    ecpki_probe_result result;
    start(result);
    const probe::Bytes bytes(data, len);
    if (!probe_der(bytes, result)) {
        pem::MemorySource src(reinterpret_cast<const char*>(data), len);
        if (const int rc = probe_pem(src, result); rc != ECPKI_OK) return rc;
        if (result.count == 0 && probe::one_element(bytes)) unknown(result, len);
    }
    *out = result;
    return ECPKI_OK;
}

namespace {

// A file small enough to be one DER element, read whole and probed in
// memory. Kept out of ecpki_probe_file's frame so that its area and the
// PEM decoder's are never on the stack together. When the file is not one
// element of a known kind (`done` false), the descriptor is back at the
// file's start and `unknown_element` says whether it is one all the same.
[[gnu::noinline]] int probe_small_file(int fd, ecpki_probe_result& result, bool& done, bool& unknown_element) {
    uint8_t area[ECPKI_PEM_MAX_DER + 4];
    size_t got = 0;
    if (der::read_to_end(fd, std::span<uint8_t>(area, sizeof area), got) != der::InputFile::kOk)
        return ECPKI_E_PEM_FILE;
    const probe::Bytes bytes(area, got);
    done = probe_der(bytes, result);
    unknown_element = !done && probe::one_element(bytes);
    pem::wipe(area, got);
    return done || lseek(fd, 0, SEEK_SET) == 0 ? ECPKI_OK : ECPKI_E_PEM_FILE;
}

}  // namespace

extern "C" ECPKI_EXT_API int ecpki_probe_file(const char* path, ecpki_probe_result* out) {
    if (path == nullptr || out == nullptr) return ECPKI_E_ARGUMENT;
    int fd = -1;
    uint64_t size = 0;
    if (const int rc = pem::open_text_file(path, fd, size); rc != ECPKI_OK) return rc;
    ecpki_probe_result result;
    start(result);
    bool done = false, unknown_element = false;
    int rc = size <= ECPKI_PEM_MAX_DER + 4 ? probe_small_file(fd, result, done, unknown_element) : ECPKI_OK;
    if (rc != ECPKI_OK || done) {
        (void)close(fd);
    } else if (FILE* f = fdopen(fd, "rb"); f == nullptr) {
        (void)close(fd);
        rc = ECPKI_E_PEM_FILE;
    } else {
        pem::FileSource src(f, static_cast<size_t>(size));
        rc = probe_pem(src, result);
        fclose(f);
        if (rc == ECPKI_OK && result.count == 0 && unknown_element) unknown(result, static_cast<size_t>(size));
    }
    if (rc == ECPKI_OK) *out = result;
    return rc;
}
