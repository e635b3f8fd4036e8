#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"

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
    int result = rc == 1 && spaces != nullptr ? KESTSpaceDelete(spaces) : 0;
    KESTSpaceInfoListFree(spaces);
    return result;
}
