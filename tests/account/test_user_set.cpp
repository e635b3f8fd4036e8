// The batch user set: items written or refused one by one, the administrator
// guard, the dump, and every place a renamed user's name follows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "../core/lock_child.h"
#include "harness.h"
#include "kill_point.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/netbkp.h"
#include <cstring>
#include "user_set_fixture.h"

using namespace usersetfix;

namespace {

// The account files a batch writes, shadow with its hashes cut.
std::string AccountFiles()
{
    std::string shadow;
    for (const std::string &l : [] {
             std::vector<std::string> v;
             std::string s = harness::ReadFile("/etc/shadow");
             for (size_t p = 0; p < s.size();) {
                 size_t e = s.find('\n', p);
                 v.push_back(s.substr(p, e - p));
                 p = e == std::string::npos ? s.size() : e + 1;
             }
             return v;
         }()) {
        size_t a = l.find(':'), b = l.find(':', a + 1), c = l.find(':', b + 1);
        shadow += l.substr(0, a) + ":H" + (c == std::string::npos ? "" : l.substr(c)) + "\n";
    }
    return harness::ReadFile("/etc/passwd") + "--\n" + harness::ReadFile("/etc/kestuser.conf") + "--\n" + shadow;
}

const std::string kPasswdBase = "root:x:0:0:root:/root:/bin/ash\n" + Line("admin", 1024) +
                                "guest:x:1025:100:Guest:/nonexist:/bin/sh\n" + Line("alice", 1026) +
                                Line("bob", 1027) + Line("carol", 1028);

const std::string kMiscHead = "# record user misc, format \"user_name:user_privilege:user_mail\"\n";
const std::string kMiscBase = "admin:0:\nalice:0:alice@example.com\nbob:0:bob@example.com\ncarol:0:\n";

} // namespace

TEST(UserSet, BatchTable)
{
    const int32_t past = 1000, never = -1;
    struct Row {
        const char *what;
        Options opt;
        std::vector<Item> items;
        int r;
        std::vector<unsigned> codes;
        std::string passwdAfter;  // "" = unchanged
        std::string currentUid;   // the kestuser.conf index after
        std::string misc = "";    // kestuser.conf's user lines after ("" = unchanged)
    } rows[] = {
        {"new user with a free uid; the index follows", {}, {{nullptr, "dave"}}, 0, {0},
         kPasswdBase + Line("dave", 1500 + 1), "1501", kMiscBase + "dave:0:\n"},
        {"new user with its own uid leaves the index", {}, {{nullptr, "dave", 3000}}, 0, {0},
         kPasswdBase + Line("dave", 3000), "1500", kMiscBase + "dave:0:\n"},
        {"rename onto an existing name fails that item only", {},
         {{"bob", "carol"}, {"carol", "carol", UINT32_MAX, never, 0, "c@x"}}, -1, {ERR_USER_EXISTS, 0}, kPasswdBase,
         "1500", "admin:0:\nalice:0:alice@example.com\nbob:0:bob@example.com\ncarol:0:c@x\n"},
        {"update of a name that does not exist", {}, {{"nobody1", "nobody1"}, {nullptr, "dave"}}, -1,
         {ERR_USER_NOT_FOUND, 0}, kPasswdBase + Line("dave", 1501), "1501", kMiscBase + "dave:0:\n"},
        {"the same old name twice", {}, {{"bob", "bob"}, {"BOB", "robert"}}, -1, {0, ERR_BAD_PARAMETERS},
         kPasswdBase, "1500", "admin:0:\nalice:0:alice@example.com\nbob:0:\ncarol:0:\n"},
        {"every item fails: nothing written", {}, {{"nobody1", "x"}, {nullptr, "alice"}}, -1,
         {ERR_USER_NOT_FOUND, ERR_USER_EXISTS}, "", "1500"},
        {"names of dots never become paths", {}, {{nullptr, "."}, {nullptr, ".."}, {"bob", ".."}}, -1,
         {ERR_BAD_USER_NAME, ERR_BAD_USER_NAME, ERR_BAD_USER_NAME}, "", "1500"},
        {"nobody, the lists' padding, is no new name", {}, {{nullptr, "nobody"}, {nullptr, "NoBody"}, {"bob", "nobody"}},
         -1, {ERR_BAD_USER_NAME, ERR_BAD_USER_NAME, ERR_BAD_USER_NAME}, "", "1500"},
        {"C1 control characters are no name", {}, {{nullptr, "e\xC2\x85ve"}, {"bob", "b\xC2\x9Bob"}}, -1,
         {ERR_BAD_USER_NAME, ERR_BAD_USER_NAME}, "", "1500"},
        {"expiring the only usable administrator", {"admin"}, {{"admin", "admin", UINT32_MAX, past}}, -1,
         {ERR_CHILD_FAILED}, "", "1500"},
        {"disabling it", {"admin"}, {{"admin", "admin", UINT32_MAX, never, 1}}, -1, {ERR_CHILD_FAILED}, "", "1500"},
        {"disabling one of two leaves one", {"admin,alice"}, {{"alice", "alice", UINT32_MAX, never, 1}}, 0, {0},
         kPasswdBase, "1500", "admin:0:\nalice:0:\nbob:0:bob@example.com\ncarol:0:\n"},
        {"renaming a member of administrators", {"alice"}, {{"alice", "alicia"}}, 0, {0},
         "root:x:0:0:root:/root:/bin/ash\n" + Line("admin", 1024) + "guest:x:1025:100:Guest:/nonexist:/bin/sh\n" +
             Line("alicia", 1026) + Line("bob", 1027) + Line("carol", 1028),
         "1500", "admin:0:\nalicia:0:\nbob:0:bob@example.com\ncarol:0:\n"},
        {"renaming admin, an administrator by name only", {"alice"}, {{"admin", "boss"}}, -1, {ERR_CHILD_FAILED}, "",
         "1500"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Fixture(row.opt);
        const std::string before = AccountFiles();
        Result res = Set(row.items);
        EXPECT_EQ(res.r, row.r);
        EXPECT_EQ(res.codes, row.codes);
        if (row.codes == std::vector<unsigned>{ERR_CHILD_FAILED}) {
            EXPECT_EQ(res.err, ERR_ACCOUNT_LIMIT);
        }
        if (row.passwdAfter.empty()) {
            EXPECT_EQ(AccountFiles(), before);
        } else {
            // passwd in uid order (same-uid users in the uid tree's order)
            std::string p = harness::ReadFile("/etc/passwd");
            EXPECT_EQ(p, row.passwdAfter);
        }
        EXPECT_EQ(harness::ReadFile("/etc/kestuser.conf"),
                  "#$_@UID__INDEX@_$" + row.currentUid + "$\n" + kMiscHead + (row.misc.empty() ? kMiscBase : row.misc));
    }
}

TEST(UserSet, EmptyBatchAndBadArgumentsStillSignal)
{
    Fixture();
    for (int round = 0; round < 2; ++round) {
        Holvid holvid;
        KLIBMRESULT *mr = KLIBCMResultAlloc();
        const char *olds[1] = {nullptr};
        KESTUSER *users[1] = {nullptr};
        if (round == 0) {
            EXPECT_EQ(KESTUserSet(olds, users, 0, &mr), 0);
        } else {
            EXPECT_EQ(KESTUserSet(olds, users, -1, &mr), -1);
            EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
        }
        EXPECT_EQ(holvid.Got(), 47);
        KLIBCMResultFree(mr);
    }
    EXPECT_FALSE(harness::Exists(kPluginLog));
}

TEST(UserSet, UpdatingUid1022GivesAFreeUid)
{
    Fixture();
    std::string p = harness::ReadFile("/etc/passwd") + Line("broken", 1022);
    harness::WriteFile("/etc/passwd", p);
    harness::WriteFile("/etc/shadow", harness::ReadFile("/etc/shadow") + "broken:*:10933:0:99999:7:::\n", 0600);
    for (int i = 0; i < 6; ++i) unlink(userfix::Tree(i).c_str());
    Result res = Set({{"broken", "broken"}});
    ASSERT_EQ(res.r, 0) << std::hex << res.err;
    EXPECT_EQ(res.uids[0], 1501u);
    uint32_t uid = 0, gid = 0;
    ASSERT_EQ(KESTUserGetUGID("broken", &uid, &gid), 0);
    EXPECT_EQ(uid, 1501u);
}

TEST(UserSet, FullRenameReachesEveryPlace)
{
    Fixture();
    const struct stat home = StatOf(std::string(kHomes) + "/bob");
    Result res = Set({{"bob", "robert"}});
    ASSERT_EQ(res.r, 0) << std::hex << res.err;
    EXPECT_EQ(res.codes, std::vector<unsigned>{0});
    EXPECT_EQ(ShareLists("pub"), "robert,carol||");
    EXPECT_EQ(ShareLists("docs"), "|alice,robert|");
    EXPECT_EQ(ShareLists("media"), "||@staff,robert");
    EXPECT_EQ(Members("administrators"), "admin,alice,robert");
    EXPECT_EQ(Members("smmsp"), "robert");
    EXPECT_EQ(Members("staff"), "alice,robert");
    EXPECT_EQ(Chroot(), "carol,robert");
    EXPECT_EQ(Vpn("robert"), "1");
    EXPECT_EQ(Vpn("bob"), "-");
    const struct stat after = StatOf(std::string(kHomes) + "/robert");
    EXPECT_EQ(after.st_ino, home.st_ino);
    EXPECT_EQ(after.st_uid, 1027u);
    EXPECT_FALSE(harness::Exists(std::string(kHomes) + "/bob"));
    EXPECT_EQ(harness::ReadFile(std::string(kPref) + "/robert/pref"), "bob");
    EXPECT_FALSE(harness::Exists(std::string(kPref) + "/bob"));
    EXPECT_EQ(harness::ReadFile(kPluginLog), "--pre n=1 bob>robert uid=4294967295 op=0x2A00 exp= r=0\n"
                                             "--post n=1 bob>robert uid=1027 op=0x0000 exp=unchanged r=0\n");
    EXPECT_EQ(harness::ReadFile("/etc/passwd").find("bob"), std::string::npos);
    EXPECT_NE(harness::ReadFile("/etc/kestappprivilege.conf").find("ROBERT:KEST.App"), std::string::npos);
    // The old name is free again and brings nothing of robert's.
    res = Set({{nullptr, "bob"}});
    ASSERT_EQ(res.r, 0) << std::hex << res.err;
    EXPECT_EQ(ShareLists("pub"), "robert,carol||");
    EXPECT_EQ(Members("administrators"), "admin,alice,robert");
    EXPECT_EQ(Chroot(), "carol,robert");
    EXPECT_EQ(Vpn("bob"), "0");  // privilege_enable is "no": a new user starts without
    EXPECT_EQ(StatOf(std::string(kHomes) + "/bob").st_uid, res.uids[0]);
}

// On the appliance's kernel a folder rename first holds the new name with an
// empty folder of root's (0700) and renames over it; killed between the two,
// that placeholder once failed every later rename of the user. The rename
// takes it, on either kernel, and the home keeps its mode.
TEST(UserSet, HomePlaceholderOfAKilledRenameIsTaken)
{
    Fixture();
    const std::string robert = std::string(kHomes) + "/robert";
    const struct stat home = StatOf(std::string(kHomes) + "/bob");
    ASSERT_EQ(mkdir(robert.c_str(), 0700), 0);
    Result res = Set({{"bob", "robert"}});
    ASSERT_EQ(res.r, 0) << std::hex << res.err;
    const struct stat after = StatOf(robert);
    EXPECT_EQ(after.st_ino, home.st_ino);
    EXPECT_EQ(after.st_mode & 07777, home.st_mode & 07777);
    EXPECT_FALSE(harness::Exists(std::string(kHomes) + "/bob"));
}

// The share store is rebuilt from smb.conf when it is missing (as after every
// start) or older than the file; read back after the user database changed,
// the lists would hold a name that no longer exists and drop it.
TEST(UserSet, RenameKeepsEveryListWhateverTheShareStore)
{
    for (const auto &row : groupfix::kShareStoreStates) {
        Fixture();
        row.make();
        const Result res = Set({{"bob", "bob2"}});
        ASSERT_EQ(res.r, 0) << row.name << std::hex << " 0x" << res.err;
        EXPECT_EQ(ShareLists("pub"), "bob2,carol||") << row.name;
        EXPECT_EQ(ShareLists("docs"), "|alice,bob2|") << row.name;
        EXPECT_EQ(ShareLists("media"), "||@staff,bob2") << row.name;
        // smb.conf itself, as the next start reads it.
        unlink(SZF_SHARE_DB);
        EXPECT_EQ(ShareLists("pub"), "bob2,carol||") << row.name;
        EXPECT_EQ(ShareLists("media"), "||@staff,bob2") << row.name;
    }
}

// "users" is a system group: its name and id stay, its members follow.
TEST(UserSet, RenamingAMemberOfUsers)
{
    Fixture();
    std::string group = harness::ReadFile(SZF_GROUP);
    const size_t at = group.find("users:x:100:\n");
    ASSERT_NE(at, std::string::npos) << group;
    group.replace(at, 13, "users:x:100:bob,carol\n");
    harness::WriteFile(SZF_GROUP, group);
    for (int i = 0; i < 3; ++i) unlink(groupfix::Tree(i).c_str());
    const Result res = Set({{"bob", "robert"}});
    ASSERT_EQ(res.r, 0) << std::hex << res.err;
    EXPECT_EQ(res.codes, std::vector<unsigned>{0});
    const std::string after = harness::ReadFile(SZF_GROUP);
    EXPECT_NE(after.find("\nusers:x:100:robert,carol\n"), std::string::npos) << after;
    EXPECT_EQ(after.find("bob"), std::string::npos) << after;
    EXPECT_NE(harness::ReadFile("/etc/passwd").find("robert:x:1027:"), std::string::npos);
}

TEST(UserSet, NewUserHomes)
{
    Fixture();
    umask(0);
    // A link planted at a new user's home: its target stays as it was.
    mkdir("/srv", 0755);
    mkdir("/srv/target", 0700);
    symlink("/srv/target", "/var/services/homes/dave");
    // A folder of a current user (carol, 1028) at another new name.
    mkdir("/var/services/homes/erin", 0700);
    chown("/var/services/homes/erin", 1028, 100);
    // A deleted user's folder (uid 4000) is taken over.
    mkdir("/var/services/homes/fay", 0700);
    chown("/var/services/homes/fay", 4000, 100);
    Result res = Set({{nullptr, "dave"}, {nullptr, "erin"}, {nullptr, "fay"}, {nullptr, "gus"}});
    EXPECT_EQ(res.r, -1);  // two homes could not be given
    EXPECT_EQ(res.codes, (std::vector<unsigned>{0, 0, 0, 0}));
    struct stat t = StatOf("/srv/target");
    EXPECT_EQ(t.st_uid, 0u);
    EXPECT_EQ(t.st_mode & 07777, 0700u);
    EXPECT_EQ(StatOf("/var/services/homes/erin").st_uid, 1028u);
    EXPECT_EQ(StatOf("/var/services/homes/fay").st_uid, res.uids[2]);
    struct stat g = StatOf("/var/services/homes/gus");
    EXPECT_EQ(g.st_uid, res.uids[3]);
    EXPECT_EQ(g.st_gid, 100u);
    EXPECT_EQ(g.st_mode & 07777, 0755u);
}

TEST(UserSet, NetworkBackupAccountsFollowRenames)
{
    Fixture();
    // to rsync: the account is created with the new password's secret
    Result res = Set({{"bob", "rsync", UINT32_MAX, -1, 0, "", "pw1"}});
    ASSERT_EQ(res.r, 0) << std::hex << res.err;
    std::string secrets = harness::ReadFile("/etc/rsyncd.secrets");
    EXPECT_NE(secrets.find("\nrsync:"), std::string::npos) << secrets;
    char secret[3074] = "";
    ASSERT_EQ(KESTNetBackupGetServerPasswd("rsync", secret, sizeof secret), 0);
    char hash[64];
    ASSERT_EQ(KESTNetBkpCryptPass("pw1", hash, sizeof hash), 0);
    EXPECT_EQ(std::string(secret).substr(0, std::strlen(hash) + 1), std::string(hash) + "|");
    // from rsync: the account goes
    res = Set({{"rsync", "bob"}});
    ASSERT_EQ(res.r, 0) << std::hex << res.err;
    EXPECT_EQ(harness::ReadFile("/etc/rsyncd.secrets"), "root:rootsecret\n");
    // admin to rsync renames root (the batch cannot rename admin, a system user)
    res = Set({{"admin", "admin"}});
    EXPECT_EQ(res.r, 0) << std::hex << res.err;
    ASSERT_EQ(NetBackupAuthUserSet("admin", "rsync", "pw2"), 0) << std::hex << KLIBCErrGet();
    secrets = harness::ReadFile("/etc/rsyncd.secrets");
    EXPECT_EQ(secrets.find("root:"), std::string::npos) << secrets;
    EXPECT_EQ(secrets.rfind("rsync:", 0), 0u) << secrets;
}

namespace {

// Rewrites the stored record of a share, replacing text in its value.
void ShareRecordEdit(const char *key, const std::string &from, const std::string &to)
{
    KESTSHAREDB *db = KESTShareDBOpenDefault();
    ASSERT_NE(db, nullptr);
    char *v = nullptr;
    size_t cb = 0;
    ASSERT_EQ(KLIBCBdbGet(db->pBdb, key, std::strlen(key) + 1, &v, &cb), 0);
    std::string value(v, cb);
    KLIBCBdbFree(v);
    size_t at = value.find(from);
    ASSERT_NE(at, std::string::npos);
    value.replace(at, from.size(), to);
    ASSERT_EQ(KLIBCBdbSet(db->pBdb, key, std::strlen(key) + 1, value.data(), value.size()), 0);
    KESTShareDBClose(db);
}

// Where the renamed user bob stands in each place: "new", "old" or "?".
std::vector<std::string> Places()
{
    auto pick = [](bool isNew, bool isOld) { return std::string(isNew && !isOld ? "new" : isOld && !isNew ? "old" : "?"); };
    auto has = [](const std::string &list, const char *name) {
        return ("," + list + ",").find("," + std::string(name) + ",") != std::string::npos;
    };
    // smmsp's members as /etc/group holds them (the lookups show only users that exist)
    const std::string group = harness::ReadFile(SZF_GROUP);
    const size_t at = group.find("smmsp:x:25:");
    const std::string smmsp = at == std::string::npos ? "" : group.substr(at + 11, group.find('\n', at) - at - 11);
    const std::string pub = ShareLists("pub"), ftp = Chroot();
    const std::string pubDeny = pub.substr(0, pub.find('|'));
    return {
        "shares " + pick(has(pubDeny, "robert"), has(pubDeny, "bob")),
        "groups " + pick(has(smmsp, "robert"), has(smmsp, "bob")),
        "ftp " + pick(has(ftp, "robert"), has(ftp, "bob")),
        "vpn " + pick(Vpn("robert") == "1", Vpn("bob") == "1"),
        "home " + pick(harness::Exists(std::string(kHomes) + "/robert/file"), harness::Exists(std::string(kHomes) + "/bob/file")),
        "pref " + pick(harness::Exists(std::string(kPref) + "/robert/pref"), harness::Exists(std::string(kPref) + "/bob/pref")),
    };
}

std::vector<std::string> AllNew()
{
    return {"shares new", "groups new", "ftp new", "vpn new", "home new", "pref new"};
}

std::vector<std::string> AllOld()
{
    return {"shares old", "groups old", "ftp old", "vpn old", "home old", "pref old"};
}

// Lines logged so far that hold the text.
size_t SyslogCount(std::string_view text)
{
    size_t n = 0;
    for (const std::string &l : harness::SyslogLines()) n += l.find(text) != std::string::npos;
    return n;
}

} // namespace

TEST(UserSet, HalfWayRenamesAreFinishedByTheNextBatch)
{
    struct Row {
        const char *place;
        std::function<void()> cause, cure;
    } rows[] = {
        {"shares", [] { ShareRecordEdit("PUB", "public", "pub\nic"); },
         [] { ShareRecordEdit("PUB", "pub\nic", "public"); }},
        {"groups",
         [] {
             mkdir(SZF_GROUP_TMP, 0755);
             harness::WriteFile(std::string(SZF_GROUP_TMP) + "/x", "x");
         },
         [] {
             (void)!std::system("rm -rf " SZF_GROUP_TMP);
             // A line with one ':' is no group, whatever its second field holds.
             harness::WriteFile(SZF_GROUP, harness::ReadFile(SZF_GROUP) + "123:bob\n");
         }},
        {"ftp",
         [] {
             unlink(SZF_FTP_CHROOT);
             mkdir(SZF_FTP_CHROOT, 0755);
         },
         [] {
             rmdir(SZF_FTP_CHROOT);
             harness::WriteFile(SZF_FTP_CHROOT, "bob\ncarol\n");
         }},
        {"vpn",
         [] {
             mount(kVpnDir, kVpnDir, nullptr, MS_BIND, nullptr);
             mount(nullptr, kVpnDir, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
         },
         [] { umount2(kVpnDir, MNT_DETACH); }},
        {"home", [] { mkdir("/var/services/homes/robert", 0755); }, [] { rmdir("/var/services/homes/robert"); }},
        {"pref", [] { mkdir("/usr/kest/etc/preference/robert", 0755); },
         [] { rmdir("/usr/kest/etc/preference/robert"); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.place);
        Fixture();
        row.cause();
        Result res = Set({{"bob", "robert"}});
        EXPECT_EQ(res.r, -1);
        EXPECT_EQ(res.codes, std::vector<unsigned>{0});
        std::vector<std::string> want = AllNew();
        // A folder at the chroot list's path reads as no list.
        for (std::string &p : want)
            if (p.rfind(row.place, 0) == 0) p = std::string(row.place) + (p == "ftp new" ? " ?" : " old");
        EXPECT_EQ(Places(), want);
        // The old name stays reserved.
        const char *inUse = "user name BOB is still in use by a failed rename";
        const size_t logged = SyslogCount(inUse);
        res = Set({{nullptr, "bob"}});
        EXPECT_EQ(res.codes, std::vector<unsigned>{ERR_USER_EXISTS});
        EXPECT_EQ(SyslogCount(inUse), logged + 1);
        res = Set({{"carol", "BOB"}});
        EXPECT_EQ(res.codes, std::vector<unsigned>{ERR_USER_EXISTS});
        // Cured: the next batch of any change replays first.
        row.cure();
        res = Set({{"carol", "carol", UINT32_MAX, -1, 0, "c@new"}});
        EXPECT_EQ(res.r, 0) << std::hex << res.err;
        EXPECT_EQ(Places(), AllNew());
        // No group: the rename leaves it as it stands, and the dump keeps it.
        EXPECT_EQ(("\n" + harness::ReadFile(SZF_GROUP)).find("\n123:bob\n") != std::string::npos,
                  std::string(row.place) == "groups");
        // Now the name is free, and its new owner inherits nothing.
        res = Set({{nullptr, "bob"}});
        ASSERT_EQ(res.r, 0) << std::hex << res.err;
        EXPECT_EQ(ShareLists("pub"), "robert,carol||");
        EXPECT_EQ(Members("administrators"), "admin,alice,robert");
        EXPECT_EQ(Members("smmsp"), "robert");
        EXPECT_EQ(Chroot(), "carol,robert");
        EXPECT_EQ(Vpn("bob"), "0");
        EXPECT_FALSE(harness::Exists(std::string(kHomes) + "/bob/file"));
        EXPECT_FALSE(harness::Exists(std::string(kPref) + "/bob"));
    }
}

TEST(UserSet, FailedDumpChangesNothingAndIsForgotten)
{
    Fixture();
    Holvid holvid;
    // A folder with content at one of the dump's temporary files: the dump
    // fails after the rename was logged.
    mkdir("/etc/kestuser.conf.tmp", 0755);
    harness::WriteFile("/etc/kestuser.conf.tmp/x", "x");
    const std::string before = AccountFiles();
    Result res = Set({{"bob", "robert"}, {nullptr, "dave"}});
    EXPECT_EQ(res.r, -1);
    EXPECT_EQ(res.codes, (std::vector<unsigned>{ERR_CHILD_FAILED, ERR_CHILD_FAILED}));
    EXPECT_EQ(AccountFiles(), before);
    EXPECT_EQ(holvid.Got(), 47);
    EXPECT_NE(harness::ReadFile(kPluginLog).find("--post n=2 bob>robert uid=1027 op=0x2A00 exp=unchanged r=-1\n"),
              std::string::npos);
    // The account lock is free at once: another process takes it.
    EXPECT_EQ(lock_child::Try(0x76, 0).rc, 0);
    // Nothing outside moved.
    EXPECT_EQ(Places(), AllOld());
    // The database is rebuilt from the unchanged files, and the next batch drops the line.
    (void)!std::system("rm -rf /etc/kestuser.conf.tmp");
    uint32_t uid = 0, gid = 0;
    EXPECT_EQ(KESTUserGetUGID("bob", &uid, &gid), 0);
    EXPECT_NE(KESTUserGetUGID("robert", &uid, &gid), 0);
    res = Set({{"carol", "carol", UINT32_MAX, -1, 0, "c@new"}});
    EXPECT_EQ(res.r, 0) << std::hex << res.err;
    EXPECT_EQ(Places()[0], "shares old");
    res = Set({{"bob", "robert"}});
    EXPECT_EQ(res.r, 0) << std::hex << res.err;
    EXPECT_EQ(Places(), AllNew());
}

TEST(UserSet, CrashAfterTheDumpIsFinishedByTheNextBatch)
{
    Options o;
    o.rsyncUser = true;
    Fixture(o);
    harness::WriteFile("/etc/kestinfo.conf", "userHomeEnable=\"yes\"\nuse_rsyncd_conf=\"yes\"\n");
    harness::WriteFile("/etc/rsyncd.conf", "uid = root\nauth users = root,rsync\nsecrets file = /etc/rsyncd.secrets\n");
    harness::WriteFile("/etc/rsyncd.secrets", "root:rootsecret\nrsync:rsyncsecret\n", 0640, 0, 25);
    harness::WriteFile(SZF_GROUP, harness::ReadFile(SZF_GROUP).replace(harness::ReadFile(SZF_GROUP).find("smmsp:x:25:bob"),
                                                                        14, "smmsp:x:25:bob,rsync"));
    for (int i = 0; i < 3; ++i) unlink(groupfix::Tree(i).c_str());
    harness::WriteFile(kVpn, "rsync=\"1\"\n");
    mkdir("/var/services/homes/rsync", 0755);
    chown("/var/services/homes/rsync", 1029, 100);
    mkdir("/usr/kest/etc/preference/rsync", 0755);
    // The daemon's stop waits until the test lets it go: the batch stands still after its dump.
    harness::FakeAnswer wait;
    wait.script = "[ \"$1\" = stop ] && while [ ! -e /tmp/go ]; do sleep 0.02; done; true";
    harness::InstallRcScript("S84rsyncd.sh", wait);
    pid_t pid = fork();
    if (pid == 0) _exit(Set({{"rsync", "robert"}}).r == 0 ? 0 : 1);
    for (int i = 0; i < 3000 && harness::FakeCalls(harness::RcScriptPath("S84rsyncd.sh")).empty(); ++i) usleep(10000);
    ASSERT_FALSE(harness::FakeCalls(harness::RcScriptPath("S84rsyncd.sh")).empty());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    harness::WriteFile("/tmp/go", "");
    // Committed, half-way: the files name robert, the old places still rsync.
    EXPECT_NE(harness::ReadFile("/etc/passwd").find("robert:x:1029:"), std::string::npos);
    EXPECT_NE(harness::ReadFile("/etc/rsyncd.secrets").find("rsync:"), std::string::npos);
    // The VPN right followed with the batch's record, before the network backup.
    EXPECT_EQ(Vpn("robert"), "1");
    EXPECT_NE(harness::ReadFile("/usr/kest/etc/private/rename_pending").find("user:RSYNC:1029"), std::string::npos);
    // The next batch, in another process, finishes the rename before its own items.
    pid = fork();
    if (pid == 0) _exit(Set({{"carol", "carol", UINT32_MAX, -1, 0, "c@new"}}).r == 0 ? 0 : 1);
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(harness::ReadFile("/etc/rsyncd.secrets"), "root:rootsecret\n");
    EXPECT_EQ(Vpn("robert"), "1");
    EXPECT_EQ(Vpn("rsync"), "-");
    EXPECT_EQ(StatOf("/var/services/homes/robert").st_uid, 1029u);
    EXPECT_TRUE(harness::Exists("/usr/kest/etc/preference/robert"));
    EXPECT_EQ(harness::ReadFile(SZF_GROUP).find("rsync"), std::string::npos);
    EXPECT_EQ(harness::ReadFile("/usr/kest/etc/private/rename_pending").find("user:"), std::string::npos);
}

TEST(UserSet, HalfWayNetworkBackupRenameIsFinishedByTheNextBatch)
{
    Options o;
    o.rsyncUser = true;
    Fixture(o);
    harness::WriteFile("/etc/rsyncd.conf", "uid = root\nauth users = root,rsync\nsecrets file = /etc/rsyncd.secrets\n");
    unlink("/etc/rsyncd.secrets");
    mkdir("/etc/rsyncd.secrets", 0755);
    harness::WriteFile("/etc/rsyncd.secrets/x", "x");
    Result res = Set({{"rsync", "robert"}});
    EXPECT_EQ(res.r, -1);
    EXPECT_EQ(res.codes, std::vector<unsigned>{0});
    EXPECT_NE(harness::ReadFile("/etc/passwd").find("robert:x:1029:"), std::string::npos);
    res = Set({{nullptr, "rsync"}});
    EXPECT_EQ(res.codes, std::vector<unsigned>{ERR_USER_EXISTS});
    (void)!std::system("rm -rf /etc/rsyncd.secrets");
    harness::WriteFile("/etc/rsyncd.secrets", "root:rootsecret\nrsync:rsyncsecret\n", 0640, 0, 25);
    res = Set({{"carol", "carol", UINT32_MAX, -1, 0, "c@new"}});
    EXPECT_EQ(res.r, 0) << std::hex << res.err;
    EXPECT_EQ(harness::ReadFile("/etc/rsyncd.secrets"), "root:rootsecret\n");
    EXPECT_EQ(harness::ReadFile("/etc/rsyncd.conf").find("rsync,"), std::string::npos);
    res = Set({{nullptr, "rsync"}});
    EXPECT_EQ(res.r, 0) << std::hex << res.err;
}

TEST(UserSet, AFailedLogWriteStopsTheBatchBeforeTheDump)
{
    Fixture();
    // The log reads (empty) but cannot be written: its folder is mounted read-only.
    harness::WriteFile("/usr/kest/etc/private/rename_pending", "", 0600);
    ASSERT_EQ(mount("/usr/kest/etc/private", "/usr/kest/etc/private", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, "/usr/kest/etc/private", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const std::string before = AccountFiles();
    Result res = Set({{"bob", "robert"}, {nullptr, "dave"}});
    EXPECT_EQ(res.r, -1);
    EXPECT_EQ(res.codes, (std::vector<unsigned>{ERR_CHILD_FAILED, ERR_CHILD_FAILED}));
    EXPECT_EQ(AccountFiles(), before);
    EXPECT_EQ(Places(), AllOld());
    umount2("/usr/kest/etc/private", MNT_DETACH);
    // The database was marked stale: the next lookup rebuilds it from the unchanged files.
    uint32_t uid = 0, gid = 0;
    EXPECT_EQ(KESTUserGetUGID("bob", &uid, &gid), 0);
    EXPECT_NE(KESTUserGetUGID("dave", &uid, &gid), 0);
}

TEST(UserSet, OneItem)
{
    Fixture();
    KLIBMRESULT *mr = KLIBCMResultAlloc();
    EXPECT_EQ(KESTUserSetOne("bob", nullptr, &mr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    KESTUSER *u = nullptr;
    ASSERT_EQ(KESTUserAlloc(&u, "robert", "pw", UINT32_MAX, UINT32_MAX, "", nullptr, "/bin/sh", -1, 0, ""), 0);
    EXPECT_EQ(KESTUserSetOne("bob", u, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KESTUserSetOne("bob", u, &mr), 0) << std::hex << KLIBCErrGet();
    ASSERT_NE(mr, nullptr);
    EXPECT_EQ(mr->nItems, 1u);
    EXPECT_EQ(mr->coreError[0], 0u);
    EXPECT_EQ(u->uid, 1027u);
    EXPECT_EQ(Places(), AllNew());
    KESTUserFree(u);
    KLIBCMResultFree(mr);
}

namespace {

// Each share's user lists as testparm reads smb.conf: "[pub] invalid users = ..." lines.
std::string TestparmLists()
{
    FILE *f = popen("testparm -s " SZF_SMB_CONF " 2>/dev/null", "r");
    std::string out, section;
    char line[512];
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == ' ' || l.back() == '\t')) l.pop_back();
        const size_t at = l.find_first_not_of(" \t");
        if (at == std::string::npos) continue;
        l = l.substr(at);
        if (l[0] == '[') section = l;
        else if ((l.rfind("invalid users", 0) == 0 || l.rfind("write list", 0) == 0 || l.rfind("read list", 0) == 0) &&
                 l.find("= nobody nobody") == std::string::npos)  // an empty list
            out += section + " " + l + "\n";
    }
    if (f != nullptr) pclose(f);
    return out;
}

} // namespace

// Renames in one batch compose: each account's entries follow the account
// through a chain of names, and a name that ends where it began is unchanged.
TEST(UserSet, RenameChainsInOneBatchFollowTheirAccounts)
{
    struct Row {
        const char *what;
        std::vector<Item> items;
        const char *passwd;  // "name:uid" of alice, bob and carol's accounts afterwards
        const char *admins, *smmsp, *staff;
        const char *pub, *docs, *media;  // deny|rw|ro
        const char *testparm;
    } rows[] = {
        {"swap through a temporary name",
         {{"carol", "tmp1"}, {"bob", "carol"}, {"tmp1", "bob"}},
         "alice:1026,carol:1027,bob:1028",
         "admin,alice,bob", "carol", "alice,carol",
         "carol,bob||", "|alice,carol|", "||@staff,carol",
         "[docs] write list = nobody alice carol nobody\n[media] read list = nobody @staff carol nobody\n"
         "[pub] invalid users = nobody carol bob nobody\n"},
        {"there and back",
         {{"carol", "carl"}, {"carl", "carol"}},
         "alice:1026,bob:1027,carol:1028",
         "admin,alice,carol", "bob", "alice,bob",
         "bob,carol||", "|alice,bob|", "||@staff,bob",  // the lists are written back with the stored spellings
         "[docs] write list = nobody alice bob nobody\n[media] read list = nobody @staff bob nobody\n"
         "[pub] invalid users = nobody bob carol nobody\n"},
        {"three names in a circle",
         {{"alice", "tmp1"}, {"carol", "alice"}, {"bob", "carol"}, {"tmp1", "bob"}},
         "bob:1026,carol:1027,alice:1028",
         "admin,bob,alice", "carol", "bob,carol",
         "carol,alice||", "|bob,carol|", "||@staff,carol",
         "[docs] write list = nobody bob carol nobody\n[media] read list = nobody @staff carol nobody\n"
         "[pub] invalid users = nobody carol alice nobody\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Options o;
        o.admins = "admin,alice,carol";
        Fixture(o);
        const Result res = Set(row.items);
        ASSERT_EQ(res.r, 0) << std::hex << res.err;
        EXPECT_EQ(res.codes, std::vector<unsigned>(row.items.size(), 0));
        std::vector<std::pair<uint32_t, std::string>> held;
        for (const char *n : {"alice", "bob", "carol"}) {
            KESTUSER *u = nullptr;
            if (KESTUserGet(n, &u) == 0) held.emplace_back(u->uid, n);
            KESTUserFree(u);
        }
        std::sort(held.begin(), held.end());
        std::string got;
        for (const auto &[uid, n] : held) got += (got.empty() ? "" : ",") + n + ":" + std::to_string(uid);
        EXPECT_EQ(got, row.passwd);
        EXPECT_EQ(harness::ReadFile("/etc/passwd").find("tmp1"), std::string::npos);
        EXPECT_EQ(harness::ReadFile("/etc/passwd").find("carl"), std::string::npos);
        EXPECT_EQ(Members("administrators"), row.admins);
        EXPECT_EQ(Members("smmsp"), row.smmsp);
        EXPECT_EQ(Members("staff"), row.staff);
        EXPECT_EQ(ShareLists("pub"), row.pub);
        EXPECT_EQ(ShareLists("docs"), row.docs);
        EXPECT_EQ(ShareLists("media"), row.media);
        if (access("/usr/bin/testparm", X_OK) == 0) {
            EXPECT_EQ(TestparmLists(), row.testparm);
        }
        // smb.conf itself, as the next start reads it.
        unlink(SZF_SHARE_DB);
        EXPECT_EQ(ShareLists("pub"), row.pub);
        EXPECT_EQ(ShareLists("docs"), row.docs);
    }
}

namespace {

// The name that each of the uids holds now ("" none).
std::string NameOf(uint32_t uid)
{
    KESTUSER *u = nullptr;
    std::string name = KESTUserGetByUid(uid, &u) == 0 && u != nullptr ? u->szName : "";
    KESTUserFree(u);
    return name;
}

bool InList(const std::string &list, const std::string &name)
{
    return ("," + list + ",").find("," + name + ",") != std::string::npos;
}

// Each person's rights, whatever names the batch left: alice (1026) and bob
// (1027) write on docs, carol (1028) is an administrator and denied on pub.
// "" when right, else what is wrong.
std::string RightsByPerson()
{
    const std::string n26 = NameOf(1026), n27 = NameOf(1027), n28 = NameOf(1028);
    const std::string admins = Members("administrators"), pub = ShareLists("pub"), docs = ShareLists("docs");
    const std::string deny = pub.substr(0, pub.find('|'));
    const std::string write = docs.substr(docs.find('|') + 1, docs.rfind('|') - docs.find('|') - 1);
    std::string wrong;
    auto want = [&](bool is, const std::string &what) {
        if (!is) wrong += what + "; ";
    };
    want(!n26.empty() && !n27.empty() && !n28.empty(), "a uid without a name");
    want(InList(admins, n28) && !InList(admins, n27) && !InList(admins, n26), "administrators [" + admins + "]");
    want(InList(deny, n28) && !InList(deny, n27) && !InList(deny, n26), "pub denies [" + deny + "]");
    want(InList(write, n26) && InList(write, n27) && !InList(write, n28), "docs' write list [" + write + "]");
    return wrong.empty() ? "" : wrong + "names " + n26 + "," + n27 + "," + n28;
}

void SwapFixture()
{
    Options o;
    o.admins = "admin,alice,carol";
    Fixture(o);
    // administrators: admin, carol; pub denies carol only.
    harness::WriteFile(SZF_GROUP, harness::ReadFile(SZF_GROUP).replace(
                                      harness::ReadFile(SZF_GROUP).find("administrators:x:101:admin,alice,carol"), 38,
                                      "administrators:x:101:admin,carol"));
    std::string conf = harness::ReadFile(SZF_SMB_CONF);
    conf.replace(conf.find("invalid users = bob,carol"), 25, "invalid users = carol");
    conf.replace(conf.find("write list = alice,Bob"), 22, "write list = alice,bob");
    harness::WriteFile(SZF_SMB_CONF, conf);
    unlink(SZF_SHARE_DB);
    KESTShareDBRebuild();
}

} // namespace

// Swaps and a three-name cycle through a free name, each batch killed at its
// file changes (KEST_USER_KILL_POINTS at most, KEST_KILL_POINTS=all every
// one), then the next batch (a rename of admin to itself): every person
// keeps its own rights under whatever name it ends with.
TEST(UserSet, SwapsKilledAtEachFileChangeKeepEveryonesRights)
{
    if (harness::kEmulated) GTEST_SKIP() << "the emulator does not trace system calls";
    struct Row {
        const char *what;
        std::vector<Item> items;
        const char *bobNow;  // the name of uid 1027 once the batch is whole
    } rows[] = {
        {"bob and carol swapped", {{"bob", "swap"}, {"carol", "bob"}, {"swap", "carol"}}, "carol"},
        {"alice, bob and carol in a cycle", {{"alice", "swap"}, {"bob", "alice"}, {"carol", "bob"}, {"swap", "carol"}},
         "alice"},
    };
    const char *env = std::getenv("KEST_KILL_POINTS");
    const bool every = env != nullptr && std::string(env) == "all";
    int tried = 0, wrong = 0;
    for (const Row &row : rows) {
        SwapFixture();
        ASSERT_EQ("", RightsByPerson());
        auto run = [&] { return Set(row.items).r == 0 ? 0 : 1; };
        bool finished = false;
        const long total = harness::RunKilledAt(run, 0, &finished);
        ASSERT_TRUE(finished) << row.what;
        EXPECT_EQ("", RightsByPerson()) << row.what << ", whole";
        EXPECT_EQ(row.bobNow, NameOf(1027));
        const long points = every ? total : harness::EnvCount("KEST_USER_KILL_POINTS", 8);
        const long stride = std::max(1L, total / points);
        for (long k = 1; k <= total; k += stride) {
            SCOPED_TRACE(std::string(row.what) + ", killed at file change " + std::to_string(k) + " of " +
                         std::to_string(total));
            SwapFixture();
            harness::RunKilledAt(run, k, &finished);
            EXPECT_EQ(0, Set({{"admin", "admin"}}).r);
            const std::string w = RightsByPerson();
            EXPECT_EQ("", w);
            ++tried;
            wrong += !w.empty();
        }
    }
    std::printf("%d of %d killed swap batches, then the next batch, moved a right to another person\n", wrong, tried);
}

// The places the batch record carries beside the lists, each person's by
// uid whatever names a batch left: bob (1027) alone is confined by the FTP
// chroot list; bob has the VPN right, carol (1028) is denied it, alice has
// no entry, nor has the free name. "" when right, else what is wrong.
std::string PlacesByPerson()
{
    const std::string n26 = NameOf(1026), n27 = NameOf(1027), n28 = NameOf(1028), ftp = Chroot();
    std::string wrong;
    if (!InList(ftp, n27) || InList(ftp, n26) || InList(ftp, n28)) wrong += "chroot [" + ftp + "]; ";
    const std::string vpn = Vpn(n26.c_str()) + Vpn(n27.c_str()) + Vpn(n28.c_str()) + Vpn("swap");
    if (vpn != "-10-") wrong += "vpn " + vpn + "; ";
    return wrong.empty() ? "" : wrong + "names " + n26 + "," + n27 + "," + n28;
}

// A swap and a three-name cycle through a free name, killed at sampled file
// changes (KEST_KILL_POINTS=all: every one), then the next batch: the FTP
// chroot list and the VPN rights follow the whole map at once, so no
// confinement or right moves to another person.
TEST(UserSet, SwapsKilledThenTheNextBatchMoveNoFtpOrVpnRight)
{
    if (harness::kEmulated) GTEST_SKIP() << "the emulator does not trace system calls";
    struct Row {
        const char *what;
        std::vector<Item> items;
    } rows[] = {
        {"bob and carol swapped", {{"bob", "swap"}, {"carol", "bob"}, {"swap", "carol"}}},
        {"alice, bob and carol in a cycle", {{"alice", "swap"}, {"bob", "alice"}, {"carol", "bob"}, {"swap", "carol"}}},
    };
    auto fixture = [] {
        SwapFixture();
        harness::WriteFile(SZF_FTP_CHROOT, "bob\n");
    };
    int tried = 0, wrong = 0;
    for (const Row &row : rows) {
        fixture();
        ASSERT_EQ("", PlacesByPerson());
        auto run = [&] { return Set(row.items).r == 0 ? 0 : 1; };
        bool finished = false;
        const long total = harness::RunKilledAt(run, 0, &finished);
        ASSERT_TRUE(finished) << row.what;
        EXPECT_EQ("", PlacesByPerson()) << row.what << ", whole";
        for (long k : harness::SampledKillPoints(total, 6)) {
            SCOPED_TRACE(std::string(row.what) + ", killed at file change " + std::to_string(k) + " of " +
                         std::to_string(total));
            fixture();
            harness::RunKilledAt(run, k, &finished);
            EXPECT_EQ(0, Set({{"admin", "admin"}}).r);
            const std::string w = PlacesByPerson();
            EXPECT_EQ("", w);
            ++tried;
            wrong += !w.empty();
        }
    }
    std::printf("%d of %d killed swap batches, then the next batch, moved an FTP confinement or a VPN right\n", wrong, tried);
}

// The network-backup account of a swap through a free name (rsync, 1029,
// and bob), killed at sampled file changes, then the next batch: the old
// rsync's secret must never stay with the name once another person holds it
// (the settle, without the password, leaves the name without an account).
TEST(UserSet, SwapsKilledThenTheNextBatchMoveNoNetworkBackupAccount)
{
    if (harness::kEmulated) GTEST_SKIP() << "the emulator does not trace system calls";
    const std::vector<Item> swap = {{"rsync", "swap"}, {"bob", "rsync", UINT32_MAX, -1, 0, "", "pw-bob"}, {"swap", "bob"}};
    auto fixture = [] {
        Options o;
        o.rsyncUser = true;
        Fixture(o);
        harness::WriteFile("/etc/rsyncd.conf", "uid = root\nauth users = root,rsync\nsecrets file = /etc/rsyncd.secrets\n");
        harness::WriteFile("/etc/rsyncd.secrets", "root:rootsecret\nrsync:rsyncsecret\n", 0640, 0, 25);
    };
    auto moved = [] {
        return NameOf(1029) != "rsync" && harness::ReadFile("/etc/rsyncd.secrets").find("rsync:rsyncsecret") != std::string::npos;
    };
    auto run = [&] { return Set(swap).r == 0 ? 0 : 1; };
    fixture();
    bool finished = false;
    const long total = harness::RunKilledAt(run, 0, &finished);
    ASSERT_TRUE(finished);
    EXPECT_FALSE(moved()) << "whole";
    int tried = 0, wrong = 0;
    for (long k : harness::SampledKillPoints(total, 8)) {
        SCOPED_TRACE("killed at file change " + std::to_string(k) + " of " + std::to_string(total));
        fixture();
        harness::RunKilledAt(run, k, &finished);
        EXPECT_EQ(0, Set({{"admin", "admin"}}).r);
        ++tried;
        wrong += moved();
        EXPECT_FALSE(moved()) << NameOf(1029) << ": " << harness::ReadFile("/etc/rsyncd.secrets");
    }
    std::printf("%d of %d killed swap batches, then the next batch, left the old rsync's secret\n", wrong, tried);
}

// A swap whose share-list step fails, with no kill: the batch fails, and once
// the fault is gone the next batch moves every list.
TEST(UserSet, SwapWithAFailingShareStepIsFinishedByTheNextBatch)
{
    SwapFixture();
    ShareRecordEdit("PUB", "public", "pub\nic");
    Result res = Set({{"bob", "swap"}, {"carol", "bob"}, {"swap", "carol"}});
    EXPECT_EQ(-1, res.r);
    ShareRecordEdit("PUB", "pub\nic", "public");
    res = Set({{"admin", "admin"}});
    EXPECT_EQ(0, res.r) << std::hex << res.err;
    EXPECT_EQ("", RightsByPerson());
    EXPECT_EQ("carol", NameOf(1027));
}

// A user removed at database level, its name then given to another user by a
// rename: the stale administrator entry of the removed name never reaches the
// renamed user, and a rename that fails changes nothing.
TEST(UserSet, RenameOntoARemovedNameInheritsNothing)
{
    SwapFixture();
    {
        KESTUSERDB *db = KESTUserDBOpen();
        ASSERT_NE(nullptr, db);
        ASSERT_EQ(0, KESTUserDBDelete(db, "CAROL"));
        ASSERT_EQ(0, KESTUserDBDump(db));
        KESTUserDBClose(db);
    }
    (void)!std::system("rm -rf /var/services/homes/carol /usr/kest/etc/preference/carol");
    // The member list still names carol (the lookups hide a member without a user).
    ASSERT_NE(std::string::npos, harness::ReadFile(SZF_GROUP).find("administrators:x:101:admin,carol"));
    Result res = Set({{"bob", "carol"}});
    EXPECT_EQ(0, res.r) << std::hex << res.err;
    EXPECT_EQ("carol", NameOf(1027));
    EXPECT_FALSE(InList(Members("administrators"), "carol"));
    const std::string pub = ShareLists("pub");
    EXPECT_FALSE(InList(pub.substr(0, pub.find('|')), "carol")) << pub;
    // A rename whose home cannot move (the removed user's home stands at the
    // new name) fails before anything changes.
    mkdir("/var/services/homes/alice", 0755);
    mkdir("/var/services/homes/dave", 0755);
    harness::WriteFile("/var/services/homes/dave/file", "d");
    const std::string passwd = harness::ReadFile("/etc/passwd"), group = harness::ReadFile(SZF_GROUP);
    res = Set({{"alice", "dave"}});
    EXPECT_EQ(-1, res.r);
    EXPECT_EQ(passwd, harness::ReadFile("/etc/passwd"));
    EXPECT_EQ(group, harness::ReadFile(SZF_GROUP));
    EXPECT_EQ("alice", NameOf(1026));
}

// A batch record this build cannot read (torn, garbage, an older build's)
// never blocks every later rename for good.
TEST(UserSet, AnUnreadableBatchRecordBlocksNoRenameForGood)
{
    for (const char *text : {"", "garbage\n", "rename-batch 1\nuser\tx\n"}) {
        SCOPED_TRACE(std::string("record [") + text + "]");
        SwapFixture();
        harness::WriteFile("/usr/kest/etc/private/rename_batch", text);
        Result res = Set({{"bob", "robert"}});
        if (res.r != 0) res = Set({{"bob", "robert"}});
        EXPECT_EQ(0, res.r) << std::hex << res.err;
        EXPECT_EQ("robert", NameOf(1027));
    }
}

// A swap killed once its dump is whole, then one of its users removed at
// database level before the next batch: the other person's rights still
// follow, and renames are not blocked for good.
TEST(UserSet, ASwapKilledAfterItsDumpThenAUserRemoved)
{
    if (harness::kEmulated) GTEST_SKIP() << "the emulator does not trace system calls";
    const std::vector<Item> swap = {{"bob", "swap"}, {"carol", "bob"}, {"swap", "carol"}};
    auto run = [&] { return Set(swap).r == 0 ? 0 : 1; };
    bool finished = false;
    SwapFixture();
    const long total = harness::RunKilledAt(run, 0, &finished);
    ASSERT_TRUE(finished);
    int tried = 0;
    for (long k = total / 3; k <= total; k += 4) {
        SwapFixture();
        harness::RunKilledAt(run, k, &finished);
        if (NameOf(1027) != "carol" || access("/usr/kest/etc/private/rename_batch", F_OK) != 0) continue;
        SCOPED_TRACE("killed at file change " + std::to_string(k) + " of " + std::to_string(total));
        ++tried;
        {
            KESTUSERDB *db = KESTUserDBOpen();
            ASSERT_NE(nullptr, db);
            ASSERT_EQ(0, KESTUserDBDelete(db, "ALICE"));
            ASSERT_EQ(0, KESTUserDBDump(db));
            KESTUserDBClose(db);
        }
        Result res = Set({{"admin", "admin"}});
        res = Set({{"bob", "robert"}});
        EXPECT_EQ(0, res.r) << std::hex << res.err;
        // bob now is the person who was carol (1028): an administrator, denied on pub.
        EXPECT_EQ("robert", NameOf(1028));
        EXPECT_TRUE(InList(Members("administrators"), "robert")) << Members("administrators");
        const std::string pub = ShareLists("pub");
        EXPECT_TRUE(InList(pub.substr(0, pub.find('|')), "robert")) << pub;
        break;
    }
    EXPECT_GT(tried, 0);
}

// A swap killed while its record stands, then a group writer or a writer of
// another key of smb.conf before the next batch: the group writer finishes
// the batch first, and the batch's record tells what its list steps leave,
// so the next batch never takes a list step for done that was not, and every
// person keeps its own rights.
TEST(UserSet, ASwapKilledThenAnotherWriterThenTheNextBatch)
{
    if (harness::kEmulated) GTEST_SKIP() << "the emulator does not trace system calls";
    const std::vector<Item> swap = {{"bob", "swap"}, {"carol", "bob"}, {"swap", "carol"}};
    struct Row {
        const char *what;
        std::function<int()> write;
    } rows[] = {
        // A [global] key, as the service settings write it (they hold no
        // list and finish no batch).
        {"smb.conf's [global] key set",
         [] { return KLIBCFileSetSectionValue(SZF_SMB_CONF, "global", "server string", "nas", "\t%s = %s\n") < 0 ? -1 : 0; }},
        {"staff's members set",
         [] {
             KESTGROUP *g = nullptr;
             if (KESTGroupGet("staff", &g) != 0) return -2;
             const char *members[] = {"alice", nullptr};
             KESTGROUP *n = nullptr;
             int r = KESTGroupAlloc2(&n, "staff", g->gid, members);
             if (r == 0) r = KESTGroupSet("staff", n);
             KESTGroupFree(n);
             KESTGroupFree(g);
             return r;
         }},
    };
    auto run = [&] { return Set(swap).r == 0 ? 0 : 1; };
    bool finished = false;
    SwapFixture();
    const long total = harness::RunKilledAt(run, 0, &finished);
    ASSERT_TRUE(finished);
    // The list steps come late: sampled there (KEST_KILL_POINTS=all: every
    // point). The share writers take the same path (kshare::WriterLock) but
    // need volumes this fixture does not have.
    const char *env = std::getenv("KEST_KILL_POINTS");
    const bool every = env != nullptr && std::string(env) == "all";
    const long first = every ? 1 : total / 2, stride = every ? 1 : std::max(1L, total / 24);
    int tried = 0, wrong = 0;
    for (const Row &row : rows)
        for (long k = first; k <= total; k += stride) {
            SwapFixture();
            harness::RunKilledAt(run, k, &finished);
            // Only the kills inside a list step: its begin recorded, not its end.
            const std::string rec = harness::ReadFile("/usr/kest/etc/private/rename_batch");
            bool open = false;
            for (const char *step : {"smb-stale", "smb", "group-stale", "group"})
                open = open || (rec.find(std::string("begin\t") + step + "\t") != std::string::npos &&
                                rec.find(std::string("done\t") + step + "\n") == std::string::npos);
            if (!open) continue;
            SCOPED_TRACE(std::string(row.what) + ", killed at file change " + std::to_string(k) + " of " +
                         std::to_string(total));
            EXPECT_EQ(0, row.write()) << std::hex << KLIBCErrGet();
            EXPECT_EQ(0, Set({{"admin", "admin"}}).r);
            const std::string w = RightsByPerson();
            EXPECT_EQ("", w);
            ++tried;
            wrong += !w.empty();
        }
    std::printf("%d of %d swaps killed inside a list step, then a list writer, moved a right\n", wrong, tried);
    EXPECT_GT(tried, 0);
}

// A group writer given a record read while a swap stood half-way (its dump
// landed, its member lists not followed): the set finishes the batch first,
// and the members the caller passed back as they were must keep what the
// batch made of them (an upgrade step renewing a group's gid, the mail group
// writer and the administrators' rename all write a group they read).
TEST(UserSet, AGroupReadBeforeAStandingSwapKeepsTheSwappedMembers)
{
    SwapFixture();
    {
        KESTUSERDB *db = KESTUserDBOpen();
        ASSERT_NE(nullptr, db);
        for (const auto &it : std::vector<std::pair<const char *, const char *>>{
                 {"bob", "swap"}, {"carol", "bob"}, {"swap", "carol"}}) {
            std::string key = it.first;
            for (char &c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
            KESTUSER *u = nullptr;
            ASSERT_EQ(0, KESTUserDBGet(db, key.c_str(), &u));
            KESTUSER t = *u;
            t.szName = const_cast<char *>(it.second);
            ASSERT_EQ(0, KESTUserDBSet(db, key.c_str(), int(key.size()), &t));
            KESTUserFree(u);
        }
        ASSERT_EQ(0, KESTUserDBDump(db));
        KESTUserDBClose(db);
    }
    (void)!std::system("cd /var/services/homes && mv bob swap && mv carol bob && mv swap carol; "
                       "cd /usr/kest/etc/preference && mv bob swap && mv carol bob && mv swap carol");
    harness::WriteFile("/usr/kest/etc/private/rename_batch",
                       "rename-batch 1\nuser\t1027\tbob\tswap\nuser\t1028\tcarol\tbob\nuser\t1027\tswap\tcarol\n",
                       0600);
    KESTGROUP *g = nullptr;
    ASSERT_EQ(0, KESTGroupGet("administrators", &g));
    EXPECT_EQ(0, KESTGroupSet("administrators", g)) << std::hex << KLIBCErrGet();
    KESTGroupFree(g);
    EXPECT_FALSE(harness::Exists("/usr/kest/etc/private/rename_batch"));
    EXPECT_EQ("", RightsByPerson());
}

// A batch record whose uids hold mixed names (one its new name, another its
// old one: changed since at database level) never blocks the renames after
// it; only the accounts holding their new names follow, so no right moves to
// another person.
TEST(UserSet, ABatchRecordWithMixedNamesBlocksNothing)
{
    SwapFixture();
    // A batch of two renames (bob to robert, carol to caroline), its accounts
    // changed at database level: 1027 holds its new name, 1028 its old one.
    {
        KESTUSERDB *db = KESTUserDBOpen();
        ASSERT_NE(nullptr, db);
        KESTUSER *u = nullptr;
        ASSERT_EQ(0, KESTUserDBGet(db, "BOB", &u));
        KESTUSER t = *u;
        t.szName = const_cast<char *>("robert");
        ASSERT_EQ(0, KESTUserDBSet(db, "BOB", 3, &t));
        KESTUserFree(u);
        ASSERT_EQ(0, KESTUserDBDump(db));
        KESTUserDBClose(db);
    }
    (void)!std::system("mv /var/services/homes/bob /var/services/homes/robert; "
                       "mv /usr/kest/etc/preference/bob /usr/kest/etc/preference/robert");
    harness::WriteFile("/usr/kest/etc/private/rename_batch",
                       "rename-batch 1\nuser\t1027\tbob\trobert\nuser\t1028\tcarol\tcaroline\n", 0600);
    const Result res = Set({{"alice", "alicia"}});
    EXPECT_EQ(0, res.r) << std::hex << res.err;
    EXPECT_EQ("alicia", NameOf(1026));
    EXPECT_EQ("carol", NameOf(1028));
    EXPECT_EQ("", RightsByPerson());
    EXPECT_NE(0, access("/usr/kest/etc/private/rename_batch", F_OK));
}
