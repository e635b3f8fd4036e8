/*
 * Frees a list node by node, reading the next pointer before the node goes; a null list is fine.
 */
#include <cstdlib>

#include "kest/volume.h"

void KESTMountVolInfoListFree(KESTVOLINFOLIST *pList)
{
    while (pList != nullptr) {
        KESTVOLINFOLIST *next = pList->next;
        free(pList);
        pList = next;
    }
}
