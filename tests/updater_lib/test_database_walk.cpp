// The database and iSCSI rows walked twice over an old unit, as an
// installation does it: the dump, the move and the migration happen once and
// the second walk leaves them as they are.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "kest/iscsi.h"
#include "kest/plat_time.h"
#include "old_unit.h"
#include "step_twice.h"

TEST(DatabaseWalkTwice, AsAnInstallation)
{
    const std::set<std::string> rows = {
        "UpgradePHPUserSetting",     "UpdatePHPUserSettingDisplayErrors", "UpdateAddNewPathToOpenBaseDir",
        "UpdateForceEnablePdoPgsql", "UpdatePHPUserSettingSafeModeExecDir", "UpdateAddEtcDefToOpenBaseDir",
        "UpdateForceEnableMbstring", "UpdateUsrKestEtcPreference",        "UpdateUnlinkOldPHPConf",
        "UpdateForceEnableCurl",     "UpdateDisableZendGuardLoader",      "UpdateDisableIntl",
        "UpdateDropMediaDB",         "UpdateBackupPgSqlDB",               "UpdateMovePgSQL",
        "UpdateMigrateISCSIConf"};
    auto fixture = [] {
        oldunit::MakeOldUnit();
        harness::WriteFile(KPLAT_DIR "/fstype", "/var/database EF53\n");
        harness::InstallRcScript("S20pgsql.sh", 0);
        harness::InstallFake("/bin/su");
        harness::InstallFake("/usr/kest/bin/kestindex");
        harness::InstallFake("/usr/kest/pgsql/bin/pg_dump", {0, "", "", "echo \"-- dump of $5\""});
        harness::MakeVolume("/volume1", "ext4");
    };
    const std::vector<steptwice::Walk> walks = {{"all", 0}, {"before_service_start", 1}};
    steptwice::WalkRuns w =
        steptwice::WalkTwice(fixture, rows, 882, walks, steptwice::Twice().Secrets({"oldchapsecret"}));
    // In the first run every row succeeds except the iSCSI migration in the second walk, which
    // answers -1 because the first walk already did it.
    for (const auto &ran : w.first)
        EXPECT_EQ(ran.name == "UpdateMigrateISCSIConf" && ran.walk == 1 ? -1 : 0, ran.result) << ran.name;
    // Repeating both walks, the database rows still return 0 with their work done, while the
    // migration answers -1 in both.
    for (const char *row : {"UpdateDropMediaDB", "UpdateBackupPgSqlDB", "UpdateMovePgSQL"})
        EXPECT_EQ((std::vector<int>{0, 0}), steptwice::WalkRuns::Of(w.second, row)) << row;
    EXPECT_EQ((std::vector<int>{-1, -1}), steptwice::WalkRuns::Of(w.second, "UpdateMigrateISCSIConf"));

    // Read after all four walks, so a later dump under another name or an overwritten file would
    // show here.
    EXPECT_EQ("-- dump of photo\n", harness::ReadFile("/volume1/.@pgsql_upgrade/photo.sql"));
    EXPECT_EQ("8.3\n", harness::ReadFile("/volume1/@database/pgsql/PG_VERSION"));
    EXPECT_NE(std::string::npos, harness::ReadFile("/etc/kestinfo.conf").find("runpgsql=\"yes\"\n"));
    EXPECT_TRUE(harness::Exists("/etc/iscsitrg.conf.bak"));
    EXPECT_EQ(4u, harness::FakeCalls("/bin/su").size());  // once per walk and run
    // The migrated file must hold Target-2 but no Target-3, so a target added by a repeated
    // migration is caught.
    const std::string targets = harness::ReadFile(ISCSI_TARGET_CONF);
    EXPECT_NE(std::string::npos, targets.find("name=Target-2"));
    EXPECT_EQ(std::string::npos, targets.find("name=Target-3"));
}
