// The dump of a user database after a round of changes, compared byte for
// byte with golden files in tests/data/account/dump. A password set in plain
// text for a new user gets a random salt: its crypt text is checked with
// crypt_r and stands in the golden shadow file as "@CRYPT(<password>)@".
#include <gtest/gtest.h>

#include <crypt.h>
#include <sys/stat.h>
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

KESTUSER *Record(const char *name, const char *pw, uint32_t uid, const char *gecos, const char *mail, int32_t expire,
                 int32_t disabled)
{
    KESTUSER *u = nullptr;
    KESTUserAlloc(&u, name, pw, uid, 100, gecos, nullptr, "/bin/sh", expire, disabled, mail);
    return u;
}

std::string Golden(const std::string &name)
{
    return harness::ReadFile(harness::SourceDir() + "/tests/data/account/dump/" + name);
}

// The shadow text with the crypt text of user's plain password (checked)
// replaced by the golden file's placeholder.
std::string ShadowWithPlaceholder(std::string text, const std::string &user, const std::string &pw)
{
    const size_t at = text.find("\n" + user + ":");
    if (at == std::string::npos) return text;
    const size_t begin = at + 1 + user.size() + 1;
    const size_t end = text.find(':', begin);
    const std::string hash = text.substr(begin, end - begin);
    struct crypt_data cd = {};
    const char *again = crypt_r(pw.c_str(), hash.c_str(), &cd);
    EXPECT_TRUE(again != nullptr && hash == again && hash.rfind("$1$", 0) == 0) << hash;
    return text.replace(begin, end - begin, "@CRYPT(" + pw + ")@");
}

} // namespace

// With one domain user, and with so many that the dump stops reading the
// name tree and searches it: the same files.
class UserDumpGolden : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(DomainUsers, UserDumpGolden, ::testing::Values(1, 200));

TEST_P(UserDumpGolden, FilesEqualTheGoldenFiles)
{
    winfix::Clock(1800000000); // day 20833
    winfix::SmbConf({"security=domain", "workgroup=DOM"});
    harness::WriteFile("/etc/kestinfo.conf", "codepage=\"enu\"\nrunsamba=\"yes\"\n");
    std::string domainUsers = "DOM\\dave\n";
    for (int i = 1; i < GetParam(); ++i) domainUsers += "DOM\\d" + std::to_string(i) + "\n";
    harness::WriteFile(winfix::kPrivate + "domain_user", domainUsers);
    Files f;
    f.passwd = "root:x:0:0:root:/root:/bin/ash\n"
               "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
               "bob:x:1030:100:Bob:/var/services/homes/bob:/bin/sh\n";
    struct crypt_data d = {};
    f.shadow = "root:*:10933:0:99999:7:::\nadmin:*:10933:0:99999:7:::\nbob:" +
               std::string(crypt_r("old", "$1$saltsalt", &d)) + ":10933:0:99999:7:::\n";
    f.kestuser = "#$_@UID__INDEX@_$1500$\n# record user misc, format \"user_name:user_privilege:user_mail\"\n"
                 "admin:0:\nbob:0:bob@example.com\n";
    f.smbpasswd = "bob:1030:" + std::string(32, 'A') + ":" + std::string(32, 'B') + ":[U          ]:LCT-5F000000:\n";
    f.apppriv = "bob:KEST.SDS.App;,One:KEST.Photo\nadmin:KEST.Desktop\n";
    WriteFiles(f);
    chown("/etc/shadow", 0, 42);
    chmod("/etc/shadow", 0640);

    Db d1;
    ASSERT_NE(nullptr, d1.db);
    char name[64];
    ASSERT_EQ(1, KESTUserDBCheckExists(d1.db, "DOM\\DAVE", 8, name, sizeof name)); // the domain record
    // A new user without expiry; bob kept, disabled with expiry 0; bob's
    // password changed as he is renamed robert (his applications follow).
    KESTUSER *carol = Record("carol", "pw1", 1031, "Carol C", "c@example.com", -1, 0);
    ASSERT_EQ(0, KESTUserDBSet(d1.db, nullptr, 0, carol));
    KESTUserFree(carol);
    KESTUSER *bob = nullptr;
    ASSERT_EQ(0, KESTUserDBGet(d1.db, "BOB", &bob));
    bob->disabled = 1;
    bob->expire = 0;
    ASSERT_EQ(0, KESTUserDBSet(d1.db, "BOB", 3, bob));
    ASSERT_EQ(0, KESTUserDBDump(d1.db));
    KESTUSER *robert = Record("robert", "new", 1030, "Bob", bob->szMail, 0, 1);
    KESTUserFree(bob);
    ASSERT_EQ(0, KESTUserDBSet(d1.db, "BOB", 3, robert));
    KESTUserFree(robert);
    ASSERT_EQ(0, KESTUserDBDump(d1.db));

    EXPECT_EQ(Golden("passwd"), harness::ReadFile("/etc/passwd"));
    EXPECT_EQ(Golden("shadow"), ShadowWithPlaceholder(harness::ReadFile("/etc/shadow"), "carol", "pw1"));
    EXPECT_EQ(Golden("kestuser.conf"), harness::ReadFile("/etc/kestuser.conf"));
    EXPECT_EQ(Golden("smbpasswd"), harness::ReadFile("/usr/kest/etc/private/smbpasswd"));
    EXPECT_EQ(Golden("kestappprivilege.conf"), harness::ReadFile("/etc/kestappprivilege.conf"));
    const struct {
        const char *path;
        mode_t mode;
        gid_t gid;
    } kept[] = {{"/etc/passwd", 0644, 0},
                {"/etc/shadow", 0640, 42},
                {"/etc/kestuser.conf", 0644, 0},
                {"/usr/kest/etc/private/smbpasswd", 0600, 0},
                {"/etc/kestappprivilege.conf", 0644, 0}};
    for (const auto &k : kept) {
        struct stat st{};
        ASSERT_EQ(0, stat(k.path, &st)) << k.path;
        EXPECT_EQ(k.mode, st.st_mode & 07777) << k.path;
        EXPECT_EQ(0u, st.st_uid) << k.path;
        EXPECT_EQ(k.gid, st.st_gid) << k.path;
        EXPECT_FALSE(harness::Exists(std::string(k.path) + ".tmp")) << k.path;
    }
    EXPECT_FALSE(harness::Exists("/etc/kestappprivilege.tmp"));
}

// A domain user's privilege line is written only for our own domain while the
// server is in one; outside a domain every line is written (the names as the
// tree keeps them, upper-cased).
TEST(UserDumpPrivileges, OtherDomainsLeftOutOnlyInADomain)
{
    const struct {
        const char *what;
        std::vector<std::string> smb;
        std::string expected;
    } rows[] = {
        {"in domain DOM", {"security=domain", "workgroup=DOM"}, "ALICE:KEST.Photo\nDOM\\DAVE:KEST.FTP\n"},
        {"standalone", {"security=user", "workgroup=DOM"},
         "ALICE:KEST.Photo\nDOM\\DAVE:KEST.FTP\nOTHER\\EVE:KEST.FTP\n"},
        {"no smb.conf", {}, "ALICE:KEST.Photo\nDOM\\DAVE:KEST.FTP\nOTHER\\EVE:KEST.FTP\n"},
    };
    for (const auto &row : rows) {
        unlink("/usr/kest/etc/smb.conf");
        if (!row.smb.empty()) winfix::SmbConf(row.smb);
        Files f;
        f.apppriv = "alice:KEST.Photo\nDOM\\dave:KEST.FTP\nOTHER\\eve:KEST.FTP\n";
        WriteFiles(f);
        ASSERT_EQ(0, KESTUserDBRebuild()) << row.what;
        Db d;
        ASSERT_NE(nullptr, d.db) << row.what;
        ASSERT_EQ(0, KESTUserDBDump(d.db)) << row.what;
        EXPECT_EQ(row.expected, harness::ReadFile("/etc/kestappprivilege.conf")) << row.what;
    }
}
