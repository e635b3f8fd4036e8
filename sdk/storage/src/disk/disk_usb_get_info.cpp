/*
 * Reports the size of a device below /dev in whole MiB, rounded down, so 1572864 bytes give 1.
 * Once the arguments are accepted the output is zeroed, and it stays 0 when the open or the size
 * query fails.
 */
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "kest/disk.h"
#include "kest/err.h"
#include "kest/plat_blockdev.h"

int KESTDiskUSBGetInfo(const char *szName, uint64_t *pMiB)
{
    // A name, never a path: it is opened below /dev.
    if (szName == nullptr || pMiB == nullptr || *szName == '\0' || strchr(szName, '/') != nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    *pMiB = 0;
    std::string path = std::string("/dev/") + szName;
    int fd = KPlatBlockDevOpen(path.c_str(), O_RDONLY);
    if (fd < 0) {
        KLIB_ERR(ERR_IO);
        return -1;
    }
    uint64_t cb = 0;
    int rc = KPlatBlockDevGetSize(fd, &cb);
    close(fd);
    if (rc != 0) {
        KLIB_ERR(ERR_IO);
        return -1;
    }
    *pMiB = cb / 1048576;
    return 0;
}
