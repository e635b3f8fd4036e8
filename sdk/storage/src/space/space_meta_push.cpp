/*
 * Appends one node at the tail of a chain, so a walk meets the nodes in the order they were
 * pushed.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"

int KESTSpaceMetaPush(SPACE_META **ppList, SPACE_META *pItem)
{
    if (ppList == nullptr || pItem == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Only this one node is added: anything linked behind it is cut off.
    pItem->next = nullptr;
    // Pointing at the link rather than the node lets an empty list take the same path.
    SPACE_META **ppTail = ppList;
    while (*ppTail != nullptr)
        ppTail = &(*ppTail)->next;
    *ppTail = pItem;
    return 0;
}
