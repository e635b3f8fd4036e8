// Several processes appending to one event log at once.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "kest/log.h"
#include "kest/plat_time.h"
#include "log_file_reader.h"

namespace {

// Children wait here until all are forked: the parent's syslog reader thread is
// then idle at each fork, so no child starts with one of its locks taken, and the
// writers really start together.
class StartLine {
public:
    StartLine() { ok_ = pipe(fds_) == 0; }
    ~StartLine() { Open(); }
    bool ok() const { return ok_; }
    void Wait()  // in a child
    {
        close(fds_[1]);
        char c;
        while (read(fds_[0], &c, 1) > 0) {
        }
    }
    void Open()  // in the parent
    {
        if (fds_[1] >= 0)
            close(fds_[1]);
        if (fds_[0] >= 0)
            close(fds_[0]);
        fds_[0] = fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
    bool ok_ = false;
};

TEST(LogConcurrency, FourProcessesEveryEventExactlyOnce)
{
    constexpr int kProcs = 4, kEvents = 500;
    // Real pauses while a process waits for the lock: instant ones would spin.
    unlink(KPLAT_DIR "/sleep_instant");
    harness::WriteFile("/etc/kestlog.conf", "connlogfilesize_MAX=1048576\n");
    unlink("/var/log/kestconn.log");

    StartLine start;
    ASSERT_TRUE(start.ok());
    pid_t pids[kProcs];
    for (int p = 0; p < kProcs; ++p) {
        pids[p] = fork();
        ASSERT_GE(pids[p], 0);
        if (pids[p] == 0) {
            start.Wait();
            std::string who = "proc" + std::to_string(p);
            for (int i = 0; i < kEvents; ++i) {
                if (KESTLogSet1(3, 1, 0x11800D14, who.c_str(), std::to_string(i).c_str(), nullptr, nullptr) != 0)
                    _exit(1);
            }
            _exit(0);
        }
    }
    start.Open();
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    auto log = logfile::Read("/var/log/kestconn.log");
    ASSERT_TRUE(log.ok);
    std::map<std::pair<std::string, std::string>, int> seen;
    std::map<std::string, int> last;
    for (const auto &r : log.recs) {
        ++seen[{r.args[0], r.args[1]}];
        // Each process's events stay in its own order.
        int n = std::stoi(r.args[1]);
        auto it = last.find(r.args[0]);
        EXPECT_TRUE(it == last.end() || it->second < n);
        last[r.args[0]] = n;
    }
    EXPECT_EQ(log.recs.size(), size_t(kProcs * kEvents));
    for (int p = 0; p < kProcs; ++p)
        for (int i = 0; i < kEvents; ++i)
            EXPECT_EQ((seen[{"proc" + std::to_string(p), std::to_string(i)}]), 1) << p << " " << i;
}

TEST(LogConcurrency, WritersAndTrimsKeepTheLogWhole)
{
    constexpr int kProcs = 4, kEvents = 300, kMax = 8192;
    unlink(KPLAT_DIR "/sleep_instant");
    harness::WriteFile("/etc/kestlog.conf", "connlogfilesize_MAX=" + std::to_string(kMax) + "\n");
    unlink("/var/log/kestconn.log");

    StartLine start;
    ASSERT_TRUE(start.ok());
    std::vector<pid_t> pids;
    for (int p = 0; p <= kProcs; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            start.Wait();
            if (p == kProcs) {
                // Trims to other sizes meanwhile, replacing the file under the writers.
                for (int i = 0; i < 200; ++i) {
                    if (KESTLogChangeSize(2048 + 512 * (i % 8), 3) != 0)
                        _exit(1);
                    usleep(500);
                }
                _exit(0);
            }
            std::string who = "proc" + std::to_string(p);
            for (int i = 0; i < kEvents; ++i) {
                if (KESTLogSet1(3, 1, 0x11800D14, who.c_str(), std::to_string(i).c_str(), nullptr, nullptr) != 0)
                    _exit(1);
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    start.Open();
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::string d = harness::ReadFile("/var/log/kestconn.log");
    EXPECT_LE(d.size(), size_t(kMax));
    auto log = logfile::Parse(d);
    ASSERT_TRUE(log.ok);
    ASSERT_FALSE(log.recs.empty());
    // Only the oldest records ever leave the log, so what is left of each process
    // is an unbroken run up to its last event.
    std::map<std::string, int> last;
    for (const auto &r : log.recs) {
        int n = std::stoi(r.args[1]);
        auto it = last.find(r.args[0]);
        EXPECT_TRUE(it == last.end() || it->second + 1 == n) << r.args[0] << " " << n;
        last[r.args[0]] = n;
    }
    for (const auto &[who, n] : last)
        EXPECT_EQ(n, kEvents - 1) << who;
}

}  // namespace
