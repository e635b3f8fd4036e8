/*
 * Looks up spaces by device and folds the count from KESTSpaceInfoEnum into 1, 0 or -1.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"

int KESTSpaceInfoGet(const char *szDevice, SPACE_INFO **ppList)
{
    // The list head must arrive null, so a list already filled is refused.
    if (szDevice == nullptr || ppList == nullptr || *ppList != nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    SPACE_FILTER filter{};
    filter.device = szDevice;
    int n = KESTSpaceInfoEnum(&filter, ppList);
    if (n < 0) {
        syslog(LOG_DEBUG, "%s:%d Failed to FILTER space info: %s", KLIB_SRC, __LINE__, szDevice);
        return -1;
    }
    return n > 0 ? 1 : 0;
}
