/*
 * Runs the search hook of a layer type; an unknown type, a missing hook and no match all give
 * null.
 */
#include "vspace_internal.h"

void *VSpaceLayerConfSearch(uint32_t type, const VSPACE_CONF_SEARCH_INPUT *pIn)
{
    const VSPACE_LAYER_OP *row = VSpaceLayerOpGet(type);
    if (pIn == nullptr || row == nullptr || row->ConfSearch == nullptr)
        return nullptr;
    void *pFound = nullptr;
    if (row->ConfSearch(pIn, &pFound) == 0)
        return nullptr;
    return pFound;
}
