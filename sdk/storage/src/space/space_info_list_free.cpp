/*
 * Frees each node of a list with its group and arrays; null does nothing.
 */
#include <cstdlib>

#include "kest/space.h"

void KESTSpaceInfoListFree(SPACE_INFO *pList)
{
    while (pList != nullptr) {
        SPACE_INFO *next = pList->next;
        KESTLVMVGInfoFree(pList->vg);
        KESTRAIDInfoListFree(pList->raids);
        free(pList);
        pList = next;
    }
}
