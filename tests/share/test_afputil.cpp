// AFP utilities: the transports of afpd.conf, whether AFP runs, and the Time
// Machine share setting with its restart of the discovery daemon.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../core/lock_child.h"
#include "harness.h"
#include "proc_helpers.h"
#include "share_helpers.h"
#include "kest/afputil.h"
#include "kest/err.h"

using namespace sharetest;

namespace {

// Checks the AFP calls by writing the configuration files they read, then comparing the result,
// the error code, the file's text and the recorded service script calls. Each table row writes its
// own file first, so rows do not build on one another. The lock holders come last in their tests
// because they keep the lock until the test ends.
const char kInfo[] = "/etc/kestinfo.conf";
const char kAfpdConf[] = "/usr/kest/etc/afpd.conf";
using Strings = std::vector<std::string>;

// Tells whether a file was replaced: a new file renamed into place has another inode even when its
// text is the same. 0 stands for a file that cannot be read by stat.
ino_t Inode(const char *path)
{
    struct stat st{};
    return stat(path, &st) == 0 ? st.st_ino : 0;
}

} // namespace

// The result adds 1 for -tcp and 2 for -ddp, so "-notcp -ddp" gives 2. Only the first line counts,
// and it must name both transports: "- -tcp" gives -1 even though a complete line follows.
TEST(AfpQueryNetwork, FirstLine)
{
    struct Case {
        const char *file;
        int result;
    } cases[] = {
        {"- -tcp -ddp\n", 3},
        {"- -notcp -ddp\n", 2},
        {"- -tcp -noddp\n", 1},
        {"  srv\t-tcp   -ddp -more\n- -notcp\n", 3},
        {"- -tcp\n- -tcp -ddp\n", -1},
        {"", -1},
    };
    for (const Case &c : cases) {
        harness::WriteFile(kAfpdConf, c.file);
        EXPECT_EQ(KESTAfpQueryNetwork(), c.result) << c.file;
    }
    unlink(kAfpdConf);
    // Clears the code left by earlier calls, so that the one read below comes from the missing
    // file.
    ResetErr();
    EXPECT_EQ(KESTAfpQueryNetwork(), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);

    // This text gave 3 in the table, so the -1 below can only come from the held lock.
    harness::WriteFile(kAfpdConf, "- -tcp -ddp\n");
    lock_child::Holder holder(0x1006);
    EXPECT_EQ(KESTAfpQueryNetwork(), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_LOCK_FAILED);
}

// Both conditions are needed: runafp set to "yes" and a pid file that names the daemon.
TEST(AfpIsRunning, SettingAndDaemon)
{
    pid_t afpd = proctest::SpawnNamed("/tmp/bin/afpd");
    struct Case {
        const char *file;
        bool pidFile;
        int result;
    } cases[] = {
        {"", true, 0}, {"runafp=\"no\"\n", true, 0}, {"runafp=\"yes\"\n", true, 1}, {"runafp=\"yes\"\n", false, 0},
    };
    for (const Case &c : cases) {
        harness::WriteFile(kInfo, c.file);
        // Removed for each row, or the row without a pid file would find the one written before
        // it.
        unlink("/var/run/afpd.pid");
        if (c.pidFile) harness::WriteFile("/var/run/afpd.pid", std::to_string(afpd) + "\n");
        EXPECT_EQ(AfpIsRunning(), c.result) << c.file << c.pidFile;
    }
    proctest::Stop(afpd);
    EXPECT_EQ(AfpIsRunning(), 0) << "a dead pid";
}

// With an old name, the setting changes only if it holds that name, compared without regard to
// case ("tm" matches "TM"). Without one, the new name is stored whatever was there, and missing
// keys are appended.
TEST(AfpTimeMachine, SetTable)
{
    harness::InstallRcScript("S99avahi.sh", 0);
    struct Case {
        const char *what;
        const char *file;
        const char *oldName;
        const char *newName;
        int result;
        const char *after; // nullptr: unchanged
        bool restart;
    } cases[] = {
        {"rename of the Time Machine share", "time_machine_share=\"TM\"\ntime_machine_share_map=\"TM\"\n", "tm",
         "Backup", 0, "time_machine_share=\"Backup\"\ntime_machine_share_map=\"Backup\"\n", true},
        {"another share's rename", "time_machine_share=\"TM\"\ntime_machine_share_map=\"TM\"\n", "Other", "New", 0,
         nullptr, false},
        {"no setting: a rename changes nothing", "x=1\n", "TM", "New", 0, nullptr, false},
        {"no old name sets it", "x=1\n", nullptr, "TM", 0,
         "x=1\ntime_machine_share=\"TM\"\ntime_machine_share_map=\"TM\"\n", true},
        {"NULL new name", "time_machine_share=\"TM\"\n", "TM", nullptr, -1, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The call log grows across calls, so it is emptied to count this row's restarts alone.
        unlink("/run/harness/rc_calls.log");
        harness::WriteFile(kInfo, c.file);
        EXPECT_EQ(KESTAfpTimeMachineSet(c.oldName, c.newName), c.result);
        EXPECT_EQ(harness::ReadFile(kInfo), c.after ? c.after : c.file);
        // Compares the whole list, so a second restart for the two keys would fail too.
        EXPECT_EQ(harness::RcCalls(), c.restart ? Strings{"S99avahi.sh restart"} : Strings{});
    }
}

TEST(AfpTimeMachine, GetAndDel)
{
    harness::InstallRcScript("S99avahi.sh", 0);
    char buf[8];
    harness::WriteFile(kInfo, "time_machine_share=\"Backup-Share\"\n");
    // "Backup-Share" does not fit in 8 bytes: 7 characters and the terminator are kept, and the
    // result is still 1.
    EXPECT_EQ(KESTAfpTimeMachineGet(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "Backup-");
    EXPECT_EQ(KESTAfpTimeMachineGet(nullptr, 8), -1);
    EXPECT_EQ(KESTAfpTimeMachineGet(buf, 0), -1);

    // The key in upper case: both keys cleared, avahi restarted.
    harness::WriteFile(kInfo, "time_machine_share=\"BACKUP\"\ntime_machine_share_map=\"BACKUP\"\n");
    EXPECT_EQ(KESTAfpTimeMachineDel("Backup"), 0);
    EXPECT_EQ(harness::ReadFile(kInfo), "time_machine_share=\"\"\ntime_machine_share_map=\"\"\n");
    EXPECT_EQ(harness::RcCalls(), Strings{"S99avahi.sh restart"});
    // The keys are still in the file, but an empty value counts as no setting.
    EXPECT_EQ(KESTAfpTimeMachineGet(buf, sizeof buf), 0);

    // Another share, or no setting: nothing written, nothing restarted.
    unlink("/run/harness/rc_calls.log");
    for (const char *file : {"time_machine_share=\"TM\"\n", "x=1\n"}) {
        harness::WriteFile(kInfo, file);
        // Taken after the test's own write, so a difference below would mean that the call rewrote
        // the file, even with equal text.
        ino_t ino = Inode(kInfo);
        EXPECT_EQ(KESTAfpTimeMachineDel("Backup"), 0);
        EXPECT_EQ(harness::ReadFile(kInfo), file);
        EXPECT_EQ(Inode(kInfo), ino);
    }
    EXPECT_TRUE(harness::RcCalls().empty());
    EXPECT_EQ(KESTAfpTimeMachineDel(nullptr), -1);

    // A restart that cannot be asked for (the service lock held) fails.
    harness::WriteFile(kInfo, "time_machine_share=\"TM\"\n");
    // "tm" matches the stored "TM", so the call gets as far as the restart, where the held lock
    // stops it.
    lock_child::Holder holder(0x01000006);
    EXPECT_EQ(KESTAfpTimeMachineDel("tm"), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to KLIBCINFOSetKeyValue 'time_machine_share', errno=0x"));
}
