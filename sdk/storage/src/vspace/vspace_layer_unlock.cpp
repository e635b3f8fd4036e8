/*
 * Releases the layer lock and closes its file. Clearing the pointer makes a second call do
 * nothing.
 */
#include <cstdio>
#include <sys/file.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/vspace.h"

void KESTVirtualSpaceLayerUnlock(FILE **ppLock)
{
    if (ppLock == nullptr || *ppLock == nullptr)
        return;
    if (flock(fileno(*ppLock), LOCK_UN) != 0)
        syslog(LOG_ERR, "%s:%d failed to unlock, errno=%m", KLIB_SRC, __LINE__);
    fclose(*ppLock);
    *ppLock = nullptr;
}
