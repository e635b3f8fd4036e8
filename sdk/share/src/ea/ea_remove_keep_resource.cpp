/*
 * Runs the shared removal with the flag that spares the file form's resource file.
 */
#include "ea_at.h"
#include "kest/ea.h"
#include "kest/err.h"

int KESTEARemoveKeepResource(const char *szPath, int fsType, const KESTEANOTIFY *pNotify)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath)) {
        return -1;
    }
    return eaat::RemoveWorkingFiles(szPath, fsType, pNotify, true);
}
