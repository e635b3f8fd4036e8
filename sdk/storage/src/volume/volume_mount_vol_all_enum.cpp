/*
 * Gathers the volumes of the classes set in mask into one list, handing the list so far to each
 * external step.
 */
#include "kest/sata.h"
#include "kest/volume.h"

KESTVOLINFOLIST *KESTMountVolAllEnum(int onlyOne, uint32_t mask)
{
    if (mask == 0) mask = KEST_VOLUME_CLASS_INTERNAL;
    KESTVOLINFOLIST *pList = nullptr;
    if (mask & (KEST_VOLUME_CLASS_INTERNAL | KEST_VOLUME_CLASS_INTERNAL_X)) pList = KESTMountVolInfoEnum(onlyOne);
    if (mask & KEST_VOLUME_CLASS_USB) pList = KESTMountVolUSBEnum(onlyOne, pList);
    // KESTMountVolSATAEnum does not look at nodes already in the list, so onlyOne is checked here.
    if ((mask & KEST_VOLUME_CLASS_ESATA) && KESTSATADevEnum() == 1 && (pList == nullptr || !onlyOne))
        pList = KESTMountVolSATAEnum(onlyOne, pList);
    return pList;
}
