/*
 * This layer needs no preparation, so the argument is ignored.
 */
#include "kest/vspace.h"

int FlashCache_Init(uint32_t)
{
    return 0;
}
