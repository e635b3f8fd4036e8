// Shortening event logs to a new maximum size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "kest/err.h"
#include "kest/log.h"
#include "kill_point.h"
#include "log_file_reader.h"

namespace {

// Checks that KESTLogChangeSize cuts an event log down to a byte limit by dropping its oldest
// records and leaves a straight, readable log. Most tests build a log in memory, write it to disk,
// call the trim and parse what is left, comparing surviving first arguments, head, tail and size.
// Others cover wrapped, missing, locked and damaged logs, and which file a class maps to. The last
// test reaches the trim through KESTLogSet1, killing that call at successive file changes. The
// tests share real paths under /etc and /var/log, so each has to write the log it needs first.
const std::string kConn = "/var/log/kestconn.log";

std::string Rec(const std::string &arg, size_t pad = 0)
{
    return logfile::Record(1, 1700000000, 0x11800D14, "evtest", "SYSTEM", {arg, std::string(pad, '.')});
}

// A straight log of records "1".."n", each 24 + 12 + 1 + pad bytes.
std::string Straight(int n, size_t pad = 3)
{
    std::string body;
    // The remainder keeps the argument one character long, so record ten carries "0" and has the
    // same size as the others. With the default pad a record is 24 + 12 + 1 + 3 = 40 bytes.
    for (int i = 1; i <= n; ++i)
        body += Rec(std::to_string(i % 10), pad);
    // The tail is an offset from the start of the file, so it includes the 16 header bytes: ten
    // default records give 16 + 400 = 416.
    return logfile::Header(16, uint32_t(16 + body.size())) + body;
}

// Returns 0 when the file cannot be examined, because the structure starts zeroed.
ino_t Inode(const std::string &path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_ino;
}

class LogTrim : public ::testing::Test {
protected:
    // Without a settings file class 3 falls back to kConn; a file left by TrimsTheConfiguredFile
    // would redirect the trim.
    void SetUp() override { unlink("/etc/kestlog.conf"); }
};

TEST_F(LogTrim, KeepsTheNewestRecordsThatFit)
{
    struct Case {
        const char *name;
        std::string file;
        int max;
        std::vector<std::string> kept;
    } cases[] = {
        // Ten records of 40 bytes (416 bytes): 116 too many, so three go.
        {"straight", Straight(10), 300, {"4", "5", "6", "7", "8", "9", "0"}},
        {"straight, all but one", Straight(10), 60, {"0"}},
        {"straight, none left", Straight(3), 20, {}},
        // Records longer than 255 bytes are copied too.
        {"long records", Straight(6, 400), 1400, {"4", "5", "6"}},
    };
    for (const auto &c : cases) {
        // The log starts as 0644 so that the 0600 expected below must come from the trim itself.
        harness::WriteFile(kConn, c.file, 0644);
        ASSERT_EQ(KESTLogChangeSize(c.max, 3), 0) << c.name;
        std::string d = harness::ReadFile(kConn);
        auto log = logfile::Parse(d);
        ASSERT_TRUE(log.ok) << c.name;
        EXPECT_LE(d.size(), size_t(c.max > 16 ? c.max : 16)) << c.name;
        // A trimmed log is laid out from offset 16 again, with the tail at the end of the file.
        // With a maximum of 20, not one 40-byte record fits and only the header is left.
        EXPECT_EQ(log.head, 16u) << c.name;
        EXPECT_EQ(log.tail, d.size()) << c.name;
        EXPECT_EQ(logfile::FirstArgs(log), c.kept) << c.name;
        struct stat st {};
        stat(kConn.c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
    }
}

TEST_F(LogTrim, WrappedLogContinuesAfterTheEndMarker)
{
    // wrapped.log: A (46), B (34) up to the marker, then C (42), D (40), E (51) from 16.
    std::string fixture = harness::ReadFile(harness::SourceDir() + "/tests/data/eventlog/wrapped.log");
    ASSERT_EQ(fixture.size(), 281u);
    // The excess is counted from the file size of 281, unused gap included: the live records need
    // only 16 + 213 = 229 bytes, yet a maximum of 250 still costs A. At 200, A and B free 80 of
    // the 81 bytes needed, so C goes as well.
    struct Case {
        int max;
        std::vector<std::string> kept;
    } cases[] = {
        {250, {"cron-", "docs", "missing", "carol"}},  // 31 too many: A goes
        {200, {"missing", "carol"}},                  // 81: A, B and C go
        {120, {"carol"}},                            // 161: D goes too
    };
    for (const auto &c : cases) {
        harness::WriteFile(kConn, fixture);
        ASSERT_EQ(KESTLogChangeSize(c.max, 3), 0) << c.max;
        std::string d = harness::ReadFile(kConn);
        auto log = logfile::Parse(d);
        ASSERT_TRUE(log.ok) << c.max;
        EXPECT_LE(d.size(), size_t(c.max));
        EXPECT_EQ(log.head, 16u);
        std::vector<std::string> kept;
        // Record B has no first argument, so its program name with a dash stands in for it.
        for (const auto &r : log.recs)
            kept.push_back(r.args[0].empty() ? r.program + "-" : r.args[0]);
        EXPECT_EQ(kept, c.kept) << c.max;
    }
}

TEST_F(LogTrim, NothingToDo)
{
    // Missing file.
    unlink(kConn.c_str());
    EXPECT_EQ(KESTLogChangeSize(100, 3), 0);
    EXPECT_TRUE(harness::SyslogContains("KESTLogChangeSize : logfile /var/log/kestconn.log not existed"));
    EXPECT_FALSE(harness::Exists(kConn));

    // Already small enough: the very same file stays.
    harness::WriteFile(kConn, Straight(3));
    ino_t before = Inode(kConn);
    // 136 is exactly 16 + 3 * 40, so a log equal to the maximum counts as fitting. The inode check
    // catches a needless copy and rename that would leave the same bytes.
    EXPECT_EQ(KESTLogChangeSize(136, 3), 0);
    EXPECT_EQ(Inode(kConn), before);
    EXPECT_EQ(harness::ReadFile(kConn), Straight(3));

    // Refused classes.
    KLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(KESTLogChangeSize(100, 4), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BAD_PARAMETERS));
    EXPECT_EQ(KESTLogChangeSize(100, 0), -1);
    EXPECT_EQ(KESTLogChangeSize(100, 9), -1);
}

TEST_F(LogTrim, TrimsTheConfiguredFile)
{
    // Only the paths are configured; the limit comes from the call. Class 3 follows connlogfile
    // and class 2 manlogfile, while the default file must stay untouched.
    harness::WriteFile("/etc/kestlog.conf", "connlogfile=/var/log/other.log\nmanlogfile=/var/log/man.log\n");
    harness::WriteFile(kConn, Straight(10));
    harness::WriteFile("/var/log/other.log", Straight(10));
    harness::WriteFile("/var/log/man.log", Straight(10));
    ASSERT_EQ(KESTLogChangeSize(300, 3), 0);
    EXPECT_EQ(logfile::Read("/var/log/other.log").recs.size(), 7u);
    EXPECT_EQ(harness::ReadFile(kConn), Straight(10));
    ASSERT_EQ(KESTLogChangeSize(300, 2), 0);
    EXPECT_EQ(logfile::Read("/var/log/man.log").recs.size(), 7u);
}

TEST_F(LogTrim, HoldsTheWritersLock)
{
    harness::WriteFile(kConn, Straight(10));
    logfile::LockHolder holder(kConn);
    ASSERT_TRUE(holder.locked());
    // A trim that cannot get the lock must fail and leave the log unchanged, since a writer may be
    // in the middle of a record.
    EXPECT_EQ(KESTLogChangeSize(300, 3), -1);
    EXPECT_EQ(harness::ReadFile(kConn), Straight(10));
    EXPECT_TRUE(harness::SyslogContains("log file lock failed"));
}

TEST_F(LogTrim, BrokenLogsGiveAValidLog)
{
    // Each case is longer than 200 bytes, so the trim cannot return early and has to deal with the
    // bad header or lengths. Which records survive is left open; the result must only parse and
    // fit.
    std::string cases[] = {
        std::string(500, 'x'),                                          // no header at all
        logfile::Header(9000, 20) + std::string(400, '\0'),             // pointers outside the file
        logfile::Header(16, 400) + logfile::PutBe16(1) + std::string(398, 'q'),  // a length of 1
        logfile::Header(300, 100) + std::string(400, '\xff'),           // lengths running off the end
    };
    for (const auto &c : cases) {
        harness::WriteFile(kConn, c);
        ASSERT_EQ(KESTLogChangeSize(200, 3), 0);
        std::string d = harness::ReadFile(kConn);
        EXPECT_LE(d.size(), 200u);
        EXPECT_TRUE(logfile::Parse(d).ok);
    }
}

}  // namespace

namespace {

std::vector<std::string> LogFolder()
{
    std::vector<std::string> names;
    if (DIR *d = opendir("/var/log")) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives no fixed order, so the names are sorted before lists are compared.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// The event after a lowered maximum, killed at each of its file changes (the
// trim's copy, its rename, the record): the log reads cleanly, and the next
// event leaves nothing of the killed trim beside it. Before, the copy of a
// killed trim stayed for good. Every point, every run.
TEST_F(LogTrim, KilledTrimLeavesNothingAfterTheNextEvent)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user cannot be traced";
    // Rebuilds the whole folder before each kill, so a copy left at one point cannot be mistaken
    // for the result of another. The log has 416 bytes against a maximum of 300, which makes the
    // next event trim first.
    auto fixture = [] {
        (void)!system("rm -rf /var/log && mkdir -p /var/log");
        harness::WriteFile("/etc/kestlog.conf", "connlogfilesize_MAX\t=\t\"300\"\n", 0600);
        harness::WriteFile(kConn, Straight(10), 0600);
    };
    // The mask turns -1 into 255, which still differs from the 0 of success.
    auto event = [] { return KESTLogSet1(3, 1, 0x11800D14, "new", nullptr, nullptr, nullptr) & 0xff; };
    fixture();
    bool finished = false;
    // Point 0 lets the event finish and yields the number of file changes, which bounds the loop
    // below.
    const long total = harness::RunKilledAt(event, 0, &finished);
    ASSERT_TRUE(finished);
    ASSERT_GT(total, 2);
    int leftByKill = 0, bad = 0;
    for (long k = 1; k <= total; ++k) {
        fixture();
        harness::RunKilledAt(event, k, &finished);
        // Must be read before the next event, which could repair the log and hide the damage done
        // by the kill.
        const bool readable = logfile::Read(kConn).ok;
        // Anything beside the log counts as a leftover. This number is only printed, since a copy
        // is allowed to remain until the next event.
        leftByKill += LogFolder().size() > 1;
        ASSERT_EQ(event(), 0);
        const auto log = logfile::Read(kConn);
        const std::vector<std::string> folder = LogFolder();
        // The size is checked too: the trim leaves 296 bytes, and the 39-byte record for "new" has
        // to wrap instead of growing the file to 335.
        if (!readable || !log.ok || folder != std::vector<std::string>{"kestconn.log"} ||
            harness::ReadFile(kConn).size() > 300u) {
            ++bad;
            // Does not end the test, so the remaining kill points are still tried and reported.
            ADD_FAILURE() << "killed at file change " << k << " of " << total << ": "
                          << testing::PrintToString(folder);
        }
    }
    EXPECT_EQ(bad, 0) << "of " << total;
    std::printf("KilledTrimLeavesNothingAfterTheNextEvent: %d of %ld kills left a copy, %d wrong after the next event\n",
                leftByKill, total, bad);
}
