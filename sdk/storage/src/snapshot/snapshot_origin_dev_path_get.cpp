/*
 * Builds the /dev/mapper path of a volume's origin; the caller frees it with
 * SnapshotOriginNameFree.
 */
#include "kest/snapshot.h"
#include "kest/str.h"

char *SnapshotOriginDevPathGet(const char *szVolumePath)
{
    char *szName = SnapshotOriginNameGet(szVolumePath);
    if (szName == nullptr)
        return nullptr;
    char *szPath = KLIBCStrGet("/dev/mapper/%s", szName);
    SnapshotOriginNameFree(szName);
    return szPath;
}
