// Service settings and links: the settings record filled from the templates,
// the support keys and the link; links set and removed; description files
// installed; the service id of a share name.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "kill_point.h"
#include "share_helpers.h"
#include "kest/err.h"
#include "kest/service.h"
#include "kest/share.h"

using namespace sharetest;

namespace {

const char kDefaults[] = "/etc.defaults/kestinfo.conf";

std::string LinkOf(const std::string &path)
{
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? "<none>" : std::string(buf, size_t(n));
}

// The old link goes first because symlink fails on a name in use. The mkdir and unlink results are
// ignored, as the folder may exist and the link may not. A failed assertion ends this helper, not
// the calling test.
void Link(const std::string &target, const std::string &link)
{
    mkdir("/var/services", 0755);
    unlink(link.c_str());
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str())) << link;
}

// Support keys in mixed case; video and music rely on supportmediaservice "no".
void WriteDefaults()
{
    // Any upper or lower case of yes counts. With supportmediaservice off, supportitunes is the
    // media key that says yes, which leaves music supported and video not.
    harness::WriteFile(kDefaults, "supportweb=\"YES\"\n"
                                  "supportphoto=\"Yes\"\n"
                                  "supportmediaservice=\"no\"\n"
                                  "supportitunes=\"YES\"\n"
                                  "supportmysql=\"yes\"\n"
                                  "support_download=\"yEs\"\n"
                                  "netbkp=\"yes please\"\n");
}

// The fixture folders; the volume class comes from the path alone.
void MakeFolders()
{
    // A volume is neither simply the first part of a path nor all but the last:
    // /volume2/@database/mysql belongs to /volume2, but /volumeUSB1/usbshare1/download to
    // /volumeUSB1/usbshare1.
    MakeDir("/volume1/web");
    MakeDir("/volume2/@database/mysql");
    MakeDir("/volumeUSB1/usbshare1/download");
    harness::WriteFile("/volume1/file", "x");
}

// lstat looks at the name itself, so a link reports its own type and not its target's. 0 means the
// lookup failed; an existing file has type bits set and cannot give it.
mode_t ModeOf(const std::string &path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

TEST(ServiceSettingGet, Table)
{
    WriteDefaults();
    MakeFolders();
    const std::string target51 = "/volume1/" + std::string(42, 'd'); // 51 bytes: fits 52 with its NUL
    const std::string target52 = "/volume1/" + std::string(43, 'd'); // fills the buffer: refused
    const std::string target60 = "/volume1/" + std::string(51, 'd');
    MakeDir(target51);
    MakeDir(target60);

    // The result is 1 for a link to a folder, 0 for no link or a target that is no folder, and -1
    // for a failure. With a valid id, support is filled in even when the result is -1. The err
    // column is what the record holds afterwards: music returns 0 with ERR_NOT_FOUND on record, so
    // a code there does not by itself mean that the call failed.
    struct Case {
        const char *what;
        int id;
        std::string link; // "" no link; "DIR" a folder at the link path
        int result;
        unsigned err;
        int isLinkValid;
        const char *linkValue;
        const char *volume;
        const char *shareName;
        int isSupported;
        int isExternal;
    } cases[] = {
        {"id 0", 0, "", -1, ERR_BAD_PARAMETERS, 0, "", "", "", 0, 0},
        {"id 12", 12, "", -1, ERR_BAD_PARAMETERS, 0, "", "", "", 0, 0},
        // spool: supported by its template, no key read; hidden folder
        {"spool", 8, "", 0, kUntouched, 0, "", "", "@spool", 1, 0},
        {"mysql", 7, "/volume2/@database/mysql", 1, ERR_NONE, 1, "/volume2/@database/mysql", "/volume2",
         "@database/mysql", 1, 0},
        // music: only its third key says yes
        {"music", 6, "", 0, ERR_NOT_FOUND, 0, "", "", "music", 1, 0},
        {"video", 5, "", 0, kUntouched, 0, "", "", "video", 0, 0},
        // "yes please" does not fit the 8-byte buffer: not "yes"
        {"netbkp not exactly yes", 3, "", 0, ERR_BUFFER_TOO_SMALL, 0, "", "", "NetBackup", 0, 0},
        {"web without link", 1, "", 0, kUntouched, 0, "", "", "web", 1, 0},
        {"web", 1, "/volume1/web", 1, ERR_NONE, 1, "/volume1/web", "/volume1", "web", 1, 0},
        {"link to a file", 1, "/volume1/file", 0, ERR_NONE, 0, "/volume1/file", "/volume1", "web", 1, 0},
        {"dangling link", 1, "/volume1/gone", 0, ERR_NONE, 0, "/volume1/gone", "/volume1", "web", 1, 0},
        // a relative target is no folder, and "." no volume: logged
        {"relative target", 1, "web", 0, ERR_NONE, 0, "web", ".", "web", 1, 0},
        {"folder at the link path", 1, "DIR", -1, ERR_UNKNOWN, 0, "", "", "web", 1, 0},
        {"51-byte target", 1, target51, 1, ERR_NONE, 1, target51.c_str(), "/volume1", "web", 1, 0},
        {"52-byte target", 1, target52, -1, ERR_BUFFER_TOO_SMALL, 0, "", "", "web", 1, 0},
        {"60-byte target", 1, target60, -1, ERR_BUFFER_TOO_SMALL, 0, "", "", "web", 1, 0},
        {"USB", 4, "/volumeUSB1/usbshare1/download", 1, ERR_NONE, 1, "/volumeUSB1/usbshare1/download",
         "/volumeUSB1/usbshare1", "@download", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // One of these two calls clears what the last row left, rmdir an empty folder or unlink a
        // link; the other fails and is ignored.
        rmdir("/var/services/web");
        unlink("/var/services/web");
        if (c.link == "DIR")
            MakeDir("/var/services/web");
        else if (!c.link.empty() && c.id >= 1 && c.id <= KEST_SERVICE_ID_MAX) {
            KESTSERVICEINFO t{};
            // This call serves just to learn the link path of the id, which is filled in before
            // there is a link. Ids out of range are kept out above because the call refuses them.
            KESTServiceSettingGet(c.id, &t);
            Link(c.link, t.szLinkPath);
        }
        KESTSERVICEINFO info;
        std::memset(&info, 0x5A, sizeof info); // every field must be filled
        ResetErr();
        EXPECT_EQ(c.result, KESTServiceSettingGet(c.id, &info));
        EXPECT_EQ(c.err, KLIBCErrGet());
        if (c.id < 1 || c.id > KEST_SERVICE_ID_MAX) continue;
        EXPECT_EQ(c.id, info.id);
        EXPECT_EQ(c.isLinkValid, info.isLinkValid);
        EXPECT_STREQ(c.linkValue, info.szLinkValue);
        EXPECT_STREQ(c.volume, info.szVolume);
        EXPECT_STREQ(c.shareName, info.szShareName);
        EXPECT_EQ(c.isSupported, info.isSupported);
        EXPECT_EQ(c.isExternal, info.isExternal);
        // The clearing at the top of the loop covers the web path alone, so links of other
        // services must go here. The DIR row's folder is left to the next row's rmdir.
        if (c.link != "DIR" && !c.link.empty()) unlink(info.szLinkPath);
    }
    EXPECT_TRUE(harness::SyslogContains("szLinkPath = /var/services/web ,link value =  , errno=File name too long"));
    EXPECT_TRUE(harness::SyslogContains("Failed to check volume type: path=[.], kesterr=0x0000"));
}

TEST(ServiceSettingGet, Templates)
{
    // Rows must stand in id order, since the loop reads rows[id - 1]. The name and the last part
    // of the link can differ, as with spool and printer. The mask 13 of download is 8 + 4 + 1,
    // where the other rows have just 1.
    struct Row {
        const char *name;
        const char *link;
        int shareType;
        int templateFlag;
        unsigned classMask;
    } rows[] = {
        {"web", "web", 1, 1, 1},        {"photo", "photo", 1, 1, 1},
        {"NetBackup", "NetBackup", 1, 1, 1}, {"download", "download", 0, 1, 13},
        {"video", "video", 1, 1, 1},    {"music", "music", 1, 1, 1},
        {"mysql", "mysql", 2, 1, 1},    {"spool", "printer", 0, 0, 1},
        {"surveillance", "surveillance", 1, 1, 1}, {"homes", "homes", 1, 0, 1},
        {"pgsql", "pgsql", 2, 1, 1},
    };
    for (int id = 1; id <= KEST_SERVICE_ID_MAX; ++id) {
        const Row &r = rows[id - 1];
        SCOPED_TRACE(r.name);
        KESTSERVICEINFO info{};
        EXPECT_EQ(0, KESTServiceSettingGet(id, &info)); // no links, no defaults file
        EXPECT_STREQ(r.name, info.szName);
        EXPECT_EQ("/var/services/" + std::string(r.link), info.szLinkPath);
        EXPECT_EQ(r.shareType, info.shareType);
        EXPECT_EQ(r.templateFlag, info.templateFlag);
        EXPECT_EQ(r.classMask, info.volumeClassMask);
        EXPECT_EQ(0u, info.fsExcludeMask);
        // Without keys only spool, homes and pgsql are supported.
        EXPECT_EQ(id == 8 || id == 10 || id == 11, info.isSupported == 1);
    }
}

TEST(ServiceVolumeGetByLink, Arguments)
{
    char target[52], volume[52];
    struct Case {
        const char *link;
        char *target;
        int cbTarget;
        char *volume;
        int cbVolume;
    } cases[] = {
        {nullptr, target, 52, volume, 52}, {"", target, 52, volume, 52},
        {"/x", nullptr, 52, volume, 52},   {"/x", target, 0, volume, 52},
        {"/x", target, 52, nullptr, 52},   {"/x", target, 52, volume, -1},
    };
    for (const Case &c : cases) {
        ResetErr();
        EXPECT_EQ(-1, KESTServiceVolumeGetByLink(c.link, c.target, c.cbTarget, c.volume, c.cbVolume));
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    }
    // No link: the target is cleared, the volume untouched.
    std::strcpy(target, "old");
    // The old contents tell a cleared buffer from one that was not written. After a result of 0
    // for a missing link, the volume buffer still holds whatever the caller had in it.
    std::strcpy(volume, "keep");
    EXPECT_EQ(0, KESTServiceVolumeGetByLink("/var/services/none", target, 52, volume, 52));
    EXPECT_STREQ("", target);
    EXPECT_STREQ("keep", volume);
    // A short volume buffer holds a cut, terminated volume.
    MakeDir("/volume12/web");
    Link("/volume12/web", "/var/services/web");
    // /volume12 needs 10 bytes with its NUL, and 5 hold "/vol" and the NUL. The result stays 1,
    // whereas a target that does not fit is an error in the setting table.
    char small[5];
    EXPECT_EQ(1, KESTServiceVolumeGetByLink("/var/services/web", target, 52, small, sizeof small));
    EXPECT_STREQ("/vol", small);
}

TEST(ServiceLinkSet, ServicesFolderMadeWhateverIsThere)
{
    MakeFolders();
    struct Case {
        const char *what;
        mode_t umask;
        int prepare; // 0 missing, 1 regular file, 2 dangling link, 3 a folder with a link in it
    } cases[] = {
        {"missing, umask 0", 0, 0},
        {"missing, umask 077", 077, 0},
        {"a regular file", 022, 1},
        {"a dangling link", 0, 2},
        {"an existing link re-pointed", 022, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, system("rm -rf /var/services"));
        if (c.prepare == 1) harness::WriteFile("/var/services", "not a folder");
        if (c.prepare == 2) {
            ASSERT_EQ(0, symlink("/nowhere", "/var/services"));
        }
        if (c.prepare == 3) Link("/volume2/web", "/var/services/web");
        // The mask is changed right before the call and put back right after, so it acts on the
        // folder the call makes and not on the helpers' files. Under 077 a plain mkdir with 0755
        // would leave 0700, so the mode has to be set apart from mkdir.
        umask(c.umask);
        ResetErr();
        EXPECT_EQ(0, KESTServiceLinkSet(SERV_SHARE_ID_WEB, "/volume1/web"));
        umask(022);
        EXPECT_EQ(S_IFDIR | 0755, ModeOf("/var/services"));
        EXPECT_EQ("/volume1/web", LinkOf("/var/services/web"));
        EXPECT_EQ(std::set<std::string>{"web"}, DirNames("/var/services")); // no temporary name left
    }
}

// Killed at every file change (the folder made, the new link, its rename),
// then set again: the link names the new folder, before and after, and
// nothing a killed set made is left beside it.
TEST(ServiceLinkSet, KilledThenSetAgain)
{
    MakeFolders();
    const auto set = [] { return KESTServiceLinkSet(SERV_SHARE_ID_WEB, "/volume1/web") == 0 ? 0 : 1; };
    const auto fixture = [] {
        ASSERT_EQ(0, system("rm -rf /var/services"));
        Link("/volume2/web", "/var/services/web");
        ASSERT_EQ(0, symlink("/volume2/x", "/var/services/web.tmpnotours")); // not a name of ours: stays
    };
    // The counting run must start from the same state as the killed ones, or change n would not be
    // the same step in both.
    fixture();
    bool finished = false;
    // With 0 nothing is killed: the run finishes and its number of file changes comes back, which
    // gives the loop its kill points from 1 to total.
    const long total = harness::RunKilledAt(set, 0, &finished);
    if (total < 0)
        GTEST_SKIP() << "cannot be traced here";
    ASSERT_TRUE(finished);
    for (long n = 1; n <= total; ++n) {
        SCOPED_TRACE(n);
        fixture();
        EXPECT_EQ(n, harness::RunKilledAt(set, n, &finished));
        const std::string was = LinkOf("/var/services/web");
        EXPECT_TRUE(was == "/volume2/web" || was == "/volume1/web") << was;
        EXPECT_EQ(0, set());
        EXPECT_EQ("/volume1/web", LinkOf("/var/services/web"));
        // The second set must clear a temporary link left by the killed run, yet leave
        // web.tmpnotours alone although its name begins alike.
        EXPECT_EQ((std::set<std::string>{"web", "web.tmpnotours"}), DirNames("/var/services"));
    }
}

TEST(ServiceLinkSet, Failures)
{
    ResetErr();
    EXPECT_EQ(-1, KESTServiceLinkSet(SERV_SHARE_ID_WEB, nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_EQ(-1, KESTServiceLinkSet(SERV_SHARE_ID_WEB, ""));
    // 12 is one past the last id. The service's record is read before any link is touched, so a
    // bad id fails and is logged there.
    EXPECT_EQ(-1, KESTServiceLinkSet(12, "/volume1/web"));
    EXPECT_TRUE(harness::SyslogContains("[D00] Failed to get service info : id = 12"));

    // A folder at the link path is never replaced.
    MakeDir("/var/services/web/data");
    // Reading the setting already fails with a folder at the link path, as in the DIR row of the
    // setting table, hence a message about service info and not about the link. The inner folder
    // would show any loss of contents.
    EXPECT_EQ(-1, KESTServiceLinkSet(SERV_SHARE_ID_WEB, "/volume1/web"));
    EXPECT_TRUE(S_ISDIR(ModeOf("/var/services/web/data")));
    EXPECT_TRUE(harness::SyslogContains("[8000] Failed to get service info : id = 1"));
}

TEST(ServiceLinkRemove, OnlyWhatLstatFinds)
{
    MakeFolders();
    // Removing a link that is not there is a success, so a removal can be repeated.
    EXPECT_EQ(0, KESTServiceLinkRemove(SERV_SHARE_ID_WEB)); // no link
    Link("/volume1/web", "/var/services/web");
    EXPECT_EQ(0, KESTServiceLinkRemove(SERV_SHARE_ID_WEB));
    EXPECT_FALSE(harness::Exists("/var/services/web"));
    EXPECT_TRUE(S_ISDIR(ModeOf("/volume1/web")));
    Link("/volume1/gone", "/var/services/web"); // dangling
    EXPECT_EQ(0, KESTServiceLinkRemove(SERV_SHARE_ID_WEB));
    // A dangling link looks missing to a check that follows links, so this one goes through lstat.
    EXPECT_EQ(0, ModeOf("/var/services/web"));

    MakeDir("/var/services/web/data");
    EXPECT_EQ(-1, KESTServiceLinkRemove(SERV_SHARE_ID_WEB));
    EXPECT_TRUE(S_ISDIR(ModeOf("/var/services/web/data")));
    ResetErr();
    EXPECT_EQ(-1, KESTServiceLinkRemove(0));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

TEST(ServiceIdGet, SupportedShareNamesOnly)
{
    harness::WriteFile(kDefaults, "supportphoto=\"yes\"\nsupport_download=\"yes\"\n");
    // Names match in any case, so netbackup gives 0 because its key netbkp is not in the file, not
    // because of its spelling. The service download is supported, but its template has share type
    // 0, so its name leads to no id.
    struct Case {
        const char *name;
        int id;
    } cases[] = {
        {"PHOTO", 2}, {"photo", 2}, {"Photo", 2},
        {"web", 0},      // not supported here
        {"download", 0}, // no share name
        {"homes", 10},   // supported without a key
        {"HOMES", 10},   {"photo2", 0}, {"netbackup", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(c.id, KESTServiceIdGet(c.name)) << c.name;
    // A folder at the link path fails the link read, not the support.
    MakeDir("/var/services/photo");
    // KESTServiceSettingGet returns -1 in this state but still fills in the support, and the
    // lookup has to go by that.
    EXPECT_EQ(2, KESTServiceIdGet("photo"));

    // The rewritten file must change the next answer, so the keys cannot be kept from an earlier
    // call.
    harness::WriteFile(kDefaults, "supportphoto=\"no\"\n");
    EXPECT_EQ(0, KESTServiceIdGet("PHOTO"));
    for (const char *bad : {static_cast<const char *>(nullptr), ""}) {
        ResetErr();
        EXPECT_EQ(0, KESTServiceIdGet(bad));
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    }
}

TEST(ServiceShareUpdate, LinksFollowTheShareName)
{
    harness::WriteFile(kDefaults, "supportweb=\"yes\"\nsupportphoto=\"yes\"\n");
    MakeFolders();
    MakeDir("/volume1/other");
    // A service name given up loses its link, one taken on gets a link to the new path, and links
    // of services not named stay. Going from web to photo does both: web's link goes and photo's
    // points to /volume1/other. Case is ignored, as WEB shows, and a change between two plain
    // names touches no link.
    struct Case {
        const char *oldName;
        const char *newName;
        const char *oldLinks[2]; // links before: web, photo ("" none)
        const char *web;         // after
        const char *photo;
    } cases[] = {
        {"web", "photo", {"/volume1/web", ""}, "<none>", "/volume1/other"},
        {"web", "plain", {"/volume1/web", "/volume1/keep"}, "<none>", "/volume1/keep"},
        {"plain", "WEB", {"", ""}, "/volume1/other", "<none>"},
        {"plain", "other", {"/volume1/keep", "/volume1/keep"}, "/volume1/keep", "/volume1/keep"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.oldName) + " -> " + c.newName);
        // A row with "" sets no link, so the one left by the row before must be gone first.
        unlink("/var/services/web");
        unlink("/var/services/photo");
        if (*c.oldLinks[0]) Link(c.oldLinks[0], "/var/services/web");
        if (*c.oldLinks[1]) Link(c.oldLinks[1], "/var/services/photo");
        EXPECT_EQ(0, KESTServiceShareUpdate(c.oldName, c.newName, "/volume1/other"));
        EXPECT_EQ(c.web, LinkOf("/var/services/web"));
        EXPECT_EQ(c.photo, LinkOf("/var/services/photo"));
    }
    // Failures are only logged.
    unlink("/var/services/photo");
    MakeDir("/var/services/photo/data");
    // A link that cannot be removed or set leaves the result at 0, so a caller learns of it from
    // the log and not from the return value.
    EXPECT_EQ(0, KESTServiceShareUpdate("photo", "plain", "/volume1/x"));
    EXPECT_TRUE(harness::SyslogContains("(KESTServiceShareUpdate) Failed to execute KESTServiceLinkRemove , "
                                        "SERV_SHARE_ID : 2."));
    EXPECT_EQ(0, KESTServiceShareUpdate("plain", "photo", "/volume1/x"));
    EXPECT_TRUE(harness::SyslogContains("(KESTServiceShareUpdate) Failed to execute KESTServiceLinkSet , "
                                        "SERV_SHARE_ID : 2, share name : photo, volume : /volume1/x."));

    for (int i = 0; i < 3; ++i) {
        const char *a[3] = {"web", "photo", "/volume1/x"};
        a[i] = nullptr;
        ResetErr();
        EXPECT_EQ(-1, KESTServiceShareUpdate(a[0], a[1], a[2]));
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    }
}

TEST(ServiceConfFileVerify, Refusals)
{
    harness::WriteFile("/tmp/src/svc.conf", "x");
    MakeDir("/tmp/src/dir.conf");
    MakeDir("/tmp/dst");
    // A missing target folder is no obstacle, since the install makes it. A null argument and a
    // source that is missing or no regular file get different codes.
    struct Case {
        const char *what;
        const char *file;
        const char *dir;
        int result;
        unsigned err;
    } cases[] = {
        {"fine", "/tmp/src/svc.conf", "/tmp/dst", 0, kUntouched},
        {"folder missing too", "/tmp/src/svc.conf", "/tmp/none", 0, kUntouched},
        {"NULL file", nullptr, "/tmp/dst", -1, ERR_BAD_PARAMETERS},
        {"NULL dir", "/tmp/src/svc.conf", nullptr, -1, ERR_BAD_PARAMETERS},
        {"missing file", "/tmp/src/none.conf", "/tmp/dst", -1, ERR_NOT_EXIST},
        {"not a regular file", "/tmp/src/dir.conf", "/tmp/dst", -1, ERR_NOT_EXIST},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetErr();
        EXPECT_EQ(c.result, KESTServiceConfFileVerify(c.file, c.dir));
        EXPECT_EQ(c.err, KLIBCErrGet());
    }
    // Anything at the target name refuses: a file, a folder, a dangling link.
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(0, system("rm -rf /tmp/dst/svc.conf"));
        if (kind == 0) harness::WriteFile("/tmp/dst/svc.conf", "old");
        if (kind == 1) MakeDir("/tmp/dst/svc.conf");
        if (kind == 2) {
            // The dangling link shows that the name itself must be looked up; a check that
            // followed it would take the name for free.
            ASSERT_EQ(0, symlink("/nowhere", "/tmp/dst/svc.conf"));
        }
        ResetErr();
        EXPECT_EQ(-1, KESTServiceConfFileVerify("/tmp/src/svc.conf", "/tmp/dst"));
        EXPECT_EQ(ERR_NOT_ALLOWED, KLIBCErrGet());
    }
}

TEST(ServiceConfInstall, BothTypesIntoMissingFolders)
{
    // Under this mask a folder made with 0755 comes out as 0700, so the modes expected below hold
    // only if the install sets them itself.
    umask(077);
    harness::WriteFile("/tmp/src/svc.conf", "[svc]\nname=x\n", 0640);
    struct {
        int type;
        const char *dir;
    } cases[] = {{1, "/usr/kest/etc/services.d"}, {2, "/usr/local/etc/services.d"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(0, system((std::string("rm -rf ") + c.dir).c_str()));
        ResetErr();
        EXPECT_EQ(0, KESTServiceConfInstall("/tmp/src/svc.conf", c.type));
        EXPECT_EQ(S_IFDIR | 0755, ModeOf(c.dir));
        EXPECT_EQ("[svc]\nname=x\n", harness::ReadFile(std::string(c.dir) + "/svc.conf"));
        EXPECT_EQ(S_IFREG | 0640, ModeOf(std::string(c.dir) + "/svc.conf"));
        EXPECT_EQ(std::set<std::string>{"svc.conf"}, DirNames(c.dir));
    }
    for (int type : {0, 3}) {
        ResetErr();
        EXPECT_EQ(-1, KESTServiceConfInstall("/tmp/src/svc.conf", type));
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    }
    EXPECT_EQ(-1, KESTServiceConfInstall(nullptr, 1));
}

// Killed at any of its file changes (the folders made, their modes, the copy),
// then run again: the folders and the file are those of one whole run.
TEST(ServiceConfInstall, KilledThenRerunEndsAsOneRun)
{
    // With this mask, a kill between making a folder and setting its mode leaves 0700 behind. The
    // second run therefore has to correct folders it finds, not just those it makes.
    umask(077);
    harness::WriteFile("/tmp/src/svc.conf", "[svc]\nname=x\n", 0640);
    const auto install = [] { return KESTServiceConfInstall("/tmp/src/svc.conf", 2) == 0 ? 0 : 1; };
    // The parent goes as well, so that the run has to make both etc and services.d and the kill
    // points cover the two.
    ASSERT_EQ(0, system("rm -rf /usr/local/etc"));
    bool finished = false;
    const long total = harness::RunKilledAt(install, 0, &finished);
    if (total < 0)
        GTEST_SKIP() << "cannot be traced here";
    ASSERT_TRUE(finished);
    for (long n = 1; n <= total; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(0, system("rm -rf /usr/local/etc"));
        EXPECT_EQ(n, harness::RunKilledAt(install, n, &finished));
        EXPECT_EQ(0, install());
        EXPECT_EQ(S_IFDIR | 0755, ModeOf("/usr/local/etc"));
        EXPECT_EQ(S_IFDIR | 0755, ModeOf("/usr/local/etc/services.d"));
        EXPECT_EQ("[svc]\nname=x\n", harness::ReadFile("/usr/local/etc/services.d/svc.conf"));
        EXPECT_EQ(std::set<std::string>{"svc.conf"}, DirNames("/usr/local/etc/services.d"));
    }
}

TEST(ServiceConfInstall, ReplacesAnInstalledFile)
{
    // KESTServiceConfFileVerify answers ERR_NOT_ALLOWED for a name in use, but the install goes
    // on, replaces the file and ends with ERR_NONE on record. A missing source, in contrast, stops
    // it.
    const std::string dst = "/usr/kest/etc/services.d/svc.conf";
    harness::WriteFile("/tmp/src/svc.conf", "new\n", 0644);
    harness::WriteFile(dst, "old, and longer\n", 0600, 123, 45);
    ResetErr();
    EXPECT_EQ(0, KESTServiceConfInstall("/tmp/src/svc.conf", 1));
    EXPECT_EQ(ERR_NONE, KLIBCErrGet());
    EXPECT_EQ("new\n", harness::ReadFile(dst));
    struct stat st{};
    ASSERT_EQ(0, stat(dst.c_str(), &st));
    // Mode, owner and group come from the file being replaced and not from the source with its
    // 0644, so access rights set on an installed file survive an update.
    EXPECT_EQ(S_IFREG | 0600, st.st_mode);
    EXPECT_EQ(123u, st.st_uid);
    EXPECT_EQ(45u, st.st_gid);
    EXPECT_EQ(std::set<std::string>{"svc.conf"}, DirNames("/usr/kest/etc/services.d"));
}

TEST(ServiceConfInstall, HostileSourcePathCopiedNotRun)
{
    // The folder's name holds a command that would create /tmp/ran in a shell.
    const std::string dir = "/tmp/x $(touch /tmp/ran)";
    const std::string base = "svc 'q\";$(id)`id`.conf";
    // The length is given because the text holds a NUL: 5 bytes up to the newline, the NUL, 6 for
    // "binary" and the last byte make 13. Without it the string would end after 5.
    std::string bytes("line\n\0binary\xff", 13);
    harness::WriteFile(dir + "/" + base, bytes);
    EXPECT_EQ(0, KESTServiceConfInstall((dir + "/" + base).c_str(), 2));
    EXPECT_EQ(bytes, harness::ReadFile("/usr/local/etc/services.d/" + base));
    EXPECT_FALSE(harness::Exists("/tmp/ran"));
    EXPECT_EQ(std::set<std::string>{base}, DirNames("/usr/local/etc/services.d"));
}

TEST(ServiceConfInstall, LinkAtTheNameIsReplaced)
{
    harness::WriteFile("/etc/victim", "precious\n", 0600);
    harness::WriteFile("/tmp/src/svc.conf", "new\n", 0644);
    MakeDir("/usr/kest/etc/services.d");
    // Opening this name for writing would follow the link and overwrite /etc/victim, so the link
    // itself has to be replaced.
    ASSERT_EQ(0, symlink("/etc/victim", "/usr/kest/etc/services.d/svc.conf"));
    EXPECT_EQ(0, KESTServiceConfInstall("/tmp/src/svc.conf", 1));
    EXPECT_EQ("precious\n", harness::ReadFile("/etc/victim"));
    // The mode is the source's 0644. Keeping the old mode applies to an installed regular file,
    // not to the target of a link, whose 0600 must not turn up here.
    EXPECT_EQ(S_IFREG | 0644, ModeOf("/usr/kest/etc/services.d/svc.conf"));
    EXPECT_EQ("new\n", harness::ReadFile("/usr/kest/etc/services.d/svc.conf"));
}

TEST(ServiceConfInstall, Failures)
{
    ResetErr();
    EXPECT_EQ(-1, KESTServiceConfInstall("/tmp/src/none.conf", 1));
    EXPECT_EQ(ERR_NOT_EXIST, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("Source configure file does not exist (/tmp/src/none.conf)[0x0700 "
                                        "service_conf_file_verify:"));

    // A folder at the name fails the copy.
    harness::WriteFile("/tmp/src/svc.conf", "new\n");
    MakeDir("/usr/kest/etc/services.d/svc.conf/inside");
    // The copy cannot take the place of a folder. The inner folder must still be there afterwards,
    // and no half-made file may stay beside it.
    EXPECT_EQ(-1, KESTServiceConfInstall("/tmp/src/svc.conf", 1));
    EXPECT_EQ(ERR_COPY_FAILED, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("install configue file fail! (/tmp/src/svc.conf)[0x3B00 service_conf_install:"));
    EXPECT_TRUE(S_ISDIR(ModeOf("/usr/kest/etc/services.d/svc.conf/inside")));
    EXPECT_EQ(std::set<std::string>{"svc.conf"}, DirNames("/usr/kest/etc/services.d"));

    // A file where the folder should go.
    harness::WriteFile("/usr/local/etc/services.d", "a file");
    // KESTServiceLinkSet replaces a regular file that stands where its folder belongs; the install
    // does not and fails instead.
    EXPECT_EQ(-1, KESTServiceConfInstall("/tmp/src/svc.conf", 2));
    EXPECT_EQ(ERR_MKDIR_FAILED, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("mkdir fail for path /usr/local/etc/services.d[0x3C00 service_conf_install:"));
}

TEST(ShareCheckFolderState, Table)
{
    harness::WriteFile("/tmp/cfs/file", "x");
    // 1 is a folder, 0 a missing name or something that is no folder, and -1 an error. A path must
    // be absolute and more than the root, and a trailing slash is accepted. With -1, the record
    // tells a refused path from a failed lookup, which writes no code.
    struct Case {
        const char *path;
        int result;
        unsigned err;
    } cases[] = {
        {"/tmp/cfs", 1, kUntouched},
        {"/tmp/cfs/", 1, kUntouched},
        {"/tmp/cfs/file", 0, kUntouched},
        {"/tmp/cfs/none", 0, kUntouched},
        {"/tmp/cfs/file/x", -1, kUntouched}, // ENOTDIR: an error, the record left alone
        {"/", -1, ERR_BAD_PARAMETERS},
        {"tmp/cfs", -1, ERR_BAD_PARAMETERS},
        {"", -1, ERR_BAD_PARAMETERS},
        {nullptr, -1, ERR_BAD_PARAMETERS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "NULL");
        ResetErr();
        EXPECT_EQ(c.result, KESTShareCheckFolderState(c.path));
        EXPECT_EQ(c.err, KLIBCErrGet());
    }
}
