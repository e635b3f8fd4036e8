/*
 * Takes off the last item; an empty list passes index -1, which KLIBCSzListRemove refuses.
 */
#include "kest/err.h"
#include "kest/szlist.h"

char *KLIBCSzListPop(KLIBSZLIST *pList)
{
    if (pList == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    return KLIBCSzListRemove(pList, pList->nItem - 1);
}
