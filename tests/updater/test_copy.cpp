/*
 * Drives the copy phase of an update against real files and checks what it leaves behind.
 * UPDTStageSystemArchive turns hda1.tgz from the update directory into one staged form on
 * /volume1, a decompressed KestUpgrade.tar or a moved KestUpgrade.tar.gz, UPDTMovePackages brings
 * the packages over, UPDTKeepMigrationImages saves the boot images, and UPDTCopyPhase is tested as
 * the chain of them. A test lays out the inputs, replaces system tools with fakes where a failure
 * or a hang is wanted, then compares return codes, files, syslog and the progress file. The steps
 * inside a test build on each other's leftovers, so their order matters.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>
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

// Both sizes are in KB, and the other fields stay zero.
UPDTPATCHVER Patch(long long extractKB, long long packageKB)
{
    UPDTPATCHVER v = {};
    v.extractsize = extractKB;
    v.packageextractsize = packageKB;
    return v;
}

// Follows symbolic links and gives 0 when stat fails, so two missing paths would compare equal:
// pair it with a check that the file is there.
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
    // The size BuildArchive returned is what the decompression is measured against; with no
    // package size, the archive alone decides the room needed.
    UPDTPATCHVER patch = Patch(extract, 0);
    EXPECT_EQ(UPDTStageSystemArchive(&patch, 1), 0);
    EXPECT_EQ(UPDTMovePackages(), 0);
    EXPECT_EQ(harness::ReadFile("/volume1/KestUpgrade.tar"), harness::ReadFile(updtest::kTreeTar));
    EXPECT_FALSE(harness::Exists("/volume1/KestUpgrade.tar.gz"));
    // The trailing blanks are part of the text, so the comparison covers the whole file and not
    // just the number.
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
    // Taken before staging, because the source is gone afterwards. An equal inode at the target
    // shows a rename inside the volume; a copy followed by a delete would give a new one.
    const ino_t inode = Inode(kDir + "/hda1.tgz");
    // The mirror of the stale .tar.gz in the test before: whichever form is staged, the other one
    // must not remain from an earlier run.
    harness::WriteFile("/volume1/KestUpgrade.tar", "stale");
    UPDTPATCHVER patch = Patch(0, 0);
    EXPECT_EQ(UPDTStageSystemArchive(&patch, 0), 0);
    // Sizes of 0 are logged as bad, yet they are no error: the archive is moved as it is and the
    // call returns 0.
    EXPECT_TRUE(harness::SyslogContains("Bad parameters 0"));
    EXPECT_TRUE(harness::SyslogContains("Move hda1.tgz to KestUpgrade.tar.gz"));
    EXPECT_EQ(harness::ReadFile("/volume1/KestUpgrade.tar.gz"), tgz);
    EXPECT_EQ(Inode("/volume1/KestUpgrade.tar.gz"), inode);
    EXPECT_FALSE(harness::Exists(kDir + "/hda1.tgz"));
    EXPECT_FALSE(harness::Exists("/volume1/KestUpgrade.tar"));
}

TEST(StageArchive, GroupInstallUnpacksItsTools)
{
    // One row per state of the marker, the volume and the archive. The three flags are separate
    // because a failing run can leave some tools in place.
    struct Case {
        const char *what;
        Archive variant;
        const char *marker;  // sh making /tmp/lock.grinst
        const char *plant;   // sh run on the fresh volume
        int result;
        bool lvm, spacetool, module;  // on the volume afterwards
    };
    const char *const mark = "touch /tmp/lock.grinst";
    // The rows show the order of placing: lvm, then spacetool, then the module. With usr a link,
    // lvm is already there when spacetool is refused, hence true, false, false; with sbin a link
    // the first tool is refused and nothing follows. A marker that does not count gives result 0
    // with no tools, as on a normal install.
    const Case cases[] = {
        {"full", Archive::kFull, mark, "", 0, true, true, true},
        // Anyone may write /tmp: only root's own regular file is a marker.
        {"marker of a user", Archive::kFull, "touch /tmp/lock.grinst && chown 1000 /tmp/lock.grinst", "", 0, false,
         false, false},
        {"marker a link", Archive::kFull, "ln -s /etc/passwd /tmp/lock.grinst", "", 0, false, false, false},
        // A user's links on the volume never lead root's writes elsewhere.
        {"usr a link to /etc", Archive::kFull, mark, "ln -s /etc /volume1/usr", UPDT_ERR_MOVE_HDA1, true, false,
         false},
        {"sbin a link to /etc", Archive::kFull, mark, "ln -s /etc /volume1/sbin", UPDT_ERR_MOVE_HDA1, false,
         false, false},
        // The module is optional; lvm is not.
        {"no module", Archive::kNoModule, mark, "", 0, true, true, false},
        {"no lvm", Archive::kNoLvm, mark, "", UPDT_ERR_MOVE_HDA1, false, false, false},
    };
    // A variant no row uses, so the first pass is sure to build. The five kFull rows then share
    // one archive, and kNoModule and kNoLvm bring one each: three builds for seven rows.
    Archive built = Archive::kHalf;
    long long extract = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Has to come before the marker and the plant, since it clears those of the previous row.
        // rm removes a planted link itself and not what it points to, so the two folders under
        // /etc, where a write through such a link would land, are cleared by name.
        ASSERT_EQ(std::system("mkdir -p /volume1 && cd /volume1 && rm -rf sbin usr lib /tmp/lock.grinst /etc/kest/bin /etc/lvm"), 0);
        ASSERT_EQ(std::system(c.marker), 0);
        ASSERT_EQ(std::system(c.plant), 0);
        updtest::UseUpdateDir();
        // One archive per variant (decompressing leaves it in place).
        if (c.variant != built)
            extract = BuildArchive(kDir, built = c.variant);
        UPDTPATCHVER patch = Patch(extract, 0);
        EXPECT_EQ(UPDTStageSystemArchive(&patch, 1), c.result);
        EXPECT_EQ(harness::Exists("/volume1/sbin/lvm"), c.lvm);
        EXPECT_EQ(harness::Exists("/volume1/usr/kest/bin/spacetool"), c.spacetool);
        EXPECT_EQ(harness::Exists("/volume1/lib/modules/dm-mod.ko"), c.module);
        // The staged tar is not cleared between rows, so a failing row that follows a good one
        // also proves that the old tar is removed. A failure while placing the tools withdraws the
        // archive too, even though it decompressed well.
        EXPECT_EQ(harness::Exists("/volume1/KestUpgrade.tar"), c.result == 0);
        // Where the tools would end up if the planted links were followed: usr/kest/bin/spacetool
        // through usr, and sbin/lvm through sbin.
        EXPECT_FALSE(harness::Exists("/etc/kest/bin/spacetool"));
        EXPECT_FALSE(harness::Exists("/etc/lvm"));
        // The unpacking folder goes in every case.
        EXPECT_NE(std::system("ls -d /volume1/.grinst.* 2>/dev/null"), 0);
    }
    EXPECT_TRUE(harness::SyslogContains("Get tools for group install"));
    // The logs are checked once for all rows together. This line comes from a row whose archive
    // lacks lvm: tar fails when a member named on its command line is not in the archive. The
    // optional module is not among the names here, so its absence cannot fail this command.
    EXPECT_TRUE(harness::SyslogContains(
        "UPDTExecute(/bin/tar -xf /volume1/KestUpgrade.tar -C /volume1 sbin/lvm usr/kest/bin/spacetool) fail."));
    EXPECT_TRUE(harness::SyslogContains("fail to place usr/kest/bin/spacetool on /volume1"));
    EXPECT_TRUE(harness::SyslogContains("Fail to move/extract hda1 and packages!!"));
}

TEST(StageArchive, FailedDecompressionLeavesNothingOfThisRun)
{
    struct Case {
        const char *what;
        bool half;
        const char *fakeXz;  // script of a fake xz, or nullptr for the real one
    };
    // The first row ends with an error from the real xz, the second with a signal after 20000
    // bytes were written, so there is a partial tar to remove and no exit status to read. The real
    // xz must come first: the loop does not take the fake out again.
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
        // The death of the tool has to be noticed when it happens; a run that waited for output
        // from a dead xz would go past this limit.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
        EXPECT_FALSE(harness::Exists("/volume1/KestUpgrade.tar"));
        // The folder held an earlier run's packages. They must go with the failed archive, or a
        // later step could pair them with an update they do not belong to.
        EXPECT_FALSE(harness::Exists("/volume1/KestUpgradePackages"));
    }
}

TEST(StageArchive, OnlyARegularArchiveIsReadAndNeverWithoutEnd)
{
    // Not a regular file: refused at once, moved or decompressed, whatever
    // VERSION says; nothing staged.
    struct Case {
        const char *what;
        const char *make;  // sh making hda1.tgz in the update directory
    };
    // Opening a FIFO for reading blocks until a writer comes, and on Linux the device 1, 5 is
    // /dev/zero, which has no end. The link leads to an intact archive, so its refusal is about
    // the kind of file and not about the content.
    const Case cases[] = {
        {"a FIFO", "mkfifo hda1.tgz"},
        {"a link to a good archive", "ln -s /tmp/arch/hda1.tgz hda1.tgz"},
        {"a character device", "mknod hda1.tgz c 1 5"},
        {"a folder", "mkdir hda1.tgz"},
    };
    // Built outside /volume1, which each pass wipes, so the link keeps a valid target and the size
    // given to the call is a true one.
    const long long extract = BuildArchive("/tmp/arch");
    for (const Case &c : cases) {
        for (int decompress : {1, 0}) {
            SCOPED_TRACE(std::string(c.what) + (decompress ? ", decompressed" : ", moved"));
            ASSERT_EQ(std::system(("rm -rf /volume1 && mkdir -p '" + kDir + "' && cd '" + kDir + "' && " + c.make)
                                      .c_str()),
                      0);
            updtest::UseUpdateDir();
            UPDTPATCHVER patch = Patch(extract, 0);
            auto t0 = std::chrono::steady_clock::now();
            EXPECT_EQ(UPDTStageSystemArchive(&patch, decompress), UPDT_ERR_MOVE_HDA1);
            // 5 s is below the shortest decompression deadline of 10 s, so a refusal that came
            // merely from running into the deadline would fail here.
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
            EXPECT_FALSE(harness::Exists("/volume1/KestUpgrade.tar"));
            EXPECT_FALSE(harness::Exists("/volume1/KestUpgrade.tar.gz"));
        }
    }
    EXPECT_TRUE(harness::SyslogContains("/volume1/upd@te/hda1.tgz is not a regular file"));
}

TEST(StageArchive, DecompressionPastItsDeadlineIsStopped)
{
    updtest::UseUpdateDir();
    // A small archive and extract size: the shortest deadline, 10 s. The tool
    // writes a little, then hangs in a child of its own.
    harness::WriteFile(kDir + "/hda1.tgz", "xz");
    harness::InstallFake("/usr/bin/xz", {0, "", "", "head -c 4096 /dev/zero; sleep 1000"});
    UPDTPATCHVER patch = Patch(1, 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(UPDTStageSystemArchive(&patch, 1), UPDT_ERR_MOVE_HDA1);
    auto took = std::chrono::steady_clock::now() - t0;
    // The lower bound shows that the tool was given its time and not stopped early; one second of
    // slack covers timing differences.
    EXPECT_GE(took, std::chrono::seconds(9));
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_TRUE(harness::SyslogContains("decompression of /volume1/upd@te/hda1.tgz not done within 10 s, stopped"));
    EXPECT_FALSE(harness::Exists("/volume1/KestUpgrade.tar"));
    // The tool's whole group went: no sleeper is left.
    EXPECT_NE(std::system("grep -qs '^sleep.1000' /proc/[0-9]*/cmdline"), 0);
}

TEST(StageArchive, ProgressStaysWithin70AndIgnoredSigchldIsKept)
{
    updtest::UseUpdateDir();
    BuildArchive(kDir);
    // 10 KB written, then a pause past one polling round, against an
    // extract size of 1 KB: 1000 percent, shown as 70.
    harness::InstallFake("/usr/bin/xz", {0, "", "", "head -c 10240 /dev/zero; sleep 1.3"});
    // With SIGCHLD ignored the kernel reaps children by itself and a wait for one fails with
    // ECHILD, so the exit status of xz would be lost. Staging must still learn that status and
    // leave the caller's setting as it was.
    signal(SIGCHLD, SIG_IGN);
    std::atomic<bool> done = false;
    std::atomic<int> highest = 0;
    std::thread watcher([&] {
        while (!done) {
            std::string text = Progress();
            // The file may be missing or half written at the moment it is read, so short texts are
            // skipped. For "C:70:" the number starts at offset 2 and atoi stops at the second
            // colon.
            if (text.size() > 2 && text[0] == 'C')
                highest = std::max(highest.load(), std::atoi(text.c_str() + 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    UPDTPATCHVER patch = Patch(1, 0);
    // EXPECT and not ASSERT: a return from here would destroy a thread that is still joinable,
    // which ends the whole process.
    EXPECT_EQ(UPDTStageSystemArchive(&patch, 1), 0);
    done = true;
    watcher.join();
    // Equality checks both sides: no value above 70 was seen, and the watcher did see the 70 while
    // it ran.
    EXPECT_EQ(highest.load(), 70);
    EXPECT_EQ(harness::ReadFile("/volume1/KestUpgrade.tar"), std::string(10240, '\0'));
    struct sigaction sa = {};
    sigaction(SIGCHLD, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);

    // -x with no extract size: no percentage to compute, still staged.
    patch = Patch(0, 0);
    EXPECT_EQ(UPDTStageSystemArchive(&patch, 1), 0);
    // The 70 seen in other tests is written by UPDTMovePackages, which is not called here, so the
    // 0 from staging remains.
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
    // mv puts a folder inside a target folder that already exists. A packages folder here would
    // mean the earlier run's folder was still there when the new one was moved.
    EXPECT_FALSE(harness::Exists("/volume1/KestUpgradePackages/packages"));
    EXPECT_FALSE(harness::Exists(kDir + "/packages"));

    // No packages: only the progress.
    ASSERT_EQ(std::system("rm -f " UPDT_PROGRESS_FILE), 0);
    // The progress file was removed just before, so the text read next was written by this call.
    EXPECT_EQ(UPDTMovePackages(), 0);
    EXPECT_EQ(Progress(), "C:70:      ");

    // A move that fails is logged; the phase still succeeds.
    harness::WriteFile(kDir + "/packages/pkg2.spk", "two");
    harness::InstallFake("/bin/mv", {1, "", "", ""});
    // The failure is reported to the caller as -1; it is UPDTCopyPhase that goes on regardless and
    // returns 0.
    EXPECT_EQ(UPDTMovePackages(), -1);
    EXPECT_TRUE(harness::SyslogContains("mv packages to /volume1/KestUpgradePackages fail."));
}

TEST(ExecuteArgv, StatusAndLogWithoutAShell)
{
    const char *const ok[] = {"/bin/sh", "-c", "exit 0", nullptr};
    EXPECT_EQ(UPDTExecuteArgv(ok), 0);
    const char *const three[] = {"/bin/sh", "-c", "exit 3", nullptr};
    // Any failing exit is folded into -1; the status itself, 3, appears in the log.
    EXPECT_EQ(UPDTExecuteArgv(three), -1);
    EXPECT_TRUE(harness::SyslogContains("UPDTExecute(") &&
                harness::SyslogContains("failed to execute cmd=[/bin/sh -c exit 3], ret = 3"));
    // Words stay words: nothing in them reaches a shell.
    harness::InstallFake("/usr/local/bin/kest_words");
    const char *const words[] = {"/usr/local/bin/kest_words", "a;touch /tmp/x", "$(id)", nullptr};
    EXPECT_EQ(UPDTExecuteArgv(words), 0);
    // One call with two words, exactly as passed. Had a shell seen them, the semicolon would have
    // split the first word and the second would have been replaced by the output of id.
    EXPECT_EQ(harness::FakeCalls("/usr/local/bin/kest_words"),
              (std::vector<std::vector<std::string>>{{"a;touch /tmp/x", "$(id)"}}));
    EXPECT_FALSE(harness::Exists("/tmp/x"));
    const char *const missing[] = {"/nonexistent/prog", nullptr};
    EXPECT_EQ(UPDTExecuteArgv(missing), -1);
    EXPECT_EQ(UPDTExecuteArgv(nullptr), -1);

    harness::InstallFake("/bin/umount", {3, "", "", ""});
    // Unlike UPDTExecuteArgv, this hands back the exit status of the tool unchanged.
    EXPECT_EQ(UPDTUmount("/tmpRoot"), 3);
    EXPECT_EQ(harness::FakeCalls("/bin/umount"), (std::vector<std::vector<std::string>>{{"-f", "/tmpRoot"}}));
}

// --- migration images ---------------------------------------------------------------

namespace {

const char *const kImages[] = {"zImage", "rd.bin", "updater", "VERSION"};

// The content holds the tag and the file name, so a set mixed from two runs or two images swapped
// with each other is noticed. PutImages(1000, "new ") makes a zImage of 4 + 6 + 1000 = 1010 bytes.
void PutImages(size_t bytes, const std::string &tag)
{
    for (const char *name : kImages)
        harness::WriteFile(kDir + "/" + name, tag + name + std::string(bytes, 'x'));
}

// One name per line, hidden entries included, and an empty string for a missing folder. The path
// goes to the shell unquoted, so it must be free of blanks and special characters.
std::string Listing(const std::string &dir)
{
    std::string out;
    FILE *fp = popen(("ls -A " + dir + " 2>/dev/null").c_str(), "r");
    char buf[256];
    while (fp && fgets(buf, sizeof buf, fp))
        out += buf;
    if (fp)
        pclose(fp);
    return out;
}

// A unit whose boot images are kept on its RAID system partition.
template <typename F>
int InChild(F body)
{
    // The body tells its outcome by number: 0 for success, otherwise a value of its own for the
    // check that failed, which the EXPECT_EQ in the parent prints.
    return updtest::InChild([&body] {
        harness::WriteFile("/etc.defaults/kestinfo.conf", "supportraid=\"yes\"\n");
        updtest::UseUpdateDir();
        return body();
    });
}

}  // namespace

TEST(MigrationImages, CopiedSwappedInAndOldSetKeptOnFailure)
{
    EXPECT_EQ(InChild([] {
                  harness::MountTmpfs("/dev/md0", UPDT_ROOT_MOUNT, 4096, false);
                  harness::WriteFile(UPDT_MIGRATION_DIR "/zImage", "old set");
                  PutImages(1000, "new ");
                  if (UPDTKeepMigrationImages() != 0)
                      return 1;
                  for (const char *name : kImages)
                      if (harness::ReadFile(std::string(UPDT_MIGRATION_DIR "/") + name) !=
                          harness::ReadFile(kDir + "/" + name))
                          return 2;
                  // Nothing left beside the set, and the mount is the test's.
                  if (Listing(UPDT_ROOT_MOUNT "/.kest") != "patch\n")
                      return 3;
                  // The partition was mounted before the call, so the call must leave it mounted.
                  if (harness::ReadFile("/proc/self/mounts").find(" /tmpRoot ") == std::string::npos)
                      return 4;

                  // An image missing: the complete earlier set stays.
                  PutImages(1000, "newer ");
                  unlink((kDir + "/updater").c_str());
                  if (UPDTKeepMigrationImages() != -1)
                      return 5;
                  // Three newer images were there to copy, but the set is replaced as a whole or
                  // not at all, so zImage must still be the one from the first call.
                  if (harness::ReadFile(UPDT_MIGRATION_DIR "/zImage") != "new zImage" + std::string(1000, 'x'))
                      return 6;
                  if (Listing(UPDT_ROOT_MOUNT "/.kest") != "patch\n")
                      return 7;
                  // An image that is a FIFO is never read (cp would wait for ever).
                  PutImages(1000, "newest ");
                  updtest::Run("rm " + kDir + "/rd.bin && mkfifo " + kDir + "/rd.bin");
                  if (UPDTKeepMigrationImages() != -1)
                      return 8;
                  if (harness::ReadFile(UPDT_MIGRATION_DIR "/zImage") != "new zImage" + std::string(1000, 'x'))
                      return 9;
                  return 0;
              }),
              0);
    EXPECT_TRUE(harness::SyslogContains("successfully backup image for System Migration in path (/tmpRoot/.kest/patch)."));
    EXPECT_TRUE(harness::SyslogContains("can't stat file /volume1/upd@te/updater"));
    EXPECT_TRUE(harness::SyslogContains("fail to back up image to /tmpRoot/.kest/patch"));
}

TEST(MigrationImages, NoRoomForBothSetsDropsTheOldOneFirst)
{
    EXPECT_EQ(InChild([] {
                  // 1024 KB of room against four images of 150 KB: one set takes about 600 KB and
                  // two would take 1200 KB, so the new set fits only once the old one is deleted.
                  harness::MountTmpfs("/dev/md0", UPDT_ROOT_MOUNT, 1024, false);
                  PutImages(150 * 1024, "old ");
                  updtest::Run("mkdir -p " UPDT_MIGRATION_DIR " && cp /volume1/upd@te/* " UPDT_MIGRATION_DIR "/");
                  PutImages(150 * 1024, "new ");
                  if (UPDTKeepMigrationImages() != 0)
                      return 1;
                  if (harness::ReadFile(UPDT_MIGRATION_DIR "/rd.bin") != harness::ReadFile(kDir + "/rd.bin"))
                      return 2;
                  return 0;
              }),
              0);
    EXPECT_TRUE(harness::SyslogContains("not enough space."));
}

TEST(MigrationImages, MountedHereIsUnmountedAfterwards)
{
    EXPECT_EQ(InChild([] {
                  // The real tools are copied aside first, because the fakes are about to take
                  // their paths and need them to do the work.
                  updtest::Run("mkdir -p /tmp/real && cp /bin/mount /bin/umount /tmp/real/");
                  // Mounts a tmpfs whatever the device is, so no real root partition is needed.
                  // The arguments expected are the device and the mount point, in that order.
                  harness::InstallFake("/bin/mount", {0, "", "", "/tmp/real/mount -t tmpfs \"$1\" \"$2\" || exit 32"});
                  // The call is umount -f /tmpRoot, so the mount point is the second argument.
                  harness::InstallFake("/bin/umount", {0, "", "", "/tmp/real/umount \"$2\""});
                  PutImages(10, "new ");
                  if (UPDTKeepMigrationImages() != 0)
                      return 1;
                  if (harness::FakeCalls("/bin/umount") != std::vector<std::vector<std::string>>{{"-f", "/tmpRoot"}})
                      return 2;
                  if (harness::ReadFile("/proc/self/mounts").find(" /tmpRoot ") != std::string::npos)
                      return 3;
                  // A mount that fails ends the step at once.
                  harness::InstallFake("/bin/mount", {32, "", "", ""});
                  // Installed again to start with an empty record of calls; the check that follows
                  // expects none, although the first part of the test made one.
                  harness::InstallFake("/bin/umount");
                  if (UPDTKeepMigrationImages() != -1 || !harness::FakeCalls("/bin/umount").empty())
                      return 4;
                  return 0;
              }),
              0);
    EXPECT_TRUE(harness::SyslogContains("fail to mount root partition at /tmpRoot"));
}

TEST(CopyPhase, FailedArchiveSkipsTheRestAndPackagesFollowAGoodOne)
{
    updtest::UseUpdateDir();
    long long extract = BuildArchive(kDir, Archive::kHalf);
    harness::WriteFile(kDir + "/packages/new/file", "this run");
    // Fails if it is called, and its record shows whether the migration step was reached at all:
    // no call after the bad archive, one after the good one.
    harness::InstallFake("/bin/mount", {32, "", "", ""});
    UPDTPATCHVER patch = Patch(extract, 0);
    EXPECT_EQ(UPDTCopyPhase(&patch, 1), UPDT_ERR_MOVE_HDA1);
    // Neither the packages nor the migration images were tried.
    EXPECT_TRUE(harness::Exists(kDir + "/packages/new/file"));
    EXPECT_TRUE(harness::FakeCalls("/bin/mount").empty());

    extract = BuildArchive(kDir);
    EXPECT_EQ(UPDTCopyPhase(&patch, 1), 0);
    EXPECT_EQ(harness::ReadFile("/volume1/KestUpgradePackages/new/file"), "this run");
    // A migration that cannot mount only logs.
    EXPECT_EQ(harness::FakeCalls("/bin/mount").size(), 1u);
    EXPECT_EQ(Progress(), "C:70:      ");
}

// Staged as it is for want of room, the archive is read whole first: a cut one
// is refused and stays where it was, a good one is moved.
TEST(StageArchive, ArchiveMovedForWantOfRoomIsTestedFirst)
{
    updtest::UseUpdateDir();
    BuildArchive(kDir, Archive::kHalf);
    const std::string cut = harness::ReadFile(kDir + "/hda1.tgz");
    UPDTPATCHVER patch = Patch(1LL << 40, 0);  // more than any volume: no room to decompress
    EXPECT_EQ(UPDTStageSystemArchive(&patch, 0), UPDT_ERR_MOVE_HDA1);
    EXPECT_TRUE(harness::SyslogContains("/volume1/upd@te/hda1.tgz fails its integrity test"));
    EXPECT_FALSE(harness::Exists("/volume1/KestUpgrade.tar.gz"));
    EXPECT_FALSE(harness::Exists("/volume1/KestUpgrade.tar"));
    // The archive is still in the update directory, byte for byte: the test comes before the move,
    // so a refusal changes nothing.
    EXPECT_EQ(harness::ReadFile(kDir + "/hda1.tgz"), cut);

    BuildArchive(kDir);
    const std::string good = harness::ReadFile(kDir + "/hda1.tgz");
    EXPECT_EQ(UPDTStageSystemArchive(&patch, 0), 0);
    EXPECT_EQ(harness::ReadFile("/volume1/KestUpgrade.tar.gz"), good);
}

TEST(StageArchive, ChoiceByTheTargetsFreeSpaceAndReadOnlyVolumes)
{
    // The need is extract + package + 10240 KB. In the first row that is (20480 - 10240 - 100) +
    // 100 + 10240 = 20480, which equals the free space and is enough. The second row has one KB
    // more, 20481, and falls back to moving the archive, still with result 0.
    const int F = 20480;  // KB of an empty tmpfs at /volume1
    struct Case {
        const char *what;
        long long extract, package;
        int force;
        bool readOnly;
        int result;
        const char *log;
    };
    // Adding two INT64_MAX sizes overflows, and that has to count as too little room rather than
    // as a small or negative need. The forced row skips the comparison, so even 2^40 KB is
    // decompressed.
    const Case cases[] = {
        {"room to spare", F - 10240 - 100, 100, 0, false, 0, "Decompress hda1.tgz to KestUpgrade.tar"},
        {"one KB short", F - 10239 - 100, 100, 0, false, 0, "Require 20481 KB > free space 20480 KB"},
        {"forced", 1LL << 40, 0, 1, false, 0, "Decompress hda1.tgz to KestUpgrade.tar"},
        {"sizes that overflow", INT64_MAX, INT64_MAX, 0, false, 0, "Move hda1.tgz to KestUpgrade.tar.gz"},
        {"read-only, decompressing", 100, 0, 1, true, UPDT_ERR_MOVE_HDA1, "Fail to move/extract hda1 and packages!!"},
        {"read-only, moving", 0, 0, 0, true, UPDT_ERR_MOVE_HDA1, "UPDTExecute(/bin/mv -f /tmp/upd/hda1.tgz"},
    };
    // One archive for all cases: building it takes the time.
    BuildArchive("/tmp/upd");
    // A moved archive leaves /tmp/upd, so each row starts by putting this copy back.
    updtest::Run("cp /tmp/upd/hda1.tgz /tmp/hda1.tgz.kept");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int result = InChild([&c] {
            updtest::UseUpdateDir("/tmp/upd");
            updtest::Run("cp /tmp/hda1.tgz.kept /tmp/upd/hda1.tgz");
            // Mounted inside the child. The archive lies outside the mount, so all of F is free
            // when the sizes are compared, and moving it crosses file systems.
            harness::MountTmpfs("/dev/md2", "/volume1", F, c.readOnly);
            UPDTPATCHVER patch = Patch(c.extract, c.package);
            int r = UPDTStageSystemArchive(&patch, c.force);
            const bool tar = harness::Exists("/volume1/KestUpgrade.tar");
            const bool tgz = harness::Exists("/volume1/KestUpgrade.tar.gz");
            // Exactly one staged form on success, none on failure.
            if (r == 0 && tar == tgz)
                return 100;
            if (r != 0 && (tar || tgz))
                return 101;
            return r;
        });
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(harness::SyslogContains(c.log));
    }

    // Packages alone, on a read-only volume: logged, and the phase succeeds.
    EXPECT_EQ(InChild([] {
                  updtest::UseUpdateDir("/tmp/upd");
                  // Removes the archive as well. With no hda1.tgz to stage, a volume that refuses
                  // the packages and a mount that fails, the phase must still return 0.
                  updtest::Run("rm -rf /tmp/upd");
                  harness::WriteFile("/tmp/upd/packages/p.spk", "p");
                  harness::MountTmpfs("/dev/md2", "/volume1", F, true);
                  harness::InstallFake("/bin/mount", {32, "", "", ""});
                  UPDTPATCHVER patch = Patch(0, 0);
                  return UPDTCopyPhase(&patch, 0);
              }),
              0);
    EXPECT_TRUE(harness::SyslogContains("mv packages to /volume1/KestUpgradePackages fail."));
}
