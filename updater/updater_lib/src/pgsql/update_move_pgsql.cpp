#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/conf.h"
#include "kest/copy.h"
#include "kest/file.h"
#include "kest/service.h"
#include "kest/share.h"
#include "kestcore/file_lines.h"
#include "pgsql/pgsql_step.h"

namespace {

const char kSpacetool[] = "/usr/kest/bin/spacetool";

// V/@database for the database: 0755, owned by admin:users.
bool PrepareDatabaseDir(const std::string &dir)
{
    if (KESTShareSetDestFolder(dir.c_str(), 1, 0755) != 0) {
        UPDT_STEP_ERR("[%X] Failed to prepare dir = %s", KLIBCErrGet(), dir.c_str());
        return false;
    }
    if (chmod(dir.c_str(), 0755) != 0 || lchown(dir.c_str(), 1024, 100) != 0) {
        UPDT_STEP_ERR("Failed to chown to admin : %s , errno=%s", dir.c_str(), strerror(errno));
        return false;
    }
    return true;
}

// A volume path as the tool may answer it: absolute under /volume, no "..",
// an existing directory.
bool VolumePathOk(const std::string &path)
{
    struct stat st{};
    return path.rfind("/volume", 0) == 0 && path.find("..") == std::string::npos &&
           stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The volume the marker names, by the space tool: "" after a logged failure.
std::string MarkedVolume()
{
    int fd = kfile::OpenReadNoLink(UPDT_PGSQL_MIGRATE_MARKER);
    FILE *fp = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (fp == nullptr) {
        UPDT_STEP_ERR("failed to read %s, errno=%m", UPDT_PGSQL_MIGRATE_MARKER);
        if (fd >= 0)
            close(fd);
        return "";
    }
    char szId[512] = "";
    bool got = fgets(szId, sizeof szId, fp) != nullptr;
    fclose(fp);
    szId[strcspn(szId, "\n")] = '\0';
    if (!got || szId[0] == '\0') {
        UPDT_STEP_ERR("failed to read uuid from %s, errno=%m", UPDT_PGSQL_MIGRATE_MARKER);
        return "";
    }
    std::string cmd = std::string(kSpacetool) + " --get-volpath " + szId;
    kproc::RunSpec job;
    job.szProg = kSpacetool;
    job.argv = {kSpacetool, "--get-volpath", szId};
    job.cbMax = 255;
    kproc::RunResult r = kproc::RunCapture(job);
    if (r.status < 0 || r.status == 255) {
        UPDT_STEP_ERR("failed to popen(%s), errno=%m", cmd.c_str());
        return "";
    }
    std::string vol = r.out.substr(0, r.out.find('\n'));
    if (r.status != 0 || !VolumePathOk(vol)) {
        UPDT_STEP_ERR("failed to read volume from %s, errno=%m", cmd.c_str());
        return "";
    }
    return vol;
}

// After a system migration: the database the former system left on the
// volume the marker names. 0 restored (or nothing there), -1.
int RestoreMigrated()
{
    std::string vol = MarkedVolume();
    if (vol.empty()) return -1;
    std::string old = vol + "/@pgsql", dir = vol + "/@database", target = dir + "/pgsql";
    struct stat st{};
    if (lstat(old.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        UPDT_STEP_ERR("Skip restore pgSQL, because not found [%s]", old.c_str());
    } else {
        UPDT_STEP_ERR("Restore pgsql database...");
        if (!PrepareDatabaseDir(dir)) return -1;
        if (rename(old.c_str(), target.c_str()) != 0) {
            UPDT_STEP_ERR("Can not restore pgSQL, failed to rename [%s] to [%s], errno=%m ", old.c_str(),
                          target.c_str());
            return -1;
        }
    }
    if (KESTServiceLinkSet(SERV_SHARE_ID_PGSQL, target.c_str()) != 0) {
        UPDT_STEP_ERR("Failed to link pgsql to %s", target.c_str());
        return -1;
    }
    unlink(UPDT_PGSQL_MIGRATE_MARKER);
    return 0;
}

int SetRunPgsql()
{
    if (KLIBCINFOSetKeyValue("runpgsql", "yes") != 0) {
        UPDT_STEP_ERR("Failed to set runpgsql, kesterr=[0x%04X]", KLIBCErrGet());
        return -1;
    }
    return 0;
}

// The database copied onto the volume, the server switch set, and the link
// moved last: a link on the volume is what tells a later run the move is
// done, so everything else must be in place before it. A failed step leaves
// the link, and the switch as it was, where they were.
int MoveTo(const char *szVolume)
{
    std::string dir = std::string(szVolume) + "/@database", target = dir + "/pgsql";
    if (!PrepareDatabaseDir(dir)) return -1;
    KESTCOPYOPT opt{};
    opt.overwrite = 1;
    opt.keepOwner = 1;
    opt.stopOnError = 1;
    opt.noMediaIndex = 1;
    if (KESTCopyDirectory(UPDT_PGSQL_SYSTEM_DIR, target.c_str(), &opt) != 0) {
        UPDT_STEP_ERR("Failed to move pgsql to %s", target.c_str());
        return -1;
    }
    char szWas[64] = "";
    const bool had = KLIBCFileGetKeyValue(SZF_KEST_INFO, "runpgsql", szWas, sizeof szWas, 0) > 0;
    if (SetRunPgsql() != 0) return -1;
    if (KESTServiceLinkSet(SERV_SHARE_ID_PGSQL, target.c_str()) != 0) {
        UPDT_STEP_ERR("Failed to link pgsql to %s", target.c_str());
        if (had ? KLIBCINFOSetKeyValue("runpgsql", szWas) != 0 : KLIBCFileRemoveKey(SZF_KEST_INFO, "runpgsql") < 0)
            UPDT_STEP_ERR("Failed to put runpgsql back, kesterr=[0x%04X]", KLIBCErrGet());
        return -1;
    }
    return 0;
}

}  // namespace

int UpdateMovePgSQL(void)
{
    if (KLIBCConfSupportRaid() == 0) {
        if (KESTServiceLinkSet(SERV_SHARE_ID_PGSQL, "/volume1/@database/pgsql") != 0) {
            UPDT_STEP_ERR("Failed to link pgsql to %s", "/volume1/@database/pgsql");
            return -1;
        }
        return SetRunPgsql();
    }
    if (access(UPDT_PGSQL_MIGRATE_MARKER, F_OK) == 0) {
        int err = RestoreMigrated();
        UPDT_STEP_ERR("%s, err=%d", "RenamePgSQL", err);
        if (err == 0) return 0;
    }
    struct stat st{};
    if (lstat(UPDT_PGSQL_SYSTEM_DIR, &st) != 0 && errno == ENOENT) return 0;
    KESTSERVICEINFO info{};
    if (KESTServiceSettingGet(SERV_SHARE_ID_PGSQL, &info) >= 0 && info.szLinkValue[0] != '\0' &&
        strcmp(info.szLinkValue, UPDT_PGSQL_SYSTEM_DIR) != 0) {
        // Moved by an earlier run or build: that is done, not a failure.
        UPDT_STEP_ERR("pgsql has already on data volume");
        return 0;
    }
    if (access(UPDT_PGSQL_SYSTEM_DIR, R_OK | X_OK) != 0) {
        UPDT_STEP_ERR("not found /var/database/pgsql: errno=%m");
        UPDT_STEP_ERR("Not found volume for pgsql: ret=%d", 0);
        return -1;
    }
    char szVolume[256] = "";
    int ret = UPDTFindVoltoMovePGSQL(szVolume, sizeof szVolume);
    if (ret != 1) {
        UPDT_STEP_ERR("Not found volume for pgsql: ret=%d", ret);
        return -1;
    }
    return MoveTo(szVolume);
}
