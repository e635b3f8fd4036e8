// Pass 2 of a share deletion: what names the deleted share outside the store
// and smb.conf. Run by the deletion itself, and by the next writer for a
// recorded deletion whose share the store no longer has (a kill in pass 2).
// Each step changes only what still names the share, so it runs again
// safely; failures are only logged.
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/afputil.h"
#include "kest/bdb.h"
#include "kest/backup_s2s.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/index.h"
#include "kest/nfs.h"
#include "kest/proc.h"
#include "kest/service.h"
#include "kest/share.h"
#include "kest/unicode.h"
#include "kest/usbcopy.h"
#include "share/share_set_internal.h"

namespace {

// The value of a kestinfo key names the share (any case).
bool KeyNames(const char *szKey, const char *szName, int cbValue = 512)
{
    char value[512] = "";
    return KLIBCFileGetKeyValue(SZF_KEST_INFO, szKey, value, cbValue, 0) > 0 &&
           KLIBCUnicodeUTF8StrCaseCmp(value, szName) == 0;
}

// A copy destination naming the share is reset. 0, -1.
int CopyDestGone(const char *szCap, const char *szKey, int kind, const char *szName)
{
    if (KLIBCConfIsSupport(szCap) != 1) return 0;
    char value[492] = "";
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, szKey, value, sizeof value, 0) <= 0 ||
        KLIBCUnicodeUTF8StrCaseCmp(value, szName) != 0)
        return 0;
    if (USBCopyResetShareFolder(kind, value, value) > 0) return 0;
    syslog(LOG_ERR, "%s:%d Failed to reset share folder: %s", KLIB_SRC, __LINE__, value);
    return -1;
}

} // namespace

bool kshareset::PathStored(KESTSHAREDB *pDb, const std::string &path)
{
    const SavedErr err;
    KESTSHARE *p = nullptr;
    bool found = false;
    if (KLIBCBdbCursorSetType(pDb->pBdb, KLIBBDB_CURSOR_FIRST) == 0)
        while (!found && KESTShareDBCursorGet(pDb, &p) == 0) found = path == p->szPath;
    KESTShareFree(p);
    err.Restore();
    return found;
}

int kshareset::DeletedNamesGone(const std::string &name, const std::string &path, uint32_t status,
                                bool pathOfAnother)
{
    const SavedErr err;
    const char *szName = name.c_str(), *szPath = path.c_str();
    if (status & KEST_SHARE_ST_FILEINDEX) KESTFindexNotify(szName, 1);
    // Internal shares have a section too on devices that keep every share in
    // the map; left there, a new share of the name would inherit its settings.
    if (KLIBCFileIsRegular(SZF_SHARE_MAP) == 1 && KLIBCFileRemoveSection(SZF_SHARE_MAP, szName) < 0)
        syslog(LOG_ERR, "%s:%d Failed to remove %s from %s", KLIB_SRC, __LINE__, szName, SZF_SHARE_MAP);
    // A path another stored share still has keeps its index and its rules.
    if (!pathOfAnother) KESTIndexAdd(szPath, 2);
    if (KESTAfpTimeMachineDel(szName) != 0)
        syslog(LOG_ERR, "%s:%d Failed to remove time machine share: %s", KLIB_SRC, __LINE__, szName);
    if (!pathOfAnother && KLIBCConfIsSupport("supportNFS") == 1) {
        for (const char *szFile : {SZF_EXPORTS, SZF_EXPORTS_MAP}) {
            struct stat st;
            if (lstat(szFile, &st) != 0 && errno == ENOENT) continue;
            if (KESTNFSRuleRemove(szFile, szPath) != 0)
                syslog(LOG_WARNING, "%s:%d Failed to remove the rule of path: %s", KLIB_SRC, __LINE__, szPath);
        }
    }
    KESTSHARE s{};
    s.szName = const_cast<char *>(szName);
    s.szPath = const_cast<char *>(szPath);
    s.szComment = s.szDenyList = s.szRWList = s.szROList = const_cast<char *>("");
    s.status = status;
    if (KESTBackupS2SWatchedShareDelete(&s) != 0)
        syslog(LOG_ERR, "%s:%d Failed to delete S2S watched-share. shareName:[%s]", KLIB_SRC, __LINE__, szName);
    if (KeyNames("ftpanonymousroot", szName)) {
        if (KLIBCINFOSetKeyValue("ftpanonymousroot", "") != 0)
            syslog(LOG_WARNING, "%s:%d Failed to clean ftpanonymousroot of /etc/kestinfo.conf", KLIB_SRC, __LINE__);
        if (KLIBCFileCheckKeyValue(SZF_KEST_INFO, "ftpanonymouschroot", "yes", 0) == 1 &&
            KLIBCINFOSetKeyValue("ftpanonymouschroot", "no") != 0)
            syslog(LOG_WARNING, "%s:%d Failed to set ftpanonymouschroot of /etc/kestinfo.conf", KLIB_SRC, __LINE__);
    }
    // The default share may not name a share that is gone.
    if (KeyNames("defshare", szName) && KLIBCINFOSetKeyValue("defshare", "") != 0)
        syslog(LOG_WARNING, "%s:%d Failed to clean defshare of /etc/kestinfo.conf", KLIB_SRC, __LINE__);
    const int id = KESTServiceIdGet(szName);
    if (id > 0) {
        syslog(LOG_ERR, "%s:%d Start to del %s with id %d", KLIB_SRC, __LINE__, szName, id);
        if (KESTServiceLinkRemove(id) != 0)
            syslog(LOG_ERR, "%s:%d Failed to delete %s with service id: %d", KLIB_SRC, __LINE__, szName, id);
        if (id == SERV_SHARE_ID_SURVEILLANCE) {
            char *argv[] = {const_cast<char *>("cwevent"), const_cast<char *>("-b"), nullptr};
            if (KLIBCProcExecv("/usr/kest/bin/cwevent", argv, 0) != 0)
                syslog(LOG_ERR, "%s:%d Failed to delete Surveillance DB entries of event", KLIB_SRC, __LINE__);
        }
    }
    int rc = 0;
    if (CopyDestGone("sdcopy", "sdcopyfolder", KEST_USBCOPY_SD, szName) != 0) rc = -1;
    if (CopyDestGone("usbcopy", "usbcopyfolder", KEST_USBCOPY_USB, szName) != 0) rc = -1;
    err.Restore();
    return rc;
}
