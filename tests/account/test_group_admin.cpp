// The domain administrator groups in 'admin users' of smb.conf's [global]:
// empty outside a domain, the workgroup's usual names while winbindd is down,
// the names of the domain's SIDs otherwise; names that would split the list
// refused; the smb lock held around the write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../core/lock_child.h"
#include "harness.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/group.h"
#include "win_fixture.h"

namespace {

const char kSmbConf[] = "/usr/kest/etc/smb.conf";

std::string AdminUsers()
{
    char v[2048] = "";
    if (KLIBCFileGetSectionValue(kSmbConf, "global", "admin users", v, sizeof v) != 0) return "<none>";
    return v;
}

// The domain's SID and the names of its RIDs 512 and 519.
void DomainAnswers(const std::string &name512, const std::string &name519)
{
    // Callers double the backslash in names, and the expected value has a single one. The " 2"
    // after each name must not reach smb.conf either.
    harness::SmbScenario("match wbinfo -D EXAMPLE.COM\n"
                         "out Name              : EX\n"
                         "out SID               : S-1-5-21-7-8-9\n"
                         "match wbinfo -s S-1-5-21-7-8-9-512\n"
                         "out " + name512 + " 2\n"
                         "match wbinfo -s S-1-5-21-7-8-9-519\n"
                         "out " + name519 + " 2\n");
}

TEST(GroupDomainAdmin, AdminUsersBySecurity)
{
    harness::InstallSmbFakes();
    winfix::SambaOn();
    // The value is "@", workgroup, "\Enterprise Admins", ",@", workgroup, "\Domain Admins": 35
    // characters besides the two workgroups, plus the ending zero. With 497 that makes 994 + 36 =
    // 1030; one more W needs 1032 and must fail.
    const std::string longWg(497, 'W');  // (497 + 18) x 2 = 1030: fits the 1030-byte value
    struct Row {
        const char *why;
        std::vector<std::string> global;
        bool winbindd;
        int result;
        unsigned err;
        std::string admins;  // "<none>": smb.conf left as it was
    } rows[] = {
        {"security user: an empty value", {"security=user", "workgroup=WG", "admin users=@WG\\old"}, false, 0, 0,
         ""},
        {"ads without winbindd: the workgroup's usual names", {"security=ads", "workgroup=EX", "realm=EXAMPLE.COM"},
         false, 0, 0, "@EX\\Enterprise Admins,@EX\\Domain Admins"},
        {"domain without winbindd", {"security=domain", "workgroup=WG"}, false, 0, 0,
         "@WG\\Enterprise Admins,@WG\\Domain Admins"},
        {"the longest workgroup that fits", {"security=domain", "workgroup=" + longWg}, false, 0, 0,
         "@" + longWg + "\\Enterprise Admins,@" + longWg + "\\Domain Admins"},
        {"one byte more", {"security=domain", "workgroup=" + longWg + "W"}, false, -1, ERR_BUFFER_TOO_SMALL,
         "<none>"},
        {"ads with winbindd: the names of 512 and 519, in that order",
         {"security=ads", "workgroup=EX", "realm=EXAMPLE.COM"}, true, 0, 0,
         "@EX\\Domain Admins,@EX\\Enterprise Admins"},
        {"no security", {"workgroup=WG"}, false, -1, ERR_NOT_FOUND, "<none>"},
        {"no workgroup", {"security=domain"}, false, -1, ERR_NOT_FOUND, "<none>"},
    };
    for (const Row &row : rows) {
        winfix::SmbConf(row.global);
        // Removed for each row, so that a pid file from the row before does not select the
        // winbindd path.
        unlink("/var/run/winbindd.pid");
        if (row.winbindd) harness::WriteFile("/var/run/winbindd.pid", "123\n");
        // The answers are set for rows without winbindd too. The order tells the paths apart: the
        // usual names put Enterprise Admins first, the looked-up ones Domain Admins.
        DomainAnswers("EX\\\\Domain Admins", "EX\\\\Enterprise Admins");
        const std::string before = harness::ReadFile(kSmbConf);
        EXPECT_EQ(row.result, KESTGroupAddDomainAdminGroup()) << row.why;
        if (row.result != 0) {
            EXPECT_EQ(row.err, KLIBCErrGet()) << row.why;
            EXPECT_EQ(before, harness::ReadFile(kSmbConf)) << row.why;
            continue;
        }
        EXPECT_EQ(row.admins, AdminUsers()) << row.why;
        // The other lines of [global] and the share sections stay.
        const std::string after = harness::ReadFile(kSmbConf);
        for (const std::string &l : row.global) {
            // The old 'admin users' line is the one line of the row that the call replaces.
            if (l.rfind("admin users=", 0) == 0) continue;
            EXPECT_NE(std::string::npos, after.find("\t" + l + "\n")) << row.why;
        }
        EXPECT_NE(std::string::npos, after.find("[public]\n\tpath=/volume1/public\n")) << row.why;
    }
    EXPECT_TRUE(harness::SyslogContains("KESTGroupGetDefaultDomainAdminGroup fail[0x0100"));
    EXPECT_TRUE(harness::SyslogContains("KLIBCSzHashGetValue(security) fail[0x2000"));
    EXPECT_TRUE(harness::SyslogContains("KLIBCSzHashGetValue(workgroup) fail[0x2000"));
}

TEST(GroupDomainAdmin, TestparmReadsTheResult)
{
    if (access("/usr/bin/testparm", X_OK) != 0) GTEST_SKIP() << "no testparm";
    winfix::SmbConf({"security=domain", "workgroup=WG"});
    ASSERT_EQ(0, KESTGroupAddDomainAdminGroup());
    EXPECT_EQ(0, system("/usr/bin/testparm -s /usr/kest/etc/smb.conf >/dev/null 2>&1"));
}

// The value is a comma-separated list: "EX\Domain,Admins" would be read as two entries, the second
// a plain name "Admins" that nobody chose. The second row has a good first name, so both names
// must pass before anything is written.
TEST(GroupDomainAdmin, NamesThatWouldSplitTheListAreRefused)
{
    harness::InstallSmbFakes();
    winfix::SambaOn();
    harness::WriteFile("/var/run/winbindd.pid", "123\n");
    struct Row {
        const char *why;
        std::string name512, name519;
    } rows[] = {
        {"a comma", "EX\\\\Domain,Admins", "EX\\\\Enterprise Admins"},
        {"a comma in the second name", "EX\\\\Domain Admins", "EX\\\\Enterprise,Admins"},
        {"a tab", "EX\\\\Domain\\tAdmins", "EX\\\\Enterprise Admins"},
    };
    for (const Row &row : rows) {
        // The existing value lets the comparison below show that a refusal neither clears nor
        // rewrites it.
        winfix::SmbConf({"security=ads", "workgroup=EX", "realm=EXAMPLE.COM", "admin users=@EX\\keep"});
        DomainAnswers(row.name512, row.name519);
        const std::string before = harness::ReadFile(kSmbConf);
        EXPECT_EQ(-1, KESTGroupAddDomainAdminGroup()) << row.why;
        EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet()) << row.why;
        EXPECT_EQ(before, harness::ReadFile(kSmbConf)) << row.why;
    }
    EXPECT_TRUE(harness::SyslogContains("KESTGroupGetDefaultDomainAdminGroup fail[0x"));

    // A failed SID lookup fails the same way, logged at debug priority.
    winfix::SmbConf({"security=ads", "workgroup=EX", "realm=EXAMPLE.COM"});
    harness::SmbScenario("match wbinfo -D EXAMPLE.COM\nexit 1\n");
    EXPECT_EQ(-1, KESTGroupAddDomainAdminGroup());
    EXPECT_TRUE(harness::SyslogContains("Fail to get domain sid[0x"));
    // Here the domain's SID is found but each name lookup fails, so the error moves on to the
    // first name, RID 512.
    harness::SmbScenario("match wbinfo -D EXAMPLE.COM\nout SID : S-1-5-21-7-8-9\nmatch wbinfo *\nexit 1\n");
    EXPECT_EQ(-1, KESTGroupAddDomainAdminGroup());
    EXPECT_TRUE(harness::SyslogContains("KESTDomainNameGetBySid(S-1-5-21-7-8-9-512) fail"));
}

TEST(GroupDomainAdmin, SmbLockHeldElsewhere)
{
    // With security=user a successful call would empty the value, so "x" still being there shows
    // that nothing was written without the lock.
    winfix::SmbConf({"security=user", "workgroup=WG", "admin users=x"});
    lock_child::Holder smb(70);
    ASSERT_TRUE(smb.ok());
    const std::string before = harness::ReadFile(kSmbConf);
    EXPECT_EQ(-1, KESTGroupAddDomainAdminGroup());
    EXPECT_EQ(ERR_LOCK_FAILED, KLIBCErrGet());
    EXPECT_EQ(before, harness::ReadFile(kSmbConf));
    smb.Release();
    // A successful call releases the lock: another process takes it at once.
    EXPECT_EQ(0, KESTGroupAddDomainAdminGroup());
    // Taken from another process, because the question is whether the lock is free for others once
    // the call has returned.
    EXPECT_EQ(0, lock_child::Try(70, 0).rc);
}

}  // namespace
