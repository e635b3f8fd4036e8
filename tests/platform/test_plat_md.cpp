#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "kest/plat_md.h"

namespace {

void MakeArray(const std::string &state)
{
    int fd = open("/dev/md7", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
    close(fd);
    harness::WriteFile("/dev/md7.mdsim", state);
}

int32_t StatusOfOpen(int *pErr)
{
    int fd = KPlatMdOpen("/dev/md7");
    int32_t status = -1;
    *pErr = 0;
    if (fd < 0 || KPlatMdGetStatus(fd, &status) != 0)
        *pErr = errno;
    if (fd >= 0)
        KPlatMdClose(fd);
    return status;
}

}  // namespace

// The state read at open serves that descriptor's requests; every new open
// reads it again, also when it changed within the same second and kept its size.
TEST(PlatMd, StateReadAgainAtEachOpen)
{
    MakeArray("status=1\n");
    int err = 0;
    EXPECT_EQ(StatusOfOpen(&err), 1);
    harness::WriteFile("/dev/md7.mdsim", "status=2\n");
    EXPECT_EQ(StatusOfOpen(&err), 2);
    harness::WriteFile("/dev/md7.mdsim", "running=0\n");
    StatusOfOpen(&err);
    EXPECT_EQ(err, ENODEV);
    harness::WriteFile("/dev/md7.mdsim", "status=1\n");
    EXPECT_EQ(StatusOfOpen(&err), 1);
    EXPECT_EQ(err, 0);

    // A descriptor number reused by another file after a plain close is not
    // taken for the array.
    int fd = KPlatMdOpen("/dev/md7");
    ASSERT_GE(fd, 0);
    close(fd);
    harness::WriteFile("/tmp/plain", "x");
    int other = open("/tmp/plain", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(other, fd);
    int32_t status = 0;
    EXPECT_EQ(KPlatMdGetStatus(other, &status), -1);
    close(other);
}
