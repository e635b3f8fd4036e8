// A call under a time limit: it runs in a forked child that SIGALRM ends, so
// a call that blocks for good (an open of a FIFO planted at a file's name)
// fails its test instead of hanging the suite. The child's files and log lines
// are the sandbox's, as the parent's.
#pragma once

#include <cerrno>
#include <csignal>
#include <optional>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>

namespace harness {

// What fn returned (a plain record: copied byte for byte), or nothing when the
// child did not finish within the limit or died otherwise.
template <class Fn>
auto CallWithin(unsigned seconds, Fn fn) -> std::optional<decltype(fn())>
{
    using T = decltype(fn());
    static_assert(std::is_trivially_copyable_v<T>);
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        close(fds[0]);
        signal(SIGALRM, SIG_DFL);
        alarm(seconds);
        T value = fn();
        bool ok = write(fds[1], &value, sizeof value) == ssize_t(sizeof value);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    T value{};
    ssize_t n = read(fds[0], &value, sizeof value);
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (n != ssize_t(sizeof value) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return value;
}

} // namespace harness
