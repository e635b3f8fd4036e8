// Kills a process just before its n-th open or read of a file on the watched
// file systems. The kernel holds each such call until the watcher answers
// (fanotify permission events), so the kill lands before the call has done
// anything: a sweep over n puts a kill before every file operation of a run.
// Test equipment.
#pragma once

#include <atomic>
#include <climits>
#include <csignal>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/fanotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tripwire {

class Tripwire {
public:
    // Watches the file systems that hold the given paths.
    explicit Tripwire(const std::vector<std::string> &paths)
    {
        fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
        ok_ = fd_ >= 0 && pipe2(stop_, O_CLOEXEC) == 0;
        for (const std::string &p : paths)
            ok_ = ok_ && fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_OPEN_PERM | FAN_ACCESS_PERM,
                                       AT_FDCWD, p.c_str()) == 0;
        if (ok_)
            thread_ = std::thread([this] { Loop(); });
    }
    // Every call still held is let through.
    ~Tripwire()
    {
        if (thread_.joinable()) {
            (void)!write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {fd_, stop_[0], stop_[1]})
            if (fd >= 0)
                close(fd);
    }
    Tripwire(const Tripwire &) = delete;
    Tripwire &operator=(const Tripwire &) = delete;

    bool Ok() const { return ok_; }
    // From now on counts the calls of pid, and kills it at the n-th (0: never).
    void Arm(pid_t pid, long n)
    {
        count_ = 0;
        fired_ = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            paths_.clear();
        }
        n_ = n;
        pid_ = pid;
    }
    long Count() const { return count_; }
    bool Fired() const { return fired_; }
    // The file of each counted call, in order (once the process has ended).
    std::vector<std::string> Paths()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return paths_;
    }

private:
    void Loop()
    {
        alignas(fanotify_event_metadata) char buf[8192];
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents != 0)
                return;
            ssize_t len = read(fd_, buf, sizeof buf);
            auto *md = reinterpret_cast<fanotify_event_metadata *>(buf);
            for (; len > 0 && FAN_EVENT_OK(md, len); md = FAN_EVENT_NEXT(md, len)) {
                fanotify_response answer = {md->fd, FAN_ALLOW};
                if (md->pid == pid_ && pid_ != 0 && !fired_) {
                    Note(md->fd);
                    if (++count_ == n_) {
                        kill(pid_, SIGKILL);
                        fired_ = true;
                        answer.response = FAN_DENY;
                    }
                }
                if (md->fd >= 0) {
                    (void)!write(fd_, &answer, sizeof answer);
                    close(md->fd);
                }
            }
        }
    }

    void Note(int fd)
    {
        char link[PATH_MAX] = "";
        const ssize_t n = fd >= 0 ? readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1) : -1;
        std::lock_guard<std::mutex> hold(lock_);
        paths_.emplace_back(link, n > 0 ? size_t(n) : 0);
    }

    int fd_ = -1;
    std::mutex lock_;
    std::vector<std::string> paths_;
    int stop_[2] = {-1, -1};
    bool ok_ = false;
    std::atomic<pid_t> pid_{0};
    std::atomic<long> n_{0};
    std::atomic<long> count_{0};
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

}  // namespace tripwire
