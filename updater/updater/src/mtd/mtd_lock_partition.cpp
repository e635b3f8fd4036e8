/*
 * Locks a whole partition by calling KESTMTDILock with 1.
 */
#include "kest/updt_flash.h"

int KESTMTDLockPartition(const char *szPath)
{
    return KESTMTDILock(szPath, 1);
}
