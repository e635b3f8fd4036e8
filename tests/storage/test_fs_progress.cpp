// Progress files of the file-system resize and creation tools in /tmp.
#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "kest/fs.h"
#include "kest/plat_time.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

// A process named resize2fs (a copy of sleep) for as long as the object lives.
class Resize2fs {
public:
    // The copy gives the process the name resize2fs without running the real tool. The 60 seconds
    // only have to outlast the test, as the destructor kills the process.
    Resize2fs()
    {
        harness::WriteFile("/tmp/resize2fs", harness::ReadFile("/bin/sleep"), 0755);
        char arg0[] = "/tmp/resize2fs", arg1[] = "60";
        char *argv[] = {arg0, arg1, nullptr};
        if (posix_spawn(&pid_, arg0, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
        // Gives the child 100 ms to be up under its new name before the first query looks for it.
        usleep(100 * 1000);
    }
    ~Resize2fs()
    {
        // The check matters: pid_ is -1 when the spawn failed, and kill(-1, ...) would signal
        // every process it may reach. Waiting for the child afterwards leaves no zombie named
        // resize2fs behind for a later test.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

// Counts the recorded sleeps whose line ends in "s 1". The search moves on by 4, the length of "s
// 1\n". Tests remove the file to start again from zero.
int Sleeps()
{
    std::string text = harness::ReadFile(KPLAT_DIR "/sleeps");
    int n = 0;
    for (size_t at = 0; (at = text.find("s 1\n", at)) != std::string::npos; at += 4) ++n;
    return n;
}

} // namespace

// The name is the path without "/dev/", with each '/' turned into '.', so it can serve as the tail
// of a file name in /tmp. The size includes the NUL: "md2" fits in 4 bytes and is refused with 3.
TEST(FSDevProgressName, Table)
{
    std::string long127 = "/dev/" + std::string(127, 'a');
    std::string long128 = "/dev/" + std::string(128, 'a');
    struct Case {
        const char *device;
        int size;
        const char *name; // nullptr: -1
    } cases[] = {
        {"/dev/md2", 128, "md2"},
        {"/dev/vg1/volume_1", 128, "vg1.volume_1"},
        {"/dev/mapper/cachedev_0", 128, "mapper.cachedev_0"},
        {long127.c_str(), 128, nullptr},     // 127 characters fit
        {long128.c_str(), 256, nullptr},     // 128 never do
        {"/dev/md2", 4, "md2"},
        {"/dev/md2", 3, nullptr},            // never cut
        {"md2", 128, nullptr},               // only paths under /dev/
        {"/devmd2", 128, nullptr},
        {nullptr, 128, nullptr},
        {"/dev/md2", 0, nullptr},
    };
    for (const Case &c : cases) {
        char buf[256] = "untouched";
        int rc = FSDevProgressName(c.device, buf, c.size);
        std::string what = c.device ? std::string(c.device).substr(0, 24) : "NULL";
        // The pointers are equal because the row holds this very c_str(). The row stands as
        // nullptr in the table, so its true expectation, success with 127 letters, is checked
        // here.
        if (c.device == long127.c_str()) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(std::string(buf), std::string(127, 'a'));
            continue;
        }
        EXPECT_EQ(rc, c.name ? 0 : -1) << what << " " << c.size;
        if (c.name) {
            EXPECT_STREQ(buf, c.name) << what;
        }
    }
    EXPECT_EQ(FSDevProgressName("/dev/md2", nullptr, 8), -1);
}

TEST(FSExpandProgress, WhileResize2fsRuns)
{
    Resize2fs tool;
    // The file name is a fixed prefix with the name from FSDevProgressName, so /dev/vg1/volume_1
    // below is read from a file ending in vg1.volume_1.
    harness::WriteFile("/tmp/resize2fs.progress.md2", "42.5\n");
    float pct = -1;
    EXPECT_EQ(KESTFSExpandProgress("/dev/md2", &pct), 0);
    EXPECT_FLOAT_EQ(pct, 42.5f);
    // A good value is returned at the first check, without a sleep. The retries are there only for
    // a file that is not yet usable.
    EXPECT_EQ(Sleeps(), 0);
    // Only the first 7 characters count.
    harness::WriteFile("/tmp/resize2fs.progress.vg1.volume_1", "100.0000009");
    EXPECT_EQ(KESTFSExpandProgress("/dev/vg1/volume_1", &pct), 0);
    EXPECT_FLOAT_EQ(pct, 100.0f);

    // Missing file and values that are no percentage: five checks, four sleeps, then -1.
    for (const char *bad : {(const char *)nullptr, "-3", "nan", "inf", "101", "abc", ""}) {
        unlink(KPLAT_DIR "/sleeps");
        unlink("/tmp/resize2fs.progress.md2");
        if (bad) harness::WriteFile("/tmp/resize2fs.progress.md2", bad);
        // Starts at 7 so that the 0.0 below shows the function itself sets the output on failure.
        pct = 7;
        EXPECT_EQ(KESTFSExpandProgress("/dev/md2", &pct), -1) << (bad ? bad : "none");
        EXPECT_EQ(pct, 0.0f);
        EXPECT_EQ(Sleeps(), 4) << (bad ? bad : "none");
    }
    EXPECT_TRUE(harness::SyslogContains("percent is illegal after fget and atof, progress file /tmp/resize2fs.progress.md2"));
    // A FIFO planted at the name never blocks the query.
    unlink("/tmp/resize2fs.progress.md2");
    ASSERT_EQ(mkfifo("/tmp/resize2fs.progress.md2", 0644), 0);
    EXPECT_EQ(KESTFSExpandProgress("/dev/md2", &pct), -1);
    // Nor does a link.
    unlink("/tmp/resize2fs.progress.md2");
    // The target holds a valid percentage, so the -1 can only come from refusing the link.
    harness::WriteFile("/tmp/real", "50\n");
    ASSERT_EQ(symlink("/tmp/real", "/tmp/resize2fs.progress.md2"), 0);
    EXPECT_EQ(KESTFSExpandProgress("/dev/md2", &pct), -1);
}

// The file holds a valid 42.5, so only the absent process makes the call fail. A progress file
// left from an earlier run must not pass for a running resize, and the process is given the same
// four sleeps to appear.
TEST(FSExpandProgress, Resize2fsNotRunning)
{
    harness::WriteFile("/tmp/resize2fs.progress.md2", "42.5\n");
    unlink(KPLAT_DIR "/sleeps");
    float pct = 7;
    ResetErr();
    EXPECT_EQ(KESTFSExpandProgress("/dev/md2", &pct), -1);
    EXPECT_EQ(pct, 0.0f);
    EXPECT_EQ(Sleeps(), 4);
    EXPECT_EQ(KLIBCErrGet(), ERR_NOT_FOUND);
    EXPECT_EQ(KESTFSExpandProgress(nullptr, &pct), -1);
    EXPECT_EQ(KESTFSExpandProgress("/dev/md2", nullptr), -1);
    EXPECT_EQ(KESTFSExpandProgress("md2", &pct), -1);
}

// Reads "done/total" from the first line; blanks before a number and text after the second are
// accepted. Counters are 64 bits wide: 8589934592 is 2^33 and would become 0 in 32 bits. On
// success the error code stays as it was.
TEST(FSMkfsStatus, Table)
{
    struct Case {
        const char *text; // nullptr: no file
        int rc;
        unsigned err;
        uint64_t done, total;
    } cases[] = {
        {"1234/5678\n", 0, kUntouched, 1234, 5678},
        {"1234/5678", 0, kUntouched, 1234, 5678},
        {" 12/ 34 more\nnext\n", 0, kUntouched, 12, 34},
        {"8589934592/17179869184\n", 0, kUntouched, 8589934592ull, 17179869184ull}, // above 2^32
        {"1234\n", -1, ERR_SYSTEM, 0, 0},
        {"-1/5\n", -1, ERR_SYSTEM, 0, 0},
        {"\n1/2\n", -1, ERR_SYSTEM, 0, 0},                // the first line only
        {"", -1, ERR_SYSTEM, 0, 0},
        {nullptr, -1, ERR_NOT_EXIST, 0, 0},
    };
    for (const Case &c : cases) {
        unlink("/tmp/mkfs.progress.md2");
        if (c.text) harness::WriteFile("/tmp/mkfs.progress.md2", c.text);
        uint64_t done = 0, total = 0;
        ResetErr();
        EXPECT_EQ(KESTFSMkfsStatusGet("/dev/md2", &done, &total), c.rc) << (c.text ? c.text : "none");
        EXPECT_EQ(KLIBCErrGet(), c.err) << (c.text ? c.text : "none");
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(total, c.total);
    }
    EXPECT_TRUE(harness::SyslogContains("Failed to sscanf '1234' from file: /tmp/mkfs.progress.md2"));
    EXPECT_EQ(SyslogPriorityOf("Failed to open file: /tmp/mkfs.progress.md2 , errno : "), LOG_DEBUG);
    // A FIFO or a link at the name: refused at once.
    unlink("/tmp/mkfs.progress.md2");
    ASSERT_EQ(mkfifo("/tmp/mkfs.progress.md2", 0644), 0);
    uint64_t done = 0, total = 0;
    ResetErr();
    // ERR_OPEN_FAILED sets a refused file apart from ERR_NOT_EXIST, which the table expects when
    // there is no file.
    EXPECT_EQ(KESTFSMkfsStatusGet("/dev/md2", &done, &total), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
    unlink("/tmp/mkfs.progress.md2");
    harness::WriteFile("/tmp/real", "1/2\n");
    ASSERT_EQ(symlink("/tmp/real", "/tmp/mkfs.progress.md2"), 0);
    EXPECT_EQ(KESTFSMkfsStatusGet("/dev/md2", &done, &total), -1);
    EXPECT_EQ(KESTFSMkfsStatusGet(nullptr, &done, &total), -1);
    EXPECT_EQ(KESTFSMkfsStatusGet("/dev/md2", nullptr, &total), -1);
}
