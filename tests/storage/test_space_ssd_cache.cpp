// The SSD-cache space behind a flash cache, looked up through the layer
// status file and the flash-cache library (its stand-in from tests/stubs).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/plat_flashcache.h"
#include "kest/plat_time.h"
#include "kest/space.h"
#include "kest/vspace.h"
#include "storage_builder.h"

using namespace storage_test;

namespace {

enum Stub { kNone, kFull, kPartial };

std::vector<std::string> StubCalls()
{
    std::vector<std::string> out;
    std::istringstream in(harness::ReadFile(KPLAT_DIR "/flashcache.calls"));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

struct Row {
    const char *name;
    Stub stub;
    const char *caches; // the stub's caches file
    SPACE_SSD_CACHE_KEY key;
    int result;
    std::vector<std::string> calls;
    const char *log; // a line the call must log, or ""
};

const char *const kCache0 = "/dev/mapper/cachedev0 /dev/md3 /dev/md2 1048576\n";
const char *const kStatGet = "KESTFlashCacheStatGet kind=6 key=/dev/mapper/cachedev0";

const Row kTable[] = {
    // By the cached space's path or device: the statistics name the SSD space, then are released.
    {"by reference", kFull, kCache0, {"/volume1", nullptr, nullptr}, 0, {kStatGet, "KESTFlashCacheStatFree"}, ""},
    {"by device", kFull, kCache0, {nullptr, "/dev/md2", nullptr}, 0, {kStatGet, "KESTFlashCacheStatFree"}, ""},
    // The SSD device itself: neither the status file nor the library is asked.
    {"ssd device only", kNone, "", {nullptr, nullptr, "/dev/md3"}, 0, {}, ""},
    // No library.
    {"no library", kNone, "", {"/volume1", nullptr, nullptr}, -1, {},
     "Failed to dlopen [KESTFlashCacheStatGet] of [/lib/libkestflashcache.so]"},
    // A library without its release function: the lookup still works.
    {"partial library", kPartial, kCache0, {"/volume1", nullptr, nullptr}, 0, {kStatGet}, ""},
    // The library knows no such cache.
    {"unknown cache", kFull, "", {"/volume1", nullptr, nullptr}, -1, {kStatGet},
     "failed to get status of flashcache [/dev/mapper/cachedev0]"},
    // The SSD device the library names is no space of the map.
    {"no ssd space", kFull, "/dev/mapper/cachedev0 /dev/md7 /dev/md2 1048576\n", {"/volume1", nullptr, nullptr}, -1,
     {kStatGet, "KESTFlashCacheStatFree"}, "failed to get SSD space [/dev/md7] of flashcache, ret=0"},
    // A space without a flash cache.
    {"no layer", kFull, kCache0, {"/volume9", nullptr, nullptr}, -1, {},
     "failed to get layer path of [] or [/volume9]"},
};

class SpaceSsdCacheTable : public ::testing::TestWithParam<size_t> {};

}  // namespace

TEST_P(SpaceSsdCacheTable, Row)
{
    const Row &row = kTable[GetParam()];
    SCOPED_TRACE(row.name);
    StorageBuilder fix;
    for (const char *d : {"sda", "sdb", "sdc"})
        StorageBuilder::Disk(d, std::string("SER-") + d);
    StorageBuilder::Array(2, "raid1", {{"sda3"}, {"sdb3", "in_sync", "1"}}, "22:22:22:22");
    StorageBuilder::Block({"/dev/sda", "/dev/sdb"}, {SPACE_TYPE_VOLUME, "/volume1", "", "", 0, "", "", 0});
    StorageBuilder::Array(3, "raid1", {{"sdc3"}}, "33:33:33:33");
    StorageBuilder::Block({"/dev/sdc"}, {SPACE_TYPE_SSD_CACHE, "/volume1", "", "", 0, "", "", 0});
    ASSERT_EQ(KESTSpaceMapFileDump(), 2);
    if (row.key.ssdDevice == nullptr)
        harness::WriteFile(VSPACE_LAYER_STATUS_FILE,
                           "22:22:22:22=\"SPACE:/dev/md2,FCACHE:/dev/mapper/cachedev0,REFERENCE:/volume1\"\n");
    if (row.stub != kNone)
        harness::InstallStubLibrary(row.stub == kFull ? FLASHCACHE_STUB : FLASHCACHE_STUB_PARTIAL,
                                    KPLAT_FLASHCACHE_LIBRARY);
    harness::WriteFile(KPLAT_DIR "/flashcache.caches", row.caches);

    SPACE_INFO *list = nullptr;
    EXPECT_EQ(KESTSpaceSSDCacheInfoGet(&row.key, &list), row.result);
    if (row.result == 0) {
        ASSERT_NE(list, nullptr);
        EXPECT_STREQ(list->device, "/dev/md3");
        EXPECT_EQ(list->space_type, uint32_t(SPACE_TYPE_SSD_CACHE));
        EXPECT_EQ(list->next, nullptr);
    } else {
        EXPECT_EQ(list, nullptr);
    }
    KESTSpaceInfoListFree(list);
    EXPECT_EQ(StubCalls(), row.calls);
    if (*row.log != '\0') {
        EXPECT_TRUE(harness::SyslogContains(row.log)) << row.log;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, SpaceSsdCacheTable, ::testing::Range(size_t(0), std::size(kTable)));

TEST(SpaceSsdCache, BadArguments)
{
    SPACE_INFO *list = nullptr;
    SPACE_SSD_CACHE_KEY none = {nullptr, nullptr, nullptr};
    SPACE_SSD_CACHE_KEY some = {"/volume1", nullptr, nullptr};
    EXPECT_EQ(KESTSpaceSSDCacheInfoGet(nullptr, &list), -1);
    EXPECT_EQ(KESTSpaceSSDCacheInfoGet(&none, &list), -1);
    EXPECT_EQ(KESTSpaceSSDCacheInfoGet(&some, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_TRUE(harness::SyslogContains("bad parameters"));
    void *handle = nullptr;
    EXPECT_EQ(SSDCacheLibSymbolGet(&handle, nullptr, "x"), nullptr);
    EXPECT_EQ(SSDCacheLibSymbolGet(nullptr, KPLAT_FLASHCACHE_LIBRARY, "x"), nullptr);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}
