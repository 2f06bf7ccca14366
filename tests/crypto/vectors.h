// SPDX-License-Identifier: Apache-2.0
// Reads the known-answer files under tests/data/crypto: records of
// "name = value" lines separated by blank lines, '#' starting a comment (comment lines
// do not end a record).
#pragma once

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ecpki::test {

using Record = std::map<std::string, std::string>;

// Throws when the file can't be opened, has a line without '=' or yields no record, so a test
// looping over the result can't pass having checked nothing. A name repeated within a record keeps
// its last value.
inline std::vector<Record> read_vectors(const std::string& name) {
    const std::string path = std::string(ECPKI_TEST_DATA_DIR) + "/crypto/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<Record> records;
    Record current;
    std::string line;
    auto trim = [](std::string s) {
        const auto b = s.find_first_not_of(" \t\r");
        const auto e = s.find_last_not_of(" \t\r");
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    while (std::getline(in, line)) {
        line = trim(line);
        // Skipped before the blank-line test: cutting at '#' would leave an empty line, which ends
        // the record.
        if (!line.empty() && line[0] == '#') continue;
        // Without a '#', find gives npos and substr keeps the whole line.
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) {
            if (!current.empty()) records.push_back(current);
            current.clear();
            continue;
        }
        // The first '=' splits, so a value may itself contain '='.
        const auto eq = line.find('=');
        if (eq == std::string::npos) throw std::runtime_error("bad line in " + path + ": " + line);
        current[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    // The last record may have no blank line after it.
    if (!current.empty()) records.push_back(current);
    if (records.empty()) throw std::runtime_error("no records in " + path);
    return records;
}

}  // namespace ecpki::test
