/*
 * Opens the layer status file for use under the exclusive layer lock. The lock comes first, then
 * the check of the file, then the open. On success the caller holds both the stream and the lock;
 * when a step after the locking fails, the lock is given back here.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "kest/err.h"
#include "vspace_internal.h"

namespace {

// open() flags of an fopen() mode; -1 for a mode fopen would refuse.
int ModeFlags(const char *szMode)
{
    int flags;
    switch (szMode[0]) {
    case 'r': flags = 0; break;
    case 'w': flags = O_CREAT | O_TRUNC; break;
    case 'a': flags = O_CREAT | O_APPEND; break;
    default: return -1;
    }
    // A plus anywhere after the first letter counts, so "r+" and "rb+" both give O_RDWR.
    bool plus = strchr(szMode + 1, '+') != nullptr;
    if (plus)
        return flags | O_RDWR;
    return flags | (szMode[0] == 'r' ? O_RDONLY : O_WRONLY);
}

}  // namespace

FILE *KESTVirtualSpaceLayerOpen(FILE **ppLock, const char *szMode)
{
    int flags = szMode != nullptr ? ModeFlags(szMode) : -1;
    if (ppLock == nullptr || flags < 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    if (KESTVirtualSpaceLayerLock(VSPACE_LAYER_LOCK_EXCLUSIVE, ppLock) != 0)
        return nullptr;
    // Never through a link, and an existing file only when root's alone.
    if (kvspace::StatusFileCheck(KLIB_SRC, VSPACE_LAYER_STATUS_FILE) < 0) {
        KESTVirtualSpaceLayerUnlock(ppLock);
        return nullptr;
    }
    FILE *fp = nullptr;
    int fd = open(VSPACE_LAYER_STATUS_FILE, flags | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        fp = fdopen(fd, szMode);
        if (fp == nullptr)
            close(fd);
    }
    if (fp == nullptr) {
        // Saved because the unlock may change errno, and ParsedEntriesScanFn reads ENOENT from it
        // to report an absent file.
        int err = errno;
        KLIB_ERR(ERR_OPEN_FAILED);
        KESTVirtualSpaceLayerUnlock(ppLock);
        errno = err;
    }
    return fp;
}
