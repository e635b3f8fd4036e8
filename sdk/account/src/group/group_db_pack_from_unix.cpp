/*
 * Writes a struct group as one name:x:gid:members record into a buffer that is grown when too
 * small. The members first pass through KESTUserGetValidUserList, and its result is what gets
 * stored. The return value counts the terminating NUL, so KESTGroupDBSet can use it directly as
 * the record size.
 */
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kest/err.h"
#include "kest/group.h"
#include "kest/str.h"

int KESTGroupDBPackFromUnix(struct group *pGr, char **ppBuf, size_t *pcbBuf)
{
    // A null buffer asks for an allocation; a buffer that comes with size 0 is refused.
    if (pGr == nullptr || ppBuf == nullptr || pcbBuf == nullptr || pGr->gr_name == nullptr ||
        (*ppBuf != nullptr && *pcbBuf == 0)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (pGr->gr_name[0] == '\0') {
        KLIB_ERR(ERR_BAD_GROUP_NAME);
        return -1;
    }
    // The caller's struct is changed: gr_passwd now points at a literal, which must be neither
    // freed nor written to.
    pGr->gr_passwd = const_cast<char *>("x");
    static const char *const kNone[] = {nullptr};
    const char *const *members = pGr->gr_mem != nullptr ? pGr->gr_mem : kNone;
    char *list = nullptr;
    size_t cbList = 0;
    if (KESTUserGetValidUserList(members, &list, &cbList) != 0) {
        syslog(LOG_ERR, "%s:%d KESTUserGetValidUserList() failed! kesterr=0x%04X", KLIB_SRC, __LINE__,
               KLIBCErrGet());
        std::free(list);
        return -1;
    }
    // Sized from the kept list: a stored spelling may be longer than the one given.
    char id[16];
    // Printed as signed, so gid 4294967295 is stored as -1.
    std::snprintf(id, sizeof id, "%d", int32_t(pGr->gr_gid));
    // For staff, gid 70000 and the list a,b this is 5+1+2+5+1+3+1 = 18: the 17 characters of
    // staff:x:70000:a,b and the NUL.
    const size_t cbNeed = std::strlen(pGr->gr_name) + 1 + 2 + std::strlen(id) + 1 + std::strlen(list) + 1;
    if ((*ppBuf == nullptr || *pcbBuf < cbNeed) && KLIBCCheckAndRealloc(ppBuf, pcbBuf, cbNeed) != 0) {
        syslog(LOG_ERR, "%s:%d KLIBCCheckAndRealloc() failed! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        std::free(list);
        return -1;
    }
    int n = std::snprintf(*ppBuf, *pcbBuf, "%s:%s:%s:%s", pGr->gr_name, pGr->gr_passwd, id, list);
    std::free(list);
    return n + 1;
}
