/*
 * Needs "yes" in both files: supportsnapshot in the defaults and enable_snapshot_origin in /etc.
 */
#include "kest/file.h"
#include "kest/vspace.h"

int SnapshotOrg_IsSupported(void)
{
    return KLIBCFileCheckKeyValue("/etc.defaults/kestinfo.conf", "supportsnapshot", "yes", 0) == 1 &&
                   KLIBCFileCheckKeyValue("/etc/kestinfo.conf", "enable_snapshot_origin", "yes", 0) == 1
               ? 1
               : 0;
}
