// A local user trying to hold root's named locks: a child that becomes
// uid 1000, opens each given lock file read-only and holds it exclusively
// with flock for as long as it lives, as any user could with a 0644 file.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace harness {

class LockSquatter {
public:
    explicit LockSquatter(const std::vector<std::string> &paths)
    {
        int rep[2];
        if (pipe(rep) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(rep[0]);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (setgroups(0, nullptr) != 0 || setgid(1000) != 0 || setuid(1000) != 0) _exit(1);
            int held = 0;
            for (const std::string &p : paths) {
                int fd = open(p.c_str(), O_RDONLY);
                held += fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
            }
            (void)!write(rep[1], &held, sizeof held);
            for (;;) pause();
        }
        close(rep[1]);
        if (pid_ < 0 || read(rep[0], &held_, sizeof held_) != sizeof held_) held_ = -1;
        close(rep[0]);
    }
    ~LockSquatter()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    LockSquatter(const LockSquatter &) = delete;
    LockSquatter &operator=(const LockSquatter &) = delete;
    // How many of the files it holds (-1: it never answered).
    int Held() const { return held_; }

private:
    pid_t pid_ = -1;
    int held_ = -1;
};

}  // namespace harness
