// NTP settings and ntp.conf, the time zone files, and the local date and time.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kill_point.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/plat_time.h"
#include "kest/time.h"
#include "net_fixture.h"

using namespace netfix;

namespace {

// Settings file of key="value" lines that both the NTP and the zone setters update; tests seed it
// whole and read single keys back through Key().
const std::string kInfo = "/etc/kestinfo.conf";
const std::string kNtp = "/etc/ntp.conf";
const std::string kNtpd = "S23ntpd.sh";
// Restriction lines that are not the setter's own. Every expected ntp.conf in SettingsSequence
// carries them, so a change may add and remove only its own lines.
const std::string kAdmin = "restrict 10.0.0.10 nomodify\nrestrict 192.168.0.0 mask 255.255.0.0\n";
// The lines KESTNtpSetEx adds while the appliance is not serving time. ntp.conf is compared as a
// whole, so their order and spacing count too.
const std::string kDefaults =
    "restrict default noquery notrust nomodify\nrestrict -6 default noquery notrust nomodify\n"
    "restrict 127.0.0.1\nrestrict -6 ::1\n";

std::string Key(const std::string &key)
{
    char v[256] = {};
    return KLIBCFileGetKeyValue(kInfo.c_str(), key.c_str(), v, sizeof v, 0) > 0 ? v : "<none>";
}

// snprintf cuts an overlong name and still terminates it, so a test that needs an unterminated
// field has to fill it by hand. szPeriod stays empty.
KESTNTP Ntp(int client, const char *server, int serve, const char *backup = "")
{
    KESTNTP n{};
    n.fClient = client;
    n.fServer = serve;
    std::snprintf(n.szServer, sizeof n.szServer, "%s", server);
    std::snprintf(n.szServerBackup, sizeof n.szServerBackup, "%s", backup);
    return n;
}

// Whether another process can take the kestinfo lock at once.
bool InfoLockFree()
{
    pid_t pid = fork();
    // The child leaves through _exit so that it doesn't run the test program's exit handlers or
    // flush stdio buffers copied from the parent.
    if (pid == 0) _exit(KLIBCFileLock(2054, 0) == 0 ? 0 : 1);
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

TEST(Ntp, SettingsSequence)
{
    harness::InstallRcScript(kNtpd);
    harness::WriteFile(kInfo, "ntpdate_period=\"daily\"\n");
    harness::WriteFile(kNtp, "driftfile /var/lib/ntp/drift\nserver 127.127.1.0\n" + kAdmin);
    // The steps share one set of files with no reset between them, so each expected conf depends
    // on the step before it; reordering them changes what is tested. The field null passes a null
    // pointer in place of n.
    struct Step {
        const char *what;
        bool null;
        KESTNTP n;
        std::string conf;
        const char *client, *serve, *server;
    } steps[] = {
        {"NULL: local clock, the four default lines", true, {}, "driftfile /var/lib/ntp/drift\nserver 127.127.1.0\n" + kAdmin + kDefaults,
         "no", "no", ""},
        {"client on", false, Ntp(1, "10.0.0.1", 0),
         "driftfile /var/lib/ntp/drift\nserver 10.0.0.1\n" + kAdmin + kDefaults + "restrict 10.0.0.1\n", "yes", "no",
         "10.0.0.1"},
        {"new server: the old one's line goes", false, Ntp(1, "pool.ntp.org", 0, "10.0.0.2"),
         "driftfile /var/lib/ntp/drift\nserver pool.ntp.org\n" + kAdmin + kDefaults + "restrict pool.ntp.org\n",
         "yes", "no", "pool.ntp.org"},
        {"serving time: no restriction lines of ours", false, Ntp(1, "pool.ntp.org", 1),
         "driftfile /var/lib/ntp/drift\nserver pool.ntp.org\n" + kAdmin, "yes", "yes", "pool.ntp.org"},
        {"back to client only", false, Ntp(1, "2001:db8::1", 0),
         "driftfile /var/lib/ntp/drift\nserver 2001:db8::1\n" + kAdmin + kDefaults + "restrict 2001:db8::1\n", "yes",
         "no", "2001:db8::1"},
        {"client off: the server's restriction goes", false, Ntp(0, "", 0),
         "driftfile /var/lib/ntp/drift\nserver 127.127.1.0\n" + kAdmin + kDefaults, "no", "no", ""},
    };
    // Each accepted change, the NULL one included, must restart the daemon exactly once. The count
    // grows inside the loop, so after the six steps the call list has to be six equal "S23ntpd.sh
    // restart" entries.
    size_t calls = 0;
    for (const Step &s : steps) {
        ASSERT_EQ(KESTNtpSetEx(s.null ? nullptr : &s.n), 1) << s.what;
        EXPECT_EQ(harness::ReadFile(kNtp), s.conf) << s.what;
        EXPECT_EQ(Key("run_ntp_client"), s.client) << s.what;
        EXPECT_EQ(Key("run_ntp_server"), s.serve) << s.what;
        EXPECT_EQ(Key("ntpdate_server"), s.server) << s.what;
        EXPECT_EQ(harness::RcCalls().size(), ++calls) << s.what;
        KESTNTP got{};
        ASSERT_EQ(KESTNtpGet(&got), 1);
        EXPECT_EQ(got.fClient, std::string(s.client) == "yes");
        EXPECT_EQ(got.fServer, std::string(s.serve) == "yes");
        EXPECT_STREQ(got.szServer, s.server);
        // The steps leave szPeriod empty, and the seeded ntpdate_period must survive that instead
        // of being overwritten with an empty value.
        EXPECT_STREQ(got.szPeriod, "daily");  // never written
    }
    EXPECT_EQ(harness::RcCalls(), std::vector<std::string>(calls, "S23ntpd.sh restart"));
    // With the client off the key stays in the file with an empty quoted value; it is not removed.
    EXPECT_TRUE(harness::ReadFile(kInfo).find("ntpdate_server=\"\"\n") != std::string::npos);
}

// A change of server killed at each of its file writes, the appliance not
// serving time before or after: ntp.conf always keeps its restrictions.
TEST(Ntp, KilledChangeKeepsTheRestrictions)
{
    harness::InstallRcScript(kNtpd);
    const KESTNTP before = Ntp(1, "10.0.0.1", 0), after = Ntp(1, "10.0.0.2", 0);
    long points = 0, open = 0;
    // n is the write at which the change is killed. The loop has no upper bound: it ends when the
    // change gets through with fewer than n writes. With five writes, passes 1 to 5 are killed and
    // pass 6 reports 5 and breaks.
    for (long n = 1;; ++n) {
        // Every pass rebuilds both files, since the kill before it may have left them half
        // changed, and that would shift the writes being counted.
        harness::WriteFile(kInfo, "");
        harness::WriteFile(kNtp, "driftfile /var/lib/ntp/drift\nserver 127.127.1.0\n" + kAdmin);
        ASSERT_EQ(KESTNtpSetEx(&before), 1);
        bool finished = false;
        const long reached = harness::RunKilledAt([&] { return KESTNtpSetEx(&after) == 1 ? 0 : 1; }, n, &finished);
        if (reached < 0) GTEST_SKIP() << "no tracing here";
        if (reached < n) break;
        ++points;
        const std::string conf = harness::ReadFile(kNtp);
        // Both searches include the line break, so a line cut short by the kill does not count as
        // a restriction.
        const bool restricted = conf.find("restrict default noquery notrust nomodify\n") != std::string::npos &&
                                conf.find("restrict -6 default noquery notrust nomodify\n") != std::string::npos;
        open += !restricted;
        EXPECT_TRUE(restricted) << "killed at write " << n << ":\n" << conf;
    }
    // Guards against an empty pass: had the loop stopped at n = 1, no expectation above would have
    // run.
    EXPECT_GT(points, 2);
    std::printf("ntp change: %ld kill points, %ld left ntp.conf unrestricted\n", points, open);
}

// A change of server killed at each of its file writes, then a change to a
// third server: ntp.conf and the keys end as after the two changes alone,
// with no restriction line left for the killed change's server.
TEST(Ntp, KilledChangeThenAnotherEndsAsTheOther)
{
    harness::InstallRcScript(kNtpd);
    // The killed change differs from the next one in server and also in backup, so a leftover of
    // either shows up when the whole files are compared.
    const KESTNTP before = Ntp(1, "10.0.0.1", 0), killed = Ntp(1, "10.0.0.2", 0, "b.example"),
                  next = Ntp(1, "10.0.0.3", 0);
    // ASSERT_EQ inside a lambda returns from the lambda only. A failed setup is recorded, but the
    // test goes on.
    auto fixture = [&] {
        harness::WriteFile(kInfo, "");
        harness::WriteFile(kNtp, "driftfile /var/lib/ntp/drift\nserver 127.127.1.0\n" + kAdmin);
        ASSERT_EQ(KESTNtpSetEx(&before), 1);
    };
    // The reference result: the same starting files and first change, then the third server with
    // no kill in between. Both files are kept byte for byte.
    fixture();
    ASSERT_EQ(KESTNtpSetEx(&next), 1);
    const std::string wantConf = harness::ReadFile(kNtp), wantInfo = harness::ReadFile(kInfo);
    long points = 0, wrong = 0;
    for (long n = 1;; ++n) {
        fixture();
        bool finished = false;
        const long reached = harness::RunKilledAt([&] { return KESTNtpSetEx(&killed) == 1 ? 0 : 1; }, n, &finished);
        if (reached < 0) GTEST_SKIP() << "no tracing here";
        if (reached < n) break;
        ++points;
        // Runs in the test process on whatever the killed child left behind, so it must also cope
        // with anything that child did not get to release.
        EXPECT_EQ(KESTNtpSetEx(&next), 1);
        const std::string conf = harness::ReadFile(kNtp), info = harness::ReadFile(kInfo);
        wrong += conf != wantConf || info != wantInfo;
        EXPECT_EQ(wantConf, conf) << "killed at write " << n;
        EXPECT_EQ(wantInfo, info) << "killed at write " << n;
    }
    EXPECT_GT(points, 2);
    std::printf("ntp change then another: %ld kill points, %ld wrong\n", points, wrong);
}

TEST(Ntp, GetWithoutKeys)
{
    harness::WriteFile(kInfo, "ntpdate_server=\"" + std::string(70, 'a') + "\"\n");
    // The struct starts with both flags set and a server name, so the zeros and the empty string
    // below can only come from KESTNtpGet writing them.
    KESTNTP got = Ntp(1, "x", 1);
    ASSERT_EQ(KESTNtpGet(&got), 1);
    EXPECT_EQ(got.fClient, 0);
    EXPECT_EQ(got.fServer, 0);
    EXPECT_STREQ(got.szServer, "");  // too long for its field
    EXPECT_EQ(KESTNtpGet(nullptr), -1);
}

TEST(Ntp, HostileServersWriteNothing)
{
    harness::InstallRcScript(kNtpd);
    const std::string info = "run_ntp_client=\"no\"\n";
    const std::string conf = "server 127.127.1.0\n" + kAdmin;
    harness::WriteFile(kInfo, info);
    harness::WriteFile(kNtp, conf);
    // Covers line breaks, spaces, quotes, hyphens at either end of a label, an empty label and a
    // bad backup. An empty server is refused here because the client is on; with the client off,
    // SettingsSequence has it accepted. The quote is refused even with the client off.
    std::vector<KESTNTP> bad = {
        Ntp(1, "pool.ntp.org\nrestrict default", 0), Ntp(1, "a b", 0),      Ntp(1, "-bad.example", 0),
        Ntp(1, "bad-.example", 0),                  Ntp(1, "a..b", 0),       Ntp(1, "", 0),
        Ntp(0, "x\"y", 0),                          Ntp(1, "pool.ntp.org", 0, "b\nrestrict x"),
    };
    KESTNTP unterminated = Ntp(1, "", 0);
    // Fills the whole field and leaves no terminating zero, so the check has to stop at the
    // field's size.
    std::memset(unterminated.szServer, 'a', sizeof unterminated.szServer);
    bad.push_back(unterminated);
    for (const KESTNTP &n : bad) {
        // Clears the error code, or the value left by the previous entry would satisfy the check.
        ResetErr();
        EXPECT_EQ(KESTNtpSetEx(&n), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    EXPECT_EQ(harness::ReadFile(kInfo), info);
    EXPECT_EQ(harness::ReadFile(kNtp), conf);
    EXPECT_TRUE(harness::RcCalls().empty());
}

TEST(Ntp, LockHeldByAChild)
{
    harness::InstallRcScript(kNtpd);
    harness::WriteFile(kNtp, "server 127.127.1.0\n");
    // The pipe orders the two processes: the child writes only after its lock attempt, so the
    // parent's read blocks until the lock is known to be held, with no need for a sleep.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        char c = KLIBCFileLock(2054, 5) == 0 ? 'y' : 'n';
        if (write(fds[1], &c, 1) != 1) _exit(1);
        // Keeps the child alive, and the lock with it, until the SIGKILL at the end.
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    KESTNTP n = Ntp(1, "10.0.0.1", 0);
    // A busy lock has its own return value, -4, apart from the -1 for bad parameters, and nothing
    // may be written or restarted.
    EXPECT_EQ(KESTNtpSetEx(&n), -4);
    EXPECT_EQ(harness::ReadFile(kNtp), "server 127.127.1.0\n");
    EXPECT_TRUE(harness::RcCalls().empty());
    // Killed and then reaped, so that neither the lock holder nor a zombie outlasts this test.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(Ntp, TimeUpdateConf)
{
    // Traced: "restrict b" is replaced in place by "restrict c", the fudge line has no match and
    // is appended, a null line deletes "server a", and deleting a key that is not there still
    // returns 0.
    harness::WriteFile(kNtp, "server a\nrestrict b\n");
    ASSERT_EQ(KESTTimeUpdateConf("restrict", "restrict c"), 0);
    ASSERT_EQ(KESTTimeUpdateConf("fudge", "fudge 127.127.1.0 stratum 10"), 0);
    ASSERT_EQ(KESTTimeUpdateConf("server", nullptr), 0);
    ASSERT_EQ(KESTTimeUpdateConf("nothing", nullptr), 0);
    EXPECT_EQ(harness::ReadFile(kNtp), "restrict c\nfudge 127.127.1.0 stratum 10\n");
    EXPECT_EQ(KESTTimeUpdateConf(nullptr, "x"), -1);
    // A replacement with a line break inside would put two lines in the file, so it is refused.
    EXPECT_EQ(KESTTimeUpdateConf("server", "server a\nserver b"), -1);
    std::remove(kNtp.c_str());
    EXPECT_EQ(KESTTimeUpdateConf("server", "server a"), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to get line in ntp.conf"));
}

namespace {

const std::string kZoneDir = "/usr/share/zoneinfo/Timezone/";

// Zone files copied from the host's zoneinfo, and their tzlist.
void ZoneFixture()
{
    // A TZ variable in the environment takes precedence over /etc/localtime in the C library and
    // would hide the installed zone.
    unsetenv("TZ");
    for (const char *z : {"America/New_York", "Asia/Taipei"})
        harness::WriteFile(kZoneDir + z, harness::ReadFile(std::string("/usr/share/zoneinfo/") + z));
    // Etc/Missing is listed here but gets no zone file.
    harness::WriteFile(kZoneDir + "tzlist", "America/New_York=EST5EDT\nAsia/Taipei=CST-8\nEtc/Missing=X\n");
    harness::WriteFile(kInfo, "hostname=\"nas\"\n");
    // Removed so that whatever a test finds there was put there by KESTZoneSet, and so that a test
    // can create its own link.
    std::remove("/etc/localtime");
    std::remove("/etc/TZ");
    mkdir("/etc/sysconfig", 0755);
}

// The UTC field carries the daylight saving flag: the tests expect true for New York and false for
// Taipei, and KESTZoneIsDayLightSaving reads it back from this file.
std::string Clock(const std::string &zone, bool utc)
{
    return "ZONE=Timezone/" + zone + "\nUTC=" + (utc ? "true" : "false") + "\nARC=false\n";
}

}  // namespace

TEST(Zone, InstallNewYorkThenTaipei)
{
    ZoneFixture();
    // An empty source file would let the localtime comparison below succeed without proving
    // anything.
    ASSERT_FALSE(harness::ReadFile(kZoneDir + "America/New_York").empty());
    ASSERT_EQ(KESTZoneSet("America/New_York"), 1);
    EXPECT_EQ(harness::ReadFile("/etc/localtime"), harness::ReadFile(kZoneDir + "America/New_York"));
    EXPECT_EQ(harness::ReadFile("/etc/TZ"), "EST5EDT\n");
    EXPECT_EQ(harness::ReadFile("/etc/sysconfig/clock"), Clock("America/New_York", true));
    EXPECT_EQ(Key("timezone"), "America/New_York");
    // Minutes west of UTC in standard time: New York is 5 hours behind, 5 * 60 = 300, and Taipei 8
    // hours ahead, -8 * 60 = -480.
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/timezone"), "300");
    int dst = -1;
    ASSERT_EQ(KESTZoneIsDayLightSaving(&dst), 0);
    EXPECT_EQ(dst, 1);

    ASSERT_EQ(KESTZoneSet("Asia/Taipei"), 1);
    EXPECT_EQ(harness::ReadFile("/etc/localtime"), harness::ReadFile(kZoneDir + "Asia/Taipei"));
    EXPECT_EQ(harness::ReadFile("/etc/TZ"), "CST-8\n");
    EXPECT_EQ(harness::ReadFile("/etc/sysconfig/clock"), Clock("Asia/Taipei", false));
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/timezone"), "-480");
    ASSERT_EQ(KESTZoneIsDayLightSaving(&dst), 0);
    EXPECT_EQ(dst, 0);
    struct stat st{};
    // lstat looks at the entry itself, so a link in place of a copied file would show the link's
    // own mode and not 0644.
    ASSERT_EQ(lstat("/etc/localtime", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_TRUE(InfoLockFree());
}

TEST(Zone, HostileNamesWriteNothing)
{
    ZoneFixture();
    // Exists under the zone folder but does not hold zone data, so the name alone cannot decide
    // whether it is accepted.
    harness::WriteFile(kZoneDir + "Etc/Text", "TZ not a zone\n");
    harness::WriteFile("/tmp/x\"; touch /tmp/owned; \"", "");
    // Besides paths that climb out or are not in plain form, the list has names that do exist:
    // Asia is a folder, and tzlist and Etc/Text are ordinary files that are not zones.
    const char *names[] = {
        "../../../etc/shadow", "Asia/../../../../etc/passwd", "/usr/share/zoneinfo/Asia/Taipei", "Asia//Taipei",
        "Asia/./Taipei", "Asia/Taipei/", "", "Asia/Taipei\n", "Asia/Taipei\"; touch /tmp/owned; \"", "Asia",
        "America/Nowhere", "tzlist", "Etc/Text",
    };
    for (const char *name : names) {
        ResetErr();
        EXPECT_EQ(KESTZoneSet(name), -1) << name;
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS) << name;
        EXPECT_TRUE(InfoLockFree()) << name;
    }
    std::string longName(227, 'a');
    // A file exists under the first 200 characters of the long name, so a name cut to that length
    // would find something.
    harness::WriteFile(kZoneDir + longName.substr(0, 200), "");
    EXPECT_EQ(KESTZoneSet(longName.c_str()), -1);
    EXPECT_EQ(KESTZoneSet(nullptr), -1);
    EXPECT_TRUE(harness::SyslogContains("szZone input null"));
    EXPECT_TRUE(harness::SyslogContains("stat [/usr/share/zoneinfo/Timezone/../../../etc/shadow] failed"));
    EXPECT_FALSE(harness::Exists("/etc/localtime"));
    EXPECT_FALSE(harness::Exists("/etc/TZ"));
    EXPECT_FALSE(harness::Exists("/etc/sysconfig/clock"));
    // This file would appear if a name with the quoted touch command ever reached a shell.
    EXPECT_FALSE(harness::Exists("/tmp/owned"));
    EXPECT_EQ(Key("timezone"), "<none>");
}

// A change killed at each of its file writes: the zone is stored before
// localtime changes (never a new localtime under the old stored zone), and
// the boot-time step (the stored zone installed again) leaves the files
// naming one zone, the stored one.
TEST(Zone, KilledChangeIsCompletedByTheBootStep)
{
    ZoneFixture();
    const std::string ny = harness::ReadFile(kZoneDir + "America/New_York");
    const std::string taipei = harness::ReadFile(kZoneDir + "Asia/Taipei");
    long points = 0, apart = 0;
    for (long n = 1;; ++n) {
        // A complete New York install is the starting point of each pass, and it also replaces
        // what the previous pass left.
        ASSERT_EQ(KESTZoneSet("America/New_York"), 1);
        bool finished = false;
        const long reached = harness::RunKilledAt([] { return KESTZoneSet("Asia/Taipei") == 1 ? 0 : 1; }, n, &finished);
        if (reached < 0) GTEST_SKIP() << "no tracing here";
        if (reached < n) break;
        ++points;
        const std::string stored = Key("timezone"), local = harness::ReadFile("/etc/localtime");
        SCOPED_TRACE("killed at write " + std::to_string(n));
        // Counts the passes where exactly one of the two is Taipei. Killed after the key is stored
        // but before localtime is replaced, this is true != false and adds 1; that state is
        // allowed, and only the reverse fails below.
        apart += (stored == "Asia/Taipei") != (local == taipei);
        EXPECT_TRUE(local != taipei || stored == "Asia/Taipei");
        // The boot-time step.
        char zone[64] = {};
        int need = 0;
        // The stored key decides which zone is completed, so the expectations below follow zone
        // and accept either outcome of the kill.
        ASSERT_EQ(KESTZoneGet(zone, sizeof zone, &need), 0);
        ASSERT_EQ(KESTZoneSet(zone), 1);
        EXPECT_EQ(harness::ReadFile("/etc/localtime"), std::string(zone) == "Asia/Taipei" ? taipei : ny);
        EXPECT_EQ(harness::ReadFile("/etc/sysconfig/clock"), Clock(zone, std::string(zone) != "Asia/Taipei"));
        EXPECT_TRUE(InfoLockFree());
    }
    EXPECT_GT(points, 3);
    std::printf("zone change: %ld kill points, %ld left the files apart until the boot step\n", points, apart);
}

TEST(Zone, LinkReplacedNotWrittenThrough)
{
    ZoneFixture();
    // The target has known content, so writing through the link would show as a change here.
    harness::WriteFile("/tmp/target", "old zone");
    ASSERT_EQ(symlink("/tmp/target", "/etc/localtime"), 0);
    ASSERT_EQ(KESTZoneSet("Asia/Taipei"), 1);
    struct stat st{};
    ASSERT_EQ(lstat("/etc/localtime", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(harness::ReadFile("/tmp/target"), "old zone");
    EXPECT_EQ(harness::ReadFile("/etc/localtime"), harness::ReadFile(kZoneDir + "Asia/Taipei"));
}

TEST(Zone, MissingFromTzlistAndBrokenClockFolder)
{
    ZoneFixture();
    // A valid zone file with no tzlist line: the change still succeeds, but with no short name to
    // write, /etc/TZ keeps its old content and the miss is logged.
    harness::WriteFile(kZoneDir + "Etc/Other", harness::ReadFile(kZoneDir + "Asia/Taipei"));
    harness::WriteFile("/etc/TZ", "OLD\n");
    ASSERT_EQ(KESTZoneSet("Etc/Other"), 1);
    EXPECT_EQ(harness::ReadFile("/etc/TZ"), "OLD\n");
    EXPECT_TRUE(harness::SyslogContains("Failed to get the short zone [Etc/Other]"));
    EXPECT_EQ(harness::ReadFile("/etc/sysconfig/clock"), Clock("Etc/Other", false));

    std::remove("/etc/sysconfig/clock");
    rmdir("/etc/sysconfig");
    std::system("rm -rf /etc/sysconfig");
    // With an ordinary file where the folder should be, the temporary clock file cannot be opened,
    // even by root. The failed change must still release the lock.
    harness::WriteFile("/etc/sysconfig", "a file");
    ResetErr();
    EXPECT_EQ(KESTZoneSet("Asia/Taipei"), -1);
    EXPECT_TRUE(harness::SyslogContains("fopen SZF_CLOCK_TMP failed"));
    EXPECT_TRUE(InfoLockFree());
}

TEST(Zone, GetSizesAndDaylightFlag)
{
    harness::WriteFile(kInfo, "timezone=\"Asia/Taipei\"\n");
    int need = 0;
    // A null buffer with size 0 asks for the size only: "Asia/Taipei" has 11 characters, plus the
    // terminating zero makes 12. That is why 11 is too small below and 12 is enough.
    ASSERT_EQ(KESTZoneGet(nullptr, 0, &need), 0);
    EXPECT_EQ(need, 12);
    char buf[12];
    ResetErr();
    EXPECT_EQ(KESTZoneGet(buf, 11, &need), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    ASSERT_EQ(KESTZoneGet(buf, 12, &need), 0);
    EXPECT_STREQ(buf, "Asia/Taipei");
    ResetErr();
    EXPECT_EQ(KESTZoneGet(buf, 12, nullptr), -1);
    // A null buffer is accepted only together with size 0.
    EXPECT_EQ(KESTZoneGet(nullptr, 5, &need), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    harness::WriteFile(kInfo, "other=1\n");
    EXPECT_EQ(KESTZoneGet(buf, 12, &need), -1);

    // Letter case and quotes around true make no difference, and any other value, such as yes,
    // counts as false with success. Only a missing UTC line is an error, and then dst keeps the -1
    // it started with.
    struct Row {
        const char *clock;
        int rc, dst;
    } rows[] = {{"UTC=TRUE\n", 0, 1}, {"UTC=\"true\"\n", 0, 1}, {"UTC=false\n", 0, 0}, {"UTC=yes\n", 0, 0}, {"ZONE=x\n", -1, -1}};
    for (const Row &r : rows) {
        harness::WriteFile("/etc/sysconfig/clock", r.clock);
        int dst = -1;
        EXPECT_EQ(KESTZoneIsDayLightSaving(&dst), r.rc) << r.clock;
        EXPECT_EQ(dst, r.dst) << r.clock;
    }
    EXPECT_EQ(KESTZoneIsDayLightSaving(nullptr), -1);
    EXPECT_TRUE(harness::SyslogContains("KESTZoneIsDayLightSaving: parameter error"));
    EXPECT_TRUE(harness::SyslogContains("KESTZoneIsDayLightSaving: fail to get UTC"));
}

TEST(Zone, DateAtAFixedClock)
{
    ZoneFixture();
    harness::WriteFile(KPLAT_DIR "/clock", "1706745599");  // 2024-01-31 23:59:59 UTC
    // One instant on both sides of a month's end: 8 hours ahead gives 07:59:59 on 1 February, 5
    // hours behind gives 18:59:59 on 31 January. Months count from 1 and years are complete,
    // unlike in struct tm.
    struct Row {
        const char *zone;
        KESTTIMEDATE want;
    } rows[] = {{"Asia/Taipei", {2024, 2, 1, 7, 59, 59}}, {"America/New_York", {2024, 1, 31, 18, 59, 59}}};
    for (const Row &r : rows) {
        ASSERT_EQ(KESTZoneSet(r.zone), 1);
        KESTTIMEDATE t{};
        ASSERT_EQ(KESTTimeDateGet(&t), 0);
        // Comparing the six fields as vectors makes a failure print the whole date at once.
        EXPECT_EQ(std::vector<int>({t.iYear, t.iMonth, t.iDay, t.iHour, t.iMinute, t.iSecond}),
                  std::vector<int>({r.want.iYear, r.want.iMonth, r.want.iDay, r.want.iHour, r.want.iMinute,
                                    r.want.iSecond}))
            << r.zone;
    }
    EXPECT_EQ(KESTTimeDateGet(nullptr), -1);
}
