// A child process standing in for the holvid daemon: named as asked, it waits
// for one of the given signals and reports which came (0 when none came within
// the wait). Its pid is written to /var/run/holvid.pid.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "harness.h"

namespace harness {

class Holvid {
public:
    Holvid(std::initializer_list<int> signals, const char *name, int waitMs)
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        sigset_t set;
        sigemptyset(&set);
        for (int s : signals) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &old_);
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            prctl(PR_SET_NAME, name);
            char c = 'r';
            (void)!write(fds[1], &c, 1); // named and waiting
            struct timespec ts = {waitMs / 1000, (waitMs % 1000) * 1000000L};
            int sig = sigtimedwait(&set, nullptr, &ts);
            c = char(sig > 0 ? sig : 0);
            (void)!write(fds[1], &c, 1);
            _exit(0);
        }
        sigprocmask(SIG_SETMASK, &old_, nullptr);
        close(fds[1]);
        fd_ = fds[0];
        char c;
        (void)!read(fd_, &c, 1);
        WriteFile("/var/run/holvid.pid", std::to_string(pid_) + "\n");
    }
    ~Holvid()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    Holvid(const Holvid &) = delete;
    Holvid &operator=(const Holvid &) = delete;
    // The signal it got, 0 for none, -1 when it could not be read.
    int Got()
    {
        char c = 0;
        if (read(fd_, &c, 1) != 1) return -1;
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return c;
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    sigset_t old_{};
};

} // namespace harness
