// A child process that stands in for the system daemon holvid (or any other
// named process): it blocks the real-time signals holvid is sent and reports
// at the end which one reached it.
#pragma once

#include <csignal>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"

namespace storage_test {

class SignalChild {
public:
    // A child named `name` (its /proc/<pid>/comm), its pid written to
    // /var/run/holvid.pid when fPidFile.
    explicit SignalChild(const char *name, bool fPidFile = true)
    {
        sigset_t set, old;
        sigemptyset(&set);
        for (int s : kSignals) sigaddset(&set, s);
        // Blocked before the fork, so no signal can reach the child unblocked.
        sigprocmask(SIG_BLOCK, &set, &old);
        int go[2], ready[2];
        if (pipe(go) != 0 || pipe(ready) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_NAME, name, 0, 0, 0);
            char c = 'r';
            if (write(ready[1], &c, 1) != 1) _exit(100);
            if (read(go[0], &c, 1) != 1) _exit(101);
            struct timespec none = {0, 0};
            int got = sigtimedwait(&set, nullptr, &none);
            _exit(got > 0 ? got : 0);
        }
        sigprocmask(SIG_SETMASK, &old, nullptr);
        close(go[0]);
        close(ready[1]);
        go_ = go[1];
        char c;
        if (pid_ < 0 || read(ready[0], &c, 1) != 1) throw std::runtime_error("child");
        close(ready[0]);
        if (fPidFile) harness::WriteFile("/var/run/holvid.pid", std::to_string(pid_) + "\n");
    }
    ~SignalChild()
    {
        if (pid_ > 0) Finish();
    }
    pid_t Pid() const { return pid_; }
    // The signal that reached the child (0: none); the child is gone after.
    int Finish()
    {
        char c = 'g';
        if (write(go_, &c, 1) != 1) return -1;
        close(go_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static constexpr int kSignals[] = {46, 47, 48};

private:
    pid_t pid_ = -1;
    int go_ = -1;
};

} // namespace storage_test
