/*
 * Reports the layer as active whatever the input; a null pActive is allowed.
 */
#include "kest/vspace.h"

int SnapshotOrg_Status(const VSPACE_STATUS_INPUT *, uint32_t *pActive)
{
    if (pActive != nullptr)
        *pActive = 1;
    return 0;
}
