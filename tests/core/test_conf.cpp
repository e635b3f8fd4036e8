/*
 * Checks the calls that set and read key=value settings, using real files on disk. Each test
 * writes the settings file it needs and then compares results, error codes or file contents, so
 * the file is the state that setter and readers share. The setter tests also try or hold lock 2054
 * outside the call, to show that a write waits for it, nests inside it and gives it back. The
 * remaining tests run tables of file contents through the readers.
 */
#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "lock_child.h"

namespace {

std::string Get(const char *file, const char *key)
{
    char buf[256] = {};
    return KLIBCFileGetKeyValue(file, key, buf, sizeof buf, 0) > 0 ? buf : "<none>";
}

} // namespace

TEST(InfoSetKeyValue, WritesQuotedValueUnderTheLock)
{
    // Mode 0640 and group 4 are set here so that the check below can show that the rewrite carries
    // them over.
    harness::WriteFile(SZF_KEST_INFO, "# settings\nhostname=nas\ncodepage=\"enu\"\n", 0640, 0, 4);
    ASSERT_EQ(KLIBCINFOSetKeyValue("workgroup", "my group"), 0);
    ASSERT_EQ(KLIBCINFOSetKeyValue("hostname", "nas2"), 0);
    ASSERT_EQ(KLIBCINFOSetKeyValue("empty", ""), 0);
    // An existing key is replaced on its own line and gains quotes, new keys go to the end in call
    // order, and the comment and codepage lines stay as they were.
    EXPECT_EQ(harness::ReadFile(SZF_KEST_INFO),
              "# settings\nhostname=\"nas2\"\ncodepage=\"enu\"\nworkgroup=\"my group\"\nempty=\"\"\n");
    EXPECT_EQ(Get(SZF_KEST_INFO, "workgroup"), "my group");
    EXPECT_EQ(Get(SZF_KEST_INFO, "hostname"), "nas2");
    struct stat st;
    ASSERT_EQ(stat(SZF_KEST_INFO, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, 4u);
    // The lock is not left held.
    EXPECT_EQ(lock_child::Try(2054, 0).rc, 0);
}

TEST(InfoSetKeyValue, RefusedWritesLeaveTheFileAlone)
{
    const std::string before = "hostname=\"nas\"\n";
    harness::WriteFile(SZF_KEST_INFO, before);
    struct Case {
        const char *key;
        const char *value;
        unsigned code;
    } cases[] = {
        {nullptr, "x", ERR_BAD_PARAMETERS},
        {"k", nullptr, ERR_BAD_PARAMETERS},
        {"k", "x\nadmin_password=\"\"", ERR_BAD_PARAMETERS}, // no second line smuggled in
        {"k", "x\r", ERR_BAD_PARAMETERS},
        {"k\nk2", "x", ERR_BAD_PARAMETERS},
    };
    for (const auto &c : cases) {
        // The cases expect the same code, so it is cleared first; otherwise a code left by the
        // previous case would pass.
        KLIBCErrSetCode(0);
        EXPECT_EQ(KLIBCINFOSetKeyValue(c.key, c.value), -1);
        EXPECT_EQ(KLIBCErrGet(), c.code);
        EXPECT_EQ(harness::ReadFile(SZF_KEST_INFO), before);
    }
    EXPECT_TRUE(harness::SyslogContains("conf_info_set_key_value:"));

    // The lock cannot be had (another user's lock folder that cannot be moved
    // aside, being a mount point): nothing is written.
    ASSERT_EQ(mkdir("/tmp/lock", 0755), 0);
    ASSERT_EQ(mount("none", "/tmp/lock", "tmpfs", 0, "uid=1000,mode=0755"), 0);
    EXPECT_EQ(KLIBCINFOSetKeyValue("hostname", "other"), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_LOCK_DIR));
    EXPECT_EQ(harness::ReadFile(SZF_KEST_INFO), before);
    ASSERT_EQ(umount("/tmp/lock"), 0);

    // The rewrite fails: the lock is given back all the same.
    ASSERT_EQ(system("rm -f " SZF_KEST_INFO " && mkdir " SZF_KEST_INFO), 0);
    EXPECT_EQ(KLIBCINFOSetKeyValue("hostname", "other"), -1);
    EXPECT_EQ(lock_child::Try(2054, 0).rc, 0);
}

TEST(InfoSetKeyValue, WaitsForAnotherWriter)
{
    harness::WriteFile(SZF_KEST_INFO, "a=\"1\"\n");
    lock_child::Holder holder(2054, 300);
    ASSERT_TRUE(holder.ok());
    // The clock starts once the holder has the lock for 300 ms, so a call that really waits takes
    // about 0.3 s; the bounds leave slack for the time already gone and for scheduling.
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(KLIBCINFOSetKeyValue("a", "2"), 0);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(secs, 0.25);
    EXPECT_LT(secs, 1.5);
    EXPECT_EQ(Get(SZF_KEST_INFO, "a"), "2");
}

// Eight processes each add 1 to a counter 200 times under the kestinfo lock; a
// single lost update shows as a final value below 1600.
TEST(InfoSetKeyValue, EightProcessCounterStress)
{
    harness::WriteFile(SZF_KEST_INFO, "counter=\"0\"\nother=\"kept\"\n");
    constexpr int kProcs = 8, kRounds = 200;
    pid_t pids[kProcs];
    for (int p = 0; p < kProcs; ++p) {
        pids[p] = fork();
        if (pids[p] == 0) {
            // A forked child inherits the parent's open descriptors, so it lets go of inherited
            // lock files before taking locks of its own.
            KLIBCFileLockCloseAll();
            int failures = 0;
            for (int i = 0; i < kRounds; ++i) {
                // The lock must cover the read as well as the write: if two processes both read
                // 41, both would write 42 and one step would be lost.
                if (KLIBCFileLock(2054, 100) != 0) { // the last in line waits for all others
                    ++failures;
                    continue;
                }
                char buf[32] = {};
                // A failed read counts as -100000, which pushes the total far below 1600 instead
                // of quietly restarting near 0.
                int n = KLIBCFileGetKeyValue(SZF_KEST_INFO, "counter", buf, sizeof buf, 0) > 0 ? atoi(buf) : -100000;
                // The writer takes the same lock again, nested inside this hold.
                if (KLIBCINFOSetKeyValue("counter", std::to_string(n + 1).c_str()) != 0) {
                    ++failures;
                }
                if (KLIBCFileUnlock(2048) != 0) {
                    ++failures;
                }
            }
            // An exit status keeps only 8 bits, so 256 failures would read as 0 without the cap.
            // _exit also leaves without running the parent's exit handlers in the child.
            _exit(failures > 255 ? 255 : failures);
        }
        ASSERT_GT(pids[p], 0);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(Get(SZF_KEST_INFO, "counter"), "1600");
    EXPECT_EQ(Get(SZF_KEST_INFO, "other"), "kept");
}

TEST(ConfDefaults, CapabilitiesAndDiskSlots)
{
    harness::WriteFile(SZF_DEF_KESTINFO,
                       "supportNFS=\"yes\"\n"
                       "sdcopy=YES\n"
                       "usbcopy=\"Yes\"\n"
                       "netbkp=\"no\"\n"
                       "support_s2s=\"yess\"\n"
                       "supportiscsi=\"yes \"\n"
                       "quoted=\"\"yes\"\"\n"
                       "blank=\n"
                       "maxdisks=\"12\"\n");
    // The whole value must be yes in any letter case, with or without one pair of quotes: "yess",
    // a trailing space and doubled quotes give 0. Key names are case-sensitive, so SUPPORTNFS is
    // not found.
    struct Case {
        const char *key;
        int want;
    } cases[] = {
        {"supportNFS", 1}, {"sdcopy", 1},       {"usbcopy", 1}, {"netbkp", 0},
        {"support_s2s", 0}, {"supportiscsi", 0}, {"quoted", 0},  {"blank", 0},
        {"absent", 0},      {"SUPPORTNFS", 0},   {nullptr, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(KLIBCConfIsSupport(c.key), c.want) << (c.key ? c.key : "NULL");
    }
    EXPECT_EQ(KLIBCConfMaxDisksGet(), 12);

    // Leading digits count, so "8 bays" gives 8; no digits, a negative number, or one too large
    // for an int gives 0, the same answer as for a missing key.
    struct Disks {
        const char *line;
        int want;
    } disks[] = {
        {"maxdisks=4\n", 4}, {"maxdisks=\"8 bays\"\n", 8}, {"maxdisks=abc\n", 0},
        {"maxdisks=-2\n", 0}, {"maxdisks=99999999999\n", 0}, {"maxdisks=\n", 0}, {"other=1\n", 0},
    };
    for (const auto &d : disks) {
        harness::WriteFile(SZF_DEF_KESTINFO, d.line);
        EXPECT_EQ(KLIBCConfMaxDisksGet(), d.want) << d.line;
    }
    EXPECT_TRUE(harness::SyslogContains(
        "Failed to KLIBCFileGetKeyValue(/etc.defaults/kestinfo.conf,maxdisks)"));
    unlink(SZF_DEF_KESTINFO);
    EXPECT_EQ(KLIBCConfMaxDisksGet(), 0);
    EXPECT_EQ(KLIBCConfIsSupport("supportNFS"), 0);
}

TEST(ConfDefaults, SupportRaid)
{
    // Only the first three letters decide here, unlike KLIBCConfIsSupport, which turns down
    // "yess".
    struct Case {
        const char *content;
        int want;
    } cases[] = {
        {"supportraid=\"yes\"\n", 1},
        {"supportraid=YES\n", 1},
        {"supportraid=\"yes, with spares\"\n", 1}, // the value starts with yes
        {"supportraid=\"no\"\n", 0},
        {"supportraid=\"ye\"\n", 0},
        {"supportraid=\n", 0},
        {"other=yes\n", 0},
    };
    for (const auto &c : cases) {
        harness::WriteFile(SZF_DEF_KESTINFO, c.content);
        EXPECT_EQ(KLIBCConfSupportRaid(), c.want) << c.content;
    }
    harness::WriteFile(SZF_DEF_KESTINFO, "supportraid=yes" + std::string(5000, 'x') + "\n");
    EXPECT_EQ(KLIBCConfSupportRaid(), 1);
    unlink(SZF_DEF_KESTINFO);
    EXPECT_EQ(KLIBCConfSupportRaid(), 0);
}

TEST(ConfCodePage, LanguageCodeToConverter)
{
    harness::WriteFile(SZF_KEST_INFO, "codepage=\"enu\"\ncodepage_mediaservice=\"ENU\"\n");
    int id = -7;
    ASSERT_EQ(KLIBCConfCodePageGet(1, &id), 0);
    const int win = id;
    EXPECT_GE(win, 0);
    ASSERT_EQ(KLIBCConfCodePageGet(3, &id), 0);
    EXPECT_EQ(id, win + 17); // the Mac converter matching the Windows one
    // Selector 4 reads codepage_mediaservice, and ENU there gives the same converter as enu, so
    // letter case does not matter.
    ASSERT_EQ(KLIBCConfCodePageGet(4, &id), 0);
    EXPECT_EQ(id, win);

    struct Case {
        const char *content;
        int selector;
        unsigned code;
    } cases[] = {
        {"codepage=\"xyz\"\n", 1, ERR_NOT_FOUND},          // not in the table
        {"other=1\n", 1, ERR_NOT_FOUND},                   // not set
        {"codepage=\"abcdefgh\"\n", 1, ERR_BUFFER_TOO_SMALL},
        {"codepage=\"enu\"\n", 4, ERR_NOT_FOUND},          // the media key is not set
        {"codepage=\"enu\"\n", 9, ERR_BAD_PARAMETERS},
    };
    for (const auto &c : cases) {
        harness::WriteFile(SZF_KEST_INFO, c.content);
        // Both are preset so that a failure proves two things: the output stays at -7 and the
        // error code comes from this call.
        id = -7;
        KLIBCErrSetCode(0);
        EXPECT_EQ(KLIBCConfCodePageGet(c.selector, &id), -1) << c.content;
        EXPECT_EQ(id, -7);
        EXPECT_EQ(KLIBCErrGet(), c.code) << c.content;
    }
    EXPECT_EQ(KLIBCConfCodePageGet(1, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BAD_PARAMETERS));
}
