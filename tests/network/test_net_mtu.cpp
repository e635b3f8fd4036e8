// MTU settings: live where the link speed allows it, always stored under the
// kestinfo lock, VLAN parents first; the installer's 1500-and-back round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../core/lock_child.h"
#include "harness.h"
#include "kest/file.h"
#include "net_fixture.h"

using namespace netfix;

namespace {

const char *const kInfo = "/etc/kestinfo.conf";
const std::string kInfoText = "# settings\nhostname=\"nas\"\neth0_mtu=\"9000\"\ndns_mode=\"auto\"\n";

int LiveMtu(const char *name) { return KESTNetGetMTUSetting(name); }

std::string Key(const std::string &name)
{
    char buf[32] = {};
    int n = KLIBCFileGetKeyValue(kInfo, (name + "_mtu").c_str(), buf, sizeof buf, 0);
    return n > 0 ? buf : "<absent>";
}

void ClearSleeps() { harness::WriteFile(KPLAT_DIR "/sleeps", ""); }

} // namespace

TEST(NetSetMTUValue, Table)
{
    harness::WriteFile(kInfo, kInfoText);
    const char *names[] = {"e10g", "e100", "e1000", "enotsup", "enodev", "ebig"};
    for (const char *n : names) harness::MakeInterface(n);
    Hook("e100", "ethtool 100 1\n");
    Hook("e1000", "ethtool 1000 1\n");
    Hook("enotsup", "ethtool errno 95\n");
    Hook("enodev", "ethtool errno 19\n");
    EmulatedEthtool("e10g", "ethtool 10000 1\n");
    EmulatedEthtool("ebig", "ethtool 10000 1\n");
    EmulatedEthtool("lo", "ethtool errno 95\n");
    struct Case {
        const char *what, *name, *mtu;
        int live;      // MTU afterwards
        bool slept;    // "s 5"
        int rc;
    } cases[] = {
        {"veth 10000: applied, pause, stored", "e10g", "9000", 9000, true, 0},
        {"100: stored only", "e100", "9000", 1500, false, 0},
        {"1000: applied", "e1000", "4000", 4000, true, 0},
        {"no ethtool: stored only", "enotsup", "9000", 1500, false, 0},
        {"lo's real EOPNOTSUPP: stored only", "lo", "1500", 65536, false, 0},
        {"link facts unreadable: taken as 100, stored, -1", "enodev", "9000", 1500, false, -1},
        {"the kernel refuses: pause, stored, -1", "ebig", "70000", 1500, true, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClearSleeps();
        EXPECT_EQ(c.rc, KESTNetSetMTUValue(c.mtu, c.name));
        EXPECT_EQ(c.live, LiveMtu(c.name));
        EXPECT_EQ(c.slept ? "s 5\n" : "", Sleeps());
        EXPECT_EQ(c.mtu, Key(c.name));
    }
    EXPECT_TRUE(harness::SyslogContains("Can not get EthInfo(8100)."));
    EXPECT_TRUE(harness::SyslogContains("Failed to ifconfig MTU Value(0x8100)"));
    EXPECT_EQ("9000", Key("eth0")); // other keys untouched
}

TEST(NetSetMTUValue, VlanParentFirst)
{
    harness::WriteFile(kInfo, kInfoText);
    harness::MakeInterface("eth0");
    std::string why = harness::MakeLink("macvlan", "eth0.10", "eth0");
    if (!why.empty()) GTEST_SKIP() << why;
    Hook("eth0.10", "vlan eth0 10\n");
    EmulatedEthtool("eth0.10", "ethtool 10000 1\n", "vlan eth0 10\n");
    // The kernel's rule: a child above its parent is refused.
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "eth0.10");
    ifr.ifr_mtu = 9000;
    EXPECT_NE(0, ioctl(sock, SIOCSIFMTU, &ifr));
    close(sock);

    ClearSleeps();
    EXPECT_EQ(0, KESTNetSetMTUValue("9000", "eth0.10"));
    EXPECT_EQ(9000, LiveMtu("eth0"));
    EXPECT_EQ(9000, LiveMtu("eth0.10"));
    EXPECT_EQ("9000", Key("eth0"));
    EXPECT_EQ("9000", Key("eth0.10"));
    EXPECT_EQ("s 5\n", Sleeps());

    // A parent the kernel refuses: nothing live changes, both keys stored.
    EXPECT_EQ(-1, KESTNetSetMTUValue("70000", "eth0.10"));
    EXPECT_EQ(9000, LiveMtu("eth0"));
    EXPECT_EQ(9000, LiveMtu("eth0.10"));
    EXPECT_EQ("70000", Key("eth0"));
    EXPECT_EQ("70000", Key("eth0.10"));
}

TEST(NetSetMTUEth, VlanFaults)
{
    harness::MakeInterface("eth0");
    Hook("eth0", "vlan eth0 1\n");          // its own real device
    Hook("eth0.10", "vlan eth0.11 10\n");   // a loop
    Hook("eth0.11", "vlan eth0.10 11\n");
    Hook("eth1.5", "vlan ../x 5\n");        // a real device name that is none
    for (const char *name : {"eth0", "eth0.10"}) {
        ResetErr();
        EXPECT_EQ(-1, KESTNetSetMTUEth("1400", name)) << name;
        EXPECT_EQ(ERR_SYSTEM, KLIBCErrGet()) << name;
    }
    ResetErr();
    EXPECT_EQ(-1, KESTNetSetMTUEth("1400", "eth1.5"));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_EQ(1500, LiveMtu("eth0"));
    SocketFaults("1 24\n");
    ResetErr();
    EXPECT_EQ(-1, KESTNetSetMTUEth("1400", "eth0.10"));
    EXPECT_EQ(ERR_VLAN_GET, KLIBCErrGet());
}

TEST(NetConfSetMTUValue, VlanQueryFailsStillStores)
{
    harness::WriteFile(kInfo, kInfoText);
    Hook("eth0.10", "vlan eth0 10\n");
    SocketFaults("1 24\n");
    ResetErr();
    EXPECT_EQ(-1, KESTNetConfSetMTUValue("1400", "eth0.10"));
    EXPECT_EQ(ERR_VLAN_GET, KLIBCErrGet());
    EXPECT_EQ("1400", Key("eth0.10"));
    EXPECT_EQ("9000", Key("eth0")); // the parent was not known
    EXPECT_EQ(0, KESTNetConfSetMTUValue("1400", "eth0.10"));
    EXPECT_EQ("1400", Key("eth0"));
    EXPECT_NE(std::string::npos, harness::ReadFile(kInfo).find("\neth0.10_mtu=\"1400\"\n"));
}

TEST(NetConfSetMTUValue, KestinfoHeldElsewhere)
{
    harness::WriteFile(kInfo, kInfoText);
    lock_child::Holder holder(0x806);
    ASSERT_TRUE(holder.ok());
    ResetErr();
    EXPECT_EQ(-1, KESTNetConfSetMTUValue("1400", "eth0"));
    EXPECT_EQ(ERR_LOCK_FAILED, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("Failed to lock kestinfo [0x0400"));
    EXPECT_EQ(kInfoText, harness::ReadFile(kInfo));
}

TEST(NetSetMTUValue, BadArgumentsChangeNothing)
{
    harness::WriteFile(kInfo, kInfoText);
    harness::MakeInterface("eth0");
    const char *bad[] = {"", "abc", "123456", "15 00", "1500\"", "-1", "+1500", "1500\n", " 1500"};
    for (const char *mtu : bad) {
        ResetErr();
        EXPECT_EQ(-1, KESTNetSetMTUValue(mtu, "eth0")) << mtu;
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet()) << mtu;
        EXPECT_EQ(-1, KESTNetConfSetMTUValue(mtu, "eth0")) << mtu;
        EXPECT_EQ(-1, KESTNetSetMTUEth(mtu, "eth0")) << mtu;
    }
    for (const char *name : {"", "../x", "eth0123456789012", "a=b\n", "eth0;reboot", "eth`id`", "eth$x"}) {
        EXPECT_EQ(-1, KESTNetSetMTUValue("1500", name)) << name;
        EXPECT_EQ(-1, KESTNetConfSetMTUValue("1500", name)) << name;
        EXPECT_EQ(-1, KESTNetSetMTUEth("1500", name)) << name;
    }
    EXPECT_EQ(-1, KESTNetSetMTUValue(nullptr, "eth0"));
    EXPECT_EQ(-1, KESTNetSetMTUValue("1500", nullptr));
    EXPECT_EQ(kInfoText, harness::ReadFile(kInfo));
    EXPECT_EQ(1500, LiveMtu("eth0"));
    EXPECT_EQ("", Sleeps());
}

TEST(NetSetMTUValue, InstallerRoundTrip)
{
    harness::WriteFile(kInfo, kInfoText);
    harness::MakeInterface("eth0", {"", "", 9000, false});
    EmulatedEthtool("eth0", "ethtool 10000 1\n");
    EXPECT_EQ(0, KESTNetSetMTUValue("1500", "eth0"));
    EXPECT_EQ(1500, LiveMtu("eth0"));
    EXPECT_EQ("1500", Key("eth0"));
    EXPECT_EQ(0, KESTNetSetMTUValue("9000", "eth0"));
    EXPECT_EQ(9000, LiveMtu("eth0"));
    EXPECT_EQ(kInfoText, harness::ReadFile(kInfo));
    EXPECT_EQ("s 5\ns 5\n", Sleeps());
}
