// Local users racing root for System V semaphore keys: child processes that
// become uid 1000 and, until they are ended, make a set of each key for
// everyone (0666) whenever there is none and set it to 0, as a user trying to
// hold every root caller off would.
#pragma once

#include <csignal>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace harness {

class SemSquatters {
public:
    SemSquatters(std::vector<key_t> keys, int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (setgid(1000) != 0 || setuid(1000) != 0) _exit(1);
                for (;;)
                    for (key_t key : keys) {
                        const int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
                        if (id >= 0) semctl(id, 0, SETVAL, 0);
                    }
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~SemSquatters()
    {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    SemSquatters(const SemSquatters&) = delete;
    SemSquatters& operator=(const SemSquatters&) = delete;
    int Started() const { return int(pids_.size()); }

private:
    std::vector<pid_t> pids_;
};

// Removes the set of a key, so that the next opener makes it anew.
inline void SemSetRemove(key_t key)
{
    const int id = semget(key, 1, 0);
    if (id >= 0) semctl(id, 0, IPC_RMID);
}

}  // namespace harness
