/*
 * Tells whether the volume behind a path is mounted and may be written: 1 for yes, 0 for no and
 * for every failure, so a caller must not test for -1.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/share.h"
#include "kest/volume.h"

int ShareVolumeCheck(const char *szPath)
{
    if (szPath == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    KESTVOLINFO info{};
    if (KESTMountVolInfoGet(szPath, &info) != 0) {
        syslog(LOG_ERR, "%s:%d KESTMountVolInfoGet() failed[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return 0;
    }
    if (!info.mounted) {
        KLIB_ERR(ERR_VOLUME_INFO);
        return 0;
    }
    // USB and eSATA volumes pass even when writable is not set.
    if (info.writable || info.volClass == KEST_VOLUME_CLASS_USB || info.volClass == KEST_VOLUME_CLASS_ESATA)
        return 1;
    KLIB_ERR(ERR_READ_ONLY);
    return 0;
}
