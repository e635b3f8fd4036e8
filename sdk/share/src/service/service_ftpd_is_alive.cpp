/*
 * Combines the runftpd setting with the process list: 1 needs both "yes" and at least one ftpd
 * process. With the setting off it gives 0 without listing processes; a failed lock, unlock or
 * listing gives -1.
 */
#include <strings.h>

#include "kest/conf.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/proc.h"
#include "kest/service.h"

int FtpdIsAlive(void)
{
    if (KLIBCFileLock(2053, 5) != 0) return -1;
    char value[64] = "";
    int result = 0;
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, "runftpd", value, sizeof value, 0) > 0 &&
        strcasecmp(value, "yes") == 0) {
        // Whole program names: "sftpd" is not "ftpd".
        int pids[256];
        int n = KLIBCProcPs("ftpd", pids, 256);
        result = n > 0 ? 1 : n < 0 ? -1 : 0;
    }
    if (KLIBCFileUnlock(2048) != 0) return -1;
    return result;
}
