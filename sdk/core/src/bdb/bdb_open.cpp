#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bdb_internal.h"

// Stores hold access lists and accounts: never world-writable.
static constexpr int kStoreMode = 0644;

// The runtime's own cache is 5 pages: from some thousands of records on, a
// keyed read or write evicted the tree's inner pages and read them again, so
// each operation cost a page more with every level the tree grew, and a batch
// of changes grew faster than its size. 16 pages of 4 KiB keep the root and
// inner pages of trees of tens of thousands of account records, so an
// operation costs the one leaf page it touches; pages are taken as they are
// read, and no handle holds a whole tree of that size. Only memory: the file
// is the same.
static constexpr unsigned kCacheBytes = 16 * 4096;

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

// With O_NOFOLLOW the store is opened once, without following a link and
// without blocking on a FIFO, and taken only when that descriptor shows a
// regular file of this user, with at most one link and no group or other write
// bit: a store in /tmp whose name another user can plant. The runtime and the
// check then reach that very file through the descriptor's /proc name, so the
// name changing meanwhile cannot swap another file in. -1 (errno set) when
// nothing or nothing of ours is there.
static int OpenOwn(const char *szPath, int flags)
{
    int fd = open(szPath, (flags & O_ACCMODE) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (ELOOP == errno)
            errno = EPERM;
        return -1;
    }
    struct stat st;
    if (0 != fstat(fd, &st) || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink > 1 ||
        0 != (st.st_mode & 022)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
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
    int fdOwn = -1;
    std::string fdPath;
    const char *szOpen = szPath;
    if (0 != (flags & O_NOFOLLOW)) {
        fdOwn = OpenOwn(szPath, flags);
        if (fdOwn < 0) {
            OpenFailed(errno, szPath);
            return nullptr;
        }
        fdPath = "/proc/self/fd/" + std::to_string(fdOwn);
        szOpen = fdPath.c_str();
        // A store that is there but whose descriptor name cannot be reached
        // (no /proc) is no missing store: a rebuild would meet the same wall.
        struct stat named;
        if (0 != stat(szOpen, &named)) {
            const int err = errno;
            syslog(LOG_ERR, "%s:%d [%s] cannot be reached through %s, errno=%d/%m", KLIB_SRC, __LINE__, szPath,
                   szOpen, err);
            KLIB_ERR(ERR_SYSTEM);
            close(fdOwn);
            return nullptr;
        }
        flags &= ~(O_NOFOLLOW | O_CREAT | O_EXCL);
    }
    // The runtime trusts every byte of the file; a truncating open reads none.
    uint64_t cbFile = 0;
    if (0 == (flags & O_TRUNC)) {
        int r = KLIBCBdbFileCheck(szOpen, &cbFile);
        if (0 != r) {
            OpenFailed(r > 0 ? EINVAL : errno, szPath);
            if (fdOwn >= 0)
                close(fdOwn);
            return nullptr;
        }
    }
    KLIBBDB *pDb = static_cast<KLIBBDB *>(calloc(1, sizeof(KLIBBDB)));
    if (nullptr == pDb) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        if (fdOwn >= 0)
            close(fdOwn);
        return nullptr;
    }
    BTREEINFO info = {};
    info.flags = KLIBBDB_TYPE_DUP == type ? R_DUP : 0;
    info.cachesize = kCacheBytes;
    pDb->pDb = dbopen(szOpen, flags, kStoreMode, DB_BTREE, &info);
    int err = errno;
    if (fdOwn >= 0)
        close(fdOwn);
    if (nullptr == pDb->pDb) {
        OpenFailed(err, szPath);
        free(pDb);
        return nullptr;
    }
    pDb->uiCursorMode = KLIBBDB_CURSOR_NEXT;
    pDb->ullMaxRecord = cbFile;
    return pDb;
}
