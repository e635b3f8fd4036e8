/*
 * Enumerates spaces with a filter that sets only the type mask.
 */
#include "kest/space.h"

int KESTSpaceInfoEnumByType(uint32_t typeMask, SPACE_INFO **ppList)
{
    SPACE_FILTER filter{};
    filter.type_mask = &typeMask;
    return KESTSpaceInfoEnum(&filter, ppList);
}
