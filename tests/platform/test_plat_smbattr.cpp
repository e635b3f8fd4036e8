// The SMB attribute interface and the file-system type marks of the host
// simulation: what the copy and working-file code will rely on.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "kest/fs.h"
#include "kest/plat_fs.h"
#include "kest/plat_smbattr.h"
#include "kest/plat_time.h"

namespace {

uint32_t Attr(const std::string &path)
{
    uint32_t a = 0xDEAD, t = 0xDEAD;
    EXPECT_EQ(KPlatSmbAttrGet(path.c_str(), &a, &t), 0) << path;
    return a;
}

// Every bit through fcntl, the hidden request and the time stamp, on a file
// in the folder dir; the values follow a rename.
void RoundTrip(const std::string &dir)
{
    const std::string f = dir + "/file", g = dir + "/renamed";
    harness::WriteFile(f, "x");
    EXPECT_EQ(Attr(f), 0u);
    int fd = open(f.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(KPlatSmbAttrFcntl(fd, F_SETSMB_ARCHIVE), 0);
    EXPECT_EQ(KPlatSmbAttrFcntl(fd, F_SETSMB_HIDDEN), 0);
    EXPECT_EQ(KPlatSmbAttrFcntl(fd, F_SETSMB_SYSTEM), 0);
    EXPECT_EQ(Attr(f), KPLAT_SMB_ARCHIVE | KPLAT_SMB_HIDDEN | KPLAT_SMB_SYSTEM);
    EXPECT_EQ(KPlatSmbAttrFcntl(fd, F_CLRSMB_ARCHIVE), 0);
    uint32_t a = 0, t = 0;
    EXPECT_EQ(KPlatSmbAttrGetFd(fd, &a, &t), 0);
    EXPECT_EQ(a, KPLAT_SMB_HIDDEN | KPLAT_SMB_SYSTEM);
    errno = 0;
    EXPECT_EQ(KPlatSmbAttrFcntl(fd, 0x205), -1);
    EXPECT_EQ(errno, EINVAL);
    close(fd);

    EXPECT_EQ(KPlatSmbHiddenSet(f.c_str(), KPLAT_SMB_HIDDEN_CLEAR), 0);
    EXPECT_EQ(Attr(f), KPLAT_SMB_SYSTEM);
    EXPECT_EQ(KPlatSmbHiddenSet(f.c_str(), KPLAT_SMB_HIDDEN_SET), 0);
    EXPECT_EQ(KPlatSmbTimeSet(f.c_str(), 0x12345678u), 0);
    ASSERT_EQ(rename(f.c_str(), g.c_str()), 0);
    EXPECT_EQ(KPlatSmbAttrGet(g.c_str(), &a, &t), 0);
    EXPECT_EQ(a, KPLAT_SMB_HIDDEN | KPLAT_SMB_SYSTEM);
    EXPECT_EQ(t, 0x12345678u);
    errno = 0;
    EXPECT_EQ(KPlatSmbHiddenSet(g.c_str(), 0x204), -1);
    EXPECT_EQ(errno, EINVAL);
}

} // namespace

TEST(PlatSmbAttr, RoundTripOnTmpfs)
{
    ASSERT_EQ(mkdir("/mnt/t", 0755), 0);
    ASSERT_EQ(mount("tmpfs", "/mnt/t", "tmpfs", 0, "size=1m"), 0);
    RoundTrip("/mnt/t");
}

TEST(PlatSmbAttr, RoundTripOnExt4Volume)
{
    harness::MakeVolume("/volume1", "ext4", 8);
    RoundTrip("/volume1");
}

TEST(PlatSmbAttr, RoundTripOnOverlayRoot)
{
    RoundTrip("/etc");
}

TEST(PlatSmbAttr, CallsAreLogged)
{
    harness::WriteFile("/v/f", "x");
    EXPECT_EQ(KPlatSmbHiddenSet("/v/f", KPLAT_SMB_HIDDEN_SET), 0);
    EXPECT_FALSE(harness::Exists(KPLAT_DIR "/smbattr/calls")); // only a log made beforehand is written
    harness::WriteFile(KPLAT_DIR "/smbattr/calls", "");
    EXPECT_EQ(KPlatSmbHiddenSet("/v/f", KPLAT_SMB_HIDDEN_SET), 0);
    EXPECT_EQ(KPlatSmbTimeSet("/v/f", 7), 0);
    int fd = open("/v/f", O_RDONLY);
    EXPECT_EQ(KPlatSmbAttrFcntl(fd, F_SETSMB_ARCHIVE), 0);
    close(fd);
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/smbattr/calls"),
              "hiddenset /v/f 0x203\ntimeset /v/f 0x7\nfcntl /v/f 0x202\n");
}

// A kernel without the extensions, and one failing operation.
TEST(PlatSmbAttr, OffAndFaults)
{
    harness::WriteFile("/v/f", "x");
    EXPECT_EQ(KPlatSmbHiddenSet("/v/f", KPLAT_SMB_HIDDEN_SET), 0);
    harness::WriteFile(KPLAT_DIR "/smbattr/off", "");
    EXPECT_EQ(Attr("/v/f"), 0u); // reads give 0
    int fd = open("/v/f", O_RDONLY);
    errno = 0;
    EXPECT_EQ(KPlatSmbAttrFcntl(fd, F_SETSMB_ARCHIVE), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(KPlatSmbTimeSet("/v/f", 1), -1);
    EXPECT_EQ(errno, ENOSYS);
    errno = 0;
    EXPECT_EQ(KPlatSmbHiddenSet("/v/f", KPLAT_SMB_HIDDEN_CLEAR), -1);
    EXPECT_EQ(errno, ENOSYS);
    unlink(KPLAT_DIR "/smbattr/off");
    EXPECT_EQ(Attr("/v/f"), KPLAT_SMB_HIDDEN);

    harness::WriteFile(KPLAT_DIR "/smbattr/faults", "fcntl 5\n");
    errno = 0;
    EXPECT_EQ(KPlatSmbAttrFcntl(fd, F_SETSMB_ARCHIVE), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(KPlatSmbHiddenSet("/v/f", KPLAT_SMB_HIDDEN_CLEAR), 0); // other operations work
    close(fd);
}

// Marked folders look like FAT or NTFS to the file-system type lookup.
TEST(PlatFs, TypeMarks)
{
    ASSERT_EQ(mkdir("/mnt/t", 0755), 0);
    ASSERT_EQ(mount("tmpfs", "/mnt/t", "tmpfs", 0, "size=1m"), 0);
    harness::WriteFile("/mnt/t/usb/sub/f", "x");
    harness::WriteFile("/mnt/t/usb2/f", "x");
    harness::WriteFile("/mnt/t/ntfs/f", "x");
    harness::WriteFile("/mnt/t/plain/f", "x");
    harness::WriteFile(KPLAT_DIR "/fstype", "/mnt/t/usb 4D44\n/mnt/t/ntfs/ 5346544E\n");
    struct Case {
        const char *path;
        int type;
    } cases[] = {
        {"/mnt/t/usb", 1},
        {"/mnt/t/usb/sub", 1},   // under it
        {"/mnt/t/usb/sub/f", 1},
        {"/mnt/t/usb2", 2},      // whole components only
        {"/mnt/t/ntfs/f", 4},
        {"/mnt/t/plain", 2},     // tmpfs
        {"/proc/self/root/", -1}, // the overlay root is no known type; qemu-user would read "/" in its sysroot
    };
    for (const Case &c : cases) EXPECT_EQ(KESTGetFSType(c.path, 0), c.type) << c.path;
    // The longest match wins.
    harness::WriteFile(KPLAT_DIR "/fstype", "/mnt/t 4D44\n/mnt/t/usb/sub EF53\n");
    EXPECT_EQ(KESTGetFSType("/mnt/t/usb", 0), 1);
    EXPECT_EQ(KESTGetFSType("/mnt/t/usb/sub/f", 0), 2);
    struct statfs st {};
    ASSERT_EQ(KPlatStatfs("/mnt/t/usb", &st), 0);
    EXPECT_EQ(static_cast<unsigned long>(st.f_type), 0x4D44ul);
}
