// A dump killed at random moments leaves whole account files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "kest/user.h"
#include "user_fixture.h"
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
    const int rounds = harness::kEmulated ? 20 : 200;
    unsigned seed = 12345;
    std::string prevGecos = "g";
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
        EXPECT_TRUE(g == gecos || g == prevGecos) << round << ": " << g;
        if (finished) {
            EXPECT_EQ(gecos, g) << round;
        }
        ASSERT_EQ(2000u, Lines("/usr/kest/etc/private/smbpasswd").size()) << round;
        ASSERT_EQ(2001u, Lines("/etc/shadow").size()) << round;
        if (g == gecos) prevGecos = gecos;
    }
    Db d;
    ASSERT_NE(nullptr, d.db);
    EXPECT_EQ(0, KESTUserDBDump(d.db));
    EXPECT_TRUE(NoTemporaries());
}

}  // namespace
