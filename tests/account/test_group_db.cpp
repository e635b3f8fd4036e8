// The group database: three root-owned record stores in /tmp built from
// /etc/group, /etc/group_desc and the domain and LDAP lists, rebuilt when a
// tree or a source file changes, never built into files that are not its own;
// and the valid-user lists checked against it and the user database.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "group_fixture.h"
#include "harness.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kest/plat_time.h"
#include "kest/user.h"
#include "kest/win.h"
#include "win_fixture.h"

using groupfix::DbCloser;
using groupfix::Tree;
using userfix::All;
using userfix::Get;
using userfix::Inode;
using userfix::Touch;

namespace {

// Nearly all the tests here start from this helper: the group and user source files go to disk
// first, because the open that follows builds its trees from what it finds there. The caller owns
// the handle and hands it to a DbCloser or closes it by hand. A failed open gives null, so callers
// assert on the pointer before they touch its trees. Tests that need the files changed between
// writing and opening call WriteFiles and KESTGroupDBOpen themselves.
KESTGROUPDB *OpenFresh(const groupfix::Files &f = groupfix::Files(), const userfix::Files &u = userfix::Files())
{
    groupfix::WriteFiles(f, u);
    return KESTGroupDBOpen();
}

// The names come back without their folder, so a comparison has to cut "/tmp/" off a full path
// first.
std::vector<std::string> TmpLeftovers()
{
    return winfix::Entries("/tmp", ".db.group.tmp.");
}

// The count takes in ".", ".." and the descriptor opendir itself holds, so it is too high by a
// fixed amount. Compare two results with each other; a single one says little.
int OpenFds()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

TEST(GroupDB, FirstOpenBuildsThreeRootTrees)
{
    // With no umask in force, a mode of 0644 below has to come from the build itself. Under a
    // usual umask of 022, a file created with 0666 would show the same mode and hide the
    // difference.
    umask(0);
    DbCloser c{OpenFresh()};
    ASSERT_NE(nullptr, c.db);
    // Tree 0 is keyed by name, tree 1 by id, and tree 2 holds the descriptions.
    for (int i = 0; i < 3; ++i) {
        struct stat st;
        // lstat does not follow links, so a symlink to a good file would fail the S_ISREG check.
        ASSERT_EQ(0, lstat(Tree(i).c_str(), &st)) << Tree(i);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << Tree(i);
        EXPECT_EQ(0644u, st.st_mode & 07777) << Tree(i);
        EXPECT_EQ(0u, st.st_uid) << Tree(i);
        // The dump tool has to read the tree as a Berkeley DB 1.85 file. A missing tool also gives
        // a non-zero status and fails the test.
        EXPECT_EQ(0, std::system(("db_dump185 -p " + Tree(i) + " > /dev/null 2>&1").c_str())) << Tree(i);
    }
    KESTGROUPDB *db = c.db;
    // Unknown members and "nobody" gone; "Alice" written as stored.
    EXPECT_EQ("administrators:x:101:admin,alice", Get(db->pGRPName, "ADMINISTRATORS"));
    EXPECT_EQ("staff:x:65536:alice,admin", Get(db->pGRPName, "STAFF"));
    EXPECT_EQ("users:x:100:", Get(db->pGRPName, "USERS"));
    // Id keys are decimal, padded with zeros to sixteen digits: 101 becomes 0000000000000101. The
    // value is the upper-case name, which is in turn the key into the name tree.
    EXPECT_EQ("ADMINISTRATORS", Get(db->pGRPGID, "0000000000000101"));
    EXPECT_EQ("ROOT", Get(db->pGRPGID, "0000000000000000"));
    EXPECT_EQ("staff:Team", Get(db->pGRPDesc, "STAFF"));
    EXPECT_EQ(65540u, groupfix::CurrentGid(db));
    EXPECT_TRUE(TmpLeftovers().empty());
}

TEST(GroupDB, CheckExists)
{
    DbCloser c{OpenFresh()};
    ASSERT_NE(nullptr, c.db);
    char name[16] = "junk";
    // The key is upper case and its length leaves out the terminator. The name written back is the
    // stored spelling, taken from the record up to its first ':'.
    EXPECT_EQ(1, KESTGroupDBCheckExists(c.db, "STAFF", 5, name, sizeof name));
    EXPECT_STREQ("staff", name);
    EXPECT_EQ(1, KESTGroupDBCheckExists(c.db, "STAFF", 5, nullptr, 0));
    // "staff" needs six bytes with its terminator. A buffer of five gets an empty string and an
    // error, not a cut-off name that could pass for another group.
    EXPECT_EQ(0, KESTGroupDBCheckExists(c.db, "STAFF", 5, name, 5));  // room for four bytes
    EXPECT_EQ(ERR_BUFFER_TOO_SMALL, KLIBCErrGet());
    EXPECT_STREQ("", name);
    EXPECT_EQ(0, KESTGroupDBCheckExists(c.db, "GHOST", 5, name, sizeof name));
    EXPECT_EQ(ERR_GROUP_NOT_FOUND, KLIBCErrGet());
    // A null buffer is accepted just with size 0, which asks for existence alone. Null with a size
    // is a caller's mistake and gets its own error.
    EXPECT_EQ(0, KESTGroupDBCheckExists(c.db, "STAFF", 5, nullptr, 8));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    // A planted value without ':'.
    ASSERT_EQ(0, KLIBCBdbSet(c.db->pGRPName, "ODD", 4, "odd", 4));
    // Fresh text in the buffer makes the empty string below proof that the failing call cleared
    // it.
    std::strcpy(name, "junk");
    EXPECT_EQ(0, KESTGroupDBCheckExists(c.db, "ODD", 3, name, sizeof name));
    EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet());
    EXPECT_STREQ("", name);
    // Without a buffer there is no name to cut out of the value, so the same malformed record
    // counts as existing.
    EXPECT_EQ(1, KESTGroupDBCheckExists(c.db, "ODD", 3, nullptr, 0));
}

TEST(GroupDB, RebuildTriggers)
{
    {
        // The first build is closed before the rows start. From then on each row works on the
        // files the row before it left behind, so their order matters.
        DbCloser c{OpenFresh()};
        ASSERT_NE(nullptr, c.db);
    }
    // The changes are lambdas without captures, which convert to plain function pointers. An
    // ASSERT inside one returns from that lambda alone; the row itself still goes on to its open.
    struct Row {
        const char *why;
        void (*change)();
        bool rebuilt;
    } rows[] = {
        {"the desc tree deleted", [] { unlink(Tree(2).c_str()); }, true},
        {"a tree of 8191 bytes", [] { ASSERT_EQ(0, truncate(Tree(1).c_str(), 8191)); }, true},
        {"/etc/group touched", [] { Touch(SZF_GROUP, 1000000); }, true},
        {"/etc/group_desc touched", [] { Touch(SZF_GROUP_DESC, 1000000); }, true},
        {"/etc/group rewritten within the second", [] { userfix::TouchWithinSecond(SZF_GROUP); }, true},
        {"the id tree's stamp changed",
         [] {
             // The stamp is altered in the id tree alone and no rebuild is expected, so a wrong
             // time in this tree must not count as a changed source.
             KLIBBDB *t = KLIBCBdbOpen(Tree(1).c_str(), O_RDWR, KLIBBDB_TYPE_DUP);
             ASSERT_NE(nullptr, t);
             KLIBCBdbConfSyncTimeSet(t, 5);
             KLIBCBdbClose(t);
         },
         false},
        {"nothing", [] {}, false},
    };
    for (const Row &r : rows) {
        // A rebuild puts a new file in place, so the inode tells it from a plain open. Tree 0
        // serves for all rows, even those that damage tree 1 or 2, because a rebuild replaces the
        // set together.
        ino_t before = Inode(Tree(0));
        r.change();
        DbCloser c{KESTGroupDBOpen()};
        ASSERT_NE(nullptr, c.db) << r.why;
        EXPECT_EQ(r.rebuilt, Inode(Tree(0)) != before) << r.why;
        // The lookup goes through the id tree, the one truncated in the second row, so a rebuild
        // that left it broken would show here.
        EXPECT_EQ("STAFF", Get(c.db->pGRPGID, "0000000000065536")) << r.why;
    }
}

// The configuration steps edit /etc/group directly, and a database write
// often follows within the same second: the edit must not be lost.
TEST(GroupDB, GroupAddedWithinTheSecondOfTheBuildIsSeen)
{
    groupfix::Files f;
    groupfix::WriteFiles(f);
    // Both writes of the file get the same second, 1700000000, and differ just in nanoseconds: 100
    // for the build, 200 for the edit. A comparison of whole seconds would find them equal and
    // miss the new group.
    timespec ts[2] = {{1700000000, 100}, {1700000000, 100}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, SZF_GROUP, ts, 0));
    {
        DbCloser c{KESTGroupDBOpen()};
        ASSERT_NE(nullptr, c.db);
        // This makes sure the group is absent from the first build; otherwise finding it later
        // would prove nothing.
        EXPECT_EQ("", Get(c.db->pGRPName, "NEWGRP"));
    }
    harness::WriteFile(SZF_GROUP, f.group + "newgrp:x:65541:\n");
    // Element 1 is the modification time. It has to be set after the write above, since writing
    // stamps the file with the current time and would move it to another second.
    ts[1].tv_nsec = 200;
    ASSERT_EQ(0, utimensat(AT_FDCWD, SZF_GROUP, ts, 0));
    // No handle is passed, so the lookup has to notice by itself that the trees are out of date.
    KESTGROUP *g = nullptr;
    ASSERT_EQ(0, KESTGroupGet("newgrp", &g));
    EXPECT_EQ(65541u, g->gid);
    KESTGroupFree(g);
}

TEST(GroupDB, DeprecatedDescTreeReopensOnly)
{
    // CheckAndRebuild swaps the handle through its address, so this test keeps a plain pointer and
    // closes whatever it holds at the end.
    KESTGROUPDB *db = OpenFresh();
    ASSERT_NE(nullptr, db);
    const ino_t name = Inode(Tree(0));
    ASSERT_EQ(0, KLIBCBdbDeprecatedSet(db->pGRPDesc, 1));
    // The old pointer is kept for comparing addresses. Nothing may be read through it once the
    // call has replaced the handle.
    KESTGROUPDB *before = db;
    EXPECT_EQ(1, KESTGroupDBCheckAndRebuild(&db));
    EXPECT_NE(before, db);
    EXPECT_EQ(name, Inode(Tree(0)));  // reopened, not rebuilt
    EXPECT_EQ("staff:Team", Get(db->pGRPDesc, "STAFF"));
    ASSERT_EQ(0, KLIBCBdbDeprecatedSet(db->pGRPDesc, 0));  // only replaced files carry the mark

    // A rebuild marks the replaced trees of every other holder.
    KESTGROUPDB *other = KESTGroupDBOpen();
    // This second handle stays on the trees as they are now, and so stands in for another process
    // when the first handle triggers a rebuild.
    ASSERT_NE(nullptr, other);
    Touch(SZF_GROUP, 2000000);
    EXPECT_EQ(1, KESTGroupDBCheckAndRebuild(&db));
    // The marks are read through the old handle, on the files that were just replaced. They are
    // how a holder learns that its open trees are no longer the live ones.
    EXPECT_EQ(1, KLIBCBdbDeprecatedGet(other->pGRPName));
    EXPECT_EQ(1, KLIBCBdbDeprecatedGet(other->pGRPGID));
    // The first check finds the marks and returns 1 with a new handle. The second finds nothing to
    // do and returns 0, so a holder does not reopen again and again.
    EXPECT_EQ(1, KESTGroupDBCheckAndRebuild(&other));
    EXPECT_EQ(0, KESTGroupDBCheckAndRebuild(&other));
    KESTGroupDBClose(other);
    KESTGroupDBClose(db);
    EXPECT_EQ(-1, KESTGroupDBCheckAndRebuild(nullptr));
}

TEST(GroupDB, PlantedTreesMovedAside)
{
    // The target of the symlink row has known content, so a write that followed the link would
    // show.
    harness::WriteFile("/tmp/target", "keep\n");
    struct Row {
        const char *why;
        void (*plant)(const std::string &);
    } rows[] = {
        {"owned by uid 1000", [](const std::string &p) { ASSERT_EQ(0, chown(p.c_str(), 1000, 1000)); }},
        {"group-writable", [](const std::string &p) { ASSERT_EQ(0, chmod(p.c_str(), 0664)); }},
        {"world-writable", [](const std::string &p) { ASSERT_EQ(0, chmod(p.c_str(), 0666)); }},
        {"a hard link", [](const std::string &p) { ASSERT_EQ(0, link(p.c_str(), "/tmp/hardlink")); }},
        {"a folder",
         [](const std::string &p) {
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
    // Each plant lands on the sound tree the row before it had rebuilt, so a row tests one defect
    // at a time.
    for (const Row &r : rows) {
        // The second name from the hard link row would otherwise stay, and a new link() to an
        // existing name fails with EEXIST.
        unlink("/tmp/hardlink");
        r.plant(Tree(0));
        DbCloser c{KESTGroupDBOpen()};
        ASSERT_NE(nullptr, c.db) << r.why;
        struct stat st;
        ASSERT_EQ(0, lstat(Tree(0).c_str(), &st)) << r.why;
        // The tree now in place must be a regular file of root's with a single name and no write
        // bit for group or others (022). Together these rule out all six plants.
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 && (st.st_mode & 022) == 0) << r.why;
        EXPECT_TRUE(harness::SyslogContains("[" + Tree(0) + "] is not ours, rebuild db.")) << r.why;
        EXPECT_EQ("keep\n", harness::ReadFile("/tmp/target")) << r.why;
        EXPECT_EQ("staff:x:65536:alice,admin", Get(c.db->pGRPName, "STAFF")) << r.why;
    }
}

TEST(GroupDB, TemporaryLeftoversRemovedBeforeBuild)
{
    groupfix::WriteFiles();
    // The content is kept from before the rebuild, because the symlink planted below would lead a
    // careless write straight into this file.
    const std::string shadow = harness::ReadFile("/etc/shadow");
    // The rebuild runs in this same process, so names with its own process id are the likeliest to
    // clash with its working files.
    const std::string tmp = std::string(SZ_GROUP_DB_BASE) + ".tmp." + std::to_string(getpid());
    ASSERT_EQ(0, symlink("/etc/shadow", (tmp + ".name.2668").c_str()));
    harness::WriteFile(tmp + ".desc.2668", "old junk", 0666);
    EXPECT_EQ(0, KESTGroupDBRebuild());
    EXPECT_EQ(shadow, harness::ReadFile("/etc/shadow"));
    // Never used: the rebuild works in a folder of its own, gone with it.
    EXPECT_EQ("old junk", harness::ReadFile(tmp + ".desc.2668"));
    std::vector<std::string> left = TmpLeftovers();
    // readdir gives no fixed order, so the list is sorted before it is compared; ".desc" then
    // comes before ".name".
    std::sort(left.begin(), left.end());
    // Five characters are cut off, the length of "/tmp/", since the listing gives bare names. Both
    // planted entries are expected to be still there, with nothing beside them.
    const std::string own = tmp.substr(5);
    EXPECT_EQ((std::vector<std::string>{own + ".desc.2668", own + ".name.2668"}), left);
    DbCloser c{KESTGroupDBOpen()};
    ASSERT_NE(nullptr, c.db);
    EXPECT_EQ("staff:Team", Get(c.db->pGRPDesc, "STAFF"));
}

TEST(GroupDB, FailedBuildKeepsTheLiveTrees)
{
    {
        DbCloser c{OpenFresh()};
        ASSERT_NE(nullptr, c.db);
    }
    // The trees are compared byte by byte, so a build that wrote into the live files before it
    // failed would be caught even if they could still be opened.
    std::vector<std::string> before;
    for (int i = 0; i < 3; ++i) before.push_back(harness::ReadFile(Tree(i)));
    // "abc" is not a number. One such line fails the whole build, unlike a line with too few
    // fields, which is skipped (see the table below).
    harness::WriteFile(SZF_GROUP, groupfix::Files().group + "bad:x:abc:\n", 0644);
    EXPECT_EQ(-1, KESTGroupDBRebuild());
    EXPECT_EQ(ERR_OPEN_FAILED, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("bad group id, line = [bad:x:abc:]"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(before[i], harness::ReadFile(Tree(i))) << Tree(i);
    EXPECT_TRUE(TmpLeftovers().empty());

    // A reopen of the live trees through the failed rebuild also fails and
    // hands out nothing.
    KESTGROUPDB *db = nullptr;
    // Another base path needs a build of its own, and that build meets the same bad line. The
    // pointer must stay null, so a caller that ignores the result has no half-open database in
    // hand.
    EXPECT_EQ(-1, KESTGroupDBOpenFile(&db, "/tmp/.db.group.other"));
    EXPECT_EQ(nullptr, db);
    // The failed build must not leave a part of the set under the new name either.
    EXPECT_TRUE(winfix::Entries("/tmp", ".db.group.other").empty());
}

TEST(GroupDBBuild, Table)
{
    harness::InstallFake("/usr/kest/bin/kestlogset1");
    // Each row describes the source files by how they differ from the fixture, then names one
    // record and the side effects to expect. The files are written anew for each row, so rows do
    // not depend on each other's groups.
    struct Row {
        const char *why;
        const char *group;            // appended to the fixture's lines after its index line
        const char *index;            // replaces the fixture's index line
        const char *desc;             // "" keeps the fixture's, nullptr: no /etc/group_desc
        bool domain;                  // domain member with a domain list
        bool ldap;                    // LDAP bound with a list
        // Keys are in upper case while values keep the spelling of the source, so "DOM\GROUP NAME"
        // finds "DOM\Group Name:x:-1:". The -1 stands where a local group has its id.
        const char *key, *value;      // a name-tree record to find ("" value: absent)
        // An index of 70000 is taken as it is, above crew's 65540. An index of 100000 is not used
        // and the highest id, 65540, serves instead. Without an index line the highest id decides
        // too, so adding a group with 70001 gives 70001.
        uint32_t currentGid;
        const char *log;              // a line to find ("" none)
        bool eventLog;
    } rows[] = {
        {"index 70000", "", "#$_@GID__INDEX@_$70000$\n", "", false, false, "CREW", "crew:x:65540:", 70000, "", false},
        {"index 100000: the highest id", "", "#$_@GID__INDEX@_$100000$\n", "", false, false, "CREW",
         "crew:x:65540:", 65540, "", false},
        {"no index: the highest id", "big:x:70001:\n", "", "", false, false, "BIG", "big:x:70001:", 70001, "", false},
        {"index without its closing $: still read", "", "#$_@GID__INDEX@_$65600\n", "", false, false, "CREW",
         "crew:x:65540:", 65600, "", false},
        {"members unknown, nobody, repeated in another case", "g:x:70:ghost,nobody,alice,ALICE,,admin\n", "", "",
         false, false, "G", "g:x:70:alice,admin", 65540, "", false},
        {"fewer than three ':' skipped; id 0 read", "short:x\nzero:x:0:\n", "", "", false, false, "ZERO",
         "zero:x:0:", 65540, "", false},
        {"fewer than three ':'", "short:x:5\n", "", "", false, false, "SHORT", "", 65540, "", false},
        {"desc line without ':'", "", "", "staff:Team\njunkline\n", false, false, "STAFF",
         "staff:x:65536:alice,admin", 65540, "/etc/group_desc format error, group name = junkline", false},
        {"no /etc/group_desc", "", "", nullptr, false, false, "STAFF", "staff:x:65536:alice,admin", 65540, "",
         false},
        {"domain groups", "", "", "", true, false, "DOM\\GROUP NAME", "DOM\\Group Name:x:-1:", 65540, "", false},
        {"domain list line with ':' in the name", "", "", "", true, false, "DOM\\B:X", "", 65540,
         "domain_group format error, group name = DOM\\b:x:y", false},
        {"LDAP groups", "", "", "", false, true, "TEAM@EX.COM", "team@ex.com:x:-1:", 65540, "", false},
        {"a failing domain step", "", "", "", true, false, "STAFF", "staff:x:65536:alice,admin", 65540,
         "GroupDBDomainBuild() failed!", true},
    };
    for (const Row &r : rows) {
        harness::InstallFake("/usr/kest/bin/kestlogset1");
        groupfix::Files f;
        // The fixture's first line is its index line. It is cut off here and the row's own goes in
        // its place; an empty string leaves the file with no index at all.
        std::string lines = f.group.substr(f.group.find('\n') + 1);
        f.group = std::string(r.index) + lines + r.group;
        // The null test has to come first, since the next one reads the first character of the
        // string.
        if (r.desc == nullptr)
            f.descMissing = true;
        else if (*r.desc)
            f.desc = r.desc;
        // The row that expects an event is the one whose domain step fails, so a single flag
        // serves for both.
        const bool failingDomain = r.eventLog;
        winfix::SmbConf({r.domain ? "security=domain" : "security=user", "workgroup=DOM"});
        harness::WriteFile("/etc/kestinfo.conf", std::string("runsamba=\"yes\"\n") + (r.ldap ? "ldapbinded=\"yes\"\n" : ""));
        // A list left by an earlier row would let the failing domain step succeed.
        unlink((winfix::kPrivate + "domain_group").c_str());
        // "DOM\Group Name:1" is stored without what follows the ':', while "DOM\b:x:y", with a
        // second ':', is reported and left out. The failing row gets no list, and its local groups
        // must still be built.
        if (r.domain && !failingDomain)
            harness::WriteFile(winfix::kPrivate + "domain_group", "DOM\\Group Name:1\nDOM\\a\nDOM\\b:x:y\n\n");
        harness::WriteFile(winfix::kPrivate + "ldap_group", "team@ex.com\n");
        // The user database, built too, finds its lists (empty).
        harness::WriteFile(winfix::kPrivate + "domain_user", "");
        harness::WriteFile(winfix::kPrivate + "ldap_user", "");
        DbCloser c{OpenFresh(f)};
        ASSERT_NE(nullptr, c.db) << r.why;
        bool found = false;
        // In the members row, "ghost,nobody,alice,ALICE,,admin" becomes "alice,admin": ghost has
        // no account, nobody is dropped, ALICE repeats alice, and the empty name is skipped.
        EXPECT_EQ(r.value, Get(c.db->pGRPName, r.key, &found)) << r.why;
        // An absent record and an empty value both read as "", so the flag tells them apart.
        EXPECT_EQ(*r.value != '\0', found) << r.why;
        EXPECT_EQ(r.currentGid, groupfix::CurrentGid(c.db)) << r.why;
        if (*r.log) {
            EXPECT_TRUE(harness::SyslogContains(r.log)) << r.why;
        }
        // The failing domain step must send one event with these arguments. The other rows must
        // send none, even those that log a format error.
        const std::vector<std::vector<std::string>> wantCalls =
            r.eventLog ? std::vector<std::vector<std::string>>{{"sys", "err", "0x1180050A"}}
                       : std::vector<std::vector<std::string>>{};
        EXPECT_EQ(wantCalls, harness::FakeCalls("/usr/kest/bin/kestlogset1")) << r.why;
        // Domain and LDAP groups never reach the id tree.
        for (const auto &[k, v] : All(c.db->pGRPGID)) EXPECT_EQ(std::string::npos, v.find_first_of("\\@")) << r.why;
        // A missing group_desc is stamped 0, and no rebuild follows while it stays missing.
        if (r.desc == nullptr) {
            // The database is opened a second time while the first handle is still open; an
            // unchanged inode means the trees were taken as they stand.
            ino_t built = Inode(Tree(0));
            DbCloser again{KESTGroupDBOpen()};
            EXPECT_EQ(built, Inode(Tree(0))) << r.why;
        }
    }
}

// Bare domain group names ("Users", as the list tools print them) are the
// domain's own: the local group keeps its key and no dump writes them.
TEST(GroupDB, DomainGroupsNeverTakeALocalGroup)
{
    winfix::SambaOn();
    winfix::SmbConf({"security=domain", "workgroup=DOM"});
    // Three of the names also exist as local groups, and the fourth already carries its domain.
    // The bare ones get "DOM\" from the workgroup, while "DOM\Team" must not get it twice.
    harness::WriteFile(winfix::kPrivate + "domain_group", "Users\nAdministrators\nStaff\nDOM\\Team\n");
    harness::WriteFile(winfix::kPrivate + "domain_user", "");
    const groupfix::Files f;
    DbCloser c{OpenFresh(f)};
    ASSERT_NE(nullptr, c.db);
    EXPECT_EQ("users:x:100:", Get(c.db->pGRPName, "USERS"));
    EXPECT_EQ("staff:x:65536:alice,admin", Get(c.db->pGRPName, "STAFF"));
    EXPECT_EQ("administrators:x:101:admin,alice", Get(c.db->pGRPName, "ADMINISTRATORS"));
    EXPECT_EQ("DOM\\Users:x:-1:", Get(c.db->pGRPName, "DOM\\USERS"));
    EXPECT_EQ("DOM\\Staff:x:-1:", Get(c.db->pGRPName, "DOM\\STAFF"));
    EXPECT_EQ("DOM\\Team:x:-1:", Get(c.db->pGRPName, "DOM\\TEAM"));
    // The dump writes /etc/group from the database, so a domain record that had taken a local key
    // would replace the local line on disk.
    ASSERT_EQ(0, KESTGroupDBDump(c.db));
    const std::string group = harness::ReadFile(SZF_GROUP);
    EXPECT_EQ(std::string::npos, group.find(":-1:")) << group;
    // The line breaks on both sides make this match a whole line, so a longer name ending in
    // "users" would not do.
    EXPECT_NE(std::string::npos, group.find("\nusers:x:100:\n")) << group;
    EXPECT_NE(std::string::npos, group.find("\nstaff:x:65536:alice,admin\n")) << group;
}

TEST(GroupDB, DomainRebuild)
{
    const std::string list = winfix::kPrivate + "domain_group";
    // The clock is fixed, so the ages of the list below are exact: 10 seconds counts as fresh,
    // 1000 seconds as old.
    const long long now = 1800000000;
    winfix::Clock(now);
    winfix::SambaOn();
    winfix::SmbConf({"security=domain", "workgroup=DOM", "password server=dc1"});
    harness::InstallSmbFakes();
    // Both tools fail, so a fetch attempted in the first steps cannot bring a new list.
    harness::SmbScenario("match net *\nexit 1\nmatch wbinfo *\nexit 1\n");
    harness::WriteFile(list, "DOM\\a\n");
    Touch(list.c_str(), now - 10);
    {
        DbCloser c{OpenFresh()};
        ASSERT_NE(nullptr, c.db);
    }
    // The count is taken with the database closed. Each step below must come back to it, or a
    // long-running caller would run out of descriptors.
    const int fds = OpenFds();
    // A fresh list already built in: nothing fetched, nothing rebuilt.
    EXPECT_EQ(0, KESTGroupDBDomainRebuild(0));
    EXPECT_TRUE(harness::SmbCalls("net").empty());
    EXPECT_EQ(fds, OpenFds());

    // An old list and a failed fetch: the old list serves.
    Touch(list.c_str(), now - 1000);
    // A result of 0 means that nothing was rebuilt, here because the fetch failed and the old list
    // still serves. That is no error as long as a list exists.
    EXPECT_EQ(0, KESTGroupDBDomainRebuild(0));
    EXPECT_TRUE(harness::SyslogContains("KESTWinGetDomainUG(domain group) failed, using old data"));
    // The call record shows that the fetch was really tried, unlike in the first step.
    EXPECT_FALSE(harness::SmbCalls("net").empty());
    EXPECT_EQ(fds, OpenFds());

    // A new list: rebuilt with its names; the database opened for the change
    // test is closed again.
    harness::SmbScenario("match net getauthuser\nexit 1\nmatch net rpc group -S dc1 -P\nout DOM\\\\a\nout DOM\\\\Team\n");
    // The fetched list adds DOM\Team to DOM\a. This difference is what brings the rebuild and the
    // result 1.
    EXPECT_EQ(1, KESTGroupDBDomainRebuild(0));
    EXPECT_TRUE(harness::SyslogContains("domain group rebuild successful"));
    EXPECT_EQ(fds, OpenFds());
    {
        DbCloser c{KESTGroupDBOpen()};
        ASSERT_NE(nullptr, c.db);
        EXPECT_EQ("DOM\\Team:x:-1:", Get(c.db->pGRPName, "DOM\\TEAM"));
    }
    // The names are the same as a moment ago, so without the force flag there would be no change
    // to act on.
    EXPECT_EQ(1, KESTGroupDBDomainRebuild(1));  // forced

    // No list and a failed fetch.
    harness::SmbScenario("match net *\nexit 1\nmatch wbinfo *\nexit 1\n");
    // With the file gone there is no old list to fall back on, so the same failed fetch that gave
    // 0 above now gives -1.
    unlink(list.c_str());
    EXPECT_EQ(-1, KESTGroupDBDomainRebuild(0));
    EXPECT_TRUE(harness::SyslogContains("KESTWinGetDomainUG(domain group) failed."));
    EXPECT_EQ(fds, OpenFds());
}

}  // namespace
