/*
 * Reads the workgroup from [global] of smb.conf into a zeroed buffer.
 */
#include <cstring>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/win.h"

int KESTWinWorkgroupGet(char *szWorkgroup, int cbWorkgroup)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szWorkgroup) || !KLIB_ARG_OK(0 < cbWorkgroup)) return -1;
    std::memset(szWorkgroup, 0, size_t(cbWorkgroup));
    if (KLIBCFileGetSectionValue(SZF_WIN_SMB_CONF, "global", "workgroup", szWorkgroup, cbWorkgroup) == 0)
        return 0;
    // A value that is not found counts as success with an empty name.
    if (KLIBCErrGet() == ERR_NOT_FOUND) {
        szWorkgroup[0] = '\0';
        return 0;
    }
    return -1;
}
