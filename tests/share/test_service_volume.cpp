// Service folders on real volumes: placing a service (folder or share and its
// link), moving its data to another volume, choosing and finding its volume,
// and removing its folder only where the link leads to the service's own one.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../storage/storage_fixture.h"
#include "harness.h"
#include "kest/err.h"
#include "kest/fs.h"
#include "kest/service.h"
#include "kest/share.h"
#include "kest/space.h"
#include "kest/volume.h"
#include "kestshare/service_volume.h"
#include "service_test_helpers.h"
#include "share_helpers.h"
#include "share_set_helpers.h"
#include "share_volume_fixture.h"

using namespace sharetest;

namespace {

// Tests change this file by appending to its current text, so the settings already there stay in
// force. A test that rewrites it again within its own run has to save the text after Svc() and
// build from that copy.
const char kDefaults[] = "/etc.defaults/kestinfo.conf";

// The share volumes, the accounts the share lists name, an smb.conf with
// [global] only, the services supported, and recording file-service reloads.
void Svc(const std::string &moreDefaults = "")
{
    Volumes();
    umask(022);
    WriteAccounts();
    harness::WriteFile(SZF_SMB_CONF, "[global]\n\tworkgroup = WORKGROUP\n");
    harness::WriteFile("/etc/kestinfo.conf", "runftpd=\"yes\"\n");
    // The support flags are added behind what the file already holds, and moreDefaults comes last.
    // Replacing the file instead would drop the existing defaults.
    harness::WriteFile(kDefaults, harness::ReadFile(kDefaults) +
                                      "supportweb=\"yes\"\nsupportphoto=\"yes\"\nsupportmysql=\"yes\"\n"
                                      "support_download=\"yes\"\nsupportsurveillance=\"yes\"\nsupportssh=\"no\"\n" +
                                      moreDefaults);
    // ReloadCount() looks for calls recorded under this exact path, so the path here and the
    // string there have to change together.
    harness::InstallRcScript("/usr/bin/killall", 0);
    harness::InstallRcScript("/usr/kest/bin/kestsshdutils", 0);
}

// "uid:gid mode" of a path; "" when absent.
std::string Owner(const std::string &path)
{
    struct stat st;
    // lstat keeps a symbolic link from being reported with its target's owner and mode, so a link
    // standing where a folder is expected does not match by accident.
    if (lstat(path.c_str(), &st) != 0) return "";
    char buf[64];
    // The mask drops the file type bits: a folder with st_mode 040755 prints as "755", which gives
    // strings such as "1024:100 755".
    std::snprintf(buf, sizeof buf, "%u:%u %o", unsigned(st.st_uid), unsigned(st.st_gid),
                  unsigned(st.st_mode & 07777));
    return buf;
}

// "name|path|RW|RO|fType" of a stored share; "" when there is none.
std::string Stored(const char *name)
{
    KESTSHARE *p = nullptr;
    std::string out;
    // A negative result or a null pointer both leave the string empty, so "no such share" compares
    // as "". An empty list leaves two bars side by side: "web|/volume1/web|admin||2" has RW
    // "admin" and no RO list.
    if (KESTShareGet(name, &p) >= 0 && p != nullptr)
        out = std::string(p->szName) + "|" + p->szPath + "|" + p->szRWList + "|" + p->szROList + "|" +
              std::to_string(p->fType);
    KESTShareFree(p);
    return out;
}

// The service placed on the volume with a tree of data in its folder.
std::string PlaceWithData(int id, const std::string &volume, size_t bigBytes = 64 * 1024)
{
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a string. A failed placement is therefore reported here, but the
    // helper still goes on.
    EXPECT_EQ(0, KESTServiceSet(id, volume.c_str())) << std::hex << KLIBCErrGet();
    // The folder is read back from the service's link, not composed from the volume, so the data
    // lands where the service really points.
    const std::string folder = LinkOf(Info(id).szLinkPath);
    BuildTree(folder + "/data", 0750, bigBytes);
    return folder;
}

// Counts exact matches by adding the bool of each comparison. The count covers every call recorded
// so far, so callers take it before and after a step and compare the difference.
size_t ReloadCount()
{
    size_t n = 0;
    for (const std::string &c : harness::RcCalls()) n += c == "/usr/bin/killall -HUP ftpd";
    return n;
}

} // namespace

// Places one service after another in a single sandbox and compares the share record, link, owner
// and mode. Share services must leave a record, while folder services must leave a link and a
// folder owned by 1024:100.
TEST(ServiceSet, PlacesFolderOrShareAndLink)
{
    Svc();
    // surveillance: a share that admin may only read, then its link
    ASSERT_EQ(0, KESTServiceSet(SERV_SHARE_ID_SURVEILLANCE, "/volume2")) << std::hex << KLIBCErrGet();
    // The RW field is empty and admin stands in the RO field, with fType 1. The web share below
    // has admin in the RW field and fType 2.
    EXPECT_EQ(Stored("surveillance"), "surveillance|/volume2/surveillance||admin|1");
    EXPECT_EQ(LinkOf("/var/services/surveillance"), "/volume2/surveillance");
    EXPECT_TRUE(harness::Exists("/volume2/surveillance"));
    // web: admin reads and writes
    ASSERT_EQ(0, KESTServiceSet(SERV_SHARE_ID_WEB, "/volume1"));
    EXPECT_EQ(Stored("web"), "web|/volume1/web|admin||2");

    // mysql: the database folder with its parent, both the administrator's
    ASSERT_EQ(0, KESTServiceSet(SERV_SHARE_ID_MYSQL, "/volume2")) << std::hex << KLIBCErrGet();
    EXPECT_EQ(LinkOf("/var/services/mysql"), "/volume2/@database/mysql");
    // The parent is checked as well as the folder because the same call has to make both, and each
    // needs the right owner.
    EXPECT_EQ(Owner("/volume2/@database"), "1024:100 755");
    EXPECT_EQ(Owner("/volume2/@database/mysql"), "1024:100 755");
    // A database service is only a folder and a link; it must not show up as a share.
    EXPECT_EQ(Stored("mysql"), "");

    // download: a hidden folder
    ASSERT_EQ(0, KESTServiceSet(SERV_SHARE_ID_DOWNLOAD, "/volume2"));
    EXPECT_EQ(LinkOf("/var/services/download"), "/volume2/@download");
    EXPECT_EQ(Owner("/volume2/@download"), "1024:100 755");

    // Asked again for the volume it is on: nothing changes, the link stays
    // the same entry.
    struct stat before, after;
    // The inode is compared because the target text alone cannot show a rewrite: a link that was
    // removed and made again with the same target would read the same but would normally be a
    // different inode.
    ASSERT_EQ(0, lstat("/var/services/download", &before));
    ASSERT_EQ(0, KESTServiceSet(SERV_SHARE_ID_DOWNLOAD, "/volume2"));
    ASSERT_EQ(0, lstat("/var/services/download", &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(LinkOf("/var/services/download"), "/volume2/@download");
}

// The share is created on /volume2 before the service is asked for on /volume1, so the two
// disagree and the test shows that the existing share decides.
TEST(ServiceSet, ExistingShareOnAnotherVolumeKeepsItsPlace)
{
    Svc();
    ASSERT_EQ(0, Create("photo", "/volume2/photo"));
    ASSERT_EQ(0, KESTServiceSet(SERV_SHARE_ID_PHOTO, "/volume1")) << std::hex << KLIBCErrGet();
    // The link follows the share; no folder appears on the volume asked for.
    EXPECT_EQ(LinkOf("/var/services/photo"), "/volume2/photo");
    EXPECT_FALSE(harness::Exists("/volume1/photo"));
    // Both lists are still empty, as Create() left them: the service call adds no admin to a share
    // it did not make.
    EXPECT_EQ(Stored("photo"), "photo|/volume2/photo|||2");

    // The share writer's own answer for an existing share counts as success,
    // and the file services are reloaded.
    const size_t before = ReloadCount();
    // This goes one level below KESTServiceSet, with the folder path given directly. The path
    // names /volume1 although the share is on /volume2, and the record must still not move.
    KESTSERVICEINFO info = Info(SERV_SHARE_ID_PHOTO);
    EXPECT_EQ(0, KESTServiceVolumeSet(&info, "/volume1/photo"));
    EXPECT_EQ(ReloadCount(), before + 1);
    EXPECT_EQ(Stored("photo"), "photo|/volume2/photo|||2");
}

// Runs the bad input through both entry points, KESTServiceSet with a volume and
// KESTServiceVolumeSet with a folder path. The log strings are matched as literal text, so
// rewording a message or renaming a checked variable in the service code breaks them.
TEST(ServiceSet, BadArgumentsAndPathsThatDoNotFit)
{
    Svc();
    ResetErr();
    EXPECT_EQ(-1, KESTServiceSet(SERV_SHARE_ID_DOWNLOAD, nullptr));
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != szVolPath)=[0]"));
    EXPECT_EQ(-1, KESTServiceSet(SERV_SHARE_ID_DOWNLOAD, ""));
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (0 != *szVolPath)=[0]"));
    EXPECT_EQ(-1, KESTServiceSet(12, "/volume1"));
    EXPECT_TRUE(harness::SyslogContains("Failed to Get info of service id = 12: VolPath = /volume1"));

    // A folder path longer than PATH_MAX fails whole: nothing cut, nothing made.
    const std::string longVol = "/volume1/" + std::string(PATH_MAX, 'v');
    ResetErr();
    // The volume string is already 9 characters longer than PATH_MAX before the service's folder
    // name is added. The expected error is the one for size, and the missing link shows that no
    // shortened path was used.
    EXPECT_EQ(-1, KESTServiceSet(SERV_SHARE_ID_DOWNLOAD, longVol.c_str()));
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(LinkOf("/var/services/download"), "<none>");

    KESTSERVICEINFO info = Info(SERV_SHARE_ID_DOWNLOAD);
    EXPECT_EQ(-1, KESTServiceVolumeSet(nullptr, "/volume1/@download"));
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != pInfo)=[0]"));
    EXPECT_EQ(-1, KESTServiceVolumeSet(&info, ""));
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (0 != *szSharePath)=[0]"));
    // Only this local copy gets the unknown kind 3, which has to be refused before a folder is
    // made. That is why info is fetched afresh before the last step below.
    info.shareType = 3;
    ResetErr();
    EXPECT_EQ(-1, KESTServiceVolumeSet(&info, "/volume1/@download"));
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_FALSE(harness::Exists("/volume1/@download"));

    // A file in the way of a hidden folder gives way to it.
    harness::WriteFile("/volume1/@download", "x");
    info = Info(SERV_SHARE_ID_DOWNLOAD);
    EXPECT_EQ(0, KESTServiceVolumeSet(&info, "/volume1/@download"));
    EXPECT_EQ(Owner("/volume1/@download"), "1024:100 755");
}

// Refusal goes by the form of the path, not only by where it ends up: "/volume1//" and
// "/volume1/." still name /volume1 itself and are refused too. The checks at the end therefore
// look for folders on /volume1 as well as under /etc.
TEST(ServiceSet, VolumePathsLeavingTheVolumeAreRefused)
{
    Svc();
    // Each would make a folder outside the volumes (/etc/@download, /etc/@database).
    for (const char *vol : {"/volume1/../etc", "/volume1/../../etc", "/volume1/./../etc", "/volume1//", "/volume1/."}) {
        for (int id : {SERV_SHARE_ID_DOWNLOAD, SERV_SHARE_ID_MYSQL}) {
            SCOPED_TRACE(std::string(vol) + " " + std::to_string(id));
            ResetErr();
            EXPECT_EQ(-1, KESTServiceSet(id, vol));
            EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PATH);
            EXPECT_EQ(LinkOf(Info(id).szLinkPath), "<none>");
        }
        KESTSERVICEINFO info = Info(SERV_SHARE_ID_MYSQL);
        // The service was never linked, so its current volume is filled in by hand. With an empty
        // one the call could fail for that reason and say nothing about the new path.
        std::snprintf(info.szVolume, sizeof info.szVolume, "/volume1");
        ResetErr();
        EXPECT_EQ(-1, KESTServiceVolumeChange(&info, vol));
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PATH);
    }
    EXPECT_FALSE(harness::Exists("/etc/@download"));
    EXPECT_FALSE(harness::Exists("/etc/@database"));
    EXPECT_FALSE(harness::Exists("/volume1/@download"));
    EXPECT_FALSE(harness::Exists("/volume1/@database"));
}

// A volume that is not mounted: the folders would be made on the system
// partition below its mount point.
TEST(ServiceSet, UnmountedVolumeIsRefused)
{
    Svc();
    MakeDir("/volume4");
    // /volume4 exists as a plain folder and /volume5 does not exist at all; both must give the
    // same error, so the existence of the folder is not enough to count as a volume.
    for (const char *vol : {"/volume4", "/volume5"}) {
        // The three ids cover the three forms a service takes: a hidden folder, a folder under the
        // database parent, and a share.
        for (int id : {SERV_SHARE_ID_DOWNLOAD, SERV_SHARE_ID_MYSQL, SERV_SHARE_ID_WEB}) {
            SCOPED_TRACE(std::string(vol) + " " + std::to_string(id));
            ResetErr();
            EXPECT_EQ(-1, KESTServiceSet(id, vol));
            EXPECT_EQ(KLIBCErrGet(), ERR_VOLUME_INFO);
            EXPECT_EQ(LinkOf(Info(id).szLinkPath), "<none>");
        }
    }
    EXPECT_EQ(DirNames("/volume4"), std::set<std::string>{});
    EXPECT_FALSE(harness::Exists("/volume5"));
    EXPECT_EQ(Stored("web"), "");
    EXPECT_TRUE(harness::SyslogContains("Volume /volume4 of service id = 1 is not mounted"));
}

// A disk prepared elsewhere may hold "@database" as a link to a system
// folder: placing or moving the database service onto it makes nothing
// through the link and leaves the service where it was.
TEST(ServiceSet, LinkOnAPreparedDiskIsNeverWalkedThrough)
{
    struct Row {
        const char *what;
        const char *linkName; // on the USB share, pointing at /srv/system
        const char *placedOn; // the service's volume before, or nullptr
        const char *linkBefore;
    };
    // In order, on one sandbox: the first row leaves the service unplaced.
    const Row rows[] = {
        {"placed: the database parent is a link", "@database", nullptr, "<none>"},
        {"moved: the database parent is a link", "@database", "/volume2", "/volume2/@database/mysql"},
        {"placed: a hidden folder is a link", "@download", nullptr, "<none>"},
    };
    Svc();
    MakeDir("/srv/system");
    ASSERT_EQ(0, symlink("/srv/system", "/volumeUSB1/usbshare1/@database"));
    ASSERT_EQ(0, symlink("/srv/system", "/volumeUSB1/usbshare1/@download"));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const int id = std::strcmp(r.linkName, "@database") == 0 ? SERV_SHARE_ID_MYSQL : SERV_SHARE_ID_DOWNLOAD;
        // Only the second row has a volume here. It places mysql on /volume2 first, so the refused
        // call is a move and the old link must survive it.
        if (r.placedOn != nullptr) {
            ASSERT_EQ(0, KESTServiceSet(id, r.placedOn)) << std::hex << KLIBCErrGet();
        }
        ResetErr();
        EXPECT_EQ(-1, KESTServiceSet(id, "/volumeUSB1/usbshare1"));
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PATH);
        EXPECT_EQ(DirNames("/srv/system"), std::set<std::string>{});
        // An owner of 1024:100 here would mean that the ownership change meant for the service's
        // folder had gone through the link.
        EXPECT_EQ(Owner("/srv/system"), "0:0 755");
        EXPECT_EQ(LinkOf(Info(id).szLinkPath), r.linkBefore);
        // The planted link has to be left as it was. This differs from a plain file in the way of
        // a hidden folder, which is replaced.
        EXPECT_EQ(LinkOf(std::string("/volumeUSB1/usbshare1/") + r.linkName), "/srv/system");
    }
}

// Goes through the names in one sandbox where no service is linked yet, so each one lands on
// /volume1. The refused names and an already linked service follow afterwards.
TEST(ServiceShareSetByName, EveryNameOfTheTable)
{
    Svc();
    // The name and the link agree in each row, but the folder may differ: "printer" leads to
    // "@spool", while "spool" itself is among the refused names below.
    struct Case {
        const char *name;
        const char *link;
        const char *target;
    } cases[] = {
        {"web", "web", "/volume1/web"},
        {"photo", "photo", "/volume1/photo"},
        {"NetBackup", "NetBackup", "/volume1/NetBackup"},
        {"download", "download", "/volume1/@download"},
        {"video", "video", "/volume1/video"},
        {"music", "music", "/volume1/music"},
        {"mysql", "mysql", "/volume1/@database/mysql"},
        {"printer", "printer", "/volume1/@spool"}, // the spool service
        {"surveillance", "surveillance", "/volume1/surveillance"},
        {"homes", "homes", "/volume1/homes"},
        {"pgsql", "pgsql", "/volume1/@database/pgsql"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, ServiceShareSetByName(c.name)) << std::hex << KLIBCErrGet();
        EXPECT_EQ(LinkOf(std::string("/var/services/") + c.link), c.target);
        struct stat st;
        EXPECT_TRUE(stat(c.target, &st) == 0 && S_ISDIR(st.st_mode));
    }
    // Exact names only.
    for (const char *name : {"Photo", "spool", "WEB", "", "printers"}) {
        ResetErr();
        EXPECT_EQ(-1, ServiceShareSetByName(name)) << name;
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS) << name;
    }
    EXPECT_EQ(-1, ServiceShareSetByName(nullptr));

    // A linked service stays where its link leads.
    MakeDir("/volume2/@download");
    Link("/volume2/@download", "/var/services/download");
    // With no link, the loop above put download on /volume1. The link to /volume2 now decides
    // instead, so a repeated call does not pull a service back.
    EXPECT_EQ(0, ServiceShareSetByName("download"));
    EXPECT_EQ(LinkOf("/var/services/download"), "/volume2/@download");
}

// Download and mysql from /volume1 to /volume2 and onto the USB disk.
TEST(ServiceVolumeChange, DataArrivesWholeAndTheLinkFollows)
{
    Svc();
    struct Case {
        int id;
        const char *volume;
        const char *folder;
    } cases[] = {
        {SERV_SHARE_ID_DOWNLOAD, "/volume2", "/volume2/@download"},
        {SERV_SHARE_ID_MYSQL, "/volume2", "/volume2/@database/mysql"},
        {SERV_SHARE_ID_DOWNLOAD, "/volumeUSB1/usbshare1", "/volumeUSB1/usbshare1/@download"},
        {SERV_SHARE_ID_MYSQL, "/volumeUSB1/usbshare1", "/volumeUSB1/usbshare1/@database/mysql"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.volume);
        // Drops the link left by an earlier row so that PlaceWithData starts from an unplaced
        // service. Without this the third row would find download linked to /volume2, and asking
        // for /volume1 would be a move instead of a fresh placement.
        unlink(Info(c.id).szLinkPath);
        const std::string old = PlaceWithData(c.id, "/volume1");
        // The folder's path changes in a move, so Body() of the digest is compared. The tests
        // where the folder must stay put compare the whole digest.
        const std::string before = Body(Digest(old));
        // Two empty digests would also be equal, so the comparison after the move means something
        // only if there was data before it.
        ASSERT_NE(before, "");
        ASSERT_EQ(0, KESTServiceSet(c.id, c.volume)) << std::hex << KLIBCErrGet();
        EXPECT_EQ(Body(Digest(c.folder)), before);
        EXPECT_FALSE(harness::Exists(old));
        EXPECT_EQ(LinkOf(Info(c.id).szLinkPath), c.folder);
        // Info is fetched again to check the volume the service reports after the move. For the
        // USB rows that is the two-level path "/volumeUSB1/usbshare1", not just its first part.
        EXPECT_EQ(std::string(Info(c.id).szVolume), c.volume);
        // No staging copy is left behind.
        EXPECT_EQ(DirNames(std::string(c.volume) + "/@tmp"), std::set<std::string>{});
    }
    EXPECT_EQ(Owner("/volume2/@database"), "1024:100 755");
    EXPECT_EQ(Owner("/volumeUSB1/usbshare1/@database"), "1024:100 755");
}

// Replaces /volume3 with a small volume and tries to move a tree that does not fit. The refusal
// has to come from the size check, before any folder is made on the target.
TEST(ServiceVolumeChange, FullTargetChangesNothing)
{
    Svc();
    // The existing volume has to be detached before a smaller one can take its mount point;
    // MNT_DETACH does this even if something still holds it open.
    ASSERT_EQ(0, umount2("/volume3", MNT_DETACH));
    harness::MakeVolume("/volume3", "ext4", 8);
    for (int id : {SERV_SHARE_ID_DOWNLOAD, SERV_SHARE_ID_MYSQL}) {
        SCOPED_TRACE(id);
        const std::string old = PlaceWithData(id, "/volume1", 512 * 1024);
        const std::string before = Digest(old);
        // Filled in the first pass only. The volume stays full for mysql, so the order of the ids
        // matters.
        if (id == SERV_SHARE_ID_DOWNLOAD) FillVolume("/volume3", 128 * 1024);
        ResetErr();
        const char kFull[] = "Failed to get check free space. [Volume /volume3] ";
        // The log keeps the line from the first pass, so a plain search would succeed in the
        // second pass without a new message. Counting before and after asks for exactly one more.
        const size_t logged = LogCount(kFull);
        EXPECT_EQ(-1, KESTServiceSet(id, "/volume3"));
        EXPECT_EQ(KLIBCErrGet(), ERR_NOT_ENOUGH_SPACE);
        EXPECT_EQ(LogCount(kFull), logged + 1);
        EXPECT_EQ(Digest(old), before);
        EXPECT_EQ(LinkOf(Info(id).szLinkPath), old);
        EXPECT_FALSE(harness::Exists("/volume3/@download"));
        EXPECT_FALSE(harness::Exists("/volume3/@database/mysql"));
    }
}

// Here the space is sufficient, so the move gets past the size check and fails at the staging
// folder instead. The source, its link and the target must then look as they did before.
TEST(ServiceVolumeChange, MoveFailingHalfWayChangesNothing)
{
    Svc();
    MakeDir("/volume2/@tmp");
    // An immutable folder accepts no new entries, even from root, so no staging copy can be made
    // in it. Plain permissions would not stop a process running as root.
    SetImmutable("/volume2/@tmp", true);
    for (int id : {SERV_SHARE_ID_DOWNLOAD, SERV_SHARE_ID_MYSQL}) {
        SCOPED_TRACE(id);
        const std::string old = PlaceWithData(id, "/volume1");
        const std::string before = Digest(old);
        EXPECT_EQ(-1, KESTServiceSet(id, "/volume2"));
        EXPECT_EQ(Digest(old), before);
        EXPECT_EQ(LinkOf(Info(id).szLinkPath), old);
        EXPECT_FALSE(harness::Exists("/volume2/@download"));
        EXPECT_FALSE(harness::Exists("/volume2/@database/mysql"));
    }
    // The flag also blocks deleting the folder, so it is cleared once the failing moves are done.
    SetImmutable("/volume2/@tmp", false);
}

// Calls KESTServiceVolumeChange directly with a service info edited by hand, which reaches states
// that KESTServiceSet would not normally pass on, such as a current volume without the service's
// folder.
TEST(ServiceVolumeChange, MissingSourceMakesTheFolderAndOthersAreRefused)
{
    Svc();
    // Linked to /volume1, but no folder there: the new one is made as placed.
    KESTSERVICEINFO info = Info(SERV_SHARE_ID_DOWNLOAD);
    std::snprintf(info.szVolume, sizeof info.szVolume, "/volume1");
    // With no source folder there is nothing to copy, and the call still succeeds by making an
    // empty folder with the usual owner and mode.
    ASSERT_EQ(0, KESTServiceVolumeChange(&info, "/volume2")) << std::hex << KLIBCErrGet();
    EXPECT_EQ(Owner("/volume2/@download"), "1024:100 755");

    // No volume path: nothing is made there.
    ResetErr();
    EXPECT_EQ(-1, KESTServiceVolumeChange(&info, "/tmp/elsewhere"));
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PATH);
    EXPECT_TRUE(harness::SyslogContains("Failed to check volume type: newpath = /tmp/elsewhere"));
    EXPECT_FALSE(harness::Exists("/tmp/elsewhere"));

    // No current volume: the size check refuses, as bad arguments.
    info.szVolume[0] = '\0';
    ResetErr();
    // The empty current volume is the source volume of the size check, which answers -1 for an
    // empty one. The error seen here comes from there, as the log line shows.
    EXPECT_EQ(-1, KESTServiceVolumeChange(&info, "/volume2"));
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_TRUE(harness::SyslogContains("CheckTargetFolderSize("));

    // Shares are not moved here.
    KESTSERVICEINFO photo = Info(SERV_SHARE_ID_PHOTO);
    // For a share the call answers 0 without moving anything, so 0 alone does not mean that data
    // was moved. Arguments are checked before the kind: the same info with an empty volume gives
    // -1 below.
    EXPECT_EQ(0, KESTServiceVolumeChange(&photo, "/volume2"));
    EXPECT_EQ(-1, KESTServiceVolumeChange(nullptr, "/volume2"));
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != pServ)=[0]"));
    EXPECT_EQ(-1, KESTServiceVolumeChange(&photo, ""));
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (0 != *szNewVolume)=[0]"));
}

// The answers are 0 when the folder fits, 1 when it does not and -1 for bad arguments. Callers
// have to tell 1 from -1, since both mean that the move must not go on.
TEST(CheckTargetFolderSize, ComparesWithTheTargetsFreeSpace)
{
    Svc();
    BuildTree("/volume1/@download", 0755, 256 * 1024);
    BuildTree("/volume1/@database/mysql", 0755, 1024);
    EXPECT_EQ(0, CheckTargetFolderSize("@download", nullptr, "/volume1", "/volume2"));
    EXPECT_EQ(0, CheckTargetFolderSize("mysql", "@database", "/volume1", "/volume2"));
    // A missing source counts as fitting, which is what lets a move with no source folder go on
    // and make the new one.
    EXPECT_EQ(0, CheckTargetFolderSize("missing", nullptr, "/volume1", "/volume2"));
    // After this the tree built with 256 KiB no longer fits, while the one built with 1 KiB still
    // does, so the same target gives both answers.
    FillVolume("/volume2", 64 * 1024);
    EXPECT_EQ(1, CheckTargetFolderSize("@download", nullptr, "/volume1", "/volume2"));
    EXPECT_EQ(0, CheckTargetFolderSize("mysql", "@database", "/volume1", "/volume2"));
    // An empty parent is treated like a null one: "mysql" under "/volume1/@database" is the same
    // folder as on the line above, with the parent moved into the volume argument.
    EXPECT_EQ(0, CheckTargetFolderSize("mysql", "", "/volume1/@database", "/volume2"));
    // The arguments are folder, parent, source volume and target volume. Each but the parent is
    // tried as null and as empty; the parent is optional and so is not among the bad ones.
    for (auto args : std::vector<std::vector<const char *>>{{nullptr, nullptr, "/volume1", "/volume2"},
                                                            {"", nullptr, "/volume1", "/volume2"},
                                                            {"x", nullptr, nullptr, "/volume2"},
                                                            {"x", nullptr, "", "/volume2"},
                                                            {"x", nullptr, "/volume1", nullptr},
                                                            {"x", nullptr, "/volume1", ""}}) {
        ResetErr();
        EXPECT_EQ(-1, CheckTargetFolderSize(args[0], args[1], args[2], args[3]));
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    EXPECT_TRUE(harness::SyslogContains("CheckTargetFolderSize("));
    EXPECT_TRUE(harness::SyslogContains(") Bad parameters."));
}

// A zero mask answers 0 even for the codes -1 and 9, which give -1 under each other mask, so the
// mask is looked at before the code. Mask 0x1FF has bits 0 to 8 set and excludes exactly the codes
// 0 to 8.
TEST(ServiceVolumeFsExcluded, EveryCodeHasItsBit)
{
    struct Case {
        uint32_t mask;
        int results[11]; // codes -1 .. 9
    } cases[] = {
        {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},                 // nothing excluded
        {FS_MASK_EXT4, {-1, 0, 0, 0, 1, 0, 0, 0, 0, 0, -1}},    // ext4 now has a bit
        {FS_MASK_EXT3, {-1, 0, 0, 1, 0, 0, 0, 0, 0, 0, -1}},    // ext4 allowed unless its bit is set
        {FS_MASK_ISO9660 | FS_MASK_UDF, {-1, 0, 0, 0, 0, 0, 0, 0, 1, 1, -1}},
        {0x1FF, {-1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1}},
    };
    for (const Case &c : cases)
        for (int code = -1; code <= 9; ++code)
            EXPECT_EQ(c.results[code + 1], kservice::ServiceVolumeFsExcluded(code, c.mask))
                << "mask " << c.mask << " code " << code;
}

namespace {

// /volume1 on a space that reaches into an expansion unit (container type 1),
// /volume2 on internal disks only (type 2).
void MixedVolume1()
{
    Svc();
    storage_test::WriteScsiHost("host0", "/dev/sdga,/dev/sdgb");
    // This pairs sda2 with sdga2, a partition of the first disk listed for host0 above. That one
    // member is enough to make the whole space count as mixed.
    raidfix::MakeArray(2, "raid1", {{"sda2"}, {"sdga2", "in_sync", "1"}});
}

} // namespace

// Each case changes the defaults or the excluded file systems and asks for a volume again. The
// answer is 1 with a volume, 0 when no candidate is left and -1 for arguments that cannot be used.
TEST(ServiceNewVolumeDecide, SkipsMixedSpacesUnlessAllowed)
{
    MixedVolume1();
    // Each case writes this saved text plus its own line, so a supportraidcross setting from one
    // case does not reach the next.
    const std::string defaults = harness::ReadFile(kDefaults);
    struct Case {
        const char *what;
        const char *defaults;
        uint32_t exclude;
        int result;
        const char *volume;
    } cases[] = {
        {"mixed space skipped", "", 0, 1, "/volume2"},
        {"raid cross allowed", "supportraidcross=\"yes\"\n", 0, 1, "/volume1"},
        {"ext4 excluded", "supportraidcross=\"yes\"\n", FS_MASK_EXT4, 0, ""},
        {"ext3 excluded only", "supportraidcross=\"yes\"\n", FS_MASK_EXT3, 1, "/volume1"},
        {"raid cross not yes", "supportraidcross=\"no\"\n", 0, 1, "/volume2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        harness::WriteFile(kDefaults, defaults + c.defaults);
        KESTSERVICEINFO info = Info(SERV_SHARE_ID_DOWNLOAD);
        // Excluding ext4 leaves no candidate even with mixed spaces allowed, so the result is 0
        // and vol stays empty. Excluding ext3 alone changes nothing, and /volume1 is chosen.
        info.fsExcludeMask = c.exclude;
        char vol[64] = "";
        ResetErr();
        EXPECT_EQ(c.result, KESTServiceNewVolumeDecide(&info, vol, sizeof vol));
        EXPECT_STREQ(vol, c.volume);
        if (c.result == 0) {
            EXPECT_EQ(KLIBCErrGet(), ERR_VOLUME_INFO);
        }
    }
    EXPECT_TRUE(harness::SyslogContains("Space container type is 1"));
    harness::WriteFile(kDefaults, defaults);

    // A volume whose space is unknown is no candidate.
    harness::WriteFile(SPACE_MAP_FILE, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spaces>\n" +
                                           MapSpace("/dev/md3", "/volume2", "raid5") + "</spaces>\n");
    KESTSERVICEINFO info = Info(SERV_SHARE_ID_DOWNLOAD);
    char vol[64] = "";
    EXPECT_EQ(1, KESTServiceNewVolumeDecide(&info, vol, sizeof vol));
    EXPECT_STREQ(vol, "/volume2");

    EXPECT_EQ(-1, KESTServiceNewVolumeDecide(&info, nullptr, 64));
    EXPECT_EQ(-1, KESTServiceNewVolumeDecide(&info, vol, 0));
    EXPECT_EQ(-1, KESTServiceNewVolumeDecide(nullptr, vol, sizeof vol));
    // A buffer too small for the answer: refused, never cut.
    char tiny[4] = "";
    ResetErr();
    // "/volume2" needs 9 bytes with its terminator and the buffer has 4. A cut path could name
    // another place, so the call fails instead.
    EXPECT_EQ(-1, KESTServiceNewVolumeDecide(&info, tiny, sizeof tiny));
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
}

// Looks for existing data in three ways: across the mounted volumes, along a list given by the
// caller, and through a share's record. The answer is 1 when found, 0 when there is none and -1
// for an error.
TEST(ServiceDataSearch, FindsTheVolumeHoldingTheData)
{
    MixedVolume1();
    KESTSERVICEINFO download = Info(SERV_SHARE_ID_DOWNLOAD);
    char vol[64] = "";
    EXPECT_EQ(0, KESTServiceDataSearch(nullptr, &download, vol, sizeof vol));

    // A link planted as the folder is no data.
    ASSERT_EQ(0, symlink("/volume2/@download", "/volume1/@download"));
    MakeDir("/volume2/@download");
    // Following the planted link would have given /volume1, since it leads to a real folder. The
    // answer /volume2 shows that the entry itself has to be a folder.
    EXPECT_EQ(1, KESTServiceDataSearch(nullptr, &download, vol, sizeof vol));
    EXPECT_STREQ(vol, "/volume2");
    // Existing data wins over the candidate rule.
    unlink("/volume1/@download");
    MakeDir("/volume1/@download");
    // /volume1 is on the mixed space that the candidate rule skips, yet it is the answer, so data
    // is looked for before a new volume is chosen.
    EXPECT_EQ(1, KESTServiceNewVolumeDecide(&download, vol, sizeof vol));
    EXPECT_STREQ(vol, "/volume1");

    // A given list is walked instead of the mounted volumes; a read-only
    // volume and one of another class are passed over.
    KESTVOLINFOLIST nodes[3] = {};
    const char *paths[] = {"/volume3", "/volumeUSB1/usbshare1", "/volume2"};
    const int classes[] = {1, 4, 1};
    for (int i = 0; i < 3; ++i) {
        std::snprintf(nodes[i].info.mountPath, sizeof nodes[i].info.mountPath, "%s", paths[i]);
        nodes[i].info.volClass = classes[i];
        nodes[i].info.mounted = 1;
        nodes[i].info.writable = i != 0;
        nodes[i].info.fsType = FS_TYPE_EXT4;
        // The list is chained through an array on the stack and ends in a null pointer, so the
        // nodes must not be freed and have to outlive the searches below.
        nodes[i].next = i < 2 ? &nodes[i + 1] : nullptr;
    }
    MakeDir("/volumeUSB1/usbshare1/@database/mysql");
    MakeDir("/volume2/@database/mysql");
    KESTSERVICEINFO mysql = Info(SERV_SHARE_ID_MYSQL);
    EXPECT_EQ(1, KESTServiceDataSearch(nodes, &mysql, vol, sizeof vol));
    EXPECT_STREQ(vol, "/volume2");
    // Both the USB share and /volume2 hold a mysql folder, so the class mask alone decides. With
    // the USB class set, the same list now gives the USB share.
    mysql.volumeClassMask = KEST_VOLUME_CLASS_USB;
    EXPECT_EQ(1, KESTServiceDataSearch(nodes, &mysql, vol, sizeof vol));
    EXPECT_STREQ(vol, "/volumeUSB1/usbshare1");

    // Kind 1: the parent of the share's folder.
    ASSERT_EQ(0, Create("photo", "/volume2/photo"));
    KESTSERVICEINFO photo = Info(SERV_SHARE_ID_PHOTO);
    EXPECT_EQ(1, KESTServiceDataSearch(nullptr, &photo, vol, sizeof vol));
    EXPECT_STREQ(vol, "/volume2");
    // The share is found whatever the case of its name, unlike in ServiceShareSetByName, which
    // refuses "Photo".
    EXPECT_EQ(1, KESTServiceVolumeGetByShare("PHOTO", vol, sizeof vol));
    EXPECT_STREQ(vol, "/volume2");
    EXPECT_EQ(0, KESTServiceVolumeGetByShare("web", vol, sizeof vol));
    ResetErr();
    // "/volume2" has 8 characters and needs a ninth byte for the terminator, so a size of 8 is
    // just too small.
    EXPECT_EQ(-1, KESTServiceVolumeGetByShare("photo", vol, 8));
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(-1, KESTServiceVolumeGetByShare("", vol, sizeof vol));
    EXPECT_EQ(-1, KESTServiceVolumeGetByShare("photo", vol, 0));

    photo.shareType = 5;
    ResetErr();
    EXPECT_EQ(-1, KESTServiceDataSearch(nullptr, &photo, vol, sizeof vol));
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_TRUE(harness::SyslogContains("Bad Share type 5 for service: share name = photo"));
    EXPECT_EQ(-1, KESTServiceDataSearch(nullptr, nullptr, vol, sizeof vol));
    EXPECT_EQ(-1, KESTServiceDataSearch(nullptr, &download, nullptr, 64));
    EXPECT_TRUE(
        harness::SyslogContains("Failed to Get Volume by Scan all volumes for service: share name = @download"));
}

// The result is 0 on success, the number of bytes needed when the buffer is too small, and -1 for
// a bad kind or a null info. "@database/pgsql" has 15 characters, so 16 bytes fit exactly and 15
// give the answer 16.
TEST(ServiceSharePathGet, ByKind)
{
    struct Case {
        int id;
        int cb;
        int result;
        const char *path;
    } cases[] = {
        {SERV_SHARE_ID_DOWNLOAD, 64, 0, "@download"},
        {SERV_SHARE_ID_PHOTO, 64, 0, "photo"},
        {SERV_SHARE_ID_PGSQL, 64, 0, "@database/pgsql"},
        {SERV_SHARE_ID_PGSQL, 16, 0, "@database/pgsql"}, // exactly fits
        {SERV_SHARE_ID_PGSQL, 15, 16, ""},               // the size needed, nothing cut
    };
    for (const Case &c : cases) {
        KESTSERVICEINFO info = Info(c.id);
        // The buffer starts with other text so that the last row proves it is emptied when the
        // path does not fit, not merely left alone.
        char buf[64] = "junk";
        ResetErr();
        EXPECT_EQ(c.result, ServiceSharePathGet(&info, buf, c.cb)) << c.id;
        EXPECT_STREQ(buf, c.path);
        if (c.result > 0) {
            EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
        }
    }
    KESTSERVICEINFO info = Info(SERV_SHARE_ID_WEB);
    info.shareType = 7;
    char buf[64];
    EXPECT_EQ(-1, ServiceSharePathGet(&info, buf, sizeof buf));
    EXPECT_TRUE(harness::SyslogContains("Unknown share type [7]"));
    EXPECT_EQ(-1, ServiceSharePathGet(nullptr, buf, sizeof buf));
}

// The result 0 stands both for a folder with entries and for a path that could not be examined;
// only the error code tells them apart.
TEST(ServiceFolderIsEmpty, Table)
{
    MakeDir("/tmp/svc/empty");
    MakeDir("/tmp/svc/full/x");
    harness::WriteFile("/tmp/svc/dotted/.hidden", "");
    harness::WriteFile("/tmp/svc/file", "");
    struct Case {
        const char *path;
        int result;
        unsigned err;
    } cases[] = {
        {"/tmp/svc/empty", 1, kUntouched},
        {"/tmp/svc/full", 0, kUntouched},
        {"/tmp/svc/dotted", 0, kUntouched}, // a dot entry is an entry
        {"/tmp/svc/file", 0, ERR_PATH_NOT_FOUND},
        {"/tmp/svc/missing", 0, ERR_PATH_NOT_FOUND},
        {"", 0, ERR_BAD_PARAMETERS},
        {nullptr, 0, ERR_BAD_PARAMETERS},
    };
    for (const Case &c : cases) {
        // The error is reset before each call, so kUntouched in a row means that the call set no
        // error of its own, and a code from the row before cannot pass as this one's.
        ResetErr();
        EXPECT_EQ(c.result, ServiceFolderIsEmpty(c.path)) << (c.path ? c.path : "NULL");
        EXPECT_EQ(c.err, KLIBCErrGet()) << (c.path ? c.path : "NULL");
    }
}
