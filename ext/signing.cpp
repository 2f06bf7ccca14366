// SPDX-License-Identifier: Apache-2.0
// What signing a certificate takes beyond the key: the SM2 user ID, and
// the build-time limits a caller states in its messages.
#include <cstring>

#include "ecpki_ext.h"

namespace {

// The SM2 user ID of a serial number's content: without its sign octet.
int put_id(const unsigned char* serial, size_t len, unsigned char* out, size_t cap, size_t* out_len) {
    if (len > 1 && serial[0] == 0x00) {
        ++serial;
        --len;
    }
    *out_len = len;
    if (out == nullptr || cap < len) return ECPKI_E_ROOM;
    std::memcpy(out, serial, len);
    return ECPKI_OK;
}

}  // namespace

extern "C" int ecpki_sm2_user_id(const unsigned char* issuer_cert, size_t issuer_len, unsigned char* out, size_t cap,
                                 size_t* out_len) {
    if (issuer_cert == nullptr || out_len == nullptr || (out == nullptr && cap != 0)) return ECPKI_E_ARGUMENT;
    ecpki_cert view;
    const int r = ecpki_cert_parse(issuer_cert, issuer_len, &view);
    if (r != ECPKI_OK) return r;
    return put_id(view.serial.data, view.serial.len, out, cap, out_len);
}

extern "C" int ecpki_sm2_user_id_serial(uint32_t serial, unsigned char* out, size_t cap, size_t* out_len) {
    if (out_len == nullptr || (out == nullptr && cap != 0)) return ECPKI_E_ARGUMENT;
    unsigned char be[4];
    size_t skip = 0;
    for (int i = 0; i < 4; ++i) be[i] = static_cast<unsigned char>(serial >> (24 - 8 * i));
    while (skip < 3 && be[skip] == 0) ++skip;
    return put_id(be + skip, sizeof be - skip, out, cap, out_len);
}

extern "C" uint32_t ecpki_max_iterations(void) { return ECPKI_MAX_ITERATIONS; }

extern "C" unsigned long long ecpki_p12_max_work(void) { return ECPKI_P12_MAX_WORK; }
