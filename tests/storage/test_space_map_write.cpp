// The storage map writer: hand-built chains written at both levels and
// compared with the goldens in tests/data/storage/map_writer, escaped values
// read back by the map reader, and full dumps on a storage fixture
// (tests/data/storage/map_dump) with their failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/plat_time.h"
#include "kest/space.h"
#include "keststorage/space_map.h"
#include "storage_builder.h"

using namespace storage_test;

namespace {

std::string Golden(const std::string &name)
{
    return harness::ReadFile(harness::SourceDir() + "/tests/data/storage/" + name);
}

RAID_INFO *Raid(const std::string &path, uint32_t level, const std::string &uuid,
                const std::vector<std::pair<std::string, uint32_t>> &members)
{
    RAID_INFO *a = KESTRAIDInfoAlloc();
    snprintf(a->path, sizeof a->path, "%s", path.c_str());
    snprintf(a->uuid, sizeof a->uuid, "%s", uuid.c_str());
    a->level = level;
    a->sbMajor = 1;
    a->sbMinor = 2;
    int slot = int(members.size());
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        RAID_DISK *d = KESTRAIDDiskListAlloc();
        snprintf(d->path, sizeof d->path, "%s", it->first.c_str());
        d->state = it->second;
        d->slot = it->second == RAID_DISK_SPARE ? -1 : --slot;
        d->next = a->pDisks;
        a->pDisks = d;
    }
    return a;
}

SPACE_INFO *Space(const std::string &device, const std::string &path, uint32_t type,
                  const std::vector<RAID_INFO *> &raids = {})
{
    SPACE_INFO *s = KESTSpaceInfoAlloc();
    snprintf(s->device, sizeof s->device, "%s", device.c_str());
    snprintf(s->path, sizeof s->path, "%s", path.c_str());
    snprintf(s->pool_device, sizeof s->pool_device, "%s", device.c_str());
    s->space_type = type;
    for (RAID_INFO *r : raids)
        KESTRAIDListPush(&s->raids, r);
    return s;
}

LVM_VG_INFO *Vg(const std::string &path, const std::string &uuid,
                const std::vector<std::tuple<std::string, std::string, uint32_t>> &lvs)
{
    LVM_VG_INFO *vg = KESTLVMVGInfoAlloc();
    snprintf(vg->path, sizeof vg->path, "%s", path.c_str());
    snprintf(vg->name, sizeof vg->name, "%s", path.c_str() + 5);
    snprintf(vg->uuid, sizeof vg->uuid, "%s", uuid.c_str());
    vg->designedPVCount = 2;
    vg->totalSize = 10737418240ull;
    vg->freeSize = 1073741824ull;
    vg->extentSize = 4194304;
    vg->status = 1;
    for (const auto &[name, target, type] : lvs) {
        LVM_LV_INFO *lv = KESTLVMLVInfoAlloc();
        snprintf(lv->name, sizeof lv->name, "%s", name.c_str());
        snprintf(lv->path, sizeof lv->path, "%s/%s", path.c_str(), name.c_str());
        snprintf(lv->targetPath, sizeof lv->targetPath, "%s", target.c_str());
        lv->type = type;
        KESTLVMLVInfoListPush(&vg->lvs, lv);
    }
    return vg;
}

struct Chain {
    SPACE_INFO *p = nullptr;
    ~Chain() { KESTSpaceInfoListFree(p); }
    SPACE_INFO *Add(SPACE_INFO *s)
    {
        KESTSpaceInfoPush(&p, s);
        return s;
    }
};

std::string Write(SPACE_INFO *list, int level)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    SPACE_MAP_CONTEXT ctx = {f, level};
    SpaceMapFileWrite(&ctx, list);
    fclose(f);
    std::string out(buf, len);
    free(buf);
    return out;
}

// The layouts a map holds.
void Layouts(Chain &c)
{
    // A model without RAID: the data partition alone.
    c.Add(Space("/dev/sda3", "/volume1", SPACE_TYPE_VOLUME));
    // A hybrid group over two arrays, the first with a spare.
    SPACE_INFO *h = c.Add(Space("/dev/vg2/lv", "/volume2", SPACE_TYPE_VOLUME,
                                {Raid("/dev/md2", RAID_LEVEL_RAID5, "aa:bb",
                                      {{"/dev/sda5", RAID_DISK_IN_SYNC}, {"/dev/sdb5", RAID_DISK_IN_SYNC},
                                       {"/dev/sdc5", RAID_DISK_SPARE}}),
                                 Raid("/dev/md3", RAID_LEVEL_RAID1, "cc:dd",
                                      {{"/dev/sda6", RAID_DISK_IN_SYNC}, {"/dev/sdb6", RAID_DISK_FAULTY}})}));
    h->vg = Vg("/dev/vg2", "Vg2-Uuid", {{"lv", "/volume2", LVM_LV_TYPE_VOLUME}});
    // A pool with two volumes and a LUN; an LV that did not parse stays out.
    SPACE_INFO *pool = c.Add(Space("/dev/vg1", "@storage_pool", SPACE_TYPE_POOL,
                                   {Raid("/dev/md4", RAID_LEVEL_RAID6, "ee:ff",
                                         {{"/dev/sdc4", RAID_DISK_REBUILDING}, {"/dev/sdd4", RAID_DISK_ERROR}})}));
    pool->vg = Vg("/dev/vg1", "Vg1-Uuid",
                  {{"volume_1", "/volume3", LVM_LV_TYPE_VOLUME},
                   {"iscsi_1", "LUN-1", LVM_LV_TYPE_ISCSI},
                   {"kest_vg_reserved_area", "", 0},
                   {"volume_4", "/volume4", LVM_LV_TYPE_VOLUME}});
    // A LUN on an array; an array above 100; an SSD cache and unused capacity.
    c.Add(Space("/dev/md5", "LUN-5", SPACE_TYPE_ISCSI,
                {Raid("/dev/md5", RAID_LEVEL_RAID0, "55:55", {{"/dev/sda7", RAID_DISK_IN_SYNC}})}));
    c.Add(Space("/dev/md101", "/volumeX1", SPACE_TYPE_VOLUME,
                {Raid("/dev/md101", RAID_LEVEL_LINEAR, "01:01", {{"/dev/sdd", RAID_DISK_IN_SYNC}})}));
    c.Add(Space("/dev/md6", "@ssd_cache:/volume2", SPACE_TYPE_SSD_CACHE,
                {Raid("/dev/md6", RAID_LEVEL_RAID10, "66:66",
                      {{"/dev/sda8", RAID_DISK_IN_SYNC}, {"/dev/sdb8", RAID_DISK_IN_SYNC}})}));
    c.Add(Space("/dev/md7", "@unused", SPACE_TYPE_UNUSED,
                {Raid("/dev/md7", RAID_LEVEL_RAID1, "77:77", {{"/dev/sdc9", RAID_DISK_IN_SYNC}})}));
}

// What no writer should meet but must still write as a document: a level
// bit of no level, a space type of no kind, a member whose disk is gone.
void Odd(Chain &c)
{
    c.Add(Space("/dev/md8", "/volume8", SPACE_TYPE_VOLUME,
                {Raid("/dev/md8", 64, "88:88", {{"/dev/sdz3", RAID_DISK_IN_SYNC}, {"/dev/sda3", 0}})}));
    c.Add(Space("/dev/md9", "/volume9", 32, {Raid("/dev/md9", RAID_LEVEL_RAID1, "99:99", {})}));
}

// Values from disks that would break the markup.
void Escaped(Chain &c)
{
    c.Add(Space("/dev/md2\"&<>", "/volume1\"><x a=\"", SPACE_TYPE_VOLUME,
                {Raid("/dev/md2", RAID_LEVEL_RAID1, "u&u\x01\xff\xc3\xa9", {})}));
}

}  // namespace

TEST(SpaceMapWrite, GoldensAtBothLevels)
{
    StorageBuilder fix;
    for (const char *d : {"sda", "sdb", "sdc", "sdd"})
        StorageBuilder::Disk(d, std::string("SER-") + d);
    const struct {
        const char *name;
        void (*build)(Chain &);
    } rows[] = {{"layouts", Layouts}, {"odd", Odd}, {"escaped", Escaped}};
    for (const auto &row : rows) {
        Chain c;
        row.build(c);
        EXPECT_EQ(Write(c.p, SPACE_MAP_LEVEL_MAP), Golden(std::string("map_writer/") + row.name + ".xml")) << row.name;
        EXPECT_EQ(Write(c.p, SPACE_MAP_LEVEL_HISTORY), Golden(std::string("map_writer/") + row.name + ".history.xml"))
            << row.name;
    }
    // Logged once for each part of the unknown space type; the gone disk once per level-2 write.
    int unknown = 0, gone = 0;
    for (const auto &l : harness::SyslogLines()) {
        unknown += l.find("unknown space type: 32") != std::string::npos;
        gone += l.find("failed to get disk info: [/dev/sdz3]") != std::string::npos;
    }
    EXPECT_EQ(unknown, 4);
    EXPECT_EQ(gone, 1);

    // A NULL context or stream writes nothing.
    SpaceMapFileWrite(nullptr, nullptr);
    SPACE_MAP_CONTEXT none = {nullptr, 1};
    SpaceMapFileWrite(&none, nullptr);
    EXPECT_TRUE(harness::SyslogContains("bad parameters"));
}

TEST(SpaceMapWrite, EscapedValuesReadBack)
{
    Chain c;
    Escaped(c);
    Layouts(c);
    mkdir("/tmp/space", 0755);
    harness::WriteFile(SPACE_MAP_FILE, Write(c.p, SPACE_MAP_LEVEL_MAP));
    SPACE_INFO *list = nullptr;
    ASSERT_EQ(KESTSpaceMapFileParse(SPACE_MAP_FILE, &list), 8);
    EXPECT_STREQ(list->device, "/dev/md2\"&<>");
    EXPECT_STREQ(list->path, "/volume1\"><x a=\"");
    ASSERT_NE(list->raids, nullptr);
    // A control byte and bytes that are not UTF-8 text read back as '?'.
    EXPECT_STREQ(list->raids->pInfo->uuid, "u&u??\xc3\xa9");
    // The pool's LVs come back with their targets, the unparsed one left out.
    const SPACE_INFO *pool = list->next->next->next;
    ASSERT_NE(pool->vg, nullptr);
    std::string lvs;
    for (const LVM_LV_INFO *lv = pool->vg->lvs; lv != nullptr; lv = lv->next)
        lvs += std::string(lv->name) + "=" + lv->targetPath + ";";
    EXPECT_EQ(lvs, "volume_1=/volume3;volume_4=/volume4;iscsi_1=LUN-1;");
    KESTSpaceInfoListFree(list);
}

namespace {

constexpr time_t kNow = 1767225600; // 2026-01-01 00:00:00 UTC

void Clock(time_t t)
{
    harness::WriteFile(KPLAT_DIR "/clock", std::to_string(t));
    setenv("TZ", "UTC", 1);
    tzset();
}

// md0 and md1 (never in the map); md2 a volume on sda and sdb; md3 an SSD
// cache on sdc; md4 a pool on sdd and sde with a volume, a LUN and its
// metadata area; md101 a linear array on sdf without LVM; md5 without members,
// known only from the map it was in before.
void Fixture(StorageBuilder &fix)
{
    Clock(kNow);
    for (const char *d : {"sda", "sdb", "sdc", "sdd", "sde", "sdf"})
        StorageBuilder::Disk(d, std::string("SER-") + d);
    StorageBuilder::Array(0, "raid1", {{"sda1"}, {"sdb1", "in_sync", "1"}}, "00:00");
    StorageBuilder::Array(1, "raid1", {{"sda2"}, {"sdb2", "in_sync", "1"}}, "11:11");
    StorageBuilder::Array(2, "raid1", {{"sda3"}, {"sdb3", "in_sync", "1"}}, "22:22:22:22");
    StorageBuilder::Block({"/dev/sda", "/dev/sdb"}, {SPACE_TYPE_VOLUME, "/volume1", "first volume", "r1", 0, "", "", 0});
    StorageBuilder::Array(3, "raid1", {{"sdc3"}}, "33:33:33:33");
    StorageBuilder::Block({"/dev/sdc"}, {SPACE_TYPE_SSD_CACHE, "/volume1", "cache", "", 0, "", "", 0});
    StorageBuilder::Array(4, "raid1", {{"sdd3"}, {"sde3", "spare", "none"}}, "44:44:44:44");
    SuperBlockRow pool{SPACE_TYPE_POOL, "", "the pool", "", 1, "/dev/vg1", "Vg1-Uuid", 1};
    StorageBuilder::Block({"/dev/sdd", "/dev/sde"}, pool);
    fix.lvm.AddVg("vg1", "Vg1-Uuid", 10737418240ull, 1073741824ull, 4194304);
    fix.lvm.AddPv("/dev/md4", "vg1");
    fix.lvm.AddLv("vg1", "volume_2", "LvUuid-2", 1073741824ull);
    fix.lvm.AddLv("vg1", "iscsi_1", "LvUuid-i1", 536870912ull);
    fix.lvm.AddLv("vg1", "kest_vg_reserved_area", "LvUuid-r", 4194304);
    StorageBuilder::PoolArea("vg1", {{"iscsi_1", "LUN-1"}, {"volume_2", "pool volume"}});
    StorageBuilder::Array(101, "linear", {{"sdf"}}, "01:01:01:01");
    StorageBuilder::Array(5, "raid1", {}, "55:55");
    mkdir("/tmp/space", 0755);
    harness::WriteFile(SPACE_MAP_FILE, Golden("map_dump/before.xml"));
}

std::string HistoryName(time_t t)
{
    char stamp[32];
    struct tm tm = {};
    gmtime_r(&t, &tm);
    strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
    return std::string(SPACE_HISTORY_FOLDER "/space_history_") + stamp + ".xml";
}

mode_t ModeOf(const std::string &path)
{
    struct stat st = {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(SpaceMapDump, WholeFixtureByteForByte)
{
    StorageBuilder fix;
    Fixture(fix);
    mode_t old = umask(077);
    ASSERT_EQ(KESTSpaceMapFileDump(), 5);
    EXPECT_EQ(umask(old), mode_t(077));
    EXPECT_EQ(harness::ReadFile(SPACE_MAP_FILE), Golden("map_dump/space_mapping.xml"));
    EXPECT_EQ(harness::ReadFile(HistoryName(kNow)), Golden("map_dump/history.xml"));
    EXPECT_EQ(harness::ReadFile(SPACE_META_FILE), Golden("map_dump/space_meta.status"));
    EXPECT_EQ(ModeOf(SPACE_MAP_FILE), mode_t(0644));
    EXPECT_EQ(ModeOf(HistoryName(kNow)), mode_t(0644));
    EXPECT_EQ(ModeOf(SPACE_HISTORY_FOLDER), mode_t(0700));
    // The map reads back; the lock file was released.
    SPACE_INFO *list = nullptr;
    EXPECT_EQ(KESTSpaceMapFileParse(SPACE_MAP_FILE, &list), 5);
    KESTSpaceInfoListFree(list);
    EXPECT_EQ(KLIBCFileLock(0x400006u, 0), 0);
    KLIBCFileUnlock(0x400000u);
}

// Arrays that cannot be read (a request failing with EIO) fail the dump: the
// map, the descriptions and the history stay as they were, and once the cause
// is gone the next dump lists every space again (md5, known only from the map
// before, included). A running raid4 array is listed (as crashed) and leaves
// the other spaces in the map.
TEST(SpaceMapDump, UnreadableArraysLeaveEverythingAsItWas)
{
    const struct {
        const char *what;
        std::string level, extra;
        int md2;  // a second failing array, 0 none
        std::string extra2;
    } rows[] = {
        {"md2 sync status fails", "raid1", "fail_sync=5\n", 0, ""},
        {"md2 size fails", "raid1", "fail_size=5\n", 0, ""},
        {"md2 information fails", "raid1", "fail_info=5\n", 0, ""},
        {"md2 and md4 fail", "raid1", "fail_info=5\n", 4, "fail_size=5\n"},
    };
    for (const auto &r : rows) {
        StorageBuilder fix;
        Fixture(fix);
        const std::string oldHistory = SPACE_HISTORY_FOLDER "/space_history_20250101_000000.xml";
        mkdir(SPACE_HISTORY_FOLDER, 0700);
        harness::WriteFile(oldHistory, Golden("map_dump/history.xml"));
        harness::WriteFile(SPACE_META_FILE, "[/dev/md2]\n\t desc=\"first volume\"\n");
        const std::vector<raidfix::Member> members2 = {{"sda3"}, {"sdb3", "in_sync", "1"}};
        const std::vector<raidfix::Member> members4 = {{"sdd3"}, {"sde3", "spare", "none"}};
        raidfix::MakeArray(2, r.level, members2, r.extra);
        if (r.md2 == 4)
            raidfix::MakeArray(4, "raid1", members4, r.extra2);
        EXPECT_EQ(KESTSpaceMapFileDump(), -1) << r.what;
        EXPECT_TRUE(harness::SyslogContains("failed to enum RAID info")) << r.what;
        EXPECT_EQ(harness::ReadFile(SPACE_MAP_FILE), Golden("map_dump/before.xml")) << r.what;
        EXPECT_EQ(harness::ReadFile(SPACE_META_FILE), "[/dev/md2]\n\t desc=\"first volume\"\n") << r.what;
        EXPECT_FALSE(harness::Exists(HistoryName(kNow))) << r.what;
        EXPECT_TRUE(harness::Exists(oldHistory)) << r.what;
        // The cause gone: the whole map again.
        raidfix::MakeArray(2, "raid1", members2);
        if (r.md2 == 4)
            raidfix::MakeArray(4, "raid1", members4);
        EXPECT_EQ(KESTSpaceMapFileDump(), 5) << r.what;
        EXPECT_EQ(harness::ReadFile(SPACE_MAP_FILE), Golden("map_dump/space_mapping.xml")) << r.what;
        EXPECT_EQ(harness::ReadFile(SPACE_META_FILE), Golden("map_dump/space_meta.status")) << r.what;
        EXPECT_TRUE(harness::Exists(oldHistory)) << r.what;
        // Each row starts again from the fixture.
        unlink(HistoryName(kNow).c_str());
    }
}

TEST(SpaceMapDump, Raid4ArrayLeavesTheOthers)
{
    StorageBuilder fix;
    Fixture(fix);
    // Disks from another unit: a raid4 array with a volume's super block.
    StorageBuilder::Disk("sdg", "SER-sdg");
    StorageBuilder::Array(9, "raid4", {{"sdg3"}}, "99:99:99:99");
    StorageBuilder::Block({"/dev/sdg"}, {SPACE_TYPE_VOLUME, "/volume9", "", "", 0, "", "", 0});
    EXPECT_EQ(KESTSpaceMapFileDump(), 6);
    SPACE_INFO *list = nullptr;
    ASSERT_EQ(KESTSpaceMapFileParse(SPACE_MAP_FILE, &list), 6);
    std::set<std::string> devices;
    for (SPACE_INFO *s = list; s != nullptr; s = s->next)
        devices.insert(s->device);
    KESTSpaceInfoListFree(list);
    EXPECT_EQ(devices, (std::set<std::string>{"/dev/md2", "/dev/md3", "/dev/vg1", "/dev/md101", "/dev/md5", "/dev/md9"}));
    EXPECT_NE(harness::ReadFile(SPACE_MAP_FILE).find("<space path=\"/dev/md9\" reference=\"/volume9\" >"),
              std::string::npos);
}

namespace {

struct UnreadableRow {
    std::string what;
    std::function<void()> fault, clear;
};

void StateAdd(int md, const std::string &line)
{
    std::string f = "/dev/md" + std::to_string(md) + ".mdsim";
    harness::WriteFile(f, harness::ReadFile(f) + line);
}

void StateDrop(int md)
{
    std::string f = "/dev/md" + std::to_string(md) + ".mdsim";
    std::string t = harness::ReadFile(f);
    harness::WriteFile(f, t.substr(0, t.find("fail_open=")));
}

void Aside(const std::string &p) { ASSERT_EQ(rename(p.c_str(), (p + ".aside").c_str()), 0) << p; }

void Back(const std::string &p)
{
    unlink(p.c_str());
    ASSERT_EQ(rename((p + ".aside").c_str(), p.c_str()), 0) << p;
}

std::vector<UnreadableRow> UnreadableRows()
{
    return {
        {"md2 open EIO", [] { StateAdd(2, "fail_open=5\n"); }, [] { StateDrop(2); }},
        {"md2 open ENOENT", [] { StateAdd(2, "fail_open=2\n"); }, [] { StateDrop(2); }},
        {"md2 open EMFILE", [] { StateAdd(2, "fail_open=24\n"); }, [] { StateDrop(2); }},
        {"pool md4 open EIO", [] { StateAdd(4, "fail_open=5\n"); }, [] { StateDrop(4); }},
        {"member-less md5 open ENOENT", [] { StateAdd(5, "fail_open=2\n"); }, [] { StateDrop(5); }},
        {"every open EMFILE",
         [] { for (int md : {0, 1, 2, 3, 4, 5, 101}) StateAdd(md, "fail_open=24\n"); },
         [] { for (int md : {0, 1, 2, 3, 4, 5, 101}) StateDrop(md); }},
        {"/sys/block missing", [] { Aside("/sys/block"); }, [] { Back("/sys/block"); }},
        {"/sys/block a file",
         [] {
             Aside("/sys/block");
             harness::WriteFile("/sys/block", "");
         },
         [] { Back("/sys/block"); }},
        {"no member of md2 reports a uuid",
         [] {
             Aside("/tmp/mdadm/E_dev_sda3");
             Aside("/tmp/mdadm/E_dev_sdb3");
         },
         [] {
             Back("/tmp/mdadm/E_dev_sda3");
             Back("/tmp/mdadm/E_dev_sdb3");
         }},
        {"no member disk of md2 reads",
         [] {
             Aside("/dev/sda");
             Aside("/dev/sdb");
         },
         [] {
             Back("/dev/sda");
             Back("/dev/sdb");
         }},
    };
}

}  // namespace

// An array, the block-device list or a uuid that cannot be read, for any
// cause, fails the dump and keeps the map, its history and the
// descriptions; the cause gone, the next dump lists all five spaces again
// (md5, known only from the map, included).
class SpaceMapDumpUnreadable : public ::testing::TestWithParam<size_t> {};

TEST_P(SpaceMapDumpUnreadable, NothingIsDropped)
{
    const UnreadableRow r = UnreadableRows()[GetParam()];
    StorageBuilder fix;
    Fixture(fix);
    const std::string oldHistory = SPACE_HISTORY_FOLDER "/space_history_20250101_000000.xml";
    mkdir(SPACE_HISTORY_FOLDER, 0700);
    harness::WriteFile(oldHistory, Golden("map_dump/history.xml"));
    harness::WriteFile(SPACE_META_FILE, "[/dev/md2]\n\t desc=\"first volume\"\n");
    r.fault();
    EXPECT_EQ(KESTSpaceMapFileDump(), -1) << r.what;
    EXPECT_EQ(harness::ReadFile(SPACE_MAP_FILE), Golden("map_dump/before.xml")) << r.what;
    EXPECT_EQ(harness::ReadFile(SPACE_META_FILE), "[/dev/md2]\n\t desc=\"first volume\"\n") << r.what;
    EXPECT_FALSE(harness::Exists(HistoryName(kNow))) << r.what;
    EXPECT_TRUE(harness::Exists(oldHistory)) << r.what;
    r.clear();
    EXPECT_EQ(KESTSpaceMapFileDump(), 5) << r.what;
    EXPECT_EQ(harness::ReadFile(SPACE_MAP_FILE), Golden("map_dump/space_mapping.xml")) << r.what;
}

INSTANTIATE_TEST_SUITE_P(Rows, SpaceMapDumpUnreadable, ::testing::Range<size_t>(0, UnreadableRows().size()));

// A degraded RAID1 whose failed member is either one: the volume stays,
// read through the member that answers, and /volume1 is still md2.
TEST(SpaceMapDump, DegradedArrayReadThroughTheMemberThatAnswers)
{
    for (const char *failed : {"sda", "sdb"}) {
        StorageBuilder fix;
        Fixture(fix);
        const std::string member = std::string(failed) + "3";
        const bool head = member == "sdb3";
        raidfix::MakeArray(2, "raid1", {{"sda3", head ? "in_sync" : "faulty", head ? "0" : "none"},
                                        {"sdb3", head ? "faulty" : "in_sync", head ? "none" : "1"}},
                           "degraded=1\n");
        unlink(("/tmp/mdadm/E_dev_" + member).c_str());
        unlink((std::string("/dev/") + failed).c_str());
        ASSERT_EQ(KESTSpaceMapFileDump(), 5) << failed;
        SPACE_INFO *found = nullptr;
        SPACE_FILTER byPath = {};
        const uint32_t volumes = SPACE_TYPE_VOLUME;
        byPath.path = "/volume1";
        byPath.type_mask = &volumes;
        SPACE_INFO *list = nullptr;
        ASSERT_EQ(KESTSpaceMapFileParse(SPACE_MAP_FILE, &list), 5) << failed;
        ASSERT_EQ(KESTSpaceInfoSearch(list, &byPath, &found), 1) << failed;
        EXPECT_STREQ(found->device, "/dev/md2") << failed;
        ASSERT_NE(found->raids, nullptr);
        EXPECT_STREQ(found->raids->pInfo->uuid, "22:22:22:22") << failed;
        KESTSpaceInfoListFree(list);
    }
}

TEST(SpaceMapDump, HistoryKeepsTheNewestTwenty)
{
    StorageBuilder fix;
    Fixture(fix);
    mkdir(SPACE_HISTORY_FOLDER, 0700);
    for (int i = 0; i < 21; ++i) {
        char name[96];
        snprintf(name, sizeof name, SPACE_HISTORY_FOLDER "/space_history_20200101_0000%02d.xml", i);
        harness::WriteFile(name, "old");
    }
    // Not copies: a folder, a link and a short name stay whatever their count.
    mkdir(SPACE_HISTORY_FOLDER "/space_history_0_dir", 0700);
    symlink("/etc/passwd", SPACE_HISTORY_FOLDER "/space_history_0_link");
    harness::WriteFile(SPACE_HISTORY_FOLDER "/space_history", "short");
    ASSERT_EQ(KESTSpaceMapFileDump(), 5);
    for (int i = 0; i < 21; ++i) {
        char name[96];
        snprintf(name, sizeof name, SPACE_HISTORY_FOLDER "/space_history_20200101_0000%02d.xml", i);
        EXPECT_EQ(harness::Exists(name), i >= 2) << name;
    }
    EXPECT_TRUE(harness::Exists(HistoryName(kNow)));
    EXPECT_TRUE(harness::Exists(SPACE_HISTORY_FOLDER "/space_history_0_dir"));
    EXPECT_NE(ModeOf(SPACE_HISTORY_FOLDER "/space_history_0_link"), 0u);
    EXPECT_TRUE(harness::Exists(SPACE_HISTORY_FOLDER "/space_history"));
}

TEST(SpaceMapDump, LockHeldElsewhereLeavesTheMap)
{
    StorageBuilder fix;
    Fixture(fix);
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c = KLIBCFileLock(0x400006u, 0) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    kspace::MapLockWaitSetForTest(1);
    KLIBCErrSetCode(0);
    EXPECT_EQ(KESTSpaceMapFileDump(), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_LOCK_FAILED);
    EXPECT_TRUE(harness::SyslogContains("Cannot lock for volume/iSCSI description file. errno=[400]"));
    EXPECT_EQ(harness::ReadFile(SPACE_MAP_FILE), Golden("map_dump/before.xml"));
    EXPECT_FALSE(harness::Exists(SPACE_HISTORY_FOLDER));
    (void)!write(done[1], "x", 1);
    waitpid(child, nullptr, 0);
    kspace::MapLockWaitSetForTest(-1);
}

// A link to another folder, or a folder of another user.
class SpaceMapDumpPlanted : public ::testing::TestWithParam<bool> {};

// A link or another user's folder at /tmp/space goes aside (kept) for a fresh
// folder of root's; nothing is written through it.
TEST_P(SpaceMapDumpPlanted, TmpFolderGoesAsideForAFreshOne)
{
    StorageBuilder fix;
    Fixture(fix);
    ASSERT_EQ(system("/bin/rm -rf /tmp/space"), 0);
    mkdir("/tmp/elsewhere", 0755);
    if (GetParam()) {
        ASSERT_EQ(symlink("/tmp/elsewhere", "/tmp/space"), 0);
    } else {
        ASSERT_EQ(mkdir("/tmp/space", 0755), 0);
        ASSERT_EQ(chown("/tmp/space", 1000, 1000), 0);
    }
    EXPECT_GE(KESTSpaceMapFileDump(), 0);
    EXPECT_TRUE(harness::SyslogContains("/tmp/space was not a folder of root, moved aside to /tmp/space."));
    struct stat st;
    ASSERT_EQ(lstat("/tmp/space", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == 0);
    EXPECT_TRUE(harness::Exists("/tmp/space/space_mapping.xml"));
    EXPECT_FALSE(harness::Exists("/tmp/elsewhere/space_mapping.xml"));
    EXPECT_FALSE(harness::Exists("/tmp/elsewhere/space_meta.status"));
}

INSTANTIATE_TEST_SUITE_P(LinkOrForeign, SpaceMapDumpPlanted, ::testing::Bool());

TEST(SpaceMapDump, ModelWithoutRaid)
{
    // No RAID support: the data partition is /volume1 once it holds ext.
    WritePorts("0x30000", "0x40", "0xbf", "");
    Clock(kNow);
    harness::WriteFile("/dev/sda3", std::string(8 << 20, '\0'));
    ASSERT_EQ(KESTSpaceMapFileDump(), 0);
    EXPECT_EQ(harness::ReadFile(SPACE_MAP_FILE), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spaces>\n</spaces>\n");
    EXPECT_TRUE(harness::SyslogContains("/dev/sda3 not exist or kest block not found"));
    EXPECT_EQ(SyslogPriorityOf("not exist or kest block not found"), LOG_DEBUG);

    ASSERT_EQ(system("/sbin/mkfs.ext4 -q -F /dev/sda3 >/dev/null 2>&1"), 0);
    ASSERT_EQ(KESTSpaceMapFileDump(), 1);
    EXPECT_EQ(harness::ReadFile(SPACE_MAP_FILE), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                 "<spaces>\n"
                                                 "\t<space path=\"/dev/sda3\" reference=\"/volume1\" >\n"
                                                 "\t\t<device>\n"
                                                 "\t\t</device>\n"
                                                 "\t\t<reference>\n"
                                                 "\t\t\t<volume path=\"/volume1\" dev_path=\"/dev/sda3\">\n"
                                                 "\t\t\t</volume>\n"
                                                 "\t\t</reference>\n"
                                                 "\t</space>\n"
                                                 "</spaces>\n");
    // The description file lists only what came from super blocks.
    EXPECT_EQ(harness::ReadFile(SPACE_META_FILE), "");
}
