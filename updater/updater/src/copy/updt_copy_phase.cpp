#include "kest/updt_copy.h"

int UPDTCopyPhase(const UPDTPATCHVER *pPatch, int blDecompress)
{
    if (UPDTStageSystemArchive(pPatch, blDecompress) != 0)
        return UPDT_ERR_MOVE_HDA1;
    // Neither of these fails the run: what they could not do is logged.
    UPDTMovePackages();
    UPDTKeepMigrationImages();
    return UPDT_OK;
}
