/*
 * Splits a volume path into number and class, returning 1 when parsed, 0 when the path is not a
 * supported volume path and -1 on null arguments.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/volume.h"
#include "keststorage/volume_name.h"

int KESTVolumePathParse(const char *szPath, KESTVOLPATH *pVolPath)
{
    if (szPath == nullptr || pVolPath == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kvol::VolumeName name{};
    if (!kvol::VolumeNameParse(szPath, &name)) {
        syslog(LOG_DEBUG, "%s:%d NOT supported volume path: %s", KLIB_SRC, __LINE__, szPath);
        return 0;
    }
    // The output is written only on success, so it keeps its old content otherwise.
    pVolPath->number = name.number;
    pVolPath->volClass = name.volClass;
    return 1;
}
