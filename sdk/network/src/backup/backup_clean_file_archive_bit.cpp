/*
 * Opens a path read-only and clears its archive bit through the descriptor, with no second lookup
 * of the path.
 */
#include <cerrno>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/backup_archive_bit.h"
#include "kest/err.h"
#include "kest/plat_smbattr.h"

int KESTBackupCleanFileArchiveBit(const char *szFile)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szFile)) {
        return -1;
    }
    // Never through a link, and a FIFO does not block the caller.
    int fd;
    // A signal can interrupt open before it finishes; that case is tried again and any other error
    // ends the loop.
    do {
        fd = open(szFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d open() failed!! szFile=[%s], errno=[%d/%m]", KLIB_SRC, __LINE__, szFile, errno);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    KPlatSmbAttrFcntl(fd, F_CLRSMB_ARCHIVE);
    close(fd);
    return 0;
}
