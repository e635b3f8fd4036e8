// Network services control: the service table (rows, order, the database
// group, the skips under 0x20, shared result bits), scripts that did not run,
// pid-file reloads, the lock, the plug-ins; and the two domain helpers the SMB
// row calls.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "../core/lock_child.h"
#include "harness.h"
#include "proc_helpers.h"
#include "share_helpers.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/plat_time.h"
#include "kest/service.h"
#include "kest/win.h"

using namespace sharetest;

namespace {

// Appliance writes this file with the services switched on. EdgeCasesOfTheTable replaces it as a
// whole, so a key missing from the new text is gone, not kept.
const char kInfo[] = "/etc/kestinfo.conf";
using Strings = std::vector<std::string>;

// Names without a slash are rc scripts; the ones with a slash are tools given by full path. A
// program that a table row expects to run has to be listed here, so that a fake stands in its
// place and its call reaches the log.
const char *const kScripts[] = {
    "S81atalk.sh",      "S80samba.sh",        "S99ftpd.sh",         "S99sftpd.sh",     "S86kestdms.sh",
    "S66kestindexd.sh", "S82surveillance.sh", "S23kestlogd.sh",     "S20pgsql.sh",     "S21mysql.sh",
    "S97apache-sys.sh", "S97apache-user.sh",  "S97apache-webdav.sh", "S55cupsd.sh",    "S56gcpd.sh",
    "S04crond.sh",      "S77kestmkthumbd.sh", "S88kestmkflvd.sh",   "S83nfsd.sh",      "S99avahi.sh",
    "S13kestrelayd.sh", "S78iscsitrg.sh",     "S11nslcd.sh",        "S10slapd.sh",     "S84rsyncd.sh",
    "S85kestnetbkpd.sh", "S95sshd.sh",        "/usr/bin/killall",   "/usr/sbin/exportfs",
    "/usr/kest/bin/backup_taskcancel_all",    "/usr/kest/bin/kestsshdutils",
};

// Every script and tool answering 0, every service switched on.
void Appliance()
{
    // Installing again also puts back a script that an earlier step removed or gave another exit
    // status, which is why one test calls this before each of its rows.
    for (const char *s : kScripts) harness::InstallRcScript(s, 0);
    harness::WriteFile(kInfo, "runftpd=\"yes\"\nrunnetbkp=\"yes\"\nrunsamba=\"yes\"\nrunafp=\"yes\"\nsftpPort=\"22\"\n");
    harness::WriteFile("/etc.defaults/kestinfo.conf", "supportssh=\"no\"\n");
    harness::WriteFile("/usr/kest/etc/afpd.conf", "- -tcp -ddp\n");
}

// RcCalls is compared as a whole list, so the log has to go before a new comparison. The result of
// unlink is ignored because there may be no log yet.
void ClearCalls() { unlink("/run/harness/rc_calls.log"); }

// One call of KLIBNetService and what it must do. The mask and the result use different bit
// layouts: FTP is 0x10 in the mask but 0x8 in the result, while SMB is 0x4 in both.
struct Case {
    std::string what;
    uint32_t mask;
    // 1 is stop, 2 start, 3 restart and 4 reload; the table also tries 5, which runs nothing and
    // gives 0.
    uint32_t action;
    // The complete log in call order, each entry being the program and its arguments. An empty
    // list demands that nothing ran.
    Strings calls;
    // The result bits of the services that were handled. It can be nonzero with no calls, as for
    // the FTP stop, which works by signals.
    int result;
};

// A row of the usual kind: the action's word; a reload with reloadWord ("":
// nothing runs).
void Plain(std::vector<Case> *cases, uint32_t mask, const std::string &script, int bit, const std::string &reloadWord)
{
    // With the row for 0x2, script "S86kestdms.sh", bit 0x100 and reload word "restart", the four
    // cases expect stop, start, restart and again restart, each giving 0x100.
    cases->push_back({script + " stop", mask, 1, {script + " stop"}, bit});
    cases->push_back({script + " start", mask, 2, {script + " start"}, bit});
    cases->push_back({script + " restart", mask, 3, {script + " restart"}, bit});
    // Without a reload word the service must not be reported either, so the result is 0 and not
    // the row's bit.
    if (reloadWord.empty())
        cases->push_back({script + " reload", mask, 4, {}, 0});
    else
        cases->push_back({script + " reload", mask, 4, {script + " " + reloadWord}, bit});
}

// restart is stop then start; a reload runs nothing.
void StopStart(std::vector<Case> *cases, uint32_t mask, const std::string &script, int bit)
{
    cases->push_back({script + " stop", mask, 1, {script + " stop"}, bit});
    cases->push_back({script + " start", mask, 2, {script + " start"}, bit});
    // Two log entries in this order; a single call with the word "restart" would fail the case.
    // The bit is still reported once.
    cases->push_back({script + " restart", mask, 3, {script + " stop", script + " start"}, bit});
    cases->push_back({script + " reload", mask, 4, {}, 0});
}

// {"S20pgsql.sh", "S21mysql.sh"} with "start" gives "S20pgsql.sh start", "S21mysql.sh start". The
// order of the list is kept because it is the call order under test.
Strings Prefixed(std::initializer_list<const char *> scripts, const std::string &word)
{
    Strings out;
    for (const char *s : scripts) out.push_back(std::string(s) + " " + word);
    return out;
}

// Puts phases one after the other, so that a stop phase, a restart phase and a start phase read as
// one expected log.
Strings Join(std::initializer_list<Strings> parts)
{
    Strings out;
    for (const Strings &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST(NetService, EveryRowWithEveryAction)
{
    // Several masks share one result bit: 0x80000000, 0x40 and 0x400000 all report 0x200, and
    // 0x4000000 and 0x800 both report 0x1000. The database group 0x20 reports six bits at once:
    // 0x200000 + 0x10000 + 0x2000 + 0x100 + 0x20 + 0x10 = 0x212130. Mask 0x3A20 is 0x2000 + 0x1000
    // + 0x800 + 0x200 + 0x20; its result lacks the 0x1000 and 0x40 that the rows 0x800 and 0x200
    // report on their own, which shows that those rows were skipped.
    std::vector<Case> cases = {
        {"AFP stop", 0x1, 1, {"S81atalk.sh stop"}, 0x1},
        {"AFP start", 0x1, 2, {"S81atalk.sh start"}, 0x1},
        {"AFP restart", 0x1, 3, {"S81atalk.sh stop", "S81atalk.sh start"}, 0x1},
        {"AFP reload, afpd not running", 0x1, 4, {}, 0},
        {"SMB stop", 0x4, 1, {"S80samba.sh stop"}, 0x4},
        {"SMB start", 0x4, 2, {"S80samba.sh start"}, 0x4},
        {"SMB restart", 0x4, 3, {"S80samba.sh stop", "S80samba.sh start"}, 0x4},
        {"SMB reload without pid files", 0x4, 4, {}, 0},
        {"FTP stop", 0x10, 1, {}, 0x8},
        {"FTP start", 0x10, 2, {"S99ftpd.sh start"}, 0x8},
        {"FTP restart", 0x10, 3, {"S99ftpd.sh start"}, 0x8},
        {"FTP reload", 0x10, 4, {"/usr/bin/killall -HUP ftpd"}, 0x8},
        {"SFTP stop", 0x4000000, 1, {"S99sftpd.sh stop"}, 0x1000},
        {"SFTP start", 0x4000000, 2, {"S99sftpd.sh start"}, 0x1000},
        {"SFTP restart", 0x4000000, 3, {"S99sftpd.sh restart"}, 0x1000},
        {"SFTP reload", 0x4000000, 4, {"/usr/kest/bin/kestsshdutils --hup sftpd"}, 0x1000},
        {"0x800 stop", 0x800, 1, {}, 0x1000},
        {"0x800 start", 0x800, 2, {}, 0x1000},
        {"0x800 restart", 0x800, 3, {}, 0x1000},
        {"0x800 reload", 0x800, 4, {}, 0x1000},
        {"database stop", 0x20, 1,
         Prefixed({"S82surveillance.sh", "S86kestdms.sh", "S66kestindexd.sh", "S23kestlogd.sh", "S20pgsql.sh",
                   "S21mysql.sh"},
                  "stop"),
         0x212130},
        {"database start", 0x20, 2,
         Prefixed({"S20pgsql.sh", "S21mysql.sh", "S23kestlogd.sh", "S66kestindexd.sh", "S86kestdms.sh",
                   "S82surveillance.sh"},
                  "start"),
         0x212130},
        {"network backup stop", 0x100, 1,
         {"/usr/kest/bin/backup_taskcancel_all", "S84rsyncd.sh stop", "S85kestnetbkpd.sh stop"}, 0x80},
        {"network backup start", 0x100, 2, {"S84rsyncd.sh start", "S85kestnetbkpd.sh start"}, 0x80},
        {"network backup restart", 0x100, 3, {}, 0},
        {"network backup reload", 0x100, 4, {}, 0},
        {"system web stop", 0x80000000, 1, {"S97apache-sys.sh stop"}, 0x200},
        {"system web start", 0x80000000, 2, {"S97apache-sys.sh start"}, 0x200},
        {"system web restart", 0x80000000, 3, {"S97apache-sys.sh restart"}, 0x200},
        {"system web reload: not negative", 0x80000000, 4, {}, 0x200},
        {"user web stop", 0x40, 1, {"S97apache-user.sh stop"}, 0x200},
        {"user web start", 0x40, 2, {"S97apache-user.sh start"}, 0x200},
        {"user web restart", 0x40, 3, {"S97apache-user.sh restart"}, 0x200},
        {"user web reload: not negative", 0x40, 4, {}, 0x200},
        {"WebDAV stop", 0x400000, 1, {"S97apache-webdav.sh stop"}, 0x200},
        {"WebDAV start", 0x400000, 2, {"S97apache-webdav.sh start"}, 0x200},
        {"WebDAV restart", 0x400000, 3, {"S97apache-webdav.sh restart"}, 0x200},
        {"WebDAV reload without a pid file", 0x400000, 4, {}, 0},
        {"0x200 stop", 0x200, 1, {}, 0x40},
        {"0x200 start", 0x200, 2, {}, 0x40},
        {"0x200 restart", 0x200, 3, {}, 0},
        {"0x200 reload", 0x200, 4, {}, 0},
        {"printing stop", 0x400, 1, {"S55cupsd.sh stop", "S56gcpd.sh stop"}, 0x800},
        {"printing start", 0x400, 2, {"S55cupsd.sh start", "S56gcpd.sh start"}, 0x800},
        {"printing restart", 0x400, 3, {"S55cupsd.sh restart", "S56gcpd.sh restart"}, 0x800},
        {"printing reload", 0x400, 4, {"S55cupsd.sh reload", "S56gcpd.sh reload"}, 0x800},
        {"NFS reload without [nfsd]", 0x8000, 4, {}, 0x40000},
        {"recovery markers start", 0x10000, 2, {}, 0},
        {"action 5", 0xFFFFFFFF, 5, {}, 0},
        {"mask 0x22 start", 0x22, 2,
         Prefixed({"S20pgsql.sh", "S21mysql.sh", "S23kestlogd.sh", "S66kestindexd.sh", "S86kestdms.sh",
                   "S82surveillance.sh"},
                  "start"),
         0x212130},
        {"0x20 skips the single rows", 0x3A20, 2,
         Prefixed({"S20pgsql.sh", "S21mysql.sh", "S23kestlogd.sh", "S66kestindexd.sh", "S86kestdms.sh",
                   "S82surveillance.sh"},
                  "start"),
         0x212130},
    };
    // Restart and reload of the group expect the same ten calls: the four dependent scripts stop,
    // the two databases restart in place, and the four start again in reverse order. The
    // dependents are thus down while the databases go away.
    for (const char *word : {"restart", "reload"})
        cases.push_back({std::string("database ") + word, 0x20, std::string(word) == "restart" ? 3u : 4u,
                         Join({Prefixed({"S82surveillance.sh", "S86kestdms.sh", "S66kestindexd.sh", "S23kestlogd.sh"},
                                        "stop"),
                               Prefixed({"S20pgsql.sh", "S21mysql.sh"}, "restart"),
                               Prefixed({"S23kestlogd.sh", "S66kestindexd.sh", "S86kestdms.sh", "S82surveillance.sh"},
                                        "start")}),
                         0x212130});
    // A reload of these two services is a full restart of the script.
    Plain(&cases, 0x2, "S86kestdms.sh", 0x100, "restart");
    Plain(&cases, 0x1000, "S66kestindexd.sh", 0x2000, "restart");
    StopStart(&cases, 0x8, "S04crond.sh", 0x4000);
    StopStart(&cases, 0x80, "S77kestmkthumbd.sh", 0x8000);
    StopStart(&cases, 0x4000, "S88kestmkflvd.sh", 0x20000);
    StopStart(&cases, 0x2000, "S82surveillance.sh", 0x10000);
    // NFS is written out by hand because its reload does not go through the script: it depends on
    // a running nfsd, as the table row above and NfsReloadWithTheKernelServer show.
    cases.push_back({"NFS stop", 0x8000, 1, {"S83nfsd.sh stop"}, 0x40000});
    cases.push_back({"NFS start", 0x8000, 2, {"S83nfsd.sh start"}, 0x40000});
    cases.push_back({"NFS restart", 0x8000, 3, {"S83nfsd.sh restart"}, 0x40000});
    Plain(&cases, 0x20000, "S99avahi.sh", 0x80000, "");
    // This script has its own word for a reload, "hup".
    Plain(&cases, 0x40000, "S13kestrelayd.sh", 0x100000, "hup");
    Plain(&cases, 0x80000, "S23kestlogd.sh", 0x200000, "");
    Plain(&cases, 0x100000, "S78iscsitrg.sh", 0x400000, "");
    Plain(&cases, 0x800000, "S11nslcd.sh", 0x1000000, "");
    Plain(&cases, 0x2000000, "S10slapd.sh", 0x8000000, "");

    // Once is enough for all cases: none of them changes a script or a setting, so only the call
    // log has to be cleared between them.
    Appliance();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClearCalls();
        EXPECT_EQ(KLIBNetService(c.mask, c.action, nullptr), c.result);
        EXPECT_EQ(harness::RcCalls(), c.calls);
    }
}

TEST(NetService, EdgeCasesOfTheTable)
{
    Appliance();
    // Mask 0 without change flags.
    ResetErr();
    // With mask 0 the services are chosen from the change flags, so a call with neither has
    // nothing to act on and is refused.
    EXPECT_EQ(KLIBNetService(0, 2, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    KLIBSERVICEPLUGINARGS none = {};
    // An argument block whose flags are all zero counts the same as no block at all.
    EXPECT_EQ(KLIBNetService(0, 2, &none), -1);
    EXPECT_TRUE(harness::SyslogContains("KLIBNetService"));
    EXPECT_TRUE(harness::RcCalls().empty());

    // The SMB switch wants exactly 0x4.
    EXPECT_EQ(KLIBNetService(0x4, 2, nullptr), 0x4);

    // An AFP start counts with an exit status, not when the script is missing.
    harness::InstallRcScript("S81atalk.sh", 1);
    // The script now exits with 1. For a start it is enough that it ran.
    EXPECT_EQ(KLIBNetService(0x1, 2, nullptr), 0x1);
    EXPECT_EQ(KLIBNetService(0x1, 3, nullptr), 0) << "a restart counts only when start gives 0";
    // With the script gone the start cannot run, and the bit is dropped. The bare names live in
    // this folder.
    unlink("/usr/kest/etc/rc.d/S81atalk.sh");
    EXPECT_EQ(KLIBNetService(0x1, 2, nullptr), 0);

    // FTP switched off: a start runs nothing.
    ClearCalls();
    // This text also drops the runnetbkp key, which is what switches the network backup off for
    // the checks at the end of this test.
    harness::WriteFile(kInfo, "runftpd=\"no\"\n");
    EXPECT_EQ(KLIBNetService(0x10, 2, nullptr), 0);
    EXPECT_EQ(KLIBNetService(0x10, 3, nullptr), 0);
    EXPECT_EQ(KLIBNetService(0x10, 4, nullptr), 0);
    EXPECT_TRUE(harness::RcCalls().empty());

    // Network backup switched off: stop cancels tasks only; start runs nothing.
    ClearCalls();
    // The result is 0 although the cancel tool runs: the bit 0x80 stands for the backup daemons,
    // which are not touched here.
    EXPECT_EQ(KLIBNetService(0x100, 1, nullptr), 0);
    EXPECT_EQ(KLIBNetService(0x100, 2, nullptr), 0);
    // One entry from two calls: it comes from the stop, and the start adds none.
    EXPECT_EQ(harness::RcCalls(), Strings{"/usr/kest/bin/backup_taskcancel_all"});
}

TEST(NetService, ScriptsThatDidNotRunAreNotDone)
{
    // Each row is tried twice, first with a script that runs and fails, then with no script, to
    // tell "it ran" from "it succeeded".
    struct Row {
        uint32_t mask;
        uint32_t action;
        const char *script;
        int withStatus; // the script exits 7: it ran, so it counts
        // In the database group only the bit of the missing script is lost: without S20pgsql.sh
        // the result is 0x212130 - 0x20 = 0x212110, without S21mysql.sh it is 0x212130 - 0x10 =
        // 0x212120.
        int missing;    // the script cannot be run
    } rows[] = {
        {0x4, 2, "S80samba.sh", 0x4, 0},
        {0x10, 2, "S99ftpd.sh", 0x8, 0},
        {0x4000000, 2, "S99sftpd.sh", 0x1000, 0},
        {0x2, 2, "S86kestdms.sh", 0x100, 0},
        {0x1000, 4, "S66kestindexd.sh", 0x2000, 0},
        {0x80000000, 1, "S97apache-sys.sh", 0x200, 0},
        {0x40, 3, "S97apache-user.sh", 0x200, 0},
        {0x400000, 2, "S97apache-webdav.sh", 0x200, 0},
        {0x8, 3, "S04crond.sh", 0x4000, 0},
        {0x80, 2, "S77kestmkthumbd.sh", 0x8000, 0},
        {0x4000, 1, "S88kestmkflvd.sh", 0x20000, 0},
        {0x2000, 2, "S82surveillance.sh", 0x10000, 0},
        {0x8000, 2, "S83nfsd.sh", 0x40000, 0},
        {0x20000, 3, "S99avahi.sh", 0x80000, 0},
        {0x40000, 4, "S13kestrelayd.sh", 0x100000, 0},
        {0x100000, 2, "S78iscsitrg.sh", 0x400000, 0},
        {0x800000, 2, "S11nslcd.sh", 0x1000000, 0},
        {0x2000000, 1, "S10slapd.sh", 0x8000000, 0},
        {0x20, 2, "S20pgsql.sh", 0x212130, 0x212110},
        {0x20, 3, "S21mysql.sh", 0x212130, 0x212120},
        {0x100, 2, "S85kestnetbkpd.sh", 0x80, 0},
        // "Exactly 0" rows: a status already fails.
        {0x80000, 2, "S23kestlogd.sh", 0, 0},
        {0x1, 1, "S81atalk.sh", 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.script) + " " + std::to_string(r.action));
        // The previous row deleted its script. Without a new set the group rows would find
        // S82surveillance.sh missing, for example, and lose 0x10000 as well.
        Appliance();
        harness::InstallRcScript(r.script, 7);
        EXPECT_EQ(KLIBNetService(r.mask, r.action, nullptr), r.withStatus);
        // The fake is removed, not made to fail, so that running it is impossible.
        unlink(harness::RcScriptPath(r.script).c_str());
        EXPECT_EQ(KLIBNetService(r.mask, r.action, nullptr), r.missing);
    }
}

TEST(NetService, PidFileReloads)
{
    Appliance();
    // The process name matters here: a pid file is believed only when the process it names is
    // called like the daemon.
    pid_t afpd = proctest::SpawnNamed("/tmp/bin/afpd");
    // A live process under a name that no reload looks for. It stands for a pid that was reused
    // after a daemon ended.
    pid_t stranger = proctest::SpawnNamed("/tmp/bin/stranger");
    // Texts that must not lead to a signal. For kill, -1 means every process the caller may
    // signal, 0 its own process group, and 1 is init; the last text names a live process of the
    // wrong name.
    struct Content {
        std::string text;
        bool sent;
    } contents[] = {
        {"-1\n", false}, {"1\n", false}, {"0\n", false}, {"abc\n", false}, {"", false},
        {std::to_string(stranger) + "\n", false},
    };
    for (const Content &c : contents) {
        SCOPED_TRACE(c.text);
        ClearCalls();
        // For the empty text afpd.pid stays absent while the two other files exist with no
        // content, so this one round covers both a missing and an empty pid file.
        unlink("/var/run/afpd.pid");
        if (!c.text.empty()) harness::WriteFile("/var/run/afpd.pid", c.text);
        harness::WriteFile("/var/run/smbd.pid", c.text);
        harness::WriteFile("/var/run/nmbd.pid", c.text);
        // 0x5 is AFP (0x1) and SMB (0x4) together.
        EXPECT_EQ(KLIBNetService(0x5, 4, nullptr), 0);
        // papd must not be told either when afpd was not reached.
        EXPECT_TRUE(harness::RcCalls().empty());
    }
    // SIGHUP ends a process that does not handle it, so still running means that no signal
    // arrived.
    EXPECT_TRUE(proctest::Running(stranger));
    EXPECT_TRUE(proctest::Running(afpd));

    // A live afpd-named process gets SIGHUP, then papd is told through killall.
    harness::WriteFile("/var/run/afpd.pid", std::to_string(afpd) + "\n");
    ClearCalls();
    EXPECT_EQ(KLIBNetService(0x1, 4, nullptr), 0x1);
    // The spawned process has no handler, so the signal that ended it is the one the reload sent.
    EXPECT_EQ(proctest::EndSignal(afpd), SIGHUP);
    EXPECT_EQ(harness::RcCalls(), Strings{"/usr/bin/killall -HUP papd"});

    // smbd and nmbd by name; the web server by its pid alone.
    pid_t smbd = proctest::SpawnNamed("/tmp/bin/smbd");
    pid_t nmbd = proctest::SpawnNamed("/tmp/bin/nmbd");
    pid_t httpd = proctest::SpawnNamed("/tmp/bin/httpd");
    harness::WriteFile("/var/run/smbd.pid", std::to_string(smbd) + "\n");
    // nmbd.pid names the stranger on purpose: the name check must stop that signal, and the real
    // nmbd must not be searched for by name instead.
    harness::WriteFile("/var/run/nmbd.pid", std::to_string(stranger) + "\n");
    harness::WriteFile("/var/run/httpd-user.pid", std::to_string(httpd) + "\n");
    // 0x44 asks for SMB and the user web server; 0x204 is 0x200 + 0x4. SMB is reported although
    // only smbd could be signalled.
    EXPECT_EQ(KLIBNetService(0x44, 4, nullptr), 0x204);
    EXPECT_EQ(proctest::EndSignal(smbd), SIGHUP);
    EXPECT_EQ(proctest::EndSignal(httpd), SIGHUP);
    EXPECT_TRUE(proctest::Running(stranger));
    EXPECT_TRUE(proctest::Running(nmbd));
    proctest::Stop(stranger);
    proctest::Stop(nmbd);
}

TEST(NetService, FtpStopRestartReload)
{
    Appliance();
    // Two processes of the same name, since a stop has to end all of them and not just the first
    // one found.
    pid_t ftpd[2] = {proctest::SpawnNamed("/tmp/bin/ftpd"), proctest::SpawnNamed("/tmp/bin/ftpd")};
    // "sftpd" ends in "ftpd", so a match on part of the name would kill it too.
    pid_t sftpd = proctest::SpawnNamed("/tmp/bin/sftpd");
    unlink(KPLAT_DIR "/sleep_instant"); // killed processes need a moment to end
    EXPECT_EQ(KLIBNetService(0x10, 1, nullptr), 0x8);
    // An FTP stop runs no script; the processes are killed outright.
    for (pid_t p : ftpd) EXPECT_EQ(proctest::EndSignal(p), SIGKILL);
    EXPECT_TRUE(proctest::Running(sftpd));
    proctest::Stop(sftpd);
}

TEST(NetService, NfsReloadWithTheKernelServer)
{
    Appliance();
    // A kernel thread: "(nfsd)" in stat and an empty command line.
    harness::WriteFile("/tmp/fakeproc/stat", "4242 (nfsd) S 2 0 0 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 0 0 0\n");
    // The empty command line is what sets a kernel thread apart from an ordinary program that
    // happens to be called nfsd.
    harness::WriteFile("/tmp/fakeproc/cmdline", "");
    harness::WriteFile("/tmp/fakeproc/status", "Name:\tnfsd\nState:\tS (sleeping)\n");
    // The prepared folder covers /proc/4242, so a walk through /proc meets it as one more process.
    harness::MountOver("/tmp/fakeproc", "/proc/4242");
    EXPECT_EQ(KLIBNetService(0x8000, 4, nullptr), 0x40000);
    // The result is the same 0x40000 as without nfsd; only this call shows that the server was
    // found and its exports were refreshed.
    EXPECT_EQ(harness::RcCalls(), Strings{"/usr/sbin/exportfs -ar"});
}

TEST(NetService, LockHeldElsewhereRunsNothing)
{
    Appliance();
    // The plug-in answers the version question without logging it, so the log file appears only
    // when a real step such as --pre reaches it.
    harness::WriteFile("/usr/libexec/service/rec",
                       "#!/bin/sh\n[ \"$1\" = --sdk-mod-ver ] && { echo 1.0; exit 0; }\necho \"$1\" >> /tmp/plugin.log\n",
                       0755);
    // Another process holds the lock that KLIBNetService takes, for as long as this object lives.
    lock_child::Holder holder(0x01000006);
    KLIBSERVICEPLUGINARGS change = {};
    change.changeFlags = KEST_SERVICE_CHANGE_HOSTNAME;
    EXPECT_EQ(KLIBNetService(0x4, 2, &change), -1);
    EXPECT_TRUE(harness::SyslogContains("lock failed"));
    EXPECT_TRUE(harness::RcCalls().empty());
    // The lock comes before the plug-ins, so they must not hear of a change that is not going to
    // happen.
    EXPECT_FALSE(harness::Exists("/tmp/plugin.log"));
}

TEST(NetService, LockIsFreeThoughAScriptLeftAChild)
{
    Appliance();
    harness::FakeAnswer answer;
    // The script returns at once but leaves a process behind for 30 seconds. If that process had
    // inherited the open lock file, the lock would stay taken after KLIBNetService returned.
    answer.script = "sleep 30 &";
    harness::InstallRcScript("S99avahi.sh", answer);
    EXPECT_EQ(KLIBNetService(0x20000, 2, nullptr), 0x80000);
    // Taking the lock from another process, while the sleeping child is still there, is the proof
    // that it was released.
    lock_child::Holder other(0x01000006);
    EXPECT_TRUE(other.ok());
}

TEST(NetService, PluginsSeeTheChangeAndTheResult)
{
    Appliance();
    // The plug-in writes down the variables it was given and then exits with 1; that failure must
    // change neither the result nor the error set below.
    harness::WriteFile("/usr/libexec/service/rec",
                       "#!/bin/sh\n[ \"$1\" = --sdk-mod-ver ] && { echo 1.0; exit 0; }\n"
                       "echo \"$1 ip=$SERVICE_IP_CHANGE host=$SERVICE_HOSTNAME_CHANGE mtu=$SERVICE_MTU_CHANGE "
                       "action=$SERVICE_DAEMON_ACTION result=$RESULT\" >> /tmp/plugin.log\nexit 1\n",
                       0755);
    KLIBSERVICEPLUGINARGS change = {};
    change.changeFlags = KEST_SERVICE_CHANGE_HOSTNAME;
    // A recognisable error is set first, to check that the call and its plug-ins leave the
    // caller's last error as it was.
    KLIBCErrSet(0x7E00, "before", 7);
    // Mask 0 is valid here: the host name flag picks the services, and the action applies to all
    // of them. 0x80005 is 0x80000 + 0x4 + 0x1.
    int result = KLIBNetService(0, 2, &change);
    EXPECT_EQ(result, 0x80005) << "AFP, SMB and zeroconf";
    EXPECT_EQ(harness::RcCalls(), (Strings{"S81atalk.sh start", "S80samba.sh start", "S99avahi.sh start"}));
    // --pre runs before any service and sees result 0; --post sees the final result in decimal,
    // 524293.
    EXPECT_EQ(harness::ReadFile("/tmp/plugin.log"),
              "--pre ip=0 host=1 mtu=0 action=2 result=0\n"
              "--post ip=0 host=1 mtu=0 action=2 result=" + std::to_string(0x80005) + "\n");
    EXPECT_EQ(KLIBCErrGet(), 0x7E00u);
    EXPECT_STREQ(KLIBCErrGetFile(), "before");

    // An MTU change reaches every handled service but 0x2 (and the rows the
    // database group stands for).
    ClearCalls();
    change.changeFlags = KEST_SERVICE_CHANGE_MTU;
    EXPECT_EQ(KLIBNetService(0, 2, &change),
              0x1 | 0x4 | 0x8 | 0x1000 | 0x212130 | 0x80 | 0x200 | 0x800 | 0x4000 | 0x8000 | 0x20000 | 0x40000 |
                  0x80000 | 0x100000 | 0x200000 | 0x400000);
    Strings calls = harness::RcCalls();
    // The script starts once, through the database group, and not a second time through its own
    // row.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "S86kestdms.sh start"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "S11nslcd.sh start"), 0);
}

TEST(ServiceFileServicesReload, ReloadsTheFileServices)
{
    Appliance();
    // The sum is FTP, SFTP and NFS. NFS is reported without a call in the log because no nfsd runs
    // here.
    EXPECT_EQ(ServiceFileServicesReload(), 0x8 | 0x1000 | 0x40000);
    EXPECT_EQ(harness::RcCalls(), (Strings{"/usr/bin/killall -HUP ftpd", "/usr/kest/bin/kestsshdutils --hup sftpd"}));
}

TEST(WinDomainValidShareCacheClear, MatchingFilesOnly)
{
    // The marker stands in the middle of a 123-character name, so neither a prefix match nor a
    // short name buffer would find this file.
    const std::string longName = std::string(80, 'x') + "webfm.domain.validshare" + std::string(20, 'y');
    harness::WriteFile("/tmp/webfm/webfm.domain.validshare.alice", "1");
    harness::WriteFile("/tmp/webfm/" + longName, "1");
    harness::WriteFile("/tmp/webfm/other", "1");
    // A folder with a matching name has to stay; only files are cleared.
    MakeDir("/tmp/webfm/webfm.domain.validshare.dir");
    EXPECT_EQ(KESTWinDomainValidShareCacheClear(), 0);
    EXPECT_EQ(DirNames("/tmp/webfm"), (std::set<std::string>{"other", "webfm.domain.validshare.dir"}));

    ASSERT_EQ(system("rm -rf /tmp/webfm"), 0);
    // A missing cache folder is an error, unlike a folder with nothing to delete.
    EXPECT_EQ(KESTWinDomainValidShareCacheClear(), -1);
    harness::WriteFile("/tmp/target/webfm.domain.validshare.bob", "1");
    // The cache folder is now a link to another folder. The clear has to refuse it, or it would
    // delete files outside the cache.
    ASSERT_EQ(symlink("/tmp/target", "/tmp/webfm"), 0);
    EXPECT_EQ(KESTWinDomainValidShareCacheClear(), -1);
    EXPECT_TRUE(harness::Exists("/tmp/target/webfm.domain.validshare.bob"));
}
