/*
 * Forwards to KESTSpaceDeleteByPath and hands back its result unchanged.
 */
#include "kest/space.h"

int KESTSpaceDeleteByPathWrapper(const char *szDevice)
{
    return KESTSpaceDeleteByPath(szDevice);
}
