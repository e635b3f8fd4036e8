/*
 * Reads the runftpd setting under a file lock and does not look at processes: 1 for "yes" in any
 * letter case, else 0, also when the lock fails.
 */
#include <strings.h>

#include "kest/conf.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/service.h"

int FtpIsRunning(void)
{
    if (KLIBCFileLock(2053, 10) != 0) return 0;
    char value[20] = "";
    int n = KLIBCFileGetKeyValue(SZF_KEST_INFO, "runftpd", value, sizeof value, 0);
    KLIBCFileUnlock(2048);
    return n > 0 && strcasecmp(value, "yes") == 0 ? 1 : 0;
}
