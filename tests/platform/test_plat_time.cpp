/*
 * Checks the clock, sleep and syscall wrappers, which files under KPLAT_DIR steer: a test writes
 * or removes a control file, makes the call, then compares the result or the recorded calls.
 */
#include <cerrno>
#include <cstdlib>
#include <unistd.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "kest/plat_syscall.h"
#include "kest/plat_time.h"

TEST(PlatTime, FixedClockAndSimulatedSetting)
{
    harness::WriteFile(KPLAT_DIR "/clock", "1700000000");
    EXPECT_EQ(KPlatTime(), 1700000000);
    ASSERT_EQ(KPlatSetTime(1800000000), 0);
    EXPECT_EQ(KPlatTime(), 1800000000);
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/clock"), "1800000000");
}

TEST(PlatTime, RealClockWithoutControlFile)
{
    unlink(KPLAT_DIR "/clock");
    time_t now = time(nullptr);
    // The slack covers a second ticking over between the two clock reads.
    EXPECT_LE(std::llabs(KPlatTime() - now), 2);
}

TEST(PlatTime, InstantSleepsAreRecorded)
{
    // The sandbox makes sleeps instant; a 100 s sleep must not hold the suite.
    ASSERT_TRUE(harness::Exists(KPLAT_DIR "/sleep_instant"));
    // An older record would break the exact comparison below.
    unlink(KPLAT_DIR "/sleeps");
    time_t before = time(nullptr);
    EXPECT_EQ(KPlatSleep(100), 0u);
    EXPECT_EQ(KPlatUSleep(337), 0);
    EXPECT_LE(time(nullptr) - before, 1);
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/sleeps"), "s 100\nu 337\n");
}

TEST(PlatSyscall, FlashBufferReserve)
{
    unlink(KPLAT_DIR "/syscall405");
    errno = 0;
    EXPECT_EQ(KPlatFlashBufferReserve(1), -1);
    EXPECT_EQ(errno, ENOSYS);

    harness::WriteFile(KPLAT_DIR "/syscall405", "0");
    EXPECT_EQ(KPlatFlashBufferReserve(0), 0);

    // A nonzero number makes the call fail with that errno, 5 being EIO on Linux.
    harness::WriteFile(KPLAT_DIR "/syscall405", "5");
    EXPECT_EQ(KPlatFlashBufferReserve(1), -1);
    EXPECT_EQ(errno, EIO);
    // The ENOSYS call is recorded too, hence three lines.
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/syscall405.calls"), "1\n0\n1\n");
}
