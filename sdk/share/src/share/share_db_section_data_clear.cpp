/*
 * Empties the hash for type 0 or the list for type 1.
 */
#include "kest/share.h"

void ShareDBSectionDataClear(KLIBSZLIST *pList, KLIBSZHASH *pHash, int type)
{
    if (type == 0 && pHash != nullptr && pHash->nItems > 0) KLIBCSzHashClear(pHash);
    if (type == 1 && pList != nullptr && pList->nItem > 0) KLIBCSzListClear(pList);
}
