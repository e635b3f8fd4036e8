// Users the database knows only by name come from the name service (files
// backend on the sandbox's /etc): its helpers and their buffer rules.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "harness.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kest/user.h"
#include "user_fixture.h"
#include "win_fixture.h"

using namespace userfix;

namespace {

void NssFixture()
{
    winfix::Clock(1800000000);  // day 20833
    Files f;
    // The long entry last: the files backend parses every entry it passes.
    f.passwd += "DOM\\ann:x:70003:70000:Ann:/home/ann:/bin/sh\n"
                "DOM\\twin:x:70003:70000:Twin:/home/twin:/bin/sh\n"
                "DOM\\big:x:70002:70000:" + std::string(5000, 'g') + ":/home/big:/bin/sh\n";
    f.shadow += "DOM\\big:!:20830:0:99999:7:::\nDOM\\ann:!:20830:5:99999:7::21000:\n";
    WriteFiles(f);
}

TEST(UserNss, BuffersGrowByNameAndByUid)
{
    NssFixture();
    // Both lookups grow their buffer past an entry longer than 4096 bytes.
    KESTUSER *u = nullptr;
    ASSERT_EQ(0, KESTUserGet("DOM\\big", &u));
    EXPECT_EQ(std::string(5000, 'g'), u->szGecos);
    KESTUserFree(u);
    char name[64], gecos[8];
    uint32_t gid = 0;
    ASSERT_EQ(1, KESTUserInfoGetFromNssByUid(70002, name, sizeof name, &gid, gecos, sizeof gecos, nullptr, 0, nullptr,
                                             0, nullptr, nullptr));
    EXPECT_STREQ("DOM\\big", name);
    EXPECT_EQ(70000u, gid);
    EXPECT_STREQ("ggggggg", gecos);
    // An absent uid: the walk reads past the long entry and finds nothing.
    EXPECT_EQ(0, KESTUserInfoGetFromNssByUid(79999, name, sizeof name, nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                                             nullptr, nullptr));
    EXPECT_FALSE(harness::SyslogContains("getpwuid_r"));
}

TEST(UserNss, FieldsFromPasswdAndShadow)
{
    NssFixture();
    uint32_t uid = 0, gid = 0;
    char gecos[16], home[16], shell[16];
    int disabled = -1;
    long expire = 0;
    ASSERT_EQ(1, KESTUserInfoGetFromNssByName("DOM\\ann", &uid, &gid, gecos, sizeof gecos, home, sizeof home, shell,
                                              sizeof shell, &disabled, &expire));
    EXPECT_EQ(70003u, uid);
    EXPECT_EQ(70000u, gid);
    EXPECT_STREQ("Ann", gecos);
    EXPECT_STREQ("/home/ann", home);
    EXPECT_STREQ("/bin/sh", shell);
    EXPECT_EQ(1, disabled);  // 3 days since the change, minimum age 5
    EXPECT_EQ(21000, expire);
    EXPECT_EQ(-1, KESTUserInfoGetFromNssByName("DOM\\nobody", &uid, nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                                               nullptr, nullptr));
    EXPECT_EQ(ERR_USER_NOT_FOUND, KLIBCErrGet());

    // A shared uid: the first entry of the file.
    char name[32];
    ASSERT_EQ(1, KESTUserInfoGetFromNssByUid(70003, name, sizeof name, &gid, nullptr, 0, nullptr, 0, nullptr, 0,
                                             &disabled, &expire));
    EXPECT_STREQ("DOM\\ann", name);
    KESTUSER *u = nullptr;
    ASSERT_EQ(0, KESTUserGetByUid(70003, &u));
    EXPECT_STREQ("DOM\\ann", u->szName);
    EXPECT_EQ(21000, u->expire);
    EXPECT_EQ(1, u->disabled);
    KESTUserFree(u);
    // No shadow entry: no password, never expires, not disabled.
    u = nullptr;
    ASSERT_EQ(0, KESTUserGet("DOM\\twin", &u));
    EXPECT_STREQ("", u->szPasswd);
    EXPECT_EQ(-1, u->expire);
    EXPECT_EQ(0, u->disabled);
    KESTUserFree(u);

    char pw[8];
    long last = 0, min = 0;
    EXPECT_EQ(1, KESTUserShadowGetFromNss("DOM\\ann", pw, sizeof pw, &last, &min, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("!", pw);
    EXPECT_EQ(20830, last);
    EXPECT_EQ(5, min);
    EXPECT_EQ(0, KESTUserShadowGetFromNss("DOM\\twin", pw, sizeof pw, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr));
    EXPECT_EQ(-1, KESTUserShadowGetFromNss(nullptr, pw, sizeof pw, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr));
}

}  // namespace

// The name service opens its files blocking and follows links: with a FIFO
// at /etc/group or /etc/passwd the lookups answer at once, without asking it.
TEST(UserNss, LookupsOverAFifoAnswerAtOnce)
{
    struct Row {
        const char *file;
        const char *what;
        int (*lookup)();
    } rows[] = {
        {"/etc/group", "getgrnam", [] { return KESTGroupInfoGetgrnam("users", nullptr, nullptr, 0, nullptr); }},
        {"/etc/group", "getgrgid", [] { return KESTGroupInfoGetgrgid(100, nullptr, 0, nullptr, 0, nullptr); }},
        {"/etc/passwd", "by name",
         [] {
             return KESTUserInfoGetFromNssByName("DOM\\ann", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                                                 nullptr, nullptr);
         }},
        {"/etc/passwd", "by uid",
         [] {
             return KESTUserInfoGetFromNssByUid(70003, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                                                nullptr, nullptr);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        NssFixture();
        const std::string kept = harness::ReadFile(row.file);
        ASSERT_EQ(unlink(row.file), 0);
        ASSERT_EQ(mkfifo(row.file, 0644), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(5);  // a lookup that waits on the FIFO dies here
            const int r = row.lookup();
            _exit(r == -1 && KLIBCErrGet() == ERR_BAD_FILE_TYPE ? 0 : 10 + r);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << "the lookup waited on the FIFO";
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
        unlink(row.file);
        harness::WriteFile(row.file, kept);
    }
}
