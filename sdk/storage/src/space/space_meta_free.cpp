/*
 * Frees a whole chain of meta nodes; a null list does nothing.
 */
#include <cstdlib>

#include "kest/space.h"

void KESTSpaceMetaFree(SPACE_META *pList)
{
    while (pList != nullptr) {
        // Read first, because the node may not be touched after the free.
        SPACE_META *pNext = pList->next;
        free(pList);
        pList = pNext;
    }
}
