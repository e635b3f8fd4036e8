/*
 * Returns the free bytes of the volume at a path. Failure also gives 0, so callers cannot tell it
 * from a full volume.
 */
#include "kest/backup.h"
#include "kest/volume.h"

uint64_t KESTBkpVolAvailSizeGet(const char *szVolPath)
{
    if (szVolPath == nullptr) {
        BkpSyslog(0, 0, "%s:%d Input bad parameter.", KLIB_SRC, __LINE__);
        return 0;
    }
    KESTVOLINFO info{};
    if (KESTMountVolInfoGet(szVolPath, &info) != 0) {
        BkpSyslog(0, 0, "%s:%d KESTMountVolInfoGet() failed.", KLIB_SRC, __LINE__);
        return 0;
    }
    return info.availBytes;
}
