// The user database: six root-only record stores in /tmp built from the
// account files, rebuilt when a tree or a source file changes, and never built
// into or through files that are not its own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "kill_point.h"
#include "kest/err.h"
#include "kest/user.h"
#include "kest/win.h"
#include "user_fixture.h"
#include "win_fixture.h"

using namespace userfix;

namespace {

// Drives the user database through its open, check, rebuild and dump calls while changing the
// files around it. Most tests write account files through OpenFresh, hold the handle in a DbCloser
// and read records back by key. Whether a rebuild took place is judged by the inode of the first
// tree, since a rebuild puts new files in place of the old ones. Trees stay in /tmp between the
// steps of a test, so a test that needs a certain build deletes them first.
struct DbCloser {
    KESTUSERDB *db;
    // Runs also when a failed ASSERT leaves the test early, so the close call can receive a null
    // handle.
    ~DbCloser() { KESTUserDBClose(db); }
};

// Only the account files are fresh here. Existing trees are not deleted, and the open decides
// whether they still match, so a caller that must have a new build removes them before calling.
// The caller owns the handle, which is null on failure.
KESTUSERDB *OpenFresh(const Files &f = Files())
{
    WriteFiles(f);
    return KESTUserDBOpen();
}

// found tells a name without a record from a name whose record lists no applications; both return
// an empty vector. The strings are copied out before the list is freed.
std::vector<std::string> AppIds(KESTUSERDB *db, const char *name, bool *found)
{
    std::vector<std::string> out;
    KLIBSZLIST *l = KLIBCListDBGet1(db->pPWDAppPriv, name, 0);
    *found = l != nullptr;
    for (int i = 0; l && i < l->nItem; ++i) out.emplace_back(KLIBCSzListGet(l, i));
    KLIBCSzListFree(l);
    return out;
}

// Returns bare entry names without the folder, which is why a test can compare them with a link
// name that lacks "/tmp/".
std::vector<std::string> TmpLeftovers()
{
    return winfix::Entries("/tmp", ".db.user.tmp.");
}

TEST(UserDB, FirstOpenBuildsSixRootTrees)
{
    // With no umask in force, the mode 0600 checked below has to come from the database code
    // itself.
    umask(0);
    DbCloser c{OpenFresh()};
    ASSERT_NE(nullptr, c.db);
    for (int i = 0; i < 6; ++i) {
        struct stat st;
        // lstat does not follow links, so a symlink in place of a tree would fail the regular-file
        // check.
        ASSERT_EQ(0, lstat(Tree(i).c_str(), &st)) << Tree(i);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << Tree(i);
        EXPECT_EQ(0600u, st.st_mode & 07777) << Tree(i);
        EXPECT_EQ(0u, st.st_uid) << Tree(i);
        EXPECT_EQ(0, std::system(("db_dump185 -p " + Tree(i) + " > /dev/null 2>&1").c_str())) << Tree(i);
    }
    KESTUSERDB *db = c.db;
    // Keys are upper case while the stored line keeps the spelling of the file.
    EXPECT_EQ("alice:x:1026:100:Alice A:/var/services/homes/alice:/bin/sh", Get(db->pPWDName, "ALICE"));
    // A uid key is padded with zeros to 16 digits, and its value is the upper-case name, which is
    // the key to use in the name tree.
    EXPECT_EQ("ALICE", Get(db->pPWDUID, "0000000000001026"));
    EXPECT_EQ("alice:$1$12345678$yyyyyyyyyyyyyyyyyyyyyy:10933:0:99999:7:::", Get(db->pPWDShadow, "ALICE"));
    EXPECT_EQ("alice:0:alice@example.com", Get(db->pPWDKestser, "ALICE"));
    EXPECT_EQ(0u, Get(db->pPWDSMB, "ADMIN").rfind("admin:1024:XXXX", 0));
    // The highest uid in the fixture's passwd is 1026, so 1500 can only come from the index header
    // in kestuser.conf.
    EXPECT_EQ(1500u, CurrentUid(db));
    bool found = false;
    EXPECT_EQ((std::vector<std::string>{"KEST.Photo", "KEST.SDS.App:One"}), AppIds(db, "alice", &found));
    EXPECT_TRUE(AppIds(db, "admin", &found).empty());  // a name alone: an empty list
    EXPECT_TRUE(found);
    char name[16];
    // The key is given with its length, 5 for "ALICE", and the name comes back as the account file
    // spells it.
    EXPECT_EQ(1, KESTUserDBCheckExists(db, "ALICE", 5, name, sizeof name));
    EXPECT_STREQ("alice", name);
    // "alice" needs six bytes with its NUL. A short buffer returns 0 just as an unknown user does,
    // so only the error code tells the two apart, and the buffer is left as an empty string.
    EXPECT_EQ(0, KESTUserDBCheckExists(db, "ALICE", 5, name, 5));  // too small
    EXPECT_EQ(ERR_BUFFER_TOO_SMALL, KLIBCErrGet());
    EXPECT_STREQ("", name);
    // A null buffer of size 0 asks only whether the user exists.
    EXPECT_EQ(1, KESTUserDBCheckExists(db, "ROOT", 4, nullptr, 0));
    EXPECT_EQ(0, KESTUserDBCheckExists(db, "NOBODY", 6, nullptr, 0));
    EXPECT_EQ(ERR_USER_NOT_FOUND, KLIBCErrGet());
    EXPECT_TRUE(TmpLeftovers().empty());
}

TEST(UserDB, RebuildTriggers)
{
    {
        DbCloser c{OpenFresh()};
        ASSERT_NE(nullptr, c.db);
    }
    // The rows run in order on the same trees. Each open leaves them matching the account files
    // again, so the next row starts from a settled state and its own change is the only reason to
    // rebuild.
    struct Row {
        const char *why;
        void (*change)();
        bool rebuilt;
    } rows[] = {
        {"a tree deleted", [] { unlink(Tree(3).c_str()); }, true},
        {"a tree of 8191 bytes", [] { ASSERT_EQ(0, truncate(Tree(2).c_str(), 8191)); }, true},
        {"/etc/shadow touched", [] { Touch("/etc/shadow", 1000000); }, true},
        {"kestuser.conf touched", [] { Touch("/etc/kestuser.conf", 1000000); }, true},
        {"/etc/passwd rewritten within the second", [] { userfix::TouchWithinSecond("/etc/passwd"); }, true},
        {"/etc/shadow rewritten within the second", [] { userfix::TouchWithinSecond("/etc/shadow"); }, true},
        {"smbpasswd touched", [] { Touch("/usr/kest/etc/private/smbpasswd", 1000000); }, false},
        {"nothing", [] {}, false},
    };
    for (const Row &r : rows) {
        // The old tree still exists while its replacement is being written, so the two cannot
        // share an inode and a changed number proves a rebuild.
        ino_t before = Inode(Tree(0));
        r.change();
        DbCloser c{KESTUserDBOpen()};
        ASSERT_NE(nullptr, c.db) << r.why;
        EXPECT_EQ(r.rebuilt, Inode(Tree(0)) != before) << r.why;
        EXPECT_EQ("ALICE", Get(c.db->pPWDUID, "0000000000001026")) << r.why;
    }
}

TEST(UserDB, OldHandleSeesDeprecatedAndReopens)
{
    KESTUSERDB *old = OpenFresh();
    ASSERT_NE(nullptr, old);
    // A new time on a source file makes the trees stale, so the second open builds new ones while
    // the first handle still holds the old files.
    Touch("/etc/shadow", 2000000);
    KESTUSERDB *fresh = KESTUserDBOpen();  // rebuilds and marks the replaced files
    ASSERT_NE(nullptr, fresh);
    // The mark is read through the old handle, which still refers to the replaced file and not to
    // the new one at the same path.
    EXPECT_EQ(1, KLIBCBdbDeprecatedGet(old->pPWDName));
    KESTUSERDB *before = old;
    // The handle is passed by address because it is exchanged: 1 means a new one was put in its
    // place, 0 that it was still current, -1 a null argument. Copies of the old pointer must not
    // be used afterwards; before serves only for the comparison.
    EXPECT_EQ(1, KESTUserDBCheckAndRebuild(&old));
    EXPECT_NE(before, old);
    EXPECT_EQ(0, KLIBCBdbDeprecatedGet(old->pPWDName));
    EXPECT_EQ(0, KESTUserDBCheckAndRebuild(&old));
    KESTUserDBClose(old);
    KESTUserDBClose(fresh);
    EXPECT_EQ(-1, KESTUserDBCheckAndRebuild(nullptr));
}

TEST(UserDB, LoweredEuidIsRestored)
{
    WriteFiles();
    // The lowered uid belongs to the whole process, so the test runs in a child and the parent
    // keeps its rights. The child leaves by _exit to avoid running the test program's own exit
    // work: 2 means seteuid failed, 1 that a check failed.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only the effective uid changes. The real uid stays root, which lets the library raise
        // its rights for the root-only files and then return to 1500.
        if (seteuid(1500) != 0) _exit(2);
        KESTUSERDB *db = KESTUserDBOpen();  // builds the root-only trees
        bool ok = db != nullptr && geteuid() == 1500 && KESTUserDBCheckExists(db, "ALICE", 5, nullptr, 0) == 1;
        KESTUserDBClose(db);
        // The first open had to build; this one finds finished trees, so both paths are checked
        // for putting the uid back.
        KESTUSERDB *again = KESTUserDBOpen();  // opens them
        ok = ok && again != nullptr && geteuid() == 1500;
        KESTUserDBClose(again);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(UserDB, PlantedTreesMovedAside)
{
    harness::WriteFile("/tmp/target", "keep\n");
    struct Row {
        const char *why;
        void (*plant)(const std::string &);
    } rows[] = {
        {"owned by uid 1000", [](const std::string &p) { ASSERT_EQ(0, chown(p.c_str(), 1000, 1000)); }},
        {"mode 0666", [](const std::string &p) { ASSERT_EQ(0, chmod(p.c_str(), 0666)); }},
        {"a hard link", [](const std::string &p) { ASSERT_EQ(0, link(p.c_str(), "/tmp/hardlink")); }},
        {"a folder",
         [](const std::string &p) {
             // The tree has to go first because mkdir, like symlink below, refuses a path that
             // already exists.
             unlink(p.c_str());
             ASSERT_EQ(0, mkdir(p.c_str(), 0700));
         }},
        {"a symlink to a file",
         [](const std::string &p) {
             unlink(p.c_str());
             ASSERT_EQ(0, symlink("/tmp/target", p.c_str()));
         }},
    };
    {
        DbCloser c{OpenFresh()};
        ASSERT_NE(nullptr, c.db);
    }
    for (const Row &r : rows) {
        // Drops the second name left by the hard-link row, so that /tmp/hardlink does not outlive
        // the row that made it.
        unlink("/tmp/hardlink");
        // Only the last tree is spoiled. The open must notice a single bad one among six, and its
        // rebuild gives the next row good trees to start from.
        r.plant(Tree(5));
        DbCloser c{KESTUserDBOpen()};
        ASSERT_NE(nullptr, c.db) << r.why;
        struct stat st;
        ASSERT_EQ(0, lstat(Tree(5).c_str(), &st)) << r.why;
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 && (st.st_mode & 077) == 0) << r.why;
        EXPECT_TRUE(harness::SyslogContains("[" + Tree(5) + "] is not ours, rebuild db.")) << r.why;
        // The text would change if the rebuild had written through the symlink.
        EXPECT_EQ("keep\n", harness::ReadFile("/tmp/target")) << r.why;
        bool found = false;
        // A clean file is not enough: the replaced tree must also hold the records again.
        AppIds(c.db, "alice", &found);
        EXPECT_TRUE(found) << r.why;
    }
}

// A link at the temporary trees' old fixed name is never written through: the
// rebuild works in a folder of its own, and leaves nothing else behind.
TEST(UserDB, TemporaryLinkRemovedBeforeBuild)
{
    WriteFiles();
    const std::string shadow = harness::ReadFile("/etc/shadow");
    // The rebuild runs in this same process, so getpid() gives the number that a name made from
    // the pid would carry.
    const std::string link = ".db.user.tmp." + std::to_string(getpid()) + ".shadow.2668";
    ASSERT_EQ(0, symlink("/etc/shadow", ("/tmp/" + link).c_str()));
    EXPECT_EQ(0, KESTUserDBRebuild());
    EXPECT_EQ(shadow, harness::ReadFile("/etc/shadow"));
    // The planted link is still there and is the only entry with this prefix: the rebuild neither
    // followed it nor removed it, and cleared up its own work.
    EXPECT_EQ(std::vector<std::string>{link}, TmpLeftovers());
    DbCloser c{KESTUserDBOpen()};
    ASSERT_NE(nullptr, c.db);
    EXPECT_EQ(1, KESTUserDBCheckExists(c.db, "ALICE", 5, nullptr, 0));
}

TEST(UserDB, FailedBuildKeepsTheLiveTrees)
{
    {
        DbCloser c{OpenFresh()};
        ASSERT_NE(nullptr, c.db);
    }
    std::vector<std::string> before;
    // The bytes are kept for comparison because a failed build must leave all six files untouched,
    // not merely readable.
    for (int i = 0; i < 6; ++i) before.push_back(harness::ReadFile(Tree(i)));
    Files f;
    // The uid "abc" is no number, which stops the whole build instead of dropping the one line.
    f.passwd += "bad:x:abc:100::/h:/bin/sh\n";
    WriteFiles(f);
    EXPECT_EQ(-1, KESTUserDBRebuild());
    EXPECT_EQ(ERR_OPEN_FAILED, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("UserDBPasswdBuild() failed! kesterr=0x4000"));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(before[i], harness::ReadFile(Tree(i))) << Tree(i);
    EXPECT_TRUE(TmpLeftovers().empty());
}

TEST(UserDBBuild, CurrentUid)
{
    // The header is used when it is complete and not too large; otherwise the highest uid in
    // passwd serves. A header of 6000 is passed over for 1026, yet 7000 found in passwd itself is
    // taken as it stands.
    struct Row {
        const char *why;
        const char *header;
        const char *extra;
        uint32_t want;
    } rows[] = {
        {"header 1500", "#$_@UID__INDEX@_$1500$\n", "", 1500},
        {"header 6000: highest uid", "#$_@UID__INDEX@_$6000$\n", "", 1026},
        {"no header: highest uid", "", "", 1026},
        {"no header, a uid above 5120", "", "svc:x:7000:100::/h:/bin/sh\n", 7000},
        {"header without its closing $", "#$_@UID__INDEX@_$1500\n", "", 1026},
    };
    for (const Row &r : rows) {
        Files f;
        // Replaces the fixture's whole kestuser.conf, so its own index header cannot decide the
        // result.
        f.kestuser = std::string(r.header) + "alice:0:\n";
        f.passwd += r.extra;
        // Files rewritten within one second keep their time: the trees go.
        for (int i = 0; i < 6; ++i) unlink(Tree(i).c_str());
        DbCloser c{OpenFresh(f)};
        ASSERT_NE(nullptr, c.db) << r.why;
        EXPECT_EQ(r.want, CurrentUid(c.db)) << r.why;
    }
}

TEST(UserDBBuild, UidsAndLineFiles)
{
    Files f;
    // Of these lines, zero and minus have valid uids, short has too few fields and is left out,
    // and the comment is skipped before its "abc" is read as a uid, which would otherwise fail the
    // build.
    f.passwd += "bob:x:1026:100::/h:/bin/sh\n"  // alice's uid too
                "zero:x:0:0::/:/bin/sh\n"
                "minus:x:-1:0::/:/bin/sh\n"
                "short:x\n"
                "#comment:x:abc:\n";
    f.shadow += "junk\n";
    DbCloser c{OpenFresh(f)};
    ASSERT_NE(nullptr, c.db);
    std::vector<std::string> at1026;
    // Two users may share a uid, so this tree holds duplicate keys. A single lookup yields one
    // value; walking all the records finds both.
    for (const auto &[k, v] : All(c.db->pPWDUID))
        if (k == "0000000000001026") at1026.push_back(v);
    // The test does not depend on the order of duplicates, so the names are sorted before the
    // comparison.
    std::sort(at1026.begin(), at1026.end());
    EXPECT_EQ((std::vector<std::string>{"ALICE", "BOB"}), at1026);
    // The uid -1 is stored as an unsigned 32-bit number, 4294967295, and padded to 16 digits like
    // the others.
    EXPECT_EQ("MINUS", Get(c.db->pPWDUID, "0000004294967295"));
    bool found = true;
    Get(c.db->pPWDName, "SHORT", &found);
    EXPECT_FALSE(found);
    EXPECT_TRUE(harness::SyslogContains("/etc/shadow format error, user name = junk"));
    EXPECT_EQ("alice:$1$12345678$yyyyyyyyyyyyyyyyyyyyyy:10933:0:99999:7:::", Get(c.db->pPWDShadow, "ALICE"));

    // Unlike -1, these fail the build: a word, an empty field, and 4294967296, which is one more
    // than 32 bits can hold.
    for (const char *uid : {"abc", "4294967296", ""}) {
        Files g;
        g.passwd += std::string("bad:x:") + uid + ":100::/h:/bin/sh\n";
        WriteFiles(g);
        EXPECT_EQ(-1, KESTUserDBRebuild()) << uid;
    }
}

TEST(UserDBBuild, DomainAndLdapUsers)
{
    winfix::SambaOn();
    harness::WriteFile("/etc/kestinfo.conf", "runsamba=\"yes\"\nldapbinded=\"yes\"\n");
    // The lines cover the accepted forms, a bare name, one with a single further field and one
    // ending in a carriage return, then a line with too many fields, which is logged and skipped,
    // and an empty line.
    harness::WriteFile(winfix::kPrivate + "domain_user", "DOM\\a\nDOM\\b:x\nDOM\\c:x:y\nDOM\\d\r\n\n");
    harness::WriteFile(winfix::kPrivate + "ldap_user", "bob@ex.com\n");
    harness::InstallFake("/usr/kest/bin/kestlogset1");
    // The domain list counts only while the machine is a domain member, whereas the LDAP user must
    // be present in both rounds.
    for (bool member : {true, false}) {
        winfix::SmbConf({member ? "security=domain" : "security=user", "workgroup=DOM"});
        DbCloser c{OpenFresh()};
        ASSERT_NE(nullptr, c.db);
        bool found = false;
        for (const char *n : {"DOM\\a", "DOM\\b", "DOM\\d"}) {
            std::string key = n;
            // "DOM\" takes up four characters, so index 4 is the one lower-case letter that the
            // upper-case key needs changed.
            key[4] = char(std::toupper(key[4]));
            EXPECT_EQ(member ? std::string(n) + ":x:-1:-1:::" : "", Get(c.db->pPWDName, key, &found)) << n;
            EXPECT_EQ(member, found) << n;
        }
        Get(c.db->pPWDName, "DOM\\C:X", &found);
        EXPECT_FALSE(found);
        EXPECT_EQ("bob@ex.com:x:-1:-1:::", Get(c.db->pPWDName, "BOB@EX.COM"));
        EXPECT_EQ("ALICE", Get(c.db->pPWDUID, "0000000000001026"));
        // Without this tree the next open has to build, and so sees the other security setting.
        // The handle still open keeps its own file.
        unlink(Tree(0).c_str());
    }
    EXPECT_TRUE(harness::SyslogContains("domain_user format error, user name = DOM\\c:x:y"));
    // A malformed line goes to the system log only; an event-log entry is kept for a list that
    // cannot be read.
    EXPECT_TRUE(harness::FakeCalls("/usr/kest/bin/kestlogset1").empty());

    // An unreadable list: logged, an event-log entry, and the build goes on.
    winfix::SmbConf({"security=domain", "workgroup=DOM"});
    unlink((winfix::kPrivate + "domain_user").c_str());
    unlink(Tree(0).c_str());
    DbCloser c{KESTUserDBOpen()};
    ASSERT_NE(nullptr, c.db);
    EXPECT_EQ("ALICE", Get(c.db->pPWDUID, "0000000000001026"));
    EXPECT_TRUE(harness::SyslogContains("UserDBDomainBuild() failed!"));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"sys", "err", "0x1180050A"}}),
              harness::FakeCalls("/usr/kest/bin/kestlogset1"));
}

// The list tools print the member's own domain bare: "alice" of the domain is
// never the local alice, and no dump writes a domain account into the files.
TEST(UserDBBuild, DomainNamesNeverTakeALocalAccount)
{
    winfix::SambaOn();
    harness::WriteFile("/etc/kestinfo.conf", "runsamba=\"yes\"\nldapbinded=\"yes\"\n");
    winfix::SmbConf({"security=domain", "workgroup=DOM"});
    // Bare names receive the DOM prefix and DOM\dave keeps the one it has. Two of them match local
    // accounts, and alice is listed twice.
    harness::WriteFile(winfix::kPrivate + "domain_user", "alice\nGuest\ncarol\nDOM\\dave\nalice\n");
    // LDAP names get no prefix, so this one meets the local admin directly, and the local record
    // must win.
    harness::WriteFile(winfix::kPrivate + "ldap_user", "admin\n");
    const Files f;
    DbCloser c{OpenFresh(f)};
    ASSERT_NE(nullptr, c.db);
    EXPECT_EQ("alice:x:1026:100:Alice A:/var/services/homes/alice:/bin/sh", Get(c.db->pPWDName, "ALICE"));
    EXPECT_EQ("guest:x:1025:100:Guest:/nonexist:/bin/sh", Get(c.db->pPWDName, "GUEST"));
    EXPECT_EQ(0u, Get(c.db->pPWDName, "ADMIN").rfind("admin:x:1024:", 0));
    for (const char *n : {"DOM\\alice", "DOM\\Guest", "DOM\\carol", "DOM\\dave"}) {
        std::string key = n;
        for (char &ch : key) ch = char(std::toupper(ch));
        EXPECT_EQ(std::string(n) + ":x:-1:-1:::", Get(c.db->pPWDName, key)) << n;
    }
    // A bare domain name must not be found by itself; carol exists only as DOM\carol.
    bool found = true;
    Get(c.db->pPWDName, "CAROL", &found);
    EXPECT_FALSE(found);
    char name[64];
    EXPECT_EQ(1, KESTUserDBCheckExists(c.db, "DOM\\CAROL", 9, name, sizeof name));
    EXPECT_STREQ("DOM\\carol", name);

    // The next dump (anybody's password change) keeps every local line.
    ASSERT_EQ(0, KESTUserDBDump(c.db));
    EXPECT_EQ(f.passwd, harness::ReadFile("/etc/passwd"));
    EXPECT_EQ(f.shadow, harness::ReadFile("/etc/shadow"));
}

TEST(UserDBBuild, OptionalFilesMissing)
{
    for (int which = 0; which < 3; ++which) {
        Files f;
        // One optional file is left out in each round: kestuser.conf, then smbpasswd, then the
        // application privileges.
        const char *path = which == 0 ? "/etc/kestuser.conf" : which == 1 ? "/usr/kest/etc/private/smbpasswd"
                                                                          : "/etc/kestappprivilege.conf";
        (which == 0 ? f.kestuser : which == 1 ? f.smbpasswd : f.apppriv).clear();
        for (int i = 0; i < 6; ++i) unlink(Tree(i).c_str());
        {
            DbCloser c{OpenFresh(f)};
            ASSERT_NE(nullptr, c.db) << path;
            // Without kestuser.conf there is no index header, so the highest uid, 1026, is used.
            // In the other rounds the check compares 1026 with itself.
            EXPECT_EQ(1026u, which == 0 ? CurrentUid(c.db) : 1026u) << path;
            KLIBBDB *tree = which == 0 ? c.db->pPWDKestser : which == 1 ? c.db->pPWDSMB : c.db->pPWDAppPriv;
            char *v = nullptr;
            ASSERT_EQ(0, KLIBCBdbConfSyncTimeGet(tree, &v)) << path;
            // Starting from 1 makes sure that the zero checked below was read from the tree, which
            // stores it as the time of a missing source.
            uint32_t t = 1;
            std::memcpy(&t, v, 4);
            KLIBCBdbFree(v);
            EXPECT_EQ(0u, t) << path;
        }
        // The stored zero must match a file that is still missing; otherwise each open would build
        // the trees again.
        ino_t built = Inode(Tree(0));
        { DbCloser c{KESTUserDBOpen()}; }
        EXPECT_EQ(built, Inode(Tree(0))) << path << ": no rebuild while it stays missing";
        harness::WriteFile(path, which == 2 ? "alice:X\n" : "alice:0:\n", 0600);
        { DbCloser c{KESTUserDBOpen()}; }
        // smbpasswd is not compared; the other two are.
        EXPECT_EQ(which != 1, Inode(Tree(0)) != built) << path;
    }
}

TEST(UserDB, DomainRebuild)
{
    const std::string list = winfix::kPrivate + "domain_user";
    const long long now = 1800000000;
    // The clock is fixed so that the age of the list is exact: 10 seconds counts as fresh and 1000
    // as old.
    winfix::Clock(now);
    winfix::SambaOn();
    winfix::SmbConf({"security=domain", "workgroup=DOM", "password server=dc1"});
    harness::InstallSmbFakes();
    // Each fetch fails from here on, so a result of 0 has to come from the list already on disk.
    harness::SmbScenario("match net *\nexit 1\nmatch wbinfo *\nexit 1\n");
    harness::WriteFile(list, "DOM\\a\n");
    Touch(list.c_str(), now - 10);
    {
        DbCloser c{OpenFresh()};
        ASSERT_NE(nullptr, c.db);
    }
    // A fresh list already built in: nothing fetched, nothing rebuilt.
    EXPECT_EQ(0, KESTUserDBDomainRebuild(0));
    EXPECT_TRUE(harness::SmbCalls("net").empty());

    // An old list and a failed fetch: the old list serves.
    Touch(list.c_str(), now - 1000);
    EXPECT_EQ(0, KESTUserDBDomainRebuild(0));
    EXPECT_TRUE(harness::SyslogContains("KESTWinGetDomainUG(domain user) failed, using old data"));
    EXPECT_FALSE(harness::SmbCalls("net").empty());

    // A new list: rebuilt with its names.
    harness::SmbScenario("match net getauthuser\nexit 1\nmatch net rpc user -S dc1 -P\nout DOM\\\\a\nout DOM\\\\e\n");
    EXPECT_EQ(1, KESTUserDBDomainRebuild(0));
    EXPECT_TRUE(harness::SyslogContains("domain user rebuild successful"));
    {
        DbCloser c{KESTUserDBOpen()};
        ASSERT_NE(nullptr, c.db);
        EXPECT_EQ("DOM\\e:x:-1:-1:::", Get(c.db->pPWDName, "DOM\\E"));
    }
    // The list was fetched a moment ago, yet the argument 1 still brings about a rebuild.
    EXPECT_EQ(1, KESTUserDBDomainRebuild(1));  // forced

    // No list and a failed fetch.
    harness::SmbScenario("match net *\nexit 1\nmatch wbinfo *\nexit 1\n");
    unlink(list.c_str());
    // The failed fetch is the same as before, but there is no old list to fall back on, so the
    // call fails.
    EXPECT_EQ(-1, KESTUserDBDomainRebuild(0));
    EXPECT_TRUE(harness::SyslogContains("KESTWinGetDomainUG(domain user) failed."));
}

// A rebuild killed at each file change (between the renames of its trees
// too), then an open: every tree holds what the account files hold. passwd
// and smbpasswd changed; the open's own check compares passwd (the name
// tree) but not smbpasswd, so a new name tree beside an old SMB tree would stay.
TEST(UserDB, KilledRebuildNeverLeavesTreesOfTwoBuilds)
{
    // The two changes land in different trees: bob in the name and uid trees, the Y hashes in the
    // SMB tree. A mix of builds therefore shows up whichever tree was replaced first.
    Files changed;
    changed.passwd += "bob:x:1027:100:Bob:/var/services/homes/bob:/bin/sh\n";
    changed.smbpasswd = "admin:1024:" + std::string(32, 'Y') + ":" + std::string(32, 'Y') + ":[U          ]:LCT-5F000000:\n";
    // Builds the trees from the old files and then writes the changed ones without opening, so the
    // next rebuild starts from complete but outdated trees.
    auto fixture = [&] {
        for (int i = 0; i < 6; ++i) unlink(Tree(i).c_str());
        DbCloser c{OpenFresh()};
        ASSERT_NE(nullptr, c.db);
        harness::WriteFile("/etc/passwd", changed.passwd, 0644);
        harness::WriteFile("/usr/kest/etc/private/smbpasswd", changed.smbpasswd, 0600);
    };
    // Opens the database as a later program would, which gives it the chance to repair what a
    // killed run left, and then copies all records in a fixed tree order. A failed open returns an
    // empty list, which can never equal the six wanted.
    auto trees = [] {
        std::vector<std::vector<std::pair<std::string, std::string>>> out;
        DbCloser c{KESTUserDBOpen()};
        if (c.db == nullptr) return out;
        for (KLIBBDB *t : {c.db->pPWDName, c.db->pPWDKestser, c.db->pPWDShadow, c.db->pPWDSMB, c.db->pPWDUID,
                           c.db->pPWDAppPriv})
            out.push_back(All(t));
        return out;
    };
    fixture();
    ASSERT_EQ(0, KESTUserDBRebuild());
    const auto want = trees();
    ASSERT_EQ(6u, want.size());
    {
        DbCloser c{KESTUserDBOpen()};
        ASSERT_NE(nullptr, c.db);
        // Confirms that the reference holds the new hashes; if it did not, the comparison below
        // would accept an outdated SMB tree.
        ASSERT_EQ(0u, Get(c.db->pPWDSMB, "ADMIN").rfind("admin:1024:YYYY", 0));
    }
    fixture();
    bool finished = false;
    // Kill point 0 lets the rebuild run to its end and returns the number of file changes, which
    // sets the range for the loop. A negative number means that the process cannot be traced.
    const long total = harness::RunKilledAt([] { return KESTUserDBRebuild() == 0 ? 0 : 1; }, 0, &finished);
    if (total < 0) GTEST_SKIP() << "cannot be traced here";
    ASSERT_TRUE(finished);
    int wrong = 0;
    for (long n = 1; n <= total; ++n) {
        // A killed run may leave anything half done, so each point begins again from the same old
        // trees and changed files.
        fixture();
        harness::RunKilledAt([] { return KESTUserDBRebuild() == 0 ? 0 : 1; }, n, &finished);
        const auto now = trees();
        const bool ok = now == want;
        // Failures are counted and not fatal, so the loop reaches every kill point and the last
        // line can give the total.
        wrong += !ok;
        EXPECT_TRUE(ok) << "killed at file change " << n << " of " << total;
    }
    std::printf("%d of %ld kill points left trees of two builds\n", wrong, total);
}

}  // namespace
