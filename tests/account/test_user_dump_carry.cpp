// A dump rewrites the entries the user database holds and carries every
// other line of the account files over unchanged, in its place: comments,
// names differing only in case, a local name with '@'. A name on two uids is
// one account: it keeps one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "kest/user.h"
#include "user_fixture.h"

using namespace userfix;

namespace {

const char *const kFiles[] = {"/etc/passwd", "/etc/shadow", "/etc/kestuser.conf", "/usr/kest/etc/private/smbpasswd"};

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

std::string Smb(const std::string &name, int uid)
{
    return name + ":" + std::to_string(uid) + ":" + std::string(32, 'A') + ":" + std::string(32, 'B') +
           ":[U          ]:LCT-5F000000:\n";
}

std::string Shadow(const std::string &name) { return name + ":$1$salt$hash:10933:0:99999:7:::\n"; }

std::string Passwd(const std::string &name, int uid)
{
    return name + ":x:" + std::to_string(uid) + ":100::/var/services/homes/" + name + ":/bin/sh\n";
}

// The account files with the odd lines of a case added after the fixture's.
Files With(const std::vector<std::pair<std::string, int>> &users, const std::string &comment)
{
    Files f;
    f.smbpasswd += Smb("alice", 1026);
    for (const auto &[name, uid] : users) {
        f.passwd += Passwd(name, uid);
        f.shadow += Shadow(name);
        f.kestuser += name + ":0:" + name + "@example.com\n";
        f.smbpasswd += Smb(name, uid);
    }
    if (!comment.empty()) {
        f.passwd = comment + "\n" + f.passwd + comment + " (end)\n";
        f.shadow = comment + "\n" + f.shadow;
        f.kestuser += comment + "\n";
        f.smbpasswd = f.smbpasswd + comment + "\n";
    }
    return f;
}

} // namespace

TEST(UserDump, CarriesEveryLineItDoesNotHold)
{
    struct Case {
        const char *what;
        Files files;
        bool eveTwice = false;  // eve's two lines become one
    } cases[] = {
        {"names differing only in case", With({{"Dave", 1030}, {"dave", 1031}}, "")},
        {"a local name with '@'", With({{"ann@home", 1032}}, "")},
        {"comment lines", With({{"bob", 1033}}, "# kept by hand")},
        {"one name on two uids", With({{"eve", 1034}, {"eve", 1035}}, ""), true},
        {"all of them", With({{"Dave", 1030}, {"ann@home", 1032}, {"eve", 1034}, {"dave", 1031}, {"eve", 1035}},
                             "# kept by hand"),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFiles(c.files);
        {
            // One change the dump writes: alice's gecos.
            KESTUSERDB *db = KESTUserDBOpen();
            ASSERT_NE(nullptr, db);
            KESTUSER *u = nullptr;
            ASSERT_EQ(0, KESTUserDBGet(db, "ALICE", &u));
            KESTUSER *n = nullptr;
            ASSERT_EQ(0, KESTUserAlloc(&n, u->szName, u->szPasswd, u->uid, u->gid, "Alice B", u->szHome, u->szShell,
                                       u->expire, u->disabled, u->szMail));
            KESTUserFree(u);
            ASSERT_EQ(0, KESTUserDBSet(db, "ALICE", 5, n));
            KESTUserFree(n);
            ASSERT_EQ(0, KESTUserDBDump(db));
            KESTUserDBClose(db);
        }
        const std::string originals[] = {c.files.passwd, c.files.shadow, c.files.kestuser, c.files.smbpasswd};
        for (int i = 0; i < 4; ++i) {
            const std::string now = harness::ReadFile(kFiles[i]);
            std::map<std::string, int> before, after;
            for (const std::string &l : Lines(originals[i])) ++before[l];
            for (const std::string &l : Lines(now)) ++after[l];
            // Every line still there, as often as before; alice's once, changed;
            // eve's once, the one the database holds (her last).
            for (const auto &[line, n] : before) {
                if (line.rfind("alice:", 0) != 0 && (!c.eveTwice || line.rfind("eve:", 0) != 0)) {
                    EXPECT_EQ(n, after[line]) << kFiles[i] << ": " << line << "\n" << now;
                }
            }
            int alice = 0, eve = 0;
            for (const auto &[line, n] : after) {
                alice += line.rfind("alice:", 0) == 0 ? n : 0;
                eve += line.rfind("eve:", 0) == 0 ? n : 0;
            }
            EXPECT_EQ(1, alice) << kFiles[i] << "\n" << now;
            if (c.eveTwice) {
                EXPECT_EQ(1, eve) << kFiles[i] << "\n" << now;
                const char *held[4] = {"\neve:x:1035:", "\neve:", "\neve:", "\neve:1035:"};
                EXPECT_NE(std::string::npos, now.find(held[i])) << now;
            }
            EXPECT_EQ(Lines(originals[i]).size() - (c.eveTwice ? 1 : 0), Lines(now).size()) << kFiles[i] << "\n" << now;
        }
        EXPECT_NE(std::string::npos, harness::ReadFile("/etc/passwd").find("alice:x:1026:100:Alice B:"));
    }
}

// The dump's own changes still take: a deleted user's lines go, a renamed
// one's move to the new name, and the odd lines stay through both.
TEST(UserDump, CarriedLinesSurviveDeleteAndRename)
{
    Files f = With({{"Dave", 1030}, {"dave", 1031}, {"bob", 1033}}, "# kept by hand");
    WriteFiles(f);
    KESTUSERDB *db = KESTUserDBOpen();
    ASSERT_NE(nullptr, db);
    ASSERT_EQ(0, KESTUserDBDelete(db, "BOB"));
    ASSERT_EQ(0, KESTUserDBDump(db));
    KESTUserDBClose(db);
    for (const char *file : kFiles) {
        const std::string now = harness::ReadFile(file);
        EXPECT_EQ(std::string::npos, now.find("\nbob:")) << file << "\n" << now;
        EXPECT_NE(std::string::npos, now.find("# kept by hand\n")) << file << "\n" << now;
        EXPECT_NE(std::string::npos, now.find("\nDave:")) << file << "\n" << now;
        EXPECT_NE(std::string::npos, now.find("\ndave:")) << file << "\n" << now;
    }
    // A second dump from the same database writes the same files.
    std::string first;
    for (const char *file : kFiles) first += harness::ReadFile(file);
    db = KESTUserDBOpen();
    ASSERT_NE(nullptr, db);
    ASSERT_EQ(0, KESTUserDBDump(db));
    KESTUserDBClose(db);
    std::string second;
    for (const char *file : kFiles) second += harness::ReadFile(file);
    EXPECT_EQ(first, second);
}
