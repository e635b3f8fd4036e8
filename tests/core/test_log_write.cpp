// Writing event logs: file format, configuration template, room and wrapping,
// growth bound, locking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "kill_point.h"
#include "kest/log.h"
#include "kest/plat_time.h"
#include "kestcore/log_event.h"
#include "log_file_reader.h"

namespace {

const std::string kConf = "/etc/kestlog.conf";
const std::string kConn = "/var/log/kestconn.log";
constexpr unsigned kLogin = 0x11800D14;

void Clock(time_t t) { harness::WriteFile(KPLAT_DIR "/clock", std::to_string(t)); }

void ConnMax(long max)
{
    harness::WriteFile(kConf, "connlogfile\t=\t\"/var/log/kestconn.log\"\nconnlogfilesize_MAX\t=\t\"" +
                                  std::to_string(max) + "\"\n",
                       0600);
}

std::string Seq(int n)
{
    char b[16];
    snprintf(b, sizeof b, "%04d", n);
    return b;
}

// One event of 40 bytes: 24 + "evtest" + "SYSTEM" + four digits.
int Event(int n) { return KESTLogSet1(3, 1, kLogin, Seq(n).c_str(), nullptr, nullptr, nullptr); }

mode_t Mode(const std::string &path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class LogWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_invocation_name = const_cast<char *>("/usr/sbin/evtest");
        unsetenv("USERNAME");
        Clock(1700000000);
        unlink(kConf.c_str());
        unlink(kConn.c_str());
        unlink("/var/log/kestsys.log");
    }
};

TEST_F(LogWrite, GoldenBytesAndConfigurationTemplate)
{
    umask(0277);  // the modes must not depend on the caller's mask
    ASSERT_EQ(KESTLogSet1(3, 1, kLogin, "alice", "10.0.0.5", nullptr, nullptr), 0);
    setenv("USERNAME", "bob", 1);
    ASSERT_EQ(KESTLogSet1(3, 2, 0x11800D15, "", "x", nullptr, "fourth"), 0);
    unsetenv("USERNAME");
    Clock(1700000100);
    ASSERT_EQ(KESTLogSet1(3, 3, 0x11800D16, nullptr, nullptr, nullptr, nullptr), 0);

    std::string golden = harness::ReadFile(harness::SourceDir() + "/tests/data/eventlog/golden.log");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(harness::ReadFile(kConn), golden);
    EXPECT_EQ(Mode(kConn), 0600u);

    EXPECT_EQ(harness::ReadFile(kConf),
              "syslogfile\t=\t\"/var/log/kestsys.log\"\n"
              "syslogfilesize_MAX\t=\t\"65536\"\n"
              "manlogfile\t=\t\"/var/log/kestman1.log\"\n"
              "manlogfilesize_MAX\t=\t\"65536\"\n"
              "connlogfile\t=\t\"/var/log/kestconn.log\"\n"
              "connlogfilesize_MAX\t=\t\"65536\"\n"
              "bkplogfile\t=\t\"/var/log/kestbackup.log\"\n"
              "bkplogfilesize_MAX\t=\t\"65536\"\n"
              "copylogfile\t=\t\"/var/log/kestcopy.log\"\n"
              "copylogfilesize_MAX\t=\t\"65536\"\n"
              "netbkplogfile\t=\t\"/var/log/kestnetbkp.log\"\n"
              "netbkplogfilesize_MAX\t=\t\"65536\"\n"
              "surlogfile\t=\t\"/var/log/kestsur.log\"\n"
              "surlogfilesize_MAX\t=\t\"65536\"\n");
    EXPECT_EQ(Mode(kConf), 0600u);
    EXPECT_TRUE(harness::SyslogContains("KEST : log file /etc/kestlog.conf opened"));
}

TEST_F(LogWrite, ClassesGoToTheirFiles)
{
    harness::WriteFile(kConf, "copylogfile=/var/log/usbcopy.log\nsyslogfile=\nbkplogfile=/var/log/"
                              "a-name-that-is-far-too-long-to-use.log\n");
    struct Case {
        int cls;
        const char *file;
    } cases[] = {{1, "/var/log/kestsys.log"},    {2, "/var/log/kestsys.log"},
                 {5, "/var/log/kestbackup.log"}, {6, "/var/log/usbcopy.log"},
                 {7, "/var/log/kestnetbkp.log"}, {8, "/var/log/kestsur.log"}};
    for (const auto &c : cases) {
        size_t before = logfile::Read(c.file).recs.size();
        ASSERT_EQ(KESTLogSet1(c.cls, 1, kLogin, Seq(c.cls).c_str(), nullptr, nullptr, nullptr), 0) << c.cls;
        auto log = logfile::Read(c.file);
        ASSERT_EQ(log.recs.size(), before + 1) << c.cls;
        EXPECT_EQ(log.recs.back().args[0], Seq(c.cls));
    }
    EXPECT_FALSE(harness::Exists("/var/log/kestman1.log"));

    // Class 4 is refused quietly, anything outside 1..8 with a log line.
    EXPECT_EQ(KESTLogSet1(4, 1, kLogin, "x", nullptr, nullptr, nullptr), -1);
    EXPECT_FALSE(harness::SyslogContains("logclass error!"));
    EXPECT_EQ(KESTLogSet1(9, 1, kLogin, "x", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(KESTLogSet1(0, 1, kLogin, "x", nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(harness::SyslogContains("logclass error!"));
}

TEST_F(LogWrite, ArgumentsAndUserNames)
{
    struct Case {
        const char *username;  // nullptr: unset
        const char *a[4];
        std::string user;
        std::string stored[4];
    } cases[] = {
        {nullptr, {nullptr, "", "x", "long text"}, "SYSTEM", {"", " ", "x", "long text"}},
        {"root", {"a", nullptr, nullptr, nullptr}, "SYSTEM", {"a", "", "", ""}},
        {"carol", {"", "", "", ""}, "carol", {" ", " ", " ", " "}},
        {"", {"1", "2", "3", "4"}, "", {"1", "2", "3", "4"}},
        {"Root", {"p", "q", nullptr, ""}, "Root", {"p", "q", "", " "}},
    };
    for (const auto &c : cases) {
        if (c.username)
            setenv("USERNAME", c.username, 1);
        else
            unsetenv("USERNAME");
        ASSERT_EQ(KESTLogSet1(3, 2, kLogin, c.a[0], c.a[1], c.a[2], c.a[3]), 0);
        auto log = logfile::Read(kConn);
        ASSERT_TRUE(log.ok);
        const auto &r = log.recs.back();
        EXPECT_EQ(r.program, "evtest");
        EXPECT_EQ(r.user, c.user);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(r.args[i], c.stored[i]) << c.user << " arg " << i + 1;
        EXPECT_EQ(r.level, 2u);
        EXPECT_EQ(r.event, kLogin);
    }
    // At most 255 bytes of user name.
    setenv("USERNAME", std::string(300, 'u').c_str(), 1);
    ASSERT_EQ(Event(1), 0);
    EXPECT_EQ(logfile::Read(kConn).recs.back().user, std::string(255, 'u'));
}

TEST_F(LogWrite, FullLogWrapsAndDropsJustEnoughOldRecords)
{
    // Room for five 40-byte records, but not for a sixth and the end marker.
    ConnMax(230);
    for (int i = 1; i <= 5; ++i)
        ASSERT_EQ(Event(i), 0);
    auto log = logfile::Read(kConn);
    EXPECT_EQ(log.head, 16u);
    EXPECT_EQ(log.tail, 216u);

    ASSERT_EQ(Event(6), 0);
    std::string d = harness::ReadFile(kConn);
    log = logfile::Parse(d);
    ASSERT_TRUE(log.ok);
    // More than 40 bytes had to be freed: records 1 and 2 went.
    EXPECT_EQ(log.head, 96u);
    EXPECT_EQ(log.tail, 56u);
    EXPECT_EQ(logfile::Be16(d, 216), 0u);  // end marker
    EXPECT_EQ(logfile::FirstArgs(log), (std::vector<std::string>{"0003", "0004", "0005", "0006"}));

    // Inside the wrapped log the gap must exceed the record: one more record goes.
    ASSERT_EQ(Event(7), 0);
    log = logfile::Read(kConn);
    EXPECT_EQ(log.head, 136u);
    EXPECT_EQ(log.tail, 96u);
    EXPECT_EQ(logfile::FirstArgs(log), (std::vector<std::string>{"0004", "0005", "0006", "0007"}));

    // When the head reaches the end marker it starts again at 16.
    for (int i = 8; i <= 12; ++i)
        ASSERT_EQ(Event(i), 0);
    log = logfile::Read(kConn);
    ASSERT_TRUE(log.ok);
    auto args = logfile::FirstArgs(log);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.back(), "0012");
    for (size_t i = 1; i < args.size(); ++i)
        EXPECT_EQ(std::stoi(args[i]), std::stoi(args[i - 1]) + 1);
    EXPECT_LE(harness::ReadFile(kConn).size(), 230u);
}

// An event is found again exactly while the log holds it: through a log that
// fills, wraps and drops its oldest records, by id and both first texts.
TEST_F(LogWrite, EventIsFoundWhileTheLogHoldsIt)
{
    ConnMax(230);
    EXPECT_EQ(klog::EventLogged(3, kLogin, "0001", "b"), 0) << "no log yet";
    for (int n = 1; n <= 14; ++n) {
        ASSERT_EQ(KESTLogSet1(3, 1, kLogin, Seq(n).c_str(), "b", nullptr, nullptr), 0);
        const auto held = logfile::FirstArgs(logfile::Read(kConn));
        for (int i = 1; i <= n; ++i) {
            const bool in = std::find(held.begin(), held.end(), Seq(i)) != held.end();
            EXPECT_EQ(klog::EventLogged(3, kLogin, Seq(i).c_str(), "b"), in ? 1 : 0) << i << " after " << n;
        }
        EXPECT_EQ(klog::EventLogged(3, kLogin, Seq(n).c_str(), "c"), 0);
        EXPECT_EQ(klog::EventLogged(3, kLogin + 1, Seq(n).c_str(), "b"), 0);
        EXPECT_EQ(klog::EventLogged(3, kLogin, Seq(n).substr(1).c_str(), "b"), 0);
    }
    harness::WriteFile(kConn, std::string("KEST") + std::string(4, '\0') + logfile::PutBe32(16) + logfile::PutBe32(400));
    EXPECT_EQ(klog::EventLogged(3, kLogin, "0014", "b"), -1) << "a tail past the file";
}

TEST_F(LogWrite, GrowthStaysWithinMaximumAndKeepsNewest)
{
    const long kMax = 4096;
    ConnMax(kMax);
    size_t written = 0;
    int n = 0;
    unsigned seed = 7;
    while (written < 10 * kMax) {
        ++n;
        seed = seed * 1103515245 + 12345;
        std::string pad((seed >> 8) % 300, char('a' + n % 26));
        ASSERT_EQ(KESTLogSet1(3, 1, kLogin, Seq(n).c_str(), pad.c_str(), nullptr, nullptr), 0) << n;
        written += 24 + 12 + 4 + (pad.empty() ? 1 : pad.size());
        struct stat st {};
        ASSERT_EQ(stat(kConn.c_str(), &st), 0);
        ASSERT_LE(st.st_size, kMax) << "after event " << n;
        auto log = logfile::Read(kConn);
        ASSERT_TRUE(log.ok) << "after event " << n;
        ASSERT_EQ(log.recs.back().args[0], Seq(n));
        // The newest records, without a hole, and at least half the file in use.
        size_t used = 0;
        for (size_t i = 0; i < log.recs.size(); ++i) {
            used += log.recs[i].length;
            if (i > 0) {
                ASSERT_EQ(std::stoi(log.recs[i].args[0]), std::stoi(log.recs[i - 1].args[0]) + 1);
            }
        }
        if (written > size_t(kMax)) {
            ASSERT_GE(used, size_t(kMax) / 2) << "after event " << n;
        }
    }
}

TEST_F(LogWrite, LowerMaximumTrimsBeforeTheNextEvent)
{
    ConnMax(65536);
    for (int i = 1; i <= 10; ++i)
        ASSERT_EQ(Event(i), 0);
    ConnMax(300);
    ASSERT_EQ(Event(11), 0);
    auto log = logfile::Read(kConn);
    ASSERT_TRUE(log.ok);
    EXPECT_LE(harness::ReadFile(kConn).size(), 300u);
    // The trim kept records 4..10 (296 bytes, head 16); record 11 then wrapped over 4 and 5.
    EXPECT_EQ(log.head, 96u);
    EXPECT_EQ(log.tail, 56u);
    EXPECT_EQ(logfile::FirstArgs(log), (std::vector<std::string>{"0006", "0007", "0008", "0009", "0010", "0011"}));
}

TEST_F(LogWrite, BrokenFilesAreStartedAfresh)
{
    ConnMax(65536);
    // Not a log at all: magic, head and tail are written, the reserved word is left.
    harness::WriteFile(kConn, std::string("XXXXrsvd") + std::string(100, '\x7f'));
    ASSERT_EQ(Event(1), 0);
    std::string d = harness::ReadFile(kConn);
    EXPECT_EQ(d.substr(0, 8), "KESTrsvd");
    auto log = logfile::Parse(d);
    EXPECT_EQ(log.head, 16u);
    EXPECT_EQ(log.tail, 56u);
    EXPECT_EQ(logfile::FirstArgs(log), std::vector<std::string>{"0001"});

    // Head and tail pointing outside the file.
    harness::WriteFile(kConn, logfile::Header(16, 5000) + logfile::Record(1, 1, kLogin, "p", "u", {"old"}));
    ASSERT_EQ(Event(2), 0);
    log = logfile::Read(kConn);
    ASSERT_TRUE(log.ok);
    EXPECT_EQ(logfile::FirstArgs(log), std::vector<std::string>{"0002"});
}

// Record lengths read from the log are checked against the file and the
// maximum: a log that lies about them is started over, never followed past
// its end, and the file stays within the maximum.
TEST_F(LogWrite, LyingRecordLengthsStartTheLogOver)
{
    const long kMax = 230;  // five 40-byte records and no room for a sixth
    ConnMax(kMax);
    for (int i = 1; i <= 5; ++i)
        ASSERT_EQ(Event(i), 0);
    const std::string full = harness::ReadFile(kConn);  // head 16, tail 216
    ASSERT_EQ(full.size(), 216u);
    auto with = [](std::string d, size_t at, uint32_t len) { return d.replace(at, 2, logfile::PutBe16(len)); };
    auto wrapped = [&](uint32_t head, uint32_t tail, size_t size) {
        std::string d = logfile::Header(head, tail) + full.substr(16);
        d.resize(size, '\0');
        return d;
    };
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"head record longer than the log", with(full, 16, 2000)},
        {"head record shorter than a record", with(full, 16, 3)},
        {"zero length between head and tail", with(full, 16, 0)},
        {"a later record running past the tail", with(full, 56, 200)},
        // Tail 200, head 210: the record at the head claims to reach far past
        // the maximum, which once made room for a record written past it.
        {"wrapped: head record past the maximum", with(wrapped(210, 200, 230), 210, 1000)},
        {"wrapped: head record shorter than a record", with(wrapped(210, 200, 230), 210, 1)},
        // The head at the end marker: the records left start at 16, and the
        // first one claims to run past the tail.
        {"wrapped: first record past the tail", with(with(wrapped(216, 176, 218), 216, 0), 16, 5000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        harness::WriteFile(kConn, c.bytes, 0600);
        ASSERT_EQ(Event(6), 0);
        std::string d = harness::ReadFile(kConn);
        EXPECT_LE(d.size(), size_t(kMax));
        auto log = logfile::Parse(d);
        ASSERT_TRUE(log.ok);
        EXPECT_EQ(log.head, 16u);
        EXPECT_EQ(log.tail, 56u);
        EXPECT_EQ(logfile::FirstArgs(log), std::vector<std::string>{"0006"});
        EXPECT_TRUE(harness::SyslogContains("event log /var/log/kestconn.log is damaged, started over"));
        // And it goes on as a sound log.
        for (int i = 7; i <= 20; ++i)
            ASSERT_EQ(Event(i), 0);
        EXPECT_LE(harness::ReadFile(kConn).size(), size_t(kMax));
        EXPECT_TRUE(logfile::Read(kConn).ok);
    }
}

TEST_F(LogWrite, OversizedTextsAreCutToTheRecordLength)
{
    ConnMax(200000);
    std::string big(70000, 'a');
    ASSERT_EQ(KESTLogSet1(3, 1, kLogin, big.c_str(), "short", nullptr, "tail"), 0);
    auto log = logfile::Read(kConn);
    ASSERT_TRUE(log.ok);
    ASSERT_EQ(log.recs.size(), 1u);
    const auto &r = log.recs[0];
    EXPECT_EQ(r.length, 65535u);
    EXPECT_EQ(r.args[1], "short");
    EXPECT_EQ(r.args[2], "");
    EXPECT_EQ(r.args[3], "tail");
    EXPECT_EQ(r.args[0], std::string(65535 - 24 - 12 - 5 - 4, 'a'));

    // Two long texts share the room; a UTF-8 character is never split.
    std::string e;
    for (int i = 0; i < 20000; ++i)
        e += "\xC3\xA9";
    ASSERT_EQ(KESTLogSet1(3, 1, kLogin, e.c_str(), e.c_str(), "x", nullptr), 0);
    auto log2 = logfile::Read(kConn);
    ASSERT_EQ(log2.recs.size(), 2u);
    const auto &r2 = log2.recs.back();
    EXPECT_LE(r2.length, 65535u);
    EXPECT_GE(r2.length, 65533u);
    EXPECT_EQ(r2.args[2], "x");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r2.args[i].size() % 2, 0u);
        EXPECT_EQ(r2.args[i], e.substr(0, r2.args[i].size()));
    }
}

TEST_F(LogWrite, RecordsTooLargeForTheFile)
{
    ConnMax(200);
    ASSERT_EQ(Event(1), 0);
    std::string before = harness::ReadFile(kConn);
    // 24 + 12 + 170 can never fit into 200 bytes: nothing is dropped for it.
    EXPECT_EQ(KESTLogSet1(3, 1, kLogin, std::string(170, 'z').c_str(), nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(harness::ReadFile(kConn), before);

    // A record that fits only once every older one is gone: the log starts over.
    ASSERT_EQ(KESTLogSet1(3, 1, kLogin, std::string(64, 'y').c_str(), nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(KESTLogSet1(3, 1, kLogin, std::string(140, 'w').c_str(), nullptr, nullptr, nullptr), 0);
    auto log = logfile::Read(kConn);
    ASSERT_TRUE(log.ok);
    ASSERT_EQ(log.recs.size(), 1u);
    EXPECT_EQ(log.recs[0].args[0], std::string(140, 'w'));
    EXPECT_EQ(log.head, 16u);
    EXPECT_LE(harness::ReadFile(kConn).size(), 200u);
}

TEST_F(LogWrite, MistypedMaximumKeepsTheLog)
{
    ConnMax(65536);
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(Event(i), 0);
    harness::WriteFile(kConf, "connlogfilesize_MAX=64k\n");
    ASSERT_EQ(Event(4), 0);
    EXPECT_EQ(logfile::Read(kConn).recs.size(), 4u);
    EXPECT_TRUE(harness::SyslogContains("bad connlogfilesize_MAX [64k] in /etc/kestlog.conf"));
}

// A log longer than the maximum its writer is given: records within the file
// are records, never damage. A full volume (the trim of a lowered maximum
// fails, and is reported) and a mistyped maximum after a larger one: before,
// both made the next event start the log over.
TEST_F(LogWrite, LogLongerThanTheMaximumKeepsItsRecords)
{
    // 16 KiB of records, wrapped, on a volume with no room for a trimmed copy.
    harness::MountTmpfs("tmpfs", "/var/log", 32);
    ConnMax(16384);
    int n = 0;
    while (logfile::Read(kConn).head <= logfile::Read(kConn).tail || n < 500)
        ASSERT_EQ(Event(++n), 0);
    const size_t before = logfile::Read(kConn).recs.size();
    ASSERT_GT(before, 350u);
    harness::WriteFile("/var/log/filler", "");
    (void)!system("dd if=/dev/zero of=/var/log/filler bs=4096 count=64 2>/dev/null");
    ConnMax(8192);
    ASSERT_EQ(Event(++n), 0);
    auto log = logfile::Read(kConn);
    ASSERT_TRUE(log.ok);
    EXPECT_GE(log.recs.size(), before - 2);
    EXPECT_EQ(log.recs.back().args[0], Seq(n));
    EXPECT_TRUE(harness::SyslogContains("event log /var/log/kestconn.log not trimmed to 8192 bytes"));
    // The writer makes room within the file, dropping its oldest records.
    for (int i = 0; i < 600; ++i) {
        ASSERT_EQ(Event(++n), 0);

        log = logfile::Read(kConn);
        ASSERT_TRUE(log.ok) << n;
        ASSERT_EQ(log.recs.back().args[0], Seq(n));
        for (size_t k = 1; k < log.recs.size(); ++k)
            ASSERT_EQ(std::stoi(log.recs[k].args[0]), std::stoi(log.recs[k - 1].args[0]) + 1) << n;
    }
    // The file never grew; with room again, the next event's trim shortens it.
    EXPECT_LE(harness::ReadFile(kConn).size(), 16384u);
    unlink("/var/log/filler");
    ASSERT_EQ(Event(++n), 0);
    log = logfile::Read(kConn);
    ASSERT_TRUE(log.ok);
    EXPECT_LE(harness::ReadFile(kConn).size(), 8192u);
    EXPECT_GE(log.recs.size(), 8192u / 40 - 2);
    EXPECT_EQ(log.recs.back().args[0], Seq(n));
    EXPECT_FALSE(harness::SyslogContains("is damaged, started over"));

    // A mistyped maximum after a larger one: the log keeps what it holds.
    ASSERT_EQ(umount2("/var/log", MNT_DETACH), 0);
    unlink(kConn.c_str());
    ConnMax(100000);
    std::string pad(600, 'p');
    for (n = 1; n <= 400; ++n)
        ASSERT_EQ(KESTLogSet1(3, 1, kLogin, Seq(n).c_str(), pad.c_str(), nullptr, nullptr), 0);
    const size_t kept = logfile::Read(kConn).recs.size();
    ASSERT_GT(harness::ReadFile(kConn).size(), 65536u);
    harness::WriteFile(kConf, "connlogfilesize_MAX=100k\n");
    ASSERT_EQ(Event(n), 0);
    log = logfile::Read(kConn);
    ASSERT_TRUE(log.ok);
    EXPECT_GE(log.recs.size(), kept);
    EXPECT_EQ(log.recs.back().args[0], Seq(n));
    EXPECT_FALSE(harness::SyslogContains("is damaged, started over"));
}

// An event killed at each of its file changes, in each way the writer makes
// room: whatever the kill, the log reads cleanly and holds the newest of the
// old records, in order, maybe followed by the new one; the next event is
// written behind them. Every point, every run.
TEST_F(LogWrite, KilledEventLeavesALogThatReadsCleanly)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user cannot be traced";
    auto rec = [](int i, size_t pad) {
        return logfile::Record(1, 1700000000, kLogin, "evtest", "SYSTEM", {Seq(i), std::string(pad, '.')});
    };
    // Records 1..k of 40 + pad bytes from offset 16, then a header.
    auto straight = [&](int from, int to, size_t pad, uint32_t at) {
        std::string body;
        for (int i = from; i <= to; ++i)
            body += rec(i, pad);
        return std::make_pair(body, at);
    };
    struct Case {
        const char *what;
        long max;
        std::string file;
        size_t pad;  // of the new record
    } cases[] = {
        {"room at the tail", 1000, logfile::Header(16, 216) + straight(1, 5, 0, 16).first, 0},
        {"head moved, record at 16", 300, logfile::Header(16, 216) + straight(1, 5, 0, 16).first, 0},
        {"every record dropped", 300, logfile::Header(16, 216) + straight(1, 5, 0, 16).first, 180},
        {"empty log at its old tail", 300, logfile::Header(216, 216) + straight(1, 5, 0, 16).first, 60},
        // Wrapped: records 4..5 from 136 to the end marker at 216, 6..7 from 16.
        {"wrapped, gap", 300,
         logfile::Header(136, 96) + straight(6, 7, 0, 16).first + std::string(40, 'x') + straight(4, 5, 0, 136).first +
             logfile::PutBe16(0),
         0},
        {"wrapped, head wraps", 300,
         logfile::Header(136, 96) + straight(6, 7, 0, 16).first + std::string(40, 'x') + straight(4, 5, 0, 136).first +
             logfile::PutBe16(0),
         100},
        {"wrapped, nothing left", 300,
         logfile::Header(136, 96) + straight(6, 7, 0, 16).first + std::string(40, 'x') + straight(4, 5, 0, 136).first +
             logfile::PutBe16(0),
         200},
        // Longer than the maximum: wrapped records past it.
        {"longer than the maximum", 200,
         logfile::Header(136, 96) + straight(6, 7, 0, 16).first + std::string(40, 'x') + straight(4, 5, 0, 136).first +
             logfile::PutBe16(0),
         40},
    };
    long points = 0;
    int bad = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ConnMax(c.max);
        const auto old = logfile::Parse(c.file);
        ASSERT_TRUE(old.ok);
        const std::vector<std::string> oldArgs = logfile::FirstArgs(old);
        const std::string pad(c.pad, '.');
        auto event = [&] { return KESTLogSet1(3, 1, kLogin, "0099", pad.c_str(), nullptr, nullptr) & 0xff; };
        bool finished = false;
        harness::WriteFile(kConn, c.file, 0600);
        const long total = harness::RunKilledAt(event, 0, &finished);
        ASSERT_TRUE(finished);
        ASSERT_GT(total, 0);
        ASSERT_EQ(logfile::FirstArgs(logfile::Read(kConn)).back(), "0099");
        for (long k = 1; k <= total; ++k, ++points) {
            harness::WriteFile(kConn, c.file, 0600);
            harness::RunKilledAt(event, k, &finished);
            auto log = logfile::Read(kConn);
            std::vector<std::string> args = logfile::FirstArgs(log);
            if (!args.empty() && args.back() == "0099")
                args.pop_back();
            // What is left of the old records: their newest ones, in order.
            const bool suffix = args.size() <= oldArgs.size() &&
                                std::equal(args.begin(), args.end(), oldArgs.end() - long(args.size()));
            ASSERT_EQ(Event(100), 0);
            auto next = logfile::Read(kConn);
            const bool nextOk = next.ok && !next.recs.empty() && next.recs.back().args[0] == Seq(100) &&
                                harness::ReadFile(kConn).size() <= size_t(c.max);
            if (!log.ok || !suffix || !nextOk) {
                ++bad;
                ADD_FAILURE() << "killed at file change " << k << " of " << total << ": "
                              << testing::PrintToString(logfile::FirstArgs(log)) << (log.ok ? "" : " (unreadable)")
                              << ", then " << testing::PrintToString(logfile::FirstArgs(next));
            }
        }
    }
    EXPECT_EQ(bad, 0) << "of " << points << " kill points";
    std::printf("KilledEventLeavesALogThatReadsCleanly: %d of %ld kill points wrong\n", bad, points);
}

// An event killed at each of its file changes, then the maximum lowered,
// raised or mistyped before the next event: the next event reads the log
// cleanly, keeps the newest records in order and writes behind them.
TEST_F(LogWrite, KilledEventThenMaximumChanged)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user cannot be traced";
    auto straight = [](int from, int to) {
        std::string body;
        for (int i = from; i <= to; ++i)
            body += logfile::Record(1, 1700000000, kLogin, "evtest", "SYSTEM", {Seq(i), ""});
        return body;
    };
    const std::string wrapped = logfile::Header(136, 96) + straight(6, 7) + std::string(40, 'x') + straight(4, 5) +
                                logfile::PutBe16(0);
    struct Case {
        const char *what;
        long max;
        std::string file;
        size_t pad;
    } cases[] = {
        {"every record dropped", 300, logfile::Header(16, 216) + straight(1, 5), 180},
        {"wrapped, head wraps", 300, wrapped, 100},
        {"longer than the maximum", 200, wrapped, 40},
    };
    struct Then {
        const char *what;
        std::string conf;
        size_t bound;  // of the file after the next event
    } thens[] = {
        {"lowered", "connlogfilesize_MAX=120\n", 120},
        {"raised", "connlogfilesize_MAX=4096\n", 4096},
        {"mistyped", "connlogfilesize_MAX=1k\n", 1u << 20},
    };
    long points = 0;
    int bad = 0;
    for (const Case &c : cases) {
        const auto old = logfile::Parse(c.file);
        ASSERT_TRUE(old.ok);
        std::vector<std::string> expect = logfile::FirstArgs(old);
        expect.push_back("0099");
        const std::string pad(c.pad, '.');
        auto event = [&] { return KESTLogSet1(3, 1, kLogin, "0099", pad.c_str(), nullptr, nullptr) & 0xff; };
        bool finished = false;
        ConnMax(c.max);
        harness::WriteFile(kConn, c.file, 0600);
        const long total = harness::RunKilledAt(event, 0, &finished);
        ASSERT_TRUE(finished);
        for (const Then &t : thens) {
            SCOPED_TRACE(std::string(c.what) + ", then " + t.what);
            for (long k = 1; k <= total; ++k, ++points) {
                ConnMax(c.max);
                harness::WriteFile(kConn, c.file, 0600);
                harness::RunKilledAt(event, k, &finished);
                harness::WriteFile(kConf, "connlogfile=\"/var/log/kestconn.log\"\n" + t.conf, 0600);
                const int rc = Event(100);
                auto next = logfile::Read(kConn);
                std::vector<std::string> args = logfile::FirstArgs(next);
                bool ok = rc == 0 && next.ok && !args.empty() && args.back() == Seq(100) &&
                          harness::ReadFile(kConn).size() <= t.bound;
                if (ok) {
                    args.pop_back();
                    // What is left: a run of the newest old records, in order.
                    auto at = args.empty() ? expect.end()
                                           : std::find(expect.begin(), expect.end(), args.front());
                    ok = args.empty() || (at != expect.end() && size_t(expect.end() - at) >= args.size() &&
                                          std::equal(args.begin(), args.end(), at));
                }
                if (!ok) {
                    ++bad;
                    ADD_FAILURE() << "killed at file change " << k << " of " << total << ": rc " << rc << ", "
                                  << testing::PrintToString(logfile::FirstArgs(next))
                                  << (next.ok ? "" : " (unreadable)") << ", "
                                  << harness::ReadFile(kConn).size() << " bytes";
                }
            }
        }
    }
    EXPECT_EQ(bad, 0) << "of " << points << " kill points";
    std::printf("KilledEventThenMaximumChanged: %d of %ld kill points wrong\n", bad, points);
}

TEST_F(LogWrite, GivesUpWhenTheLockStaysTaken)
{
    ConnMax(65536);
    ASSERT_EQ(Event(1), 0);
    std::string before = harness::ReadFile(kConn);
    logfile::LockHolder holder(kConn);
    ASSERT_TRUE(holder.locked());
    unlink(KPLAT_DIR "/sleeps");
    EXPECT_EQ(Event(2), -1);
    EXPECT_EQ(harness::ReadFile(kConn), before);
    // About ten seconds of patience, in short steps.
    std::istringstream sleeps(harness::ReadFile(KPLAT_DIR "/sleeps"));
    std::string kind;
    unsigned long amount = 0, total = 0;
    int count = 0;
    while (sleeps >> kind >> amount) {
        total += kind == "s" ? amount * 1000000 : amount;
        ++count;
    }
    EXPECT_GE(total, 10000000ul);
    EXPECT_LE(total, 10200000ul);
    EXPECT_GT(count, 10);
}


// The first event on a system without the settings file, killed at each of its
// file changes, then another event: the settings file is missing or whole at
// the kill, whole after the next event (a file left empty would keep every
// class at its default for good). An empty file left by an earlier build is
// filled too.
TEST_F(LogWrite, KilledTemplateIsNeverLeftEmpty)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user cannot be traced";
    ASSERT_EQ(Event(1), 0);
    const std::string whole = harness::ReadFile(kConf);
    ASSERT_FALSE(whole.empty());
    auto first = [] { return Event(1) & 0xff; };
    unlink(kConf.c_str());
    unlink(kConn.c_str());
    bool finished = false;
    const long total = harness::RunKilledAt(first, 0, &finished);
    ASSERT_GT(total, 0);
    int bad = 0;
    for (long n = 1; n <= total; ++n) {
        unlink(kConf.c_str());
        unlink(kConn.c_str());
        harness::RunKilledAt(first, n, &finished);
        const bool atKill = !harness::Exists(kConf) || harness::ReadFile(kConf) == whole;
        Event(2);
        const bool after = harness::ReadFile(kConf) == whole && Mode(kConf) == 0600u;
        if (!atKill || !after) {
            ++bad;
            ADD_FAILURE() << "killed at file change " << n << " of " << total << ": ["
                          << harness::ReadFile(kConf) << "]";
        }
    }
    EXPECT_EQ(bad, 0) << "of " << total;
    harness::WriteFile(kConf, "", 0600);
    ASSERT_EQ(Event(3), 0);
    EXPECT_EQ(harness::ReadFile(kConf), whole);
}

}  // namespace
