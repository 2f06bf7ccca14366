// SPDX-License-Identifier: Apache-2.0
// Which hashing code runs: the processor's SHA instructions where it has
// them, the portable code elsewhere. Chosen once per process.
#pragma once

#include <cstdint>

namespace ecpki::crypto {

// Bits of a feature set.
inline constexpr uint32_t kCpuSha1 = 1u;    // SHA-1 instructions
inline constexpr uint32_t kCpuSha256 = 2u;  // SHA-256 instructions

// The hashing instructions this processor offers and this build has code
// for (x86 SHA extensions; ARMv8 SHA instructions as a 32-bit ARM kernel
// reports them). Asks the processor or the kernel on every call.
uint32_t cpu_detect();

// The features the hashes use. The first call chooses: what cpu_detect()
// finds, or nothing when the environment variable ECPKI_CPU_FEATURES is
// "portable" (for comparing the paths on one machine; any other value is
// ignored). Later calls return the same choice; calls racing on the first
// one compute the same value.
uint32_t cpu_features();

// For tests: from now on the hashes use `wanted & cpu_detect()` (so asking
// for instructions the processor lacks asks for nothing). Returns the
// choice that was in force.
uint32_t cpu_features_override(uint32_t wanted);

}  // namespace ecpki::crypto
