/*
 * Tells whether smb.conf's global security value is exactly "ads"; an unreadable value gives 0.
 */
#include <cstring>

#include "kest/file.h"
#include "kest/win.h"

int WINIIsAdsSecurity(void)
{
    char security[64] = "";
    if (KLIBCFileGetSectionValue(SZF_WIN_SMB_CONF, "global", "security", security, sizeof security) != 0)
        return 0;
    return std::strcmp(security, "ads") == 0 ? 1 : 0;
}
