// Private folders under /tmp: which leftovers a maker removes, and what it
// never touches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kestcore/tmp_dir.h"

namespace {

constexpr char kPrefix[] = "/tmp/.kest-test.tmp";

bool IsDir(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A pid that no process of this namespace has.
pid_t FreePid()
{
    for (pid_t p = 30000; p > 1000; --p)
        if (kill(p, 0) != 0 && errno == ESRCH) return p;
    return 0;
}

} // namespace

// A builder in another pid namespace sharing /tmp: its folder's name carries
// a pid nobody has here, yet it lives, and a maker here must leave its folder
// and the file it builds in it.
TEST(PrivateTmpDir, LiveMakerInAnotherPidNamespaceKeepsItsFolder)
{
    const pid_t nsPid = FreePid();
    ASSERT_GT(nsPid, 0);
    int up[2], down[2];
    ASSERT_EQ(0, pipe(up));
    ASSERT_EQ(0, pipe(down));
    const pid_t outer = fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
        // The namespace's first process sets where its pids go on, then forks the builder.
        if (unshare(CLONE_NEWPID) != 0) _exit(10);
        const pid_t init = fork();
        if (init < 0) _exit(11);
        if (init > 0) {
            int st = 0;
            waitpid(init, &st, 0);
            _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 12);
        }
        FILE *last = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
        if (last == nullptr || std::fprintf(last, "%d", int(nsPid) - 1) < 0 || std::fclose(last) != 0) _exit(13);
        const pid_t builder = fork();
        if (builder < 0) _exit(14);
        if (builder > 0) {
            int st = 0;
            waitpid(builder, &st, 0);
            _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 15);
        }
        if (getpid() != nsPid) _exit(16);
        int status = 0;
        {
            kfile::PrivateTmpDir dir;
            if (dir.Make(kPrefix) != 0) _exit(17);
            const std::string file = dir.Path() + "/db";
            harness::WriteFile(file, "half a store");
            (void)!write(up[1], dir.Path().data(), dir.Path().size());
            close(up[1]);
            char go;
            (void)!read(down[0], &go, 1);
            status = harness::ReadFile(file) == "half a store" ? 0 : 18;
        }
        _exit(status);
    }
    close(up[1]);
    close(down[0]);
    char buf[512];
    const ssize_t n = read(up[0], buf, sizeof buf);
    close(up[0]);
    ASSERT_GT(n, 0) << "the builder did not start";
    const std::string theirs(buf, size_t(n));
    EXPECT_NE(std::string::npos, theirs.find("." + std::to_string(nsPid) + ".")) << theirs;

    {
        kfile::PrivateTmpDir mine;
        ASSERT_EQ(0u, mine.Make(kPrefix));
        EXPECT_TRUE(IsDir(theirs)) << "a live builder's folder was removed";
        EXPECT_EQ("half a store", harness::ReadFile(theirs + "/db"));
    }
    (void)!write(down[1], "x", 1);
    close(down[1]);
    int st = 0;
    ASSERT_EQ(outer, waitpid(outer, &st, 0));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "builder status " << st;

    // Gone with its builder; a killed builder's folder goes with the next maker.
    EXPECT_FALSE(IsDir(theirs));
    const pid_t killed = fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        kfile::PrivateTmpDir dir;
        if (dir.Make(kPrefix) != 0) _exit(1);
        raise(SIGKILL);
    }
    ASSERT_EQ(killed, waitpid(killed, &st, 0));
    for (int i = 0; i < 2; ++i) {
        kfile::PrivateTmpDir next;
        ASSERT_EQ(0u, next.Make(kPrefix));
    }
    const std::string dead = std::string(kPrefix) + "." + std::to_string(killed) + ".";
    // Only the killed one could be left: every other maker here removed its own.
    EXPECT_EQ(0, system(("! ls -d " + dead + "* 2>/dev/null | grep -q .").c_str())) << "a killed maker's folder stayed";
}

// Anyone may make folders of the prefix, as many as they like: a maker never
// opens one that is not its own user's, whatever pid its name carries.
TEST(PrivateTmpDir, ForeignFoldersAreNeverOpened)
{
    const int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    std::vector<std::string> foreign;
    for (const char *tail : {".aB3xYz", ".Foreig", ".zzzzzz"}) {
        const std::string d = std::string(kPrefix) + "." + std::to_string(FreePid()) + tail;
        ASSERT_EQ(0, mkdir(d.c_str(), 0700));
        harness::WriteFile(d + "/.live", "");
        harness::WriteFile(d + "/db", "theirs");
        ASSERT_EQ(0, chown((d + "/.live").c_str(), 1000, 1000));
        ASSERT_EQ(0, chown(d.c_str(), 1000, 1000));
        ASSERT_GE(inotify_add_watch(in, d.c_str(), IN_OPEN | IN_ACCESS | IN_DELETE), 0);
        foreign.push_back(d);
    }
    {
        kfile::PrivateTmpDir dir;
        ASSERT_EQ(0u, dir.Make(kPrefix));
    }
    char events[4096];
    const ssize_t got = read(in, events, sizeof events);
    EXPECT_TRUE(got < 0 && errno == EAGAIN) << "a foreign folder was opened (" << got << " bytes of events)";
    close(in);
    for (const std::string &d : foreign) EXPECT_EQ("theirs", harness::ReadFile(d + "/db")) << d;
}
