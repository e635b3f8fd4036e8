// External disk ports: the port kind of disk names from the factory masks and
// the port-multiplier lists, the disks of one kind, and the serial numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "harness.h"
#include "kest/external.h"
#include "kest/szlist.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

struct List {
    KLIBSZLIST *p = KLIBCSzListAlloc(0);
    ~List() { KLIBCSzListFree(p); }
    std::vector<std::string> Items() const
    {
        std::vector<std::string> v;
        for (int i = 0; i < p->nItem; ++i) v.emplace_back(p->items[i]);
        return v;
    }
};

void MakeSysBlock(std::initializer_list<const char *> names)
{
    for (const char *n : names) harness::WriteFile(std::string("/sys/block/") + n + "/dev", "8:0\n");
}

} // namespace

TEST(ExternalDiskPortCheck, Table)
{
    // USB q and r; eSATA c, d, e, g; internal a, b, d; cache h.
    WritePorts("0x30000", "0x5C", "0xB", "0x80");
    WriteScsiHost("host0", "/dev/sdca,/dev/sdgb");
    WriteScsiHost("host1", "/dev/sdgc");
    std::string tooLong = "/dev/sdq" + std::string(30, 'x');
    struct Case {
        const char *path;
        DISK_PORT_TYPE type;
    } cases[] = {
        {"sdq", DISK_PORT_TYPE_USB},
        {"sdr", DISK_PORT_TYPE_USB},
        {"/dev/sdq1", DISK_PORT_TYPE_USB},       // the partition number is cut first
        {"sde", DISK_PORT_TYPE_ESATA},           // eSATA, behind no port multiplier
        {"sdc", DISK_PORT_TYPE_ESATA},           // only "sdca" is listed: items compare whole
        {"sdca", DISK_PORT_TYPE_EUNIT},
        {"/dev/sdgb3", DISK_PORT_TYPE_EUNIT},
        {"sdgc", DISK_PORT_TYPE_EUNIT},          // listed by the second host
        {"sdd", DISK_PORT_TYPE_ESATA},           // eSATA and internal: eSATA wins
        {"sda", DISK_PORT_TYPE_INTERNAL},
        {"/dev/sdb2", DISK_PORT_TYPE_INTERNAL},
        {"sdh", DISK_PORT_TYPE_CACHE},
        {"sdz", DISK_PORT_TYPE_UNKNOWN},         // on no port
        {"/dev/kestboot1", DISK_PORT_TYPE_KESTBOOT},
        {"kestboot", DISK_PORT_TYPE_KESTBOOT},
        {"isda", DISK_PORT_TYPE_ISD},
        {"hda", DISK_PORT_TYPE_INVALID},
        {"sdA", DISK_PORT_TYPE_UNKNOWN},         // only a-z have a bit
        {"sd", DISK_PORT_TYPE_UNKNOWN},
        {"sd1", DISK_PORT_TYPE_UNKNOWN},         // "sd" once the number is cut
        {"sd{", DISK_PORT_TYPE_UNKNOWN},
        {tooLong.c_str(), DISK_PORT_TYPE_INVALID}, // does not fit 32 bytes
        {nullptr, DISK_PORT_TYPE_INVALID},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KESTExternalDiskPortCheck(c.path), c.type) << (c.path ? c.path : "NULL");
    EXPECT_EQ(SyslogPriorityOf("expected sdx or /dev/sdx, not hda, not match any port type"), LOG_DEBUG);
    EXPECT_TRUE(harness::SyslogContains("device path should not be NULL"));
}

TEST(ExternalDiskPortCheck, ExpansionUnitByHostList)
{
    WritePorts("0x30000", "0x10", "", "");
    // No host lists anything: a plain eSATA disk.
    EXPECT_EQ(KESTExternalDiskPortCheck("sde"), DISK_PORT_TYPE_ESATA);
    // A host without the key, one that is no "host*", then one that lists sde.
    harness::WriteFile("/sys/class/scsi_host/host0/kest_pm_info", "other=1\n");
    WriteScsiHost("target9", "/dev/sde");
    EXPECT_EQ(KESTExternalDiskPortCheck("sde"), DISK_PORT_TYPE_ESATA);
    WriteScsiHost("host3", "/dev/sdf,/dev/sde");
    EXPECT_EQ(KESTExternalDiskPortCheck("/dev/sde2"), DISK_PORT_TYPE_EUNIT);
    // The scan ends at the first item that is not "/dev/" and letters.
    WriteScsiHost("host3", "/dev/sdf;/dev/sde");
    EXPECT_EQ(KESTExternalDiskPortCheck("sde"), DISK_PORT_TYPE_ESATA);
    WriteScsiHost("host3", "/dev/sdf,sde,/dev/sde");
    EXPECT_EQ(KESTExternalDiskPortCheck("sde"), DISK_PORT_TYPE_ESATA);
}

// The port-multiplier list is built in a 1024-byte buffer: a text that fills
// it exactly is taken, one byte more is refused as an overflow.
TEST(ExternalDiskPortCheck, ExpansionListBoundary)
{
    WritePorts("0x30000", "0x10", "", "");
    auto fill = [](unsigned lastLetters) {
        // 63 items of 15 letters and a blank (1008 bytes), then the last one.
        std::vector<std::string> names;
        for (int i = 0; i < 63; ++i) {
            std::string n = "sde" + std::string(12, 'a');
            n[13] = char('a' + i / 26);
            n[14] = char('a' + i % 26);
            names.push_back(n);
        }
        names.push_back("sde" + std::string(lastLetters - 3, 'z'));
        // Values of at most 255 characters: ten items to a host.
        for (size_t h = 0; h * 10 < names.size(); ++h) {
            std::string list;
            for (size_t i = h * 10; i < names.size() && i < h * 10 + 10; ++i)
                list += (list.empty() ? "/dev/" : ",/dev/") + names[i];
            WriteScsiHost("host" + std::to_string(h), list);
        }
        return names.back();
    };
    std::string last = fill(14); // 1008 + 15 = 1023 characters and the NUL
    EXPECT_EQ(KESTExternalDiskPortCheck(last.c_str()), DISK_PORT_TYPE_EUNIT);
    EXPECT_FALSE(harness::SyslogContains("Device list string overflow!!!"));
    last = fill(15); // one byte more
    EXPECT_EQ(KESTExternalDiskPortCheck(last.c_str()), DISK_PORT_TYPE_ESATA);
    EXPECT_TRUE(harness::SyslogContains("Device list string overflow!!!"));
}

TEST(ExternalDiskPortCheck, MaskReadingAndCache)
{
    // No usbportcfg: every disk is invalid, and the file is read again next call.
    WritePorts("", "", "0x1", "");
    EXPECT_EQ(KESTExternalDiskPortCheck("sda"), DISK_PORT_TYPE_INVALID);
    EXPECT_TRUE(harness::SyslogContains("Get usbportcfg key from /etc.defaults/kestinfo.conf Error"));
    EXPECT_EQ(KESTExternalDiskPortCheck("isda"), DISK_PORT_TYPE_INVALID);
    harness::WriteFile("/etc.defaults/kestinfo.conf", "usbportcfg=30000\ninternalportcfg=0x1\n");
    EXPECT_EQ(KESTExternalDiskPortCheck("sda"), DISK_PORT_TYPE_INTERNAL);
    EXPECT_EQ(KESTExternalDiskPortCheck("sdq"), DISK_PORT_TYPE_USB); // "0x" is optional

    // Kept: a changed file is not seen until the reset.
    harness::WriteFile("/etc.defaults/kestinfo.conf", "usbportcfg=0x1\n");
    EXPECT_EQ(KESTExternalDiskPortCheck("sda"), DISK_PORT_TYPE_INTERNAL);
    KESTExternalDiskPortCacheReset();
    EXPECT_EQ(KESTExternalDiskPortCheck("sda"), DISK_PORT_TYPE_USB);
    EXPECT_EQ(KESTExternalDiskPortCheck("sdq"), DISK_PORT_TYPE_UNKNOWN);

    // A mask that does not parse is unreadable.
    WritePorts("zz", "", "", "");
    EXPECT_EQ(KESTExternalDiskPortCheck("sda"), DISK_PORT_TYPE_INVALID);
    // 64 bits are read; the highest letter bit is 25 (sdz).
    WritePorts("0xFFFFFFFFFFFFFFFF", "", "", "");
    EXPECT_EQ(KESTExternalDiskPortCheck("sdz"), DISK_PORT_TYPE_USB);
}

TEST(ExternalDiskPortEnum, ByType)
{
    WritePorts("0x30000", "0x10", "0x3", "");
    MakeSysBlock({"sdr", "sdq", "sdb", "sda", "sde", "kestboot", "isda", "md0", "loop0"});
    List usb, internal, boot, isd, esata;
    ASSERT_EQ(KESTExternalDiskPortEnum(DISK_PORT_TYPE_USB, &usb.p), 0);
    EXPECT_EQ(usb.Items(), (std::vector<std::string>{"sdq", "sdr"}));
    ASSERT_EQ(KESTExternalDiskPortEnum(DISK_PORT_TYPE_INTERNAL, &internal.p), 0);
    EXPECT_EQ(internal.Items(), (std::vector<std::string>{"sda", "sdb"}));
    ASSERT_EQ(KESTExternalDiskPortEnum(DISK_PORT_TYPE_KESTBOOT, &boot.p), 0);
    EXPECT_EQ(boot.Items(), (std::vector<std::string>{"kestboot"}));
    ASSERT_EQ(KESTExternalDiskPortEnum(DISK_PORT_TYPE_ISD, &isd.p), 0);
    EXPECT_EQ(isd.Items(), (std::vector<std::string>{"isda"}));
    ASSERT_EQ(KESTExternalDiskPortEnum(DISK_PORT_TYPE_EUNIT, &esata.p), 0);
    EXPECT_TRUE(esata.Items().empty());

    // Pushed onto what the list holds, then sorted by bytes.
    List mixed;
    KLIBCSzListPush(&mixed.p, "zz");
    KLIBCSzListPush(&mixed.p, "Z");
    ASSERT_EQ(KESTExternalDiskPortEnum(DISK_PORT_TYPE_USB, &mixed.p), 0);
    EXPECT_EQ(mixed.Items(), (std::vector<std::string>{"Z", "sdq", "sdr", "zz"}));

    List bad;
    EXPECT_EQ(KESTExternalDiskPortEnum(DISK_PORT_TYPE_UNKNOWN, &bad.p), -1);
    EXPECT_TRUE(harness::SyslogContains("disk port type doesn't exist"));
    EXPECT_EQ(KESTExternalDiskPortEnum(DISK_PORT_TYPE_INVALID, &bad.p), -1);
    EXPECT_EQ(KESTExternalDiskPortEnum(DISK_PORT_TYPE_USB, nullptr), -1);
    KLIBSZLIST *none = nullptr;
    EXPECT_EQ(KESTExternalDiskPortEnum(DISK_PORT_TYPE_USB, &none), -1);
    EXPECT_TRUE(harness::SyslogContains("device name list can not be NULL"));
}

TEST(ExternalDiskPortEnum, NoDisksOfTheKind)
{
    WritePorts("0x30000", "", "0x3", "");
    MakeSysBlock({"sda"});
    List usb;
    EXPECT_EQ(KESTExternalDiskPortEnum(DISK_PORT_TYPE_USB, &usb.p), 0);
    EXPECT_EQ(usb.p->nItem, 0);
    char buf[16] = "junk";
    EXPECT_EQ(KESTExternalDiskPortEnumSimple(DISK_PORT_TYPE_USB, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    // Nothing under /sys/block at all.
    List boot;
    EXPECT_EQ(KESTExternalDiskPortEnum(DISK_PORT_TYPE_KESTBOOT, &boot.p), 0);
    EXPECT_EQ(boot.p->nItem, 0);
}

TEST(ExternalDiskPortEnumSimple, WholeNamesOnly)
{
    WritePorts("0x30000", "", "", "");
    MakeSysBlock({"sdq", "sdr", "sdqa"});
    char buf[64];
    ASSERT_EQ(KESTExternalDiskPortEnumSimple(DISK_PORT_TYPE_USB, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "sdq sdqa sdr ");
    // Room for "sdq sdqa " and its NUL only: "sdr " is left out, not cut.
    char small[11];
    memset(small, 'x', sizeof small);
    ASSERT_EQ(KESTExternalDiskPortEnumSimple(DISK_PORT_TYPE_USB, small, sizeof small), 0);
    EXPECT_STREQ(small, "sdq sdqa ");
    char tiny[4];
    ASSERT_EQ(KESTExternalDiskPortEnumSimple(DISK_PORT_TYPE_USB, tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "");

    EXPECT_EQ(KESTExternalDiskPortEnumSimple(DISK_PORT_TYPE_INVALID, buf, sizeof buf), -1);
    EXPECT_EQ(KESTExternalDiskPortEnumSimple(DISK_PORT_TYPE_USB, nullptr, 10), -1);
    EXPECT_EQ(KESTExternalDiskPortEnumSimple(DISK_PORT_TYPE_USB, buf, 0), -1);
    EXPECT_TRUE(harness::SyslogContains("return buf can not be NULL"));
    EXPECT_EQ(KESTExternalDiskPortEnumSimple(DISK_PORT_TYPE_UNKNOWN, buf, sizeof buf), -1);
}

TEST(ExternalSerialNumber, KernelEntries)
{
    harness::WriteFile(KPLAT_DIR "/kernel/kest_serial", "1130LWN012345\n");
    harness::WriteFile(KPLAT_DIR "/kernel/kest_custom_serial", "0123456789ABCDEF");
    char buf[64];
    ASSERT_EQ(KESTSerialNumberGet(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "1130LWN012345");
    ASSERT_EQ(KESTCustomSerialNumberGet(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "0123456789ABCDEF");
    // Size 11 gives 10 characters.
    char eleven[11];
    ASSERT_EQ(KESTExternalGetSerialNumber(eleven, sizeof eleven, 1), 0);
    EXPECT_STREQ(eleven, "0123456789");
    // The newline is cut even when more follows.
    harness::WriteFile(KPLAT_DIR "/kernel/kest_serial", "AB\nCD\n");
    ASSERT_EQ(KESTExternalGetSerialNumber(buf, sizeof buf, 0), 0);
    EXPECT_STREQ(buf, "AB");
    char one[1] = {'x'};
    ASSERT_EQ(KESTExternalGetSerialNumber(one, 1, 0), 0);
    EXPECT_EQ(one[0], '\0');
}

TEST(ExternalSerialNumber, Failures)
{
    harness::WriteFile(KPLAT_DIR "/kernel/kest_serial", "SERIAL\n");
    ResetErr();
    char buf[16];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(KESTExternalGetSerialNumber(buf, sizeof buf, 2), -1); // no such kind
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '\0'));
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(KESTCustomSerialNumberGet(buf, sizeof buf), -1); // the kernel has no entry
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '\0'));
    EXPECT_EQ(KESTExternalGetSerialNumber(nullptr, 16, 0), -1);
    EXPECT_TRUE(harness::SyslogContains("szSerial can't be null"));
    EXPECT_EQ(KESTExternalGetSerialNumber(buf, 0, 0), -1);
    EXPECT_TRUE(harness::SyslogContains("cbSize(0) must be large than 0"));
    EXPECT_EQ(KLIBCErrGet(), kUntouched); // no error code is set
}
