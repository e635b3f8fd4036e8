#include "kest/space.h"

int KESTSpaceIsCrashed(const SPACE_INFO *pSpace)
{
    if (pSpace == nullptr)
        return 1;
    if (pSpace->status <= 0)
        return 0;
    // A degraded array alone still serves its data.
    return (pSpace->status & (SPACE_STATUS_CRASHED | SPACE_STATUS_VG_ABNORMAL | SPACE_STATUS_BUILD_FAILED)) != 0 ? 1 : 0;
}
