// SPDX-License-Identifier: Apache-2.0
// The shared library's contract with its hosts: it needs the C library
// alone, exports exactly the system's names, leaves undefined only C-library
// symbols and the five device calls, and its records have the documented
// layout.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "ecpki.h"
#include "test_util.h"

namespace {

using ecpki::test::run;

// The system's names, one file per family in tests/interface/exports/.
std::set<std::string> expected_exports() {
    std::set<std::string> names;
    const std::filesystem::path dir = std::filesystem::path(ECPKI_TEST_DATA_DIR).parent_path() / "interface" / "exports";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".txt") continue;
        std::ifstream f(entry.path());
        std::string line;
        while (std::getline(f, line)) {
            if (line.empty() || line[0] == '#') continue;
            names.insert(line);
        }
    }
    return names;
}

std::set<std::string> lines_of(const std::string& command) {
    std::string out;
    EXPECT_EQ(run(command, &out), 0) << command;
    std::set<std::string> result;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) result.insert(line);
    }
    return result;
}

TEST(Interface, NeedsTheCLibraryAlone) {
    auto needed = lines_of(std::string(ECPKI_READELF) + " -d " + ECPKI_SHARED_LIB +
                           " | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p'");
#ifdef ECPKI_SANITIZED
    // The sanitizer runtimes are the build's own addition.
    for (auto it = needed.begin(); it != needed.end();) {
        if (it->rfind("libasan", 0) == 0 || it->rfind("libubsan", 0) == 0 ||
            it->rfind("libstdc++", 0) == 0 || it->rfind("libm.", 0) == 0 ||
            it->rfind("libgcc_s", 0) == 0)
            it = needed.erase(it);
        else
            ++it;
    }
    // The sanitizer runtime may also serve every C-library call the library
    // makes, and --as-needed then drops libc itself.
    needed.insert("libc.so.6");
#endif
    EXPECT_EQ(needed, std::set<std::string>{"libc.so.6"});
}

TEST(Interface, HasItsSoname) {
    auto soname = lines_of(std::string(ECPKI_READELF) + " -d " + ECPKI_SHARED_LIB +
                           " | sed -n 's/.*(SONAME).*\\[\\(.*\\)\\]/\\1/p'");
    EXPECT_EQ(soname, std::set<std::string>{"libecpki.so.1"});
}

TEST(Interface, ExportsExactlyTheSystemsNames) {
    // Names without their version suffix; every one must carry ECPKI_1.
    auto versioned = lines_of(std::string(ECPKI_NM) + " -D --defined-only " + ECPKI_SHARED_LIB +
                              " | awk '$2 ~ /^[A-Z]$/ && $2 != \"A\" {print $3}'");
    std::set<std::string> exported;
    for (const auto& name : versioned) {
#ifdef ECPKI_SANITIZED
        // The sanitizer runtimes' own hooks and the init/fini stubs.
        if (name.rfind("_", 0) == 0) continue;
#endif
        const auto at = name.find('@');
        EXPECT_TRUE(at != std::string::npos && name.substr(at) == "@@ECPKI_1") << name;
        exported.insert(name.substr(0, at));
    }
    EXPECT_EQ(exported, expected_exports());
}

TEST(Interface, UndefinedAreCLibraryAndDeviceCallsOnly) {
#ifdef ECPKI_SANITIZED
    GTEST_SKIP() << "the sanitizer runtimes add their own undefined symbols";
#else
    const std::set<std::string> device = {"ZEL_OpenSession", "ZEL_CloseSession", "ZEL_ExternalSignHash_ECC",
                                          "ZEL_ExternalVerifyHash_ECC", "SDF_GenerateKeyPair_ECC"};
    // Strong undefined symbols only; weak references (__gmon_start__ and
    // kin) are resolved to nothing when absent.
    auto undefined = lines_of(std::string(ECPKI_NM) + " -D --undefined-only " + ECPKI_SHARED_LIB +
                              " | awk '$1 == \"U\" {print $2}'");
    for (const auto& sym : undefined) {
        const bool from_libc = sym.find("@GLIBC_") != std::string::npos;
        EXPECT_TRUE(from_libc || device.count(sym)) << sym;
    }
#endif
}

TEST(Interface, DerRecordsHaveTheDocumentedLayout) {
    EXPECT_EQ(offsetof(DerField, length), 0u);
    EXPECT_EQ(offsetof(DerField, start), sizeof(void*) == 8 ? 8u : 4u);
    EXPECT_EQ(sizeof(DerField), 2 * sizeof(void*));
    EXPECT_EQ(offsetof(DerContent, length), 0u);
    EXPECT_EQ(offsetof(DerContent, start), sizeof(void*) == 8 ? 8u : 4u);
    EXPECT_EQ(sizeof(DerContent), 2 * sizeof(void*));
}

}  // namespace
