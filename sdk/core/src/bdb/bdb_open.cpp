#include <errno.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>

#include "bdb_internal.h"

// Stores hold access lists and accounts: never world-writable.
static constexpr int kStoreMode = 0644;

KLIBBDB *KLIBCBdbOpen(const char *szPath, int flags, int type)
{
    if (nullptr == szPath || '\0' == szPath[0]) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    // The library refuses write-only access with the same errno as a foreign
    // file; refuse it here so that a good store is never taken for a bad one.
    if (O_WRONLY == (flags & O_ACCMODE) || O_ACCMODE == (flags & O_ACCMODE)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    KLIBBDB *pDb = static_cast<KLIBBDB *>(calloc(1, sizeof(KLIBBDB)));
    if (nullptr == pDb) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    BTREEINFO info = {};
    info.flags = R_DUP;
    pDb->pDb = dbopen(szPath, flags, kStoreMode, DB_BTREE, KLIBBDB_TYPE_DUP == type ? &info : nullptr);
    if (nullptr == pDb->pDb) {
        int err = errno;
        switch (err) {
        case EACCES:
            KLIB_ERR(ERR_ACCESS_DENIED);
            break;
        case EINVAL:  // not a B-tree file of this format: start afresh next time
            KLIB_ERR(ERR_DB_FORMAT);
            unlink(szPath);
            syslog(LOG_ERR, "%s:%d [%s] format error, remove it.", KLIB_SRC, __LINE__, szPath);
            break;
        case ENOSPC:
            KLIB_ERR(ERR_NO_SPACE);
            break;
        case ENOENT:
            KLIB_ERR(ERR_NOT_EXIST);
            break;
        default:
            errno = err;
            syslog(LOG_NOTICE, "%s:%d errno=%d/%m, dbopen failed.", KLIB_SRC, __LINE__, err);
            KLIB_ERR(ERR_OPEN_FAILED);
            break;
        }
        free(pDb);
        return nullptr;
    }
    pDb->uiCursorMode = KLIBBDB_CURSOR_NEXT;
    return pDb;
}
