// The web service's PHP settings: extensions switched in the extension list,
// directories added to and removed from open_basedir.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "share_helpers.h"
#include "kest/err.h"
#include "kest/service.h"
#include "../../sdk/share/src/service/service_php.h"

using namespace sharetest;

namespace {

// The tests also list this folder to find leftover temporary files. The log text expected in
// PhpExtensionSet.Failures spells the path out again, so a change here must be made there too.
const std::string kPhpDir = "/usr/kest/etc/php";
const std::string kList = kPhpDir + "/extension.ini";
const std::string kSettings = kPhpDir + "/user-setting.ini";
// A null pointer rather than an empty string, so that a missing file and an empty one stay
// different cases.
const char *const kMissing = nullptr;

} // namespace

TEST(PhpExtensionSet, Table)
{
    // The after text is the whole file. A switched entry is written anew as "extension = name" and
    // a newline, so quotes, extra blanks and a CR are lost, and a missing last newline is added.
    // Other lines must come back byte for byte, and a list without the entry still counts as
    // success.
    struct Case {
        const char *what;
        const char *before;
        const char *name;
        int enable;
        const char *after;
    } cases[] = {
        {"only the entry of the name", "extension = pdo_pgsql.so\n;extension = pgsql.so\n", "pgsql.so", 1,
         "extension = pdo_pgsql.so\nextension = pgsql.so\n"},
        {"disabled", "[x]\nextension = intl.so\nextension = curl.so\n", "intl.so", 0,
         "[x]\n;extension = intl.so\nextension = curl.so\n"},
        {"no entry: unchanged", "extension = curl.so\n; intl.so is off\n", "intl.so", 1,
         "extension = curl.so\n; intl.so is off\n"},
        {"every entry switched", "extension=intl.so\n  ;  extension = \"intl.so\"  \n", "intl.so", 1,
         "extension = intl.so\nextension = intl.so\n"},
        {"other keys and longer names stay",
         "zend_extension = intl.so\nextension = intl.so.bak\nextension intl.so\n;;extension = intl.so\n", "intl.so", 1,
         "zend_extension = intl.so\nextension = intl.so.bak\nextension intl.so\n;;extension = intl.so\n"},
        {"values compare case-sensitively", "extension = Intl.so\n", "intl.so", 1, "extension = Intl.so\n"},
        {"last line without newline", "a\n;extension = intl.so", "intl.so", 1, "a\nextension = intl.so\n"},
        {"CRLF", ";extension = intl.so\r\n", "intl.so", 1, "extension = intl.so\n"},
        {"empty list", "", "intl.so", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        harness::WriteFile(kList, c.before);
        ResetErr();
        EXPECT_EQ(0, KESTServicePhpExtensionSet(c.name, c.enable));
        EXPECT_EQ(kUntouched, KLIBCErrGet());
        EXPECT_EQ(c.after, harness::ReadFile(kList));
        EXPECT_EQ(std::set<std::string>{"extension.ini"}, DirNames(kPhpDir));
    }
}

TEST(PhpExtensionSet, ModeAndOwnerKept)
{
    // An owner of 33 and mode 0640 tell kept values from those a newly made file would get by
    // default. The uid serves as the group id too.
    for (auto [mode, uid] : {std::pair<mode_t, uid_t>{0644, 0}, {0640, 33}}) {
        harness::WriteFile(kList, ";extension = intl.so\n", mode, uid, uid);
        EXPECT_EQ(0, KESTServicePhpExtensionSet("intl.so", 1));
        struct stat st{};
        ASSERT_EQ(0, stat(kList.c_str(), &st));
        EXPECT_EQ(S_IFREG | mode, st.st_mode);
        EXPECT_EQ(uid, st.st_uid);
        EXPECT_EQ(uid, st.st_gid);
    }
}

TEST(PhpExtensionSet, Failures)
{
    // The cast gives the braced list one element type; a bare nullptr beside string literals would
    // not compile. The last name holds a newline, which would put a second extension line into the
    // list if written as it stands.
    for (const char *bad : {static_cast<const char *>(nullptr), "", "intl.so\nextension = evil.so"}) {
        ResetErr();
        EXPECT_EQ(-1, KESTServicePhpExtensionSet(bad, 1));
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    }
    // Nothing in this test makes a list, so this part needs a start without one. The open_basedir
    // edit creates its missing file, but switching an extension in a missing list is an error and
    // creates nothing.
    ResetErr();
    EXPECT_EQ(-1, KESTServicePhpExtensionSet("intl.so", 1));
    EXPECT_EQ(ERR_OPEN_FAILED, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("open /usr/kest/etc/php/extension.ini failed (No such file or directory)"));
    EXPECT_FALSE(harness::Exists(kList));
}

TEST(PhpOpenBasedirAdd, Table)
{
    // At 5005 bytes the list outgrows a 4096-byte buffer and would come back cut from one. Both
    // strings must outlive the table, which keeps a pointer into longLine.
    const std::string longList = std::string(5000, 'a') + ":/tmp";
    const std::string longLine = "open_basedir=" + longList + "\n";
    // The key line stays as written up to its equals sign, then come one blank and the new value.
    // Adding puts the directory in front unless a whole entry, blanks aside, already equals it.
    // Removing takes out the first match, so /a:/x:/b:/x without /x becomes /a:/b:/x.
    struct Case {
        const char *what;
        const char *before; // kMissing: no file
        const char *dir;
        int add;
        std::string after;
    } cases[] = {
        {"prepended, the comment dropped", "open_basedir=/var/services/web:/tmp ; note\n", "/etc.defaults", 1,
         "open_basedir= /etc.defaults:/var/services/web:/tmp\n"},
        {"web is not web2", "open_basedir=/var/services/web2:/tmp\n", "/var/services/web", 1,
         "open_basedir= /var/services/web:/var/services/web2:/tmp\n"},
        {"present: kept", "open_basedir=/tmp:/x:/y\n", "/x", 1, "open_basedir= /tmp:/x:/y\n"},
        {"present with blanks", "open_basedir=/tmp : /x \n", "/x", 1, "open_basedir= /tmp : /x\n"},
        {"empty value", "open_basedir= \n", "/x", 1, "open_basedir= /x\n"},
        {"only a comment", "open_basedir=;/a\n", "/x", 1, "open_basedir= /x\n"},
        {"key absent", "a=1\n", "/x", 1, "a=1\nopen_basedir= /x\n"},
        {"file missing", kMissing, "/x", 1, "open_basedir= /x\n"},
        {"a long list", longLine.c_str(), "/x", 1, "open_basedir= /x:" + longList + "\n"},
        {"removed from the middle", "open_basedir=/a:/etc.defaults:/b\n", "/etc.defaults", 0,
         "open_basedir= /a:/b\n"},
        {"absent: unchanged", "open_basedir=/a:/etc.defaults:/b\n", "/x", 0,
         "open_basedir= /a:/etc.defaults:/b\n"},
        {"part of an entry: unchanged", "open_basedir=/a:/xy\n", "/x", 0, "open_basedir= /a:/xy\n"},
        {"first entry", "open_basedir=/x:/a\n", "/x", 0, "open_basedir= /a\n"},
        {"alone", "open_basedir=/x\n", "/x", 0, "open_basedir= \n"},
        {"only the first of two", "open_basedir=/a:/x:/b:/x\n", "/x", 0, "open_basedir= /a:/b:/x\n"},
        {"blanks around entries", "open_basedir=/a : /x : /b\n", "/x", 0, "open_basedir= /a : /b\n"},
        {"a comment stays behind", "open_basedir=/a:/x ;c:/x\n", "/x", 0, "open_basedir= /a;c:/x\n"},
        {"removing from nothing", "a=1\n", "/x", 0, "a=1\nopen_basedir= \n"},
        {"the key line keeps its spelling", "open_basedir = /a\n", "/x", 1, "open_basedir = /x:/a\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(kSettings.c_str());
        if (c.before) harness::WriteFile(kSettings, c.before);
        EXPECT_EQ(0, KESTServicePhpOpenBasedirAdd(c.dir, c.add));
        EXPECT_EQ(c.after, harness::ReadFile(kSettings));
    }
}

TEST(PhpOpenBasedirAdd, BadDirectories)
{
    harness::WriteFile(kSettings, "open_basedir = /a:/b\n");
    // A colon separates entries, a semicolon starts a comment and a line break ends the setting,
    // so a single directory can hold none of them. Removing refuses the same values as adding.
    for (const char *bad : {static_cast<const char *>(nullptr), "", "  ", "/a:/etc", "/x\n", "/x\r", "/x;y"}) {
        for (int add : {0, 1}) {
            ResetErr();
            EXPECT_EQ(-1, KESTServicePhpOpenBasedirAdd(bad, add));
            EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
        }
    }
    EXPECT_EQ("open_basedir = /a:/b\n", harness::ReadFile(kSettings));
}

// A full file system under the PHP settings: both edits fail and leave the
// files as they were.
TEST(PhpSettings, FullFileSystem)
{
    harness::WriteFile(kList, ";extension = intl.so\n", 0644);
    harness::WriteFile(kSettings, "open_basedir = /a\n", 0644);
    // Both texts are taken before the mount, because the new file system starts empty and hides
    // the files below it.
    const std::string list = harness::ReadFile(kList), settings = harness::ReadFile(kSettings);
    ASSERT_EQ(0, mount("tmpfs", kPhpDir.c_str(), "tmpfs", 0, "size=64k")) << strerror(errno);
    harness::WriteFile(kList, list, 0644);
    harness::WriteFile(kSettings, settings, 0644);
    int fd = open((kPhpDir + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    char block[4096] = {};
    // Whole blocks fill the space fast, then single bytes go on until even one is refused.
    while (write(fd, block, sizeof block) > 0) {}
    while (write(fd, block, 1) > 0) {}
    close(fd);

    ResetErr();
    EXPECT_EQ(-1, KESTServicePhpExtensionSet("intl.so", 1));
    EXPECT_NE(kUntouched, KLIBCErrGet());
    EXPECT_EQ(-1, KESTServicePhpOpenBasedirAdd("/x", 1));
    EXPECT_TRUE(harness::SyslogContains("Failed to set php configuration: [open_basedir], kesterr=[0x"));
    // An edit that emptied the file before writing the new text would leave it short here.
    EXPECT_EQ(list, harness::ReadFile(kList));
    EXPECT_EQ(settings, harness::ReadFile(kSettings));
    EXPECT_EQ((std::set<std::string>{"extension.ini", "user-setting.ini", "filler"}), DirNames(kPhpDir));
}

// The pure rules, without files.
TEST(PhpRules, ExtensionLine)
{
    // One semicolon may precede the key, so a switched-off entry still counts, while two make it a
    // plain comment. Quotes around key or value are ignored, but the value must equal the name in
    // full.
    struct Case {
        const char *line;
        int is;
    } cases[] = {
        {"extension = intl.so\n", 1}, {";extension=intl.so", 1}, {" ; extension = \"intl.so\" \n", 1},
        {"\"extension\" = intl.so", 1}, {"extension = intl.so.bak", 0}, {"xextension = intl.so", 0},
        {";;extension = intl.so", 0}, {"extension intl.so", 0}, {"= intl.so", 0},
        {"extension = intl.so = x", 0}, {"", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(c.is, kservice::PhpExtensionLineIs(c.line, "intl.so")) << c.line;
    // Value and name are both empty here, yet an empty name must match no entry.
    EXPECT_EQ(0, kservice::PhpExtensionLineIs("extension = ", ""));
}
