// SPDX-License-Identifier: Apache-2.0
// The decrypted bags of a PKCS#12 file: the PKCS#8 PrivateKeyInfo of the
// shrouded key bag, turned back into an EC private key, and the
// certificates of the certificate SafeContents.
#include <cstring>

#include "crypto/bytes.h"
#include "der/der.h"
#include "der/report.h"
#include "ecpki.h"
#include "pkcs12/p12_read.h"

namespace ecpki::pkcs12 {
namespace {

using der::Element;
using der::Reader;

// Work areas of the conversion back to an EC private key.
constexpr uint32_t kCurveArea = 32;
constexpr uint32_t kInnerKeyArea = 1024;
constexpr uint32_t kVersionArea = 10;
constexpr uint32_t kPrivateKeyArea = 100;
constexpr uint32_t kPublicKeyArea = 200;
constexpr uint32_t kParametersArea = 48;

// The entry points into the parsed buffer and owns nothing, so it is good only while that buffer
// lives. The cast is there because DerContent holds a non-const pointer; the code here only reads
// through it.
DerContent content_of(const Element& e) {
    return DerContent{e.length, const_cast<unsigned char*>(e.content())};
}

// A null start marks an entry that was never filled or has been cleared, and is refused before a
// Reader is built on it.
bool entry_reader(const DerContent& entry, Reader& r) {
    if (entry.start == nullptr) return false;
    r = Reader(entry.start, entry.start + entry.length);
    return true;
}

// The n-th (0-based) element inside the AlgorithmIdentifier contents.
bool algorithm_part(const DerContent& entry, int n, Element& out) {
    // In an EC key's AlgorithmIdentifier, part 0 is the algorithm OID and part 1 its parameters,
    // the curve OID. The loop steps over n elements and the last one is only peeked at.
    Reader r;
    if (!entry_reader(entry, r)) return false;
    for (Element skipped; n > 0; --n)
        if (!r.next(skipped)) return false;
    return r.peek(out);
}

}  // namespace

// The table is cleared first, so after kFailed its three entries are null. After kSizeMismatch
// they are filled: the three elements were read, but more bytes follow the key, such as the
// optional attributes of a PrivateKeyInfo.
Unpacked unpack_p8(ByteView data, DerContent table[3]) {
    for (int i = 0; i < 3; ++i) table[i] = DerContent{0, nullptr};
    Reader r(data);
    Element version, algorithm, key;
    if (!r.skip_header() || !r.next(version) || !r.next(algorithm) || !r.next(key))
        return Unpacked::kFailed;
    table[0] = content_of(version);
    table[1] = content_of(algorithm);
    table[2] = content_of(key);
    // What counts is the header and the three elements, not the length the
    // outer SEQUENCE declares.
    return r.at_end() ? Unpacked::kExact : Unpacked::kSizeMismatch;
}

namespace {

// Identifier octets of the inner ECPrivateKey's elements.
constexpr uint8_t kIntegerTag = 0x02;
constexpr uint8_t kBitStringTag = 0x03;
constexpr uint8_t kOctetStringTag = 0x04;
constexpr uint8_t kOidTag = 0x06;
constexpr uint8_t kParametersTag = 0xA0;
constexpr uint8_t kPublicKeyTag = 0xA1;

using der::same;

// The parts of the inner ECPrivateKey { version, privateKey, [0] parameters
// OPTIONAL, [1] publicKey OPTIONAL }, read by their tags: other writers keep
// the [0] the library leaves out. When present it must name the curve of the
// algorithm. The public key is required: the library's EC private key
// carries it.
bool inner_key_parts(ByteView inner, const Element& curve, Element& version, Element& private_key,
                     Element& public_key) {
    // The whole input must be one element with nothing behind it. The version and private key are
    // then taken in order, each checked by its tag.
    Reader whole(inner), key, wrapper;
    Element e, bits;
    if (!whole.enter(key) || !whole.at_end() || !key.next(version) || version.tag() != kIntegerTag ||
        !key.next(private_key) || private_key.tag() != kOctetStringTag)
        return false;
    // The [0] element is only peeked at, so when it is absent the reader still stands on the
    // public key. When present it must hold exactly one OID, equal to the curve of the algorithm.
    if (key.peek(e) && e.tag() == kParametersTag) {
        Reader parameters;
        Element named;
        if (!key.enter(parameters) || !parameters.next(named) || !parameters.at_end() || named.tag() != kOidTag ||
            !same(named.body(), curve.body()))
            return false;
    }
    // The peek keeps the whole [1] element, header included, for copying later, while entering it
    // checks that it holds a single BIT STRING and that nothing follows it in the key.
    return key.peek(public_key) && public_key.tag() == kPublicKeyTag && key.enter(wrapper) && wrapper.next(bits) &&
           bits.tag() == kBitStringTag && wrapper.at_end() && key.at_end();
}

}  // namespace

// Returns the size of the ECPrivateKey written to out, or 0 when refused. It rebuilds the key with
// the [0] parameters filled in from the algorithm's curve OID, whether or not the inner key
// carried them.
uint32_t p8_to_ec_private_key(ByteView p8, std::span<uint8_t, 300> out) {
    DerContent table[3];
    if (unpack_p8(p8, table) != Unpacked::kExact) return 0;
    Element curve;
    if (!algorithm_part(table[1], 1, curve) || curve.tag() != kOidTag || curve.length > kCurveArea) return 0;
    if (table[2].length > kInnerKeyArea) return 0;

    Element version, private_key, public_key;
    if (!inner_key_parts({table[2].start, table[2].length}, curve, version, private_key, public_key)) return 0;
    if (version.size() > kVersionArea || private_key.size() > kPrivateKeyArea ||
        public_key.size() > kPublicKeyArea)
        return 0;
    // With a null cursor the call only measures; the second call below, given the cursor, does the
    // writing.
    const uint32_t parameters = static_cast<uint32_t>(der::put_explicit_oid(curve.body(), nullptr));
    if (parameters > kParametersArea) return 0;

    // The parts are whole elements, so their sizes include headers. For a P-256 key they are 3
    // (version) + 34 (private key) + 12 (curve) + 70 (public key) = 119, and the SEQUENCE header
    // makes the total 121.
    const uint32_t content = version.size() + private_key.size() + parameters + public_key.size();
    const uint32_t total = static_cast<uint32_t>(der::element_size(static_cast<int32_t>(content),
                                                                   der::kSequence, 1));
    // This check has to come before the first write, since the copies below advance the cursor
    // without looking at the room left.
    if (total > out.size()) return 0;
    uint8_t* cursor = out.data();
    der::put_header(&cursor, static_cast<int32_t>(content), der::kSequence, 1, 0);
    for (const Element* e : {&version, &private_key}) {
        std::memcpy(cursor, e->start, e->size());
        cursor += e->size();
    }
    // The curve goes between the private key and the public key because ECPrivateKey orders [0]
    // before [1].
    der::put_explicit_oid(curve.body(), &cursor);
    std::memcpy(cursor, public_key.start, public_key.size());
    // Never hand back a key the library's own reader would refuse.
    P12PrivateKeyFields fields;
    const bool readable = Unpack_P12_PrivateKey(out.data(), total, fields) == 1;
    End_P12_PrivateKey(fields);
    if (!readable) {
        // The refused bytes already include the private key, so they are wiped before returning.
        crypto::wipe(out.data(), total);
        return 0;
    }
    return total;
}

// Fills out with views into safe, not copies. The certificates are also set when the result is
// kSizeMismatch, which tells the caller that the outer SEQUENCE and the input differ in length.
Unpacked cert_bags(ByteView safe, bool want_second, CertBags& out) {
    out = CertBags{};
    Reader r(safe);
    Element outer;
    if (!r.skip_header(outer)) return Unpacked::kFailed;
    // SafeBag { bagId, [0] { CertBag { certId, [0] { OCTET STRING } } } ... }
    auto take = [&r](ByteView& cert) {
        // One flat reader does the walk: skipping a header leaves it on the first element inside,
        // and next steps over a whole element. After the certificate it therefore stands right
        // behind the value, where the bag's attributes follow.
        Element skipped, value;
        if (!r.skip_header() || !r.next(skipped) || !r.skip_header() || !r.skip_header() ||
            !r.next(skipped) || !r.skip_header() || !r.next(value) || value.length > kCertCapacity)
            return false;
        cert = value.body();
        return true;
    };
    if (!take(out.first)) return Unpacked::kFailed;
    if (want_second && !r.at_end()) {
        Element attributes;  // of the first bag
        if (!r.next(attributes)) return Unpacked::kFailed;
        // With nothing after the attributes there is no second bag: out.second stays empty and the
        // call still succeeds.
        if (!r.at_end() && !take(out.second)) return Unpacked::kFailed;
    }
    return outer.size() == safe.size() ? Unpacked::kExact : Unpacked::kSizeMismatch;
}

}  // namespace ecpki::pkcs12

using namespace ecpki::pkcs12;

namespace {

// Both copy at most `room` octets, the size the declaration promises; a
// larger element is refused with nothing written.
uint32_t copy_entry(const DerContent* table, int entry, uint32_t room, unsigned char* out, uint32_t* len) {
    // A null start means the table was cleared or never filled. The length is checked before
    // report is given the caller's buffer.
    if (table == nullptr || table[entry].start == nullptr || table[entry].length > room) return 0;
    ecpki::der::report(table[entry], out, len);
    return 1;
}

uint32_t copy_algorithm_part(const DerContent* table, int n, unsigned char* out, uint32_t* len) {
    ecpki::der::Element e;
    if (table == nullptr || !algorithm_part(table[1], n, e) || e.length > kOidRoom) return 0;
    ecpki::der::report(e, out, len);
    return 1;
}

}  // namespace

// Returns 1 only for an exact fit. After a size mismatch it returns 0 although the table is
// filled; a null buffer clears the table.
extern "C" ECPKI_API uint32_t Unpack_P8_PrivateKey(const unsigned char* buffer, uint32_t length,
                                                   P8KeyFields table) {
    if (table == nullptr) return 0;
    if (buffer == nullptr) {
        End_P8_PrivateKey(table);
        return 0;
    }
    return unpack_p8({buffer, length}, table) == Unpacked::kExact ? 1 : 0;
}

extern "C" ECPKI_API void End_P8_PrivateKey(P8KeyFields table) {
    // The size is taken from the type because the parameter itself is a pointer here. Only the
    // entries are cleared; the key bytes they pointed to stay in the caller's buffer.
    if (table != nullptr) std::memset(table, 0, sizeof(P8KeyFields));
}

extern "C" ECPKI_API uint32_t Get_P8_PK_Version(const DerContent* table, unsigned char* out, uint32_t* len) {
    return copy_entry(table, 0, kVersionRoom, out, len);
}
extern "C" ECPKI_API uint32_t Get_P8_PK_AlgorithmID(const DerContent* table, unsigned char* out,
                                                    uint32_t* len) {
    return copy_algorithm_part(table, 0, out, len);
}
// Gives the content of the parameters, for an EC key the bytes of the curve OID without tag and
// length.
extern "C" ECPKI_API uint32_t Get_P8_PK_AlgorithmPARAM(const DerContent* table, unsigned char* out,
                                                       uint32_t* len) {
    return copy_algorithm_part(table, 1, out, len);
}
extern "C" ECPKI_API uint32_t Get_P8_PK_Key(const DerContent* table, unsigned char* out, uint32_t* len) {
    return copy_entry(table, 2, kInnerKeyRoom, out, len);
}

// The key is built in a local area and copied out only when complete, so a refusal leaves out and
// out_len as they were. The caller's buffer must hold the result, which can take up to 300 bytes.
extern "C" ECPKI_API uint32_t P8toP12_PriKey(const unsigned char* p8, uint32_t length, unsigned char* out,
                                             uint32_t* out_len) {
    if (p8 == nullptr || out == nullptr || out_len == nullptr) return 0;
    uint8_t area[300];
    const uint32_t size = p8_to_ec_private_key({p8, length}, area);
    if (size != 0) {
        std::memcpy(out, area, size);
        *out_len = size;
    }
    ecpki::crypto::wipe(area, sizeof area);
    return size != 0 ? 1 : 0;
}

extern "C" ECPKI_API uint32_t Cert_BagInfo(const unsigned char* safe, uint32_t length, unsigned char* cert1,
                                           uint32_t* cert1_len, unsigned char* cert2, uint32_t* cert2_len) {
    if (safe == nullptr || cert1 == nullptr || cert1_len == nullptr) return 0;
    // The second certificate is looked for only when both of its pointers are given; otherwise the
    // walk stops after the first.
    const bool two = cert2 != nullptr && cert2_len != nullptr;
    CertBags certs;
    const Unpacked result = cert_bags({safe, length}, two, certs);
    if (result == Unpacked::kFailed) return 0;
    std::memcpy(cert1, certs.first.data(), certs.first.size());
    *cert1_len = static_cast<uint32_t>(certs.first.size());
    // A file with one certificate reports a second length of 0 and leaves cert2 untouched.
    if (two) {
        if (!certs.second.empty()) std::memcpy(cert2, certs.second.data(), certs.second.size());
        *cert2_len = static_cast<uint32_t>(certs.second.size());
    }
    // A size mismatch returns 0 even though the certificates and lengths above have been written,
    // so a 0 does not mean the outputs are unchanged.
    return result == Unpacked::kExact ? 1 : 0;
}
