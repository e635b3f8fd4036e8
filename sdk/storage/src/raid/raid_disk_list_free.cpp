/*
 * Frees a whole member list, reading each next pointer before its record goes; null is an empty
 * list.
 */
#include <cstdlib>

#include "raid_internal.h"

void KESTRAIDDiskListFree(RAID_DISK *pList)
{
    while (pList != nullptr) {
        RAID_DISK *next = pList->next;
        free(pList);
        pList = next;
    }
}
