/*
 * Gives a device's size in 512-byte sectors, the unit of device-mapper tables, or 0 when it can't
 * be read.
 */
#include <fcntl.h>
#include <unistd.h>

#include "kest/plat_blockdev.h"
#include "kest/snapshot.h"

uint64_t SnapshotOriginDevSizeGet(const char *szDevice)
{
    if (szDevice == nullptr)
        return 0;
    int fd = KPlatBlockDevOpen(szDevice, O_RDONLY);
    if (fd < 0)
        return 0;
    uint64_t cb = 0;
    uint64_t sectors = 0;
    if (KPlatBlockDevGetSize(fd, &cb) == 0 && cb != 0) {
        sectors = cb / 512;
    } else {
        // Falls back to the 32-bit sector count when the byte size fails or is 0.
        uint32_t n = 0;
        if (KPlatBlockDevGetSectors(fd, &n) == 0)
            sectors = n;
    }
    close(fd);
    return sectors;
}
