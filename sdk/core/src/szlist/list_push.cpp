/*
 * Inserts at index nItem, one past the last item; both pointer levels are checked before nItem is
 * read.
 */
#include "kest/err.h"
#include "kest/szlist.h"

int KLIBCSzListPush(KLIBSZLIST **ppList, const char *szText)
{
    if (ppList == nullptr || *ppList == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return KLIBCSzListInsert(ppList, (*ppList)->nItem, szText);
}
