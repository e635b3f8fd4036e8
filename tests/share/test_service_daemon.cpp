// Daemon helpers: the DDNS action and its pid-file signals, the FTP switch and
// checks, the PPPoE switch, state and account files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../core/lock_child.h"
#include "harness.h"
#include "kill_point.h"
#include "proc_helpers.h"
#include "share_helpers.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/plat_time.h"
#include "kest/service.h"

using namespace sharetest;

namespace {

// The FTP and PPPoE tables write this file whole before each row's call, so no row depends on a
// key left by the one before it.
const char kInfo[] = "/etc/kestinfo.conf";
const char kDdnsd[] = "/usr/kest/sbin/ddnsd";

using Strings = std::vector<std::string>;

// Whether a log line from the from'th on holds the text.
bool LogHas(const std::string &text, size_t from = 0)
{
    // The log is read afresh on each call. When from is at or past the last line the loop does not
    // run and the answer is false.
    Strings lines = harness::SyslogLines();
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return true;
    return false;
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask keeps the
// permission, setuid, setgid and sticky bits and drops the file type. A path that cannot be read
// gives 0, which matches none of the modes the tests expect.
mode_t ModeBits(const std::string &path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// Each row sets up the processes, the pid file and the rc script, makes one call, then checks the
// result, the script calls, the log and which process was signalled. Results are 1 when the action
// went through, 0 when a reload or stop finds no daemon, and -1 on failure. A script's own status
// appears only in the log: in "stop, script fails" it exits 2, the call returns -1 and the log
// line ends in 2. Actions 0 and 5 return 1 and must touch nothing.
TEST(DdnsDaemonAction, Table)
{
    // Rows name the pid symbolically because the pid of a spawned process is not known until the
    // loop has started it.
    enum Pid { kMissing, kMinusOne, kZero, kOne, kStranger, kDaemon };
    struct Case {
        const char *what;
        int action;
        bool running;  // a ddnsd process runs
        Pid pidFile;   // what /var/run/ddnsd.pid holds
        int script;    // S09DDNS.sh exit status; -1 missing
        int result;
        Strings calls;
        bool daemonHup;
        // Matched as a substring, so a row may give only the tail of the line it expects.
        const char *log; // "" none expected
    } cases[] = {
        {"reload, not running", 4, false, kDaemon, 0, 0, {}, false, ""},
        {"reload signals the daemon", 4, true, kDaemon, 0, 1, {}, true,
         "failed to [/bin/kill -HUP `cat /var/run/heartbeatd.pid`], ret=-1"},
        // Each of these signalled every process, nobody, init or a stranger.
        {"pid -1", 4, true, kMinusOne, 0, -1, {}, false, "Failed to do action 4 on DDNS daemon, return value=-1"},
        {"pid 0", 4, true, kZero, 0, -1, {}, false, "Failed to do action 4 on DDNS daemon, return value=-1"},
        {"pid 1", 4, true, kOne, 0, -1, {}, false, "Failed to do action 4 on DDNS daemon, return value=-1"},
        {"stranger's pid", 4, true, kStranger, 0, -1, {}, false, "return value=-1"},
        {"no pid file", 4, true, kMissing, 0, -1, {}, false, "return value=-1"},
        {"stop", 1, true, kDaemon, 0, 1, {"S09DDNS.sh stop"}, false, ""},
        {"stop, script fails", 1, true, kDaemon, 2, -1, {"S09DDNS.sh stop"}, false,
         "Failed to do action 1 on DDNS daemon, return value=2"},
        {"stop, not running", 1, false, kDaemon, 0, 0, {}, false, ""},
        {"start", 2, false, kMissing, 0, 1, {"S09DDNS.sh restart"}, false, ""},
        {"restart, script fails", 3, true, kDaemon, 1, -1, {"S09DDNS.sh restart"}, false, "return value=1"},
        {"start, script missing", 2, false, kMissing, -1, -1, {}, false, "return value=-1"},
        {"unknown action", 5, true, kDaemon, 0, 1, {}, false, ""},
        {"action 0", 0, true, kDaemon, 0, 1, {}, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both the script and its call log go first: a row with script -1 must find no script, and
        // RcCalls must report this row's calls alone.
        unlink("/usr/kest/etc/rc.d/S09DDNS.sh");
        unlink("/run/harness/rc_calls.log");
        if (c.script >= 0) harness::InstallRcScript("S09DDNS.sh", c.script);
        pid_t daemon = c.running ? proctest::SpawnNamed(kDdnsd) : -1;
        // Runs in every row, not just the one that puts its pid in the file, so that a signal sent
        // too widely shows up as its death.
        pid_t stranger = proctest::SpawnNamed("/tmp/bin/stranger");
        // With no daemon running, kDaemon resolves to -1, so "reload, not running" leaves "-1" in
        // the pid file and still expects 0. The same content with a live daemon expects -1, so the
        // missing process decides the first result, not the file. kMissing also falls through to
        // the last branch, but its value is never written.
        int pid = c.pidFile == kMinusOne ? -1 : c.pidFile == kZero ? 0 : c.pidFile == kOne ? 1
                  : c.pidFile == kStranger ? stranger : daemon;
        unlink("/var/run/ddnsd.pid");
        if (c.pidFile != kMissing) harness::WriteFile("/var/run/ddnsd.pid", std::to_string(pid) + "\n");

        // Counted after the setup and just before the call, so the log checks below cannot be
        // satisfied by an earlier row's lines.
        size_t logFrom = harness::SyslogLines().size();
        EXPECT_EQ(KESTServiceDdnsDaemonAction(c.action), c.result);
        EXPECT_EQ(harness::RcCalls(), c.calls);
        // An empty text skips this check only. The next one still looks for an unexpected failure
        // line.
        if (*c.log) {
            EXPECT_TRUE(LogHas(c.log, logFrom)) << c.log;
        }
        // Searches for "on DDNS daemon" and not for "failed to", because a successful reload may
        // still log the heartbeat's failed kill, as the second row expects.
        if (c.result >= 0) {
            EXPECT_FALSE(LogHas("on DDNS daemon", logFrom));
        }
        // SIGHUP ends the spawned process, so that branch only collects its end signal. In the
        // other branch the daemon must have survived and the test has to stop it.
        if (c.running) {
            if (c.daemonHup)
                EXPECT_EQ(proctest::EndSignal(daemon), SIGHUP);
            else {
                EXPECT_TRUE(proctest::Running(daemon));
                proctest::Stop(daemon);
            }
        }
        EXPECT_TRUE(proctest::Running(stranger));
        proctest::Stop(stranger);
    }
}

// No row of the table above writes heartbeatd.pid, so its reload logs a failed kill and still
// returns 1. Here both pid files name live processes: both must get SIGHUP and no failure may be
// logged.
TEST(DdnsDaemonAction, ReloadSignalsTheHeartbeatToo)
{
    pid_t daemon = proctest::SpawnNamed(kDdnsd);
    pid_t heartbeat = proctest::SpawnNamed("/usr/kest/sbin/heartbeatd");
    harness::WriteFile("/var/run/ddnsd.pid", std::to_string(daemon) + "\n");
    harness::WriteFile("/var/run/heartbeatd.pid", std::to_string(heartbeat) + "\n");
    EXPECT_EQ(KESTServiceDdnsDaemonAction(4), 1);
    EXPECT_EQ(proctest::EndSignal(heartbeat), SIGHUP);
    EXPECT_EQ(proctest::EndSignal(daemon), SIGHUP);
    // No start index is given, so no line in the log as it stands may hold this text.
    EXPECT_FALSE(LogHas("failed to ["));
}

// Only the whole value "yes", in either case, counts as on. A longer value that merely begins with
// "yes" gives 0, as does a missing key.
TEST(FtpIsRunning, KeyValues)
{
    struct Case {
        const char *file;
        int result;
    } cases[] = {
        {"runftpd=\"yes\"\n", 1},
        {"runftpd=\"YES\"\n", 1},
        {"runftpd=\"no\"\n", 0},
        {"other=\"yes\"\n", 0},
        {"runftpd=\"yes, a value longer than twenty\"\n", 0},
    };
    for (const Case &c : cases) {
        harness::WriteFile(kInfo, c.file);
        EXPECT_EQ(FtpIsRunning(), c.result) << c.file;
    }
    // A missing file is reported as 0, not as an error. KESTServicePPPoEIsUp differs: it returns
    // -1 for that.
    unlink(kInfo);
    EXPECT_EQ(FtpIsRunning(), 0);
}

// The answer is 1 only when the key says yes and a process named exactly ftpd runs. The steps
// change one condition at a time.
TEST(FtpdIsAlive, NamesAndKey)
{
    pid_t sftpd = proctest::SpawnNamed("/tmp/bin/sftpd");
    harness::WriteFile(kInfo, "runftpd=\"yes\"\n");
    EXPECT_EQ(FtpdIsAlive(), 0) << "sftpd is not ftpd";
    pid_t ftpd = proctest::SpawnNamed("/tmp/bin/ftpd");
    EXPECT_EQ(FtpdIsAlive(), 1);
    // ftpd is still running here, so the key alone turns the answer to 0.
    harness::WriteFile(kInfo, "runftpd=\"no\"\n");
    EXPECT_EQ(FtpdIsAlive(), 0);
    proctest::Stop(ftpd);
    proctest::Stop(sftpd);
}

// While another holder has the lock, the call must return -1 and not guess 0 or 1. The lower time
// bound shows that it waits for the lock before giving up, and the steady clock keeps a change of
// the system time out of the measurement.
TEST(FtpdIsAlive, LockHeldElsewhere)
{
    harness::WriteFile(kInfo, "runftpd=\"yes\"\n");
    lock_child::Holder holder(2054);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(FtpdIsAlive(), -1);
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 4.5);
}

TEST(FtpdKillAll, EndsEveryFtpdAndNothingElse)
{
    // Real pauses between rounds: a killed process takes a moment to end.
    unlink(KPLAT_DIR "/sleep_instant");
    // Three processes share the name, so ending only the first match would fail the loop below.
    // The sftpd process checks that the name is compared whole.
    pid_t ftpd[3];
    for (pid_t &p : ftpd) p = proctest::SpawnNamed("/tmp/bin/ftpd");
    pid_t sftpd = proctest::SpawnNamed("/tmp/bin/sftpd");
    EXPECT_EQ(FtpdKillAll("ftpd"), 0);
    for (pid_t p : ftpd) EXPECT_EQ(proctest::EndSignal(p), SIGKILL);
    EXPECT_TRUE(proctest::Running(sftpd));
    proctest::Stop(sftpd);
    EXPECT_EQ(FtpdKillAll("ftpd"), 0) << "none left";
    // Clears the error code so that the one read below can only come from the null call.
    ResetErr();
    EXPECT_EQ(FtpdKillAll(nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

// The key records the requested state, whatever becomes of the script. With the script missing the
// call returns -1, yet the key already reads "yes". A script that runs and exits 1 still counts as
// success.
TEST(FtpSwitch, ScriptAndKey)
{
    struct Case {
        const char *what;
        int op;
        int script; // exit status; -1 missing
        int result;
        const char *key;
        Strings calls;
    } cases[] = {
        {"on", 1, 0, 0, "yes", {"S99ftpd.sh start"}},
        {"off", 0, 0, 0, "no", {"S99ftpd.sh stop"}},
        {"a status is no failure", 1, 1, 0, "yes", {"S99ftpd.sh start"}},
        {"missing script", 1, -1, -1, "yes", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink("/run/harness/rc_calls.log");
        unlink("/usr/kest/etc/rc.d/S99ftpd.sh");
        if (c.script >= 0) harness::InstallRcScript("S99ftpd.sh", c.script);
        // "maybe" is a value the switch never writes in these rows, so finding "yes" or "no"
        // afterwards proves that this call changed the key.
        harness::WriteFile(kInfo, "runftpd=\"maybe\"\n");
        ResetErr();
        EXPECT_EQ(KESTServiceFtpSwitch(c.op), c.result);
        EXPECT_EQ(harness::ReadFile(kInfo), std::string("runftpd=\"") + c.key + "\"\n");
        EXPECT_EQ(harness::RcCalls(), c.calls);
        if (c.result < 0) {
            EXPECT_EQ(KLIBCErrGet(), ERR_EXEC_FAILED);
        }
    }
    // The last row left ERR_EXEC_FAILED behind, so the code checked next must have been set by
    // this call.
    EXPECT_EQ(KESTServiceFtpSwitch(2), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

// Unlike the FTP switch, the key follows the outcome: it becomes "yes" only when adsl-start exits
// 0. Status 19 is handed through as the result, while status 1 and a missing script both give -1,
// all three with the key at "no". Switching off returns 0 and writes "no" even when adsl-stop
// exits 3.
TEST(PppoeSwitch, StartStatusAndKey)
{
    struct Case {
        const char *what;
        int op;
        int script; // adsl-start / adsl-stop exit status; -1 missing
        int result;
        const char *key;
        Strings calls;
    } cases[] = {
        {"on", 1, 0, 0, "yes", {"/usr/sbin/adsl-start"}},
        {"status 19", 1, 19, 19, "no", {"/usr/sbin/adsl-start"}},
        {"other status", 1, 1, -1, "no", {"/usr/sbin/adsl-start"}},
        {"start missing", 1, -1, -1, "no", {}},
        {"off", 0, 0, 0, "no", {"/usr/sbin/adsl-stop"}},
        {"off, stop fails", 0, 3, 0, "no", {"/usr/sbin/adsl-stop"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink("/run/harness/rc_calls.log");
        unlink("/usr/sbin/adsl-start");
        unlink("/usr/sbin/adsl-stop");
        // Only the script that belongs to the operation is installed, and the expected calls carry
        // no argument, unlike the start and stop of the FTP script.
        if (c.script >= 0) harness::InstallRcScript(c.op ? "/usr/sbin/adsl-start" : "/usr/sbin/adsl-stop", c.script);
        harness::WriteFile(kInfo, "pppoe_enable=\"maybe\"\n");
        EXPECT_EQ(KESTServicePPPoESwitch(c.op), c.result);
        EXPECT_EQ(harness::ReadFile(kInfo), std::string("pppoe_enable=\"") + c.key + "\"\n");
        EXPECT_EQ(harness::RcCalls(), c.calls);
    }
    ResetErr();
    EXPECT_EQ(KESTServicePPPoESwitch(2), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    // Matched letter for letter, so rewording the library's message breaks this check.
    EXPECT_TRUE(LogHas("Invaild Argument ((op == 1 || op == 0))"));
}

// Up means the key is on and a connection process runs. The fix argument matters when the key is
// on without a connection: then the key is set to "no". With the key off, a running connection
// gets adsl-stop even when fix is 0, but with the key missing it is left alone.
TEST(PppoeIsUp, KeyConnectionAndFix)
{
    // Installed once, as no row removes it. Rows that expect no calls therefore show that the
    // script was not run, rather than that it was absent.
    harness::InstallRcScript("/usr/sbin/adsl-stop");
    struct Case {
        const char *what;
        const char *file;
        bool connected;
        int fix;
        int result;
        const char *after; // the file afterwards; nullptr: unchanged
        Strings calls;
    } cases[] = {
        {"up", "pppoe_enable=\"yes\"\n", true, 0, 1, nullptr, {}},
        {"up, fix", "pppoe_enable=\"YES\"\n", true, 1, 1, nullptr, {}},
        {"down, no fix", "pppoe_enable=\"yes\"\n", false, 0, 0, nullptr, {}},
        {"down, fix turns the key off", "pppoe_enable=\"yes\"\n", false, 1, 0, "pppoe_enable=\"no\"\n", {}},
        {"off with a stray connection", "pppoe_enable=\"no\"\n", true, 0, 0, nullptr, {"/usr/sbin/adsl-stop"}},
        {"off", "pppoe_enable=\"no\"\n", false, 1, 0, nullptr, {}},
        {"key missing", "other=1\n", true, 1, 0, nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink("/run/harness/rc_calls.log");
        harness::WriteFile(kInfo, c.file);
        pid_t conn = c.connected ? proctest::SpawnNamed("/tmp/bin/adsl-connect") : -1;
        EXPECT_EQ(KESTServicePPPoEIsUp(c.fix), c.result);
        EXPECT_EQ(harness::ReadFile(kInfo), c.after ? c.after : c.file);
        EXPECT_EQ(harness::RcCalls(), c.calls);
        // The test ends the process itself in every connected row, including the one where
        // adsl-stop was called.
        if (conn > 0) proctest::Stop(conn);
    }
    // Settings that cannot be read give -1, which keeps them apart from the 0 of a file that lacks
    // the key.
    unlink(kInfo);
    EXPECT_EQ(KESTServicePPPoEIsUp(0), -1) << "unreadable settings";
}

namespace {

const char kPppoeConf[] = "/etc/ppp/pppoe.conf";
const char kSecrets[] = "/etc/ppp/pap-secrets";

// The structure starts zeroed, so a value shorter than its field ends in a zero byte, and the copy
// length is capped at the field. A user of 255 bytes keeps its terminator, while one of 256 fills
// the field, which the refusal table below relies on.
KESTPPPOECONF Conf(const std::string &eth, const std::string &user, const std::string &pass)
{
    KESTPPPOECONF c{};
    // Values that fill a field leave it without a terminator, as a caller might.
    std::memcpy(c.szEth, eth.data(), std::min(eth.size(), sizeof c.szEth));
    std::memcpy(c.szUser, user.data(), std::min(user.size(), sizeof c.szUser));
    std::memcpy(c.szPasswd, pass.data(), std::min(pass.size(), sizeof c.szPasswd));
    return c;
}

} // namespace

// Set must replace ETH and USER in place and keep the comment, the DEMAND line and their order.
// The '#' of the user is escaped in both files, while in the password it stands as it is inside
// the quotes.
TEST(PppoeConf, RoundTripWithHash)
{
    harness::WriteFile(kPppoeConf, "# settings\nETH=eth9\nUSER=old\nDEMAND=no\n");
    // With no umask to remove bits, the 0600 checked below has to come from the library's own
    // choice of mode.
    umask(0);
    KESTPPPOECONF in = Conf("eth0", "a#b@isp.net", "pa ss#1");
    ASSERT_EQ(KESTServicePPPoEConfSet(&in), 0);
    EXPECT_EQ(harness::ReadFile(kPppoeConf), "# settings\nETH=eth0\nUSER=a\\#b@isp.net\nDEMAND=no\n");
    EXPECT_EQ(harness::ReadFile(kSecrets), "a\\#b@isp.net\t*\t\"pa ss#1\"\n");
    EXPECT_EQ(ModeBits(kSecrets), 0600u);
    EXPECT_FALSE(harness::Exists("/etc/ppp/pap-secrets.tmp"));

    KESTPPPOECONF out;
    // Filled with non-zero bytes so that a field left unwritten or without a terminator shows up
    // in the string comparisons.
    std::memset(&out, 'x', sizeof out);
    ASSERT_EQ(KESTServicePPPoEConfGet(&out), 0);
    EXPECT_STREQ(out.szEth, "eth0");
    EXPECT_STREQ(out.szUser, "a#b@isp.net");
    EXPECT_STREQ(out.szPasswd, "pa ss#1");

    // 255 bytes of '#' escape to 510: nothing is cut on the way.
    KESTPPPOECONF big = Conf("eth0", std::string(255, '#'), "pw");
    ASSERT_EQ(KESTServicePPPoEConfSet(&big), 0);
    ASSERT_EQ(KESTServicePPPoEConfGet(&out), 0);
    EXPECT_EQ(std::string(out.szUser), std::string(255, '#'));
    EXPECT_STREQ(out.szPasswd, "pw");
}

// Killed at each file change (every point), then the same call again: both
// files as after one call, no temporary with the secret left. A call whose
// last step fails puts the keys back and reports it.
TEST(PppoeConf, KilledThenSetAgainAndFailedStepTakenBack)
{
    const std::string before = "# settings\nETH=eth9\nUSER=old\nDEMAND=no\n";
    const KESTPPPOECONF in = Conf("eth0", "new@isp.net", "pa ss");
    // Puts both files back to the same old state, so that each kill point is tried from the same
    // start.
    auto fixture = [&] {
        harness::WriteFile(kPppoeConf, before);
        harness::WriteFile(kSecrets, "old\t*\t\"old\"\n", 0600);
    };
    auto set = [&] { return KESTServicePPPoEConfSet(&in) == 0 ? 0 : 1; };
    fixture();
    bool finished = false;
    // Point 0 is the run that must finish, and its return value is the number of points to try.
    // The files it leaves become the expected contents for every later round.
    const long total = harness::RunKilledAt(set, 0, &finished);
    if (total < 0) GTEST_SKIP() << "cannot be traced here";
    ASSERT_TRUE(finished);
    const std::string wantConf = harness::ReadFile(kPppoeConf), wantSecrets = harness::ReadFile(kSecrets);
    for (long n = 1; n <= total; ++n) {
        SCOPED_TRACE(n);
        fixture();
        harness::RunKilledAt(set, n, &finished);
        // Runs to its end on whatever the killed call left behind, so leftovers must not stop it
        // or change the outcome.
        EXPECT_EQ(0, set());
        EXPECT_EQ(wantConf, harness::ReadFile(kPppoeConf));
        EXPECT_EQ(wantSecrets, harness::ReadFile(kSecrets));
        // Comparing the whole directory listing catches a leftover temporary under any name.
        EXPECT_EQ(std::set<std::string>({"pap-secrets", "pppoe.conf"}), DirNames("/etc/ppp"));
    }
    std::printf("PPPoE settings: %ld kill points\n", total);
    // The secrets cannot take their place: nothing of the call stays.
    fixture();
    // A file cannot be renamed over a directory, so with one at this path the secrets cannot be
    // put in place. The old text of pppoe.conf must then be back, and the listing must hold no
    // temporary file.
    unlink(kSecrets);
    ASSERT_EQ(0, mkdir(kSecrets, 0700));
    EXPECT_EQ(-1, KESTServicePPPoEConfSet(&in));
    EXPECT_EQ(before, harness::ReadFile(kPppoeConf));
    EXPECT_EQ(std::set<std::string>({"pap-secrets", "pppoe.conf"}), DirNames("/etc/ppp"));
}

// The steps build on each other: no files, then pppoe.conf without a user, then a user without a
// secrets file, then both. Adding a file earlier would change what the later checks prove.
TEST(PppoeConf, GetWithoutUserOrFiles)
{
    ResetErr();
    EXPECT_EQ(KESTServicePPPoEConfGet(nullptr), -1);
    EXPECT_TRUE(LogHas("bad parameter PPPoEConf"));
    KESTPPPOECONF out;
    EXPECT_EQ(KESTServicePPPoEConfGet(&out), -1) << "no pppoe.conf";
    EXPECT_TRUE(LogHas("Failed to get PPPoE ETH setting.["));
    harness::WriteFile(kPppoeConf, "ETH=eth1\n");
    // Without a USER line there is no account to look up, so the absent pap-secrets is no error
    // and the user comes back empty.
    EXPECT_EQ(KESTServicePPPoEConfGet(&out), 0);
    EXPECT_STREQ(out.szEth, "eth1");
    EXPECT_STREQ(out.szUser, "");
    harness::WriteFile(kPppoeConf, "ETH=eth1\nUSER=bob\n");
    EXPECT_EQ(KESTServicePPPoEConfGet(&out), -1) << "no pap-secrets";
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
    // Comments and other accounts are passed over.
    harness::WriteFile(kSecrets, "# bob * wrong\nalice\t*\tx\n\"bob\" * \"right\"\n");
    // The quoted "bob" in the file must match the bare name from pppoe.conf, and the secret must
    // come back without its quotes.
    EXPECT_EQ(KESTServicePPPoEConfGet(&out), 0);
    EXPECT_STREQ(out.szUser, "bob");
    EXPECT_STREQ(out.szPasswd, "right");
}

// Each value must be refused before either file changes. A bad password concerns only pap-secrets
// and a bad interface only pppoe.conf, yet both files are compared every time. An '@' is refused
// only at the start of a password; the "mid@dle" secret further down is accepted.
TEST(PppoeConf, HostileValuesAreRefusedAndNothingWritten)
{
    const std::string conf = "ETH=eth0\nUSER=bob\n", secrets = "bob\t*\tpw\n";
    struct Case {
        const char *what;
        KESTPPPOECONF c;
    } cases[] = {
        {"blank", Conf("eth0", "a b", "pw")},
        {"command separator", Conf("eth0", "a;reboot", "pw")},
        {"command substitution", Conf("eth0", "$(id)", "pw")},
        {"backquotes", Conf("eth0", "`id`", "pw")},
        {"tilde", Conf("eth0", "~root", "pw")},
        {"newline", Conf("eth0", "a\nb", "pw")},
        {"star ends the user in pap-secrets", Conf("eth0", "a*b", "pw")},
        {"quote", Conf("eth0", "a'b", "pw")},
        {"no terminator in 256 bytes", Conf("eth0", std::string(256, 'a'), "pw")},
        {"tab in the password", Conf("eth0", "bob", "p\tw")},
        {"newline in the password", Conf("eth0", "bob", "p\nbob2 * x")},
        {"password read from a file", Conf("eth0", "bob", "@/etc/shadow")},
        {"password starting with '@'", Conf("eth0", "bob", "@pw")},
        {"interface with a blank", Conf("eth0 x", "bob", "pw")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both files start with valid old settings, so "nothing written" means that exact text is
        // still there, not merely that the files are absent.
        harness::WriteFile(kPppoeConf, conf);
        harness::WriteFile(kSecrets, secrets, 0600);
        ResetErr();
        EXPECT_EQ(KESTServicePPPoEConfSet(&c.c), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(harness::ReadFile(kPppoeConf), conf);
        EXPECT_EQ(harness::ReadFile(kSecrets), secrets);
    }
    ResetErr();
    EXPECT_EQ(KESTServicePPPoEConfSet(nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

namespace {

// The dial-up daemon's secrets-file grammar: words split at blanks, '#' at a
// word's start ends the line, '"' or '\'' quote, '\\' takes the next byte.
std::vector<std::string> DaemonWords(const std::string &line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        // Tested only where a word begins, so a '#' inside a word, as in a#b, is kept.
        if (i >= line.size() || line[i] == '#') break;
        std::string w;
        char quote = 0;
        for (; i < line.size(); ++i) {
            char c = line[i];
            // Comes before the quote tests so that an escape also works inside quotes: "a\"b" in
            // the file gives a"b. A backslash that is the last byte has nothing to take and is
            // kept as an ordinary character.
            if (c == '\\' && i + 1 < line.size()) {
                w += line[++i];
            } else if (quote != 0) {
                // Only the quote character that opened the stretch closes it. Blanks, '#' and the
                // other quote are plain text until then.
                if (c == quote) quote = 0; else w += c;
            } else if (c == '"' || c == '\'') {
                // A quote does not end the word, so a"b c"d reads as the single word ab cd.
                quote = c;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                break;
            } else {
                w += c;
            }
        }
        // Pushed even when empty: a pair of quotes with nothing between them is a word, and the
        // empty secret in the next test depends on that.
        words.push_back(w);
    }
    return words;
}

} // namespace

// Whatever an administrator types reaches the daemon as typed: the library's
// reader and the daemon's grammar both read back exactly the value written.
TEST(PppoeConf, SecretReadsBackExactlyInBothReaders)
{
    // Each value would be changed or split by at least one rule if written carelessly: blanks at
    // the ends, quotes, a leading '#', a closing backslash, or nothing at all.
    const char *secrets[] = {" lead", "trail ", "\"q\"", "a b 10.0.0.1", "#not a comment", "back\\slash\\",
                             "it's", "mid@dle", "", "x*y"};
    for (const char *secret : secrets) {
        SCOPED_TRACE(secret);
        // The file has no USER line at first, so the read below relies on Set having added one.
        harness::WriteFile(kPppoeConf, "ETH=eth0\n");
        KESTPPPOECONF in = Conf("eth0", "bob", secret);
        ASSERT_EQ(KESTServicePPPoEConfSet(&in), 0);
        KESTPPPOECONF out{};
        ASSERT_EQ(KESTServicePPPoEConfGet(&out), 0);
        EXPECT_STREQ(out.szPasswd, secret);
        std::string text = harness::ReadFile(kSecrets);
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(text.back(), '\n');
        // Takes off the closing newline; any other one would mean that the secret spilled onto a
        // second line. DaemonWords expects a single line.
        text.pop_back();
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(DaemonWords(text), (std::vector<std::string>{"bob", "*", secret}));
    }
}

// Lines older builds wrote hold the secret bare: they read as they always did
// (blanks and one pair of enclosing quotes trimmed). Only a line whose secret
// is one whole quoted word, escaped as this library writes it, is read in
// the quoted form.
TEST(PppoeConf, OlderBareLinesReadAsBefore)
{
    // Two rows show the choice. In "a\b" the backslash precedes neither a quote nor another
    // backslash, so the line counts as bare: the outer quotes are trimmed and the backslash stays.
    // In "\\x\"" every escape is one the library writes, so the quoted form applies and gives \x".
    const struct {
        const char *line;
        const char *secret;
    } rows[] = {
        {"bob * \"abc\n", "\"abc"},         // an opening quote alone
        {"bob * \"a\\b\"\n", "a\\b"},       // a backslash this library never writes
        {"bob * \"a\"b\n", "\"a\"b"},       // a quote inside, no closing one
        {"bob * \"a\"\"b\"\n", "a\"\"b"},   // two words run together
        {"bob * pass\n", "pass"},           // bare
        {"bob\t*\t pa ss \n", "pa ss"},     // bare with blanks around
        {"bob * \"pa ss\"\n", "pa ss"},     // quoted, the same either way
        {"bob * \"\\\\x\\\"\"\n", "\\x\""}, // this library's own escapes
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        harness::WriteFile(kPppoeConf, "ETH=eth0\nUSER=bob\n");
        // The comment line in front makes the reader pass over a line before it reaches the one
        // under test.
        harness::WriteFile(kSecrets, std::string("# older\n") + r.line, 0600);
        KESTPPPOECONF out{};
        ASSERT_EQ(KESTServicePPPoEConfGet(&out), 0);
        EXPECT_STREQ(out.szPasswd, r.secret);
    }
}

// A link already stands at the temporary name before Set runs. The call must still succeed, leave
// the link's target as it was and put a real secrets file in place.
TEST(PppoeConf, PlantedLinkAtTheTemporaryNameIsNotWrittenThrough)
{
    harness::WriteFile("/tmp/victim", "keep\n", 0644);
    harness::WriteFile(kPppoeConf, "ETH=eth0\n");
    ASSERT_EQ(symlink("/tmp/victim", "/etc/ppp/pap-secrets.tmp"), 0);
    KESTPPPOECONF in = Conf("eth0", "bob", "pw");
    EXPECT_EQ(KESTServicePPPoEConfSet(&in), 0);
    EXPECT_EQ(harness::ReadFile("/tmp/victim"), "keep\n");
    // The target's mode is checked as well as its text, since a change to 0600 made through the
    // link would leave the text intact.
    EXPECT_EQ(ModeBits("/tmp/victim"), 0644u);
    EXPECT_EQ(harness::ReadFile(kSecrets), "bob\t*\t\"pw\"\n");
    // ModeBits does not follow links, so this would also fail if the link itself had been moved to
    // the final name.
    EXPECT_EQ(ModeBits(kSecrets), 0600u);
}
