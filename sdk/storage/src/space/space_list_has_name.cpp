/*
 * Tells whether the list holds a space with the same device as pSpace.
 */
#include "kest/space.h"

int SpaceListHasName(SPACE_INFO *pList, const SPACE_INFO *pSpace)
{
    if (pSpace == nullptr)
        return 0;
    SPACE_FILTER filter = {};
    filter.device = pSpace->device;
    return KESTSpaceInfoSearch(pList, &filter, nullptr) == 1 ? 1 : 0;
}
