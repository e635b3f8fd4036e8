/* Snapshot-origin devices: a device-mapper snapshot-origin "vol<N>-origin"
 * on the device under a volume /volume<N>, made and removed with dmsetup, and
 * switching that layer on or off for one volume or for all of them. */
#ifndef KEST_SNAPSHOT_H
#define KEST_SNAPSHOT_H

#include <stdint.h>

#include "kest/space.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SNAPSHOT_ORIGIN_INIT_MARKER "/tmp/snap-origin-module-init"

/* New strings (SnapshotOriginNameFree), or NULL for a path that is not
 * "/volume<N>" with N >= 1. */
char *SnapshotOriginNameGet(const char *szVolumePath);
char *SnapshotOriginDevPathGet(const char *szVolumePath);
void SnapshotOriginNameFree(char *szName);

/* Size in 512-byte sectors; 0 when unknown. */
uint64_t SnapshotOriginDevSizeGet(const char *szDevice);

int SnapshotOriginCreate(const char *szDevice, const char *szVolumePath, char *szOut, int cbOut);
int SnapshotOriginReload(SPACE_INFO *pSpace, const char *szDevice);
int SnapshotOriginRemove(const char *szVolumePath, const char *szOriginDevice);
int SnapshotOriginCreateForSpace(SPACE_INFO *pSpace, const char *szDevice);
int SnapshotOriginDeleteForSpace(SPACE_INFO *pSpace);
int SnapshotOriginDevFill(SPACE_INFO *pList);
int SnapshotOriginModuleInit(void);

int KESTSpaceSnapshotOriginEnable(SPACE_INFO *pSpace);
int KESTSpaceSnapshotOriginDisable(SPACE_INFO *pSpace);
int KESTSpaceSnapshotOriginEnableAll(void);
int KESTSpaceSnapshotOriginDisableAll(void);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SNAPSHOT_H */
