/*
 * Calls KESTDrbdNameGet in the HA library; -1 also covers a function that could not be obtained.
 */
#include "kest/plat_ha.h"
#include "vspace_internal.h"

int KESTHADrbdCheckDl(SPACE_INFO *pSpace, char *szOut, int cbOut)
{
    void *fp = kvspace::HaFunctionGet(KLIB_SRC, "KESTDrbdNameGet");
    int result = fp != nullptr ? reinterpret_cast<KESTDRBDNAMEGETFN>(fp)(pSpace, szOut, cbOut) : -1;
    kvspace::HaAfterUse();
    return result;
}
