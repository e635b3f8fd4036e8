// The configured address of an interface: ifcfg files and the DHCP client's
// facts, the n-th logical interface, and the DHCP test that writes a default.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "../core/lock_child.h"
#include "harness.h"
#include "net_fixture.h"

using namespace netfix;

namespace {

// Writes a complete static setup in one ifcfg file. The default mask differs from the one Dhcp()
// writes, so a test can tell which source an address and mask were read from.
void Static(const std::string &name, const std::string &addr, const std::string &mask = "255.255.255.0")
{
    harness::WriteFile(Ifcfg(name), "DEVICE=" + name + "\nBOOTPROTO=static\nIPADDR=" + addr + "\nNETMASK=" + mask +
                                        "\n");
}

// Splits the setup over two files: ifcfg only names the protocol, while address and mask go to the
// DHCP client's file. An address read back for such an interface therefore cannot have come from
// ifcfg.
void Dhcp(const std::string &name, const std::string &addr)
{
    harness::WriteFile(Ifcfg(name), "DEVICE=" + name + "\nBOOTPROTO=dhcp\n");
    harness::WriteFile(DhcpInfo(name), "IPADDR=" + addr + "\nNETMASK=255.255.0.0\n");
}

// The host lock is free again in this process (an exclusive take succeeds).
bool HostLockFree()
{
    if (KLIBCFileLock(0x106, 0) != 0) return false;
    // The probe must give back what it just took, or it would leave the lock held itself.
    KLIBCFileUnlock(0x100);
    return true;
}

} // namespace

TEST(NetGetCard1, ByIndexAndByAddress)
{
    harness::MakeInterface("eth0", {"", "00:11:32:00:00:01", 0, false});
    harness::MakeInterface("eth1", {"", "00:11:32:00:00:02", 0, false});
    // Only eth1 loses its carrier, so the link values expected below, 1 for eth0 and 0 for eth1,
    // follow the carrier and not the configuration.
    harness::SetCarrier("eth1", false);
    Dhcp("eth0", "10.0.0.5");
    Static("eth1", "192.168.2.9");

    KESTNETINFO info;
    EXPECT_EQ(1, KESTNetGetCard1(0, nullptr, &info));
    EXPECT_STREQ("eth0", info.szName);
    EXPECT_EQ(0, info.mode);
    EXPECT_EQ(1, info.link);
    EXPECT_STREQ("10.0.0.5", info.szAddr);
    EXPECT_STREQ("255.255.0.0", info.szMask);
    const unsigned char hw0[6] = {0x00, 0x11, 0x32, 0, 0, 1};
    EXPECT_EQ(0, std::memcmp(hw0, info.hwAddr, 6));

    EXPECT_EQ(1, KESTNetGetCard1(1, nullptr, &info));
    EXPECT_STREQ("eth1", info.szName);
    EXPECT_EQ(1, info.mode);
    EXPECT_EQ(0, info.link);
    EXPECT_STREQ("192.168.2.9", info.szAddr);

    // With an address given, the match decides and not the index: index 0 is eth0, yet the result
    // is eth1. An address nobody has gives 0, not -1.
    EXPECT_EQ(1, KESTNetGetCard1(0, "192.168.2.9", &info));
    EXPECT_STREQ("eth1", info.szName);
    EXPECT_EQ(0, KESTNetGetCard1(0, "192.168.2.10", &info));
    EXPECT_EQ(0, KESTNetGetCard1(2, nullptr, &info));       // two interfaces
    // The index is still held against the number of interfaces when an address is passed. Index 2
    // of two gives 0 although eth1 has that address.
    EXPECT_EQ(0, KESTNetGetCard1(2, "192.168.2.9", &info)); // also with an address
    EXPECT_TRUE(HostLockFree());

    // These indexes are refused as bad parameters with -1, unlike index 2 above, which is
    // acceptable but has no interface and gives 0. The error is reset on each pass so that the
    // code checked belongs to this call.
    for (int index : {-1, 32}) {
        ResetErr();
        EXPECT_EQ(-1, KESTNetGetCard1(index, nullptr, &info)) << index;
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    }
    EXPECT_EQ(-1, KESTNetGetCard1(0, nullptr, nullptr));
}

TEST(NetGetCard1, NoInterfaceAndFailures)
{
    KESTNETINFO info;
    EXPECT_EQ(0, KESTNetGetCard1(0, nullptr, &info));
    EXPECT_TRUE(harness::SyslogContains("KESTNetGetCard1(80): No interface."));

    harness::MakeInterface("eth0");
    SocketFaults("1 24\n");
    // A failed query is -1, whereas the empty list above was 0; callers can tell the two apart.
    EXPECT_EQ(-1, KESTNetGetCard1(0, nullptr, &info));
    EXPECT_TRUE(harness::SyslogContains("KESTNetGetCard1(80): Get interface info fail."));

    // Listed, but nothing configured.
    EXPECT_EQ(-1, KESTNetGetCard1(0, nullptr, &info));
    // The lock must also be released on the failing paths.
    EXPECT_TRUE(HostLockFree());
}

TEST(NetGetCard1, HostLockHeldElsewhere)
{
    harness::MakeInterface("eth0");
    // The interface is fully configured, so the held lock is what makes the call fail.
    Static("eth0", "192.168.2.9");
    lock_child::Holder holder(0x106);
    // Stop here if the lock was not obtained, since the call below would then have no reason to
    // fail.
    ASSERT_TRUE(holder.ok());
    KESTNETINFO info;
    ResetErr();
    EXPECT_EQ(-1, KESTNetGetCard1(0, nullptr, &info));
    EXPECT_EQ(ERR_LOCK_FAILED, KLIBCErrGet());
}

TEST(NetGetIfIPConfig, DhcpFactsMissing)
{
    harness::WriteFile(Ifcfg("eth0"), "BOOTPROTO=dhcp\n");
    KESTNETINFO info;
    // Gives info a defined state first, without an interface entry, so that the mode check below
    // does not read uninitialised memory.
    NetInfoInit(&info, nullptr);
    EXPECT_EQ(-1, KESTNetGetIfIPConfig("eth0", &info));
    EXPECT_EQ(0, info.mode);
    // The missing DHCP facts are waited for: three sleeps are recorded before the call gives up
    // with -1.
    EXPECT_EQ("s 1\ns 1\ns 1\n", Sleeps());
    EXPECT_TRUE(HostLockFree());
}

TEST(NetGetIfIPConfig, Cases)
{
    KESTNETINFO info;
    Static("eth0", "192.168.1.1", "255.255.255.128");
    EXPECT_EQ(0, KESTNetGetIfIPConfig("eth0", &info));
    EXPECT_EQ(1, info.mode);
    EXPECT_STREQ("192.168.1.1", info.szAddr);
    EXPECT_STREQ("255.255.255.128", info.szMask);
    // A static setup is read without any wait, unlike the DHCP case.
    EXPECT_EQ("", Sleeps());

    harness::WriteFile(Ifcfg("eth1"), "BOOTPROTO=static\nIPADDR=192.168.1.2\n");
    EXPECT_EQ(-1, KESTNetGetIfIPConfig("eth1", &info)); // no netmask

    ResetErr();
    EXPECT_EQ(-1, KESTNetGetIfIPConfig(nullptr, &info));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    // Log texts are matched literally, spelling included, and the two argument checks word their
    // null test differently. Changing a message means changing the test with it.
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != szIfname)=[0]"));
    EXPECT_EQ(-1, KESTNetGetIfIPConfig("eth0", nullptr));
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (NULL != pNetInfo)=[0]"));
}

TEST(NetInfoInit, Cases)
{
    KLIBNETIFINFO e{};
    std::strcpy(e.szName, "eth3");
    e.hwAddr[5] = 9;
    e.state = 2;
    KESTNETINFO info;
    // Filled with junk so that a field NetInfoInit leaves untouched shows up: mode would not be 0
    // and szAddr would not be empty.
    std::memset(&info, 'x', sizeof info);
    EXPECT_EQ(0, NetInfoInit(&info, &e));
    EXPECT_STREQ("eth3", info.szName);
    EXPECT_EQ(9, info.hwAddr[5]);
    EXPECT_EQ(1, info.link);
    EXPECT_EQ(0, info.mode);
    EXPECT_STREQ("", info.szAddr);
    ResetErr();
    EXPECT_EQ(-1, NetInfoInit(nullptr, &e));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != pNetInfo)=[0]"));
}

TEST(BlKESTLnxIsDHCP, Table)
{
    // Fixes the permissions of new files whatever the caller's umask is: 0666 without 022 is the
    // 0644 checked below.
    umask(022);
    // Each row gives the file before the call, the result and the file after it. Only a missing
    // key or file causes a write; a value that is present stays as it is, even the upper case one
    // that does not count as DHCP.
    struct Case {
        const char *what;
        const char *content; // nullptr: no file
        int result;
        const char *after;
    } cases[] = {
        {"dhcp", "BOOTPROTO=dhcp\n", 1, "BOOTPROTO=dhcp\n"},
        {"quoted", "BOOTPROTO=\"dhcp\"\n", 1, "BOOTPROTO=\"dhcp\"\n"},
        {"upper case", "BOOTPROTO=DHCP\n", 0, "BOOTPROTO=DHCP\n"},
        {"static", "BOOTPROTO=static\n", 0, "BOOTPROTO=static\n"},
        {"no key: written", "DEVICE=eth0\n", 0, "DEVICE=eth0\nBOOTPROTO=static\n"},
        {"no file: made", nullptr, 0, "BOOTPROTO=static\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each row with an empty folder. Otherwise the file of the row before would survive
        // into the last row, which needs it absent.
        std::filesystem::remove_all("/etc/sysconfig/network-scripts");
        std::filesystem::create_directories("/etc/sysconfig/network-scripts");
        if (c.content) harness::WriteFile(Ifcfg("eth0"), c.content);
        EXPECT_EQ(c.result, BlKESTLnxIsDHCP("eth0"));
        EXPECT_EQ(c.after, harness::ReadFile(Ifcfg("eth0")));
        struct stat st{};
        ASSERT_EQ(0, stat(Ifcfg("eth0").c_str(), &st));
        EXPECT_EQ(0644u, st.st_mode & 07777);
    }
    EXPECT_TRUE(harness::SyslogContains("BlKESTLnxIsDHCP("));
    EXPECT_TRUE(harness::SyslogContains(") Get BOOTPROTO failed.(2000)"));
    EXPECT_TRUE(HostLockFree());
    // No folder to create the file in: logged, still 0.
    std::filesystem::remove_all("/etc/sysconfig/network-scripts");
    EXPECT_EQ(0, BlKESTLnxIsDHCP("eth0"));
    EXPECT_TRUE(harness::SyslogContains(
        "KLIBCFileSetKeyValue(/etc/sysconfig/network-scripts/ifcfg-eth0, BOOTPROTO, static) failed.(900)"));
}

TEST(KESTLnxGetIP, Cases)
{
    harness::MakeInterface("eth0");
    harness::MakeInterface("eth1");
    harness::MakeInterface("eth2", {"", "", 0, true});
    Static("eth0", "192.168.7.1");
    Dhcp("eth1", "10.9.8.7");
    // eth2 has a valid address, so the 0 expected for it below comes from the interface being
    // down.
    Static("eth2", "192.168.7.2");
    char buf[20];
    EXPECT_EQ(1, KESTLnxGetIP("eth0", buf, sizeof buf));
    EXPECT_STREQ("192.168.7.1", buf);
    EXPECT_EQ(1, KESTLnxGetIP("eth1", buf, sizeof buf));
    EXPECT_STREQ("10.9.8.7", buf);

    // The junk fill lets the loop below prove that the whole buffer is cleared, not just its first
    // byte.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(0, KESTLnxGetIP("eth2", buf, sizeof buf)); // down
    for (char ch : buf) EXPECT_EQ('\0', ch);
    EXPECT_EQ(0, KESTLnxGetIP("eth9", buf, sizeof buf)); // absent

    // Replaces the file, dropping IPADDR. An interface that is up but has no address is an error,
    // -1, whereas one that is down or absent gives 0.
    harness::WriteFile(Ifcfg("eth0"), "BOOTPROTO=static\n");
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(-1, KESTLnxGetIP("eth0", buf, sizeof buf));
    EXPECT_STREQ("", buf);
    EXPECT_TRUE(harness::SyslogContains("Failed to KLIBCFileGetKeyValue(IPADDR) kesterr=[0x2000]"));

    EXPECT_EQ(-1, KESTLnxGetIP("eth0", nullptr, 20));
    EXPECT_EQ(-1, KESTLnxGetIP("eth0", buf, 0));
}

TEST(NetConfig, BadNamesCreateNothing)
{
    std::filesystem::create_directories("/etc/sysconfig/network-scripts");
    std::filesystem::create_directories("/etc/dhcpc");
    // Shell text too: the names reach ifcfg files that the boot scripts source.
    const char *bad[] = {"../x",  "a/b",   "",     "eth0123456789012", "..",  "a b",      "a:1",
                         "eth0;x", "eth$0", "e`id`", "a|b",              "a&b", "a\"b",    "a'b",
                         "a\\b", "a>b",   "a*",    "a$(id)",           "a\tb", "a\xc3\xa9"};
    // All three entry points must refuse each name before touching a file. The long name has 16
    // characters, one more than a Linux interface name can hold beside its terminator.
    for (const char *name : bad) {
        SCOPED_TRACE(name);
        char buf[20];
        KESTNETINFO info;
        ResetErr();
        // The result 0 is also what a static interface gives, so the error code is what shows the
        // refusal.
        EXPECT_EQ(0, BlKESTLnxIsDHCP(name));
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
        ResetErr();
        EXPECT_EQ(-1, KESTLnxGetIP(name, buf, sizeof buf));
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
        ResetErr();
        EXPECT_EQ(-1, KESTNetGetIfIPConfig(name, &info));
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    }
    EXPECT_TRUE(std::filesystem::is_empty("/etc/sysconfig/network-scripts"));
    // Names with a slash could lead outside the folder, where the emptiness check would not see
    // the file.
    EXPECT_FALSE(harness::Exists("/etc/sysconfig/x"));
    EXPECT_FALSE(harness::Exists("/etc/sysconfig/network-scripts/ifcfg-a"));
    EXPECT_FALSE(harness::Exists("/etc/sysconfig/network-scripts/ifcfg-"));
    // The names are refused before the wait for DHCP facts is reached.
    EXPECT_EQ("", Sleeps());
}
