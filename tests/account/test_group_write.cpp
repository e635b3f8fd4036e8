// Group database writes and the /etc/group dump: one group at a time, the
// description moving with a rename, system groups kept, only the group's own
// id record deleted, a failed change marking the database stale, free ids, the
// walk with its hidden system groups, and a dump that writes both files whole
// before it replaces either.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "group_fixture.h"
#include "harness.h"
#include "kest/err.h"
#include "kest/group.h"
#include "win_fixture.h"

using groupfix::DbCloser;
using groupfix::Tree;
using userfix::All;
using userfix::Get;
using userfix::Inode;

namespace {

// The first line is a marker carrying 65540, the highest id below it. team and crew2 share that id
// on purpose, so the tests can tell deleting one group's id record from deleting every record
// under the id.
const char kGroup[] = "#$_@GID__INDEX@_$65540$\n"
                      "root:x:0:root\n"
                      "wheel:x:10:\n"
                      "users:x:100:\n"
                      "administrators:x:101:admin\n"
                      "staff:x:102:alice\n"
                      "team:x:65540:alice\n"
                      "crew2:x:65540:admin\n";
// Only staff and team have descriptions, so a rename or a delete of staff shows whether its
// description line moves or goes with it.
const char kDesc[] = "staff:Team\nteam:The team\n";

// Rewrites both files before opening, so each caller starts from the same groups whatever an
// earlier test left behind. The caller owns the handle and must close it, mostly through DbCloser.
KESTGROUPDB *Fresh()
{
    groupfix::Files f;
    f.group = kGroup;
    f.desc = kDesc;
    groupfix::WriteFiles(f);
    return KESTGroupDBOpen();
}

// Builds a group for KESTGroupDBSet; the caller frees it with KESTGroupFree. EXPECT is used
// because a gtest ASSERT can't return from a function that has a result.
KESTGROUP *Group(const char *name, uint32_t gid, std::vector<const char *> members)
{
    // The member array is passed without a count, so the null pointer marks its end. An empty list
    // still yields a valid array of one null.
    members.push_back(nullptr);
    KESTGROUP *g = nullptr;
    EXPECT_EQ(0, KESTGroupAlloc2(&g, name, gid, members.data()));
    return g;
}

// Flattens a tree into "KEY=value" strings, so a whole tree can be compared before and after a
// change with one equality.
std::set<std::string> Keys(KLIBBDB *tree)
{
    std::set<std::string> out;
    for (const auto &[k, v] : All(tree)) out.insert(k + "=" + v);
    return out;
}

// Reads the sync time kept in the name tree; zero is the mark of a stale database. The value
// starts at 1, so a failed read can't pass for that mark in the tests that expect 0.
uint32_t Stamp(KESTGROUPDB *db)
{
    char *v = nullptr;
    uint32_t t = 1;
    if (KLIBCBdbConfSyncTimeGet(db->pGRPName, &v) == 0) std::memcpy(&t, v, 4);
    KLIBCBdbFree(v);
    return t;
}

// Builds a key of the id tree: 65541 becomes "0000000000065541", 16 digits padded with zeros, so
// that text order equals numeric order. Callers store it with length 17, which counts the
// terminating null.
std::string IdKey(uint32_t id)
{
    char text[24];
    std::snprintf(text, sizeof text, "%016u", id);
    return text;
}

// The lines of a text as a set: the order is the golden test's business.
std::multiset<std::string> LineSet(const std::string &text)
{
    // A multiset keeps repeated lines, so a group dumped twice is noticed. "a\nb\n" and "a\nb"
    // both give {a, b}: the loop stops at the end of the text without adding an empty last line,
    // so a missing final line break goes unnoticed here.
    std::multiset<std::string> out;
    for (size_t b = 0; b < text.size();) {
        size_t e = text.find('\n', b);
        out.insert(text.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos) break;
        b = e + 1;
    }
    return out;
}

// Checked after successful and failed dumps alike, since neither may leave a temporary file
// behind.
bool NoTemporaries()
{
    return !harness::Exists(SZF_GROUP_TMP) && !harness::Exists(SZF_GROUP_DESC_TMP);
}

// Each row runs one change on a database of its own, then checks the result, the trees and, where
// the row gives file texts, the dump.
TEST(GroupWrite, SetsAndDeletes)
{
    struct Row {
        const char *why;
        int (*op)(KESTGROUPDB *);
        int result;
        unsigned err;
        std::string group, desc;  // the next dump's files ("" when no dump follows)
        // nameHas holds full "KEY=value" entries of the name tree, while nameLacks holds bare keys
        // that must be gone from all three trees.
        std::vector<std::string> nameHas, nameLacks;
    } rows[] = {
        {"staff renamed to crew carries its description",
         [](KESTGROUPDB *db) {
             // The old key STAFF says which group to replace and the new group brings the name
             // crew with the same id 102; that difference is what makes it a rename. Key lengths
             // passed to Set and Delete leave out the terminating null.
             KESTGROUP *g = Group("crew", 102, {"alice"});
             int r = KESTGroupDBSet(db, "STAFF", 5, g);
             KESTGroupFree(g);
             return r;
         },
         0, 0,
         "#$_@GID__INDEX@_$65540$\nroot:x:0:root\nwheel:x:10:\nusers:x:100:\nadministrators:x:101:admin\n"
         "crew:x:102:alice\nteam:x:65540:alice\ncrew2:x:65540:admin\n",
         "crew:Team\nteam:The team\n", {"CREW=crew:x:102:alice"}, {"STAFF"}},
        {"administrators under its own name: members change, the id tree stays",
         [](KESTGROUPDB *db) {
             // Taken before the change, because the database has no other record of what the id
             // tree held.
             const std::set<std::string> ids = Keys(db->pGRPGID);
             // The stored list is expected to be "admin,alice": ALICE comes out in lower case and
             // ghost is dropped.
             KESTGROUP *g = Group("administrators", 101, {"admin", "ALICE", "ghost"});
             int r = KESTGroupDBSet(db, "ADMINISTRATORS", 14, g);
             KESTGroupFree(g);
             EXPECT_EQ(ids, Keys(db->pGRPGID));
             return r;
         },
         0, 0, "", "", {"ADMINISTRATORS=administrators:x:101:admin,alice"}, {}},
        {"renaming administrators",
         [](KESTGROUPDB *db) {
             // Same id 101 under another name. The row expects the old record unchanged and no
             // ADMINS key, so the refusal must come before anything is written.
             KESTGROUP *g = Group("admins", 101, {"admin"});
             int r = KESTGroupDBSet(db, "ADMINISTRATORS", 14, g);
             KESTGroupFree(g);
             return r;
         },
         -1, ERR_GROUP_RESERVED, "", "", {"ADMINISTRATORS=administrators:x:101:admin"}, {"ADMINS"}},
        {"users under its own name: members change, the id tree stays",
         [](KESTGROUPDB *db) {
             const std::set<std::string> ids = Keys(db->pGRPGID);
             KESTGROUP *g = Group("users", 100, {"admin"});
             int r = KESTGroupDBSet(db, "USERS", 5, g);
             KESTGroupFree(g);
             EXPECT_EQ(ids, Keys(db->pGRPGID));
             return r;
         },
         0, 0, "", "", {"USERS=users:x:100:admin"}, {}},
        {"renaming users",
         [](KESTGROUPDB *db) {
             KESTGROUP *g = Group("people", 100, {"admin"});
             int r = KESTGroupDBSet(db, "USERS", 5, g);
             KESTGroupFree(g);
             return r;
         },
         -1, ERR_GROUP_RESERVED, "", "", {"USERS=users:x:100:"}, {"PEOPLE"}},
        {"a name the rule refuses",
         [](KESTGROUPDB *db) {
             // A null key with length 0 names no group to replace, so this is an addition. The id
             // 70000 is unused, which leaves the name as the reason for the refusal.
             KESTGROUP *g = Group("a/b", 70000, {});
             int r = KESTGroupDBSet(db, nullptr, 0, g);
             KESTGroupFree(g);
             return r;
         },
         -1, ERR_BAD_GROUP_NAME, "", "", {}, {"A/B"}},
        {"deleting id 100", [](KESTGROUPDB *db) { return KESTGroupDBDelete(db, "USERS", 5); }, -1,
         ERR_GROUP_RESERVED, "", "", {"USERS=users:x:100:"}, {}},
        {"deleting id 102", [](KESTGROUPDB *db) { return KESTGroupDBDelete(db, "STAFF", 5); }, 0, 0,
         "#$_@GID__INDEX@_$65540$\nroot:x:0:root\nwheel:x:10:\nusers:x:100:\nadministrators:x:101:admin\n"
         "team:x:65540:alice\ncrew2:x:65540:admin\n",
         "team:The team\n", {}, {"STAFF"}},
        {"deleting one of two groups on 65540 keeps the other",
         [](KESTGROUPDB *db) { return KESTGroupDBDelete(db, "TEAM", 4); }, 0, 0,
         "#$_@GID__INDEX@_$65540$\nroot:x:0:root\nwheel:x:10:\nusers:x:100:\nadministrators:x:101:admin\n"
         "staff:x:102:alice\ncrew2:x:65540:admin\n",
         "staff:Team\n", {"CREW2=crew2:x:65540:admin"}, {"TEAM"}},
        {"deleting an unknown group", [](KESTGROUPDB *db) { return KESTGroupDBDelete(db, "GHOST", 5); }, -1,
         ERR_GROUP_NOT_FOUND, "", "", {}, {}},
    };
    for (const Row &r : rows) {
        DbCloser c{Fresh()};
        ASSERT_NE(nullptr, c.db) << r.why;
        EXPECT_EQ(r.result, r.op(c.db)) << r.why;
        // The error code is only compared after a failure, which is why the rows that succeed
        // carry 0.
        if (r.result != 0) {
            EXPECT_EQ(r.err, KLIBCErrGet()) << r.why;
        }
        std::set<std::string> names = Keys(c.db->pGRPName);
        for (const std::string &k : r.nameHas) EXPECT_TRUE(names.count(k)) << r.why << ": " << k;
        for (const std::string &k : r.nameLacks) {
            // rfind with position 0 tests for a prefix. The "=" closes the key, so looking for
            // STAFF would not match a longer key such as STAFF2.
            for (const std::string &n : names) EXPECT_NE(0u, n.rfind(k + "=", 0)) << r.why << ": " << k;
            // The id tree's values are group keys, so an id record left behind by a rename or
            // delete shows up here as the old key.
            for (const auto &[id, v] : All(c.db->pGRPGID)) EXPECT_NE(k, v) << r.why;
            // Starts as true, so the check passes only if Get reports the description as missing.
            bool found = true;
            Get(c.db->pGRPDesc, k, &found);
            EXPECT_FALSE(found) << r.why << ": " << k;
        }
        // A refused change leaves the stamp; the dump writes what the trees hold.
        EXPECT_NE(0u, Stamp(c.db)) << r.why;
        if (!r.group.empty()) {
            ASSERT_EQ(0, KESTGroupDBDump(c.db)) << r.why;
            // Compared as sets of lines, because team and crew2 share an id and may be written in
            // either order.
            EXPECT_EQ(LineSet(r.group), LineSet(harness::ReadFile(SZF_GROUP))) << r.why;
            EXPECT_EQ(LineSet(r.desc), LineSet(harness::ReadFile(SZF_GROUP_DESC))) << r.why;
            EXPECT_TRUE(NoTemporaries()) << r.why;
        }
    }
}

TEST(GroupWrite, FailedChangeMarksTheDatabaseStale)
{
    KESTGROUPDB *db = Fresh();
    ASSERT_NE(nullptr, db);
    // The inode of the first tree's file identifies this build of the database; a different one
    // after the next open shows that the tree was built anew.
    const ino_t built = Inode(Tree(0));
    // The description tree read-only: the rename fails midway, after the delete.
    KLIBCBdbClose(db->pGRPDesc);
    // Swapping the handle inside db makes the later description write fail while the name and id
    // trees stay writable, which leaves the change half done.
    db->pGRPDesc = KLIBCBdbOpen(Tree(2).c_str(), O_RDONLY, 0);
    ASSERT_NE(nullptr, db->pGRPDesc);
    KESTGROUP *g = Group("crew", 102, {"alice"});
    EXPECT_EQ(-1, KESTGroupDBSet(db, "STAFF", 5, g));
    KESTGroupFree(g);
    EXPECT_EQ(0u, Stamp(db));
    // Read before the dump, so the comparison below proves that a stale database never overwrites
    // the file.
    const std::string group = harness::ReadFile(SZF_GROUP);
    EXPECT_EQ(-1, KESTGroupDBDump(db));
    EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet());
    EXPECT_EQ(group, harness::ReadFile(SZF_GROUP));
    // Closed by hand, not by DbCloser, because the handle must be gone before the next open looks
    // at the stamp.
    KESTGroupDBClose(db);
    // The next open rebuilds from the files, which still hold staff.
    DbCloser c{KESTGroupDBOpen()};
    ASSERT_NE(nullptr, c.db);
    EXPECT_NE(built, Inode(Tree(0)));
    // The half-done rename lived only in the trees, so the rebuild brings back the old name
    // together with its description.
    EXPECT_EQ("staff:x:102:alice", Get(c.db->pGRPName, "STAFF"));
    EXPECT_EQ("staff:Team", Get(c.db->pGRPDesc, "STAFF"));
}

TEST(GroupWrite, FailedDumpMarksTheDatabaseStale)
{
    DbCloser c{Fresh()};
    ASSERT_NE(nullptr, c.db);
    KESTGROUP *g = Group("newcomers", 70000, {"alice"});
    // This change must succeed and stay undumped: it is the difference that shows below whether
    // /etc/group was put back.
    ASSERT_EQ(0, KESTGroupDBSet(c.db, nullptr, 0, g));
    KESTGroupFree(g);
    // A folder at /etc/group_desc: /etc/group, replaced first, is put back.
    unlink(SZF_GROUP_DESC);
    ASSERT_EQ(0, mkdir(SZF_GROUP_DESC, 0755));
    // A file can't be renamed over a directory, and the entry inside also keeps a plain rmdir from
    // clearing the way.
    harness::WriteFile(std::string(SZF_GROUP_DESC) + "/inside", "x");
    EXPECT_EQ(-1, KESTGroupDBDump(c.db));
    EXPECT_EQ(ERR_RENAME_FAILED, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("GROUPIRenameTempFiles() failed!!"));
    // The new group's line must be absent, which shows that the first replacement was undone when
    // the second one failed.
    EXPECT_EQ(std::string::npos, harness::ReadFile(SZF_GROUP).find("newcomers:x:70000:alice\n"));
    // The old file's backup name must not outlive the rollback.
    EXPECT_FALSE(harness::Exists(SZF_GROUP ".dump-old"));
    struct stat st;
    ASSERT_EQ(0, lstat(SZF_GROUP_DESC, &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(NoTemporaries());
    EXPECT_EQ(0u, Stamp(c.db));
}

TEST(GroupWrite, FreeIds)
{
    struct Row {
        const char *why;
        int current;                  // "#CURRENT_GID": -1 absent, -2 three bytes
        // These come on top of the ids from kGroup, so 65540 is already taken in every row.
        std::vector<uint32_t> taken;  // seeded into the id tree
        int result;
        unsigned err;
        uint32_t want;
    } rows[] = {
        {"absent: the last key + 1", -1, {}, 0, 0, 65541},
        {"65540: the next", 65540, {}, 0, 0, 65541},
        {"taken candidates are passed", 65539, {65541, 65542}, 0, 0, 65543},
        {"95536: the lowest free from 65536", 95536, {65536, 65537}, 0, 0, 65538},
        {"a value below the range", 500, {}, 0, 0, 65536},
        {"three bytes", -2, {}, -1, ERR_BAD_FORMAT, 0},
    };
    // Row three, traced: the search starts after 65539, finds 65540 held by team and crew2, passes
    // the seeded 65541 and 65542, and returns 65543. Row four starts at the top of the range,
    // 95536, wraps to 65536 and passes two taken ids to reach 65538.
    for (const Row &r : rows) {
        DbCloser c{Fresh()};
        ASSERT_NE(nullptr, c.db) << r.why;
        // Removed first so that -1 really means absent. The length 12 is the bare text of this key
        // without a terminating null, unlike the padded id keys.
        KLIBCBdbDelete(c.db->pGRPGID, "#CURRENT_GID", 12);
        if (r.current >= 0) {
            // The value is stored as four raw bytes, which is why the three-byte record of the
            // last row counts as malformed.
            uint32_t v = uint32_t(r.current);
            ASSERT_EQ(0, KLIBCBdbSet(c.db->pGRPGID, "#CURRENT_GID", 12, &v, 4));
        } else if (r.current == -2) {
            ASSERT_EQ(0, KLIBCBdbSet(c.db->pGRPGID, "#CURRENT_GID", 12, "abc", 3));
        }
        for (uint32_t id : r.taken) ASSERT_EQ(0, KLIBCBdbSet(c.db->pGRPGID, IdKey(id).c_str(), 17, "X", 2));
        uint32_t gid = 0;
        EXPECT_EQ(r.result, KESTGroupGetFreeGid(c.db, &gid)) << r.why;
        if (r.result == 0) {
            EXPECT_EQ(r.want, gid) << r.why;
        } else {
            EXPECT_EQ(r.err, KLIBCErrGet()) << r.why;
        }
    }
}

TEST(GroupWrite, NoFreeId)
{
    DbCloser c{Fresh()};
    ASSERT_NE(nullptr, c.db);
    // Both ends are included, 30001 ids in all, so the search must give up after a full round
    // instead of looping or leaving the range.
    for (uint32_t id = 65536; id <= 95536; ++id)
        ASSERT_EQ(0, KLIBCBdbSet(c.db->pGRPGID, IdKey(id).c_str(), 17, "X", 2));
    uint32_t gid = 0;
    EXPECT_EQ(-1, KESTGroupGetFreeGid(c.db, &gid));
    EXPECT_EQ(ERR_NO_FREE_GID, KLIBCErrGet());
}

TEST(GroupWrite, CursorWalk)
{
    DbCloser c{Fresh()};
    ASSERT_NE(nullptr, c.db);
    // Written straight into the tree, past KESTGroupDBSet, with -1 as the id. The lengths count
    // the terminating null: five characters and one make 6.
    ASSERT_EQ(0, KLIBCBdbSet(c.db->pGRPName, "DOM\\G", 6, "DOM\\g:x:-1:", 12));
    ASSERT_EQ(0, KLIBCBdbSet(c.db->pGRPName, "G@EX.COM", 9, "g@ex.com:x:-1:", 15));
    // "administrators" shows in any case; another system id stays hidden.
    ASSERT_EQ(0, KLIBCBdbSet(c.db->pGRPName, "ADMINISTRATORS", 15, "ADMINISTRATORS:x:101:admin", 27));
    ASSERT_EQ(0, KLIBCBdbSet(c.db->pGRPName, "OPS", 4, "ops:x:300:", 11));
    // What a walk shows without the all flag: root (0), wheel (10) and ops (300) are hidden, while
    // users (100) and administrators (101) appear despite their low ids.
    const std::set<std::string> shown = {"users", "ADMINISTRATORS", "staff", "team", "crew2"};
    const std::set<std::string> locals = {"root", "wheel", "users", "ADMINISTRATORS", "staff", "team", "crew2", "ops"};
    // The first set is taken by value, so the shared expectation isn't changed for later rows.
    auto join = [](std::set<std::string> a, const std::set<std::string> &b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    struct Row {
        KESTUSERTYPE mask;
        int all;
        std::set<std::string> want;
    } rows[] = {
        {1, 0, shown},
        {1, 1, locals},
        {2, 0, {"DOM\\g"}},
        {8, 1, {"g@ex.com"}},
        {11, 0, join(shown, {"DOM\\g", "g@ex.com"})},
        {10, 0, {"DOM\\g", "g@ex.com"}},
    };
    for (const Row &r : rows) {
        // The walk moves the tree's own cursor, so without this reset a row would begin where the
        // previous one ended and find nothing.
        ASSERT_EQ(0, KLIBCBdbCursorSetType(c.db->pGRPName, KLIBBDB_CURSOR_FIRST));
        std::set<std::string> got;
        // One pointer serves the whole walk and is freed once after it; each name is copied into
        // the set before the next call.
        KESTGROUP *g = nullptr;
        while (KESTGroupDBGetByCursor(c.db, &g, r.mask, r.all) == 0) got.insert(g->szName);
        // The loop ends on any failure, so this tells the real end of the tree from an error
        // midway.
        EXPECT_EQ(ERR_DB_END, KLIBCErrGet()) << r.mask << "/" << r.all;
        EXPECT_EQ(r.want, got) << r.mask << "/" << r.all;
        KESTGroupFree(g);
    }
}

// Each group's description follows it in gid order; a description of no
// group, one before every group and one after them are left out.
TEST(GroupDump, DescriptionsFollowTheirGroups)
{
    groupfix::Files f;
    f.desc = "aaa:before all\ncrew:The crew\nghost:no such group\nstaff:Team\nzzz:after all\n";
    groupfix::WriteFiles(f);
    DbCloser c{KESTGroupDBOpen()};
    ASSERT_NE(nullptr, c.db);
    ASSERT_EQ(0, KESTGroupDBDump(c.db));
    // staff comes first although the input lists crew before it, so the order is taken from the
    // groups and not from the description file.
    EXPECT_EQ("staff:Team\ncrew:The crew\n", harness::ReadFile(SZF_GROUP_DESC));
}

TEST(GroupDump, DomainAndLdapGroupsLeftOutAndModes)
{
    // With no umask bits to help, a file created with wider permissions would keep them, so the
    // 0644 below must be set by the dump itself.
    umask(0);
    groupfix::Files f;
    // The marker line alone, with no groups, so any further line in the dump could only come from
    // the two entries stored below.
    f.group = "#$_@GID__INDEX@_$65600$\n";
    f.descMissing = true;
    groupfix::WriteFiles(f);
    DbCloser c{KESTGroupDBOpen()};
    ASSERT_NE(nullptr, c.db);
    ASSERT_EQ(0, KLIBCBdbSet(c.db->pGRPName, "DOM\\G", 6, "DOM\\g:x:-1:", 12));
    ASSERT_EQ(0, KLIBCBdbSet(c.db->pGRPName, "G@EX.COM", 9, "g@ex.com:x:-1:", 15));
    // A missing /etc/group comes out root's 0644 whatever the umask.
    unlink(SZF_GROUP);
    ASSERT_EQ(0, KESTGroupDBDump(c.db));
    EXPECT_EQ("#$_@GID__INDEX@_$65600$\n", harness::ReadFile(SZF_GROUP));
    // An empty description file is still written; the stat in the loop below proves that it
    // exists.
    EXPECT_EQ("", harness::ReadFile(SZF_GROUP_DESC));
    for (const char *p : {SZF_GROUP, SZF_GROUP_DESC}) {
        struct stat st;
        ASSERT_EQ(0, stat(p, &st));
        EXPECT_EQ(0644u, st.st_mode & 07777) << p;
        EXPECT_EQ(0u, st.st_uid) << p;
        EXPECT_EQ(0u, st.st_gid) << p;
    }
    // A world-writable /etc/group loses its write bits; its owner stays.
    ASSERT_EQ(0, chmod(SZF_GROUP, 0666));
    ASSERT_EQ(0, chown(SZF_GROUP, 1000, 1000));
    // 0666 without the group and other write bits is 0644. The file is replaced, so its owner 1000
    // has to be carried over to the new one.
    ASSERT_EQ(0, KESTGroupDBDump(c.db));
    struct stat st;
    ASSERT_EQ(0, stat(SZF_GROUP, &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ(1000u, st.st_uid);
    // After a dump (and the handle's close) the next open finds the database current.
    const ino_t built = Inode(Tree(0));
    KESTGroupDBClose(c.db);
    // Assigned back to c.db so that DbCloser closes the new handle and not the one already closed.
    c.db = KESTGroupDBOpen();
    EXPECT_EQ(built, Inode(Tree(0)));
}

TEST(GroupDump, PlantedLinkAtTheTemporaryName)
{
    DbCloser c{Fresh()};
    ASSERT_NE(nullptr, c.db);
    const std::string shadow = harness::ReadFile("/etc/shadow");
    // If the dump opened this name and followed the link, it would write the group list into
    // /etc/shadow.
    ASSERT_EQ(0, symlink("/etc/shadow", SZF_GROUP_TMP));
    ASSERT_EQ(0, KESTGroupDBDump(c.db));
    EXPECT_EQ(shadow, harness::ReadFile("/etc/shadow"));
    // The first 24 characters are the marker line with its line break, enough to show that the
    // dump wrote a real group file.
    EXPECT_EQ(std::string(kGroup).substr(0, 24), harness::ReadFile(SZF_GROUP).substr(0, 24));
    EXPECT_TRUE(NoTemporaries());
}

TEST(GroupDump, FullDiskLeavesBothFiles)
{
    if (harness::kEmulated) GTEST_SKIP() << "under qemu-user the dump's /etc files do not land on a tmpfs mounted at /etc";
    DbCloser c{Fresh()};
    ASSERT_NE(nullptr, c.db);
    // A tiny /etc holding the account files; a long description fills it.
    std::vector<std::pair<std::string, std::string>> keep;
    for (const char *p : {"/etc/passwd", "/etc/shadow", SZF_GROUP, SZF_GROUP_DESC})
        keep.emplace_back(p, harness::ReadFile(p));
    // The mount hides the real /etc, so the account files were read beforehand and are written
    // back into the new one.
    harness::MountTmpfs("tmpfs", "/etc", 64);
    for (const auto &[p, text] : keep) harness::WriteFile(p, text, 0644);
    harness::WriteFile("/etc/filler", std::string(36864, 'f'));
    const std::string desc = "staff:" + std::string(40000, 'd');
    // Stored directly in the tree. The line needs 40006 bytes, which no longer fit beside the
    // 36864 bytes of filler, so the dump runs out of space while writing.
    ASSERT_EQ(0, KLIBCBdbSet(c.db->pGRPDesc, "STAFF", 6, desc.c_str(), desc.size() + 1));
    EXPECT_EQ(-1, KESTGroupDBDump(c.db));
    EXPECT_EQ(ERR_NO_SPACE, KLIBCErrGet());
    // Entries 2 and 3 of keep are the group and description files, in the order of the list above.
    EXPECT_EQ(keep[2].second, harness::ReadFile(SZF_GROUP));
    EXPECT_EQ(keep[3].second, harness::ReadFile(SZF_GROUP_DESC));
    EXPECT_TRUE(NoTemporaries());
    EXPECT_EQ(0u, Stamp(c.db));
}

TEST(GroupDump, GoldenFiles)
{
    DbCloser c{Fresh()};
    ASSERT_NE(nullptr, c.db);
    ASSERT_EQ(0, KESTGroupDBDump(c.db));
    const std::string group = harness::ReadFile(SZF_GROUP);
    // Ascending ids; the two groups of 65540 together, in stored order.
    const std::string head = "#$_@GID__INDEX@_$65540$\nroot:x:0:root\nwheel:x:10:\nusers:x:100:\n"
                             "administrators:x:101:admin\nstaff:x:102:alice\n";
    // The ids up to 102 are unique, so this part has one possible order and is compared byte for
    // byte.
    EXPECT_EQ(head, group.substr(0, head.size()));
    const std::string tail = group.substr(head.size());
    EXPECT_TRUE(tail == "team:x:65540:alice\ncrew2:x:65540:admin\n" ||
                tail == "crew2:x:65540:admin\nteam:x:65540:alice\n")
        << tail;
    EXPECT_EQ("staff:Team\nteam:The team\n", harness::ReadFile(SZF_GROUP_DESC));
    // A line break in a stored value would add a line: refused, nothing replaced.
    ASSERT_EQ(0, KLIBCBdbSet(c.db->pGRPDesc, "TEAM", 5, "team:a\nroot::0:0::/:/bin/sh", 27));
    EXPECT_EQ(-1, KESTGroupDBDump(c.db));
    EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet());
    // group holds the result of the first, successful dump, so equality here means the refused one
    // changed nothing.
    EXPECT_EQ(group, harness::ReadFile(SZF_GROUP));
    EXPECT_TRUE(NoTemporaries());
}

}  // namespace
