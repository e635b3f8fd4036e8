/*
 * Checks the decisions made before an update is installed: reading both version records, comparing
 * them, recognising the unit class, and measuring the system partition and the target volume. The
 * tests set up real files, mounts and fake programs at the fixed paths the code reads, call it,
 * then compare the return value with the error code, the message file and the system log.
 * CheckPackageSize is tested last because it runs the earlier checks in sequence. Files, log and
 * fakes outlive a table row, so a row must rewrite or delete what it depends on before the call.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <map>
#include <string>

#include "harness.h"
#include "kest/plat_time.h"
#include "kest/updt.h"
#include "kest/updt_check.h"
#include "update_fixture.h"

using updtest::WritePatchVersion;
using updtest::WriteSystemVersion;

namespace {

// The expected log lines below spell this path out, so changing it means changing them too.
const char kDir[] = "/tmp/upd";

// The message left for the user by a refused update. The caller deletes the file before the call
// under test, so rows that expect an empty string also prove that nothing was written.
std::string ExtraMsg()
{
    return harness::ReadFile(UPDT_MESSAGE_FILE);
}

}  // namespace

TEST(PatchVersion, ReadsRecordsAndRefusesInvalidOnes)
{
    // keys replaces single entries of the fixture's valid record, so a row breaks one thing at a
    // time. In failing rows version is only a filler, as it is compared on success alone.
    struct Case {
        const char *what;
        std::map<std::string, std::string> keys;
        int result;
        int err;
        int version;
        const char *log;  // a line that must be logged, or nullptr
    };
    // The version is major * 100 + minor % 100: the default 4 and 1 give 401, and 4 with 123 gives
    // 400 + 23 = 423. The lowest accepted version is 100, so 0 and 99 is refused although its
    // build number is good. A missing unique has its own code, 9, while the other bad fields share
    // 7.
    const Case cases[] = {
        {"valid", {}, 0, 0, 401, nullptr},
        // The minor version counts modulo 100.
        {"minor 123", {{"minorversion", "123"}}, 0, 0, 423, nullptr},
        // Version 100 is a valid record (CheckVersion refuses it later).
        {"version 100", {{"majorversion", "1"}, {"minorversion", "0"}}, 0, 0, 100, nullptr},
        {"build 0", {{"buildnumber", "0"}}, -1, 7, 0,
         "bad buildnumber or version of patch in [/tmp/upd/VERSION]: 0, 4, 1"},
        {"version 99", {{"majorversion", "0"}, {"minorversion", "99"}}, -1, 7, 0,
         "bad buildnumber or version of patch in [/tmp/upd/VERSION]: 2000, 0, 99"},
        {"no unique", {{"unique", "<absent>"}}, -1, 9, 0, nullptr},
        // A value longer than its buffer is unreadable.
        {"long unique", {{"unique", std::string(33, 'u')}}, -1, 9, 0, nullptr},
        {"long major", {{"majorversion", "12345"}}, -1, 7, 0, "Fail to read new major version"},
        {"no minor", {{"minorversion", "<absent>"}}, -1, 7, 0, "Fail to read new minor version"},
        {"no phase", {{"buildphase", "<absent>"}}, -1, 7, 0, "Fail to read new build phase"},
        {"no build", {{"buildnumber", "<absent>"}}, -1, 7, 0, "Fail to read new build number"},
        {"no extract size", {{"extractsize", "<absent>"}}, -1, 7, 0, "Fail to get patch size"},
        {"no package size", {{"packageextractsize", "<absent>"}}, -1, 7, 0, "Fail to get package size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WritePatchVersion(kDir, c.keys);
        UPDTPATCHVER ver;
        // Zeroed for each row, so a success must leave it alone and a failure must set it.
        int err = 0;
        EXPECT_EQ(ReadPatchVersion(kDir, &ver, &err), c.result);
        EXPECT_EQ(err, c.err);
        if (c.result == 0) {
            EXPECT_EQ(ver.version, c.version);
            EXPECT_STREQ(ver.unique, "kest_x86_ds410");
            EXPECT_EQ(ver.buildphase, 3);
            EXPECT_EQ(ver.build, 2000);
            EXPECT_EQ(ver.extractsize, 4096);
            EXPECT_EQ(ver.packageextractsize, 64);
        }
        // Nothing here empties the log between rows, so every expected text must differ from those
        // of earlier rows. The two range failures are told apart by their numbers: build, major,
        // minor.
        if (c.log != nullptr) {
            EXPECT_TRUE(harness::SyslogContains(c.log));
        }
    }
}

TEST(PatchVersion, FileMustBeANonEmptyOwnerReadableRegularFile)
{
    UPDTPATCHVER ver;
    int err = 0;
    // "missing" has no branch below: removing the directory is its whole setup.
    const char *const bad[] = {"missing", "empty", "mode 0200", "folder"};
    for (const char *what : bad) {
        SCOPED_TRACE(what);
        // Starting from nothing matters for the last case too, since mkdir -p fails where VERSION
        // is still a regular file.
        ASSERT_EQ(std::system("rm -rf /tmp/upd"), 0);
        std::string what_s = what;
        if (what_s == "empty") {
            harness::WriteFile("/tmp/upd/VERSION", "");
        } else if (what_s == "mode 0200") {
            // Mode 0200 lets the owner write the file but not read it.
            harness::WriteFile("/tmp/upd/VERSION", "unique=\"x\"\n", 0200);
        } else if (what_s == "folder") {
            ASSERT_EQ(std::system("mkdir -p /tmp/upd/VERSION"), 0);
        }
        // Reset here because the previous case left the same code behind, which would satisfy the
        // check without a new failure.
        err = 0;
        EXPECT_EQ(ReadPatchVersion(kDir, &ver, &err), -1);
        EXPECT_EQ(err, UPDT_ERR_READ_PATCH_VER);
    }
    EXPECT_TRUE(harness::SyslogContains("the file [/tmp/upd/VERSION]"));
    // A null directory is refused before any file is looked at; the log names the parameters and
    // not a path.
    EXPECT_EQ(ReadPatchVersion(nullptr, &ver, &err), -1);
    EXPECT_TRUE(harness::SyslogContains("bad parameters"));
}

TEST(SystemVersion, ReadsTheRootsFilesAndNamesWhatFailed)
{
    // As in the patch table, keys alters a valid record. The values come from two files under the
    // given root, and the code tells which one failed: 8 for unique in kestinfo.conf, 6 for the
    // fields of VERSION.
    struct Case {
        const char *what;
        std::map<std::string, std::string> keys;
        int result;
        int err;
        const char *log;
    };
    // The root is put in front of the path as it is, hence the double slash in the expected lines.
    // In the last row the numbers are build, major and minor: 0, 4, 0.
    const Case cases[] = {
        {"valid", {}, 0, 0, nullptr},
        {"no unique", {{"unique", "<absent>"}}, -1, 8, "fail to read company in /tmp/root//etc.defaults/kestinfo.conf"},
        {"no major", {{"majorversion", "<absent>"}}, -1, 6,
         "fail to read major version in /tmp/root//etc.defaults/VERSION"},
        {"no minor", {{"minorversion", "<absent>"}}, -1, 6, "fail to read minor version in"},
        {"no phase", {{"buildphase", "<absent>"}}, -1, 6, "fail to read buildphase in"},
        {"no build", {{"buildnumber", "<absent>"}}, -1, 6, "fail to read buildnumber in"},
        {"build 0", {{"buildnumber", "0"}}, -1, 6, "bad buildnumber or version of system in [/tmp/root]: 0, 4, 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteSystemVersion("/tmp/root", c.keys);
        UPDTSYSVER ver;
        int err = 0;
        EXPECT_EQ(ReadSystemVersion("/tmp/root", &ver, &err), c.result);
        EXPECT_EQ(err, c.err);
        // The fixture's installed system is 4.0, so its version is 4 * 100 + 0 = 400, below the
        // 401 of the default patch.
        if (c.result == 0) {
            EXPECT_STREQ(ver.unique, "kest_x86_ds410");
            EXPECT_EQ(ver.major, 4);
            EXPECT_EQ(ver.minor, 0);
            EXPECT_EQ(ver.version, 400);
            EXPECT_EQ(ver.build, 1000);
            EXPECT_EQ(ver.buildphase, 2);
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(harness::SyslogContains(c.log));
        }
    }
}

TEST(CheckVersion, RulesInOrder)
{
    // The update's minor version is no column, as it is fixed at 1 below. net and equalOk have the
    // same value in every row, so a row shows the effect of the pair and not of one flag.
    struct Case {
        const char *what;
        int sysMajor, sysMinor, sysBuild;
        int newMajor, newBuild;
        int net, equalOk;
        int result, err;
        const char *extramsg;
    };
    // Build 1001 over 1000 passes, 1000 over 1000 needs the flags, and 999 is refused even with
    // them. Major 1 on either side gives 13, flags or not. Code 20 is the refusal that names a
    // stepping stone: 2.0 must go to 2.2 first, while 2.1 and 3.2 must go to 4.0.
    const Case cases[] = {
        {"newer build", 4, 0, 1000, 4, 1001, 0, 0, 0, 0, ""},
        {"same build refused", 4, 0, 1000, 4, 1000, 0, 0, -1, 10, ""},
        {"same build allowed", 4, 0, 1000, 4, 1000, 1, 1, 0, 0, ""},
        {"older build even if allowed", 4, 0, 1000, 4, 999, 1, 1, -1, 10, ""},
        {"major 1 system", 1, 0, 1000, 4, 2000, 1, 1, -1, 13, ""},
        {"major 1 update", 4, 0, 1000, 1, 2000, 1, 1, -1, 13, ""},
        {"3.2 installed", 3, 2, 1000, 4, 2000, 0, 0, -1, 20, "extramsg=\"Please upgrade to ZEM 4.0 first.\"\n"},
        {"2.0 installed", 2, 0, 1000, 4, 2000, 0, 0, -1, 20, "extramsg=\"Please upgrade to ZEM 2.2 first.\"\n"},
        {"2.1 installed", 2, 1, 1000, 4, 2000, 0, 0, -1, 20, "extramsg=\"Please upgrade to ZEM 4.0 first.\"\n"},
        // A network install replaces whatever is on the disk.
        {"3.2 network install", 3, 2, 1000, 4, 2000, 1, 1, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A message from the row before would otherwise be taken for this row's.
        ASSERT_EQ(std::system("rm -f " UPDT_MESSAGE_FILE), 0);
        // The two records order their fields differently: here the version comes before the build
        // and the phase is last, while the patch has phase, build, then version. For 3.2 the
        // version is 3 * 100 + 2 = 302, the number looked for in the log below.
        UPDTSYSVER sys = {"kest_x86_ds410", c.sysMajor, c.sysMinor, c.sysMajor * 100 + c.sysMinor, c.sysBuild, 2};
        UPDTPATCHVER patch = {"kest_x86_ds410", c.newMajor, 1, 3, c.newBuild, c.newMajor * 100 + 1, 10, 10};
        int err = 0;
        EXPECT_EQ(CheckVersion(&sys, &patch, c.net, c.equalOk, &err), c.result);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(ExtraMsg(), c.extramsg);
    }
    // These lines come from different rows: the major 1 system, an installed 3.2, and the older
    // build 999.
    EXPECT_TRUE(harness::SyslogContains("orgMajorVersion=1, patch version: 4"));
    EXPECT_TRUE(harness::SyslogContains("orgZEMVersion=302"));
    EXPECT_TRUE(harness::SyslogContains("orgBuildNumber = 1000, newBuildNumber=999"));
    // Accepted runs are noted in the update log.
    EXPECT_NE(harness::ReadFile(UPDT_LOG_FILE).find("\tUpgrade from version 4.0.2.1000 to version 4.1.3.1001\n"),
              std::string::npos);
    // Null records are refused with -1 and must not be dereferenced.
    int err = 0;
    EXPECT_EQ(CheckVersion(nullptr, nullptr, 0, 0, &err), -1);
}

// --- unit class ---------------------------------------------------------------

TEST(UnitClass, UsbBootFromTheKernelEntry)
{
    struct Case {
        const char *entry;  // nullptr: no such entry
        int result;
        const char *log;
    };
    // The entry is read as a number, with leading blanks and a missing newline allowed, and any
    // value but 0 counts as USB boot, even -1. Text without a leading number is treated like an
    // empty entry: the answer is 0 and a line is logged.
    const Case cases[] = {
        {"1\n", 1, nullptr},
        {"0\n", 0, nullptr},
        {" 2", 1, nullptr},
        {"-1\n", 1, nullptr},
        {"", 0, "fgets failed for SZF_SYS_HAS_DYN_MODULE"},
        {"x1\n", 0, "fgets failed for SZF_SYS_HAS_DYN_MODULE"},
        {nullptr, 0, "KESTIsUsbBoot("},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry ? c.entry : "missing");
        // The file of the previous row must go, or the row without an entry would read it.
        unlink(KPLAT_DIR "/kernel/kest_dyn_module");
        if (c.entry != nullptr)
            harness::WriteFile(KPLAT_DIR "/kernel/kest_dyn_module", c.entry);
        EXPECT_EQ(KESTIsUsbBoot(), c.result);
        if (c.log != nullptr) {
            EXPECT_TRUE(harness::SyslogContains(c.log));
        }
    }
    EXPECT_TRUE(harness::SyslogContains("failed to open /proc/sys/kernel/kest_dyn_module"));
}

TEST(UnitClass, QuorinByUniqueOrHardwareVersion)
{
    struct Case {
        const char *unique;  // nullptr: no key
        const char *hw;      // nullptr: no entry
        int result;
    };
    // A telling unique is enough without any hardware entry. Otherwise the first line of the
    // hardware version must end in "-j", with or without a newline: "-j" alone passes, "j" does
    // not, and a second line is ignored. With a missing or too short unique the hardware version
    // does not help.
    const Case cases[] = {
        {"kest_x86_quorin", nullptr, 1},
        {"sdkdebug_x", nullptr, 1},
        // Too short to be judged at all.
        {"_quo", "DS-j\n", 0},
        {nullptr, "DS-j\n", 0},
        {"kest_x86_ds410", "DS410-j\n", 1},
        {"kest_x86_ds410", "DS410-j", 1},
        {"kest_x86_ds410", "DS410-k\n", 0},
        {"kest_x86_ds410", "-j\n", 1},
        {"kest_x86_ds410", "j\n", 0},
        {"kest_x86_ds410", "DS-j\nsecond\n", 1},
        {"kest_x86_ds410", "", 0},
        {"kest_x86_ds410", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.unique ? c.unique : "-") + " / " + (c.hw ? c.hw : "-"));
        // Without a unique the file still exists and holds another key, so the row tests a missing
        // key and not a missing file.
        harness::WriteFile(UPDT_SYS_INFO_FILE, c.unique ? std::string("unique=\"") + c.unique + "\"\n" : "x=1\n");
        unlink(KPLAT_DIR "/kernel/kest_hw_version");
        if (c.hw != nullptr)
            harness::WriteFile(KPLAT_DIR "/kernel/kest_hw_version", c.hw);
        EXPECT_EQ(KESTIsQuorinModel(), c.result);
    }
}


// --- system partition ------------------------------------------------------------

namespace {

// A fake sfdisk answering one old-format line per partition of /dev/hda.
void FakeSfdisk(long long part1Sectors, long long part3Start)
{
    // The partition option is the third argument, after -l and -uS. The printed columns are
    // device, start, end and sector count. Partition 1 starts at sector 63, so 273042 sectors end
    // at 63 + 273042 - 1 = 273104. For partition 3 only the start is variable; its end and count
    // are fixed fillers.
    harness::FakeAnswer a;
    a.script = "case \"$3\" in\n"
               "-N1) echo \"/dev/hda1 63 " + std::to_string(63 + part1Sectors - 1) + " " +
               std::to_string(part1Sectors) + " 83 Linux\" ;;\n"
               "-N3) echo \"/dev/hda3 " + std::to_string(part3Start) + " 9999999 100 83 Linux\" ;;\n"
               "esac";
    harness::InstallFake("/sbin/sfdisk", a);
}

// Chooses where the size of the system partition comes from: the length of /dev/md0 with RAID, the
// partition table of /dev/hda without. It replaces the whole file, so unique has to be written
// again as well.
void UseRaid(bool raid)
{
    harness::WriteFile(UPDT_SYS_INFO_FILE, std::string("unique=\"kest_x86_ds410\"\nsupportraid=\"") +
                                               (raid ? "yes" : "no") + "\"\n");
}

}  // namespace

TEST(SysPartition, RaidDeviceSize)
{
    UseRaid(true);
    // The check adds a reserve of 10240 KB to the need, so 50000 KB requires a device of 60240 KB.
    const long long needKB = 50000;
    harness::WriteFile("/dev/md0", "");
    // A plain file stands in for the device, and truncate sets its length without writing data.
    // This is the exact limit, which still fits; one KB less, below, does not.
    ASSERT_EQ(truncate("/dev/md0", (needKB + 10240) * 1024), 0);
    EXPECT_EQ(CheckSysPartitionSpace(needKB), 1);
    ASSERT_EQ(truncate("/dev/md0", (needKB + 10239) * 1024), 0);
    EXPECT_EQ(CheckSysPartitionSpace(needKB), 0);
    EXPECT_TRUE(harness::SyslogContains("System Partition is not sufficient. (60239 < 60240)"));
    // Sizes from outside that overflow never fit.
    EXPECT_EQ(CheckSysPartitionSpace(INT64_MAX), 0);
    // A device that cannot be opened counts as having no room.
    unlink("/dev/md0");
    EXPECT_EQ(CheckSysPartitionSpace(needKB), 0);
    EXPECT_TRUE(harness::SyslogContains("Failed to open [/dev/md0]"));
}

TEST(SysPartition, OldLayoutsFromThePartitionTable)
{
    UseRaid(false);
    struct Case {
        long long part1, part3Start;
        long long capacityKB;
    };
    // A sector is 512 bytes, so a partition taken as it is has half its sector count in KB: 273042
    // gives 136521 and 273044 gives 136522. The two known sizes count as 361431 KB when partition
    // 3 starts at sector 1333332.
    const Case cases[] = {
        {273042, 1333332, 361431},
        {530082, 1333332, 361431},
        // Partition 3 one sector earlier: the partition counts as it is.
        {273042, 1333331, 136521},
        // Another size is never taken as resized.
        {273044, 1333332, 136522},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.part1);
        FakeSfdisk(c.part1, c.part3Start);
        // Only the resized rows have the capacity 361431, so it also tells which answer to expect
        // here.
        EXPECT_EQ(IsSysPartitionResizable(c.part1), c.capacityKB == 361431 ? 1 : 0);
        // The same 10240 KB reserve applies: with 361431 KB a need of 351191 fits and 351192 does
        // not.
        EXPECT_EQ(CheckSysPartitionSpace(c.capacityKB - 10240), 1);
        EXPECT_EQ(CheckSysPartitionSpace(c.capacityKB - 10239), 0);
    }
    EXPECT_TRUE(harness::SyslogContains("System Partition is not resizeable. (1333331)"));
    // The whole argument list is compared, because the fake picks its answer by the position of
    // the partition option.
    auto calls = harness::FakeCalls("/sbin/sfdisk");
    EXPECT_NE(std::find(calls.begin(), calls.end(), std::vector<std::string>{"-l", "-uS", "-N1", "/dev/hda"}),
              calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), std::vector<std::string>{"-l", "-uS", "-N3", "/dev/hda"}),
              calls.end());

    // From here sfdisk fails. Even a need of 1 KB is then refused, and a size that was resizable
    // above no longer is.
    harness::InstallFake("/sbin/sfdisk", {1, "", "", ""});
    EXPECT_EQ(CheckSysPartitionSpace(1), 0);
    EXPECT_TRUE(harness::SyslogContains("RCPartitionConfigs(/dev/hda1) failed"));
    EXPECT_EQ(IsSysPartitionResizable(273042), 0);
    EXPECT_TRUE(harness::SyslogContains("RCPartitionConfigs(/dev/hda3) failed"));
}

// --- analysis ----------------------------------------------------------------------

namespace {

// A unit that passes every check: RAID with a roomy /dev/md0, an installed
// 4.0 build 1000, an update 4.1 build 2000 with 1536 KB of packages, and a
// 16 MB /volume1.
void PassingUnit(bool mountVolume = true)
{
    UseRaid(true);
    harness::WriteFile("/dev/md0", "");
    // 1 GB, far above any need in these tests, and sparse, so it takes no real space.
    ASSERT_EQ(truncate("/dev/md0", 1024LL * 1024 * 1024), 0);
    WriteSystemVersion("/", {{"unique", "kest_x86_ds410"}});
    // Written after WriteSystemVersion, so both keys hold whatever that call puts into this file.
    harness::WriteFile(UPDT_SYS_INFO_FILE, "unique=\"kest_x86_ds410\"\nsupportraid=\"yes\"\n");
    updtest::UseUpdateDir("/tmp/upd");
    WritePatchVersion("/tmp/upd", {{"packageextractsize", "1536"}});
    // Callers that already have the volume, or mount their own, pass false; a second mount would
    // stack on top of the first.
    if (mountVolume)
        harness::MountTmpfs("/dev/md2", "/volume1", 16 * 1024, false);
}

}  // namespace

TEST(CheckPackageSize, EachFailingStepStopsTheRest)
{
    // breakIt runs on a passing unit and spoils one thing. versionChecked says whether the
    // analysis got as far as comparing versions, which shows the order of the steps.
    struct Case {
        const char *what;
        std::function<void()> breakIt;
        int code;
        const char *extramsg;
        bool versionChecked;
    };
    // The codes follow the order of the checks: the update's record, the system partition, the
    // installed version, the version rules, the model, then the room. In the last row 8192 KB of
    // packages need more than 16384 KB, which the 16 MB volume cannot offer; the message asks for
    // one MB above that, 17.00.
    const Case cases[] = {
        {"passes", [] {}, 0, "", true},
        {"no update VERSION", [] { unlink("/tmp/upd/VERSION"); }, 7, "", false},
        {"no update unique", [] { WritePatchVersion("/tmp/upd", {{"unique", "<absent>"}}); }, 9, "", false},
        {"system partition too small", [] { ASSERT_EQ(truncate("/dev/md0", 1024 * 1024), 0); }, 16,
         "extramsg=\"System volume is insufficient to extract upgrade patch, please backup all files and restore "
         "to factory default.\"\n",
         false},
        {"installed version unreadable", [] { unlink("/etc.defaults/VERSION"); }, 6, "", false},
        {"same build", [] { WritePatchVersion("/tmp/upd", {{"buildnumber", "1000"}}); }, 10, "", true},
        {"other model", [] { WritePatchVersion("/tmp/upd", {{"unique", "kest_x86_ds411"}}); }, 12, "", true},
        // Letter case alone does not make another model.
        {"model in capitals", [] { WritePatchVersion("/tmp/upd", {{"unique", "KEST_X86_DS410"}}); }, 0, "", true},
        {"no room", [] { WritePatchVersion("/tmp/upd", {{"packageextractsize", "8192"}}); }, 16,
         "extramsg=\"Insufficient capacity for update. Please make sure the volume has at least 17.00 MB "
         "available.\"\n",
         true},
    };
    // Mounts /volume1 once for the whole table. The calls in the loop put back the files that a
    // row may have broken and leave the mount alone.
    PassingUnit();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PassingUnit(false);
        c.breakIt();
        unlink(UPDT_MESSAGE_FILE);
        // The log keeps growing, so only lines past this count belong to the row.
        const size_t before = harness::SyslogLines().size();
        UPDTPATCHVER patch;
        EXPECT_EQ(CheckPackageSize(0, &patch), c.code);
        EXPECT_EQ(harness::ReadFile(UPDT_MESSAGE_FILE), c.extramsg);
        bool checked = false, roomChecked = false;
        auto lines = harness::SyslogLines();
        for (size_t i = before; i < lines.size(); ++i) {
            // CheckVersion logs this word, so its presence shows that the step was reached.
            checked |= lines[i].find("orgBuildNumber") != std::string::npos;
            roomChecked |= lines[i].find("CheckPackageSize, err=") != std::string::npos;
        }
        EXPECT_EQ(checked, c.versionChecked);
        // The room is looked at last: a row reaches it by passing everything or by failing there.
        EXPECT_EQ(roomChecked, c.code == 0 || std::string(c.what) == "no room");
        if (c.code == 0) {
            EXPECT_EQ(patch.build, 2000);
            EXPECT_EQ(patch.major, 4);
        }
    }
}

TEST(CheckPackageSize, RoomOnTheTargetVolume)
{
    struct Case {
        const char *what;
        // Sets up the volumes of a row, while target is the one chosen for the update. Space
        // elsewhere does not count, nor does a target that is mounted read-only.
        std::function<void()> mount;
        const char *target;
        int code;
    };
    // 1536 KB of packages need more than 3072 KB free.
    const Case cases[] = {
        {"exactly twice", [] { harness::MountTmpfs("/dev/md2", "/volume1", 3072, false); }, "/volume1", 16},
        {"one page more", [] { harness::MountTmpfs("/dev/md2", "/volume1", 3076, false); }, "/volume1", 0},
        {"room on another volume only",
         [] {
             harness::MountTmpfs("/dev/md2", "/volume1", 1024, false);
             harness::MountTmpfs("/dev/md3", "/volume2", 16384, false);
         },
         "/volume1", 16},
        {"that volume chosen",
         [] {
             harness::MountTmpfs("/dev/md2", "/volume1", 1024, false);
             harness::MountTmpfs("/dev/md3", "/volume2", 16384, false);
         },
         "/volume2", 0},
        {"target read-only", [] { harness::MountTmpfs("/dev/md2", "/volume1", 16384, true); }, "/volume1", 16},
        {"only USB volumes", [] { harness::MountTmpfs("/dev/sdq1", "/volumeUSB1/usbshare", 16384, false); },
         "/volume1", 16},
        {"nothing mounted", [] {}, "/volume1", 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row mounts volumes and changes gUpdt, so it runs in a child process. The last row
        // relies on the mounts of earlier ones being gone.
        EXPECT_EQ(updtest::InChild([&c] {
                      PassingUnit(false);
                      c.mount();
                      std::snprintf(gUpdt.szVolume, sizeof gUpdt.szVolume, "%s", c.target);
                      UPDTPATCHVER patch;
                      return CheckPackageSize(0, &patch);
                  }),
                  c.code);
        // Every refusal gives the same text, whatever the volume's state, since the figure comes
        // from the need: twice 1536 KB is 3 MB, and one more makes 4.00.
        EXPECT_EQ(harness::ReadFile(UPDT_MESSAGE_FILE),
                  c.code == 0 ? ""
                              : "extramsg=\"Insufficient capacity for update. Please make sure the volume has at least "
                                "4.00 MB available.\"\n");
        unlink(UPDT_MESSAGE_FILE);
    }
    EXPECT_TRUE(harness::SyslogContains("target volume /volume1 is not mounted read-write"));
    // The count of 2 can only come from the rows that mount both /volume1 and /volume2.
    EXPECT_TRUE(harness::SyslogContains("[CheckPackageSize] Find [2] internal volume, external volume count= [0]"));
}

// --- network install ------------------------------------------------------------------

namespace {

// /bin/mount and /bin/umount as fakes that really mount a tmpfs named by the
// device and fill it from /tmp/sysroot (the real programs kept aside).
void FakeMountTools(int mountExit = 0)
{
    // The copy is made once only. On a second call /bin/mount may already be the fake, and copying
    // it would make the fake call itself.
    if (!harness::Exists("/tmp/real/mount"))
        updtest::Run("mkdir -p /tmp/real && cp /bin/mount /bin/umount /tmp/real/");
    // With an exit code given, the fake mounts nothing and just fails. Otherwise the device name
    // becomes the source of the tmpfs, so the mount table shows it as the real one would.
    harness::FakeAnswer mount;
    mount.script = mountExit != 0 ? "exit " + std::to_string(mountExit)
                                  : "/tmp/real/mount -t tmpfs \"$1\" \"$2\" || exit 32\n"
                                    "cp -a /tmp/sysroot/. \"$2\"/ || exit 1";
    harness::InstallFake("/bin/mount", mount);
    // The path is the second argument here because -f comes first.
    harness::InstallFake("/bin/umount", {0, "", "", "/tmp/real/umount \"$2\""});
}

// The blanks around the path make it match a whole field, so /tmpRoot is not found in a longer
// path that starts with it.
bool IsMountPoint(const std::string &path)
{
    return harness::ReadFile("/proc/self/mounts").find(" " + path + " ") != std::string::npos;
}

}  // namespace

TEST(CheckPackageSize, NetworkInstallChecksTheSystemOnDisk)
{
    struct Case {
        const char *what;
        const char *diskBuild;  // nullptr: no system on the disk
        bool preMounted;
        int mountExit;
        int code;
    };
    // The update is build 2000, so 1000 and 2000 on the disk pass and 3000 is refused with 10. A
    // disk without a system has nothing to compare and passes, but a failing mount stops the run
    // with 5.
    const Case cases[] = {
        {"older system, mounted here", "1000", false, 0, 0},
        // The same build may be installed again over the network.
        {"same build", "2000", false, 0, 0},
        {"newer system on disk", "3000", false, 0, 10},
        {"already mounted by someone else", "1000", true, 0, 0},
        {"mount fails", "1000", false, 32, 5},
        {"no system on disk", nullptr, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(updtest::InChild([&c] {
                      PassingUnit(true);
                      // Emptied first, so that the row without a system really mounts an empty
                      // tree.
                      updtest::Run("rm -rf /tmp/sysroot && mkdir -p /tmp/sysroot");
                      if (c.diskBuild != nullptr)
                          WriteSystemVersion("/tmp/sysroot", {{"buildnumber", c.diskBuild}});
                      // Done before the fakes are installed, so this mount cannot appear among
                      // their recorded calls.
                      if (c.preMounted) {
                          harness::MountTmpfs("/dev/md0", UPDT_ROOT_MOUNT, 4096, false);
                          updtest::Run("cp -a /tmp/sysroot/. " UPDT_ROOT_MOUNT "/");
                      }
                      FakeMountTools(c.mountExit);
                      UPDTPATCHVER patch;
                      // The 1 asks for a network install, which compares against the system on the
                      // disk instead of the running one.
                      int code = CheckPackageSize(1, &patch);
                      auto mounts = harness::FakeCalls("/bin/mount");
                      auto umounts = harness::FakeCalls("/bin/umount");
                      // Mounted only when not there yet; taken down only when mounted here.
                      const bool mountedHere = !c.preMounted && c.mountExit == 0;
                      const std::vector<std::string> mountArgs = {"/dev/md0", UPDT_ROOT_MOUNT};
                      const std::vector<std::string> umountArgs = {"-f", UPDT_ROOT_MOUNT};
                      // A failed mount still counts as one call, while an existing mount must
                      // cause none. The codes 101 to 103 name the broken expectation and lie
                      // outside the codes expected in the table.
                      if (mounts.size() != (c.preMounted ? 0u : 1u) || (!mounts.empty() && mounts[0] != mountArgs))
                          return 101;
                      if (umounts.size() != (mountedHere ? 1u : 0u) || (!umounts.empty() && umounts[0] != umountArgs))
                          return 102;
                      // The mount point must be left as it was found, which also covers the row
                      // whose mount fails.
                      if (IsMountPoint(UPDT_ROOT_MOUNT) != c.preMounted)
                          return 103;
                      return code;
                  }),
                  c.code);
    }
    // Logged by the children; the lines come from the failing mount and from the row mounted
    // beforehand.
    EXPECT_TRUE(harness::SyslogContains("fail to mount root partition at /tmpRoot"));
    EXPECT_TRUE(harness::SyslogContains("already mounted. dev=/dev/md0, path=/tmpRoot"));
}
