// The PHP setting steps: each case runs its step twice on a small fixture and
// checks the files, the result and the log lines.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/updt_php.h"
#include "old_unit.h"
#include "step_logged.h"
#include "step_twice.h"

namespace {

using steptwice::Change;

// The old php.ini lies in /usr/kest/etc, one level above the php folder that holds the two other
// files, as the expected log lines show. Emptying the php folder therefore leaves it in place, and
// it needs a removal of its own.
const char kUser[] = UPDT_PHP_USER_SETTING;
const char kExt[] = UPDT_PHP_EXTENSION_INI;
const char kOld[] = UPDT_PHP_OLD_INI;

// The files of a case; nullptr: absent.
struct Files {
    // nullptr and "" differ here: nullptr removes the file before the run, while "" writes an
    // empty one.
    const char *user = nullptr;  // user-setting.ini
    const char *old = nullptr;   // the old php.ini
    const char *ext = nullptr;   // extension.ini
    // MakeFiles adds this to a std::string, so the default is "" and must not be nullptr, which
    // that addition cannot take. Each line has to bring its own line feed.
    const char *info = "";       // lines of /etc/kestinfo.conf
};

// One row of a table. The rows fill the fields by position, so a field moved here shifts every
// table; the two fields with defaults stand last, which lets a row stop after its logs.
struct Case {
    const char *name;
    int (*step)(void);
    Files in;
    // Expected from both runs: a step that fails on the first run has to fail with the same value
    // on the second.
    int result;
    Files out;                      // info is not compared
    std::vector<std::string> logs;  // texts after "updater_lib.c:<line> "
    // The default expects the step to alter the fixture, so a row whose in and out agree has to
    // say kNoChange.
    Change change = Change::kChanges;
    // For outcomes the files alone do not show: a list that was left alone must also not be
    // reported as reset.
    std::vector<std::string> notLogged = {};
};

// unlink fails on a path that is already absent, and that result is ignored on purpose of clearing
// whatever an earlier case left.
void Put(const char *path, const char *content)
{
    if (content != nullptr)
        harness::WriteFile(path, content);
    else
        unlink(path);
}

void MakeFiles(const Files &f)
{
    // remove_all also deletes a plain file of this name, such as the one
    // UserSettingsFolderUnusable puts there; create_directories alone would fail on it.
    std::filesystem::remove_all("/usr/kest/etc/php");
    std::filesystem::create_directories("/usr/kest/etc/php");
    Put(kUser, f.user);
    Put(kOld, f.old);
    Put(kExt, f.ext);
    // Written anew for each case, so the switches of the case before are gone. Without info the
    // file still holds its hostname line, which makes an absent switch a missing key and not a
    // missing file.
    harness::WriteFile("/etc/kestinfo.conf", std::string("hostname=\"nas\"\n") + f.info);
}

// from is the number of syslog lines counted at an earlier moment, so that older lines are passed
// over. With 0, a line from an earlier case satisfies the check as well.
bool Logged(const std::string &text, size_t from = 0) { return steptwice::StepLogged(text, from); }

// Gives a text that can be compared with the expected content in one EXPECT_EQ. For a file that
// should be absent it answers "present" or "absent" by existence, so an empty file is not mistaken
// for a missing one.
std::string Bytes(const char *path, const char *expect)
{
    return expect == nullptr ? (harness::Exists(path) ? "present" : "absent") : harness::ReadFile(path);
}

// Compares the files after the second run, so an edit that is repeated, such as a path put in
// front of the list twice, shows up as a difference from out.
void RunCase(const Case &c)
{
    SCOPED_TRACE(c.name);
    // Counted before the runs, because many rows expect the same text, such as "err: 0", and an
    // earlier row's line would otherwise pass for this one's.
    size_t from = harness::SyslogLines().size();
    // The fixture is handed over as a function, so that StepTwice decides when the files are made.
    // The result is given twice, once for each run.
    steptwice::StepTwice([&] { MakeFiles(c.in); }, c.step, {c.result, c.result},
                         steptwice::Twice().Expect(c.change));
    EXPECT_EQ(Bytes(kUser, c.out.user), c.out.user ? c.out.user : "absent");
    EXPECT_EQ(Bytes(kOld, c.out.old), c.out.old ? c.out.old : "absent");
    EXPECT_EQ(Bytes(kExt, c.out.ext), c.out.ext ? c.out.ext : "absent");
    for (const auto &text : c.logs)
        EXPECT_TRUE(Logged(text, from)) << "not logged: " << text;
    // A text found here fails the row even if just one of the two runs logged it.
    for (const auto &text : c.notLogged)
        EXPECT_FALSE(Logged(text, from)) << "logged: " << text;
}

// Holds the two keys that different steps take over: open_basedir for UpgradePHPUserSetting and
// safe_mode_exec_dir for UpdatePHPUserSettingSafeModeExecDir. A blank stands before each equals
// sign here, while the first of these steps writes its keys without one.
const char kPhpIni[] = "[PHP]\nopen_basedir = /var/services/web:/tmp\nsafe_mode_exec_dir = /usr/local/bin\n";
// Stops before the error code so that a row can add the one it expects. In these tables a list
// missing from an existing file goes with 0x2000, a missing file with 0x0900 and an overlong list
// with 0x0100.
const char kReadFail[] = "KLIBCFileGetKeyValue() failed!! szFile=[/usr/kest/etc/php/user-setting.ini], "
                         "szKey=[open_basedir], kesterr=";

}  // namespace

TEST(PhpSteps, UserSettingsFromTheOldBuild)
{
    // Cut off inside the key's bracket, so each row adds the key name and the code.
    const std::string infoMissing = "KLIBCFileGetKeyValue() failed!! szFile=[/etc/kestinfo.conf], szKey=[";
    // The two switches have opposite fallbacks: phpregisterglobal counts as on for "yes" alone, so
    // "Yes" and absent both give Off, while php_cache_enabled gives 0 for "Yes" but 1 when absent.
    // Keys already in the file are rewritten where they stand and new ones go to the end: a file
    // with register_globals and open_basedir gets apc.enabled as its third line. For the exec
    // folder, /x is replaced by /usr/kest/bin if php.ini exists without the key, yet
    // /usr/local/bin stays once php.ini is gone.
    const Case cases[] = {
        {"from php.ini and the switches: only \"yes\" is on",
         UpgradePHPUserSetting,
         {.old = kPhpIni, .info = "phpregisterglobal=\"yes\"\nphp_cache_enabled=\"Yes\"\n"},
         0,
         {.user = "register_globals= On\napc.enabled= 0\nopen_basedir= /var/services/web:/tmp\n", .old = kPhpIni},
         {"UpgradePHPUserSetting, err: 0"}},
        {"switches absent: Off and 1, logged",
         UpgradePHPUserSetting,
         {.old = kPhpIni},
         0,
         {.user = "register_globals= Off\napc.enabled= 1\nopen_basedir= /var/services/web:/tmp\n", .old = kPhpIni},
         {infoMissing + "phpregisterglobal], kesterr=[0x2000]", infoMissing + "php_cache_enabled], kesterr=[0x2000]"}},
        {"Yes is not yes; php.ini without the list gives an empty one",
         UpgradePHPUserSetting,
         {.old = "[PHP]\n", .info = "phpregisterglobal=\"Yes\"\nphp_cache_enabled=\"yes\"\n"},
         0,
         {.user = "register_globals= Off\napc.enabled= 1\nopen_basedir= \n", .old = "[PHP]\n"},
         {"KLIBCFileGetKeyValue() failed!! szFile=[/usr/kest/etc/php.ini], szKey=[open_basedir], kesterr=[0x2000]"}},
        {"php.ini present: its values replace the file's",
         UpgradePHPUserSetting,
         {.user = "register_globals= On\nopen_basedir= /old\n", .old = kPhpIni},
         0,
         {.user = "register_globals= Off\nopen_basedir= /var/services/web:/tmp\napc.enabled= 1\n", .old = kPhpIni},
         {}},
        {"php.ini gone (a later walk): the user's keys stay, a missing one is added",
         UpgradePHPUserSetting,
         {.user = "register_globals= On\nopen_basedir= /var/services/web\n"},
         0,
         {.user = "register_globals= On\nopen_basedir= /var/services/web\napc.enabled= 1\n"},
         {"UpgradePHPUserSetting, err: 0"}},
        {"php.ini gone, nothing set yet: the fallbacks",
         UpgradePHPUserSetting,
         {.info = "phpregisterglobal=\"yes\"\n"},
         0,
         {.user = "register_globals= On\napc.enabled= 1\nopen_basedir= \n"},
         {}},
        {"safe_mode_exec_dir from php.ini, with its own line form",
         UpdatePHPUserSettingSafeModeExecDir,
         {.user = "a= 1\n", .old = kPhpIni},
         0,
         {.user = "a= 1\nsafe_mode_exec_dir = /usr/local/bin\n", .old = kPhpIni},
         {"UpdatePHPUserSettingSafeModeExecDir, err: 0"}},
        {"php.ini without it: /usr/kest/bin",
         UpdatePHPUserSettingSafeModeExecDir,
         {.user = "safe_mode_exec_dir=/x\n", .old = "[PHP]\n"},
         0,
         {.user = "safe_mode_exec_dir = /usr/kest/bin\n", .old = "[PHP]\n"},
         {"KLIBCFileGetKeyValue() failed!! szKey=[safe_mode_exec_dir], kesterr=[0x2000 file_get_key_value:*"}},
        {"php.ini gone: the user's folder stays",
         UpdatePHPUserSettingSafeModeExecDir,
         {.user = "safe_mode_exec_dir = /usr/local/bin\n"},
         0,
         {.user = "safe_mode_exec_dir = /usr/local/bin\n"},
         {"UpdatePHPUserSettingSafeModeExecDir, err: 0"},
         Change::kNoChange},
        {"php.ini gone, none set: /usr/kest/bin",
         UpdatePHPUserSettingSafeModeExecDir,
         {.user = "a= 1\n"},
         0,
         {.user = "a= 1\nsafe_mode_exec_dir = /usr/kest/bin\n"},
         {}},
    };
    for (const auto &c : cases)
        RunCase(c);
}

// Calls the steps directly and not through RunCase, whose MakeFiles would put the folder back.
TEST(PhpSteps, UserSettingsFolderUnusable)
{
    // A file where the folder should be: mkdir and every write fail, all are tried.
    MakeFiles({.old = kPhpIni});
    // php.ini lies outside this folder and survives, so the step still has values to write and its
    // failure comes from the target alone.
    std::filesystem::remove_all("/usr/kest/etc/php");
    harness::WriteFile("/usr/kest/etc/php", "");
    EXPECT_EQ(UpgradePHPUserSetting(), -1);
    EXPECT_TRUE(Logged("mkdir fail for path /usr/kest/etc/php/"));
    // One line for each key shows that the step goes on after the first failed write and does not
    // give up there.
    for (const char *key : {"register_globals", "apc.enabled", "open_basedir"})
        EXPECT_TRUE(Logged(std::string("Failed to set php configuration: [") + key + "], kesterr=[0x0900]")) << key;
    EXPECT_TRUE(Logged("UpgradePHPUserSetting, err: -1"));
    // The same broken folder serves a second step. "Not a directory" is the system's text for a
    // path that runs through a plain file.
    EXPECT_EQ(UpdatePHPUserSettingDisplayErrors(), -1);
    EXPECT_TRUE(Logged("Error message: Not a directory"));
}

// open_basedir can be damaged when display_errors was once joined onto its last line, and the step
// must tell such a list from a sound one. The rows fix which damage is reported under which number
// and that display_errors is set afterwards.
TEST(PhpSteps, DisplayErrors)
{
    // The value is 3 + 4100 + 15 = 4118 characters long and ends in ":display_errors", which in a
    // readable list is the damage of case 1. An overlong list must not be reset on a guess. Both
    // strings have to outlive the table, since its rows keep pointers from c_str().
    const std::string big = "open_basedir= /a:" + std::string(4100, 'x') + ":display_errors\n";
    const std::string bigAfter = big + "display_errors= Off\n";
    // Without the added line feed the second row would end in "/bdisplay_errors= Off", which is
    // the very damage the step repairs. A list ending in ":display_errors" is case 1; one with
    // "display_errors=" inside is case 2, which is reported even if both are true. A folder named
    // /display_errors/b matches neither. A reset list is written as "open_basedir = " with two
    // blanks, and a display_errors line already set to On keeps its value.
    const Case cases[] = {
        {"file missing: made, display_errors added, the absent list is case 0",
         UpdatePHPUserSettingDisplayErrors,
         {},
         0,
         {.user = "display_errors= Off\n"},
         {std::string(kReadFail) + "[0x2000]", "Reset [open_basedir], errorCase: 0"}},
        {"no final line feed: added first",
         UpdatePHPUserSettingDisplayErrors,
         {.user = "open_basedir= /a:/b"},
         0,
         {.user = "open_basedir= /a:/b\ndisplay_errors= Off\n"},
         {"No end of line, add it"},
         Change::kChanges,
         {"Reset [open_basedir], errorCase: 0"}},
        {"case 1: the last entry swallowed display_errors",
         UpdatePHPUserSettingDisplayErrors,
         {.user = "register_globals= Off\nopen_basedir= /a:display_errors\n"},
         0,
         {.user = "register_globals= Off\nopen_basedir = \ndisplay_errors= Off\n"},
         {"Reset [open_basedir], errorCase: 1"}},
        {"case 2 wins over case 1",
         UpdatePHPUserSettingDisplayErrors,
         {.user = "open_basedir= /a:display_errors= Off:display_errors\ndisplay_errors= On\n"},
         0,
         {.user = "open_basedir = \ndisplay_errors= On\n"},
         {"Reset [open_basedir], errorCase: 2"}},
        {"a sound list and display_errors set: nothing to do",
         UpdatePHPUserSettingDisplayErrors,
         {.user = "open_basedir= /a:/display_errors/b\ndisplay_errors= On\n"},
         0,
         {.user = "open_basedir= /a:/display_errors/b\ndisplay_errors= On\n"},
         {},
         Change::kNoChange,
         {"Reset [open_basedir], errorCase: 0", "Reset [open_basedir], errorCase: 1"}},
        {"a list too long to read stays as it is",
         UpdatePHPUserSettingDisplayErrors,
         {.user = big.c_str()},
         0,
         {.user = bigAfter.c_str()},
         {std::string(kReadFail) + "[0x0100]"},
         Change::kChanges,
         {"Reset [open_basedir], errorCase: 0"}},
    };
    for (const auto &c : cases)
        RunCase(c);
}

// Three steps edit the same colon-separated list and disagree about an empty one: adding
// /etc.defaults returns 0 and leaves it empty, because that is the user's choice, while removing
// the preference folder returns -1.
TEST(PhpSteps, OpenBasedirList)
{
    // Adding the preference folder cuts a comment, so "/var/services/web;comment" becomes
    // "/usr/kest/etc/preference:/var/services/web", but a list that already has the folder keeps
    // its comment. Removal takes one colon along: the one after the folder at the front, giving
    // "/a:/b", and the one before it at the end, giving "/a". A value that starts with a semicolon
    // counts as no list.
    const Case cases[] = {
        {"preference prepended, the comment cut", UpdateAddNewPathToOpenBaseDir,
         {.user = "open_basedir= /var/services/web;comment\n"}, 0,
         {.user = "open_basedir= /usr/kest/etc/preference:/var/services/web\n"},
         {"UpdateAddNewPathToOpenBaseDir, err: 0"}},
        {"a list that is a comment becomes empty", UpdateAddNewPathToOpenBaseDir, {.user = "open_basedir= ;x\n"}, 0,
         {.user = "open_basedir= \n"}, {}},
        {"preference already there: left alone", UpdateAddNewPathToOpenBaseDir,
         {.user = "open_basedir= /a:/usr/kest/etc/preference;c\n"}, 0,
         {.user = "open_basedir= /a:/usr/kest/etc/preference;c\n"}, {"UpdateAddNewPathToOpenBaseDir, err: 0"},
         Change::kNoChange},
        {"no list: failure, nothing written", UpdateAddNewPathToOpenBaseDir, {.user = "a= 1\n"}, -1,
         {.user = "a= 1\n"}, {std::string(kReadFail) + "[0x2000 file_get_key_value:*", "UpdateAddNewPathToOpenBaseDir, err: -1"},
         Change::kNoChange},
        {"preference removed at the front", UpdateUsrKestEtcPreference,
         {.user = "open_basedir= /usr/kest/etc/preference:/a:/b\n"}, 0, {.user = "open_basedir= /a:/b\n"},
         {"UpdateUsrKestEtcPreference, err: 0"}},
        {"preference removed at the end", UpdateUsrKestEtcPreference,
         {.user = "open_basedir= /a:/usr/kest/etc/preference\n"}, 0, {.user = "open_basedir= /a\n"}, {}},
        {"no preference: nothing written", UpdateUsrKestEtcPreference, {.user = "open_basedir= /a\n"}, 0,
         {.user = "open_basedir= /a\n"}, {"UpdateUsrKestEtcPreference, err: 0"}, Change::kNoChange},
        {"an empty list is -1", UpdateUsrKestEtcPreference, {.user = "open_basedir= \n"}, -1,
         {.user = "open_basedir= \n"}, {"UpdateUsrKestEtcPreference, err: -1"}, Change::kNoChange},
        {"a comment is -1", UpdateUsrKestEtcPreference, {.user = "open_basedir= ;/usr/kest/etc/preference:\n"}, -1,
         {.user = "open_basedir= ;/usr/kest/etc/preference:\n"}, {}, Change::kNoChange},
        {"/etc.defaults added", UpdateAddEtcDefToOpenBaseDir, {.user = "open_basedir= /a:/b\n"}, 0,
         {.user = "open_basedir= /etc.defaults:/a:/b\n"}, {"UpdateAddEtcDefToOpenBaseDir, err=0"}},
        {"/etc.defaults there already", UpdateAddEtcDefToOpenBaseDir, {.user = "open_basedir= /a:/etc.defaults\n"},
         0, {.user = "open_basedir= /a:/etc.defaults\n"}, {}, Change::kNoChange},
        {"an empty list stays empty", UpdateAddEtcDefToOpenBaseDir, {.user = "open_basedir= \n"}, 0,
         {.user = "open_basedir= \n"}, {"user set open_basedir to empty, skip adding /etc.defaults"},
         Change::kNoChange},
        {"a comment is no list: it stays", UpdateAddEtcDefToOpenBaseDir, {.user = "open_basedir= ;/a\n"}, 0,
         {.user = "open_basedir= ;/a\n"}, {"user set open_basedir to empty, skip adding /etc.defaults"},
         Change::kNoChange},
        {"no file: -1", UpdateAddEtcDefToOpenBaseDir, {}, -1, {},
         {std::string(kReadFail) + "[0x0900 file_get_key_value:*", "UpdateAddEtcDefToOpenBaseDir, err=-1"},
         Change::kNoChange},
    };
    for (const auto &c : cases)
        RunCase(c);
}

TEST(PhpSteps, Extensions)
{
    // Three extensions start switched off by a leading semicolon and two switched on, so each step
    // finds one line to flip and four that must come through untouched.
    const char kList[] = ";extension = pdo_pgsql.so\n;extension = mbstring.so\n;extension = curl.so\n"
                         "extension = ZendGuardLoader.so\nextension = intl.so\n";
    // Switching on drops the leading semicolon and switching off adds it. A missing extension.ini
    // is handled in two ways: UpdateForceEnablePdoPgsql logs it and returns 0, the four others
    // return -1, and none of the five creates the file.
    const Case cases[] = {
        {"pdo_pgsql switched on", UpdateForceEnablePdoPgsql, {.ext = kList}, 0,
         {.ext = "extension = pdo_pgsql.so\n;extension = mbstring.so\n;extension = curl.so\n"
                 "extension = ZendGuardLoader.so\nextension = intl.so\n"},
         {"UpdateForceEnablePdoPgsql, err: 0"}},
        {"pdo_pgsql on already", UpdateForceEnablePdoPgsql, {.ext = "extension = pdo_pgsql.so\n"}, 0,
         {.ext = "extension = pdo_pgsql.so\n"}, {}, Change::kNoChange},
        {"no list: nothing made", UpdateForceEnablePdoPgsql, {}, 0, {},
         {"Not found /usr/kest/etc/php/extension.ini ", "UpdateForceEnablePdoPgsql, err: 0"}, Change::kNoChange},
        {"mbstring on", UpdateForceEnableMbstring, {.ext = kList}, 0,
         {.ext = ";extension = pdo_pgsql.so\nextension = mbstring.so\n;extension = curl.so\n"
                 "extension = ZendGuardLoader.so\nextension = intl.so\n"},
         {"UpdateForceEnableMbstring, err=0"}},
        {"curl on", UpdateForceEnableCurl, {.ext = kList}, 0,
         {.ext = ";extension = pdo_pgsql.so\n;extension = mbstring.so\nextension = curl.so\n"
                 "extension = ZendGuardLoader.so\nextension = intl.so\n"},
         {"UpdateForceEnableCurl, err=0"}},
        {"ZendGuardLoader off", UpdateDisableZendGuardLoader, {.ext = kList}, 0,
         {.ext = ";extension = pdo_pgsql.so\n;extension = mbstring.so\n;extension = curl.so\n"
                 ";extension = ZendGuardLoader.so\nextension = intl.so\n"},
         {"Disable php extension [ZendGuardLoader.so]"}},
        {"intl off", UpdateDisableIntl, {.ext = kList}, 0,
         {.ext = ";extension = pdo_pgsql.so\n;extension = mbstring.so\n;extension = curl.so\n"
                 "extension = ZendGuardLoader.so\n;extension = intl.so\n"},
         {"Disable php extension [intl.so]"}},
        {"mbstring without a list", UpdateForceEnableMbstring, {}, -1, {},
         {"Failed to enable php extension [mbstring.so], kesterr=[0x0900 service_php_extension:*",
          "UpdateForceEnableMbstring, err=-1"},
         Change::kNoChange},
        {"curl without a list", UpdateForceEnableCurl, {}, -1, {},
         {"Failed to enable php extension [curl.so], kesterr=[0x0900 service_php_extension:*"}, Change::kNoChange},
        {"ZendGuardLoader without a list", UpdateDisableZendGuardLoader, {}, -1, {},
         {"Failed to disable php extension [ZendGuardLoader.so], kesterr=[0x0900 service_php_extension:*"},
         Change::kNoChange},
        {"intl without a list", UpdateDisableIntl, {}, -1, {},
         {"Failed to disable php extension [intl.so][0x0900 service_php_extension:*"}, Change::kNoChange},
    };
    for (const auto &c : cases)
        RunCase(c);
}

// The step has to rewrite the list without changing who may read it, and it must tell a missing
// list, which is result 0, from one it cannot open.
TEST(PhpSteps, PdoPgsqlKeepsModeAndOwner)
{
    MakeFiles({});
    // Mode 0640 and group 33 are given explicitly so that a replacement file made with default
    // rights would be noticed.
    harness::WriteFile(kExt, ";extension = pdo_pgsql.so\n", 0640, 0, 33);
    EXPECT_EQ(UpdateForceEnablePdoPgsql(), 0);
    struct stat st;
    ASSERT_EQ(stat(kExt, &st), 0);
    // The mask takes off the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, 33u);
    EXPECT_EQ(harness::ReadFile(kExt), "extension = pdo_pgsql.so\n");

    // A list that cannot be read: -1, nothing made.
    std::filesystem::remove(kExt);
    // A directory can be made to fail at opening even for root, whom permission bits would not
    // stop.
    std::filesystem::create_directory(kExt);
    EXPECT_EQ(UpdateForceEnablePdoPgsql(), -1);
    EXPECT_TRUE(Logged("open /usr/kest/etc/php/extension.ini failed (*"));
    EXPECT_TRUE(Logged("UpdateForceEnablePdoPgsql, err: -1"));
}

// The file being gone is the goal, so the second run of the first row, which finds nothing to
// remove, still has to return 0.
TEST(PhpSteps, OldSettingsFileRemoved)
{
    const Case cases[] = {
        {"removed", UpdateUnlinkOldPHPConf, {.old = kPhpIni}, 0, {}, {"UpdateUnlinkOldPHPConf, err: 0"}},
        {"missing is no failure", UpdateUnlinkOldPHPConf, {}, 0, {}, {"UpdateUnlinkOldPHPConf, err: 0"},
         Change::kNoChange},
    };
    for (const auto &c : cases)
        RunCase(c);
    // Both rows end with the path free, so the directory can be made here. On Linux unlink refuses
    // a directory with "Is a directory", which gives a failure other than a missing file.
    std::filesystem::create_directory(kOld);
    EXPECT_EQ(UpdateUnlinkOldPHPConf(), -1);
    EXPECT_TRUE(Logged("Failed to remove /usr/kest/etc/php.ini, errno=(Is a directory)"));
    EXPECT_TRUE(Logged("UpdateUnlinkOldPHPConf, err: -1"));
}

// The PHP rows walked twice over an old unit's settings, as a boot event does
// it and as an installation does it: the user's directory limit and exec
// folder survive the second walk.
TEST(PhpSteps, WalkTwice)
{
    // A set sorts by name, so it selects rows and says nothing of their order. The order matters:
    // UpgradePHPUserSetting has to read php.ini before UpdateUnlinkOldPHPConf deletes it.
    const std::set<std::string> rows = {
        "UpgradePHPUserSetting",      "UpdatePHPUserSettingDisplayErrors", "UpdateAddNewPathToOpenBaseDir",
        "UpdateForceEnablePdoPgsql",  "UpdatePHPUserSettingSafeModeExecDir", "UpdateAddEtcDefToOpenBaseDir",
        "UpdateForceEnableMbstring",  "UpdateUsrKestEtcPreference",        "UpdateUnlinkOldPHPConf",
        "UpdateForceEnableCurl",      "UpdateDisableZendGuardLoader",      "UpdateDisableIntl"};
    // An installation makes two passes and a boot event makes one; each form as a whole is then
    // walked twice.
    const std::vector<std::vector<steptwice::Walk>> forms = {
        {{"before_service_start", 1}},
        {{"all", 0}, {"before_service_start", 1}},
    };
    for (const auto &walks : forms) {
        SCOPED_TRACE(walks.size() == 1 ? "boot event" : "installation");
        // The folder is emptied before oldunit::Php() fills in the old unit's files, since the
        // other order would delete what it had just written there.
        auto fixture = [] {
            harness::WriteFile("/etc/kestinfo.conf", "hostname=\"oldnas\"\n");
            std::filesystem::remove_all("/usr/kest/etc/php");
            oldunit::Php();
        };
        steptwice::WalkRuns w = steptwice::WalkTwice(fixture, rows, 1320, walks);
        // The preference folder is absent because one row adds it and a later one removes it. On
        // the second walk the list goes from "/etc.defaults:/var/services/web:/tmp" to the same
        // list with the preference in front and back again, and /etc.defaults is found and not
        // added twice.
        EXPECT_EQ(harness::ReadFile(kUser), "register_globals= On\napc.enabled= 0\n"
                                            "open_basedir= /etc.defaults:/var/services/web:/tmp\n"
                                            "display_errors= Off\nsafe_mode_exec_dir = /usr/local/bin\n");
        EXPECT_EQ(harness::ReadFile(kExt), "extension = pdo_pgsql.so\nextension = mbstring.so\nextension = curl.so\n"
                                           ";extension = ZendGuardLoader.so\n;extension = intl.so\n");
        EXPECT_FALSE(harness::Exists(kOld));
        // One zero for each pass of the form. Comparing whole vectors also fails if the row was
        // left out of a pass, which a check of the results alone would miss.
        std::vector<int> zeros(walks.size(), 0);
        EXPECT_EQ(steptwice::WalkRuns::Of(w.first, "UpdateUsrKestEtcPreference"), zeros);
        EXPECT_EQ(steptwice::WalkRuns::Of(w.second, "UpdateUsrKestEtcPreference"), zeros);
        // Checks the results of the first walk; the second is judged above by the files it leaves
        // and by the one row's results.
        for (const auto &ran : w.first)
            EXPECT_EQ(ran.result, 0) << ran.name;
    }
}
