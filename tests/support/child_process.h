// SPDX-License-Identifier: Apache-2.0
// Running test code in forked children: a start line that releases many
// children at the same moment, and a child's result as its exit status.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace ecpki::test {

// Children block in wait() until the parent calls release(): the write end
// of one pipe is closed and every child sees end-of-file at once.
class StartLine {
public:
    StartLine() {
        if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
    }
    ~StartLine() {
        close_end(fds_[0]);
        close_end(fds_[1]);
    }
    StartLine(const StartLine&) = delete;
    StartLine& operator=(const StartLine&) = delete;

    void wait() {
        close_end(fds_[1]);
        char c;
        while (::read(fds_[0], &c, 1) < 0 && errno == EINTR) {
        }
    }
    void release() { close_end(fds_[1]); }

private:
    static void close_end(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fds_[2];
};

// Forks a child that runs `body` and leaves with its result as exit status
// (no test-framework teardown runs in the child; a thrown exception gives 125).
inline pid_t spawn(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        int code = 125;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    return pid;
}

// The child's exit status; 128 + the signal that ended it; -1 when waiting fails.
inline int wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

inline int run_in_child(const std::function<int()>& body) { return wait_child(spawn(body)); }

// Exit status a child uses when what it needs (a mount, a filter) is not
// available here; the parent then skips.
constexpr int kChildSkipped = 77;

}  // namespace ecpki::test
