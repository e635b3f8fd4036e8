/*
 * Resolves a volume path to its device and returns that device's ext type.
 */
#include "kest/fs.h"

int KESTFSGetExtTypeByVolPath(const char *szVolPath)
{
    char dev[64];
    if (KESTFSVolPathToDevPath(szVolPath, dev, sizeof dev) != 0)
        return -1;
    return KESTFSGetExtType(dev);
}
