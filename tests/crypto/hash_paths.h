// SPDX-License-Identifier: Apache-2.0
// The hashing paths a test can take on this machine (the portable code
// always; the processor's SHA instructions where it has them), and a scope
// in which the library's hashes use one of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/cpu.h"

namespace ecpki::test {

struct HashPath {
    std::string name;
    uint32_t features;
};

inline std::vector<HashPath> hash_paths() {
    std::vector<HashPath> paths = {{"portable", 0}};
    const uint32_t found = crypto::cpu_detect();
    if (found != 0) paths.push_back({"hardware", found});
    return paths;
}

class UseHashPath {
public:
    explicit UseHashPath(const HashPath& path) : before_(crypto::cpu_features_override(path.features)) {}
    ~UseHashPath() { crypto::cpu_features_override(before_); }
    UseHashPath(const UseHashPath&) = delete;
    UseHashPath& operator=(const UseHashPath&) = delete;

private:
    uint32_t before_;
};

}  // namespace ecpki::test
