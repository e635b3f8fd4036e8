// A whole flash install killed at a file change of its copy phase (the
// installer's own, or of the tools it runs: mv, xz, tar, cp, rm), with and
// without a restart, then the same update run again, or another build's: the
// rerun ends 0 with the volume (staged archive, packages, group-install
// tools), the system partition's migration images and the flash exactly as
// an unkilled run (or the unkilled run and then the other one) leaves them,
// nothing half staged and no temporary left. KEST_KILL_POINTS sets how many
// of the copy phase's file changes each row tries ("all": every one).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "appliance.h"
#include "kill_point.h"

using appliance::Layout;
using appliance::kUpd;
using appliance::Snap;

namespace {

const char kSysMnt[] = "/tmp/sysmnt";

struct CopyCase {
    const char *name;
    bool decompress;  // -x, with the group-install marker: the tools are unpacked too
    bool restart;     // the killed run's mounts go and the flash is laid out again before the rerun
    bool other;       // the update folder replaced by another build's before the rerun
    bool suite;       // run in the suite too (the others only with KEST_KILL_POINTS: a run takes seconds)
};

void PrintTo(const CopyCase &c, std::ostream *os)
{
    *os << c.name;
}

// Every entry under dir but lost+found: its kind, mode and (files) content.
void AddEntries(Snap &snap, const std::string &dir, const std::string &label)
{
    FILE *p = popen(("cd '" + dir + "' && find . -path ./lost+found -prune -o -print | sort").c_str(), "r");
    char line[4096];
    while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
        std::string name(line);
        name.erase(name.find_last_not_of('\n') + 1);
        if (name == "." || name == "./lost+found")
            continue;
        const std::string path = dir + "/" + name.substr(2);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        char mode[16];
        snprintf(mode, sizeof mode, "%o ", unsigned(st.st_mode));
        snap[label + "/" + name.substr(2)] =
            mode + (S_ISREG(st.st_mode) ? appliance::Short(harness::ReadFile(path)) : std::string());
    }
    if (p != nullptr)
        pclose(p);
}

// The flash, the volume and the system partition (mounted beside whatever a
// killed run left mounted).
Snap Now()
{
    Snap snap;
    for (const auto &[dev, bytes] : mtdfix::Snapshot())
        snap[dev] = dev.find(" start") != std::string::npos ? bytes : appliance::Short(bytes);
    AddEntries(snap, "/volume1", "volume");
    mkdir(kSysMnt, 0755);
    // Beside a read-write mount a killed run left, the kernel refuses a read-only one.
    if (mount("/dev/md0", kSysMnt, "ext4", 0, nullptr) != 0) {
        snap["system"] = "not mountable";
        return snap;
    }
    AddEntries(snap, kSysMnt, "system");
    umount(kSysMnt);
    return snap;
}

// What the killed run alone stages, which another build's run that stages no
// archive of its own keeps when the killed run staged it whole (as after an
// unkilled run) and leaves absent when not: the archive and the tools.
bool KilledRunsOwn(const std::string &key)
{
    for (const char *p :
         {"volume/" UPDT_STAGED_TAR, "volume/" UPDT_STAGED_TGZ, "volume/sbin", "volume/usr", "volume/lib"})
        if (key == p || key.rfind(std::string(p) + "/", 0) == 0)
            return true;
    return false;
}

// What differs between two snapshots, for the failure's text. With fAbsentOk
// the killed run's own staged entries may be missing (never cut or mixed).
std::string Diff(const Snap &want, const Snap &got, bool fAbsentOk = false)
{
    std::string out;
    for (const auto &[k, v] : want)
        if (!got.count(k))
            out += fAbsentOk && KilledRunsOwn(k) ? "" : " missing " + k + ";";
        else if (got.at(k) != v)
            out += " changed " + k + ";";
    for (const auto &[k, v] : got)
        if (!want.count(k))
            out += " left " + k + ";";
    return out;
}

void Run(const std::string &command)
{
    updtest::Run(command);
}

// The state a test starts every run from, kept under dir, and put back.
void Save(const std::string &dir)
{
    Run("rm -rf " + dir + " && mkdir -p " + dir + "/dev " + dir + "/vol " + dir + "/sys && cp -a /dev/mtd[0-9]* " +
        dir + "/dev/ && { [ ! -e /dev/mtd.cells ] || cp -a /dev/mtd.cells " + dir +
        "/dev/; } && cd /volume1 && tar -cf " + dir + "/vol.tar --exclude=./lost+found .");
    mkdir(kSysMnt, 0755);
    ASSERT_EQ(mount("/dev/md0", kSysMnt, "ext4", 0, nullptr), 0);
    Run(std::string("cd ") + kSysMnt + " && tar -cf " + dir + "/sys.tar --exclude=./lost+found .");
    umount(kSysMnt);
}

void Restore(const std::string &dir)
{
    while (umount(UPDT_ROOT_MOUNT) == 0) {
    }
    const std::string empty = "find . -mindepth 1 -maxdepth 1 ! -name lost+found -exec rm -rf {} + && tar -xf ";
    Run("rm -rf /dev/mtd[0-9]* /dev/mtd.cells " UPDT_PROGRESS_FILE " && cp -a " + dir +
        "/dev/. /dev/ && cd /volume1 && " + empty + dir + "/vol.tar");
    mkdir(kSysMnt, 0755);
    ASSERT_EQ(mount("/dev/md0", kSysMnt, "ext4", 0, nullptr), 0);
    Run(std::string("cd ") + kSysMnt + " && " + empty + dir + "/sys.tar");
    umount(kSysMnt);
}

// A network install (no configuration upgrade after the copy phase) of a
// unit whose system partition is a real ext4 device holding an older
// migration set; the update carries the program, as on the unit.
void MakeUnitAndUpdates(const CopyCase &c)
{
    appliance::UnitOptions unit;
    unit.netInstall = true;
    appliance::MakeUnit(unit);
    unlink("/dev/md0");
    Run("rm -rf /tmp/sysseed && mkdir -p /tmp/sysseed/.kest/patch && echo old set > /tmp/sysseed/.kest/patch/zImage");
    harness::MakeBlockDevice("/dev/md0", "ext4", 64, "/tmp/sysseed");
    // Another build: no system archive, its own packages.
    appliance::UpdateOptions other;
    other.version["buildnumber"] = "3000";
    appliance::MakeUpdate(Layout::kOther, other);
    harness::WriteFile(kUpd + "/updater", "the other program\n", 0755);
    harness::WriteFile(kUpd + "/packages/app.spk", "other package bytes\n");
    Run("rm '" + kUpd + "/" UPDT_ARCHIVE_NAME "' && rm -rf /tmp/other && cp -a '" + kUpd + "' /tmp/other");
    // Sizes of 0 stage the archive as it is (moved); -x decompresses it.
    appliance::UpdateOptions update;
    if (!c.decompress)
        update.version = {{"extractsize", "0"}, {"packageextractsize", "0"}};
    appliance::MakeUpdate(Layout::kOther, update);
    harness::WriteFile(kUpd + "/updater", "the program\n", 0755);
    // A smaller system archive: every write of its decompression is a kill point.
    Run("truncate -s 65536 /tmp/fixture/tree/usr/kest/random.bin && tar -C /tmp/fixture/tree -cf " +
        std::string(updtest::kTreeTar) + " sbin usr lib && xz -z -0 -c " + updtest::kTreeTar + " > '" + kUpd +
        "/" UPDT_ARCHIVE_NAME "'");
    if (c.decompress)
        harness::WriteFile(UPDT_GROUP_INSTALL_MARK, "");
    else
        unlink(UPDT_GROUP_INSTALL_MARK);
}

void BringOther()
{
    Run("rm -rf '" + kUpd + "' && cp -a /tmp/other '" + kUpd + "'");
}

std::vector<std::string> Args(const CopyCase &c)
{
    return c.decompress ? std::vector<std::string>{"-x"} : std::vector<std::string>{};
}

int Install(const std::vector<std::string> &args)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(appliance::RunMain(args) & 0xff);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file change counts while the progress file says the copy phase ('C').
bool InCopyPhase()
{
    return harness::ReadFile(UPDT_PROGRESS_FILE).rfind("C:", 0) == 0;
}

class CopyKill : public testing::TestWithParam<CopyCase> {};

}  // namespace

TEST_P(CopyKill, RerunLeavesWhatAnUnkilledRunLeaves)
{
    if (!harness::TracerKnowsCalls())
        GTEST_SKIP() << "cannot be traced here";
    const CopyCase &c = GetParam();
    if (!c.suite && std::getenv("KEST_KILL_POINTS") == nullptr)
        GTEST_SKIP() << "runs with KEST_KILL_POINTS only";
    MakeUnitAndUpdates(c);
    Save("/tmp/pristine");
    const std::vector<std::string> args = Args(c);
    const std::function<int()> install = [&] { return appliance::RunMain(args) & 0xff; };
    const std::function<bool()> counts = InCopyPhase;

    // The copy phase's file changes, and what an unkilled run leaves (then
    // the other build's, for that row).
    bool finished = false;
    const long total = harness::RunKilledAt(install, 0, &finished, nullptr, nullptr, &counts);
    ASSERT_TRUE(finished);
    ASSERT_GT(total, 5);
    if (c.other) {
        BringOther();
        ASSERT_EQ(Install({}), 0);
    }
    const Snap good = Now();

    // One point in the middle of the phase in the suite (a run takes seconds).
    std::vector<long> points = {total / 2};
    if (std::getenv("KEST_KILL_POINTS") != nullptr)
        points = harness::SampledKillPoints(total, 1);
    int wrong = 0, tried = 0;
    for (long n : points) {
        ++tried;
        Restore("/tmp/pristine");
        ASSERT_EQ(harness::RunKilledAt(install, n, &finished, nullptr, nullptr, &counts), n);
        // A restart: the killed run's mounts go and the flash is laid out
        // from its directory again. The group-install marker stays: the
        // group install sets it again before it runs the update again.
        if (c.restart) {
            while (umount(UPDT_ROOT_MOUNT) == 0) {
            }
            mtdfix::Relayout(appliance::UnitFlash(Layout::kOther));
            unlink(UPDT_PROGRESS_FILE);
        }
        if (c.other)
            BringOther();
        const int code = Install(c.other ? std::vector<std::string>{} : args);
        const std::string diff = Diff(good, Now(), c.other);
        wrong += code != 0 || !diff.empty();
        EXPECT_TRUE(code == 0 && diff.empty())
            << "killed at file change " << n << " of the copy phase's " << total << ": rerun exit " << code << diff;
    }
    printf("%s: %d of %d kill points (of %ld file changes in the copy phase) wrong\n", c.name, wrong, tried, total);
}

INSTANTIATE_TEST_SUITE_P(Copy, CopyKill,
                         testing::Values(CopyCase{"Decompressed", true, false, false, true},
                                         CopyCase{"DecompressedRestart", true, true, false, false},
                                         CopyCase{"Moved", false, false, false, false},
                                         CopyCase{"MovedRestart", false, true, false, true},
                                         CopyCase{"DecompressedThenOther", true, false, true, true},
                                         CopyCase{"MovedThenOther", false, true, true, false}),
                         [](const testing::TestParamInfo<CopyCase> &i) { return std::string(i.param.name); });
