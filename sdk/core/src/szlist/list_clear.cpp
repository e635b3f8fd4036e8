/*
 * Empties the list in place, keeping its block size.
 */
#include "kest/szlist.h"
#include "szlist_impl.h"

void KLIBCSzListClear(KLIBSZLIST *pList)
{
    if (pList == nullptr) return;
    szlist::InitEmpty(pList, pList->cbAlloc);
}
