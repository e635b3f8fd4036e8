// Other processes for the named-lock tests: a child that holds locks until told
// to let go, and a child that asks for locks and reports what it got.
#pragma once

#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file_lock.h"

namespace lock_child {

struct Outcome {
    int rc = -2;       // KLIBCFileLock's result (-2: the child gave no answer)
    unsigned err = 0;  // the error record after a failure
    double secs = 0;   // how long the call took
};

// A child that takes `flags` at once (timeout 0) and keeps them until Release(),
// or until releaseAfterMs have passed when that is not negative.
class Holder {
public:
    explicit Holder(unsigned flags, int releaseAfterMs = -1)
    {
        signal(SIGPIPE, SIG_IGN); // the child may be gone before Release() writes
        int rep[2], rel[2];
        if (pipe(rep) != 0 || pipe(rel) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(rep[0]);
            close(rel[1]);
            KLIBCFileLockCloseAll(); // the test process's holds are not ours
            int rc = KLIBCFileLock(flags, 0);
            char c = rc == 0 ? 'y' : 'n';
            (void)!write(rep[1], &c, 1);
            pollfd p{rel[0], POLLIN, 0};
            poll(&p, 1, releaseAfterMs);
            if (rc == 0) {
                KLIBCFileUnlock(flags);
            }
            _exit(0);
        }
        close(rep[1]);
        close(rel[0]);
        relFd_ = rel[1];
        char c = 0;
        if (read(rep[0], &c, 1) == 1) {
            ok_ = c == 'y';
        }
        close(rep[0]);
    }
    ~Holder() { Release(); }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;

    bool ok() const { return ok_; }

    // Lets go and waits for the child to end.
    void Release()
    {
        if (relFd_ >= 0) {
            (void)!write(relFd_, "x", 1);
            close(relFd_);
            relFd_ = -1;
        }
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int relFd_ = -1;
    bool ok_ = false;
};

// A child that asks for `flags` with `timeout` (and gives them back at once).
class Asker {
public:
    Asker(unsigned flags, int timeout)
    {
        int rep[2];
        if (pipe(rep) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(rep[0]);
            KLIBCFileLockCloseAll();
            Outcome o;
            auto t0 = std::chrono::steady_clock::now();
            o.rc = KLIBCFileLock(flags, timeout);
            o.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            o.err = o.rc == 0 ? 0 : KLIBCErrGet();
            (void)!write(rep[1], &o, sizeof o);
            if (o.rc == 0) {
                KLIBCFileUnlock(flags);
            }
            _exit(0);
        }
        close(rep[1]);
        fd_ = rep[0];
    }
    ~Asker() { Join(); }
    Asker(const Asker &) = delete;
    Asker &operator=(const Asker &) = delete;

    Outcome Join()
    {
        if (fd_ >= 0) {
            if (read(fd_, &out_, sizeof out_) != sizeof out_) {
                out_ = Outcome{};
            }
            close(fd_);
            fd_ = -1;
        }
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        return out_;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    Outcome out_;
};

inline Outcome Try(unsigned flags, int timeout)
{
    return Asker(flags, timeout).Join();
}

} // namespace lock_child
