#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/share.h"
#include "kestcore/bdb_stamp.h"
#include "share/share_internal.h"

int kshare::RebuildInto(KESTSHAREDB **ppDb)
{
    if (KESTShareDBRebuild() < 0) return -1;
    // Other processes still holding the replaced file reopen at their next
    // check. A damaged old file may refuse the mark: the new store is used all
    // the same, or this process would go on reading the damaged one.
    if (KLIBCBdbDeprecatedSet((*ppDb)->pBdb, 1) != 0)
        syslog(LOG_ERR, "%s:%d KLIBCBdbDeprecatedSet() failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
    if (KESTShareDBOpen(ppDb, SZF_SHARE_DB) < 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    return 1;
}

int KESTShareDBCheckAndRebuild(KESTSHAREDB **ppDb)
{
    if (ppDb == nullptr || *ppDb == nullptr || (*ppDb)->pBdb == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (kshare::MoveForeignStoreAside()) return kshare::RebuildInto(ppDb);
    struct stat st{};
    if (stat(SZF_SHARE_DB, &st) != 0) {
        syslog(LOG_ERR, "%s:%d stat(%s) failed, so rebuild db. (errno=%s)", KLIB_SRC, __LINE__, SZF_SHARE_DB,
               std::strerror(errno));
        return kshare::RebuildInto(ppDb);
    }
    // Two 4096-byte pages at the least: a smaller file never held a build.
    if (st.st_size < 8192) {
        syslog(LOG_ERR, "%s:%d st_size(%s)=%lld, so rebuild db.", KLIB_SRC, __LINE__, SZF_SHARE_DB,
               static_cast<long long>(st.st_size));
        return kshare::RebuildInto(ppDb);
    }
    int deprecated = KLIBCBdbDeprecatedGet((*ppDb)->pBdb);
    if (deprecated < 0) return -1;
    if (deprecated == 1) {
        if (KESTShareDBOpen(ppDb, SZF_SHARE_DB) < 0) return -1;
        return 1;
    }
    if (deprecated != 0) return deprecated;
    if (stat(SZF_SMB_CONF, &st) != 0) {
        KLIB_ERR(errno == EACCES   ? ERR_ACCESS_DENIED
                 : errno == ENOMEM ? ERR_OUT_OF_MEMORY
                 : errno == ENOENT ? ERR_NO_DEVICE
                                   : ERR_STAT_FAILED);
        return -1;
    }
    // No sync time (or none readable): the store never finished a build.
    int need = kbdb::IsNeedToRebuild((*ppDb)->pBdb, &st);
    return need == 0 ? 0 : kshare::RebuildInto(ppDb);
}
