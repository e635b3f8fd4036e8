/*
 * Hands a configuration back to its layer type's free hook; null is ignored.
 */
#include "vspace_internal.h"

void VSpaceLayerConfigFree(uint32_t type, void *pConfig)
{
    if (pConfig == nullptr)
        return;
    for (const VSPACE_LAYER_OP *row = kvspace::LayerTable(); row->type != 0; ++row)
        if (row->type == type && row->ConfigFree != nullptr)
            row->ConfigFree(pConfig);
}
