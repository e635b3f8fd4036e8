// Group lookups and administrator rules: groups by account type with the
// system groups hidden, local groups from the database and the others from
// the name service, member lists, who is an administrator (locally, through
// 'admin users', or in the directory), a cache that only root's own file feeds,
// and the user enumerations.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "../../sdk/account/src/account_nss.h"
#include "group_fixture.h"
#include "harness.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kest/ldap.h"
#include "kest/share.h"
#include "../core/lock_child.h"
#include "kest/user.h"
#include "win_fixture.h"

namespace {

// The cache of administrator answers holds lines of the form name=answer,time, for example
// "DOM\bob=1,1800000000". The tests below plant it, damage it and read it back, and they remove it
// between cases because a leftover answer would hide how the next one was reached.
const char kAdminCache[] = "/tmp/current.admins";

// The appliance of these tests: local accounts, groups, name-service entries
// for domain and LDAP accounts (the "files" backend), smb.conf and nslcd.conf.
void Appliance(bool adminsAt101 = true)
{
    // The accounts cover the edges the tests ask about: ids below and above 1024, a second account
    // with uid 0, an expired and a disabled one, and one account each for the domain and LDAP.
    // Most local accounts have primary group 100, which is how "users" gets members without
    // listing them.
    userfix::Files u;
    u.passwd = "root:x:0:0:root:/root:/bin/sh\n"
               "daemon:x:1:1::/:/bin/false\n"
               "svc:x:500:100::/:/bin/false\n"
               "sys1022:x:1022:100::/:/bin/sh\n"
               "admin:x:1024:100::/var/services/homes/admin:/bin/sh\n"
               "guest:x:1025:100::/nonexist:/bin/sh\n"
               "bob:x:1026:100::/var/services/homes/bob:/bin/sh\n"
               "old:x:1027:100::/var/services/homes/old:/bin/sh\n"
               "off:x:1028:100::/var/services/homes/off:/bin/sh\n"
               "zero:x:0:0::/:/bin/sh\n"
               "DOM\\bob:x:300001:300000::/:/bin/sh\n"
               "ann@example.com:x:400001:400000::/:/bin/sh\n";
    // "old" expired long ago; "off" disabled (its minimum age not reached).
    u.shadow = "root:*:10933:0:99999:7:::\nadmin:*:10933:0:99999:7:::\nbob:*:10933:0:99999:7:::\n"
               "old:*:10933:0:99999:7::1:\noff:*:99999:99999:99999:7:::\nguest:*:10933:0:99999:7:::\n";
    u.kestuser = "#$_@UID__INDEX@_$1028$\n";
    u.smbpasswd.clear();
    u.apppriv.clear();
    groupfix::Files f;
    // With the flag off, administrators moves from 101 to 100, the id of "users". The rules must
    // then stop trusting the group by its name.
    f.group = std::string("#$_@GID__INDEX@_$65540$\n"
                          "root:x:0:root\n"
                          "wheel:x:0:\n"
                          "users:x:100:\n") +
              (adminsAt101 ? "administrators:x:101:admin,bob,old,off\n" : "administrators:x:100:admin,bob\n") +
              "grp500:x:500:bob\n"
              "created:x:65540:bob\n";
    f.desc = "";
    groupfix::WriteFiles(f, u);
    // The name service reads these files; domain and LDAP groups live there too.
    harness::WriteFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
    // The domain and LDAP groups are added after the fixture has written the file. The
    // administrators line for LDAP goes last, and LdapUserInGroupZero relies on that when it cuts
    // the file off there.
    std::string group = harness::ReadFile("/etc/group");
    group += "DOM\\Admins:x:300100:DOM\\bob\n"
             "DOM\\Staff:x:300000:\n"
             "administrators@example.com:x:400100:ann@example.com\n";
    harness::WriteFile("/etc/group", group, 0644);
    harness::WriteFile("/usr/kest/etc/nslcd.conf", "base dc=example,dc=com\nlogin_suffix\texample.com\n");
    harness::WriteFile("/etc.defaults/kestinfo.conf", "guestsupport=\"no\"\n");
    // The guest setting is cached in the process, so without this reset the value of an earlier
    // test would still apply after the file is rewritten.
    KESTUserGuestSupportCacheReset();
}

// A set loses order and repeats. Where these matter, the tests look at the returned count or copy
// the list into a vector.
std::set<std::string> Names(KLIBSZLIST *l)
{
    std::set<std::string> out;
    for (int i = 0; i < l->nItem; ++i) out.insert(KLIBCSzListGet(l, i));
    return out;
}

// The calls under test take the address of p and may put another list there, so the destructor
// frees whatever p points to at the end.
struct List {
    KLIBSZLIST *p = KLIBCSzListAlloc(512);
    ~List() { KLIBCSzListFree(p); }
};

TEST(GroupEnum, Masks)
{
    Appliance();
    struct Row {
        // The mask is a sum of type bits: 1 local, 2 domain, 8 LDAP. So 11 asks for all three and
        // gives 3 + 2 + 1 = 6 groups, while 16 is no known type and fails.
        KESTUSERTYPE mask;
        int result;
        std::set<std::string> want;
    } rows[] = {
        // "root" (0), "wheel" (0) and grp500 hidden; /etc/group's domain and
        // LDAP lines are in the database as their types.
        {1, 3, {"users", "administrators", "created"}},
        {2, 2, {"DOM\\Admins", "DOM\\Staff"}},
        {8, 1, {"administrators@example.com"}},
        {11, 6, {"users", "administrators", "created", "DOM\\Admins", "DOM\\Staff", "administrators@example.com"}},
        {16, -1, {}},
    };
    for (const Row &r : rows) {
        List l;
        EXPECT_EQ(r.result, KESTGroupEnum(&l.p, r.mask)) << r.mask;
        if (r.result >= 0) {
            EXPECT_EQ(r.want, Names(l.p)) << r.mask;
        }
    }
    // The error read here is the one left by the last row, so the row with mask 16 has to stay
    // last.
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

TEST(GroupEnum, WaitsForThePasswordLock)
{
    Appliance();
    { groupfix::DbCloser c{KESTGroupDBOpen()}; }
    // The database was opened once above, so its trees stand before the lock is taken. The lock is
    // held until the end of the test, and the enumeration must give up with an error, not read
    // accounts that are being changed.
    lock_child::Holder writer(0x16);  // pw exclusive
    List l;
    EXPECT_EQ(-1, KESTGroupEnum(&l.p, 1));
    EXPECT_EQ(ERR_LOCK_FAILED, KLIBCErrGet());
}

TEST(GroupGet, LocalAndNameService)
{
    Appliance();
    // One pointer serves for all the calls and is freed once at the end, so each call has to cope
    // with the group an earlier one left in it.
    KESTGROUP *g = nullptr;
    // The case of the request does not matter, and the name comes back as it is stored.
    ASSERT_EQ(0, KESTGroupGet("CrEaTeD", &g));
    EXPECT_STREQ("created", g->szName);
    EXPECT_EQ(65540u, g->gid);
    ASSERT_EQ(0, KESTGroupGet("DOM\\Admins", &g));
    EXPECT_EQ(300100u, g->gid);
    EXPECT_EQ(KEST_USER_TYPE_DOMAIN, g->type);
    // The member array may begin with null for an empty group, so this is checked before the
    // string is compared.
    ASSERT_NE(nullptr, g->ppszMember[0]);
    EXPECT_STREQ("DOM\\bob", g->ppszMember[0]);
    // A failed lookup must leave the pointer fit for the next call and for the free below.
    EXPECT_EQ(-1, KESTGroupGet("ghost", &g));
    EXPECT_EQ(ERR_GROUP_NOT_FOUND, KLIBCErrGet());
    EXPECT_EQ(-1, KESTGroupGet("DOM\\ghost", &g));
    EXPECT_EQ(ERR_GROUP_NOT_FOUND, KLIBCErrGet());
    KESTGroupFree(g);
    uint32_t gid = 0;
    EXPECT_EQ(0, KESTGroupGetGID("administrators@example.com", &gid));
    EXPECT_EQ(400100u, gid);

    List all;
    // The line of "users" in /etc/group names nobody; these five have 100 as their primary group.
    // guest has it too but is left out because guest support is off, and svc and daemon are left
    // out as system accounts.
    ASSERT_EQ(0, KESTGroupListMember("USERS", &all.p));
    EXPECT_EQ((std::set<std::string>{"sys1022", "admin", "bob", "old", "off"}), Names(all.p));  // not in /etc/group
    List admins;
    // Expired and disabled accounts are still members. ValidLocalAdmins below tests the count that
    // leaves them out.
    ASSERT_EQ(0, KESTGroupListMember("administrators", &admins.p));
    EXPECT_EQ((std::set<std::string>{"admin", "bob", "old", "off"}), Names(admins.p));
}

TEST(GroupNss, BigGroupAndGroupLists)
{
    Appliance();
    // 70 KB of members: found because the buffer grows.
    std::string members;
    // The loop stops at 71680 bytes, about 6600 names of up to eleven bytes with the comma, which
    // makes the floor of 5000 below a comfortable one.
    for (int i = 0; members.size() < 70 * 1024; ++i) members += (i ? ",member" : "member") + std::to_string(i);
    std::string group = harness::ReadFile("/etc/group") + "DOM\\Big:x:300200:" + members + "\n";
    // A user in 60 groups.
    for (int i = 0; i < 60; ++i) group += "DOM\\g" + std::to_string(i) + ":x:" + std::to_string(310000 + i) + ":DOM\\bob\n";
    harness::WriteFile("/etc/group", group, 0644);
    uint32_t gid = 0;
    List mem;
    // A null name buffer of size 0 asks for the id and the members alone.
    EXPECT_EQ(1, KESTGroupInfoGetgrnam("DOM\\Big", &gid, nullptr, 0, &mem.p));
    EXPECT_EQ(300200u, gid);
    EXPECT_GT(mem.p->nItem, 5000);
    List ids, names;
    // The last argument chooses the form of the list: 0 gives ids as decimal text, 1 gives group
    // names.
    ASSERT_EQ(0, KESTGroupInfoGetgrouplist("DOM\\bob", &ids.p, 0));
    ASSERT_EQ(0, KESTGroupInfoGetgrouplist("DOM\\bob", &names.p, 1));
    // The ids are 300000, 300100 and 310000 to 310059. DOM\Big does not list the user and adds
    // nothing.
    EXPECT_EQ(62, ids.p->nItem);  // the primary group, DOM\Admins and the 60
    EXPECT_TRUE(Names(names.p).count("DOM\\g59"));
    EXPECT_TRUE(Names(ids.p).count("300000"));
    char name[64];
    EXPECT_EQ(1, KESTGroupInfoGetgrgid(300100, name, sizeof name, nullptr, 0, nullptr));
    EXPECT_STREQ("DOM\\Admins", name);
    EXPECT_EQ(-1, KESTGroupInfoGetgrgid(999999, name, sizeof name, nullptr, 0, nullptr));
    EXPECT_EQ(ERR_GROUP_NOT_FOUND, KLIBCErrGet());
    // An unknown user has an error of its own, distinct from that of an unknown group above.
    EXPECT_EQ(-1, KESTGroupInfoGetgrouplist("DOM\\nobody", &ids.p, 0));
    EXPECT_EQ(ERR_USER_NOT_FOUND, KLIBCErrGet());
}

// The number of calls that are still to be refused before the real function answers.
int gErangeLeft = 0;
// ERANGE is how getgrnam_r says that its buffer is too small, so the caller is expected to grow
// the buffer and ask again.
int ErangeGetgrnam(const char *n, struct group *g, char *b, size_t s, struct group **r)
{
    if (gErangeLeft > 0) {
        --gErangeLeft;
        *r = nullptr;
        return ERANGE;
    }
    return getgrnam_r(n, g, b, s, r);
}
// It reports success with no groups at all. The real getgrouplist puts the primary group it is
// given in the list, so this answer cannot be had from it.
int ZeroGrouplist(const char *, gid_t, gid_t *, int *n)
{
    *n = 0;
    return 0;
}

TEST(GroupNss, TableAnswers)
{
    Appliance();
    kacct::NssTable saved = kacct::Nss();
    kacct::Nss().getgrnam_r = ErangeGetgrnam;
    // Twelve refusals and then an answer on the thirteenth try still succeed. Thirteen refusals,
    // set below, use up the last try and end in an out-of-memory error, so the growing has a
    // limit.
    gErangeLeft = 12;
    uint32_t gid = 0;
    EXPECT_EQ(1, KESTGroupInfoGetgrnam("DOM\\Admins", &gid, nullptr, 0, nullptr));
    gErangeLeft = 13;
    EXPECT_EQ(-1, KESTGroupInfoGetgrnam("DOM\\Admins", &gid, nullptr, 0, nullptr));
    EXPECT_EQ(ERR_OUT_OF_MEMORY, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("getgrnam_r failed. [DOM\\Admins]. Too many buffer needed."));
    kacct::Nss().getgrouplist = ZeroGrouplist;
    List ids;
    // An empty list has to be treated as a failure: a user belongs at least to the primary group.
    EXPECT_EQ(-1, KESTGroupInfoGetgrouplist("DOM\\bob", &ids.p, 0));
    EXPECT_EQ(ERR_CHILD_FAILED, KLIBCErrGet());
    kacct::Nss() = saved;
}

TEST(AdminList, Split)
{
    // An entry that starts with '@' is a group and loses the sign; the others are users. The line
    // ",," has two commas and so gives three empty users, which are kept.
    struct Row {
        const char *line;  // nullptr: no 'admin users' line
        std::vector<std::string> groups, users;
    } rows[] = {
        {"admin users = @DOM\\Admins,DOM\\bob", {"DOM\\Admins"}, {"DOM\\bob"}},
        {"admin users = ,,", {}, {"", "", ""}},
        {nullptr, {}, {}},
    };
    for (const Row &r : rows) {
        // The row without the option gets an unrelated line in its place, so that the file keeps
        // its shape.
        winfix::SmbConf({"security=ads", "workgroup=DOM", r.line ? r.line : "netbios name=nas"});
        // The option is read through the share database, so that has to be rebuilt after each
        // change to smb.conf.
        ASSERT_EQ(0, KESTShareDBRebuild());
        List g, u;
        // The planted entry must be gone afterwards in all three rows, even where there is nothing
        // to put in its place. Otherwise a reused list would grant rights to an old group.
        KLIBCSzListPush(&g.p, "stale");
        ASSERT_EQ(0, KESTGroupDomainAdminListGet(&g.p, &u.p)) << (r.line ? r.line : "none");
        std::vector<std::string> gs, us;
        // Vectors are used here since a set would fold the three empty users into one.
        for (int i = 0; i < g.p->nItem; ++i) gs.push_back(KLIBCSzListGet(g.p, i));
        for (int i = 0; i < u.p->nItem; ++i) us.push_back(KLIBCSzListGet(u.p, i));
        EXPECT_EQ(r.groups, gs);
        EXPECT_EQ(r.users, us);
    }
}

int gGrouplistCalls = 0;
// It passes the call on unchanged; the count shows whether an answer needed the name service's
// group list.
int CountingGrouplist(const char *u, gid_t g, gid_t *ids, int *n)
{
    ++gGrouplistCalls;
    return getgrouplist(u, g, ids, n);
}

TEST(AdminRules, Table)
{
    const long long now = 1800000000;
    winfix::Clock(now);
    // The cached rows plant the answer 0 for a user whom 'admin users' names, so the rules would
    // say 1. A result of 0 can then just come from the cache, and a result of 1 shows that the
    // cache was refused.
    struct Row {
        const char *why;
        const char *user;
        int noCache;
        bool adminsAt101;
        const char *adminUsers;  // 'admin users' of [global]
        // The time after the comma is set against the fixed clock of 1800000000. 1799999000 is
        // 1000 seconds old and used, 1799990000 is 10000 seconds old and ignored, and 1900000000
        // lies in the future and is ignored as well.
        const char *cache;       // cache text ("" none)
        int cacheUid;            // owner of the cache file
        mode_t cacheMode;
        int want;
        // A local user, or one named outright in 'admin users', is settled without the group list.
        // It is fetched once when the answer hangs on a listed group or on the LDAP administrators
        // group.
        int grouplistCalls;
        bool fromCache;          // answered from the cache: the file is not rewritten
    } rows[] = {
        {"local Admin in any case", "Admin", 0, true, "", "", 0, 0644, 1, 0, false},
        {"a member of administrators at 101", "bob", 0, true, "", "", 0, 0644, 1, 0, false},
        {"administrators at 100: only admin", "bob", 0, false, "", "", 0, 0644, 0, 0, false},
        {"admin with administrators at 100", "admin", 0, false, "", "", 0, 0644, 1, 0, false},
        {"a domain user named in admin users", "DOM\\bob", 1, true, "DOM\\bob", "", 0, 0644, 1, 0, false},
        {"a domain user through a listed group", "DOM\\bob", 1, true, "@DOM\\Admins", "", 0, 0644, 1, 1, false},
        {"a domain user of no listed group", "DOM\\bob", 1, true, "@DOM\\Other", "", 0, 0644, 0, 1, false},
        {"a young cached 0", "DOM\\bob", 0, true, "DOM\\bob", "DOM\\bob=0,1799999000\n", 0, 0644, 0, 0, true},
        {"an old cached 0", "DOM\\bob", 0, true, "DOM\\bob", "DOM\\bob=0,1799990000\n", 0, 0644, 1, 0, false},
        {"a cached time in the future", "DOM\\bob", 0, true, "DOM\\bob", "DOM\\bob=0,1900000000\n", 0, 0644, 1, 0, false},
        {"no-cache flag", "DOM\\bob", 1, true, "DOM\\bob", "DOM\\bob=0,1799999000\n", 0, 0644, 1, 0, false},
        {"a cache of uid 1000", "DOM\\bob", 0, true, "DOM\\bob", "DOM\\bob=0,1799999000\n", 1000, 0644, 1, 0, false},
        {"a group-writable cache", "DOM\\bob", 0, true, "DOM\\bob", "DOM\\bob=0,1799999000\n", 0, 0664, 1, 0, false},
        {"an LDAP administrator", "ann@example.com", 1, true, "", "", 0, 0644, 1, 1, false},
    };
    kacct::NssTable saved = kacct::Nss();
    kacct::Nss().getgrouplist = CountingGrouplist;
    for (const Row &r : rows) {
        Appliance(r.adminsAt101);
        winfix::SmbConf({"security=ads", "workgroup=DOM", std::string("admin users = ") + r.adminUsers});
        ASSERT_EQ(0, KESTShareDBRebuild());
        // The answer the row before had cached is removed, so that a row without a cache text
        // really starts with none.
        unlink(kAdminCache);
        if (*r.cache) harness::WriteFile(kAdminCache, r.cache, r.cacheMode, uid_t(r.cacheUid));
        // The counter is cleared right before the call, so nothing from the setup is counted.
        gGrouplistCalls = 0;
        EXPECT_EQ(r.want, KESTGroupIsAdminGroupMember(r.user, r.noCache)) << r.why;
        EXPECT_EQ(r.grouplistCalls, gGrouplistCalls) << r.why;
        // The cache is checked just for domain and LDAP users; for local ones the table makes no
        // claim about the file.
        if (UserTypeByName(r.user) != KEST_USER_TYPE_LOCAL) {
            // The answer is cached in a file of root's own, made afresh.
            struct stat st;
            ASSERT_EQ(0, lstat(kAdminCache, &st)) << r.why;
            // An answer taken from the cache leaves the file alone. In the other rows a new file
            // must stand there, even where the planted one had a foreign owner or a loose mode.
            if (!r.fromCache) {
                EXPECT_EQ(0u, st.st_uid) << r.why;
                EXPECT_EQ(0u, st.st_mode & 022) << r.why;
                // The stored line must carry the fresh answer and the current time, for instance
                // "DOM\bob=1,1800000000", and not the old 0.
                EXPECT_NE(std::string::npos,
                          harness::ReadFile(kAdminCache).find(std::string(r.user) + "=" + std::to_string(r.want) +
                                                              "," + std::to_string(now)))
                    << r.why;
            }
        }
    }
    kacct::Nss() = saved;
}

TEST(AdminRules, PlantedCacheLinksIgnored)
{
    const long long now = 1800000000;
    winfix::Clock(now);
    Appliance();
    winfix::SmbConf({"security=ads", "workgroup=DOM", "admin users = DOM\\bob"});
    ASSERT_EQ(0, KESTShareDBRebuild());
    // The file is in order in itself: made by root, mode 0644, with a young answer. Just the link
    // that leads to it gives a reason to refuse it.
    harness::WriteFile("/tmp/planted", "DOM\\bob=0,1799999000\n", 0644);
    for (int kind = 0; kind < 2; ++kind) {
        unlink(kAdminCache);
        if (kind == 0)
            ASSERT_EQ(0, symlink("/tmp/planted", kAdminCache));
        else
            ASSERT_EQ(0, link("/tmp/planted", kAdminCache));
        // 'admin users' names this user, so 1 means that the rules were applied; the planted line
        // would have given 0.
        EXPECT_EQ(1, KESTGroupIsAdminGroupMember("DOM\\bob", 0)) << kind;
        // Renamed aside at the write: the planted file is untouched.
        EXPECT_EQ("DOM\\bob=0,1799999000\n", harness::ReadFile("/tmp/planted")) << kind;
        struct stat st;
        ASSERT_EQ(0, lstat(kAdminCache, &st));
        // A single link count shows that the new cache shares no file with the planted one, which
        // a write in place through the hard link would have left at two or more.
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << kind;
    }
}

TEST(AdminRules, LdapUserInGroupZero)
{
    Appliance();
    // No "administrators@example.com": a failed lookup never reads as gid 0.
    std::string group = harness::ReadFile("/etc/group");
    // The text is cut from that line to its end. It is the last one Appliance writes, so no other
    // group is lost.
    group.erase(group.find("administrators@example.com"));
    // The user now belongs to a group with id 0. If the failed lookup left the administrators' id
    // at 0 and the code went on, that id would match her list and make her an administrator.
    group += "zero@example.com:x:0:ann@example.com\n";
    harness::WriteFile("/etc/group", group, 0644);
    EXPECT_EQ(0, KESTGroupIsAdminGroupMember("ann@example.com", 1));
}

TEST(AdminRules, ValidLocalAdmins)
{
    Appliance();
    // admin and bob usable; old expired, off disabled.
    EXPECT_EQ(2, KESTGroupTotalValidLocalAdmin());
    // With administrators at 100 the group is not accepted as the administrators' group. The count
    // is 0 and the error tells this case from a group that has no usable member.
    Appliance(false);
    EXPECT_EQ(0, KESTGroupTotalValidLocalAdmin());
    EXPECT_EQ(ERR_GROUP_RESERVED, KLIBCErrGet());
}

TEST(UserEnum, MasksAndGuest)
{
    // The guest row differs from the first just in the setting, and the count rises from 5 to 6.
    // An unknown mask gives -1, so the names are not compared there.
    struct Row {
        KESTUSERTYPE mask;
        bool guest;
        int result;
        std::set<std::string> want;
    } rows[] = {
        // root and the others below 1024 hidden, 1022 shown, "zero" (uid 0) hidden.
        {1, false, 5, {"sys1022", "admin", "bob", "old", "off"}},
        {1, true, 6, {"sys1022", "admin", "guest", "bob", "old", "off"}},
        {2, false, 1, {"DOM\\bob"}},
        {8, false, 1, {"ann@example.com"}},
        {16, false, -1, {}},
    };
    for (const Row &r : rows) {
        Appliance();
        // Appliance has just written the setting as "no" and cleared the cache, so both have to be
        // done again after this change.
        harness::WriteFile("/etc.defaults/kestinfo.conf", r.guest ? "guestsupport=\"yes\"\n" : "guestsupport=\"no\"\n");
        KESTUserGuestSupportCacheReset();
        List l;
        EXPECT_EQ(r.result, KESTUserEnum(&l.p, r.mask)) << r.mask << r.guest;
        if (r.result >= 0) {
            EXPECT_EQ(r.want, Names(l.p)) << r.mask << r.guest;
        }
    }
}

TEST(UserEnum, LocalInfoAndCounts)
{
    Appliance();
    // The limit is 100 accounts and five are counted, which leaves the 95 expected below.
    harness::WriteFile("/etc.defaults/kestinfo.conf", "guestsupport=\"no\"\nmaxaccounts=\"100\"\n");
    KESTUserGuestSupportCacheReset();
    KESTLOCALUSERINFO *head = nullptr;
    ASSERT_EQ(5, KESTLocalUserInfoEnum(&head));
    std::set<std::string> seen;
    for (KESTLOCALUSERINFO *p = head; p; p = p->pNext)
        seen.insert(std::string(p->szName) + ":" + std::to_string(p->uid) + ":" + std::to_string(p->gid));
    EXPECT_TRUE(seen.count("bob:1026:100"));
    EXPECT_FALSE(seen.count("root:0:0"));
    // The free takes the address of the head and sets it to null, so a stale pointer cannot be
    // walked again.
    KESTLocalUserInfoFree(&head);
    EXPECT_EQ(nullptr, head);
    EXPECT_EQ(5, KESTUserTotalNum(1));
    EXPECT_EQ(95, KESTUserRemainingNumGet());
    // An empty limit, and below it a missing one, leave no room for new accounts; neither is read
    // as "no limit".
    harness::WriteFile("/etc.defaults/kestinfo.conf", "guestsupport=\"no\"\nmaxaccounts=\"\"\n");
    EXPECT_EQ(0, KESTUserRemainingNumGet());
    harness::WriteFile("/etc.defaults/kestinfo.conf", "guestsupport=\"no\"\n");
    EXPECT_EQ(0, KESTUserRemainingNumGet());
}

TEST(UserEnum, DomainUsersOfShares)
{
    Appliance();
    // SMB on in a domain whose user list is still to come: domain names in
    // share lists stay as written.
    harness::WriteFile("/etc/kestinfo.conf", "runsamba=\"yes\"\n");
    // The write list names a domain user, a local user and a domain group. Mask 4 must pick out
    // the first alone, which is why one name is expected.
    harness::WriteFile("/usr/kest/etc/smb.conf", "[global]\n\tsecurity=domain\n\tworkgroup=DOM\n"
                                                 "[s]\n\tpath=/volume1/s\n\twrite list=DOM\\bob,bob,@DOM\\Admins\n");
    ASSERT_EQ(0, KESTShareDBRebuild());
    List four, six;
    EXPECT_EQ(1, KESTUserEnum(&four.p, 4));
    EXPECT_EQ((std::set<std::string>{"DOM\\bob"}), Names(four.p));
    // A mask of 6 lists it twice: once from the shares, once from the database.
    EXPECT_EQ(2, KESTUserEnum(&six.p, 6));
}

}  // namespace
