/*
 * Drops a held lock and frees the handle with its names; the descriptor stays open.
 */
#include <cstdlib>

#include "kest/eas.h"
#include "kest/err.h"

int KESTEASClose(KESTEAS *eas)
{
    if (!KLIB_ARG_OK(KLIB_NULL != eas)) {
        return -1;
    }
    int result = 0;
    if (eas->lockState != KESTEAS_LOCK_NONE && KESTEASLockSet(eas, KESTEAS_LOCK_NONE) != 0) {
        result = -1; // the handle goes all the same
    }
    if (eas->entries != nullptr) {
        // Runs to capacity, since unused slots hold null names.
        for (int i = 0; i < eas->capacity; ++i) std::free(eas->entries[i].name);
        std::free(eas->entries);
    }
    std::free(eas);
    return result;
}
