// Crontab schedules: the job line both ways, lookups by command field, the
// keyed line update, and the reread signal to crond.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/schedule.h"
#include "net_fixture.h"

using namespace netfix;

namespace {

const std::string kCron = "/etc/crontab";
const std::string kHead = "SHELL=/bin/sh\n# m h dom mon dow user command\n";

KESTSCHEDULE Sched(uint32_t mask, int start, int interval, int last, int minute, const std::string &cmd)
{
    KESTSCHEDULE s{};
    s.dwWdayMask = mask;
    s.iStartHour = start;
    s.iInterval = interval;
    s.iLastHour = last;
    s.iMinute = minute;
    std::snprintf(s.szCmd, sizeof s.szCmd, "%s", cmd.c_str());
    return s;
}

unsigned Mode(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(Schedule, RecordToLineAndBack)
{
    struct Row {
        KESTSCHEDULE s;
        const char *line;
        int runs;
    } rows[] = {
        {Sched(127, 3, 0, 3, 15, "/usr/bin/a"), "15\t3\t*\t*\t*\troot\t/usr/bin/a", 1},        // every day: "*"
        {Sched(0x41, 2, 0, 2, 0, "/usr/bin/b -x"), "0\t2\t*\t*\t0,6\troot\t/usr/bin/b -x", 1},  // Sunday and Saturday
        {Sched(0x3e, 3, 6, 21, 30, "/usr/bin/c"), "30\t3-21/6\t*\t*\t1,2,3,4,5\troot\t/usr/bin/c", 4},
        {Sched(2, 5, 2, 5, 59, "/usr/bin/d"), "59\t5\t*\t*\t1\troot\t/usr/bin/d", 1},  // start = last: one run
        // cron makes a bare '%' a line break: it is written "\%" and read back.
        {Sched(127, 4, 0, 4, 0, "/usr/bin/e%d"), "0\t4\t*\t*\t*\troot\t/usr/bin/e\\%d", 1},
    };
    harness::WriteFile(kCron, kHead, 0600);
    std::string expect = kHead;
    for (const Row &r : rows) {
        ASSERT_EQ(KESTScheduleSet(&r.s, 0), 0) << r.line;
        expect += std::string(r.line) + "\n";
    }
    EXPECT_EQ(harness::ReadFile(kCron), expect);
    EXPECT_EQ(Mode(kCron), 0644u);
    for (const Row &r : rows) {
        KESTSCHEDULE got{};
        ASSERT_EQ(KESTScheduleGet(r.s.szCmd, &got), 1) << r.line;
        EXPECT_EQ(got.dwWdayMask, r.s.dwWdayMask) << r.line;
        EXPECT_EQ(got.iStartHour, r.s.iStartHour);
        EXPECT_EQ(got.iMinute, r.s.iMinute);
        EXPECT_EQ(got.iRunsPerDay, r.runs) << r.line;
        // The record gets the first word of the command.
        EXPECT_STREQ(got.szCmd, std::string(r.s.szCmd).substr(0, std::string(r.s.szCmd).find(' ')).c_str());
    }
}

TEST(Schedule, LineToRecordTable)
{
    struct Row {
        const char *line;
        int rc;
        uint32_t mask;
        int start, last, interval, runs;
        const char *log;  // a log line expected, or ""
    } rows[] = {
        // A day listed twice is one day.
        {"0\t4\t*\t*\t1,1\troot\t/bin/job", 1, 2, 4, 4, 0, 1, ""},
        // 7 (Sunday again) is ignored without a word; 9 is logged.
        {"0\t4\t*\t*\t7\troot\t/bin/job", 1, 0, 4, 4, 0, 1, ""},
        {"0\t4\t*\t*\t9\troot\t/bin/job", 1, 0, 4, 4, 0, 1, "wday field exceeded. : 9"},
        {"0\t4\t*\t*\t-1,3\troot\t/bin/job", 1, 8, 4, 4, 0, 1, "wday field exceeded. : -1"},
        // Blanks separate fields as tabs do.
        {"10 3-21/6 * * * root /bin/job arg", 1, 127, 3, 21, 6, 4, ""},
        // A step of 0 in a range: cron refuses the line, it runs never.
        {"0\t3-21/0\t*\t*\t*\troot\t/bin/job", -1, 0, 0, 0, 0, 0, "hour field exceeded."},
        {"0\t3-5/00\t*\t*\t*\troot\t/bin/job", -1, 0, 0, 0, 0, 0, "hour field exceeded."},
        {"0\t3-3/1\t*\t*\t*\troot\t/bin/job", 1, 127, 3, 3, 1, 1, ""},
        {"0\t123\t*\t*\t*\troot\t/bin/job", -1, 0, 0, 0, 0, 0, "hour field format error. : 123"},
        {"0\t24\t*\t*\t*\troot\t/bin/job", -1, 0, 0, 0, 0, 0, "hour field exceeded."},
        {"0\t3-25/2\t*\t*\t*\troot\t/bin/job", -1, 0, 0, 0, 0, 0, "hour field exceeded."},
        // What the writer refuses, the reader refuses: a range ending before
        // it starts, a minute out of range.
        {"0\t20-5/2\t*\t*\t*\troot\t/bin/job", -1, 0, 0, 0, 0, 0, "hour field exceeded."},
        {"99\t3\t*\t*\t*\troot\t/bin/job", -1, 0, 0, 0, 0, 0, "schedule line format error. : "},
        {"-5\t3\t*\t*\t*\troot\t/bin/job", -1, 0, 0, 0, 0, 0, "schedule line format error. : "},
        {"60\t3\t*\t*\t*\troot\t/bin/job", -1, 0, 0, 0, 0, 0, "schedule line format error. : "},
        {"0\t1234567890123456789012345678901234567890\t*\t*\t*\troot\t/bin/job", -1, 0, 0, 0, 0, 0,
         "schedule line format error. : "},
        {"x\t3\t*\t*\t*\troot\t/bin/job", -1, 0, 0, 0, 0, 0, "schedule line format error. : "},
        {"0\t3\t*\t*\t*\tadmin\t/bin/job", -1, 0, 0, 0, 0, 0, "schedule line format error. : "},
    };
    for (const Row &r : rows) {
        harness::WriteFile(kCron, kHead + r.line + "\n");
        ResetErr();
        KESTSCHEDULE got{};
        ASSERT_EQ(KESTScheduleGet("/bin/job", &got), r.rc) << r.line;
        if (r.rc == 1) {
            EXPECT_EQ(got.dwWdayMask, r.mask) << r.line;
            EXPECT_EQ(got.iStartHour, r.start) << r.line;
            EXPECT_EQ(got.iLastHour, r.last) << r.line;
            EXPECT_EQ(got.iInterval, r.interval) << r.line;
            EXPECT_EQ(got.iRunsPerDay, r.runs) << r.line;
            EXPECT_STREQ(got.szCmd, "/bin/job");
        } else {
            EXPECT_EQ(KLIBCErrGet(), ERR_BAD_FORMAT) << r.line;
        }
        if (*r.log) {
            EXPECT_TRUE(harness::SyslogContains(r.log)) << r.line;
        }
    }
}

// A command is refused alike on write and on match when cron would run or
// find it as another one: a leading blank (cron skips it), a '%' after an odd
// run of backslashes (cron cannot be given it). The others round-trip.
TEST(Schedule, CommandsWrittenAreFoundAndMeanWhatWasAsked)
{
    struct Row {
        const char *cmd;
        int set;            // KESTScheduleSetNoHup's result
        const char *field;  // the command as written, when set
    } rows[] = {
        {" /bin/job", -1, nullptr},
        {"\t/bin/job", -1, nullptr},
        {"/bin/job\\%x", -1, nullptr},        // \%: no line means it
        {"/bin/job\\\\\\%x", -1, nullptr},    // \\\%
        {"/bin/job%x", 0, "/bin/job\\%x"},
        {"/bin/job\\\\%x", 0, "/bin/job\\\\\\%x"}, // \\% : the pair kept, the % escaped
        {"/bin/job\\x", 0, "/bin/job\\x"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.cmd);
        harness::WriteFile(kCron, kHead, 0644);
        KESTSCHEDULE s = Sched(127, 3, 0, 3, 0, r.cmd);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(KESTScheduleSetNoHup(&s, 0), r.set);
        KESTSCHEDULE got{};
        if (r.set < 0) {
            EXPECT_EQ(harness::ReadFile(kCron), kHead);
            EXPECT_EQ(KESTScheduleGet(r.cmd, &got), -1);
            EXPECT_EQ(KESTScheduleRemove(r.cmd), -1);
            continue;
        }
        EXPECT_EQ(harness::ReadFile(kCron), kHead + "0\t3\t*\t*\t*\troot\t" + r.field + "\n");
        ASSERT_EQ(KESTScheduleGet(r.cmd, &got), 1);
        EXPECT_STREQ(got.szCmd, r.cmd);
        EXPECT_EQ(KESTScheduleRemove(r.cmd), 0);
        EXPECT_EQ(harness::ReadFile(kCron), kHead);
    }
}

// A line is the job cron runs: its command ends at the first bare '%' (the
// rest is standard input), "\%" is a '%', and a backslash before anything else
// stays with what follows it. Get, Set and Remove find a job by that command.
TEST(Schedule, LinesFoundAsCronRunsThem)
{
    struct Row {
        const char *field;    // the line's command field as it stands
        const char *cmd;      // the job asked for
        bool found;           // whether the line is that job's
        const char *first;    // Get's first word, when found
        const char *written;  // the command field Set writes for cmd
    } rows[] = {
        {"/bin/job%line1%line2", "/bin/job", true, "/bin/job", "/bin/job"},
        {"/bin/job arg%in", "/bin/job", true, "/bin/job", "/bin/job"},
        {"/bin/job a\\%b c%d", "/bin/job a%b c", true, "/bin/job", "/bin/job a\\%b c"},
        // A bare '%' is no part of the command.
        {"/bin/job%in", "/bin/job%in", false, nullptr, "/bin/job\\%in"},
        {"/bin/job\\%in", "/bin/job%in", true, "/bin/job%in", "/bin/job\\%in"},
        {"/bin/job\\%in", "/bin/job", false, nullptr, "/bin/job"},
        // "\\" is kept whole: the '%' after it is bare.
        {"/bin/job\\\\%in", "/bin/job\\\\", true, "/bin/job\\\\", "/bin/job\\\\"},
        {"/bin/job\\\\%in", "/bin/job\\\\%in", false, nullptr, "/bin/job\\\\\\%in"},
        {"/bin/job\\\\\\%in", "/bin/job\\\\%in", true, "/bin/job\\\\%in", "/bin/job\\\\\\%in"},
        {"/bin/job\\x%y", "/bin/job\\x", true, "/bin/job\\x", "/bin/job\\x"},
        {"%/bin/job", "/bin/job", false, nullptr, "/bin/job"},
    };
    const std::string other = "0\t4\t*\t*\t*\troot\t/bin/other\n";
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.field) + " / " + r.cmd);
        const std::string line = std::string("0\t3\t*\t*\t*\troot\t") + r.field + "\n";
        const std::string mine = std::string("0\t5\t*\t*\t*\troot\t") + r.written + "\n";
        harness::WriteFile(kCron, kHead + line + other, 0644);
        KESTSCHEDULE got{};
        ASSERT_EQ(KESTScheduleGet(r.cmd, &got), r.found ? 1 : 0);
        if (r.found) {
            EXPECT_STREQ(got.szCmd, r.first);
            EXPECT_EQ(got.iStartHour, 3);
        }
        KESTSCHEDULE s = Sched(127, 5, 0, 5, 0, r.cmd);
        ASSERT_EQ(KESTScheduleSetNoHup(&s, 0), 0);
        EXPECT_EQ(harness::ReadFile(kCron), r.found ? kHead + mine + other : kHead + line + other + mine);
        ASSERT_EQ(KESTScheduleRemove(r.cmd), 0);
        EXPECT_EQ(harness::ReadFile(kCron), r.found ? kHead + other : kHead + line + other);
    }
}

// A line ending in CRLF is the job's line: read, replaced and removed.
TEST(Schedule, CrlfLineIsFoundReplacedAndRemoved)
{
    const std::string other = "0\t4\t*\t*\t*\troot\t/bin/other\r\n";
    harness::WriteFile(kCron, kHead + "0\t3\t*\t*\t*\troot\t/bin/job\r\n" + other, 0644);
    KESTSCHEDULE got{};
    ASSERT_EQ(KESTScheduleGet("/bin/job", &got), 1);
    EXPECT_STREQ(got.szCmd, "/bin/job");
    EXPECT_EQ(got.iStartHour, 3);
    KESTSCHEDULE s = Sched(127, 5, 0, 5, 0, "/bin/job");
    ASSERT_EQ(KESTScheduleSetNoHup(&s, 0), 0);
    EXPECT_EQ(harness::ReadFile(kCron), kHead + "0\t5\t*\t*\t*\troot\t/bin/job\n" + other);
    harness::WriteFile(kCron, kHead + "0\t3\t*\t*\t*\troot\t/bin/job\r\n" + other, 0644);
    ASSERT_EQ(KESTScheduleRemove("/bin/job"), 0);
    EXPECT_EQ(harness::ReadFile(kCron), kHead + other);
    EXPECT_EQ(KESTScheduleGet("/bin/job", &got), 0);
    // The other job, with its CR, is found too.
    ASSERT_EQ(KESTScheduleGet("/bin/other", &got), 1);
}

TEST(Schedule, NotFoundAndMissingFile)
{
    KESTSCHEDULE got{};
    ResetErr();
    EXPECT_EQ(KESTScheduleGet("/bin/job", &got), -1);  // no crontab
    EXPECT_TRUE(harness::SyslogContains("fail to get schedule line from /etc/crontab"));
    harness::WriteFile(kCron, kHead + "0\t3\t*\t*\t*\troot\t/bin/other\n");
    ResetErr();
    EXPECT_EQ(KESTScheduleGet("/bin/job", &got), 0);
    EXPECT_EQ(KLIBCErrGet(), ERR_NOT_FOUND);
    // A command that only appears inside another field is no job of it.
    EXPECT_EQ(KESTScheduleGet("root", &got), 0);
}

TEST(Schedule, CommandFieldMatchesWholeCommandOnly)
{
    const std::string sync2 = "0\t1\t*\t*\t*\troot\t/usr/bin/sync2 --all\n";
    const std::string sync = "0\t2\t*\t*\t*\troot\t/usr/bin/sync\n";
    harness::WriteFile(kCron, kHead + sync2 + sync);
    KESTSCHEDULE got{};
    ASSERT_EQ(KESTScheduleGet("/usr/bin/sync", &got), 1);
    EXPECT_EQ(got.iStartHour, 2);
    KESTSCHEDULE s = Sched(127, 5, 0, 5, 0, "/usr/bin/sync");
    ASSERT_EQ(KESTScheduleSet(&s, 0), 0);
    EXPECT_EQ(harness::ReadFile(kCron), kHead + sync2 + "0\t5\t*\t*\t*\troot\t/usr/bin/sync\n");
    ASSERT_EQ(KESTScheduleRemove("/usr/bin/sync"), 0);
    EXPECT_EQ(harness::ReadFile(kCron), kHead + sync2);
    // A command with arguments is found by its program path.
    ASSERT_EQ(KESTScheduleGet("/usr/bin/sync2", &got), 1);
    EXPECT_EQ(got.iStartHour, 1);
}

TEST(Schedule, LongJobReplacedAndRemoved)
{
    std::string cmd = "/usr/kest/bin/job " + std::string(1000 - 18, 'a');
    ASSERT_EQ(cmd.size(), 1000u);
    std::string line = "0\t1\t*\t*\t*\troot\t" + cmd + "\n";
    harness::WriteFile(kCron, kHead + line + "0\t2\t*\t*\t*\troot\t/bin/other\n");
    KESTSCHEDULE s = Sched(1, 7, 0, 7, 5, cmd);
    ASSERT_EQ(KESTScheduleSet(&s, 0), 0);
    EXPECT_EQ(harness::ReadFile(kCron),
              kHead + "5\t7\t*\t*\t0\troot\t" + cmd + "\n0\t2\t*\t*\t*\troot\t/bin/other\n");
    ASSERT_EQ(KESTScheduleRemove(cmd.c_str()), 0);
    EXPECT_EQ(harness::ReadFile(kCron), kHead + "0\t2\t*\t*\t*\troot\t/bin/other\n");
    // The keyed update finds a line longer than its lookup buffer too.
    std::string longLine = "0\t1\t*\t*\t*\troot\t/usr/sbin/ntpdate " + std::string(1100, 'b');
    harness::WriteFile(kCron, kHead + longLine + "\n");
    ASSERT_EQ(KESTCrontabUpdate("/usr/sbin/ntpdate", "0\t3\t*\t*\t*\troot\t/usr/sbin/ntpdate -s", 0), 0);
    EXPECT_EQ(harness::ReadFile(kCron), kHead + "0\t3\t*\t*\t*\troot\t/usr/sbin/ntpdate -s\n");
}

TEST(Schedule, RefusedTextsLeaveTheFile)
{
    const std::string before = kHead + "0\t1\t*\t*\t*\troot\t/bin/job\n";
    harness::WriteFile(kCron, before);
    struct Row {
        KESTSCHEDULE s;
        const char *why;
    } rows[] = {
        {Sched(127, 1, 0, 1, 0, "/bin/job\n* * * * * root /bin/evil"), "LF"},
        {Sched(127, 1, 0, 1, 0, "/bin/job\r"), "CR"},
        {Sched(127, 1, 0, 1, 0, ""), "empty"},
        {Sched(0x80, 1, 0, 1, 0, "/bin/job"), "only bit 7"},
        {Sched(127, 5, 1, 4, 0, "/bin/job"), "last before start"},
        {Sched(127, 24, 0, 24, 0, "/bin/job"), "hour 24"},
        {Sched(127, 1, 24, 1, 0, "/bin/job"), "interval 24"},
        {Sched(127, 1, 0, 1, 60, "/bin/job"), "minute 60"},
        {Sched(127, 1, 0, 1, 0, std::string(1010, 'c')), "line over 1023"},
    };
    for (const Row &r : rows)
        for (int append : {0, 1}) {
            ResetErr();
            EXPECT_EQ(KESTScheduleSet(&r.s, append), -1) << r.why;
            EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS) << r.why;
            EXPECT_EQ(KESTScheduleSetNoHup(&r.s, append), -1) << r.why;
        }
    EXPECT_TRUE(harness::SyslogContains("KESTScheduleSet"));
    EXPECT_TRUE(harness::SyslogContains("time or command error"));
    EXPECT_EQ(KESTScheduleSet(nullptr, 0), -1);
    EXPECT_TRUE(harness::SyslogContains("PKESTSCHEDULE is NULL"));
    for (const char *cmd : {"", "/bin/job\n", "a\rb"}) {
        ResetErr();
        KESTSCHEDULE got{};
        EXPECT_EQ(KESTScheduleGet(cmd, &got), -1);
        EXPECT_EQ(KESTScheduleRemove(cmd), -1);
        EXPECT_EQ(KESTCrontabUpdate(cmd, nullptr, 0), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    EXPECT_EQ(KESTCrontabUpdate("/bin/job", "0 1 * * * root /bin/job\n* * * * * root /bin/evil", 0), -1);
    EXPECT_EQ(KESTCrontabUpdate("/bin/job", std::string(1024, 'd').c_str(), 0), -1);
    EXPECT_EQ(harness::ReadFile(kCron), before);
}

TEST(Schedule, AppendLandsLast)
{
    // A last line without its newline keeps its line.
    harness::WriteFile(kCron, kHead + "0\t1\t*\t*\t*\troot\t/bin/job");
    KESTSCHEDULE s = Sched(127, 2, 0, 2, 0, "/bin/job");
    ASSERT_EQ(KESTScheduleSet(&s, 1), 0);
    ASSERT_EQ(KESTScheduleSetNoHup(&s, 0), 0);  // replaces the first only
    s.iStartHour = s.iLastHour = 9;
    ASSERT_EQ(KESTScheduleSetNoHup(&s, 0), 0);
    KESTSCHEDULE n = Sched(127, 4, 0, 4, 0, "/bin/new");
    ASSERT_EQ(KESTScheduleSetNoHup(&n, 0), 0);  // no line yet: appended
    EXPECT_EQ(harness::ReadFile(kCron), kHead + "0\t9\t*\t*\t*\troot\t/bin/job\n0\t2\t*\t*\t*\troot\t/bin/job\n"
                                                "0\t4\t*\t*\t*\troot\t/bin/new\n");
}

TEST(Schedule, CrontabUpdateKeepsSubstringMatching)
{
    harness::WriteFile(kCron, kHead + "0\t1\t*\t*\t*\troot\t/usr/sbin/ntpdate -b pool\n0\t2\t*\t*\t*\troot\t/bin/x\n",
                       0600);
    ASSERT_EQ(KESTCrontabUpdate("/usr/sbin/ntpdate", nullptr, 0), 0);
    EXPECT_EQ(harness::ReadFile(kCron), kHead + "0\t2\t*\t*\t*\troot\t/bin/x\n");
    EXPECT_EQ(Mode(kCron), 0644u);
    // None left: removing again changes nothing.
    ASSERT_EQ(KESTCrontabUpdate("/usr/sbin/ntpdate", nullptr, 1), 0);
    ASSERT_EQ(KESTCrontabUpdate("bin/x", "0\t5\t*\t*\t*\troot\t/bin/x", 0), 0);
    ASSERT_EQ(KESTCrontabUpdate("/bin/y", "0\t6\t*\t*\t*\troot\t/bin/y", 0), 0);
    EXPECT_EQ(harness::ReadFile(kCron), kHead + "0\t5\t*\t*\t*\troot\t/bin/x\n0\t6\t*\t*\t*\troot\t/bin/y\n");
    ResetErr();
    EXPECT_EQ(KESTCrontabUpdate(nullptr, nullptr, 0), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

namespace {

// A shell script named crond that writes its pid file and counts HUPs.
pid_t StartCrond()
{
    harness::WriteFile("/usr/sbin/crond",
                       "#!/bin/sh\ntrap 'echo hup >> /tmp/crond.hups' HUP\necho $$ > /var/run/crond.pid.new\n"
                       "mv /var/run/crond.pid.new /var/run/crond.pid\nwhile :; do sleep 0.05; done\n",
                       0755);
    pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/sbin/crond", "crond", static_cast<char *>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500 && !harness::Exists("/var/run/crond.pid"); ++i) usleep(10000);
    return pid;
}

bool WaitFor(const std::string &path)
{
    for (int i = 0; i < 500; ++i) {
        if (harness::Exists(path)) return true;
        usleep(10000);
    }
    return false;
}

}  // namespace

TEST(Schedule, CrondRereadsOnHup)
{
    harness::WriteFile(kCron, kHead);
    pid_t pid = StartCrond();
    ASSERT_TRUE(harness::Exists("/var/run/crond.pid"));
    KESTSCHEDULE s = Sched(127, 2, 0, 2, 0, "/bin/job");
    ASSERT_EQ(KESTScheduleSet(&s, 0), 0);
    EXPECT_TRUE(WaitFor("/tmp/crond.hups"));
    EXPECT_FALSE(harness::SyslogContains("Failed to hup crond"));
    // Removing a job that has no line still tells crond.
    std::remove("/tmp/crond.hups");
    ASSERT_EQ(KESTScheduleRemove("/bin/none"), 0);
    EXPECT_TRUE(WaitFor("/tmp/crond.hups"));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(Schedule, StrangePidFilesSignalNothing)
{
    harness::WriteFile(kCron, kHead);
    pid_t sleeper = fork();
    if (sleeper == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
        _exit(127);
    }
    // "-1" would reach every process (this test too), "0" our process group.
    for (const std::string &text : std::vector<std::string>{"-1\n", "0\n", std::to_string(sleeper) + "\n", "none"}) {
        if (text == "none")
            std::remove("/var/run/crond.pid");
        else
            harness::WriteFile("/var/run/crond.pid", text);
        ASSERT_EQ(KESTScheduleRemove("/bin/job"), 0) << text;
        ASSERT_EQ(KESTCrontabUpdate("/bin/job", nullptr, 1), 0) << text;
    }
    usleep(100000);
    EXPECT_EQ(waitpid(sleeper, nullptr, WNOHANG), 0);  // still alive
    EXPECT_TRUE(harness::SyslogContains("Failed to hup crond"));
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
}
