/*
 * Opens a directory and clears its archive bit through the descriptor, so the bit changes on the
 * very object that was opened.
 */
#include <cerrno>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/backup_archive_bit.h"
#include "kest/err.h"
#include "kest/plat_smbattr.h"

int KESTBackupCleanDirArchiveBit(const char *szDir)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szDir)) {
        return -1;
    }
    int fd;
    do {
        // O_DIRECTORY refuses anything but a directory, and O_NOFOLLOW refuses a link as the last
        // path part.
        fd = open(szDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d opendir() failed!! szDir=[%s], errno=[%d/%m]", KLIB_SRC, __LINE__, szDir, errno);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    KPlatSmbAttrFcntl(fd, F_CLRSMB_ARCHIVE);
    close(fd);
    return 0;
}
