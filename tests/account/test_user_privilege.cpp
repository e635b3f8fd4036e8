// Application privileges: the mask conversion, a user's list (with the
// default for users without one), and the batch set with its dump into the
// privilege file.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "../core/lock_child.h"
#include "harness.h"
#include "kest/err.h"
#include "kest/user.h"
#include "user_fixture.h"

using namespace userfix;

namespace {

const char *const kPrivFile = "/etc/kestappprivilege.conf";

std::vector<std::string> Items(const KLIBSZLIST *list)
{
    std::vector<std::string> out;
    for (int i = 0; list != nullptr && i < list->nItem; ++i) out.emplace_back(KLIBCSzListGet(list, i));
    return out;
}

KLIBSZLIST *List(const std::vector<std::string> &items)
{
    KLIBSZLIST *list = KLIBCSzListAlloc(512);
    for (const std::string &s : items) KLIBCSzListPush(&list, s.c_str());
    return list;
}

// The user's list as read back, and whether there was one.
std::vector<std::string> Read(const char *name, bool *pfList = nullptr)
{
    KLIBSZLIST *list = KLIBUserPrivilegeGet(name);
    if (pfList != nullptr) *pfList = list != nullptr;
    std::vector<std::string> out = Items(list);
    KLIBCSzListFree(list);
    return out;
}

int SetOne(const char *name, const std::vector<std::string> &items)
{
    KLIBSZLIST *list = List(items);
    int r = KLIBUserPrivilegeSetOne(name, list);
    KLIBCSzListFree(list);
    return r;
}

std::vector<std::string> Lines(const std::string &path)
{
    std::vector<std::string> out;
    std::string text = harness::ReadFile(path), line;
    for (char c : text) {
        if (c != '\n') {
            line += c;
            continue;
        }
        out.push_back(line);
        line.clear();
    }
    return out;
}

// Fixture: root, admin, guest and alice, alice with a list (see Files).
void Appliance()
{
    harness::WriteFile("/etc/kestinfo.conf", "codepage=\"enu\"\n");
    WriteFiles(Files());
}

// alice's list of the fixture file ("KEST.SDS.App;,One" there: ':' encoded).
const std::vector<std::string> kAlice = {"KEST.Photo", "KEST.SDS.App:One"};
const std::vector<std::string> kDefault = {"KEST.FTP", "KEST.KWD.App.Brovix3.Instance", "KEST.Rsync", "KEST.WebDav"};

TEST(UserPrivilege, MaskToList)
{
    const struct {
        int mask;
        std::vector<std::string> ids;
    } rows[] = {
        {0, {}},   // nothing set
        {2, {}},   // bit 2 has no id
        {63, {"KEST.FTP", "KEST.KWD.Sonarel.Application", "KEST.KWD.Gravlo.Application", "KEST.KWD.Camwarden",
              "KEST.WebDav"}},  // every bit: table order, not sorted
        {33, {"KEST.FTP", "KEST.WebDav"}},
        {-64, {}},  // bits above the table
    };
    for (const auto &row : rows) {
        KLIBSZLIST *list = KLIBUserPrivilegeMaskToList(row.mask);
        ASSERT_NE(nullptr, list) << row.mask;
        EXPECT_EQ(row.ids, Items(list)) << row.mask;
        KLIBCSzListFree(list);
    }
}

TEST(UserPrivilege, GetStoredDefaultAndNone)
{
    Appliance();
    EXPECT_EQ(kAlice, Read("alice"));
    EXPECT_EQ(kAlice, Read("ALICE"));
    // No record, user or not: the four default ids, sorted.
    EXPECT_EQ(kDefault, Read("root"));
    EXPECT_EQ(kDefault, Read("nobody-here"));
    // admin and guest never have a list, and that is no error.
    for (const char *name : {"ADMIN", "admin", "Guest"}) {
        KLIBCErrSetCode(ERR_NONE);
        bool fList = true;
        Read(name, &fList);
        EXPECT_FALSE(fList) << name;
        EXPECT_EQ(ERR_NONE, KLIBCErrGet()) << name;
    }
    EXPECT_EQ(nullptr, KLIBUserPrivilegeGet(nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

TEST(UserPrivilege, GetWhileTheLockIsHeldElsewhere)
{
    Appliance();
    EXPECT_EQ(kDefault, Read("bob"));  // the database is built
    lock_child::Holder holder(0x16);
    ASSERT_TRUE(holder.ok());
    bool fList = true;
    Read("bob", &fList);
    EXPECT_FALSE(fList);
    EXPECT_EQ(ERR_LOCK_FAILED, KLIBCErrGet());
}

TEST(UserPrivilege, BatchSetStoresSortedDeletesAndDumps)
{
    Appliance();
    KLIBSZLIST *aliceList = List({"KEST.WebDav", "KEST.FTP", "A:b", "KEST.Rsync"});  // unsorted
    KLIBSZLIST *adminList = List({"KEST.FTP"});
    KLIBSZLIST *ghostList = List({"X"});
    const char *names[] = {"alice", "admin", "ghost", nullptr, "Guest"};
    const KLIBSZLIST *lists[] = {aliceList, adminList, ghostList, ghostList, nullptr};
    EXPECT_EQ(0, KLIBUserPrivilegeSet(names, lists, 5));
    KLIBCSzListFree(aliceList);
    KLIBCSzListFree(adminList);
    KLIBCSzListFree(ghostList);

    // Stored sorted in byte order; admin left alone; a user that does not
    // exist gets his record anyway; the nameless entry stops nothing.
    EXPECT_EQ((std::vector<std::string>{"A:b", "KEST.FTP", "KEST.Rsync", "KEST.WebDav"}), Read("alice"));
    EXPECT_EQ((std::vector<std::string>{"X"}), Read("ghost"));
    EXPECT_EQ((std::vector<std::string>{"ADMIN:", "ALICE:A;,b:KEST.FTP:KEST.Rsync:KEST.WebDav", "GHOST:X"}),
              Lines(kPrivFile));

    // A NULL list deletes: alice falls back to the defaults; the unknown
    // user's delete is logged, and the batch still succeeds.
    const char *del[] = {"alice", "nobody"};
    const KLIBSZLIST *none[] = {nullptr, nullptr};
    EXPECT_EQ(0, KLIBUserPrivilegeSet(del, none, 2));
    EXPECT_EQ(kDefault, Read("alice"));
    EXPECT_TRUE(harness::SyslogContains("User nobody is not exist."));
    EXPECT_EQ((std::vector<std::string>{"ADMIN:", "GHOST:X"}), Lines(kPrivFile));
    // The other account files are dumped too, with the users as before.
    EXPECT_EQ(Files().passwd, harness::ReadFile("/etc/passwd"));

    // An empty list is a record too (no defaults).
    ASSERT_EQ(0, SetOne("alice", {}));
    bool fList = false;
    EXPECT_TRUE(Read("alice", &fList).empty());
    EXPECT_TRUE(fList);
    EXPECT_EQ((std::vector<std::string>{"ADMIN:", "ALICE:", "GHOST:X"}), Lines(kPrivFile));

    // Arguments.
    EXPECT_EQ(-1, KLIBUserPrivilegeSet(names, lists, 0));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_EQ(-1, KLIBUserPrivilegeSet(nullptr, lists, 1));
    EXPECT_EQ(-1, KLIBUserPrivilegeSet(names, nullptr, 1));
    EXPECT_EQ(-1, KLIBUserPrivilegeSetOne(nullptr, nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

TEST(UserPrivilege, EntriesThatWouldForgeALineAreRefused)
{
    Appliance();
    // The privilege file is read back line by line and field by field: none
    // of these may add a line or give alice an id.
    const struct {
        const char *name;
        std::vector<std::string> items;
    } rows[] = {
        {"alice:KEST.FTP", {"x"}},       // ':' ends the name field
        {"bob\nALICE:KEST.FTP", {"x"}},  // a line break in the name
        {"bob\r", {"x"}},                // any control character in the name
        {"bob", {"ok", "x\nALICE:KEST.FTP"}},  // a line break in an id
        {"", {"x"}},                     // no name
    };
    for (const auto &row : rows) {
        KLIBSZLIST *bad = List(row.items);
        KLIBSZLIST *good = List({"KEST.FTP"});
        const char *names[] = {row.name, "carol"};
        const KLIBSZLIST *lists[] = {bad, good};
        KLIBCErrSetCode(ERR_NONE);
        EXPECT_EQ(0, KLIBUserPrivilegeSet(names, lists, 2)) << row.name;  // the batch goes on
        KLIBCSzListFree(bad);
        KLIBCSzListFree(good);
        std::vector<std::string> lines = Lines(kPrivFile);
        EXPECT_EQ((std::vector<std::string>{"ADMIN:", "ALICE:KEST.Photo:KEST.SDS.App;,One", "CAROL:KEST.FTP"}), lines)
            << row.name;
        EXPECT_EQ(kAlice, Read("alice")) << row.name;
    }
}

TEST(UserPrivilege, SetFailsWhileAnotherHoldsThePasswordLockShared)
{
    Appliance();
    EXPECT_EQ(kDefault, Read("bob"));  // the database is built
    const char *files[] = {"/etc/passwd", "/etc/shadow", "/etc/kestuser.conf", "/usr/kest/etc/private/smbpasswd",
                           kPrivFile};
    std::vector<std::string> before;
    for (const char *f : files) before.push_back(harness::ReadFile(f));
    {
        lock_child::Holder holder(0x15);
        ASSERT_TRUE(holder.ok());
        EXPECT_EQ(-1, SetOne("alice", {"KEST.FTP"}));
        EXPECT_EQ(ERR_LOCK_FAILED, KLIBCErrGet());
    }
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i], harness::ReadFile(files[i])) << files[i];
    EXPECT_EQ(kAlice, Read("alice"));
}

TEST(UserPrivilege, FourProcessesSettingAtOnce)
{
    Appliance();
    // Users of their own for each process.
    {
        KESTUSERDB *db = KESTUserDBOpen();
        ASSERT_NE(nullptr, db);
        for (int k = 0; k < 4; ++k) {
            KESTUSER *u = nullptr;
            const std::string name = "p" + std::to_string(k);
            ASSERT_EQ(0, KESTUserAlloc(&u, name.c_str(), "pw", 1100 + k, 100, "", nullptr, "/bin/sh", -1, 0, ""));
            ASSERT_EQ(0, KESTUserDBSet(db, nullptr, 0, u));
            KESTUserFree(u);
        }
        ASSERT_EQ(0, KESTUserDBDump(db));
        KESTUserDBClose(db);
    }
    const int kSets = 20;
    pid_t kids[4];
    for (int k = 0; k < 4; ++k) {
        kids[k] = fork();
        if (kids[k] == 0) {
            int failed = 0;
            const std::string name = "p" + std::to_string(k);
            for (int j = 0; j < kSets; ++j) {
                if (SetOne(name.c_str(), {"APP." + std::to_string(j), "KEST.FTP"}) != 0) ++failed;
                usleep(60000);  // longer than the lock's retry pause, so that a waiting process gets in
            }
            _exit(failed);
        }
    }
    for (pid_t kid : kids) {
        int status = -1;
        ASSERT_EQ(kid, waitpid(kid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Every file whole: each line with its fields, every user in it.
    const struct {
        const char *path;
        size_t fields;
        size_t users;
    } files[] = {{"/etc/passwd", 7, 8}, {"/etc/shadow", 9, 8}, {"/usr/kest/etc/private/smbpasswd", 7, 5}};
    for (const auto &f : files) {
        std::vector<std::string> lines = Lines(f.path);
        EXPECT_EQ(f.users, lines.size()) << f.path;
        for (const std::string &l : lines) EXPECT_EQ(f.fields - 1, size_t(std::count(l.begin(), l.end(), ':'))) << l;
    }
    std::vector<std::string> want = {"ADMIN:", "ALICE:KEST.Photo:KEST.SDS.App;,One"};
    for (int k = 0; k < 4; ++k)
        want.push_back("P" + std::to_string(k) + ":APP." + std::to_string(kSets - 1) + ":KEST.FTP");
    EXPECT_EQ(want, Lines(kPrivFile));
    // And the database agrees (it was not left stale).
    EXPECT_EQ((std::vector<std::string>{"APP." + std::to_string(kSets - 1), "KEST.FTP"}), Read("p3"));
}

}  // namespace
