// The three rows of the layer table: the flash cache against the stand-in of
// its library (tests/stubs/flashcache_stub.cpp: call log and state files), the
// high-availability layer against the stand-in of the HA library, and the
// snapshot origin with a fake dmsetup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/plat_flashcache.h"
#include "kest/plat_ha.h"
#include "kest/plat_time.h"
#include "kest/snapshot.h"
#include "kest/space.h"
#include "kest/vspace.h"
#include "storage_builder.h"

using namespace storage_test;

namespace {

// The ull suffix keeps the arithmetic in 64 bits, so products such as 8 * kGiB do not overflow an
// int.
constexpr uint64_t kGiB = 1ull << 30;

// Splits a file at newlines. The newline that ends the last line adds no empty element, so the
// size of the result is the number of logged calls. The tests also count on a log that was never
// written reading as an empty list.
std::vector<std::string> Lines(const std::string &path)
{
    std::vector<std::string> out;
    std::istringstream in(harness::ReadFile(path));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> FcCalls() { return Lines(KPLAT_DIR "/flashcache.calls"); }
std::vector<std::string> HaCalls() { return Lines(KPLAT_DIR "/ha.calls"); }
// Removing the log makes the next FcCalls() hold just the calls made since, which is why the tests
// can address them by fixed index. The result of unlink is ignored because the log may not exist
// yet.
void FcReset() { unlink(KPLAT_DIR "/flashcache.calls"); }

// A fatal assertion here returns from this helper alone; the calling test is marked failed but
// runs on.
void Sparse(const std::string &path, uint64_t bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    // The file was truncated on open, so extending it gives the wanted size with all bytes reading
    // as zero and without writing gigabytes of data.
    ASSERT_EQ(ftruncate(fd, off_t(bytes)), 0);
    close(fd);
}

// /proc/meminfo with these free, buffers and cached figures (kB).
void MemInfo(uint64_t freeKb, uint64_t buffersKb, uint64_t cachedKb)
{
    // MemTotal is a fixed figure that must not enter the result: the sums expected below are built
    // from free, buffers and cached memory alone.
    harness::WriteFile("/run/meminfo.fixture", "MemTotal:       99999999 kB\nMemFree:        " +
                                                   std::to_string(freeKb) + " kB\nBuffers:        " +
                                                   std::to_string(buffersKb) + " kB\nCached:         " +
                                                   std::to_string(cachedKb) + " kB\n");
    harness::MountOver("/run/meminfo.fixture", "/proc/meminfo");
}

// md2 a volume /volume1 on sda and sdb, md3 an SSD cache on sdc, the map
// dumped; the flash-cache stand-in installed, SSD caches supported, memory
// plenty. The stored configuration: the cache of /volume1 on md3.
const char *const kConf = "33:33:33:33|/dev/md3|22:22:22:22|/dev/md2|/volume1|1|2|3|4\n";

// Order matters here: disks, arrays, space blocks and partitions have to exist before the map is
// dumped, because the dump is taken from them.
void Fixture(StorageBuilder &fix)
{
    (void)fix;
    WritePorts("0x30000", "0x40", "0xbf", "", "supportraid=\"yes\"\nsupport_ssd_cache=\"yes\"\n");
    for (const char *d : {"sda", "sdb", "sdc"})
        StorageBuilder::Disk(d, std::string("SER-") + d);
    StorageBuilder::Array(2, "raid1", {{"sda3"}, {"sdb3", "in_sync", "1"}}, "22:22:22:22", "", 4 * kGiB);
    StorageBuilder::Block({"/dev/sda", "/dev/sdb"}, {SPACE_TYPE_VOLUME, "/volume1", "", "", 0, "", "", 0});
    // The cache array has 2 GiB and the volume 4 GiB, so the smaller one decides: the tests expect
    // 2 GiB / 1024 = 2097152 KiB in the create calls.
    StorageBuilder::Array(3, "raid1", {{"sdc3"}}, "33:33:33:33", "", 2 * kGiB);
    StorageBuilder::Block({"/dev/sdc"}, {SPACE_TYPE_SSD_CACHE, "/volume1", "", "", 0, "", "", 0});
    StorageBuilder::ProcPartitions({"sda3", "sdb3", "sdc3"});
    // The dump must return 2 for the two arrays set up above. An exception is used because a fatal
    // assertion would only leave this helper, and the test would go on with a half-built fixture.
    if (KESTSpaceMapFileDump() != 2)
        throw std::runtime_error("fixture map not written");
    harness::InstallStubLibrary(FLASHCACHE_STUB, KPLAT_FLASHCACHE_LIBRARY);
    // Words of the record count from 0: uuid and device of the cache array, uuid and device of the
    // cached array, the reference path as word 4, then the four values.
    harness::WriteFile(KPLAT_DIR "/flashcache.conf", kConf);
    MemInfo(4000000, 100000, 900000);
}

// The space record of a device, from the enumeration.
struct SpaceOf {
    SPACE_INFO *p = nullptr;
    explicit SpaceOf(const char *device)
    {
        // Exactly one record is accepted. The throw stops the test before it can use a null space.
        if (KESTSpaceInfoGet(device, &p) != 1 || p == nullptr)
            throw std::runtime_error(std::string("no space ") + device);
    }
    ~SpaceOf() { KESTSpaceInfoListFree(p); }
};

// The stored configuration and this space's record in it.
struct Conf {
    // Members are initialised before the constructor body runs, so the set is already loaded when
    // the search below refers to it.
    void *set = FlashCache_ConfigGet();
    void *found = nullptr;
    explicit Conf(SPACE_INFO *space, const char *uuid = "22:22:22:22")
    {
        VSPACE_CONF_SEARCH_INPUT in = {uuid, space, set};
        // The return value is not looked at; found stays null if the search does not set it, and a
        // test that needs the record checks for that.
        FlashCache_ConfSearch(&in, &found);
    }
    // Only the set is released. found comes from a search in that set and is not freed on its own,
    // so the tests use it while the Conf object is still alive.
    ~Conf() { FlashCache_ConfigFree(set); }
};

}  // namespace

// The size is the smallest of cache device, cached device and max_cache_gb, where a cached size of
// 0 or an unusable key drops out. With 8 GiB, 4 GiB and a key of 9 the answer is 4 GiB, or 4 << 20
// KiB. After that the memory check can lower the result but never raise it.
TEST(FlashCacheMaxSize, Table)
{
    // 2 GiB of cache device, 4 GiB cached; 5,000,000 kB of memory in all.
    const uint64_t memBytes = (4000000ull + 100000 + 900000) * 1024;
    const struct {
        const char *what;
        uint64_t cacheBytes, cachedBytes;
        // The overflow row uses 17592186044416, which is 2^44. Converting GiB to KiB multiplies by
        // 2^20 and gives 2^64, which wraps to 0 in 64 bits, so the key has to be dropped instead
        // of yielding a cache of size 0.
        std::string defaults; // lines of /etc.defaults/kestinfo.conf
        // ram_need and count_by_mem set what the library reports. The three memory rows make the
        // need equal to all memory, well above the quarter on offer, so the count decides: 1 GiB
        // lowers the 2 GiB size, while 8 GiB or a failed call leaves it alone.
        std::string ctl;      // the stub's answers
        // Checked in bytes through the first library call, so a row shows whether a limit came
        // from the sizes and the key or from memory.
        uint64_t sizeKib;     // before the memory check
        uint64_t kib;
        // An empty string skips the comparison of the text, but the second call itself is still
        // required by the count of two.
        std::string countByMem; // the stub's log line, or ""
    } rows[] = {
        {"max_cache_gb 1 below both sizes", 2 * kGiB, 4 * kGiB, "max_cache_gb=\"1\"\n", "", 1ull << 20, 1ull << 20,
         "KESTFlashCacheCountByMemSize bytes=" + std::to_string(memBytes / 4) + " block=4096 flag=0"},
        {"cached size 0: the cache size", 2 * kGiB, 0, "max_cache_gb=\"1\"\n", "", 2ull << 20, 2ull << 20, ""},
        {"no key: the smaller size", 2 * kGiB, 4 * kGiB, "", "", 2ull << 20, 2ull << 20, ""},
        {"key above the cached size", 8 * kGiB, 4 * kGiB, "max_cache_gb=\"9\"\n", "", 4ull << 20, 4ull << 20, ""},
        {"key whose KiB overflow counts as absent", 2 * kGiB, 4 * kGiB, "max_cache_gb=\"17592186044416\"\n", "",
         2ull << 20, 2ull << 20, ""},
        {"key not a number counts as absent", 2 * kGiB, 4 * kGiB, "max_cache_gb=\"1x\"\n", "", 2ull << 20,
         2ull << 20, ""},
        {"factor 2", 2 * kGiB, 4 * kGiB, "mem_for_cache_factor=\"2\"\n", "", 2ull << 20, 2ull << 20,
         "KESTFlashCacheCountByMemSize bytes=" + std::to_string(memBytes / 2) + " block=4096 flag=0"},
        {"memory limits the cache", 2 * kGiB, 4 * kGiB, "",
         "ram_need=" + std::to_string(memBytes) + "\ncount_by_mem=" + std::to_string(kGiB) + "\n", 2ull << 20,
         1ull << 20, ""},
        {"memory short but the fit is larger", 2 * kGiB, 4 * kGiB, "",
         "ram_need=" + std::to_string(memBytes) + "\ncount_by_mem=" + std::to_string(8 * kGiB) + "\n", 2ull << 20,
         2ull << 20, ""},
        {"the memory answer fails", 2 * kGiB, 4 * kGiB, "",
         "ram_need=" + std::to_string(memBytes) + "\ncount_by_mem=1\nKESTFlashCacheCountByMemSize=-1\n", 2ull << 20,
         2ull << 20, ""},
    };
    harness::InstallStubLibrary(FLASHCACHE_STUB, KPLAT_FLASHCACHE_LIBRARY);
    MemInfo(4000000, 100000, 900000);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Plain files take the place of block devices here, and their length is the device size. A
        // cached size of 0 is therefore an empty file.
        Sparse("/dev/ssd1", r.cacheBytes);
        Sparse("/dev/vol1", r.cachedBytes);
        harness::WriteFile("/etc.defaults/kestinfo.conf", r.defaults);
        harness::WriteFile(KPLAT_DIR "/flashcache.ctl", r.ctl);
        // Each row starts with an empty log, so indexes 0 and 1 below belong to this row.
        FcReset();
        EXPECT_EQ(FlashCache_MaxSizeGet("/dev/ssd1", "/dev/vol1"), r.kib);
        std::vector<std::string> calls = FcCalls();
        // Both questions are put to the library in every row, even where memory turns out to be
        // sufficient.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0], "KESTFlashCacheRamNeedGet bytes=" + std::to_string(r.sizeKib * 1024) + " block=4096 flag=0");
        if (!r.countByMem.empty()) {
            EXPECT_EQ(calls[1], r.countByMem);
        }
    }
    // A size that cannot be read gives 0, before the library is asked.
    FcReset();
    EXPECT_EQ(FlashCache_MaxSizeGet("/dev/nothing", "/dev/vol1"), 0u);
    EXPECT_TRUE(harness::SyslogContains("Failed to get size of [/dev/nothing]"));
    EXPECT_TRUE(FcCalls().empty());
}

TEST(FlashCacheRows, CreateRecordsTheCacheOrNothing)
{
    StorageBuilder fix;
    Fixture(fix);
    SpaceOf vol("/dev/md2");
    char out[128] = "";

    // Without a configuration nothing is created and nothing recorded.
    VSPACE_CREATE_INPUT bare = {"/dev/md2", vol.p, nullptr};
    FcReset();
    // Clears the error code so that the check for ERR_NOT_FOUND cannot pass on a value left by the
    // fixture.
    ResetErr();
    EXPECT_EQ(FlashCache_Create(&bare, out), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_NOT_FOUND);
    EXPECT_TRUE(FcCalls().empty());
    EXPECT_EQ(SyslogPriorityOf("No configuration specified [FlashCache_Create]"), LOG_DEBUG);

    // With it: the request carries the SSD device, the cached device, the size and the four values.
    {
        Conf conf(vol.p);
        ASSERT_NE(conf.found, nullptr);
        VSPACE_CREATE_INPUT in = {"/dev/md2", vol.p, conf.found};
        FcReset();
        EXPECT_EQ(FlashCache_Create(&in, out), 0);
        EXPECT_STREQ(out, "/dev/mapper/cachedev0");
        std::vector<std::string> calls = FcCalls();
        // The first two calls are the memory questions of the size calculation, as in the table
        // test above; the creation and the storing of the record follow at 2 and 3.
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls[2], "KESTFlashCacheCreate ssd=/dev/md3 device=/dev/md2 kib=2097152 values=1,2,3,4");
        EXPECT_EQ(calls[3], "KESTFlashCacheConfigSet 33:33:33:33|/dev/md3|22:22:22:22|/dev/md2|/volume1|1|2|3|4");
        EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/flashcache.caches"), "/dev/mapper/cachedev0 /dev/md3 /dev/md2 2097152\n");
        // The record was already stored, so setting it again must replace it: the file still holds
        // one line, not two.
        EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/flashcache.conf"), kConf);
    }

    // The configuration cannot be stored: the new cache goes again.
    harness::WriteFile(KPLAT_DIR "/flashcache.ctl", "KESTFlashCacheConfigSet=-1\n");
    {
        Conf conf(vol.p);
        VSPACE_CREATE_INPUT in = {"/dev/md2", vol.p, conf.found};
        FcReset();
        EXPECT_EQ(FlashCache_Create(&in, out), -1);
        std::vector<std::string> calls = FcCalls();
        // Two memory questions, the creation, the failed storing, and the deletion that undoes the
        // creation.
        ASSERT_EQ(calls.size(), 5u);
        EXPECT_EQ(calls[2], "KESTFlashCacheCreate ssd=/dev/md3 device=/dev/md2 kib=2097152 values=1,2,3,4");
        // The cache of the first block still exists, so the new one got the next name, cachedev1.
        // It is the one that must be removed.
        EXPECT_EQ(calls[4], "KESTFlashCacheDelete device=/dev/mapper/cachedev1 stat=NULL");
        EXPECT_TRUE(harness::SyslogContains("failed to remove cache config /dev/md2"));
        // The earlier cache survives the rollback untouched.
        EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/flashcache.caches"), "/dev/mapper/cachedev0 /dev/md3 /dev/md2 2097152\n");
    }
    EXPECT_EQ(FlashCache_Create(nullptr, out), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(FlashCacheRows, LoadUnloadStatusDelete)
{
    StorageBuilder fix;
    Fixture(fix);
    SpaceOf vol("/dev/md2");
    char out[128] = "";
    {
        // Load finds the SSD-cache space by the uuid of word 0.
        Conf conf(vol.p);
        VSPACE_LOAD_INPUT in = {"/dev/md2", vol.p, conf.found};
        FcReset();
        EXPECT_EQ(FlashCache_Load(&in, out), 0);
        EXPECT_STREQ(out, "/dev/mapper/cachedev0");
        std::vector<std::string> calls = FcCalls();
        // One call fewer than Create: Load uses the stored record and does not write it back.
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[2], "KESTFlashCacheCreate ssd=/dev/md3 device=/dev/md2 kib=2097152 values=1,2,3,4");
    }
    uint32_t active = 0;
    VSPACE_STATUS_INPUT status = {vol.p, "/dev/mapper/cachedev0"};
    EXPECT_EQ(FlashCache_Status(&status, &active), 0);
    EXPECT_EQ(active, 1u);

    // UnLoad takes the cache down and keeps the configuration.
    VSPACE_UNLOAD_INPUT unload = {"/dev/mapper/cachedev0", vol.p};
    FcReset();
    EXPECT_EQ(FlashCache_UnLoad(&unload), 0);
    EXPECT_EQ(FcCalls(), (std::vector<std::string>{"KESTFlashCacheDelete device=/dev/mapper/cachedev0 stat=NULL"}));
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/flashcache.caches"), "");
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/flashcache.conf"), kConf);
    // Reset so that the check below shows the failing call did not report the cache as active.
    active = 0;
    EXPECT_EQ(FlashCache_Status(&status, &active), -1);
    EXPECT_EQ(active, 0u);
    EXPECT_TRUE(harness::SyslogContains("no flashcache found for space [/dev/mapper/cachedev0]"));
    // The cache is already gone, so a second unload is an error and not a silent success.
    EXPECT_EQ(FlashCache_UnLoad(&unload), -1);
    EXPECT_TRUE(harness::SyslogContains("failed to remove flashcache /dev/mapper/cachedev0"));

    // Delete: the cache, the SSD-cache space behind it, its configuration by path.
    harness::WriteFile(KPLAT_DIR "/flashcache.caches", "/dev/mapper/cachedev0 /dev/md3 /dev/md2 2097152\n");
    harness::InstallFake("/sbin/mdadm");
    StorageBuilder::InstallMdadm();
    VSPACE_DELETE_INPUT del = {"/dev/mapper/cachedev0", vol.p};
    FcReset();
    EXPECT_EQ(FlashCache_Delete(&del), 0);
    // The order is part of the contract. The statistics come first because they name the SSD
    // device behind the cache, /dev/md3, which is still needed once the cache is gone; they are
    // released last.
    EXPECT_EQ(FcCalls(), (std::vector<std::string>{"KESTFlashCacheStatGet kind=6 key=/dev/mapper/cachedev0",
                                                   "KESTFlashCacheDelete device=/dev/mapper/cachedev0 stat=/dev/md3",
                                                   "KESTFlashCacheConfigDelete kind=5 path=/volume1",
                                                   "KESTFlashCacheStatFree"}));
    std::vector<std::string> md = CallLines("/sbin/mdadm");
    // The array is stopped with mdadm. The line is searched for in the whole log because other
    // mdadm calls may surround it.
    EXPECT_NE(std::find(md.begin(), md.end(), "-S /dev/md3"), md.end());
    // The space block of the SSD disk now reads as 4096 zero bytes, so the disk no longer
    // describes an SSD cache.
    EXPECT_EQ(StorageBuilder::BlockBytes("/dev/sdc"), std::string(4096, '\0'));
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/flashcache.conf"), "");
    // Again: no statistics, nothing else tried.
    FcReset();
    // With no cache left the lookup returns 0 and Delete ends there, without deleting a
    // configuration or freeing statistics it never got.
    EXPECT_EQ(FlashCache_Delete(&del), -1);
    EXPECT_EQ(FcCalls(), (std::vector<std::string>{"KESTFlashCacheStatGet kind=6 key=/dev/mapper/cachedev0"}));
    EXPECT_TRUE(harness::SyslogContains("failed to get statistic of flashcache [/dev/mapper/cachedev0], ret=0"));

    // Load of a configuration whose SSD-cache space is gone.
    harness::WriteFile(KPLAT_DIR "/flashcache.conf", kConf);
    Conf conf(vol.p);
    VSPACE_LOAD_INPUT in = {"/dev/md2", vol.p, conf.found};
    EXPECT_EQ(FlashCache_Load(&in, out), -1);
    // Either message will do; what counts is that Load fails because the SSD-cache space is
    // missing.
    EXPECT_TRUE(harness::SyslogContains("No SSD Cache found") ||
                harness::SyslogContains("No SSD Cache space found, UUID: 33:33:33:33"));
}

TEST(FlashCacheRows, ChangeTouchesOnlyThisSpacesRecord)
{
    StorageBuilder fix;
    Fixture(fix);
    SpaceOf vol("/dev/md2");
    // Shares the cache array with the record of /volume1 and differs in the cached uuid. A match
    // on word 0 would hit both records, so this shows that the cached array selects the one to
    // change.
    const std::string other = "33:33:33:33|/dev/md3|44:44:44:44|/dev/md4|/volume4|5|6|7|8\n";
    harness::WriteFile(KPLAT_DIR "/flashcache.conf", other + kConf);

    // A new reference path: this record's word 4, the other record as it was.
    VSPACE_CHANGE_INPUT rename = {1, vol.p, nullptr, nullptr, "/volume7"};
    EXPECT_EQ(FlashCache_Change(&rename), 0);
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/flashcache.conf"),
              other + "33:33:33:33|/dev/md3|22:22:22:22|/dev/md2|/volume7|1|2|3|4\n");

    // A new array uuid: the record moves to it and the old one goes; the SSD
    // block records the new uuid as its path.
    harness::WriteFile(VSPACE_LAYER_STATUS_FILE,
                       "22:22:22:22=\"SPACE:/dev/md2,FCACHE:/dev/mapper/cachedev0,REFERENCE:/volume1\"\n");
    harness::WriteFile(KPLAT_DIR "/flashcache.caches", "/dev/mapper/cachedev0 /dev/md3 /dev/md2 2097152\n");
    VSPACE_CHANGE_INPUT move = {2, vol.p, "22:22:22:22", "77:77:77:77", nullptr};
    // Works on the result of the rename above, so the moved record keeps /volume7 along with the
    // new uuid.
    EXPECT_EQ(FlashCache_Change(&move), 0);
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/flashcache.conf"),
              other + "33:33:33:33|/dev/md3|77:77:77:77|/dev/md2|/volume7|1|2|3|4\n");
    KEST_BLOCK *b = KESTSpaceBlockAlloc();
    // /dev/sdc is the disk of /dev/md3. The fixture wrote /volume1 as the path of its block, so
    // finding the new uuid there proves that the block was rewritten.
    EXPECT_EQ(KESTSpaceDiskBlockGet("/dev/sdc", b), 1);
    EXPECT_STREQ(b->path, "77:77:77:77");
    KESTSpaceBlockFree(b);

    // Refusals.
    const struct {
        // Action 0 is refused, action 4 succeeds without doing anything. A missing new uuid
        // appears as empty text in the message, and an old uuid without a record is a failure of
        // its own.
        VSPACE_CHANGE_INPUT in;
        int result;
        const char *log;
    } rows[] = {
        {{0, vol.p, nullptr, nullptr, nullptr}, -1, "bad parameters"},
        {{4, vol.p, nullptr, nullptr, nullptr}, 0, ""},
        {{1, vol.p, nullptr, nullptr, nullptr}, -1, "bad parameters, please provide szNewReferencePath"},
        {{2, vol.p, "22", nullptr, nullptr}, -1, "please provide RAID UUID (old: 22, new: )"},
        {{2, vol.p, "99:99", "98:98", nullptr}, -1, "Failed to get cache config"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.log);
        // Taken anew for every row: neither a refusal nor the action that does nothing may alter a
        // byte of the configuration.
        std::string before = harness::ReadFile(KPLAT_DIR "/flashcache.conf");
        EXPECT_EQ(FlashCache_Change(&r.in), r.result);
        EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/flashcache.conf"), before);
        if (*r.log != '\0') {
            EXPECT_TRUE(harness::SyslogContains(r.log));
        }
    }
}

// Runs through all 60 combinations. Space type 4 is never served. For the others the answer is 1
// when a cache is being created, when the action is 1 or 3, or when a record was found.
TEST(FlashCacheRows, CanDoAndIsSupported)
{
    // Only its address is used, as a configuration pointer that is not null.
    int config = 0;
    for (uint32_t type : {1u, 2u, 4u})
        for (uint32_t action = 0; action <= 4; ++action)
            for (bool found : {false, true})
                for (uint32_t create : {0u, 1u}) {
                    VSPACE_CANDO_INPUT in = {type, found ? &config : nullptr, action, create};
                    int want = 0;
                    // The conditional operator binds weaker than ||, so the whole chain picks 1 or
                    // 0. Type 1, action 2, no record and create 0 gives 0; the same with a record
                    // gives 1.
                    if (type != 4)
                        want = create != 0 || (action != 0 && action != 2 && action != 4) || found ? 1 : 0;
                    EXPECT_EQ(FlashCache_CanDo(&in), want)
                        << "type " << type << " action " << action << " found " << found << " create " << create;
                }
    EXPECT_EQ(FlashCache_CanDo(nullptr), 0);
    for (const char *value : {"yes", "no"}) {
        harness::WriteFile("/etc.defaults/kestinfo.conf", std::string("support_ssd_cache=\"") + value + "\"\n");
        EXPECT_EQ(FlashCache_IsSupported(), std::string(value) == "yes" ? 1 : 0);
    }
    harness::WriteFile("/etc.defaults/kestinfo.conf", "");
    EXPECT_EQ(FlashCache_IsSupported(), 0);
    EXPECT_EQ(FlashCache_Init(1), 0);
}

namespace {

void HaStub() { harness::InstallStubLibrary(HA_STUB, KPLAT_HA_LIBRARY); }

// The caller owns the record and releases it with KESTSpaceInfoListFree. Device and pool device
// are equal, which is why /dev/md2 appears twice in the logged creation call.
SPACE_INFO *HaSpace()
{
    SPACE_INFO *s = KESTSpaceInfoAlloc();
    snprintf(s->device, sizeof s->device, "/dev/md2");
    snprintf(s->pool_device, sizeof s->pool_device, "/dev/md2");
    snprintf(s->path, sizeof s->path, "/volume1");
    s->space_type = SPACE_TYPE_VOLUME;
    return s;
}

}  // namespace

// A marker counts only if root owns it, and then it overrules the keys. Otherwise the keys decide,
// and a negative answer is written down as the not-running marker.
TEST(HaLayer, MarkersAndKeysDecide)
{
    const struct {
        const char *what;
        // Lambdas without captures convert to a plain function pointer, so each row can carry its
        // own setup.
        void (*plant)();
        const char *keys; // support_ha (defaults) and runha
        int running;
        // Tells whether a not-running marker owned by root with mode 0644 exists afterwards. It is
        // also true in the row that plants such a marker itself.
        bool markerMade;
    } rows[] = {
        {"root's running marker", [] { harness::WriteFile(VSPACE_HA_RUNNING, ""); }, "no", 1, false},
        {"a running marker of another user", [] { harness::WriteFile(VSPACE_HA_RUNNING, "", 0644, 1000); }, "no", 0,
         true},
        {"root's not-running marker", [] { harness::WriteFile(VSPACE_HA_NOT_RUNNING, ""); }, "yes", 0, true},
        {"a not-running marker of another user",
         [] { harness::WriteFile(VSPACE_HA_NOT_RUNNING, "", 0644, 1000); }, "yes", 1, false},
        {"no marker, both keys yes", [] {}, "yes", 1, false},
        {"no marker, keys no", [] {}, "no", 0, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // KESTHAIsRunning can leave a marker behind, and it would decide the next row, so both
        // names are cleared first.
        unlink(VSPACE_HA_RUNNING);
        unlink(VSPACE_HA_NOT_RUNNING);
        r.plant();
        harness::WriteFile("/etc.defaults/kestinfo.conf", std::string("support_ha=\"") + r.keys + "\"\n");
        harness::WriteFile("/etc/kestinfo.conf", std::string("runha=\"") + r.keys + "\"\n");
        EXPECT_EQ(KESTHAIsRunning(), r.running);
        // Asked second, after the first call may have written the marker; the answer must stay the
        // same.
        EXPECT_EQ(HA_IsSupported(), r.running);
        struct stat st = {};
        // lstat looks at the name itself, so a link to a suitable file would not pass for the
        // marker.
        bool ours = lstat(VSPACE_HA_NOT_RUNNING, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
                    (st.st_mode & 07777) == 0644;
        EXPECT_EQ(ours, r.markerMade);
    }
    // A link planted at the marker's name is not followed.
    unlink(VSPACE_HA_RUNNING);
    unlink(VSPACE_HA_NOT_RUNNING);
    // The target does not exist. Creating the marker through the link would bring /tmp/ha_target
    // into being, which is what the last check rules out.
    ASSERT_EQ(symlink("/tmp/ha_target", VSPACE_HA_NOT_RUNNING), 0);
    harness::WriteFile("/etc/kestinfo.conf", "runha=\"no\"\n");
    EXPECT_EQ(KESTHAIsRunning(), 0);
    EXPECT_FALSE(harness::Exists("/tmp/ha_target"));
}

TEST(HaLayer, OperationsReachTheLibrary)
{
    HaStub();
    // A running marker owned by root is enough to enable the layer, whatever the keys say.
    harness::WriteFile(VSPACE_HA_RUNNING, "");
    SPACE_INFO *s = HaSpace();
    char out[128] = "";
    VSPACE_CREATE_INPUT create = {"/dev/md2", s, nullptr};
    EXPECT_EQ(HA_Create(&create, out), 0);
    EXPECT_STREQ(out, "/dev/drbd0");
    // Changes the device name between two calls, so Load is seen to ask the library again and not
    // to repeat the name from Create.
    harness::WriteFile(KPLAT_DIR "/ha.ctl", "drbd_device=/dev/drbd7\n");
    VSPACE_LOAD_INPUT load = {"/dev/md2", s, nullptr};
    EXPECT_EQ(HA_Load(&load, out), 0);
    EXPECT_STREQ(out, "/dev/drbd7");
    VSPACE_UNLOAD_INPUT unload = {"/dev/drbd7", s};
    EXPECT_EQ(HA_UnLoad(&unload), 0);
    VSPACE_DELETE_INPUT del = {"/dev/drbd7", s};
    // One initialisation serves all four operations. Create makes the space and then asks for the
    // device name, Load only asks for the name, UnLoad makes no library call, and Delete removes
    // the space.
    EXPECT_EQ(HA_Delete(&del), 0);
    // Loaded once for the life of the process.
    EXPECT_EQ(HaCalls(), (std::vector<std::string>{"HAEnvPathInit", "KESTHASpaceCreate /volume1 /dev/md2 /dev/md2",
                                                   "KESTDrbdNameGet /volume1 /dev/md2",
                                                   "KESTDrbdNameGet /volume1 /dev/md2",
                                                   "KESTHASpaceDelete /volume1 /dev/md2"}));
    for (const char *name : {"HA_Create.", "HA_Load.", "HA_UnLoad.", "HA_Delete."})
        EXPECT_EQ(SyslogPriorityOf(name), LOG_DEBUG) << name;

    // Failures of the library fail the row.
    harness::WriteFile(KPLAT_DIR "/ha.ctl", "KESTHASpaceCreate=-1\nKESTHASpaceDelete=1\n");
    EXPECT_EQ(HA_Create(&create, out), -1);
    EXPECT_TRUE(harness::SyslogContains("failed to create drbd /dev/md2"));
    EXPECT_EQ(HA_Delete(&del), -1);
    EXPECT_TRUE(harness::SyslogContains("failed to remove drbd /dev/drbd7"));
    uint32_t active = 0;
    VSPACE_STATUS_INPUT status = {s, "/dev/drbd7"};
    EXPECT_EQ(HA_Status(&status, &active), -1);
    EXPECT_EQ(HA_Create(nullptr, out), -1);
    // The library stays loaded between operations, so it has to be closed explicitly.
    KESTHADlClose();
    KESTSpaceInfoListFree(s);
}

TEST(HaLayer, FailedInitUnloadsAndIsTriedAgain)
{
    HaStub();
    harness::WriteFile(VSPACE_HA_RUNNING, "");
    harness::WriteFile(KPLAT_DIR "/ha.ctl", "HAEnvPathInit=-1\n");
    EXPECT_EQ(KESTHADlInit(), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to HAEnvPathInit."));
    SPACE_INFO *s = HaSpace();
    char out[128] = "";
    // The failed initialisation must not be remembered as done: this call tries it once more and
    // fails again.
    EXPECT_EQ(KESTHADrbdCheckDl(s, out, sizeof out), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to KESTHADlGetFP."));
    harness::WriteFile(KPLAT_DIR "/ha.ctl", "");
    EXPECT_EQ(KESTHADrbdCheckDl(s, out, sizeof out), 0);
    // Three attempts: the direct call, the check that failed, and the check that succeeded after
    // the control file was emptied. Only the last one gets as far as asking for the name.
    EXPECT_EQ(HaCalls(), (std::vector<std::string>{"HAEnvPathInit", "HAEnvPathInit", "HAEnvPathInit",
                                                   "KESTDrbdNameGet /volume1 /dev/md2"}));
    // With the negative marker no call reaches the library.
    KESTHADlClose();
    unlink(VSPACE_HA_RUNNING);
    harness::WriteFile(VSPACE_HA_NOT_RUNNING, "");
    unlink(KPLAT_DIR "/ha.calls");
    // -2 means that high availability is not running, as opposed to -1 for a library that failed
    // to initialise.
    EXPECT_EQ(KESTHADlInit(), -2);
    VSPACE_CREATE_INPUT create = {"/dev/md2", s, nullptr};
    EXPECT_EQ(HA_Create(&create, out), -1);
    EXPECT_TRUE(HaCalls().empty());
    void *fp = nullptr;
    // The missing output pointer is reported as -1 even though the layer is not running; with a
    // valid pointer the answer is -2.
    EXPECT_EQ(KESTHADlGetFP("KESTDrbdNameGet", nullptr), -1);
    EXPECT_EQ(KESTHADlGetFP("KESTDrbdNameGet", &fp), -2);
    KESTSpaceInfoListFree(s);
}

TEST(HaLayer, RestOfTheRow)
{
    VSPACE_CANDO_INPUT in = {1, nullptr, 0, 0};
    // High availability accepts types 1 and 2, the snapshot origin type 1 alone; 4 and 8 are
    // refused by both.
    for (uint32_t type : {1u, 2u, 4u, 8u}) {
        in.spaceType = type;
        EXPECT_EQ(HA_CanDo(&in), type <= 2 ? 1 : 0);
        EXPECT_EQ(SnapshotOrg_CanDo(&in), type == 1 ? 1 : 0);
    }
    EXPECT_EQ(HA_CanDo(nullptr), 0);
    EXPECT_EQ(SnapshotOrg_CanDo(nullptr), 0);
    void *found = nullptr;
    EXPECT_EQ(HA_ConfSearch(nullptr, &found), 0);
    EXPECT_EQ(HA_ConfigGet(), nullptr);
    EXPECT_EQ(HA_Init(1), 0);
    EXPECT_EQ(SnapshotOrg_ConfSearch(nullptr, &found), 0);
    EXPECT_EQ(SnapshotOrg_ConfigGet(), nullptr);
    uint32_t active = 0;
    // The origin's status does not look at its input: even a null one yields success and active.
    EXPECT_EQ(SnapshotOrg_Status(nullptr, &active), 0);
    EXPECT_EQ(active, 1u);
    // Both keys must say yes, the one in the defaults file and the one in /etc; either alone is
    // not enough.
    const struct {
        const char *defaults, *own;
        int supported;
    } keys[] = {{"yes", "yes", 1}, {"yes", "no", 0}, {"no", "yes", 0}};
    for (const auto &k : keys) {
        harness::WriteFile("/etc.defaults/kestinfo.conf", std::string("supportsnapshot=\"") + k.defaults + "\"\n");
        harness::WriteFile("/etc/kestinfo.conf", std::string("enable_snapshot_origin=\"") + k.own + "\"\n");
        EXPECT_EQ(SnapshotOrg_IsSupported(), k.supported);
    }
    // Every slot the table names is filled, the empty ones stay empty.
    const VSPACE_LAYER_OP *fc = VSpaceLayerOpGet(VSPACE_LAYER_FCACHE);
    const VSPACE_LAYER_OP *ha = VSpaceLayerOpGet(VSPACE_LAYER_HA);
    const VSPACE_LAYER_OP *so = VSpaceLayerOpGet(VSPACE_LAYER_SNAPSHOT_ORG);
    ASSERT_TRUE(fc != nullptr && ha != nullptr && so != nullptr);
    // Flash cache has no Resize, the HA layer has neither Change nor Resize, and the snapshot
    // origin has no Change. Code that goes through the table must test such a slot for null before
    // calling it.
    EXPECT_TRUE(fc->Create == FlashCache_Create && fc->Change == FlashCache_Change && fc->Resize == nullptr &&
                fc->ConfigFree == FlashCache_ConfigFree);
    EXPECT_TRUE(ha->Create == HA_Create && ha->Change == nullptr && ha->Resize == nullptr &&
                ha->IsSupported == HA_IsSupported);
    EXPECT_TRUE(so->Create == SnapshotOrg_Create && so->Change == nullptr && so->Resize == SnapshotOrg_Resize &&
                so->Init == SnapshotOrg_Init);
}

TEST(SnapshotOrgRows, CreateLoadInitWithDmsetup)
{
    harness::InstallFake("/sbin/dmsetup");
    // The result is ignored because the directory may already exist.
    mkdir("/dev/mapper", 0755);
    Sparse("/dev/md2", 1 << 20);
    SPACE_INFO *s = HaSpace();
    char out[128] = "";
    VSPACE_CREATE_INPUT create = {"/dev/md2", s, nullptr};
    EXPECT_EQ(SnapshotOrg_Create(&create, out), 0);
    EXPECT_STREQ(out, "/dev/mapper/vol1-origin");
    // Besides filling the output buffer, Create records the origin in the space itself.
    EXPECT_STREQ(s->snapshot_origin_device, "/dev/mapper/vol1-origin");
    // Load brings an origin the space does not hold back the same way.
    s->snapshot_origin_device[0] = '\0';
    VSPACE_LOAD_INPUT load = {"/dev/md2", s, nullptr};
    // Cleared because Create left the same name in the buffer, and the comparison below would pass
    // even if Load wrote nothing.
    memset(out, 0, sizeof out);
    EXPECT_EQ(SnapshotOrg_Load(&load, out), 0);
    EXPECT_STREQ(out, "/dev/mapper/vol1-origin");
    std::vector<std::string> dm = CallLines("/sbin/dmsetup");
    EXPECT_EQ(dm, (std::vector<std::string>{"create vol1-origin", "create vol1-origin"}));
    VSPACE_DELETE_INPUT del = {"/dev/mapper/vol1-origin", s};
    EXPECT_EQ(SnapshotOrg_Delete(&del), 0);
    VSPACE_RESIZE_INPUT resize = {s, nullptr};
    EXPECT_EQ(SnapshotOrg_Resize(&resize), -1);
    EXPECT_EQ(SnapshotOrg_Create(nullptr, out), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);

    // A failing dmsetup fails the row.
    harness::InstallFake("/sbin/dmsetup", {1, "", "", ""});
    // Load filled this field again; clearing it returns the space to the state it had before the
    // first Create.
    s->snapshot_origin_device[0] = '\0';
    EXPECT_EQ(SnapshotOrg_Create(&create, out), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to create snapshot-origin of /dev/md2 is failed"));

    // Init prepares the module for volumes and LUNs only.
    EXPECT_EQ(SnapshotOrg_Init(4), 0);
    EXPECT_FALSE(harness::Exists(SNAPSHOT_ORIGIN_INIT_MARKER));
    // A node left from earlier, for a volume unrelated to this test. Init has to remove it as well
    // as leave its marker.
    harness::WriteFile("/dev/mapper/vol3-origin", "");
    EXPECT_EQ(SnapshotOrg_Init(1), 0);
    EXPECT_TRUE(harness::Exists(SNAPSHOT_ORIGIN_INIT_MARKER));
    EXPECT_FALSE(harness::Exists("/dev/mapper/vol3-origin"));
    // Without this the marker from type 1 would satisfy the check for type 2.
    unlink(SNAPSHOT_ORIGIN_INIT_MARKER);
    EXPECT_EQ(SnapshotOrg_Init(2), 0);
    EXPECT_TRUE(harness::Exists(SNAPSHOT_ORIGIN_INIT_MARKER));
    KESTSpaceInfoListFree(s);
}
