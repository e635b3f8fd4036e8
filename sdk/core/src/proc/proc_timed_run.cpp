#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "kest/err.h"
#include "proc_internal.h"

namespace {

// The self-pipe: the SIGCHLD handler writes a byte so that the wait wakes up.
// Process-wide, valid only during one timed run.
int gSelfPipe[2] = {-1, -1};

extern "C" void OnSigchld(int)
{
    int savedErrno = errno;
    if (gSelfPipe[1] >= 0) {
        char c = 0;
        if (write(gSelfPipe[1], &c, 1) < 0) {
            // A full pipe already holds a wake-up.
        }
    }
    errno = savedErrno;
}

// Real elapsed time: the limit is on how long the child really runs.
int64_t NowNs()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Drain(int fd)
{
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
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

}  // namespace

int kproc::TimedRun(unsigned int ulSec, const char *szProg, char *const argv[], int fdOut,
                    unsigned int *pCode)
{
    *pCode = 0;
    struct sigaction saved = {};
    sigaction(SIGCHLD, nullptr, &saved);
    if (pipe2(gSelfPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        gSelfPipe[0] = gSelfPipe[1] = -1;
        *pCode = ERR_CHILD_FAILED;
        return -1;
    }
    struct sigaction sa = {};
    sa.sa_handler = OnSigchld;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGCHLD, &sa, nullptr);

    const int64_t deadline = NowNs() + static_cast<int64_t>(ulSec) * 1000000000;
    int result = -1;
    pid_t pid = fork();
    if (pid == 0) {
        ChildPrepare(false);
        if (fdOut >= 0) {
            dup2(fdOut, 1);
        }
        execv(szProg, argv);
        _exit(255);
    }
    if (pid < 0) {
        *pCode = ERR_CHILD_FAILED;
    } else {
        // A caller that blocks SIGCHLD would otherwise never wake us.
        sigset_t chld, oldMask;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        sigprocmask(SIG_UNBLOCK, &chld, &oldMask);
        for (;;) {
            // Any child's SIGCHLD wakes us; only this child's end stops the wait.
            int status = 0;
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                result = StatusResult(status, pCode);
                break;
            }
            if (r < 0 && errno != EINTR) {
                // Reaped elsewhere: its status is gone.
                result = errno == ECHILD ? 0 : -1;
                if (result < 0) {
                    *pCode = ERR_CHILD_FAILED;
                }
                break;
            }
            int64_t left = deadline - NowNs();
            if (left <= 0) {
                Stop(pid);
                WaitPid(pid, &status);
                *pCode = ERR_TIMEOUT;
                result = -1;
                break;
            }
            int64_t ms = (left + 999999) / 1000000;
            struct pollfd pfd = {gSelfPipe[0], POLLIN, 0};
            if (poll(&pfd, 1, ms > INT_MAX ? INT_MAX : static_cast<int>(ms)) > 0) {
                Drain(gSelfPipe[0]);
            }
        }
        sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    }

    sigaction(SIGCHLD, &saved, nullptr);
    close(gSelfPipe[0]);
    close(gSelfPipe[1]);
    gSelfPipe[0] = gSelfPipe[1] = -1;
    return result;
}
