// Every result code the companion library's header declares has a text of
// its own. The codes are read from the header itself, so a code added
// without its text fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "ecpki_ext.h"

namespace {

std::map<std::string, int> declared_codes() {
    std::ifstream in(ECPKI_TEST_DATA_DIR "/../../include/ecpki_ext.h");
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    // The enum of results, from its first entry to its end.
    const size_t begin = header.find("ECPKI_OK = 0");
    const size_t end = header.find("};", begin);
    std::map<std::string, int> codes;
    if (begin == std::string::npos || end == std::string::npos) return codes;
    const std::string body = header.substr(begin, end - begin);
    const std::regex entry(R"((ECPKI_(?:OK|E_[A-Z0-9_]+))\s*=\s*(-?[0-9]+))");
    for (std::sregex_iterator it(body.begin(), body.end(), entry), last; it != last; ++it)
        codes[(*it)[1]] = std::stoi((*it)[2]);
    return codes;
}

TEST(ResultText, EveryDeclaredCodeHasItsOwnText) {
    const std::map<std::string, int> codes = declared_codes();
    ASSERT_TRUE(codes.count("ECPKI_OK") && codes.count("ECPKI_E_ROOM") && codes.count("ECPKI_E_PEM_NO_BLOCK") &&
                codes.count("ECPKI_E_CHECK_BAD_SIGNATURE"))
        << "the header's result enum was not found";
    const std::string unknown = ecpki_result_text(1);
    std::set<int> values;
    std::map<std::string, std::string> seen;  // text -> code
    for (const auto& [name, value] : codes) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(values.insert(value).second) << "value used twice";
        EXPECT_LE(value, 0);
        const char* t = ecpki_result_text(value);
        ASSERT_NE(t, nullptr);
        const std::string s = t;
        EXPECT_NE(s, unknown) << "no text";
        EXPECT_FALSE(s.empty());
        EXPECT_NE(s.back(), '\n');
        EXPECT_LT(s.size(), 100u) << "not short";
        const auto [it, fresh] = seen.emplace(s, name);
        EXPECT_TRUE(fresh) << "same text as " << it->second;
    }
}

TEST(ResultText, UnknownCodesSaySo) {
    for (int code : {1, -199, 12345, -19})
        EXPECT_STREQ(ecpki_result_text(code), "unknown result") << code;
}

}  // namespace
