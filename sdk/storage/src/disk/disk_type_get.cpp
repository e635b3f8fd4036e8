#include "kest/disk.h"

// Every disk is served through the ATA command path (SAT and SAS are never chosen).
int KESTDiskTypeGet(const char *szDevPath)
{
    (void)szDevPath;
    return 0;
}
