// Domain queries through the SMB suite's tools (fakes): SID lookups, the stored
// query account, and the fetch of the domain's user and group lists with its
// credentials file, pid file and detached child.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../sdk/account/src/win_internal.h"
#include "harness.h"
#include "kill_point.h"
#include "kest/err.h"
#include "kest/win.h"
#include "win_fixture.h"

using namespace winfix;

namespace {

// The file a user fetch publishes its result to. Tests seed it with a known line or remove it
// first, so its content afterwards tells a replaced list from an untouched one.
const std::string kUserList = kPrivate + "domain_user";

// The calls of a tool as lines; the -A file shows as "<cred>".
std::vector<std::string> Calls(const std::string &tool)
{
    std::vector<std::string> out;
    for (const harness::SmbCall &c : harness::SmbCalls(tool)) {
        // prev holds the preceding raw argument, so just the word after -A is replaced: {"rpc",
        // "user", "-S", "dc1", "-A", "/var/run/kestcred.x"} becomes "rpc user -S dc1 -A <cred>".
        // The expected call lists then need not know the file's name.
        std::string line;
        std::string prev;
        for (const std::string &a : c.argv) {
            line += (line.empty() ? "" : " ") + (prev == "-A" ? std::string("<cred>") : a);
            prev = a;
        }
        out.push_back(line);
    }
    return out;
}

// Polls cond every 20 ms, so the default of 10000 gives 500 tries. The check after the loop
// catches a condition that came true during the last sleep; an ms below 20 means one check and no
// sleep.
bool WaitFor(const std::function<bool()> &cond, int ms = 10000)
{
    for (int i = 0; i < ms / 20; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

// Nothing a fetch leaves behind: pid files, temporaries, credential files.
void ExpectNoLeftovers(const std::string &why)
{
    EXPECT_FALSE(harness::Exists(SZF_WIN_DOMAIN_USER_PID)) << why;
    EXPECT_FALSE(harness::Exists(SZF_WIN_DOMAIN_GROUP_PID)) << why;
    EXPECT_TRUE(Entries(kPrivate, "domain_user.tmp").empty()) << why;
    EXPECT_TRUE(Entries(kPrivate, "domain_group.tmp").empty()) << why;
    EXPECT_TRUE(Entries("/var/run", "kestcred.").empty()) << why;
}

TEST(WinSid, NameBySid)
{
    harness::InstallSmbFakes();
    // 600 characters cannot fit the buffer below, which forces the too-small error instead of a
    // cut name.
    const std::string longName(600, 'n');
    // wbinfo's line ends in a number after the name, so the name runs up to the last blank:
    // "DOM\Domain Admins 2" yields "DOM\Domain Admins". The doubled backslash left in the scenario
    // text reaches the caller as one. The last rule exits 0 with no output, which must still count
    // as a failed lookup.
    harness::SmbScenario("match wbinfo -s S-1-5-21-1-2-3-512\n"
                         "out DOM\\\\Domain Admins 2\n"
                         "match wbinfo -s S-1-5-21-9\n"
                         "out " + longName + " 1\n"
                         "match wbinfo -s S-1-5-21-0\n"
                         "exit 0\n");
    char name[515];
    EXPECT_EQ(0, KESTDomainNameGetBySid("S-1-5-21-1-2-3-512", name, sizeof name));
    EXPECT_STREQ("DOM\\Domain Admins", name);  // the blank inside the name stays

    EXPECT_EQ(-1, KESTDomainNameGetBySid("S-1-5-21-9", name, sizeof name));
    EXPECT_EQ(ERR_BUFFER_TOO_SMALL, KLIBCErrGet());

    EXPECT_EQ(-1, KESTDomainNameGetBySid("S-1-5-21-0", name, sizeof name));
    EXPECT_TRUE(harness::SyslogContains("Get name fail. sid=S-1-5-21-0"));
    // Taken before the malformed SIDs; the equal count further down shows that they are refused
    // before wbinfo is started.
    size_t calls = harness::SmbCalls("wbinfo").size();

    // The inputs cover an option in place of a SID, a shell substitution, a trailing newline, the
    // bare prefix, a second word that looks like an option, and the empty string.
    for (const char *bad : {"-x", "S-1-5$(id)", "S-1-5\n", "S-", "S-1-5 -u", ""}) {
        EXPECT_EQ(-1, KESTDomainNameGetBySid(bad, name, sizeof name)) << bad;
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet()) << bad;
    }
    EXPECT_EQ(-1, KESTDomainNameGetBySid(nullptr, name, sizeof name));
    EXPECT_EQ(-1, KESTDomainNameGetBySid("S-1-5", nullptr, 5));
    EXPECT_EQ(calls, harness::SmbCalls("wbinfo").size());

    // Removing the tool comes last because the lookups above need it. The logged command shows the
    // path and arguments that were tried.
    unlink(harness::SmbToolPath("wbinfo").c_str());
    EXPECT_EQ(-1, KESTDomainNameGetBySid("S-1-5-21-1", name, sizeof name));
    EXPECT_TRUE(harness::SyslogContains("/usr/kest/bin/wbinfo -s S-1-5-21-1 fail."));
}

TEST(WinSid, DomainSid)
{
    harness::InstallSmbFakes();
    SambaOn();
    SmbConf({"security=domain", "workgroup=DOM"});
    // The bare "SID:" line comes before the line with the value, so a parser that stops at the
    // first "SID" would find nothing.
    harness::SmbScenario("match wbinfo -D DOM\n"
                         "out Name              : DOM\n"
                         "out SID:\n"
                         "out SID               : S-1-5-21-100-200-300\n"
                         "out Active Directory  : No\n");
    char sid[64];
    // Three results are told apart in this test: 1 when a SID was found, 0 when the host is not in
    // a domain setup, and -1 on an error.
    EXPECT_EQ(1, KESTDomainSidGet(sid, sizeof sid));
    EXPECT_STREQ("S-1-5-21-100-200-300", sid);
    EXPECT_EQ(-1, KESTDomainSidGet(sid, 20));  // 20 characters and the NUL
    EXPECT_EQ(ERR_NO_SPACE, KLIBCErrGet());

    // Here the bare "SID:" line is all there is: wbinfo answers, but without a value, which has
    // its own error code.
    harness::SmbScenario("match wbinfo -D DOM\nout Name : DOM\nout SID:\n");
    EXPECT_EQ(-1, KESTDomainSidGet(sid, sizeof sid));
    EXPECT_EQ(ERR_DOMAIN_SID, KLIBCErrGet());

    // The four configurations that follow must be settled without asking wbinfo. security=user and
    // Samba switched off give 0, while a workgroup starting with a dash, which wbinfo could take
    // for an option, gives -1.
    size_t calls = harness::SmbCalls("wbinfo").size();
    SmbConf({"security=user", "workgroup=DOM"});
    EXPECT_EQ(0, KESTDomainSidGet(sid, sizeof sid));
    SmbConf({"security=domain", "workgroup=DOM"});
    SambaOn(false);
    EXPECT_EQ(0, KESTDomainSidGet(sid, sizeof sid));
    // Samba has to be on again, or the next call would return 0 for that reason and never reach
    // the workgroup check.
    SambaOn();
    SmbConf({"security=domain", "workgroup=-evil"});
    EXPECT_EQ(-1, KESTDomainSidGet(sid, sizeof sid));
    EXPECT_EQ(calls, harness::SmbCalls("wbinfo").size());

    EXPECT_EQ(-1, KESTDomainSidGet(nullptr, 10));
    EXPECT_EQ(-1, KESTDomainSidGet(sid, 0));
    // The log texts are matched literally, spelling included, so rewording a message breaks these
    // checks.
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != szSID)"));
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (0 < cbSID)"));

    // Restores a usable configuration so that the missing tool is the one cause of the failure
    // that follows.
    SmbConf({"security=domain", "workgroup=DOM"});
    unlink(harness::SmbToolPath("wbinfo").c_str());
    EXPECT_EQ(-1, KESTDomainSidGet(sid, sizeof sid));
    EXPECT_EQ(ERR_OPEN_FAILED, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("Execute /usr/kest/bin/wbinfo -D DOM failed!"));
}

TEST(WinAuthUser, Table)
{
    harness::InstallSmbFakes();
    // A line "DOM\query%s3cret" is split at the backslash and at the percent sign. The cb fields
    // are the sizes passed to the call; the real arrays hold 8 bytes, so a row must not claim more
    // than that.
    struct Row {
        const char *why;
        const char *out;  // getauthuser's answer; nullptr: net removed
        // The failing sizes are one byte short, because the NUL needs room too: "DOMAIN" has 6
        // characters against 6, "query" 5 against 5, and "s3cret" 6 against 6.
        int cbDomain, cbUser, cbPass;
        int result;
        const char *domain, *user, *pass, *log;
    } rows[] = {
        {"full line", "DOM\\\\query%s3cret", 8, 8, 8, 0, "DOM", "query", "s3cret", nullptr},
        {"no password part", "DOM\\\\query", 8, 8, 8, 0, "DOM", "query", "", nullptr},
        {"domain buffer", "DOMAIN\\\\q%p", 6, 8, 8, -1, nullptr, nullptr, nullptr,
         "get auth user, domain buffer size not enough"},
        {"user buffer", "D\\\\query%p", 8, 5, 8, -1, nullptr, nullptr, nullptr,
         "get auth user, user buffer size not enough"},
        {"pass buffer", "D\\\\q%s3cret", 8, 8, 6, -1, nullptr, nullptr, nullptr,
         "get auth user, pass buffer size not enough"},
        {"no line", "", 8, 8, 8, -1, nullptr, nullptr, nullptr, "verify auth user fail"},
        {"none configured (net's message, exit 0)", "No authorised user configured", 8, 8, 8, -1, nullptr, nullptr,
         nullptr, "verify auth user fail"},
        {"net removed", nullptr, 8, 8, 8, -1, nullptr, nullptr, nullptr, "get auth user fail"},
    };
    for (const Row &r : rows) {
        // The null test must come before the dereference. Removing net affects the rows after it,
        // as the fakes are installed once before the loop, so that row has to stay last.
        if (r.out == nullptr)
            unlink(harness::SmbToolPath("net").c_str());
        else if (*r.out == '\0')
            harness::SmbScenario("match net getauthuser\nexit 0\n");
        else
            harness::SmbScenario(std::string("match net getauthuser\nout ") + r.out + "\n");
        // The buffers start as "x" so that an untouched output shows up; without a password part,
        // the password must be written as an empty string.
        char d[8] = "x", u[8] = "x", p[8] = "x";
        EXPECT_EQ(r.result, KESTWinGetWbinfoAuthUser(d, r.cbDomain, u, r.cbUser, p, r.cbPass)) << r.why;
        if (r.result == 0) {
            EXPECT_STREQ(r.domain, d) << r.why;
            EXPECT_STREQ(r.user, u) << r.why;
            EXPECT_STREQ(r.pass, p) << r.why;
        }
        if (r.log) {
            EXPECT_TRUE(harness::SyslogContains(r.log)) << r.why;
        }
    }
    char b[4];
    // A null user buffer and a zero password size are refused as bad parameters, each with the
    // other arguments valid.
    EXPECT_EQ(-1, KESTWinGetWbinfoAuthUser(b, 4, nullptr, 4, b, 4));
    EXPECT_EQ(-1, KESTWinGetWbinfoAuthUser(b, 4, b, 4, b, 0));
    EXPECT_TRUE(harness::SyslogContains("get auth user parameter fail"));
}

// One setup with the exact tool calls it must cause. The order within net and wbinfo is part of
// the expectation, so a change in the fallback order shows up here even when the resulting list is
// the same.
struct FetchRow {
    const char *why;
    std::vector<std::string> global;  // smb.conf [global]
    const char *pdc;                  // pdc_ip, nullptr: none
    const char *kdc;                  // kdc_ip, nullptr: none
    const char *auth;                 // getauthuser's line, nullptr: it fails
    // A call that matches no rule yields no list, which is how a row makes the fetch move on to
    // its next server or method.
    std::string scenario;             // further rules
    std::vector<std::string> net;     // net calls after getauthuser
    std::vector<std::string> wbinfo;  // wbinfo calls
    int result;
    // "old\n" is what the test puts there before the fetch, so this value means the file was not
    // replaced.
    const char *list;  // domain_user afterwards
    const char *log;
};

TEST(WinFetch, Table)
{
    const FetchRow rows[] = {
        {"NT4 with a password server and the query account",
         {"security=domain", "workgroup=DOM", "password server=10.0.0.5:389"}, nullptr, nullptr,
         "DOM\\\\query%s3cret",
         "match net rpc user -S 10.0.0.5 -A *\nout alice\nout bob\n",
         {"rpc user -S 10.0.0.5 -A <cred>"}, {}, 0, "alice\nbob\n", nullptr},
        {"NT4: -P on each server in turn, no account",
         {"security=domain", "workgroup=DOM", "password server=dc1, dc2"}, nullptr, nullptr, nullptr,
         "match net rpc user -S dc2 -P\nout carol\n",
         {"rpc user -S dc1 -P", "rpc user -S dc2 -P"}, {}, 0, "carol\n", nullptr},
        {"NT4 without a password server asks the PDC",
         {"security=domain", "workgroup=DOM"}, "10.0.0.1:389\n", nullptr, "DOM\\\\query%s3cret",
         "match net rpc user -S 10.0.0.1 -P\nout dave\n",
         {"rpc user -S 10.0.0.1 -A <cred>", "rpc user -S 10.0.0.1 -P"}, {}, 0, "dave\n", nullptr},
        {"NT4 '*' server, no PDC: wbinfo with the workgroup",
         {"security=domain", "workgroup=DOM", "password server=*"}, nullptr, nullptr, "DOM\\\\query%s3cret",
         "match wbinfo --domain=DOM -u\nout DOM\\\\erin\n",
         {}, {"--domain=DOM -u"}, 0, "DOM\\erin\n", "query domain user/group fail using specify ip=*"},
        {"ADS without a server: no -S first, then the KDC list",
         {"security=ads", "realm=EX.COM", "workgroup=EX"}, nullptr, "k1:389\nk2:389\n", "EX\\\\query%s3cret",
         "match net ads user -S k2 -P\nout frank\n",
         {"ads user -A <cred>", "ads user -P", "ads user -S k1 -A <cred>", "ads user -S k2 -A <cred>",
          "ads user -S k1 -P", "ads user -S k2 -P"},
         {}, 0, "frank\n", "query domain user/group fail using specify ip="},
        {"ADS '*' among the servers: the '*' entry is passed over, no -S asked",
         {"security=ads", "realm=EX.COM", "password server=dc1:389,*"}, nullptr, nullptr, nullptr,
         "match net ads user -P\nout gina\n",
         {"ads user -S dc1 -P", "ads user -P"}, {}, 0, "gina\n", nullptr},
        {"a refused server; wbinfo without a workgroup",
         {"security=ads", "realm=EX.COM", "password server=-evil"}, nullptr, nullptr, "EX\\\\q%p",
         "match wbinfo -u\nout hank\n",
         {}, {"-u"}, 0, "hank\n", "get workgroup name failed"},
        {"an empty list is a failure; the old list stays",
         {"security=domain", "workgroup=DOM", "password server=dc1"}, nullptr, nullptr, nullptr,
         "match net rpc user -S dc1 -P\nexit 0\nmatch wbinfo *\nexit 0\n",
         {"rpc user -S dc1 -P"}, {"--domain=DOM -u"}, -1, "old\n",
         "get domain user or group fail, get empty list"},
        {"everything fails; the old list stays",
         {"security=domain", "workgroup=DOM", "password server=dc1"}, nullptr, nullptr, "DOM\\\\q%p",
         "match wbinfo *\nexit 1\nerr wbinfo broken\n",
         {"rpc user -S dc1 -A <cred>", "rpc user -S dc1 -P"}, {"--domain=DOM -u"}, -1, "old\n",
         "query domain user/group fail using method=2"},
    };
    for (const FetchRow &r : rows) {
        // The comparisons below take the whole record of calls, so a row must start without those
        // of the row before.
        harness::InstallSmbFakes();
        // Drops the configuration of the preceding row, so that a key this row leaves out, such as
        // the realm or password server, is really absent.
        unlink("/usr/kest/etc/smb.conf");
        SmbConf(r.global);
        // A null pdc or kdc means that the file does not exist, so both are removed before being
        // written on demand.
        unlink((kPrivate + "pdc_ip").c_str());
        unlink((kPrivate + "kdc_ip").c_str());
        if (r.pdc) harness::WriteFile(kPrivate + "pdc_ip", r.pdc);
        if (r.kdc) harness::WriteFile(kPrivate + "kdc_ip", r.kdc);
        harness::WriteFile(kUserList, "old\n");
        // A null auth makes getauthuser exit 1, which stands for a host without a usable query
        // account.
        std::string scenario = r.auth ? std::string("match net getauthuser\nout ") + r.auth + "\n"
                                      : std::string("match net getauthuser\nexit 1\n");
        harness::SmbScenario(scenario + r.scenario);

        // This entry point does the fetch before it returns, so result, calls and files can be
        // checked at once. KESTWinGetDomainUG leaves the work to a detached process.
        EXPECT_EQ(r.result, kwin::DomainUGFetch(WIN_DOMAIN_UG_USER)) << r.why;
        // getauthuser comes once per server list asked; the list calls in order.
        std::vector<std::string> got;
        for (const std::string &c : Calls("net"))
            if (c != "getauthuser") got.push_back(c);
        EXPECT_EQ(r.net, got) << r.why;
        EXPECT_EQ(r.wbinfo, Calls("wbinfo")) << r.why;
        EXPECT_EQ(r.list, harness::ReadFile(kUserList)) << r.why;
        if (r.log) {
            EXPECT_TRUE(harness::SyslogContains(r.log)) << r.why;
        }
        ExpectNoLeftovers(r.why);
    }
}

// Groups take the same route as users, with "group" in the net command and a list file of their
// own. The blank in "Domain Users" must survive into that file.
TEST(WinFetch, GroupsAndBadKind)
{
    harness::InstallSmbFakes();
    SmbConf({"security=domain", "workgroup=DOM", "password server=dc1"});
    harness::SmbScenario("match net getauthuser\nexit 1\nmatch net rpc group -S dc1 -P\nout Domain Users\n");
    EXPECT_EQ(0, kwin::DomainUGFetch(WIN_DOMAIN_UG_GROUP));
    EXPECT_EQ("Domain Users\n", harness::ReadFile(kPrivate + "domain_group"));
    ExpectNoLeftovers("groups");

    // Neither 2 nor -1 is a known kind; both must be turned down with an error.
    EXPECT_EQ(-1, KESTWinGetDomainUG(2));
    EXPECT_EQ(-1, KESTWinGetDomainUG(-1));
    EXPECT_TRUE(harness::SyslogContains("bad parameter"));
    // The inner steps check their own pointers as well, with log texts that differ from the one
    // for a bad kind.
    EXPECT_EQ(-1, WINIDomainUGQuery(0, nullptr));
    EXPECT_TRUE(harness::SyslogContains("get domain info: invalid paramter"));
    EXPECT_EQ(-1, WINIDomainUGRun(nullptr, "/tmp/x", 0));
    EXPECT_TRUE(harness::SyslogContains("invalid parameter"));
}

TEST(WinFetch, CredentialsStayOffArgvAndLogs)
{
    harness::InstallSmbFakes();
    SmbConf({"security=domain", "workgroup=DOM", "password server=dc1"});
    // The semicolon and the $(...) would be changed or run if the password ever passed through a
    // shell; the exact match on the file's text below rules that out.
    const std::string secret = "Pa55-w0rd;$(id)";
    // Both net calls and wbinfo fail on purpose, so the search for the secret also covers the
    // messages logged on the way through every fallback.
    harness::SmbScenario("match net getauthuser\nout DOM\\\\query%" + secret +
                         "\nmatch net rpc user -S dc1 -A *\nexit 1\nmatch net rpc user -S dc1 -P\nexit 1\n"
                         "match wbinfo *\nexit 1\n");
    EXPECT_EQ(-1, kwin::DomainUGFetch(WIN_DOMAIN_UG_USER));
    std::vector<harness::SmbCall> calls = harness::SmbCalls("net");
    // The calls are getauthuser, the -A try and the -P try. The count is asserted because calls[1]
    // is indexed next.
    ASSERT_EQ(3u, calls.size());
    const harness::SmbCall &a = calls[1];
    // The fake records the file's mode and text while it runs; by the time the fetch returns the
    // file is gone. Mode 0600 keeps the password readable to the owner alone.
    EXPECT_TRUE(a.auth);
    EXPECT_EQ(0600u, a.auth_mode);
    EXPECT_EQ("username = query\npassword = " + secret + "\n", a.auth_text);
    // Goes through the arguments of all three net calls, not just the one that used the
    // credentials.
    for (const harness::SmbCall &c : calls)
        for (const std::string &arg : c.argv) EXPECT_EQ(std::string::npos, arg.find(secret)) << arg;
    for (const std::string &line : harness::SyslogLines()) EXPECT_EQ(std::string::npos, line.find(secret)) << line;
    ExpectNoLeftovers("after net exited 1");

    // A password with a CR cannot go into the file: no -A call at all.
    harness::InstallSmbFakes();
    harness::SmbScenario("match net getauthuser\nout DOM\\\\query%bad\rpass\rx\n"
                         "match net rpc user -S dc1 -P\nout ivy\n");
    // The fetch still succeeds, because the -P try needs no credentials file.
    EXPECT_EQ(0, kwin::DomainUGFetch(WIN_DOMAIN_UG_USER));
    EXPECT_EQ((std::vector<std::string>{"getauthuser", "rpc user -S dc1 -P"}), Calls("net"));
    ExpectNoLeftovers("CR in the password");

    // A stored password beginning with blanks, which net's file reader would
    // strip, goes on net's stdin; the file names the user alone.
    harness::InstallSmbFakes();
    // Everything after the percent sign belongs to the password, so the blank and the tab must
    // arrive unchanged.
    harness::SmbScenario("match net getauthuser\nout DOM\\\\query% \tlead\nmatch net rpc user -S dc1 -A *\nout ivy\n");
    EXPECT_EQ(0, kwin::DomainUGFetch(WIN_DOMAIN_UG_USER));
    calls = harness::SmbCalls("net");
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("username = query\n", calls[1].auth_text);
    // The newline ends the line on stdin and is not part of the password.
    EXPECT_EQ(" \tlead\n", calls[1].stdin_text);
    ExpectNoLeftovers("blanks first in the password");
}

TEST(WinFetch, StalePidFiles)
{
    harness::InstallSmbFakes();
    SmbConf({"security=domain", "workgroup=DOM", "password server=dc1"});
    harness::SmbScenario("match net getauthuser\nexit 1\nmatch net rpc user -S dc1 -P\nout jane\n");
    // The symlink row points the pid file here. Writing the pid through the link would overwrite
    // "keep", so the fetch has to replace the link itself.
    harness::WriteFile("/tmp/target", "keep\n");
    // A pid file that does not name a running fetch must not block a new one. The values -1 and 1
    // matter because a bare kill(pid, 0) could report both as alive: -1 addresses all processes
    // the caller may signal, and 1 is init.
    struct Row {
        const char *why;
        std::function<void()> plant;
    } rows[] = {
        {"a dead pid", [] { harness::WriteFile(SZF_WIN_DOMAIN_USER_PID, "99999\n"); }},
        {"-1", [] { harness::WriteFile(SZF_WIN_DOMAIN_USER_PID, "-1\n"); }},
        {"pid 1", [] { harness::WriteFile(SZF_WIN_DOMAIN_USER_PID, "1\n"); }},
        {"garbage", [] { harness::WriteFile(SZF_WIN_DOMAIN_USER_PID, "abc\n"); }},
        {"a symlink to a file", [] { ASSERT_EQ(0, symlink("/tmp/target", SZF_WIN_DOMAIN_USER_PID)); }},
    };
    for (const Row &r : rows) {
        // With the old list gone, "jane" can only come from the fetch of this row.
        unlink(kUserList.c_str());
        r.plant();
        EXPECT_FALSE(kwin::DomainUGRunning(WIN_DOMAIN_UG_USER)) << r.why;
        EXPECT_EQ(0, kwin::DomainUGFetch(WIN_DOMAIN_UG_USER)) << r.why;
        EXPECT_EQ("jane\n", harness::ReadFile(kUserList)) << r.why;
        EXPECT_EQ("keep\n", harness::ReadFile("/tmp/target")) << r.why;
        ExpectNoLeftovers(r.why);
    }
    // A live pid: a fetch runs, none starts.
    harness::WriteFile(SZF_WIN_DOMAIN_USER_PID, std::to_string(getpid()) + "\n");
    size_t calls = harness::SmbCalls("net").size();
    EXPECT_TRUE(kwin::DomainUGRunning(WIN_DOMAIN_UG_USER));
    EXPECT_EQ(0, kwin::DomainUGFetch(WIN_DOMAIN_UG_USER));
    EXPECT_EQ(0, KESTWinGetDomainUG(WIN_DOMAIN_UG_USER));
    EXPECT_EQ(calls, harness::SmbCalls("net").size());
    EXPECT_TRUE(harness::Exists(SZF_WIN_DOMAIN_USER_PID));
}

// A fetch of the user list killed at each sampled file change, then the same
// call again: the list old or new after the kill, new after the call, and no
// pid file, temporary or credentials file left.
TEST(WinFetch, KilledFetchThenTheSameCallAgain)
{
    harness::InstallSmbFakes();
    SmbConf({"security=domain", "workgroup=DOM", "password server=dc1"});
    harness::SmbScenario("match net getauthuser\nexit 1\nmatch net rpc user -S dc1 -P\nout jane\n");
    // Restores the starting state before a traced run. The pid file is removed so that the fetch
    // does not mistake itself for a second one.
    auto fixture = [] {
        harness::WriteFile(kUserList, "old\n");
        unlink(SZF_WIN_DOMAIN_USER_PID);
    };
    auto run = [] { return kwin::DomainUGFetch(WIN_DOMAIN_UG_USER) == 0 ? 0 : 1; };
    fixture();
    bool finished = false;
    // Kill point 0 lets the run finish and gives the number of file changes, from which the kill
    // points are then sampled. A negative total means that tracing is not possible, so the test is
    // skipped rather than failed.
    const long total = harness::RunKilledAt(run, 0, &finished);
    if (total < 0) GTEST_SKIP() << "cannot be traced here";
    // Without a complete baseline that produced the new list, the kill points would prove nothing.
    ASSERT_TRUE(finished);
    ASSERT_EQ("jane\n", harness::ReadFile(kUserList));
    int tried = 0, half = 0;
    for (long n : harness::SampledKillPoints(total, 4)) {
        ++tried;
        fixture();
        harness::RunKilledAt(run, n, &finished);
        const std::string list = harness::ReadFile(kUserList);
        // Counts lists that are neither old nor new, for the summary printed at the end; the
        // expectation on the next line is what fails the test.
        half += list != "old\n" && list != "jane\n";
        EXPECT_TRUE(list == "old\n" || list == "jane\n") << "killed at file change " << n << ": " << list;
        // No fixture call comes between the kill and this one: the fetch itself must cope with a
        // stale pid file or temporary that the killed run left.
        EXPECT_EQ(0, run()) << "killed at file change " << n;
        EXPECT_EQ("jane\n", harness::ReadFile(kUserList)) << "killed at file change " << n;
        ExpectNoLeftovers("killed at file change " + std::to_string(n) + " of " + std::to_string(total));
    }
    std::printf("domain list fetch: %d of %d kill points (of %ld) left a half list\n", half, tried, total);
}

// Processes of the sandbox's PID namespace other than its init and this one.
std::vector<int> OtherProcesses()
{
    std::vector<int> out;
    DIR *d = opendir("/proc");
    while (dirent *e = d ? readdir(d) : nullptr) {
        int pid = std::atoi(e->d_name);
        if (pid > 1 && pid != getpid()) out.push_back(pid);
    }
    if (d) closedir(d);
    return out;
}

TEST(WinFetch, DetachedChildEndsByItself)
{
    harness::InstallSmbFakes();
    SmbConf({"security=domain", "workgroup=DOM", "password server=dc1"});
    // The hold rule keeps net waiting until /tmp/release exists, which leaves time to observe a
    // fetch in progress.
    harness::SmbScenario("match net getauthuser\nexit 1\n"
                         "match net rpc user -S dc1 -P\nhold /tmp/release\nout kate\nout liam\n");
    // The call is made from a process of its own that exits at once, so the fetch has to outlive
    // its caller.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int r = KESTWinGetDomainUG(WIN_DOMAIN_UG_USER);
        // Only the caller goes on: a fetch that ran the rest of this program
        // would append a second line.
        FILE *f = fopen("/tmp/marker", "a");
        if (f) {
            fprintf(f, "after %d\n", r);
            fclose(f);
        }
        // _exit skips exit handlers and does not flush stdio buffers copied from the parent, so
        // the test program's output is not written twice.
        _exit(0);
    }
    int status = 0;
    // Reaps the caller, which would otherwise remain as a zombie and keep OtherProcesses from ever
    // being empty.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // Polled, because the caller may have returned before the detached process has its pid file in
    // place.
    EXPECT_TRUE(WaitFor([] { return kwin::DomainUGRunning(WIN_DOMAIN_UG_USER); }));
    EXPECT_EQ(0, KESTWinGetDomainUG(WIN_DOMAIN_UG_USER));  // running: no second fetch

    harness::WriteFile("/tmp/release", "");
    // First the pid file must go, then the process itself. The list and the marker are read after
    // both, when nothing can still write to them.
    EXPECT_TRUE(WaitFor([] { return !harness::Exists(SZF_WIN_DOMAIN_USER_PID); }));
    EXPECT_TRUE(WaitFor([] { return OtherProcesses().empty(); }));
    EXPECT_EQ("kate\nliam\n", harness::ReadFile(kUserList));
    EXPECT_EQ("after 0\n", harness::ReadFile("/tmp/marker"));
    // One getauthuser and one list call in total: the request made while the fetch was held
    // started nothing.
    EXPECT_EQ((std::vector<std::string>{"getauthuser", "rpc user -S dc1 -P"}), Calls("net"));
    EXPECT_TRUE(harness::SyslogContains("domain user starts building."));
    ExpectNoLeftovers("detached");
}

}  // namespace
