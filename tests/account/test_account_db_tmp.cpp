// The user and group databases are rebuilt in a folder of their own: names
// another user keeps in /tmp at the temporaries' old fixed names (the next
// processes' ids, and the names those would be moved aside to) never stop a
// rebuild, and so never fail a look-up.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "group_fixture.h"
#include "harness.h"
#include "kest/group.h"
#include "kest/user.h"
#include "user_fixture.h"
#include "win_fixture.h"

namespace {

// Folders of uid 1000 at a process's first temporary tree name and at the
// names it would be moved aside to in the next seconds (each try of a move
// takes the next number).
void Plant(const std::string &base, const char *suffix, pid_t pid)
{
    const std::string at = base + ".tmp." + std::to_string(pid);
    {
        const std::string path = at + suffix;
        std::vector<std::string> names{path};
        for (time_t t = time(nullptr); t < time(nullptr) + 3; ++t)
            for (int k = 0; k < 64; ++k)
                names.push_back(path + ".aside." + std::to_string(pid) + "." + std::to_string(t) + "." +
                                std::to_string(k));
        for (const std::string &p : names) {
            mkdir(p.c_str(), 0755);
            chown(p.c_str(), 1000, 1000);
        }
    }
}

} // namespace

TEST(AccountDB, PlantedTemporaryNamesFailNoLookup)
{
    groupfix::WriteFiles();
    struct Kind {
        const char *what;
        std::string base;
        const char *const *suffixes;
        int n;
        int (*lookup)();
    } kinds[] = {
        {"user", SZ_USER_DB_BASE, userfix::kSuffixes, 6,
         [] {
             KESTUSER *u = nullptr;
             const int r = KESTUserGet("alice", &u);
             KESTUserFree(u);
             return r;
         }},
        {"group", SZ_GROUP_DB_BASE, groupfix::kSuffixes, 3,
         [] {
             KESTGROUP *g = nullptr;
             const int r = KESTGroupGet("staff", &g);
             KESTGroupFree(g);
             return r;
         }},
    };
    for (const Kind &k : kinds) {
        int failed = 0;
        const int rounds = 10;
        for (int round = 0; round < rounds; ++round) {
            // No live trees: the look-up rebuilds.
            for (int i = 0; i < k.n; ++i) unlink((k.base + k.suffixes[i]).c_str());
            int go[2];
            ASSERT_EQ(0, pipe(go));
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                char c;
                close(go[1]);
                _exit(read(go[0], &c, 1) == 1 && k.lookup() == 0 ? 0 : 1);
            }
            close(go[0]);
            Plant(k.base, k.suffixes[0], child);
            (void)!write(go[1], "g", 1);
            close(go[1]);
            int st = 0;
            waitpid(child, &st, 0);
            failed += !(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        }
        std::printf("%s database: %d of %d look-ups that rebuilt failed\n", k.what, failed, rounds);
        EXPECT_EQ(0, failed) << k.what;
        // Only the planted names are left in /tmp: each rebuild's own folder went.
        for (const std::string &e : winfix::Entries("/tmp", k.base.substr(5) + ".tmp.")) {
            struct stat st{};
            lstat(("/tmp/" + e).c_str(), &st);
            EXPECT_EQ(1000u, st.st_uid) << e;
        }
    }
}
