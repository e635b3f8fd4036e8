/*
 * Derives default status bits from the name alone: a positive service id gives one, four fixed
 * names in any case another.
 */
#include <initializer_list>
#include <strings.h>

#include "kest/service.h"
#include "kest/share.h"

unsigned int ShareDefaultStatusGet(const char *szName)
{
    if (szName == nullptr) return 0;
    unsigned int status = KESTServiceIdGet(szName) > 0 ? KEST_SHARE_ST_SERVICE : 0;
    for (const char *sz : {"photo", "video", "music", "homes"})
        if (strcasecmp(szName, sz) == 0) status |= KEST_SHARE_ST_MEDIAINDEX;
    return status;
}
