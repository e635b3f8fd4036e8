/*
 * Unlinks one node, matched by its address, from a singly linked space list and hands it back
 * standing alone.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"

SPACE_INFO *KESTSpaceSplitFromList(SPACE_INFO **ppList, SPACE_INFO *pSpace)
{
    if (ppList == nullptr || pSpace == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    // pp points at the link itself, so taking out the head updates *ppList without a special case.
    for (SPACE_INFO **pp = ppList; *pp != nullptr; pp = &(*pp)->next) {
        if (*pp == pSpace) {
            *pp = pSpace->next;
            pSpace->next = nullptr;
            return pSpace;
        }
    }
    return nullptr;
}
