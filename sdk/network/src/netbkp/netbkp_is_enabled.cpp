/*
 * Reads one setting under a file lock and answers 1 for "yes" in any case; without the lock it
 * answers 0.
 */
#include <strings.h>

#include "kest/conf.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/netbkp.h"

int KESTNetBkpIsEnabled(void)
{
    if (KLIBCFileLock(2053, 3) != 0) return 0;
    char value[20] = "";
    int n = KLIBCFileGetKeyValue(SZF_KEST_INFO, "runnetbkp", value, sizeof value, 0);
    KLIBCFileUnlock(2048);
    return n > 0 && strcasecmp(value, "yes") == 0 ? 1 : 0;
}
