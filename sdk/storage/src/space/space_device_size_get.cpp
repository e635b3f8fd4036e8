/*
 * Opens a block device read-only, asks for its size and closes it again. The caller's value is
 * written only on success, so after -1 it still holds what it held before.
 */
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/plat_blockdev.h"
#include "kest/space.h"

int KESTSpaceDeviceSizeGet(const char *szDevice, uint64_t *pcbSize)
{
    if (szDevice == nullptr || pcbSize == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int fd = KPlatBlockDevOpen(szDevice, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    uint64_t cb = 0;
    int rc = KPlatBlockDevGetSize(fd, &cb);
    // Logged before close, which could change the errno that %m prints.
    if (rc != 0)
        syslog(LOG_ERR, "%s:%d Failed to get size of device : %s , errno = %m", KLIB_SRC, __LINE__, szDevice);
    close(fd);
    if (rc != 0)
        return -1;
    *pcbSize = cb;
    return 0;
}
