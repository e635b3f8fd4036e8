#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bdb_internal.h"

// Stores hold access lists and accounts: never world-writable.
static constexpr int kStoreMode = 0644;

// Maps a failed open to the error record. A malformed store is moved aside,
// not deleted: one damaged header byte must not lose every intact record, and
// the next open with a create flag still starts a new store.
static void OpenFailed(int err, const char *szPath)
{
    switch (err) {
    case EACCES:
        KLIB_ERR(ERR_ACCESS_DENIED);
        break;
    case EINVAL:
        KLIB_ERR(ERR_DB_FORMAT);
        rename(szPath, (std::string(szPath) + ".bad").c_str());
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
}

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
    // The runtime trusts every byte of the file; a truncating open reads none.
    uint64_t cbFile = 0;
    if (0 == (flags & O_TRUNC)) {
        int r = KLIBCBdbFileCheck(szPath, &cbFile);
        if (0 != r) {
            OpenFailed(r > 0 ? EINVAL : errno, szPath);
            return nullptr;
        }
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
        OpenFailed(errno, szPath);
        free(pDb);
        return nullptr;
    }
    pDb->uiCursorMode = KLIBBDB_CURSOR_NEXT;
    pDb->ullMaxRecord = cbFile;
    return pDb;
}
