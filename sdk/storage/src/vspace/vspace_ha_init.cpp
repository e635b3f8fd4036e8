/*
 * Needs no preparation, so it succeeds whatever the argument is.
 */
#include "kest/vspace.h"

int HA_Init(uint32_t)
{
    return 0;
}
