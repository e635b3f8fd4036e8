/*
 * Adds up the rebuild counters of a list of md arrays into one done/total pair. Each array is
 * opened, asked through KESTRAIDRebuildStatusGet and closed in turn; the first that fails ends the
 * walk with -1, and both outputs then keep their old values.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/plat_md.h"
#include "raid_internal.h"

int KESTRAIDRebuildProgressCaculate(KLIBSZLIST *pMdPaths, uint64_t *pDone, uint64_t *pTotal)
{
    if (pMdPaths == nullptr || pDone == nullptr || pTotal == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    uint64_t done = 0, total = 0;
    for (int i = 0; i < pMdPaths->nItem; ++i) {
        const char *path = KLIBCSzListGet(pMdPaths, i);
        int fd = KPlatMdOpen(path);
        if (fd < 0) {
            syslog(LOG_ERR, "%s:%d Failed to open %s, errno=%m", KLIB_SRC, __LINE__, path);
            KLIB_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        RAID_SYNC_STATUS sync;
        int rc = KESTRAIDRebuildStatusGet(fd, &sync);
        KPlatMdClose(fd);
        if (rc != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get rebuilding status for %s, errno=0X%X", KLIB_SRC, __LINE__, path,
                   KLIBCErrGet());
            return -1;
        }
        if (sync.state == 1)
            done += sync.done;
        // State 2 has nothing done yet and adds to the total alone: 30 of 100 in state 1 and 0 of
        // 50 in state 2 give 30 of 150.
        if (sync.state == 1 || sync.state == 2)
            total += sync.total;
    }
    *pDone = done;
    *pTotal = total;
    return 0;
}
