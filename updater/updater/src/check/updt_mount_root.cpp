/*
 * Mounts through UPDTMountRootEx for callers that need not know whether this call did the
 * mounting.
 */
#include "kest/updt_check.h"

int UPDTMountRoot(const char *szDev, const char *szDir)
{
    return UPDTMountRootEx(szDev, szDir, nullptr);
}
