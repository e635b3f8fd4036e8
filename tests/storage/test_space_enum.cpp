// Storage space enumeration and mounted volumes, over one scenario: a map in
// the writer's format, simulated md arrays, device sizes, build status files
// of this test's own pid and one layer line.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/space.h"
#include "kest/volume.h"
#include "kest/vspace.h"
#include "raid_fixture.h"
#include "storage_fixture.h"

using namespace storage_test;
using raidfix::MakeArray;

namespace {

// Writes a space map, array state, sized device files and build status files into the sandbox,
// then checks the lists and single records that the storage library derives from them. The string
// helpers nest into one XML map, Scenario puts it in place with the arrays and device sizes, and
// Build adds a running build on top. Enum and Show turn a filter into a list and the list into
// comparable text. State passes between these steps through files at fixed paths, so a test has to
// write them before it enumerates. Lists belong to the caller and are freed before the next
// enumeration. The last two tests look up mounted volumes and cut volume paths.
constexpr uint64_t kMiB = 1ull << 20;

// Only the length is set, so a 300 MiB device needs next to no disk blocks where the filesystem
// supports holes. ASSERT_EQ needs a function returning void, and a failure leaves this helper
// alone: the caller carries on.
void Sparse(const std::string &path, uint64_t bytes)
{
    harness::WriteFile(path, "");
    ASSERT_EQ(truncate(path.c_str(), off_t(bytes)), 0) << path;
}

// Both bodies are pasted in unchanged, so they must bring their own tabs and closing newline. An
// empty reference body still yields a reference element, just with nothing inside.
std::string Space(const std::string &device, const std::string &reference, const std::string &device_body,
                  const std::string &reference_body = "")
{
    return "\t<space path=\"" + device + "\" reference=\"" + reference + "\" >\n\t\t<device>\n" + device_body +
           "\t\t</device>\n\t\t<reference>\n" + reference_body + "\t\t</reference>\n\t</space>\n";
}

// The uuid is the path without its first five characters, so /dev/md2 gives uuid-md2; a path
// shorter than that would make substr throw. Three tabs suit an array directly inside a device
// element, five one inside a group's raids element.
std::string Raid(const std::string &path, const std::string &level, int tabs = 3)
{
    std::string t(size_t(tabs), '\t');
    return t + "<raid path=\"" + path + "\" uuid=\"uuid-" + path.substr(5) + "\" level=\"" + level +
           "\" version=\"1.2\">\n" + t + "</raid>\n";
}

// The total is in bytes: 3 << 30 comes back as size=3072 in Show. The raids text has to be built
// with five tabs to line up in the nested element.
std::string Lvm(const std::string &vg, unsigned long long total, const std::string &raids)
{
    return "\t\t\t<lvm path=\"" + vg + "\" uuid=\"uuid-" + vg.substr(5) +
           "\" designed_pv_counts=\"1\" status=\"normal\" total_size=\"" + std::to_string(total) +
           "\" free_size=\"0\" pe_size=\"4194304\">\n\t\t\t\t<raids>\n" + raids + "\t\t\t\t</raids>\n\t\t\t</lvm>\n";
}

// The default of four tabs fits an entry inside a volumes or iscsitrgs element; callers pass three
// when the entry stands directly in the reference element.
std::string Target(const char *element, const std::string &path, const std::string &dev, int tabs = 4)
{
    std::string t(size_t(tabs), '\t');
    return t + "<" + element + " path=\"" + path + "\" dev_path=\"" + dev + "\">\n" + t + "</" + element + ">\n";
}

// The scenario: a standalone md volume (md2), a pool over a degraded md3 with
// two volumes and a LUN, a volume on md101 alone, a group over a crashed md4
// and a syncing md102, an SSD cache on md5, unused space on md6 (gone).
void Scenario()
{
    // The order of the Space calls below matters, because the tests expect records in map order
    // and reach some of them by counting next pointers.
    WritePorts("0x30000", "0x40", "0xbf", "");
    KESTSpaceTmpFolderCreate();
    std::string map = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spaces>\n";
    map += Space("/dev/md2", "/volume1", Raid("/dev/md2", "raid1"), Target("volume", "/volume1", "/dev/md2", 3));
    map += Space("/dev/vg1", "@storage_pool", Lvm("/dev/vg1", 3ull << 30, Raid("/dev/md3", "raid5", 5)),
                 "\t\t\t<volumes>\n" + Target("volume", "/volume2", "/dev/vg1/volume_2") +
                     Target("volume", "/volume3", "/dev/vg1/volume_3") + "\t\t\t</volumes>\n\t\t\t<iscsitrgs>\n" +
                     Target("iscsitrg", "LUN-1", "/dev/vg1/iscsi_1") + "\t\t\t</iscsitrgs>\n");
    map += Space("/dev/md101", "/volumeX1", Raid("/dev/md101", "raid1"), Target("volume", "/volumeX1", "/dev/md101", 3));
    map += Space("/dev/vg2/lv", "/volume4",
                 Lvm("/dev/vg2", 2ull << 30, Raid("/dev/md4", "raid5", 5) + Raid("/dev/md102", "raid1", 5)),
                 "\t\t\t<volumes>\n" + Target("volume", "/volume4", "/dev/vg2/lv") + "\t\t\t</volumes>\n");
    map += Space("/dev/md5", "@ssd_cache:cache1", Raid("/dev/md5", "raid1"));
    map += Space("/dev/md6", "@unused", Raid("/dev/md6", "raid1"));
    map += "</spaces>\n";
    harness::WriteFile(SPACE_MAP_FILE, map, 0644);

    // Members are given as name, state and slot. The extra text sets up the faults: md3 has two of
    // three raid5 members and is degraded, md4 has one of three and is crashed, md102 is syncing
    // at 100 of 1000. No array is made for md6, which is how it comes to be gone.
    MakeArray(2, "raid1", {{"sda3", "in_sync", "0"}, {"sdb3", "in_sync", "1"}});
    MakeArray(3, "raid5", {{"sdc3", "in_sync", "0"}, {"sdd3", "in_sync", "1"}}, "raid_disks=3\n");
    MakeArray(101, "raid1", {{"sde3", "in_sync", "0"}, {"sdf3", "in_sync", "1"}});
    MakeArray(4, "raid5", {{"sda4", "in_sync", "0"}}, "raid_disks=3\n");
    MakeArray(102, "raid1", {{"sdb4", "in_sync", "0"}, {"sdc4", "in_sync", "1"}}, "sync=1 100 1000\n");
    MakeArray(5, "raid1", {{"sda6", "in_sync", "0"}, {"sdb6", "in_sync", "1"}}, "", 256 * kMiB);
    mkdir("/dev/mapper", 0755);
    // A logical volume /dev/vg1/volume_2 appears under the device mapper as vg1-volume_2, so its
    // size is placed at that name. The three sizes differ so that a mix-up between the volumes and
    // the LUN shows in the output.
    Sparse("/dev/mapper/vg1-volume_2", 100 * kMiB);
    Sparse("/dev/mapper/vg1-volume_3", 200 * kMiB);
    Sparse("/dev/mapper/vg1-iscsi_1", 300 * kMiB);
}

// device|path|pool|type dev=N status=N state=N task=N size=MiB container=N
std::string Show(const SPACE_INFO *list)
{
    // Sizes are divided down to whole MiB, so a difference below 1 MiB does not show. Progress,
    // pid and the group are not printed either, and tests that care about them check the fields
    // directly.
    std::string out;
    for (const SPACE_INFO *s = list; s != nullptr; s = s->next)
        out += std::string(s->device) + "|" + s->path + "|" + s->pool_device + "|" + std::to_string(s->space_type) +
               " dev=" + std::to_string(s->device_type) + " status=" + std::to_string(s->status) +
               " state=" + std::to_string(s->state) + " task=" + std::to_string(s->build_task) +
               " size=" + std::to_string(s->size / kMiB) + " container=" + std::to_string(s->container_type) + "\n";
    return out;
}

// The pointer is cleared first because KESTSpaceInfoEnum refuses a list that is not null. A list
// still held there is lost, so callers free it before calling again. The result is the number of
// records, or -1 on failure.
int Enum(const SPACE_FILTER &filter, SPACE_INFO **list)
{
    *list = nullptr;
    return KESTSpaceInfoEnum(&filter, list);
}

// The name carries this process's pid, while the pid= line in the text may be any number and is
// the one the records report, such as 77. Different n give builds that exist side by side; the
// same n replaces the earlier one.
void Build(int n, const std::string &text)
{
    harness::WriteFile("/tmp/space/space_building_" + std::to_string(getpid()) + "_" + std::to_string(n), text);
}

}  // namespace

TEST(SpaceEnum, NothingWithoutMapAndBuildFiles)
{
    // A zeroed filter restricts nothing. A criterion is switched on by pointing its field at a
    // value, which must stay alive for the call.
    SPACE_FILTER all{};
    SPACE_INFO *list = nullptr;
    EXPECT_EQ(Enum(all, &list), 0);
    EXPECT_EQ(list, nullptr);
    // Clears the error first, so that the code read below can only come from the next call.
    ResetErr();
    EXPECT_EQ(KESTSpaceInfoEnum(nullptr, &list), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    // The address cannot be read, so the call has to refuse it by its being non-null, without
    // following it.
    SPACE_INFO *held = reinterpret_cast<SPACE_INFO *>(0x1);
    EXPECT_EQ(KESTSpaceInfoEnum(&all, &held), -1);
    // A map that cannot be read fails the whole call.
    harness::WriteFile(SPACE_MAP_FILE, "<spaces>", 0644);
    // The element is never closed, so the map is malformed. That differs from a missing map, which
    // gives 0 and an empty list: here the result is -1 and a log line.
    EXPECT_EQ(Enum(all, &list), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to enum spaces from mapping file"));
}

TEST(SpaceEnum, ScenarioByFilter)
{
    Scenario();
    SPACE_INFO *list = nullptr;
    SPACE_FILTER all{};
    // Nine records: md2, then two volumes, a LUN and the pool itself from vg1, then md101, vg2/lv,
    // md5 and md6.
    ASSERT_EQ(Enum(all, &list), 9);
    // A pool's volumes come before the pool; gone arrays are dropped (md6: device type 2,
    // container type 0 as read); md101 alone is type 4, md4 with md102 type 5.
    EXPECT_EQ(Show(list),
              "/dev/md2|/volume1|/dev/md2|1 dev=2 status=0 state=1 task=-1 size=1024 container=2\n"
              "/dev/vg1/volume_2|/volume2|/dev/vg1|1 dev=2 status=2 state=1 task=-1 size=100 container=2\n"
              "/dev/vg1/volume_3|/volume3|/dev/vg1|1 dev=2 status=2 state=1 task=-1 size=200 container=2\n"
              "/dev/vg1/iscsi_1|LUN-1|/dev/vg1|2 dev=2 status=2 state=1 task=-1 size=300 container=2\n"
              "/dev/vg1|/dev/vg1|/dev/vg1|4 dev=2 status=2 state=1 task=-1 size=3072 container=2\n"
              "/dev/md101|/volumeX1|/dev/md101|1 dev=4 status=0 state=1 task=-1 size=1024 container=2\n"
              "/dev/vg2/lv|/volume4|/dev/vg2/lv|1 dev=5 status=1 state=2 task=13 size=2048 container=2\n"
              "/dev/md5|cache1|/dev/md5|8 dev=2 status=0 state=1 task=-1 size=256 container=2\n"
              "/dev/md6|@unused|/dev/md6|16 dev=2 status=0 state=1 task=-1 size=0 container=0\n");
    // The pool's three members share one group copy, one reference each.
    const SPACE_INFO *v2 = list->next;
    // The record after md2 is volume_2, followed by volume_3, the LUN and the pool. Comparing the
    // pointers, not the contents, is what proves that the group is shared.
    ASSERT_NE(v2->vg, nullptr);
    EXPECT_EQ(v2->vg, v2->next->vg);
    EXPECT_EQ(v2->vg, v2->next->next->vg);
    EXPECT_EQ(v2->vg->refcount, 3);
    EXPECT_NE(v2->next->next->next->vg, v2->vg);  // the pool holds its own copy
    // Six steps from md2 lead to /dev/vg2/lv, whose progress is the 100 of 1000 given to md102 in
    // Scenario. A space added earlier in the map would shift this count.
    EXPECT_EQ(list->next->next->next->next->next->next->progress_done, 100u);
    EXPECT_EQ(list->next->next->next->next->next->next->progress_total, 1000u);
    // The next calls go to the library directly and not through Enum, so the test clears the
    // pointer itself after freeing.
    KESTSpaceInfoListFree(list);
    list = nullptr;

    // Type 1: the pool's volumes of LV type 1 with one copy of count 2; not the pool.
    ASSERT_EQ(KESTSpaceInfoEnumByType(SPACE_TYPE_VOLUME, &list), 5);
    std::vector<std::string> devices;
    for (const SPACE_INFO *s = list; s != nullptr; s = s->next) devices.push_back(s->device);
    EXPECT_EQ(devices, (std::vector<std::string>{"/dev/md2", "/dev/vg1/volume_2", "/dev/vg1/volume_3",
                                                 "/dev/md101", "/dev/vg2/lv"}));
    EXPECT_EQ(list->next->vg, list->next->next->vg);
    // The LUN is of type 2 and filtered out, so the count falls from three to the two volumes
    // listed.
    EXPECT_EQ(list->next->vg->refcount, 2);
    KESTSpaceInfoListFree(list);
    list = nullptr;

    // One device; a layer device finds the space beneath it.
    harness::WriteFile(VSPACE_LAYER_STATUS_FILE,
                       "uuid-md2=\"SPACE:/dev/md2,SNAPSHOT_ORG:/dev/mapper/md2-origin,REFERENCE:/volume1\"\n", 0644);
    ASSERT_EQ(KESTSpaceInfoGet("/dev/mapper/md2-origin", &list), 1);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->device, "/dev/md2");
    // The status line names a single layer above the array, so one device fills both the top layer
    // field and the snapshot origin field.
    EXPECT_STREQ(list->top_layer_device, "/dev/mapper/md2-origin");
    EXPECT_STREQ(list->snapshot_origin_device, "/dev/mapper/md2-origin");
    EXPECT_EQ(list->next, nullptr);
    KESTSpaceInfoListFree(list);
    list = nullptr;
    // A device that matches nothing is no error: the count is 0 and the list stays null. Only the
    // null name below gives -1.
    EXPECT_EQ(KESTSpaceInfoGet("/dev/md9", &list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(KESTSpaceInfoGet(nullptr, &list), -1);
}

TEST(SpaceEnum, BuildFilesMergeAndAdd)
{
    Scenario();
    // A new volume (task 1) not in the map, a repair (task 3) of /volume1,
    // a pool being built (task 2, status from the file 0) over the pool.
    Build(1, "pid=77\npath=/volume7\nspace_type=1\ndevice_type=2\nstep=8\nbuild_task=1\nis_add_spare=1\n"
             "pool_path=/dev/md7\nbuilding_devices=/dev/md7\ndisks=/dev/sda7,/dev/sdb7,/dev/sdc7\nraid_level=4\n");
    Build(2, "pid=78\npath=/volume1\nspace_type=1\ndevice_type=2\nstep=14\nbuild_task=3\n");
    Build(3, "pid=79\npath=/dev/vg1\nspace_type=4\ndevice_type=2\nstep=8\nbuild_task=2\nbuilding_devices=/dev/md3\n");
    SPACE_INFO *list = nullptr;
    SPACE_FILTER all{};
    // The nine records of the scenario plus /volume7. The other two builds match records already
    // there and merge into them.
    ASSERT_EQ(Enum(all, &list), 10);
    const SPACE_INFO *md2 = list;
    EXPECT_EQ(md2->state, 3);
    EXPECT_EQ(md2->status, SPACE_STATUS_BUILD_FAILED);  // task 3 marks bit 8
    EXPECT_EQ(md2->build_task, 3);
    EXPECT_EQ(md2->pid, 78);
    // The pool and its volumes take the pool's build; status 0 keeps their own (degraded).
    for (const SPACE_INFO *s = list->next; s != nullptr && strncmp(s->device, "/dev/vg1", 8) == 0; s = s->next) {
        // Eight characters cover /dev/vg1 exactly, so the loop visits the two volumes, the LUN and
        // the pool, and ends at /dev/md101.
        EXPECT_EQ(s->state, 3) << s->device;
        EXPECT_EQ(s->status, SPACE_STATUS_DEGRADED) << s->device;
        EXPECT_EQ(s->pid, 79) << s->device;
        // These builds are at step 8, which reports 1 done; ProgressByStep has the same pair in
        // its table.
        EXPECT_EQ(s->progress_done, 1u) << s->device;
    }
    // The new volume comes last, with the array its build describes.
    const SPACE_INFO *last = list;
    while (last->next != nullptr) last = last->next;
    EXPECT_STREQ(last->path, "/volume7");
    EXPECT_STREQ(last->pool_device, "/dev/md7");
    EXPECT_EQ(last->state, 3);
    EXPECT_EQ(last->pid, 77);
    ASSERT_NE(last->raids, nullptr);
    const RAID_INFO *array = last->raids->pInfo;
    EXPECT_EQ(array->level, uint32_t(RAID_LEVEL_RAID5));
    // Three disks are named but is_add_spare=1 makes the last one a spare, so the array counts 3 -
    // 1 = 2. The members below agree: sda7 and sdb7 have state 1, sdc7 has 16.
    EXPECT_EQ(array->raidDisks, 2);
    std::string members;
    for (const RAID_DISK *d = array->pDisks; d != nullptr; d = d->next)
        members += std::string(d->path) + ":" + std::to_string(d->state) + ";";
    EXPECT_EQ(members, "/dev/sda7:1;/dev/sdb7:1;/dev/sdc7:16;");
    KESTSpaceInfoListFree(list);

    // A state filter sees the merged state.
    int building = 3;
    SPACE_FILTER byState{};
    byState.state = &building;
    // Six records are in state 3: md2, the four of vg1 and /volume7. The syncing /dev/vg2/lv is in
    // state 2 and stays out.
    ASSERT_EQ(Enum(byState, &list), 6);
    for (const SPACE_INFO *s = list; s != nullptr; s = s->next) EXPECT_EQ(s->state, 3) << s->device;
    KESTSpaceInfoListFree(list);

    // Once the map lists the new volume, its record takes the state; no second one.
    std::string map = harness::ReadFile(SPACE_MAP_FILE);
    // Inserting before the last closing tag keeps the map well formed. The new entry lists no
    // array and shares only its path and device with the build.
    map.insert(map.rfind("</spaces>"), Space("/dev/md7", "/volume7", ""));
    harness::WriteFile(SPACE_MAP_FILE, map, 0644);
    // Still ten, but now all ten come from the map and the build adds none.
    ASSERT_EQ(Enum(all, &list), 10);
    int seven = 0;
    for (const SPACE_INFO *s = list; s != nullptr; s = s->next)
        if (strcmp(s->path, "/volume7") == 0) {
            ++seven;
            EXPECT_STREQ(s->device, "/dev/md7");
            EXPECT_EQ(s->state, 3);
        }
    EXPECT_EQ(seven, 1);
    KESTSpaceInfoListFree(list);
}

TEST(SpaceEnum, ProgressByStep)
{
    Scenario();
    // A dd writing sdb (MiB) and a mkfs progress file of md7.
    harness::WriteFile("/tmp/kestdd.sdb", "31457280/125829120\n");
    harness::WriteFile("/tmp/mkfs.progress.md7", "5/50\n");
    const struct {
        int step;
        const char *devices;
        uint64_t done, total;
    } rows[] = {
        {2, "/dev/sdb /dev/sdz", 30, 120},
        {3, "/dev/md102", 100, 1000},
        {6, "/dev/md7", 5, 50},
        {7, "/dev/md7", 0, 100},  // no resize2fs runs: 0 after the bounded checks
        {8, "/dev/md7", 1, 0},
        {13, "/dev/md7", 1, 0},
        {14, "/dev/md7", 0, 0},
        {1, "/dev/md7", 0, 0},
    };
    for (const auto &r : rows) {
        // Each pass rewrites build file 1, so exactly one build exists at a time. /volume7 is not
        // in the scenario's map, so its record comes from this file alone.
        Build(1, "pid=1\npath=/volume7\nspace_type=1\ndevice_type=3\nbuild_task=2\nstep=" + std::to_string(r.step) +
                     "\nbuilding_devices=" + r.devices + "\n");
        SPACE_INFO *list = nullptr;
        uint32_t mask = SPACE_TYPE_VOLUME;
        const char *path = "/volume7";
        SPACE_FILTER f{};
        // Both criteria must hold, which leaves a single record. The filter keeps the address of
        // mask, so mask has to outlive the call.
        f.type_mask = &mask;
        f.path = path;
        ASSERT_EQ(Enum(f, &list), 1) << r.step;
        EXPECT_EQ(list->progress_done, r.done) << r.step;
        EXPECT_EQ(list->progress_total, r.total) << r.step;
        KESTSpaceInfoListFree(list);
    }
}

TEST(MountVolume, InternalVolumesSortedWithMountState)
{
    WritePorts("0x30000", "0x40", "0xbf", "");
    std::string map = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spaces>\n";
    // The map lists volume 3 before 1 and 2 on purpose, so that the sorted result below cannot
    // come from map order.
    map += Space("/dev/md4", "/volume3", Raid("/dev/md4", "raid1"), Target("volume", "/volume3", "/dev/md4", 3));
    map += Space("/dev/md2", "/volume1", Raid("/dev/md2", "raid1"), Target("volume", "/volume1", "/dev/md2", 3));
    map += Space("/dev/md3", "/volume2", Raid("/dev/md3", "raid1"), Target("volume", "/volume2", "/dev/md3", 3));
    map += Space("/dev/md5", "/volumeQ", Raid("/dev/md5", "raid1"), Target("volume", "/volumeQ", "/dev/md5", 3));
    map += "</spaces>\n";
    harness::WriteFile(SPACE_MAP_FILE, map, 0644);
    MakeArray(2, "raid1", {{"sda3", "in_sync", "0"}, {"sdb3", "in_sync", "1"}});
    MakeArray(3, "raid1", {{"sda4", "in_sync", "0"}, {"sdb4", "in_sync", "1"}});
    // md4 crashed: a raid0 missing a member.
    MakeArray(4, "raid0", {{"sda5", "in_sync", "0"}}, "raid_disks=2\n");
    // Volumes 1 and 3 are mounted with 1024 KiB each, while /volume2 is only a directory and must
    // come out as unmounted, with file system type -1 and size 0.
    harness::MountTmpfs("/dev/md2", "/volume1", 1024);
    harness::MountTmpfs("/dev/md4", "/volume3", 1024);
    mkdir("/volume2", 0755);
    harness::WriteFile(VSPACE_LAYER_STATUS_FILE,
                       "u=\"SPACE:/dev/md2,HA:/dev/drbd2,REFERENCE:/volume1\"\n", 0644);

    KESTVOLINFOLIST *list = KESTMountVolInfoEnum(0);
    ASSERT_NE(list, nullptr);
    std::string got;
    for (const KESTVOLINFOLIST *n = list; n != nullptr; n = n->next) {
        const KESTVOLINFO &v = n->info;
        // The mount was made from /dev/md2, yet the device expected for volume 1 is /dev/drbd2,
        // the top layer named in the status line.
        got += std::to_string(v.number) + "|" + std::to_string(v.volClass) + "|" + v.device + "|" + v.mountPath +
               "|m" + std::to_string(v.mounted) + "|w" + std::to_string(v.writable) + "|t" +
               std::to_string(v.fsType) + "|" + std::to_string(v.totalBytes / 1024) + "\n";
    }
    // An unparsable path is left out alone; a crashed space's mounted volume takes no writes.
    EXPECT_EQ(got, "1|1|/dev/drbd2|/volume1|m1|w1|t2|1024\n"
                   "2|1|/dev/md3|/volume2|m0|w0|t-1|0\n"
                   "3|1|/dev/md4|/volume3|m1|w0|t2|1024\n");
    EXPECT_TRUE(harness::SyslogContains("Failed to parse volume path: /volumeQ"));
    KESTMountVolInfoListFree(list);
    list = KESTMountVolInfoEnum(1);
    ASSERT_NE(list, nullptr);
    // The limit counts spaces in map order, before sorting: the first entry is /volume3, so volume
    // 3 is returned and not volume 1.
    EXPECT_EQ(list->info.number, 3);  // the first space alone
    EXPECT_EQ(list->next, nullptr);
    KESTMountVolInfoListFree(list);

    KESTVOLINFO info{};
    // Any path below a volume leads to that volume. The directories a/b are not created here, so
    // the lookup works on the text of the path.
    ASSERT_EQ(KESTMountVolInfoGet("/volume1/a/b", &info), 0);
    EXPECT_STREQ(info.mountPath, "/volume1");
    ASSERT_EQ(KESTMountVolInfoGet("/volume2", &info), 0);
    EXPECT_EQ(info.mounted, 0);
    EXPECT_EQ(info.fsType, -1);
    const struct {
        const char *path;
        unsigned err;
    } bad[] = {{"volume1", ERR_BAD_PARAMETERS}, {"/home", ERR_BAD_PARAMETERS}, {"/volume9", ERR_NO_DEVICE},
               {"/volume1abc", ERR_BAD_PARAMETERS}};
    // The rows separate two kinds of failure. A missing leading slash, a name that is no volume
    // and letters after the number are bad parameters; /volume9 is well formed but has no space,
    // so it gives ERR_NO_DEVICE.
    for (const auto &b : bad) {
        ResetErr();
        EXPECT_EQ(KESTMountVolInfoGet(b.path, &info), -1) << b.path;
        EXPECT_EQ(KLIBCErrGet(), b.err) << b.path;
    }

    // A read-only mount takes no writes either.
    harness::MountTmpfs("/dev/md3", "/volume2", 1024, true);
    ASSERT_EQ(KESTMountVolInfoGet("/volume2", &info), 0);
    EXPECT_EQ(info.mounted, 1);
    EXPECT_EQ(info.writable, 0);
}

TEST(MountVolume, UsbDiskAndPathCut)
{
    // No space map is written in this test, so the record has to come from the mount itself. For a
    // USB disk the mount path has two components, and only what follows them is cut off.
    harness::MountTmpfs("/dev/sdq1", "/volumeUSB1/usbshare", 2048);
    KESTVOLINFO info{};
    ASSERT_EQ(KESTMountVolInfoGet("/volumeUSB1/usbshare/dir", &info), 0);
    EXPECT_STREQ(info.mountPath, "/volumeUSB1/usbshare");
    EXPECT_STREQ(info.device, "/dev/sdq1");
    EXPECT_EQ(info.volClass, KEST_VOLUME_CLASS_USB);
    EXPECT_EQ(info.containerType, 8);
    EXPECT_EQ(info.mounted, 1);
    EXPECT_EQ(info.writable, 1);
    ResetErr();
    // The path has a valid external form but nothing is mounted there, so the error is a missing
    // device and not a bad parameter.
    EXPECT_EQ(KESTMountVolInfoGet("/volumeSATA1/x", &info), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_NO_DEVICE);

    // n is the number of leading components to keep. Asking for more than the path has fails, and
    // a trailing slash does not count as an empty component, so /volume1/ with n = 2 fails. In the
    // last row the result /volume1 would need 9 bytes, but the whole path needs 10 plus the
    // terminator, one more than the size of 10.
    const struct {
        const char *path;
        int n, size, result;
        const char *out;
    } cuts[] = {
        {"/volume1/a/b", 1, 64, 0, "/volume1"},
        {"/volume1/a/b", 2, 64, 0, "/volume1/a"},
        {"/volume1/a/b", 3, 64, 0, "/volume1/a/b"},
        {"/volume1/a/b", 4, 64, -1, nullptr},
        {"/volume1", 1, 64, 0, "/volume1"},
        {"/volume1/", 2, 64, -1, nullptr},
        {"volume1/a", 1, 64, -1, nullptr},
        {"/volume1/a", 0, 64, -1, nullptr},
        {"/volume1/a", 1, 10, -1, nullptr},  // the whole path must fit
    };
    for (const auto &c : cuts) {
        // A fresh buffer for each row keeps an earlier result from passing as this one's. Its 64
        // bytes match the largest size in the table.
        char buf[64] = "";
        EXPECT_EQ(VolumePathCut(c.path, c.n, buf, c.size), c.result) << c.path << " " << c.n;
        // Rows that fail have no expected text; only their return value is checked, not what is
        // left in the buffer.
        if (c.out) {
            EXPECT_STREQ(buf, c.out);
        }
    }
}
