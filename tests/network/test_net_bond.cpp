// Link aggregation: the live bond read from /sys and /proc, and bond changes
// that stop and start the network around rewritten ifcfg files, with every
// file put back when a change fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "harness.h"
#include "kill_point.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/net.h"
#include "net_fixture.h"

using namespace netfix;

namespace {

const std::string kDir = "/etc/sysconfig/network-scripts/";
const std::string kEth0 = "DEVICE=eth0\nBOOTPROTO=static\nIPADDR=10.0.0.5\nNETMASK=255.255.255.0\nONBOOT=yes\n";
const std::string kEth1 = "DEVICE=eth1\nBOOTPROTO=dhcp\nIPADDR=10.0.0.6\nONBOOT=yes\n";
const std::string kBondRun = "/tmp/bonding/";  // shown as /proc/net/bonding/

// The kernel's view of a bond in the sandbox's /sys.
void SysBond(const std::string &name, const std::string &slaves, const std::string &mode)
{
    harness::WriteFile("/sys/class/net/" + name + "/bonding/slaves", slaves);
    harness::WriteFile("/sys/class/net/" + name + "/bonding/mode", mode);
}

// /proc/net/bonding becomes the folder kBondRun, whose files the test writes.
void ProcBonding()
{
    harness::WriteFile(kBondRun + ".keep", "");
    harness::MountOver(kBondRun, "/proc/net/bonding");
}

std::string Key(const std::string &file, const std::string &key)
{
    char v[256] = {};
    return KLIBCFileGetKeyValue(file.c_str(), key.c_str(), v, sizeof v, 0) > 0 ? v : "<none>";
}

using Files = std::vector<std::pair<std::string, std::string>>;

// The entries of a folder, name -> content ("<dir>" for a folder).
Files Folder(const std::string &dir = kDir)
{
    Files v;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return v;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name, path = dir + "/" + n;
        struct stat st{};
        if (n == "." || n == "..") continue;
        bool folder = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        v.emplace_back(n, folder ? "<dir>" : harness::ReadFile(path));
    }
    closedir(d);
    std::sort(v.begin(), v.end());
    return v;
}

KESTLINKAGGR Bond(const char *name, int mode, const std::vector<std::string> &slaves)
{
    KESTLINKAGGR b{};
    std::snprintf(b.szName, sizeof b.szName, "%s", name);
    b.mode = mode;
    b.cSlave = static_cast<int>(slaves.size());
    for (size_t i = 0; i < slaves.size() && i < 32; ++i)
        std::snprintf(b.szSlave[i], sizeof b.szSlave[i], "%s", slaves[i].c_str());
    return b;
}

// rc.network records its calls and copies the ifcfg folder at each into
// /tmp/rcnet/<call number>-<action>.
void RcNetwork()
{
    harness::FakeAnswer a;
    a.script = "mkdir -p /tmp/rcnet; n=$(ls /tmp/rcnet | wc -l); "
               "cp -r /etc/sysconfig/network-scripts /tmp/rcnet/$n-$1";
    harness::InstallRcScript("/etc/rc.network", a);
}

// A plug-in of the event that appends its phase and environment to /tmp/plugin.env.
void RecordingPlugin()
{
    harness::WriteFile("/usr/libexec/net/ifname_change/record",
                       "#!/bin/sh\nif [ \"$1\" = --sdk-mod-ver ]; then echo 1.0; exit 0; fi\n"
                       "echo \"phase $1\" >> /tmp/plugin.env\n"
                       "env | grep -E '^(ORIGIN_IFNAME|IFNAME|RESULT)' | sort >> /tmp/plugin.env\n",
                       0755);
}

std::string Rc(const std::string &action, const std::string &rest = "bond0 eth0 eth1")
{
    return "/etc/rc.network " + action + " " + rest;
}

} // namespace

TEST(NetBond, ReadTable)
{
    ProcBonding();
    std::string many;
    for (int i = 0; i < 33; ++i) many += "eth" + std::to_string(i) + " ";
    struct Row {
        const char *what;
        std::string slaves, mode;  // "-": no file
        const char *proc;          // nullptr: no /proc/net/bonding file
        int rc;
        unsigned code;             // with -1
        int wantMode, noPartner, count;
    } rows[] = {
        {"802.3ad with a partner", "eth1 eth0\n", "802.3ad 4\n",
         "Bonding Mode: IEEE 802.3ad\n\tPartner Mac Address: 00:11:22:33:44:55\n", 0, 0, 1, 0, 2},
        {"802.3ad, zero partner", "eth0 eth1\n", "802.3ad 4\n", "\tPartner Mac Address: 00:00:00:00:00:00\n", 0, 0,
         1, 1, 2},
        // Only a line break goes: the old last-character cut made this a partner.
        {"zero partner on a last line without newline", "eth0 eth1", "802.3ad 4\n",
         "x\n\tPartner Mac Address: 00:00:00:00:00:00", 0, 0, 1, 1, 2},
        {"real partner on a last line without newline", "eth0 eth1", "802.3ad 4\n",
         "\tPartner Mac Address: 00:11:22:33:44:55", 0, 0, 1, 0, 2},
        {"no partner line", "eth0 eth1\n", "802.3ad 4\n", "Bonding Mode: IEEE 802.3ad\n", 0, 0, 1, 1, 2},
        {"no procfs file", "eth0 eth1\n", "802.3ad 4\n", nullptr, 0, 0, 1, 1, 2},
        {"balance-alb never asks for a partner", "eth0 eth1\n", "balance-alb 6\n",
         "\tPartner Mac Address: 00:00:00:00:00:00\n", 0, 0, 2, 0, 2},
        {"active-backup, three members", "eth2\teth1 eth0\n", "active-backup 1\n", nullptr, 0, 0, 3, 0, 3},
        {"balance-rr: mode 0, logged", "eth0 eth1\n", "balance-rr 0\n", nullptr, 0, 0, 0, 0, 2},
        {"not a bond", "-", "-", nullptr, 0, 0, 0, 0, 0},
        {"no members", "\n", "802.3ad 4\n", nullptr, 0, 0, 0, 0, 0},
        {"no mode file", "eth0 eth1\n", "-", nullptr, -1, ERR_OPEN_FAILED, 0, 0, 0},
        {"33 members", many, "802.3ad 4\n", nullptr, -1, ERR_BOND_FULL, 0, 0, 0},
        {"a repeated member", "eth0 eth0\n", "802.3ad 4\n", nullptr, -1, ERR_SLAVE_EXISTS, 0, 0, 0},
        {"a member that is no interface name", "eth0 ../x\n", "802.3ad 4\n", nullptr, -1, ERR_BAD_PARAMETERS, 0, 0,
         0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(std::system("rm -rf /sys/class/net/bond0 /tmp/bonding/bond0"), 0);
        if (r.slaves != "-") harness::WriteFile("/sys/class/net/bond0/bonding/slaves", r.slaves);
        if (r.mode != "-") harness::WriteFile("/sys/class/net/bond0/bonding/mode", r.mode);
        if (r.proc) harness::WriteFile(kBondRun + "bond0", r.proc);
        ResetErr();
        KESTLINKAGGR b;
        std::memset(&b, 0x5A, sizeof b);
        ASSERT_EQ(KESTNetLinkAggrGet("bond0", &b), r.rc);
        if (r.rc != 0) {
            EXPECT_EQ(KLIBCErrGet(), r.code);
            continue;
        }
        EXPECT_STREQ(b.szName, "bond0");
        EXPECT_EQ(b.mode, r.wantMode);
        EXPECT_EQ(b.fNoPartner, r.noPartner);
        ASSERT_EQ(b.cSlave, r.count);
        for (int i = 0; i < r.count; ++i) EXPECT_EQ(b.szSlave[i], "eth" + std::to_string(i));  // sorted
        for (int i = r.count; i < 32; ++i) EXPECT_STREQ(b.szSlave[i], "");
        if (r.wantMode == 1 && r.proc == nullptr) {
            EXPECT_EQ(KLIBCErrGet(), ERR_DEVICE_NOT_FOUND);
        }
    }
    EXPECT_TRUE(harness::SyslogContains("Non-supported bonding mode [balance-rr 0]"));
    KESTLINKAGGR b{};
    for (const char *bad : {"bond0;x", "../bond0", "", "bond0bond0bond01"}) {
        ResetErr();
        EXPECT_EQ(KESTNetLinkAggrGet(bad, &b), -1) << bad;
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS) << bad;
    }
}

TEST(NetBond, CreateChangeUnchangedRemove)
{
    ProcBonding();
    RcNetwork();
    RecordingPlugin();
    harness::WriteFile(kDir + "ifcfg-eth0", kEth0);
    harness::WriteFile(kDir + "ifcfg-eth1", kEth1);
    const Files before = Folder();
    const std::string bond = kDir + "ifcfg-bond0", eth0 = kDir + "ifcfg-eth0", eth1 = kDir + "ifcfg-eth1";

    // Create: the members' order in the request is the order on rc.network's line.
    KESTLINKAGGR req = Bond("bond0", 1, {"eth0", "eth1"});
    ASSERT_EQ(KESTNetLinkAggrSet(&req), 0);
    EXPECT_EQ(Key(bond, "DEVICE"), "bond0");
    EXPECT_EQ(Key(bond, "IPADDR"), "10.0.0.5");  // eth0's other keys
    EXPECT_EQ(Key(bond, "NETMASK"), "255.255.255.0");
    EXPECT_EQ(Key(bond, "BOOTPROTO"), "static");
    EXPECT_EQ(Key(bond, "ONBOOT"), "yes");
    EXPECT_EQ(Key(bond, "USERCTL"), "no");
    EXPECT_NE(harness::ReadFile(bond).find(
                  "BONDING_OPTS=\"mode=4 use_carrier=0 miimon=100 updelay=100 lacp_rate=fast\"\n"),
              std::string::npos);
    EXPECT_EQ(Key(bond, "MASTER"), "<none>");
    EXPECT_EQ(Key(bond, "SLAVE"), "<none>");
    for (const std::string &m : {eth0, eth1}) {
        EXPECT_EQ(Key(m, "MASTER"), "bond0") << m;
        EXPECT_EQ(Key(m, "SLAVE"), "yes") << m;
        EXPECT_EQ(Key(m, "BOOTPROTO"), "none") << m;
        EXPECT_EQ(Key(m, "USERCTL"), "no") << m;
        EXPECT_EQ(Key(m, "IPADDR"), "<none>") << m;
        EXPECT_EQ(Key(m, "NETMASK"), "<none>") << m;
    }
    EXPECT_EQ(Key(eth1, "DEVICE"), "eth1");
    EXPECT_EQ(harness::RcCalls(), (std::vector<std::string>{Rc("stop"), Rc("start")}));
    // The files change only while the network is down; no .saved stays.
    EXPECT_EQ(Folder("/tmp/rcnet/0-stop"), before);
    EXPECT_EQ(Folder("/tmp/rcnet/1-start"), Folder());
    for (auto &[name, text] : Folder()) EXPECT_EQ(name.find(".saved"), std::string::npos) << name;
    EXPECT_EQ(harness::ReadFile("/tmp/plugin.env"),
              "phase --pre\nIFNAME_1=bond0\nIFNAME_NUM=1\nORIGIN_IFNAME_1=eth0\nORIGIN_IFNAME_2=eth1\n"
              "ORIGIN_IFNAME_NUM=2\nRESULT=0\n"
              "phase --post\nIFNAME_1=bond0\nIFNAME_NUM=1\nORIGIN_IFNAME_1=eth0\nORIGIN_IFNAME_2=eth1\n"
              "ORIGIN_IFNAME_NUM=2\nRESULT=0\n");

    // The kernel now runs the bond. Applying what was read changes nothing.
    SysBond("bond0", "eth0 eth1\n", "802.3ad 4\n");
    harness::WriteFile(kBondRun + "bond0", "\tPartner Mac Address: 00:11:22:33:44:55\n");
    KESTLINKAGGR cur{};
    ASSERT_EQ(KESTNetLinkAggrGet("bond0", &cur), 0);
    const Files created = Folder();
    KESTLINKAGGR same = cur;
    std::memcpy(same.szSlave[5], "\0junk", 5);  // bytes after a NUL are no part of a name
    ASSERT_EQ(KESTNetLinkAggrSet(&same), 0);
    EXPECT_EQ(harness::RcCalls().size(), 2u);
    EXPECT_EQ(Folder(), created);

    // Change the mode: no plug-ins, the bond file rebuilt from eth0's.
    unlink("/tmp/plugin.env");
    KESTLINKAGGR alb = Bond("bond0", 2, {"eth0", "eth1"});
    ASSERT_EQ(KESTNetLinkAggrSet(&alb), 0);
    EXPECT_NE(harness::ReadFile(bond).find("BONDING_OPTS=\"mode=balance-alb use_carrier=0 miimon=100 updelay=100\"\n"),
              std::string::npos);
    EXPECT_EQ(Key(bond, "IPADDR"), "10.0.0.5");
    EXPECT_EQ(Key(eth0, "MASTER"), "bond0");
    EXPECT_EQ(Key(eth1, "MASTER"), "bond0");
    EXPECT_EQ(harness::RcCalls().size(), 4u);
    EXPECT_FALSE(harness::Exists("/tmp/plugin.env"));
    for (auto &[name, text] : Folder()) EXPECT_EQ(name.find(".saved"), std::string::npos) << name;

    // Remove: the request takes the current members; the first gets the bond's address.
    SysBond("bond0", "eth0 eth1\n", "balance-alb 6\n");
    KESTLINKAGGR off = Bond("bond0", 0, {});
    ASSERT_EQ(KESTNetLinkAggrSet(&off), 0);
    EXPECT_EQ(off.cSlave, 2);
    EXPECT_FALSE(harness::Exists(bond));
    EXPECT_EQ(Key(eth0, "DEVICE"), "eth0");
    EXPECT_EQ(Key(eth0, "IPADDR"), "10.0.0.5");
    EXPECT_EQ(Key(eth0, "BOOTPROTO"), "static");
    for (const std::string &m : {eth0, eth1})
        for (const char *gone : {"BONDING_OPTS", "MASTER", "SLAVE", "USERCTL"}) EXPECT_EQ(Key(m, gone), "<none>") << m;
    EXPECT_EQ(Key(eth1, "BOOTPROTO"), "dhcp");  // "none" is neither static nor dhcp
    EXPECT_EQ(harness::RcCalls().back(), Rc("start"));
    EXPECT_EQ(harness::ReadFile("/tmp/plugin.env"),
              "phase --pre\nIFNAME_1=eth0\nIFNAME_2=eth1\nIFNAME_NUM=2\nORIGIN_IFNAME_1=bond0\n"
              "ORIGIN_IFNAME_NUM=1\nRESULT=0\n"
              "phase --post\nIFNAME_1=eth0\nIFNAME_2=eth1\nIFNAME_NUM=2\nORIGIN_IFNAME_1=bond0\n"
              "ORIGIN_IFNAME_NUM=1\nRESULT=0\n");

    // Mode 0 for a name that is no bond: nothing runs.
    ASSERT_EQ(std::system("rm -rf /sys/class/net/bond0"), 0);
    const size_t calls = harness::RcCalls().size();
    KESTLINKAGGR none = Bond("bond0", 0, {});
    EXPECT_EQ(KESTNetLinkAggrSet(&none), 0);
    EXPECT_EQ(harness::RcCalls().size(), calls);
}

TEST(NetBond, RefusalsRunAndWriteNothing)
{
    RcNetwork();
    RecordingPlugin();
    harness::WriteFile(kDir + "ifcfg-eth0", kEth0);
    harness::WriteFile(kDir + "ifcfg-eth1", kEth1);
    const Files before = Folder();
    struct Row {
        const char *what;
        KESTLINKAGGR req;
        unsigned code;
    } rows[] = {
        {"mode 4", Bond("bond0", 4, {"eth0", "eth1"}), ERR_BAD_PARAMETERS},
        {"mode -1", Bond("bond0", -1, {"eth0", "eth1"}), ERR_BAD_PARAMETERS},
        {"one member", Bond("bond0", 1, {"eth0"}), ERR_BAD_PARAMETERS},
        {"33 members", Bond("bond0", 1, {"eth0", "eth1"}), ERR_BAD_PARAMETERS},
        {"a negative count", Bond("bond0", 0, {}), ERR_BAD_PARAMETERS},
        {"shell in a member", Bond("bond0", 1, {"eth0;reboot", "eth1"}), ERR_BAD_PARAMETERS},
        {"path in a member", Bond("bond0", 1, {"eth0", "../x"}), ERR_BAD_PARAMETERS},
        {"16 characters", Bond("bond0", 1, {"eth0", "eth1"}), ERR_BAD_PARAMETERS},
        {"member = bond", Bond("bond0", 1, {"eth0", "bond0"}), ERR_BAD_PARAMETERS},
        {"empty member", Bond("bond0", 1, {"eth0", ""}), ERR_BAD_PARAMETERS},
        {"a repeat", Bond("bond0", 1, {"eth0", "eth1", "eth0"}), ERR_SLAVE_EXISTS},
        {"shell in the bond's name", Bond("b;reboot", 1, {"eth0", "eth1"}), ERR_BAD_PARAMETERS},
        {"path as the bond's name", Bond("../b", 1, {"eth0", "eth1"}), ERR_BAD_PARAMETERS},
        {"empty bond name", Bond("", 1, {"eth0", "eth1"}), ERR_BAD_PARAMETERS},
    };
    rows[3].req.cSlave = 33;
    rows[4].req.cSlave = -1;
    std::memset(rows[7].req.szSlave[1], 'e', 16);  // fills the field: no NUL
    for (Row &r : rows) {
        SCOPED_TRACE(r.what);
        ResetErr();
        EXPECT_EQ(KESTNetLinkAggrSet(&r.req), -1);
        EXPECT_EQ(KLIBCErrGet(), r.code);
        // The file writers alone refuse the same records.
        if (r.req.mode != 0) {
            EXPECT_EQ(LinkAggrConfWrite(&r.req), -1);
        }
    }
    EXPECT_TRUE(harness::RcCalls().empty());
    EXPECT_FALSE(harness::Exists("/tmp/plugin.env"));
    EXPECT_EQ(Folder(), before);
    EXPECT_EQ(KESTNetLinkAggrConfSetSlave("eth0;x", 1, "bond0"), -1);
    EXPECT_EQ(KESTNetLinkAggrConfSetSlave("eth0", 1, nullptr), -1);
    EXPECT_EQ(KESTNetLinkAggrConfSetSlave("eth0", 1, "../b"), -1);
    EXPECT_EQ(KESTNetLinkAggrConfSetSlave("eth0", 1, "eth0"), -1);
    KESTLINKAGGR del = Bond("../b", 1, {"eth0", "eth1"});
    EXPECT_EQ(KESTNetLinkAggrConfDel(&del), -1);
    EXPECT_EQ(Folder(), before);

    // The adder refuses a 33rd member and a repeat.
    KESTLINKAGGR add = Bond("bond0", 1, {});
    for (int i = 31; i >= 0; --i) ASSERT_EQ(KESTNetLinkAggrOptSlaveAdd(&add, ("eth" + std::to_string(i)).c_str()), 0);
    EXPECT_STREQ(add.szSlave[0], "eth0");
    EXPECT_STREQ(add.szSlave[2], "eth10");  // byte order
    ResetErr();
    EXPECT_EQ(KESTNetLinkAggrOptSlaveAdd(&add, "eth99"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BOND_FULL);
    add.cSlave = 3;
    EXPECT_EQ(KESTNetLinkAggrOptSlaveAdd(&add, "eth10"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_SLAVE_EXISTS);
    EXPECT_EQ(KESTNetLinkAggrOptSlaveAdd(&add, "eth0;x"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(NetBond, FailedChangesPutEveryFileBack)
{
    RcNetwork();
    // 96 KiB: room for the files and their saves, not for one more copy of a
    // 28 KiB file.
    harness::MountTmpfs("tmpfs", "/etc/sysconfig/network-scripts", 96);
    const std::string large = "# " + std::string(28 * 1024, 'x') + "\n";
    auto clear = [] { ASSERT_EQ(std::system("rm -rf /etc/sysconfig/network-scripts/*"), 0); };

    // Create: copying the large eth0 file into the bond's fails.
    harness::WriteFile(kDir + "ifcfg-eth0", kEth0 + large);
    harness::WriteFile(kDir + "ifcfg-eth1", kEth1);
    Files before = Folder();
    KESTLINKAGGR req = Bond("bond0", 1, {"eth0", "eth1"});
    EXPECT_EQ(KESTNetLinkAggrSet(&req), -1);
    EXPECT_EQ(Folder(), before);  // byte for byte, no .saved, no bond file
    EXPECT_EQ(harness::RcCalls(), (std::vector<std::string>{Rc("stop"), Rc("start")}));

    // Remove: copying the large bond file over eth0 fails.
    clear();
    harness::WriteFile(kDir + "ifcfg-bond0", "DEVICE=bond0\nIPADDR=10.0.0.5\n" + large);
    harness::WriteFile(kDir + "ifcfg-eth0", "DEVICE=eth0\nMASTER=bond0\nSLAVE=yes\n");
    harness::WriteFile(kDir + "ifcfg-eth1", "DEVICE=eth1\nMASTER=bond0\nSLAVE=yes\n");
    SysBond("bond0", "eth0 eth1\n", "balance-alb 6\n");
    before = Folder();
    KESTLINKAGGR off = Bond("bond0", 0, {});
    EXPECT_EQ(KESTNetLinkAggrSet(&off), -1);
    EXPECT_EQ(Folder(), before);
    EXPECT_EQ(harness::RcCalls().back(), Rc("start"));

    // Change eth1 for a large eth2: the old bond is taken apart, the new one
    // fails at eth2, and the old bond comes back whole.
    clear();
    harness::WriteFile(kDir + "ifcfg-bond0", "DEVICE=bond0\nIPADDR=10.0.0.5\nBONDING_OPTS=\"mode=balance-alb\"\n");
    harness::WriteFile(kDir + "ifcfg-eth0", "DEVICE=eth0\nMASTER=bond0\nSLAVE=yes\n");
    harness::WriteFile(kDir + "ifcfg-eth1", "DEVICE=eth1\nMASTER=bond0\nSLAVE=yes\n");
    harness::WriteFile(kDir + "ifcfg-eth2", "DEVICE=eth2\n" + large);
    before = Folder();
    KESTLINKAGGR ab = Bond("bond0", 3, {"eth0", "eth2"});
    EXPECT_EQ(KESTNetLinkAggrSet(&ab), -1);
    EXPECT_EQ(Folder(), before);
    EXPECT_EQ(harness::RcCalls().back(), Rc("start", "bond0 eth0 eth2"));
}

// A bond whose file is gone: its members still leave it, in a change and in a removal.
TEST(NetBond, MissingBondFileStillFreesTheMembers)
{
    RcNetwork();
    const std::string member = "DEVICE=%s\nBOOTPROTO=none\nMASTER=bond0\nSLAVE=yes\nUSERCTL=no\n";
    auto slaveFile = [&](const char *name) {
        char text[128];
        std::snprintf(text, sizeof text, member.c_str(), name);
        harness::WriteFile(kDir + "ifcfg-" + name, text);
    };
    const std::string bond = kDir + "ifcfg-bond0", eth1 = kDir + "ifcfg-eth1";

    // Change eth1 for eth2: eth1 is a plain port again, eth0 and eth2 serve the bond.
    slaveFile("eth0");
    slaveFile("eth1");
    harness::WriteFile(kDir + "ifcfg-eth2", "DEVICE=eth2\nBOOTPROTO=dhcp\n");
    SysBond("bond0", "eth0 eth1\n", "balance-alb 6\n");
    KESTLINKAGGR change = Bond("bond0", 2, {"eth0", "eth2"});
    ASSERT_EQ(KESTNetLinkAggrSet(&change), 0);
    for (const char *gone : {"MASTER", "SLAVE", "USERCTL"}) EXPECT_EQ(Key(eth1, gone), "<none>") << gone;
    EXPECT_EQ(Key(eth1, "BOOTPROTO"), "dhcp");
    EXPECT_EQ(Key(kDir + "ifcfg-eth2", "MASTER"), "bond0");
    EXPECT_EQ(Key(bond, "DEVICE"), "bond0");

    // Remove: both members leave, no bond file stays.
    ASSERT_EQ(unlink(bond.c_str()), 0);
    slaveFile("eth1");
    KESTLINKAGGR off = Bond("bond0", 0, {});
    ASSERT_EQ(KESTNetLinkAggrSet(&off), 0);
    for (const char *m : {"ifcfg-eth0", "ifcfg-eth1"})
        for (const char *gone : {"MASTER", "SLAVE"}) EXPECT_EQ(Key(kDir + m, gone), "<none>") << m << " " << gone;
    EXPECT_FALSE(harness::Exists(bond));
    for (auto &[name, text] : Folder()) EXPECT_EQ(name.find(".saved"), std::string::npos) << name;
}

TEST(NetBond, FolderAtAMemberPathFailsTheSaves)
{
    RcNetwork();
    harness::WriteFile(kDir + "ifcfg-eth0", kEth0);
    ASSERT_EQ(mkdir((kDir + "ifcfg-eth1").c_str(), 0755), 0);
    const Files before = Folder();
    KESTLINKAGGR req = Bond("bond0", 1, {"eth0", "eth1"});
    EXPECT_EQ(KESTNetLinkAggrSet(&req), -1);
    EXPECT_EQ(Folder(), before);
    EXPECT_EQ(harness::RcCalls(), (std::vector<std::string>{Rc("stop"), Rc("start")}));
    // Called alone, the writers save first the same way.
    EXPECT_EQ(KESTNetLinkAggrConfSetSlave("eth1", 1, "bond0"), -1);
    EXPECT_EQ(LinkAggrConfWrite(&req), -1);
    EXPECT_EQ(KESTNetLinkAggrConfDel(&req), -1);
    EXPECT_EQ(Folder(), before);
}

TEST(NetBond, HostLockNotHadWritesNothingAndStartsTheNetwork)
{
    RcNetwork();
    harness::WriteFile(kDir + "ifcfg-eth0", kEth0);
    harness::WriteFile(kDir + "ifcfg-eth1", kEth1);
    const Files before = Folder();
    LockHolder host(262);
    ASSERT_TRUE(host.held());
    KESTLINKAGGR req = Bond("bond0", 1, {"eth0", "eth1"});
    ResetErr();
    EXPECT_EQ(KESTNetLinkAggrSet(&req), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_LOCK_FAILED);
    EXPECT_EQ(Folder(), before);
    EXPECT_EQ(harness::RcCalls(), (std::vector<std::string>{Rc("stop"), Rc("start")}));
}

namespace {

const std::string kEth0Keys = kEth0 + "GATEWAY=10.0.0.1\nMTU=9000\n";

// The folder made exactly as listed.
void FolderSet(const Files &files)
{
    ASSERT_EQ(std::system("rm -rf /etc/sysconfig/network-scripts/* /etc/sysconfig/network-scripts/.[!.]*"), 0);
    for (auto &[name, text] : files) harness::WriteFile(kDir + name, text);
}

// The bond holds eth0's address, netmask and other keys, its members joined,
// the address in no other file, no ".saved" left: the outcome of a finished
// creation or change.
void ExpectBondWhole(const std::vector<std::string> &members)
{
    const std::string bond = kDir + "ifcfg-bond0";
    EXPECT_EQ(Key(bond, "DEVICE"), "bond0");
    EXPECT_EQ(Key(bond, "BOOTPROTO"), "static");
    EXPECT_EQ(Key(bond, "IPADDR"), "10.0.0.5");
    EXPECT_EQ(Key(bond, "NETMASK"), "255.255.255.0");
    EXPECT_EQ(Key(bond, "GATEWAY"), "10.0.0.1");
    EXPECT_EQ(Key(bond, "MTU"), "9000");
    for (const std::string &m : members) EXPECT_EQ(Key(kDir + "ifcfg-" + m, "MASTER"), "bond0") << m;
    for (auto &[name, text] : Folder()) {
        EXPECT_EQ(name.find(".saved"), std::string::npos) << name;
        if (name != "ifcfg-bond0") {
            EXPECT_EQ(text.find("10.0.0.5"), std::string::npos) << name << ":\n" << text;
        }
    }
}

// The kill points' step: every fifth by default (KEST_BOND_KILL_STEP=1: all).
long KillStep() { return harness::EnvCount("KEST_BOND_KILL_STEP", 5); }

} // namespace

// A creation cut short at any file change, or made twice before the kernel
// shows the bond, ends with the address the first member had.
TEST(NetBond, CreationRunAgainKeepsTheAddress)
{
    harness::InstallRcScript("/etc/rc.network", 0);
    const Files start = {{"ifcfg-eth0", kEth0Keys}, {"ifcfg-eth1", kEth1}};
    KESTLINKAGGR req = Bond("bond0", 1, {"eth0", "eth1"});
    long points = 0, lost = 0;
    for (long n = 1;; n += KillStep()) {
        FolderSet(start);
        bool finished = false;
        KESTLINKAGGR killed = req;
        const long reached = harness::RunKilledAt([&] { return KESTNetLinkAggrSet(&killed) == 0 ? 0 : 1; }, n, &finished);
        if (reached < 0) GTEST_SKIP() << "no tracing here";
        SCOPED_TRACE("killed at file change " + std::to_string(n));
        KESTLINKAGGR again = req;
        ASSERT_EQ(KESTNetLinkAggrSet(&again), 0);
        lost += Key(kDir + "ifcfg-bond0", "IPADDR") != "10.0.0.5";
        ExpectBondWhole({"eth0", "eth1"});
        if (reached < n) break;
        ++points;
    }
    EXPECT_GT(points * KillStep(), 60);
    std::printf("bond creation: %ld kill points, %ld lost the address on the repeat\n", points, lost);

    // The same creation three times over, the kernel never showing the bond.
    FolderSet(start);
    for (int i = 0; i < 3; ++i) {
        KESTLINKAGGR again = req;
        ASSERT_EQ(KESTNetLinkAggrSet(&again), 0);
    }
    ExpectBondWhole({"eth0", "eth1"});
}

// A change carries the bond's own settings over, whichever member is first
// and whichever member leaves.
TEST(NetBond, ChangeKeepsTheAddressWhateverTheFirstMember)
{
    harness::InstallRcScript("/etc/rc.network", 0);
    const std::string eth2 = "DEVICE=eth2\nBOOTPROTO=dhcp\nONBOOT=yes\n";
    struct Row {
        const char *what;
        std::vector<std::string> from, to;
        const char *kernelMode;
        int mode;
    } rows[] = {
        {"members swapped, 802.3ad", {"eth0", "eth1"}, {"eth1", "eth0"}, "802.3ad 4\n", 1},
        {"members swapped, balance-alb", {"eth0", "eth1"}, {"eth1", "eth0"}, "802.3ad 4\n", 2},
        {"first of three taken out", {"eth0", "eth1", "eth2"}, {"eth1", "eth2"}, "802.3ad 4\n", 2},
        {"first of three taken out, active-backup", {"eth0", "eth1", "eth2"}, {"eth2", "eth1"}, "balance-alb 6\n", 3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FolderSet({{"ifcfg-eth0", kEth0Keys}, {"ifcfg-eth1", kEth1}, {"ifcfg-eth2", eth2}});
        ASSERT_EQ(std::system("rm -rf /sys/class/net/bond0"), 0);
        KESTLINKAGGR create = Bond("bond0", 1, r.from);
        ASSERT_EQ(KESTNetLinkAggrSet(&create), 0);
        std::string slaves;
        for (const std::string &m : r.from) slaves += m + " ";
        SysBond("bond0", slaves + "\n", r.kernelMode);
        KESTLINKAGGR change = Bond("bond0", r.mode, r.to);
        ASSERT_EQ(KESTNetLinkAggrSet(&change), 0);
        ExpectBondWhole(r.to);
        for (const std::string &m : r.from) {
            if (std::find(r.to.begin(), r.to.end(), m) != r.to.end()) continue;
            EXPECT_EQ(Key(kDir + "ifcfg-" + m, "MASTER"), "<none>") << m;  // it left the bond
            EXPECT_EQ(Key(kDir + "ifcfg-" + m, "BOOTPROTO"), "dhcp") << m;
        }
    }
}

// A removal cut short at any file change and run again finishes: no bond
// file and no ".saved" left, the first member holding the bond's address.
TEST(NetBond, RemovalRunAgainFinishes)
{
    harness::InstallRcScript("/etc/rc.network", 0);
    FolderSet({{"ifcfg-eth0", kEth0Keys}, {"ifcfg-eth1", kEth1}});
    KESTLINKAGGR create = Bond("bond0", 2, {"eth0", "eth1"});
    ASSERT_EQ(KESTNetLinkAggrSet(&create), 0);
    const Files bonded = Folder();
    SysBond("bond0", "eth0 eth1\n", "balance-alb 6\n");
    long points = 0, unfinished = 0;
    for (long n = 1;; n += KillStep()) {
        FolderSet(bonded);
        bool finished = false;
        const long reached = harness::RunKilledAt(
            [] {
                KESTLINKAGGR off = Bond("bond0", 0, {});
                return KESTNetLinkAggrSet(&off) == 0 ? 0 : 1;
            },
            n, &finished);
        if (reached < 0) GTEST_SKIP() << "no tracing here";
        SCOPED_TRACE("killed at file change " + std::to_string(n));
        KESTLINKAGGR off = Bond("bond0", 0, {});
        ASSERT_EQ(KESTNetLinkAggrSet(&off), 0);
        const Files after = Folder();
        bool whole = true;
        for (auto &[name, text] : after) whole = whole && name.find(".saved") == std::string::npos;
        unfinished += !whole;
        EXPECT_TRUE(whole);
        EXPECT_FALSE(harness::Exists(kDir + "ifcfg-bond0"));
        const std::string eth0 = kDir + "ifcfg-eth0", eth1 = kDir + "ifcfg-eth1";
        EXPECT_EQ(Key(eth0, "IPADDR"), "10.0.0.5");
        EXPECT_EQ(Key(eth0, "NETMASK"), "255.255.255.0");
        EXPECT_EQ(Key(eth0, "DEVICE"), "eth0");
        for (const std::string &m : {eth0, eth1})
            for (const char *gone : {"MASTER", "SLAVE", "BONDING_OPTS"}) EXPECT_EQ(Key(m, gone), "<none>") << m;
        if (reached < n) break;
        ++points;
    }
    EXPECT_GT(points * KillStep(), 60);
    std::printf("bond removal: %ld kill points, %ld left a .saved file after the repeat\n", points, unfinished);
}

namespace {

// A reboot: the kernel brings up what the files say. A bond stands when its
// file and at least one member's file naming it do; its mode comes from the
// bond file's options.
void Reboot()
{
    ASSERT_EQ(std::system("rm -rf /sys/class/net/bond0"), 0);
    const std::string bond = kDir + "ifcfg-bond0";
    if (!harness::Exists(bond)) return;
    std::string slaves;
    for (const char *m : {"eth0", "eth1", "eth2"})
        if (Key(kDir + "ifcfg-" + m, "MASTER") == "bond0") slaves += std::string(m) + " ";
    if (slaves.empty()) return;
    const std::string opts = Key(bond, "BONDING_OPTS");
    const char *mode = opts.find("mode=4") != std::string::npos        ? "802.3ad 4\n"
                       : opts.find("balance-alb") != std::string::npos ? "balance-alb 6\n"
                                                                       : "active-backup 1\n";
    SysBond("bond0", slaves + "\n", mode);
}

int FailedParts() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

bool KernelShowsBond() { return harness::Exists("/sys/class/net/bond0/bonding/slaves"); }

// The administrator moves eth0, a plain port, to another address.
const std::string kEth0Moved = "DEVICE=eth0\nBOOTPROTO=static\nIPADDR=10.0.0.7\nNETMASK=255.255.0.0\nONBOOT=yes\n";

// The bond stands on its file holding `addr` (with its netmask), every
// member joined, no ".saved" copy, staged file or record left, and the
// abandoned address in no file.
void ExpectBondAt(const std::string &addr, const std::string &mask, const std::string &abandoned,
                  const std::vector<std::string> &members)
{
    const std::string bond = kDir + "ifcfg-bond0";
    EXPECT_EQ(Key(bond, "IPADDR"), addr);
    EXPECT_EQ(Key(bond, "NETMASK"), mask);
    for (const std::string &m : members) EXPECT_EQ(Key(kDir + "ifcfg-" + m, "MASTER"), "bond0") << m;
    for (auto &[name, text] : Folder()) {
        EXPECT_EQ(name.find(".saved"), std::string::npos) << name;
        EXPECT_NE(name[0], '.') << name;
        EXPECT_EQ(text.find(abandoned), std::string::npos) << name << ":\n" << text;
    }
}

// The changes the reboot tables cut: each with the folder it starts from
// and the bond the kernel shows then (nullptr: none).
struct CutRow {
    const char *what;
    Files start;
    KESTLINKAGGR killed;
    const char *kernelMode;
};

std::vector<CutRow> CutRows()
{
    const Files plain = {{"ifcfg-eth0", kEth0Keys}, {"ifcfg-eth1", kEth1}};
    FolderSet(plain);
    KESTLINKAGGR make = Bond("bond0", 2, {"eth0", "eth1"});
    EXPECT_EQ(KESTNetLinkAggrSet(&make), 0);
    const Files bonded = Folder();
    return {
        {"creation", plain, Bond("bond0", 1, {"eth0", "eth1"}), nullptr},
        {"removal", bonded, Bond("bond0", 0, {}), "balance-alb 6\n"},
        {"mode change", bonded, Bond("bond0", 3, {"eth0", "eth1"}), "balance-alb 6\n"},
        {"members swapped", bonded, Bond("bond0", 2, {"eth1", "eth0"}), "balance-alb 6\n"},
    };
}

void CutStart(const CutRow &r)
{
    FolderSet(r.start);
    ASSERT_EQ(std::system("rm -rf /sys/class/net/bond0"), 0);
    if (r.kernelMode) SysBond("bond0", "eth0 eth1\n", r.kernelMode);
}

// After a cut: a reboot, the removal asked again when the cut change was
// one, then the administrator moves eth0 (no bond in the kernel) or the bond
// to 10.0.0.7 and makes the next change.
void AfterTheCut(const KESTLINKAGGR &cut)
{
    Reboot();
    // A removal is asked again, as the administrator would (with the
    // bond gone from the kernel, a request with nothing to do).
    if (cut.mode == 0) {
        KESTLINKAGGR again = cut;
        EXPECT_EQ(KESTNetLinkAggrSet(&again), 0);
        Reboot();
    }
    if (!KernelShowsBond()) {
        // eth0 is a plain port again: it moves, then the bond is made.
        harness::WriteFile(kDir + "ifcfg-eth0", kEth0Moved);
        KESTLINKAGGR create = Bond("bond0", 1, {"eth0", "eth1"});
        EXPECT_EQ(KESTNetLinkAggrSet(&create), 0);
    } else {
        // The bond moves, then its mode changes.
        std::string text = harness::ReadFile(kDir + "ifcfg-bond0");
        for (auto [from, to] : {std::pair{"IPADDR=10.0.0.5", "IPADDR=10.0.0.7"},
                                {"NETMASK=255.255.255.0", "NETMASK=255.255.0.0"}})
            if (size_t at = text.find(from); at != std::string::npos)
                text.replace(at, std::strlen(from), to);
        harness::WriteFile(kDir + "ifcfg-bond0", text);
        KESTLINKAGGR cur{};
        ASSERT_EQ(KESTNetLinkAggrGet("bond0", &cur), 0);
        KESTLINKAGGR mode = Bond("bond0", cur.mode == 3 ? 1 : 3, {"eth0", "eth1"});
        EXPECT_EQ(KESTNetLinkAggrSet(&mode), 0);
    }
}

} // namespace

// A bond change cut by a power cut at any file change, the unit started
// again from what the files say, and the next changes made: the unit ends at
// the address its administrator last set, never at one a cut change left in
// a copy.
class NetBondReboot : public ::testing::TestWithParam<int> {};

TEST_P(NetBondReboot, KilledChangeNeverBringsBackAnOldAddress)
{
    harness::InstallRcScript("/etc/rc.network", 0);
    const CutRow r = CutRows()[size_t(GetParam())];
    // Three changes a point: every 8th point by default (KEST_BOND_KILL_STEP=1: all).
    const long all = harness::EnvCount("KEST_BOND_KILL_STEP", 0) == 1, step = all ? 1 : 4;
    long points = 0, wrong = 0;
    for (long n = 1;; n += step) {
        CutStart(r);
        bool finished = false;
        KESTLINKAGGR killed = r.killed;
        const long reached =
            harness::RunKilledAt([&] { return KESTNetLinkAggrSet(&killed) == 0 ? 0 : 1; }, n, &finished);
        if (reached < 0) GTEST_SKIP() << "no tracing here";
        SCOPED_TRACE(std::string(r.what) + " killed at file change " + std::to_string(n));
        const int failures = FailedParts();
        AfterTheCut(r.killed);
        ExpectBondAt("10.0.0.7", "255.255.0.0", "10.0.0.5", {"eth0", "eth1"});
        wrong += FailedParts() > failures;
        if (reached < n) break;
        ++points;
    }
    EXPECT_GT(points * step, 30) << r.what;
    std::printf("bond %s, then a reboot: %ld kill points, %ld ended wrong\n", r.what, points, wrong);
}

INSTANTIATE_TEST_SUITE_P(Changes, NetBondReboot, ::testing::Range(0, 4));

// The settle itself cut: a change killed at a file change that leaves a
// record, the next change killed inside the settle that opens it, then the
// reboot and the changes after it. The first cut every 4th point, the
// settle's every 2nd by default (KEST_BOND_KILL_STEP=1: all).
TEST_P(NetBondReboot, SettleKilledThenSettledAgain)
{
    harness::InstallRcScript("/etc/rc.network", 0);
    const CutRow r = CutRows()[size_t(GetParam())];
    const long all = harness::EnvCount("KEST_BOND_KILL_STEP", 0) == 1, step = all ? 1 : 4;
    long points = 0, wrong = 0;
    for (long n = 1;; n += step) {
        CutStart(r);
        bool finished = false;
        KESTLINKAGGR killed = r.killed;
        const long reached =
            harness::RunKilledAt([&] { return KESTNetLinkAggrSet(&killed) == 0 ? 0 : 1; }, n, &finished);
        if (reached < 0) GTEST_SKIP() << "no tracing here";
        if (reached < n) break;
        if (!harness::Exists(kDir + ".bond.pending")) continue;
        // The settle's points come first in the next change; 12 cover it.
        for (long m = 1; m <= 12; m += all ? 1 : 2) {
            SCOPED_TRACE(std::string(r.what) + " killed at file change " + std::to_string(n) +
                         ", its settle at " + std::to_string(m));
            if (m > 1) {
                // The same cut again: the record names the files' identities.
                CutStart(r);
                killed = r.killed;
                harness::RunKilledAt([&] { return KESTNetLinkAggrSet(&killed) == 0 ? 0 : 1; }, n, &finished);
            }
            const int failures = FailedParts();
            KESTLINKAGGR again = r.killed;
            const long settled =
                harness::RunKilledAt([&] { return KESTNetLinkAggrSet(&again) == 0 ? 0 : 1; }, m, &finished);
            AfterTheCut(r.killed);
            ExpectBondAt("10.0.0.7", "255.255.0.0", "10.0.0.5", {"eth0", "eth1"});
            wrong += FailedParts() > failures;
            ++points;
            if (settled < m) break;
        }
    }
    EXPECT_GT(points, 5) << r.what;
    std::printf("bond %s, its settle cut too: %ld kill points, %ld ended wrong\n", r.what, points, wrong);
}

// What an older build or a hand left at the record's or the staging folder's
// name never blocks a bond change and is never used; an older build's
// ".saved" copy, with no record, is never put back. A link's target is left
// alone.
TEST(NetBond, PlantedRecordOrStageNeitherBlocksNorIsUsed)
{
    harness::InstallRcScript("/etc/rc.network", 0);
    const std::string rec = kDir + ".bond.pending", stage = kDir + ".bond.stage";
    const std::string oldEth0 = "DEVICE=eth0\nBOOTPROTO=static\nIPADDR=10.0.0.9\nNETMASK=255.255.255.0\n";
    const std::string valid = "bond change 1\n" + kDir + "ifcfg-eth0\t-\t-\t-\nend\n";
    struct Row {
        const char *what;
        std::string plant;  // shell run in the folder
    } rows[] = {
        {"empty record", "touch .bond.pending"},
        {"torn record", "printf 'bond change 1\\n/etc/sysconfig/network-scripts/ifcfg-eth0\\t1.2' > .bond.pending"},
        {"record of another format", "printf 'bond change 9\\nend\\n' > .bond.pending"},
        {"record a folder", "mkdir .bond.pending"},
        {"record a FIFO", "mkfifo .bond.pending"},
        {"record a link to a record", "ln -s /tmp/target/rec .bond.pending"},
        {"stage a file", "echo x > .bond.stage"},
        {"stage a link to a folder", "ln -s /tmp/target .bond.stage"},
        {"stage a link to nothing", "ln -s /tmp/none .bond.stage"},
        {"stage an older folder", "mkdir -m 700 .bond.stage && echo x > .bond.stage/ifcfg-eth0"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FolderSet({{"ifcfg-eth0", kEth0Keys}, {"ifcfg-eth1", kEth1}, {"ifcfg-eth0.saved", oldEth0},
                   {"ifcfg-bond0.saved", "DEVICE=bond0\nIPADDR=10.0.0.9\n"}});
        ASSERT_EQ(std::system("rm -rf /sys/class/net/bond0 /tmp/target && mkdir /tmp/target"), 0);
        harness::WriteFile("/tmp/target/rec", valid);
        harness::WriteFile("/tmp/target/keep", "keep");
        ASSERT_EQ(std::system(("cd " + kDir + " && " + r.plant).c_str()), 0);
        KESTLINKAGGR create = Bond("bond0", 1, {"eth0", "eth1"});
        EXPECT_EQ(KESTNetLinkAggrSet(&create), 0);
        EXPECT_EQ(Key(kDir + "ifcfg-bond0", "IPADDR"), "10.0.0.5");
        for (const char *m : {"eth0", "eth1"}) EXPECT_EQ(Key(kDir + "ifcfg-" + m, "MASTER"), "bond0") << m;
        EXPECT_FALSE(harness::Exists(kDir + "ifcfg-eth0.saved"));
        // The next change runs as well.
        KESTLINKAGGR off = Bond("bond0", 0, {});
        SysBond("bond0", "eth0 eth1\n", "active-backup 1\n");
        EXPECT_EQ(KESTNetLinkAggrSet(&off), 0);
        EXPECT_EQ(Key(kDir + "ifcfg-eth0", "IPADDR"), "10.0.0.5");
        EXPECT_FALSE(harness::Exists(kDir + "ifcfg-bond0"));
        for (auto &[name, text] : Folder())
            if (name.find("ifcfg-") == 0 && name.find(".saved") == std::string::npos) {
                EXPECT_EQ(text.find("10.0.0.9"), std::string::npos) << name;
            }
        EXPECT_EQ(harness::ReadFile("/tmp/target/keep"), "keep");
        EXPECT_EQ(harness::ReadFile("/tmp/target/rec"), valid);
    }
}

// A creation cut at a file change, then the administrator deletes a file,
// replaces one or puts a save back by hand before the next bond request
// settles the record: the hand's change stays, nothing of the record is
// left, and eth0's address is either its own or its bond's.
TEST(NetBond, HandChangeAfterACutIsKept)
{
    harness::InstallRcScript("/etc/rc.network", 0);
    const Files plain = {{"ifcfg-eth0", kEth0Keys}, {"ifcfg-eth1", kEth1}};
    const std::string eth0 = kDir + "ifcfg-eth0", eth1 = kDir + "ifcfg-eth1";
    struct Row {
        const char *what;
        const char *hand;  // shell run in the folder
    } rows[] = {
        {"eth1 deleted", "rm -f ifcfg-eth1"},
        {"eth0 replaced", "printf 'DEVICE=eth0\\nIPADDR=10.0.0.7\\n' > n && mv n ifcfg-eth0"},
        {"eth0's save put back", "if [ -e ifcfg-eth0.saved ]; then mv ifcfg-eth0.saved ifcfg-eth0; fi"},
        {"eth0 renamed away", "mv ifcfg-eth0 eth0.kept"},
    };
    const long step = harness::EnvCount("KEST_BOND_KILL_STEP", 8);
    long points = 0;
    for (long n = 1;; n += step) {
        long reached = 0;
        for (const Row &r : rows) {
            FolderSet(plain);
            ASSERT_EQ(std::system("rm -rf /sys/class/net/bond0"), 0);
            bool finished = false;
            KESTLINKAGGR create = Bond("bond0", 1, {"eth0", "eth1"});
            reached = harness::RunKilledAt([&] { return KESTNetLinkAggrSet(&create) == 0 ? 0 : 1; }, n, &finished);
            if (reached < 0) GTEST_SKIP() << "no tracing here";
            SCOPED_TRACE(std::string(r.what) + " after a creation killed at file change " + std::to_string(n));
            const Files cut = Folder();
            ASSERT_EQ(std::system(("cd " + kDir + " && " + r.hand).c_str()), 0);
            // No save to put back: no hand change, the change may finish.
            const bool hand = Folder() != cut;
            const bool had0 = harness::Exists(eth0), had1 = harness::Exists(eth1);
            const std::string hand0 = had0 ? harness::ReadFile(eth0) : "";
            KESTLINKAGGR none = Bond("bond0", 0, {});
            EXPECT_EQ(KESTNetLinkAggrSet(&none), 0);
            EXPECT_EQ(harness::Exists(eth1), had1);
            if (hand && std::string(r.what) != "eth1 deleted") {
                EXPECT_EQ(harness::Exists(eth0), had0);
                if (had0) {
                    EXPECT_EQ(harness::ReadFile(eth0), hand0);
                }
            }
            for (auto &[name, text] : Folder()) {
                EXPECT_EQ(name.find(".saved"), std::string::npos) << name;
                EXPECT_NE(name[0], '.') << name;
            }
            if (harness::Exists(eth0) && Key(eth0, "MASTER") == "bond0") {
                EXPECT_EQ(Key(kDir + "ifcfg-bond0", "IPADDR"), "10.0.0.5");
            } else if (harness::Exists(eth0) && std::string(r.what) != "eth0 replaced") {
                EXPECT_EQ(Key(eth0, "IPADDR"), "10.0.0.5");
            }
        }
        if (reached < n) break;
        ++points;
    }
    EXPECT_GT(points * step, 60);
}

// Two processes making the same bond at once: one change after the other,
// the address kept, nothing of either left.
TEST(NetBond, TwoWritersAtOnce)
{
    harness::InstallRcScript("/etc/rc.network", 0);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        FolderSet({{"ifcfg-eth0", kEth0Keys}, {"ifcfg-eth1", kEth1}});
        ASSERT_EQ(std::system("rm -rf /sys/class/net/bond0"), 0);
        pid_t pids[2];
        for (pid_t &pid : pids) {
            pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                KESTLINKAGGR create = Bond("bond0", 1, {"eth0", "eth1"});
                _exit(KESTNetLinkAggrSet(&create) == 0 ? 0 : 1);
            }
        }
        for (pid_t pid : pids) {
            int st = 0;
            ASSERT_EQ(waitpid(pid, &st, 0), pid);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        }
        ExpectBondWhole({"eth0", "eth1"});
        for (auto &[name, text] : Folder()) EXPECT_NE(name[0], '.') << name;
    }
}
