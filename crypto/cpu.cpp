// SPDX-License-Identifier: Apache-2.0
// The run-time choice of hashing code. Only the C library and the
// compiler's cpuid builtins are asked: no C++ runtime, no guarded statics.
#include "crypto/cpu.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__arm__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace ecpki::crypto {
namespace {

// Set in the stored word once a choice has been made; a word without it
// (the initial zero) means "not chosen yet".
constexpr uint32_t kChosen = 0x80000000u;

// The choice, shared by all threads. Every thread that finds it unset
// computes the same value and stores it, so the race is harmless and
// relaxed ordering suffices: the word carries no other data with it.
std::atomic<uint32_t> g_features{0};

bool forced_portable() {
    const char* value = std::getenv("ECPKI_CPU_FEATURES");
    return value != nullptr && std::strcmp(value, "portable") == 0;
}

}  // namespace

uint32_t cpu_detect() {
    uint32_t found = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned int a = 0, b = 0, c = 0, d = 0;
    // The hardware code also needs SSSE3 and SSE4.1 for its byte shuffles
    // and blends.
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSSE3) == 0 || (c & bit_SSE4_1) == 0) return 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return 0;
    if ((b & bit_SHA) != 0) found = kCpuSha1 | kCpuSha256;
#elif defined(__arm__) && defined(__linux__)
    // The bits of the 32-bit ARM kernel's AT_HWCAP and AT_HWCAP2 words.
    constexpr unsigned long kHwcapNeon = 1ul << 12;
    constexpr unsigned long kHwcap2Sha1 = 1ul << 2;
    constexpr unsigned long kHwcap2Sha2 = 1ul << 3;
    if ((getauxval(AT_HWCAP) & kHwcapNeon) == 0) return 0;
    const unsigned long hwcap2 = getauxval(AT_HWCAP2);
    if ((hwcap2 & kHwcap2Sha1) != 0) found |= kCpuSha1;
    if ((hwcap2 & kHwcap2Sha2) != 0) found |= kCpuSha256;
#endif
    return found;
}

uint32_t cpu_features() {
    const uint32_t stored = g_features.load(std::memory_order_relaxed);
    if ((stored & kChosen) != 0) return stored & ~kChosen;
    const uint32_t chosen = forced_portable() ? 0 : cpu_detect();
    g_features.store(chosen | kChosen, std::memory_order_relaxed);
    return chosen;
}

uint32_t cpu_features_override(uint32_t wanted) {
    const uint32_t before = cpu_features();
    g_features.store((wanted & cpu_detect()) | kChosen, std::memory_order_relaxed);
    return before;
}

}  // namespace ecpki::crypto
