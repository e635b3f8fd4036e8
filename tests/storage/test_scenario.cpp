// The storage library end to end on the storage fixture: a volume on md2 and
// an SSD cache on md3; the map is dumped, the spaces enumerated, a flash cache
// put in front of the volume and taken away again (with the SSD-cache space
// behind it), the volume deleted, the map dumped once more. After each step
// the files, the stand-in library's state and every fake's calls are compared
// with tests/data/storage/scenario/<step>/.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "harness.h"
#include "kest/plat_flashcache.h"
#include "kest/plat_time.h"
#include "kest/space.h"
#include "kest/vspace.h"
#include "storage_builder.h"

using namespace storage_test;

namespace {

const char *const kTools[] = {"/sbin/mdadm",    "/sbin/sfdisk",   "/sbin/vgs",     "/sbin/pvs",
                              "/sbin/lvs",      "/sbin/lvm",      "/sbin/lvremove", "/sbin/vgremove",
                              "/sbin/pvremove", "/sbin/dmsetup",  "/bin/umount"};

class Scenario {
public:
    Scenario()
    {
        setenv("TZ", "UTC", 1);
        tzset();
        WritePorts("0x30000", "0x40", "0xbf", "", "supportraid=\"yes\"\nsupport_ssd_cache=\"yes\"\n");
        for (const char *d : {"sda", "sdb", "sdc"})
            StorageBuilder::Disk(d, std::string("SER-") + d);
        StorageBuilder::Array(0, "raid1", {{"sda1"}, {"sdb1", "in_sync", "1"}}, "00:00:00:00");
        StorageBuilder::Array(1, "raid1", {{"sda2"}, {"sdb2", "in_sync", "1"}}, "11:11:11:11");
        StorageBuilder::Array(2, "raid1", {{"sda3"}, {"sdb3", "in_sync", "1"}}, "22:22:22:22", "", 4ull << 30);
        StorageBuilder::Block({"/dev/sda", "/dev/sdb"},
                              {SPACE_TYPE_VOLUME, "/volume1", "data", "", 0, "", "", 0});
        StorageBuilder::Array(3, "raid1", {{"sdc3"}}, "33:33:33:33", "", 2ull << 30);
        StorageBuilder::Block({"/dev/sdc"}, {SPACE_TYPE_SSD_CACHE, "/volume1", "", "", 0, "", "", 0});
        StorageBuilder::ProcPartitions({"sda1", "sda2", "sda3", "sdb1", "sdb2", "sdb3", "sdc3"});
        harness::WriteFile("/run/meminfo.fixture",
                           "MemTotal: 8000000 kB\nMemFree: 4000000 kB\nBuffers: 100000 kB\nCached: 900000 kB\n");
        harness::MountOver("/run/meminfo.fixture", "/proc/meminfo");
        harness::InstallStubLibrary(FLASHCACHE_STUB, KPLAT_FLASHCACHE_LIBRARY);
        harness::WriteFile(KPLAT_DIR "/flashcache.conf",
                           "33:33:33:33|/dev/md3|22:22:22:22|/dev/md2|/volume1|1|2|3|4\n");
        for (const char *t : kTools)
            seen_[t] = 0;
    }

    // The platform clock one second on: each step's history copy has its own name.
    void Tick() { harness::WriteFile(KPLAT_DIR "/clock", std::to_string(1767225600 + ++step_)); }

    // Compares the state with the step's folder.
    void Check(const std::string &step)
    {
        std::map<std::string, std::string> got;
        got["space_mapping.xml"] = File(SPACE_MAP_FILE);
        got["space_meta.status"] = File(SPACE_META_FILE);
        got["history.txt"] = History();
        got["vspace_layer.status"] = File(VSPACE_LAYER_STATUS_FILE);
        got["vspace_layer.conf"] = File(VSPACE_LAYER_ARCHIVE_FILE);
        got["flashcache.conf"] = File(KPLAT_DIR "/flashcache.conf");
        got["flashcache.caches"] = File(KPLAT_DIR "/flashcache.caches");
        got["calls.txt"] = Calls();
        for (const auto &[name, text] : got) {
            std::string want = harness::ReadFile(harness::SourceDir() + "/tests/data/storage/scenario/" + step + "/" +
                                                 name);
            EXPECT_EQ(text, want) << step << "/" << name;
        }
    }

private:
    static std::string File(const std::string &path)
    {
        return harness::Exists(path) ? harness::ReadFile(path) : "<absent>\n";
    }

    // Every history copy: its name, then its text.
    static std::string History()
    {
        std::vector<std::string> names;
        if (DIR *d = opendir(SPACE_HISTORY_FOLDER)) {
            while (const dirent *e = readdir(d))
                if (std::string(e->d_name).rfind("space_history_", 0) == 0)
                    names.emplace_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        std::string out;
        for (const auto &n : names)
            out += "== " + n + "\n" + harness::ReadFile(std::string(SPACE_HISTORY_FOLDER "/") + n);
        return out;
    }

    // The calls of every fake and of the stand-in library since the last step.
    std::string Calls()
    {
        std::string out;
        for (const char *t : kTools) {
            std::vector<std::string> lines = CallLines(t);
            for (size_t i = seen_[t]; i < lines.size(); ++i)
                out += std::string(t) + " " + lines[i] + "\n";
            seen_[t] = lines.size();
        }
        std::istringstream in(harness::ReadFile(KPLAT_DIR "/flashcache.calls"));
        size_t n = 0;
        for (std::string line; std::getline(in, line); ++n)
            if (n >= stubSeen_)
                out += "flashcache " + line + "\n";
        stubSeen_ = n;
        return out;
    }

    int step_ = 0;
    std::map<std::string, size_t> seen_;
    size_t stubSeen_ = 0;
};

// One line per space: device, path, type, top layer device.
std::string Spaces()
{
    SPACE_FILTER all = {};
    SPACE_INFO *list = nullptr;
    int n = KESTSpaceInfoEnum(&all, &list);
    std::string out = std::to_string(n) + "\n";
    for (const SPACE_INFO *s = list; s != nullptr; s = s->next)
        out += std::string(s->device) + "|" + s->path + "|" + std::to_string(s->space_type) + "|" +
               s->top_layer_device + "\n";
    KESTSpaceInfoListFree(list);
    return out;
}

}  // namespace

TEST(StorageScenario, VolumeWithFlashCacheFromDumpToDeletion)
{
    FakeLvm lvm;
    StorageBuilder fix;
    Scenario sc;

    sc.Tick();
    EXPECT_EQ(KESTSpaceMapFileDump(), 2);
    sc.Check("1_dump");

    sc.Tick();
    EXPECT_EQ(Spaces(), "2\n/dev/md3|/volume1|8|\n/dev/md2|/volume1|1|\n");
    sc.Check("2_enum");

    sc.Tick();
    {
        SPACE_INFO *vol = nullptr;
        ASSERT_EQ(KESTSpaceInfoGet("/dev/md2", &vol), 1);
        char out[128] = "";
        EXPECT_EQ(KESTVirtualSpaceCreate(vol, VSPACE_LAYER_FCACHE, nullptr, out, sizeof out), 0);
        EXPECT_STREQ(out, "/dev/mapper/cachedev0");
        KESTSpaceInfoListFree(vol);
    }
    EXPECT_EQ(Spaces(), "2\n/dev/md3|/volume1|8|\n/dev/md2|/volume1|1|/dev/mapper/cachedev0\n");
    sc.Check("3_cache_created");

    sc.Tick();
    {
        SPACE_INFO *vol = nullptr;
        ASSERT_EQ(KESTSpaceInfoGet("/dev/md2", &vol), 1);
        char out[128] = "";
        EXPECT_EQ(KESTVirtualSpaceDelete(vol, VSPACE_LAYER_FCACHE, out, sizeof out), 0);
        EXPECT_STREQ(out, "/dev/md2");
        KESTSpaceInfoListFree(vol);
    }
    sc.Check("4_cache_deleted");

    sc.Tick();
    {
        SPACE_INFO *vol = nullptr;
        ASSERT_EQ(KESTSpaceInfoGet("/dev/md2", &vol), 1);
        EXPECT_EQ(KESTSpaceDelete(vol), 0);
        KESTSpaceInfoListFree(vol);
    }
    sc.Check("5_volume_deleted");

    sc.Tick();
    EXPECT_EQ(KESTSpaceMapFileDump(), 0);
    sc.Check("6_dump");

    // The super blocks of the data disks are gone; nothing else was written there.
    for (const char *d : {"/dev/sda", "/dev/sdb", "/dev/sdc"})
        EXPECT_EQ(StorageBuilder::BlockBytes(d), std::string(4096, '\0')) << d;
}
