/*
 * Frees a list of arrays with their records and members, so no pointer taken from the list may be
 * used afterwards.
 */
#include <cstdlib>

#include "raid_internal.h"

void KESTRAIDInfoListFree(RAID_INFO_LIST *pList)
{
    while (pList != nullptr) {
        RAID_INFO_LIST *next = pList->next;
        KESTRAIDInfoFree(pList->pInfo);
        free(pList);
        pList = next;
    }
}
