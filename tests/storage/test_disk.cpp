// Disks: names and positions, device sizes and sectors through the block-device
// platform calls, sysfs state, dd progress and share-name numbers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "kest/disk.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

// A sparse regular file standing in for a disk node.
void MakeDisk(const std::string &path, off_t bytes)
{
    // O_TRUNC drops what an earlier call wrote, and ftruncate then extends the file as one hole.
    // That is why a 5 GiB disk takes up almost no space and reads as zeros until WriteAt fills a
    // part of it.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    // A failed ASSERT in a void helper returns from the helper alone. The test that called it goes
    // on, so later failures in that test may stem from here.
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, bytes), 0);
    close(fd);
}

// The disk must already exist, because there is no O_CREAT here: call MakeDisk first. pwrite
// leaves the rest of the sparse file a hole, and an offset beyond 4 GiB works because it is passed
// as off_t.
void WriteAt(const std::string &path, off_t offset, const std::string &bytes)
{
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
    close(fd);
}

} // namespace

// Splits a device name into prefix and trailing number. A result of 0 means a whole disk and -1 an
// error, and the prefix is checked in both cases. The size counts the terminator: "sda" needs 4
// bytes, so size 3 leaves "sd" and gives -1.
TEST(DiskNames, PartitionNumGet)
{
    struct Case {
        const char *name;
        // The size handed to the call, at most the 32 bytes of the real buffer below. Smaller
        // values play a short buffer without risking the stack.
        int size;
        int result;
        const char *prefix;
    } cases[] = {
        {"sda", 32, 0, "sda"},
        {"sda10", 32, 10, "sda"},
        {"/dev/sdgb3", 32, 3, "/dev/sdgb"},
        {"md0", 32, 0, "md0"},      // 0 is no partition digit
        {"md02", 32, 2, "md0"},
        {"sda", 4, 0, "sda"},       // the prefix just fits
        {"sda", 3, -1, "sd"},       // cut prefix: no number, never an unset one
        {"md0", 3, -1, "md"},       // cut before the 0: not "0"
        {"sda1", 3, -1, "sd"},
        {"1abc", 32, -1, ""},       // nothing before the number
        {"", 32, -1, ""},
        {"sda99999999999", 32, -1, "sda"}, // the number does not fit an int
        {"sda1x", 32, 1, "sda"},
    };
    for (const Case &c : cases) {
        char prefix[32];
        // The buffer starts full of non-zero bytes, so the prefix compares equal only if the call
        // itself wrote both the text and its terminator, even for an empty prefix.
        memset(prefix, 'x', sizeof prefix);
        EXPECT_EQ(KESTDiskPartitionNumGet(c.name, prefix, c.size), c.result) << c.name << "/" << c.size;
        EXPECT_STREQ(prefix, c.prefix) << c.name << "/" << c.size;
    }
    // ResetErr puts a code in place that no storage function sets. The code read two lines on
    // therefore comes from this call and is no leftover of the table above.
    ResetErr();
    char prefix[8];
    EXPECT_EQ(KESTDiskPartitionNumGet(nullptr, prefix, 8), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    // With size 0 there is no room even for a terminator, so the call is refused although the name
    // is good.
    EXPECT_EQ(KESTDiskPartitionNumGet("sda", prefix, 0), -1);
}

// The buffer must hold the whole input with its terminator, even though the result is shorter.
// "/dev/sdb2" has 9 characters: size 10 works, while size 9 is refused although "/dev/sdb" would
// fit in it exactly.
TEST(DiskNames, PartitionNumRemove)
{
    const char *path = "/dev/sdb2";
    char buf[32];
    ASSERT_EQ(KESTDiskPartitionNumRemove(path, buf, int(strlen(path)) + 1), 0);
    EXPECT_STREQ(buf, "/dev/sdb");
    EXPECT_EQ(KESTDiskPartitionNumRemove(path, buf, int(strlen(path))), -1);
    EXPECT_TRUE(harness::SyslogContains(
        "buffer size of szDiskPath should be longer than string length of szPartPath"));
    // The digits at the end go whatever the device is, so an md array loses its own number here
    // and "/dev/md" names no array any more. A name without digits, as below, comes back
    // unchanged.
    ASSERT_EQ(KESTDiskPartitionNumRemove("/dev/md2", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/dev/md");
    ASSERT_EQ(KESTDiskPartitionNumRemove("sdq", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "sdq");
    EXPECT_EQ(KESTDiskPartitionNumRemove(nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(KESTDiskPartitionNumRemove(path, buf, 0), -1);
    // SyslogPriorityOf takes the first record with this text. The null and zero-size calls above
    // must log it at debug level; -1 would mean that nothing was logged.
    EXPECT_EQ(SyslogPriorityOf("Bad parameters"), LOG_DEBUG);
}

// Both calls accept a bare name or a "/dev/" path. The name form drops "/dev/" from its result and
// the path form puts it there, so the input form does not change the output.
TEST(DiskNames, PartitionNameAndPath)
{
    char buf[32];
    ASSERT_EQ(KESTDiskDevicePartitionNameGet("sdb", 5, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "sdb5");
    ASSERT_EQ(KESTDiskDevicePartitionNameGet("/dev/sdgb", 12, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "sdgb12");
    ASSERT_EQ(KESTDiskDevicePartitionPathGet("sda", 3, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/dev/sda3");
    ASSERT_EQ(KESTDiskDevicePartitionPathGet("/dev/sdq", 1, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/dev/sdq1");

    EXPECT_EQ(KESTDiskDevicePartitionNameGet("/dev/kestboot", 1, buf, sizeof buf), -1);
    EXPECT_TRUE(harness::SyslogContains("we don't generate kestboot partition name here"));
    // The path call reports the failure of the name call inside it with a line of its own, so a
    // refused kestboot name shows up at both levels.
    EXPECT_EQ(KESTDiskDevicePartitionPathGet("kestboot", 1, buf, sizeof buf), -1);
    EXPECT_TRUE(harness::SyslogContains("fail to get device partition name"));
    // Partition numbers start at 1; 0 would stand for the whole disk and is refused like a
    // negative number.
    for (int n : {0, -1})
        EXPECT_EQ(KESTDiskDevicePartitionNameGet("sda", n, buf, sizeof buf), -1);
    EXPECT_EQ(KESTDiskDevicePartitionNameGet(nullptr, 1, buf, sizeof buf), -1);
    EXPECT_EQ(KESTDiskDevicePartitionPathGet("sda", 1, nullptr, 8), -1);
    EXPECT_TRUE(harness::SyslogContains(
        "out put szPartitionPath can not be NULL and path length can't be zero"));

    // A name that does not fit is refused, never cut to another partition's name.
    ResetErr();
    // "sda12" needs 6 bytes with its terminator. Cut to 5 it would read "sda1", which is a valid
    // name of a different partition.
    EXPECT_EQ(KESTDiskDevicePartitionNameGet("sda", 12, buf, 5), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    // "/dev/sda12" has 10 characters, so size 10 lacks the byte for the terminator and size 11 is
    // the smallest that works.
    EXPECT_EQ(KESTDiskDevicePartitionPathGet("sda", 12, buf, 10), -1);
    ASSERT_EQ(KESTDiskDevicePartitionPathGet("sda", 12, buf, 11), 0);
    EXPECT_STREQ(buf, "/dev/sda12");
}

// The supportraid key alone decides between the md arrays (md0 and md2) and plain partitions of
// the first disk (sda1 and sda3). The USB mask stays the same in both halves.
TEST(DiskNames, SystemAndDataDevicePaths)
{
    char sys[32], data[32];
    WritePorts("0x30000", "", "", "", "supportraid=\"yes\"\n");
    ASSERT_EQ(KESTDiskSysDevicePathGet(sys, sizeof sys), 0);
    ASSERT_EQ(KESTDiskFirstDataDevicePathGet(data, sizeof data), 0);
    EXPECT_STREQ(sys, "/dev/md0");
    EXPECT_STREQ(data, "/dev/md2");
    // The configuration changes in the middle of the test. WritePorts also drops the kept port
    // masks, so the calls after it don't mix old masks with the new file.
    WritePorts("0x30000", "", "", "", "supportraid=\"no\"\n");
    ASSERT_EQ(KESTDiskSysDevicePathGet(sys, sizeof sys), 0);
    ASSERT_EQ(KESTDiskFirstDataDevicePathGet(data, sizeof data), 0);
    EXPECT_STREQ(sys, "/dev/sda1");
    EXPECT_STREQ(data, "/dev/sda3");

    EXPECT_EQ(KESTDiskSysDevicePathGet(nullptr, 32), -1);
    EXPECT_EQ(KESTDiskFirstDataDevicePathGet(data, 0), -1);
    EXPECT_TRUE(harness::SyslogContains("out put szDevPath can not be NULL and path length can't be zero"));
    ResetErr();
    // "/dev/sda1" needs 10 bytes with its terminator, so 9 is one short.
    EXPECT_EQ(KESTDiskSysDevicePathGet(sys, 9), -1); // "/dev/sda" would be another device
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
}

// Bit n of a mask stands for the disk letter at place n, counting a as 0, while the index reported
// for a letter counts from 1. So 0x10000 is bit 16, letter q, index 17; 0x50 is bits 4 and 6,
// letters e and g; 0x80 is bit 7, letter h.
TEST(DiskPathParse, Positions)
{
    // Internal a-d; eSATA g (sdgb behind a port multiplier) and e; USB q; cache h.
    WritePorts("0x10000", "0x50", "0xF", "0x80");
    // The port multiplier entry ties sdgb to a host. Its two letters are read apart: g, the 7th
    // letter, gives the unit and selects the eSATA bit, and b gives index 2 within the unit.
    WriteScsiHost("host0", "/dev/sdgb");
    struct Case {
        const char *path;
        DISK_PATH_INFO info; // index, class, unit, partition
    } cases[] = {
        {"/dev/sdc3", {3, DISK_CLASS_INTERNAL, 0, 3}},
        {"sdgb", {2, DISK_CLASS_EUNIT, 7, 0}},
        {"/dev/sdgb1", {2, DISK_CLASS_EUNIT, 7, 1}},
        {"sde", {5, DISK_CLASS_ESATA, 0, 0}},
        {"/dev/sdq2", {17, DISK_CLASS_USB, 0, 2}},
        {"sdh", {8, DISK_CLASS_CACHE, 0, 0}},
        {"sdz", {26, DISK_CLASS_INTERNAL, 0, 0}},      // on no port: internal, logged
        {"/dev/kestboot1", {11, DISK_CLASS_INTERNAL, 0, 1}},
    };
    for (const Case &c : cases) {
        // No expected value is -9, so a field that the call forgets to fill can't pass by
        // accident.
        DISK_PATH_INFO info = {-9, -9, -9, -9};
        ASSERT_EQ(KESTDiskPathParse(c.path, &info), 0) << c.path;
        EXPECT_EQ(info.index, c.info.index) << c.path;
        EXPECT_EQ(info.diskClass, c.info.diskClass) << c.path;
        EXPECT_EQ(info.unit, c.info.unit) << c.path;
        EXPECT_EQ(info.partition, c.info.partition) << c.path;
    }
    EXPECT_TRUE(harness::SyslogContains("Unknown diskType"));

    DISK_PATH_INFO info = {-9, -9, -9, -9};
    EXPECT_EQ(KESTDiskPathParse("hda1", &info), -1);
    EXPECT_TRUE(harness::SyslogContains("bad paramters: unknown device, disk path: hda1"));
    EXPECT_EQ(info.index, -9); // untouched on failure
    ResetErr();
    EXPECT_EQ(KESTDiskPathParse(nullptr, &info), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KESTDiskPathParse("sda", nullptr), -1);
}

// Covers a disk that answers normally: KESTDiskSizeGet returns 1 for a disk that is there, not 0
// for success, and none of the calls may log a line.
TEST(DiskDevice, Sizes)
{
    // The 1000 extra bytes hold one whole sector and 488 bytes more. The sector count is 10485760
    // + 1 = 10485761, and the size in MiB stays 5120, because both are rounded down.
    const off_t size = (off_t(5) << 30) + 1000; // 5 GiB and a part sector
    MakeDisk("/dev/sdq", size);
    uint64_t sectors = 0, mib = 0;
    EXPECT_EQ(KESTDiskSizeGet("/dev/sdq", &sectors), 1);
    EXPECT_EQ(sectors, uint64_t(size) / 512);
    ASSERT_EQ(KESTDiskUSBGetInfo("sdq", &mib), 0);
    EXPECT_EQ(mib, 5120u);
    EXPECT_EQ(KESTDiskIsExist("/dev/sdq"), 1);
    EXPECT_EQ(KESTDiskTypeGet("/dev/sdq"), 0);
    EXPECT_TRUE(harness::SyslogLines().empty());
}

TEST(DiskDevice, EmptySlotIsNoDiskWithoutALogLine)
{
    MakeDisk("/dev/sdq", 1 << 20);
    // The file is still there; the fault makes the platform's open report ENXIO, the error of a
    // slot without a medium. That gives 0, "no disk", where other open errors give -1.
    BlockDevFaults("/dev/sdq open " + std::to_string(ENXIO) + "\n");
    uint64_t sectors = 77, mib = 77;
    EXPECT_EQ(KESTDiskSizeGet("/dev/sdq", &sectors), 0);
    // KESTDiskSizeGet writes its result on success alone, so the 77 stays. KESTDiskUSBGetInfo
    // behaves differently: on failure it sets its output to 0, as the end of this test checks.
    EXPECT_EQ(sectors, 77u);
    EXPECT_EQ(KESTDiskIsExist("/dev/sdq"), 0);
    EXPECT_TRUE(harness::SyslogLines().empty());
    ResetErr();
    EXPECT_EQ(KESTDiskUSBGetInfo("sdq", &mib), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_IO);
    EXPECT_EQ(mib, 0u);
}

// Real errors, unlike the empty slot, are logged and make KESTDiskSizeGet return -1.
// KESTDiskIsExist still turns them into a plain 0, so its callers can't tell a faulty disk from an
// absent one.
TEST(DiskDevice, OpenAndSizeFailures)
{
    MakeDisk("/dev/sdq", 1 << 20);
    BlockDevFaults("/dev/sdq open " + std::to_string(EACCES) + "\n");
    uint64_t sectors = 77, mib = 77;
    EXPECT_EQ(KESTDiskSizeGet("/dev/sdq", &sectors), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to open /dev/sdq, errno=Permission denied"));
    EXPECT_EQ(KESTDiskIsExist("/dev/sdq"), 0);

    // This text takes the place of the open fault, so the open now succeeds and the size request
    // is the step that fails.
    BlockDevFaults("/dev/sdq size " + std::to_string(EIO) + "\n");
    EXPECT_EQ(KESTDiskSizeGet("/dev/sdq", &sectors), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to ioctl /dev/sdq, errno=Input/output error"));
    EXPECT_EQ(KESTDiskIsExist("/dev/sdq"), 0);
    ResetErr();
    EXPECT_EQ(KESTDiskUSBGetInfo("sdq", &mib), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_IO);
    // Still the starting value after both kinds of failure.
    EXPECT_EQ(sectors, 77u);

    // A node that is no block device fails the real size request.
    EXPECT_EQ(KESTDiskSizeGet("/dev/null", &sectors), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to ioctl /dev/null, errno="));
    EXPECT_EQ(KESTDiskIsExist("/dev/nothing"), 0);
    EXPECT_TRUE(harness::SyslogContains("Failed to open /dev/nothing, errno=No such file or directory"));

    ResetErr();
    // A null path gives -1, not 0, so this mistake of the caller stays apart from "no such disk".
    EXPECT_EQ(KESTDiskIsExist(nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KESTDiskSizeGet(nullptr, &sectors), -1);
    EXPECT_TRUE(harness::SyslogContains("bad paramters"));
    // A name, never a path: nothing outside /dev is opened.
    for (const char *name : {"../sdq", "sdq/x", ""}) {
        ResetErr();
        EXPECT_EQ(KESTDiskUSBGetInfo(name, &mib), -1) << name;
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS) << name;
    }
}

TEST(DiskSector, ReadsAnySectorWith64BitOffsets)
{
    // The size puts the far sector inside the file, with about 1 GiB to spare.
    MakeDisk("/dev/sdq", off_t(5) << 30);
    std::string first(512, 'A'), far(512, '\0');
    memcpy(far.data(), "MARKER", 6);
    // Sector 8388609 starts at byte 4294967808, which is 2^32 + 512. An offset cut to 32 bits
    // would land on byte 512, a hole of zeros instead of the marker.
    const uint64_t farSector = 8388609; // past the first 4 GiB
    // Sector 0 must not be blank. The sector before the marker starts at exactly 2^32, which would
    // wrap to 0, so a wrapped read would return these letters where zeros are expected.
    WriteAt("/dev/sdq", 0, first);
    WriteAt("/dev/sdq", off_t(farSector) * 512, far);
    uint8_t buf[512];
    ASSERT_EQ(KESTReadOneSectorFromDev("/dev/sdq", 0, buf), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 512), first);
    ASSERT_EQ(KESTReadOneSectorFromDev("sdq", farSector, buf), 0); // "/dev/" is put in front
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 512), far);
    // The sector one earlier is a hole: zeros, not the marker (no 32-bit wrap).
    ASSERT_EQ(KESTReadOneSectorFromDev("sdq", farSector - 1, buf), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 512), std::string(512, '\0'));
}

// A fifo can be read but not seeked, which splits the two steps of the read: sector 0 works on it,
// and another sector fails with ESPIPE, number 29.
TEST(DiskSector, FifoAndFailures)
{
    ASSERT_EQ(mkfifo("/dev/sdq", 0600), 0);
    // Our own writer end keeps the reader's open from blocking.
    int w = open("/dev/sdq", O_RDWR);
    ASSERT_GE(w, 0);
    std::string data(512, 'F');
    ASSERT_EQ(write(w, data.data(), data.size()), 512);
    uint8_t buf[512];
    ASSERT_EQ(KESTReadOneSectorFromDev("/dev/sdq", 0, buf), 0); // sector 0 never seeks
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 512), data);
    // The first read emptied the fifo and our writer is still open, so a read would block here.
    // The test ends because the failed seek returns before a read is tried.
    EXPECT_EQ(KESTReadOneSectorFromDev("/dev/sdq", 1, buf), -1);
    EXPECT_TRUE(harness::SyslogContains("KESTReadOneSectorFromDev("));
    EXPECT_TRUE(harness::SyslogContains("): failed to seek device [/dev/sdq] (errno = 29)"));
    close(w);

    MakeDisk("/dev/sdr", 700);
    // The disk has 700 bytes, so sector 1 stops after 700 - 512 = 188. A short read counts as an
    // I/O error and is not padded with zeros.
    ResetErr();
    EXPECT_EQ(KESTReadOneSectorFromDev("sdr", 1, buf), -1); // 188 bytes only
    EXPECT_EQ(KLIBCErrGet(), ERR_IO);
    EXPECT_TRUE(harness::SyslogContains("): failed to read device [/dev/sdr]"));
    ResetErr();
    EXPECT_EQ(KESTReadOneSectorFromDev("sdz", 0, buf), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_TRUE(harness::SyslogContains("): failed to open device [/dev/sdz] (errno = 2)"));
    ResetErr();
    EXPECT_EQ(KESTReadOneSectorFromDev(nullptr, 0, buf), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    ResetErr();
    // The path has 135 characters. The code is that of bad parameters and not ERR_OPEN_FAILED,
    // which shows that the length is checked before an open.
    EXPECT_EQ(KESTReadOneSectorFromDev(("/dev/" + std::string(130, 's')).c_str(), 0, buf), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS); // never a cut path
}

TEST(DiskSysfs, Model)
{
    // The node is needed besides the sysfs entry: the call opens the disk first and reads the
    // model afterwards. The sdr and sdz cases below fail at one of these steps each, with
    // different log lines.
    MakeDisk("/dev/sdq", 1 << 20);
    harness::WriteFile("/sys/block/sdq/device/model", "WDC WD40EFRX-68N32N0\n");
    char model[128];
    ASSERT_EQ(KESTDiskLnxDiskGetModel("/dev/sdq", model, sizeof model), 0);
    EXPECT_STREQ(model, "WDC WD40EFRX-68N32N0");
    char small[8];
    // A model is cut to fit and the call still succeeds: 7 characters and the terminator in 8
    // bytes. Partition names, by contrast, are refused when they don't fit.
    ASSERT_EQ(KESTDiskLnxDiskGetModel("/dev/sdq", small, sizeof small), 0);
    EXPECT_STREQ(small, "WDC WD4");

    harness::WriteFile("/sys/block/sdq/device/model", "");
    EXPECT_EQ(KESTDiskLnxDiskGetModel("/dev/sdq", model, sizeof model), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed get disk model"));
    MakeDisk("/dev/sdr", 1 << 20);
    EXPECT_EQ(KESTDiskLnxDiskGetModel("/dev/sdr", model, sizeof model), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to open /sys/block/sdr/device/model"));
    EXPECT_EQ(KESTDiskLnxDiskGetModel("/dev/sdz", model, sizeof model), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to open /dev/sdz. 2 (No such file or directory)"));
    EXPECT_EQ(KESTDiskLnxDiskGetModel("/dev/sdq", model, 0), -1);
    EXPECT_TRUE(harness::SyslogContains("Bad parameters."));
}

// Just the state "running" gives 1. Another state, an empty file, a missing entry and a null path
// all give 0, so there is no error value to handle here.
TEST(DiskSysfs, RunningState)
{
    harness::WriteFile("/sys/block/sda/device/state", "running\n");
    harness::WriteFile("/sys/block/sdb/device/state", "offline\n");
    harness::WriteFile("/sys/block/sdc/device/state", "");
    EXPECT_EQ(KESTDiskIsRunning("/dev/sda"), 1);
    EXPECT_EQ(KESTDiskIsRunning("sda"), 1); // without "/dev/": nothing is cut off
    EXPECT_EQ(KESTDiskIsRunning("/dev/sdb"), 0);
    EXPECT_EQ(KESTDiskIsRunning("/dev/sdc"), 0);
    EXPECT_EQ(KESTDiskIsRunning("/dev/sdd"), 0);
    EXPECT_EQ(KESTDiskIsRunning(nullptr), 0);
}

TEST(DiskSysfs, MarvellSocDriver)
{
    // /sys/block/<disk>/device is a link into the host's folder, whose
    // "scsi*" entry names the driver.
    auto makeDisk = [](const std::string &disk, const std::string &host, const char *procName) {
        // The depth of this path matters. The lookup goes through the device link and then up two
        // levels, from target0/0:0:0:0 to the host's folder, where the scsi_host entry lies.
        std::string dev = "/sys/devices/" + host + "/target0/0:0:0:0";
        // Writing the state file also creates the folder that the link below points to.
        harness::WriteFile(dev + "/state", "running\n");
        harness::WriteFile("/sys/devices/" + host + "/scsi_host:" + host + "/proc_name", procName);
        mkdir(("/sys/block/" + disk).c_str(), 0755);
        ASSERT_EQ(symlink(dev.c_str(), ("/sys/block/" + disk + "/device").c_str()), 0);
    };
    mkdir("/sys/block", 0755);
    // The name must match as a whole, with or without its newline: the shorter "mv" and the longer
    // "mvSataX" both give 0.
    makeDisk("sda", "host0", "mvSata\n");
    makeDisk("sdb", "host1", "mvSata");
    makeDisk("sdc", "host2", "mv\n");
    makeDisk("sdd", "host3", "");
    makeDisk("sde", "host4", "mvSataX\n");
    makeDisk("sdf", "host5", "ahci\n");
    struct Case {
        const char *path;
        int result;
    } cases[] = {
        {"/dev/sda", 1}, {"sdb", 1}, {"/dev/sdc", 0}, {"/dev/sdd", 0}, {"/dev/sde", 0}, {"/dev/sdf", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(KESTDiskIsMvSocDriver(c.path), c.result) << c.path;
    // Without a matching proc_name file the answer is -1. An empty file, as for sdd, was still
    // read and gives 0.
    EXPECT_EQ(KESTDiskIsMvSocDriver("/dev/sdz"), -1);
    EXPECT_TRUE(harness::SyslogContains(
        "Can't get sata chip name from pattern /sys/block/sdz/device/../../scsi*/proc_name"));
    EXPECT_EQ(KESTDiskIsMvSocDriver(nullptr), -1);
    EXPECT_TRUE(harness::SyslogContains("Bad parameter"));
}

// Progress comes from a text file with the bytes done and the total, and is returned in MiB:
// 1073741824 / 1048576 = 1024.
TEST(DiskDD, Progress)
{
    harness::WriteFile("/tmp/kestdd.sdq", "1073741824/2147483648\n");
    uint64_t done = 7, total = 7;
    ASSERT_EQ(KESTDiskDDProgressGet("/dev/sdq", &done, &total), 0);
    EXPECT_EQ(done, 1024u);
    EXPECT_EQ(total, 2048u);

    // Without a progress file the call succeeds and leaves both outputs alone. A caller must set
    // them beforehand, because the return value doesn't tell this case from a running dd.
    done = total = 7;
    EXPECT_EQ(KESTDiskDDProgressGet("/dev/sdr", &done, &total), 0); // no dd runs
    EXPECT_EQ(done, 7u);
    EXPECT_EQ(total, 7u);
    // Each text breaks the "done/total" form in its own way: empty, not numeric, no total, a
    // negative number, a slash with nothing behind it.
    for (const char *text : {"", "garbage\n", "100\n", "-1/5\n", "5/\n"}) {
        harness::WriteFile("/tmp/kestdd.sdq", text);
        EXPECT_EQ(KESTDiskDDProgressGet("/dev/sdq", &done, &total), -1) << text;
    }
    EXPECT_EQ(done, 7u);
    // A name that does not fit the 64-byte file name is refused, not cut.
    std::string name(52, 'n');
    // "/tmp/kestdd." has 12 characters, so a name of 51 fills 64 bytes with the terminator and 52
    // is one too many. The file exists under the shorter name, so a cut path would find it and
    // succeed by mistake.
    harness::WriteFile("/tmp/kestdd." + name.substr(0, 51), "1048576/1048576\n");
    EXPECT_EQ(KESTDiskDDProgressGet(("/dev/" + name.substr(0, 51)).c_str(), &done, &total), 0);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(KESTDiskDDProgressGet(("/dev/" + name).c_str(), &done, &total), -1);
    // A link planted in /tmp is not followed.
    harness::WriteFile("/etc/progress", "1048576/1048576\n");
    // The target holds valid progress text, so the -1 can come only from the refusal to follow the
    // link.
    ASSERT_EQ(symlink("/etc/progress", "/tmp/kestdd.sds"), 0);
    EXPECT_EQ(KESTDiskDDProgressGet("/dev/sds", &done, &total), -1);
    EXPECT_EQ(KESTDiskDDProgressGet(nullptr, &done, &total), -1);
}

// The number is found in two steps: the table in /tmp gives the device's GUID, then the map gives
// the key whose value is that GUID. For sdq that is GUID-B and then 2. Starting from a GUID skips
// the first step.
TEST(DiskPostfixNumber, FromGuidTables)
{
    harness::WriteFile("/tmp/usbguidtab", "sdq=GUID-B\nsdr=GUID-X\n");
    harness::WriteFile("/tmp/esataguidtab", "sde=GUID-E\n");
    harness::WriteFile("/usr/kest/etc/usbno_guid.map", "1=GUID-A\n2=GUID-B\nthree=GUID-X\n");
    harness::WriteFile("/usr/kest/etc/esatano_guid.map", "4=GUID-E\n");
    int32_t number = 0;
    ASSERT_EQ(KESTDiskDevGetPostfixNumber("sdq", &number, DISK_PORT_TYPE_USB), 0);
    EXPECT_EQ(number, 2);
    ASSERT_EQ(KESTDiskDevGetPostfixNumber("sde", &number, DISK_PORT_TYPE_ESATA), 0);
    EXPECT_EQ(number, 4);
    ASSERT_EQ(KESTDiskGuidGetPostfixNumber("GUID-A", &number, DISK_PORT_TYPE_USB), 0);
    EXPECT_EQ(number, 1);

    struct Case {
        const char *name;
        DISK_PORT_TYPE type;
        unsigned err;
    } fails[] = {
        {"sds", DISK_PORT_TYPE_USB, ERR_NOT_FOUND},      // absent from /tmp/usbguidtab
        {"sdq", DISK_PORT_TYPE_ESATA, ERR_NOT_FOUND},    // in the other table only
        {"sdq", DISK_PORT_TYPE_INTERNAL, ERR_NOT_FOUND}, // no table for that kind
        {"sdr", DISK_PORT_TYPE_USB, kUntouched},         // its number is no number
    };
    for (const Case &c : fails) {
        ResetErr();
        // Set to 5 before each call, so that the -1 found afterwards was written by the call. A
        // stale number could otherwise pass for a share of another disk.
        number = 5;
        EXPECT_EQ(KESTDiskDevGetPostfixNumber(c.name, &number, c.type), -1) << c.name;
        EXPECT_EQ(number, -1) << c.name;
        // The error code depends on the step that fails. A missing table entry sets ERR_NOT_FOUND,
        // while the unreadable key "three" makes the call fail without setting a code.
        EXPECT_EQ(KLIBCErrGet(), c.err) << c.name;
    }
    EXPECT_TRUE(harness::SyslogContains("DISK_PORT_TYPE unsupported 1"));
    number = 5;
    EXPECT_EQ(KESTDiskGuidGetPostfixNumber("GUID-Z", &number, DISK_PORT_TYPE_USB), -1);
    EXPECT_EQ(number, -1);
    // Without the map file, a GUID that was found at the start of the test now fails too.
    unlink("/usr/kest/etc/usbno_guid.map");
    EXPECT_EQ(KESTDiskGuidGetPostfixNumber("GUID-A", &number, DISK_PORT_TYPE_USB), -1);
    ResetErr();
    EXPECT_EQ(KESTDiskDevGetPostfixNumber(nullptr, &number, DISK_PORT_TYPE_USB), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KESTDiskGuidGetPostfixNumber("GUID-A", nullptr, DISK_PORT_TYPE_USB), -1);
}
