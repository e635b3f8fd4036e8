// Auto-block: the settings, the deny file's rebuild by an add (with the event
// and the notification of a new block), the windowed walk and its record
// functions, file modes, and adds racing each other and a clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/autoblock.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kill_point.h"
#include "lock_squatter.h"
#include "net_fixture.h"
#include "notify_fixture.h"

using namespace notifyfix;

namespace {

const std::string kDeny = SZF_AUTOBLOCK_DENY;
const std::string kNotice = "/usr/kest/bin/kestzemnotify";

struct Rec {
    uint32_t time;
    std::string ip;
    bool operator==(const Rec &o) const { return time == o.time && ip == o.ip; }
};

// Records as the appliance stores them: the time in this machine's byte order.
std::string Records(const std::vector<Rec> &recs)
{
    std::string out;
    for (const Rec &r : recs) {
        char b[KEST_AUTOBLOCK_REC_SIZE] = {};
        std::memcpy(b, &r.time, 4);
        std::memcpy(b + 4, r.ip.data(), std::min<size_t>(r.ip.size(), 40));
        out.append(b, sizeof b);
    }
    return out;
}

// The records of a deny file, free ones included; a partial tail is ignored.
std::vector<Rec> ReadRecords(const std::string &path = kDeny)
{
    std::string all = harness::ReadFile(path);
    std::vector<Rec> recs;
    for (size_t off = 0; off + KEST_AUTOBLOCK_REC_SIZE <= all.size(); off += KEST_AUTOBLOCK_REC_SIZE) {
        Rec r;
        std::memcpy(&r.time, all.data() + off, 4);
        r.ip = std::string(all.data() + off + 4, strnlen(all.data() + off + 4, 40));
        recs.push_back(r);
    }
    return recs;
}

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

std::vector<Rec> Numbered(int n, uint32_t time)
{
    std::vector<Rec> recs;
    for (int i = 0; i < n; ++i) recs.push_back({time, "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250)});
    return recs;
}

// Events of a new block in the system event log.
int BlockEvents()
{
    int n = 0;
    for (const auto &r : SystemLog().recs) n += r.event == 0x12a00003;
    return n;
}

class AutoBlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        Base();
        harness::WriteFile(kKestInfo, "autoblock_attempts=\"5\"\nautoblock_attempt_min=\"10\"\n"
                                      "autoblock_expriedday=\"0\"\nlanguage=\"enu\"\n");
        harness::WriteFile(kDefaultMails, "[AutoBlockAdd]\nSubject: Blocked %CLIENT_IP% after "
                                          "%AUTOBLOCK_ATTEMPTS% in %AUTOBLOCK_ATTEMPT_MIN%\nAt %AUTOBLOCK_TIME%.\n");
        // The notice notes whether the block was stored and the lock free when it ran.
        Fake(kNotice, "",
             "stat -c %s " SZF_AUTOBLOCK_DENY " >> " KPLAT_DIR "/notice.size;"
             " if flock -n " SZF_AUTOBLOCK_DENY_LOCK " true; then echo free; else echo held; fi >> " KPLAT_DIR
             "/notice.lock");
    }
    static void Expiry(int days)
    {
        KESTAUTOBLOCKCONF c = {5, 10, days};
        harness::InstallRcScript("/usr/bin/killall", 0);
        ASSERT_EQ(KESTAutoBlockConfSet(&c), 0);
    }
};

TEST_F(AutoBlock, Settings)
{
    struct Row {
        const char *what, *kestinfo;
        KESTAUTOBLOCKCONF want;
    } rows[] = {
        {"as stored", "autoblock_attempts=\"5\"\nautoblock_attempt_min=\"10\"\nautoblock_expriedday=\"3\"\n", {5, 10, 3}},
        {"above the maximum", "autoblock_attempts=\"12000\"\nautoblock_attempt_min=\"10000000\"\n"
                              "autoblock_expriedday=\"10000\"\n", {9999, 9999999, 9999}},
        {"negative", "autoblock_attempts=\"-1\"\nautoblock_attempt_min=\"-5\"\nautoblock_expriedday=\"-1\"\n",
         {9999, 9999999, 9999}},
        {"missing keys", "autoblock_attempts=\"7\"\n", {7, 0, 0}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        harness::WriteFile(kKestInfo, row.kestinfo);
        KESTAUTOBLOCKCONF c = {-9, -9, -9};
        ASSERT_EQ(KESTAutoBlockConfGet(&c), 0);
        EXPECT_EQ(c.attempts, row.want.attempts);
        EXPECT_EQ(c.attemptMin, row.want.attemptMin);
        EXPECT_EQ(c.expireDay, row.want.expireDay);
    }
    EXPECT_EQ(KESTAutoBlockConfGet(nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);

    // A set writes what differs and reloads FTP, also when nothing differs;
    // the reload finds the settings' lock free.
    harness::FakeAnswer ftp;
    ftp.script = "if flock -n /tmp/lock/lock_kestinfo true; then echo free; else echo held; fi >> " KPLAT_DIR
                 "/ftp.lock";
    harness::InstallRcScript("/usr/bin/killall", ftp);
    harness::WriteFile(kKestInfo, "runftpd=\"yes\"\nautoblock_attempts=\"5\"\n");
    KESTAUTOBLOCKCONF set = {5, 30, 2};
    ASSERT_EQ(KESTAutoBlockConfSet(&set), 0);
    // The changed keys appended (in the hash's order), the unchanged line as it was.
    std::string info = harness::ReadFile(kKestInfo);
    EXPECT_EQ(info.rfind("runftpd=\"yes\"\nautoblock_attempts=\"5\"\n", 0), 0u) << info;
    EXPECT_NE(info.find("\nautoblock_attempt_min=\"30\"\n"), std::string::npos) << info;
    EXPECT_NE(info.find("\nautoblock_expriedday=\"2\"\n"), std::string::npos) << info;
    EXPECT_EQ(info.size(), 89u) << info;
    ASSERT_EQ(KESTAutoBlockConfSet(&set), 0);
    EXPECT_EQ(harness::RcCalls(), (std::vector<std::string>{"/usr/bin/killall -HUP ftpd", "/usr/bin/killall -HUP ftpd"}));
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/ftp.lock"), "free\nfree\n");
    EXPECT_EQ(KESTAutoBlockConfSet(nullptr), -1);

    // Out of range: refused, nothing written, no reload.
    const std::string kept = harness::ReadFile(kKestInfo);
    const KESTAUTOBLOCKCONF refused[] = {
        {10000, 30, 2}, {-1, 30, 2}, {5, 10000000, 2}, {5, -1, 2}, {5, 30, 10000}, {5, 30, -1},
    };
    for (const KESTAUTOBLOCKCONF &c : refused) {
        SCOPED_TRACE(std::to_string(c.attempts) + " " + std::to_string(c.attemptMin) + " " +
                     std::to_string(c.expireDay));
        netfix::ResetErr();
        EXPECT_EQ(KESTAutoBlockConfSet(&c), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    EXPECT_EQ(harness::ReadFile(kKestInfo), kept);
    EXPECT_EQ(harness::RcCalls().size(), 2u);
    // The limits themselves are stored and read back.
    KESTAUTOBLOCKCONF top = {9999, 9999999, 9999}, back{};
    ASSERT_EQ(KESTAutoBlockConfSet(&top), 0);
    ASSERT_EQ(KESTAutoBlockConfGet(&back), 0);
    EXPECT_EQ(back.attempts, 9999);
    EXPECT_EQ(back.attemptMin, 9999999);
    EXPECT_EQ(back.expireDay, 9999);
}

TEST_F(AutoBlock, AddTable)
{
    const uint32_t now = uint32_t(kNow), day = 86400;
    struct Row {
        const char *what;
        int expiryDays;
        std::string before;  // the deny file's bytes; "-" for no file
        std::string ip;
        std::vector<Rec> after;
        bool announced;
    } rows[] = {
        {"no file: a new block", 0, "-", "192.168.1.9", {{now, "192.168.1.9"}}, true},
        {"empty file", 0, "", "192.168.1.9", {{now, "192.168.1.9"}}, true},
        {"others kept, in order", 0, Records({{5, "a"}, {6, "b"}}), "c", {{5, "a"}, {6, "b"}, {now, "c"}}, true},
        {"live block refreshed: one record, no event", 0, Records({{5, "a"}, {7, "x"}, {6, "b"}}), "x",
         {{5, "a"}, {6, "b"}, {now, "x"}}, false},
        {"free slots dropped", 0, Records({{0, "a"}, {9, ""}, {6, "b"}}), "c", {{6, "b"}, {now, "c"}}, true},
        {"3 days: the expired go, the last live second stays", 3,
         Records({{now - 3 * day, "old"}, {now - 3 * day + 1, "live"}}), "c", {{now - 3 * day + 1, "live"}, {now, "c"}},
         true},
        {"an expired own record is a new block", 3, Records({{now - 4 * day, "x"}}), "x", {{now, "x"}}, true},
        {"0 days: nothing expires", 0, Records({{1, "ancient"}}), "c", {{1, "ancient"}, {now, "c"}}, true},
        {"a partial record is dropped", 0, Records({{5, "a"}}) + std::string(10, 'z'), "c", {{5, "a"}, {now, "c"}},
         true},
        {"39 characters", 0, "", std::string(39, 'f'), {{now, std::string(39, 'f')}}, true},
        {"a stored text of 40 bytes without end never matches", 0, Records({{5, std::string(40, 'e')}}),
         std::string(39, 'e'), {{5, std::string(40, 'e')}, {now, std::string(39, 'e')}}, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Expiry(row.expiryDays);
        unlink(kDeny.c_str());
        if (row.before != "-") harness::WriteFile(kDeny, row.before);
        unlink(KPLAT_DIR "/notice.size");
        unlink(KPLAT_DIR "/notice.lock");
        int events = BlockEvents();
        ASSERT_EQ(KESTAutoBlockIPAdd(row.ip.c_str()), 0);
        EXPECT_EQ(ReadRecords(), row.after);
        EXPECT_EQ(harness::ReadFile(kDeny).size(), row.after.size() * KEST_AUTOBLOCK_REC_SIZE);
        EXPECT_EQ(BlockEvents() - events, row.announced ? 1 : 0);
        if (row.announced) {
            auto rec = SystemLog().recs.back();
            EXPECT_EQ(rec.args[0], row.ip);
            EXPECT_EQ(rec.args[1], "Tue Nov 14 22:13:20 2023");
            EXPECT_EQ(rec.level, 2u);
            auto calls = harness::FakeCalls(kNotice);
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back(), (std::vector<std::string>{"@administrators", "zemnotify:system_event",
                                                              " Blocked " + row.ip + " after 5 in 10"}));
            // Stored before anyone hears of it, and the lock released.
            EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/notice.size"),
                      std::to_string(row.after.size() * KEST_AUTOBLOCK_REC_SIZE) + "\n");
            EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/notice.lock"), "free\n");
        } else {
            EXPECT_FALSE(Exists(KPLAT_DIR "/notice.size"));
        }
        EXPECT_FALSE(Exists(SZF_AUTOBLOCK_DENY_TMP));
    }
}

TEST_F(AutoBlock, FullWindows)
{
    // 4096 records fill one window exactly; 4097 need a second of one record.
    for (int n : {4095, 4096, 4097}) {
        SCOPED_TRACE(n);
        auto recs = Numbered(n, 100);
        harness::WriteFile(kDeny, Records(recs));
        // The last record of the file: refreshed, so it must have been seen.
        ASSERT_EQ(KESTAutoBlockIPAdd(recs.back().ip.c_str()), 0);
        auto after = ReadRecords();
        ASSERT_EQ(after.size(), size_t(n));
        EXPECT_EQ(after.back(), (Rec{uint32_t(kNow), recs.back().ip}));
        EXPECT_EQ(after[n - 2], recs[n - 2]);
        EXPECT_EQ(BlockEvents(), 0);
    }
}

TEST_F(AutoBlock, RefusedAndFailedAdds)
{
    std::string before = Records({{5, "a"}});
    harness::WriteFile(kDeny, before);
    for (const char *ip : {static_cast<const char *>(""), static_cast<const char *>(nullptr)}) {
        EXPECT_EQ(KESTAutoBlockIPAdd(ip), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    std::string forty(40, '1');
    EXPECT_EQ(KESTAutoBlockIPAdd(forty.c_str()), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(harness::ReadFile(kDeny), before);

    // A rename that fails (the deny file is a mount point): nothing announced,
    // the file as it was, no temporary file left.
    harness::WriteFile("/tmp/deny.src", before);
    ASSERT_EQ(mount("/tmp/deny.src", kDeny.c_str(), nullptr, MS_BIND, nullptr), 0);
    EXPECT_EQ(KESTAutoBlockIPAdd("10.0.0.1"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_RENAME_FAILED);
    EXPECT_EQ(harness::ReadFile(kDeny), before);
    EXPECT_EQ(BlockEvents(), 0);
    EXPECT_TRUE(harness::FakeCalls(kNotice).empty());
    EXPECT_FALSE(Exists(SZF_AUTOBLOCK_DENY_TMP));
    umount(kDeny.c_str());

    // Unreadable settings fail the add before anything changes.
    unlink(kKestInfo.c_str());
    EXPECT_EQ(KESTAutoBlockIPAdd("10.0.0.1"), -1);
    EXPECT_EQ(harness::ReadFile(kDeny), before);
    EXPECT_GE(SyslogCount("Fail to get original auto block configuration"), 1);
}

// The walk over a fixture of live, expired and free records.
class AutoBlockWalk : public AutoBlock {
protected:
    void SetUp() override
    {
        AutoBlock::SetUp();
        harness::WriteFile(kDeny, Records({{100, "a"}, {200, "b"}, {0, "free"}, {300, "c"}, {50, "old"}, {400, "a"}}));
    }
    static KESTAUTOBLOCKMMAPARG Arg(int op)
    {
        KESTAUTOBLOCKMMAPARG arg = {};
        arg.prot = PROT_READ;
        arg.flags = MAP_SHARED;
        arg.op = op;
        arg.lockOp = LOCK_SH | LOCK_NB;
        arg.openFlags = O_RDONLY;
        arg.size = 6 * KEST_AUTOBLOCK_REC_SIZE;
        arg.now = 1050;
        arg.expireSec = 1000;  // "old" (50 + 1000 <= 1050) has expired
        arg.szPath = SZF_AUTOBLOCK_DENY;
        return arg;
    }
};

std::vector<std::string> gSeen;
int Note(int, KESTAUTOBLOCKIPREC *pRec, const char **)
{
    gSeen.push_back(pRec->szIP);
    return gSeen.size() == 3 ? 1 : 0;
}

TEST_F(AutoBlockWalk, Operations)
{
    struct Row {
        const char *what;
        int op;
        std::vector<const char *> wanted;
        int64_t start;
        int result;
        std::vector<std::string> copied;
    } rows[] = {
        {"1: equal address not copied", 1, {"a", nullptr}, 0, 0, {"b", "c"}},
        {"1: no live equal", 1, {"old", nullptr}, 0, 1, {"a", "b", "c", "a"}},
        {"1: from the start offset", 1, {"zz", nullptr}, 3 * KEST_AUTOBLOCK_REC_SIZE - 1, 1, {"c", "a"}},
        {"2: listed ones not copied", 2, {"a", "b", nullptr}, 0, 0, {"c"}},
        {"4: a match stops", 4, {"c", nullptr}, 0, 1, {}},
        {"4: no match", 4, {"old", nullptr}, 0, 0, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        int out = open("/tmp/walk.out", O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(out, 0);
        auto arg = Arg(row.op);
        arg.start = row.start;
        std::vector<const char *> wanted = row.wanted;
        EXPECT_EQ(AutoBlockIMmapProcess(&arg, out, wanted.data()), row.result);
        close(out);
        std::vector<std::string> copied;
        for (const Rec &r : ReadRecords("/tmp/walk.out")) copied.push_back(r.ip);
        EXPECT_EQ(copied, row.copied);
    }
    // 0: the custom function sees the live records until it stops the walk.
    auto arg = Arg(0);
    arg.pfnCustom = Note;
    EXPECT_EQ(AutoBlockIMmapProcess(&arg, -1, nullptr), 1);
    EXPECT_EQ(gSeen, (std::vector<std::string>{"a", "b", "c"}));

    // 3: cleared in place through a writable shared mapping; the file keeps
    // its size and every other record.
    arg = Arg(3);
    arg.prot = PROT_READ | PROT_WRITE;
    arg.openFlags = O_RDWR;
    arg.lockOp = LOCK_EX | LOCK_NB;
    const char *a[] = {"a", nullptr};
    EXPECT_EQ(AutoBlockIMmapProcess(&arg, -1, a), 0);
    EXPECT_EQ(ReadRecords(), (std::vector<Rec>{{0, ""}, {200, "b"}, {0, "free"}, {300, "c"}, {50, "old"}, {0, ""}}));
}

TEST_F(AutoBlockWalk, BadParametersAndShortFiles)
{
    const char *a[] = {"a", nullptr};
    int out = open("/tmp/walk.out", O_RDWR | O_CREAT | O_TRUNC, 0600);
    struct Row {
        const char *what;
        KESTAUTOBLOCKMMAPARG arg;
        int fd;
        const char **wanted;
    } rows[] = {
        {"size 0", Arg(1), out, a}, {"op 5", Arg(5), out, a},        {"op 1 without output", Arg(1), -1, a},
        {"op 2 without addresses", Arg(2), out, nullptr},           {"op 0 without function", Arg(0), -1, a},
        {"op 3 on a read-only mapping", Arg(3), -1, a},
    };
    rows[0].arg.size = 0;
    std::string before = harness::ReadFile(kDeny);
    for (auto &row : rows) {
        SCOPED_TRACE(row.what);
        KLIBCErrSetCode(0);
        EXPECT_EQ(AutoBlockIMmapProcess(&row.arg, row.fd, row.wanted), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    EXPECT_EQ(AutoBlockIMmapProcess(nullptr, out, a), -1);
    EXPECT_EQ(harness::ReadFile(kDeny), before);

    // The file cut short after the caller took its size: only what is there
    // is mapped (a mapping past the end would fault).
    auto arg = Arg(1);
    arg.size = 5000 * KEST_AUTOBLOCK_REC_SIZE;
    harness::WriteFile(kDeny, Records({{100, "a"}, {200, "b"}}) + "xx");
    EXPECT_EQ(AutoBlockIMmapProcess(&arg, out, a), 0);
    close(out);
    EXPECT_EQ(ReadRecords("/tmp/walk.out"), (std::vector<Rec>{{200, "b"}}));

    // A missing file fails at once.
    unlink(kDeny.c_str());
    unlink(KPLAT_DIR "/sleeps");
    EXPECT_EQ(AutoBlockIMmapProcess(&arg, out, a), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_NOT_EXIST);
    EXPECT_FALSE(Exists(KPLAT_DIR "/sleeps"));
}

TEST_F(AutoBlockWalk, LockHeldElsewhere)
{
    ChildHold holder([] { return flock(open(SZF_AUTOBLOCK_DENY, O_RDONLY), LOCK_EX) == 0; });
    ASSERT_TRUE(holder.Held());
    unlink(KPLAT_DIR "/sleeps");
    auto arg = Arg(4);
    const char *a[] = {"a", nullptr};
    EXPECT_EQ(AutoBlockIMmapProcess(&arg, -1, a), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_LOCK_FAILED);
    std::string sleeps;
    for (int i = 0; i < 30; ++i) sleeps += "s 1\n";
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/sleeps"), sleeps);
    EXPECT_EQ(SyslogCount("Open and lock [/etc/kestIPs.deny] failed exceeds try count for 30"), 1);
}

TEST_F(AutoBlock, Modes)
{
    mode_t old = umask(0);
    ASSERT_EQ(KESTAutoBlockIPAdd("10.0.0.1"), 0);
    EXPECT_EQ(umask(0), 0u) << "the process's mask is left alone";
    struct stat st;
    ASSERT_EQ(stat(SZF_AUTOBLOCK_DENY, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat(SZF_AUTOBLOCK_DENY_LOCK, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Without O_CREAT a missing file is ERR_NOT_EXIST; with it, made 0644
    // whatever the mask.
    const std::string made = "/etc/kestIPs.deny.updater";
    unlink(made.c_str());
    EXPECT_EQ(KESTAutoBlockFileOpen(made.c_str(), O_RDWR, LOCK_SH | LOCK_NB), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_NOT_EXIST);
    for (mode_t mask : {0000, 0077}) {
        unlink(made.c_str());
        umask(mask);
        int fd = KESTAutoBlockFileOpen(made.c_str(), O_RDWR | O_CREAT | O_TRUNC, LOCK_SH | LOCK_NB);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        KESTAutoBlockFileClose(fd);
    }
    umask(old);
    EXPECT_EQ(KESTAutoBlockFileOpen(nullptr, O_RDONLY, LOCK_SH), -1);
    EXPECT_EQ(KESTAutoBlockFileOpen(made.c_str(), -1, LOCK_SH), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

// Children that each run `body` and exit; true when all exited with 0.
template <typename F>
bool InChildren(int n, F body)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
        pid_t p = fork();
        if (p == 0) {
            KLIBCFileLockCloseAll();
            _exit(body(i) ? 0 : 1);
        }
        pids.push_back(p);
    }
    bool ok = true;
    for (pid_t p : pids) {
        int st = 0;
        ok = waitpid(p, &st, 0) == p && WIFEXITED(st) && WEXITSTATUS(st) == 0 && ok;
    }
    return ok;
}

TEST_F(AutoBlock, Races)
{
    // The lock's retries wait for real here: the adds take turns.
    unlink(KPLAT_DIR "/sleep_instant");
    ASSERT_TRUE(InChildren(8, [](int i) {
        for (int k = 0; k < 50; ++k) {
            std::string ip = "10." + std::to_string(i) + ".0." + std::to_string(k);
            if (KESTAutoBlockIPAdd(ip.c_str()) != 0) return false;
        }
        return true;
    }));
    auto recs = ReadRecords();
    EXPECT_EQ(recs.size(), 400u);
    EXPECT_EQ(BlockEvents(), 400);

    // Adds racing a clear: the cleared address stays cleared.
    harness::WriteFile(kDeny, Records({{uint32_t(kNow), "victim"}}));
    ASSERT_TRUE(InChildren(5, [](int i) {
        if (i == 4) {
            KESTAUTOBLOCKMMAPARG arg = {};
            arg.prot = PROT_READ | PROT_WRITE;
            arg.flags = MAP_SHARED;
            arg.op = 3;
            arg.lockOp = LOCK_EX | LOCK_NB;
            arg.openFlags = O_RDWR;
            arg.now = kNow;
            arg.szPath = SZF_AUTOBLOCK_DENY;
            const char *v[] = {"victim", nullptr};
            for (int k = 0; k < 10; ++k) {
                struct stat st;
                arg.size = stat(SZF_AUTOBLOCK_DENY, &st) == 0 ? st.st_size : 0;
                if (AutoBlockIMmapProcess(&arg, -1, v) != 0) return false;
            }
            return true;
        }
        for (int k = 0; k < 10; ++k)
            if (KESTAutoBlockIPAdd(("20." + std::to_string(i) + ".0." + std::to_string(k)).c_str()) != 0) return false;
        return true;
    }));
    recs = ReadRecords();
    int live = 0;
    for (const Rec &r : recs) {
        EXPECT_NE(r.ip, "victim");
        live += r.time != 0;
    }
    EXPECT_EQ(live, 40);
}

// A local user holding every lock file it can open (the settings' lock
// among them) while it attacks: the add still blocks it at once, logs the
// event and sends the alert.
TEST_F(AutoBlock, UserHoldingLocksDelaysNoAdd)
{
    ASSERT_EQ(KLIBCFileLockCheckDir(), 0);
    harness::LockSquatter user({"/tmp/lock/lock_kestinfo", "/tmp/lock/lock_host", "/tmp/lock/lock_smb"});
    EXPECT_EQ(user.Held(), 0);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(KESTAutoBlockIPAdd("192.168.1.66"), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
    EXPECT_EQ(ReadRecords(), (std::vector<Rec>{{uint32_t(kNow), "192.168.1.66"}}));
    EXPECT_EQ(BlockEvents(), 1);
    EXPECT_EQ(harness::FakeCalls(kNotice).size(), 1u);
}

// An add killed at each of its file changes, then the same address blocked
// again or another one: every new block that was stored is announced once in
// the event log (the notice at least once), with the time it was stored, and
// no mark of an owed announcement stays. Before, a kill between the rename
// and the announcement lost it for good (the rerun took it for a refresh).
TEST_F(AutoBlock, KilledAddIsAnnouncedOnce)
{
    const std::string at = ctime_r(&kNow, std::string(64, '\0').data());
    const std::string when = at.substr(0, at.find('\n'));
    struct Row {
        const char *what, *again;
        long first;  // the rows share out the points
    } rows[] = {
        {"the same address again", "10.0.0.7", 1},
        {"another address", "10.0.0.8", 2},
    };
    // Every third point by default (KEST_AUTOBLOCK_KILL_STEP=1 for all).
    const long step = harness::EnvCount("KEST_AUTOBLOCK_KILL_STEP", 3);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        int points = 0, stored = 0;
        for (long n = row.first;; n += step) {
            harness::WriteFile(KPLAT_DIR "/clock", std::to_string(kNow));
            harness::WriteFile(kDeny, Records({{uint32_t(kNow - 60), "10.0.0.1"}}));
            unlink("/var/log/kestsys.log");
            unlink(KPLAT_DIR "/notice.size");
            std::filesystem::remove_all(SZF_AUTOBLOCK_PENDING);
            bool finished = false;
            const long reached =
                harness::RunKilledAt([] { return KESTAutoBlockIPAdd("10.0.0.7") == 0 ? 0 : 1; }, n, &finished);
            if (reached < 0) GTEST_SKIP() << "no tracing here";
            if (reached < n) break;
            ++points;
            SCOPED_TRACE("killed at file change " + std::to_string(n));
            bool was = false;
            for (const Rec &r : ReadRecords()) was = was || (r.ip == "10.0.0.7" && r.time == uint32_t(kNow));
            stored += was;
            harness::WriteFile(KPLAT_DIR "/clock", std::to_string(kNow + 5));
            ASSERT_EQ(KESTAutoBlockIPAdd(row.again), 0);

            int seven = 0, sevenThen = 0, again = 0;
            for (const auto &r : SystemLog().recs) {
                if (r.event != 0x12a00003) continue;
                seven += r.args[0] == "10.0.0.7";
                sevenThen += r.args[0] == "10.0.0.7" && r.args[1] == when;
                again += r.args[0] == row.again;
            }
            if (std::string(row.again) == "10.0.0.7") {
                EXPECT_EQ(seven, 1);
                EXPECT_EQ(sevenThen, was ? 1 : 0) << "announced with the time it was stored";
            } else {
                EXPECT_EQ(seven, was ? 1 : 0);
                EXPECT_EQ(sevenThen, seven);
                EXPECT_EQ(again, 1);
            }
            const std::string notices = harness::ReadFile(KPLAT_DIR "/notice.size");
            EXPECT_GE(std::count(notices.begin(), notices.end(), '\n'), seven + (std::string(row.again) == "10.0.0.7" ? 0 : again));
            std::error_code ec;
            EXPECT_TRUE(!std::filesystem::exists(SZF_AUTOBLOCK_PENDING) || std::filesystem::is_empty(SZF_AUTOBLOCK_PENDING, ec));
        }
        printf("%s: killed at %d file changes, the block stored at %d of them\n", row.what, points, stored);
        EXPECT_GT(points * step, 40);
        EXPECT_GT(stored * step, 30) << "points after the rename";
    }
}

} // namespace

// Whatever stands at the marks' folder, or in it, an add neither waits nor
// fails for good: a wrong entry at the folder's name is moved aside, a FIFO
// in it is passed over.
TEST_F(AutoBlock, WrongEntryAtThePendingFolder)
{
    const std::string pending = SZF_AUTOBLOCK_PENDING;
    struct Row {
        const char *what;
        std::function<void()> plant;
    } rows[] = {
        {"a file", [&] { harness::WriteFile(pending, "x"); }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(pending.c_str(), 0600), 0); }},
        {"a link to a folder", [&] {
             ASSERT_EQ(mkdir("/tmp/elsewhere", 0700), 0);
             ASSERT_EQ(symlink("/tmp/elsewhere", pending.c_str()), 0);
         }},
        {"a dangling link", [&] { ASSERT_EQ(symlink("/tmp/nothing", pending.c_str()), 0); }},
        {"a FIFO in the folder", [&] {
             ASSERT_EQ(mkdir(pending.c_str(), 0700), 0);
             ASSERT_EQ(mkfifo((pending + "/AAAAAA").c_str(), 0600), 0);
         }},
    };
    // Each add in a child, so that a wait shows as a failure, not a hung suite.
    auto addInChild = [](const std::string &ip) {
        pid_t pid = fork();
        if (pid == 0) _exit(KESTAutoBlockIPAdd(ip.c_str()) == 0 ? 0 : 1);
        int st = 0;
        pid_t done = 0;
        for (int i = 0; i < 200 && (done = waitpid(pid, &st, WNOHANG)) == 0; ++i) usleep(50 * 1000);
        if (done != 0) return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? std::string("added") : "failed";
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        return std::string("waited 10 s");
    };
    int n = 0;
    for (Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove_all("/tmp/elsewhere");
        std::filesystem::remove_all(pending);
        r.plant();
        const std::string ip = "10.9.0." + std::to_string(++n);
        EXPECT_EQ(addInChild(ip), "added");
        const std::vector<Rec> recs = ReadRecords();
        EXPECT_TRUE(std::any_of(recs.begin(), recs.end(), [&](const Rec &rec) { return rec.ip == ip; }));
        struct stat sb{};
        ASSERT_EQ(lstat(pending.c_str(), &sb), 0);
        EXPECT_TRUE(S_ISDIR(sb.st_mode));
        // The next add goes through as well.
        EXPECT_EQ(addInChild("10.9.1." + std::to_string(n)), "added");
    }
}
