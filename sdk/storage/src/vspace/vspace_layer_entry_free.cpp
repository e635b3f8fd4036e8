/*
 * Frees an entry list; it also takes null and a node whose texts were not both allocated.
 */
#include <cstdlib>

#include "kest/vspace.h"

void KESTVirtualSpaceLayerEntryFree(VSPACE_LAYER_ENTRY *pList)
{
    while (pList != nullptr) {
        VSPACE_LAYER_ENTRY *next = pList->next;
        free(pList->name);
        free(pList->value);
        free(pList);
        pList = next;
    }
}
