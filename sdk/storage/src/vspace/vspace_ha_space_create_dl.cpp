/*
 * Calls KESTHASpaceCreate in the HA library and passes its result on, or -1 without the function.
 */
#include "kest/plat_ha.h"
#include "vspace_internal.h"

int KESTHASpaceCreateDl(SPACE_INFO *pSpace, const char *szDeviceUnder)
{
    void *fp = kvspace::HaFunctionGet(KLIB_SRC, "KESTHASpaceCreate");
    int result = fp != nullptr ? reinterpret_cast<KESTHASPACECREATEFN>(fp)(pSpace, szDeviceUnder) : -1;
    kvspace::HaAfterUse();
    return result;
}
