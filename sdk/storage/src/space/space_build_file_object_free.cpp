/*
 * Frees every record of the chain with its two lists; a null chain is a no-op.
 */
#include <cstdlib>

#include "kest/space.h"

void KESTSpaceBuildFileObjectFree(SPACE_BUILD *pChain)
{
    while (pChain != nullptr) {
        SPACE_BUILD *pNext = pChain->next;
        KLIBCSzListFree(pChain->building_devices);
        KLIBCSzListFree(pChain->disks);
        free(pChain);
        pChain = pNext;
    }
}
