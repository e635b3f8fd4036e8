/*
 * Runs the block-device and kernel-entry wrappers against plain files of the test sandbox, with
 * failures injected through a control file under KPLAT_DIR. Each test plants its files first, then
 * checks return values together with errno.
 */
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "kest/plat_blockdev.h"
#include "kest/plat_kernel.h"
#include "kest/plat_time.h"

TEST(PlatBlockDev, RegularFileStandsInForADisk)
{
    harness::WriteFile("/dev/sdq", std::string(4096, 'x'));
    int fd = KPlatBlockDevOpen("/dev/sdq", O_RDONLY);
    ASSERT_GE(fd, 0);
    uint64_t cb = 0;
    EXPECT_EQ(KPlatBlockDevGetSize(fd, &cb), 0);
    EXPECT_EQ(cb, 4096u);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

    // Faults name a path and a call; other paths and calls are left alone.
    harness::WriteFile(KPLAT_DIR "/blockdev_faults", "/dev/sdr open 6\n/dev/sdq size 5\n");
    // The descriptor was opened before the faults file existed, yet its size call fails: faults
    // are looked up at the call, not fixed at open.
    EXPECT_EQ(KPlatBlockDevGetSize(fd, &cb), -1);
    EXPECT_EQ(errno, 5);
    close(fd);
    fd = KPlatBlockDevOpen("/dev/sdq", O_RDONLY);
    EXPECT_GE(fd, 0);
    close(fd);
    harness::WriteFile("/dev/sdr", "");
    // The file exists, so only the fault line can fail this open; its 6 is ENXIO on Linux.
    EXPECT_EQ(KPlatBlockDevOpen("/dev/sdr", O_RDONLY), -1);
    EXPECT_EQ(errno, ENXIO);
}

TEST(PlatKernel, EntriesAreFilesOfTheSimulation)
{
    harness::WriteFile(KPLAT_DIR "/kernel/kest_serial", "SN123\n");
    char buf[16];
    EXPECT_EQ(KPlatKernelEntryRead("kest_serial", buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "SN123\n");
    EXPECT_EQ(KPlatKernelEntryRead("kest_serial", buf, 3), 3);
    EXPECT_EQ(KPlatKernelEntryRead("kest_hw_version", buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENOENT);
    // One entry of the folder, never a path out of it.
    harness::WriteFile(KPLAT_DIR "/secret", "x");
    for (const char *name : {"../secret", "a/b", "", "..", "."}) {
        // Cleared so that EINVAL left by the previous name cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(KPlatKernelEntryRead(name, buf, sizeof buf), -1) << name;
        EXPECT_EQ(errno, EINVAL) << name;
    }
}
