// The whole domain join and the return to a workgroup: backups of smb.conf and
// the private domain files, SMB stopped and started through its service
// script, winbind on the name-service switch lines, the Active Directory
// attempt with its NT4-style fallback, the DC port test, the restore after
// every failure point, and the two detached children.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/ldap.h"
#include "kest/szhash.h"
#include "kest/szlist.h"
#include "kest/win.h"
#include "kill_point.h"
#include "win_fixture.h"

using namespace winfix;

namespace {

const char kNss[] = "/etc/nsswitch.conf";
const char kDcTest[] = "/usr/kest/bin/kestdctest";
const long long kNow = 1800000000;
const std::vector<std::string> kPrivateNames = {"workgroup", "domain_user", "domain_group", "domain_group_member"};

const char kNssWithWinbind[] = "# name services\npasswd: files winbind\nshadow: files winbind\n"
                               "group: files winbind\nhosts: files dns\n";
const char kNssPlain[] = "# name services\npasswd: files\nshadow: files\ngroup: files\nhosts: files dns\n";

// A successful Active Directory join of EXAMPLE.COM: LDAP servers, the
// NetBIOS name, kinit, the join, the query account, and the lists the
// background rebuild fetches.
const char kAdsScenario[] = "match net lookup ldap EXAMPLE.COM\nout 127.0.0.1:389\n"
                            "match nmblookup -A 127.0.0.1\nout \tEXAMPLE        #1c$ - #GROUP$ <ACTIVE>\n"
                            "match kinit *\n"
                            "match net ads join*\n"
                            "match net setauthuser*\n"
                            "match net getauthuser\nexit 1\n"
                            "match net ads group -P\nout EXAMPLE\\\\Team\n"
                            "match net ads user -P\nout EXAMPLE\\\\bob\n";

// A request of bob (password kSecret).
struct Request {
    KESTWINJOIN join;
    Request(int mode, const char *domain, const char *server = "", const char *realm = "", const char *wg = "")
        : join(Join(mode, domain, realm, wg, server))
    {
    }
};

// smb.conf, the switch and the private files as they stand ("<none>":
// missing, "<folder>": a folder put there to make a step fail).
std::map<std::string, std::string> Snapshot()
{
    std::map<std::string, std::string> out;
    for (std::string path : {std::string(SZF_WIN_SMB_CONF), std::string(kNss)}) out[path] = "";
    for (const std::string &n : kPrivateNames) out[kPrivate + n] = "";
    for (auto &[path, text] : out)
        text = std::filesystem::is_directory(path) ? "<folder>" : ReadOr(path);
    return out;
}

bool AnyBak()
{
    if (harness::Exists(SZF_WIN_SMB_CONF ".bak")) return true;
    for (const std::string &n : kPrivateNames)
        if (harness::Exists(kPrivate + n + ".bak")) return true;
    return false;
}

// The unit before the join: smb.conf with [global], the switch, two of the
// four private files, the SMB fakes, the service script and the tools.
void Unit(const std::vector<std::string> &global, const char *nss = kNssPlain,
          const harness::FakeAnswer &samba = {})
{
    for (const std::string &n : kPrivateNames) {
        std::filesystem::remove_all(kPrivate + n);
        std::filesystem::remove_all(kPrivate + n + ".bak");
    }
    SmbConf(global);
    SambaOn();
    Clock(kNow);
    std::filesystem::remove_all(kNss);
    harness::WriteFile(kNss, nss);
    harness::WriteFile(kPrivate + "domain_user", "OLD\\a\n");
    harness::WriteFile(kPrivate + "domain_group_member", "OLD\\g:OLD\\a\n");
    harness::WriteFile(kPrivate + ".cannot_connect_to_dc", "");
    harness::InstallSmbFakes();
    harness::InstallFake("/usr/kest/bin/kestsyncdctime");
    harness::InstallFake(kDcTest);
    harness::InstallRcScript("S80samba.sh", samba);
}

std::vector<std::string> RcSince(size_t from)
{
    std::vector<std::string> calls = harness::RcCalls();
    return std::vector<std::string>(calls.begin() + long(std::min(from, calls.size())), calls.end());
}

const std::vector<std::string> kStopStart = {"S80samba.sh stop", "S80samba.sh start"};

// Waits up to 30 s for a detached child's call of the fake at path.
std::vector<std::vector<std::string>> WaitFake(const std::string &path)
{
    for (int i = 0; i < 600; ++i) {
        auto calls = harness::FakeCalls(path);
        if (!calls.empty()) return calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

// Waits up to 30 s for the service script call among those after the first `from`.
bool WaitRc(const std::string &call, size_t from = 0)
{
    for (int i = 0; i < 600; ++i) {
        auto calls = RcSince(from);
        if (std::find(calls.begin(), calls.end(), call) != calls.end()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The position of the first syslog line holding text (-1: none).
long SyslogAt(const std::string &text)
{
    auto lines = harness::SyslogLines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return long(i);
    return -1;
}

size_t SyslogCount(const std::string &text)
{
    auto lines = harness::SyslogLines();
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string &l) { return l.find(text) != std::string::npos; }));
}

// A TCP listener on 127.0.0.1:445, for the DC port test.
struct Listener {
    int fd = -1;
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(445);
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0 || listen(fd, 8) != 0)
            throw std::runtime_error("listen on 127.0.0.1:445");
    }
    ~Listener() { close(fd); }
};

// A process named winbindd for the rebuild child to wait for.
struct Winbindd {
    pid_t pid = fork();
    Winbindd()
    {
        if (pid == 0) {
            prctl(PR_SET_NAME, "winbindd", 0, 0, 0);
            for (;;) pause();
        }
    }
    ~Winbindd()
    {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

void FreshDc(const char *server, const char *time)
{
    harness::WriteFile(SZF_WIN_DOMAIN_INFO,
                       std::string(server) + "=127.0.0.1\n" + time + "=" + std::to_string(kNow - 5) + "\n");
}

// net's argv with the credentials file's name as "A" (it differs per call).
std::vector<std::vector<std::string>> NetArgv()
{
    std::vector<std::vector<std::string>> out;
    for (const harness::SmbCall &c : harness::SmbCalls("net")) {
        std::vector<std::string> a = c.argv;
        for (size_t i = 1; i < a.size(); ++i)
            if (a[i - 1] == "-A") a[i] = "A";
        out.push_back(a);
    }
    return out;
}

// smb.conf as its readers see it: each section in file order with its pairs.
std::vector<std::pair<std::string, std::map<std::string, std::string>>> SmbSections(const std::string &text)
{
    harness::WriteFile("/run/smb.conf.read", text);
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> out;
    KLIBSZLIST *names = KLIBCSzListAlloc(1024);
    if (KLIBCFileEnumSection("/run/smb.conf.read", &names) > 0)
        for (int i = 0; i < names->nItem; ++i) {
            KLIBSZHASH *h = KLIBCSzHashAlloc(0);
            KLIBCFileGetSection("/run/smb.conf.read", names->items[i], &h);
            KLIBSZLIST *keys = KLIBCSzListAlloc(1024);
            std::map<std::string, std::string> pairs;
            if (KLIBCSzHashEnumKey(h, &keys) > 0)
                for (int k = 0; k < keys->nItem; ++k) pairs[keys->items[k]] = KLIBCSzHashGetValue(h, keys->items[k]);
            KLIBCSzListFree(keys);
            KLIBCSzHashFree(h);
            out.emplace_back(names->items[i], pairs);
        }
    KLIBCSzListFree(names);
    return out;
}

// A failed join's files as they were: smb.conf's keys back (the order of
// the lines in [global] may differ), every other file byte for byte.
void ExpectRestored(const std::map<std::string, std::string> &before)
{
    auto now = Snapshot();
    EXPECT_EQ(SmbSections(now[SZF_WIN_SMB_CONF]), SmbSections(before.at(SZF_WIN_SMB_CONF)));
    now.erase(SZF_WIN_SMB_CONF);
    auto was = before;
    was.erase(SZF_WIN_SMB_CONF);
    EXPECT_EQ(now, was);
    EXPECT_FALSE(AnyBak());
}

} // namespace

// --- workgroup -----------------------------------------------------------------------

TEST(WinJoin1, WorkgroupJoin)
{
    struct Row {
        const char *why;
        std::vector<std::string> global;
        std::map<std::string, std::string> want; // "" means absent
    } rows[] = {
        {"from an Active Directory member",
         {"security=ads", "realm=EXAMPLE.COM", "workgroup=EXAMPLE", "password server=dc1"},
         {{"security", "user"}, {"realm", "*"}, {"workgroup", "WORKGROUP"}, {"password server", ""}}},
        {"from a workgroup", {"security=user", "workgroup=OLD"}, {{"security", "user"}, {"workgroup", "WORKGROUP"}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        Unit(r.global, kNssWithWinbind);
        const std::string smbBefore = harness::ReadFile(SZF_WIN_SMB_CONF);
        const size_t rc = harness::RcCalls().size();
        KESTWINJOIN j = {};
        j.mode = 0;
        j.flag = 1;
        j.szDomain = "WorkGroup";
        j.szUser = "";
        j.szPass = "";
        ASSERT_EQ(KESTWinJoin1(&j), 0);
        EXPECT_EQ(harness::ReadFile(SZF_WIN_JOIN_STATE), "KESTWinJoin1=success\n");
        EXPECT_EQ(RcSince(rc), kStopStart);
        EXPECT_EQ(harness::ReadFile(kNss), kNssPlain);
        ExpectGlobal(r.want);
        // The backups stay for the next join; the DC marker goes.
        EXPECT_EQ(harness::ReadFile(SZF_WIN_SMB_CONF ".bak"), smbBefore);
        EXPECT_EQ(harness::ReadFile(kPrivate + "domain_user.bak"), "OLD\\a\n");
        EXPECT_FALSE(harness::Exists(kPrivate + "domain_group.bak"));
        EXPECT_FALSE(harness::Exists(kPrivate + ".cannot_connect_to_dc"));
        EXPECT_TRUE(harness::SmbCalls("net").empty());
        if (access("/usr/bin/testparm", X_OK) == 0) {
            EXPECT_EQ(system("/usr/bin/testparm -s " SZF_WIN_SMB_CONF " >/dev/null 2>&1"), 0);
        }
    }
    // A workgroup join that carries a password leaks it nowhere.
    Unit({"security=user", "workgroup=OLD"});
    Request req(0, "Office");
    ASSERT_EQ(KESTWinJoin1(&req.join), 0);
    EXPECT_EQ(Global()["workgroup"], "OFFICE");
    EXPECT_STREQ(req.join.szDomain, "Office"); // the request is never modified
    ExpectSecretKept(kSecret);
}

TEST(WinJoin1, BadWorkgroupNameChangesNothing)
{
    // A workgroup is a NetBIOS name: at most 15 characters, no '\\' (which
    // would join the next line of smb.conf to its own).
    for (const char *name : {"WORK,GROUP", "WORK\tGROUP", "A/B", "[X]", "WG\\", "SIXTEENCHARSLONG", "-WG", "WG "}) {
        SCOPED_TRACE(name);
        Unit({"security=ads", "realm=EXAMPLE.COM", "workgroup=EXAMPLE"}, kNssWithWinbind);
        const auto before = Snapshot();
        const size_t rc = harness::RcCalls().size();
        Request req(0, name);
        EXPECT_EQ(KESTWinJoin1(&req.join), -1);
        EXPECT_EQ(harness::ReadFile(SZF_WIN_JOIN_STATE), "KESTWinJoin1=Invalid workgroup name.\n");
        EXPECT_EQ(Snapshot(), before);
        EXPECT_TRUE(RcSince(rc).empty());
    }
}

// --- Active Directory ----------------------------------------------------------------

TEST(WinJoin1, ActiveDirectoryJoin)
{
    Listener dc;
    Winbindd winbindd;
    std::vector<std::vector<std::vector<std::string>>> callsPerFlag;
    for (int flag : {0, 1}) {
        SCOPED_TRACE(flag);
        Unit({"security=user", "workgroup=OLD"});
        harness::SmbScenario(kAdsScenario);
        FreshDc("ads:dc_name", "ads:mtime");
        const size_t rc = harness::RcCalls().size();
        Request req(1, "example.com");
        req.join.flag = flag;
        ASSERT_EQ(KESTWinJoin1(&req.join), 0);
        EXPECT_EQ(harness::ReadFile(SZF_WIN_JOIN_STATE), "KESTWinJoin1=success\n");

        // The foreground commands, in order, each with the account in its file.
        auto net = harness::SmbCalls("net");
        ASSERT_GE(net.size(), 3u);
        std::vector<std::vector<std::string>> argv = NetArgv();
        argv.resize(3);
        EXPECT_EQ(argv, (std::vector<std::vector<std::string>>{{"lookup", "ldap", "EXAMPLE.COM"},
                                                                {"ads", "join", "-A", "A", "-s", SZF_WIN_SMB_ADS},
                                                                {"setauthuser", "-A", "A"}}));
        for (size_t i : {1u, 2u}) {
            EXPECT_EQ(net[i].auth_text, std::string("username = bob\npassword = ") + kSecret + "\n");
        }
        auto nmb = harness::SmbCalls("nmblookup");
        ASSERT_EQ(nmb.size(), 1u);
        EXPECT_EQ(nmb[0].argv, (std::vector<std::string>{"-A", "127.0.0.1"}));
        auto kinit = harness::SmbCalls("kinit");
        ASSERT_EQ(kinit.size(), 1u);
        EXPECT_EQ(kinit[0].argv, (std::vector<std::string>{"bob@EXAMPLE.COM"}));

        auto g = Global();
        EXPECT_EQ(g["security"], "ads");
        EXPECT_EQ(g["realm"], "EXAMPLE.COM");
        EXPECT_EQ(g["workgroup"], "EXAMPLE");
        EXPECT_EQ(harness::ReadFile(kNss),
                  "# name services\npasswd: files winbind\nshadow: files winbind\ngroup: files winbind\nhosts: files dns\n");
        EXPECT_FALSE(harness::Exists(kPrivate + ".cannot_connect_to_dc"));

        // The background child: both rebuilds, then the SMB account backup.
        ASSERT_TRUE(WaitRc("S80samba.sh bkptdb", rc));
        EXPECT_EQ(RcSince(rc), (std::vector<std::string>{"S80samba.sh stop", "S80samba.sh start", "S80samba.sh bkptdb"}));
        const long tdb = SyslogAt("backup tdb");
        EXPECT_GT(tdb, SyslogAt("domain group rebuild successful"));
        EXPECT_GT(tdb, SyslogAt("domain user rebuild successful"));
        EXPECT_GE(SyslogAt("domain user rebuild successful"), 0);
        EXPECT_EQ(harness::ReadFile(SZF_WIN_DOMAIN_GROUP), "EXAMPLE\\Team\n");
        EXPECT_LT(SyslogAt("waitting winbindd start error"), 0);
        ExpectSecretKept(kSecret);
        EXPECT_TRUE(harness::FakeCalls(kDcTest).empty());
        callsPerFlag.push_back(NetArgv());
    }
    // The flag word changes nothing.
    EXPECT_EQ(callsPerFlag[0], callsPerFlag[1]);
}

TEST(WinJoin1, RetriesAndFallback)
{
    struct Row {
        const char *why;
        const char *server;
        const char *scenario; // before the common rules
        int mode, result;
        size_t kinitCalls;
        const char *state;
    } rows[] = {
        {"kinit fails with and without addresses, then the NT4 join", "*",
         "match kinit *\nerr kinit: Cannot contact any KDC\n", 1, -1, 3,
         "WINICheckAndJoinDomain=join domain fail\n"},
        {"the join fails with and without signing, then the NT4 join", "",
         "match net ads join*\nexit 1\n", 1, -1, 1, "WINICheckAndJoinDomain=join domain fail\n"},
        {"the NT4 join succeeds", "", "match net ads join*\nexit 1\nmatch net rpc join*\n", 2, 0, 1,
         "KESTWinJoin1=success\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        Unit({"security=user", "workgroup=OLD"});
        harness::SmbScenario(std::string(r.scenario) + kAdsScenario + "match net rpc join*\nexit 1\n" +
                             "match net lookup *\nexit 1\n");
        const auto before = Snapshot();
        const size_t rc = harness::RcCalls().size();
        Request req(r.mode, "EXAMPLE.COM", r.server);
        EXPECT_EQ(KESTWinJoin1(&req.join), r.result);
        EXPECT_EQ(harness::ReadFile(SZF_WIN_JOIN_STATE), r.state);
        EXPECT_EQ(harness::SmbCalls("kinit").size(), r.kinitCalls);
        // The NT4 attempt inherits the workgroup found for Active Directory.
        auto net = NetArgv();
        auto lookup = std::find(net.begin(), net.end(), std::vector<std::string>{"lookup", "dc", "EXAMPLE"});
        ASSERT_NE(lookup, net.end());
        EXPECT_EQ(*(lookup + 1), (std::vector<std::string>{"lookup", "pdc", "EXAMPLE"}));
        EXPECT_EQ(*(lookup + 2), (std::vector<std::string>{"rpc", "join", "-A", "A", "-s", SZF_WIN_SMB_ADS}));
        if (r.result == 0) {
            EXPECT_EQ(Global()["security"], "domain");
            EXPECT_EQ(Global()["workgroup"], "EXAMPLE");
            EXPECT_EQ(RcSince(rc), kStopStart);
            EXPECT_EQ(std::count(net.begin(), net.end(), std::vector<std::string>{"setauthuser", "-A", "A"}), 0);
        } else {
            ExpectRestored(before);
            EXPECT_FALSE(harness::Exists(kPrivate + "workgroup")); // written by the attempt, gone again
            EXPECT_TRUE(RcSince(rc).empty());
            EXPECT_EQ(WaitFake(kDcTest), (std::vector<std::vector<std::string>>{{"EXAMPLE", "EXAMPLE.COM"}}));
        }
        ExpectSecretKept(kSecret);
    }
}

TEST(WinJoin1, StaleDomainControllerRestores)
{
    // A fresh cached DC that does not answer on 445.
    Unit({"security=user", "workgroup=OLD"}, kNssPlain);
    harness::SmbScenario(std::string(kAdsScenario) + "match nmblookup *\nexit 1\n");
    FreshDc("ads:dc_name", "ads:mtime");
    // The restore rewrites smb.conf: its mode and group stay.
    ASSERT_EQ(chmod(SZF_WIN_SMB_CONF, 0640), 0);
    ASSERT_EQ(chown(SZF_WIN_SMB_CONF, 0, 5), 0);
    const auto before = Snapshot();
    const size_t rc = harness::RcCalls().size();
    Request req(1, "EXAMPLE.COM");
    EXPECT_EQ(KESTWinJoin1(&req.join), -1);
    struct stat st;
    ASSERT_EQ(stat(SZF_WIN_SMB_CONF, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, 5u);
    EXPECT_EQ(harness::ReadFile(SZF_WIN_JOIN_STATE),
              "KESTWinJoin1=445/tcp is unreachable for DC. Please check the network and firewall settings.\n");
    EXPECT_TRUE(harness::SyslogContains("445/tcp for DC [127.0.0.1] is unreachable."));
    ExpectRestored(before);
    EXPECT_EQ(harness::ReadFile(kNss), kNssPlain);
    EXPECT_TRUE(RcSince(rc).empty());
    EXPECT_EQ(WaitFake(kDcTest), (std::vector<std::vector<std::string>>{{"EXAMPLE", "EXAMPLE.COM"}}));
    ExpectSecretKept(kSecret);

    // A DC cached 31 seconds ago is not tested.
    Unit({"security=user", "workgroup=OLD"}, kNssPlain);
    harness::SmbScenario(kAdsScenario);
    harness::WriteFile(SZF_WIN_DOMAIN_INFO, "ads:dc_name=127.0.0.1\nads:mtime=" + std::to_string(kNow - 31) + "\n");
    const size_t rc2 = harness::RcCalls().size();
    EXPECT_EQ(KESTWinJoin1(&req.join), 0);
    // Its background rebuild ends before the test does.
    EXPECT_TRUE(WaitRc("S80samba.sh bkptdb", rc2));
}

// --- failure points ------------------------------------------------------------------

TEST(WinJoin1, FailurePoints)
{
    enum Inject { kBackup, kStop, kNssFail, kSmbConf, kStart };
    struct Row {
        const char *why;
        int mode;
        Inject inject;
        bool restored;
        std::vector<std::string> rc;
    } rows[] = {
        {"workgroup: backup copy", 0, kBackup, false, {}},
        {"workgroup: SMB stop", 0, kStop, false, {"S80samba.sh stop"}},
        {"workgroup: nsswitch", 0, kNssFail, true, kStopStart},
        {"workgroup: smb.conf rewrite", 0, kSmbConf, true, kStopStart},
        {"workgroup: SMB start", 0, kStart, true, {"S80samba.sh stop", "S80samba.sh start", "S80samba.sh start"}},
        {"domain: backup copy", 2, kBackup, false, {}},
        {"domain: SMB stop", 2, kStop, true, {"S80samba.sh stop"}},
        {"domain: nsswitch", 2, kNssFail, true, kStopStart},
        {"domain: SMB start", 2, kStart, true, {"S80samba.sh stop", "S80samba.sh start", "S80samba.sh start"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        harness::FakeAnswer samba;
        if (r.inject == kStop) samba.script = "[ \"$1\" = stop ] && exit 255";
        // The first start only: the restore's start goes through.
        if (r.inject == kStart) {
            unlink("/run/samba_started_once");
            samba.script = "if [ \"$1\" = start ] && [ ! -e /run/samba_started_once ]; then\n"
                           "  : > /run/samba_started_once; exit 255\nfi";
        }
        std::vector<std::string> global = {"security=ads", "realm=OLD.ORG", "workgroup=OLD", "password server=dc9"};
        if (r.inject == kSmbConf) global = {"workgroup=OLD"}; // no security: the rewrite cannot read the state
        Unit(global, kNssWithWinbind, samba);
        harness::SmbScenario(kAdsScenario);
        if (r.inject == kNssFail) {
            std::filesystem::remove(kNss);
            std::filesystem::create_directories(kNss);
        }
        if (r.inject == kBackup) std::filesystem::create_directories(kPrivate + "domain_group");
        const auto before = Snapshot();
        const size_t rc = harness::RcCalls().size();
        const size_t restores = SyslogCount(", Restore");
        const std::string cpFailed = "run system [/bin/cp -f " + kPrivate + "domain_group " + kPrivate +
                                     "domain_group.bak] failed! return value is [1]";
        const size_t cpFailures = SyslogCount(cpFailed);
        Request req(r.mode, r.mode == 0 ? "WORKGROUP" : "EXAMPLE.COM");
        EXPECT_EQ(KESTWinJoin1(&req.join), -1);
        EXPECT_EQ(harness::ReadFile(SZF_WIN_JOIN_STATE), "KESTWinJoin1=Error System.\n");
        EXPECT_EQ(RcSince(rc), r.rc);
        EXPECT_EQ(SyslogCount(", Restore"), restores + (r.restored ? 1 : 0));
        if (r.restored) {
            ExpectRestored(before);
        } else {
            EXPECT_EQ(Snapshot(), before);
        }
        if (r.inject == kBackup) {
            EXPECT_EQ(SyslogCount(cpFailed), cpFailures + 1);
            EXPECT_TRUE(harness::SmbCalls("net").empty());
        }
        ExpectSecretKept(kSecret);
    }
}

// A join takes seconds to minutes. What another writer puts in smb.conf
// meanwhile (a share, a deny entry, a [global] key the join never sets)
// stays when the join fails: only the keys the join changed go back.
TEST(WinJoin1, FailedJoinKeepsOtherWritersChanges)
{
    harness::FakeAnswer samba;
    samba.script = "if [ \"$1\" = stop ]; then : > /run/stopping; i=0\n"
                   "  while [ ! -e /run/go ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; exit 255\nfi";
    Unit({"security=user", "workgroup=OLD", "password server=dc9"}, kNssPlain, samba);
    harness::SmbScenario(kAdsScenario);
    const auto before = Snapshot();
    std::thread other([] {
        for (int i = 0; i < 600 && !harness::Exists("/run/stopping"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The join's keys are written by now.
        EXPECT_EQ(Global()["security"], "ads");
        ASSERT_EQ(KLIBCFileLock(70, 10), 0);
        KLIBSZHASH *docs = KLIBCSzHashAlloc(0);
        KLIBCSzHashSetValue(&docs, "path", "/volume1/docs");
        EXPECT_EQ(KLIBCFileAddSection(SZF_WIN_SMB_CONF, "docs", docs, "\t%s=%s\n"), 1);
        KLIBCSzHashFree(docs);
        EXPECT_EQ(KLIBCFileSetSectionValue(SZF_WIN_SMB_CONF, "public", "invalid users", "bob", "\t%s=%s\n"), 0);
        EXPECT_EQ(KLIBCFileSetSectionValue(SZF_WIN_SMB_CONF, "global", "server string", "NAS", "\t%s=%s\n"), 0);
        KLIBCFileUnlock(64);
        harness::WriteFile("/run/go", "");
    });
    Request req(1, "EXAMPLE.COM");
    EXPECT_EQ(KESTWinJoin1(&req.join), -1);
    other.join();
    auto g = Global();
    EXPECT_EQ(g["security"], "user");
    EXPECT_EQ(g["workgroup"], "OLD");
    EXPECT_EQ(g["password server"], "dc9");
    EXPECT_EQ(g.count("realm"), 0u);
    EXPECT_EQ(g["server string"], "NAS");
    char value[64] = "";
    EXPECT_EQ(KLIBCFileGetSectionValue(SZF_WIN_SMB_CONF, "docs", "path", value, sizeof value), 0);
    EXPECT_STREQ(value, "/volume1/docs");
    EXPECT_EQ(KLIBCFileGetSectionValue(SZF_WIN_SMB_CONF, "public", "invalid users", value, sizeof value), 0);
    EXPECT_STREQ(value, "bob");
    EXPECT_FALSE(AnyBak());
    EXPECT_EQ(harness::ReadFile(kNss), before.at(kNss));
}

// Another writer sets [global] keys after the join began but before the
// join writes: a key the join never sets, and one the join then overwrites.
// The failed join takes back only its own write: the first stays as the other
// writer left it, the second gets the other writer's value, not the start's.
TEST(WinJoin1, FailedJoinKeepsKeysWrittenBeforeItsWrite)
{
    harness::FakeAnswer samba;
    samba.script = "if [ \"$1\" = stop ]; then : > /run/stopping; i=0\n"
                   "  while [ ! -e /run/go ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\nfi\n"
                   "[ \"$1\" = start ] && exit 255";
    Unit({"security=user", "workgroup=OLD"}, kNssPlain, samba);
    std::filesystem::remove("/run/stopping");
    std::filesystem::remove("/run/go");
    std::thread other([] {
        for (int i = 0; i < 600 && !harness::Exists("/run/stopping"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(KLIBCFileLock(70, 10), 0);
        EXPECT_EQ(KLIBCFileSetSectionValue(SZF_WIN_SMB_CONF, "global", "password server", "dc7", "\t%s=%s\n"), 0);
        EXPECT_EQ(KLIBCFileSetSectionValue(SZF_WIN_SMB_CONF, "global", "workgroup", "MID", "\t%s=%s\n"), 0);
        KLIBCFileUnlock(64);
        harness::WriteFile("/run/go", "");
    });
    Request req(0, "Office");
    EXPECT_EQ(KESTWinJoin1(&req.join), -1);
    other.join();
    auto g = Global();
    EXPECT_EQ(g["security"], "user");
    EXPECT_EQ(g["password server"], "dc7");
    EXPECT_EQ(g["workgroup"], "MID");
    EXPECT_FALSE(AnyBak());
}

// --- hostile values ------------------------------------------------------------------

TEST(WinJoin1, BadRequestChangesNothing)
{
    struct Row {
        const char *why;
        Request req;
    } rows[] = {
        {"domain with a line feed", Request(1, "EXAMPLE\n[x]")},
        {"password server like an option", Request(1, "EXAMPLE.COM", "-x")},
        {"password server with a bad entry", Request(1, "EXAMPLE.COM", "dc1,d c;2")},
        {"realm with a quote", Request(1, "EXAMPLE.COM", "", "EXAM'PLE.COM")},
        {"workgroup that is no NetBIOS name", Request(1, "EXAMPLE.COM", "", "", "EX/AMPLE")},
        {"domain with a forbidden character", Request(1, "EXA*MPLE")},
        {"domain like an option", Request(1, "-EXAMPLE")},
        {"dotless domain longer than a NetBIOS name", Request(1, "SIXTEENCHARSLONG")},
        {"empty domain", Request(1, "")},
        {"user like an option", Request(0, "WORKGROUP")},
        {"password with a line feed", Request(0, "WORKGROUP")},
        {"password server with blanks around it", Request(1, "EXAMPLE.COM", " dc1 ")},
        {"workgroup with a blank at its end", Request(1, "EXAMPLE.COM", "", "", "EX ")},
    };
    rows[9].req.join.szUser = "-Uroot";
    rows[10].req.join.szPass = "a\npassword = x";
    for (Row &r : rows) {
        SCOPED_TRACE(r.why);
        Unit({"security=user", "workgroup=OLD"}, kNssWithWinbind);
        const auto before = Snapshot();
        const size_t rc = harness::RcCalls().size();
        EXPECT_EQ(KESTWinJoin1(&r.req.join), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(harness::ReadFile(SZF_WIN_JOIN_STATE), "KESTWinJoin1=Error System.\n");
        EXPECT_EQ(Snapshot(), before);
        EXPECT_FALSE(AnyBak());
        EXPECT_TRUE(RcSince(rc).empty());
        EXPECT_TRUE(harness::SmbCalls("net").empty());
    }
    EXPECT_EQ(KESTWinJoin1(nullptr), -1);
    // An unterminated fixed field is refused, never read past.
    Request open(1, "EXAMPLE.COM");
    memset(open.join.szRealm, 'A', sizeof open.join.szRealm);
    EXPECT_EQ(KESTWinJoin1(&open.join), -1);
    EXPECT_FALSE(AnyBak());
}

TEST(WinJoin1, NamesFromTheNetworkAreNeverUsed)
{
    // nmblookup names a workgroup and adsinfo a realm that are no names.
    Unit({"security=user", "workgroup=OLD"});
    harness::SmbScenario("match net ads info -w dc1\nout Realm=EV'IL;x.COM\n"
                         "match nmblookup -A dc1\nout \tEV'IL;x        #1c$ - #GROUP$ <ACTIVE>\n"
                         "match kinit *\n"
                         "match net ads join*\n"
                         "match net *\nexit 1\n");
    const auto before = Snapshot();
    Request req(1, "EXAMPLE.COM", "dc1");
    EXPECT_EQ(KESTWinJoin1(&req.join), -1);
    ExpectRestored(before);
    EXPECT_EQ(WaitFake(kDcTest), (std::vector<std::vector<std::string>>{{"", "EXAMPLE.COM"}}));
    for (const char *tool : {"net", "nmblookup", "kinit"}) {
        for (const harness::SmbCall &c : harness::SmbCalls(tool)) {
            for (const std::string &a : c.argv) {
                EXPECT_EQ(a.find("EV'IL"), std::string::npos) << tool << " " << a;
            }
        }
    }
    for (const auto &call : harness::FakeCalls("/usr/kest/bin/kestsyncdctime")) {
        EXPECT_EQ(call, (std::vector<std::string>{"EXAMPLE.COM"}));
    }
    EXPECT_EQ(harness::ReadFile(SZF_WIN_KRB5_CONF).find("EV'IL"), std::string::npos);
    EXPECT_EQ(harness::ReadFile(SZF_WIN_SMB_CONF).find("EV'IL"), std::string::npos);
    ExpectSecretKept(kSecret);
}

// --- service and switch --------------------------------------------------------------

TEST(WinJoin1, ServiceAndSwitch)
{
    Unit({"security=user", "workgroup=OLD"}, kNssPlain);
    const size_t rc = harness::RcCalls().size();
    EXPECT_EQ(WINISambaServiceSet(1), 1);
    EXPECT_EQ(WINISambaServiceSet(0), 1);
    EXPECT_EQ(WINISambaServiceSet(7), 1);
    EXPECT_EQ(RcSince(rc), (std::vector<std::string>{"S80samba.sh start", "S80samba.sh stop", "S80samba.sh stop"}));
    unlink("/usr/kest/etc/rc.d/S80samba.sh");
    EXPECT_EQ(WINISambaServiceSet(1), -1);

    // Added on the three lines in order; a missing line is made.
    harness::WriteFile(kNss, "passwd: files\ngroup: files\n");
    ASSERT_EQ(WININsswitchWinbindSet(1), 0);
    EXPECT_EQ(harness::ReadFile(kNss), "passwd: files winbind\ngroup: files winbind\nshadow: winbind\n");
    ASSERT_EQ(WININsswitchWinbindSet(0), 0);
    EXPECT_EQ(harness::ReadFile(kNss), "passwd: files\ngroup: files\nshadow:\n");
    // The first failure stops the walk.
    std::filesystem::remove(kNss);
    std::filesystem::create_directories(kNss);
    EXPECT_EQ(WININsswitchWinbindSet(1), -1);
}

TEST(WinJoin1, DomainJoinedFlag)
{
    auto joined = []() {
        char v[16] = "";
        KLIBCFileGetKeyValue("/etc/kestinfo.conf", "domainjoined", v, sizeof v, 0);
        return std::string(v);
    };
    // Joined: the flag, then the domain's administrator groups in 'admin users'
    // (the workgroup's usual names while winbindd is down).
    Unit({"security=ads", "workgroup=EX", "realm=EXAMPLE.COM"});
    ASSERT_EQ(WINIDomainJoinedSet(1), 0);
    EXPECT_EQ(joined(), "yes");
    EXPECT_EQ(Global()["admin users"], "@EX\\Enterprise Admins,@EX\\Domain Admins");
    EXPECT_EQ(harness::ReadFile("/etc/kestinfo.conf").find("runsamba=\"yes\""), 0u);

    // Not joined: only the flag.
    const std::string smb = harness::ReadFile(SZF_WIN_SMB_CONF);
    ASSERT_EQ(WINIDomainJoinedSet(0), 0);
    EXPECT_EQ(joined(), "no");
    EXPECT_EQ(harness::ReadFile(SZF_WIN_SMB_CONF), smb);

    // smb.conf that cannot take the groups: the flag is set, the result -1.
    Unit({"workgroup=EX"});
    EXPECT_EQ(WINIDomainJoinedSet(1), -1);
    EXPECT_EQ(joined(), "yes");
}

// --- credentials a kill leaves ---------------------------------------------------------

namespace {

// What holds the account's password under /var/run: the credentials
// entries, and the files there that hold it.
std::vector<std::string> CredLeft()
{
    std::vector<std::string> out = Entries("/var/run", "kestcred");
    for (const std::string &name : Entries("/var/run", "")) {
        const std::string path = "/var/run/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            harness::ReadFile(path).find(kSecret) != std::string::npos)
            out.push_back(path + " (holds the password)");
    }
    return out;
}

}  // namespace

// Each writer of the credentials file killed at its file changes (as by a
// power cut), then run again: after that next run no credentials are left.
// KEST_KILL_POINTS=<n> sets how many points each tries (4 by default);
// KEST_KILL_POINTS=all tries every one.
TEST(WinJoin1, KilledWritersLeaveNoCredentials)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the join cannot be traced here";
    struct Writer {
        const char *what;
        std::function<void()> fixture;
        std::function<int()> run;
    } writers[] = {
        {"domain join",
         [] {
             Unit({"security=user", "workgroup=OLD"});
             harness::SmbScenario("match net ads join*\n");
         },
         [] {
             Request req(1, "EXAMPLE.COM", "", "EXAMPLE.COM", "EXAMPLE");
             return WINICheckAndJoinDomain(&req.join, 1, 0) == 0 ? 0 : 1;
         }},
        {"query account",
         [] {
             harness::InstallSmbFakes();
             harness::SmbScenario("match net setauthuser*\n");
         },
         [] {
             WINISetAuthUser("EXAMPLE", "bob", kSecret);
             return 0;
         }},
        {"domain user list",
         [] {
             harness::InstallSmbFakes();
             SmbConf({"security=ads", "workgroup=EXAMPLE", "realm=EXAMPLE.COM"});
             harness::SmbScenario(std::string("match net getauthuser\nout EXAMPLE\\\\bob%") + kSecret +
                                  "\nmatch net ads user*\nout EXAMPLE\\\\bob\n");
         },
         [] { return WINIDomainUGQuery(WIN_DOMAIN_UG_USER, "") == 0 ? 0 : 1; }},
    };
    for (const Writer &w : writers)
        harness::KilledThenRunAgain(w.what, w.fixture, w.run, CredLeft, 4);
}

// --- a join killed half-way ----------------------------------------------------------

namespace {

const char kFailStart[] = "/run/fail_start";
const char kJoinRecord[] = "/usr/kest/etc/private/join_pending";

// The service script: SMB's start fails while kFailStart stands.
harness::FakeAnswer SambaFailingOnMark()
{
    harness::FakeAnswer samba;
    samba.script = std::string("[ \"$1\" = start ] && [ -e ") + kFailStart + " ] && exit 255";
    return samba;
}

// What differs between two snapshots (smb.conf by its sections and pairs).
std::string Differences(const std::map<std::string, std::string> &want, const std::map<std::string, std::string> &now)
{
    std::string why;
    for (const auto &[path, text] : want) {
        const std::string &got = now.at(path);
        const bool same = path == SZF_WIN_SMB_CONF ? SmbSections(got) == SmbSections(text) : got == text;
        if (!same) why += " " + path + " is [" + got + "], not [" + text + "];";
    }
    return why;
}

// A join killed at a file change (as by a power cut).
struct KilledJoin {
    const char *why;
    std::vector<std::string> global;
    const char *nss;
    int mode;
    const char *domain;
    bool failing;  // the killed join fails (SMB's start) and restores
    long points;   // kill points tried by default
};

// Each join killed at a sample of its file changes, then what comes next: a
// join that fails, and then a join that succeeds. A failed join takes back
// only its own keys, so the unit must then be whole: as before the killed
// join, or as that join leaves it when it ends, never between the two; the
// join after it leaves what it would have left after either.
// KEST_KILL_POINTS=<n> points per row, =all every one. The wrong points.
int KilledJoinTable(const std::vector<KilledJoin> &rows, int *pTried)
{
    int wrong = 0;
    for (const KilledJoin &r : rows) {
        SCOPED_TRACE(r.why);
        auto fixture = [&] {
            Unit(r.global, r.nss, SambaFailingOnMark());
            harness::SmbScenario(kAdsScenario);
            std::filesystem::remove(kJoinRecord);
            if (r.failing)
                harness::WriteFile(kFailStart, "");
            else
                std::filesystem::remove(kFailStart);
        };
        auto killed = [&] {
            Request req(r.mode, r.domain);
            return KESTWinJoin1(&req.join) == (r.failing ? -1 : 0) ? 0 : 1;
        };
        // The next joins leave the domain for another workgroup.
        auto next = [] {
            Request req(0, "OTHER");
            return KESTWinJoin1(&req.join);
        };
        // The unit before the killed join, and after it ended; each after
        // the join that succeeds.
        fixture();
        const auto before = Snapshot();
        std::filesystem::remove(kFailStart);
        EXPECT_EQ(next(), 0);
        const auto joinedFromBefore = Snapshot();
        fixture();
        EXPECT_EQ(killed(), 0);
        const auto done = Snapshot();
        std::filesystem::remove(kFailStart);
        EXPECT_EQ(next(), 0);
        const auto joinedFromDone = Snapshot();
        fixture();
        bool finished = false;
        const long total = harness::RunKilledAt(killed, 0, &finished);
        EXPECT_TRUE(finished);
        EXPECT_GT(total, 0);
        for (long n : harness::SampledKillPoints(total, r.points)) {
            ++*pTried;
            fixture();
            harness::RunKilledAt(killed, n, &finished);
            std::string why;
            if (ReadOr(kJoinRecord).find(kSecret) != std::string::npos) why += " the record holds the password;";
            harness::WriteFile(kFailStart, "");
            if (next() != -1) why += " the failing join did not fail;";
            const auto now = Snapshot();
            const std::string fromBefore = Differences(before, now), fromDone = Differences(done, now);
            const bool ended = !fromBefore.empty() && fromDone.empty();
            if (!fromBefore.empty() && !fromDone.empty()) why += " neither before nor after the join:" + fromBefore;
            if (AnyBak()) why += " a .bak copy left;";
            std::filesystem::remove(kFailStart);
            if (next() != 0) why += " the join after it failed;";
            why += Differences(ended ? joinedFromDone : joinedFromBefore, Snapshot());
            if (harness::Exists(kJoinRecord)) why += " the record left;";
            wrong += !why.empty();
            EXPECT_TRUE(why.empty()) << "killed at file change " << n << " of " << total << ":" << why;
        }
    }
    return wrong;
}

}  // namespace

TEST(WinJoin1, KilledWorkgroupJoinThenTheNextJoins)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the join cannot be traced here";
    int tried = 0;
    const int wrong = KilledJoinTable(
        {
            {"leaving a domain", {"security=ads", "realm=OLD.ORG", "workgroup=OLD", "password server=dc9"},
             kNssWithWinbind, 0, "WORKGROUP", false, 2},
            {"a failing join's restore", {"security=ads", "realm=OLD.ORG", "workgroup=OLD"}, kNssWithWinbind, 0,
             "WORKGROUP", true, 2},
        },
        &tried);
    std::printf("killed workgroup join: %d of %d kill points wrong\n", wrong, tried);
}

TEST(WinJoin1, KilledDomainJoinThenTheNextJoins)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the join cannot be traced here";
    int tried = 0;
    const int wrong = KilledJoinTable(
        {{"an Active Directory join", {"security=user", "workgroup=OLD"}, kNssPlain, 2, "EXAMPLE.COM", false, 2}},
        &tried);
    std::printf("killed domain join: %d of %d kill points wrong\n", wrong, tried);
}

// The record a killed join left, written by hand: the next join takes the
// killed one back as its failure would have (each join key still holding the
// value the killed join left gets the value it found; a key another writer
// set since stays; the private files from their copies, the one that had none
// removed; nsswitch.conf byte for byte), then drops the record and goes on.
// A record that is damaged or another build's is dropped, touching nothing.
TEST(WinJoin1, KilledJoinsRecordIsTakenBack)
{
    const std::string kNssOdd = "# kept\npasswd: files\ngroup: files\t\nshadow: files";  // no line end
    const std::string kWhole = std::string("join-pending 1\n") + "copied\t" + kPrivate +
                               "domain_user\n"
                               "nss-saved\n"
                               "nss\t# kept\nnss\tpasswd: files\nnss\tgroup: files\t\nnss\tshadow: files\nnss-cut\n"
                               "key\tsecurity\nfound\t=user\nleft\t=ads\n"
                               "key\trealm\nfound\t-\nleft\t=EXAMPLE.COM\n"
                               "key\tworkgroup\nfound\t=OLD\nleft\t=EXAMPLE\n"
                               "end\n";
    struct Row {
        const char *why;
        std::string record;
        bool takenBack;
    } rows[] = {
        {"whole", kWhole, true},
        {"torn before its end", kWhole.substr(0, kWhole.find("key\trealm")), false},
        {"another build's", "join-pending 0\n" + kWhole.substr(kWhole.find('\n') + 1), false},
        {"naming a key no join sets", std::string("join-pending 1\nkey\tpath\nfound\t=/a\nleft\t=/b\nend\n"), false},
        {"naming a file that is no private file", "join-pending 1\ncopied\t/etc/passwd\nend\n", false},
        {"empty", "", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        // As the killed join left the unit, and another writer's workgroup since.
        Unit({"security=ads", "realm=EXAMPLE.COM", "workgroup=MINE", "server string=NAS"}, kNssWithWinbind,
             SambaFailingOnMark());
        harness::WriteFile(kPrivate + "domain_user.bak", "OLD\\kept\n");
        harness::WriteFile(kPrivate + "workgroup", "Workgroup: EXAMPLE\n");
        harness::WriteFile(kNss, "# kept\npasswd: files winbind\ngroup: files\t winbind\nshadow: files winbind");
        harness::WriteFile(kJoinRecord, r.record);
        const auto left = Snapshot();
        const std::string passwd = harness::ReadFile("/etc/passwd");
        // The next join fails: only what the killed join did is undone.
        harness::WriteFile(kFailStart, "");
        Request req(0, "OTHER");
        EXPECT_EQ(KESTWinJoin1(&req.join), -1);
        std::filesystem::remove(kFailStart);
        EXPECT_FALSE(harness::Exists(kJoinRecord));
        EXPECT_EQ(harness::ReadFile("/etc/passwd"), passwd);
        if (!r.takenBack) {
            EXPECT_EQ(Differences(left, Snapshot()), "");
            continue;
        }
        auto g = Global();
        EXPECT_EQ(g["security"], "user");
        EXPECT_EQ(g.count("realm"), 0u);
        EXPECT_EQ(g["workgroup"], "MINE");
        EXPECT_EQ(g["server string"], "NAS");
        EXPECT_EQ(harness::ReadFile(kNss), kNssOdd);
        EXPECT_EQ(ReadOr(kPrivate + "domain_user"), "OLD\\kept\n");
        EXPECT_EQ(ReadOr(kPrivate + "workgroup"), "<none>");
        EXPECT_EQ(ReadOr(kPrivate + "domain_group_member"), "<none>");
        EXPECT_FALSE(AnyBak());
    }
}

// A killed join's take-back gives the switch's passwd, shadow and group
// lines back only the winbind word the join changed: what the LDAP client
// changed since on those lines stays, and a line the join added goes.
TEST(WinJoin1, KilledJoinsTakeBackKeepsOtherSwitchChanges)
{
    struct Row {
        const char *why;
        std::string before, joined, want;  // the switch: before the killed join, as it left it, after the take-back
    } rows[] = {
        {"a domain join", kNssPlain, kNssWithWinbind,
         "# name services\npasswd: files ldap\nshadow: files\ngroup: files ldap\nhosts: files dns\n"},
        {"leaving a domain", kNssWithWinbind, kNssPlain,
         "# name services\npasswd: files ldap winbind\nshadow: files winbind\ngroup: files ldap winbind\nhosts: files "
         "dns\n"},
        {"a domain join that added a line", "passwd: files\nshadow: files\n",
         "passwd: files winbind\nshadow: files winbind\ngroup: winbind\n", "passwd: files ldap\nshadow: files\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        Unit({"security=user", "workgroup=OLD"}, r.joined.c_str(), SambaFailingOnMark());
        std::string record = "join-pending 1\nnss-saved\n";
        for (size_t at = 0; at < r.before.size();) {
            const size_t end = r.before.find('\n', at);
            record += "nss\t" + r.before.substr(at, end - at) + "\n";
            at = end + 1;
        }
        harness::WriteFile(kJoinRecord, record + "end\n");
        // The LDAP client, after the kill.
        ASSERT_EQ(KESTLDAPNssSet("passwd", "ldap", 1), 0);
        if (r.want.find("group: files ldap") != std::string::npos) {
            ASSERT_EQ(KESTLDAPNssSet("group", "ldap", 1), 0);
        }
        harness::WriteFile(kFailStart, "");
        Request req(0, "OTHER");
        EXPECT_EQ(KESTWinJoin1(&req.join), -1);
        std::filesystem::remove(kFailStart);
        EXPECT_FALSE(harness::Exists(kJoinRecord));
        EXPECT_EQ(harness::ReadFile(kNss), r.want);
    }
}

// A join killed again while it takes back a killed join's record (the join
// after it ends early, for a bad workgroup name, so every kill point lies in
// the take-back, its own copies or its record), then a join that succeeds:
// the unit as after the take-back and that join, and no record left.
// KEST_KILL_POINTS=<n> points (default 4), =all every one.
TEST(WinJoin1, KilledTakeBackThenTheNextJoin)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the join cannot be traced here";
    const std::string record = std::string("join-pending 1\ncopied\t") + kPrivate +
                               "domain_user\nnss-saved\nnss\tpasswd: files\nnss\tshadow: files\nnss\tgroup: files\n"
                               "key\tsecurity\nfound\t=user\nleft\t=ads\nkey\trealm\nfound\t-\nleft\t=EXAMPLE.COM\nend\n";
    auto fixture = [&] {
        Unit({"security=ads", "realm=EXAMPLE.COM", "workgroup=EXAMPLE", "server string=NAS"}, kNssWithWinbind);
        harness::WriteFile(kPrivate + "domain_user", "EXAMPLE\\bob\n");
        harness::WriteFile(kPrivate + "domain_user.bak", "OLD\\kept\n");
        harness::WriteFile(kPrivate + "workgroup", "Workgroup: EXAMPLE\n");
        harness::WriteFile(kJoinRecord, record);
    };
    auto killed = [] {
        Request req(0, "WORK,GROUP");
        return KESTWinJoin1(&req.join) == -1 ? 0 : 1;
    };
    auto next = [] {
        Request req(0, "OTHER");
        return KESTWinJoin1(&req.join);
    };
    fixture();
    EXPECT_EQ(killed(), 0);
    EXPECT_EQ(next(), 0);
    const auto want = Snapshot();
    EXPECT_EQ(ReadOr(kPrivate + "domain_user"), "OLD\\kept\n");
    fixture();
    bool finished = false;
    const long total = harness::RunKilledAt(killed, 0, &finished);
    EXPECT_TRUE(finished);
    EXPECT_GT(total, 0);
    int wrong = 0, tried = 0;
    for (long n : harness::SampledKillPoints(total, 4)) {
        ++tried;
        fixture();
        harness::RunKilledAt(killed, n, &finished);
        std::string why;
        if (next() != 0) why += " the join after it failed;";
        why += Differences(want, Snapshot());
        if (harness::Exists(kJoinRecord)) why += " the record left;";
        wrong += !why.empty();
        EXPECT_TRUE(why.empty()) << "killed at file change " << n << " of " << total << ":" << why;
    }
    std::printf("killed take-back: %d of %d kill points wrong\n", wrong, tried);
}

// A killed join's keys cannot be taken back while another of root's writers
// holds lock_smb past the take-back's wait: the record stays and the join
// refuses before its own first step, so a failing join never leaves the killed join's
// keys for good; once lock_smb is free, the next join takes it back.
TEST(WinJoin1, BusySmbLockKeepsTheRecord)
{
    Unit({"security=ads", "realm=EXAMPLE.COM", "workgroup=EXAMPLE"}, kNssWithWinbind, SambaFailingOnMark());
    harness::WriteFile(kJoinRecord, "join-pending 1\nnss-saved\nnss\tpasswd: files\nnss\tshadow: files\n"
                                    "nss\tgroup: files\nkey\tsecurity\nfound\t=user\nleft\t=ads\nend\n");
    const size_t rc = harness::RcCalls().size();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        char c = KLIBCFileLock(0x46, 10) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    harness::WriteFile(kFailStart, "");
    Request req(0, "OTHER");
    EXPECT_EQ(KESTWinJoin1(&req.join), -1);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(harness::ReadFile(SZF_WIN_JOIN_STATE), "KESTWinJoin1=Error System.\n");
    EXPECT_TRUE(harness::Exists(kJoinRecord));
    EXPECT_EQ(Global()["security"], "ads");
    EXPECT_TRUE(RcSince(rc).empty());  // refused before its own first step
    // lock_smb free: the next (failing) join takes the killed one back.
    EXPECT_EQ(KESTWinJoin1(&req.join), -1);
    std::filesystem::remove(kFailStart);
    EXPECT_FALSE(harness::Exists(kJoinRecord));
    EXPECT_EQ(Global()["security"], "user");
    EXPECT_EQ(harness::ReadFile(kNss), "# name services\npasswd: files\nshadow: files\ngroup: files\nhosts: files dns\n");
}

// A record that cannot be written refuses the join before anything changes;
// once it can be written again, the join goes through.
TEST(WinJoin1, UnwritableRecordRefusesTheJoin)
{
    Unit({"security=ads", "realm=OLD.ORG", "workgroup=OLD"}, kNssWithWinbind);
    std::filesystem::create_directories(std::string(kJoinRecord) + "/in-the-way");
    const auto before = Snapshot();
    const size_t rc = harness::RcCalls().size();
    Request req(0, "WORKGROUP");
    EXPECT_EQ(KESTWinJoin1(&req.join), -1);
    EXPECT_EQ(harness::ReadFile(SZF_WIN_JOIN_STATE), "KESTWinJoin1=Error System.\n");
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(RcSince(rc).empty());
    std::filesystem::remove_all(kJoinRecord);
    EXPECT_EQ(KESTWinJoin1(&req.join), 0);
    EXPECT_EQ(Global()["security"], "user");
    EXPECT_FALSE(harness::Exists(kJoinRecord));
}
