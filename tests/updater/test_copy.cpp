#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "harness.h"
#include "kest/updt.h"
#include "kest/updt_copy.h"
#include "update_fixture.h"

using updtest::Archive;
using updtest::BuildArchive;
using updtest::kUpdateDir;

namespace {

const std::string kDir = kUpdateDir;

UPDTPATCHVER Patch(long long extractKB, long long packageKB)
{
    UPDTPATCHVER v = {};
    v.extractsize = extractKB;
    v.packageextractsize = packageKB;
    return v;
}

ino_t Inode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string Progress()
{
    return harness::ReadFile(UPDT_PROGRESS_FILE);
}

}  // namespace

TEST(StageArchive, DecompressedTarMatchesAndProgressEndsAt70)
{
    updtest::UseUpdateDir();
    long long extract = BuildArchive(kDir);
    // An earlier run's archives must not survive beside this one.
    harness::WriteFile("/volume1/KestUpgrade.tar.gz", "stale");
    UPDTPATCHVER patch = Patch(extract, 0);
    EXPECT_EQ(UPDTStageSystemArchive(&patch, 1), 0);
    EXPECT_EQ(UPDTMovePackages(), 0);
    EXPECT_EQ(harness::ReadFile("/volume1/KestUpgrade.tar"), harness::ReadFile(updtest::kTreeTar));
    EXPECT_FALSE(harness::Exists("/volume1/KestUpgrade.tar.gz"));
    EXPECT_EQ(Progress(), "C:70:      ");
    EXPECT_TRUE(harness::SyslogContains("Decompress hda1.tgz to KestUpgrade.tar"));
    // No group install: nothing unpacked.
    EXPECT_FALSE(harness::Exists("/volume1/sbin/lvm"));
}

TEST(StageArchive, NoSizesMovesTheArchiveKeepingItsInode)
{
    updtest::UseUpdateDir();
    BuildArchive(kDir);
    const std::string tgz = harness::ReadFile(kDir + "/hda1.tgz");
    const ino_t inode = Inode(kDir + "/hda1.tgz");
    harness::WriteFile("/volume1/KestUpgrade.tar", "stale");
    UPDTPATCHVER patch = Patch(0, 0);
    EXPECT_EQ(UPDTStageSystemArchive(&patch, 0), 0);
    EXPECT_TRUE(harness::SyslogContains("Bad parameters 0"));
    EXPECT_TRUE(harness::SyslogContains("Move hda1.tgz to KestUpgrade.tar.gz"));
    EXPECT_EQ(harness::ReadFile("/volume1/KestUpgrade.tar.gz"), tgz);
    EXPECT_EQ(Inode("/volume1/KestUpgrade.tar.gz"), inode);
    EXPECT_FALSE(harness::Exists(kDir + "/hda1.tgz"));
    EXPECT_FALSE(harness::Exists("/volume1/KestUpgrade.tar"));
}

TEST(StageArchive, GroupInstallUnpacksItsTools)
{
    harness::WriteFile("/tmp/lock.grinst", "");
    struct Case {
        Archive variant;
        int result;
        bool module;
    };
    const Case cases[] = {
        {Archive::kFull, 0, true},
        // The module is optional; lvm is not.
        {Archive::kNoModule, 0, false},
        {Archive::kNoLvm, UPDT_ERR_MOVE_HDA1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.variant));
        ASSERT_EQ(std::system("rm -rf /volume1 && mkdir -p /volume1"), 0);
        updtest::UseUpdateDir();
        long long extract = BuildArchive(kDir, c.variant);
        UPDTPATCHVER patch = Patch(extract, 0);
        EXPECT_EQ(UPDTStageSystemArchive(&patch, 1), c.result);
        const bool ok = c.result == 0;
        EXPECT_EQ(harness::Exists("/volume1/sbin/lvm"), ok);
        EXPECT_EQ(harness::Exists("/volume1/lib/modules/dm-mod.ko"), c.module);
        EXPECT_EQ(harness::Exists("/volume1/KestUpgrade.tar"), ok);
    }
    EXPECT_TRUE(harness::SyslogContains("Get tools for group install"));
    EXPECT_TRUE(harness::SyslogContains(
        "UPDTExecute(/bin/tar -xf /volume1/KestUpgrade.tar -C /volume1 sbin/lvm usr/kest/bin/spacetool) fail."));
    EXPECT_TRUE(harness::SyslogContains("Fail to move/extract hda1 and packages!!"));
}

TEST(StageArchive, FailedDecompressionLeavesNothingOfThisRun)
{
    struct Case {
        const char *what;
        bool half;
        const char *fakeXz;  // script of a fake xz, or nullptr for the real one
    };
    const Case cases[] = {
        {"truncated archive", true, nullptr},
        {"xz killed", false, "head -c 20000 /dev/zero; kill -9 $$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(std::system("rm -rf /volume1 && mkdir -p /volume1"), 0);
        updtest::UseUpdateDir();
        long long extract = BuildArchive(kDir, c.half ? Archive::kHalf : Archive::kFull);
        if (c.fakeXz != nullptr)
            harness::InstallFake("/usr/bin/xz", {0, "", "", c.fakeXz});
        harness::WriteFile("/volume1/KestUpgradePackages/old/file", "earlier run");
        harness::WriteFile(kDir + "/packages/new/file", "this run");
        UPDTPATCHVER patch = Patch(extract, 0);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(UPDTStageSystemArchive(&patch, 1), UPDT_ERR_MOVE_HDA1);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
        EXPECT_FALSE(harness::Exists("/volume1/KestUpgrade.tar"));
        EXPECT_FALSE(harness::Exists("/volume1/KestUpgradePackages"));
    }
}

TEST(StageArchive, ProgressStaysWithin70AndIgnoredSigchldIsKept)
{
    updtest::UseUpdateDir();
    BuildArchive(kDir);
    // 10 KB written, then a pause past one polling round, against an
    // extract size of 1 KB: 1000 percent, shown as 70.
    harness::InstallFake("/usr/bin/xz", {0, "", "", "head -c 10240 /dev/zero; sleep 1.3"});
    signal(SIGCHLD, SIG_IGN);
    std::atomic<bool> done = false;
    std::atomic<int> highest = 0;
    std::thread watcher([&] {
        while (!done) {
            std::string text = Progress();
            if (text.size() > 2 && text[0] == 'C')
                highest = std::max(highest.load(), std::atoi(text.c_str() + 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    UPDTPATCHVER patch = Patch(1, 0);
    EXPECT_EQ(UPDTStageSystemArchive(&patch, 1), 0);
    done = true;
    watcher.join();
    EXPECT_EQ(highest.load(), 70);
    EXPECT_EQ(harness::ReadFile("/volume1/KestUpgrade.tar"), std::string(10240, '\0'));
    struct sigaction sa = {};
    sigaction(SIGCHLD, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);

    // -x with no extract size: no percentage to compute, still staged.
    patch = Patch(0, 0);
    EXPECT_EQ(UPDTStageSystemArchive(&patch, 1), 0);
    EXPECT_EQ(Progress(), "C:0:       ");
}

TEST(MovePackages, ReplacesAnEarlierRunsFolderAndOnlyLogsFailures)
{
    updtest::UseUpdateDir();
    harness::WriteFile(kDir + "/packages/pkg1.spk", "one");
    harness::WriteFile("/volume1/KestUpgradePackages/old.spk", "old");
    EXPECT_EQ(UPDTMovePackages(), 0);
    EXPECT_EQ(Progress(), "C:70:      ");
    EXPECT_EQ(harness::ReadFile("/volume1/KestUpgradePackages/pkg1.spk"), "one");
    EXPECT_FALSE(harness::Exists("/volume1/KestUpgradePackages/old.spk"));
    EXPECT_FALSE(harness::Exists("/volume1/KestUpgradePackages/packages"));
    EXPECT_FALSE(harness::Exists(kDir + "/packages"));

    // No packages: only the progress.
    ASSERT_EQ(std::system("rm -f " UPDT_PROGRESS_FILE), 0);
    EXPECT_EQ(UPDTMovePackages(), 0);
    EXPECT_EQ(Progress(), "C:70:      ");

    // A move that fails is logged; the phase still succeeds.
    harness::WriteFile(kDir + "/packages/pkg2.spk", "two");
    harness::InstallFake("/bin/mv", {1, "", "", ""});
    EXPECT_EQ(UPDTMovePackages(), -1);
    EXPECT_TRUE(harness::SyslogContains("mv packages to /volume1/KestUpgradePackages fail."));
}

TEST(ExecuteArgv, StatusAndLogWithoutAShell)
{
    const char *const ok[] = {"/bin/sh", "-c", "exit 0", nullptr};
    EXPECT_EQ(UPDTExecuteArgv(ok), 0);
    const char *const three[] = {"/bin/sh", "-c", "exit 3", nullptr};
    EXPECT_EQ(UPDTExecuteArgv(three), -1);
    EXPECT_TRUE(harness::SyslogContains("UPDTExecute(") &&
                harness::SyslogContains("failed to execute cmd=[/bin/sh -c exit 3], ret = 3"));
    // Words stay words: nothing in them reaches a shell.
    harness::InstallFake("/usr/local/bin/kest_words");
    const char *const words[] = {"/usr/local/bin/kest_words", "a;touch /tmp/x", "$(id)", nullptr};
    EXPECT_EQ(UPDTExecuteArgv(words), 0);
    EXPECT_EQ(harness::FakeCalls("/usr/local/bin/kest_words"),
              (std::vector<std::vector<std::string>>{{"a;touch /tmp/x", "$(id)"}}));
    EXPECT_FALSE(harness::Exists("/tmp/x"));
    const char *const missing[] = {"/nonexistent/prog", nullptr};
    EXPECT_EQ(UPDTExecuteArgv(missing), -1);
    EXPECT_EQ(UPDTExecuteArgv(nullptr), -1);

    harness::InstallFake("/bin/umount", {3, "", "", ""});
    EXPECT_EQ(UPDTUmount("/tmpRoot"), 3);
    EXPECT_EQ(harness::FakeCalls("/bin/umount"), (std::vector<std::vector<std::string>>{{"-f", "/tmpRoot"}}));
}
