/*
 * Asks the device about the export map and remembers only a yes; a failed open, a failed query or
 * a zero is asked again next time.
 */
#include <cstdint>

#include "kest/nfs.h"
#include "kest/plat_bios.h"
#include "kest/power.h"
#include "nfs/nfs_export_map.h"

int knfs::g_exportMapAnswer = 0;

int KESTNFSExportMapIsSupported(void)
{
    if (knfs::g_exportMapAnswer == 0) {
        int fd = KESTBiosOpen();
        if (fd >= 0) {
            uint32_t value = 0;
            if (KPlatBiosExportMapGet(fd, &value) == 0 && value != 0) knfs::g_exportMapAnswer = 1;
            KPlatBiosClose(fd);
        }
    }
    return knfs::g_exportMapAnswer;
}
