#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "kest/err.h"
#include "proc_internal.h"

namespace {

// Without a process descriptor (kernels before 5.3) the wait looks for the
// child's end this often.
constexpr int kTickMs = 20;

// A descriptor that becomes readable when the child ends, or -1. No SIGCHLD
// handler: it would be process-wide, shared by concurrent runs, and some
// emulators mishandle a handler that interrupts a system call.
int OpenPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    // Closed on exec by the kernel.
    long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

// Real elapsed time: the limit is on how long the child really runs.
int64_t NowNs()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void CloseFd(int &fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// The child called setsid(), so its pid names its process group: what it
// started goes with it.
void Stop(pid_t pid)
{
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

int StatusResult(int status, unsigned int *pCode)
{
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    *pCode = ERR_CHILD_FAILED;
    return -1;
}

// What the capture pipe holds now; its end of file closes it.
void TakeOutput(kproc::RunIo &io)
{
    char buf[16384];
    while (io.fdCapture >= 0) {
        ssize_t n = read(io.fdCapture, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0 || errno != EAGAIN) {
                CloseFd(io.fdCapture);
            }
            return;
        }
        size_t room = io.cbMax > io.pOut->size() ? io.cbMax - io.pOut->size() : 0;
        size_t keep = std::min(room, static_cast<size_t>(n));
        io.pOut->append(buf, keep);
        if (keep < static_cast<size_t>(n)) {
            io.fTruncated = true;
        }
    }
}

// Writes what the child's stdin takes now; closes it when all is written or
// the child no longer reads.
void Feed(kproc::RunIo &io)
{
    while (io.fdFeed >= 0 && !io.feed.empty()) {
        ssize_t n = write(io.fdFeed, io.feed.data(), io.feed.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            if (errno != EAGAIN) {
                CloseFd(io.fdFeed);
            }
            return;
        }
        io.feed.remove_prefix(static_cast<size_t>(n));
    }
    CloseFd(io.fdFeed);
}

// Moves a descriptor the child must keep above 2, where the /dev/null
// streams cannot replace it.
int Lift(int fd)
{
    return fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
}

[[noreturn]] void RunChild(const char *szProg, char *const argv[], const kproc::RunIo &io)
{
    const int in = Lift(io.fdChildIn);
    const int out = Lift(io.fdChildOut);
    const int err = Lift(io.fdChildErr);
    kproc::ChildPrepare(io.fOnlyPath, io.fKeepCwd);
    if (io.pEnv != nullptr)
        for (const std::string &e : *io.pEnv) putenv(const_cast<char *>(e.c_str()));
    if (in >= 0) {
        dup2(in, 0);
    }
    if (out >= 0) {
        dup2(out, 1);
    }
    if (err >= 0) {
        dup2(err, 2);
    }
    execv(szProg, argv);
    _exit(255);
}

// Waits for the child, serving io, until it ends or the deadline (0: none)
// passes.
int WaitChild(pid_t pid, int pidFd, int64_t deadline, kproc::RunIo &io, unsigned int *pCode)
{
    Feed(io);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return StatusResult(status, pCode);
        }
        if (r < 0 && errno != EINTR) {
            // Reaped elsewhere: its status is gone.
            if (errno == ECHILD) {
                io.fLost = true;
                return 0;
            }
            *pCode = ERR_CHILD_FAILED;
            return -1;
        }
        int timeout = -1;
        if (deadline != 0) {
            int64_t left = deadline - NowNs();
            if (left <= 0) {
                Stop(pid);
                kproc::WaitPid(pid, &status);
                *pCode = ERR_TIMEOUT;
                return -1;
            }
            int64_t ms = (left + 999999) / 1000000;
            timeout = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
        }
        if (pidFd < 0 && (timeout < 0 || timeout > kTickMs)) {
            timeout = kTickMs;
        }
        struct pollfd pfd[3] = {{pidFd, POLLIN, 0}, {io.fdCapture, POLLIN, 0},
                                {io.fdFeed, POLLOUT, 0}};
        if (poll(pfd, 3, timeout) > 0) {
            if (pfd[1].revents != 0) {
                TakeOutput(io);
            }
            if (pfd[2].revents != 0) {
                Feed(io);
            }
        }
    }
}

}  // namespace

int kproc::TimedRun(unsigned int ulSec, const char *szProg, char *const argv[], RunIo &io,
                    unsigned int *pCode)
{
    *pCode = 0;
    int result = -1;
    // A caller that ignores SIGCHLD would have the child reaped before its
    // status is read: the default action while it runs.
    struct sigaction saved = {};
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, &saved);

    const int64_t deadline = ulSec == 0 ? 0 : NowNs() + static_cast<int64_t>(ulSec) * 1000000000;
    pid_t pid = fork();
    if (pid == 0) {
        RunChild(szProg, argv, io);
    }
    CloseFd(io.fdCloseAfterFork[0]);
    CloseFd(io.fdCloseAfterFork[1]);
    if (pid < 0) {
        *pCode = ERR_CHILD_FAILED;
    } else {
        io.fStarted = true;
        int pidFd = OpenPidFd(pid);
        // A child that stops reading its stdin must give EPIPE, not kill the
        // caller.
        sigset_t change, oldMask, pending;
        sigemptyset(&change);
        sigaddset(&change, SIGPIPE);
        sigpending(&pending);
        const bool fPipePending = sigismember(&pending, SIGPIPE) == 1;
        sigprocmask(SIG_BLOCK, &change, &oldMask);

        result = WaitChild(pid, pidFd, deadline, io, pCode);
        TakeOutput(io);
        CloseFd(pidFd);

        if (!fPipePending) {
            const struct timespec zero = {};
            while (sigtimedwait(&change, nullptr, &zero) == SIGPIPE) {
            }
        }
        sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    }

    sigaction(SIGCHLD, &saved, nullptr);
    CloseFd(io.fdFeed);
    CloseFd(io.fdCapture);
    return result;
}
