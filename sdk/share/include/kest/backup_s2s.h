/* The share-to-share sync tools' watched shares, kept current by the share
 * writer. */
#ifndef KEST_BACKUP_S2S_H
#define KEST_BACKUP_S2S_H

#include "kest/share.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The share-to-share sync tools, told when a shared folder changes or goes. */
#define SZF_S2S_RM_WATCHED "/usr/kest/bin/s2s_rmWatchedShare"
#define SZF_S2S_ADD_WATCHED "/usr/kest/bin/s2s_addWatchedShare"
#define SZF_S2S_SYNC_REALTIME "/usr/kest/bin/s2s_syncShareRealtimeTask"

/* After a share changed: a changed effective path (an encrypted share's lower
 * folder, else its path) re-enters the share with the tools, a changed
 * automatic-mount bit only restarts its real-time sync. 0 also when the model
 * has no "support_s2s" or a tool is missing; -1 when a tool could not be run
 * (ERR_BAD_PARAMETERS for a NULL record). */
int KESTBackupS2SWatchedShareUpdate(const KESTSHARE *pOld, const KESTSHARE *pNew);
/* 0 equal effective paths, nonzero different; -1 when a lower folder cannot
 * be had or a record is NULL. */
int KESTBackupS2SWatchedSharePathDiffer(const KESTSHARE *pOld, const KESTSHARE *pNew);
/* After a share was deleted: the tools forget it. 0 (also without S2S) or -1. */
int KESTBackupS2SWatchedShareDelete(const KESTSHARE *pShare);

#ifdef __cplusplus
}
#endif

#endif
