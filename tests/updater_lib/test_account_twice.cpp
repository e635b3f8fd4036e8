// The account steps run twice, alone and in the walk from an old unit: a
// second run leaves what the first made, and what a user changed in between
// (a database dump that zeroes every settings mask, a privilege granted, the
// file manager's id revoked) stays as the user left it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "account_unit.h"
#include "harness.h"
#include "kest/group.h"
#include "kest/mresult.h"
#include "kest/szlist.h"
#include "kest/updt_account.h"
#include "kest/user.h"
#include "old_unit.h"
#include "step_twice.h"

namespace {

using acctunit::Unit;

// A dump of the user database by a write of a user as it is: every settings
// line's mask becomes 0, every privilege line upper-case.
void DumpBy(const char *user)
{
    KESTUSER *u = nullptr;
    ASSERT_EQ(0, KESTUserGet(user, &u));
    KLIBMRESULT *mr = KLIBCMResultAlloc();
    EXPECT_EQ(0, KESTUserSetOne(user, u, &mr));
    KLIBCMResultFree(mr);
    KESTUserFree(u);
}

void UserDump() { DumpBy("jimbob"); }

void SetPriv(const char *user, const std::vector<const char *> &ids)
{
    KLIBSZLIST *l = KLIBCSzListAlloc(256);
    for (const char *id : ids) KLIBCSzListPush(&l, id);
    EXPECT_EQ(0, KLIBUserPrivilegeSetOne(user, l));
    KLIBCSzListFree(l);
}

std::string Priv(const char *user)
{
    KLIBSZLIST *l = KLIBUserPrivilegeGet(user);
    std::string out;
    for (int i = 0; l != nullptr && i < l->nItem; ++i) out += std::string(i ? "," : "") + KLIBCSzListGet(l, i);
    KLIBCSzListFree(l);
    return out;
}

// A user's grant and the file manager revoked for another.
void GrantAndRevoke()
{
    SetPriv("alice", {"KEST.FTP", "KEST.KWD.App.Brovix3.Instance", "KEST.WebDav"});
    SetPriv("bob", {"KEST.FTP"});
}

Unit WithMasks()
{
    Unit u;
    u.kestuser = "admin:11:\nalice:3:\nbob:11:\n";
    u.apppriv = "\n";
    return u;
}

struct TwiceCase {
    const char *what;
    std::function<Unit()> unit;
    int (*step)(void);
    steptwice::Pair pair;
    std::function<void()> between;
    bool grant = false; // the hook granted and revoked
};

// Every step, one case (a process of its own) each.
const std::vector<TwiceCase> &TwiceCases()
{
    static const std::vector<TwiceCase> cases = {
        {"mail group", [] { return Unit(); }, UpdateSmmspGroup, {0, -1}, nullptr},
        {"administrators absent",
         [] {
             Unit u;
             u.admins = "";
             u.apppriv = "";
             return u;
         },
         UpdateAddAdminGroup, {0, 0}, nullptr},
        {"administrators taken",
         [] {
             Unit u;
             u.admins = "administrators:x:70000:alice\n";
             return u;
         },
         UpdateAddAdminGroup, {0, 0}, nullptr},
        {"home paths", [] { return Unit(); }, UpdatePasswdUserHomePathSet, {0, 0}, nullptr},
        {"user settings",
         [] {
             Unit u;
             u.kestuser = "admin:11:\nalice:3:\n";
             return u;
         },
         UpdateUserConfInit, {0, 0}, UserDump},
        {"privileges, then a dump", WithMasks, UpdateKestUserAppPrivilegeInit, {0, 0}, UserDump},
        {"privileges, then a grant and a revoke", WithMasks, UpdateKestUserAppPrivilegeInit, {0, 0},
         GrantAndRevoke, true},
        {"file manager",
         [] {
             Unit u;
             u.apppriv = "ALICE:KEST.Brovix:KEST.FTP\nBOB:KEST.Brovix\n";
             return u;
         },
         RemoveBrovixPriv, {0, 0}, GrantAndRevoke, true},
        {"mail accounts", [] { return Unit(); }, UpdateCreatePostrelUsers, {0, 0}, nullptr},
        {"password file modes", [] { return Unit(); }, UpdateRemoveShadowWorldRead, {0, 0}, nullptr},
        {"broken accounts",
         [] {
             Unit u;
             u.extraPasswd = acctunit::PasswdLine("dan", 1022) + acctunit::PasswdLine("carl", 1022);
             u.extraShadow = acctunit::ShadowLine("carl");
             u.moreGroups += "crew:x:102:alice\n";
             return u;
         },
         UpdateRenewUserGroup, {0, 0}, UserDump},
        {"admin users", [] { return Unit(); }, UpdateSmbAdminUsers, {0, 0}, nullptr},
        {"system accounts",
         [] {
             Unit u;
             u.smbpasswd = acctunit::SmbLine("root", 0) + acctunit::SmbLine("admin", 1024);
             return u;
         },
         UpdateSmbpasswdRemoveSystemUsers, {0, 0}, UserDump},
    };
    return cases;
}

class AccountTwice : public ::testing::TestWithParam<size_t> {};

TEST_P(AccountTwice, StepTwice)
{
    const TwiceCase &c = TwiceCases()[GetParam()];
    steptwice::Twice o;
    if (c.between) o.Between(c.between);
    steptwice::StepTwice(
        [&] {
            acctunit::Write(c.unit());
            chmod("/etc/shadow", 0644);
            chmod("/usr/kest/etc/private/smbpasswd", 0644);
        },
        c.step, c.pair, o);
    if (c.grant) {
        EXPECT_EQ("KEST.FTP,KEST.KWD.App.Brovix3.Instance,KEST.WebDav", Priv("alice"));
        EXPECT_EQ("KEST.FTP", Priv("bob"));
    }
}

// The rows of the account steps (and the PHP settings, where present).
std::set<std::string> WalkRows()
{
    static const char *const kRows[] = {
        "UpdateSmmspGroup", "UpdateAddAdminGroup", "UpdatePasswdUserHomePathSet", "UpdateUserConfInit",
        "UpdateKestUserAppPrivilegeInit", "RemoveBrovixPriv", "UpdateCreatePostrelUsers",
        "UpdateRemoveShadowWorldRead", "UpdateRenewUserGroup", "UpdateSmbAdminUsers",
        "UpdateSmbpasswdRemoveSystemUsers", "UpgradePHPUserSetting", "UpdatePHPUserSettingDisplayErrors",
        "UpdateAddNewPathToOpenBaseDir", "UpdateForceEnablePdoPgsql", "UpdatePHPUserSettingSafeModeExecDir",
        "UpdateAddEtcDefToOpenBaseDir", "UpdateForceEnableMbstring", "UpdateUsrKestEtcPreference",
        "UpdateUnlinkOldPHPConf", "UpdateForceEnableCurl", "UpdateDisableZendGuardLoader", "UpdateDisableIntl"};
    std::set<std::string> rows;
    for (const char *name : kRows)
        for (int i = 0; gStepNames[i] != nullptr; ++i)
            if (name == std::string(gStepNames[i])) rows.insert(name);
    return rows;
}

// The old unit walked twice from build 555; afterwards every application id,
// the mail accounts, the administrators and the new home paths are there.
void WalkOldUnit(const std::vector<steptwice::Walk> &walks, std::function<void()> between)
{
    steptwice::Twice o;
    if (between) o.Between(std::move(between));
    auto runs = steptwice::WalkTwice(oldunit::MakeOldUnit, WalkRows(), 555, walks, o);
    EXPECT_EQ(std::vector<int>(walks.size(), -1), steptwice::WalkRuns::Of(runs.second, "UpdateSmmspGroup"));
    for (const auto &r : runs.second)
        EXPECT_EQ(r.name == "UpdateSmmspGroup" ? -1 : 0, r.result) << r.name;
    EXPECT_EQ("KEST.FTP,KEST.KWD.App.Brovix3.Instance", Priv("alice"));
    // bob had no settings line: his was added with the mask 11.
    EXPECT_EQ("KEST.FTP,KEST.KWD.App.Brovix3.Instance,KEST.KWD.Gravlo.Application", Priv("bob"));
    uint32_t gid = 0;
    EXPECT_EQ(0, KESTGroupGetGID("administrators", &gid));
    EXPECT_EQ(101u, gid);
    for (const char *name : {"postfix", "dovecot"}) {
        uint32_t uid = 0;
        EXPECT_EQ(0, KESTUserGetUGID(name, &uid, nullptr)) << name;
        EXPECT_EQ(0, KESTGroupGetGID(name, &gid)) << name;
    }
    KESTUSER *u = nullptr;
    ASSERT_EQ(0, KESTUserGet("bob", &u));
    EXPECT_STREQ("/var/services/homes/bob", u->szHome);
    KESTUserFree(u);
    const std::string passwd = harness::ReadFile("/etc/passwd");
    EXPECT_NE(std::string::npos, passwd.find("alice:x:1026:100::/var/services/homes/alice:"));
    EXPECT_EQ(std::string::npos, passwd.find(":1022:"));
    EXPECT_EQ(std::string::npos, harness::ReadFile("/usr/kest/etc/private/smbpasswd").find("root:0:"));
    EXPECT_EQ(0600u, acctunit::ModeOf("/etc/shadow") & 0607u);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, AccountTwice, ::testing::Range(size_t(0), TwiceCases().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             std::string name;
                             for (const char *p = TwiceCases()[info.param].what; *p; ++p)
                                 if (std::isalnum((unsigned char)*p)) name += *p;
                             return name;
                         });

TEST(AccountWalkTwice, AtServiceStart) { WalkOldUnit({{"before_service_start", 1}}, nullptr); }

// The installation's pass, then the boot event, with a user dump between.
TEST(AccountWalkTwice, AsAnInstallation)
{
    WalkOldUnit({{"all", 0}, {"before_service_start", 1}}, [] { DumpBy("alice"); });
}

} // namespace
