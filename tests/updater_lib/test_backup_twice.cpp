// The backup and password rows (with the PHP settings rows) walked twice over
// an old unit, as an installation does it: every password still deciphers,
// the schedules and folder lists are converted once.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/stat.h>

#include "backup_unit.h"
#include "harness.h"
#include "kest/file.h"
#include "old_unit.h"
#include "step_twice.h"

namespace {

using namespace bkpunit;

// These names are used twice: to select the rows that run, and to check each row's results over
// the second run. A name added here must therefore also hold to the result rule in the loop below.
const char *const kBackupRows[] = {
    "UpdateRsyncdSecrets",     "UpdateLocalbkp",         "UpdateDelS2SEntryFromCrontab", "UpgradeNetBackupDataFormat",
    "UpdateAddRsyncCharSetInfo", "UpdateNetBkp",         "UpdateNetbkpConfigServerName", "UpdateCryptConfPasswords",
    "UpdateBkpSharesToFolders", "UpdateEncryptEventPass", "UpdateEventPassCrypt",        "UpdateSMSPassCrypt"};

} // namespace

TEST(BackupWalkTwice, AsAnInstallation)
{
    // The PHP rows join this set but not the array, so they run in the walks without having their
    // results checked row by row.
    std::set<std::string> rows(std::begin(kBackupRows), std::end(kBackupRows));
    for (const char *php : {"UpgradePHPUserSetting", "UpdatePHPUserSettingDisplayErrors", "UpdateAddNewPathToOpenBaseDir",
                            "UpdateForceEnablePdoPgsql", "UpdatePHPUserSettingSafeModeExecDir",
                            "UpdateAddEtcDefToOpenBaseDir", "UpdateForceEnableMbstring", "UpdateUsrKestEtcPreference",
                            "UpdateUnlinkOldPHPConf", "UpdateForceEnableCurl", "UpdateDisableZendGuardLoader",
                            "UpdateDisableIntl"})
        rows.insert(php);
    // One run is both walks, "all" and then "before_service_start". runs.first holds the results
    // on the fresh old unit, and runs.second those of the same two walks repeated on what the
    // first run left.
    steptwice::WalkRuns runs = steptwice::WalkTwice(
        [] {
            oldunit::MakeOldUnit();
            // The task records are named after eth0, which the old unit bridges.
            MakeEth0();
        },
        rows, 552,
                                                    {{"all", 0}, {"before_service_start", 1}},
                                                    steptwice::Twice().Secrets(Secrets()));
    // The parentheses matter: vector(2, x) is two copies of x, one result per walk, where braces
    // would make the list 2, x. UpdateLocalbkp answers -1 both times here because its conversion
    // is already done.
    for (const char *name : kBackupRows)
        EXPECT_EQ((std::vector<int>(2, std::string(name) == "UpdateLocalbkp" ? -1 : 0)),
                  steptwice::WalkRuns::Of(runs.second, name))
            << name;
    // On the fresh unit the conversion succeeds in the first walk, and the second walk already
    // finds nothing left to convert, hence 0 and then -1.
    EXPECT_EQ((std::vector<int>{0, -1}), steptwice::WalkRuns::Of(runs.first, "UpdateLocalbkp"));

    // Rows 1 and 45 both read the secrets: the plain one encoded once.
    EXPECT_EQ("admin:rsync|" + B64(kRsyncPass + std::string(1, '\0')) + "\nbob:rsync|" + Current(DbPass()) + "\n",
              harness::ReadFile("/etc/rsyncd.secrets"));
    struct stat st{};
    ASSERT_EQ(0, stat("/etc/rsyncd.secrets", &st));
    // The mask drops the file type bits but keeps the set-id and sticky bits, so a stray one fails
    // too. With 0640 the group checked next can read the secrets and others cannot.
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(25u, st.st_gid);
    // Comparing the whole file catches a charset line added a second time by a later walk.
    EXPECT_EQ("charset = utf-8\nuid = root\n[NetBackup]\n\tpath = /volume1/NetBackup\n",
              harness::ReadFile("/etc/rsyncd.conf"));

    // The stored values are read while the table is built, so it must stay after the walks. A null
    // section means a file whose keys stand before any section header, such as mysql.pass.
    const struct {
        const std::string &plain;
        std::string stored;
    } passwords[] = {
        {NetPass(), Value("/etc/kestnetbkp.conf", "task1", "server_pass2")},
        {S3Pass(), Value("/etc/kestnetbkps3.conf", "s3task", "secretkey")},
        {DbPass(), Value("/etc/mysql.pass", nullptr, "password")},
        {LdapPass(), Value("/usr/kest/etc/private/ldapbrowser.conf", "root", "bindpw")},
        {PrintPass(), Value("/usr/kest/etc/printer.conf", "Google Cloud Print", "google pass")},
        {MountPass1(), Value("/usr/kest/etc/mount.conf", "m1", "password")},
        {MountPass2(), Value("/usr/kest/etc/mount.conf", "m2", "password")},
        {EventPass(), Value("/etc/kestinfo.conf", nullptr, "eventpasscrypted")},
        {SmsPass(), Value("/usr/kest/etc/kestsms.conf", "kestsms", "passwd")},
    };
    // Deciphering back to the plain text catches a value that was cut or converted twice, even
    // though it may still look like a valid stored password.
    for (const auto &p : passwords)
        EXPECT_EQ(p.plain, PlainOf(p.stored)) << p.stored;
    EXPECT_EQ("<absent>", Value("/etc/kestinfo.conf", nullptr, "eventpass"));

    // An empty string and "<absent>" are different results: bkp_server must exist with no value,
    // while bkp_shares must be gone once its shares have become the paths in bkp_folders.
    const struct {
        const char *file, *section, *key, *value;
    } values[] = {
        {"/etc/kestnetbkp.conf", "task1", "bkp_server", ""},
        {"/etc/kestnetbkp.conf", "task1", "bkp_folders", "/public:/photo"},
        {"/etc/kestnetbkp.conf", "task1", "bkp_shares", "<absent>"},
        {"/etc/kestnetbkps3.conf", "s3task", "bkp_folders", "/music"},
        {"/etc/kestlocalbkp.conf", "MyBackupSet", "bkp_folders", "/public:/photo"},
        {"/etc/kestlocalbkp.conf", "MyBackupSet", "last_bkp_time", "2010/03/05 12:34"},
        {"/etc/kestinfo.conf", nullptr, "usbbkpshares", "<absent>"},
    };
    for (const auto &v : values)
        EXPECT_EQ(v.value, Value(v.file, v.section, v.key)) << v.file << " " << v.key;
    // The expected fields are separated by tabs and mean 03:00 every day, run as root.
    const std::string cron = harness::ReadFile("/etc/crontab");
    EXPECT_NE(std::string::npos, cron.find("0\t3\t*\t*\t*\troot\t/usr/kest/bin/kestlocalbkp -a \"MyBackupSet\"\n")) << cron;
    EXPECT_EQ(std::string::npos, cron.find("kestusbbkp")) << cron;
    EXPECT_EQ(std::string::npos, cron.find("s2s_syncer")) << cron;
    EXPECT_TRUE(harness::Exists("/var/spool/update_data_format"));
}
