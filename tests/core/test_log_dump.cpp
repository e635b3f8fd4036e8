// Dumping event logs as text lines in a language, and the repair of unreadable logs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

#include "harness.h"
#include "kest/err.h"
#include "kest/log.h"
#include "log_file_reader.h"

namespace {

// The tests put a binary event log at kConn, have KESTLogDump1 turn it into text, and compare the
// output file, the syslog lines and sometimes the log itself with what is expected. The fixture
// runs first and supplies a fixed time zone, English and German event texts and a wrapped sample
// log, which many tests replace with records of their own behind a 16-byte header. That header
// carries two offsets: where the oldest record starts and the tail, where the newest ends. A dump
// can also write to the log, moving the tail back over records it cannot read.
const std::string kConn = "/var/log/kestconn.log";
const std::string kData = "/tests/data/eventlog/";
constexpr unsigned kLogin = 0x11800D14;

std::string Fixture(const std::string &name) { return harness::ReadFile(harness::SourceDir() + kData + name); }

// The second argument is fixed to "h", so Rec("a") dumps as "User [a] logged in from [h]." and
// only the first argument tells records apart. The time 1700000000 prints as 2023/11/14 22:13:20
// in UTC.
std::string Rec(const std::string &arg, uint32_t level = 1)
{
    return logfile::Record(level, 1700000000, kLogin, "p", "u", {arg, "h"});
}

int Count(const std::vector<std::string> &lines, const std::string &text)
{
    int n = 0;
    // The comparison binds tighter than +=, so each line equal to the whole text adds 1; a line
    // that merely contains it adds nothing.
    for (const auto &l : lines)
        n += l == text;
    return n;
}

class LogDump : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dump prints local time, so the expected 22:13:20 holds only in UTC. tzset makes the
        // C library take up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        unlink("/etc/kestlog.conf");
        for (const char *lang : {"enu", "ger"})
            harness::WriteFile(std::string(KEST_LOG_TEXTS_DIR) + lang + "/events",
                               Fixture(std::string("texts/") + lang + "/events"));
        harness::WriteFile(kConn, Fixture("wrapped.log"), 0600);
    }
};

// The level is printed as stored, but 258 = 256 + 2 is worded like level 2. Level 7 has no name of
// its own and falls back to an "Unknown" wording that differs between the two languages.
const char *const kEnu =
    "1\tInformation\t2023/11/14 22:13:20\tsmbd\talice\tUser [alice] logged in from [10.0.0.5].\n"
    "7\tUnknown lev\t2023/11/14 22:14:20\tcron\tSYSTEM\tScheduled task finished\n"
    "2\tWarning\t2023/11/14 22:15:20\tevtest\tbob\tShare [docs] changed by [@2], note quota.\n"
    "258\tWarning\t2023/11/14 22:17:20\thttpd\tSYSTEM\tUser [carol] logged in from [192.168.1.9].\n";

// \xC3\xA4 is the UTF-8 form of one letter. The escape ends there because the following n is not a
// hex digit; a letter from a to f would be taken into it.
const char *const kGer =
    "1\tInformation\t2023/11/14 22:13:20\tsmbd\talice\tBenutzer [alice] hat sich von [10.0.0.5] angemeldet.\n"
    "7\tUnknown\t2023/11/14 22:14:20\tcron\tSYSTEM\tGeplante Aufgabe beendet\n"
    "2\tWarnung\t2023/11/14 22:15:20\tevtest\tbob\tFreigabe [docs] von [@2] ge\xC3\xA4ndert, Hinweis quota.\n"
    "258\tWarnung\t2023/11/14 22:17:20\thttpd\tSYSTEM\tBenutzer [carol] hat sich von [192.168.1.9] "
    "angemeldet.\n";

TEST_F(LogDump, WrappedLogInTwoLanguages)
{
    std::string before = harness::ReadFile(kConn);
    ASSERT_EQ(KESTLogDump1(3, "/tmp/out_enu", "enu"), 0);
    EXPECT_EQ(harness::ReadFile("/tmp/out_enu"), kEnu);
    ASSERT_EQ(KESTLogDump1(3, "/tmp/out_ger", "ger"), 0);
    EXPECT_EQ(harness::ReadFile("/tmp/out_ger"), kGer);
    // A clean log is left exactly as it was.
    EXPECT_EQ(harness::ReadFile(kConn), before);

    // The record without a text is skipped and reported, its missing key once per dump.
    auto lines = harness::SyslogLines();
    // Two dumps ran, one per language, so the missing key shows up twice. The next message names
    // its language, so the English one is expected once.
    EXPECT_EQ(Count(lines, "event 11899999 not found in 11800000"), 2);
    EXPECT_EQ(Count(lines, "Can not get the log szEvent id = 11899999, szLang = enu, szArg1 = [missing], "
                           "szArg2 = [], szArg3 = [], szArg4 = [], szSource = evtest"),
              1);
}

TEST_F(LogDump, MissingTextsAreReportedOncePerEvent)
{
    const std::string none = logfile::Record(1, 1700000000, 0x11899999, "p", "u", {"x"});
    const std::string lost = logfile::Record(1, 1700000000, 0x22000001, "p", "u", {"y"});
    // The unknown event comes twice with a good record in between, so reporting it once needs a
    // memory that lasts across records, not just a look at the previous one.
    const std::string body = none + Rec("a") + none + lost + lost;
    harness::WriteFile(kConn, logfile::Header(16, uint32_t(16 + body.size())) + body);
    ASSERT_EQ(KESTLogDump1(3, "/tmp/out", "enu"), 0);
    EXPECT_EQ(harness::ReadFile("/tmp/out"),
              "1\tInformation\t2023/11/14 22:13:20\tp\tu\tUser [a] logged in from [h].\n");
    auto lines = harness::SyslogLines();
    // The section is derived from the event number: 11899999 is looked up in 11800000, which
    // exists, and 22000001 in 22000000, which does not.
    EXPECT_EQ(Count(lines, "event 11899999 not found in 11800000"), 1);
    // A missing section is looked for again each time.
    EXPECT_EQ(Count(lines, "section 22000000 not found in /usr/kest/kestsdk/texts/enu/events"), 2);
    int skipped = 0;
    for (const auto &l : lines)
        skipped += l.rfind("Can not get the log szEvent id = ", 0) == 0;
    EXPECT_EQ(skipped, 4);
}

TEST_F(LogDump, DefaultsTruncationAndLanguageAfterForwarding)
{
    // A forwarded event fills the text cache in English first.
    harness::WriteFile("/etc/kestsyslog.conf", "server_enable=yes\n");
    // Class 1 keeps this event out of the class 3 log, so the dumps below still equal the sample
    // texts.
    ASSERT_EQ(KESTLogSet1(1, 1, kLogin, "x", "y", nullptr, nullptr), -1);  // no syslog daemon here

    ASSERT_EQ(chdir("/tmp"), 0);
    // 5000 bytes are far more than a dump yields, so leftover # characters would show if the file
    // were not truncated. The null path means "output" in the current directory, hence the chdir,
    // and the null language below means enu.
    harness::WriteFile("/tmp/output", std::string(5000, '#'));
    ASSERT_EQ(KESTLogDump1(3, nullptr, "ger"), 0);
    EXPECT_EQ(harness::ReadFile("/tmp/output"), kGer);
    ASSERT_EQ(KESTLogDump1(3, nullptr, nullptr), 0);
    EXPECT_EQ(harness::ReadFile("/tmp/output"), kEnu);
}

// A line break or tab in a text cannot forge a line or a field of the dump.
TEST_F(LogDump, ControlCharactersAreEscaped)
{
    // The first argument closes the bracket, breaks the line and spells out a complete second
    // entry. Escaped, it has to stay inside the one line of its record.
    std::string rec = logfile::Record(1, 1700000000, kLogin, "p\n1", "u\t",
                                      {"eve].\n1\tInformation\t2023/11/14 22:13:20\tsmbd\tadmin\tUser [admin", "h\x7f"});
    harness::WriteFile(kConn, logfile::Header(16, uint32_t(16 + rec.size())) + rec, 0600);
    ASSERT_EQ(KESTLogDump1(3, "/tmp/out", "enu"), 0);
    EXPECT_EQ(harness::ReadFile("/tmp/out"),
              "1\tInformation\t2023/11/14 22:13:20\tp\\x0A1\tu\\x09\tUser [eve].\\x0A1\\x09Information\\x092023/11/14 "
              "22:13:20\\x09smbd\\x09admin\\x09User [admin] logged in from [h\\x7F].\n");
}

// The escapes read back to one text only: a text holding "\\x0A" as
// written, or every control byte, is told from a line break in the dump.
TEST_F(LogDump, EscapesReadBackToOneText)
{
    std::string all;
    for (int c = 1; c < 0x20; ++c)
        all += char(c);
    all += '\x7f';
    const std::string a = logfile::Record(1, 1700000000, kLogin, "p", "u", {"a\\x0Ab", "h\\"});
    const std::string b = logfile::Record(1, 1700000000, kLogin, "p", "u", {"a\nb", "h"});
    const std::string c = logfile::Record(1, 1700000000, kLogin, "p", "DOM\\user", {all, "h"});
    harness::WriteFile(kConn, logfile::Header(16, uint32_t(16 + a.size() + b.size() + c.size())) + a + b + c, 0600);
    ASSERT_EQ(KESTLogDump1(3, "/tmp/out", "enu"), 0);
    std::string hex;
    // Builds \x01 up to \x1F in the order of the bytes in all. Each escape takes four characters
    // and a NUL, which fits in e.
    for (int ch = 1; ch < 0x20; ++ch) {
        char e[8];
        snprintf(e, sizeof e, "\\x%02X", ch);
        hex += e;
    }
    EXPECT_EQ(harness::ReadFile("/tmp/out"),
              "1\tInformation\t2023/11/14 22:13:20\tp\tu\tUser [a\\x5Cx0Ab] logged in from [h\\x5C].\n"
              "1\tInformation\t2023/11/14 22:13:20\tp\tu\tUser [a\\x0Ab] logged in from [h].\n"
              "1\tInformation\t2023/11/14 22:13:20\tp\tDOM\\user\tUser [" + hex + "\\x7F] logged in from [h].\n");
}

TEST_F(LogDump, EmptyLogGivesNoLines)
{
    // Both offsets at 16 mean that there are no records. This counts as success and still empties
    // an existing output file.
    harness::WriteFile(kConn, logfile::Header(16, 16));
    harness::WriteFile("/tmp/out", "old contents\n");
    ASSERT_EQ(KESTLogDump1(3, "/tmp/out", "enu"), 0);
    EXPECT_EQ(harness::ReadFile("/tmp/out"), "");
}

TEST_F(LogDump, UnreadableRecordsEndTheLog)
{
    const std::string a = Rec("a"), b = Rec("b"), c = Rec("c");
    const uint32_t la = uint32_t(a.size()), lb = uint32_t(b.size()), lc = uint32_t(c.size());
    // A 32-byte stretch that starts with a big-endian 1 and cannot be read as a record; the
    // offsets below count it as 32.
    const std::string bad = logfile::PutBe16(1) + std::string(30, 'x');
    // In a wrapped log the oldest records run from the first offset to a marker of two NUL bytes,
    // and reading goes on at 16 up to the tail. A bad record before the marker therefore also
    // loses the newer records at the front: c is dropped and the tail moves behind a, leaving a
    // straight log. After the marker only the end is lost, so a and c both stay.
    struct Case {
        const char *name;
        std::string file;
        std::vector<std::string> shown;
        int line;           // of "Log format error line%d"; 0 none
        uint32_t newTail;   // the tail afterwards
    } cases[] = {
        {"straight", logfile::Header(16, 16 + la + lb + 32) + a + b + bad, {"a", "b"}, 118, 16 + la + lb},
        {"wrapped before the marker",
         logfile::Header(16 + lc + 10, 16 + lc) + c + std::string(10, 's') + a + bad + b + std::string(2, '\0'),
         {"a"}, 153, 16 + lc + 10 + la},
        {"wrapped after the marker",
         logfile::Header(16 + lc + 42, 16 + lc + 32) + c + bad + std::string(10, 's') + a + std::string(2, '\0'),
         {"a", "c"}, 193, 16 + lc},
        {"wrapped with tail 16", logfile::Header(16 + 32, 16) + std::string(32, 'z') + a + b + std::string(2, '\0'),
         {"a", "b"}, 0, 16 + 32 + la + lb},
        {"short last record", logfile::Header(16, 16 + la + lb) + a + b.substr(0, 10), {"a"}, 0, 16 + la},
    };
    for (const auto &c : cases) {
        harness::WriteFile(kConn, c.file);
        ASSERT_EQ(KESTLogDump1(3, "/tmp/out", "enu"), 0) << c.name;
        std::string expect;
        for (const auto &s : c.shown)
            expect += "1\tInformation\t2023/11/14 22:13:20\tp\tu\tUser [" + s + "] logged in from [h].\n";
        EXPECT_EQ(harness::ReadFile("/tmp/out"), expect) << c.name;
        std::string d = harness::ReadFile(kConn);
        // The tail is the last of the header's 32-bit words, at offset 12.
        EXPECT_EQ(logfile::Be32(d, 12), c.newTail) << c.name;
        if (c.line) {
            // Syslog lines of earlier cases are still there, but 118, 153 and 193 differ, so one
            // case cannot pass on another's message.
            EXPECT_TRUE(harness::SyslogContains("Log format error line" + std::to_string(c.line))) << c.name;
        }
        // Afterwards the log reads cleanly and takes new records.
        EXPECT_TRUE(logfile::Parse(d).ok) << c.name;
    }
}

TEST_F(LogDump, Refusals)
{
    // Unknown languages never become part of a path.
    for (const char *lang : {"xx", "../../../etc", "enu/../ger", ""}) {
        // Clears the error left by the call before, so that the code read below comes from this
        // dump.
        KLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(KESTLogDump1(3, "/tmp/out", lang), -1) << lang;
        EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BAD_PARAMETERS)) << lang;
    }
    EXPECT_EQ(KESTLogDump1(4, "/tmp/out", "enu"), -1);
    EXPECT_EQ(KESTLogDump1(9, "/tmp/out", "enu"), -1);

    unlink(kConn.c_str());
    EXPECT_EQ(KESTLogDump1(3, "/tmp/out", "enu"), -1);
    EXPECT_TRUE(harness::SyslogContains("Tarvenik log file /var/log/kestconn.log not exist"));

    // Not a log: refused, and left alone.
    harness::WriteFile(kConn, "just some text, not a log at all\n");
    EXPECT_EQ(KESTLogDump1(3, "/tmp/out", "enu"), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BAD_FORMAT));
    EXPECT_EQ(harness::ReadFile(kConn), "just some text, not a log at all\n");

    // The first record of a straight log must be readable.
    harness::WriteFile(kConn, logfile::Header(16, 100) + std::string(2, '\0'));
    EXPECT_EQ(KESTLogDump1(3, "/tmp/out", "enu"), -1);

    // An output path that is a symbolic link is not followed.
    harness::WriteFile(kConn, logfile::Header(16, 16));
    harness::WriteFile("/tmp/target", "keep");
    ASSERT_EQ(symlink("/tmp/target", "/tmp/link"), 0);
    EXPECT_EQ(KESTLogDump1(3, "/tmp/link", "enu"), -1);
    EXPECT_EQ(harness::ReadFile("/tmp/target"), "keep");
    // Either form of the message will do, with or without its line break.
    EXPECT_TRUE(harness::SyslogContains("output log file open failed [40].\n") ||
                harness::SyslogContains("output log file open failed [40]."));
}

TEST_F(LogDump, WaitsForTheWritersLock)
{
    // The holder keeps the lock until the test ends, so the dump has to give up with -1 instead of
    // waiting forever.
    logfile::LockHolder holder(kConn);
    ASSERT_TRUE(holder.locked());
    EXPECT_EQ(KESTLogDump1(3, "/tmp/out", "enu"), -1);
    EXPECT_TRUE(harness::SyslogContains("log file lock failed"));
}

}  // namespace
