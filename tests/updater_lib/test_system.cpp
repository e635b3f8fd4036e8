// The service and system-setting steps: each case runs its step twice on a
// small fixture (a user's edit between the runs where a rerun could undo
// it) and checks the files, modes, links, schedules and results.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../storage/holvid_fixture.h"
#include "harness.h"
#include "kest/external.h"
#include "kest/plat_bios.h"
#include "kest/plat_time.h"
#include "kest/power.h"
#include "kest/schedule.h"
#include "kest/updt_system.h"
#include "old_unit.h"
#include "step_kills.h"
#include "step_logged.h"
#include "step_twice.h"

namespace {

using steptwice::Change;
namespace fs = std::filesystem;

std::string Info() { return harness::ReadFile("/etc/kestinfo.conf"); }

// Uses lstat, so for a link it describes the link and not its target. A lstat failure of any kind
// reads as "absent". The mask keeps the setuid, setgid and sticky bits: a plain file might give
// "0664 1026:100".
std::string Mode(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "absent";
    char buf[32];
    snprintf(buf, sizeof buf, "%04o %u:%u", unsigned(st.st_mode & 07777), unsigned(st.st_uid), unsigned(st.st_gid));
    return buf;
}

std::string Link(const std::string &path)
{
    // The error code keeps a missing path from throwing; it then reads as "not a link". The target
    // comes back as stored, so a link to nowhere can be checked too.
    std::error_code ec;
    return fs::is_symlink(path, ec) ? fs::read_symlink(path, ec).string() : "not a link";
}

// The entries of a power schedule as "enabled/days/hour:minute" words.
std::string PowerSchedule(int isOff)
{
    // Four bytes an entry, in the order enabled, days, hour, minute, with room for eight entries.
    uint8_t e[4 * 8];
    int n = KESTPowerScheduleGet(isOff, 8, e);
    std::string out;
    for (int i = 0; i < n; ++i)
        out += std::to_string(e[4 * i]) + "/" + std::to_string(e[4 * i + 1]) + "/" + std::to_string(e[4 * i + 2]) +
               ":" + std::to_string(e[4 * i + 3]) + " ";
    // A failed read gives "none" and an empty schedule gives an empty string, so the two can be
    // told apart. Each entry ends in a space, which the expected strings must carry too.
    return n < 0 ? "none" : out;
}

// One double run. The pair holds the expected results of the first and second run, and change says
// whether the first run is expected to alter anything. The check may be null when the results and
// the snapshots say enough.
struct Case {
    const char *name;
    int (*step)(void);
    std::function<void()> fixture;
    steptwice::Pair pair;
    Change change;
    std::function<void()> check;  // after the second run
    steptwice::Twice twice = {};
};

void RunCase(const Case &c)
{
    SCOPED_TRACE(c.name);
    // Works on a copy because the case is const. The case's change is set last, so an expectation
    // placed in twice would be replaced.
    steptwice::Twice o = c.twice;
    o.Expect(c.change);
    steptwice::StepTwice(c.fixture, c.step, c.pair, o);
    if (c.check)
        c.check();
}

// Replaces the whole defaults file, so no key of an earlier case lives on. It is a different file
// from the /etc/kestinfo.conf that Info reads.
void Defaults(const std::string &text) { harness::WriteFile("/etc.defaults/kestinfo.conf", text); }

}  // namespace

TEST(SystemSteps, CodePages)
{
    // Each fixture writes the whole file, so the exact text can be compared, order included. In
    // the second case x keeps its 850 because the step converts by key and not by value, and the
    // missing codepage is added at the end. In the third, the nine digits are not cut to a number
    // that would match: they end as enu, while a plain 866 beside them becomes rus.
    const Case cases[] = {
        {"numbers become language codes; a code stays; the apple key goes", UpgradeCodePage,
         [] {
             harness::WriteFile("/etc/kestinfo.conf",
                                "codepage=\"936\"\ncodepage_mediaservice=\"chs\"\ncodepage_apple=\"10001\"\n");
         },
         {0, 0}, Change::kChanges,
         [] { EXPECT_EQ(Info(), "codepage=\"chs\"\ncodepage_mediaservice=\"chs\"\n"); }},
        {"absent keys and 850 give enu, 1254 trk", UpgradeCodePage,
         [] { harness::WriteFile("/etc/kestinfo.conf", "codepage_mediaservice=\"1254\"\nx=\"850\"\n"); },
         {0, 0}, Change::kChanges,
         [] { EXPECT_EQ(Info(), "codepage_mediaservice=\"trk\"\nx=\"850\"\ncodepage=\"enu\"\n"); }},
        {"a value too long to read is enu", UpgradeCodePage,
         [] { harness::WriteFile("/etc/kestinfo.conf", "codepage=\"866866866\"\ncodepage_mediaservice=\"866\"\n"); },
         {0, 0}, Change::kChanges,
         [] { EXPECT_EQ(Info(), "codepage=\"enu\"\ncodepage_mediaservice=\"rus\"\n"); }},
    };
    for (const Case &c : cases)
        RunCase(c);
    EXPECT_TRUE(steptwice::StepLogged("UpgradeCodePage"));
}

TEST(SystemSteps, FanSpeedType)
{
    // The fan type follows from the defaults: no key is type 1, "no" is type 2, and "yes" is type
    // 3 or 4 depending on the unique name, powerpc or x86 here.
    const char kDual[] = "support_fan_adjust_dual_mode=\"yes\"\n";
    const std::string type3 = std::string(kDual) + "unique=\"tarvenik_powerpc_x\"\n";
    const std::string type4 = std::string(kDual) + "unique=\"tarvenik_x86_y\"\n";
    // Returns the fixture instead of running it. The strings are captured by value because the
    // closure runs after this call has ended.
    auto unit = [](std::string defaults, std::string info) {
        return [=] {
            Defaults(defaults);
            harness::WriteFile("/etc/kestinfo.conf", info);
        };
    };
    // The user picks another speed between the runs: the rerun keeps it.
    auto userPicksHigh = [] { EXPECT_EQ(KESTExternalFanConfigTypeSet(0), 0); };
    // Type 3 acts only when the value is missing, so any value, the user's included, guards it
    // against a rerun. Type 4 turns an existing "low" into something else and so needs the extra
    // key ending in _upgraded: without it a "low" chosen later would look like an old one. In the
    // type 3 case the user picks 1, which is stored as "low", to differ from the "high" the step
    // wrote.
    const Case cases[] = {
        {"type 1: nothing", UpdateDefaultFanSpeedType, unit("", "fan_config_type_internal=\"high\"\n"), {0, 0},
         Change::kNoChange, nullptr},
        {"type 2: low", UpdateDefaultFanSpeedType, unit("support_fan_adjust_dual_mode=\"no\"\n", ""), {0, 0},
         Change::kChanges, [] { EXPECT_EQ(Info(), "fan_config_type_internal=\"low\"\n"); }},
        {"type 3 without a value: high; the user's later choice stays", UpdateDefaultFanSpeedType,
         unit(type3, ""), {0, 0}, Change::kChanges,
         [] { EXPECT_EQ(Info(), "fan_config_type_internal=\"low\"\n"); },
         steptwice::Twice().Between([] { EXPECT_EQ(KESTExternalFanConfigTypeSet(1), 0); })},
        {"type 3 with a value: kept", UpdateDefaultFanSpeedType, unit(type3, "fan_config_type_internal=\"low\"\n"),
         {0, 0}, Change::kNoChange, nullptr},
        {"type 4: low becomes low_stop, once", UpdateDefaultFanSpeedType,
         unit(type4, "fan_config_type_internal=\"low\"\n"), {0, 0}, Change::kChanges,
         [] {
             EXPECT_EQ(Info(), "fan_config_type_internal=\"low_stop\"\nfan_config_type_internal_upgraded=\"yes\"\n");
         }},
        {"type 4: absent becomes low; the user's later choice stays", UpdateDefaultFanSpeedType, unit(type4, ""),
         {0, 0}, Change::kChanges,
         // Both keys come in one rewrite (the writer's order); the user's choice replaces the value in place.
         [] { EXPECT_EQ(Info(), "fan_config_type_internal_upgraded=\"yes\"\nfan_config_type_internal=\"high\"\n"); },
         steptwice::Twice().Between(userPicksHigh)},
        {"type 4 converted before: nothing", UpdateDefaultFanSpeedType,
         unit(type4, "fan_config_type_internal=\"low\"\nfan_config_type_internal_upgraded=\"yes\"\n"), {0, 0},
         Change::kNoChange, nullptr},
        {"an unreadable fan table", UpdateDefaultFanSpeedType,
         unit("support_fan_adjust_dual_mode=\"far-too-long\"\n", ""), {-1, -1}, Change::kNoChange,
         [] { EXPECT_TRUE(steptwice::StepLogged("Cannot get the correct type of fan table")); }},
    };
    for (const Case &c : cases)
        RunCase(c);

    // holvid hears of the change; a converted unit is not signalled again.
    unit(type4, "")();
    {
        // The child is started before the step so that it is there to be signalled. Each block has
        // a child of its own, so the second result cannot come from the first run. The unit is not
        // set up again between the blocks: the second run has to meet the converted one.
        storage_test::SignalChild holvid("holvid");
        EXPECT_EQ(UpdateDefaultFanSpeedType(), 0);
        EXPECT_EQ(holvid.Finish(), 46);
    }
    {
        storage_test::SignalChild holvid("holvid");
        EXPECT_EQ(UpdateDefaultFanSpeedType(), 0);
        EXPECT_EQ(holvid.Finish(), 0);
    }
    EXPECT_TRUE(steptwice::StepLogged("UpdateDefaultFanSpeedType, err: 0"));
}

// Killed at any file change, then run again: "low" of a type-4 unit ends as
// "low_stop", marked, never as an unmarked "low" the rerun takes for new.
TEST(SystemSteps, FanSpeedTypeKilledThenRerun)
{
    // A kill between writing the new value and writing the mark would be the dangerous moment; the
    // end state compared below has both.
    stepkills::KilledThenRerun(
        [] {
            Defaults("support_fan_adjust_dual_mode=\"yes\"\nunique=\"tarvenik_x86_y\"\n");
            harness::WriteFile("/etc/kestinfo.conf", "hostname=\"nas\"\nfan_config_type_internal=\"low\"\n");
        },
        UpdateDefaultFanSpeedType, {0}, 100);
    // A skip inside the helper leaves only the helper, so the test has to return by itself before
    // it checks the file.
    if (IsSkipped())
        return;
    // The hostname line belongs to no fan setting; it shows that the interrupted rewrites lost
    // nothing else.
    EXPECT_EQ(Info(), "hostname=\"nas\"\nfan_config_type_internal=\"low_stop\"\nfan_config_type_internal_upgraded=\"yes\"\n");
}

// Killed at any file change (the link made by the shell's ln included), then
// run again: both message files end as links, never gone.
TEST(SystemSteps, SqueezeCenterKilledThenRerun)
{
    // The step leaves a missing message file alone, as the Packages test shows. A kill that left
    // the old file gone and the link not yet made could therefore not be repaired by the rerun.
    stepkills::KilledThenRerun(
        [] {
            // Clears the tree first, so that links left by an earlier round are not written
            // through.
            fs::remove_all("/var/packages");
            harness::WriteFile("/var/packages/SqueezeCenter/target/MySQL/errmsg.sys", "old sys");
            harness::WriteFile("/var/packages/SqueezeCenter/target/MySQL/errmsg.txt", "old txt");
        },
        UpdateSqueezeCenter, {0}, 100);
}

// Killed at any file change (inside cp too), then run again: each saved file
// is the whole old one.
TEST(SystemSteps, BackupQuillmereConfKilledThenRerun)
{
    // The step does not save over a copy that already exists, so a half-written copy left by a
    // kill would stay for good.
    stepkills::KilledThenRerun(
        [] {
            fs::remove_all("/usr/kest/etc/packages");
            harness::WriteFile("/usr/kest/postrel/etc/aliases", "postmaster: root\n");
            harness::WriteFile("/usr/kest/postrel/etc/main.cf", "myhostname = oldnas\n", 0640);
        },
        UpdateBackupQuillmereConf, {0}, 100);
}

TEST(SystemSteps, PhotoShare)
{
    // The queue names the folder the photo link points to, not the path of the link.
    const char kQueueLine[] = "R:/volume1/photo\n";
    // The common start for the cases below: a share with its link and no queues. The old link has
    // to go first, since symlink fails on an existing name.
    auto photo = [] {
        fs::remove_all("/volume1");
        fs::create_directories("/var/services");
        unlink(UPDT_PHOTO_LINK);
        unlink(UPDT_THUMB_QUEUE);
        unlink(UPDT_FLV_QUEUE);
        fs::create_directories("/volume1/photo");
        ASSERT_EQ(symlink("/volume1/photo", UPDT_PHOTO_LINK), 0);
    };
    // The second queue has no final line feed on purpose: the step has to end that line before it
    // adds its own, or the two paths would run together.
    auto queues = [=] {
        photo();
        harness::WriteFile(UPDT_THUMB_QUEUE, "R:/volume1/photo/2019\n");
        harness::WriteFile(UPDT_FLV_QUEUE, "R:/volume1/photo/trip");  // no final line feed
    };
    // Lays out what the step must change next to what it must not: a picture outside @eaDir, and a
    // file in /etc that can be reached only through a link. The folder modes are set after the
    // files are written, because writing the files is what makes the folders.
    auto eaDir = [=] {
        photo();
        harness::WriteFile("/volume1/photo/trip/@eaDir/a.jpg/thumb.jpg", "t", 0600, 1026, 100);
        harness::WriteFile("/volume1/photo/trip/@eaDir/notes", "n", 0777, 1026, 100);
        chmod("/volume1/photo/trip/@eaDir", 0700);
        chmod("/volume1/photo/trip/@eaDir/a.jpg", 0700);
        harness::WriteFile("/volume1/photo/trip/pic.jpg", "p", 0600);
        harness::WriteFile("/etc/outside", "o", 0600);
        ASSERT_EQ(symlink("/etc/outside", "/volume1/photo/trip/@eaDir/link"), 0);
    };
    const Case cases[] = {
        {"thumbnails: the target appended once, the indexer's lines kept", UpdateGenerateNewThumbnails, queues,
         {0, 0}, Change::kChanges,
         [=] {
             // The user's line now stands last, so the rerun has to find its own line in the
             // middle of the queue and not just at the end.
             EXPECT_EQ(harness::ReadFile(UPDT_THUMB_QUEUE),
                       std::string("R:/volume1/photo/2019\n") + kQueueLine + "R:/volume1/photo/new\n");
             EXPECT_EQ(harness::ReadFile(UPDT_FLV_QUEUE), std::string("R:/volume1/photo/trip\n") + kQueueLine);
         },
         steptwice::Twice().Between([] {
             harness::WriteFile(UPDT_THUMB_QUEUE, harness::ReadFile(UPDT_THUMB_QUEUE) + "R:/volume1/photo/new\n");
         })},
        {"thumbnails: missing queues are made", UpdateGenerateNewThumbnails, photo, {0, 0}, Change::kChanges,
         [=] {
             EXPECT_EQ(harness::ReadFile(UPDT_THUMB_QUEUE), kQueueLine);
             EXPECT_EQ(harness::ReadFile(UPDT_FLV_QUEUE), kQueueLine);
         }},
        {"thumbnails: a queue that is a link is not followed", UpdateGenerateNewThumbnails,
         [=] {
             // The case expects -1 together with a change: refusing one queue does not keep the
             // step from its other work.
             photo();
             harness::WriteFile("/etc/victim", "v\n");
             unlink(UPDT_FLV_QUEUE);
             ASSERT_EQ(symlink("/etc/victim", UPDT_FLV_QUEUE), 0);
         },
         {-1, -1}, Change::kChanges,
         [] {
             // Had the link been followed, the queue line would have ended up in this file.
             EXPECT_EQ(harness::ReadFile("/etc/victim"), "v\n");
             EXPECT_EQ(Link(UPDT_FLV_QUEUE), "/etc/victim");
             EXPECT_TRUE(steptwice::StepLogged("Failed to open " UPDT_FLV_QUEUE " (*"));
         }},
        {"thumbnails: no photo share", UpdateGenerateNewThumbnails,
         [] {
             // With the share gone the thumbnail step reports 0 and makes no queue, while the
             // @eaDir step at the end of the table returns -1 for the same lack.
             unlink(UPDT_PHOTO_LINK);
             unlink(UPDT_THUMB_QUEUE);
         },
         {0, 0}, Change::kNoChange,
         [] {
             EXPECT_TRUE(steptwice::StepLogged("Not found /var/services/photo, skip Generate New Thumbnails"));
             EXPECT_FALSE(harness::Exists(UPDT_THUMB_QUEUE));
         }},
        {"@eaDir: folders 0775, files 0664, owners and links kept", UpdatePhotoEadirPrivilege, eaDir, {0, 0},
         Change::kChanges,
         [] {
             // Both folders started at 0700, the nested one included, so the step has to go down
             // the tree.
             EXPECT_EQ(Mode("/volume1/photo/trip/@eaDir"), "0775 0:0");
             EXPECT_EQ(Mode("/volume1/photo/trip/@eaDir/a.jpg"), "0775 0:0");
             EXPECT_EQ(Mode("/volume1/photo/trip/@eaDir/a.jpg/thumb.jpg"), "0664 1026:100");
             // From 0777 only the write bit for others is dropped.
             EXPECT_EQ(Mode("/volume1/photo/trip/@eaDir/notes"), "0775 1026:100");  // executable stays so
             // This file lies beside @eaDir and not in it, so it keeps 0600.
             EXPECT_EQ(Mode("/volume1/photo/trip/pic.jpg"), "0600 0:0");
             EXPECT_EQ(Mode("/etc/outside"), "0600 0:0");
             EXPECT_TRUE(steptwice::StepLogged("UpdatePhotoEadirPrivilege"));
         }},
        {"@eaDir: no photo share", UpdatePhotoEadirPrivilege, [] { fs::remove_all("/var/services/photo"); },
         {-1, -1}, Change::kNoChange, nullptr},
    };
    for (const Case &c : cases)
        RunCase(c);
}

TEST(SystemSteps, Packages)
{
    const char kMySQL[] = "/var/packages/SqueezeCenter/target/MySQL";
    const std::string sys = std::string(kMySQL) + "/errmsg.sys", txt = std::string(kMySQL) + "/errmsg.txt";
    const char kOld[] = UPDT_QUILLMERE_OLDCONF;
    // Two of the mail files are missing on purpose, to show that the step succeeds without them
    // and makes no copy of master.cf.
    auto postrel = [] {
        fs::remove_all("/usr/kest/etc/packages");
        harness::WriteFile("/usr/kest/postrel/etc/aliases", "postmaster: root\n");
        harness::WriteFile("/usr/kest/postrel/etc/main.cf", "myhostname = oldnas\n", 0640);
        unlink("/usr/kest/postrel/etc/master.cf");
        unlink("/usr/kest/postrel/etc/dovecot.conf");
    };
    // A script counts as a package's when a folder of the same name stands in /var/packages:
    // pkgA.sh goes with pkgA. Both trees are cleared first, so a case sees only its own scripts
    // and packages.
    auto rc = [](std::vector<const char *> scripts, std::vector<const char *> packages) {
        return [=] {
            fs::remove_all("/usr/local/etc/rc.d");
            fs::remove_all("/var/packages");
            fs::create_directories("/usr/local/etc/rc.d");
            for (const char *s : scripts)
                harness::WriteFile(std::string("/usr/local/etc/rc.d/") + s, "#!/bin/sh\n", 0755);
            for (const char *p : packages)
                fs::create_directories(std::string("/var/packages/") + p);
        };
    };
    // The rc.d step returns -1 when it finds no script at all. That is why the case with a single
    // script expects 0 and then -1, while the case where pkgB.sh stays expects 0 twice.
    const Case cases[] = {
        {"SqueezeCenter: own message files become links", UpdateSqueezeCenter,
         [=] {
             fs::remove_all("/var/packages");
             harness::WriteFile(sys, "old sys");
             harness::WriteFile(txt, "old txt");
         },
         {0, 0}, Change::kChanges,
         [=] {
             // The two targets differ in depth: errmsg.sys comes from the english folder,
             // errmsg.txt from the folder above it.
             EXPECT_EQ(Link(sys), "/usr/kest/mysql/share/mysql/english/errmsg.sys");
             EXPECT_EQ(Link(txt), "/usr/kest/mysql/share/mysql/errmsg.txt");
         }},
        {"SqueezeCenter: links and missing files stay", UpdateSqueezeCenter,
         [=] {
             fs::remove_all("/var/packages");
             fs::create_directories(kMySQL);
             // One file is a link to somewhere else and the other is missing, so this fixture
             // covers both reasons to leave a file alone.
             ASSERT_EQ(symlink("/elsewhere", sys.c_str()), 0);
         },
         {0, 0}, Change::kNoChange, [=] { EXPECT_EQ(Link(sys), "/elsewhere"); }},
        {"mail server: the old files saved once; its later rewrite not saved over them",
         UpdateBackupQuillmereConf, postrel, {0, 0}, Change::kChanges,
         [=] {
             // The hook has put newnas in the live file by now, so oldnas here shows that the
             // rerun did not copy again.
             EXPECT_EQ(harness::ReadFile(std::string(kOld) + "/aliases"), "postmaster: root\n");
             EXPECT_EQ(harness::ReadFile(std::string(kOld) + "/main.cf"), "myhostname = oldnas\n");
             EXPECT_FALSE(harness::Exists(std::string(kOld) + "/master.cf"));
         },
         steptwice::Twice().Between(
             [] { harness::WriteFile("/usr/kest/postrel/etc/main.cf", "myhostname = newnas\n", 0640); })},
        {"rc.d: a script of an installed package goes, another stays", UpdateRemovePackageRcScripts,
         rc({"pkgA.sh", "pkgB.sh"}, {"pkgA"}), {0, 0}, Change::kChanges,
         [] {
             // Only pkgA has a package folder, so pkgB.sh belongs to no installed package and has
             // to survive.
             EXPECT_FALSE(harness::Exists("/usr/local/etc/rc.d/pkgA.sh"));
             EXPECT_TRUE(harness::Exists("/usr/local/etc/rc.d/pkgB.sh"));
         }},
        {"rc.d: the last script gone, the rerun finds none", UpdateRemovePackageRcScripts, rc({"pkgA.sh"}, {"pkgA"}),
         {0, -1}, Change::kChanges, nullptr},
        {"rc.d: no script", UpdateRemovePackageRcScripts, rc({}, {"pkgA"}), {-1, -1}, Change::kNoChange, nullptr},
        {"extended attributes: the marker", UpgradeEA, [] { unlink("/var/spool/kesteaupgrade.init"); }, {0, 0},
         Change::kChanges,
         [] {
             EXPECT_TRUE(harness::Exists("/var/spool/kesteaupgrade.init"));
             EXPECT_TRUE(steptwice::StepLogged("UpgradeEA, err = 0"));
         }},
        {"recycle bins: the old switch off goes", UpdateRecycleBinConf,
         [] { harness::WriteFile("/etc/kestinfo.conf", "cifs_recycle_bin_enabled=\"no\"\nhostname=\"nas\"\n"); },
         {0, 0}, Change::kChanges, [] { EXPECT_EQ(Info(), "hostname=\"nas\"\n"); }},
    };
    for (const Case &c : cases)
        RunCase(c);
}

TEST(SystemSteps, KeysAndFiles)
{
    // Removing a key that is not there counts as a failure, so the eventtest step gives 0 and then
    // -1, while manutil.conf that is already gone gives 0 on the rerun. For the file that cannot
    // be removed the fixture makes a folder of that name with something in it, because unlink
    // refuses a folder even for root, where taking away permissions would not help.
    const Case cases[] = {
        {"eventtest removed; the rerun finds none", UpdateRemoveMailTestKey,
         [] { harness::WriteFile("/etc/kestinfo.conf", "eventtest=\"1\"\nhostname=\"nas\"\n"); }, {0, -1},
         Change::kChanges, [] { EXPECT_EQ(Info(), "hostname=\"nas\"\n"); }},
        {"eventtest absent", UpdateRemoveMailTestKey,
         [] { harness::WriteFile("/etc/kestinfo.conf", "hostname=\"nas\"\n"); }, {-1, -1}, Change::kNoChange,
         [] {
             EXPECT_TRUE(steptwice::StepLogged(
                 "Fail to remove key [eventtest] from /etc/kestinfo.conf, kesterr=[0x2000]"));
         }},
        {"manutil.conf removed", UpdateUnlinkManUtil, [] { harness::WriteFile("/usr/kest/etc/manutil.conf", "x"); },
         {0, 0}, Change::kChanges, [] { EXPECT_FALSE(harness::Exists("/usr/kest/etc/manutil.conf")); }},
        {"manutil.conf that cannot be removed", UpdateUnlinkManUtil,
         [] { fs::create_directories("/usr/kest/etc/manutil.conf/x"); }, {-1, -1}, Change::kNoChange,
         [] { EXPECT_TRUE(steptwice::StepLogged("Failed to update [/usr/kest/etc/manutil.conf], errno=*")); }},
    };
    for (const Case &c : cases)
        RunCase(c);
}

namespace {

// Fields are separated by tabs, and the tests compare the crontab as text, so a changed separator
// would show as a difference.
const char kVacuum[] = "0\t3\t*\t*\t0\troot\t/usr/kest/pgsql/bin/vacuumdb -a\n";
const char kHtml[] = "5\t4\t*\t*\t*\troot\t/bin/rm -f /var/log/*.html\n";
// Doubles as a job that must survive the clean-up and as the source of the power-off schedule:
// 22:30 on days 1 and 5.
const char kPoweroff[] = "30\t22\t*\t*\t1,5\troot\t/sbin/poweroff\n";
// Shared so that the job a user sets, the job the step writes and the line a test expects have the
// same command text.
const char kAutoupdate[] = "/usr/bin/php -n -d safe_mode_exec_dir='' /usr/kest/bin/autoupdate.php";

}  // namespace

TEST(SystemSteps, Crontab)
{
    const std::string head = "MAILTO=\"\"\n#minute\thour\tmday\tmonth\twday\twho\tcommand\n";
    // The vacuum line stands in the first fixture twice, at the start and at the end, so removing
    // just the first match would not be enough. Its mode is 0600 so that a rewrite which fell back
    // to another mode would be noticed.
    const Case cases[] = {
        {"obsolete lines go, the others stay in order, mode kept", UpdateCrondConf,
         [=] { harness::WriteFile("/etc/crontab", head + kVacuum + kPoweroff + kHtml + kVacuum, 0600); }, {0, 0},
         Change::kChanges,
         [=] {
             EXPECT_EQ(harness::ReadFile("/etc/crontab"), head + kPoweroff);
             EXPECT_EQ(Mode("/etc/crontab"), "0600 0:0");
         }},
        {"a clean crontab is left alone", UpdateCrondConf, [=] { harness::WriteFile("/etc/crontab", head); },
         {0, 0}, Change::kNoChange, [] { EXPECT_TRUE(steptwice::StepLogged("UpdateCrondConf")); }},
        {"no crontab: none is made", UpdateCrondConf, [] { unlink("/etc/crontab"); }, {0, 0}, Change::kNoChange,
         [] { EXPECT_FALSE(harness::Exists("/etc/crontab")); }},
    };
    for (const Case &c : cases)
        RunCase(c);
}

// A rewrite that cannot be written leaves the crontab byte for byte.
TEST(SystemSteps, CrontabRewriteFails)
{
    const std::string before = std::string("MAILTO=\"\"\n") + kVacuum + kPoweroff + kHtml;
    // A small filesystem of its own lets /etc run full without touching anything else. It hides
    // what was there, so the crontab is written after the mount.
    harness::MountTmpfs("tmpfs", "/etc", 64);
    harness::WriteFile("/etc/crontab", before);
    {
        int fd = open("/etc/fill", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::string block(4096, 'x');
        // Whole blocks fill the space quickly, and the loop ends when a write fails.
        while (write(fd, block.data(), block.size()) > 0) {
        }
        // Saved at once, because the writes and the close that follow may change errno.
        int last = errno;
        // Single bytes take up whatever a full block no longer fitted into, so that not even a
        // short crontab finds room.
        while (write(fd, block.data(), 1) > 0) {
        }
        close(fd);
        ASSERT_EQ(last, ENOSPC);
    }
    EXPECT_EQ(UpdateCrondConf(), -1);
    EXPECT_EQ(harness::ReadFile("/etc/crontab"), before);
    // Both removals are tried: the first failure does not keep the second from being logged.
    EXPECT_TRUE(steptwice::StepLogged("Failed to remove vacuumdb from crontab."));
    EXPECT_TRUE(steptwice::StepLogged("Failed to remove \"rm -f /var/log/\\*.html\" from crontab."));
    // Anything else in /etc would be a temporary file left behind by the failed rewrite.
    for (const auto &e : fs::directory_iterator("/etc"))
        EXPECT_TRUE(e.path() == "/etc/crontab" || e.path() == "/etc/fill") << e.path();
}

TEST(SystemSteps, PowerSchedules)
{
    auto unit = [](bool supported) {
        // The old settings are odd on purpose. 25:70 and -1:-5 lie outside a day's hours and
        // minutes, the second entry is switched off, and a third one stands where the step should
        // not look. The schedule file is removed so that the step starts without one.
        return [=] {
            Defaults(supported ? "support_auto_poweron=\"yes\"\n" : "");
            harness::WriteFile(KPLAT_BIOS_DEVICE, "");
            harness::WriteFile(KPLAT_BIOS_DEVICE ".biossim", "3=1\n");
            harness::WriteFile("/etc/kestinfo.conf",
                               "auto_poweron_enable1=\"yes\"\nauto_poweron_date1=\"25:70,1,0,0,0,0,0,1\"\n"
                               "auto_poweron_enable2=\"no\"\nauto_poweron_date2=\"-1:-5,0,1,0,1,0,1,0\"\n"
                               "auto_poweron_enable3=\"yes\"\nauto_poweron_date3=\"7:30,1,1,1,1,1,1,1\"\n");
            harness::WriteFile("/etc/crontab", std::string("MAILTO=\"\"\n") + kPoweroff);
            unlink(SZF_POWER_SCHED);
        };
    };
    const Case cases[] = {
        {"old power-on keys and the poweroff job become the schedules", UpdateSchedPowerConfig, unit(true), {0, 0},
         Change::kChanges,
         [] {
             // Out of range, negatives too, is 0; the keys stay; setting 3 is no old setting.
             EXPECT_EQ(PowerSchedule(0), "1/65/0:0 0/42/0:0 ");
             // Taken from the crontab line: days 1 and 5 give 2 + 32 = 34, and 30 and 22 are its
             // minute and hour.
             EXPECT_EQ(PowerSchedule(1), "1/34/22:30 ");
             EXPECT_NE(Info().find("auto_poweron_date1"), std::string::npos);
             EXPECT_TRUE(steptwice::StepLogged("UpdateSchedPowerConfig, err=0"));
         }},
        {"without automatic power-on", UpdateSchedPowerConfig, unit(false), {-1, -1}, Change::kNoChange,
         [] { EXPECT_TRUE(steptwice::StepLogged("UpdateSchedPowerConfig, err=-1")); }},
    };
    for (const Case &c : cases)
        RunCase(c);
}

TEST(SystemSteps, AutoUpdateSchedule)
{
    // The clock is fixed so that the test can repeat the step's draws: the fixture writes the same
    // time to the clock file, and the same seed gives the same numbers.
    const time_t kNow = 1700000000;
    // The line the seeded draws give, in the order the step draws them.
    srand(unsigned(kNow));
    // Each mask holds two days that lie three apart: 18 is days 1 and 4, 36 is 2 and 5, 72 is 3
    // and 6.
    static const int kDays[] = {18, 36, 72};
    // The order of the three draws matters, since each takes the next number of the sequence. The
    // initializers of one declaration run from left to right, so it is fixed here.
    int days = kDays[rand() % 3], hour = rand() % 24, minute = rand() % 60;
    std::string wdays;
    // Turns the mask into the crontab's day list: 18 gives "1,4", with a comma before every day
    // but the first.
    for (int d = 0; d < 7; ++d)
        if (days & (1 << d))
            wdays += (wdays.empty() ? "" : ",") + std::to_string(d);
    const std::string job = std::to_string(minute) + "\t" + std::to_string(hour) + "\t*\t*\t" + wdays + "\troot\t" +
                            kAutoupdate + "\n";
    // A null run writes an empty settings file, which is how the case with the absent key differs
    // from the one where it says "no".
    auto unit = [=](const char *run, std::string crontab) {
        return [=] {
            harness::WriteFile(KPLAT_DIR "/clock", std::to_string(kNow) + "\n");
            harness::WriteFile("/etc/kestinfo.conf", run ? std::string("runAutoupdateZEM=\"") + run + "\"\n" : "");
            harness::WriteFile("/etc/crontab", crontab);
        };
    };
    // The user sets the job to Sunday 1:05 between the runs.
    auto userSets = [] {
        KESTSCHEDULE s{};
        // Bit 0 is day 0, Sunday, so the crontab line reads 0 in its day field.
        s.dwWdayMask = 1;
        // First and last hour are the same, so the job runs once a day and the hour field is the
        // single 1.
        s.iStartHour = s.iLastHour = 1;
        s.iMinute = 5;
        snprintf(s.szCmd, sizeof s.szCmd, "%s", kAutoupdate);
        EXPECT_EQ(KESTScheduleSet(&s, 0), 0);
    };
    const std::string head = "MAILTO=\"\"\n";
    // The first case does not check the drawn job, as the user's hook replaces it between the
    // runs. The second has no hook and compares the whole drawn line. The other three leave the
    // crontab as it is: one has a job already, and two lack the "yes".
    const Case cases[] = {
        {"a job drawn from the clock; the user's later schedule stays", UpdateAutoUpdateSchedule,
         unit("yes", head + kPoweroff), {0, 0}, Change::kChanges,
         [=] {
             // There is one autoupdate line and it is the user's: setting the schedule replaced
             // the drawn job, and the rerun did not add another.
             EXPECT_EQ(harness::ReadFile("/etc/crontab"),
                       head + kPoweroff + "5\t1\t*\t*\t0\troot\t" + kAutoupdate + "\n");
         },
         steptwice::Twice().Between(userSets)},
        {"the first run's job", UpdateAutoUpdateSchedule, unit("yes", head), {0, 0}, Change::kChanges,
         [=] { EXPECT_EQ(harness::ReadFile("/etc/crontab"), head + job); }},
        {"a job of the user's is kept", UpdateAutoUpdateSchedule,
         unit("yes", head + "0\t2\t*\t*\t3\troot\t" + kAutoupdate + "\n"), {0, 0}, Change::kNoChange, nullptr},
        {"automatic update off", UpdateAutoUpdateSchedule, unit("no", head), {0, 0}, Change::kNoChange, nullptr},
        {"the key absent", UpdateAutoUpdateSchedule, unit(nullptr, head), {0, 0}, Change::kNoChange, nullptr},
    };
    for (const Case &c : cases)
        RunCase(c);
}

// The rows of these steps walked twice over an old unit, as an installation
// runs them: "all", then the boot events.
TEST(SystemSteps, WalkTwice)
{
    // Limits the walks to the steps tested in this file, so the result check below speaks for
    // these steps alone.
    const std::set<std::string> rows = {
        "UpgradeCodePage",           "UpdateDefaultFanSpeedType",    "UpdateGenerateNewThumbnails",
        "UpdatePhotoEadirPrivilege", "UpdateUnlinkManUtil",          "UpdateCrondConf",
        "UpdateSqueezeCenter",       "UpdateRemoveMailTestKey",      "UpgradeEA",
        "UpdateSchedPowerConfig",    "UpdateAutoUpdateSchedule",     "UpdateRemovePackageRcScripts",
        "UpdateRecycleBinConf",      "UpdateBackupQuillmereConf"};
    // The flag is off for "all" and on for the boot events; it is the same switch that lets the
    // walk take in the migration table.
    const std::vector<steptwice::Walk> walks = {{"all", 0},
                                                {"before_network_start", 1},
                                                {"before_space_assemble", 1},
                                                {"before_holvid_start", 1},
                                                {"before_service_start", 1}};
    auto fixture = [] {
        // Fixes the time from which the autoupdate step draws its job.
        harness::WriteFile(KPLAT_DIR "/clock", "1700000000\n");
        oldunit::MakeOldUnit();
    };
    // The earlier build is 500, written by the harness for the walk to compare the rows' builds
    // with.
    steptwice::WalkRuns w = steptwice::WalkTwice(fixture, rows, 500, walks);
    // The eventtest key is gone after walk 0, so that step fails with -1 in a later walk, just as
    // its second run does in the KeysAndFiles test. The other steps have to return 0 however often
    // they run.
    for (const auto &ran : w.first)
        EXPECT_EQ(ran.result, ran.name == "UpdateRemoveMailTestKey" && ran.walk > 0 ? -1 : 0)
            << ran.name << " in walk " << ran.walk;
    // "all" runs every row; each boot event its own rows.
    EXPECT_EQ(steptwice::WalkRuns::Of(w.first, "UpdateSchedPowerConfig").size(), 2u);
    // Twice means once under "all" and once under the single boot event the row belongs to.
    EXPECT_EQ(steptwice::WalkRuns::Of(w.first, "UpdateCrondConf").size(), 2u);
    const std::string info = Info();
    // The date key is still there because the power schedule step reads the old settings without
    // removing them.
    for (const char *line : {"codepage=\"cht\"\n", "codepage_mediaservice=\"jpn\"\n",
                             "fan_config_type_internal=\"low_stop\"\n", "auto_poweron_date1=\"25:70,1,0,0,0,0,0,1\"\n"})
        EXPECT_NE(info.find(line), std::string::npos) << line;
    // Searched without a value, so a key left behind with any content would be found.
    for (const char *key : {"codepage_apple", "eventtest", "cifs_recycle_bin_enabled"})
        EXPECT_EQ(info.find(key), std::string::npos) << key;
    const std::string crontab = harness::ReadFile("/etc/crontab");
    EXPECT_EQ(crontab.find("vacuumdb"), std::string::npos);
    EXPECT_EQ(crontab.find("/var/log/*.html"), std::string::npos);
    // The power-off job outlives both the clean-up of the crontab and its own conversion to a
    // schedule.
    EXPECT_NE(crontab.find(kPoweroff), std::string::npos);
    EXPECT_NE(crontab.find(kAutoupdate), std::string::npos);
    // The same strings as in the PowerSchedules test, now reached with the step run more than once
    // in a single pass over the walks.
    EXPECT_EQ(PowerSchedule(0), "1/65/0:0 0/42/0:0 ");
    EXPECT_EQ(PowerSchedule(1), "1/34/22:30 ");
    // The share's own line appears once, behind the line that was there, although the walks were
    // gone through twice.
    EXPECT_EQ(harness::ReadFile(UPDT_THUMB_QUEUE), "R:/volume1/photo/2019\nR:/volume1/photo\n");
    EXPECT_EQ(Mode("/volume1/photo/trip/@eaDir/a.jpg/thumb.jpg"), "0664 1026:100");
    // Still the old host name: the saved copy comes from before the update.
    EXPECT_EQ(harness::ReadFile(UPDT_QUILLMERE_OLDCONF "/main.cf"), "myhostname = oldnas\n");
    EXPECT_FALSE(harness::Exists("/usr/local/etc/rc.d/pkgA.sh"));
    // The script without a package stays, so a later walk of the rc.d step still finds one and
    // does not end in the -1 it gives for an empty folder.
    EXPECT_TRUE(harness::Exists("/usr/local/etc/rc.d/pkgB.sh"));
    EXPECT_FALSE(harness::Exists("/usr/kest/etc/manutil.conf"));
}
