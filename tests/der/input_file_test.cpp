// SPDX-License-Identifier: Apache-2.0
// Opening an input file: regular files only, never a wait, and a descriptor
// left non-blocking that still reads as a blocking one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "der/input_file.h"
#include "test_util.h"

namespace {

using ecpki::der::InputFile;

TEST(InputFile, RegularFileOpensAndReadsWhole) {
    const std::string dir = ecpki::test::temp_path("input-file");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string path = dir + "/f";
    const std::string text = "0123456789";
    ecpki::test::write_file(path, ecpki::test::Bytes(text.begin(), text.end()));
    int fd = -1;
    uint64_t size = 0;
    ASSERT_EQ(ecpki::der::open_input_file(path.c_str(), fd, size), InputFile::kOk);
    EXPECT_EQ(size, 10u);
    uint8_t area[16];
    size_t got = 0;
    EXPECT_EQ(ecpki::der::read_to_end(fd, area, got), InputFile::kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area), got), "0123456789");
    char at[4] = {};
    EXPECT_EQ(ecpki::der::read_some(fd, at, 3, 7), 3);
    EXPECT_EQ(std::string(at), "789");
    close(fd);

    uint8_t small[9];
    EXPECT_EQ(ecpki::der::read_input_file(path.c_str(), small, got), InputFile::kTooLarge);
    EXPECT_EQ(ecpki::der::read_input_file(dir.c_str(), area, got), InputFile::kNotRegular);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    // No writer: a blocking open would wait here for ever.
    EXPECT_EQ(ecpki::der::read_input_file((dir + "/fifo").c_str(), area, got), InputFile::kNotRegular);
    EXPECT_EQ(ecpki::der::read_input_file((dir + "/none").c_str(), area, got), InputFile::kCannotOpen);
}

// A file system that answers EAGAIN on a non-blocking descriptor (shown
// here by a pipe with nothing in it yet) gets the descriptor put in
// blocking mode and the read retried: the data that comes later is read,
// not an error.
TEST(InputFile, ReadSomeWaitsWhereTheDescriptorWouldBlock) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    std::thread writer([w = p[1]] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(write(w, "late", 4), 4);
    });
    char buf[8] = {};
    EXPECT_EQ(ecpki::der::read_some(p[0], buf, sizeof buf - 1), 4);
    EXPECT_STREQ(buf, "late");
    EXPECT_EQ(fcntl(p[0], F_GETFL) & O_NONBLOCK, 0);
    writer.join();
    close(p[0]);
    close(p[1]);
    // Other errors stay errors.
    EXPECT_EQ(ecpki::der::read_some(p[0], buf, 1), -1);
}

}  // namespace
