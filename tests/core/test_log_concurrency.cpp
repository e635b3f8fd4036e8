// Several processes appending to one event log at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/log.h"
#include "kest/plat_time.h"
#include "log_file_reader.h"

namespace {

const char *const kConn = "/var/log/kestconn.log";

// Forks one process per job; the jobs start together once all exist. Returns ""
// when every job exited with 0, else what went wrong.
std::string RunTogether(const std::vector<int (*)(int)> &jobs)
{
    int gate[2];
    if (pipe(gate) != 0)
        return "pipe failed";
    std::vector<pid_t> pids;
    for (size_t j = 0; j < jobs.size(); ++j) {
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char c;
            while (read(gate[0], &c, 1) > 0) {
            }
            _exit(jobs[j](int(j)));
        }
        if (pid > 0)
            pids.push_back(pid);
    }
    close(gate[1]);
    close(gate[0]);
    std::string err = pids.size() == jobs.size() ? "" : "fork failed; ";
    for (size_t j = 0; j < pids.size(); ++j) {
        int status = 0;
        if (waitpid(pids[j], &status, 0) != pids[j] || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            err += "job " + std::to_string(j) + " failed; ";
    }
    return err;
}

int Writer(int who, int events)
{
    std::string name = "proc" + std::to_string(who);
    for (int i = 0; i < events; ++i) {
        if (KESTLogSet1(3, 1, 0x11800D14, name.c_str(), std::to_string(i).c_str(), nullptr, nullptr) != 0)
            return 1;
    }
    return 0;
}

std::string FourWritersEveryEventOnce()
{
    harness::WriteFile("/etc/kestlog.conf", "connlogfilesize_MAX=1048576\n");
    unlink(kConn);
    auto writer = [](int who) { return Writer(who, 500); };
    std::string err = RunTogether({writer, writer, writer, writer});
    auto log = logfile::Read(kConn);
    if (!log.ok)
        return err + "the log does not read cleanly";
    std::map<std::string, int> seen, last;
    std::ostringstream out;
    for (const auto &r : log.recs) {
        ++seen[r.args[0] + "/" + r.args[1]];
        // Each process's events stay in its own order.
        int n = std::stoi(r.args[1]);
        auto it = last.find(r.args[0]);
        if (it != last.end() && it->second >= n)
            out << r.args[0] << " " << n << " out of order; ";
        last[r.args[0]] = n;
    }
    if (log.recs.size() != 2000)
        out << log.recs.size() << " records; ";
    int wrong = 0;
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < 500; ++i) {
            int n = seen["proc" + std::to_string(p) + "/" + std::to_string(i)];
            if (n != 1 && ++wrong <= 5)
                out << "proc" << p << "/" << i << " seen " << n << " times; ";
        }
    if (wrong > 5)
        out << wrong << " events not seen exactly once";
    return err + out.str();
}

std::string WritersAndTrimsKeepTheLogWhole()
{
    constexpr int kMax = 8192, kEvents = 300;
    harness::WriteFile("/etc/kestlog.conf", "connlogfilesize_MAX=" + std::to_string(kMax) + "\n");
    unlink(kConn);
    auto writer = [](int who) { return Writer(who, kEvents); };
    // Trims to other sizes meanwhile, replacing the file under the writers.
    auto trimmer = [](int) {
        for (int i = 0; i < 200; ++i) {
            if (KESTLogChangeSize(2048 + 512 * (i % 8), 3) != 0)
                return 1;
            usleep(500);
        }
        return 0;
    };
    std::string err = RunTogether({writer, writer, writer, writer, trimmer});
    std::string d = harness::ReadFile(kConn);
    auto log = logfile::Parse(d);
    if (d.size() > size_t(kMax) || !log.ok || log.recs.empty())
        return err + "the log is not whole";
    // Only the oldest records ever leave the log, so what is left of each process
    // is an unbroken run up to its last event.
    std::ostringstream out;
    std::map<std::string, int> last;
    for (const auto &r : log.recs) {
        int n = std::stoi(r.args[1]);
        auto it = last.find(r.args[0]);
        if (it != last.end() && it->second + 1 != n)
            out << r.args[0] << " " << it->second << " then " << n << "; ";
        last[r.args[0]] = n;
    }
    for (const auto &[who, n] : last)
        if (n != kEvents - 1)
            out << who << " ends at " << n << "; ";
    return err + out.str();
}

// The scenario runs in a freshly started copy of this test program (gtest's
// threadsafe death-test style): that process has no syslog reader thread, so the
// processes it forks cannot inherit a lock such a thread held (the sanitizers'
// allocator is not fork-safe).
void InFreshProcess(std::string (*scenario)())
{
    // Real pauses while a process waits for the lock: instant ones would spin.
    unlink(KPLAT_DIR "/sleep_instant");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string err = scenario();
            if (!err.empty())
                fprintf(stderr, "%s\n", err.c_str());
            fflush(stderr);
            _exit(err.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LogConcurrency, FourProcessesEveryEventExactlyOnce) { InFreshProcess(FourWritersEveryEventOnce); }

TEST(LogConcurrency, WritersAndTrimsKeepTheLogWhole) { InFreshProcess(WritersAndTrimsKeepTheLogWhole); }

}  // namespace
