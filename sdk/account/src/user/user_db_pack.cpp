/*
 * Formats a user as one passwd line in a buffer that grows on demand and that the caller frees.
 * Its result counts the NUL, so KESTUserDBSet can pass it on as the size to store.
 */
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "kest/err.h"
#include "kest/str.h"
#include "kest/user.h"
#include "user_internal.h"

int KESTUserDBPack(const KESTUSER *pUser, char **ppBuf, size_t *pcbBuf)
{
    if (pUser == nullptr || ppBuf == nullptr || pcbBuf == nullptr || (*ppBuf != nullptr && *pcbBuf == 0)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (pUser->szName == nullptr || *pUser->szName == '\0' || !kuser::FieldOk(pUser->szName, false)) {
        KLIB_ERR(ERR_BAD_USER_NAME);
        return -1;
    }
    // Raw fields of the line: a ':' or a line break would add fields or lines.
    if (!kuser::FieldOk(pUser->szGecos, false) || !kuser::FieldOk(pUser->szHome, false) ||
        !kuser::FieldOk(pUser->szShell, false)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Two ids take at most 23 characters, as in "-2147483648:-2147483648", plus the NUL.
    char ids[32];
    std::snprintf(ids, sizeof ids, "%d:%d", int(pUser->uid), int(pUser->gid));
    auto len = [](const char *s) { return s != nullptr ? std::strlen(s) + 1 : 1; };
    // The 4 covers ":x:" and the colon after the ids; each len() adds one for the colon or NUL
    // behind its field. "bob:x:1000:100::/h:" needs 3+8+4+1+3+1 = 20 bytes.
    size_t need = std::strlen(pUser->szName) + std::strlen(ids) + 4 + len(pUser->szGecos) + len(pUser->szHome) +
                  len(pUser->szShell);
    if (KLIBCCheckAndRealloc(ppBuf, pcbBuf, need) != 0) {
        syslog(LOG_ERR, "%s:%d KLIBCCheckAndRealloc() failed! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    auto str = [](const char *s) { return s != nullptr ? s : ""; };
    int n = std::snprintf(*ppBuf, *pcbBuf, "%s:x:%s:%s:%s:%s", pUser->szName, ids, str(pUser->szGecos),
                          str(pUser->szHome), str(pUser->szShell));
    return n + 1;
}
