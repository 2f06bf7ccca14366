// SPDX-License-Identifier: Apache-2.0
// Certificate requests: built and signed through the core's device calls,
// parsed once into the caller's view, and their self-signature checked as
// a certificate's signature is.
#include <cstring>

#include "der/oid.h"
#include "der/reader.h"
#include "ecpki.h"
#include "ecpki_ext.h"
#include "ext/cert_view.h"
#include "ext/der_out.h"
#include "ext/ec_key.h"
#include "ext/link.h"

namespace ecpki::ext {
namespace {

using der::same;

// An empty span becomes a null pointer with length 0, so a view field can be tested for absence by
// its pointer alone; parse does this to notice a second extensionRequest.
ecpki_bytes span_of(Bytes b) { return {b.empty() ? nullptr : b.data(), b.size()}; }

const Bytes kExtensionRequest(der::oid::extension_request);

// An info above this leaves no room for the signature inside the two
// length octets every reader of the library takes.
constexpr size_t kMaxInfo = 65000;

// Largest signature part the core writes: AlgorithmIdentifier and BIT
// STRING of two INTEGERs at the curve's width with their sign octets.
constexpr size_t max_signature_part(int curve) { return curve == 0 ? 89 : 73; }

// Extension elements one after another, each of a certificate's form, at
// most ECPKI_CSR_MAX_EXTENSIONS, no identifier twice. ECPKI_OK,
// ECPKI_E_MALFORMED, ECPKI_E_EXT_DUPLICATE.
int check_extensions(Bytes content, ExtensionList& list) {
    // An empty list is refused as firmly as an oversized one, so wherever this returns ECPKI_OK
    // the content holds at least one element. parse relies on that when it takes a non-null
    // extensions pointer to mean "already seen".
    if (!list.open(content) || list.count() == 0 || list.count() > ECPKI_CSR_MAX_EXTENSIONS) return ECPKI_E_MALFORMED;
    int result = ECPKI_OK;
    // Each element looks up its own identifier, and a negative answer from find is taken as a
    // repeat. The result only ever moves from ECPKI_OK to the error, so a later unique element
    // cannot clear a duplicate found earlier.
    list.for_each([&](const Extension& e) {
        Extension found;
        if (list.find(e.oid, found) < 0) result = ECPKI_E_EXT_DUPLICATE;
    });
    return result;
}

// Attribute ::= SEQUENCE { type OBJECT IDENTIFIER, values SET SIZE(1..MAX) }.
bool read_attribute(der::Reader r, ecpki_csr_attribute& out) {
    der::Element oid, set, value;
    // The type must be a non-empty identifier, and nothing may follow the SET. The reader was
    // passed by value, so the caller's position is not disturbed.
    if (!r.take(0x06, oid) || oid.length == 0 || !r.take(0x31, set) || !r.at_end()) return false;
    size_t count = 0;
    // The values are only stepped over and counted, whatever their tags; a broken element among
    // them fails the whole attribute.
    for (der::Reader values(set.body()); !values.at_end(); ++count)
        if (!values.next(value)) return false;
    if (count == 0) return false;
    out.oid = span_of(oid.body());
    // This is the SET's content without its header, so a reader opened on it meets the first value
    // at once, as read_extension_request does.
    out.values = span_of(set.body());
    out.value_count = count;
    out.name = nullptr;
    static constexpr struct {
        Bytes oid;
        const char* name;
    } kNames[] = {
        {Bytes(der::oid::extension_request), "extensionRequest"},
        {Bytes(der::oid::challenge_password), "challengePassword"},
        {Bytes(der::oid::unstructured_name), "unstructuredName"},
    };
    // A type missing from the table keeps the null name set above. The names are string literals,
    // so the pointer stays valid after the call.
    for (const auto& n : kNames)
        if (same(n.oid, oid.body())) out.name = n.name;
    return true;
}

// Calls f(ecpki_csr_attribute&, der::Reader over the Attribute) for each
// attribute of an [0] content; false when one is malformed.
template <class F>
bool for_each_attribute(Bytes content, F f) {
    // False has two meanings here: an attribute was malformed, or f asked to stop. A caller that
    // stops the walk on purpose must keep its own record of why.
    der::Reader walk(content), one;
    der::Element e;
    while (!walk.at_end()) {
        // The attribute handed to f lives for one turn of the loop, so f copies what it wants to
        // keep; the spans inside it point into content.
        ecpki_csr_attribute a{};
        if (!walk.enter(one, e) || e.tag() != 0x30 || !read_attribute(one, a)) return false;
        if (!f(a)) return false;
    }
    return true;
}

// The extensionRequest's one value: an Extensions SEQUENCE.
int read_extension_request(const ecpki_csr_attribute& a, Bytes& extensions, size_t& count) {
    // The SET could hold several values, but only one Extensions list has a meaning here, so a
    // count of 2 is refused before anything is read.
    if (a.value_count != 1) return ECPKI_E_MALFORMED;
    der::Reader r(bytes(a.values));
    der::Element seq;
    if (!r.take(0x30, seq) || !r.at_end()) return ECPKI_E_MALFORMED;
    ExtensionList list;
    // A repeated extension identifier is reported as malformed when reading a request, while build
    // passes ECPKI_E_EXT_DUPLICATE through to its caller.
    if (check_extensions(seq.body(), list) != ECPKI_OK) return ECPKI_E_MALFORMED;
    extensions = seq.body();
    count = list.count();
    return ECPKI_OK;
}

// Walks the DER once, front to back, and fills v as it goes, so after a failure v is partly
// filled. The spans point into the input and are not copies: the buffer must outlive the view. The
// signature is recorded here but not checked; that is left to ecpki_csr_verify.
int parse(Bytes der, ecpki_csr& v) {
    v = ecpki_csr{};
    der::Reader top(der), request, info;
    der::Element e, info_element, version, subject, spki;
    if (!top.enter(request, e) || e.tag() != 0x30 || !top.at_end()) return ECPKI_E_MALFORMED;
    v.der = span_of(e.whole());
    if (!request.enter(info, info_element) || info_element.tag() != 0x30) return ECPKI_E_MALFORMED;
    // Kept with its tag and length, because the signature covers the whole info element and
    // ecpki_csr_verify hashes exactly this span.
    v.info = span_of(info_element.whole());
    // The only version accepted is the single octet 0, which the view reports as 1.
    if (!info.take(0x02, version) || version.length != 1 || version.content()[0] != 0) return ECPKI_E_MALFORMED;
    v.version = 1;
    if (!info.take(0x30, subject) || !name_well_formed(subject) || !info.take(0x30, spki)) return ECPKI_E_MALFORMED;
    v.subject = span_of(subject.whole());

    der::Reader key(spki.body());
    Algorithm key_alg;
    Bytes public_key;
    KeyName key_name;
    // The key is decoded fully at this point, so a key algorithm that read_key_algorithm refuses
    // makes the whole request malformed.
    if (!take_algorithm(key, key_alg) || !take_octet_bits(key, public_key) || !key.at_end() ||
        !read_key_algorithm(key_alg, public_key, key_name))
        return ECPKI_E_MALFORMED;
    v.spki = span_of(spki.whole());
    v.key_algorithm_oid = span_of(key_alg.oid);
    v.key_parameters = span_of(key_alg.params);
    v.public_key = span_of(public_key);
    v.key_algorithm = key_name.algorithm;
    v.key_curve = key_name.curve;
    v.key_bits = key_name.bits;

    // attributes [0] IMPLICIT SET OF Attribute: required, but some writers
    // leave an empty one out.
    if (!info.at_end()) {
        der::Element attributes;
        if (!info.take(0xA0, attributes) || !info.at_end()) return ECPKI_E_MALFORMED;
        int result = ECPKI_OK;
        // The callback counts every attribute but looks inside the extensionRequest only.
        // Returning false ends the walk, and all such endings become ECPKI_E_MALFORMED below.
        const bool ok = for_each_attribute(attributes.body(), [&](const ecpki_csr_attribute& a) {
            // The count includes the current attribute, so exactly ECPKI_CSR_MAX_ATTRIBUTES pass
            // and the next one stops the parse.
            if (++v.attribute_count > ECPKI_CSR_MAX_ATTRIBUTES) return false;
            if (!same(bytes(a.oid), kExtensionRequest)) return true;
            Bytes extensions;
            // A non-null pointer means an earlier attribute already gave the extensions; a second
            // request for them is refused, not merged.
            if (v.extensions.data != nullptr ||
                (result = read_extension_request(a, extensions, v.extension_count)) != ECPKI_OK)
                return false;
            v.extensions = span_of(extensions);
            return true;
        });
        if (!ok || result != ECPKI_OK) return ECPKI_E_MALFORMED;
        // An empty [0] leaves the attributes span null, so the view looks the same as for a
        // request that omits the field.
        if (v.attribute_count > 0) v.attributes = span_of(attributes.body());
    }

    Algorithm signature;
    Bytes value;
    // These come from the outer reader, which stands just behind the info; the BIT STRING must be
    // the last thing in the request.
    if (!take_algorithm(request, signature) || !take_octet_bits(request, value) || !request.at_end())
        return ECPKI_E_MALFORMED;
    v.signature_algorithm_id = span_of(signature.whole);
    v.signature_algorithm_oid = span_of(signature.oid);
    v.signature_parameters = span_of(signature.params);
    // The identifier is stored without a test, so a request signed with an algorithm that this
    // library cannot verify still parses; ecpki_csr_verify answers ECPKI_E_CSR_UNSUPPORTED for it.
    v.signature_algorithm = signature_algorithm_id(signature.oid);
    v.signature_value = span_of(value);
    return ECPKI_OK;
}

// The SM2 user ID a caller gives: the default for null.
Bytes sm2_id_of(const unsigned char* id, size_t len) {
    // Only a null pointer selects the default. A non-null pointer with length 0 means the empty
    // ID, and ecpki_csr_verify depends on that difference.
    if (id == nullptr) return Bytes(reinterpret_cast<const uint8_t*>(ECPKI_SM2_DEFAULT_ID), ECPKI_SM2_DEFAULT_ID_LEN);
    return Bytes(id, len);
}

// The request's info: { 0, subject, subjectPKInfo, [0] { extensionRequest } }.
void write_info(Sink& s, Bytes subject, Bytes spki, Bytes extensions) {
    // tlv runs each body twice, to count and to write, and five of them are nested here, so the
    // innermost body runs 2^5 = 32 times per call. Bodies must therefore stay free of side
    // effects.
    tlv(s, 0x30, [&](Sink& info) {
        const uint8_t zero = 0;
        info.element(0x02, &zero, 1);
        // Subject and key arrive as complete elements with their own headers and are copied as
        // they are.
        info.bytes(subject.data(), subject.size());
        info.bytes(spki.data(), spki.size());
        tlv(info, 0xA0, [&](Sink& attributes) {
            // Without extensions the body writes nothing, which leaves the empty attributes field
            // A0 00 in place, since the field itself is required.
            if (extensions.empty()) return;
            tlv(attributes, 0x30, [&](Sink& a) {
                a.element(0x06, kExtensionRequest.data(), kExtensionRequest.size());
                tlv(a, 0x31, [&](Sink& set) {
                    // The extensions hold the elements only, so the SEQUENCE header around the
                    // list is added here.
                    tlv(set, 0x30, [&](Sink& list) { list.bytes(extensions.data(), extensions.size()); });
                });
            });
        });
    });
}

// Checks the arguments, writes the info, signs it, verifies the signature with the given point and
// only then assembles the request in out. The buffer doubles as workspace, so its content is final
// only on ECPKI_OK.
int build(const ecpki_csr_request& q, unsigned char* out, size_t cap, size_t* out_len) {
    const eckey::Curve* curve = eckey::curve_by_selector(q.curve);
    // The lengths must fit the curve exactly: 32 octets of key and 64 of point for SM2, 24 and 48
    // for ECC-192. An optional input may be null only with length 0.
    if (curve == nullptr || q.private_key == nullptr || q.public_key == nullptr || q.subject == nullptr ||
        q.private_key_len != curve->width || q.public_key_len != 2 * curve->width ||
        (q.extensions == nullptr && q.extensions_len != 0) || (q.sm2_id == nullptr && q.sm2_id_len != 0) ||
        q.sm2_id_len > kMaxSm2IdOctets)
        return ECPKI_E_ARGUMENT;
    const Bytes subject(q.subject, q.subject_len);
    der::Reader name_reader(subject);
    der::Element name;
    // The subject goes into the request verbatim, so it must be one well-formed Name with nothing
    // behind it.
    if (!name_reader.take(0x30, name) || !name_reader.at_end() || !name_well_formed(name)) return ECPKI_E_MALFORMED;
    const Bytes extensions = q.extensions != nullptr ? Bytes(q.extensions, q.extensions_len) : Bytes();
    if (!extensions.empty()) {
        ExtensionList list;
        if (const int r = check_extensions(extensions, list); r != ECPKI_OK) return r;
    }

    // The core writes the key as a certificate carries it.
    uint8_t spki[128];
    // The core takes the address of a pointer to the output, so a separate variable is passed and
    // the array is read afterwards.
    unsigned char* spki_at = spki;
    const auto pub_len = static_cast<uint32_t>(q.public_key_len);
    const int32_t spki_len = q.curve == 0 ? Set_Pubkey_X509(q.public_key, pub_len, &spki_at)
                                          : Set_Pubkey_192_X509(q.public_key, pub_len, &spki_at);
    if (spki_len <= 0 || static_cast<size_t>(spki_len) > sizeof spki) return ECPKI_E_ARGUMENT;
    const Bytes key_info(spki, static_cast<size_t>(spki_len));

    // This sink has no buffer and only counts, so a caller asking for the size is answered before
    // any signature is made.
    Sink count;
    write_info(count, subject, key_info, extensions);
    const size_t info_len = count.size();
    // At the limit an SM2 request has at most 65000 + 89 = 65089 content octets, below 65536, so
    // two length octets are enough.
    if (info_len > kMaxInfo) return ECPKI_E_ARGUMENT;
    // The request's SEQUENCE header takes at most 4 octets here.
    *out_len = info_len + max_signature_part(q.curve) + 4;
    // The room needed is the upper bound, not the final size. For an SM2 info of 200 octets it is
    // 200 + 89 + 4 = 293, even if the finished request is a little shorter.
    if (out == nullptr || cap < *out_len) return ECPKI_E_ROOM;

    // The info is written where the request will begin, then moved behind
    // the request's header once the signature's size is known.
    uint8_t* info = out + 4;
    Sink write(info, info_len);
    write_info(write, subject, key_info, extensions);
    const auto signed_len = static_cast<uint32_t>(info_len);
    const Bytes id = sm2_id_of(q.sm2_id, q.sm2_id_len);
    uint8_t raw[64], sig[96];
    unsigned char *raw_at = raw, *sig_at = sig;
    uint32_t raw_len = 0;
    // The core gives the signature twice: raw, which the check below takes, and the encoded part
    // in sig, which is appended to the request unchanged. Only SM2 takes an ID.
    const int sig_len = q.curve == 0 ? Sign_X509(q.private_key, info, signed_len, id.data(),
                                                 static_cast<uint32_t>(id.size()), &raw_at, &raw_len, &sig_at)
                                     : Sign_192_X509(q.private_key, info, signed_len, &raw_at, &raw_len, &sig_at);
    // The signature proves the key only if it verifies with the point the
    // request names: a point of another key is refused here, not by the CA.
    const bool proves = sig_len > 0 && (q.curve == 0 ? Vrfy_X509(q.public_key, info, signed_len, id.data(),
                                                                 static_cast<uint32_t>(id.size()), raw) == 0
                                                     : Vrfy_192_X509(q.public_key, info, signed_len, raw) == 0);
    // The info already written to out is wiped, so a refused request leaves no usable part behind.
    // The room test above guarantees that *out_len octets are there.
    if (!proves) {
        memset(out, 0, *out_len);
        return ECPKI_E_CSR_KEY_MISMATCH;
    }
    uint8_t* const assembled = out;
    const size_t content = info_len + static_cast<size_t>(sig_len);
    // Tag plus length octets: content of 100 gives 30 64 (2), 200 gives 30 81 C8 (3), 300 gives 30
    // 82 01 2C (4). It must agree with what Sink::length writes.
    const size_t header = content < 0x80 ? 2 : content < 0x100 ? 3 : 4;
    // Source and target overlap, hence memmove. It must come before the signature is copied: with
    // a header of 3 the signature begins at out + 3 + info_len, on the last octet of the unmoved
    // info.
    memmove(assembled + header, info, info_len);
    Sink head(assembled, header);
    head.byte(0x30);
    head.length(content);
    memcpy(assembled + header + info_len, sig, static_cast<size_t>(sig_len));
    *out_len = header + content;
    return ECPKI_OK;
}

}  // namespace
}  // namespace ecpki::ext

using namespace ecpki::ext;

extern "C" ECPKI_EXT_API int ecpki_csr_build(const ecpki_csr_request* request, unsigned char* out, size_t cap,
                                             size_t* out_len) {
    // A null out is accepted with cap 0 and serves as the size query, which ends in ECPKI_E_ROOM
    // with *out_len set.
    if (request == nullptr || !output_arguments_ok(out, cap, out_len)) return ECPKI_E_ARGUMENT;
    return build(*request, out, cap, out_len);
}

extern "C" ECPKI_EXT_API int ecpki_csr_parse(const unsigned char* der, size_t der_len, ecpki_csr* view) {
    if (der == nullptr || view == nullptr) return ECPKI_E_ARGUMENT;
    // Parsing goes into a local, so the caller's view stays untouched when the request is refused.
    ecpki_csr v;
    const int r = parse(Bytes(der, der_len), v);
    if (r == ECPKI_OK) *view = v;
    return r;
}

extern "C" ECPKI_EXT_API int ecpki_csr_attribute_at(const ecpki_csr* csr, size_t index,
                                                    ecpki_csr_attribute* attribute) {
    if (csr == nullptr || attribute == nullptr) return ECPKI_E_ARGUMENT;
    if (index >= csr->attribute_count) return ECPKI_E_NO_EXTENSION;
    size_t i = 0;
    // The result is ignored because the walk returns false precisely when the wanted attribute was
    // found. With index 2, two attributes are passed over and the third is copied.
    for_each_attribute(bytes(csr->attributes), [&](const ecpki_csr_attribute& a) {
        if (i++ != index) return true;
        *attribute = a;
        return false;
    });
    return ECPKI_OK;
}

extern "C" ECPKI_EXT_API int ecpki_csr_extension(const ecpki_csr* csr, size_t index, ecpki_extension* ext) {
    if (csr == nullptr || ext == nullptr) return ECPKI_E_ARGUMENT;
    ExtensionList list;
    // A request without extensions ends here too, whatever the index, because its empty span
    // offers no element.
    if (!list.open(bytes(csr->extensions)) || index >= list.count()) return ECPKI_E_NO_EXTENSION;
    const Extension e = list.at(index);
    *ext = {e.oid.data(), e.oid.size(), e.critical ? 1 : 0, e.value.data(), e.value.size()};
    return ECPKI_OK;
}

extern "C" ECPKI_EXT_API int ecpki_csr_find_extension(const ecpki_csr* csr, const unsigned char* oid,
                                                      size_t oid_len, ecpki_extension* ext) {
    if (csr == nullptr || oid == nullptr || oid_len == 0 || ext == nullptr) return ECPKI_E_ARGUMENT;
    ExtensionList list;
    Extension e;
    // The parse refused a request that asks for an extension twice.
    if (!list.open(bytes(csr->extensions)) || list.find(Bytes(oid, oid_len), e) != 1) return ECPKI_E_NO_EXTENSION;
    *ext = {e.oid.data(), e.oid.size(), e.critical ? 1 : 0, e.value.data(), e.value.size()};
    return ECPKI_OK;
}

extern "C" ECPKI_EXT_API int ecpki_csr_verify(const ecpki_csr* csr, const unsigned char* sm2_id, size_t sm2_id_len) {
    if (csr == nullptr || (sm2_id == nullptr && sm2_id_len != 0) || sm2_id_len > kMaxSm2IdOctets)
        return ECPKI_E_ARGUMENT;
    const Bytes point = bytes(csr->public_key);
    const eckey::Curve* curve = device_key_curve(csr->key_algorithm, csr->key_curve, point);
    // The signature algorithm must belong to the key's own curve. An ECC-192 signature under an
    // SM2 key is therefore unsupported, not a bad signature.
    if (curve == nullptr ||
        signature_selector(csr->signature_algorithm, bytes(csr->signature_parameters)) != curve->selector)
        return ECPKI_E_CSR_UNSUPPORTED;
    const SignatureValue value(*curve, bytes(csr->signature_value));
    if (!value.well_formed()) return ECPKI_E_CSR_BAD_SIGNATURE;
    const Bytes info = bytes(csr->info);
    // ECC-192 signatures use no ID, so sm2_id has no effect for them.
    if (curve->selector != 0) return value.verifies(point, info, {}) ? ECPKI_OK : ECPKI_E_CSR_BAD_SIGNATURE;
    // The caller's ID is used as given, and null stands for the default. Only the null case gets
    // the second attempt below; an ID that was named must verify by itself.
    bool verified = value.verifies(point, info, sm2_id_of(sm2_id, sm2_id_len));
    // OpenSSL 3.0 signs an SM2 request with the empty ID when it is given
    // none; either ID proves that the key signed.
    if (!verified && sm2_id == nullptr) verified = value.verifies(point, info, Bytes());
    return verified ? ECPKI_OK : ECPKI_E_CSR_BAD_SIGNATURE;
}
