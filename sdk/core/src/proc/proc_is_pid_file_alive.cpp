/*
 * Sends signal 0, which delivers nothing; any failure counts as not alive.
 */
#include "kest/proc.h"

int KLIBCProcIsPidFileAlive(const char *szPath)
{
    return KLIBCProcSignalByPidFile(szPath, 0) == 0 ? 1 : 0;
}
