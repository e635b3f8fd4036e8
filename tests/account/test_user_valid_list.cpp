// Valid-user lists: the names of a share or group list that exist, written as
// stored, repeats and "nobody" dropped, domain names only for a domain member.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "group_fixture.h"
#include "harness.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kest/user.h"
#include "kest/win.h"
#include "win_fixture.h"

namespace {

struct Dbs {
    KESTUSERDB *users = nullptr;
    KESTGROUPDB *groups = nullptr;
    // An ASSERT that fails in a test body returns from it at once, so closing here rather than at
    // the end of the test releases both handles on early exits too.
    ~Dbs()
    {
        KESTGroupDBClose(groups);
        KESTUserDBClose(users);
    }
};

// Stores the time as four raw bytes under the expiry key, replacing an earlier value so each row
// can set its own age. The ASSERT leaves only this helper: a failed write marks the test failed,
// but the caller's loop goes on.
void Stamp(KLIBBDB *tree, uint32_t t)
{
    ASSERT_EQ(0, KLIBCBdbSet(tree, SZK_WIN_BDB_EXPIRE_TIME, std::strlen(SZK_WIN_BDB_EXPIRE_TIME), &t, 4));
}

TEST(ValidUserList, Table)
{
    // A fixed clock gives the stamps exact ages: now - 5 is five seconds old and now - 1000 is a
    // thousand, however long the test runs.
    const uint32_t now = 1800000000;
    winfix::Clock(now);
    winfix::SambaOn();
    winfix::SmbConf({"security=domain", "workgroup=DOM"});
    // These spellings are what the fresh-database row expects back: dom\BOB in the list comes out
    // as DOM\bob, and @dom\team as @DOM\Team.
    harness::WriteFile(winfix::kPrivate + "domain_user", "DOM\\bob\n");
    harness::WriteFile(winfix::kPrivate + "domain_group", "DOM\\Team\n");
    groupfix::WriteFiles();
    Dbs d;
    d.groups = KESTGroupDBOpen();
    d.users = KESTUserDBOpen();
    ASSERT_NE(nullptr, d.groups);
    ASSERT_NE(nullptr, d.users);

    const std::string longName(600, 'n');
    struct Row {
        const char *why;
        std::string list;
        bool smbMember;   // SMB on and a domain member
        bool stamped;     // both databases hold a fresh expiry time
        bool groupDb;
        int result;
        // Zero means the error code is not compared, as in the row that fails on the overlong
        // name.
        unsigned err;
        const char *want;
    } rows[] = {
        {"stored spellings; repeat, nobody and unknown dropped", "alice,nobody,ALICE,@Staff,ghost", true, true,
         true, 0, 0, "alice,@staff"},
        {"empty", "", true, true, true, 0, 0, ""},
        {"blanks around entries", " alice , @staff\t,  ", true, true, true, 0, 0, "alice,@staff"},
        {"empty entries", ",,Admin,,admin,", true, true, true, 0, 0, "admin"},
        {"a group only when it exists", "@users,@ghosts,@", true, true, true, 0, 0, "@users"},
        {"user and group of one name are two entries", "staff,@staff,admin,@admin", true, true, true, 0, 0,
         "@staff,admin"},
        {"domain names dropped for a unit that is no member", "DOM\\bob,@DOM\\Team,alice", false, true, true, 0, 0,
         "alice"},
        {"domain names as written while a database awaits its refresh", "dom\\BOB,@dom\\x", true, false, true, 0, 0,
         "dom\\BOB,@dom\\x"},
        {"domain names checked against fresh databases", "dom\\BOB,@dom\\team,DOM\\ghost,@DOM\\ghost", true, true,
         true, 0, 0, "DOM\\bob,@DOM\\Team"},
        {"LDAP names are checked as any user", "ann@ex.com,alice", true, true, true, 0, 0, "alice"},
        {"a group entry without a group database", "alice,@staff", true, true, false, -1, ERR_BAD_FORMAT, nullptr},
        {"a name too long to upper-case into its key", "alice," + longName, true, true, true, -1, 0, nullptr},
    };
    for (const Row &r : rows) {
        winfix::SmbConf({r.smbMember ? "security=domain" : "security=user", "workgroup=DOM"});
        if (r.stamped) {
            Stamp(d.users->pPWDName, now - 5);
            Stamp(d.groups->pGRPName, now - 5);
        } else {
            // The two databases go stale in different ways, one by an old time and the other by
            // having no expiry key. In this state even @dom\x, which no file here defines, must
            // pass through unchanged. The next stamped row writes both keys again.
            Stamp(d.users->pPWDName, now - 1000);
            KLIBCBdbDelete(d.groups->pGRPName, SZK_WIN_BDB_EXPIRE_TIME, std::strlen(SZK_WIN_BDB_EXPIRE_TIME));
        }
        // Two bytes hold only the empty result or a single character, so "alice,@staff", which
        // needs 13 with its terminator, makes the call enlarge the buffer and update both out and
        // cb.
        char *out = static_cast<char *>(std::malloc(2));
        size_t cb = 2;
        int rc = KESTUserGetValidUserList2(r.list.c_str(), &out, &cb, r.groupDb ? d.groups : nullptr, d.users);
        EXPECT_EQ(r.result, rc) << r.why;
        if (rc == 0) {
            EXPECT_STREQ(r.want, out) << r.why;
            EXPECT_GE(cb, std::strlen(out) + 1) << r.why;
        } else if (r.err != 0) {
            EXPECT_EQ(r.err, KLIBCErrGet()) << r.why;
        }
        std::free(out);
    }
    // Either text will do: the logged string may start at alice, as when the list is converted
    // whole, or be the long name alone.
    EXPECT_TRUE(harness::SyslogContains("KLIBCUnicodeUTF8StrUpper failed, str=alice") ||
                harness::SyslogContains("KLIBCUnicodeUTF8StrUpper failed, str=" + longName));
}

TEST(ValidUserList, ArrayFormUsesTheUserDatabaseOnly)
{
    groupfix::WriteFiles();
    const char *names[] = {"ALICE", "ghost", "Nobody", "admin", nullptr};
    // Starting from null and zero leaves the first allocation to the call. The later calls reuse
    // the same buffer, so the empty list must overwrite "alice,admin" with an empty string.
    char *out = nullptr;
    size_t cb = 0;
    ASSERT_EQ(0, KESTUserGetValidUserList(names, &out, &cb));
    EXPECT_STREQ("alice,admin", out);
    const char *none[] = {nullptr};
    ASSERT_EQ(0, KESTUserGetValidUserList(none, &out, &cb));
    EXPECT_STREQ("", out);
    // With no group database to consult, one @ entry fails the whole call, even though alice
    // before it is valid.
    const char *group[] = {"alice", "@staff", nullptr};
    EXPECT_EQ(-1, KESTUserGetValidUserList(group, &out, &cb));
    EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet());
    std::free(out);
    EXPECT_EQ(-1, KESTUserGetValidUserList(nullptr, &out, &cb));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

}  // namespace
