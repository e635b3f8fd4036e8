// The backup setting steps: each case runs its step twice on a small fixture
// and checks the files, the results and the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "backup_unit.h"
#include "harness.h"
#include "kest/file.h"
#include "kest/updt_backup.h"
#include "kest/updt_crypt.h"
#include "step_kills.h"
#include "step_twice.h"

namespace {

using bkpunit::Value;
using steptwice::Change;
using steptwice::StepTwice;
using steptwice::Twice;

// The steps take no arguments and find their files themselves, so the fixtures have to be placed
// at these absolute paths.
const char kSecrets[] = "/etc/rsyncd.secrets";
const char kRsyncConf[] = "/etc/rsyncd.conf";
const char kInfo[] = "/etc/kestinfo.conf";

// A file's content, or absent (nullptr).
void Put(const char *path, const char *content, mode_t mode = 0644)
{
    // A null content means the file must be missing. The result of unlink is ignored because the
    // file may be gone already, which is the state wanted.
    if (content != nullptr)
        harness::WriteFile(path, content, mode);
    else
        unlink(path);
}

// Uses lstat, so a symbolic link left at the path is reported as a link and not as the file it
// points to.
struct stat StatOf(const char *path)
{
    // Zeroed first: EXPECT_EQ does not stop the function, so after a failed lstat the caller
    // compares against zeros and not against stray stack bytes.
    struct stat st{};
    EXPECT_EQ(0, lstat(path, &st)) << path;
    return st;
}

} // namespace

TEST(BackupSteps, RsyncdSecrets)
{
    using bkpunit::B64;
    // The zero byte is appended as a one-character string, since a "\0" inside a literal would end
    // the C string there. The blank after "pass" belongs to the password: only the \r\n of the
    // input line is expected to go.
    const std::string withNul = B64("Rsync pass " + std::string(1, '\0'));
    // One line for each path through the parser: a plain password ending in \r\n, an indented
    // comment, a line without a bar, an indented entry already in base64, and an entry with an
    // empty password. The comment and the line without a bar are dropped; carol's empty password
    // stays empty and is not encoded.
    const std::string mixed = "admin:rsync|Rsync pass \r\n  # a comment\nno bar here\n\tbob:rsync|YWJjZA==\n"
                              "carol:rsync|\n";
    struct Case {
        const char *name;
        const char *in;  // nullptr: no file
        int result;
        std::string out;
        Change change;
    } cases[] = {
        {"plain encoded with its zero byte, base64 kept, the rest dropped, blanks before auth trimmed",
         mixed.c_str(), 0, "admin:rsync|" + withNul + "\nbob:rsync|YWJjZA==\ncarol:rsync|\n", Change::kChanges},
        {"already encoded: the same bytes", "bob:rsync|YWJjZA==\n", 0, "bob:rsync|YWJjZA==\n", Change::kEither},
        {"no file", nullptr, -1, "", Change::kNoChange},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The log keeps growing over the cases, so the length before this one is remembered.
        // Without it the err=0 line of the first case would also satisfy the second.
        size_t from = harness::SyslogLines().size();
        // Both runs must give the same result. The second reads what the first wrote, so a
        // password encoded twice would show up in the content check below.
        StepTwice([&] { Put(kSecrets, c.in); }, UpdateRsyncdSecrets, {c.result, c.result},
                  Twice().Expect(c.change).Secrets({"Rsync pass", withNul, "YWJjZA=="}));
        EXPECT_EQ(c.out, harness::ReadFile(kSecrets));
        // Without an input file the step makes none, so there is nothing to lstat.
        if (c.in != nullptr) {
            struct stat st = StatOf(kSecrets);
            // The fixture writes the file as 0644, so 0640 can only come from the step. The mask
            // 07777 drops the file type bits but keeps setuid, setgid and sticky in the
            // comparison.
            EXPECT_EQ(0640u, st.st_mode & 07777);
            EXPECT_EQ(0u, st.st_uid);
            EXPECT_EQ(25u, st.st_gid);
        }
        std::vector<std::string> lines = harness::SyslogLines();
        bool summary = false;
        // Starts at the remembered length, so only lines logged by this case's two runs count.
        for (size_t i = from; i < lines.size(); ++i)
            summary = summary || lines[i].find("UpdateRsyncdSecrets, err=" + std::to_string(c.result)) != std::string::npos;
        EXPECT_TRUE(summary);
    }
    // The slash closes the number: "errno=2" alone would also match errno=20 and the like. Errno 2
    // is ENOENT, from the case without a file.
    EXPECT_TRUE(harness::SyslogContains("fail to open [/etc/rsyncd.secrets]! errno=2/"));
    EXPECT_TRUE(harness::SyslogContains("szEncodePass=***, len="));
    EXPECT_TRUE(harness::SyslogContains("szDecodePass=***, len=4"));
}

// A link planted at the temporary name is removed, never written through.
TEST(BackupSteps, RsyncdSecretsPlantedLink)
{
    harness::WriteFile("/etc/victim", "keep\n", 0600);
    harness::WriteFile(kSecrets, "a:b|plain\n");
    // An assertion that ends the test: if the link could not be made, the checks below would pass
    // without having tested anything.
    ASSERT_EQ(0, symlink("/etc/victim", "/etc/rsyncd.secrets.tmp"));
    EXPECT_EQ(0, UpdateRsyncdSecrets());
    // A write that followed the link would have replaced this text with the new secrets.
    EXPECT_EQ("keep\n", harness::ReadFile("/etc/victim"));
    EXPECT_EQ("a:b|" + bkpunit::B64(std::string("plain") + '\0') + "\n", harness::ReadFile(kSecrets));
    EXPECT_FALSE(harness::Exists("/etc/rsyncd.secrets.tmp"));
}

// No room for the new file: -1, the old one byte for byte, nothing left.
TEST(BackupSteps, RsyncdSecretsOnAFullDisk)
{
    // A small file system of its own for /etc, so that the loop below can fill it up.
    harness::MountTmpfs("tmpfs", "/etc", 64);
    std::string old;
    // The 200 entries come to 5980 bytes (10 of 27, 90 of 29 and 100 of 31), and base64 makes each
    // longer, so the new file needs noticeable room beside the old one.
    for (int i = 0; i < 200; ++i)
        old += "user" + std::to_string(i) + ":rsync|plain-secret-" + std::to_string(i) + "\n";
    harness::WriteFile(kSecrets, old);
    FILE *fill = fopen("/etc/filler", "w");
    ASSERT_NE(nullptr, fill);
    // The stream is buffered, so most calls only store a byte; EOF comes when a flush finds no
    // space left. The filler is closed but not removed, which keeps the space taken while the step
    // runs.
    while (fputc('x', fill) != EOF && !ferror(fill))
        ;
    fclose(fill);
    EXPECT_EQ(-1, UpdateRsyncdSecrets());
    EXPECT_EQ(old, harness::ReadFile(kSecrets));
    EXPECT_FALSE(harness::Exists("/etc/rsyncd.secrets.tmp"));
    EXPECT_TRUE(harness::SyslogContains("UpdateRsyncdSecrets, err=-1"));
}

TEST(BackupSteps, RsyncCharset)
{
    const char kModules[] = "uid = root\n[NetBackup]\n\tpath = /volume1/NetBackup\n";
    struct Case {
        const char *name;
        const char *in;
        std::string out;
        Change change;
    } cases[] = {
        {"no charset: at the top, in the global part", kModules, std::string("charset = utf-8\n") + kModules,
         Change::kChanges},
        {"another charset: utf-8 goes first, once", "charset = cp1252\n[m]\n",
         "charset = utf-8\ncharset = cp1252\n[m]\n", Change::kChanges},
        {"utf-8 in any case, in a module: nothing", "[m]\n  Charset = UTF-8\n", "[m]\n  Charset = UTF-8\n",
         Change::kNoChange},
        {"no file: made with the line", nullptr, "charset = utf-8\n", Change::kChanges},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The expected text is compared after both runs, so a step that put its line in again
        // would show two "charset = utf-8" lines at the top.
        StepTwice([&] { Put(kRsyncConf, c.in); }, UpdateAddRsyncCharSetInfo, {0, 0}, Twice().Expect(c.change));
        EXPECT_EQ(c.out, harness::ReadFile(kRsyncConf));
    }
    EXPECT_TRUE(harness::SyslogContains("UpdateAddRsyncCharSetInfo"));
}

TEST(BackupSteps, NetbkpServerNames)
{
    bkpunit::MakeEth0();  // task records carry the unit's host and MAC
    struct Case {
        const char *name;
        const char *server;  // nullptr: no key
        const char *ip;
        const char *out;
    } cases[] = {
        {"starred name equal to the address: emptied", "*nas2", "nas2", ""},
        {"starred name of another address: the star goes", "*nas2", "10.0.0.2", "nas2"},
        {"a clean name stays", "nas2", "10.0.0.2", "nas2"},
        {"no name: empty", nullptr, "10.0.0.2", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string conf = "[t1]\n";
        // Without a name the key is left out altogether, which is a different input from an empty
        // value.
        if (c.server != nullptr)
            conf += std::string("\tbkp_server=\"") + c.server + "\"\n";
        conf += std::string("\tbkp_ip=\"") + c.ip + "\"\n\tbkp_folders=\"/a\"\n";
        StepTwice([&] { harness::WriteFile("/etc/kestnetbkp.conf", conf, 0600); }, UpdateNetbkpConfigServerName,
                  {0, 0}, Twice().Expect(Change::kEither));
        // Value gives "<absent>" for a missing key, as the table in SharesToFolders shows. The
        // empty string expected for the task without a name therefore means that the step has
        // written the key with an empty value.
        EXPECT_EQ(c.out, Value("/etc/kestnetbkp.conf", "t1", "bkp_server"));
        EXPECT_EQ(c.ip, Value("/etc/kestnetbkp.conf", "t1", "bkp_ip"));
        EXPECT_EQ("/a", Value("/etc/kestnetbkp.conf", "t1", "bkp_folders"));
    }
    // With no configuration at all the step still succeeds, and it must not leave an empty file
    // behind.
    unlink("/etc/kestnetbkp.conf");
    StepTwice([] {}, UpdateNetbkpConfigServerName, {0, 0}, Twice().Expect(Change::kNoChange));
    EXPECT_FALSE(harness::Exists("/etc/kestnetbkp.conf"));
    EXPECT_TRUE(harness::SyslogContains("UpdateNetbkpConfigServerName, retVal: 0"));
}

// A task name longer than the reader keeps is read cut: a write under the cut
// name would add a second section and leave the task unconverted. Such a
// task stays as it is and the step says so; a name of exactly the length
// kept is converted as any other.
TEST(BackupSteps, CutTaskNamesAreLeftAlone)
{
    using namespace bkpunit;
    MakeEth0();
    // 194 characters is the longest name read whole: 200 is over the limit, and 194 sits exactly
    // on it, to catch a comparison that is off by one.
    const std::string cut(200, 'L'), kept(194, 'K');
    // In the long-named task the starred name equals the address, so a conversion would have
    // emptied it. Finding "*nas2" unchanged later proves that the task was passed over.
    const std::string net = "[" + cut + "]\n\tbkp_server=\"*nas2\"\n\tbkp_ip=\"nas2\"\n\tserver_pass2=\"" +
                            Current(NetPass()) + "\"\n[" + kept + "]\n\tbkp_server=\"*nas3\"\n\tbkp_ip=\"10.0.0.3\"\n";
    const std::string s3 = "[" + cut + "]\n\taccesskey=\"AK\"\n\tsecretkey=\"" + Current(S3Pass()) + "\"\n";
    // Counts section headers as "\n[" plus one if the text itself begins with a bracket, because
    // the first header has no newline before it. The rfind with position 0 looks at the very start
    // only.
    auto headers = [](const std::string &text) {
        size_t n = 0;
        for (size_t at = text.find("\n["); at != std::string::npos; at = text.find("\n[", at + 1))
            ++n;
        return n + (text.rfind("[", 0) == 0);
    };
    // Both steps must report -1 on both runs: the long-named task is never converted, so the
    // second run meets it again.
    for (int (*step)(void) : {UpdateNetbkpConfigServerName, UpdateNetBkp}) {
        StepTwice(
            [&] {
                harness::WriteFile("/etc/kestnetbkp.conf", net, 0600);
                harness::WriteFile("/etc/kestnetbkps3.conf", s3, 0600);
            },
            step, {-1, -1}, Twice().Expect(Change::kEither).Secrets(Secrets()));
        const std::string netAfter = harness::ReadFile("/etc/kestnetbkp.conf");
        // Two headers are the two tasks of the fixture. A write under the name cut to 194
        // characters would have added a third.
        EXPECT_EQ(2u, headers(netAfter)) << netAfter;
        // Position 0 means that the long-named task is still the first section, with its full name
        // and its star.
        EXPECT_EQ(0u, netAfter.find("[" + cut + "]\n\tbkp_server=\"*nas2\"\n")) << netAfter;
        EXPECT_EQ(s3, harness::ReadFile("/etc/kestnetbkps3.conf"));
        // Dropping the star is the work of the server name step, so the task with the
        // 194-character name is checked for that step only.
        if (step == UpdateNetbkpConfigServerName) {
            EXPECT_EQ("nas3", Value("/etc/kestnetbkp.conf", kept.c_str(), "bkp_server"));
        }
    }
    for (const char *file : {"/etc/kestnetbkp.conf", "/etc/kestnetbkps3.conf"})
        EXPECT_TRUE(harness::SyslogContains("task [" + cut + "] of " + file +
                                            " left as it is: its name is longer than 194 characters"))
            << file;
}

TEST(BackupSteps, SharesToFolders)
{
    auto fixture = [] {
        harness::WriteFile("/etc/kestlocalbkp.conf", "[a]\n\tbkp_shares=\"a,b,c\"\n\tdest_id=\"x\"\n", 0600);
        // Both keys (the folders win), neither key, and the empty folders a
        // task rewrite leaves before this conversion.
        harness::WriteFile("/etc/kestnetbkp.conf",
                           "[both]\n\tbkp_folders=\"/p/sub\"\n\tbkp_shares=\"q\"\n[neither]\n\tbkp_ip=\"h\"\n"
                           "[rewritten]\n\tbkp_folders=\"\"\n\tbkp_shares=\"m,n\"\n[empty]\n\tbkp_shares=\"\"\n",
                           0600);
        // The third file is missing on purpose: the step must succeed without it and not create
        // it.
        unlink("/etc/kestnetbkps3.conf");
    };
    StepTwice(fixture, UpdateBkpSharesToFolders, {0, 0});
    // Each share gets a leading slash and the commas become colons, so "a,b,c" turns into
    // "/a:/b:/c". Existing folders win only if they are not empty: [both] keeps "/p/sub" and loses
    // "q", while [rewritten] takes "/m:/n" from its shares. "<absent>" stands for a key that is
    // gone, as against one that is empty.
    const struct {
        const char *file, *section, *key, *value;
    } want[] = {
        {"/etc/kestlocalbkp.conf", "a", "bkp_folders", "/a:/b:/c"},
        {"/etc/kestlocalbkp.conf", "a", "bkp_shares", "<absent>"},
        {"/etc/kestlocalbkp.conf", "a", "dest_id", "x"},
        {"/etc/kestnetbkp.conf", "both", "bkp_folders", "/p/sub"},
        {"/etc/kestnetbkp.conf", "both", "bkp_shares", "<absent>"},
        {"/etc/kestnetbkp.conf", "neither", "bkp_ip", "h"},
        {"/etc/kestnetbkp.conf", "rewritten", "bkp_folders", "/m:/n"},
        {"/etc/kestnetbkp.conf", "empty", "bkp_folders", ""},
        {"/etc/kestnetbkp.conf", "empty", "bkp_shares", "<absent>"},
    };
    for (const auto &w : want)
        EXPECT_EQ(w.value, Value(w.file, w.section, w.key)) << w.file << " [" << w.section << "] " << w.key;
    EXPECT_FALSE(harness::Exists("/etc/kestnetbkps3.conf"));

    // A list too long for the folders: -1, and the later files are not touched.
    harness::WriteFile("/etc/kestlocalbkp.conf", "[a]\n\tbkp_shares=\"" + std::string(4095, 'x') + "\"\n", 0600);
    // This task could be converted without trouble, so finding it unchanged below shows that the
    // step stopped at the failure in the local file.
    harness::WriteFile("/etc/kestnetbkp.conf", "[b]\n\tbkp_shares=\"q\"\n", 0600);
    EXPECT_EQ(-1, UpdateBkpSharesToFolders());
    EXPECT_TRUE(harness::SyslogContains("Fail to convert bkp_share to bkp_folder in /etc/kestlocalbkp.conf"));
    EXPECT_TRUE(harness::SyslogContains("Failed to UpdateLocalBkpConf"));
    EXPECT_EQ("[b]\n\tbkp_shares=\"q\"\n", harness::ReadFile("/etc/kestnetbkp.conf"));
}

TEST(BackupSteps, S2SSchedules)
{
    const std::string other = "0\t1\t*\t*\t*\troot\t/usr/bin/other\n";
    // The name "t A" holds a blank, so its entry is matched only if the quoted name is handled as
    // one word. The unrelated entry comes first and must survive byte for byte.
    const std::string cron = other + "0\t4\t*\t*\t*\troot\t/usr/kest/bin/s2s_syncer sync \"t A\"\n" +
                             "0\t5\t*\t*\t*\troot\t/usr/kest/bin/s2s_syncer sync \"tB\"\n";
    for (bool s2s : {true, false}) {
        SCOPED_TRACE(s2s ? "with S2S" : "without S2S");
        StepTwice(
            [&] {
                harness::WriteFile("/etc.defaults/kestinfo.conf", s2s ? "support_s2s=\"Yes\"\n" : "");
                harness::WriteFile("/usr/kest/etc/S2STask.conf", "[t A]\nsrc=\"x\"\n[tB]\nsrc=\"y\"\n");
                harness::WriteFile("/etc/crontab", cron, 0600);
            },
            UpdateDelS2SEntryFromCrontab, {0, 0}, Twice().Expect(s2s ? Change::kChanges : Change::kNoChange));
        // Without S2S support the entries stay, although the same tasks and schedule lines are
        // there.
        EXPECT_EQ(s2s ? other : cron, harness::ReadFile("/etc/crontab"));
    }
    // Support is on but the task file is gone: the step logs that it found no tasks and still
    // returns 0.
    unlink("/usr/kest/etc/S2STask.conf");
    harness::WriteFile("/etc.defaults/kestinfo.conf", "support_s2s=\"yes\"\n");
    EXPECT_EQ(0, UpdateDelS2SEntryFromCrontab());
    EXPECT_TRUE(harness::SyslogContains("Not found S2S tasks!!, kesterr=[0x0900"));
    EXPECT_TRUE(harness::SyslogContains("UpdateDelS2SEntryFromCrontab, err: 0"));
}

TEST(BackupSteps, DataFormatMarker)
{
    // The marker is removed before the runs, so its presence afterwards is the step's doing. The
    // second run finds it there and must succeed too.
    StepTwice([] { unlink("/var/spool/update_data_format"); }, UpgradeNetBackupDataFormat, {0, 0});
    EXPECT_TRUE(harness::Exists("/var/spool/update_data_format"));
    EXPECT_TRUE(harness::SyslogContains("UpgradeNetBackupDataFormat"));
}

TEST(BackupSteps, Localbkp)
{
    const char kLocal[] = "/etc/kestlocalbkp.conf";
    const std::string other = "0\t1\t*\t*\t*\troot\t/usr/bin/other\n";
    // The key xusbbkpshares ends in the name of a real one and stands before it. A search for the
    // bare name would read "kept" as the share list, or delete the wrong line.
    const std::string info = "hostname=\"nas\"\nxusbbkpshares=\"kept\"\nusbbkpshares=\"public,photo\"\n"
                             "usbbkpid=\"20100305123456-0011\"\nusbbkpresult=\"success\"\n";
    struct Case {
        const char *name;
        // The first five rows differ only in this limit and expect the same task: a missing, zero,
        // non-numeric or oversized value must not lose shares.
        const char *maxshares;  // nullptr: absent
        std::string info;
        const char *folders;
        const char *last;
    } cases[] = {
        {"the USB settings, maxshares normal", "256", info, "/public:/photo", "2010/03/05 12:34"},
        {"maxshares absent", nullptr, info, "/public:/photo", "2010/03/05 12:34"},
        {"maxshares 0", "0", info, "/public:/photo", "2010/03/05 12:34"},
        {"maxshares no number", "many", info, "/public:/photo", "2010/03/05 12:34"},
        {"maxshares huge", "99999999999999999", info, "/public:/photo", "2010/03/05 12:34"},
        {"no shares named: the local unencrypted ones; no id, no time", "256",
         "hostname=\"nas\"\nusbbkpshares=\"\"\n", "/photo:/public", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StepTwice(
            [&] {
                // Needed for each case: a task file left by the one before would make the first
                // run return -1, as the second run does on finding the file the first has made.
                unlink(kLocal);
                harness::WriteFile("/etc.defaults/kestinfo.conf",
                                   c.maxshares ? std::string("maxshares=\"") + c.maxshares + "\"\n" : "");
                harness::WriteFile(kInfo, c.info);
                harness::WriteFile("/usr/kest/etc/smb.conf", "[public]\n\tpath=/volume1/public\n[photo]\n\t"
                                                             "path=/volume1/photo\n[usb]\n\tpath=/volumeUSB1/usbshare1\n");
                harness::WriteFile("/etc/crontab", other + "0\t3\t*\t*\t1\troot\t/usr/kest/bin/kestusbbkp\n", 0600);
            },
            UpdateLocalbkp, {0, -1});
        // Named shares keep their order, "/public:/photo". When none is named they come from
        // smb.conf, expected here as "/photo:/public"; the share under /volumeUSB1 is left out.
        EXPECT_EQ(c.folders, Value(kLocal, "MyBackupSet", "bkp_folders"));
        // The time is taken from the backup id: 20100305123456-0011 gives 2010/03/05 12:34,
        // without the seconds. With no id it is empty.
        EXPECT_EQ(c.last, Value(kLocal, "MyBackupSet", "last_bkp_time"));
        EXPECT_EQ("usbbkp", Value(kLocal, "MyBackupSet", "dest_type"));
        EXPECT_EQ("usbbackup", Value(kLocal, "MyBackupSet", "dest_share"));
        const std::string infoAfter = harness::ReadFile(kInfo);
        // The newline in the pattern ties it to the start of a line, so xusbbkpshares does not
        // match. The hostname line comes first, so each USB key has a newline before it.
        EXPECT_EQ(std::string::npos, infoAfter.find("\nusbbkp")) << infoAfter;
        // The last row has neither an id nor a result, so these checks apply only to rows with the
        // full settings.
        if (c.info == info) {
            EXPECT_EQ("20100305123456-0011", Value(kLocal, "MyBackupSet", "dest_id"));
            EXPECT_EQ("success", Value(kLocal, "MyBackupSet", "last_bkp_result"));
            EXPECT_NE(std::string::npos, infoAfter.find("xusbbkpshares=\"kept\"\n"));
        }
        // The five time fields and the user are kept; only the command is replaced, and the
        // unrelated entry stays in front.
        EXPECT_EQ(other + "0\t3\t*\t*\t1\troot\t/usr/kest/bin/kestlocalbkp -a \"MyBackupSet\"\n",
                  harness::ReadFile("/etc/crontab"));
    }
    EXPECT_TRUE(harness::SyslogContains("UpdateLocalbkp, err=-1"));

    // A task file there already: -1, nothing changed.
    StepTwice(
        [&] {
            harness::WriteFile(kLocal, "[mine]\n\tdest_type=\"0\"\n", 0600);
            // The USB settings are put back, so the unchanged state shows that the step does not
            // remove them when it cannot make its task.
            harness::WriteFile(kInfo, info);
        },
        UpdateLocalbkp, {-1, -1}, Twice().Expect(Change::kNoChange));
}

// Killed at any file change, then run again: the task, the settings without
// the USB keys and the schedule moved to the task, as after one run (a rerun
// that found the task written used to stop there, keeping the old schedule).
TEST(BackupSteps, LocalbkpKilledThenRerun)
{
    // The pair is the same as in an undisturbed double run: 0 when the move is completed, -1 once
    // there is nothing left to do.
    stepkills::KilledThenRerun(
        [] {
            unlink("/etc/kestlocalbkp.conf");
            harness::WriteFile("/etc.defaults/kestinfo.conf", "maxshares=\"256\"\n");
            harness::WriteFile("/etc/kestinfo.conf", "hostname=\"nas\"\nusbbkpshares=\"public,photo\"\n"
                                                     "usbbkpid=\"20100305123456-0011\"\nusbbkpresult=\"success\"\n");
            harness::WriteFile("/usr/kest/etc/smb.conf", "[public]\n\tpath=/volume1/public\n[photo]\n\t"
                                                         "path=/volume1/photo\n");
            harness::WriteFile("/etc/crontab", "0\t3\t*\t*\t1\troot\t/usr/kest/bin/kestusbbkp\n", 0600);
        },
        UpdateLocalbkp, {0, -1}, 6);
    // A skip raised inside a helper returns from the helper only, so the test has to check for it
    // and leave before looking at files that may not have been made.
    if (IsSkipped())
        return;
    EXPECT_EQ("0\t3\t*\t*\t1\troot\t/usr/kest/bin/kestlocalbkp -a \"MyBackupSet\"\n", harness::ReadFile("/etc/crontab"));
}
