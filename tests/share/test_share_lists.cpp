// The access lists of a share read from smb.conf: only names of existing
// accounts and groups stay, as stored; a list that cannot be checked keeps
// its text; without the account databases the share store is not rebuilt.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "kest/err.h"
#include "kest/share.h"
#include "kest/szhash.h"
#include "share_helpers.h"

using namespace sharetest;

namespace {

struct Rec {
    KESTSHARE *p = nullptr;
    ~Rec() { KESTShareFree(p); }
};

KESTSHARE *FromConf(std::initializer_list<std::pair<const char *, std::string>> pairs)
{
    KLIBSZHASH *h = KLIBCSzHashAlloc(0);
    KLIBCSzHashSetValue(&h, "path", "/volume1/s");
    for (const auto &[k, v] : pairs) KLIBCSzHashSetValue(&h, k, v.c_str());
    KESTSHARE *p = ShareAllocFromConf("s", h);
    KLIBCSzHashFree(h);
    return p;
}

TEST(ShareLists, CheckedAgainstTheAccounts)
{
    harness::WriteFile("/etc.defaults/kestinfo.conf", "maxdisks=\"4\"\n");
    struct Row {
        const char *why;
        bool usersGroup;
        const char *deny, *rw, *ro;
        const char *wantDeny, *wantRw, *wantRo;
        int fType;
    } rows[] = {
        {"unknown names dropped, stored spellings kept", true, "nobody,ghost,nobody", "ALICE,ghost,@USERS", "Bob",
         "", "alice,@users", "bob", 2},
        {"@users decides only when the group exists", false, "nobody", "ALICE,@users", "Bob", "", "alice", "bob", 1},
        {"the deny list first", true, "x,@Users", "alice", "@users", "x,@users", "alice", "@users", 4},
        {"a missing list is empty", true, nullptr, nullptr, "@x,w", "", "", "@x,w", 1},
    };
    for (const Row &r : rows) {
        WriteAccounts(r.usersGroup);
        KLIBSZHASH *h = KLIBCSzHashAlloc(0);
        KLIBCSzHashSetValue(&h, "path", "/volume1/s");
        KLIBCSzHashSetValue(&h, "guest ok", "yes");
        KLIBCSzHashSetValue(&h, "writeable", "no");
        if (r.deny) KLIBCSzHashSetValue(&h, "invalid users", r.deny);
        if (r.rw) KLIBCSzHashSetValue(&h, "write list", r.rw);
        if (r.ro) KLIBCSzHashSetValue(&h, "read list", r.ro);
        Rec s{ShareAllocFromConf("s", h)};
        KLIBCSzHashFree(h);
        ASSERT_NE(nullptr, s.p) << r.why;
        EXPECT_STREQ(r.wantDeny, s.p->szDenyList) << r.why;
        EXPECT_STREQ(r.wantRw, s.p->szRWList) << r.why;
        EXPECT_STREQ(r.wantRo, s.p->szROList) << r.why;
        EXPECT_EQ(r.fType, s.p->fType) << r.why;
    }
    // A missing list is not worth a notice.
    EXPECT_FALSE(harness::SyslogContains("KESTUserGetValidUserList2 error"));
}

TEST(ShareLists, UncheckableListKeepsItsText)
{
    WriteAccounts();
    const std::string longName(600, 'n');
    const std::string deny = "nobody,bob,@users," + longName;
    Rec s{FromConf({{"invalid users", deny}, {"write list", "alice,ghost"}})};
    ASSERT_NE(nullptr, s.p);
    // Stored empty, the next dump would open the share to everybody.
    EXPECT_EQ(deny, s.p->szDenyList);
    EXPECT_STREQ("alice", s.p->szRWList);
    EXPECT_EQ(4, s.p->fType);
    EXPECT_TRUE(harness::SyslogContains("KESTUserGetValidUserList2 error. sz[0]=[" + deny + "]"));
}

TEST(ShareLists, NoAccountDatabasesNoShareStore)
{
    WriteAccounts();
    const std::string conf = "[global]\n\tworkgroup=W\n[pub]\n\tpath=/volume1/pub\n\twrite list=alice,@users\n"
                             "[docs]\n\tpath=/volume1/docs\n\tread list=bob\n";
    harness::WriteFile(SZF_SMB_CONF, conf);
    ASSERT_EQ(0, KESTShareDBRebuild());
    const std::string store = harness::ReadFile(SZF_SHARE_DB);

    // No /etc/passwd and no trees: neither database opens.
    WriteAccounts();
    unlink("/etc/passwd");
    ResetErr();
    EXPECT_EQ(nullptr, FromConf({{"write list", "alice"}}));
    EXPECT_EQ(ERR_OPEN_FAILED, KLIBCErrGet());
    ResetErr();
    EXPECT_EQ(-1, KESTShareDBRebuild());
    EXPECT_EQ(store, harness::ReadFile(SZF_SHARE_DB));
    EXPECT_EQ(conf, harness::ReadFile(SZF_SMB_CONF));

    // Once the file is back, the store is rebuilt and a dump writes every share.
    WriteAccounts();
    ASSERT_EQ(0, KESTShareDBRebuild());
    KESTSHAREDB *db = KESTShareDBOpenDefault();
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(0, KESTShareDBDump(db));
    KESTShareDBClose(db);
    const std::string dumped = harness::ReadFile(SZF_SMB_CONF);
    EXPECT_NE(std::string::npos, dumped.find("[pub]"));
    EXPECT_NE(std::string::npos, dumped.find("[docs]"));
    EXPECT_NE(std::string::npos, dumped.find("alice,@users"));
}

// A build opens the account databases once for all its shares: every share
// of it sees the same accounts, and the next build, also within the same
// second, sees an account added meanwhile.
TEST(ShareLists, EachBuildSeesTheAccountsAsTheyStand)
{
    WriteAccounts();
    harness::WriteFile(SZF_SMB_CONF, "[global]\n\tworkgroup=W\n[pub]\n\tpath=/volume1/pub\n\twrite list=alice,zed\n"
                                     "[docs]\n\tpath=/volume1/docs\n\tread list=zed,bob\n");
    auto lists = [] {
        Rec pub, docs;
        EXPECT_EQ(0, KESTShareGet("pub", &pub.p));
        EXPECT_EQ(0, KESTShareGet("docs", &docs.p));
        return std::string(pub.p ? pub.p->szRWList : "-") + "|" + (docs.p ? docs.p->szROList : "-");
    };
    ASSERT_EQ(0, KESTShareDBRebuild());
    EXPECT_EQ("alice|bob", lists());

    const std::string zed = "zed:x:1100:100::/var/services/homes/zed:/bin/sh\n";
    harness::WriteFile("/etc/passwd", harness::ReadFile("/etc/passwd") + zed, 0644);
    harness::WriteFile("/etc/shadow", harness::ReadFile("/etc/shadow") + "zed:*:10933:0:99999:7:::\n", 0600);
    ASSERT_EQ(0, KESTShareDBRebuild());
    EXPECT_EQ("alice,zed|zed,bob", lists());
}

// A deny entry of a domain user, read back at a start whose domain query
// fails or while a member's SMB is off, stays as written (and is logged): the
// next dump, for another share's change, still writes it, and SMB back on
// finds it. A query that answers "not a member" drops it.
TEST(ShareLists, DomainEntryKeptWhenTheDomainCannotBeAsked)
{
    WriteAccounts();
    harness::WriteFile("/etc/kestinfo.conf", "runsamba=\"yes\"\n");
    harness::WriteFile("/usr/kest/etc/private/domain_user", "DOM\\bob\n");
    const std::string shares = "[pub]\n\tpath=/volume1/pub\n\tinvalid users=DOM\\bob,alice\n"
                               "[docs]\n\tpath=/volume1/docs\n\tread list=bob\n";
    auto denied = [] {
        Rec pub;
        EXPECT_EQ(0, KESTShareGet("pub", &pub.p));
        return std::string(pub.p != nullptr ? pub.p->szDenyList : "-");
    };
    // Another share's change: smb.conf written again from the store.
    auto dumpAgain = [] {
        KESTSHAREDB *db = KESTShareDBOpenDefault();
        ASSERT_NE(nullptr, db);
        EXPECT_EQ(0, KESTShareDBDump(db));
        KESTShareDBClose(db);
    };
    struct Row {
        const char *why;
        const char *global; // [global] as the query reads it
        const char *want;
        bool logged;
        bool smbOff = false;
    } rows[] = {
        {"a member", "\tsecurity=domain\n\tworkgroup=DOM\n", "DOM\\bob,alice", false},
        {"the query fails (no security key)", "\tworkgroup=DOM\n", "DOM\\bob,alice", true},
        {"the query answers: no member", "\tsecurity=user\n\tworkgroup=DOM\n", "alice", false},
        {"a member with SMB off", "\tsecurity=domain\n\tworkgroup=DOM\n", "DOM\\bob,alice", true, true},
    };
    for (const Row &r : rows) {
        harness::WriteFile("/etc/kestinfo.conf", r.smbOff ? "runsamba=\"no\"\n" : "runsamba=\"yes\"\n");
        harness::WriteFile(SZF_SMB_CONF, std::string("[global]\n") + r.global + shares);
        unlink(SZF_SHARE_DB); // a start
        const std::string logLine = std::string(r.smbOff ? "SMB is off" : "The domain query failed") +
                                    "; DOM\\bob kept as written";
        const size_t logs = LogCount(logLine);
        EXPECT_EQ(r.want, denied()) << r.why;
        dumpAgain();
        unlink(SZF_SHARE_DB);
        EXPECT_EQ(r.want, denied()) << r.why << ", after the dump";
        EXPECT_NE(std::string::npos, harness::ReadFile(SZF_SMB_CONF).find(std::string("invalid users=nobody,") + r.want + ",nobody"))
            << r.why;
        EXPECT_EQ(r.logged, LogCount(logLine) > logs) << r.why;
        if (!r.smbOff) continue;
        harness::WriteFile("/etc/kestinfo.conf", "runsamba=\"yes\"\n");
        unlink(SZF_SHARE_DB);
        EXPECT_EQ(r.want, denied()) << r.why << ", SMB back on";
    }
}

}  // namespace
