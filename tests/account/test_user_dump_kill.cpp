// A dump killed at random moments, and a rename batch killed before each of
// its file changes, leave whole account files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "kill_point.h"
#include "kest/user.h"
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
                          "/usr/kest/etc/private/smbpasswd.tmp", "/etc/kestappprivilege.tmp"})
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
