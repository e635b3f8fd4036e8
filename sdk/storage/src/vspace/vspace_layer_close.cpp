#include <cstdio>
#include <fcntl.h>

#include "kest/vspace.h"

void KESTVirtualSpaceLayerClose(FILE *pFile, FILE **ppLock)
{
    if (pFile != nullptr) {
        int flags = fcntl(fileno(pFile), F_GETFL);
        fclose(pFile);
        // Only a file opened for writing can have changed: archive it, under the lock still.
        if (flags >= 0 && ((flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR))
            VirtualSpaceLayerArchive();
    }
    KESTVirtualSpaceLayerUnlock(ppLock);
}
