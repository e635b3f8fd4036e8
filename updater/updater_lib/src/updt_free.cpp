/*
 * Frees memory that came from malloc; null is accepted.
 */
#include <cstdlib>

#include "kest/updater_lib.h"

void UPDTFree(void *p)
{
    if (p != nullptr)
        free(p);
}
