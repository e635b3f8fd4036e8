// Where a name has more than one line in the account files (the same line
// twice, one name on two ids, a case twin), a change through the library is
// what the system's own lookups see afterwards: a deleted or renamed account
// leaves no line behind, a new password or member list is the one read, and
// each name has one line.
#include <gtest/gtest.h>

#include <crypt.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "group_fixture.h"
#include "harness.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kest/user.h"
#include "user_fixture.h"
#include "win_fixture.h"

namespace {

// Samba's password file is not reached by getpwnam or getspnam, so its lines are checked as text.
const char kSmb[] = "/usr/kest/etc/private/smbpasswd";

std::string Hash(const char *pw, const char *salt)
{
    // The result of crypt_r lies inside d; returning a std::string copies it out before d goes
    // away.
    struct crypt_data d = {};
    return crypt_r(pw, salt, &d);
}

std::string PasswdLine(const std::string &name, int uid)
{
    return name + ":x:" + std::to_string(uid) + ":100::/var/services/homes/" + name + ":/bin/sh\n";
}

std::string SmbLine(const std::string &name, int uid, char h)
{
    return name + ":" + std::to_string(uid) + ":" + std::string(32, h) + ":" + std::string(32, h) +
           ":[U          ]:LCT-5F000000:\n";
}

// A name's lines in a shape: {name, id, salt or member list} in file order;
// the database holds the last line of the key.
struct Shape {
    const char *what;
    std::vector<std::tuple<std::string, int, std::string>> carol, admins, staff;
};

// In each shape the line the tests follow comes last: carol on uid 1030, administrators on gid
// 101, staff on gid 65536. The database keeps the last line of a key while a libc file lookup
// stops at the first match, so a leftover first line such as carol on 1031 would show up in
// getpwnam. One set of expected numbers therefore serves all shapes.
const Shape kShapes[] = {
    {"the same line twice",
     {{"carol", 1030, "$1$carolsal"}, {"carol", 1030, "$1$carolsal"}},
     {{"administrators", 101, "admin,bob"}, {"administrators", 101, "admin,bob"}},
     {{"staff", 65536, "alice,bob"}, {"staff", 65536, "alice,bob"}}},
    {"one name on two ids",
     {{"carol", 1031, "$1$othersal"}, {"carol", 1030, "$1$carolsal"}},
     {{"administrators", 65600, "admin,bob"}, {"administrators", 101, "admin,bob"}},
     {{"staff", 65537, "alice"}, {"staff", 65536, "alice,bob"}}},
    {"a case twin",
     {{"Carol", 1040, "$1$twinsalt"}, {"carol", 1030, "$1$carolsal"}},
     {{"Administrators", 65601, "admin,bob"}, {"administrators", 101, "admin,bob"}},
     {{"Staff", 65538, "alice"}, {"staff", 65536, "alice,bob"}}},
};

void WriteShape(const Shape &s)
{
    winfix::Clock(1800000000);
    userfix::Files u;
    u.passwd += PasswdLine("bob", 1027);
    u.shadow += "bob:" + Hash("bob", "$1$bobsalt") + ":10933:0:99999:7:::\n";
    u.kestuser += "bob:0:\n";
    u.smbpasswd += SmbLine("bob", 1027, 'B');
    for (const auto &[name, uid, salt] : s.carol) {
        u.passwd += PasswdLine(name, uid);
        // Each line has the same password, "old", and only the salt tells them apart, so a hash
        // found later shows which line it came from.
        u.shadow += name + ":" + Hash("old", salt.c_str()) + ":10933:0:99999:7:::\n";
        u.kestuser += name + ":0:" + name + "@example.com\n";
        // The fourth character of the salt picks the SMB filler: "$1$carolsal" has 'c' there and
        // gives 'C', while "$1$othersal" and "$1$twinsalt" give 'T'. A hash of 'T's after a change
        // thus means the wrong line was kept.
        u.smbpasswd += SmbLine(name, uid, salt[3] == 'c' ? 'C' : 'T');
    }
    groupfix::Files g;
    // The group text is replaced, not appended to as the user files are: the fixture's default
    // already has administrators and staff lines, which would add one more line to each shape.
    g.group = "#$_@GID__INDEX@_$65540$\nroot:x:0:root\nusers:x:100:\n";
    for (const auto *lines : {&s.admins, &s.staff})
        for (const auto &[name, gid, members] : *lines) g.group += name + ":x:" + std::to_string(gid) + ":" + members + "\n";
    g.desc = "administrators:System default admin group\n";
    // The description carries the gid of its line, so "Team 65536" can be told from the "Team
    // 65537" of the other line.
    for (const auto &[name, gid, members] : s.staff) g.desc += name + ":Team " + std::to_string(gid) + "\n";
    groupfix::WriteFiles(g, u);
}

// The lines of a file by their first field (comments and blank lines left out).
std::map<std::string, std::vector<std::string>> ByName(const char *path)
{
    std::map<std::string, std::vector<std::string>> out;
    const std::string text = harness::ReadFile(path);
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        // For a last line without a newline, nl is npos and the length becomes huge, so substr
        // takes the rest of the text; the next statement then ends the loop.
        const std::string line = text.substr(at, nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        // Names are compared with their case, so Carol and carol are two names here and a case
        // twin does not count as a second line. A line without a colon is filed under its whole
        // text.
        if (!line.empty() && line[0] != '#') out[line.substr(0, line.find(':'))].push_back(line);
    }
    return out;
}

bool OneLinePerName(const char *path)
{
    bool ok = true;
    for (const auto &[name, lines] : ByName(path)) {
        EXPECT_EQ(1u, lines.size()) << path << ": " << name << "\n" << harness::ReadFile(path);
        ok = ok && lines.size() == 1;
    }
    return ok;
}

struct UserDb {
    KESTUSERDB *db = KESTUserDBOpen();
    ~UserDb() { KESTUserDBClose(db); }
};

// Sets carol's record with a new name and password text (the stored hash keeps it).
int SetCarol(KESTUSERDB *db, const char *name, const char *pw)
{
    // The record is read and set under the old key "CAROL", 5 bytes long, even when the new record
    // has another name; that is what makes the call a rename. A null pw hands the stored hash back
    // unchanged. The files are written only if the set succeeded.
    KESTUSER *u = nullptr;
    if (KESTUserDBGet(db, "CAROL", &u) != 0) return -1;
    KESTUSER *n = nullptr;
    KESTUserAlloc(&n, name, pw != nullptr ? pw : u->szPasswd, u->uid, u->gid, u->szGecos, nullptr, u->szShell,
                  u->expire, u->disabled, u->szMail);
    KESTUserFree(u);
    int r = KESTUserDBSet(db, "CAROL", 5, n);
    KESTUserFree(n);
    return r == 0 ? KESTUserDBDump(db) : r;
}

std::string SmbOf(const std::string &name)
{
    // Looking up a missing name with [] yields an empty list, which becomes an empty string; a
    // deleted account is therefore tested by comparing with "".
    auto lines = ByName(kSmb)[name];
    return lines.empty() ? "" : lines[0];
}

std::string ShadowHash(const char *name)
{
    const struct spwd *sp = getspnam(name);
    return sp == nullptr ? "" : sp->sp_pwdp;
}

std::vector<std::string> MembersOf(const char *name)
{
    std::vector<std::string> out;
    const struct group *g = getgrnam(name);
    for (char **m = g != nullptr ? g->gr_mem : nullptr; m != nullptr && *m != nullptr; ++m) out.push_back(*m);
    return out;
}

int GroupDbChange(const std::function<int(KESTGROUPDB *)> &op)
{
    // The closer runs on each return path, after the dump. The dump is skipped when op fails, and
    // op's result is then returned.
    groupfix::DbCloser c{KESTGroupDBOpen()};
    if (c.db == nullptr) return -1;
    int r = op(c.db);
    r = r == 0 ? KESTGroupDBDump(c.db) : r;
    // ASSERT macros need a function returning void, so a failure is recorded with ADD_FAILURE and
    // also returned to the caller.
    if (r != 0) ADD_FAILURE() << std::hex << KLIBCErrGet() << " " << KLIBCErrGetFile() << ":" << std::dec << KLIBCErrGetLine();
    return r;
}

} // namespace

TEST(AccountDump, OneLinePerNameAfterEachChange)
{
    const char *const userFiles[] = {"/etc/passwd", "/etc/shadow", "/etc/kestuser.conf", kSmb};
    const char *const groupFiles[] = {SZF_GROUP, SZF_GROUP_DESC};
    struct Op {
        const char *what;
        bool fUser;  // the user files are dumped, else the group files
        std::function<void(const Shape &)> run;
    } ops[] = {
        {"delete carol", true,
         [](const Shape &) {
             UserDb d;
             ASSERT_NE(nullptr, d.db);
             ASSERT_EQ(0, KESTUserDBDelete(d.db, "CAROL"));
             ASSERT_EQ(0, KESTUserDBDump(d.db));
             EXPECT_EQ(nullptr, getpwnam("carol"));
             EXPECT_EQ("", ShadowHash("carol"));
             EXPECT_EQ("", SmbOf("carol"));
             EXPECT_TRUE(ByName("/etc/kestuser.conf")["carol"].empty());
         }},
        {"rename carol to carl", true,
         [](const Shape &) {
             UserDb d;
             ASSERT_NE(nullptr, d.db);
             // Read before the rename, since afterwards the record is no longer expected under
             // this key.
             const std::string smb = userfix::Get(d.db->pPWDSMB, "CAROL");
             ASSERT_EQ(0, SetCarol(d.db, "carl", nullptr));
             EXPECT_EQ(nullptr, getpwnam("carol"));
             EXPECT_EQ("", ShadowHash("carol"));
             EXPECT_EQ("", SmbOf("carol"));
             const struct passwd *pw = getpwnam("carl");
             ASSERT_NE(nullptr, pw);
             EXPECT_EQ(1030u, pw->pw_uid);
             // The salt shows that the hash of the 1030 line moved along unchanged, neither hashed
             // again nor taken from the other line.
             EXPECT_EQ(Hash("old", "$1$carolsal"), ShadowHash("carl"));
             // Its SMB hashes follow it (the time of the change is new).
             const std::string hashes = smb.substr(smb.find(':'), smb.find("[U") - smb.find(':'));
             EXPECT_EQ("carl" + hashes, SmbOf("carl").substr(0, 4 + hashes.size()));
             EXPECT_NE(std::string::npos, hashes.find(std::string(32, 'C')));
         }},
        {"password change", true,
         [](const Shape &) {
             UserDb d;
             ASSERT_NE(nullptr, d.db);
             ASSERT_EQ(0, SetCarol(d.db, "carol", "new"));
             // The new password is given as plain text and is expected to be hashed with the salt
             // already stored.
             EXPECT_EQ(Hash("new", "$1$carolsal"), ShadowHash("carol"));
             EXPECT_EQ(userfix::Get(d.db->pPWDSMB, "CAROL"), SmbOf("carol"));
             EXPECT_NE(std::string::npos, SmbOf("carol").find(":1030:"));
         }},
        {"bob out of administrators", false,
         [](const Shape &) {
             const char *members[] = {"admin", nullptr};
             KESTGROUP *g = nullptr;
             ASSERT_EQ(0, KESTGroupAlloc2(&g, "administrators", 101, members));
             ASSERT_EQ(0, KESTGroupSet("administrators", g));
             KESTGroupFree(g);
             // Every administrators line of the shapes lists bob, so any old line read by getgrnam
             // would bring him back.
             EXPECT_EQ(std::vector<std::string>{"admin"}, MembersOf("administrators"));
             EXPECT_EQ(0, KESTGroupIsAdminGroupMember("bob", 1));
         }},
        {"delete staff", false,
         [](const Shape &) {
             ASSERT_EQ(0, GroupDbChange([](KESTGROUPDB *db) { return KESTGroupDBDelete(db, "STAFF", 5); }));
             EXPECT_EQ(nullptr, getgrnam("staff"));
             EXPECT_TRUE(ByName(SZF_GROUP_DESC)["staff"].empty());
         }},
        {"rename staff to team", false,
         [](const Shape &) {
             ASSERT_EQ(0, GroupDbChange([](KESTGROUPDB *db) {
                 const char *members[] = {"alice", nullptr};
                 KESTGROUP *g = nullptr;
                 KESTGroupAlloc2(&g, "team", 65536, members);
                 // As with carol, the old key and its length of 5 select the record, and the new
                 // name comes from g. No description was given to g, so the "Team 65536" expected
                 // below has to come from the stored one.
                 int r = KESTGroupDBSet(db, "STAFF", 5, g);
                 KESTGroupFree(g);
                 return r;
             }));
             EXPECT_EQ(nullptr, getgrnam("staff"));
             EXPECT_TRUE(ByName(SZF_GROUP_DESC)["staff"].empty());
             const struct group *g = getgrnam("team");
             ASSERT_NE(nullptr, g);
             EXPECT_EQ(65536u, g->gr_gid);
             EXPECT_EQ(std::vector<std::string>{"alice"}, MembersOf("team"));
             EXPECT_EQ(std::vector<std::string>{"team:Team 65536"}, ByName(SZF_GROUP_DESC)["team"]);
         }},
    };
    int failed = 0, cells = 0;
    for (const Shape &s : kShapes) {
        for (const Op &op : ops) {
            SCOPED_TRACE(std::string(s.what) + ", " + op.what);
            WriteShape(s);
            // Passing checks add no parts, so a larger count after the run means this pair failed.
            // An ASSERT inside op.run leaves only that lambda, and the remaining pairs still run.
            const int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
            op.run(s);
            if (op.fUser) {
                for (const char *f : userFiles) OneLinePerName(f);
            } else {
                for (const char *f : groupFiles) OneLinePerName(f);
            }
            // The other lines of a name stay where no change reached them: bob.
            EXPECT_NE(nullptr, getpwnam("bob"));
            // A later dump writes the same files.
            const char *const file = op.fUser ? "/etc/passwd" : SZF_GROUP;
            const std::string was = harness::ReadFile(file);
            if (op.fUser) {
                UserDb d;
                ASSERT_NE(nullptr, d.db);
                EXPECT_EQ(0, KESTUserDBDump(d.db));
            } else {
                // An op that changes nothing still leads to a dump, which must reproduce the file
                // byte for byte.
                EXPECT_EQ(0, GroupDbChange([](KESTGROUPDB *) { return 0; }));
            }
            EXPECT_EQ(was, harness::ReadFile(file));
            ++cells;
            failed += ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != before;
        }
    }
    std::printf("%d of %d shape and change pairs gave another state than the change's\n", failed, cells);
}
