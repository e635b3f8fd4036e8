/* File-system facts of a path.
 *
 * Off the appliance, lines "<absolute folder> <magic hex>" in KPLAT_DIR
 * "/fstype" replace f_type for that folder and everything under it (whole
 * path components, the longest match wins), so tests can make a folder look
 * like FAT (4D44) or NTFS (5346544E). */
#ifndef KEST_PLAT_FS_H
#define KEST_PLAT_FS_H

#include <sys/statfs.h>

#ifdef __cplusplus
extern "C" {
#endif

/* statfs: 0 or -1 with errno. */
int KPlatStatfs(const char *szPath, struct statfs *pSt);

#ifdef __cplusplus
}
#endif

#endif
