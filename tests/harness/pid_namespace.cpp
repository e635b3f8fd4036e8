// The sandbox's own process table: a new PID namespace whose process 1 builds
// the sandbox and then only waits, as an init does, while its child runs the
// tests. A test that lists or signals processes by name sees and reaches only
// the sandbox's; its orphans go to process 1, which reaps them; and when the
// test ends, process 1 ends and the kernel kills whatever the test left.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness_internal.h"

namespace harness::detail {

namespace {

// "mnt:4026531841 uts:... pid:..." of the calling process.
std::string Namespaces()
{
    std::string out;
    for (const char* kind : {"mnt", "uts", "ipc", "net", "pid"}) {
        struct stat st;
        if (stat((std::string("/proc/self/ns/") + kind).c_str(), &st) != 0)
            return "";
        out += std::string(out.empty() ? "" : " ") + kind + ":" + std::to_string(st.st_ino);
    }
    return out;
}

// The outer process: waits for process 1 and ends as the test process ended,
// by the same signal where it was killed by one.
int PassOnStatus(pid_t init, int status_fd)
{
    int status = 0;
    while (waitpid(init, &status, 0) < 0)
        if (errno != EINTR) {
            SetupFailed("wait for the sandbox's process 1");
            return 2;
        }
    int test = 0;
    ssize_t n;
    while ((n = read(status_fd, &test, sizeof test)) < 0 && errno == EINTR) {
    }
    close(status_fd);
    if (n != ssize_t(sizeof test))
        test = status;  // process 1 itself ended early (sandbox failed, or killed)
    if (WIFEXITED(test))
        return WEXITSTATUS(test);
    int sig = WIFSIGNALED(test) ? WTERMSIG(test) : SIGABRT;
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);  // the test process has dumped what it had to
    signal(sig, SIG_DFL);
    raise(sig);
    return 128 + sig;
}

// Process 1 after the sandbox is built: reaps every process that ends, and
// reports the test process's status once it has ended.
[[noreturn]] void Init(pid_t test, int status_fd)
{
    int status = 0;
    for (;;) {
        int st = 0;
        pid_t p = waitpid(-1, &st, 0);
        if (p == test) {
            status = st;
            break;
        }
        if (p < 0 && errno != EINTR) {
            status = W_EXITCODE(2, 0);
            break;
        }
    }
    ssize_t n = write(status_fd, &status, sizeof status);
    _exit(n == ssize_t(sizeof status) ? 0 : 2);
}

}  // namespace

bool EnterSandboxWithOwnProcesses(int& exit_code)
{
    exit_code = 2;
    std::string host = Namespaces();
    if (host.empty() || setenv(kHostNamespacesVariable, host.c_str(), 1) != 0 ||
        setenv(kRunVariable, std::to_string(getpid()).c_str(), 1) != 0)
        return SetupFailed("note the host's namespaces");
    if (unshare(CLONE_NEWPID) != 0)
        return SetupFailed("unshare the PID namespace");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return SetupFailed("pipe for the test's status");
    std::fflush(nullptr);
    pid_t init = fork();
    if (init < 0)
        return SetupFailed("fork the sandbox's process 1");
    if (init > 0) {
        close(fds[1]);
        exit_code = PassOnStatus(init, fds[0]);
        return false;
    }
    // Process 1. It must not outlive the outer process (ctest's timeout kills that one).
    close(fds[0]);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || !EnterSandbox())
        _exit(2);
    std::fflush(nullptr);
    pid_t test = fork();
    if (test < 0) {
        SetupFailed("fork the test process");
        _exit(2);
    }
    if (test > 0)
        Init(test, fds[1]);
    close(fds[1]);
    return true;
}

}  // namespace harness::detail
