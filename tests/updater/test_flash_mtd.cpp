/*
 * Runs the KESTMTD calls against simulated flash and checks return values, device contents and log
 * lines. Tests build a whole flash with mtdfix::Quorin, or write a device file and its .mtdsim
 * companion by hand, then make requests and read the device files back. Requests within a test
 * build on each other: the partition is unlocked before it is erased, and resized before its
 * directory entry is changed. Failures are provoked through a fault file that the simulation
 * reads.
 */
#include <functional>
#include <gtest/gtest.h>

#include "flash_helpers.h"

TEST(FlashMtd, ReadsTheFisDirectory)
{
    auto f = mtdfix::Quorin();
    f.Build();
    int size = -1;
    // A null buffer with length 0 asks only for the entry count and byte size; the second call
    // then fills a buffer of that size, here 6 * 256 = 1536 bytes.
    EXPECT_EQ(KESTMTDGetPartitionInfo("/dev/mtd5", nullptr, 0, &size), 6);
    EXPECT_EQ(size, 6 * 256);
    std::string buf(size_t(size), '\0');
    EXPECT_EQ(KESTMTDGetPartitionInfo("/dev/mtd5", buf.data(), size, &size), 6);
    EXPECT_EQ(buf, f.Directory().substr(0, 6 * 256));

    UPDTFISENTRY e;
    // Entries are 256 bytes each, so offset 256 is entry 1, the kernel.
    UPDTFisDecode(buf.data() + 256, &e);
    EXPECT_STREQ(e.name, "zImage");
    EXPECT_EQ(e.flash_base, f.Start(1));
    EXPECT_EQ(e.size, f.Size(1));
    EXPECT_EQ(e.data_length, f.parts[1].datalen);
    EXPECT_EQ(e.file_cksum, 0xCAFEF00Du);
}

TEST(FlashMtd, FisDirectoryEdgeCases)
{
    // Two entries take 512 bytes with no 0xFF entry after them. Used alone, reading runs off the
    // end of the device, which is a short read and not a system error, hence errno 0 in the log.
    std::string two = mtdfix::FisEntry("RedBoot", 0, 4096, 10) + mtdfix::FisEntry("zImage", 4096, 4096, 20);
    struct Case {
        const char *what;
        std::string device;
        int cbBuf;
        int result;
        // A failed call is expected to leave the -1 that size starts with.
        int size;
        const char *log;
    } cases[] = {
        {"empty directory", std::string(4096, '\xFF'), 0, 0, 0, nullptr},
        {"no end entry", two, 0, -1, -1, "): failed to read from /dev/mtd5(errno = 0)"},
        {"buffer one byte short", two + std::string(256, '\xFF'), 511, -1, -1, "): not enough memory"},
        {"exact buffer", two + std::string(256, '\xFF'), 512, 2, 512, nullptr},
    };
    for (const Case &c : cases) {
        harness::WriteFile("/dev/mtd5", c.device);
        harness::WriteFile("/dev/mtd5.mtdsim", "start=0\nerasesize=4096\nlocked=1\n");
        std::string buf(size_t(c.cbBuf), '\0');
        int size = -1;
        EXPECT_EQ(KESTMTDGetPartitionInfo("/dev/mtd5", c.cbBuf ? buf.data() : nullptr, c.cbBuf, &size), c.result)
            << c.what;
        EXPECT_EQ(size, c.size) << c.what;
        if (c.log) {
            EXPECT_TRUE(flashtest::Logged("KESTMTDGetPartitionInfo(", c.log)) << c.what;
        }
    }

    char buf[256];
    int size = 0;
    // The buffer and its length must be given together or not at all, and the path and size
    // pointer are required. The missing device fails later, at open, with errno 2.
    EXPECT_EQ(KESTMTDGetPartitionInfo(nullptr, nullptr, 0, &size), -1);
    EXPECT_EQ(KESTMTDGetPartitionInfo("/dev/mtd5", nullptr, 0, nullptr), -1);
    EXPECT_EQ(KESTMTDGetPartitionInfo("/dev/mtd5", buf, 0, &size), -1);
    EXPECT_EQ(KESTMTDGetPartitionInfo("/dev/mtd5", nullptr, 256, &size), -1);
    EXPECT_EQ(KESTMTDGetPartitionInfo("/dev/none", nullptr, 0, &size), -1);
    EXPECT_TRUE(flashtest::Logged("KESTMTDGetPartitionInfo(", "): parameter error"));
    EXPECT_TRUE(flashtest::Logged("KESTMTDGetPartitionInfo(", "): fail to open mtd device, errno = 2"));
}

TEST(FlashMtd, WholePartitionRequests)
{
    auto f = mtdfix::Quorin();
    f.Build();
    struct mtd_info_user info;
    // One byte less than struct mtd_info_user, so the call must refuse it.
    unsigned char small[31];
    EXPECT_EQ(KESTMTDGetDeviceInfo("/dev/mtd2", small, sizeof small), -1);
    ASSERT_EQ(KESTMTDGetDeviceInfo("/dev/mtd2", &info, sizeof info), 0);
    EXPECT_EQ(info.size, f.Size(2));
    EXPECT_EQ(info.erasesize, 4096u);

    EXPECT_EQ(KESTMTDErasePartition("/dev/mtd2"), -1);  // still locked
    ASSERT_EQ(KESTMTDUnlockPartition("/dev/mtd2"), 0);
    ASSERT_EQ(KESTMTDErasePartition("/dev/mtd2"), 0);
    // Erased flash reads as 0xFF. The neighbouring partition is compared too, to show that the
    // erase stayed within its own range.
    EXPECT_EQ(harness::ReadFile("/dev/mtd2"), std::string(f.Size(2), '\xFF'));
    EXPECT_EQ(harness::ReadFile("/dev/mtd1"), f.Content(1));
    ASSERT_EQ(KESTMTDLockPartition("/dev/mtd2"), 0);
    EXPECT_NE(harness::ReadFile("/dev/mtd2.mtdsim").find("locked=1"), std::string::npos);

    // Start goes up one block and size down one, so the end stays put: 12 + 16 blocks becomes 13 +
    // 15, both ending at block 28.
    ASSERT_EQ(KESTMTDModifyPartitionSize("/dev/mtd2", f.Start(2) + 4096, f.Size(2) - 4096), 0);
    EXPECT_EQ(harness::ReadFile("/dev/mtd2").size(), f.Size(2) - 4096);

    KESTMTDFISINFO entry = {"rd.gz", f.Start(2) + 4096, f.Size(2) - 4096, 1234};
    ASSERT_EQ(KESTMTDModifyFISEntry("/dev/mtd5", &entry), 0);
    std::string dir = harness::ReadFile("/dev/mtd5");
    // Entry 2 begins at byte 512; its start, size and data length are big-endian words at offsets
    // 16, 24 and 32.
    EXPECT_EQ(mtdfix::GetBe32(dir, 2 * 256 + 16), f.Start(2) + 4096);
    EXPECT_EQ(mtdfix::GetBe32(dir, 2 * 256 + 24), f.Size(2) - 4096);
    EXPECT_EQ(mtdfix::GetBe32(dir, 2 * 256 + 32), 1234u);

    EXPECT_EQ(KESTMTDModifyFISEntry("/dev/mtd5", nullptr), -1);
    EXPECT_EQ(KESTMTDModifyFISEntry(nullptr, &entry), -1);
    EXPECT_EQ(KESTMTDErasePartition(nullptr), -1);
}

TEST(FlashMtd, FailedRequestsAreLogged)
{
    struct Case {
        const char *fault;
        // Runs after the fault is in place and must return -1.
        std::function<int()> call;
        const char *log;
    } cases[] = {
        {"info 1", [] { return KESTMTDErasePartition("/dev/mtd1"); },
         "): Could not get MTD device info for /dev/mtd1, errno = 5"},
        {"erase 1", [] { return KESTMTDErasePartition("/dev/mtd1"); }, "Could not erase MTD device: /dev/mtd1, errno = 5"},
        {"unlock 1", [] { return KESTMTDUnlockPartition("/dev/mtd1"); },
         "Could not lock/unlock MTD device: /dev/mtd1, errno = 5"},
        {"lock 1 30", [] { return KESTMTDLockPartition("/dev/mtd1"); },
         "Could not lock/unlock MTD device: /dev/mtd1, errno = 30"},
        {"open 1 16", [] { return KESTMTDILock("/dev/mtd1", 1); }, "): fail to open mtd device /dev/mtd1, errno = 16"},
        {"partsize 1", [] { return KESTMTDModifyPartitionSize("/dev/mtd1", 0, 4096); },
         "Failed to set the mtd info of /dev/mtd1 by ioctl, errno = 5"},
        {"fisentry 1",
         [] {
             // Zeros differ from the entry in the directory, so a write that got through would
             // show in the comparison of /dev/mtd5.
             KESTMTDFISINFO e = {"zImage", 0, 0, 0};
             return KESTMTDModifyFISEntry("/dev/mtd5", &e);
         },
         "KESTMTDModifyFISEntry: Failed to set the mtd info of /dev/mtd5 by ioctl, errno = 5"},
        {"info 1", [] { struct mtd_info_user i; return KESTMTDGetDeviceInfo("/dev/mtd1", &i, sizeof i); },
         "): fail to get mtd size, errno = 5"},
    };
    auto f = mtdfix::Quorin();
    for (const Case &c : cases) {
        // Unlocked, so that an erase fails because of the fault and not because of the lock.
        f.locked = false;
        f.Build();
        harness::WriteFile(KPLAT_DIR "/mtd_faults", std::string(c.fault) + "\n");
        EXPECT_EQ(c.call(), -1) << c.fault;
        EXPECT_TRUE(harness::SyslogContains(c.log)) << c.fault << ": " << c.log;
        // Nothing was changed by the failed request.
        EXPECT_EQ(harness::ReadFile("/dev/mtd1"), f.Content(1)) << c.fault;
        EXPECT_EQ(harness::ReadFile("/dev/mtd5"), f.Content(5)) << c.fault;
    }
}
