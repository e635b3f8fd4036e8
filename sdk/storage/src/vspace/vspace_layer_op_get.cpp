/*
 * Finds the table row, and with it the operations, of one layer type. An unknown type is logged
 * and gives null; VSpaceLayerUnloadOne adds its own error code.
 */
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

const VSPACE_LAYER_OP *VSpaceLayerOpGet(uint32_t type)
{
    for (const VSPACE_LAYER_OP *row = kvspace::LayerTable(); row->type != 0; ++row)
        if (row->type == type)
            return row;
    syslog(LOG_ERR, "%s:%d Not found implementation of %d", KLIB_SRC, __LINE__, int(type));
    return nullptr;
}
