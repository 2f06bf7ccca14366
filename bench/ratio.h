// SPDX-License-Identifier: Apache-2.0
// What the benchmark files share: the list of comparisons that main prints
// as the ratio table, and the registration of each file's benchmarks.
#pragma once

#include <string>
#include <vector>

namespace ecpki::bench {

// How a comparison is reported.
enum class Report {
    kSpeed,     // their time / our time: above 1 means ours is faster
    kOverhead,  // the library's own time over the time inside the device calls,
                // both measured in the same iterations of one benchmark
    kCost,      // wall time with something (ours) against without it (theirs)
};

// Two benchmarks doing the same work on the same inputs, by their names
// (kOverhead: one benchmark, `theirs` unused).
struct Comparison {
    std::string label;
    std::string ours;
    std::string theirs;
    Report report;
};

void add_comparison(Comparison c);
const std::vector<Comparison>& comparisons();

// The counters in which a benchmark reports its time per iteration inside
// the device calls, and what timing those calls cost.
inline constexpr const char* kDeviceCounter = "device_ns";
inline constexpr const char* kClockCounter = "clock_ns";

// Each file registers its benchmarks and comparisons.
void register_primitive_benchmarks();
void register_operation_benchmarks();
void register_record_benchmarks();

// Fails the whole run with a message: a benchmark whose two sides do not
// do the same work would report a meaningless ratio.
[[noreturn]] void fail(const std::string& what);

}  // namespace ecpki::bench
