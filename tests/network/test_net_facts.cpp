// One interface's facts: VLAN, link speed and duplex, MTU, live address;
// dotted IPv4 text.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <string>

#include "harness.h"
#include "net_fixture.h"

using namespace netfix;

TEST(NetVlanGet, Cases)
{
    harness::MakeInterface("eth0");
    Hook("eth0.5", "vlan eth0 5\n");
    Hook("eth1.7", "vlan eth1 -\n");
    KESTVLANINFO v;

    EXPECT_EQ(1, KESTNetVlanGet("eth0.5", &v));
    EXPECT_STREQ("eth0.5", v.szName);
    EXPECT_STREQ("eth0", v.szRealDev);
    EXPECT_EQ(5, v.vid);

    // The id query fails: not a VLAN, but the real device stays filled.
    EXPECT_EQ(0, KESTNetVlanGet("eth1.7", &v));
    EXPECT_STREQ("eth1", v.szRealDev);
    EXPECT_EQ(0, v.vid);

    // A plain veth: the kernel's request fails.
    std::memset(&v, 'x', sizeof v);
    EXPECT_EQ(0, KESTNetVlanGet("eth0", &v));
    EXPECT_STREQ("eth0", v.szName);
    EXPECT_STREQ("", v.szRealDev);

    for (const char *bad : {"eth0123456789012", "", "a/b", ".."}) {
        ResetErr();
        EXPECT_EQ(-1, KESTNetVlanGet(bad, &v)) << bad;
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    }
    EXPECT_EQ(-1, KESTNetVlanGet("eth0", nullptr));

    SocketFaults("1 24\n");
    ResetErr();
    EXPECT_EQ(-1, KESTNetVlanGet("eth0.5", &v));
    EXPECT_EQ(ERR_VLAN_GET, KLIBCErrGet());
    EXPECT_NE(std::string::npos, harness::ReadFile(KPLAT_DIR "/net.calls").find("vlan_realdev eth0.5"));
}

TEST(NetGetEthInfo, Table)
{
    harness::MakeInterface("eth0", {"", "", 9000, false});
    const char *names[] = {"eth1", "eth2", "eth3", "eth4", "eth5"};
    for (const char *n : names) harness::MakeInterface(n);
    Hook("eth1", "ethtool 100 0\n");
    Hook("eth2", "ethtool 1000 1\n");
    Hook("eth3", "ethtool errno 19\n");
    Hook("eth4", "ethtool 2500 7\n");
    Hook("eth5", "ethtool errno 95\n"); // EOPNOTSUPP
    std::string bridgeWhy = harness::MakeLink("bridge", "br0");
    struct Case {
        const char *name;
        int rc, speed, duplex, mtu;
    } cases[] = {
        {"eth0", 0, 10000, 1, 9000}, // veth
        {"eth1", 0, 100, 0, 1500},
        {"eth2", 0, 1000, 1, 1500},
        {"eth3", -1, 77, 77, 77},    // ENODEV: nothing further read
        {"eth4", 0, -1, -1, 1500},   // values outside the known sets
        {"eth5", 0, 77, 77, 1500},   // no ethtool: speed and duplex untouched
        {"lo", 0, 77, 77, 65536},    // the kernel's EOPNOTSUPP
        {"br0", 0, -1, -1, 1500},    // a portless bridge: unknown
        {"eth9", -1, 77, 77, 77},    // missing interface
    };
    for (const Case &c : cases) {
        std::string name = c.name;
        if (name == "br0" && !bridgeWhy.empty()) continue;
        // The kernel's own answers: not passed on by a foreign target's emulator.
        if (harness::kEmulated && (name == "eth0" || name == "lo" || name == "br0")) continue;
        KESTETHINFO info = {77, 77, 77};
        EXPECT_EQ(c.rc, KESTNetGetEthInfo(&info, c.name)) << c.name;
        EXPECT_EQ(c.speed, info.speed) << c.name;
        EXPECT_EQ(c.duplex, info.duplex) << c.name;
        EXPECT_EQ(c.mtu, info.mtu) << c.name;
    }
    KESTETHINFO info = {77, 77, 77};
    ResetErr();
    EXPECT_EQ(-1, KESTNetGetEthInfo(&info, "eth0123456789012"));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_EQ(-1, KESTNetGetEthInfo(nullptr, "eth0"));
    EXPECT_EQ(-1, KESTNetGetEthInfo(&info, nullptr));
}

TEST(NetGetEthInfo, SocketFailures)
{
    harness::MakeInterface("eth0");
    EmulatedEthtool("eth0", "ethtool 10000 1\n");
    // The ethtool socket.
    SocketFaults("1 24\n");
    KESTETHINFO info = {77, 77, 77};
    EXPECT_EQ(-1, KESTNetGetEthInfo(&info, "eth0"));
    EXPECT_EQ(77, info.speed);
    // The MTU query's socket: speed and duplex read, MTU -1.
    SocketFaults("2 24\n");
    EXPECT_EQ(-1, KESTNetGetEthInfo(&info, "eth0"));
    EXPECT_EQ(10000, info.speed);
    EXPECT_EQ(-1, info.mtu);
}

TEST(NetGetMTUSetting, Cases)
{
    harness::MakeInterface("eth0", {"", "", 9000, false});
    EXPECT_EQ(9000, KESTNetGetMTUSetting("eth0"));
    EXPECT_EQ(0, KESTNetGetMTUSetting("eth7"));
    EXPECT_EQ(65536, KESTNetGetMTUSetting("lo"));
    ResetErr();
    EXPECT_EQ(-1, KESTNetGetMTUSetting("eth0123456789012"));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("interface name is too long"));
    EXPECT_EQ(-1, KESTNetGetMTUSetting(nullptr));
    EXPECT_EQ(-1, KESTNetGetMTUSetting("a:b"));
    SocketFaults("1 24\n");
    EXPECT_EQ(-1, KESTNetGetMTUSetting("eth0"));
}

TEST(NetIfAddrGet, Cases)
{
    harness::MakeInterface("eth0", {"10.1.2.3/16", "", 0, false});
    harness::MakeInterface("eth1");
    unsigned addr = 7, mask = 7;
    EXPECT_EQ(1, NetIfAddrGet("eth0", &addr, &mask));
    EXPECT_EQ(inet_addr("10.1.2.3"), addr);
    EXPECT_EQ(inet_addr("255.255.0.0"), mask);
    addr = mask = 7;
    EXPECT_EQ(0, NetIfAddrGet("eth1", &addr, &mask)); // no address
    EXPECT_EQ(0, NetIfAddrGet("eth9", &addr, &mask));
    EXPECT_EQ(0, NetIfAddrGet("eth0123456789012", &addr, &mask));
    EXPECT_EQ(7u, addr);
    SocketFaults("1 24\n");
    EXPECT_EQ(0, NetIfAddrGet("eth0", &addr, &mask));
}

TEST(NetSepIP, Table)
{
    struct Case {
        const char *text;
        int parts;
        int a[4];
        unsigned err;
    } cases[] = {
        {"1.2.3.4", 4, {1, 2, 3, 4}, kUntouched},
        {"1.2.3", 2, {1, 2, 3, 0}, ERR_BAD_IP_ADDRESS},    // the third number lacks its '.'
        {"1.2.3.4x", 3, {1, 2, 3, 4}, ERR_BAD_IP_ADDRESS}, // stored, also on failure
        {"010.0x10.1.1", 4, {8, 16, 1, 1}, kUntouched},    // base 0
        {"1", 0, {1, 0, 0, 0}, ERR_BAD_IP_ADDRESS},
        {"1.2.3.-4", 4, {1, 2, 3, -4}, kUntouched},
        // Past 31 characters nothing is cut off and accepted.
        {"1.2.3.4                          x", 0, {0, 0, 0, 0}, ERR_BAD_IP_ADDRESS},
        {"1.2.3.0000000000000000000000004", 4, {1, 2, 3, 4}, kUntouched}, // 31 characters
        // Saturated to int, not wrapped to 1.1.1.1.
        {"4294967297.1.1.1", 4, {2147483647, 1, 1, 1}, kUntouched},
        {"-4294967297.1.1.1", 4, {-2147483647 - 1, 1, 1, 1}, kUntouched},
    };
    for (const Case &c : cases) {
        int a[4] = {0, 0, 0, 0};
        ResetErr();
        EXPECT_EQ(c.parts, KESTNetSepIP(c.text, a)) << c.text;
        EXPECT_EQ(0, std::memcmp(c.a, a, sizeof a)) << c.text << ": " << a[0] << "." << a[1] << "." << a[2] << "." << a[3];
        EXPECT_EQ(c.err, KLIBCErrGet()) << c.text;
    }
    int a[4];
    EXPECT_EQ(0, KESTNetSepIP(nullptr, a));
}

TEST(NetIsIPAddr, Table)
{
    struct Case {
        const char *text;
        int ok;
    } cases[] = {
        {"192.168.1.1", 1}, {"010.1.1.1", 1},      {"223.255.255.255", 1}, {"1.0.0.0", 1},
        {"127.0.0.1", 0},   {"0.1.2.3", 0},        {"224.0.0.1", 0},       {"1.2.3.256", 0},
        {"1.2.-1.3", 0},    {"1.2.3", 0},          {"", 0},                {"4294967297.1.1.1", 0},
        {"1.4294967297.1.1", 0},
    };
    for (const Case &c : cases) {
        ResetErr();
        EXPECT_EQ(c.ok, KESTNetIsIPAddr(c.text)) << c.text;
        if (!c.ok) {
            EXPECT_EQ(ERR_BAD_IP_ADDRESS, KLIBCErrGet()) << c.text;
        }
    }
}
