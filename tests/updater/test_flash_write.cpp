/*
 * Drives the flash phase of the updater (plan, backup, patch, rollback) against simulated MTD
 * devices and compares whole snapshots of them, so that an unexpected change on any device fails
 * the test. The scenario tests build a unit, take the old snapshot or compute the wanted one, then
 * run with a list of faults kept in a file that the simulation counts down. A run must leave the
 * new flash or the old one, except where a backup is removed on purpose. Faults are set after the
 * build, which clears them. The last tests check the progress values and call the copy and verify
 * functions directly.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "flash_helpers.h"
#include "kest/updt.h"

using flashtest::kUpdateDir;
using flashtest::PutImage;

namespace {

constexpr uint32_t K4 = 4096;

// Replaces the whole fault list and drops the call log, so fault counts and CountCalls both start
// here: "erase 2" is the second erase after this call, not the second of the test.
void SetFaults(const std::string &lines)
{
    harness::WriteFile(KPLAT_DIR "/mtd_faults", lines);
    unlink(KPLAT_DIR "/mtd.calls");
}

std::string Backup(const std::string &name)
{
    return UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR "/mtd_" + name;
}

// A Quorin unit (4 KiB blocks) whose kernel grows by one block, taken from the
// ram disk after it, with a new vendor image too. The boot loader image is not
// in the update, so the boot loader is kept.
struct Scenario {
    mtdfix::Flash flash = mtdfix::Quorin();
    // 32769 bytes: the one byte past eight blocks makes the kernel need a ninth, which the ram
    // disk has to give up.
    std::string zimage = mtdfix::Pattern(8 * K4 + 1, 101);
    std::string rd = mtdfix::Pattern(5 * K4 - 3, 102);
    std::string vendor = mtdfix::Pattern(2 * K4, 103);

    // Can be repeated between runs. The update folder is removed first so that an image added by
    // an earlier run cannot become part of this update.
    void Build() const
    {
        std::filesystem::remove_all(kUpdateDir);
        flash.Build();
        PutImage("zImage", zimage);
        PutImage("rd.bin", rd);
        PutImage("vendor", vendor);
        flashtest::UseLayout(true);
        SetFaults("");  // no failure, but every call logged
    }
    // Fills up with 0xFF, as erased flash reads. The image must not be longer than size, or the
    // unsigned subtraction wraps around.
    static std::string Padded(const std::string &image, uint32_t size)
    {
        return image + std::string(size - image.size(), '\xFF');
    }
    // The flash after a successful run.
    std::map<std::string, std::string> Updated() const
    {
        // Starts from the live devices, so this must be called after Build and before the run.
        // Whatever is not replaced below, such as the boot loader, is thereby expected to stay as
        // it is.
        auto snap = mtdfix::Snapshot();
        const uint32_t z = flash.Start(1), r = flash.Start(2) + K4, v = flash.Start(3);
        snap["/dev/mtd1"] = Padded(zimage, 9 * K4);
        snap["/dev/mtd2"] = Padded(rd, 15 * K4);
        // The move shows in two places that must agree: the start of the device here and the base
        // in the FIS entry below, both one block later than before.
        snap["/dev/mtd2 start"] = "start=0x0000d000";
        snap["/dev/mtd3"] = vendor;
        std::string dir = flash.Content(5);
        // Directory entries are 256 bytes each, with big-endian base, size and data length at
        // offsets 16, 24 and 32. The size of entry 2 is therefore at 2 * 256 + 24 = 536. The
        // length is that of the image, not of its blocks: 32769 for the kernel in a partition of
        // 36864.
        auto put = [&](int idx, uint32_t base, uint32_t size, uint32_t len) {
            mtdfix::PutBe32(dir, size_t(idx) * 256 + 16, base);
            mtdfix::PutBe32(dir, size_t(idx) * 256 + 24, size);
            mtdfix::PutBe32(dir, size_t(idx) * 256 + 32, len);
        };
        put(1, z, 9 * K4, uint32_t(zimage.size()));
        put(2, r, 15 * K4, uint32_t(rd.size()));
        put(3, v, 2 * K4, uint32_t(vendor.size()));
        snap["/dev/mtd5"] = dir;
        return snap;
    }
};

}  // namespace

TEST(FlashWrite, BacksUpWritesAndRecordsTheNewPlaces)
{
    Scenario s;
    s.Build();
    const auto before = mtdfix::Snapshot();
    const auto expected = s.Updated();
    ASSERT_EQ(flashtest::RunFlash(), 0);
    EXPECT_EQ(mtdfix::Snapshot(), expected);

    // Every partition was saved whole, before anything changed.
    for (size_t i = 0; i < s.flash.parts.size(); ++i)
        EXPECT_EQ(harness::ReadFile(Backup(s.flash.parts[i].name)), s.flash.Content(i)) << s.flash.parts[i].name;
    EXPECT_EQ(flashtest::Progress(), "P:100:      ");

    EXPECT_TRUE(flashtest::Logged("UPDTDoPatch(", "): NEED RESIZE THE PARTITION"));
    EXPECT_TRUE(harness::SyslogContains("UPDTDoPatch: skip updating [RedBoot]"));
    EXPECT_TRUE(harness::SyslogContains("UPDTDoPatch: Finish updating [rd.gz]"));
    EXPECT_TRUE(flashtest::Logged("updt_do_patch:", "(UPDTDoPatch) Try to Verify MTD Partition(/dev/mtd3), [0/3]..."));
    // The boot loader is only read; written partitions stay unlocked.
    for (const std::string &call : flashtest::MtdCalls()) {
        // Any call on the boot loader's device other than open and read, even an unlock, fails the
        // test.
        if (call.find("/dev/mtd0") != std::string::npos) {
            EXPECT_TRUE(call == "open /dev/mtd0" || call == "read /dev/mtd0") << call;
        }
    }
    EXPECT_NE(harness::ReadFile("/dev/mtd0.mtdsim").find("locked=1"), std::string::npos);
    EXPECT_NE(harness::ReadFile("/dev/mtd1.mtdsim").find("locked=0"), std::string::npos);
    (void)before;
}

TEST(FlashWrite, RetriesAPartitionUpToThreeTimes)
{
    struct Case {
        const char *what;
        const char *faults;  // set after the backup
        const char *log;
        // Counts the logged erase attempts. An unlock that fails ends its attempt before the
        // erase, so two such failures leave one erase, logged as [2/3]. The other faults strike at
        // the erase or after it, so there are two, the second logged as [1/3].
        int erases;          // of the partition that failed
    } cases[] = {
        {"erase fails once", "erase 1\n", "Could not erase MTD device: /dev/mtd1, errno = 5", 2},
        {"unlock fails twice", "unlock 1\nunlock 2\n", "UPDTDoPatch: unlock [/dev/mtd1] fail", 1},
        {"verification differs at the third chunk", "read 3 corrupt\n",
         "(UPDTVerifyFile) compare file [/volume1/upd@te/zImage] vs [/dev/mtd1] error at offset 0x16384", 2},
        {"a write that reads back wrong", "write 2 corrupt\n",
         "(UPDTVerifyFile) compare file [/volume1/upd@te/zImage] vs [/dev/mtd1] error at offset 0x16384", 2},
        {"a write error", "write 1 28\n", "(UPDTCopyFile) write file [/dev/mtd1] error: (28) No space left on device.",
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scenario s;
        s.Build();
        const auto expected = s.Updated();
        // The log keeps the lines of earlier cases, so only the difference across this run counts.
        int tries = flashtest::LoggedCount("Try to Erase MTD Partition(/dev/mtd1)");
        // The callback sets the faults once the backup is done. Otherwise the backup's own reads
        // would use up a count such as "read 3".
        EXPECT_EQ(flashtest::RunFlash([&] { SetFaults(c.faults); }), 0);
        EXPECT_EQ(mtdfix::Snapshot(), expected);
        EXPECT_TRUE(harness::SyslogContains(c.log)) << c.log;
        EXPECT_EQ(flashtest::LoggedCount("Try to Erase MTD Partition(/dev/mtd1)") - tries, c.erases);
        EXPECT_TRUE(harness::SyslogContains("(UPDTDoPatch) Try to Erase MTD Partition(/dev/mtd1), [" +
                                            std::to_string(c.erases == 1 ? 2 : 1) + "/3]..."));
    }
}

TEST(FlashWrite, ThreeFailedAttemptsRollBackEveryByte)
{
    // Faults are numbered across partitions. The kernel and the ram disk take erases 1 and 2, so
    // erases 3 to 5 are the three attempts at the vendor partition.
    struct Case {
        const char *what;
        const char *faults;
        const char *failed;  // device of the partition that failed
    } cases[] = {
        // The kernel had grown over the ram disk's first block and erased it.
        {"the first partition, after its erase", "write 1\nwrite 2\nwrite 3\n", "/dev/mtd1"},
        {"the last partition, after two were written", "erase 3\nerase 4\nerase 5\n", "/dev/mtd3"},
        {"the rewrite of a FIS entry", "fisentry 2\n", nullptr},
        {"moving the ram disk", "partsize 2\n", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scenario s;
        s.Build();
        const auto before = mtdfix::Snapshot();
        EXPECT_EQ(flashtest::RunFlash([&] { SetFaults(c.faults); }), 20);
        EXPECT_EQ(mtdfix::Snapshot(), before);
        // A null device marks the cases where no such line about three failed attempts is looked
        // for.
        if (c.failed) {
            EXPECT_TRUE(harness::SyslogContains(std::string("(UPDTDoPatch) Try to Update [") + c.failed +
                                                "] 3 counts failed ..."));
        }
        // Neither the boot loader nor the partitions after the written ones
        // were erased again.
        for (const char *untouched : {"/dev/mtd0", "/dev/mtd4", "/dev/mtd5"})
            EXPECT_EQ(flashtest::CountCalls(std::string("erase ") + untouched), 0) << untouched;
        EXPECT_TRUE(harness::SyslogContains("UPDTRollBack: skip recoverying [RedBoot]"));
    }
}

TEST(FlashWrite, EveryFailurePointEndsInTheOldOrTheNewFlash)
{
    Scenario s;
    s.Build();
    const auto before = mtdfix::Snapshot();
    const auto after = s.Updated();
    // A countdown too long to run out: the run succeeds and what is left tells how many device
    // calls it made. If "any 999700" remains, there were 300.
    SetFaults("any 1000000\n");
    ASSERT_EQ(flashtest::RunFlash(), 0);
    int calls = 1000000 - std::stoi(harness::ReadFile(KPLAT_DIR "/mtd_faults").substr(4));
    // Keeps the loop below from passing with hardly any failure points.
    ASSERT_GT(calls, 50);

    int rolledBack = 0, absorbed = 0;
    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE("failure at call " + std::to_string(k));
        s.Build();
        SetFaults("any " + std::to_string(k) + "\n");
        int ret = flashtest::RunFlash();
        // An emptied fault file proves that the failure was used up. Without this check a run that
        // never reached call k would pass as absorbed.
        ASSERT_EQ(harness::ReadFile(KPLAT_DIR "/mtd_faults"), "") << "the failure did not happen";
        if (ret == 0) {
            ++absorbed;
            ASSERT_EQ(mtdfix::Snapshot(), after);
        } else {
            rolledBack += ret == 20;
            // Only 20 follows a failed patch. With the other codes the run gives up earlier, and
            // the old flash must be intact there too.
            ASSERT_TRUE(ret == 18 || ret == 19 || ret == 15 || ret == 20) << ret;
            ASSERT_EQ(mtdfix::Snapshot(), before);
        }
    }
    EXPECT_GT(rolledBack, 10);
    EXPECT_GT(absorbed, 10);
}

// An empty image is a failed image: its partition is never left erased with
// a data length of 0, all three attempts fail and the rollback puts every byte
// back.
TEST(FlashWrite, EmptyImageFailsAndRollsBack)
{
    for (const char *image : {"zImage", "RedBoot.msys"}) {
        SCOPED_TRACE(image);
        Scenario s;
        s.Build();
        flashtest::InstallCksum();
        // Has to come after Build, which empties the update folder. RedBoot.msys is an extra image
        // here, so this case covers the boot loader as well.
        PutImage(image, "");
        const auto before = mtdfix::Snapshot();
        EXPECT_EQ(flashtest::RunFlash(), 20);
        EXPECT_EQ(mtdfix::Snapshot(), before);
        EXPECT_TRUE(flashtest::Logged("UPDTCopyFile(", "): parameter error "));
    }
}

TEST(FlashWrite, RollbackRetriesAndGoesOnAfterAFailure)
{
    // Count the calls up to the rollback, then fail each rollback call in turn.
    const char *forced = "erase 3\nerase 4\nerase 5\n";
    Scenario s;
    s.Build();
    const auto before = mtdfix::Snapshot();
    int count = 0;
    auto fis = flashtest::ReadFis("/dev/mtd5", &count);
    // The phases are called one by one, because the countdown has to be read between the patch and
    // the rollback.
    ASSERT_EQ(UPDTInitPatchInfo(fis.data(), count), 0);
    ASSERT_EQ(UPDTBackupOldPartition(fis.data(), count), 0);
    SetFaults(std::string(forced) + "any 1000000\n");
    ASSERT_EQ(UPDTDoPatch(fis.data(), count), -1);
    std::string left = harness::ReadFile(KPLAT_DIR "/mtd_faults");
    // The text is searched for "any " because the forced erase lines may stand before it.
    int patchCalls = 1000000 - std::stoi(left.substr(left.find("any ") + 4));
    ASSERT_EQ(UPDTRollBack(fis.data(), count), 0);
    left = harness::ReadFile(KPLAT_DIR "/mtd_faults");
    // The countdown runs on through the rollback, so calls patchCalls + 1 to allCalls are exactly
    // those of the rollback.
    int allCalls = 1000000 - std::stoi(left.substr(left.find("any ") + 4));
    ASSERT_GT(allCalls - patchCalls, 20);

    for (int k = patchCalls + 1; k <= allCalls; ++k) {
        SCOPED_TRACE("failure at call " + std::to_string(k));
        s.Build();
        ASSERT_EQ(flashtest::RunFlash([&] { SetFaults(std::string(forced) + "any " + std::to_string(k) + "\n"); }),
                  20);
        // The code is 20 whether or not the rollback worked, so only the snapshot shows that the
        // failed call was retried.
        ASSERT_EQ(mtdfix::Snapshot(), before);
    }

    // A partition that cannot be restored does not keep the others from it.
    s.Build();
    EXPECT_EQ(flashtest::RunFlash([&] {
                  SetFaults(forced);
                  // Removed after the backup was made, so the run gets as far as the rollback and
                  // finds just this one copy gone.
                  unlink(Backup("rd.gz").c_str());
              }),
              20);
    auto after = mtdfix::Snapshot();
    EXPECT_EQ(after["/dev/mtd1"], before.at("/dev/mtd1"));
    EXPECT_EQ(after["/dev/mtd3"], before.at("/dev/mtd3"));
    // The ram disk must really differ here, or the case would not show that the rollback went on
    // past a failure.
    EXPECT_NE(after["/dev/mtd2"], before.at("/dev/mtd2"));
    EXPECT_TRUE(flashtest::Logged("UPDTRollBack(", "): no usable backup " UPDT_SAVED_DIR "/b@ckup/mtd_rd.gz of [rd.gz]"));
}

TEST(FlashWrite, ProgressFollowsTheBytesWritten)
{
    // 128 KiB blocks; images of 1, 2 and 1 MiB: 8 MiB to write and read back.
    constexpr uint32_t K128 = 128 * 1024, M = 1024 * 1024;
    // The images fit the partitions as they are: 1 MiB in 2, 2 MiB in 3 and 1 MiB in 1.
    mtdfix::Flash f;
    f.erase = K128;
    f.parts = {{"RedBoot", "mtd0", 2, K128},      {"zImage", "mtd1", 16, M},   {"rd.gz", "mtd2", 24, M},
               {"vendor", "mtd3", 8, K128},       {"RedBoot Config", "mtd4", 1, 4096},
               {"FIS Directory", "mtd5", 1, 1536}};
    struct Case {
        const char *faults;
        int result;
        // The values fit 60 + 40 * done / total. One of 8 MiB written gives 65, the first image
        // also read back gives 70, and the second written and read back (6 of 8) gives 90.
        // Repeated attempts do not add up, so three failed read-backs still show 65.
        const char *progress;
    } cases[] = {
        {"", 0, "P:100:      "},
        {"partsize 2\n", -1, "P:70:      "},  // before the second image
        {"partsize 3\n", -1, "P:90:      "},  // before the third
        // The first image written (1 of 8 MiB), its read-back failing each time.
        {"read 1\nread 2\nread 3\n", -1, "P:65:      "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.faults);
        std::filesystem::remove_all(kUpdateDir);
        f.Build();
        PutImage("zImage", std::string(M, 'z'));
        PutImage("rd.bin", std::string(2 * M, 'r'));
        PutImage("vendor", std::string(M, 'v'));
        flashtest::UseLayout(true);
        int count = 0;
        auto fis = flashtest::ReadFis("/dev/mtd5", &count);
        ASSERT_EQ(UPDTInitPatchInfo(fis.data(), count), 0);
        // Set after the directory was read and the plan made, so the counts begin with
        // UPDTDoPatch.
        SetFaults(c.faults);
        unlink("/tmp/update.progress");
        EXPECT_EQ(UPDTDoPatch(fis.data(), count), c.result);
        EXPECT_EQ(flashtest::Progress(), c.progress);
        EXPECT_EQ(gUpdt.llProgressTotal, 8 * M);
    }
}

TEST(FlashWrite, CopyAndVerifyChecksTheImage)
{
    UPDTContextReset();  // no plan: the progress has nothing to divide by
    auto f = mtdfix::Quorin();
    // The erase and copy below are called directly, with no unlock step before them.
    f.locked = false;
    f.Build();
    harness::WriteFile("/tmp/img", std::string(20000, 'i'));
    EXPECT_EQ(KESTMTDErasePartition("/dev/mtd1"), 0);
    // The last argument is the chunk size: 20000 bytes go out as 16384 and then 3616.
    EXPECT_EQ(UPDTCopyFile("/tmp/img", "/dev/mtd1", 20000, 16384), 0);
    EXPECT_EQ(flashtest::Progress(), "P:60:      ");
    EXPECT_EQ(UPDTVerifyFile("/tmp/img", "/dev/mtd1", 20000, 8192), 0);
    // Looks one byte past the image: it must still be erased, so the short last chunk was not
    // written out at full size.
    EXPECT_EQ(harness::ReadFile("/dev/mtd1").substr(0, 20001), std::string(20000, 'i') + '\xFF');

    // An image shorter than the length its entry will claim is no good image.
    EXPECT_EQ(UPDTCopyFile("/tmp/img", "/dev/mtd1", 20001, 16384), -1);
    EXPECT_TRUE(harness::SyslogContains(
        "(UPDTCopyFile) read file [/tmp/img] only 20000 bytes, 20001 bytes needed"));
    EXPECT_EQ(UPDTVerifyFile("/tmp/img", "/dev/mtd1", 20001, 8192), -1);
    // A longer one is logged and accepted.
    EXPECT_EQ(UPDTVerifyFile("/tmp/img", "/dev/mtd1", 19999, 8192), 0);

    // Never through a link.
    ASSERT_EQ(symlink("/tmp/img", "/tmp/link"), 0);
    EXPECT_EQ(UPDTCopyFile("/tmp/link", "/dev/mtd1", 20000, 16384), -1);
    EXPECT_EQ(UPDTVerifyFile("/tmp/link", "/dev/mtd1", 20000, 8192), -1);

    EXPECT_EQ(UPDTCopyFile("/tmp/none", "/dev/mtd1", 1, 16384), -1);
    EXPECT_TRUE(harness::SyslogContains("(UPDTCopyFile) open [/tmp/none] error: (2) No such file or directory."));
    EXPECT_EQ(UPDTVerifyFile("/tmp/img", "/dev/none", 1, 8192), -1);
    EXPECT_EQ(UPDTCopyFile(nullptr, "/dev/mtd1", 1, 1), -1);
    // A zero length and a zero chunk size are refused just like a null path.
    EXPECT_EQ(UPDTCopyFile("/tmp/img", "/dev/mtd1", 0, 1), -1);
    EXPECT_EQ(UPDTCopyFile("/tmp/img", "/dev/mtd1", 1, 0), -1);
    EXPECT_TRUE(flashtest::Logged("UPDTCopyFile(", "): parameter error "));
    EXPECT_EQ(UPDTVerifyFile("/tmp/img", "/dev/mtd1", 0, 1), -1);

    // A device that ends before the image does.
    harness::WriteFile("/tmp/big", std::string(f.Size(4) + 1, 'b'));
    EXPECT_EQ(UPDTVerifyFile("/tmp/big", "/dev/mtd4", f.Size(4) + 1, 8192), -1);
    EXPECT_TRUE(harness::SyslogContains("(UPDTVerifyFile) read file [/dev/mtd4] error:"));

    // Without a plan or a FIS buffer nothing is written or restored.
    EXPECT_EQ(UPDTDoPatch(nullptr, 1), -1);
    EXPECT_EQ(UPDTRollBack(nullptr, 0), -1);
    EXPECT_EQ(UPDTBackupOldPartition(nullptr, 3), -1);
    EXPECT_TRUE(flashtest::Logged("UPDTBackupOldPartition(", "): parameter error "));
}
