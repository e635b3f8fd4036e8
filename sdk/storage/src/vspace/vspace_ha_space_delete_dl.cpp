/*
 * Calls KESTHASpaceDelete in the HA library; -1 if the function cannot be obtained.
 */
#include "kest/plat_ha.h"
#include "vspace_internal.h"

int KESTHASpaceDeleteDl(SPACE_INFO *pSpace)
{
    void *fp = kvspace::HaFunctionGet(KLIB_SRC, "KESTHASpaceDelete");
    int result = fp != nullptr ? reinterpret_cast<KESTHASPACEDELETEFN>(fp)(pSpace) : -1;
    kvspace::HaAfterUse();
    return result;
}
