/*
 * Loading is creating again: the input is repacked for SnapshotOrg_Create, which also rejects a
 * null one.
 */
#include "kest/vspace.h"

int SnapshotOrg_Load(const VSPACE_LOAD_INPUT *pIn, char szOut[128])
{
    if (pIn == nullptr)
        return SnapshotOrg_Create(nullptr, szOut);
    VSPACE_CREATE_INPUT in = {pIn->device, pIn->space, pIn->config};
    return SnapshotOrg_Create(&in, szOut);
}
