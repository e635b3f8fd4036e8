#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "harness.h"
#include "kest/byteorder.h"
#include "kest/disk.h"
#include "kest/plat_blockdev.h"
#include "kest/plat_time.h"
#include "kest/smartctl.h"
#include "keststorage/smart_decode.h"
#include "smart_fixture.h"
#include "storage_fixture.h"

using namespace smartfix;

namespace {

// Fields are id, flags, current, worst, six raw bytes and the reserved byte. The temperature is
// raw byte 0, here 36; the 20 and 45 further on must not leak into the result.
const Attr kTemp194 = {194, 0x0022, 64, 45, {36, 0, 20, 0, 45, 0}, 0};
// The raw bytes 1 and 2 differ so that a wrong byte order shows: low byte first gives 1 + 2 * 256
// = 513.
const Attr kRealloc = {5, 0x0033, 100, 100, {1, 2, 0, 0, 0, 0}, 0};

// A disk that answers everything: values with attributes 5 and 194,
// thresholds, a self-test log, IDENTIFY, power mode 0x80.
Disk FullDisk(const std::string &hostDriver = "")
{
    Disk d;
    d.Make(1 << 20, "running\n", hostDriver);
    d.Put("values", Values({kRealloc, kTemp194}));
    d.Put("thresholds", Thresholds());
    // A constant pattern is enough here, as the log is only compared byte for byte and never
    // decoded.
    Block log(512, 0x5C);
    d.Put("selftest", log);
    // No packet marker and no packet identity are put, so this disk aborts command 0xA1 until a
    // test adds them.
    d.Put("identify", Identify("WD-WX12345678", "01.01A01"));
    // Unlike the other answers this one is text, a number to parse, not the bytes to send back.
    d.Put("power", std::string("0x80"));
    return d;
}

// Owns one descriptor for the length of a test. A failed open leaves -1, which the destructor
// skips. Do not copy it: both copies would close the same descriptor.
struct Fd {
    int fd;
    explicit Fd(const std::string &path) : fd(open(path.c_str(), O_RDONLY | O_NONBLOCK)) {}
    ~Fd() { if (fd >= 0) close(fd); }
};

// One command through a transport: what the disk saw and what came back.
struct TransportRow {
    int command;
    std::vector<std::string> calls; // lines the simulated disk logged
    int rc;
    const char *answer;             // "values", "thresholds", "selftest", "identify", "power" or ""
};

// Sends each row's command to the same open disk and checks the return code, the requests logged
// and the buffer. The buffer is refilled for each row, so an answer left over from an earlier row
// cannot pass for a new one.
void RunTable(SMART_COMMAND_INTERFACE iface, const std::vector<TransportRow> &rows)
{
    Disk d = FullDisk();
    Fd dev(d.Dev());
    // A failed ASSERT returns from this helper only; the calling test goes on with its own later
    // checks.
    ASSERT_GE(dev.fd, 0);
    for (const auto &row : rows) {
        SCOPED_TRACE("command " + std::to_string(row.command));
        // Drops the requests of the row before, so that the comparison below sees this command's
        // requests alone.
        d.ClearCalls();
        // The filler 0xEE makes any write visible, including one by a command that fails or
        // carries no data.
        Block data(512, 0xEE);
        data[0] = 0x2A; // the idle timer, for command 5
        EXPECT_EQ(iface(dev.fd, row.command, data.data()), row.rc);
        EXPECT_EQ(d.Calls(), row.calls);
        std::string want = row.answer;
        Block untouched(512, 0xEE);
        untouched[0] = 0x2A;
        if (want == "power") {
            // Only the first byte is compared; a transport may leave what it likes in the rest for
            // this command.
            EXPECT_EQ(data[0], 0x80);
        } else if (!want.empty()) {
            // The transport hands the block over exactly as the disk sent it. Swapping to host
            // order is a later step, tested on its own below.
            EXPECT_EQ(Str(data), harness::ReadFile(d.Dir() + "/" + want));
        } else {
            EXPECT_EQ(data, untouched) << "data untouched";
        }
    }
}

}  // namespace

TEST(SmartTransport, AtaTable)
{
    // The four bytes of a request are command, sector, feature and count. Command 1 is thus b0
    // with feature d0 and one sector of data, while command 0 has feature d8 and a count of 0
    // because nothing comes back. The two identify commands first ask the kernel for its identity,
    // which decides between ec and a1.
    RunTable(ata_command_interface, {
        {0, {"hdio b0 01 d8 00"}, 0, ""},
        {1, {"hdio b0 00 d0 01"}, 0, "values"},
        {2, {"hdio b0 01 d1 01"}, 0, "thresholds"},
        {3, {"hdio b0 06 d5 01"}, 0, "selftest"},
        {4, {"hdio e5 00 00 00"}, 0, "power"},       // the count register, header byte 2
        {5, {}, -1, ""},                              // no request at all
        {6, {"hdio e0 00 00 00"}, 0, ""},
        {7, {"identity", "hdio ec 00 00 01"}, 0, "identify"},
        {8, {"identity", "hdio a1 00 00 01"}, -1, ""}, // not a packet device: aborted
        {9, {"hdio probe"}, 0, ""},
        {10, {}, -1, ""},
        {-1, {}, -1, ""},
    });
}

TEST(SmartTransport, MarvellTable)
{
    // The ten bytes are a fixed six-byte prefix, then the same four bytes the ATA transport sends.
    // Two things differ from that transport: no identity request comes before the identify
    // commands, and command 5 is supported.
    RunTable(marvell_command_interface, {
        {0, {"scsi 0c 00 00 00 06 00 b0 01 d8 00"}, 0, ""},
        {1, {"scsi 0c 00 00 00 06 00 b0 00 d0 01"}, 0, "values"},
        {2, {"scsi 0c 00 00 00 06 00 b0 01 d1 01"}, 0, "thresholds"},
        {3, {"scsi 0c 00 00 00 06 00 b0 06 d5 01"}, 0, "selftest"},
        {4, {"scsi 0c 00 00 00 06 00 e5 00 00 00"}, 0, "power"}, // header byte 3
        {5, {"scsi 0c 00 00 00 06 00 e3 00 00 2a"}, 0, ""},      // data[0] in the count byte
        {6, {"scsi 0c 00 00 00 06 00 e0 00 00 00"}, 0, ""},
        {7, {"scsi 0c 00 00 00 06 00 ec 00 00 01"}, 0, "identify"},
        {8, {"scsi 0c 00 00 00 06 00 a1 00 00 01"}, -1, ""},
        {9, {"scsi probe"}, 0, ""},
        {10, {}, -1, ""},
    });
}

TEST(SmartTransport, SatTable)
{
    // Each request is a 16-byte ATA PASS-THROUGH. Byte 1 is 06 for no data and 08 for data in,
    // byte 4 the feature, byte 6 the count, byte 8 the low address byte and byte 14 the command.
    // SMART commands also carry 4f and c2 in bytes 10 and 12. Command 4 has 2c rather than 0c in
    // byte 2: the extra 0x20 asks for the registers to come back as sense data.
    RunTable(sat_command_interface, {
        {0, {"sgio 85 06 0c 00 d8 00 00 00 01 00 4f 00 c2 00 b0 00"}, 0, ""},
        {1, {"sgio 85 08 0e 00 d0 00 01 00 00 00 4f 00 c2 00 b0 00"}, 0, "values"},
        {2, {"sgio 85 08 0e 00 d1 00 01 00 01 00 4f 00 c2 00 b0 00"}, 0, "thresholds"},
        {3, {"sgio 85 08 0e 00 d5 00 01 00 06 00 4f 00 c2 00 b0 00"}, 0, "selftest"},
        {4, {"sgio 85 06 2c 00 00 00 00 00 00 00 00 00 00 00 e5 00"}, 0, "power"}, // sense byte 13
        {5, {}, -1, ""},
        {6, {"sgio 85 06 0c 00 00 00 00 00 00 00 00 00 00 00 e0 00"}, 0, ""},
        {7, {"sgio 85 08 0e 00 00 00 01 00 00 00 00 00 00 00 ec 00"}, 0, "identify"},
        {8, {"sgio 85 08 0e 00 00 00 01 00 00 00 00 00 00 00 a1 00"}, -1, ""},
        {9, {}, 0, ""}, // no request
        {11, {}, -1, ""},
    });
    // Commands 5 and 11 are refused before a request is made, so these log lines are the only
    // trace they leave.
    EXPECT_TRUE(harness::SyslogContains("unknown command:5"));
    EXPECT_TRUE(harness::SyslogContains("unknown command:11"));
    // Command 8 is the only row above whose request goes out and fails.
    EXPECT_TRUE(harness::SyslogContains("sat ioctl HDIO_DRIVE_CMD error"));
}

// A driver that does not know the bare request answers EINVAL: still a yes.
TEST(SmartTransport, ProbeAnsweredWithEinval)
{
    // The number in a fault is the errno the request fails with: 22 is EINVAL, 5 is EIO and 19 is
    // ENODEV. Only the first may count as a yes.
    struct Row {
        SMART_COMMAND_INTERFACE iface;
        const char *fault;
        int rc;
    } rows[] = {
        {ata_command_interface, "hdio probe 22\n", 0},
        {ata_command_interface, "hdio probe 5\n", -1},
        {marvell_command_interface, "scsi probe 22\n", 0},
        {marvell_command_interface, "scsi probe 19\n", -1},
    };
    Disk d = FullDisk();
    Fd dev(d.Dev());
    for (const auto &row : rows) {
        d.Faults(row.fault);
        // The probe carries no data, so it has to work without a buffer.
        EXPECT_EQ(row.iface(dev.fd, SMART_CMD_PROBE, nullptr), row.rc) << row.fault;
    }
    EXPECT_TRUE(harness::SyslogContains("ata ioctl HDIO_DRIVE_CMD error"));
    EXPECT_TRUE(harness::SyslogContains("marvell ioctl SCSI_IOCTL_SEND_COMMAND error"));
}

// The kernel's identity says "packet device": IDENTIFY and IDENTIFY PACKET
// trade places, and the packet device's own data comes back.
TEST(SmartTransport, PacketDeviceSwapsIdentifyCommands)
{
    Disk d = FullDisk();
    // The presence of this entry is what makes the disk a packet device; its content is empty.
    d.Put("packet", std::string());
    Block packet = Identify("CDROM-0001", "P1.0");
    d.Put("identify_packet", packet);
    Fd dev(d.Dev());
    Block data(512, 0);
    d.ClearCalls();
    ASSERT_EQ(ata_command_interface(dev.fd, SMART_CMD_IDENTIFY, data.data()), 0);
    EXPECT_EQ(d.Calls(), (std::vector<std::string>{"identity", "hdio a1 00 00 01"}));
    EXPECT_EQ(data, packet);
    d.ClearCalls();
    EXPECT_EQ(ata_command_interface(dev.fd, SMART_CMD_PIDENTIFY, data.data()), -1);
    // The swap works both ways: command 8 goes out as ec, which a packet device refuses, hence the
    // -1.
    EXPECT_EQ(d.Calls(), (std::vector<std::string>{"identity", "hdio ec 00 00 01"}));
    // A failing identity request leaves the command as asked.
    d.Faults("identity any 5\n");
    d.ClearCalls();
    // The same call succeeded above as a1. With the kernel's identity unavailable it goes out as
    // ec, and the packet device refuses that.
    EXPECT_EQ(ata_command_interface(dev.fd, SMART_CMD_IDENTIFY, data.data()), -1);
    EXPECT_EQ(d.Calls(), (std::vector<std::string>{"identity", "hdio ec 00 00 01"}));
}

// Only a clean status is success; command 4's asked-for check condition is
// read from the sense data.
TEST(SmartTransport, SatStatusTable)
{
    struct Row {
        const char *fault;
        int command;
        int rc;
        // 0x10 is the first byte of the values block, the low half of its leading word 0x0010.
        // 0xEE is the filler, so it shows that a failed command copied nothing to the caller.
        int byte0; // data[0] after the call
    } rows[] = {
        {"", SMART_CMD_READ_VALUES, 0, 0x10},
        {"sgio b0:d0 status=2,driver=8\n", SMART_CMD_READ_VALUES, -1, 0xEE},  // CHECK CONDITION on data-in
        {"", SMART_CMD_CHECK_POWER_MODE, 0, 0x80},                            // CHECK CONDITION asked for
        {"sgio e5 status=2,driver=8\n", SMART_CMD_CHECK_POWER_MODE, -1, 0xEE}, // the disk refused it
        {"sgio b0:d0 host=7\n", SMART_CMD_READ_VALUES, -1, 0xEE},             // a host error
        {"sgio b0:d0 driver=8\n", SMART_CMD_READ_VALUES, 0, 0x10},            // sense-valid flag alone
        {"sgio b0:d0 driver=6\n", SMART_CMD_READ_VALUES, -1, 0xEE},           // a driver error
        {"sgio b0:d0 5\n", SMART_CMD_READ_VALUES, -1, 0xEE},                  // the request itself fails
    };
    Disk d = FullDisk();
    Fd dev(d.Dev());
    for (const auto &row : rows) {
        d.Faults(row.fault);
        Block data(512, 0xEE);
        EXPECT_EQ(sat_command_interface(dev.fd, row.command, data.data()), row.rc) << row.fault;
        EXPECT_EQ(data[0], row.byte0) << row.fault;
    }
    // Thresholds the disk does not have: an aborted command, not a zeroed block.
    unlink((d.Dir() + "/thresholds").c_str());
    // Clears the faults of the table, leaving the missing file as the only reason for the failure
    // below.
    d.Faults("");
    Block data(512, 0xEE);
    EXPECT_EQ(sat_command_interface(dev.fd, SMART_CMD_READ_THRESHOLDS, data.data()), -1);
}

TEST(SmartTransport, InterfaceChoice)
{
    // The three disks exist at the same time, so the second and third need names of their own.
    // Only the driver name mvSata selects the Marvell transport; another driver, or no host entry
    // at all, ends at the ATA one.
    Disk plain = FullDisk();
    EXPECT_EQ(SmartCommandInterfaceGet(plain.Dev().c_str()), ata_command_interface); // no host entry: -1
    Disk mv;
    mv.name = "sdr";
    mv.Make(1 << 20, "running\n", "mvSata");
    EXPECT_EQ(SmartCommandInterfaceGet(mv.Dev().c_str()), marvell_command_interface);
    Disk ahci;
    ahci.name = "sds";
    ahci.Make(1 << 20, "running\n", "ahci");
    EXPECT_EQ(SmartCommandInterfaceGet(ahci.Dev().c_str()), ata_command_interface);
}

// Through the Marvell driver, the whole read goes the Marvell way.
TEST(SmartDataRead, MarvellDisk)
{
    // The driver name alone redirects the read. Both the values and the thresholds must go through
    // the transport chosen, which the two logged requests show.
    Disk d = FullDisk("mvSata");
    Block values(512), thr(512);
    ASSERT_EQ(SmartDataRead(d.Dev().c_str(), values.data(), thr.data()), 0);
    EXPECT_EQ(d.Calls(), (std::vector<std::string>{"scsi 0c 00 00 00 06 00 b0 00 d0 01",
                                                   "scsi 0c 00 00 00 06 00 b0 01 d1 01"}));
    EXPECT_EQ(SmartAttr194Get(values.data()), 36);
}

TEST(SmartDataRead, Outcomes)
{
    // The expected sequence is values, then thresholds. If the values are refused, SMART is
    // enabled and the values are read once more, with no third try. The thresholds get no such
    // retry.
    const std::string kValues = "hdio b0 00 d0 01", kEnable = "hdio b0 01 d8 00", kThr = "hdio b0 01 d1 01";
    struct Row {
        const char *name;
        // A fault names the request as command:feature, then the errno and, if wanted, how many
        // times to fail. "hdio b0:d0 5 1" refuses the first values read with EIO and lets the
        // second through.
        const char *faults;
        // False leaves the block with a wrong checksum. That fails the read for the thresholds but
        // not for the values.
        bool sealedThresholds;
        bool sealedValues;
        int rc;
        std::vector<std::string> calls;
        const char *log; // a line that must be logged, or ""
    } rows[] = {
        {"plain read", "", true, true, 0, {kValues, kThr}, ""},
        {"refused once: enable, read again", "hdio b0:d0 5 1\n", true, true, 0, {kValues, kEnable, kValues, kThr}, ""},
        {"refused twice", "hdio b0:d0 5 2\n", true, true, -1, {kValues, kEnable, kValues}, ") read value /dev/sdq fail"},
        {"enable refused", "hdio b0:d0 5 1\nhdio b0:d8 5\n", true, true, -1, {kValues, kEnable}, ") enable smart /dev/sdq fail"},
        {"thresholds checksum", "", false, true, -1, {kValues, kThr}, ") read threshhold /dev/sdq fail"},
        {"thresholds refused", "hdio b0:d1 5\n", true, true, -1, {kValues, kThr}, ") read threshhold /dev/sdq fail"},
        {"values checksum not tested", "", true, false, 0, {kValues, kThr}, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A new disk for each row, so that a fault count partly used up cannot carry over.
        Disk d = FullDisk();
        d.Put("thresholds", Thresholds(row.sealedThresholds));
        d.Put("values", Values({kRealloc, kTemp194}, row.sealedValues));
        d.Faults(row.faults);
        // Counted after the disk is set up and compared after the call, which shows that the
        // device is closed on the failing paths too.
        int fds = OpenFds();
        Block values(512), thr(512);
        EXPECT_EQ(SmartDataRead(d.Dev().c_str(), values.data(), thr.data()), row.rc);
        EXPECT_EQ(OpenFds(), fds);
        EXPECT_EQ(d.Calls(), row.calls);
        if (*row.log) {
            // The log line is checked in two pieces, leaving open what stands between the opening
            // and the closing bracket.
            EXPECT_TRUE(harness::SyslogContains("SmartDataRead("));
            EXPECT_TRUE(harness::SyslogContains(row.log));
        }
    }
}

TEST(SmartDataRead, OpenRefusedAndArguments)
{
    Disk d = FullDisk();
    storage_test::BlockDevFaults(d.Dev() + " open 5\n");
    int fds = OpenFds();
    Block values(512);
    // A null thresholds buffer is not a bad parameter: the call gets as far as opening the device,
    // as the log line below shows. The device name and the values buffer are required.
    EXPECT_EQ(SmartDataRead(d.Dev().c_str(), values.data(), nullptr), -1);
    EXPECT_EQ(OpenFds(), fds);
    EXPECT_TRUE(harness::SyslogContains("open device /dev/sdq fail"));
    EXPECT_TRUE(d.Calls().empty());
    EXPECT_EQ(SmartDataRead(nullptr, values.data(), nullptr), -1);
    EXPECT_EQ(SmartDataRead(d.Dev().c_str(), nullptr, nullptr), -1);
    EXPECT_TRUE(harness::SyslogContains("SmartDataRead("));
    EXPECT_TRUE(harness::SyslogContains(") Bad parameter"));
}

// The 16-bit fields arrive little-endian; callers read them in host order on
// any host. Raw values are read byte by byte and stay as sent.
TEST(SmartByteOrder, ValuesInHostOrder)
{
    EXPECT_EQ(SmartIsBigEndian(), __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 1 : 0);
    Disk d = FullDisk();
    Block sent = Values({kRealloc, kTemp194});
    Fd dev(d.Dev());
    Block values(512);
    ASSERT_EQ(SmartValuesRead(d.Dev().c_str(), dev.fd, values.data()), 0);
    // Copies the two bytes instead of casting the pointer, because the flags words lie at odd
    // offsets such as 3 and 15.
    auto host16 = [&](size_t off) { uint16_t v; memcpy(&v, &values[off], 2); return v; };
    EXPECT_EQ(host16(0), 0x0010);
    // The block starts with a 2-byte word, followed by entries of 12 bytes whose flags begin one
    // byte in. Entry 0 has them at 2 + 1 = 3, entry 1 at 2 + 12 + 1 = 15.
    EXPECT_EQ(host16(2 + 1), 0x0033);      // flags of attribute 5
    EXPECT_EQ(host16(2 + 12 + 1), 0x0022); // flags of attribute 194
    EXPECT_EQ(host16(364), 0x1234);
    EXPECT_EQ(host16(368), 0x0003);
    // The raw value takes six bytes from offset 5 of its entry.
    EXPECT_EQ(memcmp(&values[2 + 5], &sent[2 + 5], 6), 0);
    if (SmartIsBigEndian() == 0) {
        EXPECT_EQ(values, sent) << "nothing swapped on a little-endian host";
    }
}

TEST(SmartByteOrder, BigEndianSwapTouchesOnlyTheWords)
{
    Block sent = Values({kRealloc, kTemp194});
    Block b = sent;
    // The second argument stands for the host's byte order, so the big-endian branch can be tested
    // on any machine.
    kstor::SmartValuesOrder(b.data(), false);
    EXPECT_EQ(b, sent);
    kstor::SmartValuesOrder(b.data(), true);
    // Lists 33 words: three fixed ones and the flags of all 30 entries, at offsets 3, 15 and so on
    // up to 2 + 29 * 12 + 1 = 351. Unused entries are swapped as well.
    std::vector<size_t> swapped = {0, 364, 368};
    for (int i = 0; i < 30; ++i)
        swapped.push_back(2 + i * 12 + 1);
    Block want = sent;
    for (size_t off : swapped)
        std::swap(want[off], want[off + 1]);
    EXPECT_EQ(b, want);
    // The disk sends this word as 34 12. After the swap it reads 12 34, which is 0x1234 to a
    // big-endian host.
    EXPECT_EQ(load_be16(&b[364]), 0x1234);
}

TEST(SmartIdentify, SerialAndFirmware)
{
    Disk d = FullDisk();
    d.Put("identify", Identify("  WD-WX12345678  ", "01.01A01"));
    char fw[64], serial[64];
    ASSERT_EQ(SmartFirmAndSerialRead(d.Dev().c_str(), fw, sizeof fw, serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "WD-WX12345678");
    EXPECT_STREQ(fw, "01.01A01");
    // SmartEnable first, then IDENTIFY.
    EXPECT_EQ(d.Calls(), (std::vector<std::string>{"hdio b0 01 d8 00", "identity", "hdio ec 00 00 01"}));

    // Cut to the caller's size - 1.
    Fd dev(d.Dev());
    char small[6], fw4[4];
    // Calls the inner function directly, since SmartFirmAndSerialRead refuses buffers this small.
    // Six bytes leave room for five characters and the terminator, four bytes for three.
    ASSERT_EQ(AtaSmartFirmAndSerialRead(ata_command_interface, d.Dev().c_str(), dev.fd, fw4, sizeof fw4, small,
                                        sizeof small), 0);
    EXPECT_STREQ(small, "WD-WX");
    EXPECT_STREQ(fw4, "01.");

    // Sizes under 8 and 20 are refused before the disk is touched.
    d.ClearCalls();
    // 7 and 19 are each one below the limit, with the other size left valid, so each check is
    // tested alone.
    EXPECT_EQ(SmartFirmAndSerialRead(d.Dev().c_str(), fw, 7, serial, sizeof serial), -1);
    EXPECT_EQ(SmartFirmAndSerialRead(d.Dev().c_str(), fw, sizeof fw, serial, 19), -1);
    EXPECT_TRUE(d.Calls().empty());
    EXPECT_TRUE(harness::SyslogContains("SmartFirmAndSerialRead("));
    EXPECT_TRUE(harness::SyslogContains(") bad parameter"));
}

// IDENTIFY falls back to IDENTIFY PACKET; both failing fails the read.
TEST(SmartIdentify, FallbackAndFailures)
{
    Disk d = FullDisk();
    d.Faults("hdio ec 5\n");
    d.Put("packet", std::string());
    d.Put("identify_packet", Identify("PKT-1", "P9"));
    // The kernel says packet, so 7 goes out as 0xA1 and 8 as 0xEC.
    unlink((d.Dir() + "/packet").c_str());
    char fw[16], serial[32];
    int fds = OpenFds();
    EXPECT_EQ(SmartFirmAndSerialRead(d.Dev().c_str(), fw, sizeof fw, serial, sizeof serial), -1);
    EXPECT_EQ(OpenFds(), fds);
    EXPECT_TRUE(harness::SyslogContains(") AtaSmartFirmAndSerialRead fail"));
    // With the packet marker removed, command 7 goes out as ec and meets the fault; command 8 then
    // goes out as a1, which a disk that is not a packet device aborts. Each try asks for the
    // identity anew.
    EXPECT_EQ(d.Calls(), (std::vector<std::string>{"hdio b0 01 d8 00", "identity", "hdio ec 00 00 01", "identity",
                                                   "hdio a1 00 00 01"}));
    // The failures move back one step at a time: first IDENTIFY, now the SMART enable before it,
    // then the open before that. Each step has its own log line.
    d.Faults("hdio b0:d8 5\n");
    EXPECT_EQ(SmartFirmAndSerialRead(d.Dev().c_str(), fw, sizeof fw, serial, sizeof serial), -1);
    EXPECT_TRUE(harness::SyslogContains(") enable smart /dev/sdq fail"));
    storage_test::BlockDevFaults(d.Dev() + " open 13\n");
    EXPECT_EQ(SmartFirmAndSerialRead(d.Dev().c_str(), fw, sizeof fw, serial, sizeof serial), -1);
    EXPECT_TRUE(harness::SyslogContains(") open device /dev/sdq fail"));
    // Covers the two calls above as well: neither a refused enable nor a refused open leaves a
    // descriptor behind.
    EXPECT_EQ(OpenFds(), fds);
}

// The integrity word: 0xA5 in byte 510 (the low byte of word 255 as sent)
// asks for the checksum test.
TEST(SmartIdentify, IntegrityTable)
{
    // The last row puts the mark value in byte 511, where the checksum belongs. It must be
    // accepted, because code that looked at the wrong half of the word would start a checksum test
    // and reject the block.
    struct Row {
        const char *name;
        Block id;
        int rc;
    } rows[] = {
        {"mark, good checksum", Identify("S1", "F1", Mark::Good), 0},
        {"mark, bad checksum", Identify("S1", "F1", Mark::Bad), -1},
        {"no mark", Identify("S1", "F1", Mark::None), 0},
        {"no mark, byte 511 is 0xA5", [] { Block b = Identify("S1", "F1", Mark::None); b[511] = 0xA5; return b; }(), 0},
    };
    Disk d = FullDisk();
    Fd dev(d.Dev());
    for (const auto &row : rows) {
        d.Put("identify", row.id);
        char fw[16] = "x", serial[32] = "x";
        EXPECT_EQ(AtaSmartFirmAndSerialRead(ata_command_interface, d.Dev().c_str(), dev.fd, fw, sizeof fw, serial,
                                            sizeof serial), row.rc) << row.name;
        // The lower-level check must agree with the whole read on each block.
        EXPECT_EQ(kstor::AtaIdentifyIntact(row.id.data()), row.rc == 0) << row.name;
        if (row.rc == 0) {
            EXPECT_STREQ(serial, "S1") << row.name;
        }
    }
    EXPECT_TRUE(harness::SyslogContains("Read identify failed"));
}

TEST(SmartIdentify, AtaIdStringGet)
{
    struct Row {
        std::string text; // in reading order; the disk sends it pair-swapped
        int length;
        // Null marks the row whose text is cut at 64 characters.
        const char *want;
    } rows[] = {
        {"  WD-WX12435     ", 16, "WD-WX12435"}, // back in reading order, blanks trimmed
        {std::string(20, ' '), 20, ""},          // all blank
        {" AB \tCD ", 8, "AB \tCD"},            // inner white space kept
        {"ABD", 3, "ABD"},                       // an odd last byte stays where it is
        {std::string(80, 'x'), 80, nullptr},     // at most 64 characters
        {"AB", 0, ""},
    };
    for (const auto &row : rows) {
        std::string sent = row.text;
        // Swaps as the disk does, two characters at a time. "ABD" is sent as "BAD": the first pair
        // trades places and the odd last byte stays.
        for (size_t i = 0; i + 1 < sent.size(); i += 2)
            std::swap(sent[i], sent[i + 1]);
        char out[80];
        // The filler shows how far the function writes. In the 80-character row the terminator
        // lands in out[64], so out[65] must still hold 0x7F.
        memset(out, 0x7F, sizeof out);
        const char *r = AtaIdStringGet(out, reinterpret_cast<const uint8_t *>(sent.data()), row.length);
        EXPECT_EQ(r, out);
        if (row.want == nullptr) {
            EXPECT_EQ(std::string(out), std::string(64, 'x'));
            EXPECT_EQ(out[65], 0x7F) << "nothing written past length + 1";
        } else {
            EXPECT_STREQ(out, row.want) << row.text;
        }
    }
}

TEST(SmartRaw, PartExamplesAndFormats)
{
    // These are whole 12-byte entries: id, two flag bytes, current, worst, six raw bytes,
    // reserved.
    uint8_t a194[12] = {194, 0x22, 0, 64, 45, 36, 0, 0, 0, 0, 0, 0};
    uint8_t a5[12] = {5, 0x33, 0, 100, 100, 1, 2, 0, 0, 0, 0, 0};
    char text[SMART_RAW_TEXT_SIZE];
    EXPECT_EQ(SmartAttribRawValueParse(text, a194), 36);
    EXPECT_STREQ(text, "36");
    EXPECT_EQ(SmartAttribRawValueParse(text, a5), 513);
    EXPECT_STREQ(text, "513");
    // Naming the format raw48 gives the same result as the call without a format.
    EXPECT_EQ(SmartAttribRawValueParseByFormat(text, a5, "raw48"), 513);
    EXPECT_STREQ(text, "513");

    // id, current, worst, raw bytes 0-5, reserved, format -> value, text
    struct Row {
        // For some ids the id overrides the format: 194 and 190 use one byte, 5, 196 and 3 the low
        // 16 bits, 9 the low 32 bits. For example {0x10, 0x27} in attribute 3 is 0x2710 = 10000.
        uint8_t id, cur, worst;
        uint8_t raw[6];
        uint8_t reserved;
        // For id 1 the format decides. raw48 takes the six raw bytes; raw64 and hex64 put current
        // and worst below them, so 0x11 and 0x22 end up as the low bytes 0x2211; msec24hour32 puts
        // the reserved byte above them, as in 0x7F000000000001.
        const char *format;
        int64_t value;
        const char *text;
    } rows[] = {
        {194, 100, 99, {36, 0, 18, 0, 50, 0}, 0, "raw64", 36, "36"},            // temperatures: raw byte 0
        {190, 100, 99, {41, 1, 1, 1, 1, 1}, 7, "msec24hour32", 41, "41"},
        {5, 100, 100, {1, 2, 3, 4, 0, 0}, 0, "raw48", 513, "513"},              // low 16 bits
        {196, 100, 100, {0xFF, 0xFF, 1, 0, 0, 0}, 0, "raw48", 65535, "65535"},
        {3, 100, 100, {0x10, 0x27, 0, 0, 0, 0}, 0, "raw48", 10000, "10000"},
        {9, 99, 99, {0x10, 0, 0, 0, 0x55, 0x66}, 0, "raw48", 16, "16"},         // low 32 bits
        {9, 99, 99, {1, 0, 0, 0, 0, 0}, 0x80, "msec24hour32", 1, "1"},
        {1, 100, 100, {1, 2, 3, 4, 5, 6}, 0, "raw48", 0x060504030201LL, "6618611909121"},
        {1, 0x11, 0x22, {1, 2, 3, 4, 5, 6}, 0, "raw64", 0x0605040302012211LL, "433757350076162577"},
        {1, 0x11, 0x22, {1, 2, 3, 4, 5, 6}, 0, "hex64", 0x0605040302012211LL, "433757350076162577"},
        {1, 0, 0, {1, 0, 0, 0, 0, 0}, 0x7F, "msec24hour32", 0x7F000000000001LL, "35747322042253313"},
        {1, 0xFF, 0xFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, "raw64", -1, "-1"}, // all 64 bits set
    };
    for (const auto &row : rows) {
        // The bytes not named here start as zero, which leaves the flags at 0.
        uint8_t a[12] = {row.id, 0, 0, row.cur, row.worst};
        memcpy(a + 5, row.raw, 6);
        a[11] = row.reserved;
        char t[SMART_RAW_TEXT_SIZE];
        EXPECT_EQ(SmartAttribRawValueParseByFormat(t, a, row.format), row.value) << int(row.id) << row.format;
        EXPECT_STREQ(t, row.text) << int(row.id) << row.format;
    }
    EXPECT_EQ(SmartAttribRawValueParse(nullptr, a5), -1);
    EXPECT_EQ(SmartAttribRawValueParse(text, nullptr), -1);
    EXPECT_EQ(SmartAttribRawValueParseByFormat(text, a5, nullptr), -1);
    EXPECT_TRUE(harness::SyslogContains("Invalid input !"));
}

TEST(SmartRaw, Attributes194And190)
{
    Block none = Values({kRealloc});
    EXPECT_EQ(SmartAttr194Get(none.data()), -1);
    EXPECT_EQ(SmartAttr190Get(none.data()), -1);
    Block both = Values({kRealloc, {190, 0, 60, 50, {41, 0, 0, 0, 0, 0}, 0}, kTemp194});
    EXPECT_EQ(SmartAttr194Get(both.data()), 36);
    EXPECT_EQ(SmartAttr190Get(both.data()), 41);
    // The last of the 30 entries counts; the byte after them does not.
    std::vector<Attr> thirty(29, kRealloc);
    // This is entry 29, at offset 2 + 29 * 12 = 350. A search that stopped one entry early would
    // miss it.
    thirty.push_back({190, 0, 1, 1, {77, 0, 0, 0, 0, 0}, 0});
    Block last = Values(thirty);
    EXPECT_EQ(SmartAttr190Get(last.data()), 77);
    Block past = Values(std::vector<Attr>(30, kRealloc));
    // Offset 362 is 2 + 30 * 12, the first byte after the table. An id found there must not be
    // taken for a 31st entry.
    past[362] = 194;
    EXPECT_EQ(SmartAttr194Get(past.data()), -1);
    // Zero means that the block's checksum is right.
    EXPECT_EQ(SmartChecksum(both.data()), 0);
    uint8_t w[2] = {1, 2};
    SmartByteSwap16(w);
    EXPECT_EQ(w[0], 2);
    EXPECT_EQ(w[1], 1);
}

TEST(DiskTemperature, Table)
{
    struct Row {
        const char *name;
        const char *state;
        std::vector<Attr> attrs;
        const char *faults;
        // Two results mean there is no usable reading: 0 for a value above 200, and -1 when the
        // disk gave none.
        int want;
    } rows[] = {
        {"194", "running\n", {kRealloc, kTemp194}, "", 36},
        {"190 only", "running\n", {{190, 0, 60, 50, {41, 0, 0, 0, 0, 0}, 0}}, "", 41},
        {"194 before 190", "running\n", {{190, 0, 60, 50, {41, 0, 0, 0, 0, 0}, 0}, kTemp194}, "", 36},
        {"201 and more is a fault", "running\n", {{194, 0, 1, 1, {230, 0, 0, 0, 0, 0}, 0}}, "", 0},
        {"200 stays", "running\n", {{194, 0, 1, 1, {200, 0, 0, 0, 0, 0}, 0}}, "", 200},
        {"no attribute", "running\n", {kRealloc}, "", -1},
        {"not running", "offline\n", {kTemp194}, "", -1},
        {"values refused", "running\n", {kTemp194}, "hdio b0:d0 5\n", -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Disk d;
        d.Make(1 << 20, row.state);
        d.Put("values", Values(row.attrs));
        d.Faults(row.faults);
        EXPECT_EQ(KESTDiskTemperatureGet(d.Dev().c_str()), row.want);
        if (std::string(row.state) != "running\n") {
            // The state is looked at first, so a disk that is not running gets no request at all.
            EXPECT_TRUE(d.Calls().empty());
        }
    }
    EXPECT_TRUE(harness::SyslogContains("read value /dev/sdq fail"));
    EXPECT_EQ(KESTDiskTemperatureGet(nullptr), -1);
}

TEST(DiskInfo, SimulatedDisk)
{
    storage_test::WritePorts("0x1", "", "0x10000", ""); // sdq sits on an internal port
    Disk d;
    d.Make((8ull << 30) + 100); // 8 GiB and a part sector
    d.Put("values", Values({kRealloc, kTemp194}));
    DISK_INFO *info = nullptr;
    // The path names a partition, but the record describes the whole disk and keeps the 2 as a
    // field of its own. The caller owns the record and frees it with KESTDiskInfoFree.
    ASSERT_EQ(KESTDiskInfoGet("/dev/sdq2", &info), 1);
    ASSERT_NE(info, nullptr);
    // Letters count from a = 1: 'q' is 0x71, so the index is 0x11 = 17.
    EXPECT_EQ(info->index, 'q' - 0x60);
    EXPECT_EQ(info->diskClass, 1);
    EXPECT_EQ(info->unit, 0);
    EXPECT_EQ(info->partition, 2);
    EXPECT_STREQ(info->path, "/dev/sdq");
    EXPECT_STREQ(info->model, "SimDisk 2000");
    // The extra 100 bytes do not fill a sector and are dropped.
    EXPECT_EQ(info->size, 8ull << 30);
    EXPECT_EQ(info->temperature, 36);
    KESTDiskInfoFree(info);

    // Without "/dev": the record's path gets it. A missing model is no failure.
    unlink("/sys/block/sdq/device/model");
    harness::WriteFile("/sys/block/sdq/device/state", "offline\n");
    info = nullptr;
    ASSERT_EQ(KESTDiskInfoGet("sdq", &info), 1);
    EXPECT_STREQ(info->path, "/dev/sdq");
    EXPECT_STREQ(info->model, "");
    // An unknown temperature does not fail the call; the record is still returned with -1 in this
    // field.
    EXPECT_EQ(info->temperature, -1);
    KESTDiskInfoFree(info);
}

TEST(DiskInfo, EmptySlotAndFailures)
{
    storage_test::WritePorts("0x1", "", "0x10000", "");
    Disk d;
    d.Make(1 << 20);
    int fds = OpenFds();
    DISK_INFO *info = nullptr;
    // Errno 6 is ENXIO, which is how an empty slot answers an open. It gives 0 with no record, as
    // opposed to the -1 for a real error such as EIO below.
    storage_test::BlockDevFaults("/dev/sdq open 6\n");
    size_t logged = harness::SyslogLines().size();
    EXPECT_EQ(KESTDiskInfoGet("/dev/sdq1", &info), 0);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(harness::SyslogLines().size(), logged) << "an empty slot is silent";

    storage_test::BlockDevFaults("/dev/sdq open 5\n");
    EXPECT_EQ(KESTDiskInfoGet("/dev/sdq1", &info), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to open /dev/sdq, errno="));
    // Here the open works and the size request fails, so the descriptor has to be closed on the
    // way out; the count at the end checks that.
    storage_test::BlockDevFaults("/dev/sdq size 5\n");
    EXPECT_EQ(KESTDiskInfoGet("/dev/sdq1", &info), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to ioctl /dev/sdq, errno="));
    EXPECT_EQ(info, nullptr);

    // A whole-disk path that does not fit the record's 128 bytes fails.
    std::string longName = "sd" + std::string(124, 'q');
    // The name has 126 characters and "/dev/" adds 5, making 131, while 128 bytes hold at most 127
    // and the terminator.
    EXPECT_EQ(KESTDiskInfoGet(longName.c_str(), &info), -1);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(KESTDiskInfoGet(nullptr, &info), -1);
    EXPECT_EQ(KESTDiskInfoGet("/dev/sdq", nullptr), -1);
    EXPECT_TRUE(harness::SyslogContains("bad paramters"));
    EXPECT_EQ(OpenFds(), fds);
}

// No SAS transport exists: each SAS path stops at its first request. A
// stand-in transport drives the rest of them.
namespace {
std::vector<int> gSasCommands;
Block gSasSelected;
int FakeSas(int, int command, uint8_t *data)
{
    gSasCommands.push_back(command);
    // Mode select is the one command whose buffer is input; clearing it would lose the page to be
    // recorded.
    if (command != SMART_CMD_SAS_MODE_SELECT)
        memset(data, 0, 512);
    switch (command) {
    case SMART_CMD_SAS_MODE_SENSE_CURRENT:
        // Byte 3 is the length of the block descriptor. After the 4-byte header and these 8 bytes
        // the mode page begins at offset 12; code that ignored the descriptor would look at offset
        // 4.
        data[3] = 8;                          // one block descriptor
        data[12] = 0x80 | 0x1C;               // PS, Informational Exceptions
        data[13] = 0x0A;
        data[14] = 0x08 | 0x04;               // DEXCPT, TEST
        return 0;
    case SMART_CMD_SAS_MODE_SENSE_CHANGEABLE:
        data[3] = 8;
        // The changeable page is a mask: a set bit marks one that the drive allows to be altered.
        data[14] = 0x08;                      // only DEXCPT may change
        return 0;
    case SMART_CMD_SAS_MODE_SELECT:
        gSasSelected.assign(data, data + 512);
        return 0;
    case SMART_CMD_SAS_INQUIRY_SERIAL:
        // The length of the serial number; the text itself follows from byte 4.
        data[3] = 6;
        memcpy(data + 4, "K7X2P9", 6);
        return 0;
    case SMART_CMD_SAS_INQUIRY:
        // Standard INQUIRY data holds the four-character revision at bytes 32 to 35.
        memcpy(data + 32, "A3C0", 4);
        return 0;
    }
    return -1;
}
}  // namespace

TEST(SmartSas, PathsStopAtTheirFirstRequest)
{
    Disk d = FullDisk();
    Fd dev(d.Dev());
    char fw[16], serial[32];
    Block buf(512);
    EXPECT_EQ(sas_command_interface(dev.fd, SMART_CMD_SAS_TEMPERATURE, buf.data()), -1);
    // The real SAS transport fails the first mode sense, and enabling stops there.
    EXPECT_EQ(ScsiSmartEnable(d.Dev().c_str(), dev.fd, sas_command_interface), -1);
    EXPECT_TRUE(harness::SyslogContains("sas_command_interface SCSI_MOD_SENSE_CURRENT failed."));
    EXPECT_EQ(ScsiSmartFirmAndSerialRead(sas_command_interface, d.Dev().c_str(), dev.fd, fw, sizeof fw, serial,
                                         sizeof serial), -1);
    EXPECT_TRUE(d.Calls().empty());

    ASSERT_EQ(ScsiSmartEnable(d.Dev().c_str(), dev.fd, FakeSas), 0);
    // The current page and the changeable mask are read before the select writes the page back.
    EXPECT_EQ(gSasCommands, (std::vector<int>{19, 20, 18}));
    ASSERT_EQ(gSasSelected.size(), 512u);
    // The page came back as 0x9C. PS, the top bit, is reserved in a mode select and must be sent
    // as 0.
    EXPECT_EQ(gSasSelected[12], 0x1C) << "PS cleared";
    // The byte was 0x0C and the mask allows 0x08 to change, so only that bit is cleared: 0x0C
    // without 0x08 is 0x04.
    EXPECT_EQ(gSasSelected[14], 0x04) << "DEXCPT cleared, TEST kept";
    ASSERT_EQ(ScsiSmartFirmAndSerialRead(FakeSas, d.Dev().c_str(), dev.fd, fw, sizeof fw, serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "K7X2P9");
    EXPECT_STREQ(fw, "A3C0");
    // Short buffers cut the strings here too: three bytes hold two characters and the terminator,
    // four bytes hold three.
    ASSERT_EQ(ScsiSmartFirmAndSerialRead(FakeSas, d.Dev().c_str(), dev.fd, fw, 3, serial, 4), 0);
    EXPECT_STREQ(serial, "K7X");
    EXPECT_STREQ(fw, "A3");
}
