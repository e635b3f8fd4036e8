#include "kest/space.h"

void KESTSpaceBlockInit(KEST_BLOCK *pBlock)
{
    if (pBlock == nullptr)
        return;
    // Kept aside because the reset would lose the list; it is emptied and reused.
    KLIBSZLIST *raids = pBlock->raids;
    *pBlock = KEST_BLOCK{};
    pBlock->version = 4;
    if (raids != nullptr)
        KLIBCSzListClear(raids);
    pBlock->raids = raids;
}
