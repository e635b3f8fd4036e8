/*
 * Checks how the updater plans which partitions to write and how it moves their borders when an
 * image does not fit. The planning tests build a fixture flash, put images in the update folder,
 * choose a layout, read the FIS directory and hand it to UPDTInitPatchInfo, whose results are read
 * from gUpdt.patchInfo. The resizing test skips all that and feeds hand-made rows to
 * ErrUPDTAdjustPartitionSize. gUpdt, the update folder and the log outlive a single case, so cases
 * set up or clear what they depend on.
 */
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flash_helpers.h"
#include "kest/err.h"

using flashtest::PutImage;

namespace {

constexpr uint32_t K4 = 4096;

// Expected state of one gUpdt.patchInfo element. Balance is the partition's blocks minus the
// blocks its data needs, rounded up: 20000 bytes need 5 blocks of 4096, so an 8-block partition
// has balance 3.
struct Row {
    int idx;
    int32_t fneedupdate;
    uint32_t start;
    uint32_t size;
    uint32_t datalen;
    int32_t balance;
};

struct PlanCase {
    const char *what;
    // Selects both the fixture flash and the updater's layout, which have to agree.
    bool quorin;
    std::function<void(mtdfix::Flash &)> setup;  // images, changes to the flash before it is built
    int result;
    // Only the partitions listed here are checked, found by idx and not by position; cases that
    // fail leave it empty.
    std::vector<Row> rows;
    const char *log;  // a line the planning writes, or nullptr
};

// Starts of the Quorin fixture's partitions (4 KiB blocks: 4, 8, 16, 2, 1, 1).
constexpr uint32_t kZ = 4 * K4, kRd = 12 * K4, kVendor = 28 * K4;

}  // namespace

TEST(FlashPlan, PlansFromTheFisDirectoryAndTheImages)
{
    // A negative balance does not by itself fail the planning. A kernel of 8 blocks plus one byte
    // needs 9, giving 8 - 9 = -1 and result 0, because a movable partition may still grow. The
    // same shortage in vendor, 2 - 3 = -1, is refused at once, since a fixed partition cannot
    // grow.
    const PlanCase cases[] = {
        {"nothing to write: every partition kept as the directory says", true, [](mtdfix::Flash &) {}, 0,
         {{0, 0, 0, 4 * K4, 3 * K4 - 100, 1},
          {1, 0, kZ, 8 * K4, 6 * K4 + 7, 1},
          {2, 0, kRd, 16 * K4, 9 * K4, 7},
          {3, 0, kVendor, 2 * K4, K4 + 1, 0}},
         "): file [rd.bin] not included in the patch package "},
        {"kernel and ram disk written, the rest kept", true,
         [](mtdfix::Flash &) {
             PutImage("zImage", std::string(20000, 'z'));
             // Exactly 16 blocks in a 16-block partition: balance 0 still fits.
             PutImage("rd.bin", std::string(16 * K4, 'r'));
         },
         0, {{1, 1, kZ, 8 * K4, 20000, 3}, {2, 1, kRd, 16 * K4, 16 * K4, 0}, {3, 0, kVendor, 2 * K4, K4 + 1, 0}},
         "PATCHINFO: part[zImage] file[zImage] start = [0x00004000] size[0x32768] datalen=[0x00004E20] nblock[5] "
         "balance[3] fneedupdate[1]"},
        {"a kernel one byte too big is planned with balance -1", true,
         [](mtdfix::Flash &) { PutImage("zImage", std::string(8 * K4 + 1, 'z')); }, 0,
         {{1, 1, kZ, 8 * K4, 8 * K4 + 1, -1}}, nullptr},
        {"images larger than the whole flash", true,
         [](mtdfix::Flash &) {
             // 20 + 13 = 33 blocks, one more than the 32 that the fixture's partitions add up to.
             // The logged total counts just these two images, not the partitions that are kept.
             PutImage("zImage", std::string(20 * K4, 'z'));
             PutImage("rd.bin", std::string(13 * K4, 'r'));
         },
         -1, {}, "): the binary size exceeds flash size limit(total = 33)"},
        {"a fixed partition cannot take a bigger image", true,
         [](mtdfix::Flash &) { PutImage("vendor", std::string(2 * K4 + 1, 'v')); }, -1, {},
         "): fixed partition [vendor] too small for its image (balance -1)"},
        {"a directory without its own entry has no flash size", true,
         [](mtdfix::Flash &f) { f.parts.back().name = "FIS Dir"; }, -1, {}, "): flashsize == 0"},
        {"a partition missing from the directory", true, [](mtdfix::Flash &f) { f.parts[2].name = "ramdisk"; }, -1,
         {}, "): get idx of partition 2 [rd.gz] fail"},
        {"the other unit's layout", false,
         [](mtdfix::Flash &) {
             // 3 of 8 blocks used leaves 5, and 1 of 2 leaves 1. Vendor has no image, so its row
             // comes from the directory: 4097 bytes fill 2 of 2 blocks.
             PutImage("AllLib.tgz", std::string(3 * K4, 'a'));
             PutImage("kestcfg", std::string(K4, 'k'));
         },
         0, {{3, 1, 28 * K4, 8 * K4, 3 * K4, 5}, {5, 1, 38 * K4, 2 * K4, K4, 1}, {4, 0, 36 * K4, 2 * K4, K4 + 1, 0}},
         nullptr},
    };
    for (const PlanCase &c : cases) {
        SCOPED_TRACE(c.what);
        auto f = c.quorin ? mtdfix::Quorin() : mtdfix::NotQuorin();
        // Has to run before Build, or renamed partitions would not reach the directory that is
        // written to the flash.
        c.setup(f);
        f.Build();
        flashtest::UseLayout(c.quorin);
        int count = 0;
        // The device path comes from gUpdt, so the layout must have been chosen first.
        auto fis = flashtest::ReadFis(gUpdt.szDevMtdPartition, &count);
        ASSERT_GT(count, 0);
        EXPECT_EQ(UPDTInitPatchInfo(fis.data(), count), c.result);
        EXPECT_EQ(gUpdt.eraseBlockSize, K4);
        for (const Row &r : c.rows) {
            const UPDTPATCHINFO &p = gUpdt.patchInfo[r.idx];
            EXPECT_EQ(p.fneedupdate, r.fneedupdate) << p.part;
            EXPECT_EQ(p.start, r.start) << p.part;
            EXPECT_EQ(p.size, r.size) << p.part;
            EXPECT_EQ(p.datalen, r.datalen) << p.part;
            EXPECT_EQ(p.balance, r.balance) << p.part;
            EXPECT_EQ(p.delta, 0) << p.part;
        }
        if (c.log) {
            EXPECT_TRUE(harness::SyslogContains(c.log)) << c.log;
        }
        // Planning never touches the flash.
        for (size_t i = 0; i < f.parts.size(); ++i)
            EXPECT_EQ(harness::ReadFile(f.Path(i)), f.Content(i)) << f.parts[i].name;
        // An image left behind would be planned for writing in the next case.
        std::filesystem::remove_all(flashtest::kUpdateDir);
    }
}

// The boot loader is compared with the flash by checksum before it is planned. The image is
// shorter than its partition, so a copy padded with 0xFF to match the flash is what gets summed.
// If no checksum can be had, the boot loader is left alone even though the image differs.
TEST(FlashPlan, BootLoaderIsWrittenOnlyWhenItDiffers)
{
    struct Case {
        const char *what;
        bool differs;  // the image is not what the flash holds
        bool cksumWorks;
        int fneedupdate;
    } cases[] = {
        {"same image, flash padded with 0xFF after it", false, true, 0},
        {"another image", true, true, 1},
        {"no checksum to compare with", true, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto f = mtdfix::Quorin();
        f.Build();
        // Cuts off the padding: datalen is 3 * 4096 - 100 = 12188 bytes of a 16384-byte partition.
        std::string image = f.Content(0).substr(0, f.parts[0].datalen);
        if (c.differs)
            image[100] ^= 1;
        PutImage("RedBoot.msys", image);
        if (c.cksumWorks) {
            flashtest::InstallCksum();
        } else {
            harness::FakeAnswer broken;
            // A failing cksum leaves nothing to compare.
            broken.exit_code = 1;
            harness::InstallFake("/usr/bin/cksum", broken);
        }
        flashtest::UseLayout(true);
        int count = 0;
        auto fis = flashtest::ReadFis("/dev/mtd5", &count);
        // Lines from earlier cases stay in the log, so the check below uses the difference between
        // two counts.
        int skipped = flashtest::LoggedCount("Skipping RedBoot.msys due to the checksum matches");
        ASSERT_EQ(UPDTInitPatchInfo(fis.data(), count), 0);
        const UPDTPATCHINFO &p = gUpdt.patchInfo[0];
        EXPECT_EQ(p.fneedupdate, c.fneedupdate);
        EXPECT_EQ(p.datalen, c.fneedupdate ? uint32_t(image.size()) : f.parts[0].datalen);
        // The skip line is expected whenever the boot loader is kept, including the case where
        // cksum failed.
        EXPECT_EQ(flashtest::LoggedCount("Skipping RedBoot.msys due to the checksum matches") - skipped,
                  c.fneedupdate ? 0 : 1);

        auto calls = harness::FakeCalls("/usr/bin/cksum");
        ASSERT_FALSE(calls.empty());
        // The flash is summed first, and "--" ends the options so that a path cannot be taken for
        // one.
        EXPECT_EQ(calls[0], (std::vector<std::string>{"--", "/dev/mtd0"}));
        if (c.cksumWorks) {
            // The padded copy was checked, then removed.
            ASSERT_EQ(calls.size(), 2u);
            ASSERT_EQ(calls[1].size(), 2u);
            // rfind with position 0 matches only at the start, which makes this a prefix test.
            EXPECT_EQ(calls[1][1].rfind("/tmp/imgbuff.", 0), 0u);
            EXPECT_FALSE(harness::Exists(calls[1][1]));
        }
    }
}

// An image that is not a regular file, or a directory whose partitions share
// flash, stops the planning: nothing is read through a link, nothing waits on
// a FIFO, and no partition is written over another.
TEST(FlashPlan, RefusesImagesThatAreNotFilesAndOverlappingPartitions)
{
    const std::string kernel = std::string(flashtest::kUpdateDir) + "/zImage";
    struct Case {
        const char *what;
        // Runs after Build, unlike the setup in PlanCase, so it can edit the finished directory on
        // the device.
        std::function<void()> setUp;
        const char *log;
    } cases[] = {
        {"kernel links to the shadow file", [&] { symlink("/etc/shadow", kernel.c_str()); },
         "image [/volume1/upd@te/zImage] is not a regular file"},
        {"kernel is a FIFO", [&] { mkfifo(kernel.c_str(), 0600); },
         "image [/volume1/upd@te/zImage] is not a regular file"},
        {"kernel is a folder", [&] { mkdir(kernel.c_str(), 0700); },
         "image [/volume1/upd@te/zImage] is not a regular file"},
        {"ram disk entry reaches one block into the kernel's",
         [] {
             // Entry 2 (rd.gz) starts one erase block early.
             std::string dir = harness::ReadFile("/dev/mtd5");
             // Moves the start from block 12 to block 11, while the kernel covers blocks 4 to 11,
             // so the two share one block.
             mtdfix::PutBe32(dir, 2 * 256 + 16, kRd - K4);
             harness::WriteFile("/dev/mtd5", dir);
         },
         "partitions [zImage] and [rd.gz] overlap in the FIS directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // symlink, mkfifo and mkdir fail if the path exists, so what the last case left must go
        // first. They do not create parent folders either, hence the empty folder made next.
        std::filesystem::remove_all(flashtest::kUpdateDir);
        std::filesystem::create_directories(flashtest::kUpdateDir);
        auto f = mtdfix::Quorin();
        f.Build();
        c.setUp();
        flashtest::UseLayout(true);
        int count = 0;
        auto fis = flashtest::ReadFis("/dev/mtd5", &count);
        // All six entries are still read, so the refusal comes from the planning and not from
        // reading the directory.
        ASSERT_EQ(count, 6);
        EXPECT_EQ(UPDTInitPatchInfo(fis.data(), count), -1);
        EXPECT_TRUE(harness::SyslogContains(c.log)) << c.log;
    }
}

TEST(FlashPlan, CksumKeepsAnyPathOneWord)
{
    flashtest::InstallCksum();
    char crc[UPDT_CKSUM_TEXT_SIZE], len[UPDT_CKSUM_TEXT_SIZE];
    // Each reaches cksum as the one file it names: shell syntax, a newline
    // (which a backslash would swallow as a line continuation), a leading '-'.
    const std::string path = "/tmp/a b'c;$(touch x)";
    for (const std::string &p : {path, std::string("/tmp/h/new\nline"), std::string("-n")}) {
        SCOPED_TRACE(p);
        // "-n" is a relative name: the file is written as /-n, and the chdir to / below lets cksum
        // find it under the bare name.
        harness::WriteFile(p[0] == '/' ? p : "/" + p, "123456789");
        ASSERT_EQ(chdir("/"), 0);
        ASSERT_EQ(UPDTGetCksum(p.c_str(), crc, len), 0);
        EXPECT_STREQ(crc, "3421780262");
        EXPECT_STREQ(len, "9");
        EXPECT_EQ(harness::FakeCalls("/usr/bin/cksum").back(), (std::vector<std::string>{"--", p}));
    }
    // This is the name that would result if the newline were dropped from the path.
    EXPECT_FALSE(harness::Exists("/tmp/h/newline"));
    // Shows that an empty path is refused before cksum is started: the number of recorded calls
    // must not change.
    size_t calls = harness::FakeCalls("/usr/bin/cksum").size();
    EXPECT_EQ(UPDTGetCksum("", crc, len), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(harness::FakeCalls("/usr/bin/cksum").size(), calls);

    harness::FakeAnswer silent;  // prints nothing: nothing to compare
    harness::InstallFake("/usr/bin/cksum", silent);
    EXPECT_EQ(UPDTGetCksum(path.c_str(), crc, len), -1);
    harness::FakeAnswer endless;
    // Both words are longer than the result buffers. The call still succeeds, and the checksum is
    // cut to its first 31 digits.
    endless.out = std::string(200, '7') + " " + std::string(200, '9') + "\n";
    harness::InstallFake("/usr/bin/cksum", endless);
    ASSERT_EQ(UPDTGetCksum(path.c_str(), crc, len), 0);
    EXPECT_EQ(std::string(crc), std::string(31, '7'));
    // More output after the two words than a pipe holds: all of it is read,
    // so cksum ends cleanly.
    harness::FakeAnswer talkative;
    talkative.out = "3421780262 9 " + std::string(256 * 1024, 'n') + "\n";
    harness::InstallFake("/usr/bin/cksum", talkative);
    ASSERT_EQ(UPDTGetCksum(path.c_str(), crc, len), 0);
    EXPECT_STREQ(crc, "3421780262");
    EXPECT_STREQ(len, "9");
}

namespace {

// Erase block size for the resizing cases; their balances count blocks of this size.
constexpr uint32_t K128 = 128 * 1024;

struct AdjustRow {
    const char *part;
    const char *file;
    uint32_t start;
    uint32_t size;
    int32_t balance;
};

// Turns the short table rows into the records the resizing works on. Only a row with a negative
// balance starts with fneedupdate set, so a 1 on another row afterwards was put there by the
// resizing. Fields not named here start as zero.
std::vector<UPDTPATCHINFO> Rows(const std::vector<AdjustRow> &rows)
{
    std::vector<UPDTPATCHINFO> out;
    for (const AdjustRow &r : rows) {
        UPDTPATCHINFO p = {};
        p.part = r.part;
        p.file = r.file;
        p.start = r.start;
        p.size = r.size;
        p.balance = r.balance;
        p.fneedupdate = r.balance < 0;
        out.push_back(p);
    }
    return out;
}

}  // namespace

// The movable partition with the largest balance gives the missing blocks, and whatever lies
// between it and the growing one shifts. In the first case the kernel lacks one block and
// AllLib.tgz has the most to spare, 3. The kernel goes from 8 to 9 blocks, rd.gz moves up one
// block at full size, and AllLib.tgz starts one block later with 7 blocks. Its end does not move,
// so vendor stays where it is. Partitions that move must be rewritten, even without a new image.
TEST(FlashPlan, ResizingTakesBlocksFromTheRoomiestMovablePartition)
{
    // RedBoot 256K, zImage 1M, rd.gz 2M, AllLib.tgz 1M, vendor 256K: back to back.
    const uint32_t z = 2 * K128, rd = z + 8 * K128, lib = rd + 16 * K128, ven = lib + 8 * K128;
    struct Case {
        const char *what;
        std::vector<AdjustRow> rows;
        int result;
        // With the donor in front, things move down instead: the kernel gives 2 blocks (8 to 6),
        // and rd.gz starts 2 blocks earlier and grows from 16 to 18, so its end and AllLib.tgz
        // stay put.
        std::vector<std::pair<uint32_t, uint32_t>> placed;  // start and size of each row after
        std::vector<int32_t> fneedupdate;
    } cases[] = {
        {"kernel grows, partitions up to the donor move up",
         {{"RedBoot", "RedBoot.msys", 0, 2 * K128, 0},
          {"zImage", "zImage", z, 8 * K128, -1},
          {"rd.gz", "rd.bin", rd, 16 * K128, 1},
          {"AllLib.tgz", "AllLib.tgz", lib, 8 * K128, 3},
          {"vendor", "vendor", ven, 2 * K128, 0}},
         0,
         {{0, 2 * K128}, {z, 9 * K128}, {rd + K128, 16 * K128}, {lib + K128, 7 * K128}, {ven, 2 * K128}},
         {0, 1, 1, 1, 0}},
        {"equal balances: the earlier partition gives",
         {{"RedBoot", "RedBoot.msys", 0, 2 * K128, 0},
          {"zImage", "zImage", z, 8 * K128, -1},
          {"rd.gz", "rd.bin", rd, 16 * K128, 3},
          {"AllLib.tgz", "AllLib.tgz", lib, 8 * K128, 3},
          {"vendor", "vendor", ven, 2 * K128, 0}},
         0,
         {{0, 2 * K128}, {z, 9 * K128}, {rd + K128, 15 * K128}, {lib, 8 * K128}, {ven, 2 * K128}},
         {0, 1, 1, 0, 0}},
        {"a donor before the growing partition",
         {{"RedBoot", "RedBoot.msys", 0, 2 * K128, 0},
          {"zImage", "zImage", z, 8 * K128, 2},
          {"rd.gz", "rd.bin", rd, 16 * K128, -2},
          {"AllLib.tgz", "AllLib.tgz", lib, 8 * K128, 0}},
         0,
         {{0, 2 * K128}, {z, 6 * K128}, {rd - 2 * K128, 18 * K128}, {lib, 8 * K128}},
         {0, 1, 1, 0}},
        {"no room anywhere",
         {{"zImage", "zImage", z, 8 * K128, -1}, {"rd.gz", "rd.bin", rd, 16 * K128, 0}}, -1, {}, {}},
        {"the boot loader and fixed partitions never give",
         {{"RedBoot", "RedBoot.msys", 0, 2 * K128, 5},
          {"zImage", "zImage", z, 8 * K128, -1},
          {"vendor", "vendor", ven, 2 * K128, 4}},
         -1, {}, {}},
        {"a fixed partition cannot grow",
         {{"zImage", "zImage", z, 8 * K128, 3}, {"vendor", "vendor", ven, 2 * K128, -1}}, -1, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UPDTContextReset();
        // Set by hand because no planning runs in this test.
        gUpdt.eraseBlockSize = K128;
        auto rows = Rows(c.rows);
        EXPECT_EQ(ErrUPDTAdjustPartitionSize(rows.data(), int(rows.size())), c.result);
        // Failing cases have no expected placement, so the loop must go on before the empty
        // vectors are indexed.
        if (c.result != 0) {
            EXPECT_TRUE(harness::SyslogContains("): negative balance"));
            continue;
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].start, c.placed[i].first) << rows[i].part;
            EXPECT_EQ(rows[i].size, c.placed[i].second) << rows[i].part;
            EXPECT_EQ(rows[i].fneedupdate, c.fneedupdate[i]) << rows[i].part;
            // Covers the donor as well: giving blocks away must not leave it short.
            EXPECT_GE(rows[i].balance, 0) << rows[i].part;
        }
    }
}

TEST(FlashPlan, LookupsIgnoreCase)
{
    flashtest::UseLayout(false);
    EXPECT_STREQ(SzUPDTGetDeviceByName("allLIB.TGZ"), "/dev/mtd3");
    EXPECT_EQ(SzUPDTGetDeviceByName("nand"), nullptr);
    EXPECT_TRUE(harness::SyslogContains("): unknown partition name [nand]"));
    EXPECT_EQ(SzUPDTGetDeviceByName(nullptr), nullptr);

    // Two names differ only in case, so the lookup below shows that the first match wins: index 1,
    // not 2.
    std::string fis = mtdfix::FisEntry("RedBoot", 0, 1, 1) + mtdfix::FisEntry("zImage", 1, 1, 1) +
                      mtdfix::FisEntry("ZIMAGE", 2, 1, 1);
    EXPECT_EQ(GetIdxByName("zimage", fis.data(), 3), 1);
    EXPECT_EQ(GetIdxByName("rd.gz", fis.data(), 3), -1);
    EXPECT_EQ(GetIdxByName(nullptr, fis.data(), 3), -1);

    for (const char *name : {"kestcfg", "VENDOR", "RedBoot Config", "fis directory"})
        EXPECT_EQ(IsFixedPartition(name), 1) << name;
    // "vendor2" shows that the whole name is compared, not a prefix. RedBoot is not fixed by this
    // test, yet the resizing takes no blocks from it either, so that rule is kept apart from
    // IsFixedPartition.
    for (const char *name : {"RedBoot", "zImage", "rd.gz", "AllLib.tgz", "vendor2"})
        EXPECT_EQ(IsFixedPartition(name), 0) << name;
}
