/*
 * One free() is enough because the codes lie inside the record's own block.
 */
#include <cstdlib>

#include "kest/mresult.h"

void KLIBCMResultFree(KLIBMRESULT *pMResult)
{
    free(pMResult);
}
