/*
 * Compares a name, ignoring case, with three fixed ones; null is not reserved.
 */
#include <strings.h>

#include "kest/netbkp.h"

int KESTNetBkpIsReservedName(const char *szName)
{
    if (szName == nullptr) return 0;
    for (const char *reserved : {"root", "admin", "rsync"})
        if (strcasecmp(szName, reserved) == 0) return 1;
    return 0;
}
