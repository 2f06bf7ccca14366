// SPDX-License-Identifier: Apache-2.0
// The companion library's PEM readers on any text: each certificate of the
// text in turn, the first private and public key, into the rooms the header
// names, and a private key of any algorithm. A read that succeeds gives
// what its kind promises (one DER SEQUENCE, a key in the core's form,
// X || Y, a PKCS#8 key) and moves the offset forward; one that fails writes
// nothing and leaves the offset.
#include <cstring>

#include "ecpki.h"
#include "ecpki_ext.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::Area;
using ecpki::fuzz::expect;

using ecpki::fuzz::one_of;

bool shared_result(int r) {
    return one_of(r, {ECPKI_OK, ECPKI_E_PEM_NO_BLOCK, ECPKI_E_PEM_OTHER_KIND, ECPKI_E_PEM_NO_END,
                      ECPKI_E_PEM_BAD_BASE64, ECPKI_E_PEM_BAD_DER, ECPKI_E_PEM_TOO_LARGE});
}

// A key of a form, algorithm or curve the readers do not convert.
bool not_converted(int r) {
    return one_of(r, {ECPKI_E_PEM_UNSUPPORTED_KEY, ECPKI_E_PEM_NOT_EC_KEY, ECPKI_E_PEM_OTHER_CURVE,
                      ECPKI_E_PEM_EXPLICIT_CURVE});
}

// The read gave exactly what a size query says it needs.
template <typename Read>
void expect_size_query(Read read, size_t offset, size_t length) {
    size_t asked = 0;
    expect(read(offset, nullptr, 0, &asked) == ECPKI_E_ROOM && asked == length, "size query disagrees with the read");
}

void certificates(const char* text, size_t size) {
    size_t offset = 0;
    for (;;) {
        Area out("certificate", ECPKI_PEM_MAX_DER);
        const size_t before = offset;
        size_t length = 0;
        const int r = ecpki_pem_read_cert(text, size, &offset, out.data(), out.size(), &length);
        expect(shared_result(r), "certificate reader gave an undocumented result");
        if (r != ECPKI_OK) {
            expect(out.untouched() && offset == before, "failed certificate read wrote its outputs");
            return;
        }
        out.check_length(length);
        expect(offset > before && offset <= size, "certificate offset did not move forward within the text");
        expect(length >= 2 && out.data()[0] == 0x30, "certificate is not a SEQUENCE");
        expect_size_query(
            [&](size_t at, unsigned char* o, size_t cap, size_t* len) {
                return ecpki_pem_read_cert(text, size, &at, o, cap, len);
            },
            before, length);
    }
}

void private_key(const char* text, size_t size) {
    Area out("private key", 121);
    size_t offset = 0, length = 0;
    int curve = -1;
    const int r = ecpki_pem_read_ec_key(text, size, &offset, out.data(), out.size(), &length, &curve);
    const bool key_result =
        one_of(r, {ECPKI_E_PEM_ENCRYPTED, ECPKI_E_PEM_NO_PUBLIC_KEY, ECPKI_E_PEM_BAD_PUBLIC_KEY});
    expect(shared_result(r) || not_converted(r) || key_result, "key reader gave an undocumented result");
    if (r != ECPKI_OK) {
        expect(out.untouched() && offset == 0 && curve == -1, "failed key read wrote its outputs");
        return;
    }
    out.check_length(length);
    expect((curve == 0 && length == 121) || (curve == 1 && length == 98), "key size does not match its curve");
    P12PrivateKeyFields table;
    expect(Unpack_P12_PrivateKey(out.data(), static_cast<uint32_t>(length), table) == 1,
           "key is not in the core's form");
    expect(offset > 0 && offset <= size, "key offset outside the text");
}

void public_key(const char* text, size_t size) {
    Area out("public key", 64);
    size_t offset = 0, length = 0;
    int curve = -1;
    const int r = ecpki_pem_read_public_key(text, size, &offset, out.data(), out.size(), &length, &curve);
    expect(shared_result(r) || not_converted(r), "public key reader gave an undocumented result");
    if (r != ECPKI_OK) {
        expect(out.untouched() && offset == 0 && curve == -1, "failed public key read wrote its outputs");
        return;
    }
    out.check_length(length);
    expect((curve == 0 && length == 64) || (curve == 1 && length == 48), "public key size does not match its curve");
}

// A private key of any algorithm: a PKCS#8 that its describer reads, or
// nothing written.
void any_private_key(const char* text, size_t size) {
    Area out("any private key", ECPKI_PEM_MAX_DER);
    size_t offset = 0, length = 0;
    ecpki_key_info info;
    memset(&info, 0xA5, sizeof info);
    const int r = ecpki_pem_read_private_key(text, size, &offset, out.data(), out.size(), &length, &info);
    expect(shared_result(r) || r == ECPKI_E_PEM_ENCRYPTED, "any-key reader gave an undocumented result");
    if (r != ECPKI_OK) {
        expect(out.untouched() && offset == 0, "failed any-key read wrote its outputs");
        return;
    }
    out.check_length(length);
    expect(offset > 0 && offset <= size, "any-key offset outside the text");
    expect(memchr(info.name, 0, sizeof info.name) != nullptr, "key description not terminated");
    ecpki_key_info again;
    expect(ecpki_pkcs8_key_info(out.data(), length, &again) == ECPKI_OK, "the key read is not a PKCS#8 key");
    expect(again.algorithm == info.algorithm && again.curve == info.curve && again.bits == info.bits &&
               strcmp(again.name, info.name) == 0,
           "the key read is not described as its describer does");
}

}  // namespace

ECPKI_FUZZ_TARGET(ext_pem) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    ecpki::fuzz::Input input(data, size);
    const char* text = reinterpret_cast<const char*>(input.data());
    certificates(text, size);
    private_key(text, size);
    public_key(text, size);
    any_private_key(text, size);
    return 0;
}
