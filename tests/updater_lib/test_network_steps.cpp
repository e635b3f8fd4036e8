// The network steps and the migration table: each runs twice on a small
// fixture. Old keys go only once their new value is stored, a user's later
// choice survives a rerun, and the event logs go only on proof that the
// system came from a platform of another byte order or alignment.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <net/if.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../account/win_fixture.h"
#include "../network/net_fixture.h"
#include "harness.h"
#include "kest/file.h"
#include "kest/log.h"
#include "kest/updt_network.h"
#include "net_time_unit.h"
#include "old_unit.h"
#include "step_twice.h"

using ntunit::Info;
using ntunit::Key;
using steptwice::StepLogged;
using steptwice::Change;

namespace {

// The value ends in a slash, so a test appends a bare file name to it, as in std::string(kIfcfg) +
// "ifcfg-eth0". The conversion is needed because two C strings cannot be joined with +.
const char kIfcfg[] = "/etc/sysconfig/network-scripts/";
const char kStatic[] = "/etc/resolv.conf.static";  // staged, then moved
const char kResolv[] = "/etc/resolv.conf";

// The wireless and bridge files a migration from a wireless model leaves.
const std::vector<std::string> kWifiFiles = {
    "/etc/sysconfig/network-scripts/ifcfg-wlan0", "/etc/sysconfig/network-scripts/ifcfg-lbr0",
    "/etc/sysconfig/network-scripts/ifcfg-br0",   "/usr/kest/etc/pci-wireless.info",
    "/etc/dhcpd/dhcpd-lbr0-lbr0.info",            "/etc/dhcpd/dhcpd-lbr0-lbr0.conf",
    "/etc/hostapd/hostapd-wlan0.info",            "/etc/hostapd/hostapd-wlan0.conf",
};

// The unit's only interface (the others made before are removed).
void OnlyInterface(const char *name)
{
    // if_nametoindex gives 0 for a name the kernel does not know, so the delete runs only for an
    // interface that exists. The wanted name is removed too when it is there, so that
    // MakeInterface does not meet one left by an earlier row. An interface under a third name
    // would have to be added to this list.
    for (const char *other : {"bond0", "eth0"})
        if (if_nametoindex(other) != 0)
            harness::Ip({"link", "del", other});
    harness::MakeInterface(name);
}

// The eight listed files get a placeholder line, since the checks ask only whether they exist.
// ifcfg-eth0 gets real settings because the step must edit it, not delete it: its BRIDGE=br0 line
// would point at a bridge that is gone.
void WifiFiles()
{
    for (const auto &f : kWifiFiles)
        harness::WriteFile(f, "x=1\n");
    harness::WriteFile(std::string(kIfcfg) + "ifcfg-eth0", "DEVICE=eth0\nBRIDGE=br0\nONBOOT=yes\n");
}

// One remaining file is enough for true, so a false result proves that every path in kWifiFiles is
// gone.
bool AnyWifiFile()
{
    for (const auto &f : kWifiFiles)
        if (harness::Exists(f))
            return true;
    return false;
}

// One row of the table, run by RunCase. A nullptr given for `more` or `check` becomes an empty
// std::function, which RunCase skips, and a row that leaves out the last field gets an empty list
// of log texts.
struct Case {
    const char *name;
    int (*step)(void);
    const char *info;      // /etc/kestinfo.conf
    const char *defaults;  // /etc.defaults/kestinfo.conf (nullptr: absent)
    std::function<void()> more;
    // Expected from the first run and from the rerun alike, so a step whose two runs return
    // different values does not fit in this table.
    int result;
    Change change;
    std::function<void()> check;
    std::vector<std::string> logs = {};
};

// Writes the row's settings, runs the step twice, then looks at the end state. `check` therefore
// sees what the second run left, which is how a value that the rerun destroys would come to light.
void RunCase(const Case &c)
{
    SCOPED_TRACE(c.name);
    // Log lines from earlier rows are still in the list. Counting them first lets StepLogged
    // accept only lines written by this row; otherwise a message repeated between rows could hide
    // a missing one.
    size_t from = harness::SyslogLines().size();
    steptwice::StepTwice(
        [&] {
            harness::WriteFile(ntunit::kInfo, c.info);
            // An absent defaults file and an empty one are different inputs. nullptr removes the
            // file, which an earlier row may have written, while "" leaves an existing file with
            // no keys, as in the row "no maxlanport in the defaults".
            if (c.defaults != nullptr)
                harness::WriteFile(ntunit::kDefaults, c.defaults);
            else
                unlink(ntunit::kDefaults);
            // Runs after both settings files are in place, so a row can build on them. The test is
            // needed because calling an empty std::function throws std::bad_function_call.
            if (c.more)
                c.more();
        },
        c.step, {c.result, c.result}, steptwice::Twice().Expect(c.change));
    if (c.check)
        c.check();
    for (const auto &text : c.logs)
        EXPECT_TRUE(StepLogged(text, from)) << "not logged: " << text;
}

}  // namespace

TEST(NetworkSteps, KeysAndDefaults)
{
    const Case cases[] = {
        {"MTUValue becomes eth0_mtu", UpdateMTUKey, "MTUValue=\"9000\"\n", nullptr, nullptr, 0, Change::kChanges,
         [] {
             EXPECT_EQ(Info("eth0_mtu"), "9000");
             EXPECT_EQ(Info("MTUValue"), "<none>");
         },
         {"UpdateMTUKey, err=0"}},
        {"no MTUValue: nothing written", UpdateMTUKey, "eth0_mtu=\"1500\"\n", nullptr, nullptr, 0, Change::kNoChange,
         nullptr},
        {"bond0 alone gets eth0's MTU", UpgradeBondMTUKey, "eth0_mtu=\"9000\"\n", nullptr,
         [] { OnlyInterface("bond0"); }, 0, Change::kChanges,
         [] { EXPECT_EQ(Info("bond0_mtu"), "9000"); }},
        {"bond0_mtu present: nothing changes", UpgradeBondMTUKey, "eth0_mtu=\"9000\"\nbond0_mtu=\"1500\"\n", nullptr,
         [] { OnlyInterface("bond0"); }, 0, Change::kNoChange, nullptr},
        {"no bond: nothing changes", UpgradeBondMTUKey, "eth0_mtu=\"9000\"\n", nullptr,
         [] { OnlyInterface("eth0"); }, 0, Change::kNoChange, nullptr},
        {"domain_dns becomes the resolver's server", UpdateDomainDNS, "domain_dns=\"192.168.1.53\"\n", nullptr,
         nullptr, 0, Change::kChanges,
         [] {
             // The whole file is compared, including the tab after "nameserver", so a second
             // server line or a leftover one would fail the row.
             EXPECT_EQ(harness::ReadFile(kResolv), "nameserver\t192.168.1.53\n");
             EXPECT_EQ(Info("domain_dns"), "<none>");
             EXPECT_EQ(Info("dns_mode"), "static");
         }},
        // The longest address text (an IPv6 address ending in IPv4 form, 45
        // characters) is a value like any other.
        {"an IPv6 domain_dns of the longest form", UpdateDomainDNS,
         "domain_dns=\"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255\"\n", nullptr, nullptr, 0, Change::kChanges,
         [] {
             EXPECT_EQ(harness::ReadFile(kResolv), "nameserver\tffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255\n");
             EXPECT_EQ(Info("domain_dns"), "<none>");
         }},
        // A value longer than any address is no absent value: the key stays.
        {"a domain_dns longer than any address", UpdateDomainDNS,
         "domain_dns=\"ffff:ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255\"\n", nullptr, nullptr, -1,
         Change::kNoChange,
         [] { EXPECT_EQ(Info("domain_dns"), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255"); },
         {"domain_dns in /etc/kestinfo.conf is longer than 45 characters.*"}},
        {"no domain_dns: nothing changes", UpdateDomainDNS, "hostname=\"nas\"\n", nullptr, nullptr, 0,
         Change::kNoChange, nullptr},
        {"heartbeat: ddns.conf created", UpdateDDNSHeartbeat, "", nullptr, [] { unlink(UPDT_DDNS_CONF); }, 0,
         Change::kChanges, [] { EXPECT_EQ(harness::ReadFile(UPDT_DDNS_CONF), "enable_heartbeat=yes\n"); }},
        {"heartbeat: the key added", UpdateDDNSHeartbeat, "", nullptr,
         [] { harness::WriteFile(UPDT_DDNS_CONF, "service=dyndns\n"); }, 0, Change::kChanges,
         [] { EXPECT_EQ(harness::ReadFile(UPDT_DDNS_CONF), "service=dyndns\nenable_heartbeat=yes\n"); }},
        {"heartbeat: the user's no stays", UpdateDDNSHeartbeat, "", nullptr,
         [] { harness::WriteFile(UPDT_DDNS_CONF, "enable_heartbeat=no\n"); }, 0, Change::kNoChange, nullptr},
        {"not configured after a move", MigrateSetConfigureToNo, "configured=\"yes\"\n", nullptr, nullptr, 0,
         Change::kChanges, [] { EXPECT_EQ(Info("configured"), "no"); },
         {"[MigrateSetConfigureToNo] Success to set 'configured' of /etc/kestinfo.conf to no"}},
        {"web install marker: configured stays", MigrateSetConfigureToNo, "configured=\"yes\"\n", nullptr,
         [] { harness::WriteFile("/.WEBINST_OK", ""); }, 0, Change::kNoChange, nullptr},
        {"assistant marker: configured stays", MigrateSetConfigureToNo, "configured=\"yes\"\n", nullptr,
         [] { harness::WriteFile("/.GRINST_OK", ""); }, 0, Change::kNoChange, nullptr},
        {"maxlanport from the defaults", MigrateCheckInfoMaxLanPort, "maxlanport=\"4\"\n", "maxlanport=\"2\"\n",
         nullptr, 0, Change::kChanges, [] { EXPECT_EQ(Info("maxlanport"), "2"); },
         {"[MigrateCheckInfoMaxLanPort] Success !"}},
        {"no maxlanport in the defaults", MigrateCheckInfoMaxLanPort, "maxlanport=\"4\"\n", "", nullptr, -1,
         Change::kNoChange, [] { EXPECT_EQ(Info("maxlanport"), "4"); },
         {"[MigrateCheckInfoMaxLanPort] Failed !"}},
        {"wireless supported: its files stay", MigrateCheckPciWifi, "", "support_pci_wifi=\"yes\"\n", WifiFiles, 0,
         Change::kNoChange, nullptr},
        {"wireless unsupported: files and bridge go", MigrateCheckPciWifi, "", "support_pci_wifi=\"no\"\n", WifiFiles,
         0, Change::kChanges,
         [] {
             // Besides the files, the BRIDGE line must be gone from ifcfg-eth0, with the two other
             // lines kept in their order.
             EXPECT_FALSE(AnyWifiFile());
             EXPECT_EQ(harness::ReadFile(std::string(kIfcfg) + "ifcfg-eth0"), "DEVICE=eth0\nONBOOT=yes\n");
         }},
        {"no wireless key counts as unsupported", MigrateCheckPciWifi, "", "", WifiFiles, 0, Change::kChanges,
         [] { EXPECT_FALSE(AnyWifiFile()); }},
    };
    // The rows run in order in one test. RunCase itself resets only the two kestinfo.conf files;
    // it does not undo what a row's `more` creates, such as the /.WEBINST_OK marker. A new row
    // should set up whatever else it depends on.
    for (const Case &c : cases)
        RunCase(c);
}

// A failed write leaves the old key for the next run instead of losing the
// value: the settings lock held by another process, the resolver file a folder.
TEST(NetworkSteps, FailedWritesKeepTheOldKey)
{
    harness::WriteFile(ntunit::kInfo, "MTUValue=\"9000\"\n");
    {
        // The inner block limits the lock's life: it is released at the closing brace, before the
        // later call that must succeed.
        netfix::LockHolder lock(2054);
        // If the lock were not really held, the step would find nothing in its way and the result
        // below would say nothing about a failed write, so the test stops here.
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(UpdateMTUKey(), -1);
    }
    // Both keys are read after the failure. The old one must still hold the value and the new one
    // must not exist, so the next run starts from the same state as the first.
    EXPECT_EQ(Info("MTUValue"), "9000");
    EXPECT_EQ(Info("eth0_mtu"), "<none>");
    EXPECT_TRUE(StepLogged("UpdateMTUKey, err=-1"));
    EXPECT_EQ(UpdateMTUKey(), 0);  // the next run moves it
    EXPECT_EQ(Info("eth0_mtu"), "9000");

    harness::WriteFile(ntunit::kInfo, "domain_dns=\"192.168.1.53\"\n");
    // Clears whatever an earlier test left at this path, since mkdir fails on an existing name.
    // remove_all does not mind if there is nothing to remove.
    std::filesystem::remove_all(kStatic);
    // A folder cannot be opened for writing as a file, so the staged resolver file cannot be
    // stored and the step has to give up before it drops domain_dns.
    ASSERT_EQ(mkdir(kStatic, 0755), 0);
    EXPECT_EQ(UpdateDomainDNS(), -1);
    EXPECT_EQ(Info("domain_dns"), "192.168.1.53");
    // rmdir removes only an empty folder, so this also shows that the failed run left nothing
    // inside it. With the folder gone, the same call as before succeeds.
    ASSERT_EQ(rmdir(kStatic), 0);
    EXPECT_EQ(UpdateDomainDNS(), 0);
    EXPECT_EQ(harness::ReadFile(kResolv), "nameserver\t192.168.1.53\n");
    EXPECT_EQ(Info("domain_dns"), "<none>");
}

// An adaptive-load-balancing bond becomes active-backup through one network
// restart; rc.network's start brings the kernel's bond to the files' mode.
TEST(NetworkSteps, RemoveAlb)
{
    // `calls` lists the rc.network calls of both runs together. For balance-alb that is one stop
    // and one start: the first run restarts the network and the second finds nothing left to
    // change.
    struct Row {
        const char *mode;  // the kernel's bonding mode
        Change change;
        std::vector<std::string> calls;
    } rows[] = {
        {"balance-alb 6\n", Change::kChanges,
         {"/etc/rc.network stop bond0 eth0 eth1", "/etc/rc.network start bond0 eth0 eth1"}},
        {"802.3ad 4\n", Change::kNoChange, {}},
    };
    // Writing a file creates the folder that is then mounted over /proc/net/bonding. The proc file
    // system does not let a test create files of its own, so the bond0 file written in the fixture
    // has to come from a folder placed over it.
    harness::WriteFile("/tmp/bonding/.keep", "");
    harness::MountOver("/tmp/bonding/", "/proc/net/bonding");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        // The list of calls grows over the rows, so its length is kept here and used below to cut
        // off what earlier rows added.
        size_t calls = harness::RcCalls().size();
        steptwice::StepTwice(
            [&] {
                // The order of the names matters: the expected calls name the interfaces as "bond0
                // eth0 eth1", the bond first and then its members as they are listed here.
                harness::WriteFile("/sys/class/net/bond0/bonding/slaves", "eth0 eth1\n");
                // Written anew for each row, because the fake start script of the row before may
                // have changed it to active-backup.
                harness::WriteFile("/sys/class/net/bond0/bonding/mode", r.mode);
                harness::WriteFile("/tmp/bonding/bond0", "Bonding Mode: x\n");
                // The two members differ on purpose in the test data: eth0 has a static address
                // and eth1 uses DHCP, so the step meets both kinds of file.
                harness::WriteFile(std::string(kIfcfg) + "ifcfg-eth0",
                                   "DEVICE=eth0\nBOOTPROTO=static\nIPADDR=10.0.0.5\nONBOOT=yes\n");
                harness::WriteFile(std::string(kIfcfg) + "ifcfg-eth1", "DEVICE=eth1\nBOOTPROTO=dhcp\nONBOOT=yes\n");
                harness::FakeAnswer a;
                // The fake start switches the mode only if ifcfg-bond0 already asks for
                // active-backup. A step that restarted the network before writing the file would
                // leave the mode at balance-alb, as a real bond would stay in its old mode.
                a.script = "if [ \"$1\" = start ] && grep -q mode=active-backup "
                           "/etc/sysconfig/network-scripts/ifcfg-bond0; then "
                           "echo 'active-backup 1' > /sys/class/net/bond0/bonding/mode; fi";
                harness::InstallRcScript("/etc/rc.network", a);
            },
            UpdateRemoveALB, {0, 0}, steptwice::Twice().Expect(r.change));
        std::vector<std::string> all = harness::RcCalls();
        // Compares the full list, not just its presence. For the 802.3ad row the expected list is
        // empty, so a single needless restart fails it.
        EXPECT_EQ(std::vector<std::string>(all.begin() + long(calls), all.end()), r.calls);
        if (!r.calls.empty()) {
            // The mode is checked in the file as well, since the bond would fall back at the next
            // boot if only the running state had changed.
            EXPECT_NE(harness::ReadFile(std::string(kIfcfg) + "ifcfg-bond0").find("mode=active-backup"),
                      std::string::npos);
        }
    }
}

namespace {

// Replaced by a fake in these tests; its output supplies the alignment of the running system's
// database.
const char kPgControldata[] = "/usr/kest/pgsql/bin/pg_controldata";

// Event logs of every class from the fixtures; class 4 has none.
const std::vector<std::string> kLogs = {"/var/log/kestsys.log",    "/var/log/kestman1.log", "/var/log/kestconn.log",
                                        "/var/log/kestbackup.log", "/var/log/kestcopy.log", "/var/log/kestsur.log",
                                        "/var/log/kestnetbkp.log"};

// Even positions get golden.log and odd ones wrapped.log, so four logs have the first form and
// three the second: kestsys.log is golden, kestman1.log is wrapped, and so on down the list.
void EventLogs()
{
    const std::string dir = harness::SourceDir() + "/tests/data/eventlog/";
    for (size_t i = 0; i < kLogs.size(); ++i)
        harness::WriteFile(kLogs[i], harness::ReadFile(dir + (i % 2 ? "wrapped.log" : "golden.log")), 0600);
}

// The old root: its platform (nullptr: no kestinfo.conf; "": one without
// "unique") and its recorded byte order and alignment ("" for none).
void OldRoot(const char *platform, const char *endian, const char *align)
{
    // Removed first in every case, so that a row without a recorded byte order or alignment does
    // not read the file of the row before. With a nullptr platform the function stops here and the
    // folder stays absent.
    std::filesystem::remove_all(UPDT_OLD_PATCH_INFO);
    if (platform == nullptr)
        return;
    // For "ppc853x" this writes unique="kest_ppc853x_ds100". For "" the file exists but has no
    // "unique" key, which is a different case from a missing file.
    harness::WriteFile(UPDT_OLD_PATCH_INFO "/kestinfo.conf",
                       *platform ? std::string("unique=\"kest_") + platform + "_ds100\"\n" : "hostname=\"old\"\n");
    // With no recorded fact, the step has only the platform name to go by. The row "old facts
    // equal" relies on that: it records neither byte order nor alignment and still expects both to
    // compare equal.
    if (*endian)
        harness::WriteFile(UPDT_OLD_PATCH_INFO "/.system_info/endian", std::string(endian) + "\n");
    if (*align)
        harness::WriteFile(UPDT_OLD_PATCH_INFO "/.system_info/pgsql_alignment", std::string(align) + "\n");
}

}  // namespace

// The running system is big-endian; its database's alignment comes from
// pg_controldata.
TEST(MigrateSteps, CheckKestLogDeletesOnlyOnProof)
{
    // In the verdict texts 1 stands for equal, 0 for different and -1 for not comparable. In these
    // rows the logs go when one of the two is 0. An unknown fact is no proof: endian 1 with align
    // -1 preserves them.
    struct Row {
        const char *why;
        bool oldInfo;
        const char *platform, *endian, *align;
        const char *pgOut;
        int pgExit;
        bool deleted;
        std::string verdict;
    } rows[] = {
        {"old facts equal", true, "ppc853x", "", "", "8\n", 0, false,
         "[MigrateCheckKestLog] Endian and Alignment of platforms are the same !! Preserve old syslog file."},
        {"different byte order", true, "x86", "little", "8", "8\n", 0, true,
         "[MigrateCheckKestLog] Endian or Alignment of platforms are not the same !! Clean old syslog file (endian: 0, "
         "align: 1)."},
        {"different alignment", true, "ppc853x", "big", "4", "8\n", 0, true,
         "[MigrateCheckKestLog] Endian or Alignment of platforms are not the same !! Clean old syslog file (endian: 1, "
         "align: 0)."},
        {"no /.old_patch_info", false, nullptr, "", "", "8\n", 0, false,
         "[MigrateCheckKestLog] Platforms cannot be compared (endian: -1, align: -1) !! Preserve old syslog file."},
        {"old platform unreadable", true, "", "", "", "8\n", 0, false,
         "[MigrateCheckKestLog] Platforms cannot be compared (endian: -1, align: -1) !! Preserve old syslog file."},
        {"pg_controldata failing", true, "ppc853x", "", "", "", 1, false,
         "[MigrateCheckKestLog] Platforms cannot be compared (endian: 1, align: -1) !! Preserve old syslog file."},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        // Two rows expect the same "cannot be compared" text, so the search has to begin after the
        // lines of earlier rows.
        size_t from = harness::SyslogLines().size();
        steptwice::StepTwice(
            [&] {
                EventLogs();
                OldRoot(r.oldInfo ? r.platform : nullptr, r.endian, r.align);
                harness::FakeAnswer a;
                // The fake prints this as its whole output. With "8\n" and a recorded old
                // alignment of 4 the step must report align: 0; with empty output and exit code 1
                // it must report -1.
                a.out = r.pgOut;
                a.exit_code = r.pgExit;
                harness::InstallFake(kPgControldata, a);
            },
            MigrateCheckKestLog, {0, 0}, steptwice::Twice().Expect(r.deleted ? Change::kChanges : Change::kNoChange));
        EXPECT_TRUE(StepLogged(r.verdict, from)) << r.verdict;
        // All logs must share one fate. A step that stopped halfway through the list would leave
        // some of them and fail here.
        for (const auto &log : kLogs)
            EXPECT_EQ(harness::Exists(log), !r.deleted) << log;
        // Collects the deletions logged during this row, so that their order can be compared and
        // not only their result.
        std::vector<std::string> unlinks = ntunit::LoggedWith("unlink [", from);
        if (r.deleted) {
            // Class order 1, 2, 3, 5, 6, 8, 7, at each of the two runs.
            std::vector<std::string> once;
            // The names follow the order of the classes, which puts kestsur, class 8, before
            // kestnetbkp, class 7. Sorting this list by class number would break the comparison.
            for (const char *p : {"kestsys", "kestman1", "kestconn", "kestbackup", "kestcopy", "kestsur", "kestnetbkp"})
                once.push_back(std::string("unlink [/var/log/") + p + ".log]");
            std::vector<std::string> twice = once;
            twice.insert(twice.end(), once.begin(), once.end());
            EXPECT_EQ(unlinks, twice);
        } else {
            // Beyond the files still being there, no deletion may even be logged when the logs are
            // preserved.
            EXPECT_TRUE(unlinks.empty());
        }
        // With no old facts there is nothing to compare with, so the tool should not be started at
        // all. Earlier rows did use it, so this counts on the fake installed in the fixture
        // beginning with an empty call list.
        if (!r.oldInfo) {
            EXPECT_TRUE(harness::FakeCalls(kPgControldata).empty());
        }
    }
}

// A unit that never moved keeps an event written between two boots.
TEST(MigrateSteps, CheckKestLogKeepsANewEvent)
{
    steptwice::StepTwice(
        [] {
            // The logs are there but the old root is not: OldRoot with nullptr only removes the
            // folder, which is how a unit looks that was not migrated.
            EventLogs();
            OldRoot(nullptr, "", "");
        },
        MigrateCheckKestLog, {0, 0},
        steptwice::Twice().Expect(Change::kNoChange).Between([] {
            // Writes to class 3, whose log is kestconn.log, between the two runs. The result is
            // checked so that an event that was not stored cannot pass for one that was kept.
            EXPECT_EQ(KESTLogSet1(3, 1, 0x11800D14, "alice", "10.0.0.5", nullptr, nullptr), 0);
        }));
    EXPECT_TRUE(harness::Exists("/var/log/kestconn.log"));
}

namespace {

// A domain member: smb.conf in Active Directory security, the SMB service and
// its script, the tools of the workgroup join.
void DomainMember(const char *supportdomain)
{
    // Both domain tests start from this same joined state. Only supportdomain differs, so the
    // different outcomes can be traced to that key alone.
    winfix::SmbConf({"security=ads", "realm=EXAMPLE.COM", "workgroup=EXAMPLE", "password server=dc1"});
    harness::WriteFile(ntunit::kInfo, "runsamba=\"yes\"\nenableduserhome=\"yes\"\ndomainjoined=\"yes\"\n");
    // The key goes into the defaults file, which describes what the system supports; the user's
    // own settings are in the file written just before.
    harness::WriteFile(ntunit::kDefaults, std::string("supportdomain=\"") + supportdomain + "\"\n");
    harness::WriteFile("/etc/nsswitch.conf", "passwd: files winbind\ngroup: files winbind\n");
    harness::InstallSmbFakes();
    harness::SmbScenario("match net *\n");
    harness::InstallFake("/usr/kest/bin/kestsyncdctime");
    harness::InstallFake("/usr/kest/bin/kestdctest");
    harness::InstallRcScript("S80samba.sh");
    winfix::Clock(1800000000);
}

}  // namespace

TEST(MigrateSteps, DomainMembershipCleared)
{
    steptwice::StepTwice([] { DomainMember("no"); }, MigrateCheckDomainConf, {0, 0});
    // Each value checked here was set to something else by the fixture: workgroup was EXAMPLE,
    // security was ads, and both kestinfo.conf keys were yes.
    EXPECT_EQ(winfix::Global()["workgroup"], "WORKGROUP");
    EXPECT_EQ(winfix::Global()["security"], "user");
    EXPECT_EQ(Info("enableduserhome"), "no");
    EXPECT_EQ(Info("domainjoined"), "no");
    // The two messages come from different runs. The first run removes the configuration; the
    // second finds the membership off (is_enabled: 0) and skips, which shows that the rerun does
    // not repeat the work.
    EXPECT_TRUE(StepLogged("[MigrateCheckDomainConf] Success to removing config of domain"));
    EXPECT_TRUE(StepLogged("[MigrateCheckDomainConf] Skip removing domain config (is_support: 0, is_enabled: 0)"));
    // The lock it held is free again.
    netfix::LockHolder lock(2054);
    EXPECT_TRUE(lock.held());
}

TEST(MigrateSteps, DomainSupportedLeftAlone)
{
    steptwice::StepTwice([] { DomainMember("yes"); }, MigrateCheckDomainConf, {0, 0},
                         steptwice::Twice().Expect(Change::kNoChange));
    EXPECT_EQ(winfix::Global()["security"], "ads");
    EXPECT_EQ(Info("enableduserhome"), "yes");
    // Leaving a member alone includes its services: no start script may be called in either run,
    // since a restart would interrupt the file shares for nothing.
    EXPECT_TRUE(harness::RcCalls().empty());
    // is_enabled is 1 here, so an active membership alone does not cause removal; the missing
    // support has to come with it.
    EXPECT_TRUE(StepLogged("[MigrateCheckDomainConf] Skip removing domain config (is_support: 1, is_enabled: 1)"));
}

// A user's "no" set after the first run survives the rerun.
TEST(NetworkSteps, HeartbeatKeepsTheUsersChoice)
{
    // The fixture removes the file, the first run creates it with "yes", and the user's "no" is
    // then written in the same key=value form without quotes. The second run must see that the key
    // exists and not only look for the value "yes".
    steptwice::StepTwice([] { unlink(UPDT_DDNS_CONF); }, UpdateDDNSHeartbeat, {0, 0},
                         steptwice::Twice().Between(
                             [] { KLIBCFileSetKeyValue(UPDT_DDNS_CONF, "enable_heartbeat", "no", "%s=%s\n"); }));
    EXPECT_EQ(Key(UPDT_DDNS_CONF, "enable_heartbeat"), "no");
}

namespace {

// The steps expected for a unit coming from build 547, handed to WalkTwice together with that
// number. As a set it says nothing about the order in which they run, and a name written twice
// would count once.
const std::set<std::string> kRows = {
    "UpdateNTPServer",         "UpdateZoneInfo",          "UpdateMTUKey",
    "UpgradeBondMTUKey",       "UpdateRemoveALB",         "UpdateTimezoneEkaterinburg",
    "UpdateNtpToNtpd",         "UpdateNtpClientServerKeys", "UpdateDomainDNS",
    "UpdateNtpConf",           "UpdateDDNSHeartbeat",     "MigrateSetConfigureToNo",
    "MigrateCheckKestLog",     "MigrateCheckInfoMaxLanPort", "MigrateCheckDomainConf",
    "MigrateCheckPciWifi",
};

// The boot events in the order in which they are walked. OldUnitTwice also picks them one by one
// by index for its second sequence, so an event added here has to be added there too.
const std::vector<steptwice::Walk> kBoot = {{"before_network_start", 1},
                                            {"before_space_assemble", 1},
                                            {"before_holvid_start", 1},
                                            {"before_service_start", 1}};

// What an old unit must still hold after the walks: its event logs, the user's
// MTU and DNS server under their new names, its NTP choice and zone.
void ExpectUnitKept(const std::string &sysLog, const std::string &connLog)
{
    // The contents are compared with the copies taken before the walks, so an appended or
    // shortened log fails as well as a deleted one.
    EXPECT_EQ(harness::ReadFile("/var/log/kestsys.log"), sysLog);
    EXPECT_EQ(harness::ReadFile("/var/log/kestconn.log"), connLog);
    // This pair and the one for domain_dns show that the value arrived under its new name and the
    // old key went, after several events and not just after one direct call.
    EXPECT_EQ(Info("eth0_mtu"), "9000");
    EXPECT_EQ(Info("MTUValue"), "<none>");
    EXPECT_EQ(harness::ReadFile(kResolv), "nameserver\t192.168.1.53\n");
    EXPECT_EQ(Info("domain_dns"), "<none>");
    // The NTP values belong together: the unit is a client and no server, and the address in
    // ntpdate_server must be the one in the server line of ntp.conf below.
    EXPECT_EQ(Info("run_ntp_client"), "yes");
    EXPECT_EQ(Info("run_ntp_server"), "no");
    EXPECT_EQ(Info("ntpdate_server"), "10.0.0.1");
    EXPECT_EQ(Info("timezone"), "Asia/Taipei");
    EXPECT_EQ(Info("maxlanport"), "2");
    EXPECT_EQ(Info("configured"), "no");
    EXPECT_EQ(harness::ReadFile("/etc/ntp.conf"), "restrict 127.0.0.1\nserver 10.0.0.1 prefer\n");
    EXPECT_EQ(Key(UPDT_DDNS_CONF, "enable_heartbeat"), "yes");
    // The complete file is compared, so neither a bridge nor a bond setting may have been added to
    // a plain DHCP interface.
    EXPECT_EQ(harness::ReadFile(std::string(kIfcfg) + "ifcfg-eth0"), "DEVICE=eth0\nBOOTPROTO=dhcp\nONBOOT=yes\n");
    // Searches the whole crontab, so even a commented line that mentions ntpdate would fail.
    EXPECT_EQ(harness::ReadFile("/etc/crontab").find("ntpdate"), std::string::npos);
}

}  // namespace

// An old unit from build 547 through the boot events, and through an
// installation's final pass followed by the boot events.
TEST(NetworkTimeWalk, OldUnitTwice)
{
    // The second sequence puts the "all" pass of an installation in front of the same four boot
    // events, so the steps meet a unit on which they may already have done their work.
    const std::vector<std::vector<steptwice::Walk>> sequences = {
        kBoot,
        {{"all", 0}, kBoot[0], kBoot[1], kBoot[2], kBoot[3]},
    };
    for (const auto &walks : sequences) {
        // The first event's name tells the sequences apart in a failure message:
        // "before_network_start" for the plain boot and "all" for the installation.
        SCOPED_TRACE(walks.front().event);
        // Declared outside the fixture because it fills them by reference and they are needed
        // again after the walks.
        std::string sysLog, connLog;
        steptwice::WalkTwice(
            [&] {
                // The settings and the crontab of the sequence before are already migrated. They
                // are removed so that MakeOldUnit starts from nothing and no new key is mistaken
                // for a result of this walk.
                std::filesystem::remove_all("/etc/kestinfo.conf");
                std::filesystem::remove_all("/etc.defaults/kestinfo.conf");
                std::filesystem::remove_all("/etc/crontab");
                oldunit::MakeOldUnit();
                // Read after the old unit is built and before a step runs, which makes these the
                // reference for what must be kept.
                sysLog = harness::ReadFile("/var/log/kestsys.log");
                connLog = harness::ReadFile("/var/log/kestconn.log");
            },
            kRows, 547, walks);
        // Two empty texts would compare equal and prove nothing, so the test stops if the fixture
        // produced no system log.
        ASSERT_FALSE(sysLog.empty());
        ExpectUnitKept(sysLog, connLog);
    }
}
