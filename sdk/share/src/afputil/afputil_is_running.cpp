/*
 * Checks the runafp key first, then afpd's pid file; a negative pid result counts as 0.
 */
#include "kest/afputil.h"
#include "kest/conf.h"
#include "kest/file.h"
#include "kest/proc.h"

int AfpIsRunning(void)
{
    // Absent counts as "no".
    if (KLIBCFileCheckKeyValue(SZF_KEST_INFO, "runafp", "no", 1) == 1) return 0;
    return KLIBCProcIsPidFileAlive("/var/run/afpd.pid") > 0 ? 1 : 0;
}
