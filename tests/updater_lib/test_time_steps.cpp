// The time steps: each runs twice on a small fixture. The NTP keys move only
// once the new key is written, a user's later "yes" survives a rerun, ntp.conf
// keeps one preferred server line chosen by the lines' first words, and the
// configured zone is installed again at every run.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "../network/net_fixture.h"
#include "harness.h"
#include "kest/conf.h"
#include "kest/plat_time.h"
#include "kest/updt_time.h"
#include "net_time_unit.h"
#include "step_twice.h"

using ntunit::Info;
using steptwice::StepLogged;
using steptwice::Change;

namespace {

const char kNtpConf[] = "/etc/ntp.conf";
const char kCrontab[] = "/etc/crontab";
// The seeded 03:00 job. UpdateNtpToNtpd must take exactly this line out of the crontab.
const char kNtpdateLine[] = "0\t3\t*\t*\t*\troot\t/usr/sbin/ntpdate -b pool.ntp.org\n";
// An unrelated job that stands in front of the ntpdate line; it must come through byte for byte,
// so a step that empties or rewrites the whole crontab is caught.
const char kOtherCron[] = "30\t2\t*\t*\t*\troot\t/usr/kest/bin/backup\n";

}  // namespace

// A server line that already carries the word "prefer" wins over an earlier one without it;
// otherwise the first server line is taken and " prefer" is appended. In the longest row the
// chosen line also moves to the end, and the driftfile and logfile lines go along with both fudge
// lines. "server b preferred" shows that only the whole word counts: it still gains " prefer".
TEST(TimeSteps, NtpConfKeepsOnePreferredServer)
{
    struct Row {
        const char *why;
        const char *in;   // nullptr: no file
        const char *out;  // nullptr: no file
        Change change;
    } rows[] = {
        {"server a, server b prefer", "server a\nserver b prefer\n", "server b prefer\n", Change::kChanges},
        {"server a, server b", "server a\nserver b\n", "server a prefer\n", Change::kChanges},
        {"no server line: the local clock", "restrict 127.0.0.1\n", "restrict 127.0.0.1\nserver 127.127.1.0 prefer\n",
         Change::kChanges},
        {"a commented prefer is no server; every fudge goes",
         "# server x prefer\ndriftfile /var/lib/ntp/drift\nserver 10.0.0.1\nfudge 127.127.1.0 stratum 10\n"
         "logfile /var/log/ntp\nfudge 127.127.1.1 stratum 12\nrestrict 10.0.0.1\n",
         "# server x prefer\nrestrict 10.0.0.1\nserver 10.0.0.1 prefer\n", Change::kChanges},
        {"words, not text: 'preferred' and 'servers' lines", "servers a prefer\nserver b preferred\n",
         "servers a prefer\nserver b preferred prefer\n", Change::kChanges},
        {"already in shape", "restrict 127.0.0.1\nserver b prefer\n", "restrict 127.0.0.1\nserver b prefer\n",
         Change::kNoChange},
        {"no ntp.conf", nullptr, nullptr, Change::kNoChange},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        steptwice::StepTwice(
            [&] {
                // The mode is given explicitly because the check after the runs expects 0640 to
                // survive the step's rewrite. A replacement file created with the common 0644
                // would fail there.
                if (r.in != nullptr)
                    harness::WriteFile(kNtpConf, r.in, 0640);
                else
                    unlink(kNtpConf);
            },
            UpdateNtpConf, {0, 0}, steptwice::Twice().Expect(r.change));
        if (r.out != nullptr) {
            EXPECT_EQ(harness::ReadFile(kNtpConf), r.out);
            struct stat st {};
            ASSERT_EQ(stat(kNtpConf, &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        } else {
            // With no ntp.conf to edit, the step must succeed and must not create one.
            EXPECT_FALSE(harness::Exists(kNtpConf));
        }
    }
}

// Both key steps share one table. A rename carries the old value over and drops the old key, while
// run_ntp_server is added as "no" only when it is absent. In the second row there is no key to
// move, yet the step still counts as a change because the crontab line goes.
TEST(TimeSteps, NtpKeysMove)
{
    struct Row {
        const char *why;
        int (*step)(void);
        std::string info;
        std::vector<std::pair<const char *, const char *>> want;  // key, value ("<none>": absent)
        Change change;
        std::vector<std::string> logs;
    } rows[] = {
        {"run_ntpdate becomes run_ntpd", UpdateNtpToNtpd, "run_ntpdate=\"yes\"\n",
         {{"run_ntpd", "yes"}, {"run_ntpdate", "<none>"}}, Change::kChanges, {"updater: UpdateNtpToNtpd, err=0"}},
        {"without run_ntpdate the schedule still goes", UpdateNtpToNtpd, "run_ntpd=\"no\"\n", {{"run_ntpd", "no"}},
         Change::kChanges, {"updater: UpdateNtpToNtpd, err=0"}},
        {"run_ntpd becomes run_ntp_client, no server", UpdateNtpClientServerKeys, "run_ntpd=\"yes\"\n",
         {{"run_ntp_client", "yes"}, {"run_ntp_server", "no"}, {"run_ntpd", "<none>"}}, Change::kChanges, {}},
        {"no run_ntpd: only the server key", UpdateNtpClientServerKeys, "run_ntp_client=\"yes\"\n",
         {{"run_ntp_client", "yes"}, {"run_ntp_server", "no"}}, Change::kChanges, {}},
        {"the server key present stays", UpdateNtpClientServerKeys,
         "run_ntp_client=\"yes\"\nrun_ntp_server=\"yes\"\n", {{"run_ntp_server", "yes"}}, Change::kNoChange, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        // Rows expect the same log text, so the search starts after what was logged before this
        // row; otherwise an earlier row's line could satisfy a later one.
        size_t from = harness::SyslogLines().size();
        steptwice::StepTwice(
            [&] {
                harness::WriteFile(ntunit::kInfo, r.info);
                harness::WriteFile(kCrontab, std::string(kOtherCron) + kNtpdateLine);
            },
            r.step, {0, 0}, steptwice::Twice().Expect(r.change));
        for (const auto &[key, value] : r.want)
            EXPECT_EQ(Info(key), value) << key;
        // The crontab is seeded for each row, but only UpdateNtpToNtpd is expected to clean it.
        if (r.step == UpdateNtpToNtpd) {
            EXPECT_EQ(harness::ReadFile(kCrontab), kOtherCron);
        }
        for (const auto &text : r.logs)
            EXPECT_TRUE(StepLogged(text, from)) << text;
    }
}

// With the settings lock held elsewhere no write can land: the old key stays
// and the step fails; the next run moves it.
TEST(TimeSteps, FailedWritesKeepTheOldKey)
{
    // No ntpdate line is seeded, so the failure below comes from the settings and not from a
    // schedule edit.
    harness::WriteFile(kCrontab, kOtherCron);
    harness::WriteFile(ntunit::kInfo, "run_ntpdate=\"yes\"\n");
    {
        netfix::LockHolder lock(2054);
        // Without the lock the writes would succeed, and the checks below would say nothing about
        // failed ones.
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(UpdateNtpToNtpd(), -1);
        EXPECT_EQ(Info("run_ntpdate"), "yes");
        EXPECT_EQ(Info("run_ntpd"), "<none>");
        // The fixture replaces the settings file directly, even while the lock is held, to set up
        // the second step's input. This also discards run_ntpdate, so only the second step can be
        // retried later.
        harness::WriteFile(ntunit::kInfo, "run_ntpd=\"yes\"\n");
        EXPECT_EQ(UpdateNtpClientServerKeys(), -1);
        EXPECT_EQ(Info("run_ntpd"), "yes");
        EXPECT_EQ(Info("run_ntp_client"), "<none>");
    }
    EXPECT_TRUE(StepLogged("updater: UpdateNtpToNtpd, err=-1"));
    // The lock was released at the end of the block. The settings are still those the failed run
    // left, so this is a true retry: run_ntpd="yes" becomes run_ntp_client="yes".
    EXPECT_EQ(UpdateNtpClientServerKeys(), 0);
    EXPECT_EQ(Info("run_ntp_client"), "yes");
    EXPECT_EQ(Info("run_ntpd"), "<none>");
}

// The user turns the time server on after the first run; the rerun keeps it.
TEST(TimeSteps, NtpServerKeepsTheUsersChoice)
{
    // The first run adds run_ntp_server="no"; the callback then sets it to "yes" before the second
    // run, which must find the key present and leave it alone.
    steptwice::StepTwice([] { harness::WriteFile(ntunit::kInfo, "run_ntpd=\"yes\"\n"); },
                         UpdateNtpClientServerKeys, {0, 0},
                         steptwice::Twice().Between([] { KLIBCINFOSetKeyValue("run_ntp_server", "yes"); }));
    EXPECT_EQ(Info("run_ntp_server"), "yes");
}

TEST(TimeSteps, NtpServerReplacesTheFormerDefault)
{
    struct Row {
        const char *why;
        const char *info;
        const char *server;  // after the runs
        // Counted over both runs together: 1 means that the first run restarted the service and
        // the second, finding the pool already set, did not.
        size_t restarts;
        const char *log;
    } rows[] = {
        {"former default becomes the pool", "run_ntp_client=\"yes\"\nntpdate_server=\"time.kest.com\"\n",
         "pool.ntp.org", 1, "UpdateNTPServer, err: 0"},
        {"the user's own server stays", "run_ntp_client=\"yes\"\nntpdate_server=\"10.0.0.1\"\n", "10.0.0.1", 0,
         "UpdateNTPServer, err: 0"},
        {"client off", "run_ntp_client=\"no\"\nntpdate_server=\"time.kest.com\"\n", "time.kest.com", 0,
         "NTP doesn't run"},
        // Older builds keep the client switch under the keys later rows rename:
        // a walk that runs this row first must still see the client on.
        {"client under run_ntpd", "run_ntpd=\"yes\"\nntpdate_server=\"time.kest.com\"\n", "pool.ntp.org", 1,
         "UpdateNTPServer, err: 0"},
        {"client under run_ntpdate", "run_ntpdate=\"yes\"\nntpdate_server=\"time.kest.com\"\n", "pool.ntp.org", 1,
         "UpdateNTPServer, err: 0"},
        {"client off under run_ntpdate", "run_ntpdate=\"no\"\nntpdate_server=\"time.kest.com\"\n",
         "time.kest.com", 0, "NTP doesn't run"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        size_t from = harness::SyslogLines().size();
        // The recorded calls pile up across rows, so each row compares against its own starting
        // count.
        size_t calls = harness::RcCalls().size();
        steptwice::StepTwice(
            [&] {
                harness::InstallRcScript("S23ntpd.sh");
                harness::WriteFile(ntunit::kInfo, r.info);
                harness::WriteFile(kNtpConf, "server 127.127.1.0\n");
            },
            UpdateNTPServer, {0, 0}, steptwice::Twice().Expect(r.restarts ? Change::kChanges : Change::kNoChange));
        EXPECT_EQ(Info("ntpdate_server"), r.server);
        EXPECT_EQ(harness::RcCalls().size() - calls, r.restarts);
        EXPECT_TRUE(StepLogged(r.log, from));
    }
}

namespace {

// Ends in a slash because zone names and "tzlist" are appended to it directly.
const std::string kZoneDir = "/usr/share/zoneinfo/Timezone/";

// Fills the platform's zone folder from the system's own zone files, so the machine running the
// test needs both of them. Each tzlist entry pairs a zone name with the TZ string that is expected
// in /etc/TZ.
void Zones()
{
    // A TZ variable in the environment takes precedence over /etc/localtime in the C library, so
    // an inherited value could hide the installed zone.
    unsetenv("TZ");
    for (const char *z : {"America/New_York", "Asia/Taipei"})
        harness::WriteFile(kZoneDir + z, harness::ReadFile(std::string("/usr/share/zoneinfo/") + z));
    harness::WriteFile(kZoneDir + "tzlist", "America/New_York=EST5EDT\nAsia/Taipei=CST-8\n");
    // The result is ignored because the folder may already exist.
    mkdir("/etc/sysconfig", 0755);
}

}  // namespace

// The zone in the settings is installed again: the zone file, the TZ line and
// the platform's offset, whatever a lost update left there.
TEST(TimeSteps, ZoneInstalledAgain)
{
    steptwice::StepTwice(
        [] {
            Zones();
            harness::WriteFile(ntunit::kInfo, "timezone=\"America/New_York\"\n");
            // Localtime and TZ start out as Taipei while the settings say New York, so the checks
            // pass only if the step really overwrites both.
            harness::WriteFile("/etc/localtime", harness::ReadFile(kZoneDir + "Asia/Taipei"));
            harness::WriteFile("/etc/TZ", "CST-8\n");
        },
        UpdateZoneInfo, {0, 0});
    EXPECT_EQ(harness::ReadFile("/etc/localtime"), harness::ReadFile(kZoneDir + "America/New_York"));
    EXPECT_EQ(harness::ReadFile("/etc/TZ"), "EST5EDT\n");
    // Minutes west of UTC: EST5 gives 5 * 60 = 300. The seeded CST-8 would give -480.
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/timezone"), "300");
    int warnings = 0;
    for (const auto &rec : harness::SyslogRecords())
        if (rec.text == "update zoneinfo: America/New_York") {
            // The mask strips the facility bits, leaving the severity to compare.
            EXPECT_EQ(rec.priority & LOG_PRIMASK, LOG_WARNING);
            ++warnings;
        }
    // One warning for each of the two runs: the second installs the zone again although nothing
    // differs any more.
    EXPECT_EQ(warnings, 2);

    // A zone whose file is missing, and no zone at all, fail.
    harness::WriteFile(ntunit::kInfo, "timezone=\"Etc/Missing\"\n");
    EXPECT_EQ(UpdateZoneInfo(), -1);
    EXPECT_TRUE(StepLogged("set timezone failed"));
    // Settings without a timezone key fail with a message different from that of a zone whose file
    // is missing.
    harness::WriteFile(ntunit::kInfo, "hostname=\"nas\"\n");
    EXPECT_EQ(UpdateZoneInfo(), -1);
    EXPECT_TRUE(StepLogged("get timezone failed"));
}

// The step returns 1 when it corrects the spelling and 0 when there is nothing to do, so the
// misspelt row expects 1, then 0. The match is on the whole value: "Ekaterinberg2" stays as it is.
// A missing timezone key is not created.
TEST(TimeSteps, EkaterinburgSpelling)
{
    struct Row {
        const char *info;
        int first, second;
        const char *zone;
    } rows[] = {
        {"timezone=\"Ekaterinberg\"\n", 1, 0, "Ekaterinburg"},
        {"timezone=\"Ekaterinburg\"\n", 0, 0, "Ekaterinburg"},
        {"timezone=\"Ekaterinberg2\"\n", 0, 0, "Ekaterinberg2"},
        {"hostname=\"nas\"\n", 0, 0, "<none>"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.info);
        steptwice::StepTwice([&] { harness::WriteFile(ntunit::kInfo, r.info); }, UpdateTimezoneEkaterinburg,
                             {r.first, r.second},
                             steptwice::Twice().Expect(r.first == 1 ? Change::kChanges : Change::kNoChange));
        EXPECT_EQ(Info("timezone"), r.zone);
    }
}
