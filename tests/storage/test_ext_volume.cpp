// External volumes: USB and eSATA disks, their mounted partitions, the shares
// and labels shown for them, and the volume lists services choose from. The
// mounts are real tmpfs mounts under device names; the disks are sparse files.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/sata.h"
#include "kest/share.h"
#include "kest/space.h"
#include "kest/volume.h"
#include "raid_fixture.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

// The unit of the size figures in the volume structs, and the step to which Sizes() rounds.
constexpr uint64_t kMiB = 1ull << 20;

// A disk of 64 MiB: sector 0 empty, or that of a backup disk (partition 1 of
// type NTFS at 16065, the marker in sector 16064).
void Disk(const std::string &name, bool backup = false)
{
    // The file is emptied before it is stretched, so a second call for the same name removes an
    // earlier backup marker. Tests use this to turn a disk from Appliance() into a backup disk or
    // back.
    const std::string path = "/dev/" + name;
    harness::WriteFile(path, "");
    ASSERT_EQ(0, truncate(path.c_str(), off_t(64 * kMiB)));
    if (!backup) return;
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // A minimal partition table. The first entry begins at byte 446, so byte 450 is its type and
    // bytes 454 to 457 are its start sector, low byte first: 16065 is 0x3EC1, stored as C1 3E 00
    // 00. Bytes 510 and 511 are the usual boot signature.
    uint8_t s0[512] = {};
    s0[450] = 0x07;
    const uint32_t start = 16065;
    for (int i = 0; i < 4; ++i) s0[454 + i] = uint8_t(start >> (8 * i));
    s0[510] = 0x55;
    s0[511] = 0xAA;
    ASSERT_EQ(512, pwrite(fd, s0, sizeof s0, 0));
    // The marker has 15 characters and is written with its terminator, hence 16 bytes. It lies in
    // the last sector before the partition, so both numbers must change together.
    ASSERT_EQ(16, pwrite(fd, "U6S5B4B3K2P1M0G", 16, off_t(16064) * 512));
    close(fd);
}

// One device block in the form of the kernel's USB device list, closed by a blank line. The bus
// and device numbers must agree with the usbtab paths in Appliance(): device 4 belongs to
// /proc/bus/usb/001/004. The padding suits one-digit numbers.
std::string UsbDevice(int dev)
{
    return "T:  Bus=01 Lev=01 Prnt=01 Port=0" + std::to_string(dev) + " Cnt=01 Dev#=  " + std::to_string(dev) +
           " Spd=480 MxCh= 0\n"
           "P:  Vendor=0781 ProdID=5567 Rev= 1.00\n"
           "S:  SerialNumber=SN" + std::to_string(dev) + "\n"
           "C:* #Ifs= 1 Cfg#= 1 Atr=80 MxPwr=200mA\n"
           "I:* If#= 0 Alt= 0 #EPs= 2 Cls=08(stor.) Sub=06 Prot=50 Driver=usb-storage\n\n";
}

// USB disks sdq (share-name number 1), sdr (12) and sds; eSATA disks sde (1)
// and sdf (2); the hot-plug tables, the GUID maps and the shares.
void Appliance()
{
    // Bit n stands for the disk letter at place n from a: 0x70000 is q, r and s for USB, 0x30 is e
    // and f for eSATA, and 0x3 is a and b inside.
    WritePorts("0x70000", "0x30", "0x3", "", "maxdisks=\"2\"\n");
    for (const char *name : {"sdq", "sdr", "sds", "sde", "sdf"}) {
        Disk(name);
        // sysfs counts sectors of 512 bytes: 131072 of them are 64 MiB, the size that Disk() gives
        // the file. The two must stay equal.
        harness::WriteFile(std::string("/sys/block/") + name + "/size", "131072\n");
    }
    harness::WriteFile("/tmp/usbtab", "sdq=/proc/bus/usb/001/004\nsdr=/proc/bus/usb/001/005\n"
                                      "sds=/proc/bus/usb/001/006\n");
    harness::WriteFile("/tmp/usbdevices", UsbDevice(4) + UsbDevice(5) + UsbDevice(6));
    // A file can't be created under /proc, so the list is written elsewhere and mounted over the
    // kernel's path.
    harness::MountOver("/tmp/usbdevices", "/proc/bus/usb/devices");
    // Share-name numbers take two lookups, device to GUID and GUID to number: sdr gives GUID-R and
    // then 12. sdt is in neither table, so tests use it as the disk without a number.
    harness::WriteFile("/tmp/usbguidtab", "sdq=GUID-Q\nsdr=GUID-R\nsds=GUID-S\n");
    harness::WriteFile("/usr/kest/etc/usbno_guid.map", "1=GUID-Q\n12=GUID-R\n3=GUID-S\n");
    harness::WriteFile("/tmp/esataguidtab", "sde=GUID-E\nsdf=GUID-F\n");
    harness::WriteFile("/usr/kest/etc/esatano_guid.map", "1=GUID-E\n2=GUID-F\n");
    harness::WriteFile("/tmp/satatab", "sde=/x/3/1\nsdf=/x/3/2\n");
    // The [sata0] path begins with the whole path of satashare2-1 and comes first in the file, so
    // a search by prefix would pick the wrong share.
    harness::WriteFile(SZF_SMB_CONF, "[sata0]\n\tpath=/volumeSATA2/satashare2-1x\n"
                                     "[satashare2-1]\n\tpath=/volumeSATA2/satashare2-1\n"
                                     "[usbshare1-1]\n\tpath=/volumeUSB1/usbshare1-1\n");
}

// The real mount table with lines added (and, for a mount point given, the
// options of its line replaced), laid over /proc/mounts.
void MountsFixture(const std::string &extraLines, const std::string &point = "", const std::string &options = "")
{
    // The table is read at the time of the call, so mounts must be made before it. A mount made
    // later is missing from the fixture.
    std::string real = harness::ReadFile("/proc/self/mounts"), text;
    for (size_t b = 0, e; b < real.size(); b = e + 1) {
        e = real.find('\n', b);
        std::string line = real.substr(b, e - b);
        // The blanks around the mount point make the match exact: usbshare1-1 does not hit a line
        // for usbshare1-12.
        if (!point.empty() && line.find(" " + point + " ") != std::string::npos) {
            // Finds the start of the fourth field, the options, by skipping three blanks: after
            // the source, the mount point and the type. The next line puts the new options there
            // and keeps the rest from the following blank on, such as " 0 0".
            size_t o = line.find(' ', line.find(' ', line.find(' ') + 1) + 1) + 1;
            line = line.substr(0, o) + options + line.substr(line.find(' ', o));
        }
        text += line + "\n";
    }
    // The added lines go to the end, so they come after the real mounts in results that keep the
    // order of the table.
    harness::WriteFile("/tmp/mounts.fixture", text + extraLines);
    harness::MountOver("/tmp/mounts.fixture", "/proc/mounts");
}

// MiB figures of statfs, rounded up: total and used.
std::pair<uint64_t, uint64_t> Sizes(const std::string &path)
{
    // Total and available space are each rounded up, and used is their difference. With 3000 KiB
    // and 1100 KiB filled, total is 3, available (1900 KiB) is 2 and used is 1, whereas rounding
    // up the used space itself would give 2. A path that statfs refuses gives zeros.
    struct statfs st{};
    if (statfs(path.c_str(), &st) != 0) return {0, 0};
    uint64_t total = (uint64_t(st.f_blocks) * st.f_bsize + kMiB - 1) / kMiB;
    uint64_t avail = (uint64_t(st.f_bavail) * st.f_bsize + kMiB - 1) / kMiB;
    return {total, total - avail};
}

// A tmpfs with a file in it, so that total and available round differently.
void Mount(const std::string &source, const std::string &point, unsigned kb = 3000, bool ro = false)
{
    // The order matters for a read-only volume: the file goes in while the mount is still
    // writable, and the remount comes last.
    harness::MountTmpfs(source, point, kb);
    harness::WriteFile(point + "/fill", std::string(1100 * 1024, 'x'));
    if (ro) {
        ASSERT_EQ(0, mount(nullptr, point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr));
    }
}

// Keeps the result struct, which has room for 512 entries, on the heap instead of the test's
// stack. make_unique also starts it zeroed, and the memory goes away with the test even when an
// ASSERT leaves early.
struct PartsPtr {
    std::unique_ptr<VOLUME_PARTS_INFO> p = std::make_unique<VOLUME_PARTS_INFO>();
    VOLUME_PARTS_INFO *operator->() { return p.get(); }
    VOLUME_PARTS_INFO *get() { return p.get(); }
};

// Turns a list into text in list order, one line per node as
// number|class|path|m<mounted>|w<writable>. On the way it checks what an external node must hold:
// no container type, file system type or device, and sizes that match statfs.
std::string Nodes(const KESTVOLINFOLIST *pList)
{
    std::string got;
    for (const KESTVOLINFOLIST *n = pList; n != nullptr; n = n->next) {
        const KESTVOLINFO &v = n->info;
        got += std::to_string(v.number) + "|" + std::to_string(v.volClass) + "|" + v.mountPath + "|m" +
               std::to_string(v.mounted) + "|w" + std::to_string(v.writable) + "\n";
        auto [total, used] = Sizes(v.mountPath);
        // The node gives bytes, but they come from figures already rounded to whole MiB, so they
        // are multiples of 1 MiB and can exceed what statfs itself reports.
        EXPECT_EQ(total * kMiB, v.totalBytes) << v.mountPath;
        EXPECT_EQ((total - used) * kMiB, v.availBytes) << v.mountPath;
        EXPECT_EQ(0, v.containerType);
        EXPECT_EQ(0, v.fsType);
        EXPECT_STREQ("", v.device);
    }
    return got;
}

} // namespace

// Each case mounts one partition of sdr and checks the share name, share path and label made from
// it. The name comes from the share map if the GUID and partition match, else from the last word
// of the mount path, with a number added where that word has none.
TEST(VolumePartsInfoGetByDev, SharesAndLabelsOfOnePartition)
{
    struct Case {
        const char *what;
        const char *source, *point;
        bool card, backup;
        // A section is keyed by the disk's GUID and the partition, as in [GUID-R|2]. The test has
        // one entry that matches on both and one that differs just in the partition.
        const char *mapSection; // the share map's text, "" none
        // The number at the end of the mounted device, or -1 where the whole disk is mounted, as
        // with /dev/sdr. The label then has no "Partition" part.
        int part;
        const char *share, *sharePath, *label;
        int backupFlag;
    } cases[] = {
        {"a partition named by its mount path", "/dev/sdr1", "/volumeUSB12/usbshare12-1", false, false, "", 1,
         "usbshare12-1", "", "USB Disk 12 Partition 1", 0},
        {"the bare share word takes the disk's number", "/dev/sdr", "/volumeUSB12/usbshare", false, false, "", -1,
         "usbshare12", "", "USB Disk 12", 0},
        {"the bare backup word too", "/dev/sdr1", "/volumeUSB12/usbbackup", false, false, "", 1, "usbbackup12", "",
         "USB Disk 12 Partition 1", 0},
        {"no word: the whole volume number", "/dev/sdr", "/volumeUSB12", false, false, "", -1, "usbshare12",
         "/volumeUSB12/usbshare", "USB Disk 12", 0},
        {"no word on a backup disk", "/dev/sdr1", "/volumeUSB12", false, true, "", 1, "usbbackup",
         "/volumeUSB12/usbbackup", "USB Disk 12 Partition 1", 1},
        {"a share-map hit names the share", "/dev/sdr2", "/volumeUSB12/usbshare12-2", false, false,
         "[GUID-R|2]\n\tdisplay name=photos\n\tpath=/volumeUSB12/photos\n", 2, "photos", "/volumeUSB12/photos",
         "USB Disk 12 Partition 2", 0},
        {"a map entry of another partition is no hit", "/dev/sdr2", "/volumeUSB12/usbshare12-2", false, false,
         "[GUID-R|1]\n\tdisplay name=photos\n\tpath=/volumeUSB12/photos\n", 2, "usbshare12-2", "",
         "USB Disk 12 Partition 2", 0},
        {"a card reader's partition", "/dev/sdr2", "/volumeUSB12/usbshare12-2", true, false, "", 2, "sdshare1-2", "",
         "SD Card 1 Partition 2", 0},
        {"a card reader's whole medium", "/dev/sdr", "/volumeUSB12/usbshare", true, false, "", -1, "sdshare1", "",
         "SD Card 1", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one file system, so the whole set-up is written again each time and
        // doesn't depend on what the case before left behind.
        Appliance();
        Disk("sdr", c.backup);
        // Written even when the text is empty; otherwise the map of an earlier case would still
        // name the share.
        harness::WriteFile(SZF_SHARE_MAP, c.mapSection);
        // Removes the link of an earlier card-reader case. Without this, the second such case
        // would fail at symlink, because the link exists already.
        unlink("/sys/block/sdr/device");
        if (c.card) {
            // The hidden file serves to create the host folder that the device link points to.
            harness::WriteFile("/sys/devices/cr/host0/.keep", "");
            ASSERT_EQ(0, symlink("/sys/devices/cr/host0", "/sys/block/sdr/device"));
            // The card-reader table names the parent of the host folder and leaves out "/sys". The
            // disk counts as a card because its device link leads below that folder.
            harness::WriteFile("/tmp/cardreader", "/devices/cr\n");
        }
        Mount(c.source, c.point);
        PartsPtr parts;
        ASSERT_EQ(0, KESTVolumePartsInfoGetByDev("sdr", parts.get(), 1));
        ASSERT_EQ(1, parts->count);
        // The number stays that of the USB disk even for a card reader. The name counts cards on
        // their own, hence "SD Card 1" beside number 12.
        EXPECT_EQ(12, parts->number);
        EXPECT_STREQ(c.card ? "SD Card 1" : "USB Disk 12", parts->name);
        EXPECT_EQ(0, parts->state);
        EXPECT_EQ(64u, parts->diskSize);
        EXPECT_EQ(c.backupFlag, parts->backupDisk);
        const VOLUME_PART_ENTRY &e = parts->entries[0];
        EXPECT_EQ(c.part, e.partition);
        EXPECT_STREQ(c.share, e.volume.shareName);
        // Compares addresses, not text: shareNames points into the entries of the same struct. A
        // plain copy of the struct would therefore still point into the original.
        EXPECT_EQ(parts->shareNames[0], e.volume.shareName);
        EXPECT_STREQ(c.sharePath, e.volume.sharePath);
        EXPECT_STREQ(c.label, e.volume.label);
        EXPECT_STREQ(c.point, e.volume.mountPath);
        EXPECT_STREQ("tmpfs", e.volume.fileSystem);
        EXPECT_EQ(1, e.volume.mounted);
        EXPECT_EQ(0, e.volume.state);
        auto [total, used] = Sizes(c.point);
        EXPECT_EQ(total, e.volume.total);
        EXPECT_EQ(used, e.volume.used);
        EXPECT_EQ(3u, total); // 3000 KB rounded up
        EXPECT_EQ(1u, used);  // 3 - (1900 KB rounded up)
        // The next case expects exactly one partition of sdr, so this mount has to go first.
        ASSERT_EQ(0, umount(c.point));
    }
}

// Shows which lines of the mount table count as partitions of a disk, and what state each gets: 0
// readable, 1 with the corrupt option, 2 when statfs fails.
TEST(VolumePartsInfoGetByDev, MountTableLines)
{
    Appliance();
    Mount("/dev/sdq1", "/volumeUSB1/usbshare1-1");
    // The name begins with "sdq" as well, so a match by prefix alone would count this volume as a
    // partition of sdq.
    Mount("/dev/sdqa1", "/volumeUSB7/usbshare7-1"); // another disk, sdqa
    Mount("/dev/sdq2", "/volumeUSB1/usbshare1-2");
    // Comes after the three mounts because it copies the live table. Besides adding four lines it
    // gives the second partition the corrupt option, which a tmpfs can't carry by itself.
    MountsFixture("/dev/sdq3 /volumeUSB1/usbshare1-3 aufs rw 0 0\n"       // ignored
                  "/dev/sdq4 /volumeUSB1/usbshare1-4 vfat rw 0\n"         // five fields
                  "/dev/sdq5 /volumeUSB1/usbshare1-5 fuseblk rw 0 0\n"    // not mounted: statfs fails
                  "/dev/sdq6x /volumeUSB1/usbshare1-6 vfat rw 0 0\n",     // no disk of ours
                  "/volumeUSB1/usbshare1-2", "rw,corrupt,relatime");
    PartsPtr parts;
    ASSERT_EQ(0, KESTVolumePartsInfoGetByDev("sdq", parts.get(), 1));
    ASSERT_EQ(3, parts->count);
    std::string got;
    for (int i = 0; i < parts->count; ++i) {
        const VOLUME_PART_ENTRY &e = parts->entries[i];
        got += std::to_string(e.partition) + " " + e.volume.mountPath + " " + e.volume.fileSystem + " s" +
               std::to_string(e.volume.state) + " " + std::to_string(e.volume.total) + "\n";
    }
    // Three of the seven lines remain: the two real mounts of sdq and the fuseblk one, which is
    // reported as ntfs. That last one is mounted nowhere, so it keeps its entry with state 2 and
    // size 0 instead of being dropped.
    EXPECT_EQ("1 /volumeUSB1/usbshare1-1 tmpfs s0 3\n"
              "2 /volumeUSB1/usbshare1-2 tmpfs s1 3\n"
              "5 /volumeUSB1/usbshare1-5 ntfs s2 0\n",
              got);

    // 513 partitions: 512 entries, the rest logged and left out.
    std::string lines;
    // These paths are not mounted. Lines whose statfs fails still take up entries, so the limit
    // can be reached without 513 real mounts.
    for (int i = 1; i <= 513; ++i)
        lines += "/dev/sdr" + std::to_string(i) + " /volumeUSB12/usbshare12-" + std::to_string(i) + " vfat rw 0 0\n";
    MountsFixture(lines);
    // The same struct is filled again; its count goes from 3 to 512, so a call does not add to
    // older results.
    ASSERT_EQ(0, KESTVolumePartsInfoGetByDev("sdr", parts.get(), 1));
    EXPECT_EQ(512, parts->count);
    EXPECT_EQ(512, parts->entries[511].partition);
    // The last slot holds partition 512, so entries follow the table's order and it is the 513th
    // line that falls out.
    EXPECT_STREQ("usbshare12-512", parts->shareNames[511]);
    EXPECT_TRUE(harness::SyslogContains("Dev:sdr has more than 512 partitions"));
}

// What is known about a disk without mounts comes from the disk and the number tables: the backup
// flag, the name and the size don't need a partition entry.
TEST(VolumePartsInfoGetByDev, DisksWithoutMountsOrNumbers)
{
    Appliance();
    // A backup disk with nothing mounted: flagged, its file system named.
    Disk("sds", true);
    PartsPtr parts;
    ASSERT_EQ(0, KESTVolumePartsInfoGetByDev("sds", parts.get(), 1));
    EXPECT_EQ(0, parts->count);
    EXPECT_EQ(1, parts->backupDisk);
    // Nothing is mounted, so the name must come from the disk itself: type 0x07 in the partition
    // table that Disk() wrote.
    EXPECT_STREQ("ntfs", parts->backupFileSystem);
    EXPECT_STREQ("USB Disk 3", parts->name);

    // A missing number gives -1 and state 2, but the size is still read. The labels differ in
    // form: the USB text keeps its blank at the end, while the eSATA text joins the number
    // directly, as in "External SATA Disk1".
    struct Case {
        const char *what;
        const char *name;
        int isUSB;
        const char *label;
        int number, state;
        uint64_t size;
    } cases[] = {
        {"a USB disk without a number", "sdt", 1, "USB Disk ", -1, 2, 64},
        {"an eSATA disk without a number", "sdt", 0, "External SATA Disk", -1, 2, 64},
        {"an eSATA disk", "sde", 0, "External SATA Disk1", 1, 0, 64},
        {"a disk that is gone", "sdu", 1, "USB Disk ", -1, 2, 0},
    };
    // Created here and not in Appliance(), so the disk has a size but no GUID entry. sdu gets no
    // file at all, which gives size 0.
    Disk("sdt");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, KESTVolumePartsInfoGetByDev(c.name, parts.get(), c.isUSB));
        EXPECT_STREQ(c.label, parts->name);
        EXPECT_EQ(c.number, parts->number);
        EXPECT_EQ(c.state, parts->state);
        EXPECT_EQ(c.size, parts->diskSize);
    }
    EXPECT_TRUE(harness::SyslogContains("Dev:sdt cannot find PostfixNumber."));
    EXPECT_TRUE(harness::SyslogContains("failed to get disk '/dev/sdu' size"));
    // The cast gives the braced list a single element type, which nullptr beside string literals
    // would not allow. The names with a slash are refused because the call takes a device name,
    // never a path.
    for (const char *bad : {static_cast<const char *>(nullptr), "", "../sdq", "sd/q"}) {
        ResetErr();
        EXPECT_EQ(-1, KESTVolumePartsInfoGetByDev(bad, parts.get(), 1));
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    }
    EXPECT_EQ(-1, KESTVolumePartsInfoGetByDev("sdq", nullptr, 1));
}

// This call describes a disk by one volume. Unlike the partition list, it fills the share path
// with the mount path and keeps the label to the disk, without "Partition 1".
TEST(DiskUSBDevGetVolInfo, OneVolume)
{
    Appliance();
    Mount("/dev/sdr", "/volumeUSB12/usbshare");
    Mount("/dev/sdq1", "/volumeUSB1/usbshare1-1");
    // Replaces the options of the sdq mount alone, so the same table holds a good volume (sdr,
    // state 0) and a corrupt one (sdq, state 1).
    MountsFixture("", "/volumeUSB1/usbshare1-1", "rw,corrupt");
    EXT_VOLUME_INFO v{};
    ASSERT_EQ(0, KESTDiskUSBDevGetVolInfo("sdr", &v));
    EXPECT_STREQ("usbshare12", v.shareName);
    EXPECT_STREQ("/volumeUSB12/usbshare", v.sharePath);
    EXPECT_STREQ("/volumeUSB12/usbshare", v.mountPath);
    EXPECT_STREQ("USB Disk 12", v.label);
    EXPECT_STREQ("tmpfs", v.fileSystem);
    EXPECT_EQ(0, v.state);
    EXPECT_EQ(Sizes("/volumeUSB12/usbshare"), std::make_pair(v.total, v.used));
    // A partition keeps its name; the corrupt option shows.
    ASSERT_EQ(0, KESTDiskUSBDevGetVolInfo("sdq", &v));
    EXPECT_STREQ("usbshare1-1", v.shareName);
    EXPECT_STREQ("USB Disk 1", v.label);
    EXPECT_EQ(1, v.state);
    // Nothing mounted: only the label.
    ASSERT_EQ(0, KESTDiskUSBDevGetVolInfo("sds", &v));
    // v still held the sdq volume before this call. The empty mount path and state 0 show that old
    // values are cleared when nothing is mounted.
    EXPECT_STREQ("USB Disk 3", v.label);
    EXPECT_STREQ("", v.mountPath);
    EXPECT_EQ(0, v.state);
    Disk("sdt");
    ASSERT_EQ(0, KESTDiskUSBDevGetVolInfo("sdt", &v));
    // The file is readable, but the disk has no share-name number, and that alone gives this label
    // and state 2.
    EXPECT_STREQ("USB Crashed disk", v.label);
    EXPECT_EQ(2, v.state);
    EXPECT_EQ(-1, KESTDiskUSBDevGetVolInfo(nullptr, &v));
    EXPECT_EQ(-1, KESTDiskUSBDevGetVolInfo("sdq", nullptr));
}

// The share is looked up in the Samba configuration by its path, which must equal the mount path
// as a whole. The label here has no number, unlike the one from KESTVolumePartsInfoGetByDev.
TEST(SATAGetVolInfo, ShareAtTheMountPath)
{
    Appliance();
    Mount("/dev/sdf1", "/volumeSATA2/satashare2-1");
    EXT_VOLUME_INFO v{};
    ASSERT_EQ(0, KESTSATAGetVolInfo("sdf", &v));
    EXPECT_STREQ("/volumeSATA2/satashare2-1", v.mountPath);
    // Not sata0, whose path only begins with the mount path.
    EXPECT_STREQ("satashare2-1", v.shareName);
    EXPECT_STREQ("/volumeSATA2/satashare2-1", v.sharePath);
    EXPECT_STREQ("External SATA Disk", v.label);
    EXPECT_EQ(Sizes("/volumeSATA2/satashare2-1"), std::make_pair(v.total, v.used));
    EXPECT_EQ(0, v.state);
    // Not mounted: the label alone.
    ASSERT_EQ(0, KESTSATAGetVolInfo("sde", &v));
    // Also shows that the path of sdf, left in v by the call before, does not survive.
    EXPECT_STREQ("", v.mountPath);
    EXPECT_STREQ("External SATA Disk", v.label);
    // A disk that is gone is unreadable.
    ASSERT_EQ(0, KESTSATAGetVolInfo("sdx", &v));
    // State 2 tells this from a disk that is there but not mounted: the return value is 0 in both
    // cases, so a caller has to look at the state.
    EXPECT_EQ(2, v.state);
    EXPECT_EQ(-1, KESTSATAGetVolInfo(nullptr, &v));
}

// A missing table and an empty one both give 0 and are not errors. The answer depends on the text
// of the file alone; no disk has to exist for it.
TEST(SATADevEnum, Table)
{
    struct Case {
        const char *text; // nullptr: no file
        int answer;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"s=/x\n\n", 0},
        {"sde=/x/3/1\n", 1},
        {"\n =\tsdf\n", 1},
        {"x\n", 0},
    };
    for (const Case &c : cases) {
        // Removes the table of the case before, so that the case without a text really runs
        // without a file.
        unlink("/tmp/satatab");
        if (c.text) harness::WriteFile("/tmp/satatab", c.text);
        EXPECT_EQ(c.answer, KESTSATADevEnum()) << (c.text ? c.text : "none");
    }
}

// A disk counts as ready unless its own line says otherwise. Work in progress and a failure both
// make it unready, quotes around the value don't matter, and a value too long to read is logged
// and taken as not ready.
TEST(MountVolUSBDiskIsReady, States)
{
    struct Case {
        const char *text; // nullptr: no file
        int ready;
    } cases[] = {
        {nullptr, 1},
        {"sdr=fail\n", 1}, // another disk
        {"sdq=fail\n", 0},
        {"sdq=fsck\n", 0},
        {"sdq=\"formatting\"\n", 0},
        {"sdq=init\n", 0},
        {"sdq=done\n", 1},
        {"sdq=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n", 0}, // does not fit: unreadable
    };
    for (const Case &c : cases) {
        // Starts each case without the file; the first one needs it to be absent.
        unlink("/tmp/usbdiskapplying");
        if (c.text) harness::WriteFile("/tmp/usbdiskapplying", c.text);
        EXPECT_EQ(c.ready, MountVolUSBDiskIsReady("sdq")) << (c.text ? c.text : "none");
    }
    EXPECT_TRUE(harness::SyslogContains("Failed to get usb disk [sdq] status"));
}

namespace {

// The scene of the lists: /volume1 inside; USB sdq with two partitions (the
// second read-only), sdr whole and being formatted, sds a backup disk; eSATA
// sde a backup disk before sdf with one partition.
void Scene(bool internal)
{
    // Must come first: it creates the disks as plain ones, and the later Disk() calls turn sds and
    // sde into backup disks. In the other order the markers would be wiped.
    Appliance();
    if (internal) {
        KESTSpaceTmpFolderCreate();
        // The space map, the array and the mount below describe the same volume, /volume1 on
        // /dev/md2 with sda3 and sdb3. A change to one of the names has to be made in all three
        // places.
        harness::WriteFile(SPACE_MAP_FILE,
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spaces>\n"
                           "\t<space path=\"/dev/md2\" reference=\"/volume1\" >\n\t\t<device>\n"
                           "\t\t\t<raid path=\"/dev/md2\" uuid=\"uuid-md2\" level=\"raid1\" version=\"1.2\">\n"
                           "\t\t\t</raid>\n\t\t\t<volume path=\"/volume1\" dev_path=\"/dev/md2\">\n"
                           "\t\t\t</volume>\n\t\t</device>\n\t\t<reference>\n\t\t</reference>\n\t</space>\n"
                           "</spaces>\n");
        raidfix::MakeArray(2, "raid1", {{"sda3", "in_sync", "0"}, {"sdb3", "in_sync", "1"}});
        harness::MountTmpfs("/dev/md2", "/volume1", 1024);
    }
    Mount("/dev/sdq1", "/volumeUSB1/usbshare1-1");
    // The read-only mount is what gives this partition w0 in kSdq, while the first one has w1.
    Mount("/dev/sdq2", "/volumeUSB1/usbshare1-2", 3000, true);
    Mount("/dev/sdr", "/volumeUSB12/usbshare");
    Disk("sds", true);
    Mount("/dev/sds1", "/volumeUSB3/usbbackup");
    Disk("sde", true);
    Mount("/dev/sde1", "/volumeSATA1/satabackup");
    Mount("/dev/sdf1", "/volumeSATA2/satashare2-1");
    // The mount of sdr is itself writable. Its w0 in kSdr comes from this line, because a disk
    // being formatted is listed as mounted but not writable.
    harness::WriteFile("/tmp/usbdiskapplying", "sdr=formatting\n");
}

// Partition 2 stands before partition 1 because new nodes go to the front, so a list reads
// backwards from the order in which volumes are found. Class 4 is USB and 8 is eSATA.
const char kSdq[] = "1|4|/volumeUSB1/usbshare1-2|m1|w0\n1|4|/volumeUSB1/usbshare1-1|m1|w1\n";
const char kSdr[] = "12|4|/volumeUSB12/usbshare|m1|w0\n";
const char kSdf[] = "2|8|/volumeSATA2/satashare2-1|m1|w1\n";

} // namespace

// The mask picks the classes by bit: 4 for USB, 8 for eSATA, 12 for both. The backup disks sds and
// sde are mounted but appear in no list. With onlyOne and mask 8, the walk passes over sde and
// still finds sdf.
TEST(MountVolAllEnum, ExternalMasks)
{
    Scene(false);
    struct Case {
        uint32_t mask;
        int onlyOne;
        std::string nodes;
    } cases[] = {
        {4, 0, std::string(kSdr) + kSdq},
        {8, 0, kSdf},
        {12, 0, std::string(kSdf) + kSdr + kSdq},
        {12, 1, "1|4|/volumeUSB1/usbshare1-1|m1|w1\n"},
        {8, 1, kSdf},
        {0, 0, ""},
        {3, 0, ""},
    };
    for (const Case &c : cases) {
        // USB disks are walked before eSATA ones. With mask 12 the full list therefore starts with
        // sdf, found last, while onlyOne stops at the very first find, partition 1 of sdq.
        KESTVOLINFOLIST *pList = KESTMountVolAllEnum(c.onlyOne, c.mask);
        EXPECT_EQ(c.nodes, Nodes(pList)) << c.mask << " " << c.onlyOne;
        // The caller owns the list and frees it with this call; Nodes() only reads it.
        KESTMountVolInfoListFree(pList);
    }
    // Without /tmp/satatab no eSATA disk is looked at.
    unlink("/tmp/satatab");
    // sdf is still mounted, so the empty result is due to the missing table and not to the mounts.
    KESTVOLINFOLIST *pList = KESTMountVolAllEnum(0, 8);
    EXPECT_EQ(nullptr, pList);
}

// Internal volumes are found first and so end up last in the list. Mask 0 lists them as mask 1
// does, and 13 is 1 + 4 + 8, internal together with both external classes.
TEST(MountVolAllEnum, InternalVolumesComeFirst)
{
    Scene(true);
    const std::string internal = "1|1|/volume1|m1|w1\n";
    struct Case {
        uint32_t mask;
        int onlyOne;
        std::string nodes;
    } cases[] = {
        {0, 0, internal},
        {3, 0, internal},
        {1, 1, internal},
        {13, 1, internal}, // one node: no external disk is looked at
        {13, 0, std::string(kSdf) + kSdr + kSdq + internal},
    };
    for (const Case &c : cases) {
        KESTVOLINFOLIST *pList = KESTMountVolAllEnum(c.onlyOne, c.mask);
        std::string got;
        // The text is built here and not by Nodes(), which also demands an empty device and zero
        // types, the values of external volumes.
        for (const KESTVOLINFOLIST *n = pList; n != nullptr; n = n->next)
            got += std::to_string(n->info.number) + "|" + std::to_string(n->info.volClass) + "|" +
                   n->info.mountPath + "|m" + std::to_string(n->info.mounted) + "|w" +
                   std::to_string(n->info.writable) + "\n";
        EXPECT_EQ(c.nodes, got) << c.mask << " " << c.onlyOne;
        KESTMountVolInfoListFree(pList);
    }
}

// The first path has 40 characters, more than a node can hold. The second partition lies on the
// same disk, so it appears only if the walk goes on after the refusal.
TEST(MountVolAllEnum, PathsThatFitNoNode)
{
    Appliance();
    Mount("/dev/sdq1", "/volumeUSB1/usbshare1-1-with-a-long-name");
    Mount("/dev/sdq2", "/volumeUSB1/usbshare1-2");
    KESTVOLINFOLIST *pList = KESTMountVolAllEnum(0, 4);
    // The long path gives no node (a cut one would name another folder); the
    // walk goes on to the next.
    EXPECT_EQ("1|4|/volumeUSB1/usbshare1-2|m1|w1\n", Nodes(pList));
    EXPECT_TRUE(harness::SyslogContains(
        "Failed to check volume type: path = /volumeUSB1/usbshare1-1-with-a-long-name"));
    KESTMountVolInfoListFree(pList);
}

// The kernel writes a blank, tab or backslash of a mount path as \040, \011
// and \134: the disks mounted there are described and listed by their real
// paths, readable and sized.
TEST(MountVolAllEnum, MountPathsAreReadAsTheKernelWritesThem)
{
    Appliance();
    Mount("/dev/sdq1", "/volumeUSB1/usb share");
    // The C++ literal stands for a path with a single backslash, which the mount table shows as
    // \134.
    Mount("/dev/sdr", "/volumeUSB12/a\\b");
    Mount("/dev/sdf1", "/volumeSATA2/sata\tshare");
    // Guards the premise of the test: the table must really hold the escaped form. Otherwise the
    // checks below would pass without anything being decoded.
    ASSERT_NE(std::string::npos, harness::ReadFile("/proc/mounts").find("/volumeUSB1/usb\\040share "));

    PartsPtr parts;
    ASSERT_EQ(0, KESTVolumePartsInfoGetByDev("sdq", parts.get(), 1));
    ASSERT_EQ(1, parts->count);
    const EXT_VOLUME_INFO &q = parts->entries[0].volume;
    EXPECT_STREQ("/volumeUSB1/usb share", q.mountPath);
    EXPECT_EQ(0, q.state);
    EXPECT_EQ(Sizes("/volumeUSB1/usb share"), std::make_pair(q.total, q.used));
    // Needed beside the comparison above, because Sizes() gives zeros for a path it can't read,
    // and two failures would then compare as equal.
    EXPECT_NE(0u, q.total);

    EXT_VOLUME_INFO v{};
    ASSERT_EQ(0, KESTDiskUSBDevGetVolInfo("sdr", &v));
    EXPECT_STREQ("/volumeUSB12/a\\b", v.mountPath);
    EXPECT_EQ(0, v.state);
    EXPECT_EQ(Sizes("/volumeUSB12/a\\b"), std::make_pair(v.total, v.used));
    // Clears the values of sdr, so that what is checked next comes from the eSATA call.
    v = {};
    ASSERT_EQ(0, KESTSATAGetVolInfo("sdf", &v));
    EXPECT_STREQ("/volumeSATA2/sata\tshare", v.mountPath);
    EXPECT_EQ(0, v.state);

    // Nodes() also checks each node's sizes against statfs of its path.
    KESTVOLINFOLIST *pList = KESTMountVolAllEnum(0, 12);
    EXPECT_EQ("2|8|/volumeSATA2/sata\tshare|m1|w1\n"
              "12|4|/volumeUSB12/a\\b|m1|w1\n"
              "1|4|/volumeUSB1/usb share|m1|w1\n",
              Nodes(pList));
    KESTMountVolInfoListFree(pList);
}

// A volume mounted at a path longer than a node holds is passed over,
// logged; the volumes and disks after it are listed, USB and eSATA alike.
TEST(MountVolAllEnum, APathTooLongHidesNoOtherVolume)
{
    // The long paths stand where stopping early would show: before a good partition on the same
    // disk (sdq, sdf), and as the sole volume of sdr with another USB disk, sds, still to come.
    Appliance();
    Mount("/dev/sdq1", "/volumeUSB1/usbshare-with-a-long-name");
    Mount("/dev/sdq2", "/volumeUSB1/usbshare1-2");
    Mount("/dev/sdr", "/volumeUSB12/usbshare-with-a-long-name");
    Mount("/dev/sds1", "/volumeUSB3/usbshare3-1");
    Mount("/dev/sdf1", "/volumeSATA2/satashare2-1-with-a-long-name");
    Mount("/dev/sdf2", "/volumeSATA2/satashare2-2");
    KESTVOLINFOLIST *pList = KESTMountVolAllEnum(0, 12);
    // Three of the six volumes remain, in the usual reversed order: eSATA first, then sds, then
    // sdq.
    EXPECT_EQ("2|8|/volumeSATA2/satashare2-2|m1|w1\n"
              "3|4|/volumeUSB3/usbshare3-1|m1|w1\n"
              "1|4|/volumeUSB1/usbshare1-2|m1|w1\n",
              Nodes(pList));
    KESTMountVolInfoListFree(pList);
    // Each volume left out must have its own log line with the full path, so the loss can be
    // traced.
    for (const char *p : {"/volumeUSB1/usbshare-with-a-long-name", "/volumeUSB12/usbshare-with-a-long-name",
                          "/volumeSATA2/satashare2-1-with-a-long-name"})
        EXPECT_TRUE(harness::SyslogContains(std::string("Failed to check volume type: path = ") + p)) << p;
}
