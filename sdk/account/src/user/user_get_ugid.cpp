/*
 * Reduces a full user lookup by name to its uid and gid, either of which the caller may leave out.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/user.h"

int KESTUserGetUGID(const char *szName, uint32_t *pUid, uint32_t *pGid)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szName)) return -1;
    if (pUid == nullptr && pGid == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, "NULL != pUid || NULL != pGid", 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KESTUSER *u = nullptr;
    if (KESTUserGet(szName, &u) != 0) {
        KESTUserFree(u);
        return -1;
    }
    int r = -1;
    // All ones means no id. If either is unset, neither output is written, even when only the
    // other was asked for.
    if (u->uid != 0xFFFFFFFFu && u->gid != 0xFFFFFFFFu) {
        if (pUid) *pUid = u->uid;
        if (pGid) *pGid = u->gid;
        r = 0;
    }
    KESTUserFree(u);
    return r;
}
