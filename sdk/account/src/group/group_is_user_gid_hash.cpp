/*
 * Fills the caller's hash with the ids of a user's groups, as decimal text in both key and value,
 * so membership can be tested by a gid key.
 */
#include <syslog.h>

#include <cstdio>
#include <new>
#include <vector>

#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"

int KESTGroupIsUserGidHash(const char *szUser, KLIBSZHASH **ppshlist)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szUser) || !kgroup::HashArgOk(ppshlist)) return -1;
    try {
        std::vector<uint32_t> ids;
        if (kgroup::UserGroupIds(szUser, &ids) != 0) return -1;
        for (uint32_t id : ids) {
            char text[16];
            std::snprintf(text, sizeof text, "%u", id);
            // An id that cannot be stored is logged and the call still returns 0.
            if (KLIBCSzHashSetValue(ppshlist, text, text) < 0)
                syslog(LOG_ERR, "%s:%d KLIBCSzHashSetValue fail, [%s]:[%s]", KLIB_SRC, __LINE__, text, text);
        }
        return 0;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
