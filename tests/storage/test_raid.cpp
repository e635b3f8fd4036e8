/*
 * Runs the RAID calls against simulated arrays and checks what they return, log and ask of mdadm.
 * MakeArray sets up an array from member texts and key=value settings, the call under test reads
 * it back, and the assertions compare return codes, KLIBCErrGet, captured syslog and the recorded
 * mdadm command lines. Most tests share these outside stores, so they reset the error code, start
 * a new mdadm record or pick a new array number before a check that depends on them. The calls
 * mostly answer 1 for found, 0 for absent or not running, and -1 for failure.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <syslog.h>

#include "harness.h"
#include "kest/err.h"
#include "kest/raid.h"
#include "keststorage/raid_text.h"
#include "raid_fixture.h"
#include "storage_fixture.h"

using raidfix::MakeArray;
using raidfix::Member;

namespace {

// Owns one RAID_INFO, so a test that leaves early through an ASSERT still frees it. The destructor
// also runs after a failed get, when p is null. Do not copy an Info: both copies would hold and
// free the same pointer.
struct Info {
    RAID_INFO *p = nullptr;
    ~Info() { KESTRAIDInfoFree(p); }
};

// Follows next from the head, so the result shows the list order; a null list gives an empty
// vector. The strings are copies and outlive the list.
std::vector<std::string> Paths(const RAID_DISK *d)
{
    std::vector<std::string> out;
    for (; d != nullptr; d = d->next)
        out.push_back(d->path);
    return out;
}

// Each inner vector holds the arguments of one run without the program name, as in {"-E",
// "/dev/sda3"}. The runs pile up until FakeMdadm is called again, which starts an empty record.
std::vector<std::vector<std::string>> MdadmCalls()
{
    return harness::FakeCalls("/sbin/mdadm");
}

}  // namespace

// Array status through the simulation: level, slots and member states.
TEST(RaidStatus, Table)
{
    // A level tolerates only so many missing members. Four raid5 disks with two in sync lack two
    // where one is allowed, so the array is crashed; six raid6 disks with four in sync lack two
    // where two are allowed, so it is only degraded. For raid10 the kernel's status number decides
    // instead: 0 is normal even though the single member is faulty, and 7 fails the call.
    struct Row {
        const char *name;
        const char *level;
        std::vector<Member> members;
        const char *extra;
        int rc;
        uint32_t status;
    } rows[] = {
        {"raid1 2/2", "1", {{"sda3"}, {"sdb3", "in_sync", "1"}}, "", 1, RAID_STATUS_NORMAL},
        {"raid1 2/1", "1", {{"sda3"}, {"sdb3", "faulty", "1"}}, "", 1, RAID_STATUS_DEGRADED},
        {"raid5 4/2", "5", {{"sda3"}, {"sdb3", "in_sync", "1"}, {"sdc3", "faulty", "2"}, {"sdd3", "spare", "none"}}, "", 1, RAID_STATUS_CRASHED},
        {"raid6 6/4", "6", {{"sda3"}, {"sdb3", "in_sync", "1"}, {"sdc3", "in_sync", "2"}, {"sdd3", "in_sync", "3"}}, "raid_disks=6\n", 1, RAID_STATUS_DEGRADED},
        {"an error member", "5", {{"sda3"}, {"sdb3", "in_sync,write_error", "1"}, {"sdc3", "in_sync", "2"}}, "", 1, RAID_STATUS_CRASHED},
        {"no members", "1", {}, "raid_disks=2\n", 1, RAID_STATUS_CRASHED},
        {"raid10 kernel 0", "10", {{"sda3", "faulty"}}, "status=0\n", 1, RAID_STATUS_NORMAL},
        {"raid10 kernel 1", "10", {{"sda3"}}, "status=1\n", 1, RAID_STATUS_DEGRADED},
        {"raid10 kernel 2", "10", {{"sda3"}}, "status=2\n", 1, RAID_STATUS_CRASHED},
        {"raid10 kernel 7", "10", {{"sda3"}}, "status=7\n", -1, 0},
        // raid4 (disks from another unit): listed, as crashed, never a failure.
        {"unknown level", "4", {{"sda3"}}, "", 1, RAID_STATUS_CRASHED},
        {"linear", "linear", {{"sda3"}}, "raid_disks=1\n", 1, RAID_STATUS_NORMAL},
    };
    // Every row gets an array number of its own, starting at md10, so members from an earlier row
    // cannot mix in. The same number is then expected back in mdNum and path.
    int n = 10;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        MakeArray(n, row.level, row.members, row.extra);
        Info info;
        std::string path = "/dev/md" + std::to_string(n);
        ASSERT_EQ(KESTRAIDInfoGet(path.c_str(), &info.p), row.rc);
        // Without a result of 1 there is no structure to read: the pointer must still be null.
        if (row.rc == 1) {
            EXPECT_EQ(info.p->status, row.status);
            EXPECT_EQ(info.p->mdNum, n);
            EXPECT_EQ(std::string(info.p->path), path);
        } else {
            EXPECT_EQ(info.p, nullptr);
        }
        ++n;
    }
    // Checked after the loop because the log gathers the messages of all rows. The first comes
    // from the raid10 row with status 7, the other two from the level 4 row.
    EXPECT_TRUE(harness::SyslogContains("unknown raid status, status=7"));
    EXPECT_TRUE(harness::SyslogContains("unknown raid level: 4"));
    EXPECT_TRUE(harness::SyslogContains("Not supported RAID level: 4"));
    // The two messages differ in weight: an unknown level is logged as an error, an unknown status
    // number only as debug output.
    EXPECT_EQ(storage_test::SyslogPriorityOf("unknown raid level: 4"), LOG_ERR);
    EXPECT_EQ(storage_test::SyslogPriorityOf("unknown raid status"), LOG_DEBUG);
}

TEST(RaidStatus, ParityDiskCount)
{
    // The count is how many disks can be lost. Raid1 keeps one copy, so 3 disks give 2; raid10
    // gives half rounded down, so 5 disks give 2. Raid0 and linear can lose none and return 0,
    // which differs from the -1 for a level that is not known. The bare number 0 is such a level
    // and is not RAID_LEVEL_RAID0.
    struct Row {
        uint32_t level;
        int disks;
        int want;
    } rows[] = {
        {RAID_LEVEL_RAID5, 4, 1}, {RAID_LEVEL_RAID6, 6, 2}, {RAID_LEVEL_RAID1, 3, 2}, {RAID_LEVEL_RAID10, 5, 2},
        {RAID_LEVEL_RAID0, 4, 0}, {RAID_LEVEL_LINEAR, 2, 0}, {3, 4, -1},             {0, 2, -1},
    };
    for (const auto &row : rows)
        EXPECT_EQ(KESTRAIDParityDiskCount(row.level, row.disks), row.want) << row.level;
    EXPECT_TRUE(harness::SyslogContains("bad parameters: unknown raid level='3'"));
}

// The fields of a running array, and arrays that do not run or do not exist.
TEST(RaidInfo, FieldsAndNotRunning)
{
    // The level is spelled "raid5" here and "5" in other tests; both must lead to
    // RAID_LEVEL_RAID5. The version text 1.2 splits into sbMajor 1 and sbMinor 2.
    MakeArray(2, "raid5", {{"sda3"}, {"sdb3", "in_sync", "1"}, {"sdc3", "spare", "none"}},
              "raid_disks=2\nactive_disks=2\nspare_disks=1\nversion=1.2\nsize_kib=1000\nsync=1 250 1000\n",
              3ull << 20);
    Info info;
    ASSERT_EQ(KESTRAIDInfoGet("/dev/md2", &info.p), 1);
    EXPECT_EQ(info.p->level, uint32_t(RAID_LEVEL_RAID5));
    EXPECT_EQ(info.p->sbMajor, 1);
    EXPECT_EQ(info.p->sbMinor, 2);
    // The array size is handed on in bytes, while the component size arrives as 1000 KiB and is
    // reported as 1,024,000 bytes.
    EXPECT_EQ(info.p->size, 3ull << 20);
    EXPECT_EQ(info.p->componentSize, 1000ull * 1024);
    EXPECT_EQ(info.p->raidDisks, 2);
    EXPECT_EQ(info.p->activeDisks, 2);
    EXPECT_EQ(info.p->spareDisks, 1);
    EXPECT_EQ(info.p->sync.state, 1u);
    EXPECT_EQ(info.p->sync.done, 250u);
    EXPECT_EQ(info.p->sync.total, 1000u);
    EXPECT_STREQ(info.p->uuid, "");
    EXPECT_EQ(Paths(info.p->pDisks), (std::vector<std::string>{"/dev/sdc3", "/dev/sdb3", "/dev/sda3"}));

    MakeArray(3, "1", {{"sda4"}}, "running=0\n");
    // A stopped array gives 0 and no structure, which callers must tell apart from -1. The same
    // wrapper serves the failing calls below; that leaks nothing because none of them may fill it.
    Info stopped;
    storage_test::ResetErr();
    EXPECT_EQ(KESTRAIDInfoGet("/dev/md3", &stopped.p), 0);
    EXPECT_EQ(stopped.p, nullptr);
    EXPECT_EQ(KESTRAIDIsDetected("/dev/md3"), 0);
    EXPECT_EQ(KESTRAIDIsDetected("/dev/md2"), 1);

    // A name must be /dev/md followed by digits. These three lack the digits, the md name or the
    // /dev/ prefix, and they are refused as a volume that does not exist. A well-formed name with
    // no device, such as /dev/md7 below, gets ERR_OPEN_FAILED instead.
    for (const char *bad : {"/dev/md", "/dev/sda", "md2"}) {
        storage_test::ResetErr();
        EXPECT_EQ(KESTRAIDInfoGet(bad, &stopped.p), -1) << bad;
        EXPECT_EQ(KLIBCErrGet(), ERR_VOLUME_NOT_EXIST) << bad;
    }
    EXPECT_TRUE(harness::SyslogContains("invalide path /dev/md"));
    storage_test::ResetErr();
    EXPECT_EQ(KESTRAIDInfoGet("/dev/md7", &stopped.p), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(KESTRAIDIsDetected("/dev/md7"), -1);

    // The device opens but its information query fails, so the error is ERR_UNKNOWN and not
    // ERR_OPEN_FAILED, and detection reports -1 rather than 0.
    MakeArray(4, "1", {{"sda5"}}, "fail_info=5\n");
    storage_test::ResetErr();
    EXPECT_EQ(KESTRAIDInfoGet("/dev/md4", &stopped.p), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_UNKNOWN);
    EXPECT_EQ(KESTRAIDIsDetected("/dev/md4"), -1);
    // A failure in the later sync query also fails the whole call: no half-filled structure is
    // handed out.
    MakeArray(5, "1", {{"sda6"}}, "fail_sync=5\n");
    EXPECT_EQ(KESTRAIDInfoGet("/dev/md5", &stopped.p), -1);
    EXPECT_EQ(stopped.p, nullptr);
}

// Member states and slots from the sysfs texts.
TEST(RaidMembers, StatesAndSlots)
{
    // Several words can stand in one state text, and the worse one wins: faulty beats in_sync, and
    // write_error turns in_sync into an error. A spare is split by its slot: with number 3 it is
    // rebuilding, with "none" it is a plain spare at slot -1. A member marked only write_mostly
    // counts as in sync.
    struct Row {
        Member m;
        uint32_t state;
        int slot;
    } rows[] = {
        {{"sda3", "in_sync", "0"}, RAID_DISK_IN_SYNC, 0},
        {{"sdb3", "faulty,in_sync", "1"}, RAID_DISK_FAULTY, 1},
        {{"sdc3", "in_sync,write_error", "2"}, RAID_DISK_ERROR, 2},
        {{"sdd3", "spare", "3"}, RAID_DISK_REBUILDING, 3},
        {{"sde3", "spare", "none"}, RAID_DISK_SPARE, -1},
        {{"sdf3", "write_mostly", "4"}, RAID_DISK_IN_SYNC, 4},
    };
    for (const auto &row : rows) {
        MakeArray(1, "1", {row.m});
        RAID_DISK *d = nullptr;
        // The call takes the member's sysfs folder, and the device path comes from the part of its
        // name after "dev-": dev-sda3 becomes /dev/sda3.
        std::string dir = "/sys/block/md1/md/dev-" + row.m.name;
        ASSERT_EQ(KESTRAIDDiskCreate(dir.c_str(), &d), 0) << row.m.state;
        EXPECT_EQ(std::string(d->path), "/dev/" + row.m.name);
        EXPECT_EQ(d->state, row.state) << row.m.state;
        EXPECT_EQ(d->slot, row.slot) << row.m.state;
        KESTRAIDDiskListFree(d);
    }
    RAID_DISK *d = nullptr;
    storage_test::ResetErr();
    // The folder name rd0 has no "dev-" to take a device from, so the path itself is rejected.
    EXPECT_EQ(KESTRAIDDiskCreate("/sys/block/md1/md/rd0", &d), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PATH);
    char line[8];
    EXPECT_EQ(KESTRAIDDiskLineRead("/sys/block/md1/md/nothing", line, sizeof line), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
    // The slot file of sdf3 was set up by the last row, so the zero buffer size alone causes this
    // failure. That is why the error is ERR_BAD_PARAMETERS and not ERR_OPEN_FAILED as above.
    EXPECT_EQ(KESTRAIDDiskLineRead("/sys/block/md1/md/dev-sdf3/slot", line, 0), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

// Reverse sysfs order; an unreadable member is left out; the copy keeps the order.
TEST(RaidMembers, ListOrderAndCopy)
{
    MakeArray(1, "5", {{"sda3"}, {"sdb3", "in_sync", "1"}, {"sdc3", "in_sync", "2"}, {"sdd3", "spare", "none"}});
    // Without its state file sdb3 cannot be turned into a disk entry. The list call logs that and
    // still returns 0 with the other three, so a caller cannot learn of the gap from the return
    // code.
    unlink("/sys/block/md1/md/dev-sdb3/state");
    RAID_DISK *list = nullptr;
    ASSERT_EQ(KESTRAIDDiskListGet("/dev/md1", &list), 0);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/dev/sdd3", "/dev/sdc3", "/dev/sda3"}));
    EXPECT_TRUE(harness::SyslogContains("Failed to create disk info from /sys/block/md1/md/dev-sdb3"));
    // The states are bits and the second argument is a mask. Here sda3 and sdc3 are in sync, which
    // makes 2; adding the spare bit brings in sdd3 and makes 3.
    EXPECT_EQ(KESTRAIDDiskCount(list, RAID_DISK_IN_SYNC), 2);
    EXPECT_EQ(KESTRAIDDiskCount(list, RAID_DISK_IN_SYNC | RAID_DISK_SPARE), 3);
    storage_test::ResetErr();
    // A null list also counts as 0, so only the error code separates it from a list without a
    // match.
    EXPECT_EQ(KESTRAIDDiskCount(nullptr, 0xFF), 0);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);

    RAID_DISK *found = nullptr;
    // The search compares whole disks and ignores the partition number, so sdc5 finds the member
    // sdc3. The member sdb3 was left out of the list and gives 0, while a null path is an error.
    EXPECT_EQ(KESTRAIDDiskListSearch(list, "/dev/sdc5", &found), 1);
    EXPECT_STREQ(found->path, "/dev/sdc3");
    EXPECT_EQ(KESTRAIDDiskListSearch(list, "/dev/sdb3", &found), 0);
    EXPECT_EQ(KESTRAIDDiskListSearch(list, nullptr, &found), -1);

    RAID_INFO *info = KESTRAIDInfoAlloc();
    // From here the list belongs to info and is released with it; freeing it separately as well
    // would free it twice.
    info->pDisks = list;
    info->level = RAID_LEVEL_RAID5;
    RAID_INFO *copy = KESTRAIDInfoDup(info);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Paths(copy->pDisks), Paths(info->pDisks));
    // The copy needs disk nodes of its own, because both structures are freed below, one after the
    // other.
    EXPECT_NE(copy->pDisks, info->pDisks);
    EXPECT_EQ(copy->level, info->level);
    KESTRAIDInfoFree(copy);
    KESTRAIDInfoFree(info);
    EXPECT_EQ(KESTRAIDInfoDup(nullptr), nullptr);

    // No member folders at all: an empty list.
    MakeArray(6, "1", {});
    // Starts as a non-null marker to show that success with no members writes null into the
    // pointer instead of leaving it as it was.
    list = reinterpret_cast<RAID_DISK *>(1);
    ASSERT_EQ(KESTRAIDDiskListGet("/dev/md6", &list), 0);
    EXPECT_EQ(list, nullptr);
}

TEST(RaidInfo, ComponentSize)
{
    // The mdp major number is cached for the process. A value kept from an earlier test would hide
    // the /proc/devices text mounted further down.
    KESTRAIDMdpMajorCacheReset();
    // The member size comes either from the array information (size_kib) or from sysfs (sysKib),
    // and want is in bytes. Version 0 takes the information: 1000 KiB gives 1,024,000. Version 1
    // turns to sysfs when the array is large or size_kib is 0, so the 5 GiB row gives 2000 KiB, or
    // 2,048,000 bytes. Raid0 and linear report 0 whatever the sources say, as does an array with
    // no value in either.
    struct Row {
        const char *name;
        int n;
        const char *level;
        const char *extra;
        uint64_t bytes;
        uint64_t sysKib;
        uint64_t want; // bytes
    } rows[] = {
        {"version 0 uses the information", 1, "1", "version=0.90\nsize_kib=1000\n", 5ull << 30, 2000, 1000ull * 1024},
        {"version 1, 5 GiB: sysfs", 2, "1", "version=1.2\nsize_kib=1000\n", 5ull << 30, 2000, 2000ull * 1024},
        {"version 1, size 0: sysfs", 3, "5", "version=1.2\nsize_kib=0\n", 1ull << 30, 3000, 3000ull * 1024},
        {"version 1, small: the information", 4, "1", "version=1.0\nsize_kib=1000\n", 1ull << 30, 2000, 1000ull * 1024},
        {"raid0", 5, "0", "version=1.2\nsize_kib=1000\n", 5ull << 30, 2000, 0},
        {"linear", 6, "linear", "version=1.2\n", 5ull << 30, 2000, 0},
        {"no sysfs value", 7, "1", "version=1.2\nsize_kib=0\n", 1ull << 30, 0, 0},
    };
    for (const auto &row : rows) {
        MakeArray(row.n, row.level, {{"sda3"}}, row.extra + std::string("raid_disks=1\n"), row.bytes, row.sysKib);
        Info info;
        ASSERT_EQ(KESTRAIDInfoGet(("/dev/md" + std::to_string(row.n)).c_str(), &info.p), 1) << row.name;
        EXPECT_EQ(info.p->componentSize, row.want) << row.name;
    }
    // A partitionable array: major "mdp", minor / 64 names md_d<N>.
    harness::WriteFile("/tmp/devices", "Character devices:\n  1 mem\n254 mdp # not here\n\nBlock devices:\n"
                                       "  7 loop\n  9 md\n254 mdp\n");
    harness::MountOver("/tmp/devices", "/proc/devices");
    // The name in sysfs follows the device number and not the path: for 254:64 the major matches
    // the mdp block line and 64 / 64 is 1. So /dev/md8 reads its size from md_d1, where 4096 KiB
    // is written.
    MakeArray(8, "1", {{"sda3"}}, "version=1.2\nsize_kib=0\ndev=254:64\nraid_disks=1\n");
    harness::WriteFile("/sys/block/md_d1/md/component_size", "4096\n");
    Info info;
    ASSERT_EQ(KESTRAIDInfoGet("/dev/md8", &info.p), 1);
    EXPECT_EQ(info.p->componentSize, 4096ull * 1024);
    // A 50-byte text may have been cut: no size.
    harness::WriteFile("/sys/block/md_d1/md/component_size", std::string(50, '1'));
    Info cut;
    // An unusable size text costs only the size: the call still returns 1 and the field is 0.
    ASSERT_EQ(KESTRAIDInfoGet("/dev/md8", &cut.p), 1);
    EXPECT_EQ(cut.p->componentSize, 0u);
}

TEST(RaidText, MdpMajorScan)
{
    // The scan wants the number in front of mdp, but only below the block devices heading; the
    // same name among the character devices does not count. Without such an entry, or with empty
    // text, the result is -1.
    struct Row {
        const char *text;
        int want;
    } rows[] = {
        {"Character devices:\n  1 mem\n\nBlock devices:\n  9 md\n254 mdp\n", 254},
        {"Character devices:\n 250 mdp\nBlock devices:\n  9 md\n", -1}, // a character device
        {"Block devices:\n 253 \"mdp\"\n", 253},                          // quotes group
        {"Block devices: # 251 mdp\n 252 mdp\n", 252},                    // a comment
        {"Block\ndevices:\n259 blkext\n 9 md", -1},
        {"", -1},
    };
    for (const auto &row : rows)
        EXPECT_EQ(kstor::MdpMajorScan(row.text), row.want) << row.text;
}

// Running, stopped and node-less arrays: only the running ones are listed.
TEST(RaidEnum, RunningArraysOnly)
{
    MakeArray(0, "1", {{"sda1"}, {"sdb1", "in_sync", "1"}});
    MakeArray(1, "1", {{"sda2"}}, "running=0\n");
    // Writing one file creates the sysfs folder of md2 without a device node, so the array shows
    // up in a listing but cannot be opened.
    harness::WriteFile("/sys/block/md2/md/.keep", ""); // no /dev/md2
    MakeArray(3, "5", {{"sda3"}, {"sdb3", "in_sync", "1"}, {"sdc3", "in_sync", "2"}});
    // The stopped array is no path; the node-less one is, and is skipped below.
    KLIBSZLIST *paths = KLIBCSzListAlloc(128);
    // The paths are built from sysfs names without opening the devices, which is why md2 is
    // included. Only md1, set up as not running, is missing.
    ASSERT_EQ(KESTRAIDPathEnum(&paths), 0);
    ASSERT_EQ(paths->nItem, 3);
    EXPECT_STREQ(KLIBCSzListGet(paths, 0), "/dev/md0");
    EXPECT_STREQ(KLIBCSzListGet(paths, 1), "/dev/md2");
    EXPECT_STREQ(KLIBCSzListGet(paths, 2), "/dev/md3");
    KLIBCSzListFree(paths);

    // The node-less array cannot be read: no list rather than one without it.
    RAID_INFO_LIST *list = nullptr;
    EXPECT_EQ(KESTRAIDInfoEnum(&list), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(harness::SyslogContains("Failed to get RAID information /dev/md2"));
    // Gone from sysfs too: the running ones.
    ASSERT_EQ(system("rm -rf /sys/block/md2"), 0);
    // The return value is the number of entries. Both md0 and md3 are counted, and the stopped md1
    // is passed over without an error.
    ASSERT_EQ(KESTRAIDInfoEnum(&list), 2);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->pInfo->path, "/dev/md0");
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->pInfo->path, "/dev/md3");
    EXPECT_EQ(list->next->next, nullptr);
    KESTRAIDInfoListFree(list);

    // A failing array fails the whole enumeration and hands out nothing.
    MakeArray(3, "5", {{"sda3"}}, "fail_size=5\n");
    // This marker is only compared and must not be followed or freed. It shows that a failed
    // enumeration leaves the caller's pointer untouched, even though md0 could be read before md3
    // failed.
    list = reinterpret_cast<RAID_INFO_LIST *>(0x1);
    EXPECT_EQ(KESTRAIDInfoEnum(&list), -1);
    EXPECT_EQ(list, reinterpret_cast<RAID_INFO_LIST *>(0x1));
    EXPECT_TRUE(harness::SyslogContains("Failed to get RAID information /dev/md3"));
    EXPECT_EQ(KESTRAIDInfoEnum(nullptr), -1);
}

TEST(RaidEnum, InfoFailureMakesTheEnumFail)
{
    // A healthy array comes first, so the failures below show that one good entry does not save
    // the enumeration.
    MakeArray(0, "1", {{"sda1"}});
    MakeArray(1, "1", {{"sda2"}}, "fail_info=5\n");
    RAID_INFO_LIST *list = nullptr;
    EXPECT_EQ(KESTRAIDInfoEnum(&list), -1);
    EXPECT_EQ(list, nullptr);
    // An array the kernel lists whose device cannot be opened is there all
    // the same: the enumeration fails, whatever the errno.
    for (int err : {13, 5, 2, 24}) {
        // On Linux, errno 2 means that the file is not there. Even then the array is not treated
        // as absent, because the kernel still lists it.
        MakeArray(1, "1", {{"sda2"}}, "fail_open=" + std::to_string(err) + "\n");
        EXPECT_EQ(KESTRAIDInfoEnum(&list), -1) << err;
        EXPECT_EQ(list, nullptr) << err;
    }
    // Only an array that is not running is passed over.
    MakeArray(1, "1", {{"sda2"}}, "running=0\n");
    EXPECT_EQ(KESTRAIDInfoEnum(&list), 1);
    KESTRAIDInfoListFree(list);
}

TEST(RaidList, PushOrderAndSearch)
{
    // The mask 0xFE has bits 1 to 7 set and bit 0 clear, which matches the disks sdb to sdh
    // without sda.
    storage_test::WritePorts("0x1", "", "0xFE", "");  // sdb..sdh internal
    // Builds a RAID_INFO by hand, without sysfs or a device, so that the list and search calls can
    // be tested alone. The caller owns the result until it is pushed onto a list.
    auto make = [](int md, uint32_t level, uint32_t sync, std::vector<std::string> members) {
        RAID_INFO *p = KESTRAIDInfoAlloc();
        p->mdNum = md;
        snprintf(p->path, sizeof p->path, "/dev/md%d", md);
        p->level = level;
        p->sync.state = sync;
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
            RAID_DISK *d = KESTRAIDDiskListAlloc();
            snprintf(d->path, sizeof d->path, "%s", it->c_str());
            KESTRAIDDiskListPush(&p->pDisks, d);
        }
        return p;
    };
    RAID_INFO_LIST *list = nullptr;
    RAID_INFO *a = make(1, RAID_LEVEL_RAID1, 0, {"/dev/sdb1", "/dev/sdc1"});
    RAID_INFO *b = make(2, RAID_LEVEL_RAID5, 2, {"/dev/sdd3", "/dev/sde3"});
    RAID_INFO *c = make(3, RAID_LEVEL_RAID10, 1, {"/dev/sdf4", "/dev/sdg4"});
    // The head stays where it is and each later entry goes in right behind it: a, then a b, then a
    // c b. Once pushed, the entries belong to the list and are freed with it at the end.
    ASSERT_EQ(KESTRAIDListPush(&list, a), 0);
    ASSERT_EQ(KESTRAIDListPush(&list, b), 0);
    ASSERT_EQ(KESTRAIDListPush(&list, c), 0);
    // First, third, second.
    EXPECT_EQ(list->pInfo, a);
    EXPECT_EQ(list->next->pInfo, c);
    EXPECT_EQ(list->next->next->pInfo, b);
    EXPECT_EQ(KESTRAIDListPush(&list, nullptr), -1);

    // The filter holds pointers so that null can mean "do not test this". Without that, a search
    // for sync state 0 could not be told from no sync test at all.
    int32_t sync0 = 0, sync1 = 1, part3 = 3, part9 = 9;
    // The search returns the first match in list order a, c, b. Sync 1 passes over a, which is
    // idle, and c, which is raid10, and accepts b although its state is 2, so the value stands for
    // activity and not for an exact state. Tests in one filter must all hold: md3 with partition 3
    // finds nothing, since the members of md3 are on partition 4.
    struct Row {
        const char *name;
        RAID_FILTER f;
        RAID_INFO *want;
    } rows[] = {
        {"sync 1 skips raid10", {nullptr, &sync1, nullptr, 0}, b},
        {"sync 0", {nullptr, &sync0, nullptr, 0}, a},
        {"partition 3", {nullptr, nullptr, &part3, 0}, b},
        {"partition 9", {nullptr, nullptr, &part9, 0}, nullptr},
        {"array path", {"/dev/md3", nullptr, nullptr, RAID_FILTER_PATH_ARRAY}, nullptr}, // a path alone matches nothing
        {"array path and partition", {"/dev/md3", nullptr, &part3, RAID_FILTER_PATH_ARRAY}, nullptr},
        {"disk path: /dev/sde5 finds /dev/sde3", {"/dev/sde5", nullptr, nullptr, RAID_FILTER_PATH_DISK}, b},
        {"disk path elsewhere", {"/dev/sdh1", nullptr, nullptr, RAID_FILTER_PATH_DISK}, nullptr},
        {"no test at all", {nullptr, nullptr, nullptr, 0}, nullptr},
    };
    for (const auto &row : rows) {
        RAID_INFO *got = nullptr;
        EXPECT_EQ(KESTRAIDListSearch(list, &row.f, &got), row.want ? 1 : 0) << row.name;
        EXPECT_EQ(got, row.want) << row.name;
    }
    int32_t part4 = 4;
    // Here the path and the partition both fit md3, so the search succeeds. It also shows that
    // raid10 arrays are left out by the sync test and not by the search as a whole.
    RAID_FILTER f = {"/dev/md3", nullptr, &part4, RAID_FILTER_PATH_ARRAY};
    RAID_INFO *got = nullptr;
    EXPECT_EQ(KESTRAIDListSearch(list, &f, &got), 1);
    EXPECT_EQ(got, c);
    EXPECT_EQ(KESTRAIDListSearch(list, nullptr, &got), -1);
    KESTRAIDInfoListFree(list);
}

TEST(RaidRebuild, StatusAndSums)
{
    // Only arrays that are syncing add to the sums: 250 of 1000 and 0 of 500 make 250 of 1500. The
    // third array has sync 0, so its 70 and 80 must not be added.
    MakeArray(1, "1", {{"sda1"}}, "sync=1 250 1000\n");
    MakeArray(2, "5", {{"sda2"}}, "sync=1 0 500\n");
    MakeArray(3, "1", {{"sda3"}}, "sync=0 70 80\n");
    KLIBSZLIST *paths = KLIBCSzListAlloc(128);
    for (const char *p : {"/dev/md1", "/dev/md2", "/dev/md3"})
        KLIBCSzListPush(&paths, p);
    // Both start at 1, so a call that added to the old values or left them alone would be noticed.
    uint64_t done = 1, total = 1;
    ASSERT_EQ(KESTRAIDRebuildProgressCaculate(paths, &done, &total), 0);
    EXPECT_EQ(done, 250u);
    EXPECT_EQ(total, 1500u);

    Info one, two, three;
    ASSERT_EQ(KESTRAIDInfoGet("/dev/md1", &one.p), 1);
    ASSERT_EQ(KESTRAIDInfoGet("/dev/md2", &two.p), 1);
    ASSERT_EQ(KESTRAIDInfoGet("/dev/md3", &three.p), 1);
    EXPECT_EQ(one.p->sync.state, 1u);
    // An active sync with nothing done yet is reported as state 2, while md1 with 250 done stays
    // at 1.
    EXPECT_EQ(two.p->sync.state, 2u);
    EXPECT_EQ(three.p->sync.state, 0u);
    // When no sync is active the leftover total of 80 is dropped and not passed on.
    EXPECT_EQ(three.p->sync.total, 0u);

    KLIBSZLIST *idle = KLIBCSzListAlloc(128);
    KLIBCSzListPush(&idle, "/dev/md3");
    ASSERT_EQ(KESTRAIDRebuildProgressCaculate(idle, &done, &total), 0);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(total, 0u);
    // One array that cannot be opened fails the whole sum, although md3 before it could be read.
    KLIBCSzListPush(&idle, "/dev/md9");
    storage_test::ResetErr();
    EXPECT_EQ(KESTRAIDRebuildProgressCaculate(idle, &done, &total), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(storage_test::SyslogPriorityOf("Failed to open /dev/md9"), LOG_ERR);
    KLIBCSzListFree(idle);
    KLIBCSzListFree(paths);
    EXPECT_EQ(KESTRAIDRebuildStatusGet(-1, nullptr), -1);
}

// mdadm -E reports, 0.90 and 1.x, into RAID_SB.
TEST(RaidSuperblock, Reports)
{
    // The fake mdadm is set up first, then each device gets the text that -E will print for it.
    // The device sdf3 gets none, which stands for a disk without a super block.
    raidfix::FakeMdadm();
    raidfix::Report("/dev/sda3", raidfix::DataFile("mdadm_1x_sda3.txt"));
    raidfix::Report("/dev/sdb3", raidfix::DataFile("mdadm_090_sdb3.txt"));
    raidfix::Report("/dev/sdc3", raidfix::DataFile("mdadm_1x_spare_raid4.txt"));
    raidfix::Report("/dev/sdd3", raidfix::DataFile("mdadm_bad_version.txt"));
    raidfix::Report("/dev/sde3", raidfix::DataFile("mdadm_bad_role.txt"));
    struct Row {
        const char *dev;
        int rc;
        RAID_SB want;
    } rows[] = {
        {"/dev/sda3", 1, {1, 2, "3f1c2a4b:5d6e7f80:91a2b3c4:d5e6f708", "/dev/md2", RAID_LEVEL_RAID5, 4, 3, 1234}},
        {"/dev/sdb3", 1, {0, 90, "8c1f2e3d:4a5b6c7d:8e9f0a1b:2c3d4e5f", "/dev/md2", RAID_LEVEL_RAID1, 2, 1, 42}},
        {"/dev/sdc3", 1, {1, 0, "11111111:22222222:33333333:44444444", "/dev/md7", RAID_LEVEL_RAID5, 3, -1, 99}},
        {"/dev/sdd3", -1, {}},
        {"/dev/sde3", -1, {}},
        {"/dev/sdf3", 0, {}}, // no output: no super block
    };
    for (const auto &row : rows) {
        RAID_SB sb = {};
        EXPECT_EQ(KESTRAIDSuperblockGet(row.dev, &sb), row.rc) << row.dev;
        // Rows that fail or find nothing carry an empty want, so there is nothing to compare.
        if (row.rc != 1)
            continue;
        EXPECT_EQ(sb.major, row.want.major) << row.dev;
        EXPECT_EQ(sb.minor, row.want.minor) << row.dev;
        EXPECT_STREQ(sb.uuid, row.want.uuid) << row.dev;
        EXPECT_STREQ(sb.arrayPath, row.want.arrayPath) << row.dev;
        EXPECT_EQ(sb.level, row.want.level) << row.dev;
        EXPECT_EQ(sb.raidDevices, row.want.raidDevices) << row.dev;
        EXPECT_EQ(sb.deviceRole, row.want.deviceRole) << row.dev;
        EXPECT_EQ(sb.events, row.want.events) << row.dev;
    }
    // A version must have both parts, so "1" alone is refused where "1.2" gives 1 and 2. A device
    // role in a form the parser does not know fails the report instead of being taken as a spare.
    EXPECT_TRUE(harness::SyslogContains("bad version format: '1'."));
    EXPECT_TRUE(harness::SyslogContains("bad device order format: 'Replacement device 2'."));
    auto calls = MdadmCalls();
    // One -E run for each of the six rows. The same total is checked again below to show that the
    // refused names caused no further run.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-E", "/dev/sda3"}));

    // A device that is not an absolute path, or climbs or breaks a line,
    // never reaches mdadm: read or wiped.
    RAID_SB sb = {};
    EXPECT_EQ(KESTRAIDSuperblockGet(nullptr, &sb), -1);
    for (const char *bad : {"-S", "/dev/../etc/shadow", "/dev/sda3/..", "/dev/sda3\n/dev/sdb3", ""}) {
        EXPECT_EQ(KESTRAIDSuperblockGet(bad, &sb), -1) << bad;
        EXPECT_EQ(KESTRAIDCleanSuperblockOne(bad), -1) << bad;
    }
    EXPECT_EQ(MdadmCalls().size(), 6u);
}

TEST(RaidText, ReportLines)
{
    // A line that cannot be used is passed over and the report still counts as read. The number
    // behind the colon in a Name, or the Preferred Minor, becomes the array path: "host:12" gives
    // /dev/md12. A null uuid marks the row where only the length is checked.
    struct Row {
        std::string text;
        kstor::SbReport rc;
        const char *uuid;
        const char *path;
    } rows[] = {
        {"UUID : (odd)\n", kstor::SbReport::Read, "(odd)", ""},                  // '(' first: nothing cut
        {"Array UUID : ab:cd  (local)\n", kstor::SbReport::Read, "ab:cd", ""},   // cut and trimmed
        {"Name : host:12\n", kstor::SbReport::Read, "", "/dev/md12"},
        {"Name : nonumber\n", kstor::SbReport::Read, "", ""},
        {"Preferred Minor : 5\n", kstor::SbReport::Read, "", "/dev/md5"},
        {"UUID : " + std::string(100, 'u') + "\n", kstor::SbReport::Read, nullptr, ""},
        {std::string(3000, 'x'), kstor::SbReport::Read, "", ""},               // over-long lines
        {"\n", kstor::SbReport::Read, "", ""},
    };
    for (const auto &row : rows) {
        RAID_SB sb = {};
        std::string bad;
        EXPECT_EQ(kstor::RaidSbReportParse(row.text, &sb, &bad), row.rc) << row.text;
        if (row.uuid != nullptr) {
            EXPECT_STREQ(sb.uuid, row.uuid) << row.text;
        } else {
            // A uuid longer than the field is cut to fit and leaves room for the end mark.
            EXPECT_EQ(strlen(sb.uuid), sizeof sb.uuid - 1);
        }
        EXPECT_STREQ(sb.arrayPath, row.path) << row.text;
    }
}

TEST(RaidText, SdPartitionPaths)
{
    // Only names starting with sd become paths, so the heading and md2 drop out. The line padded
    // with 300 blanks is over-long and is skipped along with its sdz1, while the last line is
    // accepted without a line break.
    std::string text = "major minor  #blocks  name\n\n   8        0  976762584 sda\n   8        3  971940480 sda3\n"
                       "   9        2  971940352 md2\n   8       19  971940480 sdb3\n" +
                       std::string(300, ' ') + "8 1 1 sdz1\n 8 35 1 sdc3";
    EXPECT_EQ(kstor::SdPartitionPaths(text),
              (std::vector<std::string>{"/dev/sda", "/dev/sda3", "/dev/sdb3", "/dev/sdc3"}));
}

namespace {
const char *kUuid = "3f1c2a4b:5d6e7f80:91a2b3c4:d5e6f708";
const char *kOther = "99999999:99999999:99999999:99999999";

// /proc/partitions with a whole disk, members of two arrays and a non-sd device.
void CleaningFixture()
{
    // The whole disk sda gets no report, so it will be examined but can match no uuid. The reports
    // outlive later FakeMdadm calls, so the tests can start a new call record without setting them
    // up again.
    raidfix::FakeMdadm();
    harness::WriteFile("/tmp/partitions", "major minor  #blocks  name\n\n"
                                          "   8        0  976762584 sda\n"
                                          "   8        3  971940480 sda3\n"
                                          "   9        2  971940352 md2\n"
                                          "   8       19  971940480 sdb3\n"
                                          "   8       35  971940480 sdc3\n"
                                          "   8       51  971940480 sdd3\n");
    harness::MountOver("/tmp/partitions", "/proc/partitions");
    raidfix::Report("/dev/sda3", raidfix::UuidReport(kUuid));
    raidfix::Report("/dev/sdb3", raidfix::UuidReport(kOther));
    raidfix::Report("/dev/sdc3", raidfix::UuidReport(kUuid));
    raidfix::Report("/dev/sdd3", "        Version : 1.2\n     Raid Level : raid1\n"); // no uuid line
}

// Lists the devices in the order mdadm was asked to wipe them. An attempt counts even when the
// fake makes it fail, which is how a stopped pass can be seen.
std::vector<std::string> Zeroed()
{
    std::vector<std::string> out;
    for (const auto &c : MdadmCalls())
        if (c.size() == 2 && c[0] == "--zero-superblock")
            out.push_back(c[1]);
    return out;
}
}  // namespace

TEST(RaidClean, OnlyTheUuidsMembersInOrder)
{
    CleaningFixture();
    // This structure has a path but no member list. The devices to wipe are therefore found
    // through /proc/partitions and the uuid in each report.
    RAID_INFO *info = KESTRAIDInfoAlloc();
    snprintf(info->path, sizeof info->path, "/dev/md2");
    // Five sd devices are examined. Of these, sda3 and sdc3 carry kUuid, sdb3 belongs to another
    // array, and sda and sdd3 show no uuid, so two are wiped.
    EXPECT_EQ(KESTRAIDCleanSuperblock(info, kUuid), 0);
    EXPECT_EQ(Zeroed(), (std::vector<std::string>{"/dev/sda3", "/dev/sdc3"}));
    std::vector<std::vector<std::string>> examined;
    for (const auto &c : MdadmCalls())
        if (c[0] == "-E")
            examined.push_back(c);
    EXPECT_EQ(examined.size(), 5u) << "every sd device, the whole disk too";
    EXPECT_TRUE(harness::SyslogContains("[Info] Clean RAID superblock on '/dev/sda3'"));

    // A failing wipe stops the pass.
    raidfix::FakeMdadm();
    // The presence of this file makes the fake fail for one device; its name is the device path
    // with underscores for slashes. As sda3 comes first, sdc3 must not be tried after it.
    harness::WriteFile("/tmp/mdadm/zero_fail_dev_sda3", "");
    EXPECT_EQ(KESTRAIDCleanSuperblock(info, kUuid), -1);
    EXPECT_EQ(Zeroed(), (std::vector<std::string>{"/dev/sda3"}));
    EXPECT_TRUE(harness::SyslogContains("Failed to clean suerblock of '/dev/sda3'"));
    EXPECT_TRUE(harness::SyslogContains("Failed to zero RAID superblock '/dev/sda3'"));

    // An empty uuid wipes nothing, not even the member without a uuid line.
    raidfix::FakeMdadm();
    EXPECT_EQ(KESTRAIDCleanSuperblock(info, ""), -1);
    EXPECT_EQ(KESTRAIDCleanSuperblock(nullptr, kUuid), -1);
    // The arguments are checked before the scan begins, so not even an -E run is recorded.
    EXPECT_TRUE(MdadmCalls().empty());
    EXPECT_EQ(KESTRAIDCleanSuperblockOne("-x"), -1);
    EXPECT_TRUE(MdadmCalls().empty());
    KESTRAIDInfoFree(info);
}

TEST(RaidClean, StopAndRemove)
{
    CleaningFixture();
    // Only "/dev/md" and digits reach mdadm.
    for (const char *bad : {"/dev/md2; reboot", "/dev/md", "/dev/md2 -S", "-S", "/dev/sda3", ""}) {
        EXPECT_EQ(KESTRAIDStop(bad), -1) << bad;
    }
    EXPECT_EQ(KESTRAIDStop(nullptr), -1);
    // Nothing was run for any of the refused names. This has to be checked before the valid stop
    // below adds its own entry.
    EXPECT_TRUE(MdadmCalls().empty());
    EXPECT_TRUE(harness::SyslogContains("Bad parameters"));
    EXPECT_EQ(KESTRAIDStop("/dev/md12"), 0);
    EXPECT_EQ(MdadmCalls(), (std::vector<std::vector<std::string>>{{"-S", "/dev/md12"}}));

    // Remove: uuid from the head member, stop, wipe that uuid's members.
    MakeArray(2, "1", {{"sda3"}, {"sdc3", "in_sync", "1"}});
    // Starts a new record so that the stop of md12 does not count in the checks that follow.
    raidfix::FakeMdadm();
    Info info;
    ASSERT_EQ(KESTRAIDInfoGet("/dev/md2", &info.p), 1);
    char uuid[64];
    ASSERT_EQ(KESTRAIDUUIDGet("/dev/md2", uuid, sizeof uuid), 1);
    EXPECT_STREQ(uuid, kUuid);
    // Removing an array does not free the structure. It stays with the Info wrapper and is used
    // again for the next two removals.
    EXPECT_EQ(KESTRAIDRemove(info.p), 0);
    EXPECT_EQ(Zeroed(), (std::vector<std::string>{"/dev/sda3", "/dev/sdc3"}));
    EXPECT_TRUE(harness::SyslogContains("[Info] clean RAID superblock of /dev/md2"));

    // The stop worked, the wipe did not: still 0, the failure logged.
    raidfix::FakeMdadm();
    harness::WriteFile("/tmp/mdadm/zero_fail_dev_sda3", "");
    // The return value tells whether the array was stopped. A caller that needs to know whether
    // the super blocks are gone cannot rely on it.
    EXPECT_EQ(KESTRAIDRemove(info.p), 0);
    EXPECT_EQ(Zeroed(), (std::vector<std::string>{"/dev/sda3"}));
    EXPECT_TRUE(harness::SyslogContains("Failed to clean suerblock of '/dev/sda3'"));
    // Clears the forced wipe failure, so that only the failing stop can explain the result of the
    // next case.
    unlink("/tmp/mdadm/zero_fail_dev_sda3");

    // A failed stop wipes nothing.
    raidfix::FakeMdadm();
    harness::WriteFile("/tmp/mdadm/stop_fail", "");
    // The stop has to succeed before any wipe, or a running array would lose the super blocks of
    // its members.
    EXPECT_EQ(KESTRAIDRemove(info.p), -1);
    EXPECT_TRUE(Zeroed().empty());
    EXPECT_TRUE(harness::SyslogContains("Failed to mdadm stop '/dev/md2'"));
    EXPECT_EQ(KESTRAIDRemove(nullptr), -1);
}

TEST(RaidClean, UuidEdgeCases)
{
    CleaningFixture();
    // The head member has no uuid line: the uuid comes from the member that
    // has one (a degraded array's failed member may be the head).
    MakeArray(2, "1", {{"sda3"}, {"sdd3", "in_sync", "1"}});
    char uuid[64] = "x";
    // Members are listed in reverse, so sdd3 is the head. It has a report but no uuid, and the
    // search goes on to sda3.
    EXPECT_EQ(KESTRAIDUUIDGet("/dev/md2", uuid, sizeof uuid), 1);
    EXPECT_STREQ(uuid, kUuid);
    // No member has one (no uuid line, no report at all): no super block.
    ASSERT_EQ(system("rm -rf /sys/block/md2"), 0);
    MakeArray(2, "1", {{"sde3"}, {"sdd3", "in_sync", "1"}});
    strcpy(uuid, "x");
    storage_test::ResetErr();
    EXPECT_EQ(KESTRAIDUUIDGet("/dev/md2", uuid, sizeof uuid), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_NO_MD_SUPERBLOCK);
    // On failure the caller's buffer keeps its old text, so the return value must be checked
    // before the buffer is used.
    EXPECT_STREQ(uuid, "x");
    // Removing it stops the array and wipes nothing.
    Info info;
    ASSERT_EQ(KESTRAIDInfoGet("/dev/md2", &info.p), 1);
    raidfix::FakeMdadm();
    // A missing uuid does not block the removal: the stop alone decides the result. With no uuid
    // to match, no device can be picked for wiping.
    EXPECT_EQ(KESTRAIDRemove(info.p), 0);
    EXPECT_TRUE(Zeroed().empty());
    // No members, and a stopped array.
    MakeArray(4, "1", {});
    storage_test::ResetErr();
    EXPECT_EQ(KESTRAIDUUIDGet("/dev/md4", uuid, sizeof uuid), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_NO_MD_SUPERBLOCK);
    MakeArray(5, "1", {{"sda3"}}, "running=0\n");
    // A stopped array gives 0, as in KESTRAIDInfoGet. With a buffer size of 0 the same array gives
    // -1, so the bad argument takes precedence over the array's state.
    EXPECT_EQ(KESTRAIDUUIDGet("/dev/md5", uuid, sizeof uuid), 0);
    EXPECT_EQ(KESTRAIDUUIDGet("/dev/md5", uuid, 0), -1);
}
