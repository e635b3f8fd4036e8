/*
 * Walks a list for the first space the filter accepts; 1 when found, 0 when not, -1 without a
 * filter.
 */
#include <syslog.h>

#include "kest/space.h"

int KESTSpaceInfoSearch(SPACE_INFO *pList, const SPACE_FILTER *pFilter, SPACE_INFO **ppFound)
{
    if (pFilter == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    for (SPACE_INFO *p = pList; p != nullptr; p = p->next) {
        if (KESTSpaceFilterMatch(pFilter, p) == 1) {
            // The result points into the list and must not be freed apart from it.
            if (ppFound != nullptr)
                *ppFound = p;
            return 1;
        }
    }
    if (ppFound != nullptr)
        *ppFound = nullptr;
    return 0;
}
