/*
 * Tells whether the volume that holds a share's file-index database has at least 10 MiB available:
 * 1 for yes, 0 for no, -1 when the path is null or a lookup fails.
 */
#include <cstdint>
#include <sys/statfs.h>
#include <syslog.h>

#include "kest/ea.h"
#include "kest/err.h"
#include "kest/index.h"
#include "kest/share.h"

int KESTFindexIsSpaceEnough(const char *szSharePath)
{
    if (szSharePath == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char szDb[4096], szVol[4096];
    if (KESTEAPath(0, szSharePath, SZ_FINDEX_DB, szDb, sizeof szDb) != 0) return -1;
    if (KESTShareVolPathGet(szDb, szVol, sizeof szVol) != 0) {
        KLIB_ERR(ERR_VOLUME_INFO);
        return -1;
    }
    struct statfs st{};
    if (statfs(szVol, &st) != 0) {
        syslog(LOG_ERR, "%s:%d statfs(%s) fail %m", KLIB_SRC, __LINE__, szVol);
        KLIB_ERR(ERR_VOLUME_INFO);
        return -1;
    }
    // f_bavail leaves out blocks reserved for root.
    uint64_t avail = uint64_t(st.f_bavail) * uint64_t(st.f_bsize);
    return avail > 0x9FFFFF ? 1 : 0;
}
