/*
 * Unlocks a whole partition by calling KESTMTDILock with 0.
 */
#include "kest/updt_flash.h"

int KESTMTDUnlockPartition(const char *szPath)
{
    return KESTMTDILock(szPath, 0);
}
