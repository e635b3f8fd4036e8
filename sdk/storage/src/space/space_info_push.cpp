/*
 * Appends one space at the tail, so the list keeps the order of the pushes.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"

int KESTSpaceInfoPush(SPACE_INFO **ppList, SPACE_INFO *pSpace)
{
    if (ppList == nullptr || pSpace == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Cuts any old link: of a chain, the head alone is added.
    pSpace->next = nullptr;
    SPACE_INFO **ppTail = ppList;
    while (*ppTail != nullptr)
        ppTail = &(*ppTail)->next;
    *ppTail = pSpace;
    return 0;
}
