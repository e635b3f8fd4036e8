/*
 * Frees a block together with the RAID list it owns.
 */
#include <cstdlib>

#include "kest/space.h"

void KESTSpaceBlockFree(KEST_BLOCK *pBlock)
{
    if (pBlock == nullptr)
        return;
    KLIBCSzListFree(pBlock->raids);
    free(pBlock);
}
