// The group set: creation with new ids, renames carried into every share list
// that names the group (other entries and fields kept), the plug-ins around
// it, the rename log that covers a failed or interrupted share step, and the
// mail group's member list.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "../share/share_helpers.h"
#include "group_fixture.h"
#include "harness.h"
#include "kill_point.h"
#include "lock_squatter.h"
#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/group.h"
#include "kest/share.h"

namespace {

// The first line holds the highest id handed out, here that of staffers, so the next new group
// gets 65538. "staffers" begins with "staff" so that a rename matching only a prefix would show
// up. Some rows edit this text by offset: the index number starts at character 17.
const char kGroupFile[] = "#$_@GID__INDEX@_$65537$\n"
                          "root:x:0:root\n"
                          "smmsp:x:25:admin,alice\n"
                          "users:x:100:\n"
                          "administrators:x:101:admin\n"
                          "staff:x:65536:alice\n"
                          "staffers:x:65537:\n";
const char kPluginLog[] = "/tmp/group_set.log";
// A line reads kind, upper-cased old name and gid, such as "group:STAFF:65536". The gid is what
// leads from the old name to the group's present one.
const char kRenameLog[] = "/usr/kest/etc/private/rename_pending";

// Borrowed strings, filled by position as deny, rw, ro; Lists() reports in the same order.
struct ShareLists {
    const char *name;
    const char *deny, *rw, *ro;
};

// The record only borrows its strings, some of them literals, so it must never go to
// KESTShareFree. Fields not set here are zero, which leaves status and ftpDisable without flags.
KESTSHARE Template(const char *name, const char *deny, const char *rw, const char *ro)
{
    KESTSHARE t{};
    t.szName = const_cast<char *>(name);
    t.szComment = const_cast<char *>("Team files");
    t.szPath = const_cast<char *>("/volume1/pub");
    t.szDenyList = const_cast<char *>(deny);
    t.szRWList = const_cast<char *>(rw);
    t.szROList = const_cast<char *>(ro);
    t.fType = KEST_SHARE_FTYPE_RW;
    t.fBrowseable = 1;
    t.lenEncKey = 32;
    return t;
}

// Stores the records in the share database and writes smb.conf from it, so
// that the lists stand as given (a build from smb.conf keeps only existing names).
void StoreShares(const std::vector<KESTSHARE> &shares)
{
    // The dump comes after the last record is stored, because it writes smb.conf from what the
    // store holds at that moment. The helper returns void because the ASSERT macros need that.
    KESTSHAREDB *db = KESTShareDBOpenDefault();
    ASSERT_NE(nullptr, db);
    for (const KESTSHARE &t : shares) ASSERT_EQ(0, KESTShareDBSet(db, t.szName, &t)) << t.szName;
    ASSERT_EQ(0, KESTShareDBDump(db));
    KESTShareDBClose(db);
}

// Account files, smb.conf, the share "pub" with the given lists, a recording
// group_set plug-in and no rename log.
void Appliance(const std::string &group = kGroupFile, const ShareLists &pub = {"pub", "", "@staff,bob",
                                                                              "@staff,john@staff,@staffers,bob,@STAFF"})
{
    // Callers use this again for each table row, so it has to wipe what the previous one left:
    // files, share store, rename log and plug-in log.
    groupfix::Files f;
    f.group = group;
    f.desc = "staff:Team\n";
    groupfix::WriteFiles(f);
    harness::WriteFile(SZF_SMB_CONF, "[global]\n\tworkgroup=WG\n\tsecurity=user\n");
    // With the store gone and only [global] in smb.conf, the open in StoreShares starts without
    // shares from an earlier test. Removing the store after StoreShares would lose the lists just
    // stored.
    unlink(SZF_SHARE_DB);
    unlink(kRenameLog);
    unlink(kPluginLog);
    // The version query is answered without logging, so the log holds only real phases. The script
    // appends, which is why the old log is removed first. A rename gives lines such as "--pre
    // staff>crew r=0".
    harness::WriteFile("/usr/libexec/group_set/rec",
                       "#!/bin/sh\n"
                       "if [ \"$1\" = --sdk-mod-ver ]; then echo 1.0; exit 0; fi\n"
                       "echo \"$1 $ORIGIN_GROUP_NAME>$GROUP_NAME r=$RESULT\" >> " +
                           std::string(kPluginLog) + "\n",
                       0755);
    StoreShares({Template(pub.name, pub.deny, pub.rw, pub.ro)});
}

// Takes the members by value in order to add the NULL terminator. The caller owns the record and
// frees it with KESTGroupFree.
KESTGROUP *Group(const char *name, uint32_t gid, std::vector<const char *> members = {})
{
    members.push_back(nullptr);
    KESTGROUP *g = nullptr;
    EXPECT_EQ(0, KESTGroupAlloc2(&g, name, gid, members.data()));
    return g;
}

// A null oldName creates a group, and a gid of 0xFFFFFFFF asks for a new id. Callers read
// KLIBCErrGet() after this returns, so the free in between must not disturb the error.
int Set(const char *oldName, const char *name, uint32_t gid, std::vector<const char *> members = {},
        uint32_t *pGid = nullptr)
{
    KESTGROUP *g = Group(name, gid, members);
    int r = KESTGroupSet(oldName, g);
    // Read back from the record before it is freed, and on failure too, since KESTGroupSet may
    // have filled in the id by then.
    if (pGid != nullptr) *pGid = g->gid;
    KESTGroupFree(g);
    return r;
}

// "deny|rw|ro" of a share section of smb.conf, each without its nobody frame.
std::string Lists(const char *share = "pub")
{
    std::string out;
    const char *sep = "";
    for (const char *key : {"invalid users", "write list", "read list"}) {
        char v[1024] = "";
        if (KLIBCFileGetSectionValue(SZF_SMB_CONF, share, key, v, sizeof v) != 0) return "<no section>";
        std::string s = v;
        // "nobody,@staff,bob,nobody" loses its front to give "@staff,bob,nobody", then its tail to
        // give "@staff,bob,", then the comma. The size check before the tail comparison keeps
        // s.size() - 6 from wrapping round on a short string.
        if (s.rfind("nobody,", 0) == 0) s.erase(0, 7);
        if (s.size() >= 6 && s.compare(s.size() - 6, 6, "nobody") == 0) s.erase(s.size() - 6);
        if (!s.empty() && s.back() == ',') s.pop_back();
        out += sep + s;
        sep = "|";
    }
    return out;
}

// Without testparm on the host this returns true, so the check then adds nothing instead of
// failing the test.
bool TestparmReads()
{
    return access("/usr/bin/testparm", X_OK) != 0 ||
           system("/usr/bin/testparm -s " SZF_SMB_CONF " >/dev/null 2>&1") == 0;
}

// A local user holding every lock file it can open (the account, group,
// share and settings locks among them) delays no group change.
TEST(GroupSet, UserHoldingLocksDelaysNoChange)
{
    Appliance();
    // Runs before the squatter starts, so that the squatter meets the lock directory as this call
    // leaves it.
    ASSERT_EQ(0, KLIBCFileLockCheckDir());
    harness::LockSquatter user({"/tmp/lock/lock_pw", "/tmp/lock/lock_gr", "/tmp/lock/lock_smb",
                                "/tmp/lock/lock_kestinfo"});
    EXPECT_EQ(0, user.Held());
    // The steady clock does not jump when the system time is set. The limit of 3 seconds separates
    // a normal change from one that waits for a lock.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, Set("staff", "crew", 65536, {"alice"}));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 3.0);
    EXPECT_NE(std::string::npos, harness::ReadFile("/etc/group").find("\ncrew:x:65536:alice\n"));
}

TEST(GroupSet, Table)
{
    // gidAfter is checked for failed calls too. Creating "STAFF" with all ones ends in
    // ERR_GROUP_EXISTS, yet the record then holds 65538, so the id is filled in before the name is
    // refused.
    struct Op {
        const char *oldName, *name;
        uint32_t gid;
        int result;
        unsigned err;
        uint32_t gidAfter;  // the record's id after the call
    };
    // Neither an index line nor a group from 65536 up, so the first id is handed out from the
    // start of that range and the index line has to be created.
    const std::string noCreated = "root:x:0:root\nsmmsp:x:25:admin,alice\nusers:x:100:\n"
                                  "administrators:x:101:admin\n";
    const std::string mixedCase = "#$_@GID__INDEX@_$65536$\nroot:x:0:root\nStaff:x:65536:alice\n";
    // Expected texts are built from kGroupFile: replace(17, 5, ...) swaps the index number, and
    // searching for "staff:x:65536" finds the staff line without touching staffers. In the last
    // row "john@staff" and "@staffers" must stay, because only a whole "@name" entry counts, in
    // any case.
    struct Row {
        const char *why;
        std::string group;
        ShareLists pub;
        std::vector<Op> ops;
        std::string groupAfter;  // "" : /etc/group unchanged
        std::string lists;       // "" : smb.conf unchanged
    } rows[] = {
        {"the first created group gets 65536, the next one the next free id",
         noCreated,
         {"pub", "", "", ""},
         {{nullptr, "team", 0xFFFFFFFF, 0, 0, 65536}, {nullptr, "crew", 0xFFFFFFFF, 0, 0, 65537}},
         "#$_@GID__INDEX@_$65537$\nroot:x:0:root\nsmmsp:x:25:admin,alice\nusers:x:100:\n"
         "administrators:x:101:admin\nteam:x:65536:alice\ncrew:x:65537:alice\n",
         ""},
        {"after an index line the next free id follows it",
         kGroupFile,
         {"pub", "", "", ""},
         {{nullptr, "team", 0xFFFFFFFF, 0, 0, 65538}},
         std::string(kGroupFile).replace(17, 5, "65538") + "team:x:65538:alice\n",
         ""},
        {"a name existing in another case", kGroupFile, {"pub", "", "", ""},
         {{nullptr, "STAFF", 0xFFFFFFFF, -1, ERR_GROUP_EXISTS, 65538}}, "", ""},
        {"renaming onto another group", kGroupFile, {"pub", "", "", ""},
         {{"staff", "Staffers", 65536, -1, ERR_GROUP_EXISTS, 65536}}, "", ""},
        {"renaming a group that does not exist", kGroupFile, {"pub", "", "", ""},
         {{"ghost", "spirit", 65540, -1, ERR_GROUP_NOT_FOUND, 65540}}, "", ""},
        {"an empty name", kGroupFile, {"pub", "", "", ""}, {{nullptr, "", 65540, -1, ERR_BAD_GROUP_NAME, 65540}}, "",
         ""},
        {"Staff to staff: only the case changes, in /etc/group and in every list",
         mixedCase,
         {"pub", "@Staff", "@STAFF,bob", "bob,@Staff"},
         {{"Staff", "staff", 65536, 0, 0, 65536}},
         "#$_@GID__INDEX@_$65536$\nroot:x:0:root\nstaff:x:65536:alice\n",
         "@staff|@staff,bob|bob,@staff"},
        {"staff under its own name changes no share", kGroupFile, {"pub", "", "@staff,bob", "@STAFF"},
         {{"staff", "staff", 65536, 0, 0, 65536}}, "", ""},
        {"staff to crew: every entry of the group, nothing else",
         kGroupFile,
         {"pub", "", "@staff,bob", "@staff,john@staff,@staffers,bob,@STAFF"},
         {{"staff", "crew", 65536, 0, 0, 65536}},
         std::string(kGroupFile).replace(std::string(kGroupFile).find("staff:x:65536"), 5, "crew"),
         "|@crew,bob|@crew,john@staff,@staffers,bob,@crew"},
    };
    for (const Row &row : rows) {
        Appliance(row.group, row.pub);
        // Taken after the setup, so that "unchanged" means unchanged by the operations. Operations
        // of one row share the same files, which is how crew gets the id after team.
        const std::string groupBefore = harness::ReadFile(SZF_GROUP), smbBefore = harness::ReadFile(SZF_SMB_CONF);
        for (const Op &op : row.ops) {
            uint32_t gid = 0;
            // The one member matches the staff line of kGroupFile, so storing staff under its own
            // name must give back the same /etc/group.
            EXPECT_EQ(op.result, Set(op.oldName, op.name, op.gid, {"alice"}, &gid)) << row.why;
            if (op.result != 0) {
                EXPECT_EQ(op.err, KLIBCErrGet()) << row.why;
            }
            EXPECT_EQ(op.gidAfter, gid) << row.why;
        }
        EXPECT_EQ(row.groupAfter.empty() ? groupBefore : row.groupAfter, harness::ReadFile(SZF_GROUP)) << row.why;
        if (row.lists.empty()) {
            // Compares the whole file, which also catches a needless change outside the three
            // lists.
            EXPECT_EQ(smbBefore, harness::ReadFile(SZF_SMB_CONF)) << row.why;
        } else {
            EXPECT_EQ(row.lists, Lists()) << row.why;
        }
        EXPECT_TRUE(TestparmReads()) << row.why;
        // A missing log and an empty one both mean that no rename is pending.
        EXPECT_FALSE(harness::Exists(kRenameLog) && !harness::ReadFile(kRenameLog).empty()) << row.why;
    }
}

TEST(GroupSet, NewIdIsKeptAsCurrent)
{
    Appliance();
    uint32_t gid = 0;
    ASSERT_EQ(0, Set(nullptr, "team", 0xFFFFFFFF, {}, &gid));
    KESTGROUPDB *db = KESTGroupDBOpen();
    ASSERT_NE(nullptr, db);
    // Closes the database on leaving the test, whichever way it is left.
    groupfix::DbCloser closer{db};
    EXPECT_EQ(gid, groupfix::CurrentGid(db));
    // rfind with position 0 looks only at the start of the text, so the index line must be the
    // first line of the file.
    EXPECT_EQ(0, harness::ReadFile(SZF_GROUP).rfind("#$_@GID__INDEX@_$" + std::to_string(gid) + "$\n", 0));
}

TEST(GroupSet, RenameKeepsEveryOtherFieldOfTheShare)
{
    Appliance();
    // Values differ from the Template defaults wherever the test looks, such as lenEncKey 16
    // instead of 32, so a share rebuilt from defaults would be noticed. The comment's comma and
    // quotes and the '@' in the path test the parsing. Only the read list names the group.
    KESTSHARE t = Template("secret", "bob", "", "@staff,bob");
    t.szComment = const_cast<char *>("Locked, \"quoted\" away");
    t.szPath = const_cast<char *>("/volume1/@secret@");
    t.fType = KEST_SHARE_FTYPE_RO;
    t.fBrowseable = 0;
    t.ftpDisable = KEST_SHARE_FTP_NO_LIST | KEST_SHARE_FTP_NO_DOWNLOAD;
    t.status = KEST_SHARE_ST_ENCRYPTED | KEST_SHARE_ST_LOCKED | KEST_SHARE_ST_FILEINDEX | KEST_SHARE_ST_RECYCLE;
    t.lenEncKey = 16;
    StoreShares({t});
    KESTSHARE *before = nullptr, *after = nullptr;
    // Fetched before the rename as a separate copy, to compare with the record fetched afterwards.
    ASSERT_EQ(0, KESTShareGet("secret", &before));
    ASSERT_EQ(0, Set("staff", "crew", 65536, {"alice"}));
    ASSERT_EQ(0, KESTShareGet("secret", &after));
    EXPECT_STREQ(before->szName, after->szName);
    EXPECT_STREQ(before->szComment, after->szComment);
    EXPECT_STREQ(before->szPath, after->szPath);
    EXPECT_STREQ(before->szDenyList, after->szDenyList);
    EXPECT_STREQ(before->szRWList, after->szRWList);
    EXPECT_STREQ("@crew,bob", after->szROList);
    EXPECT_EQ(before->fType, after->fType);
    EXPECT_EQ(before->fBrowseable, after->fBrowseable);
    EXPECT_EQ(before->ftpDisable, after->ftpDisable);
    EXPECT_EQ(before->status, after->status);
    EXPECT_EQ(16, after->lenEncKey);
    KESTShareFree(before);
    KESTShareFree(after);
    // The store and smb.conf are separate copies of the share, so the key length is looked for in
    // the file as well.
    EXPECT_NE(std::string::npos, harness::ReadFile(SZF_SMB_CONF).find("\tlenEncKey=16\n"));
}

TEST(GroupSet, PluginsSeeBothPhases)
{
    Appliance();
    ASSERT_EQ(0, Set("staff", "crew", 65536));
    ASSERT_EQ(0, Set(nullptr, "team", 0xFFFFFFFF));
    // "Team" collides with "team", created one line above, because names are compared without
    // case. The post phase must still run, now with -1 as its result.
    ASSERT_EQ(-1, Set("crew", "Team", 65536));
    // The old name is empty for a creation. The pre phase reports 0 each time, since there is no
    // result yet when it runs.
    EXPECT_EQ("--pre staff>crew r=0\n--post staff>crew r=0\n"
              "--pre >team r=0\n--post >team r=0\n"
              "--pre crew>Team r=0\n--post crew>Team r=-1\n",
              harness::ReadFile(kPluginLog));
    EXPECT_EQ(ERR_GROUP_EXISTS, KLIBCErrGet());  // the post phase keeps the error record
}

TEST(GroupSet, BadArguments)
{
    Appliance();
    EXPECT_EQ(-1, KESTGroupSet("staff", nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    // A zeroed record carries no name. The gid is set so that the name is the only thing to object
    // to.
    KESTGROUP g{};
    g.gid = 70000;
    EXPECT_EQ(-1, KESTGroupSet(nullptr, &g));
    EXPECT_EQ(ERR_BAD_GROUP_NAME, KLIBCErrGet());
    // Matched letter by letter, spelling included, so the text has to follow the logged message
    // exactly.
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (NULL != szGrpName)=[0]"));
    EXPECT_TRUE(harness::SyslogContains("pGroup->szName[] is BAD."));
}

// A record whose comment holds a line break, written straight into the store:
// the dump of smb.conf refuses it.
void ForgeBadShare()
{
    // The '~' stands where the break belongs; the break itself can only come in through
    // ForgedValue, which turns the record into raw bytes.
    KESTSHARE t = Template("bad", "", "", "");
    t.szComment = const_cast<char *>("two~lines");
    std::vector<char> v = sharetest::ForgedValue(t);
    ASSERT_FALSE(v.empty());
    KESTSHAREDB *db = KESTShareDBOpenDefault();
    ASSERT_NE(nullptr, db);
    // Goes to the underlying store directly instead of through KESTShareDBSet. The key is the
    // upper-cased name, and its length of 4 includes the NUL.
    ASSERT_EQ(0, KLIBCBdbSet(db->pBdb, "BAD", 4, v.data(), v.size()));
    KESTShareDBClose(db);
}

void DropBadShare()
{
    KESTSHAREDB *db = KESTShareDBOpenDefault();
    ASSERT_NE(nullptr, db);
    // "bad" finds the record stored under "BAD", since keys are upper-cased. Nothing is dumped
    // here: smb.conf stays as it is until the next group set writes it.
    ASSERT_EQ(0, KESTShareDBDelete(db, "bad"));
    KESTShareDBClose(db);
}

TEST(GroupRenameLog, FailedShareStepIsReplayed)
{
    Appliance();
    ForgeBadShare();
    // The set reports failure although the group is already renamed: /etc/group is written before
    // the shares, and the share step does not undo it.
    EXPECT_EQ(-1, Set("staff", "crew", 65536, {"alice"}));
    EXPECT_TRUE(harness::SyslogContains("Rename group in smb.conf failed."));
    EXPECT_NE(std::string::npos, harness::ReadFile(SZF_GROUP).find("\ncrew:x:65536:alice\n"));
    EXPECT_EQ("|@staff,bob|@staff,john@staff,@staffers,bob,@STAFF", Lists());
    // The line survives because the share step did not finish. Its gid leads the next set to crew,
    // the name that now belongs to 65536.
    EXPECT_EQ("group:STAFF:65536\n", harness::ReadFile(kRenameLog));
    struct stat st;
    ASSERT_EQ(0, stat(kRenameLog, &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(0u, st.st_uid);

    // The old name stays reserved while shares may still grant it.
    EXPECT_EQ(-1, Set(nullptr, "staff", 0xFFFFFFFF));
    // Were the name free, a new staff group would be given the access that the "@staff" entries
    // still grant on behalf of crew.
    EXPECT_EQ(ERR_GROUP_EXISTS, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("group name staff is still in shares of a failed rename"));
    // The reservation ignores case and holds for renames onto the name as well as for creations.
    EXPECT_EQ(-1, Set("staffers", "Staff", 65537));
    EXPECT_EQ(ERR_GROUP_EXISTS, KLIBCErrGet());

    // Once the share dump works again, the next set of any group finishes it.
    DropBadShare();
    // Stores staffers under its own name, which changes nothing itself, so the new lists can only
    // come from the replay.
    ASSERT_EQ(0, Set("staffers", "staffers", 65537, {"alice"}));
    EXPECT_EQ("|@crew,bob|@crew,john@staff,@staffers,bob,@crew", Lists());
    EXPECT_EQ("", harness::ReadFile(kRenameLog));
    // With the log empty no share names staff any more, so the name can be taken again.
    EXPECT_EQ(0, Set(nullptr, "staff", 0xFFFFFFFF));
}

// A share store missing (as after every start) or older than smb.conf is
// rebuilt from the file while the group database already holds the new name:
// the lists must still follow, the deny list included.
TEST(GroupSet, RenameKeepsEveryListWhateverTheShareStore)
{
    // Each state puts the share store into another condition through its make(), which has to run
    // after Appliance has built a current store and before the rename.
    for (const auto &row : groupfix::kShareStoreStates) {
        Appliance(kGroupFile, {"pub", "@staff", "@staff,alice", "@staff"});
        row.make();
        EXPECT_EQ(0, Set("staff", "crew", 65536, {"alice"})) << row.name;
        // The deny entry matters most: if it were lost instead of renamed, members of crew would
        // no longer be shut out of the share.
        EXPECT_EQ("@crew|@crew,alice|@crew", Lists()) << row.name;
        EXPECT_EQ("", harness::ReadFile(kRenameLog)) << row.name;
    }
}

// A rename stopped before smb.conf was written, then a start: the store is
// built from the file that still names the old group, and the next set
// finishes the rename in every list.
TEST(GroupRenameLog, StoppedRenameSurvivesAStart)
{
    Appliance(kGroupFile, {"pub", "@staff", "@staff,alice", "@staff"});
    ForgeBadShare();
    EXPECT_EQ(-1, Set("staff", "crew", 65536, {"alice"}));
    EXPECT_EQ("@staff|@staff,alice|@staff", Lists());
    EXPECT_EQ("group:STAFF:65536\n", harness::ReadFile(kRenameLog));
    // The start: /tmp is empty, every store is built again from the files.
    unlink(SZF_SHARE_DB);
    // The three group store files go too, so the group database is built again from an /etc/group
    // that knows only crew.
    for (int i = 0; i < 3; ++i) unlink(groupfix::Tree(i).c_str());
    KESTSHARE *pub = nullptr;
    // This read builds the store from smb.conf. It must keep "@staff" although no group has that
    // name any more, otherwise the replay would find nothing to rename.
    ASSERT_EQ(0, KESTShareGet("pub", &pub));
    EXPECT_STREQ("@staff", pub->szDenyList);
    EXPECT_STREQ("@staff,alice", pub->szRWList);
    KESTShareFree(pub);
    // No DropBadShare is needed here: the forged record lived only in the deleted store and never
    // reached smb.conf, so the dump works again.
    ASSERT_EQ(0, Set("staffers", "staffers", 65537, {"alice"}));
    EXPECT_EQ("@crew|@crew,alice|@crew", Lists());
    EXPECT_EQ("", harness::ReadFile(kRenameLog));
}

TEST(GroupRenameLog, UnwritableLogStopsTheRenameBeforeTheDump)
{
    Appliance();
    const std::string groupBefore = harness::ReadFile(SZF_GROUP), smbBefore = harness::ReadFile(SZF_SMB_CONF);
    const char *dir = "/usr/kest/etc/private";
    // Binding the folder to itself makes it a mount point, which can then be made read-only on its
    // own. Permission bits would not do, as root writes past them. Both mounts need root.
    ASSERT_EQ(0, mount(dir, dir, nullptr, MS_BIND, nullptr));
    ASSERT_EQ(0, mount(nullptr, dir, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr));
    // The log line has to be on disk before /etc/group changes. Otherwise a crash between the two
    // would leave shares naming a group that nothing could trace.
    EXPECT_EQ(-1, Set("staff", "crew", 65536, {"alice"}));
    EXPECT_EQ(groupBefore, harness::ReadFile(SZF_GROUP));
    EXPECT_EQ(smbBefore, harness::ReadFile(SZF_SMB_CONF));
    // Unmounted before the next checks, because a read-only folder left behind would spoil the
    // tests that follow.
    ASSERT_EQ(0, umount(dir));
    EXPECT_FALSE(harness::Exists(kRenameLog));
    // The database was marked stale: it is built again from the unchanged files.
    KESTGROUP *g = nullptr;
    ASSERT_EQ(0, KESTGroupGet("staff", &g));
    EXPECT_EQ(65536u, g->gid);
    KESTGroupFree(g);
    // Cleared because the old block has been freed, and the next call receives the address of g.
    g = nullptr;
    EXPECT_EQ(-1, KESTGroupGet("crew", &g));
    KESTGroupFree(g);
    // A creation writes no log line and is not affected.
    ASSERT_EQ(0, mount(dir, dir, nullptr, MS_BIND, nullptr));
    ASSERT_EQ(0, mount(nullptr, dir, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr));
    EXPECT_EQ(0, Set(nullptr, "team", 0xFFFFFFFF));
    ASSERT_EQ(0, umount(dir));
}

TEST(GroupRenameLog, ReplayTable)
{
    // The log line alone does not decide. If the old name still exists, the shares stay. If it is
    // gone and exactly one group has the gid, entries take that group's name: "STAFF" and 65536
    // turn "@Staff" into "@crew". With no group or two of that gid the owner is unknown, so the
    // entries are removed instead of going to the wrong group.
    struct Row {
        const char *why;
        std::string group;    // /etc/group when the set starts
        std::string log;      // the rename log
        ShareLists pub;
        std::string lists;    // afterwards
        std::string logAfter;
    } rows[] = {
        {"a crash after /etc/group was renamed: the entries follow",
         std::string(kGroupFile).replace(std::string(kGroupFile).find("staff:x:65536"), 5, "crew"),
         "group:STAFF:65536\n",
         {"pub", "@Staff", "@staff,bob", "bob,@staffers"},
         "@crew|@crew,bob|bob,@staffers",
         ""},
        {"a gid no group has: the entries go",
         kGroupFile,
         "group:GHOST:70000\n",
         {"pub", "", "@ghost,bob", "@GHOST"},
         "|bob|",
         ""},
        {"two groups of the gid: the entries go",
         std::string(kGroupFile) + "twin:x:65537:\n",
         "group:GONE:65537\n",
         {"pub", "", "@gone,bob", ""},
         "|bob|",
         ""},
        {"the old group still there: the rename never happened, the shares stay",
         kGroupFile,
         "group:STAFF:65536\n",
         {"pub", "", "@staff,bob", ""},
         "|@staff,bob|",
         ""},
        {"a line of another kind and a line that does not parse stay",
         kGroupFile,
         "user:BOB:1030\nnonsense\ngroup:GHOST:70000\n",
         {"pub", "", "@ghost,bob", ""},
         "|bob|",
         "user:BOB:1030\nnonsense\n"},
    };
    for (const Row &row : rows) {
        Appliance(row.group, row.pub);
        // Written after Appliance, which deletes the log.
        harness::WriteFile(kRenameLog, row.log, 0600);
        // Any set replays the log first. A new, unrelated group is used so that the set itself has
        // no reason to touch the shares.
        ASSERT_EQ(0, Set(nullptr, "other", 0xFFFFFFFF)) << row.why;
        EXPECT_EQ(row.lists, Lists()) << row.why;
        // Only lines that were dealt with leave the log; the others keep their text and their
        // order.
        EXPECT_EQ(row.logAfter, harness::ReadFile(kRenameLog)) << row.why;
        EXPECT_TRUE(TestparmReads()) << row.why;
    }
}

TEST(GroupRenameLog, FailedReplayKeepsItsLineAndTheSetGoesOn)
{
    // Starts as if the rename had stopped after /etc/group was written: the group is crew while
    // the share still names staff.
    Appliance(std::string(kGroupFile).replace(std::string(kGroupFile).find("staff:x:65536"), 5, "crew"),
              {"pub", "", "@staff", ""});
    harness::WriteFile(kRenameLog, "group:STAFF:65536\n", 0600);
    ForgeBadShare();
    // The forged share makes the dump fail again, but a creation needs no share step of its own,
    // so a replay that fails must not fail the creation.
    EXPECT_EQ(0, Set(nullptr, "other", 0xFFFFFFFF));
    EXPECT_EQ("group:STAFF:65536\n", harness::ReadFile(kRenameLog));
    EXPECT_NE(std::string::npos, harness::ReadFile(SZF_GROUP).find("\nother:x:"));
}

TEST(GroupSmmsp, MemberActions)
{
    // Action 1 needs the new name, 2 needs both and 3 needs the old one; a name the action does
    // not need may be null. A rename keeps the position in the list, so "admin,alice" becomes
    // "guest,alice". Removing a user who is not listed counts as success.
    struct Row {
        const char *why;
        const char *oldName, *newName;
        int action;
        int result;
        unsigned err;
        const char *line;  // the smmsp line afterwards
    } rows[] = {
        {"1 adds the new user", nullptr, "guest", 1, 0, 0, "smmsp:x:25:admin,alice,guest"},
        {"2 renames the old user", "admin", "guest", 2, 0, 0, "smmsp:x:25:guest,alice"},
        {"3 removes the old user in any case", "ALICE", nullptr, 3, 0, 0, "smmsp:x:25:admin"},
        {"3 of a user not listed", "guest", nullptr, 3, 0, 0, "smmsp:x:25:admin,alice"},
        {"1 without the new name", "admin", nullptr, 1, -1, ERR_BAD_PARAMETERS, "smmsp:x:25:admin,alice"},
        {"2 without the old name", nullptr, "guest", 2, -1, ERR_BAD_PARAMETERS, "smmsp:x:25:admin,alice"},
        {"3 without the old name", nullptr, "guest", 3, -1, ERR_BAD_PARAMETERS, "smmsp:x:25:admin,alice"},
    };
    for (const Row &row : rows) {
        // Set up again for each row, because a successful action changes the smmsp line the next
        // row starts from.
        Appliance();
        EXPECT_EQ(row.result, KESTSmmspGroupSet(row.oldName, row.newName, row.action)) << row.why;
        if (row.result != 0) {
            EXPECT_EQ(row.err, KLIBCErrGet()) << row.why;
        }
        // The line breaks on both sides make it a whole-line match; without them
        // "smmsp:x:25:admin" would also be found in front of ",alice".
        EXPECT_NE(std::string::npos, harness::ReadFile(SZF_GROUP).find(std::string("\n") + row.line + "\n"))
            << row.why << "\n"
            << harness::ReadFile(SZF_GROUP);
    }
    // Without the group the set fails.
    Appliance("#$_@GID__INDEX@_$65537$\nroot:x:0:root\nusers:x:100:\n");
    EXPECT_EQ(-1, KESTSmmspGroupSet(nullptr, "guest", 1));
    EXPECT_EQ(ERR_GROUP_NOT_FOUND, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("KESTGroupSet [smmsp] failed. kesterr=0x1800"));
}

TEST(GroupReplaceInString, Table)
{
    // Only whole entries with a leading '@' are compared, without case and beyond ASCII, so
    // "@ÉQUIPE" matches "équipe" while a plain "staff" or "@staff2" does not. Empty entries
    // between commas stay where they are.
    struct Row {
        const char *list, *oldName, *newName;
        int result;
        const char *out;
    } rows[] = {
        {"@staff,bob", "staff", "crew", 1, "@crew,bob"},
        {"@Staff,@STAFF,@staff", "staff", "crew", 1, "@crew,@crew,@crew"},
        {"@staffers,john@staff,staff,@staff2", "staff", "crew", 0, nullptr},
        {"", "staff", "crew", 0, nullptr},
        {",,@staff,,", "staff", "crew", 1, ",,@crew,,"},
        {"@ÉQUIPE,bob", "équipe", "crew", 1, "@crew,bob"},
        {"@staff", "staff", "", 1, "@"},
    };
    for (const Row &row : rows) {
        char *out = nullptr;
        EXPECT_EQ(row.result, ReplaceGrpInString(row.list, &out, row.oldName, row.newName)) << row.list;
        if (row.result == 1) {
            EXPECT_STREQ(row.out, out) << row.list;
            // A result of 1 hands over a new string that the caller must free.
            free(out);
        } else {
            // Compares pointers, not text: with no match the output is the input itself, so
            // freeing it here would be wrong.
            EXPECT_EQ(row.list, out) << row.list;
        }
    }
    char *out = nullptr;
    char taken[] = "x";
    char *busy = taken;
    EXPECT_EQ(-1, ReplaceGrpInString(nullptr, &out, "a", "b"));
    // The output pointer must be null on entry; one that already points somewhere is refused.
    EXPECT_EQ(-1, ReplaceGrpInString("a", &busy, "a", "b"));
    EXPECT_EQ(-1, ReplaceGrpInString("a", &out, nullptr, "b"));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

// The names in the folders a group rename writes (the account files, smb.conf,
// the rename log, the stores), so that a kill's leftovers show.
std::vector<std::string> FolderNames()
{
    std::vector<std::string> out;
    for (const char *dir : {"/etc", "/usr/kest/etc", "/usr/kest/etc/private", "/tmp"}) {
        DIR *d = opendir(dir);
        // A folder that does not exist adds no names.
        if (d == nullptr) continue;
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
                std::strcmp(e->d_name, "lock") != 0 && std::strcmp(e->d_name, "group_set.log") != 0 &&
                std::strcmp(e->d_name, "rename_pending") != 0)
                out.push_back(std::string(dir) + "/" + e->d_name);
        closedir(d);
    }
    // The set_difference calls in the test below need sorted input.
    std::sort(out.begin(), out.end());
    return out;
}

// A rename killed at each sampled file change, then the next group set (of
// another group): the group is staff or crew in /etc/group, its description,
// the store and every share list alike, the log empty, nothing left beside
// the files (the log itself may stay, empty), and the change can be made again (or the old name taken anew).
TEST(GroupRenameLog, KilledRenameThenTheNextSet)
{
    // Names the accounts hold: a share store built from smb.conf keeps no other.
    const ShareLists pub = {"pub", "@staffers", "@staff,alice", "admin,@STAFF"};
    // The capitals in "@STAFF" tell an untouched list from one that was rewritten: after the
    // rename the entry reads "@crew".
    const char kOldLists[] = "@staffers|@staff,alice|admin,@STAFF";
    const char kNewLists[] = "@staffers|@crew,alice|admin,@crew";
    auto rename = [] { return Set("staff", "crew", 65536, {"alice"}) == 0 ? 0 : 1; };
    // Stores another group unchanged, so it adds nothing to /etc/group while still replaying the
    // log.
    auto next = [] { return Set("staffers", "staffers", 65537); };
    Appliance(kGroupFile, pub);
    ASSERT_EQ(0, next());
    // Taken after next() has run, as in the loop below, so any effect it has on the file is part
    // of the reference.
    const std::string oldGroup = harness::ReadFile(SZF_GROUP);
    const std::vector<std::string> names = FolderNames();
    Appliance(kGroupFile, pub);
    bool finished = false;
    // With 0 the rename runs to its end and the file changes are counted; this total gives the
    // range for the kill points.
    const long total = harness::RunKilledAt(rename, 0, &finished);
    if (total < 0) GTEST_SKIP() << "cannot be traced here";
    ASSERT_TRUE(finished);
    ASSERT_EQ(0, next());
    const std::string newGroup = harness::ReadFile(SZF_GROUP);
    // If both references were equal, the loop could not tell a finished rename from one that never
    // happened.
    ASSERT_NE(oldGroup, newGroup);
    ASSERT_EQ(kNewLists, Lists());
    int wrong = 0, tried = 0;
    for (long n : harness::SampledKillPoints(total, 5)) {
        ++tried;
        Appliance(kGroupFile, pub);
        // The value left in finished is not looked at, as the state of the files decides what is
        // expected.
        harness::RunKilledAt(rename, n, &finished);
        const int r = next();
        const std::string group = harness::ReadFile(SZF_GROUP);
        // /etc/group alone decides which side the kill fell on. Shares, description and store must
        // then agree with it; a mixture is an error.
        const bool renamed = group == newGroup;
        // Problems are collected instead of stopping at the first, so one kill point reports
        // everything that went wrong.
        std::string why;
        if (r != 0) why += " the next set failed;";
        if (!renamed && group != oldGroup) why += " /etc/group neither old nor new: " + group + ";";
        const std::string lists = Lists();
        if (lists != (renamed ? kNewLists : kOldLists)) why += " lists " + lists + ";";
        if (harness::ReadFile(SZF_GROUP_DESC) != (renamed ? "crew:Team\n" : "staff:Team\n"))
            why += " descriptions " + harness::ReadFile(SZF_GROUP_DESC) + ";";
        // The log must be empty on both sides: if the kill came after the log line but before
        // /etc/group changed, the replay finds staff still there and drops the line.
        if (!harness::ReadFile(kRenameLog).empty()) why += " log " + harness::ReadFile(kRenameLog) + ";";
        KESTGROUP *g = nullptr;
        // g is looked into only when the lookup succeeded, because the second half of the
        // condition is skipped otherwise.
        if (KESTGroupGet(renamed ? "crew" : "staff", &g) != 0 || g->gid != 65536) why += " store lacks the group;";
        KESTGroupFree(g);
        g = nullptr;
        // Success is the error here, since only one of the two names may exist.
        if (KESTGroupGet(renamed ? "staff" : "crew", &g) == 0) why += " store holds both names;";
        KESTGroupFree(g);
        // A log rewrite killed before its rename leaves its temporary to the
        // next rewrite of the log (the next rename), as every rewrite does.
        auto leftovers = [&](bool logTemporaryAllowed) {
            const std::vector<std::string> now = FolderNames();
            std::vector<std::string> extra, gone;
            // extra holds what is there now and was not in the reference, gone the opposite. A
            // missing file is as wrong as one left behind.
            std::set_difference(now.begin(), now.end(), names.begin(), names.end(), std::back_inserter(extra));
            std::set_difference(names.begin(), names.end(), now.begin(), now.end(), std::back_inserter(gone));
            if (logTemporaryAllowed)
                extra.erase(std::remove_if(extra.begin(), extra.end(),
                                           [](const std::string &x) {
                                               // The 7 extra characters are a dot and a suffix of
                                               // six.
                                               return x.size() == std::strlen(kRenameLog) + 7 &&
                                                      x.rfind(std::string(kRenameLog) + ".", 0) == 0;
                                           }),
                            extra.end());
            // A killed store build's private folder goes at the next build's
            // Make, and with /tmp at a start.
            extra.erase(std::remove_if(extra.begin(), extra.end(),
                                       [](const std::string &x) {
                                           return x.rfind("/tmp/.db.", 0) == 0 && x.find(".tmp.") != std::string::npos;
                                       }),
                        extra.end());
            if (extra.empty() && gone.empty()) return std::string();
            return " left " + testing::PrintToString(extra) + ", gone " + testing::PrintToString(gone) + ";";
        };
        // If the group was renamed, the replay has just rewritten the log and cleared its
        // temporary, so none is excused. If it was not, one may still lie there.
        why += leftovers(!renamed);
        if (!TestparmReads()) why += " smb.conf does not read;";
        // Nothing blocks: the rename is made again, or the old name taken anew.
        if ((renamed ? Set(nullptr, "staff", 0xFFFFFFFF) : Set("staff", "crew", 65536, {"alice"})) != 0)
            why += " the change after it failed;";
        else if (!renamed && Lists() != kNewLists)
            why += " lists after the rename again " + Lists() + ";";
        // Checked a second time after the follow-up change, now without the exception, since by
        // then the log has been rewritten in either case.
        why += leftovers(false);
        wrong += !why.empty();
        EXPECT_TRUE(why.empty()) << "killed at file change " << n << " of " << total << ":" << why;
    }
    // Prints the summary even when nothing went wrong, so that the number of points tried can be
    // seen.
    std::printf("group rename: %d of %d kill points (of %ld) wrong\n", wrong, tried, total);
}

}  // namespace
