/*
 * Forgets a remembered yes, so the next query asks the device again.
 */
#include "kest/nfs.h"
#include "nfs/nfs_export_map.h"

void KESTNFSExportMapCacheReset(void) { knfs::g_exportMapAnswer = 0; }
