// Where a flash run keeps its baseline and how much room it takes; success
// only over images that read back right; a flash whose directory a killed
// run left inconsistent, without a baseline, refused before writing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "appliance.h"
#include "kest/updt_main.h"

using appliance::Layout;
using appliance::kUpd;
using appliance::RunMain;

namespace {

std::string ProgressText()
{
    std::string text = harness::ReadFile(UPDT_PROGRESS_FILE);
    return text.substr(0, text.find_first_of(": \n", 2));
}

// The KB that the run logged the baseline needs, or -1.
long long LoggedNeedKB()
{
    long long kb = -1;
    for (const std::string &line : harness::SyslogLines()) {
        size_t at = line.find("the saved partitions need ");
        if (at != std::string::npos)
            kb = atoll(line.c_str() + at + strlen("the saved partitions need "));
    }
    return kb;
}

}  // namespace

// /var/lib is not there: the saved folder is made with its parents, root's
// own, and the run succeeds.
TEST(BaselineFolder, MadeWithItsParents)
{
    appliance::MakeUnit({Layout::kOther});
    appliance::MakeUpdate(Layout::kOther, {});
    updtest::Run("rm -rf /var/lib");
    EXPECT_EQ(RunMain({}), 0);
    struct stat st;
    ASSERT_EQ(lstat(UPDT_SAVED_DIR, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0700);
    ASSERT_EQ(lstat("/var/lib", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0);
}

// The file system of the saved folder a few KB short of what the baseline
// needs: refused with the space code in the analysis, a message naming the
// folder, nothing written; with just the room it needs the run succeeds.
TEST(BaselineFolder, TooLittleRoomIsRefusedBeforeWriting)
{
    appliance::MakeUnit({Layout::kOther});
    appliance::UpdateOptions moving;
    moving.kernelTooBig = moving.noRdNoLib = true;
    appliance::MakeUpdate(Layout::kOther, moving);
    const auto before = appliance::Snapshot(Layout::kOther);
    updtest::Run("rm -rf /var/lib && mkdir -p /var/lib");
    harness::MountTmpfs("varlib", "/var/lib", 16);
    ASSERT_EQ(RunMain({}), 16);
    const long long need = LoggedNeedKB();
    ASSERT_GT(need, 16);
    updtest::Run("umount /var/lib");
    for (long long kb : {need - 8, need - 4}) {
        SCOPED_TRACE(std::to_string(kb) + " KB of " + std::to_string(need));
        harness::MountTmpfs("varlib", "/var/lib", unsigned(kb));
        EXPECT_EQ(RunMain({}), 16);
        EXPECT_EQ(ProgressText(), "A:-16");
        EXPECT_NE(harness::ReadFile(UPDT_MESSAGE_FILE).find(UPDT_SAVED_DIR " has at least"), std::string::npos);
        EXPECT_EQ(appliance::Snapshot(Layout::kOther), before);
        EXPECT_FALSE(harness::Exists(UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR));
        updtest::Run("umount /var/lib");
    }
    harness::MountTmpfs("varlib", "/var/lib", unsigned(need));
    EXPECT_EQ(RunMain({}), 0);
    EXPECT_NE(appliance::Snapshot(Layout::kOther), before);
}

// /var/lib with room for one baseline, holding one that cannot be trusted:
// the first run refuses it and sets it aside; the copy set aside blocks no
// later run, and goes once one ends 0.
TEST(BaselineFolder, CopySetAsideNeverBlocksLaterRuns)
{
    appliance::MakeUnit({Layout::kOther});
    appliance::UpdateOptions moving;
    moving.kernelTooBig = moving.noRdNoLib = true;
    appliance::MakeUpdate(Layout::kOther, moving);
    updtest::Run("rm -rf /var/lib && mkdir -p /var/lib");
    harness::MountTmpfs("varlib", "/var/lib", 16);
    ASSERT_EQ(RunMain({}), 16);
    const long long need = LoggedNeedKB();
    ASSERT_GT(need, 64);
    updtest::Run("umount /var/lib");
    harness::MountTmpfs("varlib", "/var/lib", unsigned((need + 3) / 4 * 4 + 8));
    const std::string dir = UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR;
    // The saved folder root's own (its baseline is set aside), or not (the
    // whole folder is).
    for (const char *mode : {"700", "755"}) {
        SCOPED_TRACE(std::string("saved folder ") + mode);
        updtest::Run("rm -rf /var/lib/* && mkdir -p -m 700 " + dir + " && chmod " + mode + " " UPDT_SAVED_DIR
                     " && head -c " + std::to_string((need - 16) * 1024) + " /dev/zero > " + dir +
                     "/RedBoot && printf 'unfinished\\n00 5 RedBoot\\n' > " + dir + ".unfinished && chmod 600 " +
                     dir + "/RedBoot " + dir + ".unfinished");
        EXPECT_EQ(RunMain({}), UPDT_ERR_BACKUP);
        EXPECT_TRUE(harness::Exists(std::string(mode) == "700" ? dir + ".untrusted/RedBoot"
                                                               : UPDT_SAVED_DIR ".untrusted/" UPDT_BACKUP_DIR "/RedBoot"));
        for (int run = 2; run <= 3; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            EXPECT_EQ(RunMain({}), 0);
            for (const std::string &aside : {dir + ".untrusted", dir + ".unfinished.untrusted",
                                             std::string(UPDT_SAVED_DIR ".untrusted")})
                EXPECT_FALSE(harness::Exists(aside)) << aside;
        }
    }
    updtest::Run("umount /var/lib");
}

// The update's list changed after the analysis: the kernel written reads back
// unlike its line, and the run fails and rolls back instead of ending 0.
TEST(FlashReadBack, ImagesUnlikeTheirListLineFailTheRun)
{
    for (Layout l : {Layout::kOther, Layout::kQuorin}) {
        SCOPED_TRACE(appliance::LayoutName(l));
        appliance::MakeUnit({l});
        appliance::MakeUpdate(l, {});
        const auto before = appliance::Snapshot(l);
        appliance::EditListAfterAnalysis("/ zImage /s/^[^ ]*/1/");
        EXPECT_EQ(RunMain({}), 20);
        EXPECT_TRUE(harness::SyslogContains("does not read back as"));
        EXPECT_EQ(appliance::Snapshot(l), before);
    }
}

// A FIS directory that a killed run left inconsistent, and no baseline: the
// run refuses before writing, with the recovery code and its log line.
TEST(FlashRecovery, InconsistentDirectoryWithoutBaselineIsRefused)
{
    struct Case {
        const char *what;
        std::function<void()> damage;
    };
    const Case cases[] = {
        // The kernel's entry grown over the ram disk's first block.
        {"overlapping entries",
         [] {
             std::string fis = harness::ReadFile("/dev/mtd7");
             mtdfix::PutBe32(fis, 256 + 24, mtdfix::GetBe32(fis, 256 + 24) + appliance::kErase);
             harness::WriteFile("/dev/mtd7", fis);
         }},
        // The kernel's device grown, its entry not yet.
        {"device past its entry",
         [] {
             std::string dev = harness::ReadFile("/dev/mtd1");
             harness::WriteFile("/dev/mtd1", dev + std::string(appliance::kErase, '\xFF'));
         }},
        // The ram disk's entry claiming more data than its size.
        {"data past the entry",
         [] {
             std::string fis = harness::ReadFile("/dev/mtd7");
             mtdfix::PutBe32(fis, 2 * 256 + 32, mtdfix::GetBe32(fis, 2 * 256 + 24) + 1);
             harness::WriteFile("/dev/mtd7", fis);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::MakeUnit({Layout::kOther});
        appliance::MakeUpdate(Layout::kOther, {});
        c.damage();
        const auto before = appliance::Snapshot(Layout::kOther);
        const int said = flashtest::LoggedCount("the flash needs recovery");
        EXPECT_EQ(RunMain({}), UPDT_ERR_FLASH_RECOVERY);
        EXPECT_GT(flashtest::LoggedCount("the flash needs recovery"), said);
        // A code of the installer's table, whose key a user interface can
        // look up; the cause is in the update log and the message file.
        EXPECT_EQ(ProgressText(), "P:-18");
        EXPECT_NE(harness::ReadFile(UPDT_MESSAGE_FILE).find("The flash needs recovery"), std::string::npos);
        EXPECT_NE(harness::ReadFile(UPDT_LOG_FILE).find("The flash needs recovery"), std::string::npos);
        EXPECT_EQ(appliance::Snapshot(Layout::kOther), before);
        EXPECT_FALSE(harness::Exists(UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR));
    }
    ASSERT_LT(UPDT_ERR_FLASH_RECOVERY, UPDT_MSG_KEY_COUNT);
    EXPECT_EQ(UPDT_MSG_KEY_COUNT, 27);
    EXPECT_STREQ(gUpdateMsgKeys[UPDT_ERR_FLASH_RECOVERY], "error_update_unknown");
}

// What a refusal with the recovery code tells: a device resized by a cut run
// before its entry was marked asks for a restart (after which the install
// goes through); marks that an unfinished network install's saved partitions
// can repair name where they are and the install that reads them.
TEST(FlashRecovery, RefusalNamesTheWayOut)
{
    appliance::MakeUnit({Layout::kOther});
    appliance::MakeUpdate(Layout::kOther, {});
    harness::WriteFile("/dev/mtd1", harness::ReadFile("/dev/mtd1") + std::string(appliance::kErase, '\xFF'));
    EXPECT_EQ(RunMain({}), UPDT_ERR_FLASH_RECOVERY);
    EXPECT_NE(harness::ReadFile(UPDT_MESSAGE_FILE).find("Restart the unit, then update again."), std::string::npos);
    mtdfix::Relayout(appliance::UnitFlash(Layout::kOther));
    EXPECT_EQ(RunMain({}), 0);

    appliance::MakeUnit({Layout::kOther});
    appliance::UpdateOptions noRd;
    noRd.noRdNoLib = true;
    appliance::MakeUpdate(Layout::kOther, noRd);
    std::string fis = harness::ReadFile("/dev/mtd7");
    mtdfix::PutBe32(fis, 2 * 256 + 32, 0xFFFFFFFFu);  // the ram disk's entry marked
    harness::WriteFile("/dev/mtd7", fis);
    harness::WriteFile("/volume1/" UPDT_VOLUME_SAVED_DIR "/" UPDT_BACKUP_DIR ".unfinished", "unfinished\n");
    const auto before = appliance::Snapshot(Layout::kOther);
    EXPECT_EQ(RunMain({}), UPDT_ERR_FLASH_RECOVERY);
    EXPECT_NE(harness::ReadFile(UPDT_MESSAGE_FILE)
                  .find("unfinished network install in /volume1/" UPDT_VOLUME_SAVED_DIR
                        " can repair it: run the network install of the update again."),
              std::string::npos);
    EXPECT_EQ(appliance::Snapshot(Layout::kOther), before);
}

// The boot loader the update carries is what the flash holds already (its
// entry giving the whole partition as its length): it is kept, and it counts
// as reading back right.
TEST(FlashReadBack, KeptBootLoaderReadsBackRight)
{
    appliance::MakeUnit({Layout::kOther});
    appliance::MakeUpdate(Layout::kOther, {});
    const mtdfix::Flash f = appliance::UnitFlash(Layout::kOther);
    harness::WriteFile(kUpd + "/RedBoot.msys", harness::ReadFile("/dev/mtd0").substr(0, f.parts[0].datalen));
    harness::WriteFile(kUpd + "/" CKSUM_LIST_NAME,
                       harness::ReadFile(kUpd + "/" CKSUM_LIST_NAME) + cksumtest::ListLine(kUpd, "RedBoot.msys"));
    std::string fis = harness::ReadFile("/dev/mtd7");
    mtdfix::PutBe32(fis, 32, f.Size(0));
    harness::WriteFile("/dev/mtd7", fis);
    const std::string boot = harness::ReadFile("/dev/mtd0");
    EXPECT_EQ(RunMain({}), 0);
    EXPECT_TRUE(harness::SyslogContains("Skipping RedBoot.msys due to the checksum matches"));
    EXPECT_EQ(harness::ReadFile("/dev/mtd0"), boot);
}

// /tmp filled by a user to 16 KB free: the read-back needs no room there.
// The install ends 0 over the images it wrote, and leaves nothing in /tmp.
TEST(FlashReadBack, TmpFilledByAUserFailsNoInstall)
{
    appliance::MakeUnit({Layout::kOther});
    appliance::MakeUpdate(Layout::kOther, {});
    const auto before = appliance::Snapshot(Layout::kOther);
    updtest::Run("tar -C /tmp -cf /var/tmp-kept.tar .");
    harness::MountTmpfs("tmpfull", "/tmp", 32 * 1024);
    updtest::Run("chmod 1777 /tmp && tar -C /tmp -xpf /var/tmp-kept.tar && rm /var/tmp-kept.tar");
    updtest::Run("setpriv --reuid=1000 --regid=1000 --clear-groups sh -c "
                 "'cat /dev/zero > /tmp/fill 2>/dev/null; truncate -s -16K /tmp/fill'");
    struct statvfs vfs;
    ASSERT_EQ(statvfs("/tmp", &vfs), 0);
    ASSERT_LE(uint64_t(vfs.f_bavail) * vfs.f_frsize, 20u * 1024);

    {
#if defined(__SANITIZE_ADDRESS__)
        // The account databases rebuilt in the full /tmp cannot be closed:
        // Berkeley DB 1.85 gives up on a close whose last write fails and
        // keeps the handle's memory, which no caller can free.
        __lsan::ScopedDisabler keep;
#endif
        EXPECT_EQ(RunMain({}), 0);
    }
    EXPECT_NE(appliance::Snapshot(Layout::kOther), before);
    const std::string zImage = harness::ReadFile(kUpd + "/zImage");
    EXPECT_TRUE(harness::ReadFile("/dev/mtd1").substr(0, zImage.size()) == zImage);
    for (const auto &e : std::filesystem::directory_iterator("/tmp"))
        EXPECT_NE(0u, e.path().filename().string().rfind("kest-", 0)) << e.path();
    updtest::Run("umount -l /tmp");
}
