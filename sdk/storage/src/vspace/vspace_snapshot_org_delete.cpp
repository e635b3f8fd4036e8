#include "kest/vspace.h"

int SnapshotOrg_Delete(const VSPACE_DELETE_INPUT *pIn)
{
    // The origin stores nothing of its own: deleting is taking it down.
    if (pIn == nullptr)
        return SnapshotOrg_UnLoad(nullptr);
    VSPACE_UNLOAD_INPUT in = {pIn->device, pIn->space};
    return SnapshotOrg_UnLoad(&in);
}
