/*
 * Returns 0 as soon as one layer type in the bit mask has no Resize hook; a mask of 0 gives 1.
 */
#include "vspace_internal.h"

int VSpaceLayerCanResize(uint32_t mask)
{
    for (const VSPACE_LAYER_OP *row = kvspace::LayerTable(); row->type != 0; ++row)
        if ((row->type & mask) != 0 && row->Resize == nullptr)
            return 0;
    return 1;
}
