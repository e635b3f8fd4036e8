// Removing a service's folder or share, and a service's life across volumes:
// placed, its share moved by the share writer, its database moved and
// removed, with every step failed in turn.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "kest/err.h"
#include "kest/service.h"
#include "kest/share.h"
#include "service_test_helpers.h"
#include "share_helpers.h"
#include "share_volume_fixture.h"

using namespace sharetest;

namespace {

const char kDefaults[] = "/etc.defaults/kestinfo.conf";

void Svc()
{
    Volumes();
    umask(022);
    WriteAccounts();
    harness::WriteFile(SZF_SMB_CONF, "[global]\n\tworkgroup = WORKGROUP\n");
    harness::WriteFile("/etc/kestinfo.conf", "");
    harness::WriteFile(kDefaults, harness::ReadFile(kDefaults) + "supportphoto=\"yes\"\nsupportmysql=\"yes\"\n"
                                                                 "support_download=\"yes\"\n");
}

std::string StoredPath(const char *name)
{
    KESTSHARE *p = nullptr;
    std::string out;
    if (KESTShareGet(name, &p) >= 0 && p != nullptr) out = p->szPath;
    KESTShareFree(p);
    return out;
}

} // namespace

TEST(ServiceShareRemove, OnlyTheServicesOwnFolder)
{
    Svc();
    // A canary in every place a planted link may lead to.
    for (const char *dir : {"/volume1/photo", "/volume1/@download", "/volume2/@database/pgsql", "/volume9/@download"})
        harness::WriteFile(std::string(dir) + "/canary", "c");
    harness::WriteFile("/volume1/canary", "c");
    harness::WriteFile("/etc/canary", "c");
    struct Case {
        int id;
        const char *target;
    } planted[] = {
        {SERV_SHARE_ID_DOWNLOAD, "/volume1/photo"},
        {SERV_SHARE_ID_DOWNLOAD, "/etc"},
        {SERV_SHARE_ID_DOWNLOAD, "/volume1"},
        {SERV_SHARE_ID_DOWNLOAD, "/volume1/@download/.."},
        {SERV_SHARE_ID_DOWNLOAD, "/volume9/@download"}, // no mounted volume
        {SERV_SHARE_ID_MYSQL, "/volume2/@database/pgsql"},
        {SERV_SHARE_ID_MYSQL, "/volume1/@download"},
    };
    for (const Case &c : planted) {
        SCOPED_TRACE(c.target);
        KESTSERVICEINFO info = Info(c.id);
        Link(c.target, info.szLinkPath);
        ResetErr();
        const size_t logged = LogCount("Failed to rmdir : ");
        EXPECT_EQ(-1, KESTServiceShareRemove(&info));
        EXPECT_EQ(KLIBCErrGet(), ERR_NOT_ALLOWED);
        EXPECT_EQ(LogCount("Failed to rmdir : "), logged + 1);
    }
    for (const char *f : {"/volume1/photo/canary", "/volume1/@download/canary", "/volume2/@database/pgsql/canary",
                          "/volume9/@download/canary", "/volume1/canary", "/etc/canary"})
        EXPECT_EQ(harness::ReadFile(f), "c") << f;

    // The service's own folders go, through a link or a link chain.
    KESTSERVICEINFO download = Info(SERV_SHARE_ID_DOWNLOAD);
    Link("/volume1/@download", download.szLinkPath);
    EXPECT_EQ(0, KESTServiceShareRemove(&download));
    EXPECT_FALSE(harness::Exists("/volume1/@download"));
    harness::WriteFile("/volume2/@database/mysql/ibdata", "d");
    ASSERT_EQ(0, symlink("/volume2/@database/mysql", "/tmp/hop"));
    KESTSERVICEINFO mysql = Info(SERV_SHARE_ID_MYSQL);
    Link("/tmp/hop", mysql.szLinkPath);
    EXPECT_EQ(0, KESTServiceShareRemove(&mysql));
    EXPECT_FALSE(harness::Exists("/volume2/@database/mysql"));
    EXPECT_TRUE(harness::Exists("/volume2/@database/pgsql/canary"));

    // Nothing to remove: no link, or a dangling one.
    EXPECT_EQ(0, KESTServiceShareRemove(&mysql));
    unlink(mysql.szLinkPath);
    EXPECT_EQ(0, KESTServiceShareRemove(&mysql));
    EXPECT_EQ(-1, KESTServiceShareRemove(nullptr));

    // A mount inside the folder: refused before rm runs, nothing removed.
    harness::WriteFile("/volume1/@download/keep", "k");
    harness::MountTmpfs("tmpfs", "/volume1/@download/mnt", 64);
    Link("/volume1/@download", download.szLinkPath);
    ResetErr();
    EXPECT_EQ(-1, KESTServiceShareRemove(&download));
    EXPECT_EQ(KLIBCErrGet(), ERR_REMOVE_FAILED);
    EXPECT_EQ(harness::ReadFile("/volume1/@download/keep"), "k");
}

TEST(ServiceShareRemove, ShareGoesWithItsData)
{
    Svc();
    ASSERT_EQ(0, KESTServiceSet(SERV_SHARE_ID_PHOTO, "/volume1")) << std::hex << KLIBCErrGet();
    harness::WriteFile("/volume1/photo/a.jpg", "jpg");
    KESTSERVICEINFO photo = Info(SERV_SHARE_ID_PHOTO);
    ASSERT_EQ(0, KESTServiceShareRemove(&photo)) << std::hex << KLIBCErrGet();
    EXPECT_EQ(StoredPath("photo"), "");
    EXPECT_FALSE(harness::Exists("/volume1/photo"));
    EXPECT_EQ(LinkOf("/var/services/photo"), "<none>");
    ResetErr();
    EXPECT_EQ(-1, KESTServiceShareRemove(&photo));
    EXPECT_EQ(KLIBCErrGet(), ERR_SHARE_NOT_FOUND);
    EXPECT_TRUE(harness::SyslogContains("KESTShareGetCaseLess , ShareName=photo"));
}

// The service scenario: photo placed on /volume1 and used through its link,
// the share moved to /volume2 by the share writer (which re-points the
// link), mysql placed on /volume1, moved to /volume2 and removed. Each row
// makes one step fail; after every step the links, the share record and the
// data agree.
class ServiceScenario : public ::testing::TestWithParam<int> {};

namespace {

enum Step { kNone, kPlacePhoto, kMovePhoto, kMoveMysql, kRemoveMysql };

// What a consistent unit shows: every link leads to a folder holding the
// data written through it, and photo's link is its share's folder.
void Consistent(const std::string &photoData, const std::string &mysqlData)
{
    const std::string photoLink = LinkOf("/var/services/photo");
    if (photoData.empty()) {
        EXPECT_EQ(photoLink, "<none>");
        EXPECT_EQ(StoredPath("photo"), "");
    } else {
        EXPECT_EQ(photoLink, StoredPath("photo"));
        EXPECT_EQ(harness::ReadFile("/var/services/photo/a.jpg"), photoData);
    }
    if (mysqlData.empty()) {
        struct stat st;
        EXPECT_NE(0, stat("/var/services/mysql", &st));
    } else {
        EXPECT_EQ(harness::ReadFile("/var/services/mysql/ibdata"), mysqlData);
    }
}

} // namespace

TEST_P(ServiceScenario, LinksShareAndDataAgree)
{
    const int failAt = GetParam();
    Svc();
    // Photo placed on the first usable volume; a file at its folder makes the
    // share writer refuse it.
    if (failAt == kPlacePhoto) harness::WriteFile("/volume1/photo", "not a folder");
    const int placed = KESTServiceShareSet(SERV_SHARE_ID_PHOTO);
    EXPECT_EQ(placed, failAt == kPlacePhoto ? -1 : 0) << std::hex << KLIBCErrGet();
    if (failAt == kPlacePhoto) {
        Consistent("", "");
        EXPECT_EQ(harness::ReadFile("/volume1/photo"), "not a folder");
        return;
    }
    EXPECT_EQ(LinkOf("/var/services/photo"), "/volume1/photo");
    harness::WriteFile("/var/services/photo/a.jpg", "jpg");
    Consistent("jpg", "");

    // The share writer moves photo; a closed staging folder stops it.
    MakeDir("/volume2/@tmp");
    if (failAt == kMovePhoto) SetImmutable("/volume2/@tmp", true);
    KESTSHARE t{};
    t.szName = const_cast<char *>("photo");
    t.szPath = const_cast<char *>("/volume2/photo");
    t.szComment = const_cast<char *>("System default shared folder");
    t.szDenyList = t.szROList = const_cast<char *>("");
    t.szRWList = const_cast<char *>("admin");
    t.fType = KEST_SHARE_FTYPE_RW;
    t.fBrowseable = 1;
    t.status = ShareDefaultStatusGet("photo");
    t.lenEncKey = 32;
    EXPECT_EQ(KESTShareSet("photo", &t, nullptr), failAt == kMovePhoto ? -1 : 0);
    EXPECT_EQ(LinkOf("/var/services/photo"), failAt == kMovePhoto ? "/volume1/photo" : "/volume2/photo");
    Consistent("jpg", "");
    if (failAt == kMovePhoto) SetImmutable("/volume2/@tmp", false);

    // mysql on /volume1, then moved to /volume2.
    ASSERT_EQ(0, KESTServiceSet(SERV_SHARE_ID_MYSQL, "/volume1")) << std::hex << KLIBCErrGet();
    harness::WriteFile("/var/services/mysql/ibdata", "db");
    Consistent("jpg", "db");
    if (failAt == kMoveMysql) SetImmutable("/volume2/@tmp", true);
    EXPECT_EQ(KESTServiceSet(SERV_SHARE_ID_MYSQL, "/volume2"), failAt == kMoveMysql ? -1 : 0);
    EXPECT_EQ(LinkOf("/var/services/mysql"),
              failAt == kMoveMysql ? "/volume1/@database/mysql" : "/volume2/@database/mysql");
    Consistent("jpg", "db");
    if (failAt == kMoveMysql) SetImmutable("/volume2/@tmp", false);

    // Removed; a mount inside the folder makes the removal refuse.
    const std::string folder = LinkOf("/var/services/mysql");
    if (failAt == kRemoveMysql) harness::MountTmpfs("tmpfs", folder + "/mnt", 64);
    KESTSERVICEINFO mysql = Info(SERV_SHARE_ID_MYSQL);
    EXPECT_EQ(KESTServiceShareRemove(&mysql), failAt == kRemoveMysql ? -1 : 0);
    Consistent("jpg", failAt == kRemoveMysql ? "db" : "");
    EXPECT_EQ(harness::Exists(folder), failAt == kRemoveMysql);
}

std::string StepName(const ::testing::TestParamInfo<int> &info)
{
    static const char *const kNames[] = {"Plain", "PlacePhoto", "MovePhoto", "MoveMysql", "RemoveMysql"};
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(EachStepFailed, ServiceScenario,
                         ::testing::Values(kNone, kPlacePhoto, kMovePhoto, kMoveMysql, kRemoveMysql), StepName);
