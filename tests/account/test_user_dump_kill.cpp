// A dump killed at random moments, and a rename batch killed before each of
// its file changes, leave whole account files.
#include <gtest/gtest.h>

#include <crypt.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "kill_point.h"
#include "kest/file_lock.h"
#include "kest/user.h"
#include "kestaccount/dump_settle.h"
#include "user_fixture.h"
#include "user_set_fixture.h"
#include "win_fixture.h"

using namespace userfix;

namespace {

struct Db {
    KESTUSERDB *db = KESTUserDBOpen();
    ~Db() { KESTUserDBClose(db); }
};

std::vector<std::string> Lines(const std::string &path)
{
    std::vector<std::string> out;
    std::string line;
    for (char c : harness::ReadFile(path)) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return out;
}

std::string GecosOf(const std::string &name)
{
    for (const std::string &l : Lines("/etc/passwd")) {
        if (l.rfind(name + ":", 0) != 0) continue;
        size_t at = 0;
        for (int i = 0; i < 4; ++i) at = l.find(':', at) + 1;
        return l.substr(at, l.find(':', at) - at);
    }
    return "";
}

bool NoTemporaries()
{
    for (const char *t : {"/etc/passwd.tmp", "/etc/shadow.tmp", "/etc/kestuser.conf.tmp",
                          "/usr/kest/etc/private/smbpasswd.tmp", "/etc/kestappprivilege.tmp", "/etc/passwd.dump-old",
                          "/etc/shadow.dump-old", "/etc/kestuser.conf.dump-old", "/usr/kest/etc/private/smbpasswd.dump-old",
                          "/etc/kestappprivilege.conf.dump-old", "/etc/kestuser.dump.commit"})
        if (harness::Exists(t)) return false;
    return true;
}
TEST(UserDump, KilledAtRandomMoments)
{
    winfix::Clock(1800000000);
    Files f;
    f.passwd = "root:x:0:0:root:/root:/bin/ash\n";
    f.shadow = "root:*:10933:0:99999:7:::\n";
    f.smbpasswd.clear();
    for (int i = 0; i < 2000; ++i) {
        std::string n = "u" + std::to_string(i);
        f.passwd += n + ":x:" + std::to_string(2000 + i) + ":100:g:/var/services/homes/" + n + ":/bin/sh\n";
        f.shadow += n + ":*:1:0:99999:7:::\n";
        f.smbpasswd += n + ":" + std::to_string(2000 + i) + ":" + std::string(32, 'X') + ":" + std::string(32, 'X') +
                       ":[U          ]:LCT-5F000000:\n";
    }
    WriteFiles(f);
    { Db d; ASSERT_NE(nullptr, d.db); }
    const int rounds = harness::kEmulated ? 20 : harness::kSanitized ? 60 : 200;
    unsigned seed = 12345;
    // The round whose gecos the files last showed (-1: the first "g"). A dump
    // killed after its commit mark is finished by the next one, so the files
    // may show any round from that one on, never an older one.
    int seen = -1;
    for (int round = 0; round < rounds; ++round) {
        const std::string gecos = "round " + std::to_string(round);
        {
            Db d;
            ASSERT_NE(nullptr, d.db);
            KESTUSER *u = nullptr;
            ASSERT_EQ(0, KESTUserDBGet(d.db, "U0", &u));
            KESTUSER *n = nullptr;
            ASSERT_EQ(0, KESTUserAlloc(&n, u->szName, u->szPasswd, u->uid, u->gid, gecos.c_str(), u->szHome,
                                       u->szShell, u->expire, u->disabled, u->szMail));
            KESTUserFree(u);
            ASSERT_EQ(0, KESTUserDBSet(d.db, "U0", 2, n));
            KESTUserFree(n);
        }
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            KESTUSERDB *db = KESTUserDBOpen();
            _exit(db != nullptr && KESTUserDBDump(db) == 0 ? 0 : 1);
        }
        seed = seed * 1103515245 + 12345;
        usleep((seed >> 8) % 20000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // Whole: every user there, the last line ended, u0 with the old or the new gecos.
        std::vector<std::string> lines = Lines("/etc/passwd");
        ASSERT_EQ(2001u, lines.size()) << round;
        ASSERT_EQ('\n', harness::ReadFile("/etc/passwd").back()) << round;
        std::string g = GecosOf("u0");
        int shown = g == "g" ? -1 : g.rfind("round ", 0) == 0 ? std::atoi(g.c_str() + 6) : -2;
        EXPECT_TRUE(shown >= seen && shown <= round) << round << ": " << g;
        if (finished) {
            EXPECT_EQ(gecos, g) << round;
        }
        ASSERT_EQ(2000u, Lines("/usr/kest/etc/private/smbpasswd").size()) << round;
        ASSERT_EQ(2001u, Lines("/etc/shadow").size()) << round;
        seen = std::max(seen, shown);
    }
    Db d;
    ASSERT_NE(nullptr, d.db);
    EXPECT_EQ(0, KESTUserDBDump(d.db));
    EXPECT_TRUE(NoTemporaries());
}

}  // namespace

namespace {

// The names of the users with a line in an account file.
std::vector<std::string> NamesIn(const std::string &path)
{
    std::vector<std::string> out;
    for (const std::string &l : Lines(path)) out.push_back(l.substr(0, l.find(':')));
    return out;
}

bool Holds(const std::vector<std::string> &names, const std::string &name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A rename batch killed before each of its file changes in turn (or every
// n-th, KEST_USER_KILL_POINTS at most): after the next batch of another user
// the renamed user has its passwd, shadow and smbpasswd lines under one name,
// old or new, and the other name has none.
TEST(UserSet, RenameKilledAtEachFileChange)
{
    if (harness::kEmulated) GTEST_SKIP() << "the emulator does not trace system calls";
    usersetfix::Fixture();
    const std::string names[2] = {"bob", "robert"};
    int cur = 0;
    auto rename = [&] {
        return usersetfix::Set({{names[cur].c_str(), names[1 - cur]}}).r == 0 ? 0 : 1;
    };
    bool finished = false;
    const long total = harness::RunKilledAt(rename, 0, &finished);
    ASSERT_TRUE(finished);
    ASSERT_GT(total, 10);
    cur = 1;
    const long points = harness::EnvCount("KEST_USER_KILL_POINTS", harness::kSanitized ? 12 : 30);
    const long stride = std::max(1L, total / points);
    int lost = 0, rounds = 0;
    for (long k = 1; k <= total; k += stride, ++rounds) {
        SCOPED_TRACE("killed at file change " + std::to_string(k) + " of " + std::to_string(total));
        harness::RunKilledAt(rename, k, &finished);
        usersetfix::Result res =
            usersetfix::Set({{"carol", "carol", UINT32_MAX, -1, 0, "c" + std::to_string(k) + "@example.com"}});
        EXPECT_EQ(0, res.r) << std::hex << res.err;
        const std::vector<std::string> files[3] = {NamesIn("/etc/passwd"), NamesIn("/etc/shadow"),
                                                   NamesIn("/usr/kest/etc/private/smbpasswd")};
        int whole = -1;
        for (int n = 0; n < 2; ++n) {
            const int in = Holds(files[0], names[n]) + Holds(files[1], names[n]) + Holds(files[2], names[n]);
            if (in == 3) whole = n;
            if (in != 0 && in != 3) ++lost;
            EXPECT_TRUE(in == 0 || in == 3) << names[n] << " in " << in << " of 3 files";
        }
        EXPECT_NE(-1, whole);
        for (const char *other : {"admin", "alice", "carol"})
            EXPECT_TRUE(Holds(files[0], other) && Holds(files[1], other)) << other;
        uint32_t uid = 0, gid = 0;
        if (whole >= 0) {
            EXPECT_EQ(0, KESTUserGetUGID(names[whole].c_str(), &uid, &gid));
            EXPECT_EQ(1027u, uid);
            cur = whole;
        }
    }
    std::printf("%d of %d killed rename batches (%ld file changes) lost a user's line\n", lost, rounds, total);
}

}  // namespace

namespace {

// The lines of an account file, the header lines of kestuser.conf left out.
std::vector<std::string> AccountLines(const std::string &path)
{
    std::vector<std::string> out;
    for (const std::string &l : Lines(path))
        if (l.rfind("#$_@UID__INDEX@_$", 0) != 0 && l.rfind("# record user misc", 0) != 0) out.push_back(l);
    return out;
}

// The line a new user k (uid, password pw) gets in each of the four files
// (checked by its start and shape; shadow's hash has a random salt).
bool NewUserLine(int file, const std::string &line, const std::string &name, int uid, const std::string &pw)
{
    const std::string u = std::to_string(uid);
    switch (file) {
    case 0: return line == name + ":x:" + u + ":100::/var/services/homes/" + name + ":/bin/sh";
    case 1: {
        const size_t a = line.find(':'), b = line.find(':', a + 1);
        if (line.substr(0, a) != name || b == std::string::npos) return false;
        const std::string hash = line.substr(a + 1, b - a - 1);
        struct crypt_data cd = {};
        const char *again = crypt_r(pw.c_str(), hash.c_str(), &cd);
        return again != nullptr && hash == again && line.substr(b) == ":20833:0:99999:7:::";
    }
    case 2: return line == name + ":0:" + name + "@example.com";
    default: return line.rfind(name + ":" + u + ":", 0) == 0 && line.size() == name.size() + u.size() + 95;
    }
}

} // namespace

// A user set (a new user written under the account lock, with its dump)
// killed before each of its file changes in turn, then the next set run whole: each of the five account
// files holds the lines it held before, the killed set's user in all four
// user files or in none, and the next set's user; nothing else.
TEST(UserSet, SetAndDumpKilledAtEachFileChange)
{
    if (harness::kEmulated) GTEST_SKIP() << "the emulator does not trace system calls";
    winfix::Clock(1800000000);  // day 20833
    usersetfix::Fixture();
    int next = 0;
    // The set's own work: the account lock, the database write, the dump.
    auto set = [&](const std::string &name, int uid) {
        if (KLIBCFileLock(0x76, 5) != 0) return -1;
        KESTUSERDB *db = KESTUserDBOpen();
        KESTUSER *u = nullptr;
        KESTUserAlloc(&u, name.c_str(), ("pw-" + name).c_str(), uint32_t(uid), 100, "", nullptr, "/bin/sh", -1, 0,
                      (name + "@example.com").c_str());
        const int r = db != nullptr && KESTUserDBSet(db, nullptr, 0, u) == 0 && KESTUserDBDump(db) == 0 ? 0 : -1;
        KESTUserFree(u);
        KESTUserDBClose(db);
        KLIBCFileUnlock(0x70);
        return r;
    };
    bool finished = false;
    const long total = harness::RunKilledAt([&] { return set("k0", 3000) == 0 ? 0 : 1; }, 0, &finished);
    ASSERT_TRUE(finished);
    ASSERT_GT(total, 10);
    const char *const files[5] = {"/etc/passwd", "/etc/shadow", "/etc/kestuser.conf",
                                  "/usr/kest/etc/private/smbpasswd", "/etc/kestappprivilege.conf"};
    const long points = harness::EnvCount("KEST_USER_KILL_POINTS", harness::kSanitized ? 12 : total);
    const long stride = std::max(1L, total / points);
    int tried = 0, differing = 0;
    // The files grow round by round, and with them the writes of a set: the
    // rounds go on until a set is no longer reached by its kill.
    bool reached = true;
    for (long k = 1; reached; k += stride, ++tried) {
        SCOPED_TRACE("killed at file change " + std::to_string(k));
        std::vector<std::string> before[5];
        for (int f = 0; f < 5; ++f) before[f] = AccountLines(files[f]);
        ++next;
        const std::string killed = "k" + std::to_string(next), after = "n" + std::to_string(next);
        const int killedUid = 3000 + 2 * next, afterUid = killedUid + 1;
        reached = harness::RunKilledAt([&] { return set(killed, killedUid) == 0 ? 0 : 1; }, k, &finished) == k;
        ASSERT_EQ(0, set(after, afterUid));
        // Old: before + the next user; new: before + both, in uid order.
        bool ok = true;
        int hasKilled = -1;
        for (int f = 0; f < 5; ++f) {
            std::vector<std::string> now = AccountLines(files[f]);
            if (f == 4) {
                ok = ok && now == before[f];
                EXPECT_EQ(before[f], now) << files[f];
                continue;
            }
            const bool grown = now.size() >= before[f].size() + 1 &&
                               std::equal(before[f].begin(), before[f].end(), now.begin());
            const size_t extra = grown ? now.size() - before[f].size() : 0;
            const bool withKilled = extra == 2 && NewUserLine(f, now[before[f].size()], killed, killedUid, "pw-" + killed);
            const bool whole = grown && (extra == 1 || withKilled) &&
                               NewUserLine(f, now.back(), after, afterUid, "pw-" + after);
            if (whole && hasKilled < 0) hasKilled = withKilled;
            const bool same = whole && hasKilled == int(withKilled);
            EXPECT_TRUE(same) << files[f] << " after a kill in the set of " << killed << ":\n"
                              << harness::ReadFile(files[f]);
            ok = ok && same;
        }
        differing += !ok;
        if (!ok) usersetfix::Fixture();  // the next round starts from whole files
    }
    std::printf("%d of %d kill points (the first set made %ld file changes) left account files neither old nor new\n",
                differing, tried, total);
}

// New users set one after another (the whole set: database, dump, group
// files, plug-ins), each killed at a random moment and the files then settled
// by a dump: each of passwd, shadow and smbpasswd holds the lines it held
// before, with the killed set's user at its end or not at all, the same in
// the three. KEST_USER_RANDOM_KILLS: the number of rounds.
TEST(UserSet, NewUsersKilledAtRandomMoments)
{
    winfix::Clock(1800000000);
    usersetfix::Fixture();
    const char *const files[3] = {"/etc/passwd", "/etc/shadow", "/usr/kest/etc/private/smbpasswd"};
    auto timed = [](const std::string &name) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(0, usersetfix::Set({{nullptr, name}}).r);
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    };
    // A set's length, the kills' range.
    const long span = std::max<long>(timed("w0"), timed("w1")) * 5 / 4 + 1;
    const long rounds = harness::EnvCount("KEST_USER_RANDOM_KILLS", harness::kEmulated ? 10 : harness::kSanitized ? 30 : 120);
    std::mt19937 rng(4242);
    int differing = 0, kept = 0;
    for (long round = 0; round < rounds; ++round) {
        std::vector<std::string> before[3];
        for (int f = 0; f < 3; ++f) before[f] = AccountLines(files[f]);
        const std::string name = "k" + std::to_string(round);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(usersetfix::Set({{nullptr, name}}).r == 0 ? 0 : 1);
        usleep(useconds_t(rng() % unsigned(span)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // Before anything settles them, each file on its own is old or new, but
        // not yet the three together: a dump killed between its renames
        // (smbpasswd and shadow go before passwd) is finished by the next
        // opening of the database or dump, and the killed user then shows.
        for (int f = 0; f < 3; ++f) {
            const std::vector<std::string> now = AccountLines(files[f]);
            EXPECT_TRUE(now == before[f] || (now.size() == before[f].size() + 1 &&
                                            std::equal(before[f].begin(), before[f].end(), now.begin()) &&
                                            now.back().rfind(name + ":", 0) == 0))
                << files[f] << " right after the set of " << name << " was killed:\n" << harness::ReadFile(files[f]);
        }
        {
            Db d;  // the settling dump
            ASSERT_NE(nullptr, d.db) << round;
            EXPECT_EQ(0, KESTUserDBDump(d.db)) << round;
        }
        int with = -1;
        bool ok = true;
        for (int f = 0; f < 3; ++f) {
            const std::vector<std::string> now = AccountLines(files[f]);
            const bool same = now == before[f];
            const bool added = now.size() == before[f].size() + 1 &&
                               std::equal(before[f].begin(), before[f].end(), now.begin()) &&
                               now.back().rfind(name + ":", 0) == 0;
            if (with < 0 && (same || added)) with = added;
            const bool whole = (same || added) && with == int(added);
            EXPECT_TRUE(whole) << files[f] << " after the set of " << name << " killed:\n" << harness::ReadFile(files[f]);
            ok = ok && whole;
        }
        kept += with == 1;
        if (!ok && ++differing >= 3) break;
    }
    EXPECT_EQ(0, differing);
    std::printf("%ld killed sets: %d left their user, %ld none, %d neither old nor new files\n", rounds, kept,
                rounds - kept - differing, differing);
}

namespace {

// Which of passwd, shadow, smbpasswd and kestuser.conf hold a line of the name.
std::string Presence(const std::string &name)
{
    std::string out;
    for (const char *f : {"/etc/passwd", "/etc/shadow", "/usr/kest/etc/private/smbpasswd", "/etc/kestuser.conf"})
        out += Holds(NamesIn(f), name) ? '1' : '0';
    return out;
}

} // namespace

// A rename (bob to robert) written into the user database and dumped, killed
// at each point while its dump's mark stands, then the files disturbed as a
// unit may find them, then the next batch (which settles the dump), itself
// killed at its first file changes and run again: each account is wholly old
// or wholly new across the four files, never a name in passwd without its
// password lines. KEST_KILL_POINTS=all: the settling batch also killed at
// each of its first 16 file changes, for every row.
TEST(UserDump, KilledBetweenItsRenamesSettlesWhole)
{
    if (harness::kEmulated) GTEST_SKIP() << "the emulator does not trace system calls";
    const char *kMark = "/etc/kestuser.dump.commit";
    // A user's change as the batch makes it: the account lock, the database
    // write, the dump.
    auto write = [](const char *key, const char *name, const char *mail) {
        if (KLIBCFileLock(0x76, 5) != 0) return 1;
        KESTUSERDB *db = KESTUserDBOpen();
        KESTUSER *u = nullptr;
        const int r = db != nullptr && KESTUserDBGet(db, key, &u) == 0 ? 0 : -1;
        KESTUSER *n = nullptr;
        const std::string home = std::string("/var/services/homes/") + name;
        const bool ok = r == 0 &&
                        KESTUserAlloc(&n, name, "secret", u->uid, u->gid, "", home.c_str(), u->szShell, u->expire,
                                      u->disabled, mail) == 0 &&
                        KESTUserDBSet(db, key, int(std::strlen(key)), n) == 0 && KESTUserDBDump(db) == 0;
        KESTUserFree(u);
        KESTUserFree(n);
        KESTUserDBClose(db);
        KLIBCFileUnlock(0x70);
        return ok ? 0 : 1;
    };
    auto rename = [&] { return write("BOB", "robert", "bob@example.com"); };
    auto next = [&] { return write("CAROL", "carol", "c@example.com"); };
    auto fresh = [] {
        // What a killed round left goes first: its mark would settle over the new files.
        ASSERT_EQ(0, std::system("rm -rf /etc/*.commit /etc/*.tmp /etc/*.dump-old /usr/kest/etc/private/*.tmp "
                                 "/usr/kest/etc/private/*.dump-old /tmp/.db.user.*"));
        usersetfix::Fixture();
        // Built before the kill and vouched for once the clock has passed the
        // build, so that the killed child's file changes do not shift with it.
        KESTUserDBClose(KESTUserDBOpen());
        timespec built{}, now{};
        clock_gettime(CLOCK_REALTIME, &built);
        do {
            usleep(1000);
            clock_gettime(CLOCK_REALTIME_COARSE, &now);
        } while (now.tv_sec < built.tv_sec || (now.tv_sec == built.tv_sec && now.tv_nsec <= built.tv_nsec));
        KESTUserDBClose(KESTUserDBOpen());
    };
    bool finished = false;
    fresh();
    const std::string oldBob = Presence("bob");
    const long total = harness::RunKilledAt(rename, 0, &finished);
    ASSERT_TRUE(finished);
    ASSERT_EQ("1111", Presence("robert"));
    struct Row {
        const char *what;
        std::function<void()> disturb;
        bool edit;  // passwd edited: taken back while its own rename was still to come
    } rows[] = {
        {"nothing", [] {}, false},
        {"passwd's mode set again (the same mode)", [] { chmod("/etc/passwd", 0644); }, false},
        {"passwd's times set again", [] { utimes("/etc/passwd", nullptr); }, false},
        {"an earlier build's empty mark", [=] { truncate(kMark, 0); }, false},
        {"passwd edited since", [] { harness::WriteFile("/etc/passwd", harness::ReadFile("/etc/passwd") + "#x\n"); },
         true},
    };
    const char *env = std::getenv("KEST_KILL_POINTS");
    const bool every = env != nullptr && std::string(env) == "all";
    auto markAt = [&](long k) {
        fresh();
        harness::RunKilledAt(rename, k, &finished);
        return harness::Exists(kMark);
    };
    // The points that leave the mark: a coarse walk down, then its edges.
    long last = total;
    while (last > 0 && !markAt(last)) last -= 4;
    ASSERT_GT(last, 0) << "no kill point leaves the dump's mark";
    long first = last;
    while (first > 1 && markAt(first - 1)) --first;
    while (last < total && markAt(last + 1)) ++last;
    int tried = 0, wrong = 0, missed = 0;
    for (long k = first; k <= last; ++k)
        for (const Row &row : rows) {
            // The settling batch killed at its j-th file change (0: not killed).
            const long settleKills = every ? 16 : 0;
            for (long j = 0; j <= settleKills; j += every ? 1 : 4) {
                SCOPED_TRACE(std::string(row.what) + ", the rename killed at file change " + std::to_string(k) +
                             " of " + std::to_string(total) + ", the next batch at " + std::to_string(j));
                // The count of file changes before the dump can differ by one
                // from run to run (a store stamp); a run whose kill missed the
                // mark has nothing to settle and is not counted.
                if (!markAt(k)) {
                    ++missed;
                    continue;
                }
                const bool passwdToCome = harness::Exists("/etc/passwd.tmp");
                row.disturb();
                if (j > 0) harness::RunKilledAt(next, j, &finished);
                // In a child, as the killed runs: locks this process kept
                // open would change what the next killed child does.
                harness::RunKilledAt(next, 0, &finished);
                EXPECT_TRUE(finished);
                const std::string bob = Presence("bob"), robert = Presence("robert");
                const bool isOld = bob == oldBob && robert == "0000", isNew = bob == "0000" && robert == "1111";
                const bool ok = row.edit && passwdToCome ? isOld : isOld || isNew;
                EXPECT_TRUE(ok) << "bob in " << bob << ", robert in " << robert
                                << " (passwd, shadow, smbpasswd, kestuser.conf)";
                if (row.edit) {
                    EXPECT_NE(std::string::npos, harness::ReadFile("/etc/passwd").find("\n#x\n"));
                }
                EXPECT_FALSE(harness::Exists(kMark));
                ++tried;
                wrong += !ok;
            }
        }
    EXPECT_GT(tried, 3 * missed) << "most kills missed the dump's mark";
    // Killed on either side of the mark's life (the old files being kept, or
    // being dropped), then the boot's settle alone, no dump: none of the kept
    // files stays behind.
    for (long k = std::max(1L, first - 3); k <= std::min(total, last + 2); ++k) {
        if (k == first) k = last + 1;
        if (k > total) break;
        SCOPED_TRACE("the rename killed at file change " + std::to_string(k) + " of " + std::to_string(total));
        markAt(k);
        harness::RunKilledAt([] { return kacct::DumpsSettle() ? 0 : 1; }, 0, &finished);
        EXPECT_TRUE(finished);
        for (const char *kept : {"/etc/passwd.dump-old", "/etc/shadow.dump-old", "/etc/kestuser.conf.dump-old",
                                 "/usr/kest/etc/private/smbpasswd.dump-old"})
            EXPECT_FALSE(harness::Exists(kept)) << kept;
    }
    std::printf("%d of %d settles of a killed dump (kill points %ld to %ld of %ld leave its mark; %d runs missed it) "
                "left an account half renamed\n", wrong, tried, first, last, total, missed);
}
