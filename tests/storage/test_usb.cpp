// USB devices: names from the hot-plug files, one device's details from the
// usbfs device list and the USB ID list, the card reader, and backup disks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/fs.h"
#include "kest/usb.h"
#include "kest/usbbkp.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

// What one two-pass enumeration returned: the count and byte size from the counting call, and the
// names from the filling call. The names stay empty when the counting call returns 0 or less.
struct EnumResult {
    int rc;
    int needed;
    std::vector<std::string> names;
};

// Count first, then fill a buffer of exactly the size asked for.
EnumResult Enum(uint32_t mask)
{
    EnumResult r{};
    // A null buffer with size 0 asks for the count alone. The return value is the number of names,
    // and needed receives the bytes a second call will want.
    r.rc = KESTUSBDevEnum(mask, nullptr, 0, &r.needed);
    if (r.rc <= 0) return r;
    // The fill byte is not zero, so a string written without its terminator would run on into x
    // characters and fail the name comparison.
    std::vector<char> buf(size_t(r.needed), 'x');
    int needed = 0;
    int n = KESTUSBDevEnum(mask, buf.data(), int(buf.size()), &needed);
    // Both passes must agree, since the second one reads the files again and the buffer was sized
    // from the first.
    EXPECT_EQ(n, r.rc);
    EXPECT_EQ(needed, r.needed);
    for (int i = 0; i < n; ++i) {
        char *p;
        // The buffer starts with an array of char pointers, one per name. memcpy reads each one
        // without treating the char storage as an array of pointers.
        memcpy(&p, buf.data() + i * sizeof(char *), sizeof p);
        // The text is copied into a std::string here because buf is gone once the function
        // returns.
        r.names.emplace_back(p);
    }
    return r;
}

// Computes the bytes a list of names must take: each one's characters, its terminator and one
// pointer. With 8-byte pointers "sdq" costs 3 + 1 + 8 = 12 and "usb1" costs 13.
int Cost(const std::vector<std::string> &names)
{
    int n = 0;
    for (const auto &s : names) n += int(s.size() + 1 + sizeof(char *));
    return n;
}

// The blanks around the equals sign of ip0 are deliberate: the name must still come out as "ip0".
// ip0 also gets no file under /dev, yet mask 8 is expected to list it, unlike sdr, which is
// dropped for lacking one.
const char *kUsbtab = "sdq=/proc/bus/usb/001/004\n"
                      "lp0=/proc/bus/usb/002/002\n"
                      "ip0 = /proc/bus/usb/001/006\n"
                      "usb1=/proc/bus/usb/001/001\n"
                      "sdr=/proc/bus/usb/001/007\n" // no /dev/sdr: left out
                      "s=/proc/bus/usb/001/008\n"   // one character
                      "sd/../../etc/passwd=/x/1/9\n" // not a plain name
                      "lp/x=/x/1/9\n"
                      "\n";
// sdy has no file under /dev and must be left out. lp9 and usb7 do have theirs, so their absence
// from the results can only come from the kind of name this file may contribute.
const char *kSatatab = "sdz=/x/3/1\nsdy=/x/3/2\nlp9=/x/3/3\nusb7=/x/3/4\n";

// Sets up both hot-plug files and the /dev entries that decide which names count as present. Tests
// call it before the first enumeration.
void HotPlugFiles()
{
    harness::WriteFile("/tmp/usbtab", kUsbtab);
    harness::WriteFile("/tmp/satatab", kSatatab);
    for (const char *dev : {"/dev/sdq", "/dev/usb1", "/dev/sdz", "/dev/usb7", "/dev/lp0", "/dev/lp9"})
        harness::WriteFile(dev, "");
}

} // namespace

// Runs each mask through both passes and compares names, order and size. Names follow the order of
// lines in the file, not the order of mask bits: mask 6 gives sdq, lp0, usb1 although sdq and usb1
// share bit 2.
TEST(USBDevEnum, NamesByMask)
{
    HotPlugFiles();
    struct Case {
        uint32_t mask;
        std::vector<std::string> names;
    } cases[] = {
        {2, {"sdq", "usb1"}},
        {4, {"lp0"}},
        {6, {"sdq", "lp0", "usb1"}},
        {8, {"ip0"}},
        {16, {"sdz"}},                   // the eSATA file's sd disks only
        {18, {"sdq", "usb1", "sdz"}},    // both files: USB disks first, then eSATA
        {20, {"lp0", "sdz"}},            // printers from the USB file only
        {30, {"sdq", "lp0", "ip0", "usb1", "sdz"}},
        {0x22, {"sdq", "usb1"}},         // unknown bits are ignored
    };
    for (const Case &c : cases) {
        EnumResult r = Enum(c.mask);
        EXPECT_EQ(r.rc, int(c.names.size())) << c.mask;
        EXPECT_EQ(r.names, c.names) << c.mask;
        // The size must be exact, not just large enough. For mask 4 with 8-byte pointers that is
        // 12 bytes for lp0.
        EXPECT_EQ(r.needed, Cost(c.names)) << c.mask;
    }
    // sdq and lp0: 3 + 1 + a pointer each, 24 with 8-byte pointers.
    EXPECT_EQ(Enum(6).needed - Cost({"usb1"}), 2 * int(4 + sizeof(char *)));
}

// Covers the edges of the buffer contract, the refused arguments, and the difference between a
// file that is missing and one that cannot be read.
TEST(USBDevEnum, BufferAndArguments)
{
    HotPlugFiles();
    int needed = 0;
    // Mask 6 finds sdq, lp0 and usb1, so needed is 12 + 12 + 13 = 37 with 8-byte pointers.
    ASSERT_EQ(KESTUSBDevEnum(6, nullptr, 0, &needed), 3);
    std::vector<char> buf(static_cast<size_t>(needed));
    int again = 0;
    // Puts the error code back to a known value, so that the code read below must have been set by
    // the next call.
    ResetErr();
    // One byte short must fail as a whole; the call does not return a shorter list.
    EXPECT_EQ(KESTUSBDevEnum(6, buf.data(), needed - 1, &again), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(harness::SyslogContains("usb_dev_enum:"));
    EXPECT_TRUE(harness::SyslogContains(" not enough memory"));
    // Size 0 asks for a count only together with a null buffer. With a real buffer it is simply
    // too small.
    EXPECT_EQ(KESTUSBDevEnum(6, buf.data(), 0, &again), -1);
    EXPECT_EQ(KESTUSBDevEnum(6, buf.data(), needed, &again), 3);

    // None of these masks holds one of the bits 2, 4, 8 or 16, so nothing could be listed and the
    // call is refused. Unknown bits are tolerated only beside a known one, as with 0x22 above.
    for (uint32_t mask : {0u, 1u, 32u, 0x100u}) {
        ResetErr();
        EXPECT_EQ(KESTUSBDevEnum(mask, nullptr, 0, &needed), -1) << mask;
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    // Three refused combinations: no place for the size, a null buffer with a non-zero size, and a
    // negative size.
    EXPECT_EQ(KESTUSBDevEnum(2, nullptr, 0, nullptr), -1);
    EXPECT_EQ(KESTUSBDevEnum(2, nullptr, 10, &needed), -1);
    EXPECT_EQ(KESTUSBDevEnum(2, buf.data(), -1, &needed), -1);

    // Missing files list nothing.
    unlink("/tmp/usbtab");
    EXPECT_EQ(KESTUSBDevEnum(2, nullptr, 0, &needed), 0);
    EXPECT_EQ(needed, 0);
    // With the USB file gone, the eSATA half of mask 18 must still be listed.
    EXPECT_EQ(Enum(18).names, (std::vector<std::string>{"sdz"}));
    unlink("/tmp/satatab");
    EXPECT_EQ(KESTUSBDevEnum(30, nullptr, 0, &needed), 0);
    // A file that cannot be read fails.
    mkdir("/tmp/usbtab", 0755);
    // A directory now stands at the file's path. It can be opened for reading but read fails, and
    // that holds for root too, whom permission bits would not stop.
    ResetErr();
    EXPECT_EQ(KESTUSBDevEnum(2, nullptr, 0, &needed), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_READ_FAILED);
}

namespace {

// Three devices in the kernel's usbfs format, found by the Bus and Dev# values of their T line.
// The list starts with a blank line, pads numbers with blanks after the equals sign, and ends
// without a newline, so the parser must cope with each of these.
const char *kDevices =
    "\n"
    "T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480 MxCh= 4\n"
    "B:  Alloc=  0/800 us ( 0%), #Int=  1, #Iso=  0\n"
    "D:  Ver= 2.00 Cls=09(hub  ) Sub=00 Prot=00 MxPS=64 #Cfgs=  1\n"
    "P:  Vendor=1d6b ProdID=0002 Rev= 2.06\n"
    "S:  Manufacturer=Linux 2.6.32 ehci_hcd\n"
    "S:  Product=EHCI Host Controller\n"
    "S:  SerialNumber=0000:00:1d.7\n"
    "C:* #Ifs= 1 Cfg#= 1 Atr=e0 MxPwr=  0mA\n"
    "I:* If#= 0 Alt= 0 #EPs= 1 Cls=09(hub  ) Sub=00 Prot=00 Driver=hub\n"
    "E:  Ad=81(I) Atr=03(Int.) MxPS=   4 Ivl=256ms\n"
    "\n"
    "T:  Bus=01 Lev=01 Prnt=01 Port=02 Cnt=01 Dev#=  4 Spd=480 MxCh= 0\n"
    "D:  Ver= 2.00 Cls=00(>ifc ) Sub=00 Prot=00 MxPS=64 #Cfgs=  1\n"
    "P:  Vendor=0781 ProdID=5567 Rev= 1.00\n"
    "S:  Manufacturer=SanDisk\n"
    "S:  Product=Cruzer Blade\n"
    "S:  SerialNumber=4C530001230915117230\n"
    "C:* #Ifs= 2 Cfg#= 1 Atr=80 MxPwr=200mA\n"
    "I:* If#= 0 Alt= 0 #EPs= 2 Cls=08(stor.) Sub=06 Prot=50 Driver=usb-storage\n"
    "I:* If#= 1 Alt= 0 #EPs= 2 Cls=0a(data ) Sub=ff Prot=00 Driver=other\n"
    "\n"
    "T:  Bus=02 Lev=01 Prnt=01 Port=00 Cnt=01 Dev#=  2 Spd=1.5 MxCh= 0\n"
    "D:  Ver= 1.10 Cls=00(>ifc ) Sub=00 Prot=00 MxPS= 8 #Cfgs=  1\n"
    "P:  Vendor=04f9 ProdID=0027 Rev= 1.00\n"
    "S:  Manufacturer=Brother\n"
    "S:  Product=HL-2030\n"
    "C:* #Ifs= 1 Cfg#= 1 Atr=c0 MxPwr=  2mA";

// Vendors start in the first column and their products follow on lines indented by a tab. The
// mixed-case ids, the comment and blank line at the top, and the trailing blanks after "Cruzer
// Blade" are there for the lookup to handle; the expected name has no trailing blanks.
const char *kUsbMap = "# USB ID list\n"
                      "\n"
                      "0781  SanDisk Corp.\n"
                      "\t5530  Cruzer\n"
                      "\t5567  Cruzer Blade  \n"
                      "04F9  Brother Industries, Ltd\n"
                      "\t0027  HL-2030 Laser Printer\n"
                      "1d6b  Linux Foundation\n"
                      "\t0002  2.0 root hub\n"
                      "abcd  Last Vendor\n"
                      "\t556A  Upper-case product\n";

// Lays out the three inputs of a device query: the name-to-number file, the device list and the ID
// list. sdx is well formed but points at bus 9, device 9, which kDevices does not hold. sdf, sdh,
// sdi, sdj and sdk each break the "/bus/device" form differently: no slash, a hex bus, trailing
// text, a single number and a negative bus.
void DeviceFixtures(const char *devices = kDevices)
{
    harness::WriteFile("/tmp/usbtab", "sdq=/proc/bus/usb/001/004\nusb1=/proc/bus/usb/001/001\n"
                                      "lp0=/proc/bus/usb/002/002\nsdx=/proc/bus/usb/009/009\n"
                                      "sdf=nothing\nsdh=/a/0x1/4\nsdi=/a/1/4x\nsdj=/1\nsdk=/a/-1/4\n");
    harness::WriteFile("/tmp/usbdevices", devices);
    // Files cannot be created under /proc, so the list is written to /tmp first and then placed
    // over the path the library reads.
    harness::MountOver("/tmp/usbdevices", "/proc/bus/usb/devices");
    harness::WriteFile("/usr/kest/etc.defaults/usb.map", kUsbMap);
}

} // namespace

TEST(USBDevGetInfo, DeviceListFields)
{
    DeviceFixtures();
    USB_DEV_INFO i{};
    ASSERT_EQ(KESTUSBDevGetInfo("sdq", &i), 0);
    // The class uses the same values as the enumeration mask: 2 for sd and usb names, 4 for
    // printers.
    EXPECT_EQ(i.devClass, 2u);
    EXPECT_EQ(i.bus, 1);
    EXPECT_EQ(i.level, 1);
    EXPECT_EQ(i.device, 4);
    EXPECT_EQ(i.speed, 480);
    EXPECT_EQ(i.ifClass, 8);      // the first interface's
    EXPECT_EQ(i.ifSubClass, 6);
    EXPECT_EQ(i.port, 2);
    // The P line's ids are hexadecimal, so "0781" becomes 0x781, not decimal 781.
    EXPECT_EQ(i.vendorId, 0x781u);
    EXPECT_EQ(i.productId, 0x5567u);
    EXPECT_EQ(i.interfaces, 2);
    EXPECT_STREQ(i.driver, "usb-storage");
    EXPECT_STREQ(i.vendorName, "SanDisk Corp."); // the ID list's names
    EXPECT_STREQ(i.productName, "Cruzer Blade");
    EXPECT_STREQ(i.serial, "4C530001230915117230");
    // The id is vendor, product and serial joined by colons, with both numbers padded to four
    // lower-case hex digits: 0x781 is written as 0781.
    EXPECT_STREQ(i.id, "0781:5567:4C530001230915117230");

    // The root hub keeps the kernel's strings.
    USB_DEV_INFO hub{};
    ASSERT_EQ(KESTUSBDevGetInfo("usb1", &hub), 0);
    EXPECT_EQ(hub.devClass, 2u);
    EXPECT_EQ(hub.ifClass, 9);
    EXPECT_STREQ(hub.driver, "hub");
    // The ID list does have entries for 1d6b and 0002, but the lookup leaves the names alone for
    // root hubs, so the strings from the S lines remain.
    EXPECT_STREQ(hub.vendorName, "Linux 2.6.32 ehci_hcd");
    EXPECT_STREQ(hub.productName, "EHCI Host Controller");
    // This serial contains colons itself, so an id can be split safely only at its first two
    // colons.
    EXPECT_STREQ(hub.id, "1d6b:0002:0000:00:1d.7");

    // The last device has no interface line: still read, class 0; no serial, no id.
    USB_DEV_INFO lp{};
    ASSERT_EQ(KESTUSBDevGetInfo("lp0", &lp), 0);
    EXPECT_EQ(lp.devClass, 4u);
    // The speed is an integer and the fraction is dropped, so 1.5 reads as 1.
    EXPECT_EQ(lp.speed, 1); // Spd=1.5
    EXPECT_EQ(lp.bus, 2);
    EXPECT_EQ(lp.device, 2);
    EXPECT_EQ(lp.ifClass, 0);
    EXPECT_EQ(lp.interfaces, 1);
    EXPECT_STREQ(lp.vendorName, "Brother Industries, Ltd"); // "04F9" matches 0x04f9
    EXPECT_STREQ(lp.productName, "HL-2030 Laser Printer");
    EXPECT_STREQ(lp.serial, "");
    // Without a serial the id is left empty, not cut down to "04f9:0027:", because vendor and
    // product alone would not tell two such devices apart.
    EXPECT_STREQ(lp.id, "");

    // Without the ID list the device's own strings stay.
    unlink("/usr/kest/etc.defaults/usb.map");
    // The same struct is reused, so "SanDisk" below also shows that the earlier "SanDisk Corp."
    // was overwritten. A missing ID list does not make the query fail.
    ASSERT_EQ(KESTUSBDevGetInfo("sdq", &i), 0);
    EXPECT_STREQ(i.vendorName, "SanDisk");
    EXPECT_STREQ(i.productName, "Cruzer Blade");
}

// Separates the failures that set an error code from those that return -1 and leave it untouched,
// which is how a caller can tell an absent device from a bad name.
TEST(USBDevGetInfo, Failures)
{
    DeviceFixtures();
    USB_DEV_INFO i{};
    // Listed in usbtab, not in the device list: -1 without an error code.
    ResetErr();
    EXPECT_EQ(KESTUSBDevGetInfo("sdx", &i), -1);
    EXPECT_EQ(KLIBCErrGet(), kUntouched);
    // Not in usbtab, or a value that is not ".../<bus>/<device>" in decimal.
    for (const char *name : {"sdw", "sdf", "sdh", "sdi", "sdj", "sdk"}) {
        ResetErr();
        EXPECT_EQ(KESTUSBDevGetInfo(name, &i), -1) << name;
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS) << name;
        EXPECT_TRUE(harness::SyslogContains(std::string("KESTUSBDevGetInfo: get devnum & busnum for [") + name + "]"));
    }
    EXPECT_TRUE(harness::SyslogContains("KESTUSBIGetNumByName("));
    EXPECT_TRUE(harness::SyslogContains("): fail to get the value for key [sdw]"));
    EXPECT_TRUE(harness::SyslogContains("): format error, szValue = [nothing]"));
    // A card reader without a card.
    harness::WriteFile("/dev/sdq", "");
    // Each fault line gives a device, the call that fails and the errno it fails with. Here
    // opening /dev/sdq reports that no medium is present.
    BlockDevFaults("/dev/sdq open " + std::to_string(ENOMEDIUM) + "\n");
    ResetErr();
    EXPECT_EQ(KESTUSBDevGetInfo("sdq", &i), -1);
    EXPECT_EQ(KLIBCErrGet(), kUntouched);
    // Other open failures do not matter.
    BlockDevFaults("/dev/sdq open " + std::to_string(EIO) + "\n");
    EXPECT_EQ(KESTUSBDevGetInfo("sdq", &i), 0);
    // The name is used to build a path under /dev, so an empty name, dots or a slash must be
    // refused before anything is opened.
    for (const char *bad : {"", "..", "../sdq", "a/b"}) {
        ResetErr();
        EXPECT_EQ(KESTUSBDevGetInfo(bad, &i), -1) << bad;
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    EXPECT_EQ(KESTUSBDevGetInfo(nullptr, &i), -1);
    EXPECT_EQ(KESTUSBDevGetInfo("sdq", nullptr), -1);
    // The value ends in 001/004; the leading zeros are dropped, giving bus 1 and device 4.
    int bus = 0, dev = 0;
    EXPECT_EQ(KESTUSBIGetNumByName("sdq", &bus, &dev), 0);
    EXPECT_EQ(bus, 1);
    EXPECT_EQ(dev, 4);
    EXPECT_EQ(KESTUSBIGetNumByName(nullptr, &bus, &dev), -1);
    EXPECT_TRUE(harness::SyslogContains("): parameter error"));
}

// The two devices follow each other with no blank line, so the second T line alone must end the
// first device. Vendors 1111 and 3333 are not in kUsbMap, which means the names checked here can
// come only from the S lines.
TEST(USBDevGetInfo, ADeviceWithoutInterfacesEndsAtTheNextDevice)
{
    // The middle device has no interface line; its strings never pass to the next one.
    DeviceFixtures("T:  Bus=01 Lev=01 Prnt=01 Port=01 Cnt=01 Dev#=  4 Spd=12 MxCh= 0\n"
                   "P:  Vendor=1111 ProdID=2222 Rev= 1.00\n"
                   "S:  SerialNumber=AAA\n"
                   "S:\n"
                   "C\n"
                   "S:  Product=First\n"
                   "T:  Bus=02 Lev=01 Prnt=01 Port=00 Cnt=01 Dev#=  2 Spd=12 MxCh= 0\n"
                   "P:  Vendor=3333 ProdID=4444 Rev= 1.00\n"
                   "C:* #Ifs= 1 Cfg#= 1 Atr=c0 MxPwr=  2mA\n"
                   "garbage line\n"
                   "I:* If#= 0 Alt= 0 #EPs= 2 Cls=07(print) Sub=01 Prot=02 Driver=usblp\n");
    USB_DEV_INFO a{}, b{};
    ASSERT_EQ(KESTUSBDevGetInfo("sdq", &a), 0);
    EXPECT_STREQ(a.serial, "AAA");
    // Product stands after the malformed "S:" and "C" lines, so finding it proves that a bad line
    // is logged and skipped without ending the device.
    EXPECT_STREQ(a.productName, "First");
    EXPECT_EQ(a.speed, 12);
    ASSERT_EQ(KESTUSBDevGetInfo("lp0", &b), 0);
    // Neither AAA nor First may leak into the second device, which has no S lines of its own.
    EXPECT_STREQ(b.serial, "");
    EXPECT_STREQ(b.productName, "");
    EXPECT_EQ(b.ifClass, 7);
    EXPECT_STREQ(b.driver, "usblp");
    EXPECT_TRUE(harness::SyslogContains("usb_dev_get_info:"));
    EXPECT_TRUE(harness::SyslogContains(" fail to parse the line. [S:]"));
}

// The return value does not tell which names were written. 0781 with an unknown product returns 0
// because the next vendor line ends the search, while abcd with an unknown product returns -1 at
// the end of the file, although its vendor name has been stored.
TEST(USBDevLookup, IdListTable)
{
    harness::WriteFile("/usr/kest/etc.defaults/usb.map", kUsbMap);
    struct Case {
        uint32_t vendor, product;
        int rc;
        const char *vendorName, *productName; // "-": untouched
    } cases[] = {
        {0x0781, 0x5567, 0, "SanDisk Corp.", "Cruzer Blade"},
        {0x0781, 0x9999, 0, "SanDisk Corp.", "-"},      // the next vendor ends the search
        {0x04f9, 0x0027, 0, "Brother Industries, Ltd", "HL-2030 Laser Printer"},
        {0xabcd, 0x556a, 0, "Last Vendor", "Upper-case product"},
        {0xabcd, 0x0001, -1, "Last Vendor", "-"},        // the file ends in its products
        {0x9999, 0x0001, -1, "-", "-"},                 // no such vendor
        {0x1d6b, 0x0002, 0, "-", "-"},                  // root hubs: names untouched
        {0x10781, 0x5567, -1, "-", "-"},                // five digits match no vendor
    };
    for (const Case &c : cases) {
        // Both buffers start as "-", so a name the lookup never wrote stays recognisable.
        char v[64] = "-", p[64] = "-";
        EXPECT_EQ(KESTUSBDevLookup(c.vendor, v, sizeof v, c.product, p, sizeof p), c.rc) << std::hex << c.vendor;
        EXPECT_STREQ(v, c.vendorName) << std::hex << c.vendor;
        EXPECT_STREQ(p, c.productName) << std::hex << c.vendor;
    }
    // Names are cut to size - 1 characters.
    char v[5], p[4];
    // v holds 5 bytes and p holds 4, terminator included, so 4 and 3 characters survive and the
    // call still succeeds.
    EXPECT_EQ(KESTUSBDevLookup(0x0781, v, sizeof v, 0x5567, p, sizeof p), 0);
    EXPECT_STREQ(v, "SanD");
    EXPECT_STREQ(p, "Cru");
    EXPECT_EQ(KESTUSBDevLookup(0x0781, nullptr, 5, 0x5567, p, sizeof p), -1);
    EXPECT_EQ(KESTUSBDevLookup(0x0781, v, 0, 0x5567, p, sizeof p), -1);
    EXPECT_EQ(KESTUSBDevLookup(0x0781, v, 5, 0x5567, p, -1), -1);
    // Called directly, the lookup reports a missing list as an error, whereas KESTUSBDevGetInfo
    // carries on with the device's own strings.
    unlink("/usr/kest/etc.defaults/usb.map");
    ResetErr();
    EXPECT_EQ(KESTUSBDevLookup(0x0781, v, sizeof v, 0x5567, p, sizeof p), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
}

// A disk counts as a card reader when the path its sysfs device link resolves to, taken without
// the leading /sys, lies under the line stored in /tmp/cardreader. That is why the line ending in
// usb1 matches both disks and the one ending in 1-1 matches sdc alone.
TEST(USBDevIsCardReader, SysfsPathAgainstTheHotPlugLine)
{
    const std::string reader = "/sys/devices/platform/ehci/usb1/1-1/1-1:1.0/host3/target3:0:0/3:0:0:0";
    const std::string other = "/sys/devices/platform/ehci/usb1/1-2/1-2:1.0/host4/target4:0:0/4:0:0:0";
    harness::WriteFile(reader + "/model", "x");
    harness::WriteFile(other + "/model", "x");
    mkdir("/sys/block", 0755);
    mkdir("/sys/block/sdc", 0755);
    mkdir("/sys/block/sdd", 0755);
    ASSERT_EQ(symlink(reader.c_str(), "/sys/block/sdc/device"), 0);
    // This link is relative to /sys/block/sdd, so ../.. leads to /sys. Its raw text does not start
    // with /sys/devices and must be resolved before it can be compared.
    ASSERT_EQ(symlink("../../devices/platform/ehci/usb1/1-2/1-2:1.0/host4/target4:0:0/4:0:0:0",
                      "/sys/block/sdd/device"), 0);
    struct Case {
        const char *file; // nullptr: no /tmp/cardreader
        int sdc, sdd;
    } cases[] = {
        {"/devices/platform/ehci/usb1/1-1\n", 1, 0},
        {"/devices/platform/ehci/usb1/1-1", 1, 0},     // without its newline
        {"/devices/platform/ehci/usb1/1-2\n", 0, 1},   // a relative link resolved
        {"/devices/platform/ehci/usb1\n", 1, 1},
        {"\n", 0, 0},                                  // an empty line names no reader
        {"", 0, 0},
        {nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        // Removed before every row, so that the nullptr row really runs without the file.
        unlink("/tmp/cardreader");
        if (c.file) harness::WriteFile("/tmp/cardreader", c.file);
        EXPECT_EQ(USBDevIsCardReader("sdc"), c.sdc) << (c.file ? c.file : "none");
        EXPECT_EQ(USBDevIsCardReader("sdd"), c.sdd) << (c.file ? c.file : "none");
    }
    // This line covers both disks above, so the zeros below come from the missing link and the
    // refused name, not from a path that fails to match.
    harness::WriteFile("/tmp/cardreader", "/devices\n");
    EXPECT_EQ(USBDevIsCardReader("sde"), 0); // no such disk
    EXPECT_EQ(USBDevIsCardReader("../block/sdc"), 0);
    EXPECT_EQ(USBDevIsCardReader(nullptr), 0);
}

namespace {

// A sparse disk: sector 0 with the given partition table bytes, sector 16064
// with the given bytes.
void MakeDisk(const char *path, bool signature, uint8_t type, uint32_t start, const std::string &marker)
{
    unlink(path);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed ASSERT leaves only this helper; the calling test goes on with whatever disk is
    // there.
    ASSERT_GE(fd, 0);
    // Makes room for 100 sectors beyond 16064. The marker's sector therefore exists in full, and a
    // marker shorter than 16 bytes reads back padded with zeros.
    ASSERT_EQ(ftruncate(fd, off_t(16065 + 100) * 512), 0);
    uint8_t s0[512] = {};
    // The partition table starts at byte 446. In its first entry the type is at offset 4, byte
    // 450, and the starting sector at offset 8, byte 454.
    s0[450] = type;
    // For 16065, which is 0x3EC1, this stores C1 3E 00 00.
    for (int i = 0; i < 4; ++i) s0[454 + i] = uint8_t(start >> (8 * i)); // little-endian
    if (signature) {
        s0[510] = 0x55;
        s0[511] = 0xAA;
    }
    ASSERT_EQ(pwrite(fd, s0, sizeof s0, 0), 512);
    // Byte 16064 * 512 = 8224768 begins the last sector before a partition that starts at 16065.
    ASSERT_EQ(pwrite(fd, marker.data(), marker.size(), off_t(16064) * 512), ssize_t(marker.size()));
    close(fd);
}

// The length is passed explicitly because the marker's sixteenth byte is zero; built from the
// literal alone, the string would stop at 15 characters.
const std::string kMarker("U6S5B4B3K2P1M0G\0", 16);

} // namespace

// The start of 16065 + (1 << 24) has the same three low bytes as 16065, so that row passes only if
// the top byte of the field is compared too.
TEST(USBBkpIsDevBkpDisk, SectorTable)
{
    std::string ext4(4096, '\0');
    // An ext super block starts at byte 1024 and has its magic 0xEF53 at offset 56, low byte
    // first. The feature word at offset 96 then marks the file system as ext4.
    ext4[1024 + 56] = char(0x53);
    ext4[1024 + 57] = char(0xEF);
    ext4[1024 + 96] = 0x40; // extents
    const std::string empty;
    // 128 * 512 = 65536 is where this super block starts, and the signature is at offset 52, hence
    // 65588. The extra 512 bytes leave room for it.
    std::string signed_(128 * 512 + 512, '\0');
    memcpy(&signed_[65588], "KeStRs2Fs", 10);
    struct Case {
        bool signature;
        uint8_t type;
        uint32_t start;
        std::string marker;
        const std::string *partition; // contents of /dev/sdq1, nullptr: none
        const char *defaultFs; // nullptr: no key
        int rc;
        int fsId; // 99: left alone
    } cases[] = {
        {true, 0x07, 16065, kMarker, nullptr, nullptr, 0, FS_TYPE_NTFS},
        {true, 0x0B, 16065, kMarker, nullptr, nullptr, 0, FS_TYPE_VFAT},
        {true, 0x83, 16065, kMarker, &ext4, nullptr, 0, FS_TYPE_EXT4},
        {true, 0x83, 16065, kMarker, nullptr, nullptr, 0, FS_TYPE_REISERFS}, // "reiserfs" by default
        {true, 0x83, 16065, kMarker, nullptr, "ext3", 0, FS_TYPE_EXT3},
        {true, 0x83, 16065, kMarker, nullptr, "ext4", 0, FS_TYPE_EXT4},
        {true, 0x83, 16065, kMarker, nullptr, "vfat", 0, FS_TYPE_UNKNOWN},
        {true, 0x83, 16065, kMarker, &empty, "ext4", 0, FS_TYPE_EXT4},       // no super block
        // the marker must end with its zero byte, and be there at all
        {true, 0x07, 16065, "U6S5B4B3K2P1M0GX", nullptr, nullptr, -1, FS_TYPE_NTFS},
        {true, 0x07, 16065, "U6S5B4B3K2P1M0", nullptr, nullptr, -1, FS_TYPE_NTFS},
        {true, 0x07, 16065, std::string(16, '\0'), nullptr, nullptr, -1, FS_TYPE_NTFS},
        // partition 1 at 63: never a backup disk
        {true, 0x07, 63, kMarker, nullptr, nullptr, -1, 99},
        {true, 0x07, 16065 + (1u << 24), kMarker, nullptr, nullptr, -1, 99},
        {true, 0x05, 16065, kMarker, nullptr, nullptr, -1, 99},
        {true, 0x00, 16065, kMarker, nullptr, nullptr, -1, 99},
        {false, 0x07, 16065, kMarker, nullptr, nullptr, -1, 99},
    };
    for (const Case &c : cases) {
        MakeDisk("/dev/sdq", c.signature, c.type, c.start, c.marker);
        // Drops the previous row's partition, which would otherwise decide the file system before
        // defaultfs is consulted.
        unlink("/dev/sdq1");
        if (c.partition) harness::WriteFile("/dev/sdq1", *c.partition);
        harness::WriteFile("/etc.defaults/kestinfo.conf",
                           c.defaultFs ? std::string("defaultfs=\"") + c.defaultFs + "\"\n" : "");
        uint8_t buf[512];
        // 99 shows whether the call stored a type. The type is stored once the partition entry is
        // accepted, before the marker is judged, so a bad marker returns -1 with FS_TYPE_NTFS
        // while a refused entry leaves 99.
        int32_t fsId = 99;
        std::string what = std::to_string(c.type) + " " + std::to_string(c.start) + " " +
                           (c.partition ? "part" : "-") + " " + (c.defaultFs ? c.defaultFs : "-");
        EXPECT_EQ(KESTUSBBkpIsDevBkpDisk("sdq", buf, &fsId), c.rc) << what;
        EXPECT_EQ(fsId, c.fsId) << what;
    }
    // The file-system signature of partition 1 stands for reiserfs.
    MakeDisk("/dev/sdq", true, 0x83, 16065, kMarker);
    harness::WriteFile("/dev/sdq1", signed_);
    uint8_t buf[512];
    int32_t fsId = 99;
    EXPECT_EQ(KESTUSBBkpIsDevBkpDisk("sdq", buf, &fsId), 0);
    EXPECT_EQ(fsId, FS_TYPE_REISERFS);
    // Both messages come from rows of the table above. They stay at debug level because an
    // ordinary disk that is no backup disk is a normal answer, not an error.
    EXPECT_EQ(SyslogPriorityOf("No DOS signature."), LOG_DEBUG);
    EXPECT_EQ(SyslogPriorityOf("partition type is neither NTFS, FAT nor Linux."), LOG_DEBUG);
}

TEST(USBBkpIsDevBkpDisk, UnreadableDisks)
{
    uint8_t buf[512];
    int32_t fsId = 99;
    EXPECT_EQ(KESTUSBBkpIsDevBkpDisk("sdz", buf, &fsId), -1);
    EXPECT_TRUE(harness::SyslogContains("KESTReadOneSectorFromDev failed. szDevPath=[/dev/sdz], errno=[0x"));
    // A disk too short for sector 16064.
    harness::WriteFile("/dev/sdq", std::string(512, '\0'));
    EXPECT_EQ(USBBkpMarkerCheck("sdq", buf), -1);
    EXPECT_EQ(KESTUSBBkpIsDevBkpDisk(nullptr, buf, &fsId), -1);
    EXPECT_EQ(KESTUSBBkpIsDevBkpDisk("sdq", nullptr, &fsId), -1);
    EXPECT_EQ(KESTUSBBkpIsDevBkpDisk("sdq", buf, nullptr), -1);
    EXPECT_EQ(KESTUSBBkpIsDevBkpDisk("../sdq", buf, &fsId), -1);
    // None of the failing calls above may have written to fsId.
    EXPECT_EQ(fsId, 99);
}
