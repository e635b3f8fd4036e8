#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/space.h"
#include "space_internal.h"

int KESTSpaceDeleteByPath(const char *szDevice)
{
    if (szDevice == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    SPACE_INFO *spaces = nullptr;
    int rc = KESTSpaceInfoGet(szDevice, &spaces);
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get space info: space path='%s'", KLIB_SRC, __LINE__, szDevice);
        KESTSpaceInfoListFree(spaces);
        return -1;
    }
    if (rc == 1 && spaces != nullptr) {
        int result = KESTSpaceDelete(spaces);
        KESTSpaceInfoListFree(spaces);
        return result;
    }
    KESTSpaceInfoListFree(spaces);
    // No space of that device in the map: a deletion recorded for it may
    // still have arrays, md super blocks or its group to take away.
    kspace::DeleteRecord record;
    int found = kspace::DeleteRecordRead(szDevice, &record);
    if (found == 0) {
        kspace::DeleteRecordLocksSweep();
        return 0;
    }
    int fd = kspace::DeleteRecordHold(szDevice, true);
    // Read again under the hold: a dump may have finished it meanwhile.
    if (found > 0 && fd >= 0)
        found = kspace::DeleteRecordRead(szDevice, &record);
    if (found <= 0 || !record.disks) {
        // Gone, set aside, or killed before its disks' steps: the map names
        // what is left, and there is nothing here to finish.
        if (found > 0)
            kspace::DeleteRecordDrop(szDevice);
        kspace::DeleteRecordRelease(szDevice, fd);
        return found < 0 ? -1 : 0;
    }
    int result = kspace::DeleteRecordFinish(record);
    if (result == 0 && KESTSpaceMapFileDump() < 0) {
        syslog(LOG_ERR, "%s:%d failed to re-dump files of space", KLIB_SRC, __LINE__);
        result = -1;
    }
    if (result == 0)
        result = kspace::DeleteRecordDrop(szDevice);
    kspace::DeleteRecordRelease(szDevice, fd);
    return result;
}
