// SPDX-License-Identifier: Apache-2.0
// The companion library's contract with its hosts: it needs the C library
// and the core alone, exports exactly the functions its header declares,
// each under its own version node, and calls nothing but the C library and
// the core's exported functions (no C++ runtime, no device calls of its own).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "test_util.h"

namespace {

using ecpki::test::run;

std::set<std::string> lines_of(const std::string& command) {
    std::string out;
    EXPECT_EQ(run(command, &out), 0) << command;
    std::set<std::string> result;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) result.insert(line);
    return result;
}

// Every function the header marks for export.
std::set<std::string> declared_functions() {
    std::ifstream f(ECPKI_EXT_HEADER);
    std::stringstream text;
    text << f.rdbuf();
    const std::string header = text.str();
    const std::regex declaration(R"(ECPKI_EXT_API\s+[^;(]*?\b(ecpki_\w+)\s*\()");
    std::set<std::string> names;
    for (std::sregex_iterator it(header.begin(), header.end(), declaration), end; it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

TEST(ExtInterface, NeedsTheCLibraryAndTheCoreAlone) {
    auto needed = lines_of(std::string(ECPKI_READELF) + " -d " + ECPKI_EXT_SHARED_LIB +
                           " | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p'");
#ifdef ECPKI_SANITIZED
    // The sanitizer runtimes are the build's own addition, and may serve every
    // C-library call so that --as-needed drops libc itself.
    for (auto it = needed.begin(); it != needed.end();) {
        if (it->rfind("libasan", 0) == 0 || it->rfind("libubsan", 0) == 0 || it->rfind("libstdc++", 0) == 0 ||
            it->rfind("libm.", 0) == 0 || it->rfind("libgcc_s", 0) == 0)
            it = needed.erase(it);
        else
            ++it;
    }
    needed.insert("libc.so.6");
#endif
    EXPECT_EQ(needed, (std::set<std::string>{"libc.so.6", "libecpki.so.1"}));
    auto soname = lines_of(std::string(ECPKI_READELF) + " -d " + ECPKI_EXT_SHARED_LIB +
                           " | sed -n 's/.*(SONAME).*\\[\\(.*\\)\\]/\\1/p'");
    EXPECT_EQ(soname, std::set<std::string>{"libecpki_ext.so.1"});
}

TEST(ExtInterface, ExportsExactlyWhatItsHeaderDeclares) {
    const std::set<std::string> declared = declared_functions();
    ASSERT_GT(declared.size(), 20u);
    auto versioned = lines_of(std::string(ECPKI_NM) + " -D --defined-only " + ECPKI_EXT_SHARED_LIB +
                              " | awk '$2 ~ /^[A-Z]$/ && $2 != \"A\" {print $3}'");
    std::set<std::string> exported;
    for (const auto& name : versioned) {
#ifdef ECPKI_SANITIZED
        if (name.rfind("_", 0) == 0) continue;  // the sanitizer runtimes' hooks and the init/fini stubs
#endif
        const auto at = name.find('@');
        EXPECT_TRUE(at != std::string::npos && name.substr(at) == "@@ECPKI_EXT_1") << name;
        exported.insert(name.substr(0, at));
    }
    EXPECT_EQ(exported, declared);
}

TEST(ExtInterface, CallsTheCLibraryAndTheCoreOnly) {
#ifdef ECPKI_SANITIZED
    GTEST_SKIP() << "the sanitizer runtimes add their own undefined symbols";
#else
    auto undefined = lines_of(std::string(ECPKI_NM) + " -D --undefined-only " + ECPKI_EXT_SHARED_LIB +
                              " | awk '$1 == \"U\" {print $2}'");
    auto core = lines_of(std::string(ECPKI_NM) + " -D --defined-only " + ECPKI_SHARED_LIB +
                         " | awk '$2 ~ /^[A-Z]$/ && $2 != \"A\" {print $3}'");
    size_t from_core = 0;
    for (const auto& sym : undefined) {
        const auto at = sym.find('@');
        const std::string bare = sym.substr(0, at), version = at == std::string::npos ? "" : sym.substr(at);
        if (version.rfind("@GLIBC_", 0) == 0) continue;
        // A core function, bound to the core's version node.
        EXPECT_EQ(version, "@ECPKI_1") << sym;
        EXPECT_TRUE(core.count(bare + "@@ECPKI_1")) << sym;
        ++from_core;
    }
    EXPECT_GT(from_core, 0u);
#endif
}

}  // namespace
