/*
 * Frees the records, null slots included, and then the array that held them.
 */
#include <cstdlib>

#include "kest/backup.h"

void KESTLocalBkpConfFreeAll(KESTLOCALBKPCONF **ppConf, int count)
{
    if (ppConf == nullptr || count < 1) return;
    for (int i = 0; i < count; ++i) {
        KESTLocalBkpConfFree(ppConf[i]);
        ppConf[i] = nullptr;
    }
    std::free(ppConf);
}
