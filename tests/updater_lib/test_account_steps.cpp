// The account steps: the mail group's members, the administrators group, home
// paths in /etc/passwd, the mail-server accounts, the password files' modes and
// system accounts, the user settings and application privileges, and broken
// users and groups. Each direct edit of an account file must survive the next
// database write, even one in the same second.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "account_unit.h"
#include "full_fs.h"
#include "harness.h"
#include "kill_point.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/group.h"
#include "kest/log.h"
#include "kest/mresult.h"
#include "kest/szlist.h"
#include "kest/updt_account.h"
#include "kest/user.h"
#include "step_logged.h"

namespace {

using acctunit::ModeOf;
using acctunit::Unit;

constexpr char kGroup[] = "/etc/group";
constexpr char kDesc[] = "/etc/group_desc";
constexpr char kPasswd[] = "/etc/passwd";
constexpr char kShadow[] = "/etc/shadow";
constexpr char kSmbpasswd[] = "/usr/kest/etc/private/smbpasswd";
constexpr char kUserConf[] = "/etc/kestuser.conf";
constexpr char kAppPriv[] = "/etc/kestappprivilege.conf";

std::string Read(const char *path) { return harness::ReadFile(path); }

// "<octal mode> <group id>" of the file.
std::string ModeGroup(const char *path)
{
    struct stat st{};
    if (stat(path, &st) != 0) return "missing";
    char text[32];
    snprintf(text, sizeof text, "%o %u", unsigned(st.st_mode & 07777), unsigned(st.st_gid));
    return text;
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

size_t Count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The user's application ids as "a,b,c" ("-" for none).
std::string Priv(const char *user)
{
    KLIBSZLIST *l = KLIBUserPrivilegeGet(user);
    if (l == nullptr) return "-";
    std::string out;
    for (int i = 0; i < l->nItem; ++i) out += std::string(i ? "," : "") + KLIBCSzListGet(l, i);
    KLIBCSzListFree(l);
    return out;
}

uint32_t Gid(const char *group)
{
    uint32_t gid = 0;
    return KESTGroupGetGID(group, &gid) == 0 ? gid : 0xFFFFFFFFu;
}

uint32_t Uid(const char *user)
{
    uint32_t uid = 0;
    return KESTUserGetUGID(user, &uid, nullptr) == 0 ? uid : 0xFFFFFFFFu;
}

// A database write that dumps the user files: a privilege list stored (for
// admin: none, but the files are dumped all the same).
void UserWrite(const char *user = "admin", const char *id = "KEST.WebDav")
{
    KLIBSZLIST *l = KLIBCSzListAlloc(256);
    KLIBCSzListPush(&l, id);
    EXPECT_EQ(0, KLIBUserPrivilegeSetOne(user, l));
    KLIBCSzListFree(l);
}

// A database write that dumps the group files: "staff" stored as it is.
void GroupWrite()
{
    KESTGROUP *g = nullptr;
    ASSERT_EQ(0, KESTGroupGet("staff", &g));
    EXPECT_EQ(0, KESTGroupSet("staff", g));
    KESTGroupFree(g);
}

// ---- Mail group ----

TEST(AccountSteps, SmmspGroupAddsAdminAsAMember)
{
    struct Case {
        const char *line;   // the smmsp line of /etc/group ("" none)
        const char *expect; // the line afterwards
        int result;
    } cases[] = {
        {"smmsp:x:25:", "smmsp:x:25:admin", 0},
        // "nobody" is no member (the group writer drops it); "a" is kept.
        {"smmsp:x:25:a,nobody", "smmsp:x:25:a,admin", 0},
        // The member after the last ',' is kept.
        {"smmsp:x:25:nobody,bob", "smmsp:x:25:bob,admin", 0},
        // A name holding "admin" is not admin.
        {"smmsp:x:25:sysadmin", "smmsp:x:25:sysadmin,admin", 0},
        {"smmsp:x:25:bob,admin", "smmsp:x:25:bob,admin", -1},
        {"", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Unit u;
        u.users.push_back({"a", 1029});
        u.users.push_back({"sysadmin", 1030});
        u.smmsp = *c.line ? std::string(c.line) + "\n" : "";
        acctunit::Write(u);
        EXPECT_EQ(c.result, UpdateSmmspGroup());
        char line[256] = "";
        if (*c.expect) {
            EXPECT_GT(KLIBCFileGetLine(kGroup, "smmsp:", line, sizeof line, KLIB_FILE_MATCH_START), 0);
            EXPECT_STREQ(c.expect, line);
        } else {
            EXPECT_FALSE(Has(Read(kGroup), "smmsp:"));
            EXPECT_TRUE(harness::SyslogContains("KLIBCFileGetLine() failed! file=[/etc/group] key=[smmsp:]"));
        }
        EXPECT_TRUE(harness::SyslogContains("updater_lib.c:"));
    }
}

// ---- Administrators group ----

TEST(AccountSteps, AddAdminGroupCreatesOrFreesTheName)
{
    struct Case {
        const char *what;
        std::string admins; // the administrators line (and any groups holding the new names)
        std::string desc;
        int result;
        const char *groupTail; // /etc/group ends with this
        const char *descTail;
        uint32_t gid;          // of "administrators" afterwards
        const char *renamed;   // the created group's new name, or ""
    } cases[] = {
        {"created group at 70000", "administrators:x:70000:alice\n", "administrators:Old\nstaff:Team\n", 0,
         "administrators:x:101:admin\n", "administrators:System default admin group\n", 101, "administrators1"},
        {"at 101", "administrators:x:101:admin\n", "staff:Team\nadministrators:Mine\n", 0, "staff:x:65536:alice\n",
         "administrators:Mine\n", 101, ""},
        {"at 101 without a description", "administrators:x:101:admin\n", "staff:Team\n", 0,
         "staff:x:65536:alice\n", "staff:Team\nadministrators:System default admin group\n", 101, ""},
        {"absent", "", "staff:Team\n", 0, "staff:x:65536:alice\nadministrators:x:101:admin\n",
         "staff:Team\nadministrators:System default admin group\n", 101, ""},
        {"at another system id", "administrators:x:300:admin\n", "staff:Team\n", 0, "staff:x:65536:alice\n",
         "staff:Team\n", 300, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Unit u;
        u.admins = c.admins;
        u.desc = c.desc;
        u.apppriv = ""; // missing: made empty
        acctunit::Write(u);
        unlink("/var/log/kestsys.log");
        EXPECT_EQ(c.result, UpdateAddAdminGroup());
        const std::string group = Read(kGroup), desc = Read(kDesc);
        EXPECT_EQ(c.groupTail, group.substr(group.size() - std::min(group.size(), strlen(c.groupTail))));
        EXPECT_EQ(c.descTail, desc.substr(desc.size() - std::min(desc.size(), strlen(c.descTail))));
        EXPECT_EQ(0, group.rfind("#$_@GID__INDEX@_$", 0)) << group;
        EXPECT_EQ(c.gid, Gid("administrators"));
        EXPECT_EQ("", Read(kAppPriv));
        EXPECT_EQ(0644u, ModeOf(kAppPriv));
        const std::string events = Read("/var/log/kestsys.log");
        if (*c.renamed) {
            EXPECT_EQ(70000u, Gid(c.renamed));
            EXPECT_EQ(1u, Count(events, c.renamed));
        } else {
            EXPECT_FALSE(Has(events, "administrators1"));
        }
        // The group database holds what the files hold.
        EXPECT_EQ(1, KESTGroupIsAdminGroupMember("admin", 1));
    }
}

TEST(AccountSteps, AddAdminGroupFailsWhenEveryFreeNameIsTaken)
{
    Unit u;
    u.admins = "administrators:x:70000:\n";
    for (int n = 1; n <= 1023; ++n)
        u.moreGroups += "administrators" + std::to_string(n) + ":x:" + std::to_string(70000 + n) + ":\n";
    acctunit::Write(u);
    const std::string before = Read(kGroup);
    EXPECT_EQ(-1, UpdateAddAdminGroup());
    EXPECT_EQ(before, Read(kGroup));
    EXPECT_EQ(70000u, Gid("administrators"));
}

// ---- /etc/passwd ----

TEST(AccountSteps, PasswdRewriteSetsOnlyLocalUsersHomes)
{
    Unit u;
    u.extraPasswd = "# a comment\n"
                    "ann@example.com:x:400001:100::/home/ann:/bin/sh\n"
                    "DOM\\bob:x:300001:100::/home/dom:/bin/sh\n"
                    "odd line without fields\n";
    acctunit::Write(u);
    harness::WriteFile(kPasswd, Read(kPasswd), 0600, 0, 42);
    std::string expect = Read(kPasswd);
    for (const char *n : {"alice", "bob", "jimbob"})
        expect.replace(expect.find(std::string("/home/") + n + ":"), 6 + strlen(n),
                       std::string("/var/services/homes/") + n);
    // guest (1025) keeps /nonexist, admin (1024) already had its home.

    EXPECT_EQ(0, UpdatePasswdUserHomePathSet());
    EXPECT_EQ(expect, Read(kPasswd));
    EXPECT_EQ("644 42", ModeGroup(kPasswd));
    KESTUSER *p = nullptr;
    ASSERT_EQ(0, KESTUserGet("bob", &p));
    EXPECT_STREQ("/var/services/homes/bob", p->szHome);
    KESTUserFree(p);
    EXPECT_TRUE(harness::SyslogContains("UPDTpasswdRewrite, ret: 0"));
}

// Fills the folder's file system; the rewrite of a file there cannot complete.
void FillUp(const std::string &dir)
{
    int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    char block[4096];
    std::memset(block, 'f', sizeof block);
    while (write(fd, block, sizeof block) > 0) {
    }
    while (write(fd, block, 1) > 0) {
    }
    close(fd);
}

TEST(AccountSteps, FullFileSystemLeavesTheFileAlone)
{
    struct Case {
        const char *dir;
        const char *file;
        std::function<int()> step;
    } cases[] = {
        {"/etc", kPasswd, UpdatePasswdUserHomePathSet},
        {"/usr/kest/etc/private", kSmbpasswd, UpdateSmbpasswdRemoveSystemUsers},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Unit u;
        u.smbpasswd =
            acctunit::SmbLine("admin", 1024) + acctunit::SmbLine("daemon", 2) + acctunit::SmbLine("bob", 1027);
        acctunit::Write(u);
        const std::string before = Read(c.file);
        harness::MountTmpfs("full", c.dir, 64);
        harness::WriteFile(c.file, before, 0600);
        FillUp(c.dir);
        EXPECT_EQ(-1, c.step());
        EXPECT_EQ(before, Read(c.file));
        EXPECT_EQ(0600u, ModeOf(c.file));
        umount2(c.dir, MNT_DETACH);
    }
}

// ---- Mail-server accounts ----

TEST(AccountSteps, CreatePostrelUsersAppendsWhatIsMissing)
{
    struct Case {
        const char *what;
        std::string groups, passwd, shadow; // present before
        std::string groupAdd, passwdAdd, shadowAdd;
    } cases[] = {
        {"none", "", "", "", "postfix:x:125:postfix\nmaildrop:x:126:\ndovecot:x:143:dovecot\n",
         "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n"
         "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n",
         "postfix:*:10933:0:99999:7:::\ndovecot:*:10933:0:99999:7:::\n"},
        {"postfix only as a group", "postfix:x:125:\n", "", "", "maildrop:x:126:\ndovecot:x:143:dovecot\n",
         "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n"
         "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n",
         "postfix:*:10933:0:99999:7:::\ndovecot:*:10933:0:99999:7:::\n"},
        // A run that stopped after postfix's passwd line.
        {"stopped before a shadow line",
         "postfix:x:125:postfix\nmaildrop:x:126:\ndovecot:x:143:dovecot\n",
         "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n", "", "",
         "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n",
         "postfix:*:10933:0:99999:7:::\ndovecot:*:10933:0:99999:7:::\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Unit u;
        u.moreGroups += c.groups;
        u.extraPasswd = c.passwd;
        u.extraShadow = c.shadow;
        acctunit::Write(u);
        const std::string group = Read(kGroup), passwd = Read(kPasswd), shadow = Read(kShadow);
        EXPECT_EQ(0, UpdateCreatePostrelUsers());
        EXPECT_EQ(group + c.groupAdd, Read(kGroup));
        EXPECT_EQ(passwd + c.passwdAdd, Read(kPasswd));
        EXPECT_EQ(shadow + c.shadowAdd, Read(kShadow));
        EXPECT_EQ(0600u, ModeOf(kShadow));
        // Both databases know the accounts.
        EXPECT_EQ(143u, Gid("dovecot"));
        EXPECT_EQ(125u, Uid("postfix"));
    }
}

// A link at an account file the steps append to: the step fails with a log
// line naming the file, and neither the link nor what it points at changes.
TEST(AccountSteps, AppendsNeverGoThroughALink)
{
    const std::string kTarget = "/etc/linked.target";
    const std::string kMail = "postfix:x:125:postfix\nmaildrop:x:126:\ndovecot:x:143:dovecot\n";
    const std::string kMailUsers = "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n"
                                   "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n";
    struct Case {
        const char *what;
        int (*step)(void);
        const char *path; // the link's name
        std::function<void(Unit *)> setup;
    } cases[] = {
        {"mail accounts, /etc/group", UpdateCreatePostrelUsers, kGroup, [](Unit *) {}},
        {"mail accounts, /etc/shadow", UpdateCreatePostrelUsers, kShadow,
         [&](Unit *u) {
             u->moreGroups += kMail;
             u->extraPasswd = kMailUsers;
         }},
        {"administrators, /etc/group_desc", UpdateAddAdminGroup, kDesc, [](Unit *u) { u->desc = "staff:Team\n"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Unit u;
        c.setup(&u);
        acctunit::Write(u);
        ASSERT_EQ(0, rename(c.path, kTarget.c_str()));
        ASSERT_EQ(0, symlink(kTarget.c_str(), c.path));
        const std::string before = Read(kTarget.c_str());
        const size_t logFrom = harness::SyslogLines().size();
        EXPECT_EQ(-1, c.step());
        EXPECT_EQ(before, Read(kTarget.c_str()));
        struct stat st{};
        ASSERT_EQ(0, lstat(c.path, &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        // Refused before the lookups (a file checked regular first) or at the append.
        EXPECT_TRUE(steptwice::StepLogged(std::string("Failed to KLIBCFileAddLine in to ") + c.path + ".*", logFrom) ||
                    steptwice::StepLogged(std::string("Failed to open ") + c.path + " *", logFrom));
        unlink(c.path);
        unlink(kTarget.c_str());
    }
}

// ---- Modes and system accounts of the password files ----

TEST(AccountSteps, RemoveShadowWorldReadClearsOthersBits)
{
    for (mode_t m : {0644, 0600, 0755}) {
        SCOPED_TRACE(m);
        acctunit::Write();
        chmod(kShadow, m);
        chmod(kSmbpasswd, m);
        EXPECT_EQ(0, UpdateRemoveShadowWorldRead());
        EXPECT_EQ(m & 0770u, ModeOf(kShadow));
        EXPECT_EQ(m & 0770u, ModeOf(kSmbpasswd));
    }
    unlink(kSmbpasswd);
    EXPECT_EQ(0, UpdateRemoveShadowWorldRead());
    EXPECT_FALSE(harness::Exists(kSmbpasswd));
}

TEST(AccountSteps, SmbpasswdLosesSystemAccountsOnly)
{
    const std::string kept = "# comment 1:2:\n" + acctunit::SmbLine("admin", 1024) +
                             "odd:abc:" + std::string(32, 'X') + ":\n" + acctunit::SmbLine("bob", 1027) +
                             "\n  \t\nbig:99999999999999999999:x:\n";
    Unit u;
    u.smbpasswd = acctunit::SmbLine("daemon", 1023) + kept + "  sys:+5:x:\n" + acctunit::SmbLine("root", 0);
    acctunit::Write(u);
    harness::WriteFile(kSmbpasswd, Read(kSmbpasswd), 0640, 0, 42);
    EXPECT_EQ(0, UpdateSmbpasswdRemoveSystemUsers());
    EXPECT_EQ(kept, Read(kSmbpasswd));
    EXPECT_EQ("640 42", ModeGroup(kSmbpasswd));
    // Nothing left to drop: the file stays as it is.
    const ino_t ino = userfix::Inode(kSmbpasswd);
    EXPECT_EQ(0, UpdateSmbpasswdRemoveSystemUsers());
    EXPECT_EQ(ino, userfix::Inode(kSmbpasswd));
    unlink(kSmbpasswd);
    EXPECT_EQ(-1, UpdateSmbpasswdRemoveSystemUsers());
}

TEST(AccountSteps, SmbAdminUsersWritesTheDomainGroups)
{
    acctunit::Write();
    EXPECT_EQ(0, UpdateSmbAdminUsers());
    EXPECT_TRUE(Has(Read("/usr/kest/etc/smb.conf"), "admin users="));
    unlink("/usr/kest/etc/smb.conf");
    EXPECT_EQ(-1, UpdateSmbAdminUsers());
    EXPECT_TRUE(harness::SyslogContains("Fail to add 'admin users' entry to smb.conf["));
}

// ---- User settings and application privileges ----

TEST(AccountSteps, UserConfInitAddsMissingUsersAndKeepsEveryLine)
{
    struct Case {
        const char *what;
        std::string conf; // kestuser.conf before ("" none)
        std::string add;  // the lines added at its end
    } cases[] = {
        // The old form: masks, no header.
        {"old form", "admin:11:\nalice:3:alice@old\n", "bob:11:bob@example.com\njimbob:11:\n"},
        {"current form",
         "#$_@UID__INDEX@_$1500$\n# record user misc, format \"user_name:user_privilege:user_mail\"\n"
         "admin:0:\nAlice:0:\nbob:0:b@x\n",
         "jimbob:11:\n"},
        {"missing", "", "alice:11:alice@example.com\nbob:11:bob@example.com\njimbob:11:\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Unit u;
        u.users.push_back({"carl", 1025 + 0}); // never listed: guest's uid
        acctunit::Write(u);
        harness::WriteFile("/etc/mail", "bob=bob@example.com\nalice=alice@example.com\n");
        if (c.conf.empty()) {
            KESTUserDBRebuild(); // the database of the unit, built while the file was there
            unlink(kUserConf);
        } else {
            harness::WriteFile(kUserConf, c.conf, 0600);
        }
        const std::string expect = (c.conf.empty() ? "" : c.conf) + c.add;
        // Alice's line is kept, whatever the case and whatever her mail now.
        EXPECT_EQ(0, UpdateUserConfInit());
        EXPECT_EQ(expect, Read(kUserConf));
        EXPECT_EQ(0644u, ModeOf(kUserConf));
        KESTUSER *p = nullptr;
        ASSERT_EQ(0, KESTUserGet("jimbob", &p));
        EXPECT_EQ(11, p->privilege);
        KESTUserFree(p);
    }
}

TEST(AccountSteps, AppPrivilegeInitBuildsOnlyAFileWithoutUsers)
{
    const std::string conf = "#$_@UID__INDEX@_$1500$\nadmin:11:\nguest:1:\nalice:11:a@x\nbob:0:\n";
    struct Case {
        const char *what;
        std::string apppriv; // before ("" none)
        std::string userConf;
        int result;
        std::string expect; // afterwards ("=" unchanged)
    } cases[] = {
        {"missing", "", conf, 0,
         "alice:KEST.FTP:KEST.KWD.Gravlo.Application:KEST.KWD.App.Brovix3.Instance\n"
         "bob:KEST.KWD.App.Brovix3.Instance\n"},
        {"made empty", "\n", conf, 0,
         "\nalice:KEST.FTP:KEST.KWD.Gravlo.Application:KEST.KWD.App.Brovix3.Instance\n"
         "bob:KEST.KWD.App.Brovix3.Instance\n"},
        {"admin and guest only", "admin:\nGUEST:KEST.FTP", conf, 0,
         "admin:\nGUEST:KEST.FTP\nalice:KEST.FTP:KEST.KWD.Gravlo.Application:KEST.KWD.App.Brovix3.Instance\n"
         "bob:KEST.KWD.App.Brovix3.Instance\n"},
        // Users granted or revoked since keep what they have.
        {"with users", "BOB:KEST.FTP\n", conf, 0, "="},
        // Blank lines, a line without ':' and one without a name are skipped:
        // every other user still gets his line.
        {"blank and malformed lines", "", "alice:11:\n\nbob:0:\ncarl\n:3:x@y\n\r\n \n", 0,
         "alice:KEST.FTP:KEST.KWD.Gravlo.Application:KEST.KWD.App.Brovix3.Instance\n"
         "bob:KEST.KWD.App.Brovix3.Instance\n"},
        {"a trailing blank line", "\n", "#\nalice:3:\nbob:0:\n\n", 0,
         "\nalice:KEST.FTP:KEST.KWD.App.Brovix3.Instance\nbob:KEST.KWD.App.Brovix3.Instance\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Unit u;
        u.apppriv = c.apppriv.empty() ? "" : c.apppriv;
        u.kestuser = c.userConf;
        acctunit::Write(u);
        const bool existed = harness::Exists(kAppPriv);
        if (existed) chmod(kAppPriv, 0600);
        const std::string before = Read(kAppPriv);
        EXPECT_EQ(c.result, UpdateKestUserAppPrivilegeInit());
        EXPECT_EQ(c.expect == "=" ? before : c.expect, Read(kAppPriv));
        EXPECT_EQ(c.expect == "=" ? (existed ? 0600u : mode_t(-1)) : 0644u, ModeOf(kAppPriv));
        if (c.result == 0 && c.expect != "=") {
            EXPECT_EQ("KEST.KWD.App.Brovix3.Instance", Priv("bob"));
        }
    }
    for (int line : {2, 4, 5, 6, 7})
        EXPECT_TRUE(harness::SyslogContains("skipped line " + std::to_string(line) + " of /etc/kestuser.conf: no user name"))
            << line;
}

TEST(AccountSteps, RemoveBrovixPrivMovesTheFileManagerId)
{
    Unit u;
    u.apppriv = "admin:KEST.Brovix\nALICE:KEST.Brovix:KEST.FTP:KEST.WebDav\n"
                "BOB:KEST.Brovix:KEST.KWD.App.Brovix3.Instance\nJIMBOB:KEST.FTP\n";
    acctunit::Write(u);
    EXPECT_EQ(0, RemoveBrovixPriv());
    EXPECT_EQ("KEST.FTP,KEST.KWD.App.Brovix3.Instance,KEST.WebDav", Priv("alice"));
    EXPECT_EQ("KEST.KWD.App.Brovix3.Instance", Priv("bob"));
    EXPECT_EQ("KEST.FTP", Priv("jimbob"));
    // admin is left alone.
    EXPECT_TRUE(Has(Read(kAppPriv), "ADMIN:KEST.Brovix\n"));
    unlink(kAppPriv);
    EXPECT_EQ(-1, RemoveBrovixPriv());
}

// All users move in one batch with one dump; when that dump fails (no room
// in /etc) the step says so and names the users, and a later run finishes.
TEST(AccountSteps, RemoveBrovixPrivNamesTheUsersItCouldNotMove)
{
    Unit u;
    u.apppriv = "ALICE:KEST.Brovix:KEST.FTP\nBOB:KEST.Brovix\nJIMBOB:KEST.FTP\n";
    acctunit::Write(u);
    EXPECT_EQ("KEST.FTP", Priv("jimbob"));  // the database is built before /etc fills
    ASSERT_TRUE(fullfs::MakeFull("/etc"));
    EXPECT_EQ(-1, RemoveBrovixPriv());
    EXPECT_TRUE(harness::SyslogContains("KEST.Brovix not moved for users [ALICE,BOB]"));
    EXPECT_EQ(u.apppriv, Read(kAppPriv));
    EXPECT_TRUE(harness::SyslogContains("RemoveBrovixPriv, ret: -1"));

    // Room again: the next run moves them.
    umount2("/etc", MNT_DETACH);
    EXPECT_EQ(0, RemoveBrovixPriv());
    EXPECT_EQ("KEST.FTP,KEST.KWD.App.Brovix3.Instance", Priv("alice"));
    EXPECT_EQ("KEST.KWD.App.Brovix3.Instance", Priv("bob"));
    EXPECT_EQ("ALICE:KEST.FTP:KEST.KWD.App.Brovix3.Instance\nBOB:KEST.KWD.App.Brovix3.Instance\nJIMBOB:KEST.FTP\n",
              Read(kAppPriv));
}

// ---- Broken users and groups ----

TEST(AccountSteps, RenewUserGroupRepairsPlaceholderIdsAndRemovesBrokenAccounts)
{
    Unit u;
    // bob is broken (no shadow line) on the placeholder uid; jimbob's lines
    // begin with "bob" too. carl resolves on the placeholder uid. dan is
    // broken but another passwd line of his stays.
    u.users = {{"alice", 1026}, {"jimbob", 1028}};
    u.extraPasswd = acctunit::PasswdLine("bob", 1022) + acctunit::PasswdLine("carl", 1022) +
                    acctunit::PasswdLine("dan", 1031);
    u.extraShadow = acctunit::ShadowLine("carl");
    u.smbpasswd = acctunit::SmbLine("jimbob", 1028) + acctunit::SmbLine("bob", 1022) + acctunit::SmbLine("dan", 1031);
    u.apppriv = "JIMBOB:KEST.FTP\nBOB:KEST.FTP\nDAN:KEST.FTP\nALICE:KEST.FTP\n";
    // The database holds bob's later line, without an id: bob does not resolve.
    u.moreGroups = "jimbob:x:102:\nbob:x:102:\nstaff:x:65536:alice\ncrew:x:102:alice\nbob:x:-1:\n";
    u.desc = "staff:Team\ncrew:Crew\n";
    acctunit::Write(u);

    EXPECT_EQ(0, UpdateRenewUserGroup());
    const std::string passwd = Read(kPasswd), smb = Read(kSmbpasswd), priv = Read(kAppPriv), group = Read(kGroup);
    EXPECT_FALSE(Has(passwd, "\nbob:"));
    EXPECT_TRUE(Has(passwd, "\njimbob:x:1028:"));
    EXPECT_FALSE(Has(smb, "\nbob:"));
    EXPECT_TRUE(Has(smb, "jimbob:1028:"));
    EXPECT_FALSE(Has(priv, "\nBOB:"));
    EXPECT_TRUE(Has(priv, "JIMBOB:"));
    // dan's passwd line does not carry the placeholder: his other lines stay.
    EXPECT_TRUE(Has(passwd, "\ndan:x:1031:"));
    EXPECT_TRUE(Has(smb, "dan:1031:"));
    EXPECT_TRUE(Has(priv, "DAN:"));
    const uint32_t carl = Uid("carl");
    EXPECT_GE(carl, 1024u);
    EXPECT_LE(carl, 5120u);
    EXPECT_NE(1022u, carl);
    EXPECT_TRUE(harness::SyslogContains("get uid/gid failed for bob."));
    // Groups: the broken one's line goes, the placeholder ids are renewed.
    EXPECT_FALSE(Has(group, "bob:x:102:"));
    EXPECT_GE(Gid("jimbob"), 65536u);
    EXPECT_GE(Gid("crew"), 65536u);
    EXPECT_EQ("crew:Crew", [] {
        char line[64] = "";
        KLIBCFileGetLine(kDesc, "crew:", line, sizeof line, KLIB_FILE_MATCH_START);
        return std::string(line);
    }());
}

// A user who does not resolve but whose passwd line is still there, whatever
// its password field holds, keeps his SMB password and privilege lines.
TEST(AccountSteps, RenewUserGroupKeepsUsersStillInPasswd)
{
    for (const char *field : {"*", "", "!", "x"}) {
        SCOPED_TRACE(std::string("password field [") + field + "]");
        Unit u;
        // eve has no shadow line: she does not resolve.
        u.extraPasswd = "eve:" + std::string(field) + ":1032:100::/home/eve:/bin/sh\n";
        u.smbpasswd = acctunit::SmbLine("admin", 1024) + acctunit::SmbLine("eve", 1032);
        u.apppriv = "ALICE:KEST.FTP\nEVE:KEST.FTP\n";
        acctunit::Write(u);
        EXPECT_EQ(0, UpdateRenewUserGroup());
        EXPECT_TRUE(Has(Read(kPasswd), "\neve:" + std::string(field) + ":1032:"));
        EXPECT_TRUE(Has(Read(kSmbpasswd), "\neve:1032:"));
        EXPECT_TRUE(Has(Read(kAppPriv), "EVE:KEST.FTP"));
        EXPECT_TRUE(harness::SyslogContains("get uid/gid failed for eve."));
    }
}

// ---- The same second ----

// Each step that edits an account file directly, then a database write in the
// same second: the store's stamp cannot tell the edit, so only the step's own
// rebuild keeps the edit from being dumped over.
TEST(AccountSteps, DirectEditsSurviveADatabaseWriteInTheSameSecond)
{
    struct Case {
        const char *what;
        std::function<void(Unit *)> unit;
        std::function<int()> step;
        std::vector<const char *> files; // edited directly
        bool groupWrite;                 // else a user-database write
        std::function<void()> check;
    } cases[] = {
        {"administrators added", [](Unit *u) { u->admins = ""; }, UpdateAddAdminGroup, {kGroup, kDesc}, true,
         [] {
             EXPECT_TRUE(Has(Read(kGroup), "administrators:x:101:admin"));
             EXPECT_TRUE(Has(Read(kDesc), "administrators:System default admin group"));
         }},
        {"home paths", [](Unit *) {}, UpdatePasswdUserHomePathSet, {kPasswd}, false,
         [] { EXPECT_TRUE(Has(Read(kPasswd), "bob:x:1027:100::/var/services/homes/bob:")); }},
        {"mail accounts", [](Unit *) {}, UpdateCreatePostrelUsers, {kGroup, kPasswd, kShadow}, false,
         [] {
             EXPECT_TRUE(Has(Read(kPasswd), "postfix:x:125:"));
             EXPECT_TRUE(Has(Read(kShadow), "dovecot:*:"));
             GroupWrite();
             EXPECT_TRUE(Has(Read(kGroup), "dovecot:x:143:"));
         }},
        {"smbpasswd",
         [](Unit *u) {
             u->extraPasswd = acctunit::PasswdLine("daemon", 2);
             u->extraShadow = acctunit::ShadowLine("daemon");
             u->smbpasswd = acctunit::SmbLine("daemon", 2) + acctunit::SmbLine("bob", 1027);
         },
         UpdateSmbpasswdRemoveSystemUsers, {kSmbpasswd}, false,
         [] { EXPECT_FALSE(Has(Read(kSmbpasswd), "daemon:")); }},
        {"user settings", [](Unit *u) { u->kestuser = "#$_@UID__INDEX@_$1500$\nadmin:0:\n"; }, UpdateUserConfInit,
         {kUserConf}, false, [] { EXPECT_TRUE(Has(Read(kUserConf), "\nbob:")); }},
        {"privileges", [](Unit *u) { u->apppriv = "\n"; }, UpdateKestUserAppPrivilegeInit, {kAppPriv}, false,
         [] { EXPECT_TRUE(Has(Read(kAppPriv), "BOB:KEST.KWD.App.Brovix3.Instance")); }},
        {"broken user", [](Unit *u) { u->extraPasswd = acctunit::PasswdLine("dan", 1022); }, UpdateRenewUserGroup,
         {kPasswd}, false, [] { EXPECT_FALSE(Has(Read(kPasswd), "dan:")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Unit u;
        c.unit(&u);
        acctunit::Write(u);
        // 1. A database write: the stores are stamped with the files' times.
        if (c.groupWrite)
            GroupWrite();
        else
            UserWrite();
        std::vector<struct stat> stamps;
        for (const char *f : c.files) {
            struct stat st{};
            stat(f, &st);
            stamps.push_back(st);
        }
        // 2. The step; 3. its files back at the stamped time, so the clock never decides.
        EXPECT_EQ(0, c.step());
        for (size_t i = 0; i < c.files.size(); ++i) {
            const timespec ts[2] = {stamps[i].st_atim, stamps[i].st_mtim};
            utimensat(AT_FDCWD, c.files[i], ts, 0);
        }
        // 4. Another database write.
        if (c.groupWrite)
            GroupWrite();
        else
            UserWrite("jimbob");
        c.check();
    }
}

// ---- A killed dump and a later edit ----

// Removes what the databases and a dump leave, so a unit written next is read afresh.
void ForgetDatabases()
{
    ASSERT_EQ(0, system("rm -rf /tmp/.db.user.* /tmp/.db.group.* /etc/*.tmp /etc/group_tmp /etc/*.commit "
                        "/usr/kest/etc/private/*.tmp"));
}

// A dump killed between two of its renames (the first of the pair renamed,
// the second still sealed beside its target), then a step that edits the
// second's target in place and rebuilds: finishing the dump must not put the
// sealed file over the edit, now or at the next database write.
TEST(AccountSteps, AKilledDumpNeverUndoesALaterEdit)
{
    struct Case {
        const char *what;
        std::function<void(Unit *)> unit;
        bool groupWrite;          // the killed dump: a group write, else a user-database write
        const char *renamed, *left; // the temporaries renamed and left at the kill
        std::function<int()> step;
        std::function<void()> check;
    } cases[] = {
        {"mail accounts", [](Unit *) {}, false, "/etc/shadow.tmp", "/etc/passwd.tmp", UpdateCreatePostrelUsers,
         [] {
             EXPECT_TRUE(Has(Read(kPasswd), "postfix:x:125:"));
             EXPECT_TRUE(Has(Read(kPasswd), "dovecot:x:143:"));
             EXPECT_TRUE(Has(Read(kShadow), "dovecot:*:"));
         }},
        {"home paths", [](Unit *) {}, false, "/etc/shadow.tmp", "/etc/passwd.tmp", UpdatePasswdUserHomePathSet,
         [] { EXPECT_TRUE(Has(Read(kPasswd), "bob:x:1027:100::/var/services/homes/bob:")); }},
        {"administrators added", [](Unit *u) { u->admins = ""; }, true, "/etc/group_tmp", "/etc/group_desc.tmp",
         UpdateAddAdminGroup,
         [] {
             EXPECT_TRUE(Has(Read(kGroup), "administrators:x:101:admin"));
             EXPECT_TRUE(Has(Read(kDesc), "administrators:System default admin group"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Unit u;
        c.unit(&u);
        auto fresh = [&] {
            // What a killed run left goes first: a mark it wrote would
            // settle over the new files.
            ASSERT_EQ(0, std::system("rm -rf /etc/*.dump.commit* /etc/*.dump-old /etc/*.tmp /etc/group_tmp "
                                     "/usr/kest/etc/private/*.tmp /usr/kest/etc/private/*.dump-old"));
            ForgetDatabases();
            acctunit::Write(u);
            // Built before the kill, so that the killed child only dumps.
            KESTUserDBClose(KESTUserDBOpen());
            KESTGroupDBClose(KESTGroupDBOpen());
            // Opened again once the clock has passed the build, so that the
            // stores' checks are vouched for now: otherwise the child vouches
            // for them, or not, as the clock runs, and the count of its file
            // changes shifts from one run to the next.
            timespec built{}, now{};
            clock_gettime(CLOCK_REALTIME, &built);
            do {
                usleep(1000);
                clock_gettime(CLOCK_REALTIME_COARSE, &now);
            } while (now.tv_sec < built.tv_sec || (now.tv_sec == built.tv_sec && now.tv_nsec <= built.tv_nsec));
            KESTUserDBClose(KESTUserDBOpen());
            KESTGroupDBClose(KESTGroupDBOpen());
        };
        auto write = [&] {
            if (c.groupWrite)
                GroupWrite();
            else
                UserWrite();
            return 0;
        };
        fresh();
        bool finished = false;
        const long total = harness::RunKilledAt(write, 0, &finished);
        if (total < 0) GTEST_SKIP() << "the child cannot be traced here";
        ASSERT_TRUE(finished);
        // The last kill point with the first temporary renamed and the second not.
        bool found = false;
        for (long n = total; n > 0 && !found; --n) {
            fresh();
            harness::RunKilledAt(write, n, &finished);
            found = !finished && !harness::Exists(c.renamed) && harness::Exists(c.left);
        }
        ASSERT_TRUE(found) << "no kill point between the two renames";
        EXPECT_EQ(0, c.step());
        c.check();
        // The next write of either database dumps from what the step left.
        UserWrite("jimbob");
        GroupWrite();
        c.check();
        EXPECT_FALSE(harness::Exists(c.left));
    }
}

} // namespace

namespace {

// The members of each group of /etc/group by name (a CR before the line feed
// no part of the last one); ids under "#gid".
std::map<std::string, std::string> GroupsIn(const std::string &text)
{
    std::map<std::string, std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t c1 = line.find(':'), c2 = line.find(':', c1 + 1), c3 = line.find(':', c2 + 1);
        if (c3 == std::string::npos) continue;
        out[line.substr(0, c1)] = line.substr(c3 + 1);
        out[line.substr(0, c1) + "#gid"] = line.substr(c2 + 1, c3 - c2 - 1);
    }
    return out;
}

} // namespace

// Every group write of the steps (the mail group, the administrators group
// moved out of the way, the gid-102 repair) keeps an odd group file as it was:
// a file with CR LF line ends loses no member, the mail group keeps its own
// id, comment lines stay.
TEST(AccountSteps, GroupWritesKeepOddGroupFiles)
{
    struct Step {
        const char *what;
        int (*fn)(void);
        std::function<void(Unit *)> unit;
        const char *group; // a group the step writes afresh, and its members
        const char *members;
    } steps[] = {
        {"mail group", UpdateSmmspGroup, [](Unit *) {}, "smmsp", "bob,admin"},
        {"administrators moved away", UpdateAddAdminGroup,
         [](Unit *u) { u->admins = "administrators:x:70000:alice\n"; }, "administrators1", "alice"},
        {"gid 102 renewed", UpdateRenewUserGroup, [](Unit *u) { u->moreGroups += "crew:x:102:bob\n"; }, "crew",
         "bob"},
    };
    const std::string comment = "# groups of the unit, kept by hand", descComment = "# descriptions";
    for (const Step &s : steps) {
        for (const char *odd : {"CR LF", "mail group 51", "comments"}) {
            SCOPED_TRACE(std::string(s.what) + ", " + odd);
            Unit u;
            s.unit(&u);
            if (std::string(odd) == "mail group 51") u.smmsp = "smmsp:x:51:bob\n";
            acctunit::Write(u);
            std::string group = Read(kGroup), desc = Read(kDesc);
            if (std::string(odd) == "CR LF") {
                for (size_t at = 0; (at = group.find('\n', at)) != std::string::npos; at += 2) group.insert(at, "\r");
            } else if (std::string(odd) == "comments") {
                group.insert(group.find('\n') + 1, comment + "\n");
                group += comment + " at the end\n";
                desc = descComment + "\n" + desc;
            }
            harness::WriteFile(kGroup, group);
            harness::WriteFile(kDesc, desc);
            const std::map<std::string, std::string> before = GroupsIn(group);

            EXPECT_EQ(0, s.fn());
            const std::string after = Read(kGroup);
            std::map<std::string, std::string> now = GroupsIn(after);
            EXPECT_EQ(s.members, now[s.group]) << after;
            // Every other group as it was: members and id.
            for (const auto &[name, value] : before) {
                if (name.rfind(s.group, 0) != 0 && name.rfind("administrators", 0) != 0 && name.rfind("crew", 0) != 0) {
                    EXPECT_EQ(value, now[name]) << name << " in\n" << after;
                }
            }
            if (std::string(odd) == "mail group 51") {
                EXPECT_EQ(51u, Gid("smmsp"));
            }
            if (std::string(odd) == "comments") {
                EXPECT_TRUE(Has(after, "\n" + comment + "\n")) << after;
                EXPECT_TRUE(Has(after, "\n" + comment + " at the end\n")) << after;
                EXPECT_TRUE(Has(Read(kDesc), descComment + "\n")) << Read(kDesc);
            }
        }
    }
}
