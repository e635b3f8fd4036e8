#include <cerrno>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "kest/eas.h"
#include "kest/err.h"

// The whole file, even past 2 GiB on a 32-bit build.
static_assert(sizeof(off_t) == 8, "record locks need 64-bit offsets");

int KESTEASLockSet(KESTEAS *eas, int type)
{
    if (!KLIB_ARG_OK(KLIB_NULL != eas) || !KLIB_ARG_OK(eas->fd >= 0) ||
        !KLIB_ARG_OK(type >= KESTEAS_LOCK_READ && type <= KESTEAS_LOCK_NONE)) {
        return -1;
    }
    struct flock fl = {};
    fl.l_type = type == KESTEAS_LOCK_READ ? F_RDLCK : type == KESTEAS_LOCK_WRITE ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    fl.l_pid = getpid();
    // Never waited for: a holder elsewhere makes the caller give up at once.
    if (fcntl(eas->fd, F_SETLK, &fl) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    eas->lockState = type;
    return 0;
}
