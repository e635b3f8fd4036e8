// The migration of the old iSCSI configuration file: every section becomes a
// target, its LUN, a mapping and a default ACL entry; a run that cannot finish
// leaves the four files as they were, so that a later run migrates everything.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "kill_point.h"
#include "kest/file.h"
#include "kest/iscsi.h"
#include "kest/updt_iscsi.h"
#include "step_logged.h"
#include "step_kills.h"
#include "step_twice.h"

namespace {

using steptwice::Change;
using steptwice::StepLogged;

const char kOld[] = UPDT_ISCSI_OLD_CONF;
const char kBak[] = UPDT_ISCSI_OLD_CONF_BAK;
const char *const kFiles[] = {ISCSI_TARGET_CONF, ISCSI_LUN_CONF, ISCSI_MAPPING_CONF, ISCSI_ACL_CONF};
const char kAcl[] = "iqn.2000-01.com.kest:default.acl";
const std::string kSecret64(64, 's');

// An old section of a target with one LUN; a value of nullopt leaves the key out.
std::string Section(const std::string &name, int tid, std::map<std::string, std::optional<std::string>> set = {})
{
    std::vector<std::pair<std::string, std::optional<std::string>>> keys = {
        {"tid", std::to_string(tid)},
        {"name", "iqn.2000-01.com.example:" + name},
        {"enabled", "Yes"},
        {"rootpath", "/volume1/@iSCSI/LUN/" + name},
        {"bytes", "10737418240"},
        {"authen", "no"},
        {"username", "chapuser"},
        {"password", "chapsecret12"},
        {"mutual", "no"},
        {"mutual_username", "mutualuser"},
        {"mutual_password", "mutualsecret"},
        {"hdr_chksum", "yes"},
        {"data_chksum", "no"},
        {"send_seg_bytes", "262144"},
        {"recv_seg_bytes", "65536"},
    };
    for (auto &[key, value] : keys)
        if (auto it = set.find(key); it != set.end()) {
            value = it->second;
            set.erase(it);
        }
    for (const auto &[key, value] : set)
        keys.emplace_back(key, value);
    std::string text = "[" + name + "]\n";
    for (const auto &[key, value] : keys)
        if (value)
            text += "\t" + key + "=" + *value + "\n";
    return text;
}

void Unit(const std::string &old, const char *max = "32")
{
    harness::WriteFile("/etc/kestinfo.conf",
                       std::string("hostname=\"nas\"\n") + (max ? "max_iscsitrgs=\"" + std::string(max) + "\"\n" : ""));
    std::filesystem::create_directories("/usr/kest/etc");
    for (const char *f : kFiles) {
        unlink(f);
        unlink((std::string(f) + ".migrating").c_str());
    }
    unlink(kBak);
    unlink(UPDT_ISCSI_MIGRATE_MARK);
    harness::WriteFile(kOld, old, 0600);
}

std::string Value(const char *file, const std::string &section, const char *key)
{
    char buf[512] = "";
    if (KLIBCFileGetSectionValue(file, section.c_str(), key, buf, sizeof buf) != 0)
        return "<none>";
    return buf;
}

std::vector<std::string> Sections(const char *file)
{
    KLIBSZLIST *l = KLIBCSzListAlloc(1024);
    std::vector<std::string> out;
    if (KLIBCFileEnumSection(file, &l) > 0)
        for (int i = 0; i < l->nItem; ++i)
            out.emplace_back(KLIBCSzListGet(l, i));
    KLIBCSzListFree(l);
    return out;
}

// What a migrated target must hold.
struct Target {
    int tid;
    const char *name;  // "Target-N"
    const char *old;   // the old section's name
    const char *authen, *username, *mutual, *mutualUser;
    int lun;           // the mapped LUN number
};

struct Case {
    const char *what;
    std::string old;
    std::vector<Target> targets;  // in the order they were added
    bool renamed;
    std::vector<std::string> logs;  // step lines, after "updater_lib.c:<line> "
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

class IscsiMigrate : public testing::TestWithParam<Case> {};

TEST_P(IscsiMigrate, Sections)
{
    const Case &c = GetParam();
    steptwice::StepTwice([&] { Unit(c.old); }, UpdateMigrateISCSIConf, {0, -1},
                         steptwice::Twice().Secrets({"chapsecret12", "mutualsecret", kSecret64}));
    for (const auto &l : c.logs)
        EXPECT_TRUE(StepLogged(l)) << l;
    EXPECT_TRUE(StepLogged("UpdateMigrateISCSIConf, err=0"));
    EXPECT_EQ(c.renamed, harness::Exists(kBak));
    EXPECT_EQ(!c.renamed, harness::Exists(kOld));
    std::vector<std::string> targets, luns, maps, acls;
    for (const Target &t : c.targets) {
        const std::string ts = "iSCSI_T" + std::to_string(t.tid), tid = std::to_string(t.tid);
        const std::string iqn = std::string("iqn.2000-01.com.example:") + t.old;
        targets.push_back(ts);
        luns.push_back("iSCSI_L" + tid);
        maps.push_back("iSCSI_MAP_T" + tid + "_L" + tid);
        acls.push_back("iSCSI_ACL_T" + tid + "_" + kAcl);
        SCOPED_TRACE(ts);
        EXPECT_EQ(t.name, Value(ISCSI_TARGET_CONF, ts, "name"));
        EXPECT_EQ(iqn, Value(ISCSI_TARGET_CONF, ts, "iqn"));
        EXPECT_EQ("yes", Value(ISCSI_TARGET_CONF, ts, "enabled"));
        EXPECT_EQ("yes", Value(ISCSI_TARGET_CONF, ts, "hdr_chksum"));
        EXPECT_EQ("no", Value(ISCSI_TARGET_CONF, ts, "data_chksum"));
        EXPECT_EQ("262144", Value(ISCSI_TARGET_CONF, ts, "send_seg_bytes"));
        EXPECT_EQ("1", Value(ISCSI_TARGET_CONF, ts, "max_sessions"));
        EXPECT_EQ(t.authen, Value(ISCSI_TARGET_CONF, ts, "authen"));
        EXPECT_EQ(t.username, Value(ISCSI_TARGET_CONF, ts, "username"));
        EXPECT_EQ(t.mutual, Value(ISCSI_TARGET_CONF, ts, "mutual"));
        EXPECT_EQ(t.mutualUser, Value(ISCSI_TARGET_CONF, ts, "mutual_username"));
        EXPECT_EQ(iqn, Value(ISCSI_LUN_CONF, luns.back(), "name"));
        EXPECT_EQ(std::string("/volume1/@iSCSI/LUN/") + t.old, Value(ISCSI_LUN_CONF, luns.back(), "rootpath"));
        EXPECT_EQ("10737418240", Value(ISCSI_LUN_CONF, luns.back(), "bytes"));
        EXPECT_EQ(std::to_string(t.lun), Value(ISCSI_MAPPING_CONF, maps.back(), "lun"));
        EXPECT_EQ("3", Value(ISCSI_ACL_CONF, acls.back(), "authority"));
    }
    EXPECT_EQ(targets, Sections(ISCSI_TARGET_CONF));
    EXPECT_EQ(luns, Sections(ISCSI_LUN_CONF));
    EXPECT_EQ(maps, Sections(ISCSI_MAPPING_CONF));
    EXPECT_EQ(acls, Sections(ISCSI_ACL_CONF));
}

const Target kDisk1 = {3, "Target-1", "disk1", "no", "", "no", "", 0};

const Case kCases[] = {
    {"Valid", Section("disk1", 3), {kDisk1}, true, {}},
    {"MappedLunAndNoCredentialsWithoutAuthentication", Section("disk1", 3, {{"lun", "2"}}),
     {{3, "Target-1", "disk1", "no", "", "no", "", 2}}, true, {}},
    {"OneWayChap", Section("disk1", 3, {{"authen", "yes"}}),
     {{3, "Target-1", "disk1", "yes", "chapuser", "no", "", 0}}, true, {}},
    {"MutualChap", Section("disk1", 3, {{"authen", "YES"}, {"mutual", "yes"}}),
     {{3, "Target-1", "disk1", "yes", "chapuser", "yes", "mutualuser", 0}}, true, {}},
    {"MissingKey", Section("disk0", 2, {{"bytes", std::nullopt}}) + Section("disk1", 3), {kDisk1}, true,
     {"Failed to get bytes in /etc/iscsitrg.conf, the 0 section 4 item is NULL, errno=0X0"}},
    {"TidOutOfRange", Section("disk0", 300) + Section("disk1", 3), {kDisk1}, true,
     {"Failed, In-Valid tid 300, for disk0 in /etc/iscsitrg.conf"}},
    {"RootPathUnderMnt", Section("disk0", 2, {{"rootpath", "/mnt/usb/lun"}}) + Section("disk1", 3), {kDisk1},
     true, {"unknown device type: [/mnt/usb/lun]"}},
    {"NamesCountAcrossTheRun", Section("disk1", 3) + Section("disk2", 1),
     {kDisk1, {1, "Target-2", "disk2", "no", "", "no", "", 0}}, true, {}},
    {"DuplicateTid", Section("disk1", 3) + Section("disk2", 3), {kDisk1}, true,
     {"Failed, In-Valid tid 3, for disk2 in /etc/iscsitrg.conf"}},
    {"NoSections", "", {}, true, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, IscsiMigrate, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.what); });

// An old target whose values the new files cannot hold as they are (the
// reader reads them back, the writers refuse them) is never left out: the
// step fails naming it and why, publishes nothing and keeps the old file; a
// run after the value is mended carries every target.
TEST(IscsiMigrateSteps, TargetsTheWritersRefuseFailTheStep)
{
    const char *const kRefused = "a value the target writer refuses (in its IQN, or a CHAP name or secret: '[', "
                                 "']', a '\\' at the end, a blank at an end, or an IQN character other than letters, "
                                 "digits, '.', '-' and ':')";
    struct Row {
        const char *what;
        std::map<std::string, std::optional<std::string>> set;
        const char *why;
    } rows[] = {
        {"a 64-character secret", {{"authen", "yes"}, {"password", kSecret64}},
         "a CHAP credential longer than 63 characters"},
        {"'[' in a CHAP name", {{"authen", "yes"}, {"username", "ch[ap"}}, kRefused},
        {"']' in a secret", {{"authen", "yes"}, {"password", "chap]secret12"}}, kRefused},
        {"a '\\' at a secret's end", {{"authen", "yes"}, {"password", "chapsecret12\\"}},
         kRefused},
        {"'_' in the IQN", {{"name", "iqn.2000-01.com.example:disk_0"}}, kRefused},
        {"a mutual secret of 64", {{"authen", "yes"}, {"mutual", "yes"}, {"mutual_password", kSecret64}},
         "a CHAP credential longer than 63 characters"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string old = Section("disk1", 3) + Section("disk0", 2, r.set) + Section("disk2", 4);
        Unit(old);
        EXPECT_EQ(-1, UpdateMigrateISCSIConf());
        EXPECT_TRUE(StepLogged(std::string("Failed, target disk0 (tid 2) in /etc/iscsitrg.conf cannot be carried: ") +
                               r.why + "; /etc/iscsitrg.conf kept, nothing migrated"));
        EXPECT_TRUE(StepLogged("UpdateMigrateISCSIConf, err=-1"));
        for (const char *f : kFiles)
            EXPECT_FALSE(harness::Exists(f)) << f;
        EXPECT_FALSE(harness::Exists(UPDT_ISCSI_MIGRATE_MARK));
        EXPECT_FALSE(harness::Exists(kBak));
        EXPECT_EQ(old, harness::ReadFile(kOld));
        // Run again unchanged: the same.
        EXPECT_EQ(-1, UpdateMigrateISCSIConf());
        EXPECT_FALSE(harness::Exists(ISCSI_TARGET_CONF));

        // Mended, every target is carried.
        harness::WriteFile(kOld, Section("disk1", 3) + Section("disk0", 2) + Section("disk2", 4), 0600);
        EXPECT_EQ(0, UpdateMigrateISCSIConf());
        EXPECT_EQ((std::vector<std::string>{"iSCSI_T3", "iSCSI_T2", "iSCSI_T4"}), Sections(ISCSI_TARGET_CONF));
        EXPECT_EQ((std::vector<std::string>{"iSCSI_MAP_T3_L3", "iSCSI_MAP_T2_L2", "iSCSI_MAP_T4_L4"}),
                  Sections(ISCSI_MAPPING_CONF));
        EXPECT_TRUE(harness::Exists(kBak));
    }
}

// The CHAP secrets stay root's: the backup of the old file is 0600 whatever
// the old file's mode, and the step closes a backup or a target file an
// older build left readable.
TEST(IscsiMigrateSteps, SecretsClosedToOthers)
{
    auto mode = [](const char *path) {
        struct stat st{};
        EXPECT_EQ(0, lstat(path, &st)) << path;
        return unsigned(st.st_mode & 07777);
    };
    Unit(Section("disk1", 3, {{"authen", "yes"}}));
    ASSERT_EQ(0, chmod(kOld, 0644));
    EXPECT_EQ(0, UpdateMigrateISCSIConf());
    EXPECT_EQ(0600u, mode(kBak));
    EXPECT_EQ(0600u, mode(ISCSI_TARGET_CONF));

    // An older build's leftovers: a readable backup and target file.
    ASSERT_EQ(0, chmod(kBak, 0644));
    ASSERT_EQ(0, chmod(ISCSI_TARGET_CONF, 0644));
    const std::string target = harness::ReadFile(ISCSI_TARGET_CONF);
    EXPECT_EQ(-1, UpdateMigrateISCSIConf());
    EXPECT_EQ(0600u, mode(kBak));
    EXPECT_EQ(0600u, mode(ISCSI_TARGET_CONF));
    EXPECT_EQ(target, harness::ReadFile(ISCSI_TARGET_CONF));

    // A link in the target file's place is never followed.
    harness::WriteFile("/run/elsewhere", "x", 0644);
    ASSERT_EQ(0, unlink(ISCSI_TARGET_CONF));
    ASSERT_EQ(0, symlink("/run/elsewhere", ISCSI_TARGET_CONF));
    UpdateMigrateISCSIConf();
    EXPECT_EQ(0644u, mode("/run/elsewhere"));
}

// Nothing to migrate, or no usable target limit: -1 before any change.
TEST(IscsiMigrateSteps, NothingDoneWithoutOldFileOrLimit)
{
    struct Limit {
        const char *what;
        std::function<void()> unit;
        const char *log;
    };
    const Limit cases[] = {
        {"max 0", [] { Unit(Section("disk1", 3), "0"); }, "INVALID VALUE max_iscsitrgs:0"},
        {"max negative", [] { Unit(Section("disk1", 3), "-2"); }, "INVALID VALUE max_iscsitrgs:-2"},
        {"max absent", [] { Unit(Section("disk1", 3), nullptr); }, "INVALID VALUE max_iscsitrgs:0"},
        {"max not a number", [] { Unit(Section("disk1", 3), "4x"); }, "INVALID VALUE max_iscsitrgs:4"},
        {"no old file", [] { Unit(""); unlink(kOld); }, nullptr},
        {"already migrated",
         [] {
             Unit(Section("disk1", 3));
             harness::WriteFile(ISCSI_MAPPING_CONF, "");
         },
         nullptr},
    };
    for (const Limit &c : cases) {
        SCOPED_TRACE(c.what);
        steptwice::StepTwice(c.unit, UpdateMigrateISCSIConf, {-1, -1}, steptwice::Twice().Expect(Change::kNoChange));
        if (c.log != nullptr) {
            EXPECT_TRUE(StepLogged(c.log));
        }
    }
}

// Target names run out on the third section: everything this run added goes
// again, the LUN and ACL files that were there keep what they held, and a
// run with a larger limit then migrates every section once.
TEST(IscsiMigrateSteps, NamesRunOutThenARunWithALargerLimit)
{
    const std::string lunFile = harness::ReadFile(harness::SourceDir() + "/tests/data/iscsi/iscsi_lun.conf");
    const std::string acl = "[iSCSI_ACL_T1_iqn.2000-01.com.example:host]\n\tauthority=1\n";
    auto unit = [&] {
        Unit(Section("disk5", 5) + Section("disk6", 6) + Section("disk7", 7), "2");
        harness::WriteFile(ISCSI_LUN_CONF, lunFile);
        harness::WriteFile(ISCSI_ACL_CONF, acl);
        // The storage locks' folder, as on a running unit.
        std::filesystem::create_directories("/tmp/space/lock");
    };
    steptwice::StepTwice(unit, UpdateMigrateISCSIConf, {-1, -1}, steptwice::Twice().Expect(Change::kNoChange));
    EXPECT_TRUE(StepLogged("Failed to generate Target Name for iqn.2000-01.com.example:disk7 in /etc/iscsitrg.conf, "
                           "targetNameIndex:3 exceed max_targets:2"));
    EXPECT_FALSE(harness::Exists(ISCSI_TARGET_CONF));
    EXPECT_FALSE(harness::Exists(ISCSI_MAPPING_CONF));
    EXPECT_EQ(lunFile, harness::ReadFile(ISCSI_LUN_CONF));
    EXPECT_EQ(acl, harness::ReadFile(ISCSI_ACL_CONF));
    EXPECT_TRUE(harness::Exists(kOld));

    // Without files before the run, the files it made go whole.
    Unit(Section("disk5", 5) + Section("disk6", 6), "1");
    EXPECT_EQ(-1, UpdateMigrateISCSIConf());
    for (const char *f : kFiles)
        EXPECT_FALSE(harness::Exists(f)) << f;

    harness::WriteFile("/etc/kestinfo.conf", "hostname=\"nas\"\nmax_iscsitrgs=\"64\"\n");
    harness::WriteFile(kOld, Section("disk5", 5) + Section("disk6", 6) + Section("disk7", 7), 0600);
    EXPECT_EQ(0, UpdateMigrateISCSIConf());
    EXPECT_EQ((std::vector<std::string>{"iSCSI_T5", "iSCSI_T6", "iSCSI_T7"}), Sections(ISCSI_TARGET_CONF));
    EXPECT_EQ("Target-3", Value(ISCSI_TARGET_CONF, "iSCSI_T7", "name"));
    EXPECT_EQ((std::vector<std::string>{"iSCSI_MAP_T5_L5", "iSCSI_MAP_T6_L6", "iSCSI_MAP_T7_L7"}),
              Sections(ISCSI_MAPPING_CONF));
    EXPECT_TRUE(harness::Exists(kBak));
    EXPECT_FALSE(harness::Exists(kOld));
}

// A LUN file that cannot be replaced: nothing is published, the old file
// stays, and once the file can be replaced a run migrates everything.
TEST(IscsiMigrateSteps, UnreplaceableLunFilePublishesNothing)
{
    const std::string lunFile = harness::ReadFile(harness::SourceDir() + "/tests/data/iscsi/iscsi_lun.conf");
    Unit(Section("disk5", 5));
    // A file mounted in place (root writes through modes, not through this).
    harness::WriteFile("/run/lun.fixture", lunFile);
    harness::MountOver("/run/lun.fixture", ISCSI_LUN_CONF);
    EXPECT_EQ(-1, UpdateMigrateISCSIConf());
    EXPECT_TRUE(StepLogged("Failed to Re-Name " ISCSI_LUN_CONF ".migrating to " ISCSI_LUN_CONF));
    EXPECT_EQ(lunFile, harness::ReadFile(ISCSI_LUN_CONF));
    for (const char *f : {ISCSI_TARGET_CONF, ISCSI_MAPPING_CONF, ISCSI_ACL_CONF, UPDT_ISCSI_MIGRATE_MARK,
                          ISCSI_LUN_CONF ".migrating", ISCSI_TARGET_CONF ".migrating"})
        EXPECT_FALSE(harness::Exists(f)) << f;
    EXPECT_TRUE(harness::Exists(kOld));
    EXPECT_FALSE(harness::Exists(kBak));

    ASSERT_EQ(0, umount(ISCSI_LUN_CONF));
    EXPECT_EQ(0, UpdateMigrateISCSIConf());
    EXPECT_EQ((std::vector<std::string>{"iSCSI_T5"}), Sections(ISCSI_TARGET_CONF));
    std::vector<std::string> luns = Sections(ISCSI_LUN_CONF);
    EXPECT_EQ("iSCSI_L5", luns.back());
    EXPECT_TRUE(harness::Exists(kBak));
}

// Killed at any file change, then run again: the four files as after one
// run (the LUN and ACL files that were there keep what they held), the old
// file renamed, no mark or temporary file left.
TEST(IscsiMigrateSteps, KilledThenRerun)
{
    const std::string lunFile = harness::ReadFile(harness::SourceDir() + "/tests/data/iscsi/iscsi_lun.conf");
    stepkills::KilledThenRerun(
        [&] {
            Unit(Section("disk5", 5) + Section("disk6", 6, {{"authen", "yes"}, {"lun", "1"}}) + Section("disk7", 7));
            harness::WriteFile(ISCSI_LUN_CONF, lunFile);
            harness::WriteFile(ISCSI_ACL_CONF, "[iSCSI_ACL_T1_iqn.2000-01.com.example:host]\n\tauthority=1\n");
        },
        UpdateMigrateISCSIConf, {0}, 6);
    if (IsSkipped())
        return;
    EXPECT_EQ((std::vector<std::string>{"iSCSI_T5", "iSCSI_T6", "iSCSI_T7"}), Sections(ISCSI_TARGET_CONF));
    EXPECT_EQ("Target-3", Value(ISCSI_TARGET_CONF, "iSCSI_T7", "name"));
    EXPECT_EQ("1", Value(ISCSI_MAPPING_CONF, "iSCSI_MAP_T6_L6", "lun"));
    EXPECT_TRUE(harness::Exists(kBak));
    EXPECT_FALSE(harness::Exists(UPDT_ISCSI_MIGRATE_MARK));
}

// An old file an older build left readable is closed before it becomes the
// backup: killed at any file change, that close too, then run again, the
// files are those of one run, the backup 0600.
TEST(IscsiMigrateSteps, KilledThenRerunWithAReadableOldFile)
{
    stepkills::KilledThenRerun(
        [] {
            Unit(Section("disk5", 5, {{"authen", "yes"}}));
            ASSERT_EQ(0, chmod(kOld, 0644));
        },
        UpdateMigrateISCSIConf, {0}, 1000);
    if (IsSkipped())
        return;
    struct stat st{};
    ASSERT_EQ(0, lstat(kBak, &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_FALSE(harness::Exists(kOld));
}

// A run killed just before it removed its mark (the old file renamed), the
// unit then used: a target's secret changed, and the old file put back (a
// restored backup, or a downgraded build writing it again). The next run
// finds the mark of a run over another old file: it keeps the secret and
// the files in place, as on any migrated unit, and drops the mark. (A run
// killed over the same old file is done again whole: KilledThenRerun.)
TEST(IscsiMigrateSteps, StaleMarkKeepsALaterChange)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user cannot be traced";
    const std::string old = Section("disk5", 5, {{"authen", "yes"}});
    Unit(old);
    bool finished = false;
    const long total = harness::RunKilledAt([] { return UpdateMigrateISCSIConf() & 0xff; }, 0, &finished);
    ASSERT_GT(total, 0);
    Unit(old);
    harness::RunKilledAt([] { return UpdateMigrateISCSIConf() & 0xff; }, total, &finished);
    ASSERT_TRUE(harness::Exists(UPDT_ISCSI_MIGRATE_MARK)) << "killed at the mark's removal";
    ASSERT_TRUE(harness::Exists(kBak));
    ASSERT_EQ("chapsecret12", Value(ISCSI_TARGET_CONF, "iSCSI_T5", "password"));

    ASSERT_EQ(0, KLIBCFileSetSectionValue(ISCSI_TARGET_CONF, "iSCSI_T5", "password", "changedlater", "\t%s=%s\n"));
    const std::string targets = harness::ReadFile(ISCSI_TARGET_CONF);
    harness::WriteFile(kOld, harness::ReadFile(kBak), 0600);
    EXPECT_EQ(-1, UpdateMigrateISCSIConf());
    EXPECT_EQ("changedlater", Value(ISCSI_TARGET_CONF, "iSCSI_T5", "password"));
    EXPECT_EQ(targets, harness::ReadFile(ISCSI_TARGET_CONF));
    EXPECT_FALSE(harness::Exists(UPDT_ISCSI_MIGRATE_MARK));
    EXPECT_TRUE(harness::Exists(kOld)) << "the old file put back stays";
}

// A full /usr/kest/etc: -1 with nothing published and the old file in place;
// once there is room, a run migrates every section.
TEST(IscsiMigrateSteps, FullDiskPublishesNothing)
{
    std::string old;
    for (int tid = 1; tid <= 8; ++tid)
        old += Section("disk" + std::to_string(tid), tid);
    Unit(old);
    ASSERT_EQ(0, mount("tmpfs", "/usr/kest/etc", "tmpfs", 0, "size=4k"));
    EXPECT_EQ(-1, UpdateMigrateISCSIConf());
    EXPECT_TRUE(StepLogged("UpdateMigrateISCSIConf, err=-1"));
    EXPECT_TRUE(std::filesystem::is_empty("/usr/kest/etc"));
    EXPECT_TRUE(harness::Exists(kOld));
    EXPECT_FALSE(harness::Exists(kBak));

    ASSERT_EQ(0, mount(nullptr, "/usr/kest/etc", nullptr, MS_REMOUNT, "size=1m"));
    EXPECT_EQ(0, UpdateMigrateISCSIConf());
    EXPECT_EQ(8u, Sections(ISCSI_TARGET_CONF).size());
    EXPECT_EQ(8u, Sections(ISCSI_LUN_CONF).size());
    EXPECT_EQ(8u, Sections(ISCSI_MAPPING_CONF).size());
    EXPECT_EQ(8u, Sections(ISCSI_ACL_CONF).size());
    EXPECT_EQ("Target-8", Value(ISCSI_TARGET_CONF, "iSCSI_T8", "name"));
    EXPECT_TRUE(harness::Exists(kBak));
    EXPECT_FALSE(harness::Exists(UPDT_ISCSI_MIGRATE_MARK));
}

}  // namespace
