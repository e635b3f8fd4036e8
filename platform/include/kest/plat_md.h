/* md (software RAID) arrays: the array information, size and device number,
 * and the appliance md driver's two status requests. Each operation works on a
 * descriptor from KPlatMdOpen and returns 0, or -1 with errno (ENODEV: the
 * array is not running).
 *
 * On the appliance, and for a device node anywhere, these are the real
 * requests. Off the appliance, a path that is a regular file with a state file
 * "<path>.mdsim" beside it is a simulated array: the file's length is the
 * array's size, and the state file holds key=value lines:
 *   running=0          every request fails with ENODEV (a stopped array)
 *   level=<n>          md level: -1 linear, 0, 1, 4, 5, 6, 10 (also "linear",
 *                      "raid1" ...); default 1
 *   version=<major>.<minor>  super-block version; default 1.2
 *   size_kib=<n>       the information's size field (KiB); default the file's
 *                      length / 1024, 0 when that passes 2^31 - 1
 *   raid_disks= active_disks= spare_disks=   counts (default 2, 2, 0)
 *   dev=<major>:<minor>     device number; default 9:<N> of "/dev/md<N>"
 *   status=<n>         the md status answer (any value); default 0
 *   sync=<flag> <done> <total>   the sync status answer; default 0 0 0
 *   fail_<op>=<errno>  fails that operation: open info size status sync devnum
 * The state file is read at KPlatMdOpen: the requests on that descriptor see
 * it as it was then, and a change shows from the next open. */
#ifndef KEST_PLAT_MD_H
#define KEST_PLAT_MD_H

#include <stdint.h>
#include <linux/raid/md_u.h>

#ifdef __cplusplus
extern "C" {
#endif

/* open(2) of an md device, read-only; the descriptor, or -1 with errno. */
int KPlatMdOpen(const char *szPath);
int KPlatMdClose(int fd);
/* GET_ARRAY_INFO */
int KPlatMdGetArrayInfo(int fd, mdu_array_info_t *pInfo);
/* BLKGETSIZE64: the array's size in bytes. */
int KPlatMdGetSize(int fd, uint64_t *pcbBytes);
/* The appliance md driver's status request: 0 normal, 1 degraded, 2 crashed. */
int KPlatMdGetStatus(int fd, int32_t *pStatus);
/* The appliance md driver's sync-status request: running flag, done, total. */
int KPlatMdGetSyncStatus(int fd, uint64_t aSync[3]);
/* Major and minor number of the md device. */
int KPlatMdGetDevNum(int fd, unsigned int *pMajor, unsigned int *pMinor);

#ifdef __cplusplus
}
#endif

#endif
