#include "kest/volume.h"

KESTVOLINFOLIST *MountVolInfoListSort(KESTVOLINFOLIST *pList)
{
    // Insertion into a new chain: stable, and short lists are the rule.
    KESTVOLINFOLIST *sorted = nullptr;
    while (pList != nullptr) {
        KESTVOLINFOLIST *node = pList;
        pList = pList->next;
        KESTVOLINFOLIST **pp = &sorted;
        while (*pp != nullptr && (*pp)->info.number <= node->info.number)
            pp = &(*pp)->next;
        node->next = *pp;
        *pp = node;
    }
    return sorted;
}
