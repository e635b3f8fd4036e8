// The installer's whole run, in-process and as the built program, on the
// three simulated layouts.
#include <cctype>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/statfs.h>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <sstream>
#include <tuple>
#include <sys/wait.h>
#include <unistd.h>

#include "appliance.h"
#include "program_exec.h"
#include "kest/net.h"
#include "kest/updt_main.h"

using appliance::Layout;
using appliance::kUpd;

namespace {

const std::string kProgram = kUpd + "/updater";
using appliance::RunMain;

// The progress file's letter and value, as "R:0".
std::string Progress()
{
    std::string text = harness::ReadFile(UPDT_PROGRESS_FILE);
    size_t end = text.find_first_of(": \n", 2);
    return text.substr(0, end);
}

[[maybe_unused]] std::string Message()
{
    return harness::ReadFile(UPDT_MESSAGE_FILE);
}

[[maybe_unused]] bool Logged(const std::string &text)
{
    return harness::SyslogContains(text);
}

// Calls of system call 405 so far, one argument a line.
[[maybe_unused]] std::string ReserveCalls()
{
    return harness::Exists(KPLAT_DIR "/syscall405.calls") ? harness::ReadFile(KPLAT_DIR "/syscall405.calls") : "";
}

}  // namespace

// Each layout in a process of its own (a test each): volumes and devices do not meet.
class LayoutRun : public testing::TestWithParam<Layout> {};

TEST_P(LayoutRun, GoodUpdate)
{
    if (harness::kEmulated && GetParam() == Layout::kDiskBoot)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    const Layout l = GetParam();
    appliance::MakeUnit({l});
    appliance::MakeUpdate(l, {});
    const appliance::Snap before = appliance::Snapshot(l);
    EXPECT_EQ(RunMain({}), 0);
    EXPECT_EQ(Progress(), "R:0");
    EXPECT_NE(appliance::Snapshot(l), before);
    EXPECT_TRUE(harness::Exists("/volume1/" UPDT_STAGED_TAR));
    EXPECT_TRUE(harness::Exists("/volume1/" UPDT_STAGED_PACKAGES "/app.spk"));
    EXPECT_FALSE(harness::Exists(UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR));
    EXPECT_TRUE(Logged("Congratulation!! The update has been completed!!"));
    EXPECT_TRUE(harness::ReadFile(UPDT_LOG_FILE).find("Congratulation!! The update has been completed!!") !=
                std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutRun, testing::Values(Layout::kOther, Layout::kQuorin, Layout::kDiskBoot),
                         [](const testing::TestParamInfo<Layout> &i) {
                             return std::string(i.param == Layout::kOther    ? "Other"
                                                : i.param == Layout::kQuorin ? "Quorin"
                                                                             : "DiskBoot");
                         });

namespace {

struct Row {
    const char *what;
    int layouts;  // bit 1 flash, bit 2 disk-boot
    std::function<void(appliance::UnitOptions &, appliance::UpdateOptions &)> setUp;
    std::function<void(Layout)> beforeRun;  // after the unit and update are made
    std::vector<std::string> args;
    int code;
    const char *progress;
    bool unchanged;             // everything as before the run
    bool backupStays = false;   // the saved b@ckup (kestb@ckup of the update directory on disk-boot) is left
    const char *logged = "";    // a syslog text the run must write
    const char *message = "";   // a text the message file must hold
};

constexpr int kFlash = 1, kDisk = 2, kAll = 3;

void NoChange(appliance::UnitOptions &, appliance::UpdateOptions &) {}

// Makes every write of the first partition written fail, all three attempts.
void FailFirstWrite(Layout l)
{
    if (l != Layout::kDiskBoot)
        harness::WriteFile(KPLAT_DIR "/mtd_faults", "write 1\nwrite 2\nwrite 3\n");
}

// /bin/mount and /bin/umount of the system partition: an empty /tmpRoot (a
// disk without a readable system) or a failure.
void FakeMount(int status)
{
    harness::FakeAnswer a;
    a.script = "exit " + std::to_string(status);
    harness::InstallFake("/bin/mount", a);
    a.script = "exit 0";
    harness::InstallFake("/bin/umount", a);
}

// Immutable: not even root can then remove or change it.
void MakeImmutable(const std::string &path)
{
    updtest::Run("chattr +i '" + path + "'");
}

// The flash backup cannot be made: an old saved b@ckup that cannot be removed; on
// disk-boot, a kestb@ckup that is a file.
void BreakBackup(Layout l)
{
    if (l == Layout::kDiskBoot) {
        harness::WriteFile(kUpd + "/" UPDT_BOOT_BACKUP_DIR, "not a folder\n");
        return;
    }
    updtest::Run("mkdir -m 0700 " UPDT_SAVED_DIR " " UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR);
    MakeImmutable(UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR);
}

// Every write of the run fails: the writing, then each attempt of the rollback.
void FailEveryWrite(Layout)
{
    std::string faults;
    for (int i = 1; i <= 12; ++i)
        faults += "write " + std::to_string(i) + "\n";
    harness::WriteFile(KPLAT_DIR "/mtd_faults", faults);
}

// The update's checksum list loses the line of the ram disk after the
// analysis: its install fails once the kernel is already on the boot partition.
void DropRamDiskLine(Layout)
{
    appliance::EditListAfterAnalysis("/ rd\\.bin /d");
}

// Decompression fails (26), and while it runs the boot partition loses its
// file system, so the rollback cannot open the partition again.
void FailCopyAndBootReopen(Layout)
{
    harness::FakeAnswer a;
    a.script = "dd if=/dev/zero of=" UPDT_BOOT_DEVICE " bs=4096 count=16 conv=notrunc 2>/dev/null\nexit 1";
    harness::InstallFake("/usr/bin/xz", a);
}

// The update's kernel (or another image) replaced by bytes, listed as it is
// now unless the list is to stay as it was.
void PutImage(const char *szName, const std::string &bytes, bool fRelist = true)
{
    harness::WriteFile(kUpd + "/" + szName, bytes);
    if (fRelist) {
        harness::WriteFile(kUpd + "/" CKSUM_LIST_NAME,
                           harness::ReadFile(kUpd + "/" CKSUM_LIST_NAME) + cksumtest::ListLine(kUpd, szName));
        appliance::Relist();
    }
}

const char kImageRefused[] = "is empty or not a regular file";

// The ram disk a FIFO, with the list line a FIFO would match: refused before
// anything is written all the same.
void RamDiskFifo(Layout)
{
    DropRamDiskLine(Layout::kDiskBoot);
    std::string list = harness::ReadFile(kUpd + "/" CKSUM_LIST_NAME);
    harness::WriteFile(kUpd + "/" CKSUM_LIST_NAME, list + "0 0 rd.bin 0 1824\n");
    updtest::Run("rm '" + kUpd + "/rd.bin' && mkfifo '" + kUpd + "/rd.bin'");
}

// The boot partition left with about 100 KB free, its reserve for root
// included: less than the new kernel, which is written whole beside the old one.
void FillBootPartition(Layout)
{
    updtest::Run("mkdir -p /tmp/fillmnt && mount " UPDT_BOOT_DEVICE " /tmp/fillmnt");
    // Indirect blocks take a little beyond the data: got there in rounds.
    struct statfs sfs;
    for (int round = 0; round < 3 && statfs("/tmp/fillmnt", &sfs) == 0; ++round) {
        long long kb = (long long)sfs.f_bfree * sfs.f_bsize / 1024 - 100;
        if (kb <= 16)
            break;
        updtest::Run("dd if=/dev/zero of=/tmp/fillmnt/filler bs=1024 oflag=append conv=notrunc count=" +
                     std::to_string(kb * 97 / 100) + " 2>/dev/null");
    }
    updtest::Run("umount /tmp/fillmnt");
}

// The update's kernel cut to its first 100 bytes, its list line as it was.
void CutKernel(Layout)
{
    PutImage("zImage", harness::ReadFile(kUpd + "/zImage").substr(0, 100), false);
}

// The update's VERSION changed by a shell command run in the update directory.
void ChangeVersion(const std::string &command)
{
    updtest::Run("cd '" + kUpd + "' && " + command);
}

// A baseline that no run of ours left: a mark beside a saved partition that
// is not the one marked; the same whole and matching, but in a folder that is
// a link; a mark that is a link to a good one.
enum class Planted { kChanged, kFolderLink, kMarkLink };

void PlantBaseline(Planted how)
{
    const std::string md5 = "$(md5sum < " UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR "/mtd_zImage | cut -c1-32)";
    const std::string make = "mkdir -m 0700 -p " UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR " && cp /dev/mtd1 " UPDT_SAVED_DIR
                             "/" UPDT_BACKUP_DIR "/mtd_zImage && chmod 0600 " UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR
                             "/mtd_zImage && printf 'unfinished\\n%s %s mtd_zImage\\n' " + md5 +
                             " $(stat -c %s /dev/mtd1) > " UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR ".unfinished && chmod 0600 "
                             UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR ".unfinished";
    updtest::Run(make);
    if (how == Planted::kChanged)
        updtest::Run("echo changed >> " UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR "/mtd_zImage");
    else if (how == Planted::kFolderLink)
        updtest::Run("mv " UPDT_SAVED_DIR " /tmp/planted && ln -s /tmp/planted " UPDT_SAVED_DIR);
    else
        updtest::Run("cd " UPDT_SAVED_DIR " && mv b@ckup.unfinished /tmp/mark && ln -s /tmp/mark b@ckup.unfinished");
}

const char kNotTrusted[] = "are not trusted";

const char kRollbackFailed[] = "rollback failed, the saved partitions stay in /";

const Row kRows[] = {
    {"same build", kAll, [](auto &, auto &u) { u.version["buildnumber"] = "1000"; }, {}, {}, 10, "A:-10", true},
    {"other model", kAll, [](auto &, auto &u) { u.version["unique"] = "kest_x86_ds411"; }, {}, {}, 12, "A:-12", true},
    {"major 1", kAll, [](auto &, auto &u) { u.version["majorversion"] = "1"; }, {}, {}, 13, "A:-13", true},
    {"update VERSION unreadable", kAll, NoChange, [](Layout) { unlink((kUpd + "/VERSION").c_str()); }, {}, 7,
     "A:-7", true},
    {"no room for the packages", kAll, [](auto &, auto &u) { u.version["packageextractsize"] = "9000000"; }, {}, {},
     16, "A:-16", true},
    {"buffer not reserved", kAll, [](auto &o, auto &) { o.reserveErrno = 5; }, {}, {}, 23, "A:-23", true},
    {"kernel without the buffer call", kAll, [](auto &o, auto &) { o.reserveErrno = -1; }, {}, {}, 0, "R:0", false},
    {"no update directory", kAll, NoChange, [](Layout) { updtest::Run("rm -rf '" + kUpd + "'"); }, {}, 3, "A:-3",
     true},
    {"corrupt archive, decompressed", kAll, [](auto &, auto &u) { u.corruptArchive = true; }, {}, {"-x"}, 26,
     "C:-26", true},
    {"flash write fails three times", kFlash, NoChange, FailFirstWrite, {}, 20, "P:-20", true},
    {"boot images fail verification", kDisk, NoChange,
     // The list's line for the kernel no longer fits the kernel installed.
     [](Layout) { appliance::EditListAfterAnalysis("1s/^[^ ]*/1/"); }, {}, 21, "P:-21", true},
    {"release fails after a good run", kAll, NoChange,
     [](Layout) {
         // The boot-loader script runs after the reservation: it breaks the release.
         harness::WriteFile(kUpd + "/uboot_do_upd.sh", "echo 5 > " KPLAT_DIR "/syscall405\n");
     },
     {}, 23, "R:-23", false},
    {"group update", kAll, NoChange, {}, {"-g"}, 0, "R:0", false},
    {"restore volume", kAll, NoChange, {}, {"-r", "/volume1"}, 0, "R:0", false},
    {"decompressed", kAll, NoChange, {}, {"-x"}, 0, "R:0", false},
    {"network install", kAll, [](auto &o, auto &) { o.netInstall = true; }, [](Layout) { FakeMount(0); }, {}, 0,
     "R:0", false},
    {"network install, disk not mountable", kAll, [](auto &o, auto &) { o.netInstall = true; },
     [](Layout) { FakeMount(32); }, {}, 5, "A:-5", true},
    {"installed 3.2", kAll, NoChange,
     [](Layout) {
         updtest::WriteVersionFile("/etc.defaults/VERSION", {{"majorversion", "3"}, {"minorversion", "2"},
                                                             {"buildphase", "2"}, {"buildnumber", "1000"}});
     }, {}, 20,
     "A:-20", true, false, "orgZEMVersion=302", "Please upgrade to ZEM 4.0 first."},
    {"backup fails", kAll, NoChange, BreakBackup, {}, 15, "P:-15", true, true},
    {"partition directory unreadable", kFlash, NoChange,
     [](Layout) { harness::WriteFile(KPLAT_DIR "/mtd_faults", "read 1\n"); }, {}, 18, "P:-18", true, false,
     "fail to get partition info"},
    {"kernel larger than the flash", kFlash, NoChange,
     [](Layout) {
         harness::WriteFile(kUpd + "/zImage", mtdfix::Pattern(64 * appliance::kErase, 9));
         appliance::Relist();
     },
     {}, 19,
     "P:-19", true, false, "the binary size exceeds flash size limit"},
    {"update without a kernel", kDisk, NoChange,
     [](Layout) {
         unlink((kUpd + "/zImage").c_str());
         appliance::Relist();
     },
     {}, 19,
     "P:-19", true, false, "Lake of zImage for upgrade"},
    {"boot install fails", kDisk, NoChange, DropRamDiskLine, {}, 20, "P:-20", true, false,
     "failed to install images"},
    // Images that would leave the unit unable to boot, refused before anything is written.
    {"empty kernel", kAll, NoChange, [](Layout) { PutImage("zImage", ""); }, {}, 19, "A:-19", true, false,
     kImageRefused},
    {"empty boot loader", kFlash, NoChange, [](Layout) { PutImage("RedBoot.msys", ""); }, {}, 19, "A:-19", true,
     false, kImageRefused},
    {"cut kernel", kAll, NoChange,
     [](Layout) {
         const std::string kernel = harness::ReadFile(kUpd + "/zImage");
         PutImage("zImage", kernel.substr(0, kernel.size() / 2), false);
     },
     {}, 19, "A:-19", true, false, "the images do not match checksum.kest"},
    {"kernel not in the list", kAll, NoChange, [](Layout) { updtest::Run("sed -i '/ zImage /d' '" + kUpd + "/" CKSUM_LIST_NAME "'"); },
     {}, 19, "A:-19", true, false, "image [zImage] is not in checksum.kest"},
    {"kernel links to the shadow file", kAll, NoChange,
     [](Layout) {
         unlink((kUpd + "/zImage").c_str());
         symlink("/etc/shadow", (kUpd + "/zImage").c_str());
     },
     {}, 19, "A:-19", true, false, kImageRefused},
    {"group update, flash write fails", kFlash, NoChange, FailFirstWrite, {"-g"}, 20, "P:-20", false},
    {"flash rollback fails", kFlash, NoChange, FailEveryWrite, {}, 20, "P:-20", false, true, kRollbackFailed},
    {"boot rollback fails", kDisk, NoChange, FailCopyAndBootReopen, {"-x"}, 26, "C:-26", false, true,
     kRollbackFailed},
    // Nothing is read without end: refused before it is read, and rolled back.
    {"archive a FIFO", kAll, NoChange,
     [](Layout) { updtest::Run("rm '" + kUpd + "/hda1.tgz' && mkfifo '" + kUpd + "/hda1.tgz'"); }, {"-x"}, 26,
     "C:-26", true, false, "hda1.tgz is not a regular file"},
    {"ram disk a FIFO", kDisk, NoChange, RamDiskFifo, {}, 19, "A:-19", true, false, kImageRefused},
    // Refused before anything is written.
    {"boot partition nearly full", kDisk, NoChange, FillBootPartition, {}, 16, "P:-16", true, false,
     "not enough size for upgrade"},
    // The images are checked whatever the mode: -g and -r skip only the analysis.
    {"group update, empty kernel", kAll, NoChange, [](Layout) { PutImage("zImage", ""); }, {"-g"}, 19, "A:-19", true,
     false, kImageRefused},
    {"group update, cut kernel", kAll, NoChange, CutKernel, {"-g"}, 19, "A:-19", true, false,
     "the images do not match checksum.kest"},
    {"restore volume, cut kernel", kAll, NoChange, CutKernel, {"-r", "/volume1"}, 19, "A:-19", true, false,
     "the images do not match checksum.kest"},
    // A saved baseline is used only when it is the one that was marked.
    {"saved partition changed since marked", kFlash, NoChange, [](Layout) { PlantBaseline(Planted::kChanged); }, {},
     15, "P:-15", true, false, kNotTrusted},
    {"saved folder a link", kFlash, NoChange, [](Layout) { PlantBaseline(Planted::kFolderLink); }, {}, 15, "P:-15",
     true, false, kNotTrusted},
    {"unfinished mark a link", kFlash, NoChange, [](Layout) { PlantBaseline(Planted::kMarkLink); }, {}, 15, "P:-15",
     true, false, kNotTrusted},
    // Staged as it is for want of room, the archive is tested first.
    {"cut archive, no room to decompress", kAll,
     [](auto &, auto &u) {
         u.corruptArchive = true;
         u.version["extractsize"] = "500000";  // more than the volume holds, less than the system partition
     },
     {}, {}, 26, "C:-26", true, false, "hda1.tgz fails its integrity test"},
    // Each refusal of the update's VERSION logs its own cause.
    {"update VERSION a folder", kFlash, NoChange, [](Layout) { ChangeVersion("rm VERSION && mkdir VERSION"); }, {}, 7, "A:-7",
     true, false, "fail to analyze, error = 7, Is a directory"},
    {"update VERSION a FIFO", kFlash, NoChange, [](Layout) { ChangeVersion("rm VERSION && mkfifo VERSION"); }, {}, 7, "A:-7",
     true, false, "fail to analyze, error = 7, Invalid argument"},
    {"update VERSION not readable by its owner", kFlash, NoChange, [](Layout) { ChangeVersion("chmod 0244 VERSION"); },
     {}, 7, "A:-7", true, false, "fail to analyze, error = 7, Permission denied"},
    {"update VERSION empty", kFlash, NoChange, [](Layout) { ChangeVersion(": > VERSION"); }, {}, 7, "A:-7", true,
     false, "fail to analyze, error = 7, No data available"},
    {"update VERSION cut", kFlash, NoChange, [](Layout) { ChangeVersion("truncate -s 40 VERSION"); }, {}, 9,
     "A:-9", true, false, "fail to analyze, error = 9, No data available"},
    {"same build, a rule and no file error", kFlash, NoChange,
     [](Layout) { updtest::WritePatchVersion(kUpd, {{"buildnumber", "1000"}}); }, {}, 10, "A:-10", true, false,
     "fail to analyze, error = 10, error_version"},
};

class Scenarios : public testing::TestWithParam<std::tuple<Layout, int>> {};

}  // namespace

// One row of the table on one layout per test.
TEST_P(Scenarios, Table)
{
    const Layout l = std::get<0>(GetParam());
    const int bit = l == Layout::kDiskBoot ? kDisk : kFlash;
    {
        const Row &row = kRows[std::get<1>(GetParam())];
        if ((row.layouts & bit) == 0)
            GTEST_SKIP() << "not on this layout";
        if (harness::kEmulated && l == Layout::kDiskBoot)
            GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
        SCOPED_TRACE(row.what);
        const size_t logBefore = harness::SyslogLines().size();
        // Each row in a child with mounts of its own: a fresh volume and boot partition.
        int result = updtest::InChild([&] {
            appliance::UnitOptions unit{l};
            appliance::UpdateOptions update;
            row.setUp(unit, update);
            appliance::MakeUnit(unit);
            appliance::MakeUpdate(l, update);
            if (row.beforeRun)
                row.beforeRun(l);
            unlink(UPDT_MESSAGE_FILE);
            const appliance::Snap before = appliance::Snapshot(l);
            int code = RunMain(row.args);
            const appliance::Snap after = appliance::Snapshot(l);
            int bad = 0;
            if (code != row.code)
                bad |= 1, fprintf(stderr, "code %d\n", code);
            if (Progress() != row.progress)
                bad |= 2, fprintf(stderr, "progress %s\n", Progress().c_str());
            if (row.unchanged && after != before) {
                bad |= 4;
                for (const auto &[k, v] : after)
                    if (before.count(k) == 0 || before.at(k) != v)
                        fprintf(stderr, "changed %s\n", k.c_str());
                for (const auto &[k, v] : before)
                    if (after.count(k) == 0)
                        fprintf(stderr, "gone %s\n", k.c_str());
            }
            if (!row.unchanged && after == before)
                bad |= 8;
            if (row.code == 23 && Message().find("Please reboot the system and upgrade immediately.") ==
                                      std::string::npos)
                bad |= 16;
            // The backup goes after a rollback that worked, and after a good run.
            const std::string backup = l == Layout::kDiskBoot ? kUpd + "/" UPDT_BOOT_BACKUP_DIR
                                                              : UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR;
            if (row.backupStays ? !harness::Exists(backup) : harness::Exists(UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR))
                bad |= 32;
            if (*row.message != '\0' && Message().find(row.message) == std::string::npos)
                bad |= 64, fprintf(stderr, "message %s\n", Message().c_str());
            return bad;
        });
        EXPECT_EQ(result, 0);
        auto lines = harness::SyslogLines();
        bool failed = false, congrats = false, logged = *row.logged == '\0';
        for (size_t i = logBefore; i < lines.size(); ++i) {
            logged |= lines[i].find(row.logged) != std::string::npos;
            failed |= lines[i].find("Failed to accomplish the update! (errno = " + std::to_string(row.code) + ")") !=
                      std::string::npos;
            congrats |= lines[i].find("Congratulation!!") != std::string::npos;
        }
        EXPECT_TRUE(logged) << row.logged;
        EXPECT_EQ(failed, row.code != 0);
        EXPECT_EQ(congrats, row.code == 0 || std::string(row.progress) == "R:-23");
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Scenarios,
                         testing::Combine(testing::Values(Layout::kOther, Layout::kQuorin, Layout::kDiskBoot),
                                          testing::Range(0, int(std::size(kRows)))),
                         [](const testing::TestParamInfo<std::tuple<Layout, int>> &i) {
                             Layout l = std::get<0>(i.param);
                             std::string name = l == Layout::kOther    ? "Other_"
                                                : l == Layout::kQuorin ? "Quorin_"
                                                                       : "DiskBoot_";
                             for (const char *c = kRows[std::get<1>(i.param)].what; *c != '\0'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

#ifdef UPDATER_PROGRAM
// --- the command line, through the built program -----------------------------------

namespace {

using updtest::Exec;
using updtest::Outcome;

}  // namespace

TEST(UpdaterProgram, OptionsAndExitCodes)
{
    harness::WriteFile("/initrd", "");
    const std::string usage =
        "updater [-h] [[-g][-v vol][-x]] [[-c before_network_start|before_service_start][-p version file]] [-d vol]\n"
        " -g: for group update\n"
        " -c: Do configuration upgrade\n"
        " -p: version file path for '-c' option \n"
        " -v: specify an avaible volume for upgrade task.\n"
        " -x: decompress hda1.tgz to KestUpgrade.tar, default to mv hda1.tgz to KestUpgrade.tar.gz\n"
        " -d: specify an upd@ter path and check version of system on disk.\n";
    Outcome help = Exec(UPDATER_PROGRAM, {"-h", "-x"});
    EXPECT_EQ(help.status, 0);
    ASSERT_GT(help.out.size(), usage.size());
    EXPECT_EQ(help.out.substr(help.out.size() - usage.size()), usage);
    // The help text before the usage is a few lines, and names every event -c takes.
    size_t helpLines = std::count(help.out.begin(), help.out.end(), '\n') - 7;
    EXPECT_TRUE(helpLines >= 2 && helpLines <= 4) << help.out;
    for (const char *event :
         {"before_network_start", "before_space_assemble", "before_holvid_start", "before_service_start", "all"})
        EXPECT_NE(help.out.substr(0, help.out.size() - usage.size()).find(event), std::string::npos) << event;
    EXPECT_EQ(Progress(), "A:0");

    EXPECT_EQ(Exec(UPDATER_PROGRAM, {"-q"}).status, 255);
    EXPECT_TRUE(Logged("updater: invalid option [?]"));

    unlink(UPDT_PROGRESS_FILE);
    EXPECT_EQ(Exec(UPDATER_PROGRAM, {"-c", "all"}).status, 255);
    EXPECT_EQ(Progress(), "A:0");

    // -d wins: outside a network install it refuses at once.
    EXPECT_EQ(Exec(UPDATER_PROGRAM, {"-c", "all", "-d", "/volume1/upd@te"}).status, 255);
    EXPECT_TRUE(Logged("Bad parameters: is network install: 0"));

    const std::string long31(31, 'v'), long32(32, 'v');
    struct TooLong {
        const char *opt;
        size_t longest;
    };
    for (TooLong t : {TooLong{"-v", 31}, TooLong{"-r", 31}, TooLong{"-c", 63}, TooLong{"-p", 127},
                      TooLong{"-d", 255}}) {
        SCOPED_TRACE(t.opt);
        EXPECT_EQ(Exec(UPDATER_PROGRAM, {t.opt, "/" + std::string(t.longest, 'v'), "-h"}).status, 255);
        EXPECT_TRUE(Logged(std::string("updater: value of option [") + t.opt[1] + "] is too long"));
        // One character less still fits (and -h then ends the run).
        EXPECT_EQ(Exec(UPDATER_PROGRAM, {t.opt, "/" + std::string(t.longest - 1, 'v'), "-h"}).status, 0);
    }
}

// At a shell a failure says why on standard error, one line, and an unknown
// option adds the usage lines; the exit codes stay.
TEST(UpdaterProgram, FailuresSayWhyOnStandardError)
{
    harness::WriteFile("/initrd", "");
    auto lines = [](const std::string &text) { return std::count(text.begin(), text.end(), '\n'); };
    for (const char *opt : {"--bogus", "--help", "-q"}) {
        SCOPED_TRACE(opt);
        Outcome o = Exec(UPDATER_PROGRAM, {opt});
        EXPECT_EQ(o.status, 255);
        EXPECT_EQ(o.out, "");
        // The reason, then the seven usage lines.
        EXPECT_EQ(lines(o.err), 8) << o.err;
        EXPECT_EQ(o.err.rfind("updater: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(std::string("unknown option '") + (opt[1] == '-' ? opt : "-q") + "'"),
                  std::string::npos) << o.err;
        EXPECT_NE(o.err.find("\nupdater [-h] [[-g][-v vol][-x]]"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(" -d: specify an upd@ter path and check version of system on disk.\n"),
                  std::string::npos) << o.err;
    }
    // -h is no failure: its text goes to standard output alone.
    EXPECT_EQ(Exec(UPDATER_PROGRAM, {"-h"}).err, "");

    Outcome tooLong = Exec(UPDATER_PROGRAM, {"-v", "/" + std::string(40, 'v')});
    EXPECT_EQ(tooLong.status, 255);
    EXPECT_EQ(tooLong.err, "updater: options failed (code 255): the value of option -v is too long\n");

    // An option without its value says so (not "unknown option"), then the usage.
    for (const char *opt : {"-v", "-r", "-c", "-p", "-d"}) {
        SCOPED_TRACE(opt);
        Outcome o = Exec(UPDATER_PROGRAM, {opt});
        EXPECT_EQ(o.status, 255);
        EXPECT_EQ(o.err.substr(0, o.err.find('\n') + 1),
                  std::string("updater: options failed (code 255): option ") + opt + " needs a value\n");
        EXPECT_EQ(lines(o.err), 8) << o.err;
    }

    // Run by its bare name from a folder on PATH: the update folder is
    // upd@te on the volume, and there is none.
    if (!harness::kEmulated) {
        updtest::Run(std::string("mkdir -p /tmp/bin && ln -sf ") + UPDATER_PROGRAM + " /tmp/bin/updater");
        setenv("PATH", ("/tmp/bin:" + std::string(getenv("PATH") != nullptr ? getenv("PATH") : "/bin")).c_str(), 1);
        Outcome missing = Exec("updater", {"-v", "/volume9"});
        EXPECT_EQ(missing.status, 3);
        EXPECT_EQ(missing.err, "updater: analysis failed (code 3): the update folder /volume9/upd@te cannot be entered: No such file "
                             "or directory (errno 2)\n");
        EXPECT_EQ(Progress(), "A:-3");
    }

    // A failing check of an update folder names its own step.
    Outcome check = Exec(UPDATER_PROGRAM, {"-d", "/volume1/upd@te"});
    EXPECT_EQ(check.status, 255);
    EXPECT_EQ(lines(check.err), 1) << check.err;
    EXPECT_EQ(check.err.rfind("updater: check failed (code 255): ", 0), 0u) << check.err;
}

// Each failure's one line names what failed: the file, the errno, the event
// or the steps, never only the code's general reason; the exit codes stay.
struct FailureLine {
    const char *name;
    std::function<void()> breakIt;
    std::vector<std::string> args;
    bool asRoot;
    int status;
    std::string line;  // "{n}" stands for a number the fixture does not fix
    Layout layout = Layout::kOther;
};

const std::string kList = kUpd + "/" CKSUM_LIST_NAME;

namespace {

// The line as a pattern: itself, but for "{n}".
bool LineMatches(const std::string &expected, const std::string &actual)
{
    std::string pattern;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected.compare(i, 3, "{n}") == 0) {
            pattern += "[0-9]+";
            i += 2;
        } else {
            if (std::strchr("\\^$.|?*+()[]{}", expected[i]) != nullptr)
                pattern += '\\';
            pattern += expected[i];
        }
    }
    return std::regex_match(actual, std::regex(pattern));
}

// One key of a key=value file set, or removed with "".
void SetKey(const std::string &file, const std::string &key, const std::string &value)
{
    updtest::Run("sed -i '/^" + key + "=/d' '" + file + "'" +
                 (value.empty() ? "" : " && echo '" + key + "=\"" + value + "\"' >> '" + file + "'"));
}

// The first partition written reads back wrong, all three attempts: each
// write of it lands with its first byte flipped (two writes an attempt at most).
void CorruptFirstWrite()
{
    std::string faults;
    for (int i = 1; i <= 6; ++i)
        faults += "write " + std::to_string(i) + " corrupt\n";
    harness::WriteFile(KPLAT_DIR "/mtd_faults", faults);
}

// The kernel's FIS entry grown over the ram disk's first block.
void OverlapKernelEntry()
{
    std::string fis = harness::ReadFile("/dev/mtd7");
    mtdfix::PutBe32(fis, 256 + 24, mtdfix::GetBe32(fis, 256 + 24) + appliance::kErase);
    harness::WriteFile("/dev/mtd7", fis);
}

}  // namespace

const FailureLine kFailureLines[] = {
    {"tampered kernel", [] { CutKernel(Layout::kOther); }, {}, true, 19,
     "analysis failed (code 19): the update's file " + kUpd + "/zImage does not match its checksum in " + kList +
         " (tampered or damaged)"},
    {"empty kernel", [] { PutImage("zImage", ""); }, {}, true, 19,
     "analysis failed (code 19): the update's image " + kUpd + "/zImage is empty"},
    {"kernel not listed", [] { updtest::Run("sed -i '/ zImage /d' '" + kList + "'"); }, {}, true, 19,
     "analysis failed (code 19): the update's image zImage is not listed in " + kList},
    {"no VERSION", [] { unlink((kUpd + "/VERSION").c_str()); }, {}, true, 7,
     "analysis failed (code 7): the update's VERSION file " + kUpd +
         "/VERSION is missing, empty, unreadable or invalid: No such file or directory (errno 2)"},
    // 9, 10 and 12: the file, the two builds, the two uniques.
    {"update without a unique", [] { SetKey(kUpd + "/VERSION", "unique", ""); }, {}, true, 9,
     "analysis failed (code 9): the update's VERSION file " + kUpd + "/VERSION has no unique (or one too long)"},
    {"update not newer", [] { SetKey(UPDT_SYS_VERSION_FILE, "buildnumber", "99999"); }, {}, true, 10,
     "analysis failed (code 10): the update's build {n} is not newer than the installed build 99999"},
    {"update for another unit", [] { SetKey(kUpd + "/VERSION", "unique", "kest_other_unit"); }, {}, true, 12,
     "analysis failed (code 12): the update is for unique [kest_other_unit], this unit's unique is [kest_x86_ds410]"},
    // 26: which part of the copy.
    {"damaged system archive",
     [] {
         appliance::UpdateOptions u;
         u.corruptArchive = true;
         appliance::MakeUpdate(Layout::kOther, u, UPDATER_PROGRAM);
     },
     {}, true, 26,
     "copy failed (code 26): the system archive " + kUpd + "/hda1.tgz could not be decompressed to /volume1/KestUpgrade.tar "
     "(damaged, or the volume is full)"},
    {"not root", [] {}, {}, false, 19, "analysis failed (code 19): must be run as root"},
    // Root is said first, whatever else would fail.
    {"not root without VERSION", [] { unlink((kUpd + "/VERSION").c_str()); }, {}, false, 19,
     "analysis failed (code 19): must be run as root"},
    {"not root with an old update", [] { updtest::WriteSystemVersion("/", {{"buildnumber", "9999"}}); }, {}, false,
     19, "analysis failed (code 19): must be run as root"},
    {"not root, configuration upgrade", [] {}, {"-c", "all", "-p", "/etc.defaults/VERSION"}, false, 255,
     "configuration upgrade failed (code 255): must be run as root"},
    {"unknown event", [] {}, {"-c", "before_lunch", "-p", "/run/prev.VERSION"}, true, 255,
     "configuration upgrade failed (code 255): the event [before_lunch] is none of before_network_start, "
     "before_space_assemble, before_holvid_start, before_service_start, all"},
    {"no -p", [] {}, {"-c", "all"}, true, 255, "configuration upgrade failed (code 255): no version file was given (-p)"},
    {"missing -p file", [] {}, {"-c", "all", "-p", "/run/none.VERSION"}, true, 255,
     "configuration upgrade failed (code 255): the version file /run/none.VERSION cannot be read: No such file or "
     "directory (errno 2)"},
    {"-p file without a build",
     [] { harness::WriteFile("/run/prev.VERSION", "majorversion=\"4\"\n"); }, {"-c", "all", "-p", "/run/prev.VERSION"},
     true, 255, "configuration upgrade failed (code 255): the version file /run/prev.VERSION has no buildnumber"},
    {"-p file with a garbage build",
     [] { harness::WriteFile("/run/prev.VERSION", "buildnumber=\"x12\"\n"); },
     {"-c", "all", "-p", "/run/prev.VERSION"}, true, 255,
     "configuration upgrade failed (code 255): the buildnumber [x12] of /run/prev.VERSION is not a build number"},
    // 16: the place that is short, with its free and needed room.
    {"no room on the volume", [] { SetKey(kUpd + "/VERSION", "packageextractsize", "9000000"); }, {}, true, 16,
     "analysis failed (code 16): not enough room on the volume /volume1: {n} KB free, more than 18000000 KB needed "
     "for the packages (twice their size)"},
    {"system partition too small", [] { SetKey(kUpd + "/VERSION", "extractsize", "2000000"); }, {}, true, 16,
     "analysis failed (code 16): not enough room on the system partition /dev/md0: 1048576 KB in all, at least "
     "2010240 KB needed to unpack the system archive"},
    {"saved-partitions folder too small",
     [] { updtest::Run("mkdir -p " UPDT_SAVED_DIR " && mount -t tmpfs -o size=64k tmpfs " UPDT_SAVED_DIR); }, {}, true,
     16,
     "analysis failed (code 16): not enough room for the saved partitions in " UPDT_SAVED_DIR ": 64 KB free, {n} KB "
     "needed"},
    // The progress file on a full file system: nobody could see the result.
    {"progress file on a full /tmp",
     [] {
         updtest::Run("mkdir -p /tmp/fullfs && mount -t tmpfs -o size=16k tmpfs /tmp/fullfs && "
                      "touch /tmp/fullfs/progress " UPDT_PROGRESS_FILE " && "
                      "dd if=/dev/zero of=/tmp/fullfs/filler bs=4096 2>/dev/null; "
                      "mount --bind /tmp/fullfs/progress " UPDT_PROGRESS_FILE);
     },
     {}, true, 16,
     "analysis failed (code 16): the progress file " UPDT_PROGRESS_FILE " cannot be written (is /tmp full?): "
     "nothing was written"},
    {"boot partition nearly full", [] { FillBootPartition(Layout::kDiskBoot); }, {}, true, 16,
     "patch failed (code 16): not enough room on the boot partition at " UPDT_BOOT_MOUNT ": {n} KB free, {n} KB "
     "needed for the images",
     Layout::kDiskBoot},
    // 5, 6, 8, 15 and 18: the path, and the errno or the status.
    {"network install, system partition not mountable",
     [] {
         unlink("/initrd");
         FakeMount(32);
     },
     {}, true, 5,
     "analysis failed (code 5): the system partition /dev/md0 cannot be mounted at /tmpRoot: /bin/mount ended with "
     "status 32"},
    {"check on disk, system partition not mountable",
     [] {
         unlink("/initrd");
         FakeMount(32);
     },
     {"-d", kUpd}, true, 5,
     "check failed (code 5): the system partition /dev/md0 cannot be mounted at /tmpRoot: /bin/mount ended with "
     "status 32"},
    {"installed VERSION missing", [] { unlink(UPDT_SYS_VERSION_FILE); }, {}, true, 6,
     "analysis failed (code 6): the installed VERSION file " UPDT_SYS_VERSION_FILE " cannot be read: No such file or "
     "directory (errno 2)"},
    {"installed VERSION without a build", [] { SetKey(UPDT_SYS_VERSION_FILE, "buildnumber", ""); }, {}, true, 6,
     "analysis failed (code 6): the installed VERSION file " UPDT_SYS_VERSION_FILE " has no buildnumber (or one too "
     "long)"},
    {"installed VERSION with build 0", [] { SetKey(UPDT_SYS_VERSION_FILE, "buildnumber", "0"); }, {}, true, 6,
     "analysis failed (code 6): the installed VERSION file " UPDT_SYS_VERSION_FILE " gives no valid version: "
     "buildnumber [0], majorversion [4], minorversion [0]"},
    {"installed model unreadable", [] { SetKey(UPDT_SYS_INFO_FILE, "unique", ""); }, {}, true, 8,
     "analysis failed (code 8): the installed model file " UPDT_SYS_INFO_FILE " has no unique (or one too long)"},
    {"old saved partitions cannot be removed", [] { BreakBackup(Layout::kOther); }, {}, true, 15,
     "patch failed (code 15): the old saved partitions in " UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR " cannot be removed"},
    {"boot backup folder a file", [] { BreakBackup(Layout::kDiskBoot); }, {}, true, 15,
     "patch failed (code 15): the backup folder " + kUpd + "/" UPDT_BOOT_BACKUP_DIR " cannot be made: Not a "
     "directory (errno 20)",
     Layout::kDiskBoot},
    {"saved partitions folder a file",
     [] {
         updtest::Run("rm -rf " UPDT_SAVED_DIR);
         harness::WriteFile(UPDT_SAVED_DIR, "x");
     },
     {}, true, 15,
     "patch failed (code 15): the saved partitions in " UPDT_SAVED_DIR " are not trusted (" UPDT_SAVED_DIR
     " is not a folder): set aside, nothing was written"},
    {"saved partitions not trusted", [] { PlantBaseline(Planted::kChanged); }, {}, true, 15,
     "patch failed (code 15): the saved partitions in " UPDT_SAVED_DIR " are not trusted (the folders are not root's "
     "own): set aside, nothing was written"},
    {"FIS directory unreadable", [] { harness::WriteFile(KPLAT_DIR "/mtd_faults", "read 1\n"); }, {}, true, 18,
     "patch failed (code 18): the FIS directory on /dev/mtd7 cannot be read: Input/output error (errno 5)"},
    {"flash needs recovery", OverlapKernelEntry, {}, true, 18,
     "patch failed (code 18): the flash needs recovery: its FIS directory on /dev/mtd7 is inconsistent and no saved "
     "partitions can repair it; nothing was written"},
    // 20: a flash write (the partition and the attempts), the boot images, or a version too old.
    {"flash write fails", [] { FailFirstWrite(Layout::kOther); }, {}, true, 20,
     "patch failed (code 20): writing partition zImage (/dev/mtd1) failed 3 times, the last at its write: "
     "Input/output error (errno 5)"},
    {"flash reads back wrong", CorruptFirstWrite, {}, true, 20,
     "patch failed (code 20): writing partition zImage (/dev/mtd1) failed 3 times, the last at its read-back, which "
     "differs from the image"},
    {"boot image without its checksum", [] { DropRamDiskLine(Layout::kDiskBoot); }, {}, true, 20,
     "patch failed (code 20): the checksum of image rd.bin is not in " + kList, Layout::kDiskBoot},
    {"installed 3.2",
     [] {
         updtest::WriteVersionFile(UPDT_SYS_VERSION_FILE, {{"majorversion", "3"}, {"minorversion", "2"},
                                                           {"buildphase", "2"}, {"buildnumber", "1000"}});
     },
     {}, true, 20,
     "analysis failed (code 20): the installed version 3.2 is too old for this update: install ZEM 4.0 first"},
};

class FailureLines : public testing::TestWithParam<FailureLine> {};

TEST_P(FailureLines, NameTheCause)
{
    const FailureLine &c = GetParam();
    if (!c.asRoot && harness::kEmulated)
        GTEST_SKIP() << "the emulator runs setpriv itself";
    if (harness::kEmulated && c.layout == Layout::kDiskBoot)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    appliance::MakeUnit({c.layout});
    appliance::MakeUpdate(c.layout, {}, UPDATER_PROGRAM);
    c.breakIt();
    std::vector<std::string> args = c.args;
    std::string program = kProgram;
    if (!c.asRoot) {
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", kProgram});
        program = "setpriv";
    }
    Outcome o = Exec(program, args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_PRED2(LineMatches, "updater: " + c.line + "\n", o.err);
}

INSTANTIATE_TEST_SUITE_P(UpdaterProgram, FailureLines, testing::ValuesIn(kFailureLines),
                         [](const testing::TestParamInfo<FailureLine> &i) {
                             std::string name;
                             for (const char *p = i.param.name; *p != '\0'; ++p)
                                 if (std::isalnum((unsigned char)*p))
                                     name += *p;
                             return name;
                         });

TEST(UpdaterProgram, GoodUpdateFromTheUpdateDirectory)
{
    appliance::MakeUnit({Layout::kOther});
    appliance::MakeUpdate(Layout::kOther, {}, UPDATER_PROGRAM);
    EXPECT_EQ(Exec(kProgram, {}).status, 0);
    EXPECT_EQ(Progress(), "R:0");
    EXPECT_TRUE(Logged("Congratulation!! The update has been completed!!"));
}

// A second install waits while another holds the flash, and writes nothing
// meanwhile, not even its progress; it goes on once the other has ended.
TEST(UpdaterProgram, AnInstallWaitsForAnotherRunning)
{
    appliance::MakeUnit({Layout::kOther});
    appliance::MakeUpdate(Layout::kOther, {}, UPDATER_PROGRAM);
    const int fd = open(UPDT_SAVED_DIR ".lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    unlink(UPDT_PROGRESS_FILE);
    auto run = std::async(std::launch::async, [] { return Exec(kProgram, {}); });
    EXPECT_EQ(run.wait_for(std::chrono::seconds(2)), std::future_status::timeout);
    EXPECT_NE(access(UPDT_PROGRESS_FILE, F_OK), 0);
    close(fd);
    Outcome o = run.get();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "updater: another install is running: waiting for it to end\n");
    EXPECT_EQ(Progress(), "R:0");
    struct stat st;
    ASSERT_EQ(stat(UPDT_SAVED_DIR ".lock", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

#endif  // UPDATER_PROGRAM

TEST(UpdaterMain, BareNameUsesTheVolumesUpdateFolder)
{
    if (appliance::InstallerOnOldKernel())
        GTEST_SKIP() << "reads the installer's state in this process";
    harness::WriteFile("/initrd", "");
    EXPECT_EQ(RunMain({"-v", "/volume2"}, "updater"), 3);
    EXPECT_TRUE(Logged("fail to chdir, errno = 2"));
    updtest::Run("mkdir -p /volume2/upd@te");
    // Past the folder, the analysis finds no update there.
    EXPECT_EQ(RunMain({"-v", "/volume2"}, "updater"), 7);
    EXPECT_STREQ(gUpdt.szUpdateDir, "/volume2/upd@te");
    // A folder name over 255 characters is not cut to another folder.
    EXPECT_EQ(RunMain({}, "/" + std::string(300, 'd') + "/updater"), 3);
}

// --- MTU ---------------------------------------------------------------------------

namespace {

struct MtuCase {
    const char *name;
    bool eth0;
    std::function<void()> breakIt;
    int code;
};

const MtuCase kMtuCases[] = {
    {"GoodRun", true, [] {}, 0},
    {"FlashWriteFails", true, [] { FailFirstWrite(Layout::kOther); }, 20},
    {"CorruptArchive", true, [] {
         appliance::UpdateOptions u;
         u.corruptArchive = true;
         appliance::MakeUpdate(Layout::kOther, u);
     }, 26},
    {"BufferNotReserved", true, [] { harness::WriteFile(KPLAT_DIR "/syscall405", "5\n"); }, 23},
    // The setter fails but stores: the stored value still goes back.
    {"NoEth0", false, [] {}, 0},
};

// One whole installation per test.
class UpdaterMtu : public testing::TestWithParam<size_t> {};

}  // namespace

TEST_P(UpdaterMtu, ForcedTo1500AndBack)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user does not pass on the interface requests the MTU setter makes of eth0";
    const MtuCase &c = kMtuCases[GetParam()];
    // eth0 lives in the test's network namespace, which the children share.
    harness::InterfaceOptions io;
    io.mtu = 9000;
    harness::MakeInterface("eth0", io);
    if (!c.eth0)
        harness::Ip({"link", "del", "eth0"});
    const size_t logBefore = harness::SyslogLines().size();
    int result = updtest::InChild([&] {
        appliance::UnitOptions unit;
        unit.eth0Mtu = "9000";
        appliance::MakeUnit(unit);
        appliance::MakeUpdate(Layout::kOther, {});
        c.breakIt();
        int code = RunMain(c.code == 26 ? std::vector<std::string>{"-x"} : std::vector<std::string>{});
        std::string info = harness::ReadFile("/etc/kestinfo.conf");
        return (code == c.code ? 0 : 1) | (info.find("eth0_mtu=\"9000\"") != std::string::npos ? 0 : 2);
    });
    EXPECT_EQ(result, 0);
    if (c.eth0) {
        EXPECT_EQ(KESTNetGetMTUSetting("eth0"), 9000);
    }
    auto lines = harness::SyslogLines();
    std::vector<std::string> mtuLines;
    for (size_t i = logBefore; i < lines.size(); ++i)
        if (lines[i].find("MTU Value") != std::string::npos && lines[i].find("updater:") == 0)
            mtuLines.push_back(lines[i].substr(lines[i].find(' ') + 1));
    ASSERT_EQ(mtuLines.size(), 2u);
    EXPECT_EQ(mtuLines[0].find(c.eth0 ? "Change MTU Value of eth0 to 1500." : "Failed to ifconfig MTU Value(1500)"),
              0u);
    EXPECT_EQ(mtuLines[1], c.eth0 ? "Change MTU Value of eth0 to 9000." : "failed to change MTU Value of eth0 to 9000.");
}

INSTANTIATE_TEST_SUITE_P(EveryPath, UpdaterMtu, testing::Range(size_t(0), std::size(kMtuCases)),
                         [](const testing::TestParamInfo<size_t> &i) { return std::string(kMtuCases[i.param].name); });

// --- partitions moved without an image ------------------------------------------------

TEST(UpdaterMain, PartitionsMovedWithoutAnImageKeepTheirData)
{
    struct Case {
        const char *what;
        std::vector<std::string> args;
        bool emptyRamDisk;
    };
    const Case cases[] = {{"backed up", {}, false}, {"group update", {"-g"}, false}, {"no data", {}, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int result = updtest::InChild([&] {
            appliance::UnitOptions unit;
            unit.emptyRamDisk = c.emptyRamDisk;
            appliance::MakeUnit(unit);
            appliance::UpdateOptions update;
            update.kernelTooBig = update.noRdNoLib = true;
            appliance::MakeUpdate(Layout::kOther, update);
            const mtdfix::Flash flash = appliance::UnitFlash(Layout::kOther, c.emptyRamDisk);
            const size_t rd = flash.Index("rd.gz");
            const std::string oldData = flash.Content(rd).substr(0, flash.parts[rd].datalen);
            int code = RunMain(c.args);
            int bad = code == 0 ? 0 : 1;
            // The ram disk gave the kernel a block: one block later, its data the same.
            std::string state = harness::ReadFile("/dev/mtd2.mtdsim");
            char want[32];
            snprintf(want, sizeof want, "start=0x%08x", flash.Start(rd) + appliance::kErase);
            if (state.find(want) != 0)
                bad |= 2;
            std::string now = harness::ReadFile("/dev/mtd2");
            if (now.substr(0, oldData.size()) != oldData ||
                now.find_first_not_of('\xFF', oldData.size()) != std::string::npos)
                bad |= 4;
            // The FIS entries agree with the partitions.
            std::string fis = harness::ReadFile("/dev/mtd7");
            const size_t e = rd * 256;
            if (mtdfix::GetBe32(fis, e + 16) != flash.Start(rd) + appliance::kErase ||
                mtdfix::GetBe32(fis, e + 24) != flash.Size(rd) - appliance::kErase ||
                mtdfix::GetBe32(fis, e + 32) != flash.parts[rd].datalen)
                bad |= 8;
            if (mtdfix::GetBe32(fis, 256 + 24) != flash.Size(1) + appliance::kErase)
                bad |= 16;
            return bad;
        });
        EXPECT_EQ(result, 0);
        if (result != 0)
            for (const std::string &line : harness::SyslogLines())
                fprintf(stderr, "%s\n", line.c_str());
    }
}

// --- the starting directory ---------------------------------------------------------

namespace {

// Root without the two capabilities that pass over folder permissions.
bool DropDacCapabilities()
{
    __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &head, data) != 0)
        return false;
    const unsigned mask = ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    data[0].effective &= mask;
    data[0].permitted &= mask;
    data[0].inheritable &= mask;
    return syscall(SYS_capset, &head, data) == 0;
}

}  // namespace

TEST(UpdaterMain, StartingDirectoryUnreadableOrNotSearchable)
{
    struct Case {
        const char *what;
        mode_t mode;
        int code;
        const char *progress;
    };
    // Opening "." needs the search right too, so the second case loses it
    // during the run (the boot-loader script takes it away).
    const Case cases[] = {{"unreadable", 0000, 1, "A:-1"}, {"not searchable at the end", 0755, 2, "R:-2"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int result = updtest::InChild([&] {
            appliance::MakeUnit({});
            appliance::MakeUpdate(Layout::kOther, {});
            if (c.code == 2)
                harness::WriteFile(kUpd + "/uboot_do_upd.sh", "chmod 0444 /tmp/start\n");
            mkdir("/tmp/start", 0755);
            if (chdir("/tmp/start") != 0 || chmod("/tmp/start", c.mode) != 0 || !DropDacCapabilities())
                return 100;
            int code = RunMain({});
            if (code != c.code)
                fprintf(stderr, "code %d progress %s\n", code, Progress().c_str());
            return (code == c.code ? 0 : 1) | (Progress() == c.progress ? 0 : 2);
        });
        EXPECT_EQ(result, 0);
    }
    EXPECT_TRUE(Logged("fail to open current directory. errno=13, Permission denied"));
}
