/*
 * Returns the layer type's configuration, or null without a row or hook.
 */
#include "vspace_internal.h"

void *VSpaceLayerConfigGet(uint32_t type)
{
    const VSPACE_LAYER_OP *row = VSpaceLayerOpGet(type);
    if (row == nullptr || row->ConfigGet == nullptr)
        return nullptr;
    return row->ConfigGet();
}
