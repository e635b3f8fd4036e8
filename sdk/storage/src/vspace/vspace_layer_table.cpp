#include <cstdio>
#include <cstring>

#include "kest/err.h"
#include "keststorage/vspace_table.h"
#include "vspace_internal.h"

namespace kvspace {

// Stacking order, bottom to top; the operations come with the layer
// implementations.
static const VSPACE_LAYER_OP kLayerTable[] = {
    {VSPACE_LAYER_FCACHE, "FCACHE", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {VSPACE_LAYER_HA, "HA", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr},
    {VSPACE_LAYER_SNAPSHOT_ORG, "SNAPSHOT_ORG", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr},
};

static const VSPACE_LAYER_OP *gLayerRows = kLayerTable;

const VSPACE_LAYER_OP *LayerTable() { return gLayerRows; }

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
