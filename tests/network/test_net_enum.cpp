// The interface list: classes, VLAN parents, bonds, bridge ports, monitor
// interfaces, counting, limits, order and socket failures.
#include <gtest/gtest.h>

#include <cstring>
#include <net/if.h>
#include <filesystem>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"
#include "net_fixture.h"

using namespace netfix;

namespace {

// The constructor's defaults let a table row name a plain interface with {"eth0"} alone: up,
// carrier present, no hook, no bridge port.
struct Iface {
    Iface(const char *n, bool d = false, bool c = true, const char *h = "", bool b = false)
        : name(n), down(d), carrier(c), hook(h), brport(b)
    {
    }
    std::string name;
    bool down;        // administratively down
    bool carrier;     // peer up
    std::string hook; // platform hook lines
    bool brport;
};

// Creates the interfaces in the order given, which need not be the order of the expected names.
// Carrier, hook and bridge port are applied to an interface that already exists.
void Make(const std::vector<Iface> &ifaces)
{
    for (const Iface &i : ifaces) {
        harness::InterfaceOptions o;
        o.down = i.down;
        harness::MakeInterface(i.name, o);
        if (!i.carrier) harness::SetCarrier(i.name, false);
        if (!i.hook.empty()) Hook(i.name, i.hook);
        if (i.brport) BridgePort(i.name);
    }
}

// eth0.5 is a VLAN only through its hook line, which names eth0 as the parent; eth1 has no VLAN
// and serves as the control.
const std::vector<Iface> kVlanSet = {{"eth0"}, {"eth0.5", false, true, "vlan eth0 5\n"}, {"eth1"}};
// The flag 400 marks the bond master and 800 its members. eth2 belongs to no bond and shows up in
// class 1 as well as class 2.
const std::vector<Iface> kBondSet = {{"bond0", false, true, "flags 400\n"},
                                     {"eth0", false, true, "flags 800\n"},
                                     {"eth1", false, true, "flags 800\n"},
                                     {"eth2"}};

} // namespace

// Each case runs in a forked child that builds its interfaces, makes one call and reports through
// its exit code: 0 right, 1 wrong result, 2 setup failed.
TEST(NetEnum, Table)
{
    struct Case {
        const char *what;
        std::vector<Iface> ifaces;
        bool vlanModule;
        int iClass;
        int max;
        // false passes a null list, so the call only counts. The count can be higher than the
        // number of entries written: kVlanSet in class 2 counts 3, but a list gets 2, because eth0
        // is removed in favour of eth0.5.
        bool entries;
        int count;
        std::vector<std::string> names;
        // Checked in successful cases too. With two VLAN parents and max 1, the call still returns
        // 1 entry but leaves ERR_BAD_PARAMETERS, so the code alone does not tell failure.
        unsigned err;
    } cases[] = {
        {"class 2: the VLAN replaces its parent", kVlanSet, true, 2, 32, true, 2, {"eth0.5", "eth1"}, kUntouched},
        {"class 1: ports only, no VLAN", kVlanSet, true, 1, 32, true, 2, {"eth0", "eth1"}, kUntouched},
        {"class 3: all, VLANs kept", kVlanSet, true, 3, 32, true, 3, {"eth0", "eth0.5", "eth1"}, kUntouched},
        {"without 8021q eth0.5 is an ordinary interface", kVlanSet, false, 2, 32, true, 3,
         {"eth0", "eth0.5", "eth1"}, kUntouched},
        {"counting removes no parent", kVlanSet, true, 2, 32, false, 3, {}, kUntouched},
        {"counting stops at max", kVlanSet, true, 3, 2, false, 2, {}, kUntouched},
        {"writing stops at max", kVlanSet, false, 3, 1, true, 1, {"eth0"}, kUntouched},
        {"max 0", kVlanSet, false, 3, 0, true, 0, {}, kUntouched},
        {"a down VLAN still hides its parent",
         {{"eth0"}, {"eth0.5", true, true, "vlan eth0 5\n"}, {"eth1"}}, true, 2, 32, true, 1, {"eth1"}, kUntouched},
        {"bond members leave class 2", kBondSet, false, 2, 32, true, 2, {"bond0", "eth2"}, kUntouched},
        {"the bond master leaves class 1", kBondSet, false, 1, 32, true, 3, {"eth0", "eth1", "eth2"}, kUntouched},
        {"class -1 is all", kBondSet, false, -1, 32, true, 4, {"bond0", "eth0", "eth1", "eth2"}, kUntouched},
        {"bridge ports and monitor interfaces are never listed",
         {{"eth0"}, {"eth1", false, true, "", true}, {"mon.wlan0"}, {"wlan0"}}, false, 3, 32, true, 2,
         {"eth0", "wlan0"}, kUntouched},
        {"down interfaces are left out, a lost carrier is not",
         {{"eth0", true}, {"eth1", false, false}, {"eth2"}}, false, 3, 32, true, 2, {"eth1", "eth2"}, kUntouched},
        {"byte order", {{"eth2"}, {"eth10"}, {"bond0"}, {"Eth9"}}, false, 3, 32, true, 4,
         {"Eth9", "bond0", "eth10", "eth2"}, kUntouched},
        {"more real devices than entries: no removal, an error noted",
         {{"eth0.5", true, true, "vlan eth0 5\n"}, {"eth1.5", true, true, "vlan eth1 5\n"}, {"eth0"}, {"eth1"}},
         true, 2, 1, true, 1, {"eth0"}, ERR_BAD_PARAMETERS},
        {"only lo", {}, false, 3, 32, true, 0, {}, kUntouched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case in a child: interfaces and fixtures start afresh.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            try {
                // The new network namespace belongs to this child and goes away with it, so no
                // interface needs deleting and the names can be used again by the next case.
                if (unshare(CLONE_NEWNET) != 0) throw std::runtime_error("unshare the network namespace");
                Make(c.ifaces);
                if (c.vlanModule) VlanModule();
            } catch (const std::exception &e) {
                // An exception must not leave the child, which would otherwise run on in the
                // parent's test code; it is printed and turned into exit code 2.
                fprintf(stderr, "%s\n", e.what());
                _exit(2);
            }
            // Must hold at least the largest max in the table, which is 32.
            KLIBNETIFINFO list[32];
            std::memset(list, 0, sizeof list);
            ResetErr();
            int n = KLIBNetGetInterfaceInfo(c.entries ? list : nullptr, c.max, c.iClass);
            // The order of the tests matters: names are read only after n equals the expected
            // count, so a result of -1 never reaches Names.
            bool ok = n == c.count && KLIBCErrGet() == c.err && (!c.entries || Names(list, n) == c.names);
            if (!ok) {
                // The parent sees just an exit code, so the actual result is printed here. After a
                // result of -1 the loop prints no names.
                fprintf(stderr, "got %d err 0x%04X:", n, KLIBCErrGet());
                for (int i = 0; c.entries && i < n; ++i) fprintf(stderr, " %s", list[i].szName);
                fprintf(stderr, "\n");
            }
            // _exit ends the child at once, without returning into the test loop or running the
            // parent's exit handlers a second time.
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal fails here too, since WIFEXITED is then false.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The namespace separates interfaces, not files. What the child wrote in these folders
        // outlives it and would reach the next case, so the parent removes it.
        for (const char *dir : {"/sys/module", "/sys/class", KPLAT_DIR "/net"}) std::filesystem::remove_all(dir);
    }
}

TEST(NetEnum, BadArguments)
{
    // The values on either side of the valid classes 1 to 3. -1 is no bad class: the table has it
    // as "all".
    for (int cls : {0, 4}) {
        ResetErr();
        EXPECT_EQ(-1, KLIBNetGetInterfaceInfo(nullptr, 32, cls)) << cls;
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    }
    ResetErr();
    // A negative max is an error, while max 0 in the table is a valid call that returns 0.
    EXPECT_EQ(-1, KLIBNetGetInterfaceInfo(nullptr, -1, 3));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

TEST(NetEnum, EntryFacts)
{
    harness::MakeInterface("eth0", {"192.168.5.7/24", "00:11:32:aa:bb:cc", 0, false});
    harness::MakeInterface("eth1", {"", "00:11:32:aa:bb:cd", 0, false});
    harness::SetCarrier("eth1", false);
    // MakeLink returns an error text; an empty one means that the link was made.
    ASSERT_EQ("", harness::MakeLink("bridge", "br0"));
    ASSERT_EQ("", harness::MakeLink("tun", "tun0"));
    KLIBNETIFINFO list[32];
    // Marker text shows whether the call writes a field at all, which a zeroed field could not
    // tell from an empty address.
    for (KLIBNETIFINFO &e : list) {
        std::memset(&e, 0, sizeof e);
        std::strcpy(e.szAddr, "untouched");
        std::strcpy(e.szMask, "untouched");
    }
    int n = KLIBNetGetInterfaceInfo(list, 32, 3);
    ASSERT_EQ(3, n);
    EXPECT_EQ((std::vector<std::string>{"br0", "eth0", "eth1"}), Names(list, n)); // no lo, no tun
    // The indexes rest on byte order: br0, eth0, eth1. The checks above stop the test on a wrong
    // count and report a wrong order.
    const KLIBNETIFINFO &e0 = list[1], &e1 = list[2];
    EXPECT_STREQ("192.168.5.7", e0.szAddr);
    // The mask follows from the /24 of the address: 24 set bits make 255.255.255.0.
    EXPECT_STREQ("255.255.255.0", e0.szMask);
    const unsigned char hw0[6] = {0x00, 0x11, 0x32, 0xaa, 0xbb, 0xcc};
    // hwAddr holds six raw bytes and the first is zero, so it takes memcmp; a string comparison
    // would stop at once.
    EXPECT_EQ(0, std::memcmp(hw0, e0.hwAddr, 6));
    EXPECT_EQ(2, e0.state);
    EXPECT_TRUE(e0.flags & IFF_UP);
    EXPECT_TRUE(e0.flags & IFF_RUNNING);
    // No address: the caller's text stays; no carrier: state 0.
    EXPECT_STREQ("untouched", e1.szAddr);
    EXPECT_STREQ("untouched", e1.szMask);
    EXPECT_EQ(0, e1.state);
    EXPECT_FALSE(e1.flags & IFF_RUNNING);
}

TEST(NetEnum, FortyInterfaces)
{
    for (int i = 0; i < 40; ++i) harness::MakeInterface("eth" + std::to_string(i));
    std::vector<KLIBNETIFINFO> list(64);
    int n = KLIBNetGetInterfaceInfo(list.data(), 64, 2);
    ASSERT_EQ(40, n);
    EXPECT_STREQ("eth0", list[0].szName);
    // Names sort as bytes, not as numbers: eth1, eth10 to eth19, then eth2. eth9 therefore comes
    // last, at index 39, although it was created tenth.
    EXPECT_STREQ("eth9", list[39].szName);
    // With a null list, max is just a limit for counting and may be far above the number of
    // interfaces.
    EXPECT_EQ(40, KLIBNetGetInterfaceInfo(nullptr, 1000, 2));
    // Past the old 32-entry table.
    EXPECT_EQ(1, KESTNetIsDevTypeMatch("eth39", 2));
    EXPECT_EQ(1, KESTNetIsDevTypeMatch("eth35", 1));
}

TEST(NetEnum, SocketFailure)
{
    harness::MakeInterface("eth0");
    SocketFaults("1 24\n");
    ResetErr();
    EXPECT_EQ(-1, KLIBNetGetInterfaceInfo(nullptr, 32, 2));
    // Unlike a bad argument, a failed socket returns -1 and leaves the error code as it was.
    EXPECT_EQ(kUntouched, KLIBCErrGet()); // callers log the count
    EXPECT_EQ(1, KLIBNetGetInterfaceInfo(nullptr, 32, 2)); // the fault was used up
}

TEST(NetEnum, IsDevTypeMatch)
{
    harness::MakeInterface("eth0");
    // The hook is set before the interface exists, the reverse of Make.
    Hook("eth0.5", "vlan eth0 5\n");
    harness::MakeInterface("eth0.5");
    VlanModule();
    EXPECT_EQ(1, KESTNetIsDevTypeMatch("eth0.5", 2));
    ResetErr();
    // eth0 exists, but as a VLAN parent it is missing from class 2, so it does not match there;
    // class 1 below still has it.
    EXPECT_EQ(0, KESTNetIsDevTypeMatch("eth0", 2));
    EXPECT_EQ(ERR_DEVICE_NOT_FOUND, KLIBCErrGet());
    EXPECT_EQ(1, KESTNetIsDevTypeMatch("eth0", 1));
    ResetErr();
    EXPECT_EQ(0, KESTNetIsDevTypeMatch(nullptr, 2));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    ResetErr();
    EXPECT_EQ(0, KESTNetIsDevTypeMatch("eth0", 4));
    // A bad class gives 0, the same answer as "no match"; the log line with the class, the result
    // and the error code tells them apart.
    EXPECT_TRUE(harness::SyslogContains("Failed to KLIBNetGetInterfaceInfo(0x4)=[-1], kesterr=[0x0D00]"));
}

TEST(NetEnum, IsDevTypeMatchWithoutInterfaces)
{
    EXPECT_EQ(0, KESTNetIsDevTypeMatch("eth0", 2));
    // An empty list is logged like a failure, with a result of 0 where a bad class has -1. The
    // error value is left open here.
    EXPECT_TRUE(harness::SyslogContains("Failed to KLIBNetGetInterfaceInfo(0x2)=[0], kesterr="));
}

TEST(NetEnum, IsBonding)
{
    harness::MakeInterface("bond0");
    Hook("bond0", "flags 400\n");
    for (const char *slave : {"eth0", "eth1"}) {
        harness::MakeInterface(slave);
        Hook(slave, "flags 800\n");
    }
    // True while both ports belong to the bond. Adding eth2, which does not, turns the answer to 0
    // although bond0 and its members are unchanged.
    EXPECT_EQ(1, KESTNetIsBonding());
    harness::MakeInterface("eth2");
    EXPECT_EQ(0, KESTNetIsBonding());
}

TEST(NetEnum, IsBondingFailure)
{
    harness::MakeInterface("bond0");
    SocketFaults("1 23\n");
    // A failure also answers 0, so the log text is what sets it apart from "not bonded".
    EXPECT_EQ(0, KESTNetIsBonding());
    EXPECT_TRUE(harness::SyslogContains("Failed to get net interface, errno=0x"));
}

TEST(NetEnum, BridgePort)
{
    BridgePort("eth1");
    EXPECT_EQ(1, NetIsBridgePort("eth1"));
    EXPECT_EQ(0, NetIsBridgePort("eth0"));
    // Creates /sys/class/brport, so that ".." as a name leads to a path that exists. A bare check
    // for existence would then answer 1.
    harness::WriteFile("/sys/class/brport/x", "");
    EXPECT_EQ(0, NetIsBridgePort(".."));   // "/sys/class/net/../brport" exists
    EXPECT_EQ(0, NetIsBridgePort(nullptr));
}
