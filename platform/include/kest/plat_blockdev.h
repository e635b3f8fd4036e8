/* Block devices: open a disk or partition node and ask its size.
 *
 * On the appliance these are open(2) and the BLKGETSIZE64 request. Off the
 * appliance a device node that is a regular file (as in the test sandbox, a
 * sparse file standing in for /dev/sdX) answers its length as its size; any
 * other node gets the real request.
 *
 * Failures are driven by the control file KPLAT_DIR "/blockdev_faults": each
 * line "<path> open|size|sectors <errno>" fails that call for that exact path with
 * that errno (ENXIO on open is a slot without a disk). */
#ifndef KEST_PLAT_BLOCKDEV_H
#define KEST_PLAT_BLOCKDEV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* open(2) of a block device node; the descriptor, or -1 with errno. */
int KPlatBlockDevOpen(const char *szPath, int flags);
/* The device's size in bytes; 0, or -1 with errno. */
int KPlatBlockDevGetSize(int fd, uint64_t *pcbBytes);
/* The device's size in 512-byte sectors as the older 32-bit request gives it
 * (BLKGETSIZE); 0, or -1 with errno. */
int KPlatBlockDevGetSectors(int fd, uint32_t *pnSectors);

#ifdef __cplusplus
}
#endif

#endif
