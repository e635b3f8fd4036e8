/*
 * Holds the table of layers and the small lookups over it. Rows run from the bottom of the stack
 * to the top and end with a row of type 0, so a walk up the rows suits loading and a walk down
 * suits unloading. The lookups read the table through gLayerRows, which a test may point at other
 * rows.
 */
#include <cstdio>
#include <cstring>

#include "kest/err.h"
#include "keststorage/vspace_table.h"
#include "vspace_internal.h"

namespace kvspace {

// Stacking order, bottom to top. Slot order: Create, Delete, Load, UnLoad,
// Change, Resize, Status, Init, CanDo, IsSupported, ConfSearch, ConfigGet,
// ConfigFree.
static const VSPACE_LAYER_OP kLayerTable[] = {
    {VSPACE_LAYER_FCACHE, "FCACHE", FlashCache_Create, FlashCache_Delete, FlashCache_Load, FlashCache_UnLoad,
     FlashCache_Change, nullptr, FlashCache_Status, FlashCache_Init, FlashCache_CanDo, FlashCache_IsSupported,
     FlashCache_ConfSearch, FlashCache_ConfigGet, FlashCache_ConfigFree},
    {VSPACE_LAYER_HA, "HA", HA_Create, HA_Delete, HA_Load, HA_UnLoad, nullptr, nullptr, HA_Status, HA_Init,
     HA_CanDo, HA_IsSupported, HA_ConfSearch, HA_ConfigGet, HA_ConfigFree},
    {VSPACE_LAYER_SNAPSHOT_ORG, "SNAPSHOT_ORG", SnapshotOrg_Create, SnapshotOrg_Delete, SnapshotOrg_Load,
     SnapshotOrg_UnLoad, nullptr, SnapshotOrg_Resize, SnapshotOrg_Status, SnapshotOrg_Init, SnapshotOrg_CanDo,
     SnapshotOrg_IsSupported, SnapshotOrg_ConfSearch, SnapshotOrg_ConfigGet, SnapshotOrg_ConfigFree},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr},
};

static const VSPACE_LAYER_OP *gLayerRows = kLayerTable;

const VSPACE_LAYER_OP *LayerTable() { return gLayerRows; }

// A replacement needs its own closing row of type 0, or the loops run past its end. Null brings
// the built-in table back.
void LayerTableSetForTest(const VSPACE_LAYER_OP *rows) { gLayerRows = rows != nullptr ? rows : kLayerTable; }

int LayerRowCount()
{
    int rows = 0;
    while (gLayerRows[rows].type != 0)
        ++rows;
    return rows;
}

bool IsOneLayer(uint32_t type)
{
    // More than one bit is refused: for 6, 6 & 5 is 4, while for 4, 4 & 3 is 0 and the table
    // decides.
    if (type == 0 || (type & (type - 1)) != 0)
        return false;
    for (const VSPACE_LAYER_OP *row = gLayerRows; row->type != 0; ++row)
        if (row->type == type)
            return true;
    return false;
}

const VSPACE_LAYER_OP *RowByName(std::string_view name)
{
    for (const VSPACE_LAYER_OP *row = LayerTable(); row->type != 0; ++row)
        if (name == row->name)
            return row;
    return nullptr;
}

// cbOut must be at least 1, since a failure writes an empty string. With cbOut 4, "abc" fits;
// "abcd" makes snprintf return 4 and is refused, not cut short.
int DevCopy(const char *szDev, char *szOut, int cbOut)
{
    if (snprintf(szOut, size_t(cbOut), "%s", szDev) >= cbOut) {
        szOut[0] = '\0';
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}

}  // namespace kvspace
