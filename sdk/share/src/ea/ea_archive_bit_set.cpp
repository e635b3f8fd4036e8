#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "kest/ea.h"
#include "kest/err.h"
#include "kest/plat_smbattr.h"

int KESTEAArchiveBitSet(const char *szPath)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath)) {
        return -1;
    }
    // Never through a link, and never stuck on a FIFO.
    int fd;
    do {
        fd = open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    int rc = KPlatSmbAttrFcntl(fd, F_SETSMB_ARCHIVE);
    close(fd);
    return rc;
}
