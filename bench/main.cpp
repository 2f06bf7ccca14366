// SPDX-License-Identifier: Apache-2.0
// Runs every benchmark pair and prints the ratio table: speed ratios
// against libcrypto doing the same work, and the library's own time in
// issuing and checking against the device calls it makes. Each case's time
// is its median CPU time when repetitions are asked for.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "bench/ratio.h"

#if __has_include("crypto/cpu.h")
#include "crypto/cpu.h"
#define ECPKI_BENCH_KNOWS_CPU 1
#endif

namespace ecpki::bench {
namespace {

std::vector<Comparison>& list() {
    static std::vector<Comparison> l;
    return l;
}

// Passes everything to the console and keeps each case's CPU time per
// iteration: the median when repetitions are asked for, else the single run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.run_name.str();
            auto counter = [&](const char* key) {
                const auto c = r.counters.find(key);
                return c == r.counters.end() ? 0.0 : c->second.value;
            };
            const Times t{r.GetAdjustedCPUTime(), counter(kDeviceCounter), counter(kClockCounter),
                          r.GetAdjustedRealTime()};
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                medians_[name] = t;
            } else if (r.run_type == Run::RT_Iteration) {
                singles_[name] = t;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // A case's CPU time per iteration and, of that, the time inside the
    // device calls and the time spent timing them (ns, the default unit);
    // zeros when the case did not run.
    struct Times {
        double total = 0, device = 0, clock = 0, real = 0;  // real: wall time, in the case's unit
    };
    Times times_of(const std::string& name) const {
        if (auto m = medians_.find(name); m != medians_.end()) return m->second;
        if (auto s = singles_.find(name); s != singles_.end()) return s->second;
        return {};
    }

private:
    std::map<std::string, Times> medians_, singles_;
};

std::string processor() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0 || line.rfind("Hardware", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown processor";
}

std::string hashing() {
#ifdef ECPKI_BENCH_KNOWS_CPU
    const uint32_t f = crypto::cpu_features();
    if (f == 0) return "portable";
    std::string s = "processor's instructions for";
    if ((f & crypto::kCpuSha1) != 0) s += " SHA-1";
    if ((f & crypto::kCpuSha256) != 0) s += " SHA-256";
    return s;
#else
    return "portable (no run-time choice in this build)";
#endif
}

void print_table(const RatioReporter& reporter) {
    const char* cap = std::getenv("OPENSSL_ia32cap");
    std::printf("\n%s, %u CPUs; ecpki hashing: %s; %s%s%s\n", processor().c_str(),
                std::thread::hardware_concurrency(), hashing().c_str(), OpenSSL_version(OPENSSL_VERSION),
                cap ? ", OPENSSL_ia32cap=" : "", cap ? cap : "");
    std::printf("\n| work | ours vs. the other side |\n|---|---|\n");
    for (const auto& c : comparisons()) {
        const auto ours = reporter.times_of(c.ours);
        if (c.report == Report::kSpeed) {
            const double theirs = reporter.times_of(c.theirs).total;
            if (ours.total > 0 && theirs > 0)
                std::printf("| %s | %.2fx libcrypto |\n", c.label.c_str(), theirs / ours.total);
        } else if (c.report == Report::kCost) {
            const double without = reporter.times_of(c.theirs).real;
            if (ours.real > 0 && without > 0)
                std::printf("| %s | %.2f ms with, %.2f ms without: %+.0f %% |\n", c.label.c_str(), ours.real, without,
                            100 * (ours.real / without - 1));
        } else if (ours.device > 0) {
            const double own = ours.total - ours.device - ours.clock;
            std::printf("| %s | library %.1f us = %.1f %% of the device calls' %.0f us |\n", c.label.c_str(),
                        own / 1000, 100 * own / ours.device, ours.device / 1000);
        }
    }
}

}  // namespace

void add_comparison(Comparison c) { list().push_back(std::move(c)); }
const std::vector<Comparison>& comparisons() { return list(); }

void fail(const std::string& what) {
    std::fprintf(stderr, "ecpki_bench: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace ecpki::bench

int main(int argc, char** argv) {
    using namespace ecpki::bench;
    if (OSSL_PROVIDER_load(nullptr, "legacy") == nullptr || OSSL_PROVIDER_load(nullptr, "default") == nullptr)
        fail("cannot load libcrypto's legacy and default providers");
    register_primitive_benchmarks();
    register_operation_benchmarks();
    register_record_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_table(reporter);
    return 0;
}
