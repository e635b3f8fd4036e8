// Shared by the child-process and plug-in sources: what a child does before it
// runs a program, SIGCHLD handling around a wait, the process table, and the
// timed run under KLIBCProcTimedExecWithEnv.
#ifndef KEST_PROC_INTERNAL_H
#define KEST_PROC_INTERNAL_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <string_view>
#include <vector>

namespace kproc {

// Standard streams on /dev/null (left as they are when it cannot be opened).
inline void ChildNullStdio()
{
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) {
        return;
    }
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2) {
        close(fd);
    }
}

// Everything a child does before it runs a program: quiet streams, no copies
// of the caller's named locks, its own session, "/" as working directory
// (unless fKeepCwd) and, with fOnlyPath, an environment reduced to PATH.
void ChildPrepare(bool fOnlyPath, bool fKeepCwd = false);

// While alive, SIGCHLD has its default action, so that our child is neither
// reaped by the kernel (a caller ignoring SIGCHLD) nor by a caller's handler
// before we read its status.
class SigchldDefault {
public:
    SigchldDefault()
    {
        struct sigaction sa = {};
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        fSaved_ = sigaction(SIGCHLD, &sa, &saved_) == 0;
    }
    ~SigchldDefault()
    {
        if (fSaved_) {
            sigaction(SIGCHLD, &saved_, nullptr);
        }
    }
    SigchldDefault(const SigchldDefault &) = delete;
    SigchldDefault &operator=(const SigchldDefault &) = delete;

private:
    struct sigaction saved_ = {};
    bool fSaved_ = false;
};

// waitpid on one pid, repeated while interrupted.
inline pid_t WaitPid(pid_t pid, int *pStatus)
{
    pid_t r;
    do {
        r = waitpid(pid, pStatus, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Pids of the running processes named szName, ascending; false when /proc
// cannot be read. A process matches when its program name (argv[0], the base
// name of argv[0], the kernel's command name, or for an absolute szName its
// executable) equals szName exactly; a kernel thread also as "[name]".
// Zombies are not running processes and never match.
bool FindByName(const char *szName, std::vector<int> &pids);

// What a timed run connects to its child, and what the parent serves while
// the child runs.
struct RunIo {
    // Put on the child's stdin, stdout and stderr (-1: /dev/null).
    int fdChildIn = -1;
    int fdChildOut = -1;
    int fdChildErr = -1;
    bool fKeepCwd = false;
    bool fOnlyPath = false;  // environment reduced to PATH
    const std::vector<std::string> *pEnv = nullptr;  // "NAME=value" entries added in the child
    // Closed in the parent once the child is started (the child's pipe ends).
    int fdCloseAfterFork[2] = {-1, -1};
    // Non-blocking write end fed with `feed`, closed once it is all written.
    int fdFeed = -1;
    std::string_view feed;
    // Non-blocking read end drained into *pOut (the first cbMax bytes kept).
    int fdCapture = -1;
    std::string *pOut = nullptr;
    size_t cbMax = 0;
    // Results: the child was started; more output arrived than kept; the
    // child was reaped elsewhere.
    bool fStarted = false;
    bool fTruncated = false;
    bool fLost = false;
};

// Runs szProg with argv (environment inherited) in a prepared child for at
// most ulSec seconds of real time (0: no limit), serving io while it runs; the
// parent-side descriptors of io are closed on return. The exit status (0 when
// the child was reaped elsewhere), or -1 with *pCode set to ERR_TIMEOUT (the
// child's session was killed and the child reaped) or ERR_CHILD_FAILED.
int TimedRun(unsigned int ulSec, const char *szProg, char *const argv[], RunIo &io,
             unsigned int *pCode);

// As above; with fdOut >= 0 the child's standard output goes there.
inline int TimedRun(unsigned int ulSec, const char *szProg, char *const argv[], int fdOut,
                    unsigned int *pCode)
{
    RunIo io;
    io.fdChildOut = fdOut;
    return TimedRun(ulSec, szProg, argv, io, pCode);
}

}  // namespace kproc

#endif
