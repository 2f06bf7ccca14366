// SPDX-License-Identifier: Apache-2.0
// The time spent inside the crypto device, for the issuing benchmarks: the
// link wraps the device calls (-Wl,--wrap), so the library's calls and the
// host's own come through here and are timed in the same iterations as the
// whole operation. What is left is the library's own time, free of the
// device's variation from one signature to the next.
#include <time.h>

#include "bench/operations.h"
#include "crypto_device.h"

extern "C" {
int __real_ZEL_OpenSession(void** handle_out, const EccCurveParams* params, uint32_t mode);
int __real_ZEL_CloseSession(void* handle);
int __real_ZEL_ExternalSignHash_ECC(void* handle, uint32_t algorithm, const EccDevicePrivateKey* key,
                                    const unsigned char* data, uint32_t data_len, const unsigned char* id,
                                    uint32_t id_len, EccDeviceSignature* sig);
int __real_ZEL_ExternalVerifyHash_ECC(void* handle, uint32_t algorithm, const EccDevicePublicKey* key,
                                      const unsigned char* data, uint32_t data_len, const unsigned char* id,
                                      uint32_t id_len, const EccDeviceSignature* sig);
}

namespace {

uint64_t g_device_ns = 0;

// Process CPU time, as the benchmarks report theirs. Reading the clock
// costs a little; that cost falls outside the device, on the library's side.
uint64_t cpu_now() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

template <typename Call>
int timed(Call call) {
    const uint64_t start = cpu_now();
    const int result = call();
    g_device_ns += cpu_now() - start;
    return result;
}

}  // namespace

uint64_t ecpki::bench::device_time_ns() { return g_device_ns; }

extern "C" int __wrap_ZEL_OpenSession(void** handle_out, const EccCurveParams* params, uint32_t mode) {
    return timed([&] { return __real_ZEL_OpenSession(handle_out, params, mode); });
}

extern "C" int __wrap_ZEL_CloseSession(void* handle) {
    return timed([&] { return __real_ZEL_CloseSession(handle); });
}

extern "C" int __wrap_ZEL_ExternalSignHash_ECC(void* handle, uint32_t algorithm, const EccDevicePrivateKey* key,
                                               const unsigned char* data, uint32_t data_len,
                                               const unsigned char* id, uint32_t id_len, EccDeviceSignature* sig) {
    return timed(
        [&] { return __real_ZEL_ExternalSignHash_ECC(handle, algorithm, key, data, data_len, id, id_len, sig); });
}

extern "C" int __wrap_ZEL_ExternalVerifyHash_ECC(void* handle, uint32_t algorithm, const EccDevicePublicKey* key,
                                                 const unsigned char* data, uint32_t data_len,
                                                 const unsigned char* id, uint32_t id_len,
                                                 const EccDeviceSignature* sig) {
    return timed(
        [&] { return __real_ZEL_ExternalVerifyHash_ECC(handle, algorithm, key, data, data_len, id, id_len, sig); });
}
