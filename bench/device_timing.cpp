// SPDX-License-Identifier: Apache-2.0
// The time spent inside the crypto device, for the issuing benchmarks: the
// link wraps the device calls (-Wl,--wrap), so the library's calls and the
// host's own come through here and are timed in the same iterations as the
// whole operation. What is left is the library's own time, free of the
// device's variation from one signature to the next.
#include <time.h>

#include <algorithm>

#include "bench/device_real.h"
#include "bench/operations.h"
#include "crypto_device.h"

namespace {

uint64_t g_device_ns = 0;
uint64_t g_device_calls = 0;

// Process CPU time, as the benchmarks report theirs.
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
    ++g_device_calls;
    return result;
}

}  // namespace

ecpki::bench::DeviceTime ecpki::bench::device_time() { return {g_device_ns, g_device_calls}; }

// Reading this clock is a system call, about a microsecond on a virtual
// machine: a dozen reads per certificate would be counted as the
// library's. Each timed call holds about one read's cost inside its window
// and one outside, so the benchmarks take one read per call off each side.
// The median of many reads, made once.
double ecpki::bench::clock_read_ns() {
    static const double cost = [] {
        constexpr int kSamples = 2001, kReads = 16;
        static double samples[kSamples];
        for (double& sample : samples) {
            const uint64_t start = cpu_now();
            for (int i = 0; i < kReads; ++i) cpu_now();
            sample = static_cast<double>(cpu_now() - start) / (kReads + 1);
        }
        std::nth_element(samples, samples + kSamples / 2, samples + kSamples);
        return samples[kSamples / 2];
    }();
    return cost;
}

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
