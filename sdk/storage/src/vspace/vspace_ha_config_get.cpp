/*
 * Offers no configuration; callers must be ready for a null pointer.
 */
#include "kest/vspace.h"

void *HA_ConfigGet(void)
{
    return nullptr;
}
