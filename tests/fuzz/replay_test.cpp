// SPDX-License-Identifier: Apache-2.0
// Replays the checked-in seed corpus and every input that ever found a
// fault through the fuzz targets' entry points, each input in a child
// process of its own: a crash, a sanitizer report or a broken guard names
// the file and the rest still run. Inputs listed in
// regressions/known_open.txt (paths from tests/fuzz, corpus seeds included)
// find faults not fixed yet and are skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFuzzDir = ECPKI_FUZZ_DIR;
// A replayed input that runs longer than this has hung (the slowest seeds
// take well under a second, even under qemu).
constexpr unsigned kSecondsPerInput = 120;

std::vector<std::string> target_names() {
    std::vector<std::string> names;
    for (const auto& t : ecpki::fuzz::registry()) names.push_back(t.name);
    std::sort(names.begin(), names.end());
    return names;
}

ecpki::fuzz::Entry entry_of(const std::string& name) {
    for (const auto& t : ecpki::fuzz::registry())
        if (name == t.name) return t.entry;
    return nullptr;
}

// "corpus/<target>/<file>" or "regressions/<target>/<file>" lines; '#'
// starts a comment.
std::set<std::string> known_open() {
    std::set<std::string> entries;
    std::ifstream in(kFuzzDir / "regressions" / "known_open.txt");
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        line.erase(0, line.find_first_not_of(" \t"));
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (!line.empty()) entries.insert(line);
    }
    return entries;
}

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs one input in a child; empty when it returned normally, otherwise
// what became of it.
std::string replay(ecpki::fuzz::Entry entry, const fs::path& file) {
    const std::vector<uint8_t> input = contents(file);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        alarm(kSecondsPerInput);
        entry(input.data(), input.size());
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return "waitpid failed";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGALRM ? "ran longer than " + std::to_string(kSecondsPerInput) + " s"
                                           : "killed by signal " + std::to_string(WTERMSIG(status));
    return "exited with status " + std::to_string(WEXITSTATUS(status));
}

TEST(FuzzReplay, EveryTargetHasACorpusAndEveryFolderATarget) {
    const std::vector<std::string> names = target_names();
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names)
        EXPECT_FALSE(files_in(kFuzzDir / "corpus" / name).empty()) << "no seed corpus for target " << name;
    for (const char* folder : {"corpus", "regressions"})
        for (const auto& e : fs::directory_iterator(kFuzzDir / folder))
            if (e.is_directory())
                EXPECT_NE(entry_of(e.path().filename().string()), nullptr)
                    << folder << "/" << e.path().filename().string() << " has no target";
}

TEST(FuzzReplay, KnownOpenEntriesNameSavedInputs) {
    for (const std::string& entry : known_open())
        EXPECT_TRUE(fs::is_regular_file(kFuzzDir / entry))
            << "regressions/known_open.txt lists " << entry << ", which is not a saved input";
}

class Replay : public testing::TestWithParam<std::string> {};

TEST_P(Replay, CorpusAndRegressionsRunClean) {
    const std::string name = GetParam();
    const ecpki::fuzz::Entry entry = entry_of(name);
    ASSERT_NE(entry, nullptr);
    const std::set<std::string> open = known_open();
    // Set to replay the known-open inputs too, e.g. to see which a fix closed.
    const bool run_open = std::getenv("ECPKI_FUZZ_REPLAY_KNOWN_OPEN") != nullptr;
    size_t replayed = 0, skipped = 0;
    for (const char* folder : {"corpus", "regressions"}) {
        for (const fs::path& file : files_in(kFuzzDir / folder / name)) {
            const std::string id = std::string(folder) + "/" + name + "/" + file.filename().string();
            const bool is_open = open.count(id) != 0;
            if (is_open && !run_open) {
                ++skipped;
                continue;
            }
            const std::string outcome = replay(entry, file);
            EXPECT_EQ(outcome, "") << id << (is_open ? " (known open)" : "");
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0u);
    if (skipped != 0) std::printf("%s: %zu known-open input(s) skipped\n", name.c_str(), skipped);
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, testing::ValuesIn(target_names()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
