/*
 * Turns one layer type into its table name, or null when no row has exactly that type.
 */
#include "vspace_internal.h"

const char *VSpaceLayerNameGet(uint32_t type)
{
    for (const VSPACE_LAYER_OP *row = kvspace::LayerTable(); row->type != 0; ++row)
        if (row->type == type)
            return row->name;
    return nullptr;
}
